#!/bin/sh
# The slowest entries of the last ctest run, slowest first, from the log
# ctest keeps of it (a test that failed once and ran again is listed twice),
# and the test time of the whole run.
#   scripts/slowest_tests.sh [LastTest.log] [count]
# With --costs, the lines of tests/entry_costs.txt instead: every entry of
# 10 s or more, its seconds and its name (the time of its last run).
#   scripts/slowest_tests.sh --costs [LastTest.log]
costs=
if [ "$1" = --costs ]; then
  costs=1
  shift
fi
log=${1:-Testing/Temporary/LastTest.log}
count=${2:-20}
[ -f "$log" ] || exit 0
times=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; next }
  /^Test time = / { printf "%9.2f s  %s\n", $4, name }' "$log")
[ -n "$times" ] || exit 0
if [ -n "$costs" ]; then
  echo "$times" | awk '{ t = $1; sub(/^ *[0-9.]+ s  /, ""); last[$0] = t }
    END { for (n in last) if (last[n] >= 10) printf "%d %s\n", last[n] + 0.5, n }' | sort -k1,1rn -k2
  exit 0
fi
echo "the $count slowest entries:"
echo "$times" | sort -rn | head -n "$count"
echo "$times" | awk '{ t += $1 } END { printf "%d entries, %.0f s of test time in all\n", NR, t }'
