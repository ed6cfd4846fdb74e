// Taking the title's art from the title disc, as the launcher does on its UI
// thread in one frame: the two pictures read out of the large data file,
// the logo cut, tinted and enlarged, the font segmented, three files
// written. Printed as frames of 16.7 ms by the launcher bench's main.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "launcher/kxl_title.h"
#include "platform/plat_paths.h"
#include "platform/plat_time.h"

namespace {

void TitleArtExtract(benchmark::State& state) {
  const std::filesystem::path out =
      std::filesystem::path(plat_temp_dir()) / ("kelvane-bench-title-" + std::to_string(plat_mono_ns()));
  std::filesystem::create_directories(out);
  const std::string disc = std::string(KELVANE_TITLE_DISC_DIR) + "/title.iso";
  char err[256] = "";
  for (auto _ : state)
    if (!kxl::extract_kx_assets(disc.c_str(), out.c_str(), err, sizeof err)) state.SkipWithError(err);
  std::filesystem::remove_all(out);
}

BENCHMARK(TitleArtExtract)->Unit(benchmark::kMicrosecond);

}  // namespace
