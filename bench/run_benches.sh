#!/bin/sh
# Every benchmark program of a Release build, each run from a temporary
# folder of its own, so that nothing a program writes (crash notes, run
# reports, fixtures) lands in the checkout. A failing program is reported
# and the others still run; the exit status is non-zero at the end when any
# failed. A figure below its goal is printed as such, not counted as failed.
#   bench/run_benches.sh [build-dir]
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/bench}" && pwd)
failed=""

run() {
  name=$1
  shift
  echo "==== $name"
  work=$(mktemp -d)
  if (cd "$work" && "$@"); then
    :
  else
    echo "==== $name FAILED (exit status $?)"
    failed="$failed $name"
  fi
  rm -rf "$work"
}

run kelvane_bench "$build/bench/kelvane_bench"
run kelvane_disc_bench "$build/bench/disc/kelvane_disc_bench"
run kelvane_boot_bench "$build/bench/boot/kelvane_boot_bench"
run kelvane_translations_bench "$build/bench/translations/kelvane_translations_bench"
run kelvane_race_draw_bench "$build/bench/translations/kelvane_race_draw_bench"
run kelvane_link_view_bench "$build/bench/translations/kelvane_link_view_bench"
run kelvane_state_bench "$build/bench/state/kelvane_state_bench"
run kelvane_slot_bench "$build/bench/state/kelvane_slot_bench"
run kelvane_rewind_bench "$build/bench/state/kelvane_rewind_bench"
run kelvane_session_bench "$build/bench/session/kelvane_session_bench"
run kelvane_rollback_bench "$build/bench/session/kelvane_rollback_bench"
run kelvane_rollback_snap_bench "$build/bench/session/kelvane_rollback_snap_bench"
run kelvane_netplay_bench "$build/bench/session/kelvane_netplay_bench"
run kelvane_netplay_barrier_bench "$build/bench/session/kelvane_netplay_barrier_bench"
run kelvane_launcher_bench "$build/bench/launcher/kelvane_launcher_bench"
run kelvane_enhance_bench "$build/bench/enhance/kelvane_enhance_bench"
run kelvane_seam_bench "$build/bench/enhance/kelvane_seam_bench"
run kelvane_frame_gen_bench "$build/bench/enhance/kelvane_frame_gen_bench"
run kelvane_render_pass_bench "$build/bench/enhance/kelvane_render_pass_bench"
run kelvane_draw_iso_bench "$build/bench/enhance/kelvane_draw_iso_bench"
run kelvane_debug_bench "$build/bench/debug/kelvane_debug_bench"
run kelvane_load_turbo_bench "$build/bench/debug/kelvane_load_turbo_bench"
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
run kelvane_interp_hook_bench "$build/bench/interp_hook/kelvane_interp_hook_bench"
run demo "$here/host_demo_fps.sh" "$build"
run rollback_match "$here/rollback_match_fps.sh" "$build"
run kx_race "$here/kx_race_fps.sh" "$build"
run kx_draw "$here/kx_race_fps.sh" "$build" 600 draw
run kx_iso "$here/kx_race_fps.sh" "$build" 600 iso
run kx_pad "$here/kx_race_fps.sh" "$build" 600 pad
run kx_scale "$here/kx_race_fps.sh" "$build" 600 scale
run debug_server_fps "$here/debug_server_fps.sh" "$build"
run start_rss "$here/start_rss.sh" "$build"
run long_run_rss "$here/long_run_rss.sh" "$build"
run launcher_startup "$here/launcher_startup.sh" "$build"

if [ -n "$failed" ]; then
  echo "benchmarks that failed:$failed"
  exit 1
fi
echo "all benchmarks ran"
