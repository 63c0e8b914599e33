#!/usr/bin/env bash
# Six stations, --all --parallel 3: every one updated, each with the whole image, the
# uploads side by side (two or three at a time, never more, by the station's own clock)
# and every station in the summary. The same run again is safe: every station is
# current, nothing but the search's finds reaches them, nothing changed, status 0. With
# --uploads 2 and no --parallel, two uploads at a time, while more updates than that are
# under way (the others waiting for their station's restart).
source "$(dirname "$0")/lib.sh"

STATIONS=(11 12 13 14 15 16)
cli_lab_up 1
sims=()
for n in "${STATIONS[@]}"; do
    [ "$n" = 11 ] || cli_add_address st1 "192.0.2.$n"
    # About a second per upload, so that they overlap.
    sims+=(--station "s$n,ip=192.0.2.$n,password=kvz3170,restart-delay=2,rate=800000")
done
cli_sim st1 "${sims[@]}"

cli_run first update --all --parallel 3 --password-file "$OUT/pw" --yes
expect_rc 0
want=$(sha256sum "$FIRMWARE" | cut -d' ' -f1)
for n in "${STATIONS[@]}"; do
    expect_summary first "LuminaGate s$n" "192.0.2.$n" updated
    [ "$(count_log st1 "s$n 192\\.0\\.2\\.$n: upload ended: received 885240 of 885240 bytes, length ok, crc ok, sha256 $want")" = 1 ] ||
        fail "s$n did not get the whole image once"
done
# most_at_once START END [MARK]: the most stations between their START and END events at
# one moment, by the station's own clock, in the log since the mark.
most_at_once() {
    log_since st1 "${3:-0}" >"$OUT/since.log"
    python3 - "$1" "$2" "$OUT/since.log" <<'PY'
import re, sys
spans = {}
for line in open(sys.argv[3], encoding="utf-8"):
    m = re.match(r"station-sim +([0-9.]+) (\S+) \S+: (.*)", line)
    if m and re.match(sys.argv[1], m.group(3)):
        spans.setdefault(m.group(2), [float(m.group(1)), None])
    elif m and re.match(sys.argv[2], m.group(3)) and m.group(2) in spans:
        spans[m.group(2)][1] = float(m.group(1))
events = sorted([(s[0], 1) for s in spans.values()] + [(s[1], -1) for s in spans.values() if s[1] is not None])
now = most = 0
for _, step in events:
    now += step
    most = max(most, now)
print(most)
PY
}
most=$(most_at_once 'upload connection from' 'upload ended')
log "at most $most uploads at once"
[ "$most" -ge 2 ] && [ "$most" -le 3 ] || fail "$most uploads at once, expected 2 or 3 (--parallel 3)"

mark=$(log_mark st1)
cli_run again update --all --parallel 3 --password-file "$OUT/pw" --yes --json
expect_rc 0
json_check again 'sorted(r["station"]["ip"] for r in j["results"]) == ["192.0.2.%d" % n for n in range(11, 17)]'
json_check again 'all(r["outcome"] == "current" and not r["changed"] and r["exit_status"] == 0 for r in j["results"])'
json_check again 'all(r["identity_before"] == "KVZ-3170 2.03" and r["identity_after"] is None for r in j["results"])'
expect_finds_only st1 "$mark"
[ "$(count_log st1 'CMD_UPDATE_REQUEST')" = 6 ] || fail "update requests beyond the first run's six"

# Uploads limited apart from updates: two at a time, the restarts overlapping beyond.
mark=$(log_mark st1)
cli_run uploads update --all --force --uploads 2 --password-file "$OUT/pw" --yes --json
expect_rc 0
json_check uploads '[r["outcome"] for r in j["results"]] == ["updated"] * 6'
uploading=$(most_at_once 'upload connection from' 'upload ended' "$mark")
underway=$(most_at_once 'CMD_UPDATE_REQUEST.*password ok' 'running again' "$mark")
log "--uploads 2: at most $uploading uploads and $underway updates at once"
[ "$uploading" = 2 ] || fail "$uploading uploads at once, expected 2 (--uploads 2)"
[ "$underway" -ge 3 ] || fail "only $underway updates at once: the restarts did not overlap the uploads"
