#!/usr/bin/env bash
# Stations that never answer the search. Five stations on one segment, of which "gone"
# drops every request: --all cannot know of it, --expect 5 can (4 answered, the other
# model's station counted too: status 6, the line, "expected" in the JSON), and while
# fewer than 5 have answered a named station does not end the search early. A stations
# file names stations by address alone: "gone" is not-found even though the poser
# station's name is gone's address, and a file that holds anything but addresses is
# refused with the line named, before anything is sent. Last, the stations that answered
# are updated all the same, and the shortfall still decides the status.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
for address in 192.0.2.12 192.0.2.13 192.0.2.14 192.0.2.15; do cli_add_address st1 "$address"; done
cli_sim st1 --station 'old,ip=192.0.2.11,password=kvz3170,restart-delay=1' \
            --station 'new,ip=192.0.2.12,password=kvz3170,identity=KVZ-3170 2.03' \
            --station 'gone,ip=192.0.2.13,password=kvz3170,drop-rate=1' \
            --station 'other,ip=192.0.2.14,password=kvz3170,model=53' \
            --station 'poser,ip=192.0.2.15,password=kvz3170,product=192.0.2.13,restart-delay=1'
NEW_MAC=02-00-C0-00-02-0C  # new's, as some inventories write it
SHORTFALL='expected 5 stations, 4 answered: 1 missing (a station restarting after an update does not answer'

cli_run all update --check --all --expect 5 --json
expect_rc 6
json_check all 'j["expected"] == {"stations": 5, "answered": 4, "missing": 1} and j["exit_status"] == 6'
json_check all '{r["station"]["ip"]: (r["outcome"], r["exit_status"]) for r in j["results"]} ==
    {"192.0.2.11": ("would-update", 0), "192.0.2.12": ("current", 0), "192.0.2.14": ("not-eligible", 0),
     "192.0.2.15": ("would-update", 0)}'
grep -qF "$SHORTFALL" "$OUT/all.err" || fail "no shortfall line: $(tail -3 "$OUT/all.err")"

cli_run search search --expect 5
expect_rc 6
tail -n 1 "$OUT/search.out" | grep -qF "$SHORTFALL" || fail "search does not end with the shortfall: $(tail -3 "$OUT/search.out")"

# A named station that answers at once ends the search only once --expect stations have.
while read -r name expect status early; do
    cli_run "$name" update --check --station 192.0.2.11 --expect "$expect" --json
    expect_rc "$status"
    json_check "$name" 'j["search"]["ended_early"] == '"$early"' and (j["search"]["seconds"] < 5) == '"$early"
    json_check "$name" 'j["expected"]["missing"] == '"$expect"' - 4 and [r["outcome"] for r in j["results"]] == ["would-update"]'
    if [ "$status" = 0 ] && grep -qF 'expected 4 stations' "$OUT/$name.err"; then fail "$name reports a shortfall"; fi
done <<TABLE
enough    4 0 True
too-few   5 6 False
TABLE

# Comments, blank lines, spaces around, a hardware address in capitals with "-", and
# 192.0.2.11 given both there and with --station: one result for it.
printf '# site A\n\n192.0.2.11   # old\n%s\n\t192.0.2.13\t# gone\n' "$NEW_MAC" >"$OUT/stations"
cli_run file update --check --station 192.0.2.11 --stations-file "$OUT/stations" --json
expect_rc 3
json_check file 'sorted((r["station"].get("ip") or r["station"]["named"], r["outcome"], r["exit_status"]) for r in j["results"]) ==
    [("192.0.2.11", "would-update", 0), ("192.0.2.12", "current", 0), ("192.0.2.13", "not-found", 3)]'
json_check file '"restarting after an update" in [r for r in j["results"] if r["outcome"] == "not-found"][0]["explanation"]'
json_check file 'not j["search"]["ended_early"] and "expected" not in j'
expect_finds_only st1 0

# Stations files that are refused before anything is sent: status 2, the line named.
mark=$(log_mark st1)
printf '192.0.2.11\nLuminaGate old\n' >"$OUT/by-name"
printf '192.0.2.11 192.0.2.12\n' >"$OUT/two-a-line"
printf '02:00-c0:00:02:0b\n' >"$OUT/mixed-mac"
printf '192.0.2.11\0junk\n' >"$OUT/nul"
printf '# nothing yet\n\n' >"$OUT/empty"
while read -r name error; do
    cli_run "file-$name" update --check --stations-file "$OUT/$name" --json
    expect_rc 2
    json_check "file-$name" 'j["error"].startswith("'"$error"'") and "search" not in j'
done <<TABLE
by-name    $OUT/by-name line 2: not an IPv4 or hardware address
two-a-line $OUT/two-a-line line 1: not an IPv4 or hardware address
mixed-mac  $OUT/mixed-mac line 1: not an IPv4 or hardware address
nul        $OUT/nul line 1: not an IPv4 or hardware address
empty      the stations file $OUT/empty names no station
TABLE
grep -qF 'line 2: not an IPv4 or hardware address: "LuminaGate old"' "$OUT/file-by-name.err" ||
    fail "the refused line is not quoted: $(cat "$OUT/file-by-name.err")"
cli_run file-and-all update --check --all --stations-file "$OUT/stations"
expect_rc 2
expect_nothing_since st1 "$mark"

cli_run update update --all --expect 5 --password-file "$OUT/pw" --yes --json --quiet
expect_rc 6
json_check update '{r["station"]["ip"]: r["outcome"] for r in j["results"]} ==
    {"192.0.2.11": "updated", "192.0.2.12": "current", "192.0.2.14": "not-eligible", "192.0.2.15": "updated"}'
json_check update 'j["expected"]["missing"] == 1'
grep -qF "kvz3170-update: $SHORTFALL" "$OUT/update.err" || fail "--quiet hides the shortfall: $(cat "$OUT/update.err")"
expect_finds_only st1 0 gone
