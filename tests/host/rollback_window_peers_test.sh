#!/usr/bin/env bash
# Three rollback peers in windows of one virtual X display, through the
# hub over a slow, lossy link, the host rewinding every 90 ticks, and keys
# pressed on every window at random moments as players press them: real
# remote input arrives late, so episodes open, extend and chain. Every peer
# ends well, no peer reports a core divergence or a fork storm, every peer
# commits episodes, chains or tip extensions show, and for every tick that
# the peers printed a state for, the last states agree.
#   rollback_window_peers_test.sh <kelvane> <demo.cue> <scratch folder> [ticks]
set -euo pipefail
kelvane=$1 disc=$2 dir=$3 ticks=${4:-5000}
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir"
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY PSX_HOLD_PADS PSX_HOLD_PADS_PULSE
. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"
export SDL_AUDIODRIVER=dummy ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export PSX_NET_MODE=rollback PSX_NET_SLOTS=3 RNET_SIM_LATENCY_MS=60 RNET_SIM_JITTER_MS=20 RNET_SIM_LOSS_PCT=5

pids=() wins=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_window_test
}
trap stop_all EXIT

port=$((23000 + $$ % 500 * 8))
for slot in 0 1 2; do
  home=$dir/p$slot
  mkdir -p "$home/home" "$home/config" "$home/data" "$home/state"
  extra=()
  [ "$slot" -eq 0 ] && extra=(PSX_RB_DET_SELFTEST=90)
  peer=()
  [ "$slot" -gt 0 ] && peer=(--net-peer "127.0.0.1:$port")
  env HOME="$home/home" KELVANE_CONFIG_DIR="$home/config" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" KELVANE_EXIT_AFTER_FRAMES="$ticks" "${extra[@]}" \
    "$kelvane" --no-launcher --disc "$disc" --memcard-dir "$home/cards" --window-title "KelvaneRollbackSeat$slot" \
    --renderer software --netplay --net-slot "$slot" --net-bind "127.0.0.1:$((port + slot))" "${peer[@]}" \
    --net-delay 5 >"$dir/p$slot.log" 2>&1 </dev/null &
  pids+=($!)
done
# Each seat's window, searched for again until it shows (120 s): while
# three programs start, a window the search looks at can vanish under it,
# which ends that search with an X error.
find_window() {
  local id="" t0=$SECONDS
  while [ -z "$id" ] && [ $((SECONDS - t0)) -lt 120 ]; do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] || sleep 0.5
  done
  echo "$id"
}
for slot in 0 1 2; do
  wins+=("$(find_window "KelvaneRollbackSeat$slot")")
  [ -n "${wins[$slot]}" ] || { echo "FAIL: seat $slot opened no window"; tail -n 40 "$dir/p$slot.log"; exit 1; }
done

# Random presses until the match ends: a seat, a key of the pad (the
# directions, cross, square), held for 50-400 ms, then 50-600 ms apart.
keys=(Up Down Left Right x z)
presses=0
alive() { for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done; return 1; }
while alive; do
  seat=$((RANDOM % 3)) key=${keys[$((RANDOM % ${#keys[@]}))]}
  xdotool windowfocus --sync "${wins[$seat]}" 2>/dev/null || true
  xdotool keydown "$key" 2>/dev/null || true
  sleep "0.$(printf '%02d' $((5 + RANDOM % 35)))"
  xdotool keyup "$key" 2>/dev/null || true
  presses=$((presses + 1))
  sleep "0.$(printf '%02d' $((5 + RANDOM % 55)))"
done
for slot in 0 1 2; do
  status=0
  wait "${pids[$slot]}" || status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: seat $slot ended with status $status"; tail -n 60 "$dir/p$slot.log"; exit 1; }
done
pids=()

for slot in 0 1 2; do
  l=$dir/p$slot.log
  for bad in "FIRST CORE DIVERGE" "fork storm" "DESYNC"; do
    ! grep -q -F "$bad" "$l" || { echo "FAIL: seat $slot logged '$bad'"; grep -F "$bad" "$l" | head -5; exit 1; }
  done
  grep -q -F "psx_netplay: started transport=lan" "$l" || { echo "FAIL: seat $slot played no match"; exit 1; }
  [ "$(grep -c -F "rb episode commit through=" "$l" || true)" -ge 3 ] ||
    { echo "FAIL: seat $slot committed fewer than 3 episodes"; exit 1; }
done
grep -q -E "kelvane: rb (tip-extend|ownership chain tip=)" "$dir"/p?.log ||
  { echo "FAIL: no episode was extended or chained"; exit 1; }

# The last state each seat printed for a tick; every tick two seats both
# printed must agree, and there must be many such ticks.
python3 - "$dir" "$ticks" <<'EOF'
import re, sys
d, ticks = sys.argv[1], int(sys.argv[2])
def last(path):
    out = {}
    for line in open(path, errors="replace"):
        m = re.search(r"kelvane: rb live dig local sim=(\d+) (.*)", line)
        if m: out[int(m.group(1))] = m.group(2)
    return out
seats = [last(f"{d}/p{s}.log") for s in range(3)]
for s in (1, 2):
    both = [t for t in seats[s] if t in seats[0]]
    bad = [t for t in both if seats[s][t] != seats[0][t]]
    if bad:
        t = bad[0]
        sys.exit(f"FAIL: seat {s} ended tick {t} otherwise:\n  {seats[0][t]}\n  {seats[s][t]}")
    if len(both) < ticks // 32 // 2:
        sys.exit(f"FAIL: seat {s} shares only {len(both)} ticks with seat 0")
EOF
episodes=$(grep -c -F "rb episode commit through=" "$dir/p0.log" || true)
echo "PASS: three windowed seats played $ticks ticks under $presses random presses; the host committed $episodes episodes, no divergence, the last states of every tick agree"
