#!/usr/bin/env bash
# A LAN match started from the launcher and the way back, as two players
# meet it: two kelvane processes on one virtual X display, each with its own
# folders, driven by launcher scripts (one per launcher window, KXL_SCRIPT's
# list), inside a private network namespace:
#  - A hosts a room, B joins it by address, A starts: both launchers close,
#    both programs start the match from the launcher's record and run it in
#    step (the same digests tick for tick, 600 frames and more);
#  - closing B's game window ends the match for both: A's launcher opens on
#    Netplay with the peer-left sentence and the room open again, B's in the
#    room; A starts again and a second match (the room's next session) runs;
#  - closing the windows once more ends both programs with status 0;
#  - in the running game: both open the in-game menu's Netplay screen, A
#    hosts, B joins, A starts: both leave the game and play the match.
#   lobby_match_test.sh <kelvane> <disc> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
# The hosts announce their rooms by broadcast: inside a network of our own.
. "$(dirname "$0")/window_test_lib.sh"
enter_private_network "$0" "$@"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
[ -n "${KELVANE_X_CLOSE:-}" ] || { echo "FAIL: KELVANE_X_CLOSE names no helper"; exit 1; }
rm -rf "$dir" && mkdir -p "$dir"
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_SCRIPT
start_x_display "$dir"
export SDL_AUDIODRIVER=dummy VANTRO_PREGAME=1 KXL_NO_AUTOSCAN=1 KXL_SURFACE=all
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

pid_b=""
stop_all() {
  [ -n "$pid_b" ] && kill "$pid_b" 2>/dev/null || true
  stop_window_test
}
trap stop_all EXIT

# The name field starts with the default name: emptied, then typed.
name_step() {
  printf 'tap Player name\nwait 2\nkey End\n'
  for _ in 1 2 3 4 5 6; do printf 'key Backspace\n'; done
  printf 'text %s\nwait 2\n' "$1"
}
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\n'
  name_step Ann
  printf 'tap field:lobby_name\nwait 2\ntext Den\nwait 2\ntap LAN only\nwait 2\ntap Host\nawait 60 seat:Ann\nseen seat:Ann\n'
  printf 'await 120 seat:Bo\nseen seat:Bo\nawait 60 start:enabled\ntap Start race\nsleep 60\n'
} >"$dir/a1.kxl"
# Back from the match: the room, why the match ended, B still seated.
# Start waits until B is heard on the room's reopened socket. The button
# lies below the window's fold then: a press as the room scrolls to it can
# miss, so a second follows, which a press that started the match never
# reaches.
printf 'await 60 The match ended: the other player left or stopped responding.\nseen The match ended: the other player left or stopped responding.\nseen seat:Ann\nawait 60 seat:Bo\nseen seat:Bo\nawait 60 start:enabled\ntap Start race\nwait 5\ntap Start race\nsleep 60\n' >"$dir/a2.kxl"
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\n'
  name_step Bo
  printf 'tap field:address\nwait 2\ntext 127.0.0.1:%s\nwait 2\ntap join:address\nawait 60 seat:Bo\n' "$port"
  printf 'seen seat:Ann\nseen seat:Bo\nsleep 60\n'
} >"$dir/b1.kxl"
printf 'await 60 seat:Bo\nseen seat:Ann\nseen seat:Bo\nsleep 60\n' >"$dir/b2.kxl"
printf 'wait 5\nquit\n' >"$dir/end.kxl"

# One player of run $2: its folders, its launcher scripts, its log; then
# VAR=value words for its environment, and after "--" its own arguments.
# The caller takes $!.
start_player() {
  local who=$1 run=$2 vars=() args=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  args=("$@")
  local home=$dir/$run/$who
  mkdir -p "$home/home" "$home/config" "$home/data" "$home/state" "$home/cards"
  env HOME="$home/home" KELVANE_CONFIG_DIR="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    KXL_SCRIPT="$dir/${who}1.kxl:$dir/${who}2.kxl:$dir/end.kxl" "${vars[@]}" \
    "$kelvane" --disc "$disc" --memcard-dir "$home/cards" --window-title "Kelvane$run$who" "${args[@]}" \
    >"$dir/$run/$who.log" 2>&1 </dev/null &
}
# B joins by address once A's room holds its port (the host's UDP socket
# opens with the room): a join before that finds no host. $1: A's log.
wait_lan_room() {
  for _ in $(seq 2400); do
    [ -n "$(ss -Hlun "sport = :$port" 2>/dev/null)" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: A ended before its room was up"; tail -n 60 "$1"; exit 1; }
    sleep 0.1
  done
  echo "FAIL: A's room did not hold port $port in 240 s"; tail -n 60 "$1"; exit 1
}
# Waits until log $1 holds text $3 at least $2 times while both run.
wait_room_log() {
  for _ in $(seq $(($4 * 10))); do
    [ "$(grep -c -F "$3" "$1" || true)" -ge "$2" ] && return 0
    kill -0 "$pid" 2>/dev/null && kill -0 "$pid_b" 2>/dev/null ||
      { echo "FAIL: a player ended early"; tail -n 60 "$dir/room/a.log" "$dir/room/b.log"; exit 1; }
    sleep 0.1
  done
  echo "FAIL: no '$3' (x$2) in $1 after $4 s"; tail -n 80 "$dir/room/a.log" "$dir/room/b.log"; exit 1
}

mkdir -p "$dir/room"
start_player a room KXL_HOST_PORT="$port"
pid=$!
wait_lan_room "$dir/room/a.log"
start_player b room
pid_b=$!

# The first match: both started from the record, 20 digests (640 ticks) alike.
wait_room_log "$dir/room/a.log" 1 "kelvane: LAN match started (session 2)" 90
wait_room_log "$dir/room/b.log" 1 "kelvane: LAN match started by the host (session 2)" 30
wait_room_log "$dir/room/a.log" 1 "psx_netplay: started transport=lan" 60
wait_room_log "$dir/room/b.log" 1 "psx_netplay: started transport=lan" 30
wait_room_log "$dir/room/a.log" 20 "kelvane: rb live dig" 120
wait_room_log "$dir/room/b.log" 20 "kelvane: rb live dig" 60
[ "$(digests "$dir/room/a.log" 1 20)" = "$(digests "$dir/room/b.log" 1 20)" ] ||
  { echo "FAIL: the peers' digests differ"; diff <(digests "$dir/room/a.log" 1 20) <(digests "$dir/room/b.log" 1 20); exit 1; }
first_a=$(grep -c -F "kelvane: rb live dig" "$dir/room/a.log")
first_b=$(grep -c -F "kelvane: rb live dig" "$dir/room/b.log")

# B closes its game window: both go back to their launchers, in the room.
"$KELVANE_X_CLOSE" "$(xdotool search --sync --name Kelvaneroomb | head -1)"
wait_room_log "$dir/room/a.log" 1 "— returning to lobby" 30
wait_room_log "$dir/room/b.log" 1 "— returning to lobby" 30

# The second match: the room's next session, in step again.
wait_room_log "$dir/room/a.log" 1 "kelvane: LAN match started (session 3)" 90
wait_room_log "$dir/room/b.log" 1 "kelvane: LAN match started by the host (session 3)" 30
wait_room_log "$dir/room/a.log" 2 "psx_netplay: started transport=lan" 60
wait_room_log "$dir/room/b.log" 2 "psx_netplay: started transport=lan" 30
wait_room_log "$dir/room/a.log" $((first_a + 12)) "kelvane: rb live dig" 120
wait_room_log "$dir/room/b.log" $((first_b + 12)) "kelvane: rb live dig" 60
second() { awk '/LAN match started.*session 3/ { on = 1 } on && /rb live dig/ { sub(/.*rb live dig/, "dig"); print }' "$1" | head -n 10; }
[ "$(second "$dir/room/a.log")" = "$(second "$dir/room/b.log")" ] ||
  { echo "FAIL: the second match's digests differ"; diff <(second "$dir/room/a.log") <(second "$dir/room/b.log"); exit 1; }
for who in a b; do
  grep -q -F "[kxl-script] launcher script done, failures=0" "$dir/room/$who.log" ||
    { echo "FAIL: $who's launcher script failed"; grep -F "[kxl-script]" "$dir/room/$who.log"; exit 1; }
  ! grep -q -F "[kxl-script] FAIL" "$dir/room/$who.log" ||
    { echo "FAIL: $who's launcher script failed"; grep -F "[kxl-script]" "$dir/room/$who.log"; exit 1; }
done

# Closing B's window again ends the match; both launchers quit (end.kxl).
"$KELVANE_X_CLOSE" "$(xdotool search --sync --name Kelvaneroomb | head -1)"
for who in b a; do
  p=$([ $who = a ] && echo "$pid" || echo "$pid_b")
  for _ in $(seq 300); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$p" 2>/dev/null && { echo "FAIL: $who did not end"; tail -n 40 "$dir/room/$who.log"; exit 1; }
  status=0
  wait "$p" || status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: $who ended with status $status"; tail -n 60 "$dir/room/$who.log"; exit 1; }
done
pid="" pid_b=""

# In the running game (no launcher, OpenGL): both open the in-game menu's
# Netplay screen, A hosts, B joins, A starts: both leave the game, and the
# launcher each opens (on its room, unscripted) launches the held start.
{
  printf 'sleep 2\nkey Escape\nwait 10\ntap nav:Netplay\nwait 5\n'
  name_step Ann
  printf 'tap field:lobby_name\nwait 2\ntext Den\nwait 2\ntap LAN only\nwait 2\ntap Host\nawait 60 seat:Ann\nseen seat:Ann\n'
  printf 'await 120 seat:Bo\nseen seat:Bo\nawait 60 start:enabled\ntap Start race\nsleep 30\n'
} >"$dir/menu_a.kxl"
{
  printf 'sleep 2\nkey Escape\nwait 10\ntap nav:Netplay\nwait 5\n'
  name_step Bo
  printf 'tap field:address\nwait 2\ntext 127.0.0.1:%s\nwait 2\ntap join:address\nawait 60 seat:Bo\n' "$port"
  printf 'seen seat:Ann\nseen seat:Bo\nsleep 30\n'
} >"$dir/menu_b.kxl"
mkdir -p "$dir/menu"
start_player a menu KXL_SCRIPT= KXL_HOST_PORT="$port" KXL_OVERLAY_SCRIPT="$dir/menu_a.kxl" -- --no-launcher \
  --renderer opengl
pid=$!
wait_lan_room "$dir/menu/a.log"
start_player b menu KXL_SCRIPT= KXL_OVERLAY_SCRIPT="$dir/menu_b.kxl" -- --no-launcher --renderer opengl
pid_b=$!
menu_a=$dir/menu/a.log menu_b=$dir/menu/b.log
wait_room_log "$menu_a" 1 "start-up took" 90
wait_room_log "$menu_b" 1 "start-up took" 90
wait_room_log "$menu_a" 1 "kelvane: LAN match started (session 2)" 120
for log in "$menu_a" "$menu_b"; do
  wait_room_log "$log" 1 "kelvane: the in-game menu started a match; leaving the game for it" 30
  wait_room_log "$log" 1 "psx_netplay: started transport=lan" 60
  wait_room_log "$log" 10 "kelvane: rb live dig" 120
done
grep -q -F "session=2 " "$menu_a" && grep -q -F "session=2 " "$menu_b" ||
  { echo "FAIL: the menu's match is not the room's session 2"; grep -F "psx_netplay: started" "$menu_a" "$menu_b"; exit 1; }
[ "$(digests "$menu_a" 1 10)" = "$(digests "$menu_b" 1 10)" ] ||
  { echo "FAIL: the menu match's digests differ"; diff <(digests "$menu_a" 1 10) <(digests "$menu_b" 1 10); exit 1; }
for log in "$menu_a" "$menu_b"; do
  ! grep -q -F "[kxl-script] FAIL" "$log" || { echo "FAIL: a menu script failed"; grep -F "[kxl-script]" "$log"; exit 1; }
done
kill "$pid" "$pid_b" 2>/dev/null || true
wait "$pid" "$pid_b" 2>/dev/null || true
pid="" pid_b=""

echo "PASS: a LAN room's start launched both programs into one match in step; closing a window brought both back to the room, and the next start ran a second match; the in-game menu's room started a match out of the running games"
