#!/usr/bin/env python3
"""Writes the man page mksetup(1) from mksetup's own --help texts, so that the two never tell different things.

    help_to_man.py MKSETUP OUTPUT

The page is the main --help (its usage line as SYNOPSIS, the rest as DESCRIPTION) and `mksetup build --help`
(as BUILD), with a NAME line; their text is kept word for word. How the help texts are laid out, and so read:
  - paragraphs are separated by blank lines; a line at the left margin that ends with ':' heads what follows;
  - an indented line starts an item; an item with a gap of two blanks or more, or whose next line is indented
    further, is a term and its description (the description goes on in the lines indented further);
  - indented lines without such a gap, one after the other at one indent, are a paragraph.
"""
import re
import subprocess
import sys

NAME = "mksetup \\- build, list, test and extract the setups of Ordavin"


def escaped(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def help_text(mksetup, *args):
    return subprocess.run([mksetup, *args, "--help"], check=True, capture_output=True, text=True).stdout


def indent(line):
    return len(line) - len(line.lstrip(" "))


def blocks(text):
    block = []
    for line in text.rstrip("\n").split("\n"):
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def items(lines):
    """Indented lines as (term or None, [text lines])."""
    result = []
    base = indent(lines[0])
    for i, line in enumerate(lines):
        deeper_next = i + 1 < len(lines) and indent(lines[i + 1]) > base
        if indent(line) > base and result:
            result[-1][1].append(line.strip())
            continue
        body = line.strip()
        gap = re.search(r"\S( {2,})\S", body)
        if gap:
            result.append([body[:gap.start(1)], [body[gap.end(1):]]])
        elif deeper_next:
            result.append([body, []])
        elif result and result[-1][0] is None:
            result[-1][1].append(body)
        else:
            result.append([None, [body]])
    return result


def page_part(text, section, usage_section=None):
    """The troff lines of one help text: its usage under USAGE_SECTION (or SECTION), the rest under SECTION."""
    out = []
    parts = list(blocks(text))
    usage = parts.pop(0)
    assert usage[0].startswith("Usage: "), "a help text begins with its usage"
    out.append(".SH " + (usage_section or section))
    out.append(".nf")
    out.append(escaped(usage[0][len("Usage: "):]))
    out.extend(escaped(line.strip()) for line in usage[1:])
    out.append(".fi")
    if usage_section:
        out.append(".SH " + section)
    for block in parts:
        if indent(block[0]) == 0 and block[0].endswith(":"):
            out.append(".SS " + escaped(block[0]))
            block = block[1:]
            if not block:
                continue
        if indent(block[0]) == 0:
            out.append(".PP")
            out.extend(escaped(line.strip()) for line in block)
            continue
        for term, lines in items(block):
            if term is None:
                out.append(".IP")
            else:
                out.append(".TP")
                out.append("\\fB" + escaped(term) + "\\fR")
            out.extend(escaped(line) for line in lines)
    return out


def main():
    mksetup, output = sys.argv[1], sys.argv[2]
    version = subprocess.run([mksetup, "--version"], check=True, capture_output=True, text=True).stdout.strip()
    lines = [
        '.\\" Made by tools/help_to_man.py from mksetup --help and mksetup build --help: change those texts.',
        '.TH MKSETUP 1 "" "%s" "User Commands"' % escaped(version),
        ".nh",
        ".ad l",
        ".SH NAME",
        NAME,
    ]
    lines += page_part(help_text(mksetup), "DESCRIPTION", usage_section="SYNOPSIS")
    lines += page_part(help_text(mksetup, "build"), "BUILD")
    with open(output, "w", encoding="utf-8") as page:
        page.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
