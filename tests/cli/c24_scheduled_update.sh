#!/usr/bin/env bash
# The scheduled update as the service manager runs it: the shipped service's ExecStart=
# line, its variables expanded from the run's environment as systemd does (${NAME} within
# a word, $NAME alone split into words), run in a session of its own (no terminal) with
# standard input /dev/null, an environment of nothing but what systemd sets (the
# credentials directory, JOURNAL_STREAM naming standard error, the unit's Environment=),
# standard output to the state file. Two sites at once, each a lab: at one the credential
# is the stations' password and both stations are updated, the state file is the JSON
# report, the status 0, and the password is on no command line and in no environment
# while the run holds it; at the other the password is wrong, and the run fails (10)
# with an error line. When the program marks its lines for the journal (<N> before
# each), every line is marked and only the failing site has errors.
source "$(dirname "$0")/lib.sh"

SERVICE=$REPO_DIR/packaging/systemd/kvz3170-update.service
PASSWORD=Tz4kq9Wm
WRONG_LAB=${LAB}w

# --- The command line, as the unit says it.
[ "$(grep -c '^ExecStart=' "$SERVICE")" = 1 ] || fail "$SERVICE has not one ExecStart= line"
exec_start=$(sed -n 's/^ExecStart=//p' "$SERVICE")
[[ "$exec_start" != *[\"\'\\%]* ]] || fail "ExecStart= quotes, escapes or names specifiers, which this scenario does not read: $exec_start"
read -ra unit_words <<<"$exec_start"
# A prefix such as "-" (failure ignored) or "+" (no sandbox) would change what the unit's
# result means.
[ "${unit_words[0]}" = /usr/bin/kvz3170-update ] || fail "ExecStart= runs '${unit_words[0]}', not /usr/bin/kvz3170-update"
! grep -qE '^(SuccessExitStatus|RestartPreventExitStatus)=' "$SERVICE" ||
    fail "the service takes failing statuses for success: $(grep -E 'ExitStatus=' "$SERVICE")"

# unit_command NAME=VALUE...: COMMAND, the ExecStart= words for the build's program with
# the variables of that environment expanded.
unit_command() {
    local -A values=()
    local pair word name split
    for pair in "$@"; do values[${pair%%=*}]=${pair#*=}; done
    COMMAND=("$CLI")
    for word in "${unit_words[@]:1}"; do
        if [[ "$word" =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
            read -ra split <<<"${values[${BASH_REMATCH[1]}]:-}"
            COMMAND+=("${split[@]}")
            continue
        fi
        while [[ "$word" =~ \$\{([A-Za-z_][A-Za-z0-9_]*)\} ]]; do
            name=${BASH_REMATCH[1]}
            word=${word//"\${$name}"/${values[$name]:-}}
        done
        [[ "$word" != *\$* ]] || fail "ExecStart= has '$word', which this scenario cannot expand"
        COMMAND+=("$word")
    done
}

declare -A UNIT_PID=()

# start_as_unit NAME LAB PASSWORD OPTIONS: the unit's run on LAB's pc, the credential
# holding PASSWORD; NAME.out is its state file, NAME.err its journal stream. The two
# sites are two hosts, each with station locks of its own in the scenario's folder.
start_as_unit() {
    local name=$1 lab=$2 credentials=$OUT/credentials-$1/kvz3170-update.service locks=$OUT/locks-$1
    mkdir -p "$credentials" "$locks" && chmod 700 "$credentials" "$locks" || fail "cannot make $credentials"
    (umask 277 && printf '%s\n' "$3" >"$credentials/password") || fail "cannot write the credential"
    : >"$OUT/$name.err"
    local environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
        INVOCATION_ID="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" CREDENTIALS_DIRECTORY="$credentials"
        JOURNAL_STREAM="$(stat -c %d:%i "$OUT/$name.err")" KVZ3170_UPDATE_OPTIONS="$4" KVZ3170_LOCK_DIR="$locks")
    unit_command "${environment[@]}"
    log "as the unit on $lab: ${COMMAND[*]}"
    (
        umask 077
        exec "$LAB_SH" exec "$lab" pc setsid env -i "${environment[@]}" "${COMMAND[@]}" \
            </dev/null >"$OUT/$name.out" 2>>"$OUT/$name.err"
    ) &
    UNIT_PID[$name]=$!
}

# wait_unit NAME: RC is the run's status; its state file must be the JSON report.
wait_unit() {
    wait "${UNIT_PID[$1]}"
    RC=$?
    unset "UNIT_PID[$1]"
    log "exit status $RC ($1)"
    expect_schema "$1" --required
}

# expect_secret_kept PID: the run has no terminal and the password is in nobody's command
# line (the simulators' own aside) and not in the run's environment.
expect_secret_kept() {
    local pid=$1 proc sims=" ${CLI_SIM_PIDS[*]} "
    [ "$(cat "/proc/$pid/comm")" = kvz3170-update ] || fail "process $pid is $(cat "/proc/$pid/comm"), not the program"
    read -r -a fields <"/proc/$pid/stat"
    [ "${fields[5]}" = "$pid" ] && [ "${fields[6]}" = 0 ] ||
        fail "the run is not alone in a session without a terminal (session ${fields[5]}, tty ${fields[6]})"
    for proc in /proc/[0-9]*; do
        [[ "$sims" == *" ${proc#/proc/} "* ]] && continue
        grep -qaF -- "$PASSWORD" "$proc/cmdline" 2>/dev/null && fail "the password is on the command line of $proc: $(tr '\0' ' ' <"$proc/cmdline")"
    done
    tr '\0' '\n' <"/proc/$pid/environ" | grep -q '^CREDENTIALS_DIRECTORY=' || fail "no CREDENTIALS_DIRECTORY in the run's environment"
    ! grep -qaF -- "$PASSWORD" "/proc/$pid/environ" || fail "the password is in the run's environment"
}

# expect_journal_lines NAME [ERROR]: when the program marks its lines with journal
# priorities, every line is marked, and the line that matches ERROR is at err (<3>) or
# above; with no ERROR, no line is.
expect_journal_lines() {
    local err=$OUT/$1.err
    if ! grep -qE '^<[0-7]>' "$err"; then
        log "$1: no line marked with a journal priority"
        return
    fi
    ! grep -qvE '^(<[0-7]>|$)' "$err" || fail "$1: lines without a priority: $(grep -vE '^(<[0-7]>|$)' "$err" | head -3)"
    if [ -n "${2:-}" ]; then
        grep -qE "^<[0-3]>.*$2" "$err" || fail "$1: the line /$2/ is not an error: $(grep -E "$2" "$err")"
    else
        ! grep -qE '^<[0-3]>' "$err" || fail "$1: errors in a run that failed nothing: $(grep -E '^<[0-3]>' "$err" | head -3)"
    fi
}

cli_on_exit() {
    local pid
    for pid in "${UNIT_PID[@]}"; do kill "$pid" 2>/dev/null; done
    "$LAB_SH" down "$WRONG_LAB" >/dev/null 2>&1
}

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_sim st1 --station "st1,ip=192.0.2.11,password=$PASSWORD,restart-delay=2" \
            --station "st2,ip=192.0.2.12,password=$PASSWORD,restart-delay=2"
"$LAB_SH" up "$WRONG_LAB" 1 || fail "lab $WRONG_LAB did not come up"
LAB=$WRONG_LAB lab_start_ready "$OUT/sim-wrong.log" st1 "$SIM" --station 'st1,ip=192.0.2.11,password=other'
CLI_SIM_PIDS+=("$LAB_SIM_PID")

start_as_unit right "$LAB" "$PASSWORD" '--expect 2'
start_as_unit wrong "$WRONG_LAB" "$PASSWORD" ''

wait_log st1 'upload ended' 25
expect_secret_kept "${UNIT_PID[right]}"
wait_unit right
expect_rc 0
json_check right 'j["exit_status"] == 0 and j["expected"] == {"stations": 2, "answered": 2, "missing": 0}'
json_check right 'sorted(r["outcome"] for r in j["results"]) == ["updated", "updated"] and not j.get("warnings")'
[ "$(count_log st1 "upload ended: .*crc ok, sha256 $(sha256sum "$FIRMWARE" | cut -d' ' -f1)")" = 2 ] ||
    fail "not both stations got the image: $(grep 'upload ended' "$OUT/sim-st1.log")"
expect_journal_lines right

wait_unit wrong
expect_rc 10
json_check wrong 'j["exit_status"] == 10 and [r["outcome"] for r in j["results"]] == ["wrong-password"]'
grep -qE '192\.0\.2\.11.*wrong-password' "$OUT/wrong.err" || fail "no line on the wrong password: $(tail -5 "$OUT/wrong.err")"
expect_journal_lines wrong '192\.0\.2\.11.*wrong-password'
