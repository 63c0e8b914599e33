#!/usr/bin/env bash
# The command-line program's Debian package as a user gets it: made by the native build's
# package target, no lintian errors, its files where Debian wants them, and the program
# unpacked from it: --version names the build's image, its help, man page, completion and
# the README agree, and in a lab with one simulated station `search --json` lists the
# station, --quiet leaves only the JSON and the errors, and --interface completes the
# lab host's interfaces. Needs root (the lab), lintian, dpkg-deb and python3.
#
#   deb_check.sh NATIVE_BUILD_DIR      (DEB_LAB names the lab; logs stay on failure)
set -u

PACKAGE_TESTS=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(cd "$PACKAGE_TESTS/../.." && pwd)
BUILD=$(cd "${1:?usage: $0 NATIVE_BUILD_DIR}" && pwd) || exit 2
LAB_SH=$REPO_DIR/scripts/lab.sh
LAB=${DEB_LAB:-deb$$}
OUT=$(mktemp -d -t deb-check.XXXXXX)
SIM=$BUILD/tools/station-sim/station-sim
# shellcheck source=../lab_sim.sh
source "$REPO_DIR/tests/lab_sim.sh"

log() { printf '[deb_check %s] %s\n' "$(date +%T)" "$*"; }
fail() {
    log "FAIL: $*"
    exit 1
}

SIM_PID=
LAB_UP=
teardown() {
    local status=$?
    trap - EXIT INT TERM
    if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null; fi
    [ -n "$LAB_UP" ] && "$LAB_SH" down "$LAB" >/dev/null 2>&1
    if [ "$status" = 0 ]; then
        rm -rf "$OUT"
        log PASS
    else
        log "FAIL, logs in $OUT"
    fi
    exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

[ "$(id -u)" = 0 ] || fail "needs root (network namespaces)"
version=$(tr -d '[:space:]' <"$REPO_DIR/VERSION")
deb=$BUILD/kvz3170-update_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
log "cmake --build $BUILD --target package"
cmake --build "$BUILD" --target package >"$OUT/package.log" 2>&1 || fail "the package target: $(tail -5 "$OUT/package.log")"
[ -f "$deb" ] || fail "no $(basename "$deb") (VERSION says $version): $(ls "$BUILD"/*.deb 2>/dev/null)"

log "lintian $(basename "$deb")"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$OUT/lintian.txt"
[ "${PIPESTATUS[0]}" = 0 ] || fail "lintian reports errors"

expected_files="./usr/bin/kvz3170-update
./usr/share/bash-completion/completions/kvz3170-update
./usr/share/doc/kvz3170-update/README.md.gz
./usr/share/doc/kvz3170-update/changelog.gz
./usr/share/doc/kvz3170-update/copyright
./usr/share/man/man1/kvz3170-update.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected_files" ] || fail "the package holds:"$'\n'"$files"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* ]] || fail "Depends lacks the C library: '$depends'"

root=$OUT/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
program=$root/usr/bin/kvz3170-update
completion=$root/usr/share/bash-completion/completions/kvz3170-update

"$program" --version >"$OUT/version.out" || fail "--version: exit status $?"
image=$BUILD/generated/firmware.bin
want="firmware image: $(stat -c %s "$image") bytes, SHA-256 $(sha256sum "$image" | cut -d' ' -f1)"
grep -qx "kvz3170-update [0-9.]* (firmware .*)" "$OUT/version.out" && grep -qxF "$want" "$OUT/version.out" ||
    fail "--version printed: $(cat "$OUT/version.out"); expected the line: $want"
log "$(tail -1 "$OUT/version.out")"

python3 "$PACKAGE_TESTS/check_docs.py" "$program" "$root/usr/share/man/man1/kvz3170-update.1.gz" "$completion" \
    "$REPO_DIR/README.md" || fail "the help, man page, completion and README disagree"

# --- The unpacked program on the lab's pc host, one station on st1.
LAB_UP=1
"$LAB_SH" up "$LAB" 1 || fail "lab $LAB did not come up"
lab_start_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170'
SIM_PID=$LAB_SIM_PID

# run NAME ARGS...: the program on pc; NAME.out, NAME.err, exit status in RC. The station
# locks go to the test's folder.
run() {
    local name=$1
    shift
    log "kvz3170-update $*"
    KVZ3170_LOCK_DIR=$OUT "$LAB_SH" exec "$LAB" pc "$program" "$@" </dev/null >"$OUT/$name.out" 2>"$OUT/$name.err"
    RC=$?
}
lists_the_station() {
    python3 -c 'import json, sys; j = json.load(open(sys.argv[1]))
sys.exit(0 if [s["ip"] for s in j["stations"]] == ["192.0.2.11"] else 1)' "$OUT/$1.out" ||
        fail "$1: the JSON does not list 192.0.2.11 alone: $(head -c 600 "$OUT/$1.out")"
}

run search search --json
[ "$RC" = 0 ] || fail "search --json: exit status $RC ($(tail -3 "$OUT/search.err"))"
lists_the_station search
[ -s "$OUT/search.err" ] || fail "search --json showed no progress on standard error"

run quiet search --json --quiet
[ "$RC" = 0 ] || fail "search --json --quiet: exit status $RC ($(tail -3 "$OUT/quiet.err"))"
lists_the_station quiet
[ ! -s "$OUT/quiet.err" ] || fail "search --json --quiet wrote: $(head -5 "$OUT/quiet.err")"

# A wrong password: the one line of its error, nothing else.
KVZ_PASSWORD=notright run wrong update --station 192.0.2.11 --password-env KVZ_PASSWORD --yes --quiet
[ "$RC" = 10 ] || fail "a wrong password under --quiet: exit status $RC, expected 10 ($(tail -3 "$OUT/wrong.err"))"
[ ! -s "$OUT/wrong.out" ] || fail "update --quiet wrote on standard output: $(head -5 "$OUT/wrong.out")"
[ "$(wc -l <"$OUT/wrong.err")" = 1 ] && grep -q '(192\.0\.2\.11): wrong-password: ' "$OUT/wrong.err" ||
    fail "update --quiet, standard error: $(cat "$OUT/wrong.err")"

interfaces=$("$LAB_SH" exec "$LAB" pc bash -c 'source "$1"
COMP_WORDS=(kvz3170-update search --interface ""); COMP_CWORD=3
_kvz3170_update; printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" | sort | tr '\n' ' ')
[ "$interfaces" = "eth0 lo " ] || fail "--interface completes '$interfaces' on the lab's pc, expected 'eth0 lo '"
exit 0
