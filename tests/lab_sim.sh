# Starting the simulator programs (station-sim, hostile-peer) on lab hosts, shared by the
# end-to-end libraries (tests/e2e, tests/cli). Sourced; the library provides LAB_SH, LAB,
# SIM, OUT and fail.

# lab_start_ready LOG HOST PROGRAM ARGS...: starts PROGRAM on HOST with its log in LOG and
# waits until it says it is ready; its process id is left in LAB_SIM_PID.
lab_start_ready() {
    local logfile=$1 host=$2 program=$3
    shift 3
    "$LAB_SH" exec "$LAB" "$host" "$program" "$@" 2>"$logfile" &
    LAB_SIM_PID=$!
    local i
    for i in $(seq 50); do
        grep -q ' ready: ' "$logfile" 2>/dev/null && return 0
        kill -0 "$LAB_SIM_PID" 2>/dev/null || fail "$(basename "$program") on $host ended: $(cat "$logfile")"
        sleep 0.1
    done
    fail "$(basename "$program") on $host not ready"
}

# lab_start_sim HOST ARGS...: station-sim on HOST, its log $OUT/sim-HOST.log.
lab_start_sim() {
    local host=$1
    shift
    lab_start_ready "$OUT/sim-$host.log" "$host" "$SIM" "$@"
}
