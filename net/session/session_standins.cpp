// STAND-INS (weak) for what the digests and the self-check use of modules
// not built yet: the mod runtime (no netplay profile, so no
// state digest of its own) and the host's follow-up after a rollback load
// (nothing to resynchronise without a host), and the host's software
// authority over VRAM for a match. Each owner's strong definition
// replaces its entries; delete them then.
#include "net/session/session_neighbours.h"
#include <cstdio>

#define WEAK __attribute__((weak))


WEAK int psx_mod_netplay_has_state_digest() { return 0; }
WEAK uint32_t psx_mod_netplay_state_digest() { return 0; }
WEAK int psx_mod_netplay_rollback_supported() { return 1; }
// The bridge reads the save states' integrity words from the save-state
// module, which asks the profile whether save states are allowed.
WEAK int psx_mod_netplay_savestates_supported() { return 1; }
WEAK const PSXModNetplayProfile* psx_mod_netplay_profile() { return nullptr; }
WEAK int psx_mod_netplay_is_active() { return 0; }
WEAK uint32_t psx_mod_netplay_session_id(uint32_t session_id) { return session_id; }
WEAK int psx_mod_netplay_content_identity(const char* runtime_identity, char* out, unsigned long size) {
  if (!out || size < 65) return 0;
  std::snprintf(out, size, "%s", runtime_identity ? runtime_identity : "");
  return 1;
}

WEAK void psx_frontend_netplay_force_sw_gpu() {}

WEAK void psx_frontend_on_rb_snap_loaded() {}
