#!/bin/sh
# Whether memory stays flat over a long run: the headless demo for FRAMES
# frames (300,000 by default) with rewind on and the debug server listening,
# its resident size sampled every half second beside the frame the run was
# at (the freeze heartbeat's file, rewritten every 100 ms). Prints the size
# at start-up (the first sample past frame 60), at half way and the largest
# after it, that largest as a multiple of the half-way figure (flat: at most
# 1.05).
# Half way because the run's bounded stores fill first: the widescreen
# census ring (2,097,152 records, 48 MiB, made resident as records reach it)
# takes about 16.8 records a demo frame and wraps near frame 125,000; read
# from frame 3,600, its designed fill alone showed as 1.20x. After it the
# size must stay flat: a leak of 100 bytes a frame is 1.05x here.
#   bench/long_run_rss.sh [build-dir] [frames]
set -eu
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
. "$(dirname "$0")/bench_record.sh"
build=$(cd "${1:-build/release}" && pwd)
frames=${2:-300000}
half=$((frames / 2))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/run"
ns=$(date +%N | cut -c1-4 | sed 's/^0*//')
port=$((20000 + ($$ * 11 + ${ns:-0}) % 30000))

(cd "$tmp" && exec env XDG_RUNTIME_DIR="$tmp/run" XDG_STATE_HOME="$tmp/state" PSX_REWIND=1 KELVANE_EXIT_AFTER_FRAMES="$frames" KELVANE_EXIT_SHOT= \
  "$build/host/kelvane" --headless --disc "$build/host/demo/demo.cue" --memcard-dir "$tmp/cards" \
  --debug-port "$port" > "$tmp/out" 2>&1) &
pid=$!
beat="$tmp/state/kelvane/psx_freeze_heartbeat.json"
: > "$tmp/rss"
while kill -0 "$pid" 2>/dev/null; do
  kb=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status" 2>/dev/null || true)
  f=$(sed -n 's/^ *"frame_count":\([0-9]*\).*/\1/p' "$beat" 2>/dev/null | head -1 || true)
  [ -n "$kb" ] && [ -n "$f" ] && echo "$f $kb" >> "$tmp/rss"
  sleep 0.5
done
wait "$pid" || true
grep -q '^frames:' "$tmp/out" || { echo "long_run_rss: the demo did not run" >&2; tail -5 "$tmp/out" >&2; exit 1; }
[ -s "$tmp/rss" ] || { echo "long_run_rss: no size sampled" >&2; exit 1; }
awk -v frames="$frames" -v half="$half" '
  {
    f = $1
    if (f >= 60 && !first) first = $2
    if (f >= half && !at) at = $2
    if (at && $2 > peak) peak = $2
  }
  END {
    if (!at) { print "long_run_rss: the run ended before frame " half > "/dev/stderr"; exit 1 }
    r = peak / at
    printf "%-34s start %.1f MiB  frame %d %.1f MiB  largest after %.1f MiB  %.3fx%s\n", \
      "long run RSS (" frames " frames)", first / 1024, half, at / 1024, peak / 1024, r, (r <= 1.05) ? "" : "  NOT FLAT"
  }' "$tmp/rss"
r=$(awk -v half="$half" '{ if ($1 >= half && !at) at = $2; if (at && $2 > peak) peak = $2 }
  END { if (at) printf "%.3f", peak / at }' "$tmp/rss")
bench_judge "long run RSS, largest after half way" "${r:-1e9}" "x half way" "<=" 1.05 >/dev/null
