#!/usr/bin/env bash
# Online matches over ICE as players meet them, against our own lobby server
# inside a network namespace of the test's own: two kelvane processes on one
# virtual X display, each with its own folders, driven by launcher scripts.
# A hosts a room, B joins it from the browser; the room asks for the host
# relay over ICE, so the two programs' agents connect while they wait, each
# launcher's status line says so, and at the start both matches take over
# those connections (no UDP bind, no dial) and play in step:
#  - "direct": host candidates, the path libnice finds on the namespace's
#    own addresses;
#  - "relay": A switches the room to "Force TURN relay"; Debian's coturn
#    runs on 127.0.0.1 and the lobby hands out its login, so the agents only
#    gather and accept relay candidates: the only path between them is
#    through the relay, and the status lines name it;
#  - "plain": the server launches the match as peer-to-peer ICE instead:
#    each program starts a new agent at the start and the two exchange
#    their signals through the lobby (its TURN login from coturn).
#   ice_match_test.sh <kelvane> <disc> <scratch folder> <lobby_server.py> [direct|relay|plain]
set -euo pipefail
kelvane=$1 disc=$2 dir=$3 server=$4 only=${5:-}
. "$(dirname "$0")/window_test_lib.sh"
enter_private_network "$0" "$@"
for tool in Xvfb xdotool turnserver; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir"
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_SCRIPT ZEDUZE_ZARPLAY_LAUNCH
unset PSX_NET_FORCE_TURN PSX_NET_TURN_HOST PSX_NET_TURN_USER PSX_NET_TURN_PASS RNET_HOST_ICE_BIND RNET_HOST_ICE_NO_STUN
start_x_display "$dir"
export SDL_AUDIODRIVER=dummy VANTRO_PREGAME=1 KXL_NO_AUTOSCAN=1 KXL_SURFACE=all
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
# A match ends when a peer is silent for 1.5 s; a loaded machine's
# sanitizer builds can stall a player that long, and no peer leaves here.
export PSX_NET_LIVENESS_MS=10000
free_port() { python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

pid="" pid_b="" pid_s="" pid_t=""
stop_all() {
  for p in "$pid" "$pid_b" "$pid_s" "$pid_t"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  stop_window_test
}
trap stop_all EXIT

name_step() {
  printf 'tap Player name\nwait 2\nkey End\n'
  for _ in 1 2 3 4 5 6; do printf 'key Backspace\n'; done
  printf 'text %s\nwait 2\n' "$1"
}
start_player() {
  local who=$1 run=$2 script=$3
  local home=$dir/$run/$who
  mkdir -p "$home/home" "$home/config" "$home/data" "$home/state" "$home/cards"
  env HOME="$home/home" KELVANE_CONFIG_DIR="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    KXL_SCRIPT="$script" KXL_HOST_PORT="$(free_port)" \
    "$kelvane" --disc "$disc" --memcard-dir "$home/cards" --window-title "Kelvaneice$run$who" \
    >"$dir/$run/$who.log" 2>&1 </dev/null &
}
stop_players() {
  kill $pid $pid_b 2>/dev/null || true
  wait $pid $pid_b 2>/dev/null || true
  pid="" pid_b=""
}

# One match: run $1, the path kind both status lines end with, the server's
# launch transport and the transport the matches start.
run_match() {
  run=$1
  lobby_log=$dir/$run/lobby.log
  local kind=$2 launch=$3 started=$4 force=""
  mkdir -p "$dir/$run"
  [ "$run" = relay ] && force='tap Force TURN relay\nawait 60 relay:Waiting for guests*\nseen relay:Waiting for guests*\n'
  # A hosts "Den" (and forces the relay), waits until B's seat is connected
  # and B is ready, then starts. The room opens scrolled as far as the page
  # was: back to the top before the start. Each step waits for what it
  # needs, not for a fixed time a loaded machine may outlast.
  {
    printf 'wait 5\ntap nav:Netplay\nwait 3\n'
    name_step Ann
    printf 'tap Connect\nawait 60 Online\nseen Online\ntap field:lobby_name\nwait 2\ntext Den\nwait 2\ntap Host\nawait 60 seat:Ann\nseen seat:Ann\n'
    printf "$force"
    printf 'await 120 seat:Bo\nawait 90 relay:Seat 2: connected (%s)\nseen relay:Seat 2: connected (%s)\n' "$kind" "$kind"
    printf 'top\nwait 3\nawait 60 Ready\nseen Ready\ntap Start race\nsleep 60\n'
  } >"$dir/$run/a.kxl"
  # B starts once the room is up (and forced), joins it from the browser,
  # sees its connection to the host, and is ready.
  {
    printf 'wait 5\ntap nav:Netplay\nwait 3\n'
    name_step Bo
    printf 'tap Connect\nawait 60 Online\nseen Online\ntap Refresh\nawait 60 lobby:Den\ntap lobby:Den\nawait 60 seat:Bo\nseen seat:Bo\n'
    printf 'await 90 relay:Connection to the host: connected (%s).\nseen relay:Connection to the host: connected (%s).\n' \
      "$kind" "$kind"
    printf 'find Leave\nawait 30 Ready!\nseen Ready!\nsleep 60\n'
  } >"$dir/$run/b.kxl"

  # The server pings every 1.5 s, closes a connection that leaves twenty
  # unanswered (the match's start-up answers none, and a busy machine's can
  # take several seconds), and has a third member chat during the match.
  LOBBY_LAUNCH_TRANSPORT=$launch LOBBY_PING_MS=1500 LOBBY_PING_MISSES=20 LOBBY_MATCH_CHAT="go go" \
    python3 "$server" lobby "$dir/$run/lobby.log" 600 >"$dir/$run/lobby.port" \
    2>"$dir/$run/lobby.err" &
  pid_s=$!
  for _ in $(seq 100); do [ -s "$dir/$run/lobby.port" ] && break; sleep 0.1; done
  lport=$(head -1 "$dir/$run/lobby.port")
  [ -n "$lport" ] || { echo "FAIL: the lobby server did not start"; cat "$dir/$run/lobby.err"; exit 1; }
  export PSX_NET_LOBBY_URL=ws://127.0.0.1:$lport/lobby

  local a_log=$dir/$run/a.log b_log=$dir/$run/b.log
  start_player a "$run" "$dir/$run/a.kxl"
  pid=$!
  # The room, and in the relay run the forced relay in its settings.
  local room_up='"op": "create"'
  [ "$run" = relay ] && room_up='"force_turn": true'
  for _ in $(seq 2400); do grep -qs "$room_up" "$lobby_log" && break; players_still_run "$a_log"; sleep 0.1; done
  grep -qs "$room_up" "$lobby_log" || wait_failed "$a_log" "A's room was not up in 240 s"
  start_player b "$run" "$dir/$run/b.kxl"
  pid_b=$!
  wait_log "$a_log" 1 "psx_netplay: started transport=" 300
  wait_log "$b_log" 1 "psx_netplay: started transport=" 60
  wait_log_growing "$a_log" 20 "kelvane: rb live dig" 120
  wait_log_growing "$b_log" 20 "kelvane: rb live dig" 120
  local dig_a dig_b
  dig_a=$(digests "$a_log" 1 20) dig_b=$(digests "$b_log" 1 20)
  [ "$dig_a" = "$dig_b" ] || { echo "FAIL: the peers' digests differ"; diff <(echo "$dig_a") <(echo "$dig_b"); exit 1; }
  scripts_passed "$a_log"
  scripts_passed "$b_log"
  for l in "$a_log" "$b_log"; do
    grep -q -F "psx_netplay: started transport=$started " "$l" ||
      { echo "FAIL: $l did not play over ICE ($started)"; grep -F "psx_netplay:" "$l"; exit 1; }
    ! grep -q -F "ICE adopt failed" "$l" || { echo "FAIL: $l failed to adopt its agent"; exit 1; }
  done
  if [ "$started" = ice_hub ]; then
    for l in "$a_log" "$b_log"; do
      grep -q -F "psx_netplay: host relay over ICE - adopting" "$l" || { echo "FAIL: $l adopted no agent"; exit 1; }
    done
    grep -q -F "psx_netplay: ICE hub lobby seat 1 -> session slot 1" "$a_log" ||
      { echo "FAIL: the host did not seat B's connection"; grep -F "psx_netplay:" "$a_log"; exit 1; }
  else
    # The match's own agents, signalled through the lobby after the launch.
    for l in "$a_log" "$b_log"; do
      grep -q -F "psx_netplay: lobby launch transport=ice" "$l" || { echo "FAIL: $l took no ICE launch"; exit 1; }
    done
    python3 - "$dir/$run/lobby.log" <<'EOF' || exit 1
import json, sys
seen_launch = kinds = 0
for l in open(sys.argv[1]):
    m = json.loads(l)
    if m.get("op") == "start":
        seen_launch = 1
    elif seen_launch and m.get("op") == "signal" and m.get("type") in (1, 3):
        kinds += 1
if not kinds:
    sys.exit("FAIL: no description or candidate went through the lobby after the start")
EOF
  fi
  # Every selected pair of the relay run is relay/relay, and no candidate
  # line of another kind ever went through the lobby.
  if [ "$run" = relay ]; then
    for l in "$a_log" "$b_log"; do
      grep -A2 -F "rnet_ice: selected candidates" "$l" | grep -F "a=candidate" | grep -v -q -F " typ relay" &&
        { echo "FAIL: $l selected a pair that is not relayed"; grep -A2 -F "rnet_ice: selected candidates" "$l"; exit 1; }
      grep -q -F "typ relay" "$l" || { echo "FAIL: $l names no relayed pair"; exit 1; }
    done
    python3 - "$dir/$run/lobby.log" <<'EOF' || exit 1
import json, sys
for l in open(sys.argv[1]):
    m = json.loads(l)
    t = m.get("text", "") if m.get("op") == "signal" else ""
    if " typ host" in t or " typ srflx" in t:
        sys.exit("FAIL: a direct candidate went through the lobby: " + t)
EOF
  fi
  grep -q '"op": "path_report"' "$dir/$run/lobby.log" || { echo "FAIL: B reported no path"; exit 1; }
  room_kept_alive "$dir/$run/lobby.log" 4
  stop_players
  kill "$pid_s" 2>/dev/null || true
  pid_s=""
}

if [ -z "$only" ] || [ "$only" = direct ]; then
  run_match direct host host ice_hub
fi
if [ -z "$only" ] || [ "$only" = relay ] || [ "$only" = plain ]; then
  # coturn on loopback with a long-term user; the lobby hands its login out.
  mkdir -p "$dir/turn"
  turnserver -n --listening-ip 127.0.0.1 --relay-ip 127.0.0.1 --listening-port 3478 --lt-cred-mech \
    --user kelvane:relay-secret --realm kelvane.test --allow-loopback-peers --no-cli --no-tls --no-dtls \
    --no-stdout-log --log-file "$dir/turn/turn.log" --pidfile "$dir/turn/turn.pid" --db "$dir/turn/turndb" \
    >/dev/null 2>&1 &
  pid_t=$!
  for _ in $(seq 100); do grep -q ":0D96 00000000:0000" /proc/net/udp 2>/dev/null && break; sleep 0.1; done
  grep -q ":0D96 00000000:0000" /proc/net/udp || { echo "FAIL: coturn did not start"; exit 1; }
  export LOBBY_TURN=127.0.0.1:3478:kelvane:relay-secret
  # The agents' sockets on loopback too, where the relay is: libnice asks a
  # loopback TURN server from loopback sockets only.
  export RNET_HOST_ICE_BIND=127.0.0.1
  if [ -z "$only" ] || [ "$only" = relay ]; then run_match relay relay host ice_hub; fi
  if [ -z "$only" ] || [ "$only" = plain ]; then run_match plain host ice ice; fi
fi
echo "PASS${only:+ ($only)}: two players in a relay-over-ICE room connected while they waited (status lines: connected, by host candidates or through the TURN relay only) and the match took the connections over and ran in step; a peer-to-peer ICE launch signalled its own agents through the lobby and ran in step"
