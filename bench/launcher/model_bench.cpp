// The launcher model's share of a frame: the preset tracker's per-frame
// check of the settings plus 300 translated labels from a 500-entry
// language file, as a busy screen draws them (a third of the labels have
// no translation). Printed as a fraction of a 16.7 ms frame by the
// launcher bench's main.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/kxl_quality.h"
#include "launcher/kxl_tr.h"
#include "platform/plat_paths.h"
#include "platform/plat_time.h"

namespace {

// This system's host preset: fourteen video fields.
void apply_preset(int preset, VantroCSettings* s) {
  s->internal_resolution = 240 * preset;
  s->supersampling = preset;
  s->smooth_scaling = 1;
  s->texture_filter = preset - 1;
  s->frame_interp = preset > 2;
  s->frame_interp_fps = 60;
  s->geometry_correction = 1;
  s->perspective_textures = preset > 2;
  s->fmv_filter = 2;
  s->dynres = preset < 3;
  s->dynres_min = 240;
  s->render_thread = 1;
  s->present_thread = preset > 3;
  s->frame_generation = 0;
}

std::string label(int i) { return "Launcher label number " + std::to_string(i) + " of a screen"; }

void ModelFrameWork(benchmark::State& state) {
  const std::filesystem::path assets =
      std::filesystem::path(plat_temp_dir()) / ("kelvane-bench-i18n-" + std::to_string(plat_mono_ns()));
  std::filesystem::create_directories(assets / "i18n");
  {
    std::ofstream f(assets / "i18n" / "xx.json", std::ios::binary);
    f << "{";
    for (int i = 0; i < 500; ++i) f << (i ? "," : "") << "\"" << label(i) << "\": \"Beschriftung " << i << "\"";
    f << "}";
  }
  kxl::load_language(assets.string(), "xx");
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(i % 3 == 2 ? "Untranslated " + std::to_string(i) : label(i * 7 % 500));

  auto settings = std::make_unique<VantroCSettings>();
  std::memset(settings.get(), 0, sizeof *settings);
  kxl::QualityTracker quality;
  quality.bind(apply_preset, 0xF);
  quality.select(3, settings.get());

  for (auto _ : state) {
    benchmark::DoNotOptimize(quality.observe(settings.get()));
    size_t sum = 0;
    for (const std::string& t : texts) sum += reinterpret_cast<uintptr_t>(kxl::tr(t.c_str()));
    benchmark::DoNotOptimize(sum);
  }
  kxl::load_language("", "");
  std::filesystem::remove_all(assets);
}

BENCHMARK(ModelFrameWork)->Unit(benchmark::kMicrosecond);

}  // namespace
