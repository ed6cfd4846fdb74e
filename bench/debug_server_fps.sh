#!/bin/sh
# What the debug server costs the running game: the headless demo's frames
# per second with the server listening (and its function-entry recorder
# off), and with the recorder armed on the whole address range, each as a
# multiple of the same demo with the server off, all measured in this run
# (nine rounds, interleaved; the median of each); and with a write-trace
# range over all of RAM armed as soon as the server answers (every store
# then reaches the store recorder and fills its rings). A listening server
# records every presented frame, its VRAM included (the display ring: the
# bands of VRAM whose pixels changed since the last frame): the run without
# it (PSX_DISPLAY_RING=0) shows what the rest of the server costs. A
# lockstep window opened and cleared at once must leave the demo at the
# listening server's speed (a block recorded when it closed ends there).
# Then the
# same comparison in the emulation thread's estimated cycles a frame under
# a cache simulator, which a loaded machine cannot move (valgrind).
#   bench/debug_server_fps.sh [build-dir] [frames] [rounds]
set -eu
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
. "$(dirname "$0")/bench_record.sh"
build=$(cd "${1:-build/release}" && pwd)
frames=${2:-1500}
rounds=${3:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/run"

# The run's frames per second; fails when the demo did not run (or the
# server did not listen when asked to).
demo_fps() {
  mode=$1
  # Leading zeros stripped: the shell reads 0884 as a bad octal number.
  ns=$(date +%N | cut -c1-4 | sed 's/^0*//')
  port=$((20000 + ($$ * 7 + ${ns:-0}) % 30000))
  set -- --headless --disc "$build/host/demo/demo.cue" --memcard-dir "$tmp/cards"
  filter=
  ring=1
  case $mode in
    listening) set -- "$@" --debug-port "$port" ;;
    no_ring) set -- "$@" --debug-port "$port"; ring=0 ;;
    recorder) set -- "$@" --debug-port "$port"; filter=0x0-0xFFFFFFFF ;;
    wrange | lockstep) set -- "$@" --debug-port "$port" ;;
  esac
  if [ "$mode" = wrange ] || [ "$mode" = lockstep ]; then
    (cd "$tmp" && env XDG_RUNTIME_DIR="$tmp/run" PSX_DISPLAY_RING="$ring" KELVANE_EXIT_AFTER_FRAMES="$frames" \
      KELVANE_EXIT_SHOT= "$build/host/kelvane" "$@" > "$tmp/out" 2>&1) &
    pid=$!
    ask() { env XDG_RUNTIME_DIR="$tmp/run" "$build/host/kelvane-debug" --port "$port" "$@" > /dev/null 2>&1; }
    tries=0
    if [ "$mode" = wrange ]; then
      until ask wtrace_arm lo=0x80000000 hi=0x80200000; do
        tries=$((tries + 1))
        [ "$tries" -lt 500 ] || break
        sleep 0.01
      done
    else
      # A lockstep window opened and cleared while a block is recorded: the
      # rest of the run must go at the speed of one that never had one.
      until ask lockstep lo=0 hi=100000000; do
        tries=$((tries + 1))
        [ "$tries" -lt 500 ] || break
        sleep 0.01
      done
      ask lockstep lo=0 hi=0 || true
    fi
    wait "$pid" || true
    out=$(cat "$tmp/out")
  else
    out=$(cd "$tmp" && env XDG_RUNTIME_DIR="$tmp/run" PSX_FN_FILTER="$filter" PSX_DISPLAY_RING="$ring" \
      KELVANE_EXIT_AFTER_FRAMES="$frames" \
      KELVANE_EXIT_SHOT= "$build/host/kelvane" "$@" 2>&1) || true
  fi
  if [ "$mode" != off ] && ! echo "$out" | grep -q "debug server LISTENING"; then
    echo "debug_server_fps: the server did not listen ($mode)" >&2
    return 1
  fi
  line=$(echo "$out" | grep '^frames:') || { echo "debug_server_fps: the demo did not run ($mode)" >&2; return 1; }
  echo "$line" | sed -n 's/.*, \([0-9.]*\) frames\/s.*/\1/p'
}

# The median of the words given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The emulation thread's estimated cycles a frame (callgrind: instructions
# + 10 per first-level miss + 100 per last-level miss), each mode's as a
# multiple of the server off: what the server costs the frame loop itself,
# the listening thread and the sampler apart (they run beside it). A frame's
# cycles are the difference between a long and a short run over their
# difference in frames, so start-up counts for nothing. Needs valgrind; the
# six runs go side by side, after the rounds, or beside them when
# CG_BESIDE=1 (make bench-quick: sooner done, the rounds noisier).
cg_short=${CG_SHORT_FRAMES:-100}
cg_long=${CG_LONG_FRAMES:-500}
cg_run() {
  mode=$1 n=$2
  port=$((20000 + ($$ * 11 + $3) % 30000))
  set -- --headless --disc "$build/host/demo/demo.cue" --memcard-dir "$tmp/cg-cards-$mode-$n"
  ring=1
  case $mode in
    listening) set -- "$@" --debug-port "$port" ;;
    no_ring) set -- "$@" --debug-port "$port"; ring=0 ;;
  esac
  (cd "$tmp" && env XDG_RUNTIME_DIR="$tmp/run" PSX_DISPLAY_RING="$ring" KELVANE_EXIT_AFTER_FRAMES="$n" \
    KELVANE_EXIT_SHOT= valgrind --tool=callgrind --cache-sim=yes --separate-threads=yes \
    --callgrind-out-file="$tmp/cg-$mode-$n" "$build/host/kelvane" "$@" >"$tmp/cg-$mode-$n.log" 2>&1) || true
}
# The estimated cycles of the first thread: the one that runs the frames.
cg_cycles() {
  f=$(ls "$tmp/cg-$1-$2"-01 2>/dev/null || ls "$tmp/cg-$1-$2" 2>/dev/null) || return 1
  awk '/^events:/ { for (i = 2; i <= NF; i++) ev[i - 1] = $i }
       /^(summary|totals):/ { for (i = 2; i <= NF; i++) v[ev[i - 1]] = $i }
       END { c = v["Ir"] + 10 * (v["I1mr"] + v["D1mr"] + v["D1mw"]) + 100 * (v["ILmr"] + v["DLmr"] + v["DLmw"])
             if (c > 0) printf "%.0f\n", c }' "$f"
}
# Cycles a frame of one mode, or nothing when a run failed.
cg_frame() {
  a=$(cg_cycles "$1" "$cg_short") && b=$(cg_cycles "$1" "$cg_long") || return 1
  awk -v a="$a" -v b="$b" -v n=$((cg_long - cg_short)) 'BEGIN { if (b > a) printf "%.0f\n", (b - a) / n }'
}
cg_start() {
  i=0
  for mode in off listening no_ring; do
    for n in "$cg_short" "$cg_long"; do
      i=$((i + 1))
      cg_run "$mode" "$n" "$i" &
    done
  done
}
cg_beside=0
if [ "${CG_BESIDE:-0}" = 1 ] && command -v valgrind >/dev/null 2>&1; then
  cg_beside=1
  cg_start
fi

# A shared machine's load moves single runs by tens of percent both ways:
# many short rounds, interleaved, and their medians. Even those swing by
# more than the goal's 2 %; the figures below them count instead (the same
# frames under a cache simulator, the emulation thread's cycles estimated
# from its instructions and misses), which the machine's load leaves alone.
offs= listenings= no_rings= recorders= wranges= locksteps=
round=0
while [ "$round" -lt "$rounds" ]; do
  round=$((round + 1))
  offs="$offs $(demo_fps off)"
  listenings="$listenings $(demo_fps listening)"
  no_rings="$no_rings $(demo_fps no_ring)"
  recorders="$recorders $(demo_fps recorder)"
  wranges="$wranges $(demo_fps wrange)"
  locksteps="$locksteps $(demo_fps lockstep)"
done
# shellcheck disable=SC2086
off=$(median $offs)
# shellcheck disable=SC2086
listening=$(median $listenings)
# shellcheck disable=SC2086
no_ring=$(median $no_rings)
# shellcheck disable=SC2086
recorder=$(median $recorders)
# shellcheck disable=SC2086
wrange=$(median $wranges)
# shellcheck disable=SC2086
lockstep=$(median $locksteps)
report() {
  awk -v name="$1" -v v="$2" -v ref="$off" -v goal="$3" 'BEGIN {
    r = v / ref
    printf "%-44s %8.1f frames/s  %.3fx of the server off (%.1f)  goal >= %.2fx", name, v, r, ref, goal
  }'
  r=$(awk -v v="$2" -v ref="$off" 'BEGIN { printf "%.3f", v / ref }')
  echo "$(bench_judge "${4:-$1}" "$r" "x the server off" ">=" "$3")"
}
# A listening server keeps a thumbnail of every presented picture (about
# 0.05 ms a frame, 0.3 % of a 60 Hz frame): against the unpaced demo's
# frames, a twentieth of a 60 Hz frame, that is a few percent, so the
# listening goals allow 7 %.
report "headless demo, debug server listening" "$listening" 0.93
report "  the same without the display ring" "$no_ring" 0.93 "headless demo, listening without the display ring"
report "headless demo, function-entry recorder armed" "$recorder" 0.80
report "headless demo, a write range over all of RAM" "$wrange" 0.50
awk -v v="$lockstep" -v ref="$listening" 'BEGIN {
  r = v / ref
  printf "%-44s %8.1f frames/s  %.3fx of the server listening without one (%.1f)  goal >= 0.95x",
         "headless demo, a lockstep window cleared", v, r, ref }'
r=$(awk -v v="$lockstep" -v ref="$listening" 'BEGIN { printf "%.3f", v / ref }')
echo "$(bench_judge "headless demo, a lockstep window cleared" "$r" "x listening without one" ">=" 0.95)"

if command -v valgrind >/dev/null 2>&1; then
  [ "$cg_beside" = 1 ] || cg_start
  wait
  cg_off=$(cg_frame off) || cg_off=
  cg_listening=$(cg_frame listening) || cg_listening=
  cg_no_ring=$(cg_frame no_ring) || cg_no_ring=
  if [ -n "$cg_off" ] && [ -n "$cg_listening" ] && [ -n "$cg_no_ring" ] &&
     grep -q "debug server LISTENING" "$tmp/cg-listening-$cg_long.log"; then
    cg_report() {
      awk -v name="$1" -v v="$2" -v ref="$cg_off" -v goal="$3" 'BEGIN {
        r = ref / v
        printf "%-44s %8.3f Mcycles/frame  %.3fx of the server off (%.3f)  goal >= %.2fx", name, v / 1e6, r,
               ref / 1e6, goal
      }'
      r=$(awk -v v="$2" -v ref="$cg_off" 'BEGIN { printf "%.3f", ref / v }')
      echo "$(bench_judge "${4:-$1}" "$r" "x the server off" ">=" "$3")"
    }
    cg_report "headless demo, listening (estimated cycles)" "$cg_listening" 0.93
    cg_report "  the same without the display ring" "$cg_no_ring" 0.93 \
      "headless demo, listening without the display ring (estimated cycles)"
  else
    echo "debug_server_fps: the callgrind runs did not finish (see $tmp/cg-*.log)" >&2
  fi
else
  echo "headless demo, listening (estimated cycles)   skipped: valgrind is not installed"
fi
