#!/usr/bin/env bash
# Back to the launcher, as a player does it: the program starts with its
# launcher, which finds the demo disc and launches it (KXL_AUTOPLAY); the
# reset key (F5) returns to the lobby, the game's window closes, the
# launcher opens again and its launch boots the disc a second time; the
# in-game menu's "Quit game" then ends the program normally. The menu's
# script (KXL_OVERLAY_SCRIPT) is written only after the first boot, which
# therefore runs without it and says so; the second boot's menu runs it.
#   lobby_launcher_test.sh <kelvane> <scratch folder>
set -euo pipefail
kelvane=$1 dir=$2
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/home" "$dir/config"
log=$dir/kelvane.log

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"

export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
HOME=$dir/home XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state KELVANE_CONFIG_DIR=$dir/config \
  SDL_AUDIODRIVER=dummy KXL_AUTOPLAY=1 PSX_LAUNCHER_BOOT_TIMING=1 KXL_OVERLAY_SCRIPT=$dir/quit.kxl \
  "$kelvane" --memcard-dir "$dir/cards" --window-title KelvaneLobby >"$log" 2>&1 &
pid=$!

wait_for 1 "start-up took" 120
win=$(xdotool search --sync --name KelvaneLobby | head -1)
sleep 0.5
xdotool windowfocus --sync "$win" 2>/dev/null || true
wait_for 1 "kxl: script $dir/quit.kxl cannot be read; running without it" 5
xdotool key F5
printf 'sleep 1\nkey Escape\nwait 10\ntap nav:Quit game\n' >"$dir/quit.kxl"
wait_for 2 "host:before_run_window" 30
wait_for 2 "start-up took" 120
grep -q -F "kelvane: resetting: booting" "$log" || { echo "FAIL: the reset did not say so"; cat "$log"; exit 1; }
[ "$(grep -c -F 'kelvane: mounted' "$log")" -eq 2 ] || { echo "FAIL: expected two mounts"; cat "$log"; exit 1; }
expect_clean_end "Quit game"
grep -q -F "[kxl-script] tap nav:Quit game" "$log" || { echo "FAIL: the menu's script did not run"; cat "$log"; exit 1; }
echo "PASS: the launcher opened again after the return to the lobby and booted the disc again; Quit game ended it"
