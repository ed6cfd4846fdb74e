# Sourced by the windowed test scripts.
#   start_x_display <log folder>   a virtual X display of the test's own: sets
#                                  DISPLAY, $display and $xvfb (the server's pid);
#                                  at exit the program ($pid, once set) and the
#                                  server are stopped
#   wait_for <count> <text> <s>    waits until $log holds text count times while
#                                  the program ($pid) runs; fails otherwise
#   quit_with_escape               Escape must end the program with status 0
start_x_display() {
  display=""
  for n in $(seq $((100 + $$ % 100)) 250); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$1/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
    kill "$xvfb" 2>/dev/null || true
  done
  [ -n "$display" ] || { echo "FAIL: no X display could be started"; exit 1; }
  export DISPLAY=$display
  pid=""
  trap stop_window_test EXIT
}

stop_window_test() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}

wait_for() {
  for _ in $(seq $(($3 * 10))); do
    [ "$(grep -c -F "$2" "$log" || true)" -ge "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended early"; cat "$log"; exit 1; }
    sleep 0.1
  done
  echo "FAIL: no '$2' (x$1) after $3 s"; cat "$log"; exit 1
}

quit_with_escape() {
  xdotool key Escape
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "FAIL: Escape did not end the program"; exit 1; fi
  local status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; cat "$log"; exit 1; }
}
