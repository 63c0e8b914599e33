#!/usr/bin/env bash
# A wrong password with --all over four stations and --parallel 4: one station gets the
# update request and refuses it, and refuses it again when asked once more after a fresh
# re-find; no other is sent anything beyond the search, each is not-attempted because
# of the wrong password, and the run ends with status 10.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
sims=()
for n in 11 12 13 14; do
    [ "$n" = 11 ] || cli_add_address st1 "192.0.2.$n"
    sims+=(--station "s$n,ip=192.0.2.$n,password=kvz3170")
done
cli_sim st1 "${sims[@]}"
echo wrongpw >"$OUT/wrong"

cli_run all update --all --parallel 4 --password-file "$OUT/wrong" --yes --json
expect_rc 10
json_check all 'len(j["results"]) == 4 and j["exit_status"] == 10'
json_check all '[r["outcome"] for r in j["results"]].count("wrong-password") == 1'
json_check all 'all(r["reason"] == "wrong-password" and r["exit_status"] == 0
    for r in j["results"] if r["outcome"] == "not-attempted")'
json_check all 'sorted(r["outcome"] for r in j["results"]) == ["not-attempted"] * 3 + ["wrong-password"]'
json_check all 'not any(r["changed"] for r in j["results"])'
[ "$(count_log st1 'CMD_UPDATE_REQUEST_EX .*password wrong')" = 2 ] ||
    fail "not two refused update requests: $(grep CMD_UPDATE "$OUT/sim-st1.log")"
tried=$(grep -oE 's1[0-9] 192\.0\.2\.1[0-9]: CMD_UPDATE_REQUEST' "$OUT/sim-st1.log" | cut -d' ' -f1 | sort -u)
[ "$(wc -w <<<"$tried")" = 1 ] || fail "update requests to more than one station: $tried"
for n in 11 12 13 14; do
    [ "s$n" = "$tried" ] || expect_finds_only st1 0 "s$n"
done
