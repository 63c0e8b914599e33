#!/usr/bin/env bash
# A password the station could not take whole is refused with status 2 before anything
# is sent: empty, more than 8 bytes (a Japanese character takes two), characters code
# page 932 lacks, or a variable that is not set. From a file, the environment or
# standard input it is read before the search, so the station hears nothing at all. An
# 8-byte password from --password-env updates the station. While a run holds the
# password it leaves no core dump and cannot be traced, and the variable is gone from its
# environment; a password file others can read gets a warning, in the JSON too.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170x,restart-delay=2'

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

# A run as an ordinary user, looked at while it waits for the station's restart. Its
# /proc files belong to root once it is not dumpable (they are the user's otherwise).
PLACE=$(mktemp -d -t cli-pw.XXXXXX)
cli_on_exit() { [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null; rm -rf "$PLACE"; }
chmod 755 "$PLACE"
install -d -o nobody -m 755 "$PLACE/locks"
CLI_ENV="KVZ_PW=kvz3170x KVZ3170_LOCK_DIR=$PLACE/locks" \
    CLI_AS="setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all" \
    cli_start held update --station 192.0.2.11 --password-env KVZ_PW --yes --force --json
wait_log st1 'upload ended' 20 "$(log_mark st1)"
[ "$(stat -c %U "/proc/$CLI_PID/environ")" = root ] || fail "the run is dumpable: /proc/$CLI_PID belongs to $(stat -c %U "/proc/$CLI_PID/environ")"
grep -qE '^Max core file size +0 +0 ' "/proc/$CLI_PID/limits" || fail "core dumps allowed: $(grep core "/proc/$CLI_PID/limits")"
tr '\0' '\n' <"/proc/$CLI_PID/environ" | grep -q '^KVZ_PW=' && fail "the password is still in the environment"
# (CLI_ENV, the scenario's own setting, reaches the program's environment as well.)
tr '\0' '\n' <"/proc/$CLI_PID/environ" | grep -v '^CLI_ENV=' | grep -q 'kvz3170x' &&
    fail "the password's bytes are still in the environment: $(tr '\0' ' ' <"/proc/$CLI_PID/environ")"
cli_wait
expect_rc 0

# A password file that others can read: used, with a warning.
cp "$OUT/pw" "$OUT/pw-open" && echo kvz3170x >"$OUT/pw-open" && chmod 644 "$OUT/pw-open"
cli_run open update --station 192.0.2.11 --password-file "$OUT/pw-open" --yes --force --json
expect_rc 0
json_check open '[w for w in j["warnings"] if "can be read by others than its owner (mode 0644)" in w] != []'
grep -q "warning: the password file .* can be read by others" "$OUT/open.err" || fail "no warning on standard error"
