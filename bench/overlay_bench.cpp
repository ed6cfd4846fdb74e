// The overlay loader on the interpreter's paths: the interpreter's loops
// with the loader active and no candidate against the loader off; a miss
// answered by the miss cache against interpreting a 16-instruction block; a
// candidate's validation settled by its page generations against a CRC of
// the same 4 KiB; the ovl disc's native routine (the module the build makes)
// against interpreting it, shadow-diffed against an interpreter run, and
// with the fingerprint log against without; loading that module against a bare dlopen of
// it; and a scan of a cache of 4,096 modules whose folder has its ABI
// marker, against a 60 Hz frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/interp_guest.h"
#include "bench/interp_loop.h"
#include "codegen/overlay_cache.h"
#include "codegen/overlay_diag.h"
#include "codegen/overlay_loader.h"
#include "codegen/overlay_shadow.h"
#include "platform/plat_module.h"
#include "runtime/devices/psx_hash.h"
#include "tests/codegen/sum_routine.h"

namespace {

// The interpreter's CPU-bound loop (interp_bench's), loader on or off.
void BM_OverlayLoaderLoop(benchmark::State& state) {
  const auto& kCode = kInterpCpuLoop;
  overlay_loader_reset();
  if (state.range(1)) overlay_loader_init("", "", 0);
  bench_interp_guest(state, kCode, sizeof kCode / 4);
  overlay_loader_reset();
}
// Args: block engine on, loader on (1) or off (0).
BENCHMARK(BM_OverlayLoaderLoop)->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same loop with the loader on and off in turn, round by round: the two
// benchmarks above, run one after the other, compare the moments they ran in.
void BM_OverlayLoaderRounds(benchmark::State& state) {
  bench_interp_guest_rounds(state, kInterpCpuLoop, sizeof kInterpCpuLoop / 4, [](int on) {
    overlay_loader_reset();
    if (on) overlay_loader_init("", "", 0);
  });
  overlay_loader_reset();
}
BENCHMARK(BM_OverlayLoaderRounds)->MinTime(1.0)->UseManualTime()->Unit(benchmark::kMillisecond);

// A fresh machine with the loader active.
CPUState* machine() {
  CPUState* cpu = bench_interp_cpu();
  memory_init(nullptr);
  psx_machine_cpu_init(cpu);
  psx_cycles_reset_for_boot();
  interp_blocks_flush();
  overlay_loader_reset();
  overlay_loader_init("", "", 0);
  return cpu;
}

// Range 0: 1 the dispatch of a PC whose miss is cached, 0 interpreting a
// 16-instruction straight block there (ending in a jump to clean code).
void BM_OverlayMissOrBlock(benchmark::State& state) {
  CPUState* cpu = machine();
  const uint32_t at = 0x800A0000u;
  for (uint32_t i = 0; i < 15; i++) psx_write_word(at + 4 * i, 0x25290001u);  // addiu t1, t1, 1
  psx_write_word(at + 60, 0x03E00008u);                                       // jr ra (slot: addiu)
  psx_write_word(at + 64, 0x25290001u);
  cpu->gpr[31] = 0x80050000u;  // clean, below the overlay floor: the run ends there
  const bool miss = state.range(0);
  cpu->pc = 0;
  overlay_loader_dispatch(cpu, at);  // the miss is recorded
  for (auto _ : state) {
    cpu->pc = 0;
    if (miss)
      benchmark::DoNotOptimize(overlay_loader_dispatch(cpu, at));
    else
      benchmark::DoNotOptimize(dirty_ram_dispatch(cpu, at, 0));
  }
  state.counters["ops_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  overlay_loader_reset();
}
BENCHMARK(BM_OverlayMissOrBlock)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

// Range 0: 1 a candidate's validation settled by its page generations (no
// rehash), 0 a CRC of the same 4 KiB by 16-byte folds, as the goal was set
// against (folds of 64 bytes a step, where the processor has them, are
// about four times faster and would move the figure with no change in the
// validation).
void BM_OverlayGenOrCrc(benchmark::State& state) {
  machine();
  const uint32_t at = 0x800A0000u;
  OverlayFunctionRecord r{};
  r.entry = at;
  r.nranges = 1;
  r.starts[0] = at;
  r.lengths[0] = 4096;
  r.crc = crc32_compute(memory_get_ram_ptr() + 0xA0000u, 4096);
  const OverlayNativeFn fn = sum_routine::module().fn;
  overlay_loader_register_module(&r, &fn, 1, nullptr, OVERLAY_TIER_GCC);
  const bool gen = state.range(0);
  crc32_force_narrow_fold(!gen);
  for (auto _ : state) {
    if (gen)
      benchmark::DoNotOptimize(overlay_loader_validate(0));
    else
      benchmark::DoNotOptimize(crc32_compute(memory_get_ram_ptr() + 0xA0000u, 4096));
  }
  crc32_force_narrow_fold(false);
  OverlayLoaderCounters c;
  overlay_loader_counters(&c);
  state.counters["rehashes"] = (double)c.rehashes;
  state.counters["ops_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  overlay_loader_reset();
}
BENCHMARK(BM_OverlayGenOrCrc)->Arg(1)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);

// Range 0: 1 the sum routine over 64 words through the ovl module's native
// function, 0 interpreted, 2 every call shadow-diffed (the diff address on
// the routine keeps it supervised), 3 native with the fingerprint log on.
void BM_OverlaySumRoutine(benchmark::State& state) {
  CPUState* cpu = machine();
  const int64_t mode = state.range(0);
  if (mode == 3) {
    setenv("PSX_OVERLAY_FP_LOG", "1", 1);
    overlay_diag_reset();
  }
  for (uint32_t i = 0; i < 10; i++) psx_write_word(sum_routine::kAt + 4 * i, sum_routine::words()[i]);
  for (uint32_t i = 0; i < 64; i++) psx_write_word(0x800E0000u + 4 * i, i);
  if (state.range(0)) {
    OverlayFunctionRecord r{};
    r.entry = sum_routine::kAt;
    r.nranges = 1;
    r.starts[0] = sum_routine::kAt;
    r.lengths[0] = sum_routine::kBytes;
    r.crc = crc32_compute(memory_get_ram_ptr() + (sum_routine::kAt & 0x1FFFFFu), sum_routine::kBytes);
    const sum_routine::Native n = sum_routine::module();
    if (!n.fn) {
      state.SkipWithError("the ovl module is not built");
      return;
    }
    overlay_loader_register_module(&r, &n.fn, 1, n.flush, OVERLAY_TIER_GCC);
  }
  if (mode == 2) {
    overlay_loader_set_diff_mode(1);
    overlay_loader_set_diff_addr(sum_routine::kAt);
  }
  for (auto _ : state) {
    cpu->gpr[4] = 0x800E0000u;
    cpu->gpr[5] = 64;
    cpu->gpr[31] = 0x80050000u;
    cpu->pc = 0;
    dirty_ram_dispatch(cpu, sum_routine::kAt, 0);
  }
  OverlayLoaderCounters c;
  overlay_loader_counters(&c);
  state.counters["native"] = (double)c.disp_native;
  OverlayShadowStats sh;
  overlay_shadow_stats(&sh);
  state.counters["shadowed"] = (double)sh.calls;
  state.counters["logged"] = (double)overlay_fp_count();
  state.counters["ops_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  if (mode == 3) unsetenv("PSX_OVERLAY_FP_LOG");
  overlay_loader_reset();
}
BENCHMARK(BM_OverlaySumRoutine)->Arg(1)->Arg(0)->Arg(2)->Arg(3)->Repetitions(5)->ReportAggregatesOnly(true);

namespace fs = std::filesystem;

// A folder of the bench's own below the temporary folder, made fresh.
fs::path bench_dir(const char* name) {
  const fs::path d = fs::temp_directory_path() / ("kelvane-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  fs::permissions(d.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
  return d;
}

fs::path ovl_module_file() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(KELVANE_OVL_MODULES, ec))
    if (e.path().extension() == ".so") return e.path();
  return {};
}

constexpr int kLoads = 64;

// Copies of the ovl module (distinct files, so that each load maps one
// anew), with their manifests, in a cache version folder.
std::vector<std::string> module_copies(const fs::path& dir) {
  std::vector<std::string> out;
  const fs::path so = ovl_module_file();
  if (so.empty()) return out;
  const fs::path ranges = fs::path(so).replace_extension(".ranges");
  for (int i = 0; i < kLoads; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "000a0000_%08x", i);
    fs::copy_file(so, dir / (std::string(name) + ".so"));
    fs::copy_file(ranges, dir / (std::string(name) + ".ranges"));
    out.push_back((dir / (std::string(name) + ".so")).string());
  }
  return out;
}

// Range 0: 1 loading a module (manifest, checks, mapping, exports,
// registration), 0 a bare dlopen and dlclose of it.
void BM_OverlayModuleLoad(benchmark::State& state) {
  machine();
  const fs::path dir = bench_dir(state.range(0) ? "load" : "dlopen");
  const std::vector<std::string> files = module_copies(dir);
  if (files.empty()) {
    state.SkipWithError("the ovl module is not built");
    return;
  }
  for (uint32_t i = 0; i < 10; i++) psx_write_word(sum_routine::kAt + 4 * i, sum_routine::words()[i]);
  size_t next = 0;
  for (auto _ : state) {
    const char* path = files[next++ % files.size()].c_str();
    if (state.range(0)) {
      benchmark::DoNotOptimize(load_one_dll_impl(path, nullptr));
    } else {
      char why[256];
      PlatModule* m = plat_module_open_reason(path, why, sizeof why);
      benchmark::DoNotOptimize(m);
      plat_module_close(m);
    }
  }
  state.counters["ops_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  overlay_loader_reset();
  fs::remove_all(dir);
}
// Each file loads once: as many iterations as copies.
BENCHMARK(BM_OverlayModuleLoad)->Arg(1)->Arg(0)->Iterations(kLoads)->Repetitions(5)->ReportAggregatesOnly(true);

// A scan of 4,096 module files (with manifests of one function) in a
// version folder that has its ABI marker: listing, names, file times,
// manifests, the lazy index.
void BM_OverlayCacheScan(benchmark::State& state) {
  const fs::path root = bench_dir("scan");
  const char* game = "BENCH";
  overlay_loader_reset();
  char version[64];
  std::snprintf(version, sizeof version, "cg18_01c54024_gc%08x_f2", 0x1234u);
  const fs::path dir = root / game / "gcc" / "linux-x64" / version;
  fs::create_directories(dir);
  for (int i = 0; i < 4096; i++) {
    char name[32];
    const uint32_t at = 0x80100000u + 64u * uint32_t(i);
    std::snprintf(name, sizeof name, "%08x_%08x", at & 0x1FFFFFFFu, i);
    std::ofstream(dir / (std::string(name) + ".so"));
    char man[128];
    std::snprintf(man, sizeof man, "# kelvane overlay provenance hosted-v1\nF %08X 1\nR %08X 40\n", at, at);
    std::ofstream(dir / (std::string(name) + ".ranges")) << man;
  }
  std::ofstream(dir / ".abi_00020022.ok");
  // A cache filled before this start, as the scan at start-up and a rescan
  // of an unchanged cache find it.
  fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  machine();
  overlay_loader_reset();
  overlay_loader_init(root.c_str(), game, 0x1234u);
  overlay_loader_active();
  for (auto _ : state) overlay_loader_rescan();
  state.counters["indexed"] = (double)overlay_lazy_record_count();
  // Scans per second over 60: how many fit in one 60 Hz frame.
  state.counters["frames"] = benchmark::Counter((double)state.iterations() / 60.0, benchmark::Counter::kIsRate);
  overlay_loader_reset();
  fs::remove_all(root);
}
BENCHMARK(BM_OverlayCacheScan)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

const int k_figures =
    bench_figure({"interpreter loop, overlay loader active", "x loader off",
                  "BM_OverlayLoaderRounds/min_time:1.000/manual_time", nullptr, "loader off", "x_ref", nullptr,
                  0.95}) +
    bench_figure({"overlay dispatch, cached miss", "x 16-insn block", "BM_OverlayMissOrBlock/1/repeats:5_median",
                  "BM_OverlayMissOrBlock/0/repeats:5_median", "interpreted block", "ops_per_s",
                  "BM_OverlayMissOrBlock/0/repeats:5_median", 10}) +
    bench_figure({"overlay validation, page generations", "x CRC of 4 KiB", "BM_OverlayGenOrCrc/1/repeats:5_median",
                  "BM_OverlayGenOrCrc/0/repeats:5_median", "CRC-32", "ops_per_s", "BM_OverlayGenOrCrc/0/repeats:5_median",
                  50}) +
    bench_figure({"ovl native routine", "x interpreted", "BM_OverlaySumRoutine/1/repeats:5_median",
                  "BM_OverlaySumRoutine/0/repeats:5_median", "interpreted", "ops_per_s",
                  "BM_OverlaySumRoutine/0/repeats:5_median", 10}) +
    bench_figure({"ovl routine shadow-diffed", "x an interpreter run", "BM_OverlaySumRoutine/2/repeats:5_median",
                  "BM_OverlaySumRoutine/0/repeats:5_median", "interpreted", "ops_per_s",
                  "BM_OverlaySumRoutine/0/repeats:5_median", 4, true}) +
    bench_figure({"ovl routine with the fingerprint log", "x log off", "BM_OverlaySumRoutine/3/repeats:5_median",
                  "BM_OverlaySumRoutine/1/repeats:5_median", "log off", "ops_per_s",
                  "BM_OverlaySumRoutine/1/repeats:5_median", 1.5, true}) +
    bench_figure({"overlay module load", "x bare dlopen", "BM_OverlayModuleLoad/1/iterations:64/repeats:5_median",
                  "BM_OverlayModuleLoad/0/iterations:64/repeats:5_median", "dlopen", "ops_per_s",
                  "BM_OverlayModuleLoad/0/iterations:64/repeats:5_median", 1.0 / 3.0}) +
    bench_figure({"overlay cache scan, 4096 modules", "x in a 60 Hz frame", "BM_OverlayCacheScan/repeats:5_median",
                  nullptr, "none", "frames", nullptr, 10});

}  // namespace
