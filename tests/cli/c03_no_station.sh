#!/usr/bin/env bash
# No station on the segment: the search says text 6 and ends with status 3, and so does
# an update of every station. Bad options and a missing password file end with 2
# before anything is sent.
source "$(dirname "$0")/lib.sh"

cli_lab_up 0
cli_run search search
expect_rc 3
expect_printed search 6
cli_run update update --all --password-file "$OUT/pw" --yes
expect_rc 3
cli_run missing update --all --password-file "$OUT/no-such-file" --yes
expect_rc 2
[ "$(wc -l <"$OUT/missing.err")" = 1 ] || fail "not a one-line error: $(cat "$OUT/missing.err")"
grep -q 'no-such-file' "$OUT/missing.err" || fail "the error does not name the file"
cli_run both update --station 192.0.2.11 --all --password-file "$OUT/pw"
expect_rc 2
cli_run neither update --password-file "$OUT/pw"
expect_rc 2
cli_run interface search --interface no-such-if0
expect_rc 2
