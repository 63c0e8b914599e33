#!/usr/bin/env python3
"""The include checker on small trees: a direction the table allows passes, one it does
not (an upward include, a host reached from the core, an unknown folder) fails."""
import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")

CASES = [
    # (file, its include, passes)
    ("procedures/search.cpp", "protocol/reply_queue.h", True),
    ("dialog/main_dialog.cpp", "procedures/core.h", True),
    ("cli/session.cpp", "hosts/posix/event_loop.h", True),
    ("protocol/requests.cpp", "registry/station_list.h", False),
    ("registry/catalogue.cpp", "view/display.h", False),
    ("view/display.cpp", "procedures/core.h", False),
    ("procedures/upload.cpp", "dialog/main_dialog.h", False),
    ("procedures/exchange.cpp", "hosts/fake/fake_world.h", False),
    ("hosts/posix/loop.cpp", "procedures/core.h", False),
    ("widgets/list.cpp", "seam/platform.h", False),
    ("seam/platform.h", "hosts/fake/fake_world.h", False),
    ("hosts/fake/fake_world.cpp", "dialog/main_dialog.h", True),
]


def passes(path, include):
    with tempfile.TemporaryDirectory() as src:
        os.makedirs(os.path.join(src, os.path.dirname(path)))
        with open(os.path.join(src, path), "w") as source:
            source.write('#include "%s"\n' % include)
        return subprocess.run([sys.executable, CHECKER, src], capture_output=True).returncode == 0


def main():
    wrong = [(p, i, want) for p, i, want in CASES if passes(p, i) != want]
    for path, include, want in wrong:
        print("%s including %s: expected %s" % (path, include, "pass" if want else "failure"))
    print("%d cases, %d wrong" % (len(CASES), len(wrong)))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
