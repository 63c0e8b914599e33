#!/usr/bin/env bash
# A wrong password, given on standard input: text 13, its own exit status, nothing
# uploaded, and the summary says wrong-password. The station is chosen by its hardware
# address, written with dashes and in capitals.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_sim st1 --station 'st1,ip=192.0.2.11,password=secret'
echo 'notsecr' >"$OUT/stdin"
CLI_STDIN=$OUT/stdin cli_run update update --station 02-00-C0-00-02-0B --password-stdin --yes
expect_rc 10
expect_printed update 13
expect_summary update 'LuminaGate st1' 192.0.2.11 wrong-password
expect_log st1 'CMD_UPDATE_REQUEST_EX .*password wrong'
refute_log st1 'upload connection'
