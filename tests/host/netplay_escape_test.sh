#!/usr/bin/env bash
# Leaving a match, as a player does it: two peers on loopback, the host in
# a window on a virtual X display, the guest headless. Escape opens the
# in-game menu over the running match on either presentation, and its Quit
# game ends the match: the host ends with status 0 having said goodbye; the
# guest hears it and ends with the peer-left sentence. So does closing the
# window.
#   netplay_escape_test.sh <kelvane> <demo.cue> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir"
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY
. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"
export SDL_AUDIODRIVER=dummy

guest_pid=""
stop_all() {
  [ -n "$guest_pid" ] && kill "$guest_pid" 2>/dev/null || true
  stop_window_test
}
trap stop_all EXIT

# One match: the host windowed on $1, the guest headless; $2 leaves it.
play_and_leave() {
  local title=$1 how=$2 port=$((22000 + $$ % 500 * 8 + $3))
  mkdir -p "$dir/$title/host" "$dir/$title/guest"
  glog=$dir/$title/guest.log log=$dir/$title/host.log
  HOME=$dir/$title/guest ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    "$kelvane" --headless --no-launcher --disc "$disc" --memcard-dir "$dir/$title/guest/cards" --netplay \
    --net-slot 1 --net-bind 127.0.0.1:$((port + 1)) --net-peer 127.0.0.1:$port >"$glog" 2>&1 </dev/null &
  guest_pid=$!
  HOME=$dir/$title/host start_demo_window "$title" --renderer "${renderer:-software}" --netplay --net-slot 0 \
    --net-bind 127.0.0.1:$port
  grep -q -F "psx_netplay: started transport=lan" "$log" || { echo "FAIL: no match started"; cat "$log"; exit 1; }
  sleep 2  # the match runs a while
  kill -0 "$guest_pid" || { echo "FAIL: the guest ended before the host left"; cat "$glog"; exit 1; }
  $how
  # The guest sees the goodbye and ends its side (a peer gone is a failure there).
  for _ in $(seq 150); do kill -0 "$guest_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$guest_pid" 2>/dev/null; then echo "FAIL: the guest did not end after the host left"; cat "$glog"; exit 1; fi
  local status=0
  wait "$guest_pid" || status=$?
  guest_pid=""
  [ "$status" -eq 1 ] || { echo "FAIL: guest status $status"; cat "$glog"; exit 1; }
  grep -q -F "The match ended: the other player left or stopped responding." "$glog" ||
    { echo "FAIL: the guest did not say its peer left"; cat "$glog"; exit 1; }
}

play_and_leave KelvaneMatchClose close_window 2

# Escape opens the in-game menu over the running match (no pause: the other
# peer's ticks go on) and its Quit game ends the match. The menu's script
# takes its frames first: on a busy machine those can take longer than the
# end is given, so the wait for the end starts at the tap.
quit_from_menu() {
  wait_for 1 "[kxl-script] tap nav:Quit game" 120
  expect_clean_end "Quit game"
}
printf 'sleep 2\nwait 60\nkey Escape\nfind nav:Quit game\nwait 90\ntap nav:Quit game\n' >"$dir/quit.kxl"
KXL_OVERLAY_SCRIPT=$dir/quit.kxl play_and_leave KelvaneMatchEscape quit_from_menu 0
renderer=opengl
KXL_OVERLAY_SCRIPT=$dir/quit.kxl play_and_leave KelvaneMatchMenu quit_from_menu 4
# 90 frames with the menu open: the match's digests (one every 32 ticks) go on.
under_menu=$(awk '/\[kxl-script\] PASS find/ { open = 1 } open && /rb live dig/ { n++ } END { print n + 0 }' "$log")
[ "$under_menu" -ge 2 ] || { echo "FAIL: the match stood still while the menu was open"; cat "$log"; exit 1; }
echo "PASS: closing the window and the in-game menu's Quit (software and OpenGL) ended the match with status 0 and the match ran on under the menu; the other peer ended with the peer-left sentence"
