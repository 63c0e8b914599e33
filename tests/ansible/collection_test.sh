#!/usr/bin/env bash
# The collection kvz3170.fleet checked as a collection's CI checks one, with Debian's
# packages and nothing downloaded: ansible-test sanity, units (tests/unit, pytest) and
# integration (tests/integration/targets, against a stand-in program on this host: no
# station, no network), ansible-lint, and the changelog made from its fragments.
#
# ansible-test wants the collection at ansible_collections/kvz3170/fleet in a folder of
# its own under version control: a copy is made in WORK_DIR for each run. The sanity
# tests' virtual environments (ansible-test would fill them from the net) are made with
# the system's site packages, in WORK_DIR/home, and kept from run to run.
# Skipped: the changelog sanity test, which needs antsibull-changelog (not packaged by
# Debian); tests/ansible/changelog.py checks the fragments and CHANGELOG.rst instead.
#
# Usage: tests/ansible/collection_test.sh WORK_DIR [LOG_DIR]
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(cd "$HERE/../.." && pwd)
WORK=$(mkdir -p "${1:?usage: $0 WORK_DIR [LOG_DIR]}" && cd "$1" && pwd) || exit 2
LOGS=${2:-$WORK/logs}
mkdir -p "$LOGS"
COLLECTION=$WORK/ansible_collections/kvz3170/fleet
# Debian's interpreter and tools, not another Python that comes first in PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=$WORK/home ANSIBLE_HOME=$WORK/home/.ansible
PYTHON=/usr/bin/python3
FAILED=0

log() { printf '[collection %s] %s\n' "$(date +%T)" "$*"; }

# step NAME COMMAND...: COMMAND in the collection's copy, its output in LOGS/NAME.log;
# says how long it took and, when it failed, the end of its output.
step() {
    local name=$1 started status tenths
    shift
    started=$(date +%s%N)
    (cd "$COLLECTION" && "$@") >"$LOGS/$name.log" 2>&1
    status=$?
    tenths=$((($(date +%s%N) - started) / 100000000))
    log "$name: $([ "$status" = 0 ] && echo passed || echo FAILED) in $((tenths / 10)).$((tenths % 10)) s"
    if [ "$status" != 0 ]; then
        tail -n 40 "$LOGS/$name.log" | sed 's/^/    /'
        FAILED=1
    fi
}

rm -rf "$WORK/ansible_collections"
mkdir -p "$COLLECTION" "$HOME"
cp -a "$REPO_DIR/ansible/." "$COLLECTION/"
(cd "$COLLECTION" && git init -q && git add -A) || { log "FAIL: no git repository for ansible-test"; exit 1; }
(cd "$COLLECTION" && "$PYTHON" "$HERE/sanity_venvs.py" "$PYTHON") >"$LOGS/venvs.log" 2>&1 ||
    { log "FAIL: sanity environments: $(tail -5 "$LOGS/venvs.log")"; exit 1; }

step sanity ansible-test sanity --local --python 3.11 --color no --skip-test changelog
step units ansible-test units --local --python 3.11 --color no --num-workers 2
step integration ansible-test integration --local --python 3.11 --color no
step lint env ANSIBLE_COLLECTIONS_PATH="$WORK" ansible-lint --offline --nocolor
step changelog "$PYTHON" "$HERE/changelog.py" check .

exit "$FAILED"
