#!/usr/bin/env bash
# The window resized while the in-game menu holds the game, on both
# presentations: the game's picture stays behind the menu, dimmed and
# fitted to the new size (it went black on OpenGL, whose held picture a
# resize lets go), and "Quit game" still ends the run.
#   ingame_menu_resize_test.sh <kelvane> <demo.cue> <kelvane_state_probe> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 probe=$3 dir=$4
for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state" "$dir/run"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run KELVANE_CONFIG_DIR=$dir/config \
  SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_COMBO
log=$dir/kelvane.log
# The demo's backdrop under the menu's dimming, and the translucent panel
# over the game or over black.
dimmed=030912 panel=0c0d17 panel_on_black=0c0c16

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir" 1280x800

# The menu opens once the game shows a picture: on a loaded machine the
# software presentation's first one can come after any fixed wait, and a
# menu opened before it holds the game over black.
printf 'await 120 nav:Quit game\nseen nav:Quit game\nsleep 6\ntap nav:Quit game\n' >"$dir/menu.kxl"
for renderer in opengl software; do
  KXL_OVERLAY_SCRIPT=$dir/menu.kxl start_demo_window "KelvaneResize-$renderer" --renderer "$renderer"
  wait_for_picture 60
  xdotool key Escape
  wait_for 1 "[kxl-script] sleep 6" 60
  # Taller than 4:3: the picture fits by the width, bars above and below.
  xdotool windowsize "$win" 900 800
  sleep 2
  xwd -id "$win" -silent >"$dir/$renderer.xwd"
  shown=$(( $("$probe" xwd-count "$dir/$renderer.xwd" $panel) + $("$probe" xwd-count "$dir/$renderer.xwd" $panel_on_black) ))
  behind=$("$probe" xwd-count "$dir/$renderer.xwd" $dimmed)
  # The panel covers the middle; the picture's dimmed backdrop shows in the
  # margins around it (some 60,000 pixels at this size).
  [ "$shown" -gt 50000 ] && [ "$behind" -gt 20000 ] ||
    { echo "FAIL: $renderer: after the resize the menu ($shown panel pixels) is not over the game ($behind dimmed pixels)"; exit 1; }
  wait_for 1 "[kxl-script] click" 60
  expect_clean_end "Quit game on $renderer"
done
echo "PASS: the game stayed behind the menu through a resize on both presentations"
