#!/usr/bin/env bash
# A relaunch for the in-game menu's changes that has a disc to build: a mod
# package that rebuilds the demo's disc through a delta (its decoder here a
# script that takes a minute) is switched on in the in-game Mods page
# (KXL_OVERLAY_SCRIPT), Restart now closes the window and opens it again,
# and the window shows the preparation's step while the disc is built;
# Escape cancels it, nothing of the disc is kept, and the game boots with
# the mods as they were (the stock disc) and plays on until its window
# closes. On both presentations.
#   ingame_mods_relaunch_test.sh <kelvane> <demo.cue> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
for tool in Xvfb xdotool xdelta3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state" "$dir/run"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run KELVANE_CONFIG_DIR=$dir/config \
  SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_COMBO KXL_SURFACE
log=$dir/kelvane.log

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"

for renderer in opengl software; do
rm -rf "$dir/config" && mkdir -p "$dir/config"
# The package: the demo's image rebuilt from itself, switched off for now.
stock=$(dirname "$disc")/demo.bin
pkg=$dir/config/mods/installed/remix/1.0.0
mkdir -p "$pkg"
xdelta3 -e -f -s "$stock" "$stock" "$pkg/remix.vcdiff"
sha() { sha256sum "$1" | cut -d' ' -f1; }
cat >"$pkg/manifest.toml" <<EOF
format_version = 10
id = "remix"
version = "1.0.0"
name = "Remix"
[[target]]
game_id = "KELVDEMO"
[[derived_disc]]
patch = "remix.vcdiff"
patch_sha256 = "$(sha "$pkg/remix.vcdiff")"
output_size = $(stat -c %s "$stock")
output_sha256 = "$(sha "$stock")"
EOF
printf 'format_version = 2\n[[package]]\nid = "remix"\nenabled = false\n' >"$dir/config/mods/state.toml"
printf '#!/bin/sh\nprintf abc > "$7"\nsleep 60\n' >"$dir/slow.sh"
chmod +x "$dir/slow.sh"

cat >"$dir/menu.kxl" <<EOF
sleep 2
key Escape
wait 10
tap nav:Mods
wait 10
mod-enable remix legacy
wait 5
tap nav:Resume
wait 10
tap Restart now
EOF
KELVANE_XDELTA3=$dir/slow.sh KXL_OVERLAY_SCRIPT=$dir/menu.kxl start_demo_window KelvaneRelaunch --renderer "$renderer"
wait_for 1 "[kxl-script] overlay script done, failures=0" 90
grep -q -F "[kxl-script] FAIL" "$log" && { echo "FAIL: the menu script failed"; grep -F "[kxl-script]" "$log"; exit 1; }
wait_for 1 "kelvane: Preparing mods: Building the modded disc" 60
win=$(xdotool search --sync --name KelvaneRelaunch | head -1)  # the relaunch made the window anew
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" Escape
wait_for 1 "kelvane: mods: preparation canceled; the game boots with the mods as they were" 30
wait_for 2 "start-up took" 30
grep -q -F "mounting private mod cache" "$log" && { echo "FAIL: a derived disc was mounted"; exit 1; }
left=$(find "$dir/config/mods/cache" -type f 2>/dev/null | wc -l)
[ "$left" -eq 0 ] || { echo "FAIL: $left file(s) of the canceled disc were kept"; ls -l "$dir/config/mods/cache"; exit 1; }
close_window
done
echo "PASS: on both presentations the relaunch showed its preparation, Escape canceled it, and the game booted with the mods as they were"
