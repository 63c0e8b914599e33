#!/usr/bin/env bash
# The user guide's screenshots: the real program under wine on Xvfb with the ja_JP.UTF-8
# locale updates a simulated station in a lab, as the demo's headless run does, and a
# picture of the dialog is kept at each stage the guide shows. Needs root (the lab is
# made of network namespaces), wine, Xvfb and ImageMagick; builds nothing.
#
# Usage: scripts/screenshots.sh BUILD_WIN_DIR NATIVE_BUILD_DIR [OUT_DIR]
# BUILD_WIN_DIR holds kvz3170-update.exe and uiauto.exe, NATIVE_BUILD_DIR station-sim;
# OUT_DIR (default docs/ja/images) receives the PNG files named in docs/ja/guide.md.
# SCREENSHOTS_LAB names the lab (default shotsPID).
set -u

REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
die() { printf 'screenshots: %s\n' "$*" >&2; exit 1; }

BUILD_WIN=$(cd "${1:?usage: $0 BUILD_WIN_DIR NATIVE_BUILD_DIR [OUT_DIR]}" && pwd) || exit 2
NATIVE_BUILD=$(cd "${2:?usage: $0 BUILD_WIN_DIR NATIVE_BUILD_DIR [OUT_DIR]}" && pwd) || exit 2
OUT_DIR=${3:-$REPO_DIR/docs/ja/images}
LAB=${SCREENSHOTS_LAB:-shots$$}
PASSWORD=kvz3170

EXE=$BUILD_WIN/kvz3170-update.exe
UIAUTO=$BUILD_WIN/uiauto.exe
SIM=$NATIVE_BUILD/tools/station-sim/station-sim
for f in "$EXE" "$UIAUTO" "$SIM"; do [ -e "$f" ] || die "missing $f"; done
[ "$(id -u)" = 0 ] || die "run as root: the station lives in a network namespace"
command -v convert >/dev/null || die "ImageMagick's convert is missing"

mkdir -p "$OUT_DIR"
OUT_DIR=$(cd "$OUT_DIR" && pwd)
WORK=$(mktemp -d -t kvz3170-screenshots.XXXXXX)

# shellcheck source=../tests/wine/wine_env.sh
WINE_ENV_LANG=ja_JP.UTF-8
source "$REPO_DIR/tests/wine/wine_env.sh"

# Undone on exit, also on Ctrl-C: the simulator here, wine, the display and the lab in
# wine_env_stop.
SIM_PID=
wine_env_on_exit() {
    if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; fi
    SIM_PID=
}
finish() {
    local status=$?
    trap - EXIT INT TERM
    wine_env_stop >>"$WORK/wine.log" 2>&1
    wine_env_on_exit
    if [ "$status" = 0 ]; then rm -rf "$WORK"; else echo "screenshots: logs in $WORK" >&2; fi
    exit "$status"
}

wine_env_start "$LAB" 1 "$EXE" >"$WORK/wine.log" 2>&1 || die "lab or wine did not start (see $WORK/wine.log)"
trap finish EXIT
# Windows draws the caption's close box with Marlett; this wine finds the font only in
# the prefix, so the copy from Debian's fonts-wine goes there.
if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
fi
trap 'exit 130' INT
trap 'exit 143' TERM

# Two stations the embedded firmware fits. The first one's replies come 2.5 s late and its
# upload is slowed to about 4 s, so that every stage stays on the screen long enough for its picture.
# Small send buffers on this PC's side, so that the upload's progress follows what the
# station has read rather than what the kernel has queued.
ip netns exec "$LAB-pc" sysctl -q -w net.ipv4.tcp_wmem="4096 16384 32768" || die "cannot set the send buffers"
ip -n "$LAB-st1" addr add 192.0.2.12/24 dev eth0 || die "cannot add a station address"
"$REPO_DIR/scripts/lab.sh" exec "$LAB" st1 "$SIM" \
    --station "ap-office,ip=192.0.2.11,product=LuminaGate Office (KVZ-3170),password=$PASSWORD,delay=2500,rate=200000,rcvbuf=16384,restart-delay=4" \
    --station "ap-lobby,ip=192.0.2.12,product=LuminaGate Lobby (KVZ-3170),identity=KVZ-3170 2.01,password=$PASSWORD" \
    2>"$WORK/stations.log" &
SIM_PID=$!
for _ in $(seq 50); do grep -q ' ready: ' "$WORK/stations.log" 2>/dev/null && break; sleep 0.1; done
grep -q ' ready: ' "$WORK/stations.log" || die "station simulator did not start: $(cat "$WORK/stations.log")"

ui() { wine_pc "$UIAUTO" "$@" 2>>"$WORK/uiauto.err" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
text() { python3 "$REPO_DIR/tests/e2e/texts.py" text "$@"; }

# shot NAME: the virtual screen, cut to what differs from wine's plain desktop: the
# dialog, and the question box when it is open; without time stamps, so that a picture
# changes only when the window does.
shot() {
    wine_env_screenshot "$WORK/screen.png" 2>>"$WORK/import.err" || die "no screenshot for $1"
    convert "$WORK/screen.png" -trim +repage -strip "PNG24:$OUT_DIR/$1.png" || die "cannot crop the screenshot for $1"
    echo "screenshots: $1.png ($(identify -format '%wx%h' "$OUT_DIR/$1.png"))"
}

# shot_at TEXT NAME [DELAY]: once the status pane shows TEXT (an id as texts.py takes it),
# after DELAY seconds, the picture; the text must still be there afterwards.
shot_at() {
    local first
    first=$(text "$1" | head -n1)
    ui wait-status "$first" 60 >/dev/null || die "the status did not become text $1 (now: $(ui status))"
    sleep "${3:-0.3}"
    shot "$2"
    ui status | grep -qF "$first" || die "text $1 was gone before the picture $2 was taken"
}

wine_pc_background "$EXE" >"$WORK/utility.log" 2>&1
ui wait-dialog 60 >/dev/null || die "the main dialog did not appear"
shot_at 4 search 0.5
ui wait-list 2 30 >/dev/null || die "the list does not have two lines: $(ui list)"
shot_at 3:2 list
# Replies come in any order: the line of the first station, wherever it is.
line=$(ui list | grep -nxF 'LuminaGate Office (KVZ-3170)' | cut -d: -f1)
[ -n "$line" ] || die "the list lacks the station: $(ui list)"
ui select $((line - 1)) >/dev/null || die "select failed"
ui password "$PASSWORD" >/dev/null || die "password failed"
shot_at '31:KVZ-3170 2.02;192;0;2;11' details
ui click 1 >/dev/null || die "click execute failed"
# The question box reaches beyond the dialog, so its picture is wider once it is open.
dialog_width=$(identify -format '%w' "$OUT_DIR/details.png")
for attempt in $(seq 20); do
    sleep 0.5
    shot question >/dev/null
    [ "$(identify -format '%w' "$OUT_DIR/question.png")" != "$dialog_width" ] && break
    [ "$attempt" = 20 ] && die "the question box did not appear in the picture"
done
echo "screenshots: question.png ($(identify -format '%wx%h' "$OUT_DIR/question.png"))"
ui answer yes 10 >"$WORK/question.txt" || die "no question box"
grep -qF "$(text 30 2.03 | head -n1)" "$WORK/question.txt" || die "question: $(cat "$WORK/question.txt")"
shot_at 18 preparation 0.3
shot_at 15 upload 1.5
shot_at 21 restart 1
shot_at 27 success 0.5
ui close >/dev/null
