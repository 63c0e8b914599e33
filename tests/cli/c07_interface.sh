#!/usr/bin/env bash
# A PC on two segments: the lab's own (eth0, the default route, no station answering)
# and a second one (eth1, 198.18.0.0/24) that holds the station. Without --interface
# the broadcast leaves by the default route and finds nothing; with --interface eth1 the
# station is found and updated through that interface.
source "$(dirname "$0")/lib.sh"

# The second segment: a bridge in the lab's switch namespace, the pc's eth1 and a
# station host LAB-st2 on it, so that lab.sh down removes all of it with the lab.
second_segment() {
    local sw=$LAB-sw st=$LAB-st2
    ip -n "$sw" link add br1 type bridge && ip -n "$sw" link set br1 up &&
    ip -n "$sw" link add pc2 type veth peer name eth1 netns "$LAB-pc" &&
    ip -n "$sw" link set pc2 master br1 up &&
    ip -n "$LAB-pc" addr add 198.18.0.1/24 dev eth1 && ip -n "$LAB-pc" link set eth1 up &&
    ip netns add "$st" && ip -n "$st" link set lo up &&
    ip -n "$sw" link add st2 type veth peer name eth0 netns "$st" &&
    ip -n "$sw" link set st2 master br1 up &&
    ip -n "$st" addr add 198.18.0.11/24 dev eth0 && ip -n "$st" link set eth0 up &&
    ip -n "$st" route add default dev eth0
}

cli_lab_up 1
second_segment || fail "the second segment could not be made"
cli_sim st2 --station 'far,ip=198.18.0.11,password=kvz3170,restart-delay=1'

cli_run default search
expect_rc 3
cli_run first search --interface eth0
expect_rc 3
refute_log st2 'CMD_FIND'

cli_run chosen update --station 198.18.0.11 --interface eth1 --password-file "$OUT/pw" --yes
expect_rc 0
expect_printed chosen 27
expect_log st2 'CMD_FIND \(to all\) from 198\.18\.0\.1:'
expect_image_received st2
