#!/usr/bin/env bash
# A measurement, not a test (scripts/flood_figures.sh runs it): one search and update of
# one station while a third host floods the PC at RATE datagrams per second; the station
# answers DELAY ms late. Logs the final text and the utility's and wineserver's CPU.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/hostile_lib.sh"
RATE=${RATE:-0}
e2e_lab_up 2
e2e_sim st1 --station "st1,ip=192.0.2.11,delay=${DELAY:-1000},restart-delay=1"
[ "$RATE" -gt 0 ] && flood_start st2 --rate "$RATE" --duration 200 --wait 90
e2e_utility_start
[ "$RATE" -gt 0 ] && flood_wait_target 192.0.2.1 15
t0=$(now); c0=$(cpu_seconds "$UTILITY_PID"); s0=$(cpu_seconds "$WINE_ENV_SERVER_PID")
watch_start "$OUT/search.txt" 3:1 40
watch_wait
ui select 0 >/dev/null
t1=$(now); c1=$(cpu_seconds "$UTILITY_PID"); s1=$(cpu_seconds "$WINE_ENV_SERVER_PID")
watch_start "$OUT/update.txt" 27 150
e2e_update admin
watch_wait
t2=$(now); c2=$(cpu_seconds "$UTILITY_PID"); s2=$(cpu_seconds "$WINE_ENV_SERVER_PID")
final=$(python3 "$E2E_DIR/texts.py" id "$(ui status)")
log "MEASURE rate=$RATE delay=${DELAY:-1000} final=$final search_s=$(elapsed "$t0" "$t1") update_s=$(elapsed "$t1" "$t2") utility_cpu_s=$(elapsed "$c0" "$c2") wineserver_cpu_s=$(elapsed "$s0" "$s2")"
[ "$RATE" -gt 0 ] && flood_stop 1
[ "$final" = 27 ] || fail "ended with text $final"
