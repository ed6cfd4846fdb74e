#!/usr/bin/env bash
# Rewind as a player does it: rewind is on in settings.toml and the program
# boots the demo disc in a window on a virtual X display. After a few
# seconds of play F8 opens the rewind panel (the window shows the strip,
# its thumbnails the game's pictures),
# Left three times and Enter jump back; the demo's frame count in the state
# at the end shows the game went back three capture intervals or more.
# Then F8 and Esc close the panel without a jump, and the strip slides
# away. With a renderer named, the program draws with that renderer.
#   rewind_panel_test.sh <kelvane> <demo.cue> <kelvane_state_probe> <scratch folder> [renderer]
set -euo pipefail
kelvane=$1 disc=$2 probe=$3 dir=$4 renderer=${5:-}
for tool in Xvfb xdotool xwd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state KELVANE_CONFIG_DIR=$dir/config SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_REWIND PSX_REWIND_INTERVAL PSX_REWIND_DEPTH PSX_REWIND_FMV_INTERVAL
log=$dir/kelvane.log
interval=8  # short, so a busy machine still gathers three captures in the wait

. "$(dirname "$0")/window_test_lib.sh"
loading=$(demo_loading_frames "$kelvane" "$disc" "$probe" "$dir/base")
printf '[video]\nrewind = true\nrewind_interval = %d\n' $interval >"$dir/config/settings.toml"
start_x_display "$dir"

start_demo_window KelvaneRewind ${renderer:+--renderer "$renderer"}
wait_for 1 "kelvane: rewind on (interval=$interval fmv=4 depth=50 ~6.7s)" 5
# The game's picture on screen first (a loaded machine may still be
# loading after seconds: a history of black pictures shows nothing), then
# a history of a few seconds.
for _ in $(seq 60); do
  xwd -id "$win" -silent >"$dir/play.xwd"
  [ "$("$probe" xwd-vivid "$dir/play.xwd" 0)" -gt 2000 ] && break
  sleep 0.5
done
sleep 4

xwd -id "$win" -silent >"$dir/play.xwd"
before=$("$probe" xwd-count "$dir/play.xwd" ffd24d)  # the game's own gold
xdotool key F8
wait_for 1 "rewind panel open (key)" 20
# The strip's pictures are the game's frames: its bottom third (the strip,
# over the darkened game) holds the demo's bright colours, which neither
# the panel's own colours nor black thumbnails give. Slid in and presented
# a few times within half a second on a quiet machine; a loaded one is
# given ten.
for _ in $(seq 20); do
  sleep 0.5
  xwd -id "$win" -silent >"$dir/panel.xwd"
  gold=$("$probe" xwd-count "$dir/panel.xwd" ffd24d)
  vivid=$("$probe" xwd-vivid "$dir/panel.xwd" 66 ffd24d 5fa8ff ff6b6b)
  [ "$gold" -gt 1000 ] && [ "$vivid" -gt 2000 ] && break
done
[ "$gold" -gt 1000 ] || { echo "FAIL: the window does not show the strip ($gold gold pixels)"; exit 1; }
[ "$vivid" -gt 2000 ] || { echo "FAIL: the strip's thumbnails are not the game's pictures ($vivid vivid pixels)"; exit 1; }
for _ in 1 2 3; do
  xdotool key Left
  sleep 0.3
done
xdotool key Return
wait_for 1 "rewind panel closed: back to frame" 10
wait_for 1 "kelvane: rewind to frame" 20
wait_for 1 "kelvane: Rewind loaded" 5

sleep 1
xdotool key F8
wait_for 2 "rewind panel open (key)" 20
sleep 0.3
xdotool key Escape
wait_for 1 "rewind panel closed (cancel)" 10
sleep 1.5  # slid out, and the panel's toast gone
[ "$(grep -c -F "kelvane: rewind to frame" "$log")" -eq 1 ] || { echo "FAIL: Esc jumped"; cat "$log"; exit 1; }
xwd -id "$win" -silent >"$dir/closed.xwd"
left=$("$probe" xwd-count "$dir/closed.xwd" ffd24d)
[ "$left" -le $((before + 20)) ] ||
  { echo "FAIL: the strip stays after the panel closed ($left gold pixels, $before in play)"; exit 1; }

close_window
[ -z "$renderer" ] || grep -q -F "kelvane: renderer = $renderer (" "$log" ||
  { echo "FAIL: the run did not draw with $renderer"; cat "$log"; exit 1; }
frames=$(sed -n 's/^frames: \([0-9]*\),.*/\1/p' "$log")
count=$("$probe" ram-word "$dir/exit.raw" F8C)
# Without the jump the demo would count frames - loading (one more at most).
straight=$((frames - loading))
[ "$count" -le $((straight + 1 - 3 * interval)) ] ||
  { echo "FAIL: the demo's frame count $count did not go back 3 x $interval frames (a straight run: $straight)"
    cat "$log"; exit 1; }
echo "PASS: strip shown ($gold gold pixels, $vivid vivid in the strip, $before in play, $left once closed), jumped back; the demo's count went from $straight to $count"
