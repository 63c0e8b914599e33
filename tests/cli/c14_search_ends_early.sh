#!/usr/bin/env bash
# Named stations answer at once: the search ends through its cancel as soon as both
# named stations have answered, far short of its 9.3 s, and the update goes on from what
# was heard; --full-search waits the whole search all the same.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,restart-delay=1' \
            --station 'st2,ip=192.0.2.12,password=kvz3170,restart-delay=1'

cli_run early update --station 192.0.2.11 --station 192.0.2.12 --password-file "$OUT/pw" --yes --json
expect_rc 0
json_check early 'j["search"]["ended_early"] and j["search"]["seconds"] < 5'
json_check early '[r["outcome"] for r in j["results"]] == ["updated", "updated"]'

cli_run full update --check --force --full-search --station 192.0.2.11 --station 192.0.2.12 --json
expect_rc 0
json_check full 'not j["search"]["ended_early"] and j["search"]["seconds"] >= 9'
json_check full '[r["outcome"] for r in j["results"]] == ["would-update", "would-update"]'
