#!/usr/bin/env bash
# A full update captured with tshark in the PC's namespace, dissected with the project's
# Wireshark dissector, and the decoded traffic compared with what the station logged:
# the discovery replies, the order of the requests, the image size, the upload's byte
# count and the result codes.
source "$(dirname "$0")/lib.sh"

DISSECTOR=$REPO_DIR/tools/wireshark/kvz3170.lua
command -v tshark >/dev/null || fail "tshark is not installed (scripts/setup.sh installs it)"

e2e_lab_up 1
e2e_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,restart-delay=1'

# The capture runs as root in the lab; its pid joins the simulators' so the exit trap
# ends it whatever happens. tshark loads every dissector before it captures, which takes
# seconds on a busy machine: the wait only gives up on one that never starts.
"$LAB_SH" exec "$LAB" pc tshark -i eth0 -f 'port 22359' -w "$OUT/update.pcapng" -q 2>"$OUT/capture.log" &
CAPTURE_PID=$!
E2E_SIM_PIDS+=("$CAPTURE_PID")
for _ in $(seq 600); do
    grep -q "Capturing on 'eth0'" "$OUT/capture.log" 2>/dev/null && break
    kill -0 "$CAPTURE_PID" 2>/dev/null || fail "tshark ended: $(cat "$OUT/capture.log")"
    sleep 0.1
done
grep -q "Capturing on 'eth0'" "$OUT/capture.log" || fail "tshark did not start capturing"

e2e_utility_start
e2e_search_and_select 1
watch_start "$OUT/update.txt" 27 120
e2e_update kvz3170
watch_wait
expect_last "$OUT/update.txt" 27

# Text 27 follows the reply that carries the new identity, so everything is on the wire.
sleep 0.5
kill -TERM "$CAPTURE_PID"
wait "$CAPTURE_PID" 2>/dev/null
log "capture: $(grep -o '[0-9]* packets captured' "$OUT/capture.log" || tail -1 "$OUT/capture.log")"

python3 "$REPO_DIR/tests/wireshark/compare_capture.py" "$OUT/update.pcapng" "$OUT/sim-st1.log" \
    "$(stat -c %s "$FIRMWARE")" "$DISSECTOR" | tee "$OUT/compare.txt"
[ "${PIPESTATUS[0]}" = 0 ] || fail "the dissected capture disagrees with the station's log"
