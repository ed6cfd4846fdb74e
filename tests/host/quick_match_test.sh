#!/usr/bin/env bash
# Quick match as players meet it, against our own lobby server on
# 127.0.0.1: two kelvane processes on one virtual X display, each with its
# own folders, driven by launcher scripts. Both connect and queue for the
# server's ruleset; the server pairs only players of one disc fingerprint,
# so it must be the picked disc's (the one an identity query reports); both
# accept the offer, land in one new room, the host starts and both play one
# match in step.
#   quick_match_test.sh <kelvane> <disc> <scratch folder> <lobby_server.py>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3 server=$4
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir"
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_SCRIPT ZEDUZE_ZARPLAY_LAUNCH
. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"
export SDL_AUDIODRIVER=dummy VANTRO_PREGAME=1 KXL_NO_AUTOSCAN=1 KXL_SURFACE=all
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# A match ends when a peer is silent for 1.5 s; a loaded machine's
# sanitizer builds can stall a player that long, and no peer leaves here.
export PSX_NET_LIVENESS_MS=10000
free_port() { python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

pid="" pid_b="" pid_s=""
stop_all() {
  for p in "$pid" "$pid_b" "$pid_s"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  stop_window_test
}
trap stop_all EXIT

# What this installation reports for the disc when it joins a room.
mkdir -p "$dir/query/config"
printf '{"handoff_query":"identity","handoff_disc":"%s"}\n' "$disc" >"$dir/query/q.json"
KELVANE_CONFIG_DIR="$dir/query/config" HOME="$dir/query" "$kelvane" --netplay-query "$dir/query/q.json" \
  >"$dir/query/log" 2>&1 || { echo "FAIL: the identity query failed"; cat "$dir/query/log"; exit 1; }
fp=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["join_fields"]["disc_fp"])' "$dir/query/q.json.answer")
[ ${#fp} -eq 64 ] || { echo "FAIL: the disc has no fingerprint: '$fp'"; exit 1; }

# The server refuses a queue without a fingerprint; the room binds ports
# of the test's choosing. It stops by itself after 600 s.
lobby_log=$dir/lobby.log
LOBBY_DISC_FP=required LOBBY_QUICK_PORTS="$(free_port):$(free_port)" \
  python3 "$server" lobby "$dir/lobby.log" 600 >"$dir/lobby.port" 2>"$dir/lobby.err" &
pid_s=$!
for _ in $(seq 100); do [ -s "$dir/lobby.port" ] && break; sleep 0.1; done
lport=$(head -1 "$dir/lobby.port")
[ -n "$lport" ] || { echo "FAIL: the lobby server did not start"; cat "$dir/lobby.err"; exit 1; }
export PSX_NET_LOBBY_URL=ws://127.0.0.1:$lport/lobby

name_step() {
  printf 'tap Player name\nwait 2\nkey End\n'
  for _ in 1 2 3 4 5 6; do printf 'key Backspace\n'; done
  printf 'text %s\nwait 2\n' "$1"
}
# A queues first, so the server makes A the room's host: B starts once the
# server has A's request. The room opens scrolled as far as the page was
# for the rulesets: back to the top first. A starts once B's tile says B
# is ready (Start stays disabled until then).
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\n'
  name_step Ann
  printf 'tap Connect\nawait 30 ruleset:Duel\ntap ruleset:Duel\nawait 120 automatch:found\ntap Accept\n'
  printf 'await 60 seat:Bo\nseen seat:Ann\ntop\nwait 3\nawait 60 Ready\nseen Ready\ntap Start race\nsleep 60\n'
} >"$dir/a.kxl"
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\n'
  name_step Bo
  printf 'tap Connect\nawait 30 ruleset:Duel\ntap ruleset:Duel\nawait 60 automatch:found\ntap Accept\n'
  printf 'await 60 seat:Ann\ntop\nwait 3\nseen seat:Bo\nawait 30 Ready!\nseen Ready!\nsleep 60\n'
} >"$dir/b.kxl"

start_player() {
  local who=$1 script=$2
  local home=$dir/$who
  mkdir -p "$home/home" "$home/config" "$home/data" "$home/state" "$home/cards"
  env HOME="$home/home" KELVANE_CONFIG_DIR="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    KXL_SCRIPT="$script" \
    "$kelvane" --disc "$disc" --memcard-dir "$home/cards" --window-title "Kelvanequick$who" \
    >"$dir/$who.log" 2>&1 </dev/null &
}

start_player a "$dir/a.kxl"
pid=$!
a_log=$dir/a.log b_log=$dir/b.log
for _ in $(seq 2400); do grep -q '"op": "automatch_queue"' "$dir/lobby.log" 2>/dev/null && break; players_still_run "$a_log"; sleep 0.1; done
grep -q '"op": "automatch_queue"' "$dir/lobby.log" || wait_failed "$a_log" "A queued for no match in 240 s"
start_player b "$dir/b.kxl"
pid_b=$!
wait_log "$a_log" 1 "psx_netplay: started transport=" 240
wait_log "$b_log" 1 "psx_netplay: started transport=" 60
wait_log_growing "$a_log" 20 "kelvane: rb live dig" 120
wait_log_growing "$b_log" 20 "kelvane: rb live dig" 120
[ "$(digests "$a_log" 1 20)" = "$(digests "$b_log" 1 20)" ] ||
  { echo "FAIL: the peers' digests differ"; diff <(digests "$a_log" 1 20) <(digests "$b_log" 1 20); exit 1; }
scripts_passed "$a_log"
scripts_passed "$b_log"
# Both queued with the picked disc's fingerprint, named once on each side.
queued=$(python3 -c '
import json, sys
for l in open(sys.argv[1]):
    m = json.loads(l)
    if m.get("op") == "automatch_queue":
        print(m["titles"][0]["disc_fp"])' "$dir/lobby.log")
[ "$queued" = "$(printf '%s\n%s' "$fp" "$fp")" ] || { echo "FAIL: the queue requests carried '$queued', not $fp"; exit 1; }
for l in "$a_log" "$b_log"; do
  grep -q -F "kelvane: netplay: disc $disc, fingerprint $fp" "$l" || { echo "FAIL: $l names no disc fingerprint"; exit 1; }
  grep -q -F "psx_lobby: automatch found opponent=" "$l" || { echo "FAIL: $l saw no offer"; exit 1; }
done
for op in automatch_queue automatch_accept set_ready start; do
  grep -q "\"op\": \"$op\"" "$dir/lobby.log" || { echo "FAIL: the server never got '$op'"; exit 1; }
done
echo "PASS: two players queued with their disc's fingerprint, were paired, accepted, sat in one room and played one match in step"
