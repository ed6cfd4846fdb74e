#!/usr/bin/env bash
# The graphics-preset decision in the real program, in a window on a virtual
# X display: a game with presets on a first run probes the OpenGL renderer
# (Mesa's software renderer here), classifies it, says so and records the
# decision in settings.toml; the second run on the same machine keeps the
# stored preset without probing again. A headless run never detects.
#   quality_window_test.sh <kelvane> <disc.cue> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed (scripts/setup installs it)"; exit 77; }
rm -rf "$dir" && mkdir -p "$dir/config" "$dir/data" "$dir/state" "$dir/cards"
cat >"$dir/game.toml" <<TOML
[game]
name = "Zephrun"
id = "ZR"
exe = "GAME.EXE"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"
[recompiler]
seeds = "seeds.txt"
[quality.low]
texture_filtering = "nearest"
antialiasing = false
supersample = 1.0
[quality.high]
texture_filtering = "bilinear"
antialiasing = true
supersample = 1.5
TOML
. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export KELVANE_CONFIG_DIR=$dir/config XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state SDL_AUDIODRIVER=dummy
unset SDL_VIDEODRIVER PSX_QUALITY PSX_QUALITY_REDETECT
export PSX_INTERNAL_RESOLUTION=480
run() {
  KELVANE_EXIT_AFTER_FRAMES=20 "$kelvane" --no-launcher --game "$dir/game.toml" --disc "$disc" \
    --memcard-dir "$dir/cards" "$@" >"$log" 2>&1 || { echo "FAIL: the run ended with $?"; cat "$log"; exit 1; }
}
settings=$dir/config/settings.toml

log=$dir/first.log
run
grep -q "kelvane: graphics preset detected: low (llvmpipe" "$log" || { echo "FAIL: no detection line"; cat "$log"; exit 1; }
grep -q "no GL probe" "$log" && { echo "FAIL: the GL probe did not run"; cat "$log"; exit 1; }
grep -q '^quality_preset *= "low"' "$settings" || { echo "FAIL: preset not recorded"; cat "$settings"; exit 1; }
grep -q '^quality_detected *= "low"' "$settings" || { echo "FAIL: detection not recorded"; cat "$settings"; exit 1; }
grep -Eq '^quality_hardware *= "[0-9a-f]{16}"' "$settings" || { echo "FAIL: no fingerprint"; cat "$settings"; exit 1; }
# The preset's supersampling sets the run's scale under a 480-line request:
# 2x at 1.0, 3x at 1.5.
grep -Eq "internal scale 2(x| |$)" "$log" || { echo "FAIL: the preset did not set the scale"; cat "$log"; exit 1; }
cp "$settings" "$dir/after_first.toml"

log=$dir/second.log
run
grep -q "^kelvane: graphics preset low$" "$log" || { echo "FAIL: the stored preset was not kept"; cat "$log"; exit 1; }
cmp -s "$settings" "$dir/after_first.toml" || { echo "FAIL: the second run rewrote the settings"; exit 1; }

log=$dir/forced.log
PSX_QUALITY=ultra run
grep -q "^kelvane: graphics preset high (PSX_QUALITY, this run only)$" "$log" || { echo "FAIL: no override"; cat "$log"; exit 1; }
grep -Eq "internal scale 3(x| |$)" "$log" || { echo "FAIL: the override's preset did not set the scale"; cat "$log"; exit 1; }
cmp -s "$settings" "$dir/after_first.toml" || { echo "FAIL: the override was saved"; exit 1; }

log=$dir/headless.log
rm -f "$settings"
run --headless
grep -q "graphics preset none, \[video\] as configured (headless / hidden window: no detection)" "$log" ||
  { echo "FAIL: a headless run detected"; cat "$log"; exit 1; }
# A first run writes the defaults, each commented out: no preset among them.
if [ -e "$settings" ] && grep -Eq '^quality_(preset|detected|hardware) *=' "$settings"; then
  echo "FAIL: a headless run recorded a preset"; cat "$settings"; exit 1
fi
echo "PASS: detected, recorded, kept, overridden for one run, the preset's scale taken, never detected headless"
