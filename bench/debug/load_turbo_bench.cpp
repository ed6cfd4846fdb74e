// Load turbo and freeze_check, on the program's machine (every subsystem
// linked whole), in one run:
//
// Boot load: the demo disc booted in a paced window (SDL's dummy video
// driver unless a display is set; the host frame waits out each 60 Hz
// frame), timed in host milliseconds from the boot to the end of its disc
// load (cdrom_load_in_progress falling), with load turbo on as a multiple of
// off (goal <= 0.5x). Medians of three boots each.
//
// freeze_check: the median reply time of the command with its default
// window (256 function entries) and with the largest (65,536), as a share
// of a 60 Hz frame (goal <= 0.05).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_load_turbo.h"
#include "host/host_startup.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/memcard.h"

namespace {

CPUState s_cpu;
uint64_t s_boot_ns = 0, s_load_end_ns = 0;
bool s_loading_seen = false;

void on_vblank() {
  sdl_vblank_present();
  const bool loading = cdrom_load_in_progress() != 0;
  if (loading) s_loading_seen = true;
  if (s_loading_seen && !loading && !s_load_end_ns) {
    s_load_end_ns = plat_mono_ns();
    host_frame_set_exit(s_frame_count + 1, nullptr);
  }
  if (s_frame_count > 3000) host_frame_set_exit(s_frame_count + 1, nullptr);  // a load that never ends
}

// Host milliseconds from the boot to the end of the disc load; < 0 on failure.
double boot_load_ms(bool turbo, const std::string& cards) {
  HostFrameConfig fc;
  fc.headless = false;
  fc.window_title = "kelvane load turbo bench";
  char err[512] = "";
  if (host_frame_open(fc, err, sizeof err) != 0) {
    std::printf("boot load: no window: %s\n", err);
    return -1;
  }
  host_machine_init(&s_cpu, (std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso").c_str());
  memcard_init(cards.c_str());
  gpu_set_vblank_callback(on_vblank);
  host_frame_reset_for_boot();
  host_load_turbo_reset();
  g_turbo_loads_enabled = turbo ? 1 : 0;
  s_loading_seen = false;
  s_load_end_ns = 0;
  s_boot_ns = plat_mono_ns();
  HostBoot hb;
  const bool booted = host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err) == 0;
  if (booted) psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  host_frame_close();
  g_turbo_loads_enabled = 0;
  if (!booted) std::printf("boot load: %s\n", err);
  return booted && s_load_end_ns ? double(s_load_end_ns - s_boot_ns) / 1e6 : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

double freeze_check_ms(int window) {
  const std::string line = "{\"cmd\":\"freeze_check\",\"id\":1,\"window\":" + std::to_string(window) + "}";
  std::vector<double> t;
  for (int i = 0; i < 201; ++i) {
    size_t n = 0;
    const uint64_t a = plat_mono_ns();
    debug_server_run_command(line.c_str(), &n);
    t.push_back(double(plat_mono_ns() - a) / 1e6);
  }
  return median(t);
}

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::filesystem::path cards =
      std::filesystem::temp_directory_path() / ("kelvane_load_turbo_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(cards);
  std::vector<double> off, on;
  for (int i = 0; i < 3; ++i) {
    off.push_back(boot_load_ms(false, cards.string()));
    on.push_back(boot_load_ms(true, cards.string()));
  }
  const double m_off = median(off), m_on = median(on);
  if (m_off > 0 && m_on > 0)
    std::printf("demo boot load, paced window: %.1f ms with load turbo, %.1f ms without: %.2fx (goal <= 0.5x)%s\n",
                m_on, m_off, m_on / m_off, bench_mark("demo boot load, load turbo", m_on / m_off, "x without", true, 0.5));
  else
    std::printf("demo boot load: a run failed (%.1f / %.1f ms)\n", m_on, m_off);

  // The function-entry ring full, as a long run leaves it.
  debug_rings().fn_entry_seq = FN_ENTRY_RING * 2ull;
  for (uint32_t k = 0; k < FN_ENTRY_RING; ++k) debug_rings().fn_entry[k].func = 0x80010000u + 4u * (k % 97u);
  const double frame_ms = 1000.0 / 60.0;
  for (int window : {256, 65536}) {
    const double ms = freeze_check_ms(window);
    std::printf("freeze_check reply, window %5d: %.4f ms, %.4f of a 60 Hz frame (goal <= 0.05)%s\n", window, ms,
                ms / frame_ms, bench_mark(window == 256 ? "freeze_check reply, window 256" : "freeze_check reply, window 65536", ms / frame_ms, "of a 60 Hz frame", true, 0.05));
  }
  std::filesystem::remove_all(cards);
  return 0;
}
