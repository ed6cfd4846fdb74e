// One line of the table `make bench` prints at its end: every program that
// judges a figure against its goal hands it here as well as printing it its
// own way. bench/run_benches.sh names the file in KELVANE_BENCH_FIGURES and
// prints the gathered lines once every program has run; run alone, a
// program prints its report and records nothing.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>

// What a figure line says of its goal.
enum BenchVerdict : int { BENCH_NOT_MET = 0, BENCH_MET = 1, BENCH_NOT_JUDGED = 2 };

// title: what was measured; measured: the figure with its unit ("12.9 x 60
// Hz"); goal: ">= 20" or "<= 0.5".
inline void bench_record(const char* title, const char* measured, const char* goal, BenchVerdict verdict) {
  const char* path = std::getenv("KELVANE_BENCH_FIGURES");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  static const char* const kVerdicts[] = {"no", "yes", "not judged"};
  std::fprintf(f, "%s\t%s\t%s\t%s\n", title, measured, goal, kVerdicts[verdict]);
  std::fclose(f);
}

// A figure with a lower bound (at_most false) or an upper bound, recorded
// as "<value> <unit>" against ">= goal" or "<= goal" with its verdict.
inline void bench_record_bound(const char* title, double value, const char* unit, bool at_most, double goal,
                               BenchVerdict verdict) {
  char measured[96], bound[32];
  std::snprintf(measured, sizeof measured, "%.4g %s", value, unit);
  std::snprintf(bound, sizeof bound, "%s %g", at_most ? "<=" : ">=", goal);
  bench_record(title, measured, bound, verdict);
}

// bench_record_bound judged by the bound: returns whether it was met.
inline bool bench_record_value(const char* title, double value, const char* unit, bool at_most, double goal) {
  const bool met = at_most ? value <= goal : value >= goal;
  bench_record_bound(title, value, unit, at_most, goal, met ? BENCH_MET : BENCH_NOT_MET);
  return met;
}

// bench_record_value, returning the mark for the program's own line: ""
// when met, else "  BELOW GOAL" for a lower bound or "  ABOVE GOAL".
inline const char* bench_mark(const char* title, double value, const char* unit, bool at_most, double goal) {
  if (bench_record_value(title, value, unit, at_most, goal)) return "";
  return at_most ? "  ABOVE GOAL" : "  BELOW GOAL";
}

// Whether a GL_RENDERER string names a software rasteriser (Mesa's llvmpipe
// or softpipe): a figure that times the driver's own drawing has a goal for
// a GPU, and is printed there but not judged.
inline bool bench_gl_is_software(const char* renderer) {
  return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
}

// bench_mark for a figure that times the GL driver's drawing: recorded as not
// judged when `renderer` is a software GL.
inline const char* bench_mark_gpu(const char* renderer, const char* title, double value, const char* unit,
                                  bool at_most, double goal) {
  if (!bench_gl_is_software(renderer)) return bench_mark(title, value, unit, at_most, goal);
  bench_record_bound(title, value, unit, at_most, goal, BENCH_NOT_JUDGED);
  return (at_most ? value <= goal : value >= goal) ? "" : "  (not judged: software GL)";
}

// The count a measurement takes: `quick` rounds in a quick run (make
// bench-quick sets KELVANE_BENCH_QUICK), `full` otherwise.
inline int bench_rounds(int full, int quick) {
  const char* q = std::getenv("KELVANE_BENCH_QUICK");
  return q && *q ? quick : full;
}
