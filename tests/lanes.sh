# Runs scenario scripts a few at a time and prints one summary; sourced by the
# end-to-end runners (tests/e2e, tests/cli). Each scenario gets its own output folder
# and a lab name of its own: the run's process id is in it, so two runs on one machine
# never take down each other's labs.

# run_in_lanes JOBS OUT_ROOT LAB_PREFIX RUN_ONE SCENARIO...: calls "RUN_ONE NAME LAB OUT"
# for each scenario in the background, JOBS at a time; returns 0 when every one passed.
run_in_lanes() {
    local jobs=$1 out_root=$2 prefix=$3 run_one=$4
    shift 4
    local scenarios=("$@") running=() number=0 name out
    _lanes_stop() {
        local pid
        for pid in "${running[@]}"; do kill -TERM "$pid" 2>/dev/null; done
        for pid in "${running[@]}"; do wait "$pid" 2>/dev/null; done
        echo "interrupted; logs in $out_root"
        exit 130
    }
    trap _lanes_stop INT TERM
    # Removes the finished ones from running.
    _lanes_reap() {
        local still=() pid
        for pid in "${running[@]}"; do
            if kill -0 "$pid" 2>/dev/null; then still+=("$pid"); else wait "$pid" 2>/dev/null; fi
        done
        running=("${still[@]}")
    }

    local suite_start
    suite_start=$(date +%s)
    for name in "${scenarios[@]}"; do
        while [ "${#running[@]}" -ge "$jobs" ]; do
            wait -n 2>/dev/null
            _lanes_reap
        done
        number=$((number + 1))
        out=$out_root/$name
        mkdir -p "$out"
        (
            start=$(date +%s)
            "$run_one" "$name" "$prefix$$-$number" "$out" >"$out/run.log" 2>&1
            echo "$? $(( $(date +%s) - start ))" >"$out/result"
        ) &
        running+=("$!")
        echo "started $name"
    done
    while [ "${#running[@]}" -gt 0 ]; do
        wait -n 2>/dev/null
        _lanes_reap
    done
    trap - INT TERM

    local failed=0 status took verdict
    echo
    printf '%-26s %-6s %s\n' scenario result seconds
    for name in "${scenarios[@]}"; do
        read -r status took <"$out_root/$name/result" 2>/dev/null || { status=x; took=?; }
        if [ "$status" = 0 ]; then verdict=PASS; else verdict=FAIL; failed=$((failed + 1)); fi
        printf '%-26s %-6s %s\n' "$name" "$verdict" "$took"
        if [ "$verdict" = FAIL ]; then grep -h 'FAIL' "$out_root/$name/run.log" | head -3 | sed 's/^/    /'; fi
    done
    echo
    echo "${#scenarios[@]} scenarios, $failed failed, $(( $(date +%s) - suite_start )) s in all; logs in $out_root"
    [ "$failed" = 0 ]
}
