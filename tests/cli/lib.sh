# Shared steps of the command-line program's end-to-end scenarios: a lab of network
# namespaces (scripts/lab.sh), station-sim on its station hosts and kvz3170-update on its
# pc host, and checks of exit statuses, printed texts, JSON and the station's log. Every
# output of the program that is JSON is checked against docs/kvz3170-update.schema.json.
# Sourced by each scenario; needs root, iproute2, python3 and Debian's python3-jsonschema.

# A scenario is run as  SCENARIO NATIVE_BUILD_DIR [WINDOWS_BUILD_DIR]  with CLI_LAB (lab
# name, short) and CLI_OUT (folder for its logs) optionally set.

set -u

CLI_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(cd "$CLI_DIR/../.." && pwd)
LAB_SH=$REPO_DIR/scripts/lab.sh
# shellcheck source=../lab_sim.sh
source "$REPO_DIR/tests/lab_sim.sh"
TEXTS_PY=$REPO_DIR/tests/e2e/texts.py
SCHEMA=$REPO_DIR/docs/kvz3170-update.schema.json
# Debian's python3 has python3-jsonschema; a python3 earlier in PATH may not.
SCHEMA_PYTHON=python3
python3 -c 'import jsonschema' 2>/dev/null || SCHEMA_PYTHON=/usr/bin/python3

CLI_NAME=$(basename "$0" .sh)
NATIVE_BUILD=$(cd "${1:?usage: $0 NATIVE_BUILD_DIR [WINDOWS_BUILD_DIR]}" && pwd)
LAB=${CLI_LAB:-cli$$}
OUT=${CLI_OUT:-$(mktemp -d -t "$CLI_NAME.XXXXXX")}
mkdir -p "$OUT"
# Station locks of this scenario alone: scenarios running side by side use the same
# station ids in their own labs.
export KVZ3170_LOCK_DIR=$OUT/locks
mkdir -p "$KVZ3170_LOCK_DIR"

CLI=$NATIVE_BUILD/kvz3170-update
SIM=$NATIVE_BUILD/tools/station-sim/station-sim
FIRMWARE=$NATIVE_BUILD/generated/firmware.bin

CLI_SIM_PIDS=()
CLI_FAILED=0
CLI_STARTED=$(date +%s)

log() { printf '[%s %s] %s\n' "$CLI_NAME" "$(date +%T)" "$*"; }

fail() {
    log "FAIL: $*"
    CLI_FAILED=1
    exit 1
}

# Scenarios may define cli_on_exit for their own clean-up; it runs first.
cli_on_exit() { :; }

cli_teardown() {
    local status=$? pid
    trap - EXIT INT TERM
    [ "$status" -ne 0 ] && CLI_FAILED=1
    cli_on_exit
    for pid in "${CLI_SIM_PIDS[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    "$LAB_SH" down "$LAB" >/dev/null 2>&1
    local took=$(( $(date +%s) - CLI_STARTED ))
    if [ "$CLI_FAILED" = 0 ]; then
        log "PASS (${took}s)"
        exit 0
    fi
    log "FAIL (${took}s), logs in $OUT"
    exit 1
}
trap cli_teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# cli_lab_up STATIONS [PCS]: the lab with pc 192.0.2.1 (and pc2 192.0.2.2, ... when PCS
# says more; see cli_start_on) and st1.. 192.0.2.11..
cli_lab_up() {
    local f
    for f in "$CLI" "$SIM" "$FIRMWARE" "$LAB_SH"; do
        [ -e "$f" ] || fail "missing $f"
    done
    [ "$(id -u)" = 0 ] || fail "needs root (network namespaces)"
    "$LAB_SH" up "$LAB" "${1:-1}" --pcs "${2:-1}" || fail "lab $LAB did not come up"
    log "lab $LAB up with ${2:-1} pc(s)"
}

# cli_lab_up_pcs PCS STATIONS: the same with more pcs on the segment.
cli_lab_up_pcs() { cli_lab_up "$2" "$1"; }

# cli_add_address HOST ADDRESS: one more station address on that host's interface.
cli_add_address() {
    ip -n "$LAB-$1" addr add "$2/24" dev eth0 || fail "cannot add $2 to $LAB-$1"
}

# cli_sim HOST ARGS...: starts station-sim on HOST and waits until its sockets are
# bound. Its log is $OUT/sim-HOST.log.
cli_sim() {
    lab_start_sim "$@"
    CLI_SIM_PIDS+=("$LAB_SIM_PID")
}

# expect_schema NAME [--required]: NAME's output, when it is JSON (always, with
# --required), fits the schema.
expect_schema() {
    "$SCHEMA_PYTHON" "$CLI_DIR/check_json.py" "$SCHEMA" "$OUT/$1.out" "${@:2}" 2>"$OUT/$1.schema" ||
        fail "output of $1 does not fit the schema: $(head -c 600 "$OUT/$1.schema")"
}

# json_wanted ARGS...: prints --required when the program was asked for JSON.
json_wanted() {
    local a
    for a in "$@"; do [ "$a" = --json ] && echo --required && return; done
}

# cli_run NAME ARGS...: runs the program on the pc host; its output is $OUT/NAME.out
# and $OUT/NAME.err, its exit status RC. Input from CLI_STDIN (default /dev/null).
# Extra environment for the program: CLI_ENV (NAME=VALUE words); a command that runs it
# (such as setpriv with its options): CLI_AS.
cli_run() {
    local name=$1
    shift
    log "kvz3170-update $*"
    # shellcheck disable=SC2086
    env ${CLI_ENV:-} "$LAB_SH" exec "$LAB" pc ${CLI_AS:-} "$CLI" "$@" <"${CLI_STDIN:-/dev/null}" >"$OUT/$name.out" 2>"$OUT/$name.err"
    RC=$?
    log "exit status $RC"
    # shellcheck disable=SC2046
    expect_schema "$name" $(json_wanted "$@")
}

# cli_start NAME ARGS...: the same in the background; its pid is CLI_PID (the program's
# own, since env, lab.sh, ip netns exec and CLI_AS replace themselves with it). cli_wait
# ends it.
cli_start() {
    local name=$1
    shift
    log "kvz3170-update $* (in the background)"
    CLI_NAME_RUNNING=$name
    CLI_JSON_RUNNING=$(json_wanted "$@")
    # shellcheck disable=SC2086
    env ${CLI_ENV:-} "$LAB_SH" exec "$LAB" pc ${CLI_AS:-} "$CLI" "$@" </dev/null >"$OUT/$name.out" 2>"$OUT/$name.err" &
    CLI_PID=$!
}

# cli_wait: waits for the program cli_start started; RC is its exit status, and its
# output is checked against the schema.
cli_wait() {
    wait "$CLI_PID"
    RC=$?
    CLI_PID=
    log "exit status $RC ($CLI_NAME_RUNNING)"
    # shellcheck disable=SC2086
    expect_schema "$CLI_NAME_RUNNING" $CLI_JSON_RUNNING
}

# Runs started by cli_start_on, by name: their pids and whether JSON was asked for.
declare -gA CLI_STARTED_PID=() CLI_STARTED_JSON=()

# cli_start_on HOST NAME ARGS...: cli_start on any pc of the lab (pc, pc2, ...), several
# at once; cli_wait_for NAME waits for one. Pcs are separate machines and share no
# station locks: a run on another pc than pc keeps them in $OUT/locks-HOST (root's,
# mode 700, as the program wants a lock directory), unless CLI_ENV names one.
cli_start_on() {
    local host=$1 name=$2 locks=$KVZ3170_LOCK_DIR
    shift 2
    if [ "$host" != pc ]; then
        locks=$OUT/locks-$host
        mkdir -p "$locks" && chmod 700 "$locks" || fail "cannot make $locks"
    fi
    log "kvz3170-update $* (on $host, in the background as $name)"
    CLI_STARTED_JSON[$name]=$(json_wanted "$@")
    # shellcheck disable=SC2086
    env KVZ3170_LOCK_DIR="$locks" ${CLI_ENV:-} "$LAB_SH" exec "$LAB" "$host" ${CLI_AS:-} "$CLI" "$@" \
        </dev/null >"$OUT/$name.out" 2>"$OUT/$name.err" &
    CLI_STARTED_PID[$name]=$!
}

# cli_wait_for NAME: waits for that run; RC is its exit status, and its output is checked
# against the schema.
cli_wait_for() {
    local name=$1
    [ -n "${CLI_STARTED_PID[$name]:-}" ] || fail "no run $name was started"
    wait "${CLI_STARTED_PID[$name]}"
    RC=$?
    unset "CLI_STARTED_PID[$name]"
    log "exit status $RC ($name)"
    # shellcheck disable=SC2086
    expect_schema "$name" ${CLI_STARTED_JSON[$name]}
}

# cli_end_started: ends the runs cli_start_on started that nobody waited for (for
# cli_on_exit: a scenario that fails part-way leaves them running).
cli_end_started() {
    local pid
    for pid in "${CLI_STARTED_PID[@]}"; do
        kill "$pid" 2>/dev/null
    done
}

# wait_log HOST REGEX SECONDS [MARK]: until the station's log has a line that matches
# (after the mark, see log_mark).
wait_log() {
    local i
    for i in $(seq $(( $3 * 10 ))); do
        log_since "$1" "${4:-0}" | grep -qE -- "$2" && return 0
        sleep 0.1
    done
    fail "station log of $1 lacks /$2/ after $3 s"
}

# count_log HOST REGEX: how many lines of the station's log match.
count_log() { grep -cE -- "$2" "$OUT/sim-$1.log"; }

# log_mark HOST: how many lines the station's log has now; log_since HOST MARK: the
# lines that came after.
log_mark() { wc -l <"$OUT/sim-$1.log"; }
log_since() { tail -n +$(( $2 + 1 )) "$OUT/sim-$1.log"; }

# expect_finds_only HOST MARK [STATION]: since the mark, the station (every station of
# the host when none is given) got nothing but the search's broadcast finds.
expect_finds_only() {
    local other
    other=$(log_since "$1" "$2" | grep -F -- " ${3:-} " | grep -E 'CMD_' | grep -vE 'CMD_FIND \(to all\)')
    [ -z "$other" ] || fail "$1 ${3:-} got more than the search's finds: $other"
}

# expect_nothing_since HOST MARK: the station got no request at all since the mark.
expect_nothing_since() {
    local since
    since=$(log_since "$1" "$2" | grep -v 'stopping on signal')
    [ -z "$since" ] || fail "$1 got requests: $since"
}

# summary_row NAME STATION: the row of the summary table for that station name.
summary_row() {
    sed -n '/^Station  *IP address  *Seconds  *Outcome  *Why$/,$p' "$OUT/$1.out" | grep -E "^$2 "
}

# expect_summary NAME STATION IP OUTCOME: the summary's row for the station.
expect_summary() {
    summary_row "$1" "$2" | grep -qE "^$2 +${3//./\\.} +[0-9]+\.[0-9] +$4( |\$)" ||
        fail "summary of $1 for $2: expected $4: $(sed -n '/^Station  *IP address/,$p' "$OUT/$1.out")"
}

expect_rc() { [ "$RC" = "$1" ] || fail "exit status $RC, expected $1 ($(tail -3 "$OUT"/*.err | tr '\n' ' '))"; }

# text ID [ARG...]: a text of the utility, formatted (see tests/e2e/texts.py).
text() { python3 "$TEXTS_PY" text "$@"; }

# expect_printed NAME ID [ARG...]: the first line of that text is in NAME's output.
expect_printed() {
    local name=$1
    shift
    grep -qF -- "$(text "$@" | head -n1)" "$OUT/$name.out" || fail "$name output lacks text $*"
}

# expect_in_order NAME ID...: the texts' first lines appear in this order.
expect_in_order() {
    local name=$1 line previous=0 id
    shift
    for id in "$@"; do
        line=$(grep -nF -- "$(text "$id" | head -n1)" "$OUT/$name.out" | cut -d: -f1 | awk -v p="$previous" '$1 > p' | head -n1)
        [ -n "$line" ] || fail "$name output lacks text $id after line $previous"
        previous=$line
    done
}

expect_log() { grep -qE -- "$2" "$OUT/sim-$1.log" || fail "station log of $1 lacks /$2/"; }
refute_log() { ! grep -qE -- "$2" "$OUT/sim-$1.log" || fail "station log of $1 has /$2/"; }

# expect_image_received HOST: the station got the build's firmware byte for byte.
expect_image_received() {
    local want
    want=$(sha256sum "$FIRMWARE" | cut -d' ' -f1)
    expect_log "$1" "upload ended: received [0-9]+ of [0-9]+ bytes, length ok, crc ok, sha256 $want"
}

# json_check NAME PYTHON: runs the Python expression checks on NAME's output parsed as
# JSON (bound to j); texts are available as t(ID, ARG...). The expression may span lines.
json_check() {
    python3 - "$OUT/$1.out" "$TEXTS_PY" "$2" <<'PY' || fail "JSON of $1: $2"
import json, subprocess, sys
with open(sys.argv[1], encoding="utf-8") as f:
    j = json.load(f)
def t(*args):
    return subprocess.run([sys.executable, sys.argv[2], "text", *map(str, args)],
                          capture_output=True, text=True, check=True).stdout.rstrip("\n")
ok = eval("(" + sys.argv[3] + "\n)")
if not ok:
    print(json.dumps(j, ensure_ascii=False, indent=1)[:2000], file=sys.stderr)
sys.exit(0 if ok else 1)
PY
}

# Readable by its owner alone, as a password file should be (others get a warning).
(umask 077 && echo "${CLI_PASSWORD:-kvz3170}" >"$OUT/pw")
