#!/usr/bin/env bash
# A password the station could not take whole is refused with status 2 before anything
# is sent: empty, more than 8 bytes (a Japanese character takes two), characters code
# page 932 lacks, or a variable that is not set. From a file, the environment or
# standard input it is read before the search, so the station hears nothing at all. An
# 8-byte password from --password-env updates the station.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170x,restart-delay=1'

# refused NAME ERROR ARGS...: status 2, ERROR in the JSON's error, nothing sent.
refused() {
    local name=$1 error=$2 mark
    shift 2
    mark=$(log_mark st1)
    cli_run "$name" update --station 192.0.2.11 --yes --json "$@"
    expect_rc 2
    json_check "$name" 'j["exit_status"] == 2 and "search" not in j and "'"$error"'" in j["error"]'
    expect_nothing_since st1 "$mark"
}

printf '' >"$OUT/empty"
printf '123456789\n' >"$OUT/nine"
refused empty-file 'the password is empty' --password-file "$OUT/empty"
refused nine-file 'the password is 9 bytes long' --password-file "$OUT/nine"
CLI_STDIN=/dev/null refused empty-stdin 'the password is empty' --password-stdin
CLI_ENV='KVZ_PW=123456789' refused nine-env 'the password is 9 bytes long' --password-env KVZ_PW
CLI_ENV='KVZ_PW=パスワード' refused kana-env 'the password is 10 bytes long' --password-env KVZ_PW
CLI_ENV='KVZ_PW=pw😀' refused emoji-env 'code page 932' --password-env KVZ_PW
refused unset-env 'the environment variable KVZ_UNSET is not set' --password-env KVZ_UNSET

CLI_ENV='KVZ_PW=kvz3170x' cli_run env update --station 192.0.2.11 --password-env KVZ_PW --yes --json
expect_rc 0
json_check env 'j["results"][0]["outcome"] == "updated"'
expect_log st1 'CMD_UPDATE_REQUEST_EX .*password ok'
