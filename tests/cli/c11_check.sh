#!/usr/bin/env bash
# update --check sends nothing beyond the search and says what an update would do: a
# station at 2.02 would-update, one at the carried 2.03 is current (would-update with
# --force), another model's is not-eligible, one that reports an update in progress is
# busy-updating as the update itself reports it (status 12), and a name that no station
# answers to is not-found (status 3). No password is read and no question asked.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_add_address st1 192.0.2.13
cli_add_address st1 192.0.2.14
cli_sim st1 --station 'old,ip=192.0.2.11,password=kvz3170' \
            --station 'new,ip=192.0.2.12,password=kvz3170,identity=KVZ-3170 2.03' \
            --station 'other,ip=192.0.2.13,password=kvz3170,model=53' \
            --station 'busy,ip=192.0.2.14,password=kvz3170,updating=1'

cli_run all update --check --all --json
expect_rc 12
json_check all 'j["command"] == "check"'
json_check all '{r["station"]["ip"]: (r["outcome"], r.get("reason")) for r in j["results"]} ==
    {"192.0.2.11": ("would-update", None), "192.0.2.12": ("current", "current"), "192.0.2.13": ("not-eligible", "other-model"),
     "192.0.2.14": ("busy-updating", None)}'
json_check all 'not any(r["changed"] for r in j["results"])'

cli_run named update --check --station 192.0.2.11 --station 192.0.2.99 --json
expect_rc 3
json_check named '[(r["station"], r["exit_status"]) for r in j["results"] if r["outcome"] == "not-found"] == [({"named": "192.0.2.99"}, 3)]'
json_check named '[r["station"]["ip"] for r in j["results"] if r["outcome"] == "would-update"] == ["192.0.2.11"]'
json_check named 'not j["search"]["ended_early"]'

cli_run forced update --check --force --station 'LuminaGate new' --station 192.0.2.11
expect_rc 0
expect_summary forced 'LuminaGate new' 192.0.2.12 would-update
expect_summary forced 'LuminaGate old' 192.0.2.11 would-update

# The update itself says the same of the busy station, and sends it nothing either.
cli_run busy update --station 192.0.2.14 --password-file "$OUT/pw" --yes --json
expect_rc 12
json_check busy '[(r["outcome"], r["exit_status"]) for r in j["results"]] == [("busy-updating", 12)]'

expect_finds_only st1 0
