#!/usr/bin/env bash
# Save and load as a player does it: the program boots the demo disc in a
# window on a virtual X display; F7 opens the save-state menu (the window
# shows it), S saves slot 1; a while later F7 and Enter load it back. The
# terminal says SAVED and LOADED, and the demo's frame count in the state
# at the end shows the game went back to the save.
#   savestate_menu_test.sh <kelvane> <demo.cue> <kelvane_state_probe> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 probe=$3 dir=$4
for tool in Xvfb xdotool xwd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state" "$dir/base"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state KELVANE_CONFIG_DIR=$dir/config SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT KELVANE_SAVE_SLOT_AT KELVANE_LOAD_SLOT_AT
log=$dir/kelvane.log
frame_counter=F8C  # the demo's frame count among its status words

. "$(dirname "$0")/window_test_lib.sh"
# The demo's frame count trails the host's frames by the frames its disc
# took to load.
loading=$(demo_loading_frames "$kelvane" "$disc" "$probe" "$dir/base")
start_x_display "$dir"

start_demo_window KelvaneSaveMenu
sleep 2  # past the disc's loading on a busy machine too

xdotool key F7
wait_for 1 "save-state menu open (key)" 20
sleep 0.5  # presented a few times while it is open
xwd -id "$win" -silent >"$dir/menu.xwd"
gold=$("$probe" xwd-count "$dir/menu.xwd" ffd24d)
band=$("$probe" xwd-count "$dir/menu.xwd" 171b25)
[ "$gold" -gt 500 ] && [ "$band" -gt 20000 ] ||
  { echo "FAIL: the window does not show the menu (gold $gold, band $band pixels)"; exit 1; }
xdotool key s
wait_for 1 "savestate: SAVED slot 1" 20
wait_for 1 "kelvane: Saved slot 1" 5
wait_for 1 "save-state menu closed" 5

sleep 3  # the game goes on for a while (more than 20 frames on a busy machine)
xdotool key F7
wait_for 2 "save-state menu open (key)" 20
xdotool key Return
wait_for 1 "savestate: LOADED slot 1" 20
wait_for 1 "kelvane: Loaded slot 1" 5
sleep 0.5

close_window
frames=$(sed -n 's/^frames: \([0-9]*\),.*/\1/p' "$log")
count=$("$probe" ram-word "$dir/exit.raw" $frame_counter)
# Without the load the demo would count frames - loading (one more at most).
straight=$((frames - loading))
[ "$count" -lt $((straight - 20)) ] ||
  { echo "FAIL: the demo's frame count $count did not go back (a straight run: $straight)"; cat "$log"; exit 1; }
echo "PASS: menu shown, slot 1 saved and loaded; the demo's count went back from $straight to $count"
