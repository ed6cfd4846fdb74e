// Boot to the first presented frame of the kernel test disc, in host
// milliseconds: the console's way (the built-in kernel reads SYSTEM.CNF and
// the EXE through the CD-ROM controller, sector by sector by DMA, on guest
// time) against the same program's EXE copied straight into RAM beside the
// same kernel. Prints the medians of several boots and their ratio, once at
// the drive's own speed and once with the drive accelerated for the boot
// (disc speed divisor 0: the instant rate, which the game's own disc speed
// replaces once the game has started).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/fntrace.h"
#include "host/host_boot.h"
#include "host/host_startup.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/memcard.h"

namespace {

CPUState s_cpu;
uint64_t s_frames_after_start = 0;

// The first frame presented once the program runs ends the boot.
void on_frame() {
  if (fntrace_is_game_started() && ++s_frames_after_start == 1) psx_request_return_to_lobby();
}

void prepare(const std::string& cards) {
  host_machine_init(&s_cpu, (std::string(KELVANE_KERNEL_DISC_DIR) + "/kernel_disc.cue").c_str());
  memcard_init(cards.c_str());
  gpu_set_vblank_callback(on_frame);
  s_frames_after_start = 0;
}

double boot_through_cdrom(const std::string& cards, int divisor) {
  const uint64_t t0 = plat_mono_ns();
  prepare(cards);
  cdrom_set_speed(divisor);
  HostBoot hb;
  char err[512] = "";
  if (host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err) != 0) {
    std::fprintf(stderr, "boot failed: %s\n", err);
    return -1;
  }
  psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  return (plat_mono_ns() - t0) / 1e6;
}

double boot_exe_directly(const std::string& cards) {
  const uint64_t t0 = plat_mono_ns();
  prepare(cards);
  char err[512] = "";
  if (psx_kernel_install(&s_cpu, PsxKernelConfig{}, err, sizeof err) != 0 ||
      psx_exe_load_file(&s_cpu, (std::string(KELVANE_GUEST_DIR) + "/kernel_disc.exe").c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "load failed: %s\n", err);
    return -1;
  }
  // As the disc boot leaves it: thread 0 starts at the entry, the game
  // entry and image bounds set from the EXE.
  PsxBootResult loaded;
  loaded.entry = s_cpu.pc;
  loaded.load_lo = 0x10000;
  loaded.load_hi = 0x10000 + (uint32_t)(std::filesystem::file_size(std::string(KELVANE_GUEST_DIR) + "/kernel_disc.exe") - 2048);
  psx_save_context_to_tcb(&s_cpu, s_cpu.read_word(s_cpu.read_word(PSX_KERNEL_PCB_PTR)), s_cpu.pc);
  HostBoot hb;
  host_boot_configure_game(loaded, nullptr, nullptr, &hb);
  psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  return (plat_mono_ns() - t0) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::string cards = (std::filesystem::temp_directory_path() / "kelvane_boot_bench_cards").string();
  std::filesystem::create_directories(cards);
  constexpr int kRuns = 7;
  std::vector<double> direct, cd_normal, cd_fast;
  for (int i = 0; i < kRuns; ++i) {
    direct.push_back(boot_exe_directly(cards));
    cd_normal.push_back(boot_through_cdrom(cards, 1));
    cd_fast.push_back(boot_through_cdrom(cards, 0));
  }
  const double d = median(direct), n = median(cd_normal), f = median(cd_fast);
  std::printf("boot to the first presented frame of the kernel test disc (median of %d, host ms)\n", kRuns);
  std::printf("  EXE loaded directly:                 %8.2f ms\n", d);
  std::printf("  through the CD-ROM, drive speed:     %8.2f ms  %.2fx\n", n, n / d);
  std::printf("  through the CD-ROM, accelerated:     %8.2f ms  %.2fx (target at most 1.5x)\n", f, f / d);
  std::filesystem::remove_all(cards);
  return d > 0 && n > 0 && f > 0 ? 0 : 1;
}
