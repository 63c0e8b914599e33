#!/usr/bin/env bash
# --all over three stations of one segment, of which the second closes the upload
# connection part-way: the other two are updated all the same, the run ends with the
# upload-failed status, and the summary gives each station's outcome, why and time.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_add_address st1 192.0.2.13
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,restart-delay=1' \
            --station 'st2,ip=192.0.2.12,password=kvz3170,close-after=100000' \
            --station 'st3,ip=192.0.2.13,password=kvz3170,restart-delay=1'
cli_run all update --all --password-file "$OUT/pw" --yes
expect_rc 14
expect_summary all 'LuminaGate st1' 192.0.2.11 'updated +updated and restarted with the carried version'
expect_summary all 'LuminaGate st2' 192.0.2.12 'upload-failed +the upload failed'
expect_summary all 'LuminaGate st3' 192.0.2.13 'updated +updated and restarted with the carried version'
grep -qF "LuminaGate st2 (192.0.2.12): $(text 12 @17 | head -n1)" "$OUT/all.out" || fail "no final text for st2"
[ "$(grep -c 'upload ended: .*length ok, crc ok' "$OUT/sim-st1.log")" = 2 ] || fail "two whole images expected"
expect_log st1 'st2 192.0.2.12: .*close-after'
