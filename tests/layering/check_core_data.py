#!/usr/bin/env python3
"""Fails when an object file of the core defines writable data at namespace or class-static
scope (nm's B, D, b, d: .bss and .data), so that nothing of a dialog's state can live
outside its core object. Constant tables (r, R) are fine. The sanitizers' own bookkeeping
is not the core's.

  check_core_data.py OBJECT..."""
import subprocess
import sys

WRITABLE = set("BDbd")
INSTRUMENTATION = ("__asan", "__ubsan", "__sancov", "___asan", "__odr_asan", "__start_", "__stop_")


def writable_symbols(path):
    listing = subprocess.run(["nm", "-C", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[1] in WRITABLE and not fields[2].startswith(INSTRUMENTATION):
            yield fields[1], fields[2]


def main():
    # CMake hands the object list over as one ";"-separated argument.
    paths = [path for argument in sys.argv[1:] for path in argument.split(";") if path]
    found = 0
    for path in paths:
        for kind, name in writable_symbols(path):
            print("%s: %s %s" % (path, kind, name))
            found += 1
    print("%d object files, %d writable symbols" % (len(paths), found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
