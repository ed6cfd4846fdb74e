// The rollback bridge's decisions as plain functions of their inputs: the
// reconciliation window, what a late input does to a prediction, the fork
// tracker that turns a persisting hash mismatch into a resync episode, and
// the determinism self-test's cadence. The bridge feeds them its state;
// tests feed them tables.
#pragma once
#include <cstdint>

struct RnetInputRow;

// Ticks the reconciliation compares at `sim`: the 64 before it and itself.
void np_reconcile_window(uint32_t sim, uint32_t* first, uint32_t* last);

enum NpReconcilePass : int { NP_PASS_NORMAL = 0, NP_PASS_SWEEP, NP_PASS_COOLDOWN, NP_PASS_LOCKSTEP };

struct NpReconcileCtx {
  int pass;            // NpReconcilePass
  int fmv_defer;       // rollbacks are deferred while a movie plays
  int unlock_grace;    // the movie's unlock grace
  int hc_silent;       // PSX_RB_HC_SILENT
  int confirmed;       // hashes confirm the row's tick
  int current;         // the row's tick is the current, not yet simulated one
  int stick_decision;  // the input contract's decision for differing sticks (current tick)
};

enum NpReconcileOutcome : int {
  NP_RECON_PROMOTE = 0,  // the wire row replaces the prediction, nothing else
  NP_RECON_HC_SILENT,    // promoted: the hashes already matched through the tick
  NP_RECON_SOFT,         // promoted and scrubbed ahead: the wire only releases
  NP_RECON_NO_RESIM,     // promoted; the simulation keeps the prediction
  NP_RECON_DEFER,        // promoted; a past tick is remembered for a later rewind
  NP_RECON_REWIND,       // a real mispredict: rewind to the tick
};

// What a late wire row does to the predicted row of its tick; `reason`
// names a no-resimulation or soft promote, `release_only` whether the wire
// only releases buttons (buttons are active low).
int np_reconcile_decide(const RnetInputRow* predicted, const RnetInputRow* wire, const NpReconcileCtx* ctx,
                        int* release_only, const char** reason);
int np_buttons_release_only(uint16_t predicted, uint16_t wire);
int np_buttons_press_new(uint16_t predicted, uint16_t wire);

// A hash mismatch that persists: the same tick for more than 15 ticks
// starts a resync attempt, the next one at least 32 ticks later (256 while
// the baseline fork cap is active).
struct NpForkTracker {
  int have, attempted;
  uint32_t tick, first_seen, last_attempt;
};
void np_fork_clear(NpForkTracker* f);
// 1 when an attempt is due now (and recorded); `persisted` gets its age.
int np_fork_step(NpForkTracker* f, uint32_t mismatch_tick, uint32_t sim, int fork_cap, uint32_t* persisted);

// PSX_RB_HC_SILENT: unset, empty or anything but "0" is on.
int np_hc_silent_from(const char* value);
// The determinism self-test asks for a rewind at this tick (every n ticks after 63).
int np_det_selftest_due(uint32_t sim, uint32_t every);
