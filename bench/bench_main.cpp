// kelvane_bench's entry: runs every registered benchmark, then prints the
// figures of bench_figures.h. Exits 1 when a benchmark reported an error
// (after the whole report), so the bench target can tell failures apart
// from slow runs; a figure below its goal is printed as such and is not an
// error (the machines we measure on are shared).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_figures.h"

namespace {

std::vector<BenchFigure>& figures() {
  static std::vector<BenchFigure> f;
  return f;
}

// Keeps every run's counters by run name, and the failed runs.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<std::string, double>> counters;
  std::vector<std::string> failed;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) failed.push_back(r.benchmark_name() + ": " + r.error_message);
      auto& c = counters[r.benchmark_name()];
      for (const auto& kv : r.counters) c[kv.first] = kv.second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool get(const char* run, const char* counter, double* out) const {
    if (!run) return false;
    auto r = counters.find(run);
    if (r == counters.end()) return false;
    auto c = r->second.find(counter);
    if (c == r->second.end()) return false;
    *out = c->second;
    return true;
  }
};

void print_figures(const FigureReporter& rep) {
  if (figures().empty()) return;
  std::printf("\n%-34s %-22s %-26s %s\n", "figure", "measured", "reference (same run)", "goal");
  for (const BenchFigure& f : figures()) {
    double v = 0, base = 0, yard = 1;
    bool have = rep.get(f.bench, f.counter, &v), have_base = rep.get(f.base_bench, f.counter, &base);
    if (f.yardstick && (!rep.get(f.yardstick, f.counter, &yard) || yard <= 0)) have = have_base = false;
    if (!have) {
      std::printf("%-34s %-22s (%s did not run)\n", f.title, "-", f.bench);
      continue;
    }
    char got[64], ref[64] = "-";
    if (f.at_most) {
      // Costs: counters are rates, so the yardstick's rate over the run's
      // is the run's time in yardstick times.
      const double cost = v > 0 ? yard / v : 0;
      std::snprintf(got, sizeof got, "%.3f %s", cost, f.unit);
      if (have_base && base > 0) std::snprintf(ref, sizeof ref, "%s %.3f", f.base_label, yard / base);
      std::printf("%-34s %-22s %-26s <= %g%s\n", f.title, got, ref, f.goal,
                  v > 0 && cost <= f.goal ? "" : "  ABOVE GOAL");
      continue;
    }
    std::snprintf(got, sizeof got, "%.2f %s", v / yard, f.unit);
    if (have_base) std::snprintf(ref, sizeof ref, "%s %.2f", f.base_label, base / yard);
    std::printf("%-34s %-22s %-26s >= %g%s\n", f.title, got, ref, f.goal, v / yard >= f.goal ? "" : "  BELOW GOAL");
  }
}

}  // namespace

int bench_figure(const BenchFigure& figure) {
  figures().push_back(figure);
  return 0;
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  print_figures(rep);
  for (const std::string& f : rep.failed) std::fprintf(stderr, "kelvane_bench: FAILED %s\n", f.c_str());
  return rep.failed.empty() ? 0 : 1;
}
