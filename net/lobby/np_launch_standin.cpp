// STAND-INS (weak) for the launch record of a started match, which is not
// built yet: no start is ever pending, so a started room stays in the
// launcher instead of turning into a solo game, and a hand-off record is
// refused. The launch module's strong definitions replace these; delete
// this file then.
#include <cstdio>

#include "launcher/lnch_netplay.h"

#define WEAK __attribute__((weak))

extern "C" {
WEAK int ae_np_launch_pending(void*) { return 0; }
WEAK void ae_np_clear_launch_pending(void*) {}
WEAK int ae_np_fill_launch(void*, VantroCNetplayLaunch*) { return 0; }
WEAK int ae_np_ingest_launch(void*, const char*, char* error, size_t size) {
  if (error && size) std::snprintf(error, size, "%s", "this build cannot run netplay matches yet");
  return -1;
}
}
