#!/usr/bin/env bash
# Runs the command-line program's end-to-end scenarios, three at a time, each in its own
# lab, and prints a summary. Needs root, the native build (program and station-sim) and,
# for the scenario that compares its requests with the Windows program's, a Windows build.

# Usage: run_all.sh NATIVE_BUILD_DIR [WINDOWS_BUILD_DIR] [SCENARIO...]
# CLI_JOBS sets how many run at once (3); CLI_OUT_ROOT where the logs go.
set -u

CLI_DIR=$(cd "$(dirname "$0")" && pwd)
NATIVE_BUILD=$(cd "${1:?usage: $0 NATIVE_BUILD_DIR [WINDOWS_BUILD_DIR] [SCENARIO...]}" && pwd) || exit 2
shift
WINDOWS_BUILD=
if [ $# -gt 0 ] && [ -d "$1" ]; then
    WINDOWS_BUILD=$(cd "$1" && pwd)
    shift
fi
JOBS=${CLI_JOBS:-3}
OUT_ROOT=${CLI_OUT_ROOT:-$(mktemp -d -t cli-results.XXXXXX)}
mkdir -p "$OUT_ROOT"

if [ $# -gt 0 ]; then
    scenarios=("$@")
else
    scenarios=()
    for f in "$CLI_DIR"/c[0-9][0-9]_*.sh; do scenarios+=("$(basename "$f" .sh)"); done
fi

running=()
stop_all() {
    local pid
    for pid in "${running[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${running[@]}"; do wait "$pid" 2>/dev/null; done
    echo "interrupted; logs in $OUT_ROOT"
    exit 130
}
trap stop_all INT TERM

reap() {
    local still=() pid
    for pid in "${running[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then still+=("$pid"); else wait "$pid" 2>/dev/null; fi
    done
    running=("${still[@]}")
}

suite_start=$(date +%s)
number=0
for name in "${scenarios[@]}"; do
    name=$(basename "$name" .sh)
    script=$CLI_DIR/$name.sh
    [ -f "$script" ] || { echo "no scenario $name"; exit 2; }
    while [ "${#running[@]}" -ge "$JOBS" ]; do
        wait -n 2>/dev/null
        reap
    done
    number=$((number + 1))
    out=$OUT_ROOT/$name
    mkdir -p "$out"
    (
        start=$(date +%s)
        CLI_LAB=cli$number CLI_OUT=$out bash "$script" "$NATIVE_BUILD" $WINDOWS_BUILD >"$out/run.log" 2>&1
        echo "$? $(( $(date +%s) - start ))" >"$out/result"
    ) &
    running+=("$!")
    echo "started $name"
done
while [ "${#running[@]}" -gt 0 ]; do
    wait -n 2>/dev/null
    reap
done
suite_time=$(( $(date +%s) - suite_start ))

failed=0
echo
printf '%-26s %-6s %s\n' scenario result seconds
for name in "${scenarios[@]}"; do
    name=$(basename "$name" .sh)
    read -r status took <"$OUT_ROOT/$name/result" 2>/dev/null || { status=x; took=?; }
    if [ "$status" = 0 ]; then verdict=PASS; else verdict=FAIL; failed=$((failed + 1)); fi
    printf '%-26s %-6s %s\n' "$name" "$verdict" "$took"
    if [ "$verdict" = FAIL ]; then grep -h 'FAIL' "$OUT_ROOT/$name/run.log" | head -3 | sed 's/^/    /'; fi
done
echo
echo "${#scenarios[@]} scenarios, $failed failed, ${suite_time} s in all; logs in $OUT_ROOT"
[ "$failed" = 0 ]
