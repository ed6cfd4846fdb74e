// kelvane_bench's entry: runs every registered benchmark (with --figures only
// those the figures read), then prints the figures of bench_figures.h.
// Exits 1 when a benchmark reported an error (after the whole report), so
// the bench target can tell failures apart from slow runs; a figure below
// its goal is printed as such and is not an error (the machines we measure
// on are shared).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/bench_record.h"
#include "codegen/overlay_loader.h"
#include "diag/diag_machine.h"
#include "diag/guest_cycle_profile.h"
#include "mods/mod_hooks.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/core_diag_machine.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "textures/hd_textures.h"

namespace {

std::vector<BenchFigure>& figures() {
  static std::vector<BenchFigure> f;
  return f;
}

// Set when the GL benches drew on a software GL.
bool s_software_gl = false;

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

// A run limited to some benchmarks (--benchmark_filter) leaves out the
// figures it did not run instead of listing them as missing.
void print_figures(const FigureReporter& rep, bool filtered) {
  if (figures().empty()) return;
  std::printf("\n%-34s %-22s %-26s %s\n", "figure", "measured", "reference (same run)", "goal");
  for (const BenchFigure& f : figures()) {
    double v = 0, base = 0, yard = 1;
    bool have = rep.get(f.bench, f.counter, &v), have_base = rep.get(f.base_bench, f.counter, &base);
    if (f.yardstick && (!rep.get(f.yardstick, f.counter, &yard) || yard <= 0)) have = have_base = false;
    char got[64], ref[64] = "-", goal[32] = "none";
    // A lower bound of 0 is no goal: the figure is printed for what it shows.
    const bool has_goal = f.at_most || f.goal != 0;
    if (has_goal) std::snprintf(goal, sizeof goal, "%s %g", f.at_most ? "<=" : ">=", f.goal);
    if (!have) {
      if (filtered) continue;
      std::printf("%-34s %-22s (%s did not run)\n", f.title, "-", f.bench);
      bench_record(f.title, "did not run", goal, has_goal ? BENCH_NOT_MET : BENCH_NOT_JUDGED);
      continue;
    }
    const bool judged = has_goal && !(f.gpu_goal && s_software_gl);
    bool met;
    if (f.at_most) {
      // Costs: counters are rates, so the yardstick's rate over the run's
      // is the run's time in yardstick times.
      const double cost = v > 0 ? yard / v : 0;
      met = v > 0 && cost <= f.goal;
      std::snprintf(got, sizeof got, "%.3f %s", cost, f.unit);
      if (have_base && base > 0) std::snprintf(ref, sizeof ref, "%s %.3f", f.base_label, yard / base);
    } else {
      met = v / yard >= f.goal;
      std::snprintf(got, sizeof got, "%.2f %s", v / yard, f.unit);
      if (have_base) std::snprintf(ref, sizeof ref, "%s %.2f", f.base_label, base / yard);
    }
    const char* mark = !has_goal || met ? "" : !judged ? "  (not judged: software GL)"
                       : f.at_most                 ? "  ABOVE GOAL"
                                                   : "  BELOW GOAL";
    std::printf("%-34s %-22s %-26s %s%s\n", f.title, got, ref, goal, mark);
    bench_record(f.title, got, goal, !judged ? BENCH_NOT_JUDGED : met ? BENCH_MET : BENCH_NOT_MET);
  }
}

}  // namespace

int bench_figure(const BenchFigure& figure) {
  figures().push_back(figure);
  return 0;
}

void bench_figures_gl_renderer(const char* renderer) {
  s_software_gl = bench_gl_is_software(renderer);
}

namespace {

// The benchmarks the figures read, as a --benchmark_filter: each run name
// less its aggregate's suffix, whole.
std::string figure_runs_filter() {
  std::vector<std::string> names;
  auto add = [&](const char* run) {
    if (!run) return;
    std::string n = run;
    for (const char* suffix : {"_median", "_mean"})
      if (n.size() > std::strlen(suffix) && n.compare(n.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
        n.resize(n.size() - std::strlen(suffix));
    std::string quoted;
    for (char c : n) {
      if (std::strchr(".^$|()[]{}*+?\\", c)) quoted += '\\';
      quoted += c;
    }
    for (const std::string& have : names)
      if (have == quoted) return;
    names.push_back(quoted);
  };
  for (const BenchFigure& f : figures()) {
    add(f.bench);
    add(f.base_bench);
    add(f.yardstick);
  }
  std::string filter = "^(";
  for (size_t i = 0; i < names.size(); ++i) filter += (i ? "|" : "") + names[i];
  return filter + ")$";
}

// The seams the program's start-up fills that the benchmarks run through:
// the mods' guest hooks and the dispatch record's call into the mod runtime
// (without them a hooked run would time a machine that never calls a hook),
// and the texture-replacement session's views of the GPU and the OpenGL
// renderer (without them a session never sees the sprite it replaces),
// and the overlay loader's table in the core (without it the dispatcher
// never asks the loader, and a native routine runs interpreted).
void wire_layers() {
  overlay_loader_wire();
  DiagMachine machine = {};
  psx_core_diag_machine(&machine);
  machine.native_block = overlay_loader_get_inprogress;
  machine.native_function = overlay_loader_native_inprogress;
  machine.dispatch_seen = mod_runtime_on_dispatch;
  diag_set_machine(&machine);
  guest_cycle_profile_set_word_sources({&g_exec_phase, &g_psx_irq.in_exception, overlay_loader_native_inprogress_word()});
  mod_hooks_wire();
  hd_textures_wire_gpu();
  gl_renderer_wire_hd_textures();
}

}  // namespace

int main(int argc, char** argv) {
  wire_layers();
  // --figures: run only what the figures read (make bench-quick).
  std::vector<char*> args(argv, argv + argc);
  std::string filter_arg;
  bool filtered = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (std::strcmp(args[i], "--figures") == 0) {
      filter_arg = "--benchmark_filter=" + figure_runs_filter();
      args[i] = filter_arg.data();
    }
    filtered = filtered || std::strncmp(args[i], "--benchmark_filter", 18) == 0;
  }
  argc = int(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  print_figures(rep, filtered);
  for (const std::string& f : rep.failed) std::fprintf(stderr, "kelvane_bench: FAILED %s\n", f.c_str());
  return rep.failed.empty() ? 0 : 1;
}
