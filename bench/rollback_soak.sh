#!/bin/sh
# Three rollback seats of the demo on loopback over a 90 ms link that loses
# 5% (each seat's own link simulator), every pad taking a new random word
# every few ticks from the first tick on, for SEEDS seeds one after the
# other. Each seed passes when all three seats end with status 0 on the same
# last digest, the same state of the last tick, the same picture and no
# divergence said on the way, or all
# end with a non-zero status and a desync or leaving reason; the line of
# each seed and the count of passes are printed, and the exit status is
# non-zero when a seed failed; the seats' logs of a failed seed are kept in
# KEEP (default /tmp); FIRST names the first seed (default 1), so two runs
# may share the seeds between them. The match test suite runs two of these
# seeds.
#   bench/rollback_soak.sh [build-dir] [seeds] [frames] [ticks-per-word]
set -u
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
build=$(cd "${1:-build/test}" && pwd)
seeds=${2:-20}
frames=${3:-600}
period=${4:-4}
keep=${KEEP:-/tmp}
first=${FIRST:-1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
base=$((39000 + ($$ % 200) * 8))
passed=0
holds="ffef ffbf ff7f"

for seed in $(seq "$first" $((first + seeds - 1))); do
  pids=""
  slot=0
  for hold in $holds; do
    home="$tmp/$seed/seat$slot"
    mkdir -p "$home"
    peer=""
    [ "$slot" -gt 0 ] && peer="--net-peer 127.0.0.1:$base"
    # shellcheck disable=SC2086
    (cd "$home" && env -u DISPLAY XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
      XDG_CONFIG_HOME="$home/config" KELVANE_CONFIG_DIR="$home/config" KELVANE_EXIT_AFTER_FRAMES="$frames" \
      KELVANE_EXIT_SHOT="$home/shot.png" PSX_NET_SLOTS=3 PSX_NET_MODE=rollback PSX_HOLD_PADS="$hold" \
      PSX_HOLD_PADS_RANDOM="$seed:$period" RNET_SIM_LATENCY_MS=90 RNET_SIM_LOSS_PCT=5 RNET_SIM_SEED="$seed" \
      timeout 900 "$build/host/kelvane" --headless --demo --netplay --net-slot "$slot" \
      --net-bind "127.0.0.1:$((base + slot))" --net-delay 5 $peer >"$home/log" 2>&1
      echo "$?" >"$home/status") &
    pids="$pids $!"
    slot=$((slot + 1))
  done
  # shellcheck disable=SC2086
  wait $pids
  line="seed $seed:"
  statuses="" digests="" finals="" shots="" diverge=0 reasons=0
  for slot in 0 1 2; do
    home="$tmp/$seed/seat$slot"
    st=$(cat "$home/status")
    dig=$(grep 'kelvane: rb live dig' "$home/log" | tail -1 | sed 's/.* sim=\([0-9]*\) core=\([0-9a-f]*\).*/\1:\2/')
    # The state each seat ended on at the limit, once every seat had it.
    final=$(sed -n 's/.*netplay end at the frame limit: tick \([0-9]*\) is final on every seat (core=\([0-9a-f]*\).*/\1:\2/p' \
      "$home/log" | tail -1)
    statuses="$statuses $st"
    digests="$digests $dig"
    finals="$finals ${final:-none}"
    shots="$shots $( [ -f "$home/shot.png" ] && cksum <"$home/shot.png" | cut -d' ' -f1)"
    diverge=$((diverge + $(grep -c 'DIVERGE' "$home/log")))
    grep -q 'netplay DESYNC\|the match ends' "$home/log" && reasons=$((reasons + 1))
    line="$line seat$slot=$st/$dig/end=${final:-none}"
  done
  ok=0
  set -- $digests
  d0=${1:-}
  set -- $finals
  f0=${1:-}
  set -- $shots
  s0=${1:-}
  if [ "$statuses" = " 0 0 0" ] && [ "$diverge" -eq 0 ] && [ "$digests" = " $d0 $d0 $d0" ] &&
    [ "$f0" != none ] && [ "$finals" = " $f0 $f0 $f0" ] && [ "$shots" = " $s0 $s0 $s0" ]; then
    ok=1
  elif ! echo "$statuses" | grep -q ' 0'; then
    [ "$reasons" -eq 3 ] && ok=1
  fi
  # How long the host, at the limit first, relayed for its guests.
  waited=$(sed -n 's/.*the host relayed for its guests \([0-9]*\) ms.*/\1/p' "$tmp/$seed/seat0/log" | tail -1)
  line="$line host-wait=${waited:-none}ms"
  [ "$ok" -eq 1 ] && passed=$((passed + 1))
  # The seats' logs outlive the run when it failed or ended early: such a
  # seed is read from them.
  kept="$keep/rollback_soak_seed$seed"
  if [ "$ok" -eq 1 ] && [ "$statuses" = " 0 0 0" ]; then
    echo "$line ok"
  elif [ "$ok" -eq 1 ]; then
    rm -rf "$kept" && mkdir -p "$keep" && cp -r "$tmp/$seed" "$kept"
    echo "$line ok, ended early on every seat with a reason (logs in $kept)"
  else
    rm -rf "$kept" && mkdir -p "$keep" && cp -r "$tmp/$seed" "$kept"
    echo "$line FAILED (divergence lines: $diverge; logs in $kept)"
  fi
  base=$((base + 4))
done
echo "rollback soak: $passed of $seeds seeds passed (3 seats, 90 ms, 5% loss, a new pad word every $period ticks)"
[ "$passed" -eq "$seeds" ]
