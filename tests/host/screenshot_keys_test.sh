#!/usr/bin/env bash
# The player's screenshot and indicator keys in a window on a virtual X
# display, with each renderer: F12 twice, then F12 in a second run. Every
# shot is a new file in $XDG_PICTURES_DIR/kelvane (none replaces another),
# a valid PNG of the window's picture much smaller than its pixels, and a
# toast names it; P says "Paused" and F "Fast-forward". A 16:9 setting
# widens the window.
#   screenshot_keys_test.sh <kelvane> <demo.cue> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state" "$dir/pictures"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state KELVANE_CONFIG_DIR=$dir/config SDL_AUDIODRIVER=dummy
export XDG_PICTURES_DIR=$dir/pictures
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT
shots=$dir/pictures/kelvane

. "$(dirname "$0")/window_test_lib.sh"
# A laptop's desktop: the first window is twice the picture (the largest
# whole multiple that fits 80% of it), 640x480, or 853x480 at 16:9.
start_x_display "$dir" 1366x768

run=0
for renderer in opengl software; do
  for pass in 1 2; do
    run=$((run + 1))
    log=$dir/run$run.log
    start_demo_window "KelvaneShots$run" --renderer "$renderer"
    wait_for_picture 60  # past the demo's loading: its picture is up
    presses=$([ "$pass" = 1 ] && echo 2 || echo 1)
    for n in $(seq "$presses"); do
      xdotool key F12
      wait_for "$n" "Screenshot saved: kelvane-" 20
    done
    if [ "$pass" = 1 ]; then
      xdotool key p
      wait_for 1 "kelvane: Paused" 10
      xdotool key p
      xdotool key f
      wait_for 1 "kelvane: Fast-forward" 10
      xdotool key f
    fi
    close_window
  done
done

# A wide picture: start-up names the aspect, and the window (so the shot)
# takes it with the height kept.
printf '[video]\naspect_ratio = "16:9"\n' >"$dir/config/settings.toml"
log=$dir/wide.log
start_demo_window KelvaneShotsWide --renderer opengl
grep -q -F "picture aspect 16:9" "$log" || { echo "FAIL: start-up does not name the aspect"; cat "$log"; exit 1; }
xdotool key F12
wait_for 1 "Screenshot saved: kelvane-" 20
close_window
wide=$(sed -n 's/.*Screenshot saved: \(kelvane-[0-9-]*\.png\).*/\1/p' "$log")
mkdir -p "$dir/wide" && mv "$shots/$wide" "$dir/wide/"
python3 - "$dir/wide/$wide" <<'PY'
import struct, sys
w, h = struct.unpack(">II", open(sys.argv[1], "rb").read()[16:24])
if (w, h) != (853, 480):
    sys.exit("FAIL: the 16:9 window is %dx%d, want 853x480" % (w, h))
PY

python3 - "$shots" <<'PY'
import os, struct, sys, zlib
folder = sys.argv[1]
names = sorted(os.listdir(folder))
if len(names) != 6:
    sys.exit("FAIL: %d screenshots, want 6 (none replaced): %s" % (len(names), names))
for name in names:
    if not (name.startswith("kelvane-") and name.endswith(".png")):
        sys.exit("FAIL: unexpected file " + name)
    data = open(os.path.join(folder, name), "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("FAIL: %s is not a PNG" % name)
    at, idat, w, h = 8, b"", 0, 0
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0]:
            sys.exit("FAIL: %s: bad CRC in %s" % (name, kind))
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        if kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    if len(raw) != h * (1 + 3 * w):
        sys.exit("FAIL: %s: %d bytes of rows for %dx%d" % (name, len(raw), w, h))
    lit = sum(1 for b in raw if b)
    if lit < w * h // 50:
        sys.exit("FAIL: %s is almost black (%d bytes not 0)" % (name, lit))
    if len(data) * 4 > w * h * 3:
        sys.exit("FAIL: %s holds %d bytes for %dx%d pixels: not compressed" % (name, len(data), w, h))
print("PASS: 6 distinct compressed screenshots: " + " ".join(names))
PY
