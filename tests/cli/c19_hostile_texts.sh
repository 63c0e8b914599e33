#!/usr/bin/env bash
# A station on the segment names itself with terminal controls: one that clears the
# screen, sets the window title and forges a line of its own, with an identity that
# turns the text red and forges another. Whatever the program writes for people (the
# table, the stations not listed, the summary, progress lines, the --quiet line, the
# question and the password prompt on a terminal) shows those bytes as visible escapes
# and no control byte of the station's; the JSON carries the exact text. A station named
# like another address is not chosen by that address. Options that are not UTF-8 still
# give one valid JSON report.
source "$(dirname "$0")/lib.sh"

NAME=$'\e[2J\e]0;pwned\a\rX\nsearch: FAKE'
IDENTITY=$'KVZ-3170 2.02\e[31m\r\nFORGED LINE'
SHOWN_NAME='\x1b[2J\x1b]0;pwned\x07\x0dX\x0asearch: FAKE'

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_sim st1 --station "evil,ip=192.0.2.11,password=kvz3170,restart-delay=1,product=$NAME,identity=$IDENTITY" \
            --station "posing,ip=192.0.2.12,password=kvz3170,model=53,product=192.0.2.99"

# expect_no_controls NAME FILE: FILE holds no control character, C1 or bidirectional
# control, and no byte that is not UTF-8, but line ends and the live view's own cursor
# movements (on a terminal, CR LF ends a line); and no line a station forged.
expect_no_controls() {
    python3 - "$2" <<'PY' || fail "$1: the station's bytes reached the output raw: $(cat -v "$2" | head -c 1500)"
import re, sys
data = open(sys.argv[1], "rb").read()
data = re.sub(rb"\x1b\[[0-9]*A|\r?\x1b\[J", b"", data).replace(b"\r\n", b"\n")
text = data.decode("utf-8")  # fails on a byte that is not UTF-8
bad = [c for c in text if c != "\n" and (ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f or
                                         0x202a <= ord(c) <= 0x202e or 0x2066 <= ord(c) <= 0x2069)]
forged = [line for line in text.split("\n") if line.startswith(("search: FAKE", "FORGED"))]
sys.exit(1 if bad or forged else 0)
PY
}
expect_shown_name() {
    grep -qF -- "$SHOWN_NAME" "$2" || fail "$1: the name is not shown escaped: $(cat -v "$2" | head -c 1500)"
}

cli_run search search --all-stations
expect_rc 0
for stream in out err; do expect_no_controls search "$OUT/search.$stream"; done
expect_shown_name search "$OUT/search.out"
grep -qF 'KVZ-3170 2.02\x1b[31m\x0d\x0aFORGED' "$OUT/search.out" || fail "the identity is not shown escaped"

cli_run json search --json --all-stations
expect_rc 0
NAME="$NAME" IDENTITY="$IDENTITY" json_check json '[(s["name"], s["identity"]) for s in j["stations"]] ==
    [(__import__("os").environ["NAME"], __import__("os").environ["IDENTITY"])]'

cli_run check update --check --all
expect_rc 0
for stream in out err; do expect_no_controls check "$OUT/check.$stream"; done
expect_shown_name check "$OUT/check.out"

# A name is not an address: the station named 192.0.2.99 is at 192.0.2.12.
cli_run posing update --check --station 192.0.2.99 --json
expect_rc 3
json_check posing '[r["outcome"] for r in j["results"]] == ["not-found"]'

# A refused update, once with its progress lines and summary, once under --quiet.
CLI_ENV="PW=wrong" cli_run wrong update --station 192.0.2.11 --password-env PW --yes
expect_rc 10
for stream in out err; do expect_no_controls wrong "$OUT/wrong.$stream"; done
expect_shown_name wrong "$OUT/wrong.out"
CLI_ENV="PW=wrong" cli_run quiet update --station 192.0.2.11 --password-env PW --yes --quiet
expect_rc 10
expect_no_controls quiet "$OUT/quiet.err"
[ "$(wc -l <"$OUT/quiet.err")" = 1 ] || fail "--quiet wrote more than its line: $(cat -v "$OUT/quiet.err")"

# On a terminal: the password prompt and the question name the station, and the live
# view draws its lines; the password typed is the right one.
log "kvz3170-update update --station 192.0.2.11 (on a terminal)"
"$LAB_SH" exec "$LAB" pc python3 "$CLI_DIR/on_terminal.py" "$OUT/terminal.out" \
    --answer 'Administrator password of ' kvz3170 --answer 'Update\? \[y/N\] ' y -- "$CLI" update --station 192.0.2.11
RC=$?
expect_rc 0
expect_no_controls terminal "$OUT/terminal.out"
grep -qF "Administrator password of $SHOWN_NAME (192.0.2.11): " "$OUT/terminal.out" ||
    fail "the prompt does not name the station escaped: $(cat -v "$OUT/terminal.out" | head -c 1500)"
expect_image_received st1

# Bytes that are not UTF-8 in an option: still one JSON report.
cli_run badname update --check --json --station $'\xff'
expect_rc 3
json_check badname '[r["station"] for r in j["results"]] == [{"named": "\ufffd"}]'
cli_run badinterface search --json --interface $'\xff'
expect_rc 2
json_check badinterface '"\ufffd" in j["error"]'
