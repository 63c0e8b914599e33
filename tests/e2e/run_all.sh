#!/usr/bin/env bash
# Runs every end-to-end scenario, two at a time, each in its own lab and wine environment,
# and prints a summary. Needs root, the Windows build (exe, uiauto) and the native build.

# Usage: run_all.sh BUILD_WIN_DIR NATIVE_BUILD_DIR [SCENARIO...]
# E2E_JOBS sets how many run at once (2); E2E_OUT_ROOT where the logs go.
set -u

E2E_DIR=$(cd "$(dirname "$0")" && pwd)
BUILD_WIN=$(cd "${1:?usage: $0 BUILD_WIN_DIR NATIVE_BUILD_DIR [SCENARIO...]}" && pwd) || exit 2
NATIVE_BUILD=$(cd "${2:?usage: $0 BUILD_WIN_DIR NATIVE_BUILD_DIR [SCENARIO...]}" && pwd) || exit 2
shift 2
JOBS=${E2E_JOBS:-2}
OUT_ROOT=${E2E_OUT_ROOT:-$(mktemp -d -t e2e-results.XXXXXX)}
mkdir -p "$OUT_ROOT"

if [ $# -gt 0 ]; then
    scenarios=("$@")
else
    # The longest first, so that the two lanes end at about the same time.
    scenarios=(s10_no_restart)
    for f in "$E2E_DIR"/s[0-9][0-9]_*.sh; do
        name=$(basename "$f" .sh)
        [ "$name" = s10_no_restart ] || scenarios+=("$name")
    done
fi

# shellcheck source=../lanes.sh
source "$E2E_DIR/../lanes.sh"

run_one() {
    local name=$1 lab=$2 out=$3 script=$E2E_DIR/$1.sh
    [ -f "$script" ] || { echo "no scenario $name"; return 2; }
    E2E_LAB=$lab E2E_OUT=$out bash "$script" "$BUILD_WIN" "$NATIVE_BUILD"
}

names=()
for name in "${scenarios[@]}"; do names+=("$(basename "$name" .sh)"); done
run_in_lanes "$JOBS" "$OUT_ROOT" e2e run_one "${names[@]}"
