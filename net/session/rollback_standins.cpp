// STAND-INS (weak) for the parts of the rollback host's episodes not in
// this build (an episode's begin, baselines and verify: rollback_begin.cpp;
// the per-frame pump: rollback_pump.cpp; tip extension and ownership
// chains: rollback_chains.cpp) and for its movie tracker (rollback_media.cpp).
// Until then a rewind request is refused and counted, no episode opens,
// and no movie is tracked: the host's snapshot cadence reads the display,
// MDEC and XA state itself. Each owner's strong definitions replace these;
// delete them then.
#include <cstdio>

#include "net/session/rollback_host.h"

#define WEAK __attribute__((weak))

namespace {
uint32_t s_refusals;
}

WEAK int psx_netplay_rb_begin_rewind(uint32_t mismatch_tick, int edge_slot) {
  if (s_refusals++ == 0)
    std::fprintf(stderr, "kelvane: rb rewind REFUSED t=%u slot=%d — this build repairs no mispredictions\n",
                 mismatch_tick, edge_slot);
  return 0;
}
WEAK uint32_t psx_netplay_rb_rewind_refusals() { return s_refusals; }
WEAK void psx_netplay_rb_pump() {}
WEAK void psx_netplay_rb_ownership_step() {}
WEAK int psx_netplay_rb_abort_resim_core_mismatch(uint32_t, uint32_t, uint32_t) { return 0; }
WEAK int psx_netplay_rb_tip_extend(uint32_t, int) { return 0; }
WEAK void rb_abort_episode_realign(const char*) {}
WEAK void rb_maybe_send_baseline() {}
WEAK void rb_try_enter_replay() {}
WEAK void rb_enter_verify_at_tip(uint32_t) {}
WEAK void rb_realign_invalidate_evidence(uint32_t) {}
WEAK int rb_tip_extend_keep_live(uint32_t) { return 0; }
WEAK void rb_arm_rereplay_after_load(uint32_t) {}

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
