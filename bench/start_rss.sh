#!/bin/sh
# Resident memory of a headless start without the debug server: the demo
# run headless, its VmRSS (with the anonymous and file-backed parts) read
# one second in and again at five seconds, when the rings that record in
# every run have long wrapped. Printed beside the same program loaded alone
# (`--version`, peak RSS, measured in this run: code and libraries, nothing
# run) and as a multiple of the 33 MB the runtime's own memory was measured
# at (goal: at most 1.5x).
#   bench/start_rss.sh [build-dir]
set -eu
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
. "$(dirname "$0")/bench_record.sh"
build=$(cd "${1:-build/release}" && pwd)
tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/run"

field() { sed -n "s/^$1:[[:space:]]*\([0-9]*\).*/\1/p" "/proc/$pid/status" 2>/dev/null || true; }

loaded=""
if [ -x /usr/bin/time ]; then
  loaded=$(/usr/bin/time -f '%M' "$build/host/kelvane" --version 2>&1 >/dev/null | tail -1)
fi

(cd "$tmp" && exec env XDG_RUNTIME_DIR="$tmp/run" XDG_STATE_HOME="$tmp/state" KELVANE_EXIT_AFTER_FRAMES=1000000 \
  KELVANE_EXIT_SHOT= "$build/host/kelvane" --headless --disc "$build/host/demo/demo.cue" --memcard-dir "$tmp/cards" \
  > "$tmp/out" 2>&1) &
pid=$!
sleep 1
rss1=$(field VmRSS) anon1=$(field RssAnon) file1=$(field RssFile)
sleep 4
rss5=$(field VmRSS)
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""
[ -n "$rss1" ] && [ -n "$rss5" ] || { echo "start_rss: the demo did not run" >&2; tail -5 "$tmp/out" >&2; exit 1; }
awk -v r1="$rss1" -v a1="$anon1" -v f1="$file1" -v r5="$rss5" -v loaded="$loaded" 'BEGIN {
  ref = 33 * 1000 * 1000 / 1024  # the 33 MB figure, in KiB
  x = r1 / ref
  printf "%-34s 1 s %.1f MiB (anonymous %.1f, files %.1f)  5 s %.1f MiB  %.2fx of 33 MB%s\n", \
    "headless start RSS (no server)", r1 / 1024, a1 / 1024, f1 / 1024, r5 / 1024, x, (x <= 1.5) ? "" : "  ABOVE GOAL"
  if (loaded != "")
    printf "%-34s %.1f MiB; the start is %.2fx of it\n", "program loaded alone (--version)", loaded / 1024, r1 / loaded
}'
x=$(awk -v r1="$rss1" 'BEGIN { printf "%.2f", r1 / (33 * 1000 * 1000 / 1024) }')
bench_judge "headless start RSS (no server)" "$x" "x 33 MB" "<=" 1.5 >/dev/null
