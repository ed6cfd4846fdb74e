// What the RAM write observer's test costs the interpreter while no
// observer is set: this file is built twice, once against the memory map as
// the program has it (kelvane_interp_hook_bench) and once with the test
// compiled out (kelvane_interp_nohook_bench). Each workload is timed in
// rounds that alternate between the two programs (this one in process, the
// other as a child asked for one rate), so that both see about the same
// load; the figure is the fastest round's rate with the test over the
// fastest round's without it.
//
//   kelvane_interp_hook_bench [rounds]   the report (default 11 rounds)
//   kelvane_interp_*_bench --rate W MS   one rate of workload W over MS ms
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/interp_loop.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_timed_loads.h"

namespace {

// The CPU-bound loop of the interpreter bench: its word store and load to
// RAM take the plain store path, which has no observer test.
const auto& kLoop = kInterpCpuLoop;

// Stores that take the full path and so pass the observer test: a byte and
// a half to RAM and a word to the scratchpad, in every pass.
const uint32_t kStores[] = {
    0x3C088011u,  // lui   t0, 0x8011
    0x24090000u,  // addiu t1, zero, 0
    0x3C0A7FFFu,  // lui   t2, 0x7FFF
    0x3C181F80u,  // lui   t8, 0x1F80
    0x01695821u,  // loop: addu t3, t3, t1
    0xA10B0800u,  //       sb   t3, 0x800(t0)
    0xA50B0802u,  //       sh   t3, 0x802(t0)
    0xAF0B0000u,  //       sw   t3, 0(t8)
    0x8F0E0000u,  //       lw   t6, 0(t8)
    0x25290001u,  //       addiu t1, t1, 1
    0x152AFFF9u,  //       bne  t1, t2, loop
    0x016E5821u,  //       addu t3, t3, t6
};

struct Workload {
  const char* name;
  const uint32_t* code;
  uint32_t words;
  int blocks;
};
const Workload kWorkloads[] = {
    {"CPU-bound loop, block engine", kLoop, sizeof kLoop / 4, 1},
    {"byte, half and scratchpad stores, block engine", kStores, sizeof kStores / 4, 1},
    {"byte, half and scratchpad stores, executor alone", kStores, sizeof kStores / 4, 0},
};
constexpr int kWorkloadCount = int(sizeof kWorkloads / sizeof kWorkloads[0]);

// Guest instructions per host second over about `ms` milliseconds, each
// interpreter run going to its 1,000,000-instruction yield.
double rate(const Workload& w, int ms) {
  static CPUState cpu;
  g_interp_blocks_enabled = w.blocks;
  memory_init(nullptr);
  psx_machine_cpu_init(&cpu);
  psx_cycles_reset_for_boot();
  psx_load_delay_enabled();
  interp_blocks_flush();
  for (uint32_t i = 0; i < w.words; i++) psx_write_word(0x80100000u + 4 * i, w.code[i]);
  cpu.pc = 0;
  dirty_ram_dispatch(&cpu, 0x80100000u, 0);
  // A warm-up stretch, then the timed one.
  for (int i = 0; i < 20; ++i) {
    const uint32_t pc = cpu.pc;
    cpu.pc = 0;
    dirty_ram_dispatch(&cpu, pc, 0);
  }
  using clock = std::chrono::steady_clock;
  const uint64_t insns0 = g_dirty_ram_insns_run;
  const auto t0 = clock::now();
  double secs = 0;
  do {
    for (int i = 0; i < 10; ++i) {
      const uint32_t pc = cpu.pc;
      cpu.pc = 0;
      dirty_ram_dispatch(&cpu, pc, 0);
    }
    secs = std::chrono::duration<double>(clock::now() - t0).count();
  } while (secs * 1000.0 < ms);
  return double(g_dirty_ram_insns_run - insns0) / secs;
}

[[maybe_unused]] double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

#ifdef KELVANE_INTERP_NOHOOK_BENCH
// One rate from the build without the test; 0 when it could not be had.
double child_rate(int workload, int ms) {
  const std::string cmd = std::string("'") + KELVANE_INTERP_NOHOOK_BENCH + "' --rate " + std::to_string(workload) +
                          " " + std::to_string(ms);
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return 0;
  double r = 0;
  if (std::fscanf(f, "%lf", &r) != 1) r = 0;
  return pclose(f) == 0 ? r : 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--rate") == 0) {
    const int w = std::atoi(argv[2]), ms = std::atoi(argv[3]);
    if (w < 0 || w >= kWorkloadCount || ms <= 0) return 2;
    std::printf("%.6g\n", rate(kWorkloads[w], ms));
    return 0;
  }
#ifndef KELVANE_INTERP_NOHOOK_BENCH
  std::fprintf(stderr, "usage: %s --rate WORKLOAD MS (the report is kelvane_interp_hook_bench's)\n", argv[0]);
  return 2;
#else
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const int ms = 250;
  const double goal = 0.98;
  int below = 0;
  std::printf("RAM write observer's test, no observer set: the interpreter against a build without the test\n");
  for (int wi = 0; wi < kWorkloadCount; ++wi) {
    std::vector<double> with, without, ratios;
    for (int r = 0; r < rounds; ++r) {
      // Alternate which goes first, so neither always runs after the other.
      double a = 0, b = 0;
      if (r & 1) {
        b = child_rate(wi, ms);
        a = rate(kWorkloads[wi], ms);
      } else {
        a = rate(kWorkloads[wi], ms);
        b = child_rate(wi, ms);
      }
      if (b <= 0) {
        std::fprintf(stderr, "%s: no rate from %s\n", argv[0], KELVANE_INTERP_NOHOOK_BENCH);
        return 1;
      }
      with.push_back(a);
      without.push_back(b);
      ratios.push_back(a / b);
    }
    // The figure: the fastest round of each (load only ever slows a round
    // down, so the fastest is the nearest to the machine alone), with the
    // median of the rounds' own ratios beside it.
    const double bw = *std::max_element(with.begin(), with.end());
    const double bo = *std::max_element(without.begin(), without.end());
    const double ratio = bw / bo, paired = median(ratios);
    if (ratio < goal) ++below;
    std::printf("  %-50s fastest %7.1f M insn/s with the test, %7.1f M without: %.3fx (goal >= %.2f)%s; "
                "median of the rounds' ratios %.3fx\n",
                kWorkloads[wi].name, bw / 1e6, bo / 1e6, ratio, goal, ratio < goal ? "  BELOW GOAL" : "", paired);
  }
  std::printf("%d of %d workloads below the goal\n", below, kWorkloadCount);
  return 0;
#endif
}
