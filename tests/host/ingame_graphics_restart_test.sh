#!/usr/bin/env bash
# A restart-only Graphics row in the in-game menu, driven by a menu script
# (KXL_OVERLAY_SCRIPT) in the real program on a virtual X display: the
# renderer picked there shows "Applies after restart", closing the menu asks
# whether to restart now, and "Restart now" restarts the run with it
# (settings.toml holds the new renderer; the new run draws in software and
# its menu opens there too).
#   ingame_graphics_restart_test.sh <kelvane> <demo.cue> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state" "$dir/run"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run KELVANE_CONFIG_DIR=$dir/config \
  SDL_AUDIODRIVER=dummy KXL_SURFACE=all
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_COMBO
log=$dir/kelvane.log

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"

cat >"$dir/menu.kxl" <<EOF
sleep 2
key Escape
wait 10
tap nav:Graphics
wait 10
tap Renderer
wait 5
tap Software
wait 5
seen Applies after restart
tap nav:Resume
wait 10
seen Some changes apply after the game restarts.
tap Restart now
EOF
KXL_OVERLAY_SCRIPT=$dir/menu.kxl start_demo_window KelvaneGraphics
wait_for 1 "[kxl-script] overlay script done, failures=0" 60
wait_for 1 "kxl: relaunching for restart-only changes" 30
wait_for 2 "start-up took" 60
grep -Eq '^renderer *= *"software"' "$dir/config/settings.toml" ||
  { echo "FAIL: the renderer was not stored"; cat "$dir/config/settings.toml"; cat "$log"; exit 1; }
[ "$(grep -c -F "kelvane: renderer = opengl (" "$log")" -eq 1 ] ||
  { echo "FAIL: the restarted run is not on the software renderer"; cat "$log"; exit 1; }
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "PASS: the renderer row said it applies after a restart, closing the menu asked, and Restart now restarted on it"
