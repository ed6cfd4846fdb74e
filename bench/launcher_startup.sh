#!/bin/sh
# Start-up to the launcher's first frame, from the program's entry
# ("host:main_enter") to "kxl:first_frame" on its boot-timing marks, as a
# multiple of a 16.7 ms frame, with the disc auto-scan's share: the real
# program under Xvfb (llvmpipe), an empty HOME, the median of RUNS runs. The
# launcher renders its frames off-screen and quits after its screenshot.
# Then the codegen host's fill of the launcher's record
# ("host:codegen_apply_*"): its share of the same start-up without a port
# project (at most 1%), and with a synthetic one (printed).
#   bench/launcher_startup.sh [build-dir] [runs]
set -eu
# The program's developer lines (counters, console text) are read here.
export PSX_VERBOSE="${PSX_VERBOSE-1}"
. "$(dirname "$0")/bench_record.sh"
build=$(cd "${1:-build/release}" && pwd)
runs=${2:-5}
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "launcher start-up: no xvfb-run; skipped"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/port/kelvane"
printf '[game]\nname = "Zephrun"\n' >"$tmp/port/game.toml"
printf 'import sys\nsys.exit(0)\n' >"$tmp/port/kelvane/kelvane_cli.py"

# One run's "total scan apply" in milliseconds; with an argument, the port
# project it names is found.
one_run() {
  log=$(cd "$tmp" && HOME="$tmp/home" KELVANE_CONFIG_DIR="$tmp/config" XDG_STATE_HOME="$tmp/state" \
    XDG_DATA_HOME="$tmp/data" SDL_AUDIODRIVER=dummy PSX_LAUNCHER_BOOT_TIMING=1 KXL_SCREENSHOT="$tmp/shot.png" \
    ZEPHRUNPORT_PROJECT_ROOT="${1:-}" xvfb-run -a -s "-screen 0 1280x800x24" "$build/host/kelvane" 2>&1 >/dev/null) || true
  echo "$log" | awk '
    /\[boot-timing\]/ { t[$NF] = $2 }
    END {
      if (!("kxl:first_frame" in t)) exit 1
      scan = ("kxl:autoscan_end" in t) ? t["kxl:autoscan_end"] - t["kxl:autoscan_begin"] : 0
      apply = ("host:codegen_apply_end" in t) ? t["host:codegen_apply_end"] - t["host:codegen_apply_begin"] : 0
      printf "%.3f %.3f %.3f\n", t["kxl:first_frame"] - t["host:main_enter"], scan, apply
    }'
}

i=0
: >"$tmp/runs"
while [ "$i" -lt "$runs" ]; do
  one_run >>"$tmp/runs" || { echo "launcher start-up: the launcher showed no frame" >&2; exit 1; }
  i=$((i + 1))
done
sort -n "$tmp/runs" | awk -v n="$runs" -v goal=30 '
  { total[NR] = $1; scan[NR] = $2 }
  END {
    m = int((n + 1) / 2)
    x = total[m] / 16.7
    printf "%-34s %-22s %-26s <= %d%s\n", "launcher start-up to first frame", sprintf("%.1f x 16.7 ms", x),
           sprintf("scan %.1f ms (%.0f%%)", scan[m], total[m] > 0 ? 100 * scan[m] / total[m] : 0), goal,
           x <= goal ? "" : "  ABOVE GOAL"
    printf "%-34s %s\n", "", "(a bare SDL window, GL context and first UI frame: 10-17)"
  }' | tee "$tmp/startup_line"
x=$(sed -n 's/.* \([0-9.]*\) x 16.7 ms.*/\1/p' "$tmp/startup_line")
bench_record "launcher start-up to first frame" "${x:-?} x 16.7 ms" "<= 30" \
  "$(awk -v x="${x:-1e9}" 'BEGIN { print (x <= 30) ? "yes" : "no" }')"
# The codegen fill: the median of each set's shares.
: >"$tmp/runs_port"
i=0
while [ "$i" -lt "$runs" ]; do
  one_run "$tmp/port" >>"$tmp/runs_port" || { echo "launcher start-up: no frame with a port project" >&2; exit 1; }
  i=$((i + 1))
done
share() { awk '{ printf "%.6f %.3f\n", ($1 > 0 ? $3 / $1 : 0), $3 }' "$1" | sort -n | awk -v n="$runs" '
  { s[NR] = $1; ms[NR] = $2 } END { m = int((n + 1) / 2); printf "%.6f %.3f\n", s[m], ms[m] }'; }
set -- $(share "$tmp/runs")
printf "%-34s %-22s %-26s <= 0.01%s\n" "codegen set-up fill, no project" "$(printf '%.4f of start-up' "$1")" \
  "($(printf '%.3f' "$2") ms)" "$(bench_judge "codegen set-up fill, no project" "$(printf '%.4f' "$1")" "of start-up" "<=" 0.01)"
set -- $(share "$tmp/runs_port")
printf "%-34s %-22s %s\n" "codegen set-up fill, with project" "$(printf '%.4f of start-up' "$1")" \
  "($(printf '%.3f' "$2") ms)"
