#!/usr/bin/env bash
# Stations that cannot be updated, named with --station: one that accepts no update
# while it is updating (not listed; status 12), one listed although it reports an update
# in progress (the dialog's busy text; status 12), and one hardware address answering
# from two addresses (two simulators reporting the same id from .11 and .12; status 11).
# search --all-stations gives the not-listed ones with their reasons, the duplicate with
# both addresses; none gets more than the search's finds.
source "$(dirname "$0")/lib.sh"

DUPLICATE=02:00:c0:00:02:99
cli_lab_up 2
cli_add_address st1 192.0.2.13
cli_add_address st1 192.0.2.14
cli_sim st1 --station "twin1,ip=192.0.2.11,id=$DUPLICATE,password=kvz3170" \
            --station 'busy,ip=192.0.2.13,password=kvz3170,updatable=0,extended=0,updating=1' \
            --station 'listed-busy,ip=192.0.2.14,password=kvz3170,updating=1'
cli_sim st2 --station "twin2,ip=192.0.2.12,id=$DUPLICATE,password=kvz3170"

cli_run search search --all-stations --json
expect_rc 0
json_check search '[s["ip"] for s in j["stations"]] == ["192.0.2.14"] and len(j["not_listed"]) == 2'
json_check search '[({s["ip"], s["other_ip"]}, s["mac"]) for s in j["not_listed"] if s["reason"] == "duplicate-station-id"] ==
    [({"192.0.2.11", "192.0.2.12"}, "'$DUPLICATE'")]'
json_check search '[s["ip"] for s in j["not_listed"] if s["reason"] == "updating"] == ["192.0.2.13"]'

while read -r name station status outcome reason; do
    cli_run "$name" update --station "$station" --password-file "$OUT/pw" --yes --json
    expect_rc "$status"
    json_check "$name" '[(r["outcome"], r.get("reason", "-"), r["exit_status"], r["changed"]) for r in j["results"]] ==
        [("'"$outcome"'", "'"$reason"'", '"$status"', False)]'
done <<TABLE
twins       $DUPLICATE 11 not-eligible  duplicate-station-id
busy        192.0.2.13 12 not-eligible  updating
listed-busy 192.0.2.14 12 busy-updating -
TABLE
expect_printed listed-busy 20
expect_finds_only st1 0
expect_finds_only st2 0
