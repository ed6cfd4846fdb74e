// What the RAM write observer's test costs the interpreter while no
// observer is set: this file is built twice, once against the memory map as
// the program has it (kelvane_interp_hook_bench) and once with the test
// compiled out (kelvane_interp_nohook_bench). The report starts both builds
// as servers that stay up, each set up and warmed once per workload, and
// pinned to one processor, the same for both (new processes every few pairs);
// it then asks them in turn for
// many short rounds (the order swapped every pair, so neither always runs
// first), each pair's two rounds a few tens of milliseconds apart. A round is
// timed by its own processor time, so the time others take the processor is
// left out; what load still changes (caches, the clock) moves both rounds of
// a pair alike, so the figure is the median of the pairs' ratios, printed
// with their spread.
//
//   kelvane_interp_hook_bench [pairs [ms]]   the report (default 101 pairs of 30 ms rounds)
//   kelvane_interp_*_bench --serve           a server: "W MS" lines in, one rate per line out
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_record.h"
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

// The server's machine: set up for one workload (the code loaded, the
// engine warmed), then run on from where the last round stopped.
CPUState s_cpu;
int s_prepared = -1;

void dispatch_once() {
  const uint32_t pc = s_cpu.pc;
  s_cpu.pc = 0;
  dirty_ram_dispatch(&s_cpu, pc, 0);
}

void prepare(int wi) {
  const Workload& w = kWorkloads[wi];
  g_interp_blocks_enabled = w.blocks;
  memory_init(nullptr);
  psx_machine_cpu_init(&s_cpu);
  psx_cycles_reset_for_boot();
  psx_load_delay_enabled();
  interp_blocks_flush();
  for (uint32_t i = 0; i < w.words; i++) psx_write_word(0x80100000u + 4 * i, w.code[i]);
  s_cpu.pc = 0;
  dirty_ram_dispatch(&s_cpu, 0x80100000u, 0);
  for (int i = 0; i < 20; ++i) dispatch_once();
  s_prepared = wi;
}

// This thread's processor time in seconds: a round on a loaded machine is
// timed by the time it ran, not by the time others ran in between.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Guest instructions per second of processor time over about `ms`
// milliseconds of it, each interpreter run going to its 1,000,000-instruction
// yield. (The loops run for billions of instructions; a workload's rounds
// use a small part.)
double rate(int wi, int ms) {
  if (s_prepared != wi) prepare(wi);
  const uint64_t insns0 = g_dirty_ram_insns_run;
  const double t0 = cpu_seconds();
  double secs = 0;
  do {
    dispatch_once();
    secs = cpu_seconds() - t0;
  } while (secs * 1000.0 < ms);
  return double(g_dirty_ram_insns_run - insns0) / secs;
}

int serve() {
  int wi = 0, ms = 0;
  while (std::scanf("%d %d", &wi, &ms) == 2) {
    if (wi < 0 || wi >= kWorkloadCount || ms <= 0) return 2;
    std::printf("%.6g\n", rate(wi, ms));
    std::fflush(stdout);
  }
  return 0;
}

#ifdef KELVANE_INTERP_NOHOOK_BENCH
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double at = q * double(v.size() - 1);
  const size_t lo = size_t(std::floor(at)), hi = std::min(v.size() - 1, lo + 1);
  return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

// Each process pair serves this many pairs of rounds: a process's own
// memory (where its pages fall in the caches) makes it a few percent faster
// or slower for its whole life, so the pairs are spread over many processes
// of each build.
constexpr int kPairsPerLayout = 10;

// A server process of one build, on pipes.
struct Server {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;
};

bool start(Server* s, const char* exe, int cpu) {
  // Close-on-exec: the other server must not hold this one's input open.
  int down[2], up[2];
  if (pipe2(down, O_CLOEXEC) != 0) return false;
  if (pipe2(up, O_CLOEXEC) != 0) {
    close(down[0]), close(down[1]);
    return false;
  }
  s->pid = fork();
  if (s->pid < 0) return false;
  if (s->pid == 0) {
    dup2(down[0], 0);
    dup2(up[1], 1);
    close(down[0]), close(down[1]), close(up[0]), close(up[1]);
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    // The same address layout in every server of either build: the
    // builds' heaps and the guest's RAM then fall alike in the caches.
    personality(ADDR_NO_RANDOMIZE);
    execl(exe, exe, "--serve", (char*)nullptr);
    _exit(127);
  }
  close(down[0]);
  close(up[1]);
  s->to = fdopen(down[1], "w");
  s->from = fdopen(up[0], "r");
  return s->to && s->from;
}

// One round's rate from the server; 0 when it could not be had.
double ask(Server* s, int wi, int ms) {
  std::fprintf(s->to, "%d %d\n", wi, ms);
  std::fflush(s->to);
  double r = 0;
  return std::fscanf(s->from, "%lf", &r) == 1 ? r : 0;
}

void stop(Server* s) {
  if (s->to) std::fclose(s->to);
  if (s->from) std::fclose(s->from);
  if (s->pid > 0) waitpid(s->pid, nullptr, 0);
  *s = Server{};
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return serve();
#ifndef KELVANE_INTERP_NOHOOK_BENCH
  std::fprintf(stderr, "usage: %s --serve (the report is kelvane_interp_hook_bench's)\n", argv[0]);
  return 2;
#else
  const int pairs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 101;
  const int ms = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
  const double goal = 0.98;
  // Both servers on the processor this report started on: a pair's rounds
  // then share its caches, its clock and whatever else runs there.
  const int cpu = sched_getcpu();
  signal(SIGPIPE, SIG_IGN);
  Server with, without;
  auto restart = [&]() {
    stop(&with);
    stop(&without);
    with = Server{}, without = Server{};
    return start(&with, "/proc/self/exe", cpu) && start(&without, KELVANE_INTERP_NOHOOK_BENCH, cpu);
  };
  int below = 0, status = 0;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("RAM write observer's test, no observer set: the interpreter against a build without the test\n");
  std::printf("  %d pairs of %d ms rounds per workload, both builds pinned to processor %d, new processes every %d "
              "pairs\n",
              pairs, ms, cpu, kPairsPerLayout);
  for (int wi = 0; wi < kWorkloadCount && !status; ++wi) {
    std::vector<double> ratios, rates_with, rates_without;
    for (int r = 0; r < pairs; ++r) {
      if (r % kPairsPerLayout == 0) {
        if (!restart()) {
          std::fprintf(stderr, "%s: cannot start the servers\n", argv[0]);
          status = 1;
          break;
        }
        // A first pair each, unrecorded: both set up and warm before the rounds.
        ask(&with, wi, ms);
        ask(&without, wi, ms);
      }
      double a = 0, b = 0;
      if (r & 1) {
        b = ask(&without, wi, ms);
        a = ask(&with, wi, ms);
      } else {
        a = ask(&with, wi, ms);
        b = ask(&without, wi, ms);
      }
      if (a <= 0 || b <= 0) {
        std::fprintf(stderr, "%s: no rate from a server\n", argv[0]);
        status = 1;
        break;
      }
      ratios.push_back(a / b);
      rates_with.push_back(a);
      rates_without.push_back(b);
    }
    if (status) break;
    const double median = quantile(ratios, 0.5);
    if (median < goal) ++below;
    std::printf("  %-50s median of the pairs' ratios %.3fx (goal >= %.2f)%s\n", kWorkloads[wi].name, median, goal,
                bench_mark(kWorkloads[wi].name, median, "x without the observer test", false, goal));
    std::printf("  %-50s spread: quartiles %.3f-%.3f, middle 80%% %.3f-%.3f, all %.3f-%.3f; "
                "median rates %.1f M insn/s of processor time with the test, %.1f M without\n",
                "", quantile(ratios, 0.25), quantile(ratios, 0.75), quantile(ratios, 0.1), quantile(ratios, 0.9),
                quantile(ratios, 0), quantile(ratios, 1), quantile(rates_with, 0.5) / 1e6,
                quantile(rates_without, 0.5) / 1e6);
  }
  stop(&with);
  stop(&without);
  if (status) return status;
  std::printf("%d of %d workloads below the goal\n", below, kWorkloadCount);
  return 0;
#endif
}
