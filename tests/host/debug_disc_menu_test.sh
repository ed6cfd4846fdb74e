#!/usr/bin/env bash
# Disc changes from a debug client, as a tool meets them in the windowed
# program on a virtual X display, the demo's game.toml listing two discs
# (the demo, and the demo under another volume name):
#  - disc_select lists the roster, refuses a disc past it ("out_of_range")
#    and mounts disc 2 (tray origin "debug_select"); a save state then lands
#    in disc 2's slot scope;
#  - the runtime disc menu opens over the game (its image in the window,
#    freeze_check reporting the guest held), follows the arrow keys, selects disc 1 and inserts it through the tray (origin "menu"), which
#    closes it;
#  - cd_reinsert cycles the lid (origin "debug_reinsert");
#  - with the dummy audio driver the host output counts frames.
#   debug_disc_menu_test.sh <kelvane> <kelvane-debug> <demo.iso> <kelvane_state_probe> <scratch folder>
set -euo pipefail
kelvane=$1 kd=$2 demo=$3 probe=$4 dir=$5
for tool in Xvfb xdotool xwd python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data" "$dir/config" "$dir/state" "$dir/run"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run KELVANE_CONFIG_DIR=$dir/config \
  SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY KXL_OVERLAY_COMBO
log=$dir/kelvane.log
band=171b25  # the disc menu's title and legend bands

cp "$demo" "$dir/disc2.iso"
printf 'OTHER_DISC' | dd of="$dir/disc2.iso" bs=1 seek=$((16 * 2048 + 40)) conv=notrunc status=none
sed "/^\[game\]/a discs = [\"$demo\", \"$dir/disc2.iso\"]" "$(dirname "$kelvane")/game.toml" >"$dir/game.toml"

. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
disc=$demo
start_demo_window KelvaneDebugDiscs --game "$dir/game.toml" --debug-port "$port"
wait_for_picture 60

ask() { "$kd" --port "$port" "$@"; }
# want <reply> <text>...: every text is in the reply.
want() {
  local reply=$1
  shift
  for t in "$@"; do
    case "$reply" in *"$t"*) ;; *) echo "FAIL: no '$t' in: $reply"; cat "$log"; exit 1 ;; esac
  done
}

want "$(ask disc_select)" '"ok":true' '"count":2' '"selected":1' "disc2.iso"
want "$(ask disc_select n=3)" '"ok":false' '"error":"out_of_range"' '"selected":1'
want "$(ask disc_select n=2)" '"ok":true' '"selected":2'
# The lid opens for the swap and closes again a moment later.
lid_closes() {
  for _ in $(seq 100); do
    case "$(ask disc_select)" in *'"has_disc":true'*) return 0 ;; esac
    sleep 0.1
  done
  echo "FAIL: the lid stays open after $1"; cat "$log"; exit 1
}
lid_closes "disc_select"
want "$(ask disc_tray_log)" '"origin":"debug_select","requested":2,"from":1,"to":2,"result":"ok"'

want "$(ask savestate op=save slot=3)" '"ok":true'
for _ in $(seq 100); do
  [ -n "$(find "$dir" -name '*_disc2*slot03*' -print -quit)" ] && break
  sleep 0.1
done
[ -n "$(find "$dir" -name '*_disc2*slot03*' -print -quit)" ] ||
  { echo "FAIL: the state of disc 2 is not in its slot scope"; find "$dir" -name '*slot03*'; cat "$log"; exit 1; }

want "$(ask runtime_menu op=open)" '"ok":true' '"open":true' '"selected":2' '"mounted":2'
sleep 1  # presented a few times while it is open
xwd -id "$win" -silent >"$dir/menu.xwd"
shown=$("$probe" xwd-count "$dir/menu.xwd" $band)
[ "$shown" -gt 5000 ] || { echo "FAIL: the window does not show the disc menu ($shown band pixels)"; exit 1; }
want "$(ask freeze_check)" '"paused":1'  # the menu holds the guest
want "$(ask runtime_menu op=select n=3)" '"ok":false' '"selected":2'
# The keys drive it too: Up from disc 2 selects disc 1, Down goes back.
xdotool key --window "$win" Up
sleep 0.3
want "$(ask runtime_menu)" '"open":true' '"selected":1'
xdotool key --window "$win" Down
sleep 0.3
want "$(ask runtime_menu)" '"selected":2'
want "$(ask runtime_menu op=select n=1)" '"ok":true' '"selected":1'
want "$(ask runtime_menu op=insert)" '"ok":true' '"open":false' '"mounted":1'
want "$(ask disc_tray_log)" '"origin":"menu","requested":1,"from":2,"to":1,"result":"ok"'
sleep 1
xwd -id "$win" -silent >"$dir/after.xwd"
left=$("$probe" xwd-count "$dir/after.xwd" $band)
[ "$left" -lt 1000 ] || { echo "FAIL: the disc menu stayed on screen ($left band pixels)"; exit 1; }

want "$(ask freeze_check)" '"paused":0'
want "$(ask cd_reinsert)" '"ok":true'
lid_closes "cd_reinsert"
want "$(ask disc_tray_log)" '"origin":"debug_reinsert","requested":0,"from":1,"to":1,"result":"ok"'

stats=$(ask audio_stats)
host_frames=$(echo "$stats" | sed -n 's/.*"name":"host","frames":\([0-9]*\).*/\1/p')
[ "${host_frames:-0}" -gt 0 ] || { echo "FAIL: no host output frames: $stats"; exit 1; }
want "$stats" '"out":{"active":1'

close_window
echo "PASS: disc_select, the runtime disc menu and cd_reinsert changed the disc through the tray; the menu showed; sound went out"
