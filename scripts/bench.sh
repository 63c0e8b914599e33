#!/usr/bin/env bash
# The benchmark command: prints one table of figures measured side by side in one run,
# each as min/median/max over BENCH_RUNS runs (5; at least 3). Needs root (a network lab of
# namespaces). Not part of the test command: its figures never fail anything.
#
#   upload   the 885,240-byte image, from the station's acceptance of the connection to
#            the last byte it reads (station-sim's "upload timing" line), with the PC's
#            link unshaped, at 100 Mbit/s and at 10 Mbit/s (tbf on the PC's interface),
#            for the utility, for tools/upload-floor (the same dialog and the same work
#            per notification, without the progress bar) and for raw TCP of the same bytes
#   search   one simulator playing N stations (198.18.0.0/15) answering the first search:
#            stations listed, the utility's CPU seconds and peak memory (VmHWM)
#   core     tests/bench/core_bench (Google Benchmark): CPU time of decoding 3,000 queued
#            replies and of listing 1,000 stations
#   fleet    kvz3170-update (native) running `update --all` over N stations of one
#            simulator (198.18.0.0/15, restart-delay 20 s), --parallel 1 against
#            --parallel N: wall time of the whole run, the program's CPU seconds and peak
#            memory (GNU time), and whether every station received the image's bytes
#            (the sha256 of station-sim's "upload ended" line)
#   segment  (not run unless named: about 3 minutes a run) the same over a whole /24's worth
#            of stations, 254 of one simulator, with the program's default options
#            (`update --all --password-file F --yes --json`, no --parallel or --uploads),
#            against one station with the same options in the same run: on the unshaped
#            link and at 100 Mbit/s (tbf on the PC's interface, removed afterwards), wall
#            time and its ratio to one station's, CPU seconds, peak memory, the JSON's
#            outcomes counted and the image's sha256 at every station; and the unshaped run
#            once more with what people read (standard error under --json) on a
#            pseudo-terminal of 80x24, the bytes the terminal received against the bytes
#            the file received, and the CPU seconds of both
#   sites    (not run unless named: about 12 minutes a run) the Ansible collection's rolling
#            playbook over N sites, each a lab of its own with 3 simulated stations and an
#            SSH server on its host (as tests/ansible/run.sh makes them), from the package's
#            install to the stations' restarts, forks the largest batch: wall time against
#            one site's, the controller's CPU seconds and peak memory (PSS of every process
#            of the control host), and whether every site's stations were updated
#
# Usage: scripts/bench.sh
#        BENCH_ONLY=segment scripts/bench.sh       (the segment row alone, about 9 minutes)
#        BENCH_ONLY=sites scripts/bench.sh         (the sites row alone, about 12 minutes)
# Settings: BENCH_RUNS (5), BENCH_SEARCH_SIZES ("1 64 254 1000"), BENCH_LAB (lab name),
# BENCH_ONLY: the rows to run, of "upload search core fleet segment sites" ("upload search core
# fleet" when unset), e.g. BENCH_ONLY=fleet or BENCH_ONLY="fleet segment";
# BENCH_FLEET_SIZES ("1 10 50"), BENCH_FLEET_RUNS (3 runs of --parallel N: each run waits
# out a search and a restart), BENCH_FLEET_SERIAL_MAX (10: --parallel 1 only up to that many
# stations, a run of 50 takes about 18 minutes), BENCH_FLEET_SERIAL_RUNS (1), BENCH_FLEET_RESTART
# (20, seconds; the segment row's too); BENCH_SEGMENT_SIZE (254), BENCH_SEGMENT_RUNS (3),
# BENCH_SEGMENT_TERMINAL (80x24, columns x rows); BENCH_SITES_SIZES ("1 10 30"),
# BENCH_SITES_RUNS (1), BENCH_SITES_RESTART (5, seconds); BENCH_COMMIT: measure the utility,
# kvz3170-update and core_bench of that commit (exported with git archive) instead of this
# tree's; the simulator, the floor and uiauto always come from this tree. Build folders:
# build/bench-*; BENCH_NATIVE_DIR puts this tree's native build elsewhere (a Release Ninja
# build made there beforehand, e.g. at a low priority on a shared machine, is only brought up
# to date). The sites row always installs this tree's package and collection.
set -u

REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${BENCH_RUNS:-5}
SEARCH_SIZES=${BENCH_SEARCH_SIZES:-1 64 254 1000}
LAB=${BENCH_LAB:-bench$$}
COMMIT=${BENCH_COMMIT:-}
SOURCE_DIR=$REPO_DIR
LAB_SH=$REPO_DIR/scripts/lab.sh
PASSWORD=bench
PROGRAM_STATION=192.0.2.11   # st1: a station as the utility meets it
PLAIN_STATION=192.0.2.12     # st2: await-upload, for the floor and raw TCP
LINKS=(unshaped 100mbit 10mbit)
# The segment row is left out unless named: it takes minutes.
ROWS=$(echo "${BENCH_ONLY:-upload search core fleet}" | tr ',' ' ')
FLEET_SIZES=${BENCH_FLEET_SIZES:-1 10 50}
FLEET_RUNS=${BENCH_FLEET_RUNS:-3}
FLEET_SERIAL_MAX=${BENCH_FLEET_SERIAL_MAX:-10}
FLEET_SERIAL_RUNS=${BENCH_FLEET_SERIAL_RUNS:-1}
FLEET_RESTART=${BENCH_FLEET_RESTART:-20}
SEGMENT_SIZE=${BENCH_SEGMENT_SIZE:-254}
SEGMENT_RUNS=${BENCH_SEGMENT_RUNS:-3}
SEGMENT_TERMINAL=${BENCH_SEGMENT_TERMINAL:-80x24}
SEGMENT_LINKS=(unshaped 100mbit)
SITES_SIZES=${BENCH_SITES_SIZES:-1 10 30}
SITES_RUNS=${BENCH_SITES_RUNS:-1}
SITES_RESTART=${BENCH_SITES_RESTART:-5}

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "run as root: the lab is made of network namespaces"
if ! [[ "$RUNS" =~ ^[0-9]+$ ]] || [ "$RUNS" -lt 3 ]; then die "BENCH_RUNS must be 3 or more"; fi
for row in $ROWS; do
    case "$row" in upload | search | core | fleet | segment | sites) ;; *) die "BENCH_ONLY: no row '$row' (upload search core fleet segment sites)" ;; esac
done
[ -n "$ROWS" ] || die "BENCH_ONLY names no row"
wants() { [[ " $ROWS " == *" $1 "* ]]; }
whole_number() {
    if ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -lt "$3" ]; then die "$1 must be a whole number, at least $3"; fi
}
if wants fleet; then
    for n in $FLEET_SIZES; do whole_number BENCH_FLEET_SIZES "$n" 1; done
    [ -n "${FLEET_SIZES// /}" ] || die "BENCH_FLEET_SIZES names no size"
    whole_number BENCH_FLEET_RUNS "$FLEET_RUNS" 1
    whole_number BENCH_FLEET_SERIAL_MAX "$FLEET_SERIAL_MAX" 0
    whole_number BENCH_FLEET_SERIAL_RUNS "$FLEET_SERIAL_RUNS" 1
fi
if wants segment; then
    # The ratio needs a one-station run beside the segment's.
    whole_number BENCH_SEGMENT_SIZE "$SEGMENT_SIZE" 2
    whole_number BENCH_SEGMENT_RUNS "$SEGMENT_RUNS" 1
    [[ "$SEGMENT_TERMINAL" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || die "BENCH_SEGMENT_TERMINAL must be COLUMNSxROWS, e.g. 80x24"
fi
if wants sites; then
    for n in $SITES_SIZES; do whole_number BENCH_SITES_SIZES "$n" 1; done
    [ -n "${SITES_SIZES// /}" ] || die "BENCH_SITES_SIZES names no size"
    whole_number BENCH_SITES_RUNS "$SITES_RUNS" 1
    [[ "$SITES_RESTART" =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "BENCH_SITES_RESTART must be a number of seconds"
fi
if wants fleet || wants segment; then
    [[ "$FLEET_RESTART" =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "BENCH_FLEET_RESTART must be a number of seconds"
fi
# The Windows programs and wine serve the upload and search rows alone.
NEEDS_WINE=
if wants upload || wants search; then NEEDS_WINE=1; fi
if [ -n "$COMMIT" ]; then
    COMMIT=$(git -C "$REPO_DIR" rev-parse --short --verify "$COMMIT^{commit}") || die "no commit $BENCH_COMMIT"
    SOURCE_DIR=$REPO_DIR/build/bench-commit-src
    rm -rf "$SOURCE_DIR"
    mkdir -p "$SOURCE_DIR"
    # Extraction times, not the commit's: an older commit's files would otherwise look
    # older than the objects of the last commit built in the same folders.
    git -C "$REPO_DIR" archive "$COMMIT" | tar -x -m -C "$SOURCE_DIR" || die "cannot export $COMMIT"
fi
STARTED=$(date +%s)

# --- Packages and builds.
say "set-up"
bash "$REPO_DIR/scripts/setup.sh" >&2 || die "set-up failed"
# Google Benchmark for the core row; GNU time for the fleet row's CPU and peak memory of a
# process that has ended.
for package in libbenchmark-dev time; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$package" >/dev/null ||
            die "cannot install $package"
    fi
done
command -v tc >/dev/null || die "tc (iproute2) is missing"
GNU_TIME=/usr/bin/time

# shellcheck source=../tests/wine/wine_env.sh
source "$REPO_DIR/tests/wine/wine_env.sh"
TOOLCHAIN=mingw-i686
WIN_SUFFIX=windows
if [ -n "$NEEDS_WINE" ] && ! wine_env_can_run_i386; then
    say "this kernel runs no 32-bit code: measuring the 64-bit build of the same sources under wine64"
    TOOLCHAIN=mingw-x86_64
    WIN_SUFFIX=windows64
fi

build() {  # build SOURCE FOLDER [CMAKE ARGS...] -- [TARGETS...]
    local source=$1 folder=$2 args=() targets=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")
    cmake -S "$source" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release "${args[@]}" >/dev/null &&
        cmake --build "$folder" -j2 ${targets[@]+--target "${targets[@]}"} >&2
}

say "builds (Release)"
NATIVE=$REPO_DIR/build/bench-native
[ -n "${BENCH_NATIVE_DIR:-}" ] && NATIVE=$(realpath -m "$BENCH_NATIVE_DIR")
WIN=$REPO_DIR/build/bench-$WIN_SUFFIX
# The measured programs of the native build: those of this tree, or of BENCH_COMMIT.
MEASURED_NATIVE_TARGETS=()
wants core && MEASURED_NATIVE_TARGETS+=(core_bench)
if wants fleet || wants segment; then MEASURED_NATIVE_TARGETS+=(kvz3170-update firmware_image); fi
build "$REPO_DIR" "$NATIVE" -- station-sim firmware_image ${MEASURED_NATIVE_TARGETS[@]+"${MEASURED_NATIVE_TARGETS[@]}"} ||
    die "native build failed"
# The sites row's hosts install the package, as an operator's would.
if wants sites; then
    cmake --build "$NATIVE" -j2 --target package >&2 || die "the package target failed"
fi
if [ -n "$NEEDS_WINE" ]; then
    build "$REPO_DIR" "$WIN" -DCMAKE_TOOLCHAIN_FILE="$REPO_DIR/cmake/$TOOLCHAIN.cmake" || die "Windows build failed"
fi
EXE=$WIN/kvz3170-update.exe
MEASURED_NATIVE=$NATIVE
if [ "$SOURCE_DIR" != "$REPO_DIR" ]; then
    say "measuring the programs of commit $COMMIT"
    MEASURED_NATIVE=$REPO_DIR/build/bench-commit-native
    if [ ${#MEASURED_NATIVE_TARGETS[@]} -gt 0 ]; then
        build "$SOURCE_DIR" "$MEASURED_NATIVE" -- "${MEASURED_NATIVE_TARGETS[@]}" || die "native build of $COMMIT failed"
    fi
    if [ -n "$NEEDS_WINE" ]; then
        build "$SOURCE_DIR" "$REPO_DIR/build/bench-commit-$WIN_SUFFIX" \
            -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/$TOOLCHAIN.cmake" -- kvz3170-update ||
            die "Windows build of $COMMIT failed"
        EXE=$REPO_DIR/build/bench-commit-$WIN_SUFFIX/kvz3170-update.exe
    fi
fi
CORE_BENCH=$MEASURED_NATIVE/tests/bench/core_bench
CLI=$MEASURED_NATIVE/kvz3170-update
# The image the measured command-line program carries: the bytes every station must receive.
CLI_FIRMWARE=$MEASURED_NATIVE/generated/firmware.bin
FLOOR=$WIN/upload-floor.exe
UIAUTO=$WIN/uiauto.exe
SIM=$NATIVE/tools/station-sim/station-sim
FIRMWARE=$NATIVE/generated/firmware.bin
needed=("$SIM" "$FIRMWARE")
[ -n "$NEEDS_WINE" ] && needed+=("$EXE" "$FLOOR" "$UIAUTO")
wants core && needed+=("$CORE_BENCH")
if wants fleet || wants segment; then needed+=("$CLI" "$CLI_FIRMWARE" "$GNU_TIME"); fi
for f in "${needed[@]}"; do [ -e "$f" ] || die "missing $f"; done
IMAGE_SIZE=$(stat -c %s "$FIRMWARE")

OUT=$(mktemp -d -t kvz3170-bench.XXXXXX)
RESULTS=$OUT/results.tsv
: >"$RESULTS"
describe_tree() {
    local tree=$1 commit
    commit=$(git -C "$tree" rev-parse --short HEAD 2>/dev/null) || { echo "(not a git tree)"; return; }
    if [ -n "$(git -C "$tree" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
        echo "$commit + uncommitted changes"
    else
        echo "$commit"
    fi
}
{
    echo -e "meta\tdate\t$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo -e "meta\tmeasured\t${COMMIT:-$(describe_tree "$REPO_DIR")}"
    echo -e "meta\ttools\t$(describe_tree "$REPO_DIR")"
    echo -e "meta\tmachine\t$(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -r)${NEEDS_WINE:+, $(wine --version 2>/dev/null) ($WIN_SUFFIX build)}"
    echo -e "meta\trows\t$ROWS"
    echo -e "meta\tload_start\t$(cut -d' ' -f1-3 /proc/loadavg)"
    echo -e "meta\timage\t$IMAGE_SIZE"
    echo -e "meta\truns\t$RUNS"
} >>"$RESULTS"

# --- The core alone, before the lab loads the machine.
if wants core; then
    say "core benchmark"
    "$CORE_BENCH" --benchmark_format=json --benchmark_out="$OUT/core.json" --benchmark_out_format=json \
        >/dev/null 2>"$OUT/core.err" || die "core_bench failed: $(tail -3 "$OUT/core.err")"
fi

# --- The lab: the PC, st1 (the utility's station), st2 (await-upload), st3 (N stations).
SIM_PIDS=()
OWN_LAB=
wine_env_on_exit() {
    local pid
    for pid in "${SIM_PIDS[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    SIM_PIDS=()
}
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    wine_env_stop >>"$OUT/wine.log" 2>&1
    wine_env_on_exit
    [ -n "$OWN_LAB" ] && bash "$LAB_SH" down "$LAB" >/dev/null 2>&1
    exit "$status"
}
if [ -n "$NEEDS_WINE" ]; then
    say "lab $LAB and wine"
    wine_env_start "$LAB" 3 "$EXE" >"$OUT/wine.log" 2>&1 || die "lab or wine did not start (see $OUT/wine.log)"
elif wants fleet || wants segment; then
    say "lab $LAB"
    OWN_LAB=1
    trap cleanup EXIT
    bash "$LAB_SH" up "$LAB" 3 || die "lab $LAB did not come up"
fi
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ui() { wine_pc "$UIAUTO" "$@" 2>>"$OUT/uiauto.err" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
text() { python3 "$REPO_DIR/tests/e2e/texts.py" text "$@"; }

# start_sim HOST LOG ARGS...: station-sim on HOST; its pid in SIM_PID once its sockets are bound.
start_sim() {
    local host=$1 log=$2 i
    shift 2
    (ulimit -n 8192; exec "$LAB_SH" exec "$LAB" "$host" "$SIM" "$@") 2>"$log" &
    SIM_PID=$!
    SIM_PIDS+=("$SIM_PID")
    for i in $(seq 100); do
        grep -q ' ready: ' "$log" 2>/dev/null && return 0
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    die "station-sim on $host did not start: $(tail -3 "$log")"
}

stop_sim() {
    local pid=$1 kept=() p
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    for p in "${SIM_PIDS[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
    SIM_PIDS=(${kept[@]+"${kept[@]}"})
}

# timings LOG: how many uploads the station has timed; wait_timing LOG COUNT SECONDS:
# the milliseconds of upload COUNT+1 once it is logged.
timings() { grep -c 'upload timing: ' "$1" 2>/dev/null || true; }
wait_timing() {
    local log=$1 before=$2 seconds=$3 i
    for i in $(seq $((seconds * 20))); do
        if [ "$(timings "$log")" -gt "$before" ]; then
            grep 'upload timing: ' "$log" | sed -n "$((before + 1))p" |
                sed 's/.*upload timing: \([0-9.]*\) s.*/\1/' | awk '{ printf "%.3f\n", $1 * 1000 }'
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# The pid of the wine process that runs the utility: the background start's own pid
# after its execs, or a descendant of it whose command line names the program.
program_pid() {
    local pid=$1 child
    grep -qa 'kvz3170-update' "/proc/$pid/cmdline" 2>/dev/null && { echo "$pid"; return 0; }
    for child in $(cat "/proc/$pid/task/"*/children 2>/dev/null); do
        program_pid "$child" && return 0
    done
    return 1
}
cpu_seconds() {  # utime + stime of a process, in seconds
    awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); split($0, f, " "); printf "%.2f\n", (f[12] + f[13]) / tck }' "/proc/$1/stat"
}
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# Ends the utility: closed through its dialog when it is idle, else by its pid.
end_program() {
    local pid=$1 i
    ui close >/dev/null 2>&1
    for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    wine_env_end_pid "$pid"
}

# Retransmission timeouts of the PC's TCP so far: a lost segment costs at least 200 ms,
# which tells a loss on the busy machine from a slow sender.
tcp_timeouts() {
    ip netns exec "$LAB-pc" awk '$1 == "TcpExt:" { if (!named) { for (i = 2; i <= NF; i++) name[i] = $i; named = 1 }
        else for (i = 2; i <= NF; i++) if (name[i] == "TCPTimeouts") print $i }' /proc/net/netstat
}

FOUND_SUFFIX=$(text 3:0 | head -n1 | sed 's/^0//')

# --- Upload: the utility through its whole path; the ms are the station's.
upload_program() {
    local link=$1 run=$2 log ms pid timeouts
    log=$OUT/upload-program-$link-$run.log
    start_sim st1 "$log" --station "st1,ip=$PROGRAM_STATION,password=$PASSWORD,restart-delay=0.3"
    wine_pc_background "$EXE" >>"$OUT/utility.log" 2>&1
    pid=$WINE_ENV_LAST_PID
    ui wait-dialog 60 >/dev/null || die "the utility's dialog did not appear"
    ui wait-status "$(text 3:1 | head -n1)" 40 >/dev/null || die "the search did not list the station: $(ui status)"
    ui select 0 >/dev/null && ui password "$PASSWORD" >/dev/null && ui click 1 >/dev/null &&
        ui answer yes 10 >/dev/null || die "could not start the update"
    timeouts=$(tcp_timeouts)
    ms=$(wait_timing "$log" 0 120) || die "the station did not time the utility's upload ($link, run $run): $(tail -3 "$log")"
    timeouts=$(( $(tcp_timeouts) - timeouts ))
    ui wait-status "$(text 27 | head -n1)" 60 >/dev/null || say "the update did not end with text 27 ($link, run $run)"
    end_program "$pid"
    stop_sim "$SIM_PID"
    echo -e "upload\t$link\tprogram\t$run\t$ms\t$timeouts" >>"$RESULTS"
}

upload_floor() {
    local link=$1 run=$2 before ms status timeouts
    before=$(timings "$PLAIN_LOG")
    timeouts=$(tcp_timeouts)
    wine_pc "$FLOOR" "$PLAIN_STATION" >>"$OUT/floor.log" 2>&1
    status=$?
    [ "$status" = 0 ] || die "upload-floor ended with status $status ($link, run $run)"
    ms=$(wait_timing "$PLAIN_LOG" "$before" 30) || die "the station did not time the floor's upload"
    echo -e "upload\t$link\tfloor\t$run\t$ms\t$(( $(tcp_timeouts) - timeouts ))" >>"$RESULTS"
}

upload_raw() {
    local link=$1 run=$2 before ms timeouts
    before=$(timings "$PLAIN_LOG")
    timeouts=$(tcp_timeouts)
    ip netns exec "$LAB-pc" python3 - "$FIRMWARE" "$PLAIN_STATION" <<'EOF' || die "raw TCP upload failed"
import socket, sys
data = open(sys.argv[1], "rb").read()
with socket.create_connection((sys.argv[2], 22359), timeout=60) as s:
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    while s.recv(65536):
        pass
EOF
    ms=$(wait_timing "$PLAIN_LOG" "$before" 30) || die "the station did not time the raw upload"
    echo -e "upload\t$link\traw\t$run\t$ms\t$(( $(tcp_timeouts) - timeouts ))" >>"$RESULTS"
}

shape() {
    ip netns exec "$LAB-pc" tc qdisc del dev eth0 root 2>/dev/null
    [ "$1" = unshaped ] && return 0
    ip netns exec "$LAB-pc" tc qdisc add dev eth0 root tbf rate "$1" burst 32kbit latency 50ms ||
        die "cannot shape the PC's link to $1"
}

if wants upload; then
    PLAIN_LOG=$OUT/upload-plain.log
    # Another model, so that the utility's searches do not list it.
    start_sim st2 "$PLAIN_LOG" --station "plain,ip=$PLAIN_STATION,model=41,identity=KVZ-2100 1.10,await-upload=$IMAGE_SIZE"
    PLAIN_PID=$SIM_PID
    for link in "${LINKS[@]}"; do
        shape "$link"
        for run in $(seq "$RUNS"); do
            say "upload, link $link, run $run of $RUNS"
            upload_program "$link" "$run"
            upload_floor "$link" "$run"
            upload_raw "$link" "$run"
        done
    done
    shape unshaped
    stop_sim "$PLAIN_PID"
fi

# --- The search, fleet and segment rows' stations: as many addresses of st3 as the largest
# N, in 198.18.0.0/15.
MAX_N=0
if wants search; then for n in $SEARCH_SIZES; do [ "$n" -gt "$MAX_N" ] && MAX_N=$n; done; fi
if wants fleet; then for n in $FLEET_SIZES; do [ "$n" -gt "$MAX_N" ] && MAX_N=$n; done; fi
if wants segment && [ "$SEGMENT_SIZE" -gt "$MAX_N" ]; then MAX_N=$SEGMENT_SIZE; fi
station_address() { echo "198.18.$((1 + $1 / 250)).$((1 + $1 % 250))"; }
if [ "$MAX_N" -gt 0 ]; then
    ip -n "$LAB-pc" addr add 198.18.0.1/15 dev eth0 || die "cannot give the PC an address in 198.18.0.0/15"
    for ((i = 0; i < MAX_N; i++)); do echo "addr add $(station_address "$i")/15 dev eth0"; done |
        ip -n "$LAB-st3" -batch - || die "cannot add the station addresses"
fi

search_run() {
    local n=$1 run=$2 log args=() i pid wine_pid cpu_start status listed
    log=$OUT/search-$n-$run.log
    for ((i = 0; i < n; i++)); do
        args+=(--station "s$i,ip=$(station_address "$i"),netmask=255.254.0.0")
    done
    start_sim st3 "$log" "${args[@]}"
    wine_pc_background "$EXE" >>"$OUT/utility.log" 2>&1
    pid=$WINE_ENV_LAST_PID
    ui wait-dialog 60 >/dev/null || die "the utility's dialog did not appear"
    wine_pid=$(program_pid "$pid") || die "cannot find the utility's process under $pid"
    cpu_start=$(cpu_seconds "$wine_pid")
    if ui wait-status "$FOUND_SUFFIX" 60 >/dev/null; then
        status=$(ui status | head -n1)
        listed=$(ui list | grep -c .)
    else
        status=$(ui status | head -n1)
        listed=0
    fi
    echo -e "search\t$n\t$run\t$listed\t$(awk -v a="$cpu_start" -v b="$(cpu_seconds "$wine_pid")" 'BEGIN { printf "%.2f", b - a }')\t$(cpu_seconds "$wine_pid")\t$(peak_kib "$wine_pid")\t$status" >>"$RESULTS"
    end_program "$pid"
    stop_sim "$SIM_PID"
}

if wants search; then
    for n in $SEARCH_SIZES; do
        for run in $(seq "$RUNS"); do
            say "search, $n station(s), run $run of $RUNS"
            search_run "$n" "$run"
        done
    done
fi

# --- Fleet and segment: `update --all` of the native program over N stations of one
# simulator on st3, each silent for FLEET_RESTART s after taking the image. A fresh simulator
# per run, so that every station runs the old version again. GNU time runs the program
# itself (not through a shell), so that its figures are the program's alone.

# on_terminal.py LOG COLUMNSxROWS COMMAND...: COMMAND with standard input and standard error
# on a new pseudo-terminal of that size, its controlling terminal (what `script` would give,
# but of a known size whatever runs the benchmark), standard output as given; what the
# terminal receives is copied to LOG; the status is COMMAND's.
write_terminal_helper() {
    cat >"$OUT/on_terminal.py" <<'EOF'
import fcntl, os, struct, sys, termios
log, size, command = sys.argv[1], sys.argv[2], sys.argv[3:]
columns, rows = (int(x) for x in size.split("x"))
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
pid = os.fork()
if pid == 0:
    try:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        os.dup2(slave, 0)
        os.dup2(slave, 2)
        os.close(slave)
        os.execvp(command[0], command)
    finally:
        os._exit(127)
os.close(slave)
# Read at once, so that a full terminal buffer never holds the program up.
with open(log, "wb") as out:
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: the program and everything it started have let go of the terminal
            break
        if not data:
            break
        out.write(data)
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
EOF
}

# update_run BASE N OUTPUT [OPTION...]: the simulator's N stations, then `update --all
# OPTION... --password-file F --yes --json` with the JSON in BASE.json and what people read
# in BASE.err (OUTPUT file) or on a pseudo-terminal copied to BASE.tty (OUTPUT terminal);
# the program's status in UPDATE_STATUS. COLUMNS and LINES would override the terminal's size.
update_run() {
    local base=$1 n=$2 output=$3 args=() i
    shift 3
    for ((i = 0; i < n; i++)); do
        args+=(--station "s$i,ip=$(station_address "$i"),netmask=255.254.0.0,password=$PASSWORD,restart-delay=$FLEET_RESTART")
    done
    start_sim st3 "$base.sim.log" "${args[@]}"
    local command=("$GNU_TIME" -f '%e %U %S %M' -o "$base.time"
        "$CLI" update --all "$@" --password-file "$OUT/password" --yes --json)
    if [ "$output" = terminal ]; then
        : >"$base.err"
        ip netns exec "$LAB-pc" env -u COLUMNS -u LINES \
            python3 "$OUT/on_terminal.py" "$base.tty" "$SEGMENT_TERMINAL" "${command[@]}" \
            </dev/null >"$base.json"
    else
        ip netns exec "$LAB-pc" env -u COLUMNS -u LINES "${command[@]}" </dev/null >"$base.json" 2>"$base.err"
    fi
    UPDATE_STATUS=$?
    stop_sim "$SIM_PID"
}

# update_figures BASE FIELD...: one line of the results, the FIELDs, then: wall s, CPU s,
# peak KiB, search s, longest station s, stations updated, stations that received the
# image's bytes, stations that received other bytes, the outcomes counted (outcome=count,
# commas between), bytes of BASE.err, of BASE.json and of BASE.tty (- without a terminal).
update_figures() {
    local base=$1
    shift
    python3 - "$base" "$FLEET_IMAGE_SHA" "$@" >>"$RESULTS" <<'EOF' || die "cannot read the figures of $base"
import collections, json, os, re, sys
base, want, fields = sys.argv[1], sys.argv[2], sys.argv[3:]
# GNU time writes a note before its figures when the program's exit status is not 0.
lines = [l for l in open(base + ".time").read().splitlines() if l.strip()]
wall, user, system, kib = lines[-1].split()
try:
    report = json.load(open(base + ".json"))
except ValueError:
    report = {}
results = report.get("results", [])
search = report.get("search", {}).get("seconds", float("nan"))
longest = max((r.get("seconds", 0) for r in results), default=float("nan"))
updated = sum(1 for r in results if r.get("outcome") == "updated")
outcomes = collections.Counter(str(r.get("outcome")) for r in results)
received = {}
for line in open(base + ".sim.log", encoding="utf-8", errors="replace"):
    m = re.search(r" (\S+) \S+: upload ended: .* sha256 ([0-9a-f]+)$", line.rstrip())
    if m:
        received[m.group(1)] = m.group(2)
same = sum(1 for h in received.values() if h == want)
size = lambda suffix: str(os.path.getsize(base + suffix)) if os.path.exists(base + suffix) else "-"
print("\t".join(fields + [wall, "%.2f" % (float(user) + float(system)), kib, str(search), str(longest),
                          str(updated), str(same), str(len(received) - same),
                          ",".join("%s=%d" % kv for kv in sorted(outcomes.items())) or "none",
                          size(".err"), size(".json"), size(".tty")]))
EOF
}

# One line: N, --parallel, run, exit status, then update_figures' figures.
fleet_run() {
    local n=$1 parallel=$2 run=$3 base
    base=$OUT/fleet-$n-p$parallel-$run
    update_run "$base" "$n" file --parallel "$parallel"
    update_figures "$base" fleet "$n" "$parallel" "$run" "$UPDATE_STATUS"
}

# The program's defaults: no --parallel, no --uploads. One line: link, N, output, run,
# exit status, then update_figures' figures.
segment_run() {
    local link=$1 n=$2 output=$3 run=$4 base
    base=$OUT/segment-$link-$n-$output-$run
    update_run "$base" "$n" "$output"
    update_figures "$base" segment "$link" "$n" "$output" "$run" "$UPDATE_STATUS"
}

if wants fleet || wants segment; then
    # Readable by its owner alone, as an operator's would be: no warning in what is measured.
    (umask 077 && echo "$PASSWORD" >"$OUT/password")
    FLEET_IMAGE_SHA=$(sha256sum "$CLI_FIRMWARE" | cut -d' ' -f1)
    echo -e "meta\tfleet_restart\t$FLEET_RESTART" >>"$RESULTS"
fi

if wants fleet; then
    for n in $FLEET_SIZES; do
        [ "$n" -gt 1 ] && [ "$n" -gt "$FLEET_SERIAL_MAX" ] && echo -e "fleet-skipped\t$n\t1" >>"$RESULTS"
    done
    # Runs interleaved, so that a busy spell of the machine falls on every size and mode.
    most=$FLEET_RUNS
    [ "$FLEET_SERIAL_RUNS" -gt "$most" ] && most=$FLEET_SERIAL_RUNS
    for run in $(seq "$most"); do
        for n in $FLEET_SIZES; do
            if [ "$run" -le "$FLEET_RUNS" ]; then
                say "fleet, $n station(s), --parallel $n, run $run of $FLEET_RUNS"
                fleet_run "$n" "$n" "$run"
            fi
            if [ "$n" -gt 1 ] && [ "$n" -le "$FLEET_SERIAL_MAX" ] && [ "$run" -le "$FLEET_SERIAL_RUNS" ]; then
                say "fleet, $n station(s), --parallel 1, run $run of $FLEET_SERIAL_RUNS"
                fleet_run "$n" 1 "$run"
            fi
        done
    done
    {
        echo -e "meta\tfleet_runs\t$FLEET_RUNS"
        echo -e "meta\tfleet_serial_runs\t$FLEET_SERIAL_RUNS"
        echo -e "meta\tfleet_serial_max\t$FLEET_SERIAL_MAX"
    } >>"$RESULTS"
fi

if wants segment; then
    write_terminal_helper
    # The defaults measured, as the program states them; with hundreds of stations at once
    # the open-files limit it inherits matters too.
    defaults=$(ip netns exec "$LAB-pc" "$CLI" update --help 2>&1 |
        sed -n 's/^ *\(--parallel\|--uploads\) [A-Z:]* *[^(]*(\([^)]*\)).*/\1 (\2)/p' | paste -sd ';' | sed 's/;/; /g')
    {
        echo -e "meta\tsegment_size\t$SEGMENT_SIZE"
        echo -e "meta\tsegment_runs\t$SEGMENT_RUNS"
        echo -e "meta\tsegment_terminal\t$SEGMENT_TERMINAL"
        echo -e "meta\tsegment_defaults\t${defaults:-(the help names no default of --parallel or --uploads)}"
        echo -e "meta\tsegment_open_files\t$(ulimit -n)"
    } >>"$RESULTS"
    # Runs interleaved, so that a busy spell of the machine falls on every link, size and
    # output; each link's one station is its segment's yardstick.
    for run in $(seq "$SEGMENT_RUNS"); do
        for link in "${SEGMENT_LINKS[@]}"; do
            shape "$link"
            say "segment, link $link, 1 station, run $run of $SEGMENT_RUNS"
            segment_run "$link" 1 file "$run"
            say "segment, link $link, $SEGMENT_SIZE stations, run $run of $SEGMENT_RUNS"
            segment_run "$link" "$SEGMENT_SIZE" file "$run"
            if [ "$link" = unshaped ]; then
                say "segment, link $link, $SEGMENT_SIZE stations on a terminal, run $run of $SEGMENT_RUNS"
                segment_run "$link" "$SEGMENT_SIZE" terminal "$run"
            fi
        done
    done
    shape unshaped
fi

# --- Sites: the collection's rolling playbook on a control host over N sites, each a lab
# of its own (pc: the segment's host with an SSH server on its control link, in a file
# system of its own; st1: 3 simulated stations), made afresh for each run, so that every
# host installs the package and every station runs the old version. Run in a subshell
# that takes its labs down however it ends.

# pss_peak.py NETNS FILE: every 0.2 s the sum of the PSS of every process in the network
# namespace NETNS (the control host: ansible-playbook, its forks, ssh); on SIGTERM the
# largest sum, in KiB, into FILE.
write_pss_helper() {
    cat >"$OUT/pss_peak.py" <<'EOF'
import signal, subprocess, sys, time
netns, out = sys.argv[1], sys.argv[2]
peak = 0
def finish(*_):
    with open(out, "w") as f:
        f.write("%d\n" % peak)
    sys.exit(0)
signal.signal(signal.SIGTERM, finish)
while True:
    total = 0
    pids = subprocess.run(["ip", "netns", "pids", netns], capture_output=True, text=True).stdout.split()
    for pid in pids:
        try:
            with open("/proc/%s/smaps_rollup" % pid) as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    peak = max(peak, total)
    time.sleep(0.2)
EOF
}

# The playbook's batches for N sites (serial: 1, then 25%, as Ansible counts a percentage:
# rounded down, at least 1), one size a line.
sites_batches() {
    local n=$1 left=$(($1 - 1)) quarter
    quarter=$((n / 4)); [ "$quarter" -lt 1 ] && quarter=1
    echo 1
    while [ "$left" -gt 0 ]; do
        [ "$left" -lt "$quarter" ] && quarter=$left
        echo "$quarter"
        left=$((left - quarter))
    done
}

sites_labs_down() {
    local pid i
    for pid in ${SSHD_PIDS[@]+"${SSHD_PIDS[@]}"} ${SIM_PIDS[@]+"${SIM_PIDS[@]}"}; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    SSHD_PIDS=() SIM_PIDS=()
    bash "$LAB_SH" down "$CONTROL" >/dev/null 2>&1
    for ((i = 1; i <= ${SITES_UP:-0}; i++)); do bash "$LAB_SH" down "$PREFIX$i" >/dev/null 2>&1; done
    SITES_UP=0
}

# sites_up N: N labs linked to the control host, each with its SSH server and simulator.
sites_up() {
    local n=$1 i id
    # Keys and file systems of the sites are new for every run.
    rm -rf "$OUT"/site[0-9]*
    : >"$OUT/known_hosts"
    for ((i = 1; i <= n; i++)); do
        SITES_UP=$i
        bash "$LAB_SH" up "$PREFIX$i" 1 >/dev/null || fail "lab $PREFIX$i did not come up"
        ip -n "$PREFIX$i-st1" addr add 192.0.2.12/24 dev eth0 && ip -n "$PREFIX$i-st1" addr add 192.0.2.13/24 dev eth0 ||
            fail "station addresses of site $i"
        bash "$LAB_SH" link "$CONTROL" "$PREFIX$i" "$i" || fail "control link to site $i"
        site_sshd "$i"
        id=$(printf '02:00:00:00:%02x' "$i")
        LAB=$PREFIX$i start_sim st1 "$OUT/sim-site$i.log" \
            --station "s${i}a,ip=192.0.2.11,id=$id:0b,password=$PASSWORD,restart-delay=$SITES_RESTART" \
            --station "s${i}b,ip=192.0.2.12,id=$id:0c,password=$PASSWORD,restart-delay=$SITES_RESTART" \
            --station "s${i}c,ip=192.0.2.13,id=$id:0d,password=$PASSWORD,restart-delay=$SITES_RESTART"
    done
    {
        echo "kvz3170_sites:"
        echo "  hosts:"
        for ((i = 1; i <= n; i++)); do printf '    site%d: {ansible_host: 198.18.%d.2}\n' "$i" "$i"; done
    } >"$OUT/inventory/hosts.yml"
}

# sites_run N RUN: N fresh sites, the playbook over them with forks the largest batch; one
# line of the results: N, run, exit status, wall s, CPU s, peak KiB, batches, forks, sites
# whose 3 stations were updated.
sites_run() {
    local n=$1 run=$2 base=$OUT/sites-$1-$2 batches forks status sampler masters_cpu ticks
    batches=$(sites_batches "$n" | wc -l)
    forks=$(sites_batches "$n" | sort -n | tail -1)
    sites_up "$n"
    write_ansible_cfg "$OUT/ansible.cfg" "$OUT/inventory/hosts.yml" "$forks"
    python3 "$OUT/pss_peak.py" "$CONTROL-ctl" "$base.pss" &
    sampler=$!
    bash "$LAB_SH" exec "$CONTROL" ctl env ANSIBLE_CONFIG="$OUT/ansible.cfg" ANSIBLE_HOME="$OUT/ansible-home" \
        HOME="$OUT/ansible-home" ANSIBLE_NOCOLOR=1 \
        "$GNU_TIME" -f '%e %U %S %M' -o "$base.time" ansible-playbook kvz3170.fleet.rolling_update >"$base.out" 2>&1
    status=$?
    # The SSH connections Ansible keeps open (ControlPersist) are no children it waits for:
    # their CPU is read before they go.
    ticks=$(getconf CLK_TCK)
    masters_cpu=$(for pid in $(ip netns pids "$CONTROL-ctl"); do cat "/proc/$pid/stat"; done 2>/dev/null |
                  awk -v t="$ticks" '{ s += ($14 + $15) / t } END { printf "%.2f", s }')
    kill "$sampler" && wait "$sampler"
    sites_labs_down
    python3 - "$base" "$n" "$run" "$status" "$masters_cpu" "$batches" "$forks" >>"$RESULTS" <<'EOF' || fail "cannot read the figures of $base"
import re, sys
base, n, run, status, masters, batches, forks = sys.argv[1:]
lines = [l for l in open(base + ".time").read().splitlines() if l.strip()]
wall, user, system, _ = lines[-1].split()
peak = open(base + ".pss").read().strip()
out = open(base + ".out", encoding="utf-8", errors="replace").read()
updated = len(set(re.findall(r'"(site\d+): changed - updated 3, 0 current"', out)))
print("\t".join(["sites", n, run, status, wall, "%.2f" % (float(user) + float(system) + float(masters)), peak,
                 batches, forks, str(updated)]))
EOF
}

if wants sites; then
    (
        fail() { die "$*"; }
        ANSIBLE_DIR=$REPO_DIR/tests/ansible
        # shellcheck source=../tests/ansible/sites.sh
        source "$ANSIBLE_DIR/sites.sh"
        OUT=$OUT/sites
        PREFIX=bs$$s
        CONTROL=bs$$c
        SSHD_PIDS=() SIM_PIDS=() SITES_UP=0
        trap sites_labs_down EXIT
        mkdir -p "$OUT/inventory/group_vars/kvz3170_sites" "$OUT/ansible-home"
        deb=$(ls -t "$NATIVE"/kvz3170-update_*_amd64.deb 2>/dev/null | head -n1)
        [ -n "$deb" ] || fail "no kvz3170-update_*_amd64.deb in $NATIVE"
        printf 'kvz3170_updater_deb: %s\nkvz3170_updater_password: %s\n' "$deb" "$PASSWORD" \
            >"$OUT/inventory/group_vars/kvz3170_sites/vars.yml"
        head -c 32 /dev/urandom | base64 >"$OUT/vault-pass"
        ssh-keygen -q -t ed25519 -N '' -C bench-control -f "$OUT/client_key" || fail "ssh-keygen"
        ANSIBLE_HOME=$OUT/ansible-home ansible-galaxy collection build "$REPO_DIR/ansible" --output-path "$OUT" --force \
            >"$OUT/build.log" 2>&1 &&
            ANSIBLE_HOME=$OUT/ansible-home ansible-galaxy collection install -p "$OUT/collections" \
                "$OUT"/kvz3170-fleet-*.tar.gz >>"$OUT/build.log" 2>&1 || fail "the collection: $(tail -3 "$OUT/build.log")"
        write_pss_helper
        echo -e "meta\tsites_restart\t$SITES_RESTART\nmeta\tsites_runs\t$SITES_RUNS" >>"$RESULTS"
        # Runs interleaved, so that a busy spell of the machine falls on every size.
        for run in $(seq "$SITES_RUNS"); do
            for n in $SITES_SIZES; do
                say "sites, $n site(s) of 3 stations, run $run of $SITES_RUNS"
                sites_run "$n" "$run"
            done
        done
    ) || die "sites row failed"
fi

echo -e "meta\tload_end\t$(cut -d' ' -f1-3 /proc/loadavg)" >>"$RESULTS"
echo -e "meta\tseconds\t$(( $(date +%s) - STARTED ))" >>"$RESULTS"

# --- The table.
python3 - "$RESULTS" "$OUT/core.json" <<'EOF'
import json, math, os, statistics, sys

meta, uploads, searches, timeouts, fleet, skipped, segment, sites = {}, {}, {}, {}, {}, [], {}, {}
for line in open(sys.argv[1], encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if f[0] == "meta":
        meta[f[1]] = f[2]
    elif f[0] == "upload":
        uploads.setdefault((f[1], f[2]), []).append(float(f[4]))
        timeouts[(f[1], f[2])] = timeouts.get((f[1], f[2]), 0) + int(f[5])
    elif f[0] == "search":
        searches.setdefault(int(f[1]), []).append((int(f[3]), float(f[4]), float(f[5]), int(f[6]) / 1024))
    elif f[0] == "fleet":
        fleet.setdefault((int(f[1]), int(f[2])), []).append({
            "status": int(f[4]), "wall": float(f[5]), "cpu": float(f[6]), "mib": int(f[7]) / 1024,
            "search": float(f[8]), "longest": float(f[9]), "updated": int(f[10]), "same": int(f[11]),
            "other": int(f[12])})
    elif f[0] == "sites":
        sites.setdefault(int(f[1]), []).append({
            "status": int(f[3]), "wall": float(f[4]), "cpu": float(f[5]), "mib": int(f[6]) / 1024,
            "batches": int(f[7]), "forks": int(f[8]), "updated": int(f[9])})
    elif f[0] == "fleet-skipped":
        skipped.append(int(f[1]))
    elif f[0] == "segment":
        segment.setdefault((f[1], int(f[2]), f[3]), []).append({
            "status": int(f[5]), "wall": float(f[6]), "cpu": float(f[7]), "mib": int(f[8]) / 1024,
            "search": float(f[9]), "longest": float(f[10]), "updated": int(f[11]), "same": int(f[12]),
            "other": int(f[13]), "outcomes": f[14], "err": int(f[15]), "json": int(f[16]),
            "tty": None if f[17] == "-" else int(f[17])})
core = {}
if os.path.exists(sys.argv[2]):
    for b in json.load(open(sys.argv[2]))["benchmarks"]:
        if b.get("run_type") == "iteration":
            core.setdefault(b["run_name"].split("/")[0], []).append(b["cpu_time"])

def mmm(values, fmt="{:.0f}"):
    v = sorted(values)
    if len(v) == 1:
        return fmt.format(v[0])
    return "/".join(fmt.format(x) for x in (v[0], statistics.median(v), v[-1]))

med = statistics.median
rows = meta["rows"].split()
links = [("unshaped", "unshaped"), ("100mbit", "100 Mbit/s"), ("10mbit", "10 Mbit/s")]
print("KVZ-3170 benchmark, %s (scripts/bench.sh)" % meta["date"])
print("measured: %s; simulator, floor and uiauto: %s" % (meta["measured"], meta["tools"]))
print("machine: %s" % meta["machine"])
print("load average (1/5/15 min): %s at the start, %s at the end; %s s in all"
      % (meta["load_start"], meta.get("load_end", "?"), meta.get("seconds", "?")))
print("rows: %s" % " ".join(rows))
print()
ratios = {}
if "upload" in rows:
    print("Upload of %s bytes, ms from the station's acceptance of the connection to the last byte"
          % "{:,}".format(int(meta["image"])))
    print("(min/median/max of %s runs; ratios of medians; RTO: the PC's TCP retransmission timeouts" % meta["runs"])
    print("during all runs of the utility/floor/raw TCP; a loss before the last byte costs 200 ms or more)")
    print("| link | utility | floor | raw TCP | utility/floor | utility/raw | RTO |")
    print("|---|---|---|---|---|---|---|")
    for key, name in links:
        p, fl, r = (uploads.get((key, v), [float("nan")]) for v in ("program", "floor", "raw"))
        ratios[key] = (med(p) / med(fl), med(p) / med(r))
        rto = "/".join(str(timeouts.get((key, v), 0)) for v in ("program", "floor", "raw"))
        print("| %s | %s | %s | %s | %.2f | %.2f | %s |" % (name, mmm(p), mmm(fl), mmm(r, "{:.1f}"), *ratios[key], rto))
    print()
if "search" in rows:
    print("Search: one simulator, N stations on N addresses, all answering each broadcast")
    print("(min/median/max of %s runs; CPU of the search from the dialog's appearance, and of the" % meta["runs"])
    print("process from its start, to the end of the first search)")
    print("| N | listed after one search | CPU s, search | CPU s, process | peak memory MiB |")
    print("|---|---|---|---|---|")
    for n in sorted(searches):
        rs = searches[n]
        print("| %s | %s | %s | %s | %s |" % ("{:,}".format(n), mmm([r[0] for r in rs]),
              mmm([r[1] for r in rs], "{:.2f}"), mmm([r[2] for r in rs], "{:.2f}"), mmm([r[3] for r in rs], "{:.1f}")))
    print()
names = {"DecodeQueuedReplies": "decoding 3,000 queued replies", "ListStations": "listing 1,000 stations"}
if "core" in rows:
    print("Core (tests/bench/core_bench, Google Benchmark, CPU ms, min/median/max of its repetitions)")
    print("| work | CPU ms |")
    print("|---|---|")
    for key, name in names.items():
        print("| %s | %s |" % (name, mmm(core.get(key, [float("nan")]), "{:.3f}")))
    print()
one = None
if "fleet" in rows:
    one = med([r["wall"] for r in fleet[(1, 1)]]) if (1, 1) in fleet else None
    print("Fleet: kvz3170-update update --all --parallel P --yes --json over N stations of one simulator,")
    print("each silent for %s s after taking the image (restart-delay). Wall s of the whole run (search"
          % meta["fleet_restart"])
    print("included), the program's CPU s and peak memory (GNU time); search s and the longest station's")
    print("update s from its JSON; stations updated, and stations whose received bytes have the image's")
    print("sha256 (station-sim's \"upload ended\" line). min/median/max of the runs given: %s of --parallel N,"
          % meta["fleet_runs"])
    print("%s of --parallel 1 (BENCH_FLEET_RUNS, BENCH_FLEET_SERIAL_RUNS; a serial run waits out every"
          % meta["fleet_serial_runs"])
    print("restart in turn); x one station: ratio of the median wall time to one station's.")
    print("| N | --parallel | runs | wall s | x one station | search s | longest station s | CPU s | peak MiB | updated | image's bytes | exit status |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    order = sorted(set([k for k in fleet] + [(n, 1) for n in skipped]), key=lambda k: (k[0], -k[1]))
    for n, p in order:
        if (n, p) not in fleet:
            print("| %s | 1 | skipped (--parallel 1 up to %s stations, BENCH_FLEET_SERIAL_MAX) | | | | | | | | | |"
                  % ("{:,}".format(n), meta["fleet_serial_max"]))
            continue
        rs = fleet[(n, p)]
        wall = med([r["wall"] for r in rs])
        other = sum(r["other"] for r in rs)
        print("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s%s | %s |" % (
            "{:,}".format(n), p, len(rs), mmm([r["wall"] for r in rs], "{:.1f}"),
            "%.2f" % (wall / one) if one else "n/a", mmm([r["search"] for r in rs], "{:.1f}"),
            mmm([r["longest"] for r in rs], "{:.1f}"), mmm([r["cpu"] for r in rs], "{:.2f}"),
            mmm([r["mib"] for r in rs], "{:.1f}"), mmm([r["updated"] for r in rs]), mmm([r["same"] for r in rs]),
            " (%d other)" % other if other else "", ",".join(sorted(set(str(r["status"]) for r in rs)))))
    print()

segment_links = [("unshaped", "unshaped", 1.3), ("100mbit", "100 Mbit/s", 2.0)]
segment_ratio = {}
if "segment" in rows:
    size = int(meta["segment_size"])
    terminal = "terminal %s" % meta["segment_terminal"]
    print("Segment: kvz3170-update update --all --password-file F --yes --json, the program's default")
    print("options (its help: %s)," % meta["segment_defaults"])
    print("over %s stations of one simulator and over one station, each silent for %s s after taking"
          % ("{:,}".format(size), meta["fleet_restart"]))
    print("the image; the PC's link unshaped and at 100 Mbit/s (tbf). Wall s of the whole run, the")
    print("program's CPU s and peak memory (GNU time; open files limit %s); search s, the longest"
          % meta["segment_open_files"])
    print("station's s and the outcomes counted from its JSON; stations whose received bytes have the")
    print("image's sha256. What people read (standard error under --json) went to a file, or to a")
    print("pseudo-terminal of %s (columns x rows). min/median/max of %s runs; x one station: ratio of"
          % (meta["segment_terminal"], meta["segment_runs"]))
    print("the median wall time to the median of one station's on the same link.")
    print("| link | N | output | runs | wall s | x one station | search s | longest station s | CPU s | peak MiB | outcomes | image's bytes | exit status |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for key, name, _ in segment_links:
        one_rs = segment.get((key, 1, "file"))
        for n, output in ((1, "file"), (size, "file"), (size, "terminal")):
            rs = segment.get((key, n, output))
            if not rs:
                continue
            wall = med([r["wall"] for r in rs])
            ratio = wall / med([r["wall"] for r in one_rs]) if one_rs else float("nan")
            if n == size and output == "file":
                segment_ratio[key] = ratio
            outcomes = sorted(set(r["outcomes"] for r in rs))
            other = sum(r["other"] for r in rs)
            print("| %s | %s | %s | %d | %s | %.2f | %s | %s | %s | %s | %s | %s%s | %s |" % (
                name, "{:,}".format(n), terminal if output == "terminal" else output, len(rs),
                mmm([r["wall"] for r in rs], "{:.1f}"), ratio, mmm([r["search"] for r in rs], "{:.1f}"),
                mmm([r["longest"] for r in rs], "{:.1f}"), mmm([r["cpu"] for r in rs], "{:.2f}"),
                mmm([r["mib"] for r in rs], "{:.1f}"), " / ".join(outcomes), mmm([r["same"] for r in rs]),
                " (%d other)" % other if other else "", ",".join(sorted(set(str(r["status"]) for r in rs)))))
    print()
    to_file = segment.get(("unshaped", size, "file"))
    on_tty = segment.get(("unshaped", size, "terminal"))
    if to_file and on_tty:
        cpu_file = med([r["cpu"] for r in to_file])
        print("Output of the %s-station unshaped runs above: bytes written where people read (the file," % "{:,}".format(size))
        print("or what the terminal received, the pty's CR before each LF included), bytes of the JSON (a")
        print("file both times); the program's CPU s, and the ratio of medians to the file's.")
        print("| output | runs | bytes written | JSON bytes | CPU s | CPU x file |")
        print("|---|---|---|---|---|---|")
        for name, rs, written in (("file", to_file, "err"), (terminal, on_tty, "tty")):
            cpu = [r["cpu"] for r in rs]
            print("| %s | %d | %s | %s | %s | %s |" % (
                name, len(rs), mmm([r[written] for r in rs], "{:,.0f}"), mmm([r["json"] for r in rs], "{:,.0f}"),
                mmm(cpu, "{:.2f}"), "%.2f" % (med(cpu) / cpu_file) if cpu_file else "n/a"))
        print()

if "sites" in rows:
    one_site = med([r["wall"] for r in sites[1]]) if 1 in sites else None
    print("Sites: the Ansible collection's rolling playbook (kvz3170.fleet.rolling_update: batches of 1 site,")
    print("then a quarter of the sites) over N sites, each a lab with an SSH server on its host and 3 simulated")
    print("stations silent for %s s after taking the image; each host installs the package first. forks:" % meta["sites_restart"])
    print("the largest batch. Wall s of ansible-playbook; x one site: ratio of medians to one site's; the")
    print("controller's CPU s (ansible-playbook with everything it waited for, and the SSH connections it")
    print("keeps open) and peak memory (PSS of every process of the control host, sampled every 0.2 s);")
    print("sites whose 3 stations were updated (the playbook's report). min/median/max of %s run(s);" % meta["sites_runs"])
    print("the sites' hosts and stations run on the same machine.")
    print("| N | batches | forks | runs | wall s | x one site | controller CPU s | controller peak MiB | sites updated | exit status |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n in sorted(sites):
        rs = sites[n]
        wall = med([r["wall"] for r in rs])
        print("| %s | %d | %d | %d | %s | %s | %s | %s | %s | %s |" % (
            "{:,}".format(n), rs[0]["batches"], rs[0]["forks"], len(rs), mmm([r["wall"] for r in rs], "{:.1f}"),
            "%.2f" % (wall / one_site) if one_site else "n/a", mmm([r["cpu"] for r in rs], "{:.1f}"),
            mmm([r["mib"] for r in rs], "{:.0f}"), mmm([r["updated"] for r in rs]),
            ",".join(sorted(set(str(r["status"]) for r in rs)))))
    print()

def verdict(ok, text):
    print("- %s: %s" % (text, "goal met" if ok else "goal missed"))
print("Goals")
if "upload" in rows:
    for key, name in links[:2]:
        r = ratios[key][0]
        verdict(r <= 1.25, "upload %s: utility/floor %.2f, at most 1.25" % (name, r))
    r = ratios["10mbit"][1]
    verdict(r <= 1.05, "upload 10 Mbit/s: utility/raw TCP %.2f, at most 1.05" % r)
if "search" in rows:
    for n in sorted(searches):
        worst = min(r[0] for r in searches[n])
        verdict(worst == n, "search N = %s: every station listed after one search (fewest %d of %d)"
                % ("{:,}".format(n), worst, n))
    peak = max(r[3] for rs in searches.values() for r in rs)
    verdict(peak < 64, "search peak memory %.1f MiB, under 64 MiB" % peak)
if "core" in rows:
    total = sum(med(core[k]) for k in names if k in core)
    verdict(total < 10, "core: decoding 3,000 replies and listing 1,000 stations %.3f ms (medians), under 10 ms" % total)
if "fleet" in rows:
    for (n, p), rs in sorted(fleet.items()):
        if n == 1 or p != n:
            continue
        if one is None:
            print("- fleet N = %s at --parallel %s: no wall time of one station to compare with (N = 1 not measured)"
                  % ("{:,}".format(n), p))
            continue
        r = med([x["wall"] for x in rs]) / one
        verdict(r <= 1.3, "fleet N = %s at --parallel %s: wall time %.2f times one station's (medians), at most 1.3"
                % ("{:,}".format(n), p, r))
    peak = max(r["mib"] for rs in fleet.values() for r in rs)
    verdict(peak < 64, "fleet peak memory %.1f MiB, under 64 MiB" % peak)
    runs = [(n, r) for (n, p), rs in fleet.items() for r in rs]
    short = [(n, r) for n, r in runs if r["same"] != n or r["other"]]
    verdict(not short, "fleet: every station received the image's bytes (sha256), %d of %d runs" % (len(runs) - len(short), len(runs)))
if "segment" in rows:
    for key, name, most in segment_links:
        if key not in segment_ratio:
            print("- segment %s: no figures (a run of N or of one station is missing)" % name)
            continue
        verdict(segment_ratio[key] <= most, "segment, %s stations %s, default options: wall time %.2f times one station's (medians), at most %g"
                % ("{:,}".format(size), name, segment_ratio[key], most))
    runs = [(n, r) for (_, n, _), rs in segment.items() for r in rs]
    short = [(n, r) for n, r in runs if r["updated"] != n or r["outcomes"] != "updated=%d" % n or r["same"] != n or r["other"]]
    verdict(not short, "segment: every station updated (JSON) and holding the image's bytes (sha256), %d of %d runs"
            % (len(runs) - len(short), len(runs)))
if "sites" in rows:
    runs = [(n, r) for n, rs in sites.items() for r in rs]
    short = [(n, r) for n, r in runs if r["updated"] != n or r["status"] != 0]
    verdict(not short, "sites: every site's stations updated, the playbook ending with status 0, %d of %d runs"
            % (len(runs) - len(short), len(runs)))
EOF
say "logs and raw figures: $OUT"
