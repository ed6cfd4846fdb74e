#!/bin/sh
# Every benchmark program of a Release build, each run from a temporary
# folder of its own, so that nothing a program writes (crash notes, run
# reports, fixtures) lands in the checkout. A failing program is reported
# and the others still run; the exit status is non-zero at the end when any
# failed. A figure below its goal is printed as such, not counted as failed.
# Every program's goal lines end up in one table at the end.
# A full run gives each benchmark of kelvane_bench that times itself rounds
# of 0.2 s (its figure is the median of its rounds).
# --quick (make bench-quick): kelvane_bench runs only what its figures read,
# each for a quarter of the time, and the long runs are cut short (the demo
# runs, the debug server's rounds, the cache simulator's runs, the
# interpreter builds' pairs, the long run's frames); the programs run in
# three lanes side by side (each lane's output is printed whole when all
# have ended): the same table in a few minutes, its figures noisier.
#   bench/run_benches.sh [--quick] [build-dir]
set -u
# The programs' developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
quick=0
if [ "${1:-}" = --quick ]; then
  quick=1
  shift
  export KELVANE_BENCH_QUICK=1
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/bench}" && pwd)
# quick_args FULL... -- QUICK...: the arguments of this mode.
quick_args() {
  full=""
  while [ "$1" != -- ]; do
    full="$full $1"
    shift
  done
  shift
  if [ "$quick" = 1 ]; then echo "$@"; else echo "$full"; fi
}
failed=""
# Every program's goal lines (bench_record.h, bench_record.sh), printed as
# one table at the end.
KELVANE_BENCH_FIGURES=$(mktemp)
export KELVANE_BENCH_FIGURES
trap 'rm -f "$KELVANE_BENCH_FIGURES"; rm -rf "$beside"' EXIT
started=$(date +%s)

run() {
  name=$1
  shift
  echo "==== $name"
  work=$(mktemp -d)
  t0=$(date +%s)
  if (cd "$work" && "$@"); then
    echo "==== $name took $(($(date +%s) - t0)) s"
  else
    echo "==== $name FAILED (exit status $?)"
    failed="$failed $name"
  fi
  rm -rf "$work"
}

# The long run's figure is its memory, not its time: a full run starts it
# once the main benchmark program (whose worker figures want every core) has
# ended and lets it run beside the rest on a core of its own; its output
# and figure are gathered in its place at the end.
beside=$(mktemp -d)
# The cores this run may use, one a line (taskset's list such as 0-7,12
# expanded).
allowed_cores() {
  taskset -pc $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' |
    awk -F- 'NF { hi = NF > 1 ? $2 : $1; for (c = $1; c <= hi; ++c) print c }'
}
long_run_beside() {
  # Its core is the last this run may use, and what runs after it keeps to
  # the others (children take the shell's cores): else the scheduler puts
  # it among the worker figures' threads. Too few cores: all share them.
  cores=$(allowed_cores)
  pin=""
  if [ "$(echo "$cores" | wc -l)" -ge 4 ]; then
    own=$(echo "$cores" | tail -n 1)
    pin="taskset -c $own"
    taskset -pc "$(echo "$cores" | sed '$d' | paste -sd, -)" $$ >/dev/null
  fi
  (KELVANE_BENCH_FIGURES=$beside/figures
   : >"$KELVANE_BENCH_FIGURES"
   # shellcheck disable=SC2086
   run long_run_rss $pin "$here/long_run_rss.sh" "$build" >"$beside/out" 2>&1
   echo "$failed" >"$beside/failed") &
}

# The programs in three lanes of about the same length in a quick run: the
# main benchmark program and the pad run; the windowed, diagnostics and long
# runs and the demo; the debug server's rounds, the race runs and the other
# benchmark programs. (With the demo and every race run beside the main
# program, that lane took twice as long as each of the others.)
lane1() {
  # shellcheck disable=SC2046
  run kelvane_bench "$build/bench/kelvane_bench" $(quick_args --benchmark_min_time=0.2 -- --figures --benchmark_min_time=0.05)
  [ "$quick" = 1 ] || long_run_beside
  # shellcheck disable=SC2046
  run kx_pad "$here/kx_race_fps.sh" "$build" $(quick_args 1200 -- 600) pad
}

lane2() {
  if command -v xvfb-run >/dev/null; then
    run kelvane_present_bench xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/present/kelvane_present_bench"
    run kelvane_present_thread_bench xvfb-run -a -s "-screen 0 1280x800x24" \
      "$build/bench/present/kelvane_present_thread_bench"
    run kelvane_menu_bench xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/present/kelvane_menu_bench"
    run kelvane_postfx_bench xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/present/kelvane_postfx_bench"
    run kelvane_async_pass_bench xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/present/kelvane_async_pass_bench"
    run kelvane_stereo_bench xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/present/kelvane_stereo_bench"
  else
    run kelvane_present_bench "$build/bench/present/kelvane_present_bench"
    run kelvane_present_thread_bench "$build/bench/present/kelvane_present_thread_bench"
    run kelvane_menu_bench "$build/bench/present/kelvane_menu_bench"
    run kelvane_postfx_bench "$build/bench/present/kelvane_postfx_bench"
    run kelvane_async_pass_bench "$build/bench/present/kelvane_async_pass_bench"
    run kelvane_stereo_bench "$build/bench/present/kelvane_stereo_bench"
  fi
  run kelvane_ring_bench "$build/bench/diag/kelvane_ring_bench"
  run kelvane_picture_rings_bench "$build/bench/diag/kelvane_picture_rings_bench"
  run kelvane_ws_census_bench "$build/bench/diag/kelvane_ws_census_bench"
  # shellcheck disable=SC2046
  run kelvane_interp_hook_bench "$build/bench/interp_hook/kelvane_interp_hook_bench" $(quick_args -- 21)
  run start_rss "$here/start_rss.sh" "$build"
  [ "$quick" = 1 ] && run long_run_rss "$here/long_run_rss.sh" "$build" 20000
  # shellcheck disable=SC2046
  run launcher_startup "$here/launcher_startup.sh" "$build" $(quick_args -- 3)
  # shellcheck disable=SC2046
  run demo "$here/host_demo_fps.sh" "$build" $(quick_args -- 600)
}

lane3() {
  # Quick: the cache simulator's runs beside the rounds.
  [ "$quick" = 1 ] && export CG_SHORT_FRAMES=40 CG_LONG_FRAMES=140 CG_BESIDE=1
  # shellcheck disable=SC2046
  run debug_server_fps "$here/debug_server_fps.sh" "$build" $(quick_args -- 600 3)
  # shellcheck disable=SC2046
  run rollback_match "$here/rollback_match_fps.sh" "$build" $(quick_args -- 300)
  run kx_race "$here/kx_race_fps.sh" "$build"
  run kx_draw "$here/kx_race_fps.sh" "$build" 600 draw
  run kx_iso "$here/kx_race_fps.sh" "$build" 600 iso
  run kx_scale "$here/kx_race_fps.sh" "$build" 600 scale
  # shellcheck disable=SC2046
  run kelvane_disc_bench "$build/bench/disc/kelvane_disc_bench" $(quick_args -- --benchmark_min_time=0.05)
  run kelvane_boot_bench "$build/bench/boot/kelvane_boot_bench"
  run kelvane_translations_bench "$build/bench/translations/kelvane_translations_bench"
  run kelvane_race_draw_bench "$build/bench/translations/kelvane_race_draw_bench"
  run kelvane_link_view_bench "$build/bench/translations/kelvane_link_view_bench"
  # shellcheck disable=SC2046
  run kelvane_state_bench "$build/bench/state/kelvane_state_bench" $(quick_args -- --benchmark_min_time=0.05)
  run kelvane_slot_bench "$build/bench/state/kelvane_slot_bench"
  run kelvane_rewind_bench "$build/bench/state/kelvane_rewind_bench"
  run kelvane_session_bench "$build/bench/session/kelvane_session_bench"
  run kelvane_rollback_bench "$build/bench/session/kelvane_rollback_bench"
  run kelvane_rollback_snap_bench "$build/bench/session/kelvane_rollback_snap_bench"
  run kelvane_netplay_bench "$build/bench/session/kelvane_netplay_bench"
  run kelvane_netplay_barrier_bench "$build/bench/session/kelvane_netplay_barrier_bench"
  # shellcheck disable=SC2046
  run kelvane_launcher_bench "$build/bench/launcher/kelvane_launcher_bench" $(quick_args -- --benchmark_min_time=0.05)
  run kelvane_enhance_bench "$build/bench/enhance/kelvane_enhance_bench"
  run kelvane_seam_bench "$build/bench/enhance/kelvane_seam_bench"
  run kelvane_frame_gen_bench "$build/bench/enhance/kelvane_frame_gen_bench"
  run kelvane_render_pass_bench "$build/bench/enhance/kelvane_render_pass_bench"
  run kelvane_draw_iso_bench "$build/bench/enhance/kelvane_draw_iso_bench"
  run kelvane_debug_bench "$build/bench/debug/kelvane_debug_bench"
  run kelvane_load_turbo_bench "$build/bench/debug/kelvane_load_turbo_bench"
}

if [ "$quick" = 1 ]; then
  # Each lane records its figures and failures in files of its own; they
  # are gathered in lane order, so the table reads as a full run's does.
  lanes=$(mktemp -d)
  trap 'rm -f "$KELVANE_BENCH_FIGURES"; rm -rf "$lanes" "$beside"' EXIT
  echo "==== three lanes side by side; their output follows once all have ended"
  for n in 1 2 3; do
    (KELVANE_BENCH_FIGURES=$lanes/figures$n
     : >"$KELVANE_BENCH_FIGURES"
     "lane$n" >"$lanes/out$n" 2>&1
     echo "$failed" >"$lanes/failed$n") &
  done
  wait
  for n in 1 2 3; do
    cat "$lanes/out$n"
    cat "$lanes/figures$n" >>"$KELVANE_BENCH_FIGURES"
    failed="$failed$(cat "$lanes/failed$n")"
  done
else
  lane1
  lane2
  lane3
  wait
  cat "$beside/out"
  cat "$beside/figures" >>"$KELVANE_BENCH_FIGURES"
  failed="$failed$(cat "$beside/failed")"
fi

echo
echo "==== figures of this run (machine load $(cut -d' ' -f1-3 /proc/loadavg), $(($(date +%s) - started)) s)"
awk -F '\t' '
  { title[NR] = $1; got[NR] = $2; goal[NR] = $3; met[NR] = $4; if (length($1) > w) w = length($1)
    n[$4]++ }
  END {
    if (!NR) { print "(none recorded)"; exit }
    if (w > 64) w = 64
    printf "%-" w "s  %-36s %-10s %s\n", "figure", "measured", "goal", "met"
    for (i = 1; i <= NR; i++) printf "%-" w "s  %-36s %-10s %s\n", title[i], got[i], goal[i], met[i]
    printf "%d figures: %d met, %d not met, %d not judged\n", NR, n["yes"], n["no"], n["not judged"]
  }' "$KELVANE_BENCH_FIGURES"

if [ -n "$failed" ]; then
  echo "benchmarks that failed:$failed"
  exit 1
fi
echo "all benchmarks ran"
