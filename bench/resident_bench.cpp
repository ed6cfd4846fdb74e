// Resident packs and plugin guest calls, each beside the work it should cost
// about as much as, measured in the same run: loading a cached 100 MiB pack
// beside one SHA-256 of the same bytes (the load reads the file once and
// hashes it once), a sector lookup in a pack of 2,000 files beside a read of
// one sector from an ISO image through the disc reader, and a guest call through the plugin service
// beside a bare dispatch call of the same function. The load and the guest
// call are timed in turn with their references, round by round: as
// benchmarks run one after the other they compared the moments they ran in
// (the load read 1.13, 1.38 and 1.81 on three runs a minute apart).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_resident.h"
#include "platform/plat_paths.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/psx_hash.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPackBytes = 100u << 20;

std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t r = rng();
    for (int k = 0; k < 8; ++k) v[i + k] = uint8_t(r >> (8 * k));
  }
  return v;
}

// A folder of the bench's own in the temporary folder, removed at exit.
struct Scratch {
  fs::path dir = fs::path(plat_temp_dir()) / ("kelvane_resident_bench_" + std::to_string(getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
const Scratch& scratch() {
  static const Scratch s;
  return s;
}

// One file of 100 MiB in one blob.
PSXResidentPack make_pack(uint32_t files, uint32_t bytes_each, uint64_t seed) {
  PSXResidentPack p;
  const std::vector<uint8_t> bytes = random_bytes(size_t(files) * bytes_each, seed);
  p.data.assign(bytes.begin(), bytes.end());
  for (uint32_t i = 0; i < files; ++i) {
    ResidentBlob b{uint64_t(i) * bytes_each, bytes_each, {}};
    psx_sha256_compute(p.data.data() + b.offset, b.size, b.sha256);
    p.blobs.push_back(b);
    p.files.push_back({1000 + i * (bytes_each / 2048), bytes_each, bytes_each, 0, i});
  }
  resident_index_lba(p);  // as a build or a load indexes it
  return p;
}

const uint8_t k_key[32] = {7};

const std::string& cached_pack() {
  static const std::string path = [] {
    const std::string p = (scratch().dir / "bench-0.pack").string();
    std::string error;
    if (!resident_publish(p, make_pack(1, kPackBytes, 1), k_key, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    return p;
  }();
  return path;
}

// The load (wall time: a load's cost is how long the game waits for it)
// and one SHA-256 of the same bytes in turn.
void Resident_LoadRounds(benchmark::State& state) {
  const std::string& path = cached_pack();
  const std::vector<uint8_t> bytes = random_bytes(kPackBytes, 1);
  uint8_t out[32];
  bool loaded = true;
  bench_rounds(
      state, 1,
      [&] {
        auto pack = resident_load(path, k_key, 1);
        loaded = loaded && pack;
        benchmark::DoNotOptimize(pack.get());
      },
      [&] {
        psx_sha256_compute(bytes.data(), bytes.size(), out);
        benchmark::DoNotOptimize(out);
      });
  if (!loaded) state.SkipWithError("load failed");
}

// 4,096 sectors below `span` in a fixed random order, drawn before timing.
const std::vector<uint32_t>& picks(uint32_t span) {
  static std::vector<uint32_t> v;
  v.resize(4096);
  std::mt19937 rng(3);
  for (uint32_t& x : v) x = rng() % span;
  return v;
}

void Resident_FindLba(benchmark::State& state) {
  static const PSXResidentPack pack = make_pack(2000, 8192, 2);
  const std::vector<uint32_t>& at = picks(2000 * 4);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(psx_resident_find_lba(&pack, 1000 + at[i++ & 4095], 2048, nullptr));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void Resident_IsoSectorRead(benchmark::State& state) {
  const fs::path iso = scratch().dir / "disc.iso";
  {
    const std::vector<uint8_t> bytes = random_bytes(8000 * 2048, 4);
    FILE* f = std::fopen(iso.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  PS1::ISOReader reader;
  if (!reader.Open(iso.string())) {
    state.SkipWithError("cannot open the image");
    return;
  }
  const std::vector<uint32_t>& at = picks(8000);
  size_t i = 0;
  uint8_t sector[2048];
  for (auto _ : state) benchmark::DoNotOptimize(reader.ReadSector(at[i++ & 4095], sector));
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// A translated function of some length: a loop over the registers, the way
// translated code works on the CPU record, and its cycles charged.
int bench_call(CPUState* cpu, uint32_t, uint32_t) {
  uint32_t acc = cpu->gpr[4];
  for (int i = 0; i < 64; ++i) {
    cpu->gpr[8 + (i & 7)] = acc * 33u + uint32_t(i);
    acc ^= cpu->gpr[8 + ((i + 3) & 7)] >> 3;
  }
  cpu->gpr[2] = acc;
  psx_advance_cycles(130);
  return 1;
}
int bench_dispatch(CPUState*, uint32_t) { return 0; }
const PsxBiosImage k_image = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0xBE7C, 0, "", "BENCHCALL", 0};
const PsxBiosBackend k_backend = {&k_image, bench_dispatch, bench_call, nullptr, 0, nullptr, 0};

// A call through the plugin service and a bare dispatch call in turn.
void Resident_GuestCallRounds(benchmark::State& state) {
  const PsxBiosBackend* previous = psx_bios_active;
  psx_bios_activate(&k_backend);
  psx_cycles_reset_for_boot();
  CPUState cpu{};
  cpu.gpr[29] = 0x801FFF00u;
  uint32_t a0 = 1, b0 = 1;
  bench_rounds(
      state, 4000,
      [&] {
        a0 = psx_mod_call_guest(&cpu, 0x80040000u, 0x8001E7E8u, a0, 0, 0, 0);
        benchmark::DoNotOptimize(a0);
      },
      [&] {
        cpu.gpr[4] = b0;
        cpu.gpr[31] = 0x8001E7E8u;
        psx_dispatch_call(&cpu, 0x80040000u, 0x8001E7E8u);
        b0 = cpu.gpr[2];
        benchmark::DoNotOptimize(b0);
      });
  if (previous) psx_bios_activate(previous);
}

BENCHMARK(Resident_LoadRounds)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Resident_FindLba)->Repetitions(3);
BENCHMARK(Resident_IsoSectorRead)->Repetitions(3);
BENCHMARK(Resident_GuestCallRounds)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

const int k_figures =
    bench_figure({"resident pack load, 100 MiB", "x SHA-256 time", "Resident_LoadRounds/iterations:7/manual_time",
                  nullptr, "SHA-256", "x_ref", nullptr, 1.3, true}) +
    bench_figure({"resident sector lookup", "x ISO sector read", "Resident_FindLba/repeats:3_median",
                  "Resident_IsoSectorRead/repeats:3_median", "ISO reader", "items_per_second", "Resident_IsoSectorRead/repeats:3_median", 0.01,
                  true}) +
    bench_figure({"plugin guest call", "x bare dispatch call", "Resident_GuestCallRounds/iterations:31/manual_time",
                  nullptr, "bare call", "x_ref", nullptr, 1.2, true});

}  // namespace
