#!/usr/bin/env bash
# The flood figures of the README: for each rate (datagrams per second that a third host
# in the lab sends to the PC) and station reply delay, one update under wine, its final
# text and the CPU it cost. Root, the lab; not part of the test command.
# Usage: scripts/flood_figures.sh WINDOWS_BUILD NATIVE_BUILD [RATE...]   (DELAYS="0 1000")
set -u
cd "$(dirname "$0")/.."
win=${1:?usage: $0 WINDOWS_BUILD NATIVE_BUILD [RATE...]}
native=${2:?usage: $0 WINDOWS_BUILD NATIVE_BUILD [RATE...]}
shift 2
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(0 2000 5000 10000 15000 20000 30000)
out=$(mktemp -d -t flood-figures.XXXXXX)
printf '%-8s %-8s %-6s %-10s %-10s %-14s %s\n' rate delay final search_s update_s utility_cpu_s wineserver_cpu_s
for delay in ${DELAYS:-0 1000}; do
    for rate in "${rates[@]}"; do
        RATE=$rate DELAY=$delay E2E_OUT_ROOT=$out/$rate-$delay E2E_JOBS=1 \
            bash tests/e2e/run_all.sh "$win" "$native" flood_rate >/dev/null 2>&1
        line=$(grep -h MEASURE "$out/$rate-$delay/flood_rate/run.log" 2>/dev/null | tail -1)
        value() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
        printf '%-8s %-8s %-6s %-10s %-10s %-14s %s\n' "$rate" "$delay" "$(value final)" "$(value search_s)" \
            "$(value update_s)" "$(value utility_cpu_s)" "$(value wineserver_cpu_s)"
    done
done
echo "logs in $out"
