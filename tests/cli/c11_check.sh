#!/usr/bin/env bash
# update --check sends nothing beyond the search and says what an update would do: a
# station at 2.02 would-update, one at the carried 2.03 is current (would-update with
# --force), another model's is not-eligible, one that reports an update in progress is
# busy-updating as the update itself reports it (status 12), and a name that no station
# answers to is not-found (status 3). No password is read and no question asked. Then
# the update of every station, kind by kind, comes to what --check said of it: the same
# outcome (updated for would-update) and the same exit status.
source "$(dirname "$0")/lib.sh"

cli_lab_up 2
for address in 192.0.2.13 192.0.2.14 192.0.2.15 192.0.2.16; do cli_add_address st1 $address; done
cli_add_address st2 192.0.2.17
TWINS=02:00:c0:00:02:99
cli_sim st1 --station 'old,ip=192.0.2.11,password=kvz3170,restart-delay=1' \
            --station 'other,ip=192.0.2.13,password=kvz3170,model=53' \
            --station 'busy,ip=192.0.2.14,password=kvz3170,updating=1' \
            --station 'fixed,ip=192.0.2.15,password=kvz3170,updatable=0,extended=0' \
            --station "twin1,ip=192.0.2.16,password=kvz3170,id=$TWINS"
cli_sim st2 --station 'new,ip=192.0.2.12,password=kvz3170,identity=KVZ-3170 2.03' \
            --station "twin2,ip=192.0.2.17,password=kvz3170,id=$TWINS"

cli_run all update --check --all --json
expect_rc 12
json_check all 'j["command"] == "check"'
# The twins answer from .16 and .17: the search names the pair by whichever came first.
json_check all '{r["station"]["ip"].replace(".17", ".16"): (r["outcome"], r.get("reason")) for r in j["results"]} ==
    {"192.0.2.11": ("would-update", None), "192.0.2.12": ("current", "current"), "192.0.2.13": ("not-eligible", "other-model"),
     "192.0.2.14": ("busy-updating", None), "192.0.2.15": ("not-eligible", "not-updatable"),
     "192.0.2.16": ("not-eligible", "duplicate-station-id")}'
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
expect_finds_only st2 0

# The updates themselves, on the same stations: each as --check said.
cli_run real update --all --password-file "$OUT/pw" --yes --json
expect_rc 12
python3 - "$OUT/all.out" "$OUT/real.out" <<'PY' || fail "the update did not come to what --check said"
import json, sys
check, real = (json.load(open(path, encoding="utf-8")) for path in sys.argv[1:3])
def kinds(report, predicted):
    out = {}
    for r in report["results"]:
        outcome = r["outcome"]
        if not predicted and outcome == "updated":
            outcome = "would-update"
        out[r["station"]["mac"]] = (outcome, r.get("reason"), r["exit_status"])
    return out
said, done = kinds(check, True), kinds(real, False)
for mac in sorted(set(said) | set(done)):
    print(mac, "check:", said.get(mac), "update:", done.get(mac))
sys.exit(0 if said == done and len(said) == 6 else 1)
PY
