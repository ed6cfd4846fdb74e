// The dispatch loop over a chain of translated functions, each a one-block
// function that hands the next address back (as a guest tail jump does):
// dispatches per second through the game tables (index load and record
// compare, reached through the dirty-RAM path) and through a BIOS table
// (binary search over the backend's sorted keys). The text translation hook
// on every entry, off and on with a Shift-JIS record in a0 that no table
// holds, beside the same chain with no hook registered.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "bench/bench_figures.h"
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

const int k_figures = bench_figure({"dispatch, mod plan installed without hooks", "x without",
                                    "BM_DispatchChainGameTables/1/repeats:5_median",
                                    "BM_DispatchChainGameTables/0/repeats:5_median", "no mods", "items_per_second",
                                    "BM_DispatchChainGameTables/0/repeats:5_median", 0.98});

// The hook's cost is a few per cent of a dispatch, well below what a busy
// machine's scheduling does to one run: each iteration times 32 chains and
// keeps the fastest, so the three runs below compare like with like.
template <class Chain>
void fastest_of_rounds(benchmark::State& state, Chain chain) {
  for (auto _ : state) {
    double best = 1.0;
    for (int r = 0; r < 32; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      chain();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetIterationTime(best);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kLinks);
}

void BM_DispatchChainNoHook(benchmark::State& state) {
  BenchMachine m;
  fntrace_set_dispatch_hook(nullptr);
  fastest_of_rounds(state, [&] { psx_dispatch(&m.cpu, kGameBase); });
}
BENCHMARK(BM_DispatchChainNoHook)->UseManualTime()->Iterations(2000)->Repetitions(5)->ReportAggregatesOnly();

// The game tables' chain with translation's hook on every entry: 0 with no
// tables (translation off), 1 with a French table loaded and a0 pointing at
// a record that the table does not hold though it starts as the table's one
// does (hiragana, ended by 00): the hook reads it whole and looks it up.
void BM_DispatchChainXlate(benchmark::State& state) {
  const bool on = state.range(0) != 0;
  BenchMachine m;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kelvane_xlate_bench_" + std::to_string(getpid()));
  text_xlate_reset();
  if (on) {
    fs::create_directories(dir / "translations");
    std::ofstream(dir / "translations" / "fr.toml") << "[[entry]]\nsrc_hex = \"82a082a282a482a6\"\nfr = \"Bonjour\"\n";
    text_xlate_init(dir.c_str(), "fr");
    constexpr uint32_t kRecord = 0x80100000u;
    const uint8_t record[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA8, 0x00};
    std::memcpy(memory_get_ram_ptr() + (kRecord & 0x1FFFFFu), record, sizeof record);
    m.cpu.gpr[4] = kRecord;
    m.cpu.gpr[29] = 0x801FF000u;
  }
  fntrace_set_dispatch_hook(text_xlate_on_dispatch);
  fastest_of_rounds(state, [&] { psx_dispatch(&m.cpu, kGameBase); });
  fntrace_set_dispatch_hook(nullptr);
  text_xlate_reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_DispatchChainXlate)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2000)->Repetitions(5)->ReportAggregatesOnly();

const int k_xlate_figures[] = {
    bench_figure({"dispatch, text translation off", "x without the hook",
                  "BM_DispatchChainXlate/0/iterations:2000/repeats:5/manual_time_median", "BM_DispatchChainNoHook/iterations:2000/repeats:5/manual_time_median",
                  "no hook", "items_per_second", "BM_DispatchChainNoHook/iterations:2000/repeats:5/manual_time_median", 0.99}),
    bench_figure({"dispatch, translation on, no record matches", "x without the hook",
                  "BM_DispatchChainXlate/1/iterations:2000/repeats:5/manual_time_median", "BM_DispatchChainNoHook/iterations:2000/repeats:5/manual_time_median",
                  "no hook", "items_per_second", "BM_DispatchChainNoHook/iterations:2000/repeats:5/manual_time_median", 0.9}),
};

void BM_DispatchChainBiosTable(benchmark::State& state) {
  BenchMachine m;
  for (auto _ : state) psx_dispatch_loop(&m.t.bios, &m.cpu, kRomBase, 0);
  state.SetItemsProcessed((int64_t)state.iterations() * kLinks);
}
BENCHMARK(BM_DispatchChainBiosTable);

}  // namespace
