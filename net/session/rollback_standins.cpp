// STAND-INS (weak) for the part of the rollback host not in this build: the
// movie tracker (rollback_media.cpp). Until it lands no movie is tracked:
// the host's snapshot cadence reads the display, MDEC and XA state itself.
// The owner's strong definitions replace these; delete them then.
#include <cstdint>

#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"

#define WEAK __attribute__((weak))

WEAK int psx_netplay_rb_fmv_media_active() { return 0; }
WEAK int psx_netplay_rb_lockstep_no_invent() { return 0; }
WEAK int psx_netplay_rb_fmv_desync_hold() { return 0; }
WEAK int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
WEAK int psx_netplay_rb_fmv_settling() { return 0; }
WEAK int psx_netplay_rb_fmv_defer_rewind() { return 0; }
WEAK int psx_netplay_rb_fmv_unlock_grace_active() { return 0; }
// The cooldown and its one promote sweep are the episodes' own state: a
// correction that arrives while rewinds cool down is deferred, not lost.
WEAK int psx_netplay_rb_take_promote_sweep() {
  const int sweep = rb_ep().promote_sweep;
  rb_ep().promote_sweep = 0;
  return sweep;
}
WEAK int psx_netplay_rb_rewind_suppressed() { return rb_sim() < rb_ep().rewind_cooldown_until; }
WEAK int psx_netplay_rb_platform_fork_accepted(uint32_t) { return 0; }
WEAK int psx_netplay_rb_fmv_episode_unsafe(uint32_t) { return 0; }
WEAK void psx_netplay_rb_request_post_fmv_heal_kf() {}
