#!/usr/bin/env python3
"""Checks the Japanese user guide against the program: every picture it names exists
as a PNG file, and every text the program can end with has its row in the
troubleshooting table, worded exactly as resources/texts.txt has it.

  check_guide.py [GUIDE.md [IMAGES_DIR]]   (default docs/ja/guide.md, docs/ja/images)

A row's first cell is the text as the dialog shows it: a line break is <br>, a %d is
written N and a %08x XXXXXXXX (the guide says so), and text 12's %s is text 16 or 17."""
import os
import re
import sys

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(REPO, "resources"))
from generate_texts import read_texts  # noqa: E402  (the table's one reader)

# The texts that end a search or an update: each needs its row. ID:ARG puts text ARG
# into the text's %s.
FINAL_TEXTS = ["3", "6", "12:16", "12:17", "13", "14", "20", "22", "23", "24", "27", "28", "29", "33"]
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def shown(table, reference):
    """The text as the guide writes it: lines joined, placeholders named."""
    number, _, argument = reference.partition(":")
    text = table[int(number)]
    if argument:
        text = text.replace("%s", table[int(argument)])
    text = text.replace("%d", "N").replace("%08x", "XXXXXXXX")
    return text.replace("\\r\\n", "\n")


def first_cells(guide):
    cells = []
    for line in guide.splitlines():
        if line.startswith("|") and not re.match(r"^\|[-| :]+\|$", line):
            cells.append(line.split("|")[1].strip().replace("<br>", "\n"))
    return cells


def main():
    guide_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "docs", "ja", "guide.md")
    images_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(guide_path), "images")
    with open(guide_path, encoding="utf-8") as f:
        guide = f.read()
    table = {entry.number: entry.text for entry in read_texts(os.path.join(REPO, "resources", "texts.txt"))}
    problems = []

    images = re.findall(r"!\[[^\]]*\]\(images/([^)]+)\)", guide)
    if not images:
        problems.append("the guide names no picture")
    for name in images:
        path = os.path.join(images_dir, name)
        try:
            with open(path, "rb") as f:
                if f.read(8) != PNG_MAGIC:
                    problems.append("%s is not a PNG file" % path)
        except OSError:
            problems.append("picture %s is missing" % path)

    cells = first_cells(guide)
    for reference in FINAL_TEXTS:
        want = shown(table, reference)
        count = cells.count(want)
        if count != 1:
            problems.append("text %s has %d rows in the troubleshooting table, not 1: %r" % (reference, count, want))

    for problem in problems:
        print("check_guide: " + problem)
    if problems:
        return 1
    print("check_guide: %d pictures present, %d final texts each with their row" % (len(images), len(FINAL_TEXTS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
