#!/bin/sh
# What the debug server costs the running game: the headless demo's frames
# per second with the server listening (and its function-entry recorder
# off), and with the recorder armed on the whole address range, each as a
# multiple of the same demo with the server off, all measured in this run
# (nine rounds, interleaved; the median of the rounds' ratios); and with a write-trace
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
    wrange | lockstep | asked) set -- "$@" --debug-port "$port" ;;
  esac
  if [ "$mode" = wrange ] || [ "$mode" = lockstep ] || [ "$mode" = asked ]; then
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
      # rest of the run must go at the speed of one that never had one. Its
      # reference (asked) is started and asked the same way, two clears of
      # no window after a clear that finds the server, so only the window
      # differs. The two requests go out of one client, one right after the
      # other: while the window is open every block the translated code
      # runs is recorded and replayed (tens of times slower), so a second
      # client's process start between them (several ms here) would be
      # counted as what the cleared window leaves behind.
      hi=100000000
      [ "$mode" = lockstep ] || hi=0
      until ask lockstep lo=0 hi=0; do
        tries=$((tries + 1))
        [ "$tries" -lt 500 ] || break
        sleep 0.01
      done
      if command -v bash > /dev/null 2>&1; then
        bash -c 'tok=$(head -c 32 "$2") || exit 1
          for h in "$3" 0; do
            exec 3<> "/dev/tcp/127.0.0.1/$1" || exit 1
            printf "{\"cmd\":\"lockstep\",\"id\":1,\"lo\":0,\"hi\":%s,\"token\":\"%s\"}\n" "$h" "$tok" >&3
            cat <&3 > /dev/null
            exec 3<&-
          done' lockstep_pair "$port" "$tmp/run/kelvane/debug-$port.token" "$hi" || true
      else
        ask lockstep lo=0 hi=$hi || true
        ask lockstep lo=0 hi=0 || true
      fi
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
cg_cycles() { bench_cg_cycles "$tmp/cg-$1-$2"; }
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
# many short rounds, each mode a ratio to its own round's reference (the
# server off; for the lockstep window, the run started and asked alike
# without one), the modes' order turned every two rounds and run backwards
# every other round, so none always runs right after another, and the
# median of the rounds' ratios. Even those
# swing by more than the goal's 2 %; the figures below them count instead
# (the same frames under a cache simulator, the emulation thread's cycles
# estimated from its instructions and misses), which the machine's load
# leaves alone.
modes="off listening no_ring recorder wrange asked lockstep"
offs= x_listening= x_no_ring= x_recorder= x_wrange= x_lockstep=
round=0
while [ "$round" -lt "$rounds" ]; do
  # shellcheck disable=SC2086
  set -- $modes
  k=0
  while [ "$k" -lt $((round / 2 % 7)) ]; do
    m=$1
    shift
    set -- "$@" "$m"
    k=$((k + 1))
  done
  # Every other round runs the turned order backwards: a ratio's two runs
  # (off and listening, asked and lockstep) sit next to each other in most
  # rounds, and which of them runs second, after a core its neighbour left
  # hot or throttled, alternates, so running second reads as no mode's cost.
  if [ $((round % 2)) -eq 1 ]; then
    order=
    for m in "$@"; do order="$m $order"; done
    # shellcheck disable=SC2086
    set -- $order
  fi
  for mode in "$@"; do
    eval "fps_$mode=\$(demo_fps $mode)"
  done
  round=$((round + 1))
  # shellcheck disable=SC2154
  offs="$offs $fps_off"
  # shellcheck disable=SC2154
  x_listening="$x_listening $(awk -v v="$fps_listening" -v r="$fps_off" 'BEGIN { print v / r }')"
  # shellcheck disable=SC2154
  x_no_ring="$x_no_ring $(awk -v v="$fps_no_ring" -v r="$fps_off" 'BEGIN { print v / r }')"
  # shellcheck disable=SC2154
  x_recorder="$x_recorder $(awk -v v="$fps_recorder" -v r="$fps_off" 'BEGIN { print v / r }')"
  # shellcheck disable=SC2154
  x_wrange="$x_wrange $(awk -v v="$fps_wrange" -v r="$fps_off" 'BEGIN { print v / r }')"
  # shellcheck disable=SC2154
  x_lockstep="$x_lockstep $(awk -v v="$fps_lockstep" -v r="$fps_asked" 'BEGIN { print v / r }')"
done
# shellcheck disable=SC2086
off=$(median $offs)
# A mode's line: the median of its rounds' ratios (the words after the
# title and goal), beside the off runs' median rate.
report() {
  name=$1 goal=$2 title=$3
  shift 3
  r=$(median "$@")
  awk -v name="$name" -v r="$r" -v ref="$off" -v goal="$goal" -v n="$#" 'BEGIN {
    printf "%-44s %8.1f frames/s  %.3fx of the server off (%.1f), median of %d rounds  goal >= %.2fx", name, r * ref,
           r, ref, n, goal
  }'
  echo "$(bench_judge "$title" "$(printf '%.3f' "$r")" "x the server off" ">=" "$goal")"
}
# A listening server keeps a thumbnail of every presented picture (about
# 0.05 ms a frame, 0.3 % of a 60 Hz frame): against the unpaced demo's
# frames, a twentieth of a 60 Hz frame, that is a few percent, so the
# listening goals allow 7 %.
# shellcheck disable=SC2086
report "headless demo, debug server listening" 0.93 "headless demo, debug server listening" $x_listening
# shellcheck disable=SC2086
report "  the same without the display ring" 0.93 "headless demo, listening without the display ring" $x_no_ring
# shellcheck disable=SC2086
report "headless demo, function-entry recorder armed" 0.80 "headless demo, function-entry recorder armed" $x_recorder
# shellcheck disable=SC2086
report "headless demo, a write range over all of RAM" 0.50 "headless demo, a write range over all of RAM" $x_wrange
# shellcheck disable=SC2086
r=$(median $x_lockstep)
printf "%-44s %.3fx of the server listening without one, median of %d rounds  goal >= 0.95x" \
  "headless demo, a lockstep window cleared" "$r" "$rounds"
echo "$(bench_judge "headless demo, a lockstep window cleared" "$(printf '%.3f' "$r")" "x listening without one" ">=" 0.95)"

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
