#!/usr/bin/env bash
# update --check sends nothing beyond the search and says what an update would do: a
# station at 2.02 would-update, one at the carried 2.03 is current (would-update with
# --force), another model's is not-eligible, and a name that no station answers to is
# not-found (status 3). No password is read and no question asked.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_add_address st1 192.0.2.13
cli_sim st1 --station 'old,ip=192.0.2.11,password=kvz3170' \
            --station 'new,ip=192.0.2.12,password=kvz3170,identity=KVZ-3170 2.03' \
            --station 'other,ip=192.0.2.13,password=kvz3170,model=53'

cli_run all update --check --all --json
expect_rc 0
json_check all 'j["command"] == "check"'
json_check all '{r["station"]["ip"]: (r["outcome"], r.get("reason")) for r in j["results"]} ==
    {"192.0.2.11": ("would-update", None), "192.0.2.12": ("current", "current"), "192.0.2.13": ("not-eligible", "other-model")}'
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

expect_finds_only st1 0
