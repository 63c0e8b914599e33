#!/usr/bin/env bash
# The Windows program (under wine) and the command-line program update the same station
# with the same password while the station hands out the same seed: a capture on the
# station's host shows the very same request datagrams from both, and the station gets
# the same image from both. The station keeps its old identity after each restart, so
# that it is listed, and updated, a second time; the command-line program reports that as
# old-identity with status 16, in JSON that fits the schema.
# Run as: c08_same_requests.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
native_build=${1:?usage: $0 NATIVE_BUILD_DIR WINDOWS_BUILD_DIR}
windows_build=${2:?usage: $0 NATIVE_BUILD_DIR WINDOWS_BUILD_DIR}
E2E_LAB=${CLI_LAB:-cap$$}
E2E_OUT=${CLI_OUT:-}
[ -n "$E2E_OUT" ] || unset E2E_OUT
set -- "$windows_build" "$native_build"
# The Windows program's steps (lab, wine, uiauto) are the end-to-end suite's own.
source "$(dirname "$0")/../e2e/lib.sh"

CLI=$NATIVE_BUILD/kvz3170-update
CAPTURE_PID=

capture_start() {
    ip netns exec "$LAB-st1" tcpdump -i eth0 -U -n -w "$OUT/$1.pcap" udp port 22359 2>"$OUT/$1.tcpdump.log" &
    CAPTURE_PID=$!
    for i in $(seq 50); do
        grep -q 'listening on' "$OUT/$1.tcpdump.log" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "tcpdump did not start: $(cat "$OUT/$1.tcpdump.log")"
}

capture_stop() {
    sleep 0.5
    kill -INT "$CAPTURE_PID" 2>/dev/null
    wait "$CAPTURE_PID" 2>/dev/null
    CAPTURE_PID=
}

# Every distinct request datagram from the pc, in the order first sent, one hex line each.
requests() {
    python3 - "$OUT/$1.pcap" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
endian = "<" if data[:4] == b"\xd4\xc3\xb2\xa1" else ">"
offset, seen = 24, []
while offset + 16 <= len(data):
    _, _, captured, _ = struct.unpack_from(endian + "IIII", data, offset)
    frame = data[offset + 16:offset + 16 + captured]
    offset += 16 + captured
    if len(frame) < 42 or frame[12:14] != b"\x08\x00":
        continue
    ip = frame[14:]
    header = (ip[0] & 0x0F) * 4
    source, port = ".".join(map(str, ip[12:16])), struct.unpack_from(">H", ip, header + 2)[0]
    payload = ip[header + 8:]
    if source == "192.0.2.1" and port == 22359 and payload.hex() not in seen:
        seen.append(payload.hex())
print("\n".join(seen))
PY
}

e2e_lab_up 1
e2e_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,seed=0x5eed1234,restart=old,restart-delay=1'

capture_start windows
e2e_utility_start
e2e_search_and_select 1
watch_start "$OUT/update.txt" 28 120
e2e_update kvz3170
watch_wait
expect_last "$OUT/update.txt" 28
capture_stop

echo kvz3170 >"$OUT/pw"
capture_start native
KVZ3170_LOCK_DIR=$OUT "$LAB_SH" exec "$LAB" pc "$CLI" update --station 192.0.2.11 --password-file "$OUT/pw" --yes --json \
    >"$OUT/native.out" 2>"$OUT/native.err"
status=$?
capture_stop
[ "$status" = 16 ] || fail "command-line program ended with $status, expected 16 (old identity): $(tail -3 "$OUT/native.err")"
schema_python=python3
python3 -c 'import jsonschema' 2>/dev/null || schema_python=/usr/bin/python3
"$schema_python" "$(dirname "$0")/check_json.py" "$(dirname "$0")/../../docs/kvz3170-update.schema.json" \
    "$OUT/native.out" --required || fail "the command-line program's JSON does not fit the schema"
grep -q '"outcome": "old-identity"' "$OUT/native.out" || fail "not reported as old-identity: $(cat "$OUT/native.out")"

requests windows >"$OUT/windows.requests"
requests native >"$OUT/native.requests"
# The find, the find to the station, the update request and the transfer-result query.
[ "$(wc -l <"$OUT/windows.requests")" -ge 4 ] || fail "too few requests captured: $(cat "$OUT/windows.requests")"
diff "$OUT/windows.requests" "$OUT/native.requests" >"$OUT/requests.diff" ||
    fail "the requests differ (see $OUT/requests.diff)"
grep -q '^2000000003000100788718' "$OUT/native.requests" || fail "no extended update request captured"
log "$(wc -l <"$OUT/native.requests") distinct requests, the same bytes from both programs"
[ "$(grep -c "upload ended: .* sha256 $(sha256sum "$FIRMWARE" | cut -d' ' -f1)" "$OUT/sim-st1.log")" = 2 ] ||
    fail "the station did not get the same image twice"
