#!/usr/bin/env python3
"""Checks the release package that `cmake --build BUILD --target package` makes.

  check_package.py BUILD_DIR

In BUILD_DIR it expects kvz3170-update-VERSION-win32.zip, VERSION read from the file
VERSION at the top, holding exactly the program, guide-ja.html, the pictures the guide
names (images/NAME.png, as files and embedded in the HTML) and SHA256SUMS, whose lines
cover every other file once with the right SHA-256. The program must be a 32-bit PE
file whose version resource says VERSION in its strings and MAJOR,MINOR,0,0 in its
numbers; scripts/check_product.sh checks the rest of it. Needs Python 3 only (and what
check_product.sh needs)."""
import base64
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PROGRAM = "kvz3170-update.exe"
GUIDE = "guide-ja.html"
SUMS = "SHA256SUMS"
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def version_strings(exe, key):
    """Values of KEY in the version resource's string table (UTF-16)."""
    label = (key + "\0").encode("utf-16-le")
    values = []
    for match in re.finditer(re.escape(label), exe):
        position = match.end()
        position += (-position) % 4  # values start on a 32-bit boundary
        end = position
        while end + 1 < len(exe) and exe[end:end + 2] != b"\0\0":
            end += 2
        values.append(exe[position:end].decode("utf-16-le", "replace"))
    return values


def version_numbers(exe):
    """FILEVERSION and PRODUCTVERSION of VS_FIXEDFILEINFO, as tuples of four."""
    position = exe.find(struct.pack("<I", FIXED_FILE_INFO_SIGNATURE))
    if position < 0:
        return None
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", exe, position + 8)
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return split(file_ms, file_ls), split(product_ms, product_ls)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/windows"
    with open(os.path.join(REPO, "VERSION"), encoding="ascii") as f:
        version = f.read().strip()
    major, minor = (int(part) for part in version.split("."))
    with open(os.path.join(REPO, "docs", "ja", "guide.md"), encoding="utf-8") as f:
        images = sorted(set(re.findall(r"\]\(images/([^)]+\.png)\)", f.read())))
    name = "kvz3170-update-%s-win32.zip" % version
    path = os.path.join(build, name)
    problems = []
    if not os.path.isfile(path):
        print("check_package: %s is missing" % path)
        return 1
    with zipfile.ZipFile(path) as archive:
        members = {info.filename: archive.read(info) for info in archive.infolist() if not info.is_dir()}

    wanted = {PROGRAM, GUIDE, SUMS} | {"images/" + image for image in images}
    for extra in sorted(set(members) - wanted):
        problems.append("unexpected file %s" % extra)
    for missing in sorted(wanted - set(members)):
        problems.append("missing file %s" % missing)

    # SHA256SUMS: every other file once, with its digest, as sha256sum -c reads it.
    listed = {}
    for line in members.get(SUMS, b"").decode("ascii", "replace").splitlines():
        match = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        if not match:
            problems.append("%s line is not 'SHA256  FILE': %r" % (SUMS, line))
            continue
        if match.group(2) in listed:
            problems.append("%s lists %s twice" % (SUMS, match.group(2)))
        listed[match.group(2)] = match.group(1)
    for member in sorted(set(members) - {SUMS}):
        digest = hashlib.sha256(members[member]).hexdigest()
        if member not in listed:
            problems.append("%s does not list %s" % (SUMS, member))
        elif listed[member] != digest:
            problems.append("%s has a wrong SHA-256 for %s" % (SUMS, member))
    for stray in sorted(set(listed) - set(members)):
        problems.append("%s lists %s, which the package does not hold" % (SUMS, stray))

    # The guide: one file that needs nothing beside it, with every picture inside.
    html = members.get(GUIDE, b"").decode("utf-8", "replace")
    outside = [ref for ref in re.findall(r'(?:src|href)="([^"]*)"', html)
               if not ref.startswith(("data:", "#"))]
    if outside:
        problems.append("%s refers to files outside it: %s" % (GUIDE, ", ".join(outside[:5])))
    for image in images:
        embedded = "data:image/png;base64," + base64.b64encode(members.get("images/" + image, b"")).decode()
        if embedded not in html:
            problems.append("%s does not hold the picture %s" % (GUIDE, image))
    if 'lang="ja"' not in html:
        problems.append("%s is not marked as Japanese" % GUIDE)

    # The program: the version from VERSION, and check_product.sh's checks.
    exe = members.get(PROGRAM, b"")
    if exe:
        for key in ("FileVersion", "ProductVersion"):
            values = version_strings(exe, key)
            if values != [version]:
                problems.append("%s of the program is %s, not %s" % (key, values, version))
        numbers = version_numbers(exe)
        if numbers != ((major, minor, 0, 0),) * 2:
            problems.append("version numbers of the program are %s, not %d,%d,0,0" % (numbers, major, minor))
        with tempfile.TemporaryDirectory() as folder:
            extracted = os.path.join(folder, PROGRAM)
            with open(extracted, "wb") as f:
                f.write(exe)
            check = subprocess.run(["bash", os.path.join(REPO, "scripts", "check_product.sh"), extracted])
            if check.returncode != 0:
                problems.append("the program fails scripts/check_product.sh")

    for problem in problems:
        print("check_package: " + problem)
    if problems:
        return 1
    print("check_package: %s holds the program (version %s), the guide with %d pictures and %s; checksums match"
          % (name, version, len(images), SUMS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
