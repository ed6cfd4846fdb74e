#!/usr/bin/env bash
# A mod installed from the in-game Mods page, driven by a menu script
# (KXL_OVERLAY_SCRIPT) in the real program on a virtual X display, the demo
# booted with no launcher and the title's own menu: the page lists a
# package that cannot be read with its reason; "Install mod..." takes a zip
# (its file dialog answered by KXL_PICK) and says it applies after a
# restart; its feature switched on, Resume asks to restart, and the run
# that follows applies the package's plan (the demo's first vertex colour
# in the state the run ends with is the package's).
#   ingame_mods_install_test.sh <kelvane> <demo.cue> <demo.sym> <kelvane_state_probe> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 sym=$3 probe=$4 dir=$5
for tool in Xvfb xdotool zip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state" "$dir/run" "$dir/pkg"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run KELVANE_CONFIG_DIR=$dir/config \
  SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_COMBO KXL_SURFACE
log=$dir/kelvane.log

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"

# The demo's first triangle: its first vertex colour word.
raw=$(awk '$3 == "triangles.0" { print $1 }' "$sym")
[ -n "$raw" ] || { echo "FAIL: no triangles.0 in $sym"; exit 1; }
addr=$(printf '%08X' $((0x$raw & 0xFFFFFFFF)))  # the symbol list's addresses are sign-extended

broken=$dir/config/mods/installed/broken/1.0.0/manifest.toml
mkdir -p "$(dirname "$broken")"
printf 'format_version = 42\nid = "broken"\nversion = "1.0.0"\nname = "Broken"\n[[target]]\ngame_id = "KELVDEMO"\n' \
  >"$broken"
cat >"$dir/pkg/manifest.toml" <<EOF
format_version = 10
id = "tint"
version = "1.0.0"
name = "Tint"
[[target]]
game_id = "KELVDEMO"
[[feature]]
id = "paint"
name = "Paint"
[[patch]]
feature = "paint"
target = "main_exe"
address = 0x$addr
expected = "ff000030"
replace = "00ff0030"
EOF
(cd "$dir/pkg" && zip -q "$dir/tint.zip" manifest.toml)

cat >"$dir/menu.kxl" <<EOF
sleep 2
key Escape
wait 10
tap nav:Mods
wait 10
seen *$broken: unsupported format_version
tap Install mod...
wait 5
status Installed tint.zip (applies after restart)
wait 5
mod-enable tint paint
wait 5
tap nav:Resume
wait 10
tap Restart now
EOF
KXL_PICK=$dir/tint.zip KXL_OVERLAY_SCRIPT=$dir/menu.kxl start_demo_window KelvaneMods
wait_for 1 "[kxl-script] overlay script done, failures=0" 90
grep -q -F "[kxl-script] FAIL" "$log" && { echo "FAIL: the menu script failed"; grep -F "[kxl-script]" "$log"; exit 1; }
wait_for 1 "kxl: relaunching for restart-only changes" 30
wait_for 1 "kelvane: applied mod plan " 60
[ -f "$dir/config/mods/installed/tint/1.0.0/manifest.toml" ] || { echo "FAIL: the package was not installed"; exit 1; }
win=$(xdotool search --sync --name KelvaneMods | head -1)  # the relaunch made the window anew
close_window
word=$("$probe" ram-word "$dir/exit.raw" "$(printf '%X' $((0x$addr & 0x1FFFFF)))")
[ "$word" -eq $((0x3000FF00)) ] ||
  { echo "FAIL: the first vertex colour is $(printf '%08X' "$word"), not the package's 3000FF00"; exit 1; }
echo "PASS: the in-game Mods page listed the unreadable package, installed the zip, and the restarted run applied it"
