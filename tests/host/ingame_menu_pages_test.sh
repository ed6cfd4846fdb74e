#!/usr/bin/env bash
# The in-game menu as a player lives with it, in the real program on a
# virtual X display of 1366 x 768 with a window manager (so the window can
# go full screen and has a frame), once with OpenGL and once with
# --renderer software, each driven by a menu script (KXL_OVERLAY_SCRIPT):
#  - Escape opens the menu; every page is visited and pictured (the
#    pictures are the window as presented, written beside the log), and the
#    two runs list the same rows on every page;
#  - the volume (32%), the window mode (live) and player 1's device and the
#    wheel's force feedback (both after a restart: "Applies after restart",
#    then the question when the menu closes) change; "Later" keeps the game
#    running; "Quit game" ends the run with status 0;
#  - settings.toml, the first run's commented defaults plus three lines of
#    the player's own, keeps every line in its place: the only lines that
#    differ are the changed keys' own (start-up's preset record among them);
#  - the next start plays at 32%;
#  - a notice (the screenshot's) shows once in the window.
#   ingame_menu_pages_test.sh <kelvane> <demo.cue> <kelvane_state_probe> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 probe=$3 top=$4
for tool in Xvfb xdotool xwd xwininfo openbox python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$top" && mkdir -p "$top"
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_COMBO KXL_SURFACE

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$top" 1366x768
openbox >"$top/openbox.log" 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true; stop_window_test' EXIT

# The gold edge of a toast: 2 x 20 pixels at the on-screen display's scale,
# once the next present shows it.
toast_edges() {
  local n=0
  for _ in $(seq 20); do
    xwd -id "$win" -silent >"$dir/notice.xwd"
    n=$("$probe" xwd-count "$dir/notice.xwd" ffd24d)
    [ "$n" -gt 0 ] && break
    sleep 0.1
  done
  echo "$n"
}

# One renderer's run in a home of its own.
run_pages() {
  local name=$1
  shift
  dir=$top/$name
  mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state" "$dir/run" "$dir/pictures"
  export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run XDG_PICTURES_DIR=$dir/pictures \
    KELVANE_CONFIG_DIR=$dir/config SDL_AUDIODRIVER=dummy
  log=$dir/kelvane.log
  # The first run's file, then the player's own three lines.
  KELVANE_EXIT_AFTER_FRAMES=2 ASAN_OPTIONS=detect_leaks=0 "$kelvane" --headless --no-launcher --disc "$disc" \
    --memcard-dir "$dir/cards" >"$dir/first.log" 2>&1 || { echo "FAIL: the first run failed"; cat "$dir/first.log"; exit 1; }
  python3 - "$dir/config/settings.toml" <<'EOF'
import sys
p = sys.argv[1]
t = open(p).read()
t = "# set up for the living-room TV\n" + t
t = t.replace("[video]\n", "[video]\nscanline_strength = 0.75   # softer lines\n", 1)
t = t.replace("[audio]\n", "[audio]\n# the speakers hum below 40%\n", 1)
open(p, "w").write(t)
EOF
  cp "$dir/config/settings.toml" "$dir/before.toml"

  {
    echo "sleep 2"
    echo "key Escape"
    echo "wait 10"
    for page in Graphics Controls Mods Netplay Settings "Disc setup" About; do
      echo "tap nav:$page"
      echo "wait 10"
      echo "labels"
      echo "shot $dir/page-${page// /-}.png"
      echo "wait 5"
    done
    cat <<EOF
tap nav:Settings
wait 10
tap-at 0.33 Volume
wait 5
tap nav:Graphics
wait 10
tap Screen
wait 5
tap Fullscreen
wait 10
tap nav:Controls
wait 10
tap Input device
wait 5
tap Gamepad
wait 5
seen Applies after restart
tap Wheel force feedback (experimental)
wait 5
tap nav:Resume
wait 10
seen Some changes apply after the game restarts.
shot $dir/question.png
wait 5
tap Later
wait 10
sleep 3
key Escape
wait 10
tap nav:Quit game
EOF
  } >"$dir/menu.kxl"
  KXL_OVERLAY_SCRIPT=$dir/menu.kxl start_demo_window "KelvanePages$name" "$@"
  # While the game runs on after "Later": a screenshot's notice.
  wait_for 1 "kxl: restart-only changes kept for the next start" 90
  xdotool key F12
  wait_for 1 "kelvane: Screenshot saved" 20
  local k edges
  k=$(xwininfo -id "$win" 2>/dev/null | sed -n 's/.*Height: *\([0-9]*\).*/\1/p')
  k=$(( ${k:-480} < 480 ? 1 : ${k:-480} / 480 ))
  edges=$(toast_edges)
  [ "$edges" -eq $((40 * k * k)) ] || { echo "FAIL: $name: the notice shows $edges edge pixels, one notice has $((40 * k * k))"; exit 1; }
  expect_clean_end "Quit game ($name)"
  grep -q -F "[kxl-script] overlay script done, failures=0" "$log" ||
    { echo "FAIL: $name: the menu's script failed"; grep -F "[kxl-script]" "$log"; exit 1; }
  for page in Graphics Controls Mods Netplay Settings Disc-setup About question; do
    [ -s "$dir/page-$page.png" ] || [ "$page" = question ] || { echo "FAIL: $name: no picture of $page"; exit 1; }
  done
  [ -s "$dir/question.png" ] || { echo "FAIL: $name: no picture of the question"; exit 1; }
  # The rows each page listed; the machine's own description left out.
  grep -F "[kxl-script] labels: " "$log" | sed 's/ | [^|]*·[^|]*//g' >"$dir/rows.txt"

  # Every line of the player's file where it was; only changed keys differ.
  python3 - "$dir/before.toml" "$dir/config/settings.toml" <<'EOF' || { echo "FAIL: $name: settings.toml"; exit 1; }
import re, sys
before = open(sys.argv[1]).read().split("\n")
after = open(sys.argv[2]).read().split("\n")
allowed = {"volume", "fullscreen", "p1_device", "dialux_force_feedback",
           "quality_preset", "quality_base", "quality_hardware", "quality_detected"}
if len(before) != len(after):
    sys.exit("line count %d -> %d:\n%s" % (len(before), len(after), "\n".join(after)))
changed = set()
for b, a in zip(before, after):
    if b == a:
        continue
    key = re.match(r"\s*([a-z0-9_]+)\s*=", a)
    if not key or key.group(1) not in allowed or key.group(1) not in b:
        sys.exit("an unrelated line changed: %r -> %r" % (b, a))
    changed.add(key.group(1))
for line in ("# set up for the living-room TV", "scanline_strength = 0.75   # softer lines",
             "# the speakers hum below 40%"):
    if line not in after:
        sys.exit("the player's line is gone: " + line)
want = {"volume", "fullscreen", "p1_device", "dialux_force_feedback"}
if not want <= changed:
    sys.exit("not stored: %s" % sorted(want - changed))
EOF
  grep -Eq '^volume = 32$' "$dir/config/settings.toml" || { echo "FAIL: $name: the volume is not 32"; exit 1; }
}

run_pages opengl
# The next start plays at 32%.
KXL_OVERLAY_SCRIPT= start_demo_window KelvaneAgain
grep -q -F "volume 32%" "$log" || { echo "FAIL: the volume did not survive the restart"; cat "$log"; exit 1; }
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""
run_pages software --renderer software

diff "$top/opengl/rows.txt" "$top/software/rows.txt" ||
  { echo "FAIL: the two presentations list different rows"; exit 1; }
echo "PASS: both presentations open the same menu pages with Escape, change live and restart settings (Later kept the game running), keep the player's settings.toml lines, and show a notice once; the volume came back at 32%"
