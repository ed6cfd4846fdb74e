// The dispatch loop over a chain of translated functions, each a one-block
// function that hands the next address back (as a guest tail jump does):
// dispatches per second through the game tables (index load and record
// compare, reached through the dirty-RAM path) and through a BIOS table
// (binary search over the backend's sorted keys).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <utility>

#include "bench/bench_figures.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_icache.h"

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

void BM_DispatchChainBiosTable(benchmark::State& state) {
  BenchMachine m;
  for (auto _ : state) psx_dispatch_loop(&m.t.bios, &m.cpu, kRomBase, 0);
  state.SetItemsProcessed((int64_t)state.iterations() * kLinks);
}
BENCHMARK(BM_DispatchChainBiosTable);

}  // namespace
