#!/usr/bin/env python3
"""Reads every #include "..." of src/ and fails on an include between folders that the
table below does not allow. The core's layers point one way, top to bottom:

    dialog -> procedures -> view -> registry -> protocol -> seam

and the hosts sit above the core: the fake (the tests' world, which owns cores and
drives their dialogs), the Windows shell and platform, the POSIX platform, and the
front ends (the Windows program, the command line). A front end reaches the core only
through the dialog. A folder may always include its own headers; includes of
generated or resource headers (no folder) are not checked.

  check_includes.py SRC_DIR"""
import os
import re
import sys

CORE_BELOW = {
    "dialog": ["procedures", "view", "registry", "protocol", "seam"],
    "procedures": ["view", "registry", "protocol", "seam"],
    "view": ["registry", "protocol", "seam"],
    "registry": ["protocol", "seam"],
    "protocol": ["seam"],
    "seam": [],
}
CORE = ["dialog", "procedures", "view", "registry", "protocol", "seam"]

# The one table: which folders each folder may include.
ALLOWED = dict(CORE_BELOW)
ALLOWED.update({
    "hosts": ["seam"],
    "hosts/posix": ["seam", "hosts"],
    "hosts/fake": ["hosts"] + CORE,
    "hosts/win32": ["dialog", "view", "seam"],
    "hosts/console": ["hosts/posix", "hosts", "dialog", "view", "protocol", "seam"],
    "app": ["hosts/win32"] + CORE,
    # The command line reaches the core through the dialog's front-end API only.
    "cli": ["hosts/posix", "hosts/console", "dialog", "seam"],
})

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(relative_path):
    """The table's folder of a path below src/: each host in hosts/ counts on its own."""
    parts = relative_path.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "hosts" and len(parts) > 2:
        return "hosts/" + parts[1]
    return parts[0]


def main():
    src = sys.argv[1]
    violations = []
    checked = 0
    for directory, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(directory, name)
            source = folder_of(os.path.relpath(path, src).replace(os.sep, "/"))
            if source not in ALLOWED:
                violations.append("%s: the folder %s is not in the table" % (path, source))
                continue
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = folder_of(match.group(1))
                    if target is None:
                        continue
                    checked += 1
                    if target != source and target not in ALLOWED[source]:
                        violations.append("%s:%d: %s may not include %s (%s)"
                                          % (path, number, source, target, match.group(1)))
    for violation in violations:
        print(violation)
    print("%d includes between folders checked, %d not allowed" % (checked, len(violations)))
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
