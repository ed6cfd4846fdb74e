#!/usr/bin/env bash
# The program built with ThreadSanitizer, played in a window on a virtual X
# display: OpenGL with the render and present threads, rewind on and the
# freeze heartbeat sampling the machine all along. F7 saves slot 1 through
# the menu and a while later loads it back, F8 opens the rewind panel, and
# the window is closed with the strip still open, so the shutdown meets a
# render thread that is drawing the strip and the composed overlays. The
# run must end with status 0 and the sanitizer must have reported nothing.
#   tsan_window_run_test.sh <kelvane built with -fsanitize=thread> <demo.cue> <tsan.supp> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 supp=$3 dir=$4
for tool in Xvfb xdotool xwd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
[ -x "$kelvane" ] || { echo "FAIL: no thread-sanitizer program at $kelvane"; exit 1; }
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state KELVANE_CONFIG_DIR=$dir/config SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT KELVANE_SAVE_SLOT_AT KELVANE_LOAD_SLOT_AT PSX_REWIND \
  PSX_REWIND_INTERVAL PSX_REWIND_DEPTH PSX_RENDER_THREAD_FRAMES PSX_PRESENT_THREAD PSX_PRESENT_THREAD_SLOTS
# Every report goes to a file of its own (tsan.<pid>); the run goes on after
# one, so a failure lists them all.
export TSAN_OPTIONS="suppressions=$supp log_path=$dir/tsan second_deadlock_stack=1 history_size=4"
log=$dir/kelvane.log
interval=8

. "$(dirname "$0")/window_test_lib.sh"
printf '[video]\nrenderer = "opengl"\nrender_thread = true\npresent_thread = true\nrewind = true\nrewind_interval = %d\n' \
  $interval >"$dir/config/settings.toml"
start_x_display "$dir"

# Reports only: the sanitizer also notes there when a library the
# suppressions name is unloaded.
reports() {
  local f found=0
  for f in "$dir"/tsan.*; do
    [ -e "$f" ] || continue
    grep -q -E "WARNING: ThreadSanitizer|ThreadSanitizer: reported" "$f" || continue
    found=1
    echo "---- $f"
    cat "$f"
  done
  return $((1 - found))
}
fail() {
  echo "FAIL: $1"
  cat "$log"
  reports || true
  exit 1
}

# A key pressed again when its line has not come after a while: on a busy
# machine under the sanitizer a press can be lost, as a player would find
# and press again. At most three presses; then the wait fails as usual.
press_until() {
  local key=$1 count=$2 text=$3
  for _ in 1 2; do
    xdotool key "$key"
    for _ in $(seq 200); do
      [ "$(grep -c -F "$text" "$log" || true)" -ge "$count" ] && return 0
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  xdotool key "$key"
  wait_for "$count" "$text" 60
}

# The sanitizer makes every step several times slower: generous waits.
start_demo_window KelvaneThreads
wait_for 1 "kelvane: render thread on (OpenGL" 30
wait_for 1 "kelvane: rewind on (interval=$interval" 30
wait_for_picture 120
sleep 3  # a few rewind captures

press_until F7 1 "save-state menu open (key)"
press_until s 1 "savestate: SAVED slot 1"
wait_for 1 "save-state menu closed" 30
sleep 2
press_until F7 2 "save-state menu open (key)"
press_until Return 1 "savestate: LOADED slot 1"
sleep 2

press_until F8 1 "rewind panel open (key)"
sleep 1  # the strip slides in and is drawn a few times
"$KELVANE_X_CLOSE" "$win"
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "closing the window did not end the program"
status=0
wait "$pid" || status=$?
pid=""
if reports; then
  echo "FAIL: ThreadSanitizer reported the races above"
  exit 1
fi
[ "$status" -eq 0 ] || fail "exit status $status after closing the window"
echo "PASS: saved, loaded and closed with the rewind strip open on the render and present threads; no race reported"
