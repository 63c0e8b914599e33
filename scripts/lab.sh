#!/usr/bin/env bash
# The project's lab: a private network segment of Linux network namespaces on which the
# utility (under wine) and station simulators broadcast without touching the host's own
# network. Needs root and iproute2. Segments in 192.0.2.0/24; links of a control host to
# the pcs of several labs (one lab per site) in 198.18.0.0/16.
#
#   scripts/lab.sh up LAB [STATIONS] [--pcs N]
#                                      LAB-sw (bridge), LAB-pc 192.0.2.1, LAB-st1.. 192.0.2.11..;
#                                      --pcs N (1..10): also LAB-pc2.. 192.0.2.2.. on the segment
#   scripts/lab.sh down LAB            ends what runs in the lab's namespaces, removes them
#   scripts/lab.sh exec LAB HOST CMD...  runs CMD in LAB-HOST (HOST: pc, pc2, ..., st1, st2,
#                                      ..., ctl)
#   scripts/lab.sh link LAB SITE N     LAB-ctl (made when missing) 198.18.N.1 on interface
#                                      siteN, linked to SITE-pc 198.18.N.2 on interface mgmt
set -euo pipefail

PREFIX_LENGTH=24
PC_ADDRESS=192.0.2.1
# pc2 is 192.0.2.2, pc3 192.0.2.3, ...: every pc's address stays below the stations'.
MAX_PCS=10
FIRST_STATION_HOST=11   # st1 is 192.0.2.11, st2 192.0.2.12, ...
MAX_STATIONS=100
BRIDGE=br0
HOST_INTERFACE=eth0
# Control links: 198.18.N.0/24, the control host .1, the site's pc .2. The pc's default
# route stays on its segment, so that its broadcasts never leave by the control link.
CONTROL_PREFIX=198.18
MAX_LINKS=250

usage() {
    sed -n '7,14p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

check_lab_name() {
    [[ "$1" =~ ^[A-Za-z0-9_.-]+$ ]] || { echo "lab.sh: bad lab name '$1'" >&2; exit 2; }
}

# Namespaces of one lab: LAB-sw, LAB-pc, LAB-pc2, ..., LAB-ctl, LAB-st1, LAB-st2, ...
lab_namespaces() {
    local lab=$1 name
    ip netns list | while read -r name _; do
        case "$name" in
            "$lab-sw" | "$lab-pc" | "$lab-ctl") echo "$name" ;;
            "$lab-pc"*) [[ "${name#"$lab"-pc}" =~ ^[0-9]+$ ]] && echo "$name" ;;
            "$lab-st"*) [[ "${name#"$lab"-st}" =~ ^[0-9]+$ ]] && echo "$name" ;;
        esac
    done
}

# Ends every process in the namespace: politely first, then for certain.
end_processes_in() {
    local ns=$1 pids attempt
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -z "$pids" ] && return 0
        if [ "$attempt" -lt 6 ]; then
            kill -TERM $pids 2>/dev/null || true
        else
            kill -KILL $pids 2>/dev/null || true
        fi
        sleep 0.2
    done
}

lab_down() {
    local lab=$1 ns
    for ns in $(lab_namespaces "$lab"); do
        end_processes_in "$ns"
        ip netns delete "$ns"
    done
}

# One host of the segment: namespace, veth pair to the bridge (the switch end, named after
# the host, stays in LAB-sw), address, loopback, and a default route so that the limited
# broadcast 255.255.255.255 leaves through the segment.
add_host() {
    local lab=$1 host=$2 address=$3 ns="$1-$2"
    ip netns add "$ns"
    ip -n "$lab-sw" link add "$host" type veth peer name "$HOST_INTERFACE" netns "$ns"
    ip -n "$lab-sw" link set "$host" master "$BRIDGE" up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$address/$PREFIX_LENGTH" dev "$HOST_INTERFACE"
    ip -n "$ns" link set "$HOST_INTERFACE" up
    ip -n "$ns" route add default dev "$HOST_INTERFACE"
}

lab_up() {
    local lab=$1 stations=$2 pcs=$3 i
    [[ "$stations" =~ ^[0-9]+$ ]] && [ "$stations" -le "$MAX_STATIONS" ] ||
        { echo "lab.sh: STATIONS must be 0..$MAX_STATIONS" >&2; exit 2; }
    [[ "$pcs" =~ ^[0-9]+$ ]] && [ "$pcs" -ge 1 ] && [ "$pcs" -le "$MAX_PCS" ] ||
        { echo "lab.sh: --pcs must be 1..$MAX_PCS" >&2; exit 2; }
    lab_down "$lab"
    ip netns add "$lab-sw"
    ip -n "$lab-sw" link set lo up
    ip -n "$lab-sw" link add "$BRIDGE" type bridge
    ip -n "$lab-sw" link set "$BRIDGE" up
    add_host "$lab" pc "$PC_ADDRESS"
    for ((i = 2; i <= pcs; i++)); do
        add_host "$lab" "pc$i" "192.0.2.$i"
    done
    for ((i = 1; i <= stations; i++)); do
        add_host "$lab" "st$i" "192.0.2.$((FIRST_STATION_HOST + i - 1))"
    done
}

namespace_exists() {
    local names
    names=$(ip netns list | while read -r name _; do echo "$name"; done)
    grep -qxF "$1" <<<"$names"
}

# A point-to-point link from the control host LAB-ctl to another lab's pc. Deleting
# either namespace removes the link with it.
lab_link() {
    local lab=$1 site=$2 n=$3 ctl="$1-ctl"
    [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] && [ "$n" -le "$MAX_LINKS" ] ||
        { echo "lab.sh: N must be 1..$MAX_LINKS" >&2; exit 2; }
    namespace_exists "$site-pc" || { echo "lab.sh: no lab $site (no $site-pc)" >&2; exit 2; }
    if ! namespace_exists "$ctl"; then
        ip netns add "$ctl"
        ip -n "$ctl" link set lo up
    fi
    ip -n "$ctl" link add "site$n" type veth peer name mgmt netns "$site-pc"
    ip -n "$ctl" addr add "$CONTROL_PREFIX.$n.1/24" dev "site$n"
    ip -n "$ctl" link set "site$n" up
    ip -n "$site-pc" addr add "$CONTROL_PREFIX.$n.2/24" dev mgmt
    ip -n "$site-pc" link set mgmt up
}

main() {
    [ $# -ge 2 ] || usage
    local command=$1 lab=$2
    check_lab_name "$lab"
    case "$command" in
        up)
            shift 2
            local stations=0 pcs=1
            if [ $# -gt 0 ] && [ "$1" != --pcs ]; then
                stations=${1:-0}
                shift
            fi
            if [ $# -gt 0 ]; then
                [ $# -eq 2 ] && [ "$1" = --pcs ] || usage
                pcs=$2
            fi
            lab_up "$lab" "$stations" "$pcs"
            ;;
        down)
            [ $# -eq 2 ] || usage
            lab_down "$lab"
            ;;
        link)
            [ $# -eq 4 ] || usage
            check_lab_name "$3"
            lab_link "$lab" "$3" "$4"
            ;;
        exec)
            [ $# -ge 4 ] || usage
            local host=$3
            shift 3
            exec ip netns exec "$lab-$host" "$@"
            ;;
        *) usage ;;
    esac
}

main "$@"
