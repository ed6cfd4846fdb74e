#!/usr/bin/env bash
# Boot again, as a player does it: the program runs the kernel test disc in
# a window on a virtual X display, the reset key (F5) returns to the lobby
# and the same disc boots a second time in the same window. The picture
# once the program has finished is the same both times, the save file the
# first run wrote was on disk when the second run began, and the freeze
# watchdog took the reset for what it is (no dump of a wedged guest).
#   boot_again_test.sh <kelvane> <disc.cue> <scratch folder>
set -euo pipefail
kelvane=$1 disc=$2 dir=$3
for tool in Xvfb xdotool xwd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
rm -rf "$dir" && mkdir -p "$dir/cards" "$dir/data"
log=$dir/kelvane.log

# A display of our own.
. "$(dirname "$0")/window_test_lib.sh"
start_x_display "$dir"

# The X and D-Bus client libraries leave allocations behind at exit, which
# a sanitizer build would report as leaks of ours; leak checking of the
# program itself is done by the headless tests.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
XDG_DATA_HOME=$dir/data SDL_AUDIODRIVER=dummy "$kelvane" --no-launcher --disc "$disc" --memcard-dir "$dir/cards" \
  --diag-dir "$dir/diag" --window-title KelvaneBootAgain >"$log" 2>&1 &
pid=$!

wait_for 1 "tty: KTR1 pass=40 fail=0" 120
win=$(xdotool search --sync --name KelvaneBootAgain | head -1)
sleep 0.5  # a few presented frames of the finished picture
xwd -id "$win" -silent >"$dir/first.xwd"
# The finished program shows a full-screen colour, not a black window.
[ "$(tr -d '\000' <"$dir/first.xwd" | wc -c)" -gt 100000 ] || { echo "FAIL: the window shows no picture"; exit 1; }

xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key F5
wait_for 1 "again (boot 2)" 20
# The reset published the card: the save of the first run is in the file.
grep -q -a KELVTEST "$dir/cards/card1.mcd" || { echo "FAIL: the card file lacks the first run's save"; exit 1; }

wait_for 2 "tty: KTR1 pass=40 fail=0" 120
win2=$(xdotool search --sync --name KelvaneBootAgain | head -1)
[ "$win2" = "$win" ] || { echo "FAIL: the window changed ($win -> $win2)"; exit 1; }
sleep 0.5
xwd -id "$win" -silent >"$dir/second.xwd"
cmp -s "$dir/first.xwd" "$dir/second.xwd" || { echo "FAIL: the second run's picture differs from the first's"; exit 1; }

close_window
grep -q -a KELVTEST "$dir/cards/card1.mcd" || { echo "FAIL: the card file lacks the save"; exit 1; }
[ "$(grep -c -F 'start-up took' "$log")" -eq 2 ] || { echo "FAIL: expected two boots"; cat "$log"; exit 1; }
# The reset held the guest on purpose: the freeze watchdog wrote no dump of
# a wedged guest for it. (A busy machine's slow frames are a dump of their
# own kind, about the machine, not the reset.)
for dump in "$dir/diag"/psx_freeze_dump_*; do
  [ -e "$dump" ] || continue
  grep -q '"wedge_kind_name":"slow_frames"' "$dump" && continue
  echo "FAIL: the reset left a freeze dump:"; ls "$dir/diag"; grep '"wedge_kind_name"' "$dump"; exit 1
done
echo "PASS: booted twice in one window, same picture, save on disk, no freeze dump of a wedged guest"
