#!/usr/bin/env python3
"""The man page tells what --help tells: the page as man shows it (groff, no warnings) holds the words of
`mksetup --help` and of `mksetup build --help`, each in one piece and in order, under the sections the help
texts say they go to; the page names mksetup's version.

    man_page_test.py MKSETUP MAN_PAGE
"""
import re
import subprocess
import sys

mksetup, page = sys.argv[1], sys.argv[2]
failures = []


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True)


shown = run("groff", "-man", "-Tascii", "-P-cbou", "-ww", "-z", page)
if shown.stderr:
    failures.append("groff warns about the page:\n" + shown.stderr)
lines = run("groff", "-man", "-Tascii", "-P-cbou", page).stdout.split("\n")

# Section headings stand at the left margin; the rest of the page is what is under them.
sections, current = {}, None
for line in lines:
    if re.match(r"^[A-Z][A-Z ]+$", line):
        current = line.strip()
        sections[current] = []
    elif current:
        sections[current].extend(line.split())


def help_words(*args):
    words = run(mksetup, *args, "--help").stdout.split()
    assert words[0] == "Usage:", "a help text begins with its usage"
    return words[1:]


def holds(haystack, needle):
    n = len(needle)
    return any(haystack[i:i + n] == needle for i in range(len(haystack) - n + 1))


def first_difference(page_words, words):
    """Where the help's words stop being found in the page, for the message."""
    best = 0
    for start in range(len(page_words)):
        k = 0
        while k < len(words) and start + k < len(page_words) and page_words[start + k] == words[k]:
            k += 1
        best = max(best, k)
    return " ".join(words[max(0, best - 8):best + 8])


main_words = help_words()
build_words = help_words("build")
page_main = sections.get("SYNOPSIS", []) + sections.get("DESCRIPTION", [])
if not holds(page_main, main_words):
    failures.append("SYNOPSIS and DESCRIPTION differ from `mksetup --help` near: " +
                    first_difference(page_main, main_words))
if not holds(sections.get("BUILD", []), build_words):
    failures.append("BUILD differs from `mksetup build --help` near: " +
                    first_difference(sections.get("BUILD", []), build_words))
version = run(mksetup, "--version").stdout.strip()
if version not in " ".join(lines):
    failures.append("the page does not name the version: " + version)
if sections.get("NAME", [])[:2] != ["mksetup", "-"]:
    failures.append("NAME is not 'mksetup - ...': %s" % sections.get("NAME"))

for failure in failures:
    print("FAILED: " + failure)
if not failures:
    print("the man page holds both --help texts word for word, %d and %d words" % (len(main_words), len(build_words)))
sys.exit(1 if failures else 0)
