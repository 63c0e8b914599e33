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

# probe_start FILE: one uiauto process that stays running asks the dialog for its status
# text about five times a second and writes how long each round trip took (ms, or "lost"
# when no answer came within 30 s), one per line; no figure holds a program start.
# probe_stop MAX_MS ends it, logs the figures, and fails when a round trip took longer,
# was lost, or too few were made.
probe_start() {
    PROBE_FILE=$1
    PROBE_STOP=$OUT/probe.stop
    rm -f "$PROBE_STOP" "$PROBE_FILE"
    # The stop file as the prefix sees it: its drive Z: is the root of this file system.
    local stop_file="Z:${PROBE_STOP//\//\\}"
    wine_pc_background "$UIAUTO" round-trips "$stop_file" 60 >"$PROBE_FILE" 2>>"$OUT/uiauto.err"
    PROBE_PID=$WINE_ENV_LAST_PID  # ended with the wine environment if the scenario fails
}

probe_stop() {
    touch "$PROBE_STOP"
    wait "$PROBE_PID" || log "the round-trip probe ended with status $?"
    local figures calls lost median slowest
    figures=$(tr -d '\r' <"$PROBE_FILE" | sort -n | awk '
        $1 == "lost" { lost++; next }
        $1 ~ /^[0-9.]+$/ { ms[n++] = $1 }
        END { printf "%d %d %s %s", n, lost, n ? ms[int((n - 1) / 2)] : "?", n ? ms[n - 1] : "?" }')
    read -r calls lost median slowest <<<"$figures"
    log "dialog round trips: $calls answered, median $median ms, slowest $slowest ms, $lost lost"
    [ "$calls" -ge 10 ] || fail "only $calls round trips were made"
    [ "$lost" = 0 ] || fail "$lost round trips got no answer within 30 s"
    awk -v s="$slowest" -v m="$1" 'BEGIN { exit !(s <= m) }' ||
        fail "a round trip to the dialog took $slowest ms, more than $1 ms"
}

# expect_stall_ends HOST LOW HIGH: after the station on HOST stopped reading the upload,
# text 25 appears between LOW and HIGH seconds later (the utility's 10 s watchdog counts
# from the last bytes it could hand over).
expect_stall_ends() {
    local i stalled seen shown
    for i in $(seq 900); do
        grep -q 'upload stalled after' "$OUT/sim-$1.log" && break
        sleep 0.1
    done
    stalled=$(now)
    grep -q 'upload stalled after' "$OUT/sim-$1.log" || fail "the upload to $1 did not stall"
    # The time uiauto saw the text, not when it ended: its own start and end stay out.
    seen=$(ui seen-at "$(text 25 | head -n1)" $(($3 + 5))) ||
        fail "status did not become text 25 within $(($3 + 5)) s (now: $(ui status))"
    shown=$(elapsed "$stalled" "$seen")
    log "text 25 came $shown s after the stall"
    awk -v s="$shown" -v lo="$2" -v hi="$3" 'BEGIN { exit !(s >= lo && s <= hi) }' ||
        fail "text 25 came $shown s after the stall, expected $2 to $3 s"
}

# cpu_seconds PID: user and system time of a process so far.
cpu_seconds() {
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat" 2>/dev/null || echo "?"
}
