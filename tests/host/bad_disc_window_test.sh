#!/usr/bin/env bash
# Damaged disc images in a window, as a player meets them on a virtual X
# display: each one's own reason in the "Disc Could Not Be Mounted" box (and
# on standard error), closing the box ends the run with status 1, and
# nothing is said about mods; a run with no windows (the offscreen driver)
# says the reason on standard error alone and ends with status 1.
#   bad_disc_window_test.sh <kelvane> <demo disc folder> <scratch folder>
set -euo pipefail
kelvane=$1 demo=$2 dir=$3
for tool in Xvfb xdotool xwininfo python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/images/a folder.cue" "$dir/config" "$dir/data" "$dir/state"
export KELVANE_CONFIG_DIR=$dir/config XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
log=$dir/kelvane.log

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"

python3 - "$demo" "$dir/images" <<'EOF'
import sys
demo, out = sys.argv[1], sys.argv[2]
def cut(src, n, dst):
    open(out + "/" + dst, "wb").write(open(demo + "/" + src, "rb").read()[:n])
cut("demo.chd", 4000, "cut.chd")
cut("demo.iso", 19 * 2048, "cut.iso")
cut("demo.bin", 25 * 2352 + 1000, "cut.bin")
open(out + "/text.chd", "w").write("not an image\n")
open(out + "/empty.iso", "w").write("")
sheet = 'FILE "%s" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n'
open(out + "/lost.cue", "w").write(sheet % "lost.bin")
open(out + "/cut.cue", "w").write(sheet % "cut.bin")
EOF

while IFS='|' read -r image says; do
  [ -n "$image" ] || continue
  "$kelvane" --no-launcher --disc "$dir/images/$image" --window-title KelvaneBadDisc >"$log" 2>&1 &
  pid=$!
  echo "$image:"
  close_message_box "Disc Could Not Be Mounted"
  [ "$status" -eq 1 ] || { echo "FAIL: $image: status $status"; cat "$log"; exit 1; }
  grep -q -F "$says" "$log" || { echo "FAIL: $image: no \"$says\""; cat "$log"; exit 1; }
  ! grep -q "mods" "$log" || { echo "FAIL: $image: the reason speaks of mods"; cat "$log"; exit 1; }
done <<'EOF'
a folder.cue|a folder.cue is a folder, not a disc image
cut.chd|cut.chd: hunk map header lies outside the file
text.chd|text.chd: not a CHD image
lost.cue|lost.bin: cannot open track file
cut.iso|cut.iso: the disc image is truncated
cut.cue|cut.bin: track file ends inside a sector
empty.iso|empty.iso: track file is empty
EOF
# A run whose video driver shows no windows has no box to wait for: SDL's X
# box, placed from that driver's display data, took its process down with
# it and the reason never reached the player's screen.
SDL_VIDEODRIVER=offscreen timeout 120 "$kelvane" --no-launcher --disc "$dir/images/cut.iso" >"$log" 2>&1 && status=0 || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: offscreen: status $status"; cat "$log"; exit 1; }
grep -q -F "cut.iso: the disc image is truncated" "$log" || { echo "FAIL: offscreen: no reason"; cat "$log"; exit 1; }
! grep -q "fatal signal" "$log" || { echo "FAIL: offscreen: the run crashed"; cat "$log"; exit 1; }
echo "PASS: every damaged image said its own reason in the window and ended the run with status 1"
