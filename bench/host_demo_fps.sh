#!/bin/sh
# The demo disc's host frames per second, headless, as a multiple of 60 Hz:
# boots the built demo through the built-in boot and runs FRAMES frames
# (with the program's translated code for it), then the same with the poll
# skip off, with the interpreter's block engine off and with everything
# interpreted (PSX_FORCE_INTERP=1; fewer frames: they are slower), all in
# this run; and with geometry correction on (precision tracking), with the
# poll skip and without it, as a multiple of the run without correction
# (the same number of frames, so that start-up weighs alike).
#   bench/host_demo_fps.sh [build-dir] [frames]
set -eu
build=$(cd "${1:-build/release}" && pwd)
frames=${2:-1200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Prints the run's multiple of 60 Hz; fails when the demo did not run.
demo_x60() {
  n=$1
  shift
  out=$(cd "$tmp" && env "$@" KELVANE_EXIT_AFTER_FRAMES="$n" KELVANE_EXIT_SHOT= \
    "$build/host/kelvane" --headless --disc "$build/host/demo/demo.cue" --memcard-dir "$tmp/cards" 2>/dev/null) || true
  line=$(echo "$out" | grep '^frames:') || { echo "host_demo_fps: the demo did not run ($*)" >&2; return 1; }
  echo "$line" | sed -n 's/.*(\([0-9.]*\)x of 60 Hz).*/\1/p'
}

on=$(demo_x60 "$frames")
skip_off=$(demo_x60 $((frames / 4)) PSX_POLL_SKIP=0)
engine_off=$(demo_x60 $((frames / 10)) PSX_INTERP_BLOCKS=0)
all_interp=$(demo_x60 $((frames / 4)) PSX_FORCE_INTERP=1)
corrected=$(demo_x60 "$frames" PSX_GEOMETRY_CORRECTION=1)
corrected_no_skip=$(demo_x60 "$frames" PSX_GEOMETRY_CORRECTION=1 PSX_POLL_SKIP=0)
goal=20
below=$(awk -v v="$on" -v g="$goal" 'BEGIN { print (v >= g) ? "" : "  BELOW GOAL" }')
printf '%-34s %-22s %-26s >= %s%s\n' "headless demo" "$on x 60 Hz" "poll skip off $skip_off" "$goal" "$below"
printf '%-34s %-22s %-26s\n' "" "" "block engine off $engine_off"
ratio=$(awk -v a="$on" -v b="$all_interp" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
printf '%-34s %-22s %-26s\n' "" "" "all interpreted $all_interp (translated ${ratio}x)"
gc_goal=0.67
gc_ratio=$(awk -v a="$corrected" -v b="$on" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
gc_no_skip=$(awk -v a="$corrected_no_skip" -v b="$on" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
gc_below=$(awk -v v="$gc_ratio" -v g="$gc_goal" 'BEGIN { print (v >= g) ? "" : "  BELOW GOAL" }')
printf '%-34s %-22s %-26s >= %sx%s\n' "headless demo, geometry correction" "${gc_ratio}x without" \
  "poll skip off ${gc_no_skip}x" "$gc_goal" "$gc_below"
