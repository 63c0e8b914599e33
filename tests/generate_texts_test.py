#!/usr/bin/env python3
"""The text generator: a bad line of the text source stops it with the line named, and
the header of the names shows each text's first line. Needs Python 3 only."""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "generate_texts.py")
GOOD = "# a comment\n1\tTEXT_FIRST\tone\n\n2\tTEXT_SECOND\ttwo\n"


def generate(source_text):
    """Runs the generator on source_text; returns (exit status, stderr, header or None)."""
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "texts.txt")
        header = os.path.join(folder, "text_ids.h")
        with open(source, "w", encoding="utf-8") as f:
            f.write(source_text)
        run = subprocess.run([sys.executable, GENERATOR, source, "--ids", header],
                             capture_output=True, text=True)
        written = None
        if os.path.exists(header):
            with open(header, encoding="utf-8") as f:
                written = f.read()
        return run.returncode, run.stderr, written


class BadLines(unittest.TestCase):
    def test_each_bad_line_stops_the_generation_naming_it(self):
        cases = [
            ("the old two columns", "3\tthree\n", "not id TAB name TAB text"),
            ("an id twice", "1\tTEXT_THIRD\tthree\n", "id 1 is already on line 2"),
            ("a name twice", "3\tTEXT_FIRST\tthree\n", "name TEXT_FIRST is already on line 2"),
            ("a lower-case name", "3\tTEXT_third\tthree\n", "the name is not TEXT_"),
            ("a name without TEXT_", "3\tTHIRD\tthree\n", "the name is not TEXT_"),
            ("an id of 0", "0\tTEXT_THIRD\tthree\n", "the id is not a number"),
            ("an id past 16 bits", "65536\tTEXT_THIRD\tthree\n", "the id is not a number"),
            ("an id that is no number", "x3\tTEXT_THIRD\tthree\n", "the id is not a number"),
            ("a text outside code page 932", "3\tTEXT_THIRD\t\u00e9t\u00e9\n", "the text has no code page 932 form for"),
        ]
        for name, line, problem in cases:
            with self.subTest(name):
                status, errors, header = generate(GOOD + line)
                self.assertNotEqual(status, 0)
                self.assertIn("texts.txt:5: " + problem, errors)
                self.assertIsNone(header)


class Header(unittest.TestCase):
    def test_names_each_text_under_its_first_line(self):
        long_line = "\u30eb" * 70
        status, errors, header = generate(GOOD + "3\tTEXT_THIRD\t%s\n4\tTEXT_FOURTH\tfirst\\r\\nsecond\n"
                                          % long_line)
        self.assertEqual(status, 0, errors)
        self.assertIn("using TextId = std::uint16_t;", header)
        self.assertIn('// "one"\nconstexpr TextId TEXT_FIRST = 1;\n', header)
        self.assertIn('// "%s\u2026"\nconstexpr TextId TEXT_THIRD = 3;\n' % long_line[:59], header)
        self.assertIn('// "first\u2026"\nconstexpr TextId TEXT_FOURTH = 4;\n', header)


if __name__ == "__main__":
    unittest.main()
