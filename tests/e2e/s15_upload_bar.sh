#!/usr/bin/env bash
# The progress bar through a slowed upload, as a person sees it: it moves with what
# the station has read, never backwards, comes to the image's end, and is full when the
# transfer result is asked (the control keeps the last position inside the new range).
# The bar is sent a position only when its drawing changes; a person must not see
# the difference.
source "$(dirname "$0")/lib.sh"

e2e_lab_up 1
# Small send buffers on this PC's side, so the bar follows the station, not the kernel.
ip netns exec "$LAB-pc" sysctl -q -w net.ipv4.tcp_wmem="4096 16384 32768" || fail "cannot set the send buffers"
# The rate leaves the sampler time to see the bar's last positions on a busy machine.
e2e_sim st1 --station 'st1,ip=192.0.2.11,password=kvz3170,rate=100000,rcvbuf=16384,restart-delay=2'
e2e_utility_start
e2e_search_and_select 1

ui watch-progress "$(text 21 | head -n1)" 90 >"$OUT/bar.txt" &
BAR_PID=$!
watch_start "$OUT/update.txt" 27 120
e2e_update kvz3170
watch_wait
wait "$BAR_PID" || fail "the bar was not watched up to text 21: $(tail -3 "$OUT/bar.txt")"
expect_last "$OUT/update.txt" 27
expect_image_received st1

# Samples while the range is the upload's (864 for the 885,240-byte image).
python3 - "$OUT/bar.txt" <<'PY' || fail "progress bar during the upload: see $OUT/bar.txt"
import sys
samples = [tuple(map(int, line.split())) for line in open(sys.argv[1]) if line.strip()]
upload = [position for _, high, position in samples if high == 864]
# The new range keeps the position the re-find left until the first chunk moves it.
if upload and upload[0] == 90:
    upload = upload[1:]
problems = []
if len(set(upload)) < 10:
    problems.append(f"the bar took {len(set(upload))} positions during the upload")
if any(b < a for a, b in zip(upload, upload[1:])):
    problems.append("the bar went backwards")
# The sampler sees the bar every few tens of milliseconds on a busy machine; the last
# 44 KiB take the station 0.45 s to read.
if not upload or upload[-1] < 820:
    problems.append(f"the bar stood at {upload[-1] if upload else None} of 864 when last seen during the upload")
last_upload = max((i for i, s in enumerate(samples) if s[1] == 864), default=None)
after = samples[last_upload + 1] if last_upload is not None and last_upload + 1 < len(samples) else None
if after is None or after[1] != 90 or after[2] != 90:
    problems.append(f"the bar was not full when the transfer result was asked: {after}")
print(f"upload bar: {len(upload)} samples, {len(set(upload))} positions, last {upload[-1] if upload else None}; then {after}")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
PY
