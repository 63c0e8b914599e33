#!/usr/bin/env bash
# The first SIGTERM or SIGHUP takes the cancel route and the JSON is still written:
# during the upload the station is asked for the transfer result and the outcome is
# upload-cancelled (status 130); during the wait for the restart, after the station took
# the image, it is accepted-restart-not-confirmed (status 17); during the search, the
# search ends at once (status 130).
source "$(dirname "$0")/lib.sh"

cli_on_exit() { [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null; }

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_sim st1 --station 'slow,ip=192.0.2.11,password=kvz3170,rate=20000,rcvbuf=8192' \
            --station 'late,ip=192.0.2.12,password=kvz3170,restart-delay=60'

cli_start upload update --station 192.0.2.11 --password-file "$OUT/pw" --yes --json
wait_log st1 'slow .*upload connection from' 20
sleep 1
kill -TERM "$CLI_PID"
cli_wait
expect_rc 130
json_check upload 'j["interrupted"] and j["exit_status"] == 130'
json_check upload '[(r["outcome"], r["exit_status"], r["changed"]) for r in j["results"]] == [("upload-cancelled", 130, False)]'
expect_log st1 'slow .*CMD_TRANSFER_RESULT .*result 0xffffffff'
refute_log st1 'slow .*upload ended: received 885240'

cli_start restart update --station 192.0.2.12 --password-file "$OUT/pw" --yes --json
wait_log st1 'late .*writing the image and restarting' 20
sleep 0.5
kill -TERM "$CLI_PID"
cli_wait
expect_rc 17
json_check restart 'j["interrupted"] and j["exit_status"] == 17'
json_check restart '[(r["outcome"], r["exit_status"], r["changed"]) for r in j["results"]] ==
    [("accepted-restart-not-confirmed", 17, True)]'

mark=$(log_mark st1)
cli_start search search --json
wait_log st1 'CMD_FIND \(to all\)' 10 "$mark"
kill -HUP "$CLI_PID"
cli_wait
expect_rc 130
json_check search 'j["interrupted"] and j["exit_status"] == 130 and j["search"]["seconds"] < 5'
