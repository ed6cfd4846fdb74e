#!/usr/bin/env bash
# A program that halts in a shown window, as a player meets it on a virtual
# X display: "The Game Stopped" box names the reason and the report, the
# run waits for it, and closing it ends the run with status 1.
#   fatal_halt_window_test.sh <kelvane> <halting disc's cue> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
for tool in Xvfb xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/config" "$dir/data" "$dir/state"
export KELVANE_CONFIG_DIR=$dir/config XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
log=$dir/kelvane.log

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"

"$kelvane" --no-launcher --renderer software --disc "$disc" >"$log" 2>&1 &
pid=$!
close_message_box "The Game Stopped"
[ "$status" -eq 1 ] || { echo "FAIL: status $status"; cat "$log"; exit 1; }
grep -q "kelvane: fatal: GPU GP0 unknown command" "$log" || { echo "FAIL: no fatal line"; cat "$log"; exit 1; }
echo "PASS: the halt was shown in the window and closing it ended the run with status 1"
