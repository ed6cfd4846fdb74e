// STAND-INS for services owned by other subsystems (see gte_standins.h).
// All weak: the real definitions win at link time. Remove each one when its
// owner lands.
#include "runtime/gte/gte_standins.h"

#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "platform/plat_paths.h"

#define KELVANE_STANDIN __attribute__((weak))

KELVANE_STANDIN int psx_netplay_active() { return 0; }

KELVANE_STANDIN void psx_crash_note(const char* message) {
  if (std::FILE* f = std::fopen(plat_diag_path("psx_crash.txt").c_str(), "w")) {
    std::fprintf(f, "%s\n", message);
    std::fclose(f);
  }
  psx_fatal_halt(message);
}

