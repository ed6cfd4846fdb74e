#!/usr/bin/env bash
# The player's netplay name and lobby server are kept, under a virtual X
# display: a launcher script types a name and ws://127.0.0.1:P on the
# Netplay page and quits; settings.toml keeps both beside its other lines;
# the next start (no lobby address in the environment) connects to that
# server under that name, and the one after joins a LAN room by address,
# seated under it. It runs in a private network namespace of its own, so
# the room's broadcasts reach nothing outside.
#   netplay_identity_test.sh <kelvane> <disc> <scratch folder> <lobby_server.py>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3 server=$4
. "$(dirname "$0")/window_test_lib.sh"
enter_private_network "$0" "$@"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir"
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_SCRIPT PSX_NET_LOBBY_URL KXL_HOST_PORT
start_x_display "$dir"
export SDL_AUDIODRIVER=dummy VANTRO_PREGAME=1 KXL_NO_AUTOSCAN=1 KXL_SURFACE=all
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

pid_s="" pid_h=""
stop_all() {
  [ -n "$pid_s" ] && kill "$pid_s" 2>/dev/null || true
  [ -n "$pid_h" ] && kill "$pid_h" 2>/dev/null || true
  stop_window_test
}
trap stop_all EXIT

python3 "$server" lobby "$dir/lobby.log" 300 >"$dir/lobby.port" 2>"$dir/lobby.err" &
pid_s=$!
for _ in $(seq 100); do [ -s "$dir/lobby.port" ] && break; sleep 0.1; done
lport=$(head -1 "$dir/lobby.port")
[ -n "$lport" ] || { echo "FAIL: the lobby server did not start"; cat "$dir/lobby.err"; exit 1; }
url=ws://127.0.0.1:$lport/lobby

home=$dir/p
mkdir -p "$home/home" "$home/config" "$home/data" "$home/state" "$home/cards"
settings=$home/config/settings.toml
printf '# the player'"'"'s own note\n[video]\naspect_ratio = "16:9"\n' >"$settings"
# Every program run is bounded: a launcher that never ends (or a program
# that found no display and plays the disc headless, which has no end) fails
# its step by name with its log instead of running into ctest's limit.
limit=180
run() {
  local status=0
  timeout -k 10 "$limit" env HOME="$home/home" KELVANE_CONFIG_DIR="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_STATE_HOME="$home/state" KXL_SCRIPT="$1" "$kelvane" --disc "$disc" --memcard-dir "$home/cards" \
    >"$2" 2>&1 </dev/null || status=$?
  [ "$status" -ne 124 ] || { echo "FAIL: the run of $1 did not end within $limit s"; tail -n 40 "$2"; exit 1; }
  return "$status"
}

# Typed and quit.
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\ntap Player name\nwait 2\nkey End\n'
  for _ in $(seq 8); do printf 'key Backspace\n'; done
  printf 'text Zed\nwait 2\ntap field:lobby_url\nwait 2\nkey End\n'
  for _ in $(seq 80); do printf 'key Backspace\n'; done
  printf 'text %s\nwait 2\ntap Use\nwait 3\nquit\n' "$url"
} >"$dir/type.kxl"
run "$dir/type.kxl" "$dir/type.log" || { echo "FAIL: the typing run failed"; tail -n 40 "$dir/type.log"; exit 1; }
scripts_passed "$dir/type.log"
grep -q -F 'player_name = "Zed"' "$settings" || { echo "FAIL: the name was not kept"; cat "$settings"; exit 1; }
grep -q -F "lobby_url = \"$url\"" "$settings" || { echo "FAIL: the server was not kept"; cat "$settings"; exit 1; }
grep -q -F "# the player's own note" "$settings" && grep -q -F 'aspect_ratio = "16:9"' "$settings" ||
  { echo "FAIL: the file's other lines were lost"; cat "$settings"; exit 1; }

# The next start: Connect reaches the kept server under the kept name.
printf 'wait 5\ntap nav:Netplay\nwait 3\ntap Connect\nsleep 5\nquit\n' >"$dir/again.kxl"
: >"$dir/lobby.log"
run "$dir/again.kxl" "$dir/again.log" || { echo "FAIL: the second run failed"; tail -n 40 "$dir/again.log"; exit 1; }
python3 - "$dir/lobby.log" <<'PY' || { echo "FAIL: no hello under the kept name"; cat "$dir/lobby.log"; tail -n 30 "$dir/again.log"; exit 1; }
import json, sys
names = [json.loads(l).get("display_name") for l in open(sys.argv[1]) if '"op": "hello"' in l]
sys.exit(0 if "Zed" in names else 1)
PY
# A LAN join carries the kept name: another player hosts a room and sees it
# seated. Each waits for the other's word before it leaves: the guest stays
# seated until the host has drawn its seat and said so in the chat (on a
# busy machine a host frame can outlast a few of the guest's), and the host
# stays until the guest's answer, so neither closes the room under the
# other's check.
port=7801
hhome=$dir/h
mkdir -p "$hhome/home" "$hhome/config" "$hhome/data" "$hhome/state" "$hhome/cards"
say() { printf 'tap chat:say\nwait 2\ntext %s\nwait 2\nkey Return\nwait 5\n' "$1"; }
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\ntap Player name\nwait 2\nkey End\n'
  for _ in $(seq 8); do printf 'key Backspace\n'; done
  printf 'text Hal\nwait 2\ntap LAN only\nwait 2\ntap Host\nwait 20\nawait 60 seat:Hal\nseen seat:Hal\nawait 120 seat:Zed\nseen seat:Zed\n'
  say "hello Zed"
  printf 'await 120 chat:bye Hal\nseen chat:bye Hal\nquit\n'
} >"$dir/host.kxl"
timeout -k 10 $((limit * 2)) env HOME="$hhome/home" KELVANE_CONFIG_DIR="$hhome/config" XDG_DATA_HOME="$hhome/data" \
  XDG_STATE_HOME="$hhome/state" KXL_SCRIPT="$dir/host.kxl" KXL_HOST_PORT=$port "$kelvane" --disc "$disc" \
  --memcard-dir "$hhome/cards" >"$dir/host.log" 2>&1 </dev/null &
pid_h=$!
hosting=""
for _ in $(seq 1200); do
  grep -q -F '[kxl-script] PASS seen "seat:Hal"' "$dir/host.log" 2>/dev/null && { hosting=1; break; }
  kill -0 "$pid_h" 2>/dev/null || break
  sleep 0.1
done
[ -n "$hosting" ] || { echo "FAIL: the host's room did not open"; tail -n 40 "$dir/host.log"; exit 1; }
{
  printf 'wait 5\ntap nav:Netplay\nwait 3\ntap field:address\nwait 2\ntext 127.0.0.1:%s\nwait 2\n' "$port"
  printf 'tap join:address\nwait 10\nawait 30 seat:Zed\nseen seat:Zed\nseen seat:Hal\nawait 120 chat:hello Zed\nseen chat:hello Zed\n'
  say "bye Hal"
  printf 'quit\n'
} >"$dir/join.kxl"
run "$dir/join.kxl" "$dir/join.log" ||
  { echo "FAIL: the joining run failed"; tail -n 40 "$dir/join.log"; tail -n 20 "$dir/host.log"; exit 1; }
scripts_passed "$dir/join.log"
# The guest has said goodbye: the host ends within a minute.
for _ in $(seq 600); do kill -0 "$pid_h" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid_h" 2>/dev/null && { echo "FAIL: the room's host did not end after its guest left"; tail -n 40 "$dir/host.log"; exit 1; }
status=0
wait "$pid_h" || status=$?
pid_h=""
[ "$status" -eq 0 ] || { echo "FAIL: the room's host ended with status $status"; tail -n 40 "$dir/host.log"; exit 1; }
scripts_passed "$dir/host.log"
echo "PASS: the name and lobby server typed on the Netplay page were kept beside settings.toml's other lines; the next starts met the lobby and a LAN room under that name"
