#!/usr/bin/env bash
# A canary updated alone first: when it fails (its upload connection is closed), the
# others are not attempted and get no update request; when it is updated, the next one
# starts only after it has ended. --max-failures 1 stops the run after the first failure
# alike.
source "$(dirname "$0")/lib.sh"

cli_lab_up 1
cli_add_address st1 192.0.2.12
cli_add_address st1 192.0.2.13
cli_sim st1 --station 'bad,ip=192.0.2.11,password=kvz3170,close-after=100000' \
            --station 'good1,ip=192.0.2.12,password=kvz3170,restart-delay=1' \
            --station 'good2,ip=192.0.2.13,password=kvz3170,restart-delay=1'

stations=(--station 192.0.2.11 --station 192.0.2.12 --station 192.0.2.13)
while read -r name reason options; do
    # shellcheck disable=SC2086
    cli_run "$name" update "${stations[@]}" $options --password-file "$OUT/pw" --yes --json
    expect_rc 14
    json_check "$name" '[r["outcome"] for r in j["results"]] == ["upload-failed", "not-attempted", "not-attempted"]'
    json_check "$name" 'all(r["reason"] == "'"$reason"'" for r in j["results"][1:])'
done <<'TABLE'
canary   canary-failed --canary
failures max-failures  --max-failures 1 --parallel 1
TABLE
[ "$(count_log st1 'CMD_UPDATE_REQUEST')" = 2 ] || fail "update requests to others than the failing one"
refute_log st1 'good[12] .*CMD_UPDATE_REQUEST'

cli_run good update --station 192.0.2.12 --station 192.0.2.13 --canary --password-file "$OUT/pw" --yes --json
expect_rc 0
json_check good '[r["outcome"] for r in j["results"]] == ["updated", "updated"]'
python3 - "$OUT/sim-st1.log" <<'PY' || fail "good2 was sent its update request before the canary had ended"
import re, sys
log = open(sys.argv[1], encoding="utf-8").read()
canary_back = float(re.search(r"station-sim +([0-9.]+) good1 \S+ .*CMD_FIND \(to this station\).*identity \"KVZ-3170 2.03\"", log).group(1))
second = float(re.search(r"station-sim +([0-9.]+) good2 \S+ .*CMD_UPDATE_REQUEST", log).group(1))
sys.exit(0 if second >= canary_back else 1)
PY
