// The rollback bridge's pure decisions (see netplay_rb_rules.h).
#include "net/session/netplay_rb_rules.h"

#include "net/transport/rnet_input_row.h"

void np_reconcile_window(uint32_t sim, uint32_t* first, uint32_t* last) {
  // Clamped because the unsigned subtraction would wrap: sim 10 gives 0 to 10, sim 100 gives 36 to
  // 100.
  if (first) *first = sim < 64 ? 0 : sim - 64;
  if (last) *last = sim;
}

// A press is a bit that is 1 in the prediction and 0 on the wire: 0xFFFF against 0xFFFE is one new
// press.
int np_buttons_press_new(uint16_t predicted, uint16_t wire) { return (predicted & ~wire & 0xFFFF) != 0; }

int np_buttons_release_only(uint16_t predicted, uint16_t wire) {
  return !np_buttons_press_new(predicted, wire) && (wire & ~predicted & 0xFFFF) != 0;
}

int np_reconcile_decide(const RnetInputRow* p, const RnetInputRow* w, const NpReconcileCtx* c, int* release_only,
                        const char** reason) {
  const int rel = np_buttons_release_only(p->buttons, w->buttons);
  if (release_only) *release_only = rel;
  if (reason) *reason = nullptr;
  const bool buttons_equal = p->buttons == w->buttons;
  if (buttons_equal && p->stick_x == w->stick_x && p->stick_y == w->stick_y) return NP_RECON_PROMOTE;
  if (buttons_equal && c->current && c->stick_decision > 1) return NP_RECON_PROMOTE;
  if (!buttons_equal && !c->current && c->confirmed && c->hc_silent) return NP_RECON_HC_SILENT;
  // Without a new press, a release is promoted softly and a pure stick difference keeps the
  // simulation. A new press falls through to the rewind.
  if (c->pass == NP_PASS_NORMAL && c->fmv_defer && !np_buttons_press_new(p->buttons, w->buttons)) {
    if (rel) return NP_RECON_SOFT;
    if (reason) *reason = "fmv-nopress";
    return NP_RECON_NO_RESIM;
  }
  if (c->pass == NP_PASS_NORMAL && c->unlock_grace && rel) {
    if (reason) *reason = "unlock-grace-release";
    return NP_RECON_SOFT;
  }
  if (c->pass != NP_PASS_NORMAL) {
    static const char* const kPass[] = {"", "sweep", "cooldown", "fmv-lockstep"};
    if (reason) *reason = kPass[c->pass & 3];
    return c->current ? NP_RECON_NO_RESIM : NP_RECON_DEFER;
  }
  return NP_RECON_REWIND;
}

void np_fork_clear(NpForkTracker* f) { *f = NpForkTracker{}; }

int np_fork_step(NpForkTracker* f, uint32_t mismatch_tick, uint32_t sim, int fork_cap, uint32_t* persisted) {
  // A different tick restarts the age but keeps `last_attempt`, so the gap between attempts also
  // holds across ticks.
  if (!f->have || f->tick != mismatch_tick) {
    f->have = 1;
    f->tick = mismatch_tick;
    f->first_seen = sim;
    return 0;
  }
  const uint32_t age = sim - f->first_seen;
  if (persisted) *persisted = age;
  // First seen at 100, a mismatch is due at 116; the next attempt comes at 148 at the earliest, or
  // 372 with the fork cap.
  if (age <= 15) return 0;
  const uint32_t gap = fork_cap ? 256 : 32;
  if (f->attempted && sim - f->last_attempt < gap) return 0;
  f->attempted = 1;
  f->last_attempt = sim;
  return 1;
}

int np_hc_silent_from(const char* v) { return !(v && v[0] == '0' && v[1] == 0); }

// Zero turns the test off and is checked first, which also avoids the division by zero. With 50,
// the first due tick is 100.
int np_det_selftest_due(uint32_t sim, uint32_t every) { return every && sim > 63 && sim % every == 0; }
