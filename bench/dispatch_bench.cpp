// The dispatch loop over a chain of translated functions, each a one-block
// function that hands the next address back (as a guest tail jump does):
// dispatches per second through the game tables (index load and record
// compare, reached through the dirty-RAM path) and through a BIOS table
// (binary search over the backend's sorted keys). The text translation hook
// on every entry, off and on with a Shift-JIS record in a0 that no table
// holds, measured in turn with the same chain with no hook registered.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "diag/psx_diag.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/memory.h"

namespace {

constexpr uint32_t kLinks = 64;
constexpr uint32_t kGameBase = 0x80010000u;  // link i at kGameBase + 16 i
constexpr uint32_t kRomBase = 0xBFC00000u;   // link i at kRomBase + 16 i

// Each link is written as translated code is: entry count, entry note, one
// fetch and cycle step, block-end flush, interrupt check, hand-back.
template <uint32_t Base, uint32_t I>
void link(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = Base + 16 * I;
  psx_icache_fetch(cpu, Base + 16 * I);
  psx_cyc_step(cpu, 0);
  uint32_t target = I + 1 < kLinks ? Base + 16 * (I + 1) : 0;
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, target);
  cpu->pc = target;
  psx_cyc_bb_defer_end();
}

template <uint32_t Base, uint32_t... I>
constexpr std::array<PsxGuestFn, kLinks> links(std::integer_sequence<uint32_t, I...>) {
  return {link<Base, I>...};
}

const auto k_game_fns = links<kGameBase>(std::make_integer_sequence<uint32_t, kLinks>{});
const auto k_rom_fns = links<kRomBase>(std::make_integer_sequence<uint32_t, kLinks>{});

struct Tables {
  uint16_t index[kLinks * 4] = {};
  PsxGameDispatchRecord records[kLinks] = {};
  PsxGameCodeRange ranges[kLinks] = {};
  PsxGameTables game = {};
  PsxDispatchEntry rom[kLinks] = {};
  PsxBiosDispatchTable bios = {};
  Tables() {
    for (uint32_t i = 0; i < kLinks; ++i) {
      uint32_t a = kGameBase + 16 * i;
      index[4 * i] = (uint16_t)(i + 1);
      records[i] = {a, 0, i, 1, k_game_fns[i]};
      ranges[i] = {a, 16};
      rom[i] = {(kRomBase + 16 * i) & 0x1FFFFFFFu, 0, k_rom_fns[i]};
    }
    game = {index, kLinks * 4, kGameBase & 0x1FFFFFFFu, records, kLinks, ranges, kLinks, 0, 0};
    bios = {rom, kLinks, 0, 0, 0};
  }
};

struct BenchMachine {
  CPUState cpu;
  Tables t;
  BenchMachine() {
    memory_init(nullptr);
    psx_machine_cpu_init(&cpu);
    psx_cycles_reset_for_boot();
    psx_load_delay_enabled();
    g_psx_icache_active = 0;
    psx_bios_activate(&psx_builtin_boot_backend);
    // The game's text as loaded: the links' code in RAM and the same bytes
    // as the reference image, so the dispatcher trusts the translations.
    static uint8_t text[kLinks * 16];
    for (uint32_t i = 0; i < kLinks * 16; i += 4) {
      const uint32_t word = 0x00000000u;  // nop: the links' bodies are host code
      std::memcpy(text + i, &word, 4);
      psx_write_word(kGameBase + i, word);
    }
    dirty_ram_register_text_image(kGameBase & 0x1FFFFFu, text, sizeof text);
    psx_game_tables_register(&t.game);
  }
  ~BenchMachine() { psx_game_tables_register(nullptr); }
  // The fastest of 32 chains, in seconds.
  double fastest_chain() {
    double best = 1.0;
    for (int r = 0; r < 32; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      psx_dispatch(&cpu, kGameBase);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }
};

// Arg 1: a mod plan installed without hooks and its main-program entry not
// reached yet, so every recorded dispatch makes the entry check's three
// tests; Arg 0: no mods.
void BM_DispatchChainGameTables(benchmark::State& state) {
  BenchMachine m;
  KelvaneV4::RuntimeMods& mods = KelvaneV4::mod_runtime_state();
  if (state.range(0)) {
    mods.initialized = true;
    mods.plan = KelvaneV4::ModResolution{};
    mods.plan.ok = true;
    mods.entry_pc = 0x00100000u;
    mods.main_writes_done = false;
    mod_runtime_activate_plugins();  // no plugin: the tables stay empty
  }
  for (auto _ : state) psx_dispatch(&m.cpu, kGameBase);
  state.SetItemsProcessed((int64_t)state.iterations() * kLinks);
  mods.initialized = false;
  mods.plan = KelvaneV4::ModResolution{};
}
BENCHMARK(BM_DispatchChainGameTables)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

// The entry check costs a per cent or two of a dispatch; medians of the two
// benchmarks above, run one after the other, moved by three per cent between
// runs of the same build. So the plan is switched in and out inside each
// iteration (the first side alternating), each side keeping its fastest of
// 32 chains: "x_ref" is the median of the no-mods time over the plan's.
void BM_DispatchChainGameTablesRounds(benchmark::State& state) {
  BenchMachine m;
  KelvaneV4::RuntimeMods& mods = KelvaneV4::mod_runtime_state();
  mods.initialized = true;
  mods.plan = KelvaneV4::ModResolution{};
  mods.plan.ok = true;
  mods.entry_pc = 0x00100000u;
  mods.main_writes_done = false;
  mod_runtime_activate_plugins();
  auto fastest = [&](bool plan) {
    mods.initialized = plan;
    return m.fastest_chain();
  };
  std::vector<double> ratios;
  bool plan_first = false;
  for (auto _ : state) {
    plan_first = !plan_first;
    double with = 0, without = 0;
    if (plan_first) with = fastest(true), without = fastest(false);
    else without = fastest(false), with = fastest(true);
    if (with > 0) ratios.push_back(without / with);
    state.SetIterationTime(with + without);
  }
  mods.initialized = false;
  mods.plan = KelvaneV4::ModResolution{};
  bench_rounds_record(state, ratios);
}
BENCHMARK(BM_DispatchChainGameTablesRounds)->UseManualTime()->Iterations(400);

const int k_figures = bench_figure({"dispatch, mod plan installed without hooks", "x without",
                                    "BM_DispatchChainGameTablesRounds/iterations:400/manual_time", nullptr, "no mods",
                                    "x_ref", nullptr, 0.98});

// The hook's cost is a few per cent of a dispatch, far below what a busy
// machine does to runs measured one after another (successive runs of the
// same chain differed by a third). So the three cases are measured in turn
// inside each iteration: no hook; translation as the program wires it
// (its hook published to the function tracer) with translation off; and
// with a French table loaded and a0 pointing at a record the table does not
// hold though it starts as the table's one does (hiragana, ended by 00), so
// the hook looks at it. Each case keeps the fastest of 32 chains; the
// figures are the medians over the iterations of the no-hook time over each
// case's, taken in the same moment.
void BM_DispatchChainXlateInterleaved(benchmark::State& state) {
  BenchMachine m;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kelvane_xlate_bench_" + std::to_string(getpid()));
  fs::create_directories(dir / "translations");
  std::ofstream(dir / "translations" / "fr.toml") << "[[entry]]\nsrc_hex = \"82a082a282a482a6\"\nfr = \"Bonjour\"\n";
  constexpr uint32_t kRecord = 0x80100000u;
  const uint8_t record[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA8, 0x00};
  std::memcpy(memory_get_ram_ptr() + (kRecord & 0x1FFFFFu), record, sizeof record);
  m.cpu.gpr[29] = 0x801FF000u;
  // The loader says what it loaded on every load: silent here, once per
  // iteration would bury the report.
  const int saved_err = dup(2);
  const int null_fd = open("/dev/null", O_WRONLY);
  auto quiet = [&](bool on) {
    std::fflush(stderr);
    if (saved_err >= 0 && null_fd >= 0) dup2(on ? null_fd : saved_err, 2);
  };
  std::vector<double> off_x, on_x;
  for (auto _ : state) {
    text_xlate_set_hook_publisher(nullptr);
    fntrace_set_dispatch_hook(nullptr);
    m.cpu.gpr[4] = 0;
    const double plain = m.fastest_chain();
    quiet(true);
    text_xlate_reset();
    quiet(false);
    text_xlate_set_hook_publisher(fntrace_set_dispatch_hook);
    const double off = m.fastest_chain();
    quiet(true);
    text_xlate_init(dir.c_str(), "fr");
    quiet(false);
    m.cpu.gpr[4] = kRecord;
    const double on = m.fastest_chain();
    off_x.push_back(plain / off);
    on_x.push_back(plain / on);
    state.SetIterationTime(plain + off + on);
  }
  text_xlate_set_hook_publisher(nullptr);
  fntrace_set_dispatch_hook(nullptr);
  text_xlate_reset();
  if (null_fd >= 0) close(null_fd);
  if (saved_err >= 0) close(saved_err);
  std::error_code ec;
  fs::remove_all(dir, ec);
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  state.counters["x_off"] = median(off_x);
  state.counters["x_on"] = median(on_x);
}
BENCHMARK(BM_DispatchChainXlateInterleaved)->UseManualTime()->Iterations(400);

const int k_xlate_figures[] = {
    bench_figure({"dispatch, text translation off", "x without the hook",
                  "BM_DispatchChainXlateInterleaved/iterations:400/manual_time", nullptr, "no hook", "x_off", nullptr,
                  0.99}),
    bench_figure({"dispatch, translation on, no record matches", "x without the hook",
                  "BM_DispatchChainXlateInterleaved/iterations:400/manual_time", nullptr, "no hook", "x_on", nullptr,
                  0.9}),
};

void BM_DispatchChainBiosTable(benchmark::State& state) {
  BenchMachine m;
  for (auto _ : state) psx_dispatch_loop(&m.t.bios, &m.cpu, kRomBase, 0);
  state.SetItemsProcessed((int64_t)state.iterations() * kLinks);
}
BENCHMARK(BM_DispatchChainBiosTable);

}  // namespace
