#!/usr/bin/env bash
# An ordinary user (nobody, no groups, no capabilities) searches and updates: broadcasting
# and the upload need no privilege, and the station lock lives in a directory of the
# user's own (KVZ3170_LOCK_DIR); the lock file goes when the run ends. Binding to an interface (--interface) works as well on the kernels since
# 5.7, which let any user bind a socket that is not bound yet to a device.
source "$(dirname "$0")/lib.sh"

# The program, the password file and the locks where nobody reaches them.
PLACE=$(mktemp -d -t cli-user.XXXXXX)
cli_on_exit() { rm -rf "$PLACE"; }
chmod 755 "$PLACE"
cp "$CLI" "$PLACE/" && cp "$OUT/pw" "$PLACE/pw" && chown nobody "$PLACE/pw" &&
    install -d -o nobody -m 755 "$PLACE/locks" || fail "cannot prepare $PLACE"
CLI=$PLACE/kvz3170-update
CLI_AS="setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all"
export KVZ3170_LOCK_DIR=$PLACE/locks

cli_lab_up 1
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,restart-delay=1'

# shellcheck disable=SC2086
"$LAB_SH" exec "$LAB" pc $CLI_AS sh -c 'id -u; grep ^CapEff /proc/self/status' >"$OUT/id" 2>&1
[ "$(head -n1 "$OUT/id")" = 65534 ] && grep -qE 'CapEff:\s+0+$' "$OUT/id" || fail "not an ordinary user: $(cat "$OUT/id")"

cli_run search search --json
expect_rc 0
json_check search '[s["ip"] for s in j["stations"]] == ["192.0.2.11"]'
cli_run update update --station 192.0.2.11 --password-file "$PLACE/pw" --yes --json
expect_rc 0
json_check update 'j["results"][0]["outcome"] == "updated"'
expect_image_received st1
[ -z "$(ls -A "$PLACE/locks")" ] || fail "a lock file was left behind: $(ls -l "$PLACE/locks")"
[ ! -s "$OUT/update.err" ] || ! grep -q warning "$OUT/update.err" || fail "warned: $(cat "$OUT/update.err")"
cli_run interface update --check --force --station 192.0.2.11 --interface eth0 --json
expect_rc 0
json_check interface '[r["outcome"] for r in j["results"]] == ["would-update"]'
