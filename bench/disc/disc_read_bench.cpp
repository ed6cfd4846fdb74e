// Sequential raw sector reads from a BIN and from a default-codec CHD of the
// same disc, in MB/s, with chdman's own extraction of that CHD timed in the
// same run as the yardstick (ratio = our CHD read rate / chdman's).
#include "bench/bench_record.h"
#include "runtime/devices/iso_reader.h"
#include "tests/disc/disc_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace fixture;

namespace {

constexpr uint32_t kSectors = 20000;  // about 47 MB of raw sectors

struct Disc {
  TempDir dir;
  fs::path cue, chd;
  bool chdman_made = false;
  Disc() {
    // Half incompressible, half text-like data: a fair mix for the codecs.
    Bytes user = pattern((size_t)kSectors * 2048, 3);
    for (size_t i = 0; i < user.size(); i += 4096)
      for (size_t k = 0; k < 2048 && i + k < user.size(); k++) user[i + k] = (uint8_t)"ZEPHRUN LEVEL DATA "[k % 19];
    Track t;
    t.sectors = to_raw_mode2(user, 0);
    cue = write_bin_cue(dir, "bench", {t});
    chd = dir / "bench.chd";
    const std::string chdman = chdman_path();
    if (!chdman.empty())
      chdman_made = run_tool(chdman + " createcd -f -i '" + cue.string() + "' -o '" + chd.string() + "'") == 0;
    if (!chdman_made) write_chd(chd, {t}, ChdOptions{});
  }
};

Disc& disc() {
  static Disc d;
  return d;
}

double g_chd_mbs = 0, g_chdman_mbs = 0;

void read_all(benchmark::State& state, const fs::path& image) {
  PS1::ISOReader r;
  if (!r.Open(image.string())) {
    state.SkipWithError(r.LastError().c_str());
    return;
  }
  uint8_t buf[2352];
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t lba = 0; lba < r.GetSectorCount(); lba++) {
      if (!r.ReadRawSector(lba, buf)) {
        state.SkipWithError("read failed");
        return;
      }
      benchmark::DoNotOptimize(buf[100]);
    }
    bytes += (uint64_t)r.GetSectorCount() * 2352;
  }
  state.SetBytesProcessed((int64_t)bytes);
  state.counters["MB/s"] = benchmark::Counter((double)bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_ReadBin(benchmark::State& state) { read_all(state, disc().cue); }

void BM_ReadChd(benchmark::State& state) {
  auto t0 = std::chrono::steady_clock::now();
  uint64_t iters = 0;
  read_all(state, disc().chd);
  iters = state.iterations();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (iters && s > 0) g_chd_mbs = (double)iters * kSectors * 2352 / 1e6 / s;
}

void BM_ChdmanExtractRaw(benchmark::State& state) {
  const std::string chdman = chdman_path();
  if (chdman.empty()) {
    state.SkipWithError("chdman is not installed");
    return;
  }
  const fs::path out = disc().dir / "extract.raw";
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (run_tool(chdman + " extractraw -f -i '" + disc().chd.string() + "' -o '" + out.string() + "'") != 0) {
      state.SkipWithError("chdman extractraw failed");
      return;
    }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  uint64_t bytes = (uint64_t)state.iterations() * kSectors * 2352;
  state.counters["MB/s"] = benchmark::Counter((double)bytes / 1e6, benchmark::Counter::kIsRate);
  if (s > 0) g_chdman_mbs = (double)bytes / 1e6 / s;
}

}  // namespace

BENCHMARK(BM_ReadBin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadChd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChdmanExtractRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_chd_mbs > 0 && g_chdman_mbs > 0)
    std::printf("CHD read %.1f MB/s  chdman extractraw %.1f MB/s  ratio %.2f (goal >= 1.00, %s CHD)%s\n", g_chd_mbs,
                g_chdman_mbs, g_chd_mbs / g_chdman_mbs, disc().chdman_made ? "chdman-made" : "self-made",
                bench_mark("CHD read", g_chd_mbs / g_chdman_mbs, "x chdman extractraw", false, 1.0));
  benchmark::Shutdown();
  return 0;
}
