# Steps of the scenarios with hostile traffic: the flood from a lab host, the probe
# that times the dialog's answers to uiauto while it runs, and the timing of a stalled
# upload. Sourced after lib.sh.

HOSTILE=$NATIVE_BUILD/tools/station-sim/hostile-peer

# flood_start HOST ARGS...: hostile-peer flood on HOST, waiting for the utility's first
# request; its log is $OUT/flood-HOST.log. Start it before the utility.
flood_start() {
    local host=$1
    shift
    [ -x "$HOSTILE" ] || fail "missing $HOSTILE"
    FLOOD_LOG=$OUT/flood-$host.log
    lab_start_ready "$FLOOD_LOG" "$host" "$HOSTILE" flood "$@"
    FLOOD_PID=$LAB_SIM_PID
    E2E_SIM_PIDS+=("$FLOOD_PID")
}

# flood_wait_target ADDRESS SECONDS: until the flood has found the utility at ADDRESS.
flood_wait_target() {
    local i
    for i in $(seq $(($2 * 10))); do
        grep -q " from $1:[0-9]*: flooding it" "$FLOOD_LOG" && return 0
        kill -0 "$FLOOD_PID" 2>/dev/null || fail "hostile-peer ended: $(tail -3 "$FLOOD_LOG")"
        sleep 0.1
    done
    fail "the flood did not find the utility at $1 within $2 s"
}

# flood_stop MIN_RATE: ends the flood and checks that it kept up at least MIN_RATE
# datagrams per second, so that a quiet run cannot pass for a flooded one.
flood_stop() {
    kill -TERM "$FLOOD_PID" 2>/dev/null
    wait "$FLOOD_PID" 2>/dev/null
    local line rate
    line=$(grep 'flood ended' "$FLOOD_LOG") || fail "no end of the flood in its log: $(tail -3 "$FLOOD_LOG")"
    log "${line#*] }"
    rate=$(sed -n 's/.*, \([0-9]*\) per second;.*/\1/p' <<<"$line")
    [ "${rate:-0}" -ge "$1" ] || fail "the flood ran at ${rate:-?} per second, less than $1"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# probe_start FILE: reads the status text about every 0.5 s in the background and
# writes how long each uiauto call took, one per line. probe_stop MAX_SECONDS ends it
# and fails when a call took longer or too few were made.
probe_start() {
    PROBE_FILE=$1
    PROBE_STOP=$OUT/probe.stop
    rm -f "$PROBE_STOP" "$PROBE_FILE"
    (
        # $$ is the scenario's shell: the probe never outlives it.
        while [ ! -e "$PROBE_STOP" ] && kill -0 $$ 2>/dev/null; do
            start=$(now)
            ui status >/dev/null 2>&1 || echo "failed" >>"$PROBE_FILE.errors"
            echo "$(elapsed "$start" "$(now)")" >>"$PROBE_FILE"
            sleep 0.5
        done
    ) &
    PROBE_PID=$!
    E2E_SIM_PIDS+=("$PROBE_PID")  # a failing scenario's exit ends it with the simulators
}

probe_stop() {
    touch "$PROBE_STOP"
    wait "$PROBE_PID" 2>/dev/null
    local calls slowest failed
    calls=$(cat "$PROBE_FILE" 2>/dev/null | grep -c .)
    slowest=$(sort -n "$PROBE_FILE" | tail -1)
    failed=$(cat "$PROBE_FILE.errors" 2>/dev/null | grep -c .)
    log "uiauto status reads: $calls, the slowest took ${slowest:-?} s, $failed failed"
    [ "$calls" -ge 10 ] || fail "only $calls status reads were made"
    [ "$failed" = 0 ] || fail "$failed status reads failed"
    awk -v s="$slowest" -v m="$1" 'BEGIN { exit !(s <= m) }' ||
        fail "a status read took $slowest s, more than $1 s"
}

# expect_stall_ends HOST LOW HIGH: after the station on HOST stopped reading the upload,
# text 25 appears between LOW and HIGH seconds later (the utility's 10 s watchdog counts
# from the last bytes it could hand over).
expect_stall_ends() {
    local i stalled shown
    for i in $(seq 900); do
        grep -q 'upload stalled after' "$OUT/sim-$1.log" && break
        sleep 0.1
    done
    stalled=$(now)
    grep -q 'upload stalled after' "$OUT/sim-$1.log" || fail "the upload to $1 did not stall"
    wait_status 25 $(($3 + 5))
    shown=$(elapsed "$stalled" "$(now)")
    log "text 25 came $shown s after the stall"
    awk -v s="$shown" -v lo="$2" -v hi="$3" 'BEGIN { exit !(s >= lo && s <= hi) }' ||
        fail "text 25 came $shown s after the stall, expected $2 to $3 s"
}

# cpu_seconds PID: user and system time of a process so far.
cpu_seconds() {
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat" 2>/dev/null || echo "?"
}
