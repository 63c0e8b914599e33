#!/usr/bin/env bash
# The whole test command: installs what is missing, builds natively (plain and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the unit tests, builds the
# Windows program, then runs it under wine in a network lab: smoke test and
# end-to-end scenarios against the station simulator; last the command-line program's
# scenarios and its Debian package. Needs root (namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}

step() { printf '\n=== %s\n' "$*"; }

step "set-up"
bash scripts/setup.sh

step "native build and unit tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs"

step "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

step "fuzz targets, 30 s each, two at a time (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
bash tests/fuzz/run.sh 30

step "Wireshark dissector on handcrafted datagrams"
python3 tests/wireshark/offline_check.py

step "Windows program (i686-w64-mingw32)"
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DGUIDE_IMAGES_DIR="$root/docs/ja/images" >/dev/null
cmake --build build/windows -j "$jobs"
bash scripts/check_product.sh build/windows/kvz3170-update.exe

# Wine runs the 32-bit product where the kernel executes 32-bit code; elsewhere it
# runs a 64-bit build of the same sources.
wine_build=build/windows
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    step "this kernel runs no 32-bit code: a 64-bit build of the same sources for wine64"
    cmake -S . -B build/windows64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" >/dev/null
    cmake --build build/windows64 -j "$jobs"
    wine_build=build/windows64
fi

step "smoke test under wine ($wine_build)"
bash tests/wine/smoke.sh "$wine_build"

step "end-to-end scenarios under wine ($wine_build)"
bash tests/e2e/run_all.sh "$wine_build" build/native

# The screenshots are made again from the program just built; the package takes them.
step "user guide and release package: screenshots under wine ($wine_build), guide, ZIP"
python3 docs/check_guide.py
bash scripts/screenshots.sh "$wine_build" build/native build/guide-images
python3 docs/check_guide.py docs/ja/guide.md build/guide-images
cmake -S . -B build/windows -DGUIDE_IMAGES_DIR="$root/build/guide-images" >/dev/null
cmake --build build/windows --target package
python3 scripts/check_package.py build/windows

step "command-line program end to end in the lab (its requests compared with $wine_build's)"
bash tests/cli/run_all.sh build/native "$wine_build"

step "Debian package of the command-line program: lintian, its files, the unpacked program in a lab"
bash tests/package/deb_check.sh build/native

step "Ansible collection kvz3170.fleet: ansible-test sanity, units and integration, ansible-lint, and a rolling update over three sites in the lab"
bash tests/ansible/run.sh build/native

step "all tests passed"
