#!/usr/bin/env bash
# The station lock as another user of the host would try to turn it against a root run
# (nobody, through setpriv): a lock directory others can write is refused, and so is one
# that is another user's, with the symbolic link that user planted in it, whose target is
# never made; in root's directory that user can neither put a file nor hold root's lock;
# a lock file another user left is not used. Each refusal is its own status (8,
# lock-failed), not "locked", and sends the station nothing beyond the search. Without
# KVZ3170_LOCK_DIR, root's run keeps its locks in the program's own directory, which an
# ordinary user outside the lock group cannot use.
source "$(dirname "$0")/lib.sh"

NOBODY="setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all"
LOCK_NAME=kvz3170-update-0200c000020b.lock
PLACE=$(mktemp -d -t cli-lock.XXXXXX)
cli_on_exit() { [ -n "${CLI_PID:-}" ] && kill "$CLI_PID" 2>/dev/null; rm -rf "$PLACE"; }
chmod 755 "$PLACE"
TARGET=$PLACE/made-through-the-link

cli_lab_up 1
# Every answer a second late, so that a run holds the lock for a while.
cli_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,restart-delay=1,delay=1000'

# expect_refused NAME WHY: the run ended with the lock refused for WHY, and the station
# got nothing but the search's broadcasts since MARK.
expect_refused() {
    expect_rc 8
    json_check "$1" '[(r["outcome"], r["reason"], r["exit_status"], r["changed"]) for r in j["results"]] ==
        [("lock-failed", "lock-error", 8, False)]'
    grep -qF -- "$2" "$OUT/$1.err" || fail "$1 does not say why: $(cat "$OUT/$1.err")"
    expect_finds_only st1 "$MARK"
}
update_as_root() {
    MARK=$(log_mark st1)
    CLI_ENV="KVZ3170_LOCK_DIR=$1" cli_run "$2" update --station 192.0.2.11 --password-file "$OUT/pw" --yes --json
}

mkdir -m 1777 "$PLACE/shared"
update_as_root "$PLACE/shared" shared
expect_refused shared "is writable by others than its owner"

install -d -o nobody -m 755 "$PLACE/nobodys"
# shellcheck disable=SC2086
$NOBODY ln -s "$TARGET" "$PLACE/nobodys/$LOCK_NAME" || fail "nobody could not plant the link"
update_as_root "$PLACE/nobodys" planted
expect_refused planted "belongs to another user"
[ ! -e "$TARGET" ] || fail "the run made the link's target"

# Root's own directory: a link put there (as an older program's /tmp would have let
# anyone) is refused all the same.
install -d -m 755 "$PLACE/roots"
ln -s "$TARGET" "$PLACE/roots/$LOCK_NAME"
update_as_root "$PLACE/roots" link
expect_refused link "it is a symbolic link"
[ ! -e "$TARGET" ] || fail "the run made the link's target"
rm "$PLACE/roots/$LOCK_NAME"

# A lock file that another user's run left behind.
touch "$PLACE/roots/$LOCK_NAME" && chown nobody "$PLACE/roots/$LOCK_NAME"
update_as_root "$PLACE/roots" leftover
expect_refused leftover "belongs to user 65534"
rm "$PLACE/roots/$LOCK_NAME"

# While root's run updates the station, nobody can neither hold its lock nor remove it.
MARK=$(log_mark st1)
CLI_ENV="KVZ3170_LOCK_DIR=$PLACE/roots" cli_start held update --station 192.0.2.11 --password-file "$OUT/pw" --yes --json
for _ in $(seq 100); do [ -e "$PLACE/roots/$LOCK_NAME" ] && break; sleep 0.1; done
[ -e "$PLACE/roots/$LOCK_NAME" ] || fail "no lock file while the run updates"
# shellcheck disable=SC2086
$NOBODY flock -n "$PLACE/roots/$LOCK_NAME" true 2>/dev/null && fail "nobody took root's lock"
# shellcheck disable=SC2086
$NOBODY rm -f "$PLACE/roots/$LOCK_NAME" 2>/dev/null
[ -e "$PLACE/roots/$LOCK_NAME" ] || fail "nobody removed root's lock file"
cli_wait
expect_rc 0
json_check held '[r["outcome"] for r in j["results"]] == ["updated"]'
[ ! -e "$PLACE/roots/$LOCK_NAME" ] || fail "the lock file outlived the run"

# The program's own directory: root's, and closed to others (the package gives it to the
# group kvz3170-update); an ordinary user outside that group is told so.
log "kvz3170-update update --force (the default lock directory, as root, then as nobody)"
"$LAB_SH" exec "$LAB" pc env -u KVZ3170_LOCK_DIR "$CLI" update --station 192.0.2.11 --force \
    --password-file "$OUT/pw" --yes --json >"$OUT/default.out" 2>"$OUT/default.err"
RC=$?
expect_rc 0
read -r owner mode < <(stat -c '%U %a' /run/kvz3170-update)
[ "$owner" = root ] && [ $(( 8#$mode & 8#002 )) = 0 ] || fail "/run/kvz3170-update: owner $owner, mode $mode"
cp "$OUT/pw" "$PLACE/pw" && chown nobody "$PLACE/pw"
# shellcheck disable=SC2086
"$LAB_SH" exec "$LAB" pc env -u KVZ3170_LOCK_DIR $NOBODY "$CLI" update --station 192.0.2.11 --force \
    --password-file "$PLACE/pw" --yes --json >"$OUT/outsider.out" 2>"$OUT/outsider.err"
RC=$?
expect_schema outsider --required
expect_rc 8
grep -qF "members of the group kvz3170-update may update" "$OUT/outsider.err" ||
    fail "the outsider is not told how to get the right: $(cat "$OUT/outsider.err")"
