#!/usr/bin/env bash
# A pad plugged in mid-match, under a virtual X display: two windowed seats
# play a lockstep match of the demo; seat 1 has no pad until the test
# build's hook attaches a virtual game controller at tick 150 (its D-pad
# held down). From then on seat 1's own pad reaches both machines: seat 1
# logs the press, seat 0 puts it on seat 1's port, both end alike.
#   netplay_hotplug_test.sh <kelvane> <demo.cue> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir"
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY PSX_HOLD_PADS PSX_HOLD_PADS_PULSE
. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"
export SDL_AUDIODRIVER=dummy ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export PSX_NET_SLOTS=2 PSX_RB_PAD_LOG=1

pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_window_test
}
trap stop_all EXIT

port=$((24000 + $$ % 500 * 4))
for slot in 0 1; do
  home=$dir/p$slot
  mkdir -p "$home/home" "$home/config" "$home/data" "$home/state"
  # Player 1 plays on a gamepad, none of which is there at the start.
  printf '[controller]\np1_device = "auto"\n' >"$home/config/settings.toml"
  extra=()
  [ "$slot" -eq 1 ] && extra=(KELVANE_TEST_VIRTUAL_PAD_AT=150)
  peer=()
  [ "$slot" -gt 0 ] && peer=(--net-peer "127.0.0.1:$port")
  env HOME="$home/home" KELVANE_CONFIG_DIR="$home/config" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" KELVANE_EXIT_AFTER_FRAMES=400 "${extra[@]}" \
    "$kelvane" --no-launcher --disc "$disc" --memcard-dir "$home/cards" --window-title "KelvaneHotplugSeat$slot" \
    --renderer software --netplay --net-slot "$slot" --net-bind "127.0.0.1:$((port + slot))" "${peer[@]}" \
    >"$dir/p$slot.log" 2>&1 </dev/null &
  pids+=($!)
done
for slot in 0 1; do
  status=0
  wait "${pids[$slot]}" || status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: seat $slot ended with status $status"; tail -n 60 "$dir/p$slot.log"; exit 1; }
done
pids=()
grep -q -F "kelvane: test hook virtual pad attached" "$dir/p1.log" ||
  { echo "FAIL: no virtual pad was attached"; grep -F "test hook" "$dir/p1.log"; exit 1; }
# Seat 1's own sample holds Down (0xffbf) after the attach...
grep -q -E "kelvane: rb pad-edge local slot=1 sim=[0-9]+ buttons=ffff→ffbf" "$dir/p1.log" ||
  { echo "FAIL: seat 1 never sampled the plugged pad"; grep -F "pad-edge" "$dir/p1.log" | head; exit 1; }
# ...and reaches seat 0, which puts it on seat 1's port.
grep -q -E "kelvane: rb pad-edge sio slot=1 sim=[0-9]+ buttons=ffff→ffbf" "$dir/p0.log" ||
  { echo "FAIL: seat 0 never saw seat 1's pad"; grep -F "pad-edge" "$dir/p0.log" | head; exit 1; }
d0=$(grep -F "kelvane: rb live dig" "$dir/p0.log" | tail -3)
d1=$(grep -F "kelvane: rb live dig" "$dir/p1.log" | tail -3)
[ -n "$d0" ] && [ "$d0" = "$d1" ] || { echo "FAIL: the seats' last digests differ"; echo "$d0"; echo "$d1"; exit 1; }
echo "PASS: a virtual pad plugged in at tick 150 drove seat 1 on both machines; the seats ended alike"
