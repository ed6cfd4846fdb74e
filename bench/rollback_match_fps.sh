#!/bin/sh
# A two-seat rollback match of the demo on loopback over a 60 ms link (each
# seat's link simulator), both pads held, against the demo alone, headless:
# the match's frames per second as a multiple of the solo run's, measured in
# this run (the slower seat's figure counts).
#   bench/rollback_match_fps.sh [build-dir] [frames]
set -eu
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
build=$(cd "${1:-build/release}" && pwd)
frames=${2:-1200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The "frames: N, F frames/s" figure of a run's output file.
fps_of() {
  sed -n 's/^frames: [0-9]*, \([0-9.]*\) frames\/s.*/\1/p' "$1" | tail -1
}

run_seat() {
  home="$tmp/$1"
  mkdir -p "$home"
  shift
  (cd "$home" && env -u DISPLAY XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
    XDG_CONFIG_HOME="$home/config" KELVANE_CONFIG_DIR="$home/config" KELVANE_EXIT_AFTER_FRAMES="$frames" \
    KELVANE_EXIT_SHOT= "$@" >"$home/out" 2>/dev/null) || true
}

run_seat solo "$build/host/kelvane" --headless --demo
solo=$(fps_of "$tmp/solo/out")
port=$((40600 + ($$ % 300) * 4))
run_seat seat0 env PSX_NET_SLOTS=2 PSX_NET_MODE=rollback PSX_HOLD_PADS=ffef RNET_SIM_LATENCY_MS=60 \
  "$build/host/kelvane" --headless --demo --netplay --net-slot 0 --net-bind "127.0.0.1:$port" --net-delay 5 &
run_seat seat1 env PSX_NET_SLOTS=2 PSX_NET_MODE=rollback PSX_HOLD_PADS=ffbf RNET_SIM_LATENCY_MS=60 \
  "$build/host/kelvane" --headless --demo --netplay --net-slot 1 --net-bind "127.0.0.1:$((port + 1))" \
  --net-peer "127.0.0.1:$port" --net-delay 5 &
wait
a=$(fps_of "$tmp/seat0/out")
b=$(fps_of "$tmp/seat1/out")
if [ -z "$solo" ] || [ -z "$a" ] || [ -z "$b" ]; then
  echo "rollback_match_fps: a run did not finish (solo=$solo seat0=$a seat1=$b)" >&2
  exit 1
fi
ratio=$(awk -v a="$a" -v b="$b" -v s="$solo" 'BEGIN { m = (a < b) ? a : b; printf "%.3f", (s > 0) ? m / s : 0 }')
printf '%-34s %-22s %-26s\n' "rollback match, 2 seats, 60 ms" "${ratio}x the solo demo" "seats $a / $b, solo $solo fps"
