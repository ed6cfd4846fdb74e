#!/usr/bin/env bash
# The in-game menu as a player meets it, driven by a menu script
# (KXL_OVERLAY_SCRIPT) in the real program on a virtual X display, the demo
# booted with OpenGL and no launcher:
#  - Escape opens the menu over the game: the window shows its panel, and
#    the debug server's frame counter stands still while it is open;
#  - Resume closes it and the frames run on;
#  - another disc image chosen on its Disc setup page (its file dialog
#    answered by KXL_PICK), then Resume: the menu asks before restarting
#    for a change that needs a restart, "Restart now" relaunches, and that
#    disc boots;
#  - the script reports no failure; closing the window ends with status 0.
# A second run ends through "Quit game" with status 0; a third, on the
# software presentation, opens the same menu with Escape (its panel over
# the game) and ends through "Quit game" too.
#   ingame_menu_test.sh <kelvane> <demo.cue> <kelvane_state_probe> <scratch folder>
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
images=$(dirname "$disc")
panel=0c0d17 game=081830  # the menu's panel colour; the demo's backdrop

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The debug server's frame counter (the session token from its file).
frame() {
  local token reply
  token=$(cat "$XDG_RUNTIME_DIR/kelvane/debug-$port.token")
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf '{"cmd":"frame","id":1,"token":"%s"}\n' "$token" >&3
  IFS= read -r reply <&3
  exec 3>&-
  echo "$reply" | sed -n 's/.*"frame":\([0-9]*\).*/\1/p'
}

# Each "sleep 4" is a point where the test looks while the script waits.
cat >"$dir/menu.kxl" <<EOF
sleep 2
key Escape
wait 10
seen nav:Resume
seen nav:Quit game
sleep 4
tap nav:Resume
wait 10
sleep 4
key Escape
wait 10
tap nav:Disc setup
wait 10
tap Browse...
wait 5
tap nav:Resume
wait 10
tap Restart now
EOF
KXL_PICK=$images/demo.iso KXL_OVERLAY_SCRIPT=$dir/menu.kxl start_demo_window KelvaneMenu --debug-port "$port"
xwd -id "$win" -silent >"$dir/play.xwd"
[ "$("$probe" xwd-count "$dir/play.xwd" $panel)" -eq 0 ] || { echo "FAIL: a panel before the menu opened"; exit 1; }

wait_for 1 "[kxl-script] sleep 4" 60
sleep 0.5  # presented a few times while it is open
xwd -id "$win" -silent >"$dir/menu.xwd"
shown=$("$probe" xwd-count "$dir/menu.xwd" $panel)
behind=$("$probe" xwd-count "$dir/menu.xwd" $game)
[ "$shown" -gt 50000 ] && [ "$behind" -lt 1000 ] ||
  { echo "FAIL: the window does not show the menu's panel ($shown panel, $behind game pixels)"; exit 1; }
held=$(frame)
sleep 1
[ "$(frame)" = "$held" ] || { echo "FAIL: the frames went on under the open menu (from $held)"; exit 1; }

wait_for 2 "[kxl-script] sleep 4" 30
resumed=$(frame)
sleep 1
[ "$(frame)" -gt "$resumed" ] || { echo "FAIL: the frames stand still after Resume ($resumed)"; exit 1; }

wait_for 1 "[kxl-script] overlay script done, failures=0" 60
wait_for 1 "kxl: relaunching for restart-only changes" 30
wait_for 1 "booting $images/demo.iso again" 60
wait_for 2 "start-up took" 60
grep -q -F "kelvane: mounted $images/demo.iso" "$log" || { echo "FAIL: the chosen disc did not boot"; cat "$log"; exit 1; }
win=$(xdotool search --sync --name KelvaneMenu | head -1)  # the relaunch made the window anew
close_window

# "Quit game" ends the run.
printf 'sleep 2\nkey Escape\nwait 10\ntap nav:Quit game\n' >"$dir/quit.kxl"
KXL_OVERLAY_SCRIPT=$dir/quit.kxl start_demo_window KelvaneQuit
wait_for 1 "[kxl-script] click" 60
expect_clean_end "Quit game"

# The software presentation has the same menu: Escape opens it over the
# game, and "Quit game" ends the run.
printf 'sleep 2\nkey Escape\nwait 10\nseen nav:Quit game\nsleep 4\ntap nav:Quit game\n' >"$dir/soft.kxl"
KXL_OVERLAY_SCRIPT=$dir/soft.kxl start_demo_window KelvaneSoftware --renderer software
wait_for 1 "[kxl-script] sleep 4" 60
sleep 0.5
xwd -id "$win" -silent >"$dir/soft.xwd"
# The panel is translucent: over the game's picture, or over black while
# the demo still loads.
shown=$(( $("$probe" xwd-count "$dir/soft.xwd" $panel) + $("$probe" xwd-count "$dir/soft.xwd" 0c0c16) ))
[ "$shown" -gt 50000 ] || { echo "FAIL: the software window does not show the menu's panel ($shown panel pixels)"; exit 1; }
wait_for 1 "[kxl-script] click" 60
expect_clean_end "Quit game on the software presentation"
echo "PASS: the menu held the game and showed its panel, Resume let it run, a disc change asked and relaunched; Quit game ended its runs on both presentations"
