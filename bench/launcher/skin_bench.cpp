// The skin's share of a launcher frame and the cost of loading the default
// skin, each printed as a fraction of a 16.7 ms frame after the normal
// report, and a whole launcher frame drawn on llvmpipe (frame_bench.cpp). One frame's skin work is what the live skin does per frame: 20
// layout rects resolved and 100 palette and metric lookups, each trying the
// "@" + screen key first, plus the screen test of every layer and sprite.
// The report also gives the launcher model's share (model_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_skin_model.h"

namespace {

constexpr double kFrameNs = 16.7e6;

const std::string& skin_folder() {
  static const std::string f = kxl::join_path(KELVANE_ASSETS_DIR, "skins/default");
  return f;
}

kxl::SkinModel load_default() {
  kxl::SkinModel m;
  std::string err;
  if (!kxl::load_skin_model(skin_folder(), &m, &err))
    std::fprintf(stderr, "cannot load the default skin: %s\n", err.c_str());
  return m;
}

void SkinFrameWork(benchmark::State& state) {
  kxl::SkinModel m = load_default();
  // The default skin's rects plus per-screen variants, as a busier skin has.
  std::vector<std::string> rects;
  for (const auto& e : m.layout) rects.push_back(e.first);
  for (int i = 0; rects.size() < 20; ++i) {
    std::string name = "panel" + std::to_string(i) + "@Home";
    m.layout[name] = m.layout.begin()->second;
    rects.push_back(name);
  }
  std::vector<std::string> colours, metrics;
  for (const auto& e : m.palette) colours.push_back(e.first);
  for (const auto& e : m.metrics) metrics.push_back(e.first);
  const kxl::Viewport vp{1920, 1080, 720};
  const kxl::Rect base{0, 0, 1920, 1080};
  const char* screen = "Home";
  for (auto _ : state) {
    float sum = 0;
    for (const std::string& r : rects) {
      kxl::ScreenKey key(r, screen);
      auto it = m.layout.find(key.view());
      if (it == m.layout.end() || !it->second.valid) it = m.layout.find(r);
      if (it != m.layout.end()) sum += kxl::resolve(it->second, vp, &base).w;
    }
    for (int i = 0; i < 50; ++i) {
      const std::string& c = colours[size_t(i) % colours.size()];
      kxl::ScreenKey key(c, screen);
      sum += m.color(key, m.color(c, {})).a;
      const std::string& k = metrics[size_t(i) % metrics.size()];
      kxl::ScreenKey mkey(k, screen);
      sum += m.metric(mkey, m.metric(k, 0));
    }
    for (const kxl::Layer& l : m.layers) sum += kxl::SkinModel::on_screen(l.screens, screen);
    for (const kxl::Sprite& s : m.sprites) sum += kxl::SkinModel::on_screen(s.screens, screen);
    benchmark::DoNotOptimize(sum);
  }
}

void LoadDefaultSkin(benchmark::State& state) {
  for (auto _ : state) {
    kxl::SkinModel m;
    benchmark::DoNotOptimize(kxl::load_skin_model(skin_folder(), &m, nullptr));
  }
}

BENCHMARK(SkinFrameWork)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadDefaultSkin)->Unit(benchmark::kMicrosecond);

class FrameFractionReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns_per_iteration;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns_per_iteration[r.benchmark_name()] = r.GetAdjustedRealTime() * 1e3;  // reported in microseconds
    ConsoleReporter::ReportRuns(runs);
  }
  void print(const char* name, const char* what, double goal) const {
    auto it = ns_per_iteration.find(name);
    if (it == ns_per_iteration.end()) return;
    double f = it->second / kFrameNs;
    if (goal > 0)
      std::printf("%-34s %10.0f ns  %.6f of a 16.7 ms frame (target <= %g)%s\n", what, it->second, f, goal,
                  bench_mark(what, f, "of a 16.7 ms frame", true, goal));
    else
      std::printf("%-34s %10.0f ns  %.6f of a 16.7 ms frame\n", what, it->second, f);
  }
};

}  // namespace

// frame_bench.cpp: one whole launcher frame on llvmpipe.
void launcher_frame_report();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FrameFractionReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  rep.print("SkinFrameWork", "one frame's skin work", 0.001);
  rep.print("LoadDefaultSkin", "one load of the default skin", 0);
  rep.print("ModelFrameWork", "preset check + 300 translations", 0.001);
  rep.print("TitleArtExtract", "title art from the title disc", 2);
  launcher_frame_report();
  return 0;
}
