#!/usr/bin/env bash
# A full update from the command line: search, the station chosen by its address, the
# password from a file, the question answered by --yes, the upload and the restart with
# the new identity, each dialog text on a line of its own behind the station's name. The
# station holds the build's image byte for byte and the summary says updated.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,restart-delay=1'
cli_run update update --station 192.0.2.11 --password-file "$OUT/pw" --yes
expect_rc 0
expect_in_order update 4 3:1 18 19 15 21 27
grep -qE '^1 +LuminaGate st1 +KVZ-3170 2\.02 +192\.0\.2\.11 +02:00:c0:00:02:0b$' "$OUT/update.out" ||
    fail "station table: $(cat "$OUT/update.out")"
grep -qF "LuminaGate st1 (192.0.2.11): $(text 27)" "$OUT/update.out" || fail "no final text behind the station's name"
grep -qE '^LuminaGate st1 \(192\.0\.2\.11\): 100%$' "$OUT/update.out" || fail "no progress line"
expect_summary update 'LuminaGate st1' 192.0.2.11 updated
expect_image_received st1
expect_log st1 'CMD_UPDATE_REQUEST_EX .*size 885240, .*password ok; replied 0xC738 result 0x00000000'
expect_log st1 'CMD_FIND \(to this station\) .*identity "KVZ-3170 2.03"'
