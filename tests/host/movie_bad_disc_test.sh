#!/usr/bin/env bash
# The movie player on a disc whose XA audio claims 8-bit samples, made by
# the movie disc tool from the movie disc's own file system. The drive
# cannot play 8-bit XA: it skips every audio sector with a trace entry
# naming the coding and hands none of them to the player, so the movie
# shows all its frames over silence, and track 2's tone follows; the
# program runs on to the disc swap.
#   movie_bad_disc_test.sh <kelvane> <kelvane-debug> <movie disc tool> <movie1 file system image> \
#                          <movie disc folder> <scratch folder>
set -euo pipefail
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
kelvane=$1 kd=$2 tool=$3 iso=$4 discs=$5 dir=$6
rm -rf "$dir" && mkdir -p "$dir/data" "$dir/config" "$dir/state" "$dir/run" "$dir/disc"
export XDG_DATA_HOME=$dir/data XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/run KELVANE_CONFIG_DIR=$dir/config
unset KELVANE_EXIT_AFTER_FRAMES KELVANE_EXIT_SHOT PSX_OVERLAY
log=$dir/play.log
fail() { echo "FAIL: $*"; [ -f "$log" ] && tail -40 "$log"; exit 1; }

"$tool" build "$iso" "$dir/disc/movie1.bin" "$dir/disc/movie1_02.bin" "$dir/disc/movie1.cue" --xa-8bit ||
  fail "the disc tool did not make the 8-bit disc"
sed "s|\"[^\"]*/movie1\.cue\"|\"$dir/disc/movie1.cue\"|" "$discs/game.toml" >"$dir/game.toml"
grep -qF "$dir/disc/movie1.cue" "$dir/game.toml" || fail "game.toml does not name the 8-bit disc"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$dir/sound.raw KELVANE_EXIT_AFTER_FRAMES=300 \
  "$kelvane" --no-launcher --game "$dir/game.toml" --debug-port "$port" >"$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  grep -qF "tty: MOVIE: tables sent" "$log" && break
  kill -0 $pid 2>/dev/null || fail "the program ended before the movie"
  sleep 0.1
done
grep -qF "tty: MOVIE: tables sent" "$log" || fail "the movie never started"
# Mid-movie: the drive's sector history holds the audio sectors, one in
# eight, coded 0x11 (8-bit, stereo) and neither played nor handed over;
# the register polling fills most of the trace ring, but its newest part
# still shows sectors skipped for their coding, none played as XA. That
# part spans only a few sectors, so the look is repeated while the movie
# streams until it holds an audio sector.
check() {
  "$kd" --port "$port" cdrom_sector_history count=256 >"$dir/sectors.json" || fail "cdrom_sector_history did not answer"
  "$kd" --port "$port" cdrom_trace_dump count=65536 >"$dir/trace.json" || fail "cdrom_trace_dump did not answer"
  python3 - "$dir/sectors.json" "$dir/trace.json" <<'PY'
import json, sys
sectors = json.load(open(sys.argv[1]))["entries"]
audio = [e for e in sectors if int(e["xa_submode"], 16) & 0x64 == 0x64]
lbas = sorted(e["lba"] for e in audio)
print("sectors", len(sectors), "audio", len(audio))
ok = all(e["xa_coding"] == "0x11" and not e["data_delivered"] and not e["xa_audio_delivered"]
                             for e in audio)
ok = ok and all(b - a == 8 for a, b in zip(lbas, lbas[1:]))
entries = json.load(open(sys.argv[2]))["entries"]
skipped = [e for e in entries if e["kind"] == "xa_unsupported"]
played = [e for e in entries if e["kind"] == "xa_audio"]
print("traced: skipped", len(skipped), "played", len(played))
ok = ok and not played and all(e["addr"] == "0x00000011" for e in skipped)
sys.exit(1 if not ok else 0 if skipped and len(audio) >= 3 else 3)
PY
}
for try in $(seq 8); do
  rc=0
  check || rc=$?
  [ $rc -eq 3 ] || break
  grep -qF "tty: MOVIE: shown" "$log" && break
done
[ $rc -eq 0 ] || fail "the 8-bit sectors were not skipped as they should be (check $rc, look $try)"
wait $pid || fail "the run ended with $?"
trap - EXIT
for line in "MOVIE: shown 30 frames" "MOVIE: playing track 2" "MOVIE: insert disc 2"; do
  grep -qF "tty: $line" "$log" || fail "no '$line' from the player"
done
! grep -q "tty: MOVIE: missed frame" "$log" || fail "the player missed frames"

# What the player heard (signed 16-bit stereo at 44,100 Hz): nothing at all
# until track 2's tone (441 Hz), and never the 1 kHz tone the sectors hold.
python3 - "$dir/sound.raw" <<'PY' || fail "the movie was not silent"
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
    seq.append("x" if xa > 100 and xa > 4 * cd else "c" if cd > 100 and cd > 4 * xa else "." if max(xa, cd) <= 100 else "?")
text = "".join(seq)
print("by quarter second:", text)
first_cd = text.find("c")
# The block before the first tone block may hold the tone's first few
# milliseconds (too little power to count as tone): the quiet part ends
# one block earlier.
quiet = left[: (first_cd - 1) * block] if first_cd > 0 else left
peak = max((abs(v) for v in quiet), default=0)
print("peak before track 2:", peak)
sys.exit(0 if first_cd >= 4 and "x" not in text and text.count("c") >= 4 and peak < 64 else 1)
PY
rm -f "$dir/sound.raw" "$dir/trace.json"
echo "ok"
