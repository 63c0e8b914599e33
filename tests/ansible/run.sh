#!/usr/bin/env bash
# The collection kvz3170.fleet end to end with Debian's ansible-core: three sites, each a
# lab of its own (scripts/lab.sh) with simulated stations and a host that runs an SSH
# server (Debian's openssh-server, keys made for this run, listening on the control link
# alone), and a control host linked to the three that runs the collection's rolling
# update playbook. The third site has a station that closes the upload part-way.
#
#   1. the update: sites 1 and 2 changed, site 3 fails naming its failing station, with
#      its other stations updated, and the batch that failed reports every site;
#   2. --check --diff with no password in the inventory: no station gets an update
#      request; the one that would be updated is named, with its identities;
#   3. station_info on every site: which stations are current, what an update would do,
#      which are not listed and why, as the program says; its old name station_facts
#      with the old facts; a timeout that stops a search and still reads its report;
#   4. the failing station repaired, the run again for site 3 alone: that station updated;
#   5. the run again everywhere: nothing changed, no station gets an update request, and
#      the final play reports every site;
#   and the password (from Ansible Vault) appears in no output or log, and on no command
#   line: the process table is read all along while the module runs.
# First the collection on its own (tests/ansible/collection_test.sh): ansible-test
# sanity, units and integration, ansible-lint, the changelog.
#
# Usage: tests/ansible/run.sh NATIVE_BUILD_DIR   (root; ANSIBLE_TEST_OUT: folder for the logs)
# The package the role installs: kvz3170-update_*_amd64.deb from the build's package target.
set -u

ANSIBLE_DIR=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(cd "$ANSIBLE_DIR/../.." && pwd)
LAB_SH=$REPO_DIR/scripts/lab.sh
# shellcheck source=../lab_sim.sh
source "$REPO_DIR/tests/lab_sim.sh"
# shellcheck source=sites.sh
source "$ANSIBLE_DIR/sites.sh"
NATIVE_BUILD=$(cd "${1:?usage: $0 NATIVE_BUILD_DIR}" && pwd) || exit 2
SIM=$NATIVE_BUILD/tools/station-sim/station-sim
OUT=${ANSIBLE_TEST_OUT:-$(mktemp -d -t ansible-fleet.XXXXXX)}
mkdir -p "$OUT"
# Ansible's own files of this run (temporary files, caches) stay in OUT.
export ANSIBLE_HOME=$OUT/ansible-home XDG_CACHE_HOME=$OUT/cache
PREFIX=ans$$
CONTROL=${PREFIX}c
SITES=(1 2 3)
# A limit for one playbook run, far above what it needs, so that a hang ends the test.
RUN_LIMIT=300

STARTED=$(date +%s)
SSHD_PIDS=()
SIM_PIDS=()
FAILED=0

log() { printf '[ansible %s] %s\n' "$(date +%T)" "$*"; }
fail() {
    log "FAIL: $*"
    FAILED=1
    exit 1
}

teardown() {
    local status=$? pid n
    trap - EXIT INT TERM
    [ "$status" -ne 0 ] && FAILED=1
    [ -n "${WATCH_PID:-}" ] && kill "$WATCH_PID" 2>/dev/null && wait "$WATCH_PID" 2>/dev/null
    for pid in "${SSHD_PIDS[@]}" "${SIM_PIDS[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    # The control host's ssh connections, and what they run on the sites, end with the labs.
    "$LAB_SH" down "$CONTROL" >/dev/null 2>&1
    for n in "${SITES[@]}"; do "$LAB_SH" down "$PREFIX$n" >/dev/null 2>&1; done
    if [ "$FAILED" = 0 ]; then
        log "PASS ($(( $(date +%s) - STARTED )) s)"
        exit 0
    fi
    log "FAIL ($(( $(date +%s) - STARTED )) s), logs in $OUT"
    exit 1
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

[ "$(id -u)" = 0 ] || fail "needs root (network namespaces, mounts)"
for f in "$SIM" "$NATIVE_BUILD/kvz3170-update" /usr/sbin/sshd; do [ -x "$f" ] || fail "missing $f"; done
for c in ansible-playbook ansible-galaxy ansible-vault ansible-lint dpkg-deb ssh-keygen; do
    command -v "$c" >/dev/null || fail "missing $c (scripts/setup.sh installs it)"
done

# --- The collection: built, installed for the controller, linted.

log "building the collection"
ansible-galaxy collection build "$REPO_DIR/ansible" --output-path "$OUT" --force >"$OUT/build.log" 2>&1 ||
    fail "ansible-galaxy collection build: $(tail -3 "$OUT/build.log")"
COLLECTION=$(ls "$OUT"/kvz3170-fleet-*.tar.gz)
ansible-galaxy collection install -p "$OUT/collections" "$COLLECTION" >>"$OUT/build.log" 2>&1 ||
    fail "ansible-galaxy collection install: $(tail -3 "$OUT/build.log")"
# Every file or folder of the collection that its README names is in the tarball.
python3 - "$OUT/collections/ansible_collections/kvz3170/fleet" <<'PY' || fail "the README names what the tarball lacks"
import os, re, sys
root = sys.argv[1]
named = set(re.findall(r"`((?:tests|changelogs|roles|playbooks|plugins|meta)/[\w./-]*|LICENSE|CHANGELOG\.rst)`",
                       open(os.path.join(root, "README.md"), encoding="utf-8").read()))
missing = sorted(p for p in named if not os.path.exists(os.path.join(root, p)))
if missing or not named:
    print("named: %s; missing: %s" % (sorted(named), missing))
    sys.exit(1)
PY

log "the collection: ansible-test sanity, units and integration, ansible-lint, changelog"
bash "$ANSIBLE_DIR/collection_test.sh" "$NATIVE_BUILD/ansible-test" "$OUT/collection" || fail "the collection's own tests"

# --- The package the role installs.

log "building the package"
cmake --build "$NATIVE_BUILD" --target package >"$OUT/package.log" 2>&1 || fail "package: $(tail -3 "$OUT/package.log")"
deb=$(ls -t "$NATIVE_BUILD"/kvz3170-update_*_amd64.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "the package target made no kvz3170-update_*_amd64.deb in $NATIVE_BUILD"
log "package $(basename "$deb")"

# --- Keys and secrets of this run.

PASSWORD=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 8)
umask 077
printf '%s\n' "$PASSWORD" >"$OUT/password"
tr -dc 'A-Za-z0-9' </dev/urandom | head -c 32 >"$OUT/vault-pass"
umask 022
ssh-keygen -q -t ed25519 -N '' -C ansible-test-control -f "$OUT/client_key" || fail "ssh-keygen"

# --- The labs: three sites and the control host.

# site_sim N LABEL HOST STATION...: station-sim on that site's host, its log sim-LABEL.log.
site_sim() {
    local n=$1 label=$2 host=$3 spec args=()
    shift 3
    for spec in "$@"; do args+=(--station "$spec,password=$PASSWORD,restart-delay=1"); done
    LAB=$PREFIX$n lab_start_ready "$OUT/sim-$label.log" "$host" "$SIM" "${args[@]}"
    SIM_PIDS+=("$LAB_SIM_PID")
}

log "labs up"
"$LAB_SH" up "${PREFIX}1" 1 && "$LAB_SH" up "${PREFIX}2" 1 && "$LAB_SH" up "${PREFIX}3" 2 || fail "labs"
for a in 12 13; do ip -n "${PREFIX}1-st1" addr add "192.0.2.$a/24" dev eth0 || fail "address"; done
for a in 12 13; do ip -n "${PREFIX}2-st1" addr add "192.0.2.$a/24" dev eth0 || fail "address"; done
ip -n "${PREFIX}3-st1" addr add 192.0.2.13/24 dev eth0 || fail "address"
for n in "${SITES[@]}"; do "$LAB_SH" link "$CONTROL" "$PREFIX$n" "$n" || fail "control link to site $n"; done
: >"$OUT/known_hosts"
for n in "${SITES[@]}"; do site_sshd "$n"; done

site_sim 1 s1 st1 's1a,ip=192.0.2.11,id=02:00:00:00:01:0b' 's1b,ip=192.0.2.12,id=02:00:00:00:01:0c' \
                  's1c,ip=192.0.2.13,id=02:00:00:00:01:0d'
# Site 2 has a station of another model: listed as not eligible, never updated, no failure.
site_sim 2 s2 st1 's2a,ip=192.0.2.11,id=02:00:00:00:02:0b' 's2b,ip=192.0.2.12,id=02:00:00:00:02:0c' \
                  's2x,ip=192.0.2.13,id=02:00:00:00:02:0d,model=53'
# Site 3's failing station runs on a host of its own, to be repaired (restarted) alone.
site_sim 3 s3 st1 's3a,ip=192.0.2.11,id=02:00:00:00:03:0b' 's3b,ip=192.0.2.13,id=02:00:00:00:03:0d'
site_sim 3 s3bad st2 's3c,ip=192.0.2.12,id=02:00:00:00:03:0c,close-after=100000'
S3BAD_PID=$LAB_SIM_PID

# --- The controller's configuration and the inventory, as the collection's README shows.

mkdir -p "$OUT/inventory/group_vars/kvz3170_sites" "$OUT/cp"
cat >"$OUT/inventory/hosts.yml" <<EOF
kvz3170_sites:
  hosts:
    site1:
      ansible_host: 198.18.1.2
    site2:
      ansible_host: 198.18.2.2
    site3:
      ansible_host: 198.18.3.2
EOF
cat >"$OUT/inventory/group_vars/kvz3170_sites/vars.yml" <<EOF
kvz3170_updater_deb: $deb
kvz3170_updater_password: "{{ vault_kvz3170_password }}"
EOF
printf 'vault_kvz3170_password: "%s"\n' "$PASSWORD" >"$OUT/inventory/group_vars/kvz3170_sites/vault.yml"
ansible-vault encrypt --vault-password-file "$OUT/vault-pass" "$OUT/inventory/group_vars/kvz3170_sites/vault.yml" \
    >/dev/null 2>"$OUT/vault.log" || fail "ansible-vault: $(cat "$OUT/vault.log")"
# The check of step 2 knows no password at all: the same sites, no vault, no password variable.
mkdir -p "$OUT/inventory-check/group_vars/kvz3170_sites"
cp "$OUT/inventory/hosts.yml" "$OUT/inventory-check/hosts.yml"
echo "kvz3170_updater_deb: $deb" >"$OUT/inventory-check/group_vars/kvz3170_sites/vars.yml"
write_ansible_cfg "$OUT/ansible.cfg" "$OUT/inventory/hosts.yml" 5

# on_control NAME COMMAND...: COMMAND on the control host; output in NAME.out, status RC.
on_control() {
    local name=$1 started
    shift
    started=$(date +%s)
    "$LAB_SH" exec "$CONTROL" ctl env ANSIBLE_CONFIG="$OUT/ansible.cfg" ANSIBLE_HOME="$OUT/ansible-home" \
        ANSIBLE_NOCOLOR=1 HOME="$OUT/ansible-home" timeout -k 5 "$RUN_LIMIT" "$@" >"$OUT/$name.out" 2>&1
    RC=$?
    log "$name: exit status $RC after $(( $(date +%s) - started )) s"
}

# play NAME ARGS...: the collection's playbook, its output read into NAME.json; -v unless
# PLAY_VERBOSITY says otherwise.
play() {
    local name=$1
    shift
    log "$name: ansible-playbook kvz3170.fleet.rolling_update $*"
    on_control "$name" ansible-playbook "${PLAY_VERBOSITY:--v}" kvz3170.fleet.rolling_update "$@"
    python3 "$ANSIBLE_DIR/play_output.py" "$OUT/$name.out" >"$OUT/$name.json" || fail "$name: output not read"
}

# check NAME PYTHON: the expression holds for NAME's output (j), its per-host results of
# the station update (u[host]), results by station name (s(host, name)) and the lines
# of every report of all sites (reports: one list of lines for each report printed).
check() {
    python3 - "$OUT/$1.json" "$2" <<'PY' || fail "$1: $2"
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    j = json.load(f)
recap = j["recap"]
u = {host: tasks.get("Update the stations of the segment", {}) for host, tasks in j["tasks"].items()}
def s(host, name):
    return [r for r in u[host].get("results", []) if r["name"] == "LuminaGate " + name][0]
reports = [tasks["Report every site"]["msg"] for tasks in j["tasks"].values()
           if tasks.get("Report every site", {}).get("status") == "ok"]
ok = eval("(" + sys.argv[2] + ")")
if not ok:
    print(json.dumps({"recap": recap, "update": u, "reports": reports}, ensure_ascii=False, indent=1)[:4000], file=sys.stderr)
sys.exit(0 if ok else 1)
PY
}

# Update requests in the station logs: counted, and those since the last count.
SIM_LOGS=(s1 s2 s3 s3bad)
mark_logs() {
    local label
    for label in "${SIM_LOGS[@]}"; do eval "MARK_$label=$(wc -l <"$OUT/sim-$label.log")"; done
}
requests_since_mark() {
    local label=$1 mark
    eval "mark=\$MARK_$label"
    tail -n "+$((mark + 1))" "$OUT/sim-$label.log" | grep -E 'CMD_UPDATE_REQUEST(_EX)? from' | sed -E 's/^station-sim +[0-9.]+ ([^ ]+) .*/\1/' | sort -u | tr '\n' ' '
}
expect_requests() {
    local label=$1 want=$2 got
    got=$(requests_since_mark "$label")
    [ "$got" = "$want" ] || fail "update requests to the stations of $label: '$got', expected '$want'"
}

start_watch() {
    python3 "$ANSIBLE_DIR/watch_cmdlines.py" "$OUT/password" "$OUT/cmdlines-$1.txt" "$SIM" &
    WATCH_PID=$!
}
stop_watch() {
    kill "$WATCH_PID" && wait "$WATCH_PID"
    WATCH_PID=
    ! grep -q '^LEAK' "$OUT/cmdlines-$1.txt" || fail "the password on a command line: $(grep '^LEAK' "$OUT/cmdlines-$1.txt")"
}

# --- 1. The update.

mark_logs
start_watch update
play update
stop_watch update
[ "$RC" = 2 ] || fail "update: ansible-playbook status $RC, expected 2 (a host failed): $(tail -5 "$OUT/update.out")"
check update 'recap["site1"]["changed"] > 0 and recap["site1"]["failed"] == 0'
check update 'recap["site2"]["changed"] > 0 and recap["site2"]["failed"] == 0'
check update 'recap["site3"]["failed"] == 1'
check update 'u["site1"]["summary"]["updated"] == 3 and u["site1"]["changed"]'
check update 'all(r["identity_before"] == "KVZ-3170 2.02" and r["identity_after"] == "KVZ-3170 2.03"
                  and r["seconds"] > 0 for r in u["site1"]["results"])'
check update 'u["site2"]["summary"]["updated"] == 2 and s("site2", "s2x")["outcome"] == "not-eligible"
              and s("site2", "s2x")["reason"] == "other-model" and not s("site2", "s2x")["failed"]'
check update 'u["site3"]["status"] == "fatal" and "LuminaGate s3c (192.0.2.12) - upload-failed" in u["site3"]["msg"]'
check update 'len(u["site3"]["failed_stations"]) == 1 and "s3c" in u["site3"]["failed_stations"][0]'
check update '[s("site3", n)["outcome"] for n in ("s3a", "s3b", "s3c")] == ["updated", "updated", "upload-failed"]'
check update 'u["site3"]["summary"]["updated"] == 2 and u["site3"]["changed"]'
check update 'u["site1"]["program_version"] == "2.00" and u["site1"]["carried_identity"] == "KVZ-3170 2.03"'
# Site 3 failed in the last batch: Ansible runs no further play, the batch reports.
check update 'reports == [["3 sites: 2 changed, 0 ok, 1 failed, 0 not reached",
                           "site1: changed - updated 3, 0 current", "site2: changed - updated 2, 0 current, 1 not eligible",
                           "site3: failed - " + u["site3"]["msg"]]]'
expect_requests s1 's1a s1b s1c '
expect_requests s2 's2a s2b '
expect_requests s3 's3a s3b '
expect_requests s3bad 's3c '
grep -q 's3c 192.0.2.12: .*close-after' "$OUT/sim-s3bad.log" || fail "s3c did not close the upload"
grep -q '^seen /usr/bin/kvz3170-update update --json --yes .*--password-env KVZ3170_UPDATE_PASSWORD' "$OUT/cmdlines-update.txt" ||
    fail "the process table was not read while the program ran: $(cat "$OUT/cmdlines-update.txt")"
log "update: sites 1 and 2 changed; site 3: $(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["tasks"]["site3"]["Update the stations of the segment"]["msg"])' "$OUT/update.json")"

# --- 2. Check mode: what would change, nothing sent beyond the searches.

mark_logs
start_watch check
play check --check --diff -i "$OUT/inventory-check/hosts.yml"
stop_watch check
[ "$RC" = 0 ] || fail "check: ansible-playbook status $RC: $(tail -5 "$OUT/check.out")"
check check 'recap["site1"]["changed"] == 0 and recap["site2"]["changed"] == 0 and recap["site3"]["changed"] > 0'
check check 's("site3", "s3c")["outcome"] == "would-update" and u["site3"]["summary"]["would_update"] == 1'
check check '[s("site3", n)["outcome"] for n in ("s3a", "s3b")] == ["current", "current"]'
check check 'all(r["outcome"] in ("current", "not-eligible") for h in ("site1", "site2") for r in u[h]["results"])'
check check 'reports == [["3 sites: 1 changed, 2 ok, 0 failed, 0 not reached", "site1: ok - would update 0, 3 current",
                          "site2: ok - would update 0, 2 current, 1 not eligible", "site3: changed - would update 1, 2 current"]]'
grep -qxF -- '+LuminaGate s3c (192.0.2.12): KVZ-3170 2.03' "$OUT/check.out" &&
    grep -qxF -- '-LuminaGate s3c (192.0.2.12): KVZ-3170 2.02' "$OUT/check.out" ||
    fail "check: no diff of s3c's identity: $(grep -A8 '^--- before' "$OUT/check.out" | head -20)"
for label in "${SIM_LOGS[@]}"; do expect_requests "$label" ''; done

# --- 3. The stations of every site, as the program reports them.

log "info: ansible kvz3170_sites -m kvz3170.fleet.station_info"
on_control info ansible kvz3170_sites -m kvz3170.fleet.station_info -t "$OUT/info"
[ "$RC" = 0 ] || fail "info: status $RC: $(tail -5 "$OUT/info.out")"
python3 - "$OUT/info" <<'PY' || fail "info: $(cat "$OUT/info/site3")"
import json, sys
info = {h: json.load(open("%s/%s" % (sys.argv[1], h))) for h in ("site1", "site2", "site3")}
def station(host, name):
    return [s for s in info[host]["stations"] if s["name"] == "LuminaGate " + name][0]
assert info["site3"]["carried_identity"] == "KVZ-3170 2.03" and info["site3"]["program_version"] == "2.00"
assert [station("site3", n)["current"] for n in ("s3a", "s3b", "s3c")] == [True, True, False]
assert [station("site3", n)["decision"] for n in ("s3a", "s3b", "s3c")] == ["current", "current", "would-update"]
assert station("site3", "s3c")["identity"] == "KVZ-3170 2.02"
assert [(s["name"], s["reason"]) for s in info["site2"]["not_listed"]] == [("LuminaGate s2x", "other-model")]
assert info["site1"]["not_listed"] == [] and len(info["site1"]["stations"]) == 3
assert not any(r.get("changed") or "ansible_facts" in r for r in info.values())
PY

# The old name: the same search, the old facts, and a deprecation warning.
log "facts: ansible kvz3170_sites -m kvz3170.fleet.station_facts"
on_control facts ansible kvz3170_sites -m kvz3170.fleet.station_facts -t "$OUT/facts"
[ "$RC" = 0 ] || fail "facts: status $RC: $(tail -5 "$OUT/facts.out")"
grep -q 'kvz3170.fleet.station_facts has been deprecated' "$OUT/facts.out" || fail "facts: no deprecation warning"
python3 - "$OUT/facts" <<'PY' || fail "facts: $(cat "$OUT/facts/site3")"
import json, sys
facts = {h: json.load(open("%s/%s" % (sys.argv[1], h)))["ansible_facts"] for h in ("site1", "site2", "site3")}
def station(host, name):
    return [s for s in facts[host]["kvz3170_stations"] if s["name"] == "LuminaGate " + name][0]
assert facts["site3"]["kvz3170_carried_identity"] == "KVZ-3170 2.03"
assert [station("site3", n)["current"] for n in ("s3a", "s3b", "s3c")] == [True, True, False]
assert [(s["name"], s["reason"]) for s in facts["site2"]["kvz3170_not_listed"]] == [("LuminaGate s2x", "other-model")]
assert not station("site2", "s2x")["eligible"] and station("site2", "s2x")["current"] is None
PY

# A search stopped by the module's timeout: the program's report read all the same.
log "timeout: ansible site1 -m kvz3170.fleet.station_info -a timeout=2"
on_control timeout ansible site1 -m kvz3170.fleet.station_info -a timeout=2 -t "$OUT/timeout"
[ "$RC" = 2 ] || fail "timeout: status $RC, expected 2 (failed): $(tail -5 "$OUT/timeout.out")"
python3 - "$OUT/timeout/site1" <<'PY' || fail "timeout: $(cat "$OUT/timeout/site1")"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["timed_out"] and r["exit_status"] == 130
assert r["msg"].startswith("kvz3170-update stopped after the timeout of 2 s")
PY

# --- 4. The failing station repaired, site 3 again.

kill "$S3BAD_PID" && wait "$S3BAD_PID"
running=()
for pid in "${SIM_PIDS[@]}"; do [ "$pid" = "$S3BAD_PID" ] || running+=("$pid"); done
SIM_PIDS=("${running[@]}")
site_sim 3 s3bad st2 's3c,ip=192.0.2.12,id=02:00:00:00:03:0c'
mark_logs
start_watch retry
play retry --limit site3
stop_watch retry
[ "$RC" = 0 ] || fail "retry: ansible-playbook status $RC: $(tail -5 "$OUT/retry.out")"
check retry 'list(recap) == ["site3"] and recap["site3"]["changed"] > 0'
check retry 'reports == [["1 site: 1 changed, 0 ok, 0 failed, 0 not reached", "site3: changed - updated 1, 2 current"]]'
check retry '[s("site3", n)["outcome"] for n in ("s3a", "s3b", "s3c")] == ["current", "current", "updated"]'
expect_requests s3 ''
expect_requests s3bad 's3c '

# --- 5. Once more everywhere: nothing to do. At -vvv, which shows every module's
# arguments, so that the password would show if it were not marked no_log.

mark_logs
start_watch again
PLAY_VERBOSITY=-vvv play again
stop_watch again
[ "$RC" = 0 ] || fail "again: ansible-playbook status $RC: $(tail -5 "$OUT/again.out")"
check again 'all(recap[h]["changed"] == 0 and recap[h]["failed"] == 0 for h in ("site1", "site2", "site3"))'
check again 'all(r["outcome"] in ("current", "not-eligible") for h in u for r in u[h]["results"])'
check again 'reports == [["3 sites: 0 changed, 3 ok, 0 failed, 0 not reached", "site1: ok - updated 0, 3 current",
                          "site2: ok - updated 0, 2 current, 1 not eligible", "site3: ok - updated 0, 3 current"]]'
for label in "${SIM_LOGS[@]}"; do expect_requests "$label" ''; done

# --- The password: in no output and no log of this run.

for f in "$OUT"/*.out "$OUT"/*.json "$OUT/ansible.log" "$OUT"/sshd-site*.log "$OUT"/info/* "$OUT"/facts/* \
         "$OUT"/timeout/*; do
    ! grep -qF -- "$PASSWORD" "$f" || fail "the password appears in $f"
done
grep -q '"password": "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"' "$OUT/again.out" ||
    fail "the module's arguments are not shown at -vvv: the password check proves nothing"
