#!/usr/bin/env bash
# The command-line program's Debian package as a user gets it: made by the native build's
# package target, no lintian errors, its files where Debian wants them, and the program
# unpacked from it: --version names the build's image, its help, man page, completion,
# service and the documents agree (check_docs.py), and in a lab with one simulated
# station `search --json` lists the station, --quiet leaves only the JSON and the errors,
# and --interface completes the lab host's interfaces, even one named like a command
# substitution, without running it.
# Also the packaged program's hardening, what the postinst makes on installation, and the
# scheduled update's service and timer: installed, not enabled, and `systemd-analyze
# verify` silent on them where the package is installed (when systemd-analyze is there;
# it needs no running systemd). Needs root (the lab, mounts), lintian, dpkg-deb, binutils
# and python3.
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
./usr/lib/systemd/system/kvz3170-update.service
./usr/lib/systemd/system/kvz3170-update.timer
./usr/lib/sysusers.d/kvz3170-update.conf
./usr/lib/tmpfiles.d/kvz3170-update.conf
./usr/share/bash-completion/completions/kvz3170-update
./usr/share/doc/kvz3170-update/README.md.gz
./usr/share/doc/kvz3170-update/changelog.gz
./usr/share/doc/kvz3170-update/copyright
./usr/share/doc/kvz3170-update/security.md
./usr/share/kvz3170-update/kvz3170-update.schema.json
./usr/share/man/man1/kvz3170-update.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected_files" ] || fail "the package holds:"$'\n'"$files"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* ]] || fail "Depends lacks the C library: '$depends'"

root=$OUT/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
program=$root/usr/bin/kvz3170-update
completion=$root/usr/share/bash-completion/completions/kvz3170-update

# --- Debian's hardening, as it survives in the packaged, stripped program.
nm -D --undefined-only "$program" | awk '{sub(/@.*/, "", $NF); print $NF}' >"$OUT/symbols.txt" &&
    readelf -h "$program" >"$OUT/header.txt" && readelf -d "$program" >"$OUT/dynamic.txt" &&
    readelf -lW "$program" >"$OUT/segments.txt" || fail "nm or readelf on the packaged program"
# what;listing;a line it must have (extended regular expression)
hardening_checks=(
    "the stack protector;symbols;^__stack_chk_fail$"
    "fortified C library calls;symbols;^__[a-z0-9_]+_chk$"
    "a position-independent executable;header;^ *Type: +DYN "
    "immediate binding;dynamic;\((FLAGS|BIND_NOW)\) .*BIND_NOW|\(FLAGS_1\) .* NOW( |$)"
    "read-only relocations;segments;^ *GNU_RELRO "
)
for check in "${hardening_checks[@]}"; do
    IFS=';' read -r what listing pattern <<<"$check"
    grep -Eq "$pattern" "$OUT/$listing.txt" || fail "the packaged program lacks $what (no line /$pattern/ in $OUT/$listing.txt)"
done
log "hardened: $(grep -E '_chk$' "$OUT/symbols.txt" | tr '\n' ' ')"

# --- The postinst: the group kvz3170-update and /run/kvz3170-update (root, that group,
# 3770) right after installing, with systemd's tools (which need no running systemd) and
# with addgroup and install when they are missing; with the tools, also the scheduled
# update's state directory. Installed a second time over the directory as the program
# makes it without the package (root's alone: root, root, 0700), it puts group and mode
# right. The timer is not enabled, and systemd-analyze verifies both units as installed
# (their program and man page there). Each case installs into a file system of its own: an
# overlay on the machine's whose writes land in a tmpfs of a private mount namespace, with
# an empty /run as after a boot; all of it goes when the case ends.
install_case() {
    local name=$1
    shift
    log "dpkg -i, twice, into an overlay${*:+ without $*}"
    unshare --mount --propagation private bash -s "$deb" "$OUT/$name" "$@" >"$OUT/$name.log" 2>&1 <<'CASE' ||
set -eu
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
deb=$1 dir=$2
shift 2
mkdir -p "$dir"
mount -t tmpfs -o mode=0755 install-case "$dir"
mkdir "$dir/upper" "$dir/work" "$dir/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
root=$dir/root
for m in dev proc sys; do mount --rbind "/$m" "$root/$m"; done
mount -t tmpfs -o mode=0755 run "$root/run"
for command in "$@"; do
    for bin in /usr/sbin /usr/bin /sbin /bin; do rm -f "$root$bin/$command"; done
done
# No manual page index to remake for this.
rm -f "$root/var/lib/man-db/auto-update"
cp "$deb" "$root/tmp/package.deb"
chroot "$root" dpkg -i /tmp/package.deb
chown root:root "$root/run/kvz3170-update"
chmod 00700 "$root/run/kvz3170-update"
chroot "$root" dpkg -i /tmp/package.deb
echo "group: $(chroot "$root" getent group kvz3170-update)"
echo "directory: $(chroot "$root" stat -c "%a %U %G" /run/kvz3170-update)"
echo "state directory: $(chroot "$root" stat -c "%a %U %G" /var/lib/kvz3170-update 2>&1)"
echo "enabled: $(ls "$root"/etc/systemd/system/*.wants/ 2>/dev/null | grep kvz3170 | tr '\n' ' ')"
if [ -x "$root/usr/bin/systemd-analyze" ]; then
    # Clean is silent: warnings (an unknown key, a value it cannot parse) leave status 0.
    if verified=$(chroot "$root" systemd-analyze verify /usr/lib/systemd/system/kvz3170-update.{service,timer} 2>&1) && [ -z "$verified" ]; then
        echo "verify: clean"
    else
        echo "verify: $verified" | tr '\n' ' '
        echo
    fi
else
    echo "verify: no systemd-analyze"
fi
CASE
        fail "installing ($name): $(tail -5 "$OUT/$name.log")"
    local group gid
    group=$(sed -n 's/^group: //p' "$OUT/$name.log")
    gid=$(cut -d: -f3 <<<"$group")
    [[ "$gid" =~ ^[0-9]+$ ]] && [ "$gid" -lt 1000 ] ||
        fail "installing ($name): the group kvz3170-update is '$group', expected a system group"
    grep -qx 'directory: 3770 root kvz3170-update' "$OUT/$name.log" ||
        fail "installing ($name): /run/kvz3170-update is '$(sed -n 's/^directory: //p' "$OUT/$name.log")', expected 3770 root kvz3170-update"
    grep -qx 'enabled: ' "$OUT/$name.log" || fail "installing ($name) enabled $(sed -n 's/^enabled: //p' "$OUT/$name.log")"
    local verified
    verified=$(sed -n 's/^verify: //p' "$OUT/$name.log")
    case "$verified" in
        clean) ;;
        "no systemd-analyze") log "no systemd-analyze: the units are not verified" ;;
        *) fail "installing ($name): systemd-analyze verify says: $verified" ;;
    esac
}
install_case install-systemd-tools
grep -qx 'state directory: 750 root root' "$OUT/install-systemd-tools.log" ||
    fail "installing: /var/lib/kvz3170-update is '$(sed -n 's/^state directory: //p' "$OUT/install-systemd-tools.log")', expected 750 root root"
install_case install-by-hand systemd-sysusers systemd-tmpfiles

"$program" --version >"$OUT/version.out" || fail "--version: exit status $?"
image=$BUILD/generated/firmware.bin
want="firmware image: $(stat -c %s "$image") bytes, SHA-256 $(sha256sum "$image" | cut -d' ' -f1)"
grep -qx "kvz3170-update [0-9.]* (firmware .*)" "$OUT/version.out" && grep -qxF "$want" "$OUT/version.out" ||
    fail "--version printed: $(cat "$OUT/version.out"); expected the line: $want"
log "$(tail -1 "$OUT/version.out")"

python3 "$PACKAGE_TESTS/check_docs.py" "$program" "$root/usr/share/man/man1/kvz3170-update.1.gz" "$completion" \
    "$root/usr/lib/systemd/system/kvz3170-update.service" "$REPO_DIR/README.md" ||
    fail "the help, man page, completion, service and documents disagree"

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

# --interface offers the pc's interfaces, one of them named like a command substitution: as
# data, quoted for the command line, and runs nothing (the scratch folder it runs in stays
# empty); with and without bash-completion's helpers. (A bridge without ports: kernels
# without the dummy driver have bridges, which the lab needs anyway.)
odd_name='$(touch${IFS}P)'
printf -v odd_quoted %q "$odd_name"
"$LAB_SH" exec "$LAB" pc ip link add name "$odd_name" type bridge || fail "no interface $odd_name on the lab's pc"
scratch=$OUT/completion-scratch
mkdir "$scratch"
helper_modes=(plain)
[ -f /usr/share/bash-completion/bash_completion ] && helper_modes+=(helpers)
# typed;expected offers, sorted
completion_cases=(
    ";$(printf '%s\n' "$odd_quoted" eth0 lo | sort | tr '\n' ' ')"
    "e;eth0 "
    "\$(to;$odd_quoted "
    "${odd_quoted:0:5};$odd_quoted "
)
for mode in "${helper_modes[@]}"; do
    for case in "${completion_cases[@]}"; do
        IFS=';' read -r typed expected <<<"$case"
        offered=$("$LAB_SH" exec "$LAB" pc bash -c 'cd "$2" || exit
[ "$3" = helpers ] && source /usr/share/bash-completion/bash_completion
source "$1"
COMP_WORDS=(kvz3170-update search --interface "$4"); COMP_CWORD=3
COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
_kvz3170_update; printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$scratch" "$mode" "$typed" |
            sort | tr '\n' ' ')
        [ "$offered" = "$expected" ] ||
            fail "--interface '$typed' ($mode) completes '$offered' on the lab's pc, expected '$expected'"
        [ -z "$(ls -A "$scratch")" ] || fail "completing --interface '$typed' ($mode) made: $(ls -A "$scratch")"
    done
done
exit 0
