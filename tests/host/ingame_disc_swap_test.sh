#!/usr/bin/env bash
# The in-game menu's disc page with a two-disc roster, as a player meets it
# on a virtual X display: the game's game.toml lists the demo disc and a
# second image (the demo under another volume name); Escape opens the menu,
# "Disc 2" on its Disc setup page swaps the disc in the drive and closes the
# menu, so the game runs on with disc 2 and the panel is gone from the
# window. The menu's script (KXL_OVERLAY_SCRIPT) then quits the game.
#   ingame_disc_swap_test.sh <kelvane> <demo.iso> <kelvane_state_probe> <scratch folder>
set -euo pipefail
kelvane=$1 demo=$2 probe=$3 dir=$4
for tool in Xvfb xdotool xwd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state KELVANE_CONFIG_DIR=$dir/config SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_COMBO
log=$dir/kelvane.log
panel=0c0d17  # the menu's panel colour

# Disc 2: the same program on an image with another volume name.
cp "$demo" "$dir/disc2.iso"
printf 'OTHER_DISC' | dd of="$dir/disc2.iso" bs=1 seek=$((16 * 2048 + 40)) conv=notrunc status=none
# The demo's game.toml with the roster in its [game] table.
sed "/^\[game\]/a discs = [\"$demo\", \"$dir/disc2.iso\"]" "$(dirname "$kelvane")/game.toml" >"$dir/game.toml"

cat >"$dir/menu.kxl" <<'KXL'
sleep 2
key Escape
wait 10
tap nav:Disc setup
wait 10
seen disc:2
sleep 3
tap disc:2
wait 10
status Disc changed.
sleep 4
key Escape
wait 10
tap nav:Quit game
KXL

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"
disc=$demo
KXL_OVERLAY_SCRIPT=$dir/menu.kxl start_demo_window KelvaneDiscSwap --game "$dir/game.toml"
grep -q -F "kelvane: disc roster: 2 discs, disc 1 selected" "$log" || { echo "FAIL: no two-disc roster"; cat "$log"; exit 1; }

# The disc page is open: the panel fills the window.
wait_for 1 "[kxl-script] sleep 3" 60
sleep 0.5
xwd -id "$win" -silent >"$dir/menu.xwd"
[ "$("$probe" xwd-count "$dir/menu.xwd" $panel)" -gt 50000 ] || { echo "FAIL: the menu is not shown"; exit 1; }

# After "Disc 2": the tray changed the disc and the menu closed over the running game.
wait_for 1 "[kxl-script] sleep 4" 60
grep -q -F "kelvane: in-game menu: disc 2: ok" "$log" || { echo "FAIL: the tray did not change the disc"; cat "$log"; exit 1; }
grep -q -F '[kxl-script] PASS status "Disc changed."' "$log" || { echo "FAIL: no 'Disc changed.'"; cat "$log"; exit 1; }
sleep 1
xwd -id "$win" -silent >"$dir/after.xwd"
left=$("$probe" xwd-count "$dir/after.xwd" $panel)
[ "$left" -lt 1000 ] || { echo "FAIL: the menu stayed open after the swap ($left panel pixels)"; exit 1; }

wait_for 1 "[kxl-script] overlay script done, failures=0" 60
expect_clean_end "Quit game"
echo "PASS: Disc 2 went into the drive from the in-game menu, which closed; Quit game ended the run"
