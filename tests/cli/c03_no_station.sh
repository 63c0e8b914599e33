#!/usr/bin/env bash
# No station on the segment: the search says text 6 and ends with status 3, and so does
# an update of every station. Bad options and a missing password file end with 2
# before anything is sent, with a one-line error; under --json the error is the JSON's
# too (the library checks every JSON output against the schema).
source "$(dirname "$0")/lib.sh"

cli_lab_up 0
cli_run search search
expect_rc 3
expect_printed search 6
cli_run search-json search --json
expect_rc 3
json_check search-json 'j["stations"] == [] and j["search"]["status"] == t(6) and j["exit_status"] == 3'
cli_run update update --all --password-file "$OUT/pw" --yes
expect_rc 3
cli_run missing update --all --password-file "$OUT/no-such-file" --yes
expect_rc 2
[ "$(wc -l <"$OUT/missing.err")" = 1 ] || fail "not a one-line error: $(cat "$OUT/missing.err")"
grep -q 'no-such-file' "$OUT/missing.err" || fail "the error does not name the file"
cli_run missing-json update --all --password-file "$OUT/no-such-file" --yes --json
expect_rc 2
json_check missing-json 'set(j) == {"command", "exit_status", "program_version", "carried_identity", "error"} and j["command"] == "update" and "no-such-file" in j["error"]'

# Options that name nothing sensible: status 2 each.
while read -r name args; do
    # shellcheck disable=SC2086
    cli_run "$name" $args
    expect_rc 2
done <<TABLE
both        update --station 192.0.2.11 --all --password-file $OUT/pw
neither     update --password-file $OUT/pw
parallel0   update --all --parallel 0 --password-file $OUT/pw --yes --json
two-sources update --all --password-file $OUT/pw --password-env HOME --yes --json
interface   search --interface no-such-if0
interface-j search --interface no-such-if0 --json
TABLE
json_check interface-j '{k: v for k, v in j.items() if k not in ("program_version", "carried_identity")} ==
    {"command": "search", "exit_status": 2, "error": "no network interface no-such-if0"}'
