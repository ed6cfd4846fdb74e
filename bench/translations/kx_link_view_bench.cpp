// The link battle's own view against the interpreter's drawing, on the race
// program's link battle run by the interpreter with two seats: each frame
// the same own view is drawn once straight on the machine (no pass around
// it, the machine put back afterwards) and once as the plugin draws it, a
// local-view pass (the checkpoint, the camera interpolation, the drawing,
// the restore) whose renderer side is a stand-in that draws nothing. The
// figure is the pass over the straight drawing (goal: at most 1.2x); the
// cost of one view of the game's own split-screen loop is printed beside.
// The pass may come out below the straight drawing: its guest time is
// frozen, so no device is stepped while it draws.
// Host time, the median over the frames.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "bench/translations/bench_machine.h"
#include "mods/mod_hooks.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_link_netplay.h"
#include "render/enhance/render_pass.h"
#include "mods/mod_hooks.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_match.h"
#include "runtime/core/timers.h"
#include "runtime/devices/dma.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/input/sio.h"
#include "tests/widescreen/guest_symbols.h"


namespace {

constexpr uint32_t kViewLoop = 0x80115770, kPassPoint = 0x8008b330, kPassPointRa = 0x8001e7e4;
constexpr uint32_t kDrawList = 0x80093520, kFirstListRa = 0x8001e808;
constexpr int kSeats = 2, kFrames = 60, kWarmFrames = 8;

CPUState s_cpu;
PsxNetPad s_pad{0xffff, 128, 128, 128, 128, SIO_PAD_ANALOG, 1};
const KXLinkNetOps kTwoSeats = {[] { return kSeats; }, [] { return 0; },
                                [](int, PsxNetPad* out) {
                                  *out = s_pad;
                                  return 1;
                                },
                                [](uint32_t, uint32_t, uint32_t, uint32_t) { return 1u; }};

const RenderPassHostOps& kHostOps = kBenchHostOps;

RenderPassGlOps stand_in_renderer() { return bench_null_renderer(); }

uint64_t now_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Times of the frame being run, taken at function entries (hooks that run
// before the plugin's filters at the same addresses).
uint64_t s_loop0 = 0, s_pass0 = 0;
std::vector<double> s_loop, s_pass, s_plain;
int s_plain_failed = 0, s_measure = 0;

// The straight drawing of the own view, then the machine as it was.
void time_plain(CPUState* cpu) {
  const uint32_t bytes = memory_get_ram_bytes();
  static std::vector<uint8_t> ram, pad;
  ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + bytes);
  pad.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024);
  CPUState saved;
  std::memcpy(static_cast<void*>(&saved), cpu, sizeof saved);
  const uint64_t t0 = now_ns();
  const int ok = kx_link_draw_own_view_unpassed(cpu);
  const uint64_t t1 = now_ns();
  std::memcpy(static_cast<void*>(cpu), &saved, sizeof saved);
  // Only the pages the drawing changed are put back and noted: noting all
  // of RAM would make the pass that follows copy all of it, a cost the
  // running program never has.
  memory_load_ram(ram.data(), bytes);
  std::memcpy(memory_get_scratchpad_ptr(), pad.data(), 1024);
  if (!ok) {
    ++s_plain_failed;
    return;
  }
  if (s_measure) s_plain.push_back(double(t1 - t0));
}

void at_view_loop(CPUState*, uint32_t) { s_loop0 = now_ns(); }
void at_pass_point(CPUState* cpu, uint32_t) {
  if (cpu->gpr[31] != kPassPointRa) return;
  const uint64_t t = now_ns();
  if (s_measure && s_loop0) s_loop.push_back(double(t - s_loop0) / kSeats);
  time_plain(cpu);
  s_pass0 = now_ns();
}
void at_draw_list(CPUState* cpu, uint32_t) {
  if (cpu->gpr[31] != kFirstListRa || !s_pass0) return;
  if (s_measure) s_pass.push_back(double(now_ns() - s_pass0));
  s_pass0 = 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool setup() {
  char err[256] = "";
  if (!bench_machine_init(&s_cpu)) return false;
  const std::string exe = std::string(KELVANE_GUEST_DIR) + "/race_link.exe";
  if (psx_exe_load_file(&s_cpu, exe.c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "link view bench: %s\n", err);
    return false;
  }
  // The machine's printf is left out (this run has no kernel calls).
  const auto sym = guest_symbols("race_link");
  if (!sym.count("k_printf")) {
    std::fprintf(stderr, "link view bench: no symbols for race_link.exe\n");
    return false;
  }
  psx_host_write_word(sym.at("k_printf"), 0x03e00008);  // jr ra
  psx_host_write_word(sym.at("k_printf") + 4, 0);
  // The timing hooks first, so that they run before the plugin's filters.
  mod_hooks_reset_for_tests();
  memory_mod_arenas_reset_for_tests();
  psx_game_register_netplay_function_entry(kViewLoop, at_view_loop);
  psx_game_register_netplay_function_entry(kPassPoint, at_pass_point);
  psx_game_register_netplay_function_entry(kDrawList, at_draw_list);
  // The filters and the own view act only in a match: this program is one,
  // with the seats below.
  static const PsxMatchQueries kMatch = {[] { return 1; }};
  psx_match_set(&kMatch);
  mod_hooks_wire();
  kx_link_netplay_register();
  kx_link_reset_host_state_for_tests();
  kx_link_set_net_ops_for_tests(&kTwoSeats);
  if (kx_link_blocks()->filters != 28) {
    std::fprintf(stderr, "link view bench: %d of 28 filters registered\n", kx_link_blocks()->filters);
    return false;
  }
  static const RenderPassGlOps gl = stand_in_renderer();
  render_pass_set_host_ops(&kHostOps);
  render_pass_set_gl_ops(&gl);
  render_pass_reset_session();
  // The program's start: the link comes up at once (the filters answer it)
  // and it waits for the first vertical blank of the battle.
  psx_interp_run_until(&s_cpu, 20000000);
  return true;
}

}  // namespace

int main() {
  if (!setup()) return 1;
  // The battle's frames come at the machine's vertical blanks as the
  // interpreter runs; the first few warm up.
  for (int chunk = 0; s_pass.size() < size_t(kFrames) && chunk < 4000; ++chunk) {
    s_measure = kx_link_counters()->local_ok >= uint32_t(kWarmFrames);
    if (psx_interp_run_until(&s_cpu, 500000) != PSX_RUN_BUDGET) {
      std::fprintf(stderr, "link view bench: the program stopped (pc %08X)\n", s_cpu.pc);
      return 1;
    }
  }
  const KXLinkCounters* k = kx_link_counters();
  if (s_plain_failed || s_pass.size() < size_t(kFrames) || s_plain.size() < size_t(kFrames) || k->local_failed) {
    std::fprintf(stderr,
                 "link view bench: %zu passes and %zu straight drawings timed of %d frames (%d failed); own views "
                 "drawn %u, failed %u\n",
                 s_pass.size(), s_plain.size(), kFrames, s_plain_failed, k->local_ok, k->local_failed);
    return 1;
  }
  const double pass = median(s_pass), plain = median(s_plain), loop = median(s_loop);
  std::printf("link battle own view, %d seats, median of %d frames: pass %.1f us, the same drawing without a pass "
              "%.1f us, one view of the game's split loop %.1f us\n",
              kSeats, kFrames, pass / 1e3, plain / 1e3, loop / 1e3);
  // What the transaction itself adds around the drawing (the renderer's
  // begin with the checkpoint, its end, the restore), as the pass's own
  // averages give it.
  PsxRenderPassStats st;
  render_pass_get_stats(&st);
  std::printf("the transaction's own work, averaged: begin and checkpoint %.1f us, end %.1f us, restore %.1f us\n",
              st.avg_begin_ms * 1e3, st.avg_end_ms * 1e3, st.avg_restore_ms * 1e3);
  std::printf("link battle own-view pass: %.2fx the interpreter's drawing of the view (goal <= 1.2)%s\n",
              pass / plain, bench_mark("link battle own-view pass", pass / plain, "x the interpreter's drawing", true, 1.2));
  return 0;
}
