#!/usr/bin/env python3
"""Reads every process's command line (/proc/*/cmdline) over and over until SIGTERM.

    watch_cmdlines.py SECRET_FILE OUT [EXCLUDED_PROGRAM]

The simulated stations, which are given the password to check it, run EXCLUDED_PROGRAM
and are passed over. Writes to OUT each distinct command line of a kvz3170-update process it saw ("seen ...")
and each command line that holds the secret, with the secret masked ("LEAK ..."), and at
the end how many times it read the table. The secret comes from a file: on this
program's own command line it would be found at once."""
import os
import signal
import sys
import time

INTERVAL = 0.05

with open(sys.argv[1], encoding="utf-8") as f:
    secret = f.read().strip().encode()
excluded = os.path.realpath(sys.argv[3]) if len(sys.argv) > 3 else None
stop = False


def on_term(*_):
    global stop
    stop = True


signal.signal(signal.SIGTERM, on_term)
me = str(os.getpid())
seen, leaks, scans = set(), set(), 0
while not stop:
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or pid == me:
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
            if excluded and os.readlink("/proc/%s/exe" % pid) == excluded:
                continue
        except OSError:
            continue
        if secret in line:
            leaks.add(line.replace(secret, b"*" * len(secret)).replace(b"\0", b" ").decode(errors="replace"))
        if b"kvz3170-update\0update" in line or b"kvz3170-update update" in line:
            seen.add(line.replace(b"\0", b" ").decode(errors="replace").strip())
    scans += 1
    time.sleep(INTERVAL)

with open(sys.argv[2], "w", encoding="utf-8") as out:
    for line in sorted(seen):
        out.write("seen %s\n" % line)
    for line in sorted(leaks):
        out.write("LEAK %s\n" % line)
    out.write("scans %d\n" % scans)
