// The demo's frame routine (demo_link_frame: one frame's packets linked into
// the ordering table) called through the dispatch loop, translated and
// interpreted, in the same run: host nanoseconds per call, the fastest of
// seven rounds each (the forms' rounds take turns), and their ratio (goal: the translation at least 5x as fast). The
// demo's EXE is loaded straight into RAM and the frame's packets are the
// demo's own (demo_build_frame), written where the demo keeps its BSS.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "guest/demo/demo_frame.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_game_unit.h"

namespace {

constexpr uint32_t kLinkFrame = 0x800101A8u;
constexpr uint32_t kPackets = 0x80100000u, kOt = 0x80110000u, kPool = 0x80120000u;
constexpr uint32_t kReturn = 0x80000F00u;  // never run: the call ends when it is reached
constexpr int kCalls = 2000, kRounds = 7;

CPUState s_cpu;
uint32_t s_count = 0;
std::vector<uint8_t> s_text;

bool boot(bool translated) {
  char err[256] = "";
  memory_init(nullptr);
  psx_machine_cpu_init(&s_cpu);
  psx_cycles_reset_for_boot();
  psx_bios_activate(&psx_builtin_boot_backend);
  if (psx_exe_load_file(&s_cpu, (std::string(KELVANE_GUEST_DIR) + "/demo.exe").c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "translations bench: %s\n", err);
    return false;
  }
  DemoPacket packets[DEMO_MAX_PACKETS];
  s_count = demo_build_frame(packets, 12345, DEMO_MARKER_X0, DEMO_MARKER_Y0);
  std::memcpy(memory_get_ram_ptr() + (kPackets & 0x1FFFFFu), packets, sizeof packets);
  psx_game_tables_register(nullptr);
  if (!translated) return true;  // the loaded pages stay marked as code loaded at run time
  const PsxGameUnitProgram* p = psx_game_unit_match();
  if (!p) {
    std::fprintf(stderr, "translations bench: the game unit does not match demo.exe\n");
    return false;
  }
  s_text.assign(memory_get_ram_ptr() + p->tables->text_lo, memory_get_ram_ptr() + p->tables->text_hi);
  dirty_ram_register_text_image(p->tables->text_lo, s_text.data(), uint32_t(s_text.size()));
  dirty_ram_clear_image_baseline();  // as at the game's start: the loaded text is the baseline
  return psx_game_tables_register(p->tables) == 0;
}

uint32_t call_once() {
  std::memset(memory_get_ram_ptr() + (kOt & 0x1FFFFFu), 0xFF, DEMO_OT_LEN * 4);
  s_cpu.gpr[4] = kOt;
  s_cpu.gpr[5] = kPool;
  s_cpu.gpr[6] = kPackets;
  s_cpu.gpr[7] = s_count;
  s_cpu.gpr[29] = 0x801FFF00u;
  s_cpu.gpr[31] = kReturn;
  psx_dispatch_call(&s_cpu, kLinkFrame, kReturn);
  return s_cpu.gpr[2];
}

// Host nanoseconds per call of one round of kCalls calls, after a boot of
// that form; the words linked, to check both forms.
double round_ns(bool translated, uint32_t* words) {
  if (!boot(translated)) return -1;
  *words = call_once();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) call_once();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls;
}

}  // namespace

int main() {
  // The two forms' rounds take turns, so that a busy machine slows both
  // alike; each form's figure is its fastest round (the least disturbed).
  uint32_t wt = 0, wi = 0;
  double t = 0, i = 0;
  for (int r = 0; r < kRounds; ++r) {
    const double rt = round_ns(true, &wt), ri = round_ns(false, &wi);
    if (rt <= 0 || ri <= 0 || wt != wi || wt == 0) {
      std::fprintf(stderr, "translations bench: the two forms disagree (%u and %u words)\n", wt, wi);
      return 1;
    }
    t = r == 0 ? rt : std::min(t, rt);
    i = r == 0 ? ri : std::min(i, ri);
  }
  const double ratio = i / t;
  std::printf("demo frame routine (%u packets, %u words linked), host ns per call, fastest of %d x %d calls\n",
              s_count, wt, kRounds, kCalls);
  std::printf("  translated:   %10.0f ns\n", t);
  std::printf("  interpreted:  %10.0f ns\n", i);
  std::printf("  translated code %.1fx the interpreter's speed (goal at least 5x)%s\n", ratio,
              bench_mark("demo frame routine, translated", ratio, "x the interpreter", false, 5));
  return 0;
}
