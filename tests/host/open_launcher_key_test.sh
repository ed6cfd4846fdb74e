#!/usr/bin/env bash
# The player's key back to the launcher: a run that began without the
# launcher (--no-launcher) has OpenLauncher bound to F6 in config.ini's
# KeyMap; F6 in the game closes its window and opens the launcher, whose
# launch (KXL_AUTOPLAY) boots the disc again. Closing its window ends it.
# An unbound key does nothing of the kind: F9 in the first boot is ignored.
#   open_launcher_key_test.sh <kelvane> <demo.iso> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/home" "$dir/config"
log=$dir/kelvane.log
printf '[KeyMap]\nOpenLauncher = F6\n' >"$dir/config/config.ini"

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"

export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
HOME=$dir/home XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state KELVANE_CONFIG_DIR=$dir/config \
  SDL_AUDIODRIVER=dummy KXL_AUTOPLAY=1 PSX_LAUNCHER_BOOT_TIMING=1 \
  "$kelvane" --no-launcher --disc "$disc" --memcard-dir "$dir/cards" --window-title KelvaneOpenLauncher \
  >"$log" 2>&1 &
pid=$!

wait_for 1 "start-up took" 120
win=$(xdotool search --sync --name KelvaneOpenLauncher | head -1)
sleep 0.5
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key F9
sleep 1
if grep -q -F "back to the launcher" "$log"; then echo "FAIL: an unbound key opened the launcher"; cat "$log"; exit 1; fi
xdotool key F6
wait_for 1 "kelvane: back to the launcher" 20
wait_for 1 "host:before_run_window" 30
wait_for 2 "start-up took" 120
[ "$(grep -c -F 'kelvane: mounted' "$log")" -eq 2 ] || { echo "FAIL: expected two mounts"; cat "$log"; exit 1; }
sleep 1
win=$(xdotool search --sync --name KelvaneOpenLauncher | tail -1)
close_window
echo "PASS: the bound key opened the launcher from a run without it, and the launcher booted the disc again"
