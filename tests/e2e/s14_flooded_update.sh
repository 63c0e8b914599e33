#!/usr/bin/env bash
# A third host floods the PC at 2,000 datagrams per second with replies that the
# utility accepts but that nothing awaits, from the first search to the end: both
# stations are listed, one is updated (text 27), the other stops reading the upload
# and ends with texts 25 and 23 about 10 s after the stall, and the dialog answers
# every message within 5 s all along: the time after which Windows itself calls a
# window not responding, while the answers take milliseconds on a busy machine too.
# Then the flooding host sends a station every kind of malformed request, and it still
# answers a well-formed one.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/hostile_lib.sh"

e2e_lab_up 3
e2e_sim st1 --station 'st1,ip=192.0.2.11,delay=1000,restart-delay=1'
e2e_sim st2 --station 'st2,ip=192.0.2.12,delay=1000,stall-after=100000,rcvbuf=4096'
flood_start st3 --rate 2000 --duration 150 --wait 90
e2e_utility_start
flood_wait_target 192.0.2.1 15
probe_start "$OUT/probe.txt"

e2e_search_and_select 2
[ "$(ui list | sort)" = "$(printf 'LuminaGate st1\nLuminaGate st2')" ] || fail "list shows: $(ui list)"
# select_station NAME: the list line of that product.
select_station() {
    local line
    line=$(ui list | grep -nx "LuminaGate $1" | cut -d: -f1)
    [ -n "$line" ] || fail "$1 is not listed: $(ui list)"
    ui select $((line - 1)) >/dev/null || fail "select $1 failed"
}

select_station st1
expect_status '31:KVZ-3170 2.02;192;0;2;11'
watch_start "$OUT/update.txt" 27 120
e2e_update admin
watch_wait
expect_sequence "$OUT/update.txt" 18 21 27
expect_last "$OUT/update.txt" 27
expect_idle
expect_image_received st1
expect_log st1 'CMD_FIND \(to this station\) .*identity "KVZ-3170 2.03"'

select_station st2
watch_start "$OUT/stall.txt" 23 90
e2e_update admin
expect_stall_ends st2 9 15
watch_wait
expect_sequence "$OUT/stall.txt" 18 15 25 23
expect_last "$OUT/stall.txt" 23
expect_idle
expect_log st2 'CMD_TRANSFER_RESULT .*result 0xffffffff \(the upload was stalled\)'

probe_stop 5000
log "CPU seconds so far: utility $(cpu_seconds "$UTILITY_PID"), wineserver $(cpu_seconds "$WINE_ENV_SERVER_PID")"
flood_stop 1000

"$LAB_SH" exec "$LAB" st3 "$HOSTILE" malformed 192.0.2.11 --answer-wait 3 2>"$OUT/malformed.log" ||
    fail "station st1 did not answer after the malformed requests: $(tail -2 "$OUT/malformed.log")"
expect_log st1 'datagram of 0 bytes from 192\.0\.2\.13:[0-9]+ ignored: shorter than a header'
expect_log st1 'datagram of 65507 bytes from 192\.0\.2\.13:[0-9]+ ignored: longer than 1500 bytes'
expect_log st1 'CMD_UPDATE_REQUEST_EX from 192\.0\.2\.13:[0-9]+: payload of 23 bytes, expected 24: ignored'
