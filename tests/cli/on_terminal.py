#!/usr/bin/env python3
"""Runs a command on a terminal of its own (a pseudo-terminal that is its controlling
terminal), answers its questions as a person would, and keeps every byte it wrote to
the terminal, so that a test can look at what a person would have seen.

  on_terminal.py OUTPUT_FILE [--answer REGEX TEXT]... -- COMMAND [ARG...]

Each answer is typed (with a newline) once the output since the previous answer matches
REGEX (a Python regular expression over the bytes as UTF-8 with errors replaced). Exits
with the command's exit status; 124 when it did not end within 120 s."""
import os
import pty
import re
import select
import sys
import time

LIMIT_SECONDS = 120


def main():
    args = sys.argv[1:]
    output_file = args.pop(0)
    answers = []
    while args and args[0] == "--answer":
        answers.append((re.compile(args[1]), args[2]))
        args = args[3:]
    if not args or args[0] != "--":
        sys.exit(__doc__)
    command = args[1:]

    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    seen = b""
    unanswered = b""
    ends = time.monotonic() + LIMIT_SECONDS
    while time.monotonic() < ends:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break  # the command ended and the terminal closed
            if not chunk:
                break
            seen += chunk
            unanswered += chunk
        if answers and answers[0][0].search(unanswered.decode("utf-8", "replace")):
            # A prompt that turns echo off flushes what was typed before it: wait a moment.
            time.sleep(0.3)
            os.write(fd, answers.pop(0)[1].encode() + b"\n")
            unanswered = b""
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        with open(output_file, "wb") as out:
            out.write(seen)
        sys.exit(124)
    _, status = os.waitpid(pid, 0)
    with open(output_file, "wb") as out:
        out.write(seen)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
