// STAND-INS (weak) for the parts of the rollback host not in this build:
// tip extension, rereplays and ownership chains (rollback_chains.cpp) and
// the movie tracker (rollback_media.cpp). Until they land no open episode
// is extended (a later correction opens the next episode), a verified
// episode commits and goes live at once, and no movie is tracked: the
// host's snapshot cadence reads the display, MDEC and XA state itself.
// Each owner's strong definitions replace these; delete them then.
#include <cstdint>

#include "net/session/rollback.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"

#define WEAK __attribute__((weak))

WEAK void psx_netplay_rb_ownership_step() {}
WEAK int psx_netplay_rb_tip_extend(uint32_t, int) { return 0; }
WEAK int rb_tip_extend_keep_live(uint32_t) { return 0; }
WEAK void rb_arm_rereplay_after_load(uint32_t) {}
WEAK int rb_flush_tip_hold_deferred_rereplay() { return 0; }
WEAK void rb_ownership_on_post_match(uint32_t tip) {
  rb_ownership_exit_to_live(tip, psx_netplay_rb_confirmed_frontier(tip + 1), "verified", 0);
}

WEAK int psx_netplay_rb_fmv_media_active() { return 0; }
WEAK int psx_netplay_rb_lockstep_no_invent() { return 0; }
WEAK int psx_netplay_rb_fmv_desync_hold() { return 0; }
WEAK int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
WEAK int psx_netplay_rb_fmv_settling() { return 0; }
WEAK int psx_netplay_rb_fmv_defer_rewind() { return 0; }
WEAK int psx_netplay_rb_fmv_unlock_grace_active() { return 0; }
WEAK int psx_netplay_rb_take_promote_sweep() { return 0; }
WEAK int psx_netplay_rb_rewind_suppressed() { return 0; }
WEAK int psx_netplay_rb_platform_fork_accepted(uint32_t) { return 0; }
WEAK int psx_netplay_rb_fmv_episode_unsafe(uint32_t) { return 0; }
WEAK void psx_netplay_rb_request_post_fmv_heal_kf() {}
