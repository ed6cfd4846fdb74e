#!/usr/bin/env bash
# A LAN room as players meet it on the Netplay screen, with no server: four
# kelvane processes on one virtual X display, each driven by a launcher
# script, all inside a private network namespace of the test's own (a veth
# pair with addresses and a default route), so the room's broadcasts reach
# nothing outside it:
#  - A hosts a room with a password on port 7800;
#  - D, in folders of its own, refreshes the room list and finds A's room by
#    broadcast, listed with a latency;
#  - C shares A's folders: it finds the room in the state file (listed
#    without a latency), joins it through the file with the password, both
#    show C seated; C's chat line is not sent (the chat travels over the
#    network) and stays in its box, and A cannot start a match C would
#    never hear of; C leaves;
#  - B joins by address, first with a wrong password, then with the room's;
#    chat goes both ways; B asks A to swap seats, A accepts, both show the
#    new seats; A starts, both report the start and play the match from the
#    launcher's records in step until their frame limit.
#   lan_room_test.sh <kelvane> <disc> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
. "$(dirname "$0")/window_test_lib.sh"
enter_private_network "$0" "$@"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed (scripts/setup installs it)"; exit 77; }
rm -rf "$dir" && mkdir -p "$dir"
unset KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_SCRIPT KXL_HOST_PORT
start_x_display "$dir"
export SDL_AUDIODRIVER=dummy VANTRO_PREGAME=1 KXL_NO_AUTOSCAN=1 KXL_SURFACE=all KXL_SCRIPT_DEBUG=1
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
port=7800
pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_window_test
}
trap stop_all EXIT

# The name field starts with the default name: emptied, then typed.
name_step() {
  printf 'wait 5\ntap nav:Netplay\nwait 3\ntap Player name\nwait 2\nkey End\n'
  for _ in 1 2 3 4 5 6 7 8; do printf 'key Backspace\n'; done
  printf 'text %s\nwait 2\n' "$1"
}
{
  name_step Ann
  printf 'tap field:lobby_name\nwait 2\ntext Den\ntap field:password\nwait 2\ntext sesame\nwait 2\n'
  printf 'tap LAN only\nwait 2\ntap Host\nwait 30\nseen seat:Ann\n'
  # The file guest comes and goes; then B, its chat line, its swap request.
  # A file guest hears no START: the host will not start a match it would
  # never join.
  printf 'await 180 seat:Cy\nseen seat:Cy\nawait 60 start:enabled\ntap Start race\nwait 5\n'
  printf 'seen Start failed: Cy cannot be reached over the network\nawait 240 seat:Bo\nseen seat:Bo\n'
  printf 'await 60 chat:hello from Bo\nseen chat:hello from Bo\n'
  printf 'tap chat:say\nwait 2\ntext hi Bo\nkey Return\nwait 5\n'
  # A is down at the chat: the question comes into view by itself.
  printf 'await 60 Accept\ntap Accept\nwait 10\nawait 30 P1:Bo\nseen P1:Bo\nseen P2:Ann\n'
  printf 'sleep 3\nawait 60 start:enabled\ntap Start race\nsleep 60\n'
} >"$dir/a.kxl"
{
  name_step Dee
  printf 'tap Refresh\nwait 10\nawait 30 LAN - Den   */2   locked  * ms\nseen LAN - Den   */2   locked  * ms\n'
  printf 'wait 5\nquit\n'
} >"$dir/d.kxl"
{
  name_step Cy
  # The file's room has no latency to show; the beacon's row beside it does.
  printf 'tap Refresh\nwait 10\nawait 30 LAN - Den   1/2   locked\ntap LAN - Den   1/2   locked\nwait 5\n'
  printf 'tap field:join_password\nwait 2\ntext sesame\nwait 2\ntap join:password\nwait 20\n'
  printf 'await 30 seat:Cy\nseen seat:Ann\nseen seat:Cy\nseen P2:Cy\n'
  # The room's chat travels over the network: a file guest's line is kept.
  printf 'tap chat:say\nwait 2\ntext hi all\nkey Return\nwait 5\nseen The message could not be sent\n'
  printf 'sleep 10\ntap Leave\nwait 20\nquit\n'
} >"$dir/c.kxl"
{
  name_step Bo
  # First with a wrong password, then with the room's.
  printf 'tap field:password\nwait 2\ntext wrong\nwait 2\ntap field:address\nwait 2\ntext 127.0.0.1:%s\n' "$port"
  printf 'wait 2\ntap join:address\nwait 10\nawait 20 Wrong password\nseen Wrong password\n'
  printf 'tap field:password\nwait 2\nkey End\n'
  for _ in 1 2 3 4 5; do printf 'key Backspace\n'; done
  printf 'text sesame\nwait 2\ntap join:address\nwait 20\nawait 30 seat:Bo\nseen seat:Ann\nseen seat:Bo\n'
  printf 'tap chat:say\nwait 2\ntext hello from Bo\nkey Return\nwait 5\nawait 60 chat:hi Bo\nseen chat:hi Bo\n'
  printf 'tap Swap seats\nwait 5\nawait 60 P1:Bo\nseen P1:Bo\nseen P2:Ann\nseen The seats were swapped.\nsleep 60\n'
} >"$dir/b.kxl"

# One player: its folders (the config folder may be another's: `share`),
# its launcher script, its log; further VAR=value words for its
# environment. Sets $last to its pid.
start_player() {
  local who=$1 share=$2
  shift 2
  local home=$dir/$who
  mkdir -p "$home/home" "$home/config" "$home/data" "$home/state" "$home/cards"
  env HOME="$home/home" KELVANE_CONFIG_DIR="$dir/$share/config" XDG_DATA_HOME="$home/data" \
    XDG_STATE_HOME="$home/state" KXL_SCRIPT="$dir/$who.kxl" KELVANE_EXIT_AFTER_FRAMES=300 "$@" \
    "$kelvane" --disc "$disc" --memcard-dir "$home/cards" --window-title "Kelvane$who" \
    >"$dir/$who.log" 2>&1 </dev/null &
  last=$!
  pids+=("$last")
}
# Waits until log $1 holds text $2 while process $4 runs, at most $3 s.
wait_room_log() {
  for _ in $(seq $(($3 * 10))); do
    grep -q -F "$2" "$1" && return 0
    kill -0 "$4" 2>/dev/null || { echo "FAIL: $(basename "$1" .log) ended early"; tail -n 60 "$1"; exit 1; }
    sleep 0.1
  done
  echo "FAIL: no '$2' in $1 after $3 s"; tail -n 80 "$1"; exit 1
}
# A player's end: status 0, its script run through without a failure.
finished() {
  local who=$1 p=$2 status=0
  for _ in $(seq 1200); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$p" 2>/dev/null && { echo "FAIL: $who did not end"; tail -n 60 "$dir/$who.log"; exit 1; }
  wait "$p" || status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: $who ended with status $status"; tail -n 60 "$dir/$who.log"; exit 1; }
  grep -q -F "[kxl-script] launcher script done, failures=0" "$dir/$who.log" &&
    ! grep -q -F "[kxl-script] FAIL" "$dir/$who.log" ||
    { echo "FAIL: $who's launcher script failed"; grep -F "[kxl-script]" "$dir/$who.log" | tail -n 60; exit 1; }
}

start_player a a KXL_HOST_PORT=$port
pid_a=$last
wait_room_log "$dir/a.log" '[kxl-script] PASS seen "seat:Ann"' 120 "$pid_a"
# The search and the file guest, side by side.
start_player d d
pid_d=$last
start_player c a
pid_c=$last
finished d "$pid_d"
finished c "$pid_c"
grep -q -F "kxl: joining lobby lan:0.0.0.0:$port" "$dir/c.log" ||
  { echo "FAIL: the file guest did not join the file's room"; grep -F "kxl:" "$dir/c.log"; exit 1; }

start_player b b
pid_b=$last
wait_room_log "$dir/a.log" "kelvane: LAN match started (session 2)" 240 "$pid_a"
wait_room_log "$dir/b.log" "kelvane: LAN match started by the host (session 2)" 60 "$pid_b"
finished a "$pid_a"
finished b "$pid_b"
# The launcher's records: the host binds the room's port and drives slot
# 0, the guest reaches it and drives slot 1, in the room's session.
started() { grep -q -F "psx_netplay: started transport=lan slot=$2 input_player=0 session=2 " "$dir/$1.log" &&
  grep -q -- "psx_netplay: started .* $3\$" "$dir/$1.log" ||
  { echo "FAIL: $1 did not play slot $2 with $3"; grep -F "psx_netplay:" "$dir/$1.log"; exit 1; }; }
started a 0 "bind=0.0.0.0:$port peer="
started b 1 "bind=0.0.0.0:0 peer=127.0.0.1:$port"
[ "$(digests "$dir/a.log" 1 8 | wc -l)" -ge 8 ] && [ "$(digests "$dir/a.log" 1 8)" = "$(digests "$dir/b.log" 1 8)" ] ||
  { echo "FAIL: the match's digests differ"; diff <(digests "$dir/a.log" 1 8) <(digests "$dir/b.log" 1 8); exit 1; }
echo "PASS: a LAN room found by broadcast with a latency, joined through its state file and by address, chat both ways, a seat swap asked and accepted, and a start that both programs played in step"
