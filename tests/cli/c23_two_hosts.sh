#!/usr/bin/env bash
# Two hosts of one segment updating at once, each with station locks of its own as two
# machines have: no station takes a second image, and each host says what became of
# every station. The host that comes second to a station finds it current (the other
# host's update is done), busy-updating (it reports an update in progress) or
# unreachable (silent while it restarts).
#
# Nothing but the station's seed stands between the hosts: every find is answered with a
# fresh one, and an update request counts only with the seed of the latest answer. Both
# hosts' re-finds may be answered before either update request arrives (within a
# millisecond when they start together; the last part makes it certain with late
# replies). Then the request of the host answered first is refused, that host asks once
# more after a re-find of its own, and this re-find shows the update in progress. As
# the station takes requests one at a time, no order of them lets it accept a second
# image. Only if the other host's finds came between both re-finds and requests of one
# host would that host be refused twice and end with wrong-password; the checks do not
# allow for that.
source "$(dirname "$0")/lib.sh"

cli_on_exit() { cli_end_started; }

cli_lab_up_pcs 2 1

station_name() { echo "s${1##*.}"; }
uploads() { count_log st1 "$(station_name "$1") \\S+ .*upload connection from"; }

# outcomes NAME: "IP OUTCOME" a line for each station of that run's report.
outcomes() {
    python3 -c 'import json, sys
for r in json.load(open(sys.argv[1], encoding="utf-8"))["results"]:
    print(r["station"]["ip"], r["outcome"])' "$OUT/$1.out" || fail "no results in $1"
}

# tally NAME: "OUTCOME COUNT, ..." of that run, for the log.
tally() { outcomes "$1" | awk '{ print $2 }' | sort | uniq -c | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }'; }

# both NAME1 NAME2 ARGS...: the program with these arguments on pc (NAME1) and on pc2
# (NAME2), the second DELAY seconds (default none) after the first; waits for both and
# logs what each said.
both() {
    local first=$1 second=$2 name
    shift 2
    cli_start_on pc "$first" "$@"
    sleep "${DELAY:-0}"
    cli_start_on pc2 "$second" "$@"
    for name in "$first" "$second"; do
        cli_wait_for "$name"
        # A host's exit status is its worst station's.
        json_check "$name" "j['exit_status'] == $RC == max(r['exit_status'] for r in j['results'])"
        log "$name: exit status $RC, $(tally "$name")"
    done
}

# expect_once NAME1 NAME2 IP...: each station took one upload, is in both reports, and
# is updated in exactly one of them; the other has it current, busy-updating or
# unreachable.
expect_once() {
    local first=$1 second=$2 ip pair
    shift 2
    for ip in "$@"; do
        [ "$(uploads "$ip")" = 1 ] || fail "$ip took $(uploads "$ip") uploads"
        pair=$( (outcomes "$first"; outcomes "$second") | awk -v ip="$ip" '$1 == ip { print $2 }' | sort | xargs)
        case "$pair" in
            "busy-updating updated" | "current updated" | "unreachable updated") ;;
            *) fail "$ip: '$pair' in $first and $second" ;;
        esac
    done
}

# --- Six stations, --all on both hosts, pc2 1.5 s after pc: both searches hear every
# station at its old version, and pc updates each before pc2 comes to it. Three
# stations take their image slowly (about 9 s), so that pc2 finds them being updated;
# the others are restarting or running the new version by then.
SIX=(192.0.2.11 192.0.2.12 192.0.2.13 192.0.2.14 192.0.2.15 192.0.2.16)
for ip in "${SIX[@]:1}"; do cli_add_address st1 "$ip"; done
config=()
for i in "${!SIX[@]}"; do
    ip=${SIX[$i]}
    slow=
    [ $((i % 2)) = 0 ] && slow=,rate=100000
    config+=(--station "$(station_name "$ip"),ip=$ip,password=kvz3170,updating=while,restart-delay=$((2 + i % 3))$slow")
done
cli_sim st1 "${config[@]}"

DELAY=1.5 both all all-pc2 update --all --password-file "$OUT/pw" --yes --json
for name in all all-pc2; do
    json_check "$name" 'sorted(r["station"]["ip"] for r in j["results"]) == ['"$(printf '"%s",' "${SIX[@]}")"']'
done
expect_once all all-pc2 "${SIX[@]}"
# The second host is a host of its own: its requests come from its own address, and
# its locks are elsewhere.
expect_log st1 'CMD_FIND \(to this station\) from 192\.0\.2\.2:'
[ -d "$OUT/locks-pc2" ] || fail "pc2 had no lock directory of its own"

# The rest: two stations of their own, in a station-sim of their own.
kill "${CLI_SIM_PIDS[0]}" && wait "${CLI_SIM_PIDS[0]}" 2>/dev/null
CLI_SIM_PIDS=()
mv "$OUT/sim-st1.log" "$OUT/sim-st1-six.log"
cli_sim st1 --station 's11,ip=192.0.2.11,password=kvz3170,updating=while,restart-delay=3' \
            --station 's12,ip=192.0.2.12,password=kvz3170,updating=while,restart-delay=2,delay=1000'

# --- Both hosts name one station at the same moment.
both one one-pc2 update --station 192.0.2.11 --password-file "$OUT/pw" --yes --json
expect_once one one-pc2 192.0.2.11
log "update requests refused at s11: $(count_log st1 's11 \S+ .*CMD_UPDATE_REQUEST.*password wrong')"

# --- The same with every reply a second late: both re-finds are answered before either
# update request comes. One request carries a stale seed and is refused; its host asks
# once more, and the station says it is being updated.
both raced raced-pc2 update --station 192.0.2.12 --password-file "$OUT/pw" --yes --json
expect_once raced raced-pc2 192.0.2.12
[ "$(count_log st1 's12 \S+ .*CMD_UPDATE_REQUEST.*password wrong')" = 1 ] || fail "not exactly one stale update request"
[ "$( (outcomes raced; outcomes raced-pc2) | awk '{ print $2 }' | sort | xargs)" = "busy-updating updated" ] ||
    fail "the refused host did not find s12 being updated"
