// The link battle's filters over one frame of a four-seat battle: the pad
// exchange, the view loop's start, each view's set-up, table switch, HUD
// pieces and close, the loop's end, the first list and the HUD list (its
// HUD copies, labels and the extra tables' splice), as a share of the
// interpreter's cost of a console frame (564,480 cycles, taken as one
// instruction every two cycles), the two timed in turn round by round on
// one machine: as two benchmarks run one after the other they compared the
// moments they ran in (0.026 and 0.019 on two runs a minute apart).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_figures.h"
#include "bench/bench_rounds.h"
#include "bench/interp_guest.h"
#include "bench/interp_loop.h"
#include "mods/mod_hooks.h"
#include "plugins/kx/kx_link_netplay.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/input/sio.h"

namespace {

constexpr double kInsnsPerFrame = 564480.0 / 2.0;

CPUState s_cpu;
PsxNetPad s_pads[4];

const KXLinkNetOps kSeats = {[] { return 4; }, [] { return 1; },
                             [](int seat, PsxNetPad* out) {
                               *out = s_pads[seat & 3];
                               return 1;
                             },
                             [](uint32_t, uint32_t, uint32_t, uint32_t) { return 1u; }};

void w32(uint32_t a, uint32_t v) { psx_host_write_word(a, v); }
void w16(uint32_t a, uint16_t v) { psx_host_write_half(a, v); }
// The game's own stores of a frame (its packets and the heap pointer): plain
// stores into RAM and the scratchpad, as its code makes them, so that the
// figure is the filters' work alone.
void g32(uint32_t a, uint32_t v) {
  const uint32_t phys = a & 0x1fffffffu;
  if (phys >= 0x1f800000u && phys < 0x1f800400u) {
    std::memcpy(memory_get_scratchpad_ptr() + (phys & 0x3ffu), &v, 4);
    return;
  }
  std::memcpy(memory_get_ram_ptr() + (phys & g_psx_ram_mask), &v, 4);
  memory_note_ram_written(phys & g_psx_ram_mask, 4);
}

// The battle's words and four seats' pads on a machine (the tables, HUD
// sprites and labels are laid anew every frame). None of them is near the
// interpreter loop's code and data page, so the two share one machine.
void battle_words() {
  memory_install_callbacks(&s_cpu);
  mod_hooks_reset_for_tests();
  memory_mod_arenas_reset_for_tests();
  kx_link_netplay_register();
  kx_link_set_net_ops_for_tests(&kSeats);
  w16(KX_LINK_STATE, 4);
  w32(KX_LINK_OVERLAY, 9);
  w32(0x80114c38, 0x0c024ba5);
  w32(0x801155cc, 0x0c024aec);
  w32(KX_LINK_VIEW_COUNT_PC, 0x24140002);
  w32(KX_LINK_VIEW_BRANCH_PC, 0x26100320);
  w32(0x800acdcc, KX_LINK_BUFFER0);
  w32(0x800ac064, 7);
  w16(KX_LINK_PLAYERS, 4);
  for (uint32_t v = 0; v < 4; ++v) w32(0x800ffdd0 + 4 * v, 0x800ac0b0 + 0x320 * v);
  for (int i = 0; i < 4; ++i) s_pads[i] = PsxNetPad{uint16_t(0xbfff), 100, 128, 40, 0, SIO_PAD_ANALOG, 1};
}
void battle_setup() {
  memory_init(nullptr);
  battle_words();
}

// One guest frame's filter calls, in the order the game makes them.
void link_frame(CPUState& c) {
  auto at = [&c](uint32_t pc, uint32_t ra = 0, uint32_t a0 = 0, uint32_t a1 = 0) {
    c.gpr[31] = ra;
    c.gpr[4] = a0;
    c.gpr[5] = a1;
    return kx_link_serial_filter(&c, pc);
  };
  const uint32_t b = KX_LINK_BUFFER0;
  // The game's tables for the frame, cleared as its own clear leaves them
  // (copied in whole: the game's side is not what is measured).
  static uint8_t cleared[0x1600];
  static bool made = false;
  if (!made) {
    made = true;
    for (uint32_t i = 0; i < 0x1600 / 4; ++i) {
      const uint32_t a = b + 0x70 + 4 * i, first = (i == 0 || i == 704);
      const uint32_t v = first ? 0xffffffu : ((a - 4) & 0xffffffu);
      for (int k = 0; k < 4; ++k) cleared[4 * i + uint32_t(k)] = uint8_t(v >> (8 * k));
    }
  }
  std::memcpy(memory_get_ram_ptr() + ((b + 0x70) & 0x1fffff), cleared, sizeof cleared);
  memory_note_ram_written((b + 0x70) & 0x1fffff, sizeof cleared);
  uint32_t heap = b + 0x1670;
  g32(0x1f800000, heap);
  g32(0x1f800004, b + 0x70);
  psx_host_write_byte(KX_LINK_SEQ_ACK, psx_read_word(KX_LINK_SEQ & ~3u) & 0xff);
  at(0x80115198);
  at(0x80115770);
  for (uint32_t v = 0; v < 4; ++v) {
    c.gpr[17] = v;
    at(0x80115fa8);
    // The view's environment at the top of its table, the HUD's sprites.
    const uint32_t top = (v & 1) ? b + 0x166c : b + 0xb6c, env = heap;
    g32(env, (4u << 24) | (psx_read_word(top) & 0xffffff));
    g32(env + 4, 0xe3000000);
    g32(env + 8, 0xe4000000 | (239u << 10) | 319u);
    g32(env + 12, 0xe5000000);
    g32(env + 16, 0);
    g32(top, env & 0xffffff);
    heap += 20;
    g32(0x1f800000, heap);
    at(0x80116024);
    at(0x80021774, 0, 0, v);
    for (int k = 0; k < 6; ++k) {
      const uint32_t s = heap, entry = b + 0xb70 + 4;
      g32(s, (4u << 24) | (psx_read_word(entry) & 0xffffff));
      g32(s + 4, 0x65808080);
      g32(s + 8, ((20u + 120u * (v & 1)) << 16) | (230u + 10u * uint32_t(k)));
      g32(s + 12, 0);
      g32(s + 16, (8u << 16) | 8u);
      g32(entry, s & 0xffffff);
      heap += 20;
      g32(0x1f800000, heap);
    }
    at(0x80021614, 0x80115f18, 40, v);
    at(0x80021960, 0x80115f24, 2, v);
    at(0x80021a20, 0x80115f30, v, v);
    at(0x80021ba4, 0x80115f48, v + 1);
    at(0x8006f00c, 0, v);
    at(0x80021134, 0x80115f7c, 0, v);
  }
  at(0x80115f84);
  for (uint32_t p = 0; p < 2; ++p)
    for (uint32_t i = 0; i < 6; ++i) {
      const uint32_t s = b + (p ? 0x22700 : 0x22688) + 20 * i;
      g32(s, (4u << 24) | 0xffffff);
      g32(s + 4, 0x65808080);
      g32(s + 8, ((8u + 120u * p) << 16) | (8u + 18u * i));
      g32(s + 12, 24);
      g32(s + 16, (12u << 16) | 16u);
    }
  at(0x80093520, 0x8001e808, b + 0xb6c);
  at(0x80093520, 0x8001e828, b + 0x166c);
}

void BM_KxLinkFrameFilters(benchmark::State& state) {
  battle_setup();
  for (auto _ : state) link_frame(s_cpu);
  state.counters["frames"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KxLinkFrameFilters)->Repetitions(3)->ReportAggregatesOnly(true);

// The filters' frames and the block interpreter on its CPU-bound loop in
// turn, round by round: a side's batch is kLinkFrames frames of filters,
// the reference's one interpreter run to its yield; "x_ref" is the median
// over the rounds of the interpreter's time for a console frame's
// instructions over the filters' time for one frame.
constexpr int kLinkFrames = 50;

void BM_KxLinkFrameRounds(benchmark::State& state) {
  const int blocks = g_interp_blocks_enabled;
  g_interp_blocks_enabled = 1;
  CPUState& cpu = bench_interp_start(kInterpCpuLoop, sizeof kInterpCpuLoop / 4, nullptr);
  battle_words();
  auto run = [&cpu] {
    const uint32_t pc = cpu.pc;
    cpu.pc = 0;
    dirty_ram_dispatch(&cpu, pc, 0);
  };
  const uint64_t n0 = g_dirty_ram_insns_run;
  run();
  const double frames_per_run = double(g_dirty_ram_insns_run - n0) / kInsnsPerFrame;
  bench_rounds(
      state, 4,
      [] {
        for (int i = 0; i < kLinkFrames; ++i) link_frame(s_cpu);
      },
      run);
  if (frames_per_run > 0) state.counters["x_ref"] = state.counters["x_ref"] * kLinkFrames / frames_per_run;
  g_interp_blocks_enabled = blocks;
}
BENCHMARK(BM_KxLinkFrameRounds)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

const int k_figures = bench_figure({"link battle filters, one 4-seat frame", "x the interpreter's frame",
                                    "BM_KxLinkFrameRounds/iterations:15/manual_time", nullptr, "none", "x_ref",
                                    nullptr, 0.03, true});

}  // namespace
