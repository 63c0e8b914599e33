#!/usr/bin/env python3
"""Generates the forms of the text table from resources/texts.txt (id TAB name TAB text):
  --table OUT  a C++ initialiser list of {id, "bytes"} in code page 932 (octal escapes)
  --rc OUT     a Windows STRINGTABLE in UTF-8 (for windres -c 65001)
  --ids OUT    a C++ header with TextId and one constant TEXT_... per text
A line that does not fit (a missing column, an id or a name twice, a name not TEXT_ in
capitals, a text outside code page 932) stops the generation with its line number."""
import argparse
import collections
import re
import sys

Text = collections.namedtuple("Text", "number name text")

NAME = re.compile(r"TEXT_[A-Z0-9_]+")
LARGEST_ID = 0xFFFF  # TextId and the string table's ids are 16 bits
COMMENT_LENGTH = 60  # characters of a text shown above its constant


class TextsError(Exception):
    pass


def read_texts(path):
    texts = []
    numbers = {}
    names = {}
    with open(path, encoding="utf-8") as source:
        for line_number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue

            def bad(problem):
                return TextsError("%s:%d: %s: %r" % (path, line_number, problem, line))

            fields = line.split("\t", 2)
            if len(fields) != 3:
                raise bad("not id TAB name TAB text")
            number, name, text = fields
            if not re.fullmatch(r"[1-9][0-9]*", number) or int(number) > LARGEST_ID:
                raise bad("the id is not a number from 1 to %d" % LARGEST_ID)
            if not NAME.fullmatch(name):
                raise bad("the name is not TEXT_ followed by capitals, digits and _")
            if int(number) in numbers:
                raise bad("id %s is already on line %d" % (number, numbers[int(number)]))
            if name in names:
                raise bad("name %s is already on line %d" % (name, names[name]))
            try:
                unescape(text).encode("cp932")
            except UnicodeEncodeError as error:
                raise bad("the text has no code page 932 form for %r" % error.object[error.start:error.end])
            numbers[int(number)] = line_number
            names[name] = line_number
            texts.append(Text(int(number), name, text))
    return texts


def unescape(text):
    return text.replace("\\r", "\r").replace("\\n", "\n")


def shown_line(text):
    """The text's first line, cut to COMMENT_LENGTH characters, quoted: what a reader of
    the header sees of it. The closing quote keeps a backslash from ending the comment."""
    first = re.split(r"\\[rn]", text, 1)[0]
    more = first != text
    if len(first) > COMMENT_LENGTH:
        first = first[:COMMENT_LENGTH - 1]
        more = True
    return '"%s%s"' % (first, "…" if more else "")


def write_table(texts, path):
    with open(path, "w", encoding="ascii") as out:
        out.write("// Generated from resources/texts.txt: do not edit.\n")
        for entry in texts:
            encoded = unescape(entry.text).encode("cp932")
            body = "".join("\\%03o" % byte for byte in encoded)
            out.write('{%d, "%s"},\n' % (entry.number, body))


def write_rc(texts, path):
    with open(path, "w", encoding="utf-8") as out:
        out.write("// Generated from resources/texts.txt: do not edit.\n")
        out.write("LANGUAGE LANG_JAPANESE, SUBLANG_DEFAULT\nSTRINGTABLE\nBEGIN\n")
        for entry in texts:
            out.write('    %d, "%s"\n' % (entry.number, entry.text.replace('"', '""')))
        out.write("END\n")


def write_ids(texts, path):
    with open(path, "w", encoding="utf-8") as out:
        out.write("// Generated from resources/texts.txt: do not edit. The names of the texts,\n")
        out.write("// each under the first line of what the user sees.\n")
        out.write("#pragma once\n\n#include <cstdint>\n\nusing TextId = std::uint16_t;\n")
        for entry in texts:
            out.write("\n// %s\nconstexpr TextId %s = %d;\n" % (shown_line(entry.text), entry.name, entry.number))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("--table")
    parser.add_argument("--rc")
    parser.add_argument("--ids")
    args = parser.parse_args()
    try:
        texts = read_texts(args.source)
    except TextsError as error:
        print("generate_texts: %s" % error, file=sys.stderr)
        return 1
    if args.table:
        write_table(texts, args.table)
    if args.rc:
        write_rc(texts, args.rc)
    if args.ids:
        write_ids(texts, args.ids)
    return 0


if __name__ == "__main__":
    sys.exit(main())
