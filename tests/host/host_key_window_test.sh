#!/usr/bin/env bash
# Host key events from a client in a window on a virtual X display: the
# demo's marker (its packet in RAM, found through the demo's symbol map)
# moves down while `host_key name=Down down=1` holds the key and stops once
# `down=0` lets it go; `host_button` and `host_mouse` answer too.
#   host_key_window_test.sh <kelvane> <kelvane-debug> <demo.cue> <demo.sym> <scratch folder>
set -euo pipefail
kelvane=$1 kd=$2 disc=$3 sym=$4 dir=$5
for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state" "$dir/run"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run KELVANE_CONFIG_DIR=$dir/config \
  SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT
log=$dir/run.log

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_demo_window "KelvaneHostKey" --renderer software --debug-port "$port"
wait_for_picture 60
ask() { "$kd" --port "$port" "$@"; }
fail() { echo "FAIL: $*"; tail -30 "$log"; exit 1; }

packets=$(sed -n 's/^f*\(8[0-9a-f]\{7\}\) . s_packets$/0x\1/p' "$sym")
[ -n "$packets" ] || fail "no s_packets in $sym"
# The marker's y: the word after its 8x8 rectangle's command (0x60FFFFFF,
# position, size 0x00080008) among the frame's packets.
marker_y() {
  ask read_ram "addr=$packets" len=2048 | python3 -c '
import json, struct, sys
b = bytes.fromhex(json.load(sys.stdin)["hex"])
w = struct.unpack("<%dI" % (len(b) // 4), b)
for i in range(len(w) - 2):
    if w[i] == 0x60FFFFFF and w[i + 2] == 0x00080008:
        print(w[i + 1] >> 16); break'
}
y0=$(marker_y)
[ -n "$y0" ] || fail "no marker among the demo's packets"
ask host_key name=Down down=1 >/dev/null || fail "host_key down=1 refused"
for _ in $(seq 100); do
  y=$(marker_y)
  [ "$y" -gt "$y0" ] && break
  sleep 0.05
done
[ "$y" -gt "$y0" ] || fail "the marker did not move down (y $y0 -> $y)"
ask host_key name=Down down=0 >/dev/null || fail "host_key down=0 refused"
# Once let go the marker stays where it is.
sleep 0.3
y1=$(marker_y)
sleep 0.5
[ "$(marker_y)" -eq "$y1" ] || fail "the marker went on moving after the key was let go"
ask host_key name=NoSuchKey down=1 >/dev/null && fail "an unknown key name was accepted"
ask host_button name=a down=1 >/dev/null || fail "host_button refused"
ask host_button name=a down=0 >/dev/null || fail "host_button refused"
ask host_mouse x=10 y=20 >/dev/null || fail "host_mouse refused"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo "PASS: host_key moved the demo's marker in a window and let it go; host_button and host_mouse answered"
