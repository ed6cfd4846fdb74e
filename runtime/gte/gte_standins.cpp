// STAND-INS for services owned by other subsystems (see gte_standins.h).
// All weak: the real definitions win at link time. Remove each one when its
// owner lands.
#include "runtime/gte/gte_standins.h"

#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"

#define KELVANE_STANDIN __attribute__((weak))

KELVANE_STANDIN int psx_netplay_active() { return 0; }

KELVANE_STANDIN uint64_t s_frame_count = 0;

// No guest clock exists yet, so "now" is cycle 0 and the window simply ends
// at the latency.
KELVANE_STANDIN void psx_gte_set(CPUState* cpu, uint32_t latency) { cpu->gte_ready = latency; }

KELVANE_STANDIN uint32_t psx_gte_cmd_latency(uint32_t cmd) {
  static const uint8_t lat[64] = {
      14, 14, 0,  0, 0, 0,  7, 0, 0,  0,  0, 0, 5, 0,  0,  0,   // 0x00
      7,  7,  7, 18, 12, 0, 43, 0, 0,  0,  7, 16, 10, 0, 13, 0,  // 0x10
      29, 0,  0,  0, 0, 0,  0, 0, 4,  7, 16, 0, 0,  4,  4,  0,   // 0x20
      22, 0,  0,  0, 0, 0,  0, 0, 0,  0,  0, 0, 0,  4,  4, 38,   // 0x30
  };
  return lat[cmd & 63];
}

KELVANE_STANDIN void psx_crash_note(const char* message) {
  if (std::FILE* f = std::fopen("psx_crash.txt", "w")) {
    std::fprintf(f, "%s\n", message);
    std::fclose(f);
  }
  psx_fatal_halt(message);
}

KELVANE_STANDIN int gpu_ws_present_native_43() { return 0; }
KELVANE_STANDIN void psx_ws_note_gte_project(unsigned) {}

KELVANE_STANDIN void pgxp_gte_reg_written(uint8_t, uint32_t) {}
KELVANE_STANDIN void pgxp_store_gte_reg(uint32_t, uint8_t) {}
KELVANE_STANDIN void pgxp_gte_op_end(uint32_t) {}
