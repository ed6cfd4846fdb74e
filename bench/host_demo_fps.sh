#!/bin/sh
# The demo disc's host frames per second, headless, as a multiple of 60 Hz:
# the steady state (frames 300 to 3,000: a 3,000-frame run less a 300-frame
# one); then boots the built demo through the built-in boot and runs FRAMES frames
# (with the program's translated code for it), then the same with the poll
# skip off, with the interpreter's block engine off and with everything
# interpreted (PSX_FORCE_INTERP=1; fewer frames: they are slower), all in
# this run; and with geometry correction on (precision tracking), with the
# poll skip and without it, as a multiple of the run without correction
# (the same number of frames, so that start-up weighs alike; with the poll
# skip round by round, the median of the rounds, and in the emulation
# thread's estimated cycles a frame under callgrind); and at 16:9
# with a game.toml listing widescreen sites, as a multiple of the same
# aspect without them, translated and all interpreted.
#   bench/host_demo_fps.sh [build-dir] [frames]
set -eu
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
. "$(dirname "$0")/bench_record.sh"
build=$(cd "${1:-build/release}" && pwd)
frames=${2:-1200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Prints the run's "frames: N, F frames/s (X of 60 Hz)" line; fails when
# the demo did not run. $game, when set, is passed as the game
# configuration.
game=""
demo_line() {
  n=$1
  shift
  out=$(cd "$tmp" && env "$@" KELVANE_EXIT_AFTER_FRAMES="$n" KELVANE_EXIT_SHOT= \
    "$build/host/kelvane" --headless --disc "$build/host/demo/demo.cue" --memcard-dir "$tmp/cards" \
    ${game:+--game "$game"} 2>/dev/null) || true
  echo "$out" | grep '^frames:' || { echo "host_demo_fps: the demo did not run ($*)" >&2; return 1; }
}
# The run's multiple of 60 Hz.
demo_x60() {
  line=$(demo_line "$@") || return 1
  echo "$line" | sed -n 's/.*(\([0-9.]*\)x of 60 Hz).*/\1/p'
}
# Seconds from the run's first frame to its last.
demo_secs() {
  line=$(demo_line "$@") || return 1
  echo "$line" | sed -n 's/^frames: \([0-9]*\), \([0-9.]*\) frames.*/\1 \2/p' | awk '{ printf "%.6f", ($1 - 1) / $2 }'
}

# The steady state: 3,000 frames less the first 300 (boot, loading and the
# first scenes' one-off work), best of three pairs (one in a quick run).
steady=0
for _ in $([ -n "${KELVANE_BENCH_QUICK:-}" ] && echo 1 || echo 1 2 3); do
  s300=$(demo_secs 300)
  s3000=$(demo_secs 3000)
  steady=$(awk -v a="$s300" -v b="$s3000" -v best="$steady" 'BEGIN {
    x = (b > a) ? 2700 / (b - a) / 60 : 0; printf "%.2f", (x > best) ? x : best }')
done
steady_below=$(bench_judge "headless demo, steady state" "$steady" "x 60 Hz" ">=" 50)
printf '%-34s %-22s %-26s >= 50%s\n' "headless demo, steady state" "$steady x 60 Hz" "frames 300 to 3,000" "$steady_below"

on=$(demo_x60 "$frames")
skip_off=$(demo_x60 $((frames / 4)) PSX_POLL_SKIP=0)
engine_off=$(demo_x60 $((frames / 10)) PSX_INTERP_BLOCKS=0)
all_interp=$(demo_x60 $((frames / 4)) PSX_FORCE_INTERP=1)
corrected_no_skip=$(demo_x60 "$frames" PSX_GEOMETRY_CORRECTION=1 PSX_POLL_SKIP=0)
goal=20
below=$(bench_judge "headless demo" "$on" "x 60 Hz" ">=" "$goal")
printf '%-34s %-22s %-26s >= %s%s\n' "headless demo" "$on x 60 Hz" "poll skip off $skip_off" "$goal" "$below"
printf '%-34s %-22s %-26s\n' "" "" "block engine off $engine_off"
ratio=$(awk -v a="$on" -v b="$all_interp" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
printf '%-34s %-22s %-26s\n' "" "" "all interpreted $all_interp (translated ${ratio}x)"
gc_goal=0.67
# Geometry correction against the same run without it, round by round (a
# run without and one with, five times; three in a quick run), the
# median of the rounds' ratios: single runs seconds apart compare the
# machine's moments more than the correction. Which goes first alternates
# from round to round, so that whatever running second costs falls on
# both alike.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
gc_ratios=""
for r in $([ -n "${KELVANE_BENCH_QUICK:-}" ] && echo 1 2 3 || echo 1 2 3 4 5); do
  if [ $((r % 2)) -eq 1 ]; then
    plain=$(demo_x60 "$frames")
    corrected=$(demo_x60 "$frames" PSX_GEOMETRY_CORRECTION=1)
  else
    corrected=$(demo_x60 "$frames" PSX_GEOMETRY_CORRECTION=1)
    plain=$(demo_x60 "$frames")
  fi
  gc_ratios="$gc_ratios $(awk -v a="$corrected" -v b="$plain" 'BEGIN { printf "%.4f", (b > 0) ? a / b : 0 }')"
done
gc_ratio=$(median $gc_ratios | awk '{ printf "%.2f", $1 }')
gc_no_skip=$(awk -v a="$corrected_no_skip" -v b="$on" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
gc_below=$(bench_judge "headless demo, geometry correction" "$gc_ratio" "x without" ">=" "$gc_goal")
printf '%-34s %-22s %-26s >= %sx%s\n' "headless demo, geometry correction" "${gc_ratio}x without" \
  "poll skip off ${gc_no_skip}x" "$gc_goal" "$gc_below"
# The same in the emulation thread's estimated cycles a frame under a cache
# simulator (callgrind: instructions + 10 per first-level miss + 100 per
# last-level miss), which the machine's load cannot move: on a loaded
# machine the rounds above gave 0.66 and 0.88 within a day. A frame's
# cycles are the difference between a run of 500 frames and one of 100,
# over 400 (300 and 100 in a quick run); the four runs go side by side.
cg_short=100 cg_long=500
[ -n "${KELVANE_BENCH_QUICK:-}" ] && cg_long=300
if command -v valgrind >/dev/null 2>&1; then
  for g in 0 1; do
    for n in $cg_short $cg_long; do
      (cd "$tmp" && env PSX_GEOMETRY_CORRECTION=$g KELVANE_EXIT_AFTER_FRAMES=$n KELVANE_EXIT_SHOT= \
        valgrind --tool=callgrind --cache-sim=yes --separate-threads=yes --callgrind-out-file="$tmp/cg-$g-$n" \
        "$build/host/kelvane" --headless --disc "$build/host/demo/demo.cue" --memcard-dir "$tmp/cg-cards-$g-$n" \
        >"$tmp/cg-$g-$n.log" 2>&1) &
    done
  done
  wait
  # The estimated cycles of the first thread: the one that runs the frames.
  cg_cycles() { bench_cg_cycles "$tmp/cg-$1-$2"; }
  if a=$(cg_cycles 0 $cg_short) && b=$(cg_cycles 0 $cg_long) && c=$(cg_cycles 1 $cg_short) &&
     e=$(cg_cycles 1 $cg_long) && grep -q "geometry correction on" "$tmp/cg-1-$cg_long.log"; then
    cg_n=$((cg_long - cg_short))
    cg_plain=$(awk -v a="$a" -v b="$b" -v n="$cg_n" 'BEGIN { printf "%.0f", (b - a) / n }')
    cg_corrected=$(awk -v a="$c" -v b="$e" -v n="$cg_n" 'BEGIN { printf "%.0f", (b - a) / n }')
    cg_ratio=$(awk -v p="$cg_plain" -v c="$cg_corrected" 'BEGIN { printf "%.3f", (c > 0) ? p / c : 0 }')
    cg_below=$(bench_judge "headless demo, geometry correction (estimated cycles)" "$cg_ratio" "x without" ">=" \
      "$gc_goal")
    printf '%-34s %-22s %-26s >= %sx%s\n' "  estimated cycles" "${cg_ratio}x without" \
      "$(awk -v c="$cg_corrected" -v p="$cg_plain" 'BEGIN { printf "%.3f vs %.3f Mcycles", c / 1e6, p / 1e6 }')" \
      "$gc_goal" "$cg_below"
  else
    echo "host_demo_fps: the callgrind runs did not finish (see $tmp/cg-*.log)" >&2
  fi
else
  echo "  estimated cycles                 skipped: valgrind is not installed"
fi

# Widescreen at 16:9 with site tables filled (screen-X, SLTI and bias
# sites, none of them in the demo's code) against 16:9 alone, round by
# round as the correction above, which side goes first alternating too.
# Both start from the demo's own game.toml beside the program.
cp "$build/host/game.toml" "$tmp/wide.toml"
printf '\n[video]\naspect_ratio = "16:9"\n' >>"$tmp/wide.toml"
cp "$tmp/wide.toml" "$tmp/wide_sites.toml"
printf '[widescreen.cull]\nscreen_x_sites = ["0x80180000", "0x80180010"]\nslti_sites = ["0x80180020"]\nbias_sites = ["0x80180030"]\n' \
  >>"$tmp/wide_sites.toml"
ws_ratios="" ws_interp_ratios=""
# wide_pair FRAMES [SETTING...]: the run without sites and the one with
# them, in the order of this round; sets $wide_got and $sites_got.
wide_pair() {
  if [ $((r % 2)) -eq 1 ]; then
    game="$tmp/wide.toml"
    wide_got=$(demo_x60 "$@")
    game="$tmp/wide_sites.toml"
    sites_got=$(demo_x60 "$@")
  else
    game="$tmp/wide_sites.toml"
    sites_got=$(demo_x60 "$@")
    game="$tmp/wide.toml"
    wide_got=$(demo_x60 "$@")
  fi
}
for r in $([ -n "${KELVANE_BENCH_QUICK:-}" ] && echo 1 2 3 || echo 1 2 3 4 5); do
  wide_pair "$frames"
  wide=$wide_got wide_sites=$sites_got
  wide_pair $((frames / 4)) PSX_FORCE_INTERP=1
  wide_interp=$wide_got wide_sites_interp=$sites_got
  ws_ratios="$ws_ratios $(awk -v a="$wide_sites" -v b="$wide" 'BEGIN { printf "%.4f", (b > 0) ? a / b : 0 }')"
  ws_interp_ratios="$ws_interp_ratios $(awk -v a="$wide_sites_interp" -v b="$wide_interp" 'BEGIN { printf "%.4f", (b > 0) ? a / b : 0 }')"
done
game=""
ws_goal=0.8
ws_ratio=$(median $ws_ratios | awk '{ printf "%.2f", $1 }')
ws_interp=$(median $ws_interp_ratios | awk '{ printf "%.2f", $1 }')
ws_below=$(bench_judge "headless demo 16:9, site tables" "$ws_ratio" "x without" ">=" "$ws_goal")
ws_below=$ws_below$(bench_judge "headless demo 16:9, site tables, all interpreted" "$ws_interp" "x without" ">=" "$ws_goal")
case $ws_below in *GOAL*) ws_below="  BELOW GOAL" ;; esac
printf '%-34s %-22s %-26s >= %sx%s\n' "headless demo 16:9, site tables" "${ws_ratio}x without" \
  "all interpreted ${ws_interp}x" "$ws_goal" "$ws_below"
