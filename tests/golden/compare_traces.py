#!/usr/bin/env python3
"""Runs the unit tests once with trace digests on and compares each test's digest (every
datagram sent with its virtual time, every display operation, every upload notification)
with the one recorded in the golden file. A test named there must run and match; tests
added since are not compared.

  compare_traces.py UNIT_TESTS GOLDEN            compare
  compare_traces.py UNIT_TESTS GOLDEN --record   write GOLDEN from this run"""
import os
import subprocess
import sys
import tempfile


def run_digests(binary):
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "digests.txt")
        env = dict(os.environ, KVZ_TRACE_DIGESTS=path)
        subprocess.run([binary, "--gtest_brief=1"], env=env, check=True, stdout=subprocess.DEVNULL)
        with open(path) as lines:
            return dict(line.split(" ", 1) for line in lines.read().splitlines())


def main():
    binary, golden = sys.argv[1], sys.argv[2]
    digests = run_digests(binary)
    if "--record" in sys.argv[3:]:
        with open(golden, "w") as out:
            out.write("# Trace digests of the fake-world tests: test, FNV-1a 64 digest, events.\n")
            for name in sorted(digests):
                if not digests[name].endswith(" 0"):
                    out.write("%s %s\n" % (name, digests[name]))
        return 0
    failures = []
    with open(golden) as lines:
        for line in lines:
            if line.startswith("#") or not line.strip():
                continue
            name, expected = line.rstrip("\n").split(" ", 1)
            actual = digests.get(name)
            if actual is None:
                failures.append("%s: did not run" % name)
            elif actual != expected:
                failures.append("%s: trace %s, recorded %s" % (name, actual, expected))
    for failure in failures:
        print(failure)
    print("%d traces compared, %d differ" % (sum(1 for _ in open(golden)) - 1, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
