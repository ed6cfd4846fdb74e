// STAND-INS (weak): the netplay bridge and self-check, the host frame's menu
// flags and notices, rewind, and the executable folder of start-up.
// Each is replaced by its owner's strong definition when that module lands.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/plat_paths.h"
#include "runtime/input/input_neighbours.h"

#define KELVANE_WEAK __attribute__((weak))

// --- Netplay bridge and self-check ---
KELVANE_WEAK int psx_netplay_active() { return 0; }
KELVANE_WEAK int psx_netplay_is_resimulating() { return 0; }
KELVANE_WEAK uint32_t psx_netplay_sim_tick() { return 0; }
KELVANE_WEAK int psx_netplay_rb_tip_holding() { return 0; }
KELVANE_WEAK int psx_selfcheck_input_locked() { return 0; }
KELVANE_WEAK int psx_selfcheck_resim_active() { return 0; }
KELVANE_WEAK int psx_selfcheck_mash_override(uint16_t*) { return 0; }
KELVANE_WEAK void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
KELVANE_WEAK int psx_start_bisect_enabled() { return 0; }
KELVANE_WEAK void psx_start_bisect_log(const char*, int, int, int, int, int, int, int, int) {}
KELVANE_WEAK int psx_start_consumer_enabled() { return 0; }
KELVANE_WEAK int psx_start_consumer_offline_frame() { return 0; }
KELVANE_WEAK void psx_start_consumer_note(int, int, uint16_t) {}


// --- Host frame and menus (notices go to standard error without a display) ---
KELVANE_WEAK void host_osd_push(const char* text, int) {
  if (text && *text) std::fprintf(stderr, "kelvane: %s\n", text);
}
KELVANE_WEAK uint32_t g_direct_shortcut_allowed = 0;
KELVANE_WEAK bool g_rewind_enabled = false;
KELVANE_WEAK bool savestate_menu_open = false;
KELVANE_WEAK bool g_headless = false;

// --- Rewind ---
KELVANE_WEAK int psx_rewind_is_open() { return 0; }
KELVANE_WEAK int psx_rewind_title_blocked() { return 0; }

// --- Start-up ---
KELVANE_WEAK std::string exe_dir_from_argv(const char* argv0) {
  std::string dir = plat_exe_dir();
  if (!dir.empty() || !argv0) return dir;
  std::string a(argv0);
  size_t sep = a.find_last_of('/');
  return sep == std::string::npos ? std::string() : a.substr(0, sep);
}
