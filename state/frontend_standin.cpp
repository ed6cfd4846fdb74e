// STAND-IN: the host's side of save states and rewind (the follow-up after
// a load, the toasts, the key labels), for programs built without the host
// (tests, tools): nothing to show, no key bound. The host's strong
// definitions replace these in kelvane.
#include "state/state_neighbours.h"

#define WEAK __attribute__((weak))

WEAK void psx_frontend_on_savestate_loaded() {}
WEAK void psx_frontend_on_savestate_notify(int, int, int) {}
WEAK void psx_frontend_on_savestate_refused(int, int, const char*) {}
WEAK void host_osd_push(const char*, int) {}
WEAK const char* host_keymap_label(int, char* buffer, size_t size) {
  if (buffer && size) buffer[0] = '\0';
  return buffer ? buffer : "";
}
