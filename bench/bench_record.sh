# Sourced by the benchmark scripts: bench_record TITLE MEASURED GOAL MET
# adds one line to the table make bench prints at its end (the file
# KELVANE_BENCH_FIGURES names; nothing when unset). MET is yes, no or
# "not judged"; GOAL reads ">= 20" or "<= 0.5".
bench_record() {
  [ -n "${KELVANE_BENCH_FIGURES:-}" ] || return 0
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$KELVANE_BENCH_FIGURES"
}

# bench_judge TITLE VALUE UNIT OP GOAL: records VALUE UNIT against OP GOAL
# (OP is >= or <=) and prints "" when met, else "  BELOW GOAL" (>=) or
# "  ABOVE GOAL" (<=), for the script's own line.
bench_judge() {
  met=$(awk -v v="$2" -v op="$4" -v g="$5" 'BEGIN { print ((op == ">=" ? v >= g : v <= g) ? "yes" : "no") }')
  bench_record "$1" "$2 $3" "$4 $5" "$met"
  if [ "$met" = no ]; then
    if [ "$4" = ">=" ]; then echo "  BELOW GOAL"; else echo "  ABOVE GOAL"; fi
  fi
}

# bench_cg_cycles OUT: the estimated cycles of the first thread of a
# callgrind run with --cache-sim=yes whose --callgrind-out-file was OUT
# (OUT-01 when threads were kept apart): instructions + 10 per first-level
# miss + 100 per last-level miss. Nothing, and status 1, when there is no
# such output.
bench_cg_cycles() {
  f=$(ls "$1"-01 2>/dev/null || ls "$1" 2>/dev/null) || return 1
  awk '/^events:/ { for (i = 2; i <= NF; i++) ev[i - 1] = $i }
       /^(summary|totals):/ { for (i = 2; i <= NF; i++) v[ev[i - 1]] = $i }
       END { c = v["Ir"] + 10 * (v["I1mr"] + v["D1mr"] + v["D1mw"]) + 100 * (v["ILmr"] + v["DLmr"] + v["DLmw"])
             if (c > 0) printf "%.0f\n", c }' "$f"
}
