// The rollback engine's episode bookkeeping (see rollback_engine.h).
//
// Sealed rows: row (i, seat) of the table holds tick seal_base_tick + i for
// i below seal_span (at most history_window, itself at most 64), so one u64
// per seat carries an authority bit for every row of a span. A remote row is
// sealed only when the host has real input for it; predictions stay out
// (not present) until the seat's own peer sends its sealed rows. The local
// seat's rows are sealed as the host has them, predicted or not: this peer
// is their authority and sends them to the others.
#include <algorithm>
#include <cstring>
#include <new>

#include "net/session/rollback_engine.h"

namespace {

// Sealing through TipHold can still grow. Idle has no episode to extend, and Matched and Aborted
// have closed theirs.
bool phase_can_extend(uint32_t phase) {
  return phase != RNET_RB_IDLE && phase != RNET_RB_MATCHED && phase != RNET_RB_ABORTED;
}

// Rows are laid out tick by tick with a fixed stride of eight seats, whatever seat_count is: row 2
// of seat 3 is element 19. Nothing is checked here, so callers keep index below history_window and
// seat in 0..7.
RnetInputRow& row_at(RnetRb* rb, uint32_t index, int seat) { return rb->rows[index * RNET_RB_MAX_SEATS + seat]; }
const RnetInputRow& row_at(const RnetRb* rb, uint32_t index, int seat) {
  return rb->rows[index * RNET_RB_MAX_SEATS + seat];
}

// The 64-bit one matters: shifting a plain int would be undefined from bit 32 up.
void set_bit(RnetRb* rb, int seat, uint32_t index) { rb->authority_mask[seat] |= uint64_t(1) << (index % 64); }

// Row contents and seal_base_tick stay behind; readers must go by sealed and seal_span, not by
// what the table still holds.
void clear_seal(RnetRb* rb) {
  rb->sealed = 0;
  rb->seal_span = 0;
  std::memset(rb->authority_mask, 0, sizeof rb->authority_mask);
}

// Raising goes through this maximum, so a late or older tick cannot pull the watermark back.
// Lowering it takes rnet_rb_demote_resolved_through.
void raise_resolved(RnetRb* rb, uint32_t tick) { rb->resolved_through = std::max(rb->resolved_through, tick); }

// Seals span indices first..last (inclusive) for every seat.
void seal_indices(RnetRb* rb, uint32_t first, uint32_t last) {
  const int local = int(rb->cfg.local_seat);
  for (uint32_t i = first; i <= last; ++i) {
    const uint32_t tick = rb->seal_base_tick + i;
    for (int j = 0; j < int(rb->cfg.seat_count); ++j) {
      RnetInputRow& row = row_at(rb, i, j);
      // Zeroed before the host is asked, so a seat without an answer, or a remote prediction,
      // leaves an absent row with the right tick instead of a row from an earlier seal.
      std::memset(&row, 0, sizeof row);
      row.tick = tick;
      RnetInputRow tmp = {};
      if (!rb->ops.get_input_row(rb->ops.user, j, tick, &tmp)) continue;
      // The local seat gets no authority bit here; rnet_rb_seat_row_authoritative judges it by its
      // present flag, and the expected peer mask leaves it out.
      if (j == local) {
        row = tmp;
        row.tick = tick;
      } else if (tmp.present && !tmp.predicted) {
        row = tmp;
        row.tick = tick;
        if (i < 64) set_bit(rb, j, i);
      }
    }
  }
}

bool extension_fits(const RnetRb* rb, uint32_t tick) {
  if (!rb || !rb->sealed || !phase_can_extend(rb->phase)) return false;
  // A tick already covered needs no new row, so it passes without the window test.
  if (tick <= rb->target_tick) return true;
  // The lower bound is tested first because the unsigned difference would wrap. With base 100 and
  // a window of 64, tick 163 fits and 164 does not.
  return tick >= rb->seal_base_tick && tick - rb->seal_base_tick < rb->cfg.history_window;
}

// Works on a raw config that rnet_rb_create may not have clamped: 0 or more than 8 seats counts as
// all eight. Three seats give mask 7.
uint32_t seat_count_or_all(uint32_t seat_count, uint32_t* n) {
  if (seat_count >= 1 && seat_count <= RNET_RB_MAX_SEATS) {
    *n = seat_count;
    return (1u << seat_count) - 1u;
  }
  *n = RNET_RB_MAX_SEATS;
  return 0xFFu;
}

}  // namespace

// ---- lifecycle -------------------------------------------------------------------

RnetRb* rnet_rb_create(const RnetRbConfig* config, const RnetRbHostOps* ops) {
  if (!config || !ops || !ops->load_state || !ops->advance_sim || !ops->get_input_row) return nullptr;
  RnetRbConfig c = *config;
  if (c.history_window == 0 || c.history_window > RNET_RB_MAX_WINDOW) c.history_window = RNET_RB_MAX_WINDOW;
  if (c.seat_count == 0) c.seat_count = 2;
  if (c.seat_count > RNET_RB_MAX_SEATS) c.seat_count = RNET_RB_MAX_SEATS;
  // Tested after the clamp, so local_seat is at most 8 from here on. Equality passes and makes an
  // observer, whose seat number matches no played seat.
  if (c.seat_count < c.local_seat) return nullptr;
  if (c.tip_runway > 32) c.tip_runway = 32;
  // Zero asks for the default, so all ones is the way to ask for no slack. It has to be tested
  // before the upper clamp, which would turn it into 8.
  if (c.tip_seal_slack == 0xFFFFFFFFu) {
    c.tip_seal_slack = 0;
  } else if (c.tip_seal_slack == 0) {
    c.tip_seal_slack = c.tip_runway ? 2 : 0;
  } else if (c.tip_seal_slack > 8) {
    c.tip_seal_slack = 8;
  }
  if (c.light_tip_max_depth == 0) c.light_tip_max_depth = 16;
  if (c.light_tip_max_depth > 32) c.light_tip_max_depth = 32;

  RnetRb* rb = new (std::nothrow) RnetRb();
  if (!rb) return nullptr;
  // The table is sized for the full window at once, so extending a seal never reallocates. The
  // trailing parentheses zero it.
  rb->rows = new (std::nothrow) RnetInputRow[size_t(c.history_window) * RNET_RB_MAX_SEATS]();
  if (!rb->rows) {
    delete rb;
    return nullptr;
  }
  // The operations are copied, but user is still the host's pointer and has to stay valid as long
  // as the engine calls back.
  rb->cfg = c;
  rb->ops = *ops;
  rnet_rb_session_reset(rb);
  // Set separately because the session reset deliberately leaves the watermark alone.
  rb->resolved_through = 0;
  return rb;
}

void rnet_rb_destroy(RnetRb* rb) {
  if (!rb) return;
  delete[] rb->rows;
  delete rb;
}

void rnet_rb_session_reset(RnetRb* rb) {
  if (!rb) return;
  rb->phase = RNET_RB_IDLE;
  rb->epoch_id = rb->mismatch_tick = rb->load_tick = rb->target_tick = 0;
  rb->corrected_seat = -1;
  rb->initiator = rb->from_peer_notify = rb->corr_flags = 0;
  clear_seal(rb);
  rb->seal_base_tick = 0;
  // Equal indices mean an empty ring.
  rb->event_read = rb->event_write = 0;
}

uint32_t rnet_rb_get_phase(const RnetRb* rb) { return rb ? rb->phase : 0; }
uint32_t rnet_rb_get_epoch_id(const RnetRb* rb) { return rb ? rb->epoch_id : 0; }
uint32_t rnet_rb_get_mismatch_tick(const RnetRb* rb) { return rb ? rb->mismatch_tick : 0; }
uint32_t rnet_rb_get_load_tick(const RnetRb* rb) { return rb ? rb->load_tick : 0; }
uint32_t rnet_rb_get_target_tick(const RnetRb* rb) { return rb ? rb->target_tick : 0; }
uint32_t rnet_rb_get_corr_flags(const RnetRb* rb) { return rb ? rb->corr_flags : 0; }
uint32_t rnet_rb_get_tip_runway(const RnetRb* rb) { return rb ? rb->cfg.tip_runway : 0; }
uint32_t rnet_rb_get_tip_seal_slack(const RnetRb* rb) { return rb ? rb->cfg.tip_seal_slack : 0; }
uint32_t rnet_rb_get_seal_span(const RnetRb* rb) { return rb ? rb->seal_span : 0; }
uint32_t rnet_rb_get_seal_base_tick(const RnetRb* rb) { return rb ? rb->seal_base_tick : 0; }
uint32_t rnet_rb_resolved_through(const RnetRb* rb) { return rb ? rb->resolved_through : 0; }
uint32_t rnet_rb_get_light_tip_max_depth(const RnetRb* rb) { return rb ? rb->cfg.light_tip_max_depth : 16; }
int rnet_rb_get_corrected_slot(const RnetRb* rb) { return rb ? rb->corrected_seat : -1; }
bool rnet_rb_is_from_peer_notify(const RnetRb* rb) { return rb && rb->from_peer_notify; }
bool rnet_rb_inputs_sealed(const RnetRb* rb) { return rb && rb->sealed; }
bool rnet_rb_recommend_light_tip(const RnetRb* rb) { return rb && (rb->corr_flags & RNET_RB_CORR_LIGHT_TIP); }
bool rnet_rb_is_active(const RnetRb* rb) { return rb && rb->phase != RNET_RB_IDLE; }
// Sealing and TipHold are active phases but do not count as resimulating.
bool rnet_rb_is_resimulating(const RnetRb* rb) {
  return rb && (rb->phase == RNET_RB_AWAIT_BASELINE || rb->phase == RNET_RB_REPLAY || rb->phase == RNET_RB_VERIFY);
}
bool rnet_rb_is_tip_holding(const RnetRb* rb) { return rb && rb->phase == RNET_RB_TIP_HOLD; }
bool rnet_rb_is_observer(const RnetRbConfig* c) { return c && c->local_seat >= c->seat_count; }
bool rnet_rb_is_observer(const RnetRb* rb) { return rb && rnet_rb_is_observer(&rb->cfg); }

// Four seats with local seat 1 and no peer_mask give 0xF without bit 1, that is 0xD. A peer_mask
// can only narrow the set. An observer has no bit to remove, so it waits for every seat left in
// the mask.
uint32_t rnet_rb_expected_peer_mask(const RnetRbConfig* c) {
  if (!c) return 0;
  uint32_t n = 0;
  uint32_t mask = seat_count_or_all(c->seat_count, &n);
  if (c->peer_mask) mask &= c->peer_mask;
  if (c->local_seat < n) mask &= ~(1u << c->local_seat);
  return mask;
}

// ---- episodes ----------------------------------------------------------------------

void rnet_rb_begin_episode(RnetRb* rb, const RnetRbEpisode* e) {
  if (!rb || !e) return;
  rb->epoch_id = e->epoch_id;
  rb->mismatch_tick = e->mismatch_tick;
  rb->load_tick = e->load_tick;
  rb->target_tick = e->target_tick;
  rb->corrected_seat = e->corrected_seat;
  rb->initiator = e->initiator;
  rb->from_peer_notify = e->from_peer_notify;
  rb->corr_flags = e->corr_flags;
  // A follower keeps the initiator's recommendation.
  if (!e->from_peer_notify &&
      rnet_rb_is_light_tip_candidate_ex(e->load_tick, e->target_tick, rb->resolved_through,
                                        rb->cfg.light_tip_max_depth)) {
    rb->corr_flags |= RNET_RB_CORR_LIGHT_TIP;
  }
  // Rows of the previous episode must not answer for this one. The phase is Sealing from here, but
  // nothing is sealed until rnet_rb_seal_inputs runs.
  clear_seal(rb);
  rb->phase = RNET_RB_SEALING;
}

// The old seal is dropped even when the new range is refused. On success the target becomes b,
// replacing the one the episode was opened with; the phase is not touched.
void rnet_rb_seal_inputs(RnetRb* rb, uint32_t a, uint32_t b) {
  if (!rb) return;
  clear_seal(rb);
  if (b < a || b - a >= rb->cfg.history_window) return;
  // Has to be set before seal_indices, which derives each row's tick from it.
  rb->seal_base_tick = a;
  seal_indices(rb, 0, b - a);
  rb->seal_span = b - a + 1;
  rb->sealed = 1;
  rb->target_tick = b;
}

bool rnet_rb_can_extend_target(const RnetRb* rb, uint32_t tick) { return extension_fits(rb, tick); }

bool rnet_rb_extend_target(RnetRb* rb, uint32_t tick) {
  if (!extension_fits(rb, tick)) return false;
  if (tick > rb->target_tick) {
    const uint32_t last = tick - rb->seal_base_tick;
    // Only the new indices are sealed, so rows already merged from peers survive. With base 100
    // and span 5, extending to tick 107 seals indices 5..7 and makes the span 8.
    if (last >= rb->seal_span) seal_indices(rb, rb->seal_span, last);
    rb->seal_span = last + 1;
    rb->target_tick = tick;
  }
  // Verify goes back to Replay even when the tick was already covered. Other phases, TipHold
  // included, stay as they are.
  if (rb->phase == RNET_RB_VERIFY) rb->phase = RNET_RB_REPLAY;
  return true;
}

// Ticks outside the span are passed over, and a row the host cannot supply keeps its sealed
// content. True means the request was valid, not that a row changed.
bool rnet_rb_resign_slot_range(RnetRb* rb, int seat, uint32_t lo, uint32_t hi) {
  if (!rb || !rb->sealed || seat < 0 || seat >= int(RNET_RB_MAX_SEATS) || hi < lo) return false;
  const bool local = seat == int(rb->cfg.local_seat);
  for (uint32_t i = 0; i < rb->seal_span; ++i) {
    const uint32_t tick = rb->seal_base_tick + i;
    if (tick < lo || tick > hi) continue;
    RnetInputRow tmp = {};
    if (!rb->ops.get_input_row(rb->ops.user, seat, tick, &tmp)) continue;
    // A remote seat's guess never replaces what is sealed; our own seat's
    // row is ours to re-sign as the host now has it.
    if (!local && !(tmp.present && !tmp.predicted)) continue;
    row_at(rb, i, seat) = tmp;
    row_at(rb, i, seat).tick = tick;
    if (tmp.present) set_bit(rb, seat, i);
  }
  return true;
}

// No transition is checked; the caller keeps the order of phases. Matched and Aborted also raise
// the watermark to the target.
void rnet_rb_set_phase(RnetRb* rb, uint32_t phase) {
  if (!rb) return;
  rb->phase = phase;
  if (phase == RNET_RB_MATCHED || phase == RNET_RB_ABORTED) raise_resolved(rb, rb->target_tick);
}

// Only a sealed episode in Verify can enter; a refusal changes nothing. The hold can still be
// extended, and its seal stays in place.
bool rnet_rb_enter_tip_hold(RnetRb* rb) {
  if (!rb || rb->phase != RNET_RB_VERIFY || !rb->sealed) return false;
  raise_resolved(rb, rb->target_tick);
  rb->phase = RNET_RB_TIP_HOLD;
  return true;
}

void rnet_rb_on_post_match(RnetRb* rb) {
  if (!rb) return;
  raise_resolved(rb, rb->target_tick);
  rb->phase = RNET_RB_MATCHED;
}

void rnet_rb_on_post_diverge(RnetRb* rb) {
  if (rb) rb->phase = RNET_RB_VERIFY;
}

// Raises the watermark to the target without leaving the current phase.
void rnet_rb_commit_promote_sealed(RnetRb* rb) {
  if (rb) raise_resolved(rb, rb->target_tick);
}

void rnet_rb_set_peer_convergence(RnetRb* rb, uint32_t tick) {
  if (rb) raise_resolved(rb, tick);
}

void rnet_rb_demote_resolved_through(RnetRb* rb, uint32_t tick) {
  if (rb && tick < rb->resolved_through) rb->resolved_through = tick;
}

uint32_t rnet_rb_suggest_target(const RnetRb* rb, uint32_t mismatch_tick, uint32_t sim_tick) {
  const uint32_t t = std::max(mismatch_tick, sim_tick);
  if (!rb || rb->cfg.tip_seal_slack == 0) return t;
  const uint32_t slack = rb->cfg.tip_seal_slack;
  // Compared by subtraction so the sum cannot wrap: near the top of the range the tick is returned
  // without slack. Otherwise mismatch 90, sim 100 and slack 2 suggest 102.
  return t > 0xFFFFFFFFu - slack ? t : t + slack;
}

bool rnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved_through, uint32_t max_depth) {
  if (target < load || target - load > max_depth) return false;
  // A watermark of 0 is taken as nothing resolved yet, so only depths 0 to 2 qualify: load 100
  // with target 102 passes, 103 does not.
  if (resolved_through == 0) return target - load < 3;
  // With a watermark, the replay may not start before ticks already resolved.
  return load >= resolved_through;
}

bool rnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved_through) {
  // The depth is fixed at 16 here, whatever the engine's light_tip_max_depth says.
  return rnet_rb_is_light_tip_candidate_ex(load, target, resolved_through, 16);
}

// ---- sealed rows ---------------------------------------------------------------------

bool rnet_rb_tick_in_sealed_span(const RnetRb* rb, uint32_t tick) {
  // Comparing the offset avoids computing base plus span, which could wrap.
  return rb && rb->sealed && tick >= rb->seal_base_tick && tick - rb->seal_base_tick < rb->seal_span;
}

int rnet_rb_get_sealed_frame(const RnetRb* rb, int seat, uint32_t tick, RnetInputRow* out) {
  if (!rnet_rb_tick_in_sealed_span(rb, tick) || seat < 0 || seat >= int(RNET_RB_MAX_SEATS)) return 0;
  const RnetInputRow& row = row_at(rb, tick - rb->seal_base_tick, seat);
  // An absent row inside the span is copied out too, while outside the span out is left untouched;
  // the return value is 0 in both cases.
  if (out) *out = row;
  return row.present;
}

bool rnet_rb_seat_row_authoritative(const RnetRb* rb, int seat, uint32_t tick) {
  if (!rnet_rb_tick_in_sealed_span(rb, tick) || seat < 0 || seat >= int(RNET_RB_MAX_SEATS)) return false;
  const uint32_t i = tick - rb->seal_base_tick;
  const RnetInputRow& row = row_at(rb, i, seat);
  if (seat == int(rb->cfg.local_seat)) return row.present;
  // The bit is enough even if the stored row is marked predicted, because
  // rnet_rb_apply_peer_seal_rows sets it for any present row the peer sent.
  if (i < 64 && ((rb->authority_mask[seat] >> i) & 1u)) return true;
  return row.present && !row.predicted;
}

bool rnet_rb_peer_seal_rows_complete(const RnetRb* rb, int seat) {
  if (!rb || seat < 0 || seat >= int(RNET_RB_MAX_SEATS)) return false;
  // A span of 5 needs bits 0x1F. A full span of 64 gets all ones directly, since shifting by 64 is
  // undefined. A span of 0 needs nothing and counts as complete.
  const uint64_t need = rb->seal_span < 64 ? (uint64_t(1) << rb->seal_span) - 1 : ~uint64_t(0);
  return (rb->authority_mask[seat] & need) == need;
}

bool rnet_rb_all_peer_seal_rows_complete(const RnetRb* rb) {
  // Tested first because an empty span would pass as complete for each seat.
  if (!rb || !rb->sealed) return false;
  const uint32_t expected = rnet_rb_expected_peer_mask(&rb->cfg);
  for (int s = 0; s < int(RNET_RB_MAX_SEATS); ++s) {
    if ((expected >> s) & 1u && !rnet_rb_peer_seal_rows_complete(rb, s)) return false;
  }
  return true;
}

bool rnet_rb_export_seal_rows_chunk(const RnetRb* rb, int seat, uint32_t first, uint32_t max_rows, RnetInputRow* out,
                                    uint32_t* count) {
  if (!rb || !out || !count || !rb->sealed || seat < 0 || seat >= int(RNET_RB_MAX_SEATS)) return false;
  // A start past the span gives a count of 0 and still succeeds. With span 20, first 16 and
  // max_rows 8, four rows are copied; out must have room for them.
  const uint32_t n = first >= rb->seal_span ? 0 : std::min(max_rows, rb->seal_span - first);
  for (uint32_t k = 0; k < n; ++k) out[k] = row_at(rb, first + k, seat);
  *count = n;
  return true;
}

bool rnet_rb_apply_peer_seal_rows(RnetRb* rb, uint32_t epoch, uint32_t base, uint32_t peer_target, int seat,
                                  uint32_t first, const RnetInputRow* rows, uint32_t count) {
  if (!rb || !rb->sealed || !rows || seat < 0 || seat >= int(RNET_RB_MAX_SEATS)) return false;
  // Span indices mean the same tick on both peers only while the base agrees, so another base is
  // refused.
  if (epoch != rb->epoch_id || base != rb->seal_base_tick) return false;
  if (peer_target < rb->target_tick) return false;  // a stale peer
  // The extension comes before the merge so that the peer's later rows have a place. It also seals
  // this host's own rows for the new ticks.
  if (peer_target > rb->target_tick && !rnet_rb_extend_target(rb, peer_target)) return false;
  uint32_t used = 0;
  // Both counters advance together, so an absent row still takes up its index. Rows past the span
  // are ignored.
  for (uint32_t k = first; k < rb->seal_span && used < count; ++k, ++used) {
    const RnetInputRow& in = rows[used];
    if (!in.present) continue;
    // Set before deciding whose row to keep: the peer has delivered this index even if our content
    // stays.
    set_bit(rb, seat, k);
    RnetInputRow& mine = row_at(rb, k, seat);
    // Real input this peer holds is never traded for the peer's guess, and
    // our own seat's real input is ours: a peer cannot rewrite it.
    const bool mine_real = mine.present && !mine.predicted;
    if (mine_real && (in.predicted || seat == int(rb->cfg.local_seat))) continue;
    mine = in;
    // The tick comes from the position in the span, not from the received row.
    mine.tick = base + k;
  }
  return true;
}

int rnet_rb_decide_stick_replace(const RnetRb* rb, const RnetContractFrame* predicted, const RnetContractFrame* actual,
                                 int analog) {
  if (!rb) return RNET_STICK_KEEP;
  RnetInputContractParams params;
  rnet_input_contract_params_init_defaults(&params);
  return rnet_input_contract_stick_replace_decide(predicted, actual, analog, &params, &rb->ops.contract_hooks);
}

// ---- events ----------------------------------------------------------------------------

void rnet_rb_enqueue_event(RnetRb* rb, const RnetRbEvent* event) {
  if (!rb || !event) return;
  const uint32_t next = (rb->event_write + 1) % RNET_RB_EVENT_SLOTS;
  // One slot stays free so that full and empty differ. With read at 0 and write at 7, next is 0
  // and the new event is dropped; the waiting ones are kept and the caller is not told.
  if (next == rb->event_read) return;
  rb->events[rb->event_write] = *event;
  rb->event_write = next;
}

bool rnet_rb_drain_next_event(RnetRb* rb, RnetRbEvent* out) {
  if (!rb || rb->event_read == rb->event_write) return false;
  // A null out still consumes the oldest event.
  if (out) *out = rb->events[rb->event_read];
  rb->event_read = (rb->event_read + 1) % RNET_RB_EVENT_SLOTS;
  return true;
}

bool rnet_rb_has_pending_events(const RnetRb* rb) { return rb && rb->event_read != rb->event_write; }
