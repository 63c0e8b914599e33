#!/usr/bin/env python3
"""Golden traces: what each fake-world unit test did, as the person and the network saw
it (every datagram sent with its virtual time, every display operation, every upload
notification delivered), compared line by line with the trace recorded in
tests/golden/traces/, one text file per test.

  compare_traces.py UNIT_TESTS GOLDEN_DIR                compare; on a difference print
                                                         the test and its first differing
                                                         line, expected and got
  compare_traces.py UNIT_TESTS GOLDEN_DIR --actual DIR   also write this run's traces to DIR
                                                         (then: diff -ru GOLDEN_DIR DIR)
  compare_traces.py UNIT_TESTS GOLDEN_DIR --record       rewrite GOLDEN_DIR from this run

Regenerating, after a change that is meant to alter what the dialog does (the Windows
program's behaviour is pinned by these files, so say why in the commit):

  cmake --build build/native --target unit_tests
  python3 tests/golden/compare_traces.py build/native/tests/unit_tests tests/golden/traces --record

A test recorded here must run and match. A test that traces something but has no file
yet is listed and not compared, until --record adds it.

The unit tests write the raw lines when KVZ_TRACES names a file (tests/support/
world_fixture.cpp; the lines come from src/hosts/fake). A stored file, SUITE.NAME.trace
('/' of parameterised names as '-'), holds one comment line and then one line per event:

  TIME send ADDRESS:PORT HEX        a datagram sent (address as a 32-bit number)
  TIME upload stream N event LPARAM an upload notification delivered to the dialog
  TIME OPERATION ARGUMENTS          a display operation (text, enable, position, ...)

TIME is the virtual time in milliseconds. Texts are shown as UTF-8, converted from code
page 932; a byte that is not part of a printable character is written \\xNN, a backslash
\\\\. Runs of events that repeat in fixed numeric steps (the progress bar's ticks, the
upload's notifications) are folded: a run of blocks of K lines (K up to 4), each block
equal to the one before but for its numbers (those written without leading zeros), which
all move by the same steps, is stored as its first two blocks, the line
"... N more blocks of K lines in the same steps ..." standing for the N blocks that
follow them, and the run's last block. A difference is reported at its line in the
expanded trace and at the line of the file that holds it.
"""
import os
import re
import subprocess
import sys
import tempfile

SUFFIX = ".trace"
FOLD_MARK = re.compile(r"^\.\.\. (\d+) more blocks? of (\d+) lines? in the same steps \.\.\.$")
NUMBER = re.compile(r"\d+")
PLAIN = re.compile(rb"[\x20-\x5b\x5d-\x7e]*")  # printable ASCII but the backslash
LONGEST_BLOCK = 4  # lines
SHORTEST_RUN = 4   # blocks: fewer are not worth folding


def run_traces(binary):
    """{test name: [raw line bytes]} of one run of the unit tests."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "traces.bin")
        env = dict(os.environ, KVZ_TRACES=path)
        subprocess.run([binary, "--gtest_brief=1"], env=env, check=True, stdout=subprocess.DEVNULL)
        if not os.path.exists(path):
            return {}
        with open(path, "rb") as f:
            data = f.read()
    traces, at = {}, 0
    while at < len(data):
        end = data.index(b"\n", at)
        word, name, count = data[at:end].decode().split(" ")
        assert word == "test", "bad trace record at byte %d" % at
        at = end + 1
        lines = []
        for _ in range(int(count)):
            space = data.index(b" ", at)
            length = int(data[at:space])
            lines.append(data[space + 1:space + 1 + length])
            at = space + 1 + length + 1
        traces[name] = lines
    return traces


def cp932_units(raw):
    """Splits bytes into code page 932 units: a lead byte with its trail byte, or one byte."""
    i = 0
    while i < len(raw):
        b = raw[i]
        if (0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC) and i + 1 < len(raw) and \
                (0x40 <= raw[i + 1] <= 0x7E or 0x80 <= raw[i + 1] <= 0xFC):
            yield raw[i:i + 2]
            i += 2
        else:
            yield raw[i:i + 1]
            i += 1


def as_text(raw):
    """One traced line as text: printable characters as UTF-8, every other byte \\xNN.
    Exact: a character is kept only when it converts back to the very same bytes."""
    if PLAIN.fullmatch(raw):
        return raw.decode("ascii")
    out = []
    for unit in cp932_units(raw):
        if unit == b"\\":
            out.append("\\\\")
            continue
        try:
            char = unit.decode("cp932")
        except UnicodeDecodeError:
            char = None
        if char is not None and len(char) == 1 and char.isprintable() and char.encode("cp932") == unit:
            out.append(char)
        else:
            out.extend("\\x%02x" % b for b in unit)
    return "".join(out)


def shape(line):
    """The line's numbers (those written without leading zeros) and the text around them."""
    parts, numbers, at = [], [], 0
    for m in NUMBER.finditer(line):
        token = m.group()
        if token != "0" and token.startswith("0"):
            continue  # part of the text around
        parts.append(line[at:m.start()])
        numbers.append(int(token))
        at = m.end()
    parts.append(line[at:])
    return tuple(parts), numbers


def steps(a, b):
    """Per number, how b's numbers differ from a's; None when the texts around differ."""
    (pa, na), (pb, nb) = a, b
    return [y - x for x, y in zip(na, nb)] if pa == pb else None


def render(parts, numbers):
    return "".join(p + str(n) for p, n in zip(parts, numbers)) + parts[-1]


def fold(lines):
    """The stored form of a trace: runs of blocks in fixed steps folded."""
    shapes = [shape(line) for line in lines]
    out, i = [], 0
    while i < len(lines):
        best = None  # (lines covered, block length, blocks)
        for k in range(1, LONGEST_BLOCK + 1):
            if i + 2 * k > len(lines):
                break
            step = [steps(shapes[i + j], shapes[i + k + j]) for j in range(k)]
            if any(s is None for s in step):
                continue
            blocks = 2
            while i + (blocks + 1) * k <= len(lines) and all(
                    steps(shapes[i + (blocks - 1) * k + j], shapes[i + blocks * k + j]) == step[j] for j in range(k)):
                blocks += 1
            if blocks >= SHORTEST_RUN and (best is None or blocks * k > best[0]):
                best = (blocks * k, k, blocks)
        if best is None:
            out.append(lines[i])
            i += 1
            continue
        _, k, blocks = best
        out.extend(lines[i:i + 2 * k])
        out.append("... %d more block%s of %d line%s in the same steps ..." %
                   (blocks - 3, "" if blocks == 4 else "s", k, "" if k == 1 else "s"))
        out.extend(lines[i + (blocks - 1) * k:i + blocks * k])
        i += blocks * k
    return out


def unfold(stored):
    """[(line, line of the stored form it comes from (1-based), folded)] of a stored trace."""
    out, i = [], 0
    while i < len(stored):
        m = FOLD_MARK.match(stored[i])
        if not m:
            out.append((stored[i], i + 1, False))
            i += 1
            continue
        more, k = int(m.group(1)), int(m.group(2))
        first, second = stored[i - 2 * k:i - k], stored[i - k:i]
        for n in range(1, more + 1):
            for j in range(k):
                (parts, a), (_, b) = shape(first[j]), shape(second[j])
                out.append((render(parts, [y + (y - x) * n for x, y in zip(a, b)]), i + 1, True))
        i += 1
    return out


def file_name(test):
    return test.replace("/", "-") + SUFFIX


def stored_form(test, raw_lines):
    lines = [as_text(raw) for raw in raw_lines]
    header = "# %s: %d events (format: tests/golden/compare_traces.py)" % (test, len(lines))
    return [header] + fold(lines)


def write(directory, traces):
    os.makedirs(directory, exist_ok=True)
    for test, raw_lines in traces.items():
        with open(os.path.join(directory, file_name(test)), "w", encoding="utf-8", newline="\n") as out:
            out.write("\n".join(stored_form(test, raw_lines)) + "\n")


def recorded(directory):
    """{test name: path} of the recorded traces, the name from each file's first line."""
    found = {}
    for entry in sorted(os.listdir(directory)):
        if entry.endswith(SUFFIX):
            path = os.path.join(directory, entry)
            with open(path, encoding="utf-8") as f:
                found[f.readline()[2:].split(":", 1)[0]] = path
    return found


def compare(test, path, raw_lines):
    """None when the run matches the recording, else the report of the first difference."""
    with open(path, encoding="utf-8") as f:
        stored = f.read().split("\n")
    if stored and stored[-1] == "":
        stored.pop()
    expected = [(line, at + 1, folded) for line, at, folded in unfold(stored[1:])]  # + 1: the comment line
    got = [as_text(raw) for raw in raw_lines]
    for n in range(max(len(expected), len(got))):
        want = expected[n] if n < len(expected) else None
        have = got[n] if n < len(got) else None
        if want is not None and want[0] == have:
            continue
        if want is None:
            where = "after the end of %s" % path
        else:
            where = "%s line %d%s" % (path, want[1], ", inside the folded run" if want[2] else "")
        return ("%s: differs at trace line %d of %d recorded, %d run (%s)\n  expected: %s\n  got:      %s" %
                (test, n + 1, len(expected), len(got), where,
                 want[0] if want else "(the recorded trace ends here)",
                 have if have is not None else "(this run's trace ends here)"))
    return None


def main():
    args = sys.argv[1:]
    binary, golden = args[0], args[1]
    traces = run_traces(binary)
    if "--record" in args[2:]:
        for entry in os.listdir(golden) if os.path.isdir(golden) else []:
            if entry.endswith(SUFFIX):
                os.remove(os.path.join(golden, entry))
        write(golden, traces)
        print("%d traces recorded in %s" % (len(traces), golden))
        return 0
    if "--actual" in args[2:]:
        write(args[args.index("--actual") + 1], traces)
    failures = []
    known = recorded(golden)
    for test, path in known.items():
        if test not in traces:
            failures.append("%s: did not run, or traced nothing (recorded in %s)" % (test, path))
            continue
        report = compare(test, path, traces[test])
        if report:
            failures.append(report)
    for failure in failures:
        print(failure)
    unrecorded = sorted(set(traces) - set(known))
    if unrecorded:
        print("not recorded, not compared (--record adds them): " + ", ".join(unrecorded))
    print("%d traces compared, %d differ" % (len(known), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
