# Starting station-sim on a lab host, shared by the end-to-end libraries (tests/e2e,
# tests/cli). Sourced; the library provides LAB_SH, LAB, SIM, OUT and fail.

# lab_start_sim HOST ARGS...: starts station-sim on HOST and waits until its sockets are
# bound; its log is $OUT/sim-HOST.log and its process id is left in LAB_SIM_PID.
lab_start_sim() {
    local host=$1
    shift
    local logfile=$OUT/sim-$host.log
    "$LAB_SH" exec "$LAB" "$host" "$SIM" "$@" 2>"$logfile" &
    LAB_SIM_PID=$!
    local i
    for i in $(seq 50); do
        grep -q ' ready: ' "$logfile" 2>/dev/null && return 0
        kill -0 "$LAB_SIM_PID" 2>/dev/null || fail "station-sim on $host ended: $(cat "$logfile")"
        sleep 0.1
    done
    fail "station-sim on $host not ready"
}
