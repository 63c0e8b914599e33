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

# shellcheck source=../lanes.sh
source "$CLI_DIR/../lanes.sh"

run_one() {
    local name=$1 lab=$2 out=$3 script=$CLI_DIR/$1.sh
    [ -f "$script" ] || { echo "no scenario $name"; return 2; }
    # shellcheck disable=SC2086
    CLI_LAB=$lab CLI_OUT=$out bash "$script" "$NATIVE_BUILD" $WINDOWS_BUILD
}

names=()
for name in "${scenarios[@]}"; do names+=("$(basename "$name" .sh)"); done
run_in_lanes "$JOBS" "$OUT_ROOT" cli run_one "${names[@]}"
