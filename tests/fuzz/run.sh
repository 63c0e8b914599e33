#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), writes the seed corpus, replays it, then fuzzes each
# target for SECONDS (default 60), JOBS (2) targets side by side. Fails on any crash,
# sanitizer report or broken check, leaving the input that caused it in
# build/fuzz/findings/.
#   bash tests/fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=build/fuzz
jobs=${JOBS:-2}
targets=(fuzz_datagram fuzz_module_text fuzz_dialog fuzz_presentation)

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_FUZZERS=ON -DBUILD_STATION_SIM=OFF -DENABLE_SANITIZERS=ON \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

rm -rf "$build/seeds"
"$build/tests/fuzz/fuzz_seeds" "$build/seeds"
mkdir -p "$build/findings"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# fuzz TARGET: replays the seeds, then fuzzes for the time given; its log in build/fuzz.
fuzz() {
    local target=$1 name=${1#fuzz_}
    local corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    # The corpus directory keeps what earlier runs found; the seeds are read alongside.
    "$build/tests/fuzz/$target" "$corpus" "$build/seeds/$name" -max_total_time="$seconds" \
        -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target-" >"$build/$target.log" 2>&1
}

# judge TARGET STATUS: fails on a crash, a sanitizer report or a broken check (and ends
# the batch's other fuzzer, which this script started).
judge() {
    trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
    local target=$1 status=$2 log="$build/$1.log"
    if [ "$status" != 0 ]; then
        tail -n 60 "$log"
        echo "fuzz: $target FAILED; input in $build/findings/"
        exit 1
    fi
    if grep -qE "runtime error|ERROR: AddressSanitizer|fuzz check failed|invariant failed" "$log"; then
        grep -m 5 -E "runtime error|ERROR: AddressSanitizer|fuzz check failed|invariant failed" "$log"
        echo "fuzz: $target reported a fault"
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz: $target: ${runs:-?} executions, ${speed:-?} per second"
    trap - EXIT
}

# Each target is one process on one core: JOBS of them side by side.
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
    batch=("${targets[@]:first:jobs}")
    pids=()
    for target in "${batch[@]}"; do
        echo "fuzz: $target, seeds replayed, then ${seconds} s"
        fuzz "$target" &
        pids+=($!)
    done
    for i in "${!batch[@]}"; do
        status=0
        wait "${pids[$i]}" || status=$?
        judge "${batch[$i]}" "$status"
    done
done
echo "fuzz: all targets ran clean"
