#!/usr/bin/env bash
# --json output parsed and checked, and --all-stations explaining the stations that
# answered but are not listed: one of another model, one whose old reply carries no
# model code. Naming the other model's station gets its reason and status 11 without an
# update request; an update of one station chosen by name, reported as JSON.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_add_address st1 192.0.2.13
cli_sim st1 --station 'st1,ip=192.0.2.11,product=KVZ-3170 eligible,password=kvz3170,restart-delay=1' \
            --station 'st2,ip=192.0.2.12,product=KVZ-3170 model 53,model=53' \
            --station 'st3,ip=192.0.2.13,product=KVZ-3170 old reply,version=0x10001'

cli_run search search --json --all-stations
expect_rc 0
json_check search 'j["command"] == "search" and j["search"]["status"] == t(3, 1) and not j["search"]["ended_early"]'
json_check search '[s["ip"] for s in j["stations"]] == ["192.0.2.11"]'
json_check search 'j["stations"][0] == {"number": 1, "name": "KVZ-3170 eligible", "identity": "KVZ-3170 2.02",
    "ip": "192.0.2.11", "mac": "02:00:c0:00:02:0b", "model": 52, "current": False, "decision": "would-update"}'
# What the program carries and which program wrote the report: the collection reads them
# instead of the --version text.
json_check search 'j["carried_identity"] == "KVZ-3170 2.03" and j["program_version"] == "'"$(cat "$REPO_DIR/VERSION")"'"'
json_check search '{s["ip"]: s["reason"] for s in j["not_listed"]} == {"192.0.2.12": "other-model", "192.0.2.13": "no-catalogue-row"}'
json_check search '"model code 53" in [s for s in j["not_listed"] if s["ip"] == "192.0.2.12"][0]["explanation"]'

cli_run plain search --all-stations
expect_rc 0
grep -qE '^ +KVZ-3170 model 53 .*192\.0\.2\.12 .*another model: model code 53' "$OUT/plain.out" ||
    fail "no reason for the other model: $(cat "$OUT/plain.out")"

cli_run refused update --station 192.0.2.12 --password-file "$OUT/pw" --yes --json
expect_rc 11
json_check refused 'j["exit_status"] == 11 and len(j["results"]) == 1'
json_check refused '{k: j["results"][0][k] for k in ("outcome", "reason", "exit_status", "changed")} ==
    {"outcome": "not-eligible", "reason": "other-model", "exit_status": 11, "changed": False}'
json_check refused 'j["results"][0]["station"]["ip"] == "192.0.2.12" and "number" not in j["results"][0]["station"]'
refute_log st1 'CMD_UPDATE_REQUEST'

cli_run update update --station 'KVZ-3170 eligible' --password-file "$OUT/pw" --yes --json
expect_rc 0
json_check update 'j["command"] == "update" and j["exit_status"] == 0 and len(j["results"]) == 1'
json_check update 'j["results"][0]["outcome"] == "updated" and j["results"][0]["text"] == t(27) and j["results"][0]["changed"]'
json_check update 'j["results"][0]["identity_before"] == "KVZ-3170 2.02" and j["results"][0]["identity_after"] == "KVZ-3170 2.03"'
json_check update 'j["results"][0]["station"]["ip"] == "192.0.2.11" and j["results"][0]["seconds"] > 0'
expect_image_received st1
