#!/usr/bin/env bash
# --all over three stations of one segment, of which the second closes the upload
# connection part-way: the other two are updated, the run ends with the upload-failed
# status, and the summary gives each station's final text and time.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_add_address st1 192.0.2.13
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,restart-delay=1' \
            --station 'st2,ip=192.0.2.12,password=kvz3170,close-after=100000' \
            --station 'st3,ip=192.0.2.13,password=kvz3170,restart-delay=1'
cli_run all update --all --password-file "$OUT/pw" --yes
expect_rc 14
summary=$(sed -n '/^Station  *IP address  *Seconds  *Final text$/,$p' "$OUT/all.out")
[ -n "$summary" ] || fail "no summary: $(tail -5 "$OUT/all.out")"
ok=$(text 27 | head -n1)
lost=$(text 12 @17 | head -n1)
grep -qE "^LuminaGate st1 +192\.0\.2\.11 +[0-9]+\.[0-9] +$ok\$" <<<"$summary" || fail "summary for st1: $summary"
grep -qE "^LuminaGate st2 +192\.0\.2\.12 +[0-9]+\.[0-9] +$lost\$" <<<"$summary" || fail "summary for st2: $summary"
grep -qE "^LuminaGate st3 +192\.0\.2\.13 +[0-9]+\.[0-9] +$ok\$" <<<"$summary" || fail "summary for st3: $summary"
[ "$(grep -c 'upload ended: .*length ok, crc ok' "$OUT/sim-st1.log")" = 2 ] || fail "two whole images expected"
expect_log st1 'st2 192.0.2.12: .*close-after'
