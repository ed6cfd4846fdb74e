#!/usr/bin/env bash
# The movie disc pair in the real program, headless:
#  - disc 1 as CUE/BIN and as CHD plays through: the player's TTY shows every
#    stage (tables, the switch to 24-bit, all frames, track 2), a read in
#    track 2's pregap hands over a sector of zeros with no error and Play
#    from there starts the track (read and play bits), the devices
#    line counts the macroblocks decoded and the exit picture is saved;
#  - SDL's disk audio driver takes what the player hears: the XA tone under
#    the movie, then track 2's CD-DA tone (a Goertzel filter in Python);
#  - with a debug client: mdec_state and spu_status while the player waits
#    for disc 2, disc_select n=2 (origin "debug_select") lets it read disc
#    2's marker, a save state lands in disc 2's slot scope, and the runtime
#    disc menu puts disc 1 back (origin "menu");
#  - the present ring misses the three frames held at the 24-bit switch;
#  - a state saved mid-read and loaded: the drive's boost ends after its
#    180 vblanks and the movie plays on;
#  - a swap while the movie streams: the player waits for the new disc and
#    reads it, the program running on.
#   movie_disc_test.sh <kelvane> <kelvane-debug> <movie disc folder> <scratch folder>
set -euo pipefail
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
kelvane=$1 kd=$2 discs=$3 dir=$4
rm -rf "$dir" && mkdir -p "$dir/data" "$dir/config" "$dir/state" "$dir/run"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run KELVANE_CONFIG_DIR=$dir/config \
  SDL_AUDIODRIVER=dummy
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY
fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && tail -40 "$log"; exit 1; }
# want <text> <file>: the file holds the text.
want_in() { grep -qF -- "$1" "$2" || fail "no '$1' in $2"; }

# The CUE, CHD and sound runs are independent: they run side by side, each
# with folders of its own, and are judged one by one once each has ended.
declare -A run_pid
# own_folders <name> <command...>: the command with the run's own folders.
own_folders() {
  local home=$dir/$1
  shift
  mkdir -p "$home/data" "$home/config" "$home/state" "$home/run"
  XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/run KELVANE_CONFIG_DIR=$home/config "$@"
}
for form in cue chd; do
  sed "s|movie1\.cue|movie1.$form|" "$discs/game.toml" >"$dir/game_$form.toml"
  KELVANE_EXIT_AFTER_FRAMES=420 KELVANE_EXIT_SHOT=$dir/shot_$form.png \
    own_folders "$form" "$kelvane" --headless --game "$dir/game_$form.toml" >"$dir/play_$form.log" 2>&1 &
  run_pid[$form]=$!
done
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$dir/sound.raw KELVANE_EXIT_AFTER_FRAMES=300 \
  own_folders sound "$kelvane" --no-launcher --game "$discs/game.toml" >"$dir/sound.log" 2>&1 &
run_pid[sound]=$!
trap 'kill "${run_pid[@]}" 2>/dev/null || true' EXIT
for form in cue chd; do
  log=$dir/play_$form.log
  status=0
  wait "${run_pid[$form]}" || status=$?
  [ "$status" -eq 0 ] || fail "the $form run ended with $status"
  want_in "movie1.$form" "$log"
  for line in "MOVIE: tables sent, 30 frames" "MOVIE: 24-bit" "MOVIE: shown 30 frames" "MOVIE: playing track 2" \
              "MOVIE: pregap read int 1, 0 bytes set" "MOVIE: pregap play int 3 stat 0x82" "MOVIE: insert disc 2"; do
    want_in "tty: $line" "$log"
  done
  # All 30 frames shown, none missed: 300 macroblocks each.
  ! grep -q "tty: MOVIE: missed frame" "$log" || fail "the $form run missed frames"
  mbs=$(sed -n "s/.*mdec \([0-9]*\) macroblocks.*/\1/p" "$log")
  [ "${mbs:-0}" -eq 9000 ] || fail "the $form run decoded ${mbs:-no} macroblocks, not 9000"
  [ -s "$dir/shot_$form.png" ] || fail "no exit picture for the $form run"
done
cmp -s "$dir/shot_cue.png" "$dir/shot_chd.png" || fail "CUE and CHD runs end on different pictures"

# What the player hears, from SDL's disk audio driver (signed 16-bit stereo
# at 44,100 Hz): the XA tone (1 kHz) under the movie, then track 2's CD-DA
# tone (441 Hz), each told by a Goertzel filter over quarter seconds.
log=$dir/sound.log
status=0
wait "${run_pid[sound]}" || status=$?
[ "$status" -eq 0 ] || fail "the sound run ended with $status"
python3 - "$dir/sound.raw" <<'PY' || fail "the tones are not where they belong"
import math, struct, sys
data = open(sys.argv[1], "rb").read()
left = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 4 * 4])[0::2]
rate, block = 44100, 44100 // 4
def power(x, hz):
    c = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + c * s1 - s2, s1
    return math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / len(x)
seq = []
for i in range(0, len(left) - block, block):
    xa, cd = power(left[i : i + block], 1000), power(left[i : i + block], 441)
    if max(xa, cd) > 100:
        seq.append("x" if xa > 4 * cd else "c" if cd > 4 * xa else "?")
text = "".join(seq)
print("tones by quarter second:", text)
# XA for at least a second, then CD-DA for at least a second, never XA again.
first_cd = text.find("c")
ok = text[: max(first_cd, 0)].count("x") >= 4 and first_cd > 0 and text.count("c") >= 4 and "x" not in text[first_cd:]
sys.exit(0 if ok else 1)
PY
rm -f "$dir/sound.raw"

# The swap, driven by a client.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
log=$dir/swap.log
KELVANE_EXIT_AFTER_FRAMES=20000 "$kelvane" --headless --game "$discs/game.toml" --debug-port "$port" >"$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
ask() { "$kd" --port "$port" "$@"; }
want() {
  local reply=$1
  shift
  for t in "$@"; do
    case "$reply" in *"$t"*) ;; *) fail "no '$t' in: $reply" ;; esac
  done
}
wait_tty() {
  for _ in $(seq 600); do
    grep -qF -- "tty: $1" "$log" && return 0
    kill -0 $pid 2>/dev/null || fail "the program ended before '$1'"
    sleep 0.1
  done
  fail "the player never printed '$1'"
}
wait_tty "MOVIE: insert disc 2"
# The present ring frozen first (see the hold's frames below): every client
# started before it lets a slow machine present on and push the hold's
# frames out of the ring.
want "$(ask capture_mark op=mark)" '"ok":true'
# The player's last data read was the one in track 2's pregap: the drive's
# newest sector lies in the 150 sectors after track 1, with no Mode 2
# header, and was handed over as data.
t1=$(($(stat -c %s "$discs/movie1.bin") / 2352))
ask cdrom_sector_history count=1 | python3 -c '
import json, sys
e = json.load(sys.stdin)["entries"][0]
t1 = int(sys.argv[1])
sys.exit(0 if t1 <= e["lba"] < t1 + 150 and e["raw_mode"] == "0x00" and e["data_delivered"] == 1 else 1)' "$t1" ||
  fail "the pregap read is not the drive's newest sector: $(ask cdrom_sector_history count=1)"
# The switch to 24-bit empties the display range for a moment: the three
# vblanks after it present nothing (the held picture stays), so the
# present ring misses exactly those three frames, one after another, and
# no other frame. The ring is frozen while it is searched: on a slow
# machine the program presents on meanwhile and the oldest frames, the
# hold's among them, would leave the ring under the search.
ring=$(ask present_image_ring_stats)
oldest=$(echo "$ring" | sed -n 's/.*"oldest":\([0-9]*\).*/\1/p')
newest=$(echo "$ring" | sed -n 's/.*"newest":\([0-9]*\).*/\1/p')
count=$(echo "$ring" | sed -n 's/.*"count":\([0-9]*\).*/\1/p')
seq_lo=$(echo "$ring" | sed -n 's/.*"oldest_sequence":\([0-9]*\).*/\1/p')
[ $((newest - oldest + 1 - count)) -eq 3 ] || fail "the present ring misses $((newest - oldest + 1 - count)) frames, not 3: $ring"
# (asked again when a busy machine leaves a reply empty)
frame_of() {
  local f=""
  for _ in 1 2 3 4 5; do
    f=$(ask present_image_ring_get "sequence=$1" "path=ring/s$1.png" | sed -n 's/.*"frame":\([0-9]*\).*/\1/p')
    [ -n "$f" ] && break
    sleep 0.2
  done
  echo "${f:--1}"
}
# The first sequence whose frame is past its place: the frame after the gap.
lo=$seq_lo hi=$((seq_lo + count - 1))
while [ "$lo" -lt "$hi" ]; do
  mid=$(((lo + hi) / 2))
  if [ "$(frame_of $mid)" -eq $((oldest + mid - seq_lo)) ]; then lo=$((mid + 1)); else hi=$mid; fi
done
after=$(frame_of "$lo")
first_held=$((after - 3))
[ "$(frame_of $((lo - 1)))" -eq $((first_held - 1)) ] ||
  fail "the frames around the hold are not one gap of 3: sequence $lo shows frame $after, $((lo - 1)) $(ask present_image_ring_get "sequence=$((lo - 1))" "path=ring/last.png")"
want "$(ask capture_mark op=release)" '"ok":true'
# The last decode was a whole frame; the SPU's output has carried the CD
# audio (XA, then track 2: no voice plays), at the tones' level.
want "$(ask mdec_state)" '"ok":true' '"decode_macroblocks":300'
spu=$(ask spu_status)
want "$spu" '"ok":true' '"key_on_count":0'
heard=$(echo "$spu" | sed -n 's/.*"nonzero_frames":\([0-9]*\).*/\1/p')
peak=$(echo "$spu" | sed -n 's/.*"peak":\([0-9]*\).*/\1/p')
[ "${heard:-0}" -gt 44100 ] && [ "${peak:-0}" -gt 4000 ] || fail "the SPU carried no CD audio: $spu"
want "$(ask disc_select n=2)" '"ok":true' '"selected":2'
wait_tty "MOVIE: marker MOVIE DISC 2"
want "$(ask disc_tray_log)" '"origin":"debug_select","requested":2,"from":1,"to":2,"result":"ok"'
want "$(ask savestate op=save slot=3)" '"ok":true'
for _ in $(seq 100); do
  [ -n "$(find "$dir" -name '*_disc2*slot03*' -print -quit)" ] && break
  sleep 0.1
done
[ -n "$(find "$dir" -name '*_disc2*slot03*' -print -quit)" ] || fail "the state of disc 2 is not in its slot scope"
want "$(ask runtime_menu op=open)" '"ok":true' '"open":true' '"mounted":2'
want "$(ask runtime_menu op=select n=1)" '"ok":true' '"selected":1'
want "$(ask runtime_menu op=insert)" '"ok":true' '"open":false' '"mounted":1'
want "$(ask disc_tray_log)" '"origin":"menu","requested":1,"from":2,"to":1,"result":"ok"'
kill $pid
wait $pid 2>/dev/null || true

num() { sed -n "s/.*\"$1\":\([0-9-]*\).*/\1/p"; }
# The word at 0x80000F84: the frames the player has shown.
shown() { ask read_ram addr=0x80000F84 len=4 | sed -n 's/.*"hex":"\(..\)\(..\)\(..\)\(..\)".*/0x\4\3\2\1/p'; }
start_run() {
  log=$dir/$1.log
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  KELVANE_EXIT_AFTER_FRAMES=20000 "$kelvane" --headless --game "$discs/game.toml" --debug-port "$port" >"$log" 2>&1 &
  pid=$!
}
stop_run() {
  kill $pid
  wait $pid 2>/dev/null || true
}

# A state saved while the movie streams and loaded again: the drive's boost
# after the load counts down one a vblank from 180 to its end, and the
# movie plays on from the saved frame to the end, with none missed.
start_run state
wait_tty "MOVIE: tables sent"
for _ in $(seq 600); do [ $(($(shown))) -ge 4 ] && break; sleep 0.05; done
[ $(($(shown))) -ge 4 ] && [ $(($(shown))) -lt 20 ] || fail "no save point inside the movie (shown $(shown))"
want "$(ask savestate op=save slot=4)" '"ok":true'
for _ in $(seq 100); do
  [ -n "$(find "$dir" -name '*_disc1*slot04*' -print -quit)" ] && break
  sleep 0.1
done
[ -n "$(find "$dir" -name '*_disc1*slot04*' -print -quit)" ] || fail "the state of disc 1 was not saved"
want "$(ask savestate op=load slot=4)" '"ok":true'
for _ in $(seq 200); do
  cd_state=$(ask cdrom_state)
  boost=$(echo "$cd_state" | num load_boost_vblanks)
  [ "${boost:-0}" -gt 0 ] && break
  sleep 0.02
done
from=$(ask frame | num frame)
[ "${boost:-0}" -gt 0 ] && [ "$boost" -le 180 ] || fail "no boost after the load: $cd_state"
for _ in $(seq 600); do
  left=$(ask cdrom_state | num load_boost_vblanks)
  [ "$left" -eq 0 ] && break
  [ "$left" -le "$boost" ] || fail "the boost rose again ($left after $boost)"
  sleep 0.05
done
to=$(ask frame | num frame)
[ "$left" -eq 0 ] || fail "the boost never ended"
[ $((to - from)) -ge $((boost - 2)) ] || fail "the boost of $boost vblanks ended after $((to - from)) frames"
wait_tty "MOVIE: shown 30 frames"
! grep -q "tty: MOVIE: missed frame" "$log" || fail "frames missed after the load"
stop_run

# Disc 2 put in while the movie streams: the lid opens under the read, the
# player stops the movie and waits for the disc, then reads disc 2's
# marker; the program runs on all the while.
start_run midread
wait_tty "MOVIE: tables sent"
for _ in $(seq 600); do [ $(($(shown))) -ge 4 ] && break; sleep 0.05; done
want "$(ask disc_select n=2)" '"ok":true' '"selected":2'
wait_tty "MOVIE: lid opened during the movie"
at=$(ask frame | num frame)
wait_tty "MOVIE: marker MOVIE DISC 2"
[ "$(ask frame | num frame)" -gt "$at" ] || fail "the program stopped after the swap"
! grep -q "tty: MOVIE: shown" "$log" || fail "the movie claimed an end it never reached"
stop_run
trap - EXIT
echo "PASS: the movie disc played from CUE and CHD with its XA and CD-DA tones and held the picture at the 24-bit switch; disc_select and the runtime menu swapped the pair, also under a read; a state loaded mid-read ended its boost"
