#!/usr/bin/env bash
# Ctrl-C during a slowed upload takes the dialog's abort: text 26 while the station is
# asked for the transfer result, then text 24, and the program ends with 130. A second
# run gets two Ctrl-Cs and ends at once, its upload connection closed.
source "$(dirname "$0")/lib.sh"

# wait_printed NAME ID SECONDS: until NAME's output has that text's first line.
wait_printed() {
    local want i
    want=$(text "$2" | head -n1)
    for i in $(seq $(( $3 * 10 ))); do
        grep -qF -- "$want" "$OUT/$1.out" 2>/dev/null && return 0
        kill -0 "$CLI_PID" 2>/dev/null || fail "the program ended before text $2"
        sleep 0.1
    done
    fail "text $2 not printed within $3 s"
}

cli_on_exit() { [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null; }

cli_lab_up 1
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,rate=20000,rcvbuf=8192'

cli_start abort update --station 192.0.2.11 --password-file "$OUT/pw" --yes
wait_printed abort 15 30
sleep 1
kill -INT "$CLI_PID"
wait "$CLI_PID"
RC=$?
CLI_PID=
expect_rc 130
expect_in_order abort 15 26 24
expect_log st1 'CMD_TRANSFER_RESULT .*result 0xffffffff'
refute_log st1 'upload ended: received 885240'

cli_start twice update --station 192.0.2.11 --password-file "$OUT/pw" --yes
wait_printed twice 15 30
sleep 1
kill -INT "$CLI_PID"
sleep 0.3
kill -INT "$CLI_PID"
for i in $(seq 20); do kill -0 "$CLI_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$CLI_PID" 2>/dev/null && fail "still running 2 s after the second Ctrl-C"
wait "$CLI_PID"
RC=$?
CLI_PID=
expect_rc 130
for i in $(seq 40); do
    [ "$(grep -c 'upload connection closed' "$OUT/sim-st1.log")" = 2 ] && break
    sleep 0.1
done
[ "$(grep -c 'upload connection closed' "$OUT/sim-st1.log")" = 2 ] || fail "the second upload connection was not closed"
