#!/usr/bin/env bash
# The installed program as a packager stages it and a player runs it: the
# files under PREFIX below DESTDIR, a .desktop file desktop-file-validate
# accepts, and the demo run from the staged bin/ link with a scratch HOME
# that keeps the player's files in the XDG folders, nothing beside the
# program.
#   install_test.sh <build folder> <scratch folder>
set -euo pipefail
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
build=$1 dir=$2
rm -rf "$dir" && mkdir -p "$dir/home"
root=$dir/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$dir/install.log" 2>&1 ||
  { echo "FAIL: cmake --install"; cat "$dir/install.log"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }
for f in bin/kelvane lib/kelvane/kelvane lib/kelvane/game.toml lib/kelvane/demo/demo.cue \
         lib/kelvane/assets/skins/default/skin.json lib/kelvane/overlay_toolchain/kelvane-bios \
         share/applications/kelvane.desktop share/icons/hicolor/128x128/apps/kelvane.png; do
  [ -e "$root/usr/$f" ] || fail "$f is not installed"
done
[ "$(readlink "$root/usr/bin/kelvane")" = ../lib/kelvane/kelvane ] || fail "bin/kelvane is not a relative link"
[ -x "$root/usr/lib/kelvane/kelvane" ] || fail "the program is not executable"
[ -n "$(ls "$root/usr/lib/kelvane/mods/bundled")" ] || fail "no shipped mods"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/kelvane.desktop" || fail "desktop-file-validate"
else
  echo "note: desktop-file-validate is not installed (scripts/setup installs it); not checked"
fi

# The player's run: a fresh HOME, no folder variables of a test harness,
# but the mods' caches an older version kept in the configuration folder.
find "$root" | sort >"$dir/before.txt"
mkdir -p "$dir/home/.config/kelvane/cache" "$dir/home/.config/kelvane/mods/cache"
echo old >"$dir/home/.config/kelvane/cache/mod-manifests.bin"
echo disc >"$dir/home/.config/kelvane/mods/cache/f00d.bin"
cd "$dir/home"
status=0
env -u KELVANE_CONFIG_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME \
  HOME="$dir/home" SDL_AUDIODRIVER=dummy ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  timeout 240 "$root/usr/bin/kelvane" --demo --headless >"$dir/run.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$dir/run.log"; fail "the demo ended with status $status"; }
grep -q -F "configuration in $dir/home/.config/kelvane" "$dir/run.log" || { cat "$dir/run.log"; fail "configuration not in ~/.config/kelvane"; }
grep -q -F "loaded game config $root/usr/lib/kelvane/game.toml" "$dir/run.log" || { cat "$dir/run.log"; fail "the installed game.toml was not read"; }
grep -q "^frames: " "$dir/run.log" || { cat "$dir/run.log"; fail "the demo did not run"; }
find "$root" | sort >"$dir/after.txt"
diff "$dir/before.txt" "$dir/after.txt" || fail "the run wrote beside the program"
[ -d "$dir/home/.config/kelvane" ] || fail "no ~/.config/kelvane"
cache=$dir/home/.cache/kelvane/mods
[ -s "$cache/mod-manifests.bin" ] && [ ! -e "$dir/home/.config/kelvane/cache/mod-manifests.bin" ] ||
  { cat "$dir/run.log"; fail "the mods' manifest cache was not moved to ~/.cache/kelvane/mods"; }
[ "$(cat "$cache/discs/f00d.bin" 2>/dev/null)" = disc ] && [ ! -e "$dir/home/.config/kelvane/mods/cache" ] ||
  fail "the derived discs were not moved to ~/.cache/kelvane/mods/discs"
grep -q -F "moved the cache $dir/home/.config/kelvane/mods/cache to $cache/discs" "$dir/run.log" ||
  fail "the move was not said"
rm -rf "$root"  # the staged program is a sanitizer build: large
echo "PASS: installed, validated, and the demo ran from bin/ keeping its files in the XDG folders"
