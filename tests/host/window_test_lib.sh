# Sourced by the windowed test scripts.
#   start_x_display <log folder> [WxH]
#                                  a virtual X display of the test's own (1024x768
#                                  unless given): sets
#                                  DISPLAY, $display and $xvfb (the server's pid);
#                                  at exit the program ($pid, once set) and the
#                                  server are stopped
#   wait_for <count> <text> <s>    waits until $log holds text count times while
#                                  the program ($pid) runs; fails otherwise
#   start_demo_window <title> [arg...]
#                                  runs $kelvane on $disc in a window of that
#                                  title, with the extra arguments given
#                                  (cards in $dir/cards, the machine's
#                                  state at the end into $dir/exit.raw, its
#                                  output into $log), waits for its start-up
#                                  and focuses it: sets $pid and $win
#   wait_for_picture <s>           waits until the window ($win) shows a
#                                  picture of many colours (python3): a loaded
#                                  machine can take far longer than usual to
#                                  draw the first one
#   quit_with_escape               Escape must end the program with status 0
#                                  (a run without the in-game menu: the
#                                  software presentation, PSX_OVERLAY=0)
#   close_window                   closing the window ($win), as a window
#                                  manager's close button does, must end the
#                                  program with status 0 ($KELVANE_X_CLOSE:
#                                  the helper that asks for it)
#   enter_private_network "$0" "$@"
#                                  runs the calling script again inside a
#                                  user and network namespace of its own
#                                  (loopback up, a veth pair 10.77.0.1 and
#                                  10.77.0.2 with a default route, and a
#                                  mount namespace with /tmp/.X11-unix of
#                                  its own), so what its programs broadcast
#                                  (a LAN room's announcements, a room
#                                  search) stays in it and its X server
#                                  touches no other's socket; returns at
#                                  once inside. A machine
#                                  where none can be made fails the test
#   demo_loading_frames <kelvane> <disc> <probe> <folder>
#                                  prints by how many frames the demo's own
#                                  frame count (its status word F8C) trails
#                                  the host's: the frames its disc took to
#                                  load, told by a straight headless run
#   wait_log <log> <count> <text> <s>
#                                  waits until the log holds text count times
#                                  while both players of a match ($pid,
#                                  $pid_b) run; fails otherwise, with the end
#                                  of the log and of the lobby's ($lobby_log,
#                                  when set)
#   digests <log> <first> <last>   a match's rollback digest lines first..last
#   scripts_passed <log>           the launcher script the log's player ran
#                                  ended with no failure; fails otherwise
#   close_message_box <title>      waits (up to 120 s) for the program's
#                                  ($pid) message box of that title, which
#                                  must show while the program still runs,
#                                  closes it with Return and waits for the
#                                  program: sets $status
# The scripts read the program's developer lines (start-up, counters, its
# console text).
export PSX_VERBOSE="${PSX_VERBOSE-1}"

start_x_display() {
  # The server picks a free display itself and writes its number when it is
  # ready: two scripts looking for a free number at once could otherwise both
  # take the same one, and the first to end would kill the other's display.
  # Servers in private networks all take the same number and compile their
  # keymaps into the same file in /tmp, so one that started beside another
  # can fail on the other's half-written keymap: a server that exits at its
  # start is started again (three tries).
  local n try
  display=""
  for try in 1 2 3; do
    : >"$1/xvfb.display"
    # -noreset: a server resets when its last client leaves, and drops a
    # client that connects meanwhile ("x11 not available" to the next
    # program a script starts, on a machine slow enough for the reset to
    # take a while).
    Xvfb -displayfd 3 -screen 0 "${2:-1024x768}x24" -nolisten tcp -noreset 3>"$1/xvfb.display" >"$1/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 600); do
      n=$(head -n 1 "$1/xvfb.display")
      [ -n "$n" ] && { display=":$n"; break; }
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$display" ] && break
    wait "$xvfb" 2>/dev/null || true
    sleep "0.$((RANDOM % 9 + 1))"
  done
  [ -n "$display" ] || { echo "FAIL: no X display could be started"; cat "$1/xvfb.log"; exit 1; }
  export DISPLAY=$display
  pid=""
  trap stop_window_test EXIT
}

close_message_box() {
  # The box has a name but no class: found in the window tree. A window
  # that goes while the tree is walked fails the walk (Bad Window): the
  # next try sees the tree without it.
  local box="" tree
  for _ in $(seq 1200); do
    tree=$(xwininfo -root -tree 2>/dev/null || true)
    box=$(sed -n "s/^ *\(0x[0-9a-f]*\) \"$1\".*/\1/p" <<<"$tree" | head -1 || true)
    [ -n "$box" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$box" ] || { echo "FAIL: no \"$1\" box"; cat "$log"; exit 1; }
  kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended before its box was closed"; cat "$log"; exit 1; }
  # A key that comes before the box takes input is lost (a busy machine maps
  # it late): sent again each second while the box still shows.
  local tick=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ $((tick % 10)) -eq 0 ]; then
      [ "$tick" -lt 600 ] || { echo "FAIL: the \"$1\" box did not close"; cat "$log"; exit 1; }
      # The tree is read whole first: grep -q leaving early would fail the
      # pipe (pipefail), and a failed walk must not skip the key.
      tree=$(xwininfo -root -tree 2>/dev/null || true)
      if [ -z "$tree" ] || grep -q -F "\"$1\"" <<<"$tree"; then
        xdotool windowfocus "$box" 2>/dev/null || true
        xdotool key Return
      fi
    fi
    tick=$((tick + 1))
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  pid=""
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

start_demo_window() {
  # The X client libraries leave allocations behind at exit (see boot_again_test.sh).
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 KELVANE_EXIT_STATE=$dir/exit.raw \
    "$kelvane" --no-launcher --disc "$disc" --memcard-dir "$dir/cards" --window-title "$1" "${@:2}" >"$log" 2>&1 &
  pid=$!
  wait_for 1 "start-up took" 60
  win=$(xdotool search --sync --name "$1" | head -1)
  xdotool windowfocus --sync "$win" 2>/dev/null || true
}

wait_for_picture() {
  for _ in $(seq $(($1 * 4))); do
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended early"; cat "$log"; exit 1; }
    # A drawn picture has many colours; a window not drawn yet (black, or
    # the window's own background) has one or two.
    [ "$(xwd -id "$win" -silent 2>/dev/null | python3 -c 'import sys
d = sys.stdin.buffer.read()
print(len({d[i:i + 4] for i in range(max(0, len(d) - 4 * 640 * 480), len(d) - 3, 4)}))' 2>/dev/null || echo 0)" -ge 16 ] && return 0
    sleep 0.25
  done
  echo "FAIL: the window shows no picture after $1 s"; cat "$log"; exit 1
}

# Waits for the program to end after $1 and wants status 0.
expect_clean_end() {
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "FAIL: $1 did not end the program"; cat "$log"; exit 1; fi
  local status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || { echo "FAIL: exit status $status after $1"; cat "$log"; exit 1; }
}

quit_with_escape() {
  xdotool key Escape
  expect_clean_end Escape
}

close_window() {
  [ -n "${KELVANE_X_CLOSE:-}" ] || { echo "FAIL: KELVANE_X_CLOSE names no helper"; exit 1; }
  "$KELVANE_X_CLOSE" "$win"
  expect_clean_end "closing the window"
}

# The waits below end the script when a player has ended ($1: its log).
players_still_run() {
  for p in $pid $pid_b; do
    kill -0 "$p" 2>/dev/null || { echo "FAIL: a player ended early"; tail -n 60 "$1"; exit 1; }
  done
}

# A wait's failure: its reason ($2), the log's tail ($1) and the lobby's.
wait_failed() {
  echo "FAIL: $2"; tail -n 80 "$1"
  [ -z "${lobby_log:-}" ] || tail -n 20 "$lobby_log"
  exit 1
}

wait_log() {
  for _ in $(seq $(($4 * 10))); do
    [ "$(grep -c -F "$3" "$1" 2>/dev/null || true)" -ge "$2" ] 2>/dev/null && return 0
    players_still_run "$1"
    sleep 0.1
  done
  wait_failed "$1" "no '$3' (x$2) in $1 after $4 s"
}

# wait_log for lines a running match adds as it plays (its digests): it
# fails only when $4 s pass without a new one, so a match that a busy
# machine plays slowly gets its time and a stuck one is caught as soon.
wait_log_growing() {
  local seen=-1 quiet=0 n
  while [ "$quiet" -lt $(($4 * 10)) ]; do
    n=$(grep -c -F "$3" "$1" 2>/dev/null || true)
    [ "${n:-0}" -ge "$2" ] && return 0
    if [ "${n:-0}" != "$seen" ]; then seen=${n:-0} quiet=0; else quiet=$((quiet + 1)); fi
    players_still_run "$1"
    sleep 0.1
  done
  wait_failed "$1" "only $seen of $2 '$3' in $1, none new for $4 s"
}

# The room stays alive through a match (the server ran with LOBBY_PING_MS
# and LOBBY_MATCH_CHAT): after the start nobody left or missed three pings,
# and each player the third member's chat line went to answered at least
# $2 pings sent after it (so it read that line first). The line and the
# pongs are waited for while both players run (60 s at most), so a short
# match need not outlast them.
room_kept_alive() {
  local rc why check
  check=$(cat <<'PY'
import json, sys
# The server may be writing the last line as it is read.
lines = [json.loads(l) for l in open(sys.argv[1]) if l.endswith("\n")]
start = next((i for i, m in enumerate(lines) if m.get("op") == "start"), None)
if start is None:
    sys.exit("FAIL: no start in the server's log")
after = lines[start:]
if any("ping_timeout" in m or m.get("op") == "leave" for m in after):
    sys.exit("FAIL: a player left the room during the match")
chat = next((i for i, m in enumerate(after) if "match_chat" in m), None)
if chat is None:
    print("FAIL: the third member's chat line was not sent")
    sys.exit(2)
if len(after[chat]["to"]) < 2:
    sys.exit("FAIL: the third member's chat line did not go to both players")
for pid in after[chat]["to"]:
    n = sum(1 for m in after[chat:] if m.get("from") == pid and "pong" in m)
    if n < int(sys.argv[2]):
        print("FAIL: %s answered %d pings after the chat line" % (pid, n))
        sys.exit(2)
PY
)
  for _ in $(seq 120); do
    rc=0
    why=$(python3 -c "$check" "$1" "$2" 2>&1) || rc=$?
    [ "$rc" -eq 2 ] || break
    players_still_run "$1"
    sleep 0.5
  done
  [ "$rc" -eq 0 ] || { echo "$why"; tail -n 30 "$1"; exit 1; }
}

# The digest lines $2..$3 of log $1, a line per tick: a tick that ran on a
# guess of the other peer's pad is printed again when its replay ends, and
# the last line of a tick is the state it ended with. Only the log's first
# match counts: a match that ends early sends the launcher back to the room,
# its script runs again and a second match prints the same ticks anew (one
# peer further on than the other). Waits (while the log grows, 5 s without a
# new line at most) until $3 ticks are there; a match that stopped short
# says so in a line of its own log's name, which no peer's can equal.
digest_ticks() {
  awk '/psx_netplay: started transport=/ { if (++m > 1) exit }
    /kelvane: netplay ended \(/ { exit }
    /kelvane: rb live dig/ { sub(/.*rb live dig/, "dig"); if (!($3 in v)) o[n++] = $3; v[$3] = $0 }
    END { for (i = 0; i < n; i++) print v[o[i]] }' "$1"
}
digests() {
  local quiet=0 seen=-1 n
  while [ "$quiet" -lt 50 ]; do
    n=$(digest_ticks "$1" | wc -l)
    [ "$n" -ge "$3" ] && break
    if [ "$n" != "$seen" ]; then seen=$n quiet=0; else quiet=$((quiet + 1)); fi
    sleep 0.1
  done
  digest_ticks "$1" | sed -n "$2,$3p"
  [ "$n" -ge "$3" ] || echo "$1: the first match has $n of $3 ticks ($(grep -m1 -F "the match ends" "$1" || echo "its log stopped growing"))"
}

scripts_passed() {
  grep -q -F "[kxl-script] launcher script done, failures=0" "$1" && ! grep -q -F "[kxl-script] FAIL" "$1" ||
    { echo "FAIL: the launcher script of $1 failed"; grep -F "[kxl-script]" "$1"; exit 1; }
}

demo_loading_frames() {
  mkdir -p "$4"
  KELVANE_EXIT_AFTER_FRAMES=30 KELVANE_EXIT_STATE=$4/exit.raw \
    "$1" --headless --no-launcher --disc "$2" --memcard-dir "$4" >"$4/base.log" 2>&1 ||
    { echo "FAIL: the headless run failed" >&2; cat "$4/base.log" >&2; return 1; }
  echo $((30 - $("$3" ram-word "$4/exit.raw" F8C)))
}

enter_private_network() {
  [ "${KELVANE_PRIVATE_NET:-}" = 1 ] && return 0
  # The X servers' socket folder is private too: a server in the namespace
  # sees none of the outer servers' abstract sockets, so it takes display
  # numbers they hold, and its socket file would replace theirs.
  local net='ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add 10.77.0.1/24 dev v0 &&
    ip addr add 10.77.0.2/24 dev v1 && ip link set v0 up && ip link set v1 up &&
    ip route add default via 10.77.0.2 dev v0 && mount -t tmpfs x11 /tmp/.X11-unix'
  command -v unshare >/dev/null && command -v ip >/dev/null ||
    { echo "FAIL: unshare and ip (util-linux, iproute2) are needed for a private network"; exit 1; }
  [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || true
  local why
  why=$(unshare -rnm sh -c "$net" 2>&1) ||
    { echo "FAIL: no private network namespace could be made (unshare -rnm, a veth pair, a private X socket folder): this test needs one"
      echo "$why"; exit 1; }
  exec env KELVANE_PRIVATE_NET=1 unshare -rnm sh -c "$net && exec bash \"\$0\" \"\$@\"" "$@"
}
