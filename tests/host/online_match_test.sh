#!/usr/bin/env bash
# An online match as players meet it, against our own lobby server on
# 127.0.0.1: kelvane processes on one virtual X display, each with its own
# folders, driven by launcher scripts, the server's address from
# PSX_NET_LOBBY_URL:
#  - A connects and hosts a room; B connects, finds A's room in the browser
#    and joins it; room chat goes both ways; B is ready; A starts: both get
#    the server's launch, leave their launchers and play one match in step;
#  - a match negotiated by another program: A hosts again, a scripted player
#    (lobby_negotiator.py) joins and readies and, on the launch, writes the
#    hand-off record from its seat, room and launch messages; a third
#    kelvane started with ZEDUZE_ZARPLAY_LAUNCH naming it goes straight into
#    the match against A and writes the record's .status;
#  - over wss://, with a certificate authority the test makes: trusted
#    through PSX_NET_LOBBY_CA_FILE the program connects; untrusted, nothing
#    crosses and the Netplay page says why.
# The three are parts of their own (room, handoff, wss: one a run), so that
# they run side by side, each with its own display, server and folder.
#   online_match_test.sh <kelvane> <disc> <scratch folder> <lobby_server.py> <lobby_negotiator.py> <part>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3 server=$4 negotiator=$5 part=$6
case $part in room | handoff | wss) ;; *) echo "FAIL: no part '$part' (room, handoff or wss)"; exit 1 ;; esac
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
# sanitizer builds can stall a player that long, and this test is about
# meeting, not about a peer going away.
export PSX_NET_LIVENESS_MS=10000
free_port() { python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

pid_b="" pid_s="" pid_n="" pid_w=""
stop_all() {
  for p in "$pid_b" "$pid_n" "$pid_s" "$pid_w"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  stop_window_test
}
trap stop_all EXIT

if [ "$part" != wss ]; then
# What this installation reports for the disc when it joins a room: the
# negotiating player sends it for the program it negotiates for.
mkdir -p "$dir/query/config"
printf '{"handoff_query":"identity","handoff_disc":"%s"}\n' "$disc" >"$dir/query/q.json"
KELVANE_CONFIG_DIR="$dir/query/config" HOME="$dir/query" "$kelvane" --netplay-query "$dir/query/q.json" \
  >"$dir/query/log" 2>&1 || { echo "FAIL: the identity query failed"; cat "$dir/query/log"; exit 1; }
fp=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["join_fields"]["disc_fp"])' "$dir/query/q.json.answer")
[ ${#fp} -eq 64 ] || { echo "FAIL: the disc has no fingerprint: '$fp'"; exit 1; }

# The server refuses rooms without a disc fingerprint and joins with
# another disc than the room's. It stops by itself after 1500 s.
lobby_log=$dir/lobby.log
# It pings every 1.5 s and closes a connection that leaves twenty pings
# unanswered (the match's start-up answers none, and a busy machine's can
# take several seconds); a third member chats in the room during its first
# match.
LOBBY_DISC_FP=required LOBBY_PING_MS=1500 LOBBY_PING_MISSES=20 LOBBY_MATCH_CHAT="go go" python3 "$server" lobby "$dir/lobby.log" 1500 \
  >"$dir/lobby.port" 2>"$dir/lobby.err" &
pid_s=$!
for _ in $(seq 100); do [ -s "$dir/lobby.port" ] && break; sleep 0.1; done
lport=$(head -1 "$dir/lobby.port")
[ -n "$lport" ] || { echo "FAIL: the lobby server did not start"; cat "$dir/lobby.err"; exit 1; }
export PSX_NET_LOBBY_URL=ws://127.0.0.1:$lport/lobby
fi

# The name field starts with the default name: emptied, then typed.
name_step() {
  printf 'tap Player name\nwait 2\nkey End\n'
  for _ in 1 2 3 4 5 6; do printf 'key Backspace\n'; done
  printf 'text %s\nwait 2\n' "$1"
}
# A chat line typed and sent, then waited for as the room sends it back:
# a line that never left says so at once, on the side that typed it.
chat_step() {
  printf 'tap chat:say\nwait 2\ntext %s\nwait 2\nkey Return\nwait 5\n' "$1"
  printf 'await 60 chat:%s\nseen chat:%s\n' "$1" "$1"
}
# A: connect, host "Den", greet B once seated, hear back, start. The
# connection line above the chat changes its height while B's connection
# comes up, moving the chat box under a tap: A chats once it is up.
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\n'
  name_step Ann
  printf 'tap Connect\nawait 60 Online\nseen Online\ntap field:lobby_name\nwait 2\ntext Den\nwait 2\ntap Host\nawait 60 seat:Ann\nseen seat:Ann\n'
  printf 'await 300 seat:Bo\nseen seat:Bo\n'
  printf 'await 120 relay:Seat 2: connected (*)\nseen relay:Seat 2: connected (*)\n'
  chat_step "hello Bo"
  printf 'await 120 chat:hi Ann\nseen chat:hi Ann\nseen seat:Bo\nawait 60 start:enabled\ntap Start race\nsleep 60\n'
} >"$dir/a.kxl"
# B: started once A's room is up; connects, asks for the list afresh,
# picks A's room in the browser, answers the chat once its own connection
# line is up. Each step waits for what it needs rather than for a fixed
# time: a busy machine can take many seconds for any of them. A control
# is awaited only where it is drawn on screen (the page's buttons register
# only then; rows and marks always). The room's buttons sit below the
# seats and the connection panels: B scrolls to them before it looks for
# its own Ready.
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\n'
  name_step Bo
  printf 'tap Connect\nawait 60 Online\nseen Online\ntap Refresh\nawait 60 lobby:Den\ntap lobby:Den\nawait 60 seat:Bo\nseen seat:Ann\nseen seat:Bo\nfind Leave\nawait 60 Ready!\n'
  printf 'seen Ready!\nawait 120 relay:Connection to the host: connected (*).\nseen relay:Connection to the host: connected (*).\n'
  printf 'await 120 chat:hello Bo\nseen chat:hello Bo\n'
  chat_step "hi Ann"
  printf 'sleep 60\n'
} >"$dir/b.kxl"
# A again, for the negotiated match: host "Den2", start once Cy sits.
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\n'
  name_step Ann
  printf 'tap Connect\nawait 60 Online\nseen Online\ntap field:lobby_name\nwait 2\ntext Den2\nwait 2\ntap Host\nawait 60 seat:Ann\nseen seat:Ann\n'
  printf 'await 240 seat:Cy\nseen seat:Cy\nawait 60 start:enabled\ntap Start race\nsleep 60\n'
} >"$dir/a2.kxl"

# One player of run $2 with launcher script $3: its folders and its log; then
# VAR=value words for its environment. The caller takes $!.
start_player() {
  local who=$1 run=$2 script=$3
  shift 3
  local home=$dir/$run/$who
  mkdir -p "$home/home" "$home/config" "$home/data" "$home/state" "$home/cards"
  env HOME="$home/home" KELVANE_CONFIG_DIR="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    KXL_SCRIPT="$script" "$@" \
    "$kelvane" --disc "$disc" --memcard-dir "$home/cards" --window-title "Kelvane$run$who" \
    >"$dir/$run/$who.log" 2>&1 </dev/null &
}
stop_players() {
  kill $pid $pid_b 2>/dev/null || true
  wait $pid $pid_b 2>/dev/null || true
  pid="" pid_b=""
}

# ---- two players meet in the lobby ----
if [ "$part" = room ]; then
mkdir -p "$dir/room"
start_player a room "$dir/a.kxl" KXL_HOST_PORT="$(free_port)"
pid=$!
a_log=$dir/room/a.log b_log=$dir/room/b.log
for _ in $(seq 2400); do grep -qs '"op": "create"' "$lobby_log" && break; players_still_run "$a_log"; sleep 0.1; done
grep -q '"op": "create"' "$lobby_log" || wait_failed "$a_log" "A hosted no room in 240 s"
start_player b room "$dir/b.kxl" KXL_HOST_PORT="$(free_port)"
pid_b=$!
wait_log "$a_log" 1 "psx_netplay: started transport=" 180
wait_log "$b_log" 1 "psx_netplay: started transport=" 60
wait_log_growing "$a_log" 12 "kelvane: rb live dig" 120
wait_log_growing "$b_log" 12 "kelvane: rb live dig" 120
[ "$(digests "$a_log" 1 12)" = "$(digests "$b_log" 1 12)" ] ||
  { echo "FAIL: the peers' digests differ"; diff <(digests "$a_log" 1 12) <(digests "$b_log" 1 12); exit 1; }
scripts_passed "$a_log"
scripts_passed "$b_log"
for op in create join chat set_ready start; do
  grep -q "\"op\": \"$op\"" "$dir/lobby.log" || { echo "FAIL: the server never got '$op'"; cat "$dir/lobby.log"; exit 1; }
done
grep -q -F "kxl: joining lobby room" "$b_log" || { echo "FAIL: B did not join from the browser"; exit 1; }
sent=$(python3 -c '
import json, sys
for l in open(sys.argv[1]):
    m = json.loads(l)
    if m.get("op") in ("create", "join"):
        print(m["op"], m.get("disc_fp"))' "$dir/lobby.log")
[ "$sent" = "$(printf 'create %s\njoin %s' "$fp" "$fp")" ] || { echo "FAIL: create and join carried: $sent"; exit 1; }
# The online room of this LAN match stayed alive through it.
room_kept_alive "$dir/lobby.log" 4
stop_players
echo "PASS: two players met on our lobby server, chatted, readied and started one match in step"
exit 0
fi

# ---- a match negotiated by another program ----
if [ "$part" = handoff ]; then
mkdir -p "$dir/handoff"
record=$dir/handoff/record.json
start_player a handoff "$dir/a2.kxl" KXL_HOST_PORT="$(free_port)"
pid=$!
wait_log "$dir/handoff/a.log" 1 "psx_lobby: welcome as Ann" 90
DISC_FP=$fp python3 "$negotiator" "$lport" Den2 "$(free_port)" "$record" 240 2>"$dir/handoff/negotiator.log" &
pid_n=$!
for _ in $(seq 1200); do [ -s "$record" ] && break; sleep 0.1; done
[ -s "$record" ] || { echo "FAIL: no launch to hand off"; cat "$dir/handoff/negotiator.log"; tail -n 40 "$dir/handoff/a.log"; exit 1; }
# The third program: no launcher script, the record names its match.
mkdir -p "$dir/handoff/c/cards" "$dir/handoff/c/config" "$dir/handoff/c/home"
env HOME="$dir/handoff/c/home" KELVANE_CONFIG_DIR="$dir/handoff/c/config" KXL_SCRIPT= ZEDUZE_ZARPLAY_LAUNCH="$record" \
  "$kelvane" --disc "$disc" --memcard-dir "$dir/handoff/c/cards" --window-title Kelvanehandoffc \
  >"$dir/handoff/c.log" 2>&1 </dev/null &
pid_b=$!
c_log=$dir/handoff/c.log
wait_log "$c_log" 1 "psx_netplay: started transport=" 120
wait_log "$dir/handoff/a.log" 1 "psx_netplay: started transport=" 60
wait_log_growing "$dir/handoff/a.log" 12 "kelvane: rb live dig" 120
wait_log_growing "$c_log" 12 "kelvane: rb live dig" 120
[ "$(digests "$dir/handoff/a.log" 1 12)" = "$(digests "$c_log" 1 12)" ] ||
  { echo "FAIL: the handed-off match's digests differ"; diff <(digests "$dir/handoff/a.log" 1 12) <(digests "$c_log" 1 12); exit 1; }
[ "$(cat "$record.status")" = '{"ok":true}' ] || { echo "FAIL: the record's status: $(cat "$record.status" 2>&1)"; exit 1; }
grep -q -F "slot=1 " "$c_log" || { echo "FAIL: the third program did not play the negotiated seat"; grep -F "psx_netplay: started" "$c_log"; exit 1; }
scripts_passed "$dir/handoff/a.log"
stop_players
echo "PASS: a match negotiated by another program ran in a third instance from its hand-off record"
exit 0
fi

# ---- over wss:// ----
# A certificate authority of the test's own and a certificate for 127.0.0.1:
# trusted through PSX_NET_LOBBY_CA_FILE the program connects; without it
# the Netplay page says why it did not.
tls=$dir/tls
mkdir -p "$tls"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
(cd "$tls" && openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj "/CN=Online test CA" 2>/dev/null &&
  echo "subjectAltName=IP:127.0.0.1" >server.ext &&
  openssl req $ec -keyout server.key -out server.csr -subj "/CN=lobby" 2>/dev/null &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext 2>/dev/null) || { echo "FAIL: no test certificate could be made"; exit 1; }
python3 "$server" welcome "$dir/wss.log" 300 "$tls/server.pem" "$tls/server.key" >"$dir/wss.port" 2>"$dir/wss.err" &
pid_w=$!
for _ in $(seq 100); do [ -s "$dir/wss.port" ] && break; sleep 0.1; done
wss_url=wss://127.0.0.1:$(head -1 "$dir/wss.port")/lobby
printf 'wait 5\ntap nav:Netplay\nwait 3\ntap Connect\nsleep 5\nquit\n' >"$dir/w_ok.kxl"
refusal="The secure connection to the lobby server failed: the server's certificate was refused: unable to get local issuer certificate."
printf 'wait 5\ntap nav:Netplay\nwait 3\ntap Connect\nsleep 5\nseen %s\nquit\n' "$refusal" >"$dir/w_refused.kxl"
mkdir -p "$dir/wss"
# Ends the player of log $1 (pid $pid) and wants status 0. Its script takes
# about 15 s; a loaded machine's sanitizer build starts slowly, so the wait
# for the end is bounded generously.
ends_well() {
  for _ in $(seq 3000); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { echo "FAIL: $1 did not end"; tail -n 40 "$1"; exit 1; }
  status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || { echo "FAIL: $1 ended with status $status"; tail -n 40 "$1"; exit 1; }
}
start_player ok wss "$dir/w_ok.kxl" PSX_NET_LOBBY_URL="$wss_url" PSX_NET_LOBBY_CA_FILE="$tls/ca.pem"
pid=$!
ends_well "$dir/wss/ok.log"
scripts_passed "$dir/wss/ok.log"
grep -q '"op": "hello"' "$dir/wss.log" || { echo "FAIL: no hello over wss://"; cat "$dir/wss.log"; tail -n 30 "$dir/wss/ok.log"; exit 1; }
: >"$dir/wss.log"
start_player refused wss "$dir/w_refused.kxl" PSX_NET_LOBBY_URL="$wss_url" PSX_NET_LOBBY_CA_FILE=
pid=$!
ends_well "$dir/wss/refused.log"
scripts_passed "$dir/wss/refused.log"
! grep -q '"op"' "$dir/wss.log" || { echo "FAIL: a message crossed an untrusted wss:// link"; cat "$dir/wss.log"; exit 1; }
grep -q -F "psx_lobby: wss://127.0.0.1" "$dir/wss/refused.log" || { echo "FAIL: no refusal line"; exit 1; }

echo "PASS: over wss:// the program connected with the test's certificate authority and said why it did not without it"
