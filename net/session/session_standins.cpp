// STAND-INS (weak) for what the digests and the self-check use of modules
// not built yet: the netplay bridge (no session runs; pads are normalised
// as a session normalises them), the mod runtime (no netplay profile, so no
// state digest of its own) and the host's follow-up after a rollback load
// (nothing to resynchronise without a host). Each owner's strong definition
// replaces its entries; delete them then.
#include "net/session/session_neighbours.h"
#include "runtime/input/sio.h"

#define WEAK __attribute__((weak))

namespace {

uint8_t snap_centre(uint8_t v) { return v >= 105 && v <= 151 ? 0x80 : v; }

}  // namespace

WEAK int psx_netplay_active() { return 0; }

WEAK void psx_netplay_normalize_pad(PsxNetPad* pad) {
  if (!pad) return;
  pad->valid = 1;
  if (pad->type > SIO_PAD_TWISTAR) pad->type = SIO_PAD_DIGITAL;
  switch (pad->type) {
    case SIO_PAD_DIGITAL: pad->a0 = pad->a1 = pad->a2 = pad->a3 = 0x80; break;
    case SIO_PAD_TWISTAR: pad->a0 = snap_centre(pad->a0); break;
    default:
      pad->a0 = snap_centre(pad->a0);
      pad->a1 = snap_centre(pad->a1);
      pad->a2 = snap_centre(pad->a2);
      pad->a3 = snap_centre(pad->a3);
      break;
  }
}

WEAK int psx_netplay_on_rb_snap_loaded() { return 0; }

WEAK int psx_mod_netplay_has_state_digest() { return 0; }
WEAK uint32_t psx_mod_netplay_state_digest() { return 0; }
WEAK int psx_mod_netplay_rollback_supported() { return 1; }

WEAK void psx_frontend_on_rb_snap_loaded() { psx_netplay_on_rb_snap_loaded(); }
