#!/bin/sh
# The demo disc's host frames per second, headless, as a multiple of 60 Hz:
# boots the built demo through the built-in boot and runs FRAMES frames.
#   bench/host_demo_fps.sh [build-dir] [frames]
set -eu
build=$(cd "${1:-build/release}" && pwd)
frames=${2:-1200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$(cd "$tmp" && KELVANE_EXIT_AFTER_FRAMES=$frames KELVANE_EXIT_SHOT= \
  "$build/host/kelvane" --headless --disc "$build/host/demo/demo.cue" --memcard-dir "$tmp/cards" 2>/dev/null)
echo "$out" | grep '^frames:' || { echo "host_demo_fps: the demo did not run" >&2; exit 1; }
