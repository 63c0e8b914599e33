#!/usr/bin/env bash
# Runs a test program in a network namespace of its own, which ends with it: only the
# loopback interface, up, with 192.0.2.1/24 (so 192.0.2.11 and .12 are local too). The
# program may broadcast there: nothing reaches the machine's own network. Exit 77 (the
# test is skipped) where this process may not make a namespace.
#   run_in_own_namespace.sh PROGRAM [ARG...]
set -u
if ! unshare --net true 2>/dev/null; then
    echo "no right to make a network namespace: skipped"
    exit 77
fi
exec unshare --net bash -c 'ip link set lo up && ip addr add 192.0.2.1/24 dev lo && exec "$@"' run "$@"
