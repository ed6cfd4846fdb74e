// Sequential raw sector reads from a BIN and from a default-codec CHD of the
// same disc (made by our writer), in MB/s. The yardstick is the BIN read
// through the plain file reader in the same run: the ratio (CHD read rate /
// BIN read rate) is what decoding the hunks costs against no decoding.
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
  Disc() {
    // Half incompressible, half text-like data: a fair mix for the codecs.
    Bytes user = pattern((size_t)kSectors * 2048, 3);
    for (size_t i = 0; i < user.size(); i += 4096)
      for (size_t k = 0; k < 2048 && i + k < user.size(); k++) user[i + k] = (uint8_t)"ZEPHRUN LEVEL DATA "[k % 19];
    Track t;
    t.sectors = to_raw_mode2(user, 0);
    cue = write_bin_cue(dir, "bench", {t});
    chd = dir / "bench.chd";
    write_chd(chd, {t}, ChdOptions{});
  }
};

Disc& disc() {
  static Disc d;
  return d;
}

double g_chd_mbs = 0, g_bin_mbs = 0;

// Reads every sector of the image per round; *mbs gets the whole run's rate.
void read_all(benchmark::State& state, const fs::path& image, double* mbs) {
  PS1::ISOReader r;
  if (!r.Open(image.string())) {
    state.SkipWithError(r.LastError().c_str());
    return;
  }
  uint8_t buf[2352];
  uint64_t bytes = 0;
  auto t0 = std::chrono::steady_clock::now();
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
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (bytes && s > 0) *mbs = (double)bytes / 1e6 / s;
  state.SetBytesProcessed((int64_t)bytes);
  state.counters["MB/s"] = benchmark::Counter((double)bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_ReadBin(benchmark::State& state) { read_all(state, disc().cue, &g_bin_mbs); }
void BM_ReadChd(benchmark::State& state) { read_all(state, disc().chd, &g_chd_mbs); }

}  // namespace

BENCHMARK(BM_ReadBin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadChd)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The BIN comes from the page cache at memory speed, so the ratio is the
  // hunk decoding's cost in wall time. Reading from hunk to hunk, the reader
  // has workers decode ahead of it: about 0.2 on eight idle processors, 0.07
  // on one (where decoding alone sets the rate: LZMA hunks take most of it).
  // A hunk decoded twice or the reader's held hunk no longer reused drops it
  // below 0.08; at that rate a CHD still reads hundreds of times faster than
  // a 2x drive's 0.35 MB/s.
  if (g_chd_mbs > 0 && g_bin_mbs > 0)
    std::printf("CHD read %.1f MB/s  BIN read %.1f MB/s  ratio %.2f (goal >= 0.08)%s\n", g_chd_mbs, g_bin_mbs,
                g_chd_mbs / g_bin_mbs, bench_mark("CHD read", g_chd_mbs / g_bin_mbs, "x BIN read", false, 0.08));
  benchmark::Shutdown();
  return 0;
}
