#!/usr/bin/env bash
# Two runs on one host naming the same station: while the first updates it, the second
# finds it locked, says so, ends with status 9 and sends it nothing beyond its search;
# the station sees one update only, and the first run ends updated.
source "$(dirname "$0")/lib.sh"

cli_on_exit() { [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null; }

cli_lab_up 1
# Every answer a second late: the first run holds the station for seconds after its
# update request was taken, while the second one searches. (The second run's find must
# not come between the first run's find and its update request: the station checks the
# password with the seed of its latest answer.)
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,restart-delay=2,delay=1000'

cli_start first update --station 192.0.2.11 --password-file "$OUT/pw" --yes --json
wait_log st1 'CMD_UPDATE_REQUEST_EX .*password ok' 20
mark=$(log_mark st1)
cli_run second update --station 02:00:c0:00:02:0b --password-file "$OUT/pw" --yes --json
expect_rc 9
json_check second '[(r["outcome"], r["reason"], r["exit_status"], r["changed"]) for r in j["results"]] ==
    [("locked", "locked", 9, False)]'
json_check second '"another run on this host is updating it" in j["results"][0]["explanation"]'
lock=$KVZ3170_LOCK_DIR/kvz3170-update-0200c000020b.lock
grep -qF "LuminaGate st1 (192.0.2.11): not updated: another run on this host is updating it ($lock)" "$OUT/second.err" ||
    fail "no clear message: $(cat "$OUT/second.err")"

cli_wait
expect_rc 0
json_check first 'j["results"][0]["outcome"] == "updated"'
# The first run's requests all come from its one port; the second run's are the search's.
port=$(grep -oE 'CMD_UPDATE_REQUEST_EX from 192\.0\.2\.1:[0-9]+' "$OUT/sim-st1.log" | cut -d: -f2)
others=$(log_since st1 "$mark" | grep -E 'CMD_' | grep -vF "192.0.2.1:$port" | grep -vE 'CMD_FIND \(to all\)')
[ -z "$others" ] || fail "the second run sent more than its search: $others"
[ "$(count_log st1 'CMD_UPDATE_REQUEST')" = 1 ] || fail "more than one update request"
[ "$(count_log st1 'upload connection from')" = 1 ] || fail "more than one upload"
