#!/usr/bin/env python3
"""`mksetup list --json`, `test --json` and `build --json`: each prints one document that `python3 -m json.tool`
parses, with the exit code of the text run, and carries what the text shows: the archive's place and kind,
every block or entry (name, sizes, CRC, time, method), each entry's outcome and the reasons of each failure.
Run on the real sample archives (noted when their folder is absent), the demo setups when built, and setups
made and damaged here: a changed packed byte, a cut, a file without an archive, a name that is not UTF-8.

    json_output_test.py MKSETUP SAMPLES_DIR BUILD_DIR   (works in a new folder below BUILD_DIR)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

mksetup, samples, build = sys.argv[1:4]
work = tempfile.mkdtemp(prefix="json-test-", dir=build)
failures = []


def fail(what):
    failures.append(what)
    print("FAILED: " + what)


def run(*args):
    r = subprocess.run([mksetup, *args], capture_output=True)
    return r.returncode, r.stdout, r.stderr


def parsed(label, out):
    """The document, after python3 -m json.tool has accepted it."""
    check = subprocess.run([sys.executable, "-m", "json.tool"], input=out, capture_output=True)
    if check.returncode != 0:
        fail("%s: python3 -m json.tool refuses the output: %s" % (label, check.stderr.decode(errors="replace")))
        return None
    return json.loads(out)


def raw_name(item, key="name"):
    """The name's bytes: from KEY_bytes when the text is not them."""
    if key + "_bytes" in item:
        raw = bytes.fromhex(item[key + "_bytes"])
        if raw.decode("utf-8", errors="replace") != item[key]:
            fail("%s_bytes %r do not give the text %r" % (key, item[key + "_bytes"], item[key]))
        return raw
    if "\ufffd" in item[key]:
        fail("name %r lost bytes without %s_bytes" % (item[key], key))
    return item[key].encode()


def shown(raw):
    """A name as the text shows it: printable ASCII, everything else as \\xNN."""
    return "".join(chr(b) if 0x20 <= b < 0x7F else "\\x%02X" % b for b in raw)


def check_archive_line(label, doc, text):
    m = re.search(r"^Archive .*: offset (\d+), kind (\d+) \((.*)\), (.*)$", text, re.M)
    if not m:
        if doc["archive"] is not None:
            fail("%s: the text finds no archive, the document does: %s" % (label, doc["archive"]))
        return
    archive = doc["archive"]
    if archive is None or (archive["offset"], archive["kind"], archive["kind_text"]) != \
            (int(m.group(1)), int(m.group(2)), m.group(3)):
        fail("%s: archive %s, the text says offset %s kind %s" % (label, archive, m.group(1), m.group(2)))


def check_messages(label, doc, err):
    said = err.decode(errors="replace").splitlines()
    if doc["messages"] != said:
        fail("%s: messages %s, standard error %s" % (label, doc["messages"], said))


def check_test(path):
    label = "test --json " + os.path.basename(path)
    code, text, _ = run("test", path)
    jcode, out, err = run("test", "--json", path)
    doc = parsed(label, out)
    if doc is None:
        return None
    if jcode != code or doc["exit_code"] != code:
        fail("%s: exit %d, document %s, text run %d" % (label, jcode, doc["exit_code"], code))
    text = text.decode()
    check_archive_line(label, doc, text)
    check_messages(label, doc, err)
    # Each entry line of the text: OK, folder, label, or FAILED with the entry's reasons.
    lines = [l for l in text.splitlines() if re.match(r"^(OK|folder|label|FAILED) ", l)]
    entry_lines = []
    for entry in doc["entries"]:
        name = shown(raw_name(entry))
        if entry["outcome"] == "ok":
            word = {"file": "OK", "folder": "folder", "label": "label"}[entry["kind"]]
            entry_lines.append("%-7s %s" % (word, name))
        else:
            if not entry["reasons"]:
                fail("%s: %s failed without a reason" % (label, name))
            entry_lines.append("FAILED  %s: %s" % (name, "; ".join(entry["reasons"])))
    failed_lines = ["FAILED  %s: %s" % (f["what"], f["reason"]) for f in doc["failures"]]
    # The text's lines are the entries' and the other failures', in the order they happened.
    if [l for l in lines if not l.startswith("FAILED")] != [l for l in entry_lines if not l.startswith("FAILED")]:
        fail("%s: entries %s, the text %s" % (label, entry_lines, lines))
    if [l for l in lines if l.startswith("FAILED")] != failed_lines:
        fail("%s: failures %s, the text %s" % (label, failed_lines, [l for l in lines if l.startswith("FAILED")]))
    if not set(l for l in entry_lines if l.startswith("FAILED")) <= set(failed_lines):
        fail("%s: a failed entry is missing from the failures" % label)
    m = re.search(r"^(\d+) files, (\d+) folders: (all OK|(\d+) failed)$", text, re.M)
    if m and (doc.get("files"), doc.get("folders"), doc.get("failed")) != \
            (int(m.group(1)), int(m.group(2)), int(m.group(4) or 0)):
        fail("%s: counts %s, the text %s" % (label, (doc.get("files"), doc.get("folders"), doc.get("failed")), m.group(0)))
    return doc


def check_list(path):
    label = "list --json " + os.path.basename(path)
    code, text, _ = run("list", path)
    jcode, out, err = run("list", "--json", path)
    doc = parsed(label, out)
    if doc is None:
        return None
    if jcode != code or doc["exit_code"] != code:
        fail("%s: exit %d, document %s, text run %d" % (label, jcode, doc["exit_code"], code))
    text = text.decode()
    check_archive_line(label, doc, text)
    check_messages(label, doc, err)
    # Each block line of the text: offset, then for a file its sizes, method, CRC, time and name.
    blocks = [l for l in text.splitlines() if re.match(r"^\d+ ", l) and not re.match(r"^\d+ file entries$", l)]
    if len(blocks) != len(doc["blocks"]):
        fail("%s: %d blocks, the text %d" % (label, len(doc["blocks"]), len(blocks)))
    for line, block in zip(blocks, doc["blocks"]):
        words = line.split()
        if int(words[0]) != block["offset"]:
            fail("%s: block at %s, the text's at %s" % (label, block["offset"], words[0]))
        if block["type_text"] != "file":
            continue
        want = [str(block["unpacked"]), str(block["packed"]), "0x%02X" % block["method"]]
        if words[2:5] != want or block["crc"] not in words or block["modified"] not in line or \
                not line.endswith(" " + shown(raw_name(block))):
            fail("%s: block %s, the text %r" % (label, block, line))
    failed = ["FAILED  %s: %s" % (f["what"], f["reason"]) for f in doc["failures"]]
    if [l for l in text.splitlines() if l.startswith("FAILED")] != failed:
        fail("%s: failures %s, the text differs" % (label, failed))
    return doc


def check_both(path):
    return check_list(path), check_test(path)


def build_json(*args):
    code, out, err = run("build", "--json", *args)
    doc = parsed("build --json " + " ".join(args), out)
    if doc is not None and doc["exit_code"] != code:
        fail("build --json: exit %d, the document says %s" % (code, doc["exit_code"]))
    return code, doc


try:
    # The real samples.
    if os.path.isdir(samples):
        for name in sorted(os.listdir(samples)):
            if name.endswith(".rar"):
                check_both(os.path.join(samples, name))
        _, doc = check_both(os.path.join(samples, "stored-folders-exttime.rar"))
        eight_bit = [e for e in doc["entries"] if "name_bytes" in e] if doc else []
        if not eight_bit or not bytes.fromhex(eight_bit[0]["name_bytes"]).startswith(b"\xe2\xa5\xe1\xe2"):
            fail("the 8-bit name of stored-folders-exttime.rar is not given by its bytes: %s" % eight_bit)
    else:
        print("note: %s is absent: the real archives were not tried" % samples)
    for setup in ("Setup.exe", "Setup-x64.exe"):
        path = os.path.join(build, "demo", setup)
        if os.path.exists(path):
            check_both(path)
        else:
            print("note: %s is not built: not tried" % path)

    # A product of our own, a name of it in Windows-1252 (not UTF-8).
    product = os.path.join(work, "product")
    os.makedirs(os.path.join(product, "DOC"))
    files = {"ZUNO.exe": b"program " * 300, "UnInst.exe": b"uninstall" * 50,
             "DOC/README.TXT": bytes(range(256)) * 40, "DOC/b\u00e4r.txt": b"x" * 1000}
    for name, data in files.items():
        with open(os.path.join(product.encode(), name.encode()), "wb") as f:
            f.write(data)
    setup = os.path.join(work, "Setup.rar")
    code, doc = build_json("-q", "--stub", "none", "--codepage", "1252", "-o", setup, product)
    if code != 0 or not doc or not doc["built"] or doc["files"] != len(files) or \
            doc["bytes"] != sum(len(d) for d in files.values()) or doc["setup_size"] != os.path.getsize(setup):
        fail("build --json of the product: exit %d, %s" % (code, doc))
    _, tested = check_both(setup)
    names = sorted(raw_name(e) for e in tested["entries"]) if tested else []
    if b"DOC\\b\xe4r.txt" not in names:
        fail("the Windows-1252 name is not given by its bytes: %s" % names)
    code, doc = build_json("-q", "--stub", "none", "-o", os.path.join(work, "no.rar"), os.path.join(work, "absent"))
    if code != 2 or not doc or doc["built"] or os.path.exists(os.path.join(work, "no.rar")):
        fail("build --json of a missing folder: exit %d, %s" % (code, doc))

    # Damaged: a changed byte of packed data (the entry fails its checksum), a cut, no archive at all.
    data = open(setup, "rb").read()
    changed = bytearray(data)
    changed[len(data) - 600] ^= 0x55
    for name, content in (("changed.rar", bytes(changed)), ("cut.rar", data[:len(data) - 700]),
                          ("none.bin", b"no archive in here" * 10)):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(content)
        _, doc = check_both(path)
        if doc and name != "none.bin" and not any(e["outcome"] == "failed" for e in doc["entries"]):
            fail("test --json %s: no entry failed" % name)
        if doc and name == "none.bin" and (doc["archive"] is not None or doc["exit_code"] != 2):
            fail("test --json of a file without an archive: %s" % doc)
finally:
    shutil.rmtree(work, ignore_errors=True)

if not failures:
    print("every JSON document parsed and told what the text tells")
sys.exit(1 if failures else 0)
