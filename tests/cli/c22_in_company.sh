#!/usr/bin/env bash
# Stations that others touch between this run's search and its update request. A run
# that reaches a station another run has updated meanwhile finds it current at the
# re-find and sends it nothing more (one upload per station); one that finds it being
# updated (by a run with locks of its own, as on another host) reports busy-updating.
# A refused password is asked once more after a fresh re-find before it counts; once a
# station has taken the password, a later station's own refusal fails that station
# alone and the run goes on.
source "$(dirname "$0")/lib.sh"

PLACE=$(mktemp -d -t cli-company.XXXXXX)
cli_on_exit() { [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null; rm -rf "$PLACE"; }
mkdir -m 700 "$PLACE/other-host"

cli_lab_up 1
for n in 12 13 14 15 16 17; do cli_add_address st1 "192.0.2.$n"; done
cli_sim st1 --station 'quick,ip=192.0.2.11,password=kvz3170,restart-delay=1' \
            --station 'slow,ip=192.0.2.12,password=kvz3170,restart-delay=8' \
            --station 'busy,ip=192.0.2.13,password=kvz3170,restart-delay=1,updating=while,rate=60000' \
            --station 'first,ip=192.0.2.14,password=kvz3170,restart-delay=6' \
            --station 'reseeded,ip=192.0.2.15,password=kvz3170,restart-delay=1,refuse-first=1' \
            --station 'good,ip=192.0.2.16,password=kvz3170,restart-delay=1' \
            --station 'own,ip=192.0.2.17,password=other,restart-delay=1'

uploads() { count_log st1 "$1 \\S+ .*upload connection from"; }

# --- Updated by another run on this host since the search: current, one upload.
cli_start first update --station 192.0.2.12 --station 192.0.2.11 --parallel 1 --password-file "$OUT/pw" --yes --json
wait_log st1 'slow .*CMD_UPDATE_REQUEST_EX .*password ok' 20
cli_run meanwhile update --station 192.0.2.11 --password-file "$OUT/pw" --yes --json
expect_rc 0
json_check meanwhile '[r["outcome"] for r in j["results"]] == ["updated"]'
cli_wait
expect_rc 0
json_check first '{r["station"]["ip"]: r["outcome"] for r in j["results"]} == {"192.0.2.12": "updated", "192.0.2.11": "current"}'
json_check first '[(r["identity_before"], r["changed"], r["reason"]) for r in j["results"] if r["outcome"] == "current"] ==
    [("KVZ-3170 2.03", False, "current")]'
[ "$(uploads quick)" = 1 ] || fail "quick took $(uploads quick) uploads"

# --- Being updated by a run with locks of its own: busy-updating, nothing sent to it.
cli_start company update --station 192.0.2.14 --station 192.0.2.13 --parallel 1 --password-file "$OUT/pw" --yes --json
wait_log st1 'first .*CMD_UPDATE_REQUEST_EX .*password ok' 20
KVZ3170_LOCK_DIR=$PLACE/other-host "$LAB_SH" exec "$LAB" pc "$CLI" update --station 192.0.2.13 \
    --password-file "$OUT/pw" --yes --json >"$OUT/other-host.out" 2>"$OUT/other-host.err" &
OTHER_PID=$!
cli_wait
expect_rc 12
json_check company '{r["station"]["ip"]: (r["outcome"], r["exit_status"], r["changed"]) for r in j["results"]} ==
    {"192.0.2.14": ("updated", 0, True), "192.0.2.13": ("busy-updating", 12, False)}'
wait "$OTHER_PID"
RC=$?
expect_rc 0
[ "$(uploads busy)" = 1 ] || fail "busy took $(uploads busy) uploads"
[ "$(count_log st1 'busy \S+ .*CMD_UPDATE_REQUEST')" = 1 ] || fail "busy got more than the other run's update request"

# --- A seed changed under the update request: asked once more, updated.
cli_run reseeded update --station 192.0.2.15 --password-file "$OUT/pw" --yes --json
expect_rc 0
json_check reseeded '[r["outcome"] for r in j["results"]] == ["updated"]'
[ "$(count_log st1 'reseeded \S+ .*CMD_UPDATE_REQUEST')" = 2 ] || fail "reseeded was not asked exactly twice"

# --- A station whose own password differs, after another took it: fails alone.
cli_run own update --station 192.0.2.16 --station 192.0.2.17 --password-file "$OUT/pw" --yes --json
expect_rc 10
json_check own '{r["station"]["ip"]: r["outcome"] for r in j["results"]} == {"192.0.2.16": "updated", "192.0.2.17": "wrong-password"}'
[ "$(count_log st1 'own \S+ .*CMD_UPDATE_REQUEST_EX .*password wrong')" = 2 ] || fail "own was not asked exactly twice"
