#!/bin/sh
# The race disc headless with the look-around and car-effects plugins on,
# as a multiple of the same run with no mods (both through the
# interpreter): the best of three runs of each, FRAMES frames after the
# disc's load (90 frames).
#   bench/kx_race_fps.sh [build-dir] [frames]
set -eu
build=$(cd "${1:-build/release}" && pwd)
frames=${2:-600}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
disc="$build/guest/race_disc"
mkdir -p "$tmp/none/mods" "$tmp/both/mods"
printf 'format_version = 2\n' > "$tmp/none/mods/state.toml"
cat > "$tmp/both/mods/state.toml" <<'TOML'
format_version = 2
[[feature]]
package_id = "kx.enhancement.camera-lookaround"
id = "camera-lookaround"
enabled = true
[[feature]]
package_id = "kx.enhancement.car-effects"
id = "car-effects"
enabled = true
TOML

# Frames per second of one run with the configuration folder $1.
race_fps() {
  out=$(cd "$tmp" && env KELVANE_CONFIG_DIR="$tmp/$1" KELVANE_EXIT_AFTER_FRAMES=$((frames + 90)) KELVANE_EXIT_SHOT= \
    "$build/host/kelvane" --headless --game "$disc/race.toml" --disc "$disc/race.cue" 2>&1) || true
  case "$1" in both) echo "$out" | grep -q '^\[kx-camera-lookaround\] active' ||
    { echo "kx_race_fps: the plugins did not run" >&2; return 1; } ;; esac
  line=$(echo "$out" | grep '^frames:') || { echo "kx_race_fps: the race did not run ($1)" >&2; return 1; }
  echo "$line" | sed -n 's/^frames: [0-9]*, \([0-9.]*\) frames\/s.*/\1/p'
}

best() {
  b=0
  for _ in 1 2 3; do
    v=$(race_fps "$1")
    b=$(awk -v a="$v" -v b="$b" 'BEGIN { print (a > b) ? a : b }')
  done
  echo "$b"
}

none=$(best none)
both=$(best both)
goal=0.97
ratio=$(awk -v a="$both" -v b="$none" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }')
below=$(awk -v v="$ratio" -v g="$goal" 'BEGIN { print (v >= g) ? "" : "  BELOW GOAL" }')
printf '%-34s %-22s %-26s >= %sx%s\n' "race, look-around + car effects" "${ratio}x without" "$both vs $none frames/s" \
  "$goal" "$below"
