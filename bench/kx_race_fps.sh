#!/bin/sh
# The race disc headless with a set of kx plugins on, as a multiple of the
# same run with no mods (both through the interpreter): the median ratio of
# six rounds of one run each (the draw and pad sets: thirty, eight in a
# quick run),
# FRAMES frames after the disc's load (90 frames). The sets:
# "camera" (look-around and car effects), "draw" (widescreen at 16:9 and
# maximum detail) and "iso" (the draw-isolation debug mode in mode "iso"
# against the same package in its log-only mode, both with the autodrive)
# and "pad" (modern controls, twist pad rumble, the rotary pad and the
# split-screen rewind block, with no pad plugged in: the hooks' own cost)
# and "scale" (no mods at a guest cycle scale of 2 against the stock clock:
# the race's vblank waits must stay as cheap when the CPU runs faster).
# A run counts only when every line of the set saying it is on was printed.
# The camera and pad sets are then compared in the emulation thread's
# estimated cycles a frame too (callgrind), which the machine's load leaves
# alone.
#   bench/kx_race_fps.sh [build-dir] [frames] [camera|draw|iso|pad|scale]
set -eu
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
. "$(dirname "$0")/bench_record.sh"
build=$(cd "${1:-build/release}" && pwd)
frames=${2:-600}
set_name=${3:-camera}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
disc="$build/guest/race_disc"
mkdir -p "$tmp/none/mods" "$tmp/both/mods"
printf 'format_version = 2\n' > "$tmp/none/mods/state.toml"
# Settings of the "both" runs only (the scale set's).
both_env=""
# Rounds of the frame-rate comparison (see below).
rounds=6
# The title of the set's estimated-cycles line (below), when it has one.
cg_title=""
case "$set_name" in
  camera)
    title="race, look-around + car effects" goal=0.97 active='^\[kx-camera-lookaround\] active'
    cg_title="race, look-around + car effects (estimated cycles)"
    cat > "$tmp/both/mods/state.toml" <<'TOML'
format_version = 2
[[feature]]
package_id = "kx.enhancement.camera-lookaround"
id = "camera-lookaround"
enabled = true
[[feature]]
package_id = "kx.enhancement.car-effects"
id = "car-effects"
enabled = true
TOML
    ;;
  draw)
    title="race, widescreen + max detail" goal=0.93 active='^\[kx-md\] active'
    # The enhancements cost about six percent of a frame against a goal of
    # seven. At about twice the cores' load six rounds of 600 frames gave
    # rounds from 0.92 to 0.95 beside two of 1.5 and 1.9 (the run without
    # them caught by the load), so the median of six moved by most of the
    # margin; thirty rounds of the same frames, as the pad set's, narrow the
    # median's spread by more than half.
    rounds=30
    [ -n "${KELVANE_BENCH_QUICK:-}" ] && rounds=8
    cat > "$tmp/both/mods/state.toml" <<'TOML'
format_version = 2
[[feature]]
package_id = "kx.enhancement.widescreen"
id = "widescreen"
enabled = true
[feature.values]
aspect = "16:9"
[[feature]]
package_id = "kx.enhancement.max-detail"
id = "max-detail"
enabled = true
TOML
    ;;
  iso)
    title="race, draw isolation iso" goal=0.3 active='^\[draw-iso\] active: mode 2'
    for d in none both; do
      mode=off
      [ "$d" = both ] && mode=iso
      cat > "$tmp/$d/mods/state.toml" <<TOML
format_version = 2
[[feature]]
package_id = "kx.debug.draw-isolation"
id = "draw-isolation"
enabled = true
[feature.values]
mode = "$mode"
TOML
    done
    export KX_AUTODRIVE=1
    ;;
  pad)
    title="race, pad plugins" goal=0.99
    cg_title="race, pad plugins (estimated cycles)"
    # The hooks cost under a thousandth of a frame's cycles, against a goal
    # of a hundredth: six rounds of 600 frames on a lightly loaded machine
    # gave medians from 0.977 to 1.031, and at a load of about ten the set
    # against itself gave 0.977. Twenty rounds of the 1200 frames
    # run_benches.sh gives this set kept the set against itself between
    # 0.992 and 1.005 at a load of one and a half to twice the cores; thirty
    # narrow that by a further fifth (the median's spread falls as the root
    # of the rounds).
    rounds=30
    [ -n "${KELVANE_BENCH_QUICK:-}" ] && rounds=8
    active='^kelvane: modern controls active
^kelvane: twist pad rumble active
^kelvane: rotary pad on port 2 active
^kelvane: split-screen rewind block active'
    cat > "$tmp/both/mods/state.toml" <<'TOML'
format_version = 2
[[feature]]
package_id = "kx.modern-controls"
id = "modern-controls"
enabled = true
[[feature]]
package_id = "kx.enhancement.modern-rumble"
id = "modern-rumble"
enabled = true
[[feature]]
package_id = "kx.compat.dialux-input"
id = "dialux-input"
enabled = true
[[feature]]
package_id = "kx.enhancement.split-screen-rewind"
id = "split-screen-rewind"
enabled = true
TOML
    ;;
  scale)
    title="race, guest cycle scale 2" goal=0.8 active='^kelvane: guest cycle scale 2'
    printf 'format_version = 2\n' > "$tmp/both/mods/state.toml"
    both_env="PSX_GUEST_CYCLE_SCALE=2"
    ;;
  *) echo "kx_race_fps: unknown set $set_name (camera, draw, iso, pad or scale)" >&2; exit 2 ;;
esac

# Frames per second of one run with the configuration folder $1.
race_fps() {
  extra=""
  [ "$1" = both ] && extra="$both_env"
  out=$(cd "$tmp" && env $extra KELVANE_CONFIG_DIR="$tmp/$1" KELVANE_EXIT_AFTER_FRAMES=$((frames + 90)) KELVANE_EXIT_SHOT= \
    "$build/host/kelvane" --headless --game "$disc/race.toml" --disc "$disc/race.cue" 2>&1) || true
  case "$1" in both)
    echo "$active" | while IFS= read -r want; do
      echo "$out" | grep -q "$want" || { echo "kx_race_fps: the plugins did not run (no \"$want\")" >&2; exit 1; }
    done || return 1 ;;
  esac
  line=$(echo "$out" | grep '^frames:') || { echo "kx_race_fps: the race did not run ($1)" >&2; return 1; }
  echo "$line" | sed -n 's/^frames: [0-9]*, \([0-9.]*\) frames\/s.*/\1/p'
}

# The two configurations run in turn, round by round: a shared machine's
# speed drifts over seconds by more than a set of hooks costs, so runs of one
# side after all of the other compare the moments they ran in. Which side
# runs first alternates from round to round, so whatever running second
# costs (a core the run before left hot or throttled) falls on both sides
# alike; with the plugins always second it was theirs alone. The figure is
# the median of the rounds' ratios (an even count: the mean of the middle
# two); the frames/s shown are each side's best.
none=0 both=0 ratios=""
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    n=$(race_fps none)
    b=$(race_fps both)
  else
    b=$(race_fps both)
    n=$(race_fps none)
  fi
  none=$(awk -v a="$n" -v b="$none" 'BEGIN { print (a > b) ? a : b }')
  both=$(awk -v a="$b" -v b="$both" 'BEGIN { print (a > b) ? a : b }')
  ratios="$ratios $(awk -v a="$b" -v b="$n" 'BEGIN { printf "%.6f", (b > 0) ? a / b : 0 }')"
done
ratio=$(echo "$ratios" | tr ' ' '\n' | sed '/^$/d' | sort -g |
  awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
below=$(bench_judge "$title" "$ratio" "x without" ">=" "$goal")
printf '%-34s %-22s %-26s >= %sx%s\n' "$title" "${ratio}x without" "$both vs $none frames/s" \
  "$goal" "$below"

# The same comparison in the emulation thread's estimated cycles a frame
# under a cache simulator (callgrind: instructions + 10 per first-level
# miss + 100 per last-level miss), which the machine's load cannot move: at
# a load of twice the cores, two sets of six rounds of the same
# configuration against itself gave medians of 0.95 and 1.07, wider than
# the camera set's 3 %. A frame's cycles are the difference between a run
# of 450 frames and one of 150, over 300 (250 and 100 in a quick run); the
# four runs go side by side.
# The camera and pad sets' hooks run on the emulation thread (the first),
# whose cycles these are.
cg_frames() { bench_cg_cycles "$tmp/cg-$1-$2"; }
cg_short=150 cg_long=450
[ -n "${KELVANE_BENCH_QUICK:-}" ] && cg_short=100 cg_long=250
if [ -n "$cg_title" ]; then
  if command -v valgrind >/dev/null 2>&1; then
    for d in none both; do
      for n in $cg_short $cg_long; do
        extra=""
        [ "$d" = both ] && extra="$both_env"
        (cd "$tmp" && env $extra KELVANE_CONFIG_DIR="$tmp/$d" KELVANE_EXIT_AFTER_FRAMES=$n KELVANE_EXIT_SHOT= \
          valgrind --tool=callgrind --cache-sim=yes --separate-threads=yes --callgrind-out-file="$tmp/cg-$d-$n" \
          "$build/host/kelvane" --headless --game "$disc/race.toml" --disc "$disc/race.cue" >"$tmp/cg-$d-$n.log" 2>&1) &
      done
    done
    wait
    if a=$(cg_frames none $cg_short) && b=$(cg_frames none $cg_long) && c=$(cg_frames both $cg_short) &&
       e=$(cg_frames both $cg_long) &&
       echo "$active" | while IFS= read -r want; do grep -q "$want" "$tmp/cg-both-$cg_long.log" || exit 1; done; then
      cg_n=$((cg_long - cg_short))
      cg_none=$(awk -v a="$a" -v b="$b" -v n="$cg_n" 'BEGIN { printf "%.0f", (b - a) / n }')
      cg_both=$(awk -v a="$c" -v b="$e" -v n="$cg_n" 'BEGIN { printf "%.0f", (b - a) / n }')
      cg_ratio=$(awk -v n="$cg_none" -v b="$cg_both" 'BEGIN { printf "%.3f", (b > 0) ? n / b : 0 }')
      cg_below=$(bench_judge "$cg_title" "$cg_ratio" "x without" ">=" "$goal")
      printf '%-34s %-22s %-26s >= %sx%s\n' "  estimated cycles" "${cg_ratio}x without" \
        "$(awk -v b="$cg_both" -v n="$cg_none" 'BEGIN { printf "%.3f vs %.3f Mcycles", b / 1e6, n / 1e6 }')" "$goal" "$cg_below"
    else
      echo "kx_race_fps: the callgrind runs did not finish (see $tmp/cg-*.log)" >&2
    fi
  else
    echo "  estimated cycles                 skipped: valgrind is not installed"
  fi
fi
