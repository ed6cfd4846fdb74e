// The rollback engine: the bookkeeping of rollback episodes for one
// netplay session (rnet_rb_*), and the per-seat input history the runtime
// keeps beside it (rnet_ih_*).
//
// The engine runs nothing itself. The runtime's rollback host decides that
// a rollback is needed, loads snapshots, replays and compares digests; the
// engine opens an episode (epoch, mismatch, load and target ticks), moves
// it through its phases, seals the input rows the replay consumes (asking
// the host for each seat and tick through get_input_row), records which
// sealed rows are authoritative (a remote seat's confirmed input rather
// than a prediction), merges the rows peers seal, extends the target, keeps
// the resolved-through watermark and carries a small event ring.
//
// Every input table is made of input rows: one seat's pad for one
// simulation tick (u32, the session's vblank count), compared unsigned.
// The engine makes two allocations, both at creation (itself and its row
// table); every other table is a fixed array. Main thread only, no locks.
// Every operation accepts a null engine or pointer and then does nothing
// and answers 0, false, -1 for a seat, or the neutral value noted.
#pragma once
#include <cstdint>

#include "net/session/input_contract.h"
#include "net/transport/rnet_input_row.h"

struct PsxNetPad;

enum : uint32_t {
  RNET_IH_TICKS = 128,      // ticks of history per seat
  RNET_RB_MAX_SEATS = 8,
  RNET_RB_MAX_WINDOW = 64,  // longest sealed span
  RNET_RB_EVENT_SLOTS = 8,  // at most 7 wait
};

// ---- input history -----------------------------------------------------------
// For each seat the rows of the last 128 ticks: the row of (seat, tick)
// lives at tick % 128 and answers only while it stores that very tick.
struct RnetInputHist {
  RnetInputRow rows[RNET_RB_MAX_SEATS][RNET_IH_TICKS];
  int32_t seat_count;  // 1..8
  uint32_t invented;   // rows made by the two invent operations
  uint32_t promoted;   // rows stored by promote
  RnetInputRow neutral[RNET_RB_MAX_SEATS];  // what a seat holds when nothing is known
};

// Zeroes the record; seat_count clamped to 1..8; every neutral row holds nothing pressed.
void rnet_ih_reset(RnetInputHist* hist, int seat_count);
// Seats 0..7: the neutral row takes the row's buttons, sticks, pad type and aux bytes.
bool rnet_ih_set_neutral(RnetInputHist* hist, int seat, const RnetInputRow* row);
// Stores a present row at its tick's slot (seat below seat_count).
bool rnet_ih_put(RnetInputHist* hist, int seat, const RnetInputRow* row);
bool rnet_ih_get(const RnetInputHist* hist, int seat, uint32_t tick, RnetInputRow* out);
// A prediction for `tick`: the newest real row of the 127 ticks before it
// held (buttons, sticks, type, aux bytes), else the neutral row; stored at
// the tick as predicted. `out` may be null.
bool rnet_ih_invent_hold_last(RnetInputHist* hist, int seat, uint32_t tick, RnetInputRow* out);
// The same search, but only the pad type is kept from the real row found;
// everything else comes from the neutral row.
bool rnet_ih_invent_idle(RnetInputHist* hist, int seat, uint32_t tick, RnetInputRow* out);
// Real input over whatever the slot held (a prediction or nothing).
bool rnet_ih_promote(RnetInputHist* hist, int seat, const RnetInputRow* row);
// The row as the input contract reads it; out is cleared first.
void rnet_ih_frame_to_contract(const RnetInputRow* row, RnetContractFrame* out);

// The pad of one seat as a row for `tick`: a copy of the pad is normalised
// as the session normalises pads; the sticks are recentred, the last two
// axis bytes kept. Without a pad the row is present with nothing held.
// The row is always present; predicted follows the flag.
void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, RnetInputRow* out);
// A row back to a normalised pad. A missing or absent row gives the idle
// digital pad (nothing held, axes centred, valid) without normalising.
void netplay_ih_frame_to_pad(const RnetInputRow* row, PsxNetPad* out);

// ---- engine ------------------------------------------------------------------
// Clamped by rnet_rb_create on its own copy.
struct RnetRbConfig {
  uint32_t local_seat;           // must not exceed seat_count; equal: an observer
  uint32_t input_delay;          // kept, never read
  uint32_t history_window;       // longest sealed span: 0 or above 64 gives 64
  uint32_t seat_count;           // 0 gives 2, above 8 gives 8
  uint32_t tip_runway;           // at most 32; read back by the host
  uint32_t tip_seal_slack;       // ticks past max(mismatch, sim) of a suggested target
  uint32_t light_tip_max_depth;  // 0 gives 16, at most 32
  uint32_t peer_mask;            // seats whose sealed rows are expected; 0: every seat
};

// The host's operations, fourteen pointer-sized slots; the engine keeps a
// copy and calls only get_input_row. load_state, advance_sim and
// get_input_row are required.
struct RnetRbHostOps {
  void* user;
  int (*save_state)(void* user, uint32_t tick);  // 0 saved, -1 failed
  int (*load_state)(void* user, uint32_t tick);
  int (*advance_sim)(void* user);
  uint32_t (*state_digest)(void* user);
  bool (*hash_confirm_through)(void* user, uint32_t tick);
  bool (*get_input_row)(void* user, int seat, uint32_t tick, RnetInputRow* out);
  RnetInputContractHooks contract_hooks;  // its ctx goes to the hooks
};
static_assert(sizeof(RnetRbHostOps) == 14 * sizeof(void*), "fourteen slots");

struct RnetRbEpisode {
  uint32_t epoch_id;  // the runtime makes (episode counter << 3) | (local seat & 7)
  uint32_t mismatch_tick;
  uint32_t load_tick;
  uint32_t target_tick;
  int32_t corrected_seat;    // -1 none
  uint8_t initiator;         // this peer opened the episode
  uint8_t from_peer_notify;  // the episode follows a peer's notice
  uint8_t corr_flags;        // bit 0: light tip recommended
  uint8_t reserved;
};

enum RnetRbPhase : uint32_t {
  RNET_RB_IDLE = 0,
  RNET_RB_SEALING = 1,          // rows sealed; waiting for every expected peer's rows
  RNET_RB_AWAIT_BASELINE = 2,   // the snapshot at the load tick is loaded; baselines exchanged
  RNET_RB_REPLAY = 3,
  RNET_RB_VERIFY = 4,           // target reached; digests compared
  RNET_RB_TIP_HOLD = 5,         // verified tip held while corrections may arrive
  RNET_RB_MATCHED = 6,
  RNET_RB_ABORTED = 7,
};

enum : uint8_t { RNET_RB_CORR_LIGHT_TIP = 1 };

// Opaque to the engine: 28 bytes copied in and out.
struct RnetRbEvent {
  uint32_t kind;
  uint32_t tick;
  uint32_t data[5];
};
static_assert(sizeof(RnetRbEvent) == 28, "events are 28 bytes");

struct RnetRb {
  RnetRbConfig cfg;
  RnetRbHostOps ops;
  uint32_t phase, epoch_id, mismatch_tick, load_tick, target_tick;
  int32_t corrected_seat;
  uint8_t initiator, from_peer_notify, corr_flags;
  RnetInputRow* rows;  // history_window x 8: row (i, seat) holds tick seal_base_tick + i
  uint32_t seal_span, seal_base_tick;
  uint8_t sealed;
  uint64_t authority_mask[RNET_RB_MAX_SEATS];  // bit i: span row i is authoritative
  uint32_t resolved_through;  // newest tick known converged; survives session reset
  RnetRbEvent events[RNET_RB_EVENT_SLOTS];
  uint32_t event_read, event_write;
};

// Null for a missing argument or required operation, seat_count below
// local_seat, or a failed allocation.
RnetRb* rnet_rb_create(const RnetRbConfig* config, const RnetRbHostOps* ops);
void rnet_rb_destroy(RnetRb* rb);
// Idle, no episode, nothing sealed, events dropped; resolved_through kept.
void rnet_rb_session_reset(RnetRb* rb);

uint32_t rnet_rb_get_phase(const RnetRb* rb);
uint32_t rnet_rb_get_epoch_id(const RnetRb* rb);
uint32_t rnet_rb_get_mismatch_tick(const RnetRb* rb);
uint32_t rnet_rb_get_load_tick(const RnetRb* rb);
uint32_t rnet_rb_get_target_tick(const RnetRb* rb);
uint32_t rnet_rb_get_corr_flags(const RnetRb* rb);
uint32_t rnet_rb_get_tip_runway(const RnetRb* rb);
uint32_t rnet_rb_get_tip_seal_slack(const RnetRb* rb);
uint32_t rnet_rb_get_seal_span(const RnetRb* rb);
uint32_t rnet_rb_get_seal_base_tick(const RnetRb* rb);
uint32_t rnet_rb_resolved_through(const RnetRb* rb);
uint32_t rnet_rb_get_light_tip_max_depth(const RnetRb* rb);  // 16 without an engine
int rnet_rb_get_corrected_slot(const RnetRb* rb);            // -1 without an engine
bool rnet_rb_is_from_peer_notify(const RnetRb* rb);
bool rnet_rb_inputs_sealed(const RnetRb* rb);
bool rnet_rb_recommend_light_tip(const RnetRb* rb);
bool rnet_rb_is_active(const RnetRb* rb);         // not Idle
bool rnet_rb_is_resimulating(const RnetRb* rb);   // AwaitBaseline, Replay or Verify
bool rnet_rb_is_tip_holding(const RnetRb* rb);
bool rnet_rb_is_observer(const RnetRb* rb);
bool rnet_rb_is_observer(const RnetRbConfig* config);
// Seats whose sealed rows this peer waits for (never its own).
uint32_t rnet_rb_expected_peer_mask(const RnetRbConfig* config);

// ---- episodes ------------------------------------------------------------------
void rnet_rb_begin_episode(RnetRb* rb, const RnetRbEpisode* episode);
// Seals ticks load..target for every seat; leaves the engine unsealed for a
// reversed range or a span not shorter than history_window.
void rnet_rb_seal_inputs(RnetRb* rb, uint32_t load_tick, uint32_t target_tick);
bool rnet_rb_can_extend_target(const RnetRb* rb, uint32_t tick);
// Seals up to `tick`; an accepted extension in Verify goes back to Replay.
bool rnet_rb_extend_target(RnetRb* rb, uint32_t tick);
// Asks the host again for one seat's rows in first..last.
bool rnet_rb_resign_slot_range(RnetRb* rb, int seat, uint32_t first_tick, uint32_t last_tick);
void rnet_rb_set_phase(RnetRb* rb, uint32_t phase);
bool rnet_rb_enter_tip_hold(RnetRb* rb);
void rnet_rb_on_post_match(RnetRb* rb);
void rnet_rb_on_post_diverge(RnetRb* rb);
void rnet_rb_commit_promote_sealed(RnetRb* rb);
void rnet_rb_set_peer_convergence(RnetRb* rb, uint32_t tick);     // only raises
void rnet_rb_demote_resolved_through(RnetRb* rb, uint32_t tick);  // only lowers
uint32_t rnet_rb_suggest_target(const RnetRb* rb, uint32_t mismatch_tick, uint32_t sim_tick);
bool rnet_rb_is_light_tip_candidate_ex(uint32_t load_tick, uint32_t target_tick, uint32_t resolved_through,
                                       uint32_t max_depth);
bool rnet_rb_is_light_tip_candidate(uint32_t load_tick, uint32_t target_tick, uint32_t resolved_through);

// ---- sealed rows -----------------------------------------------------------------
bool rnet_rb_tick_in_sealed_span(const RnetRb* rb, uint32_t tick);
// The row's present flag (0 outside the span, for a seat above 7 or unsealed).
int rnet_rb_get_sealed_frame(const RnetRb* rb, int seat, uint32_t tick, RnetInputRow* out);
bool rnet_rb_seat_row_authoritative(const RnetRb* rb, int seat, uint32_t tick);
bool rnet_rb_peer_seal_rows_complete(const RnetRb* rb, int seat);
bool rnet_rb_all_peer_seal_rows_complete(const RnetRb* rb);
bool rnet_rb_export_seal_rows_chunk(const RnetRb* rb, int seat, uint32_t first_index, uint32_t max_rows,
                                    RnetInputRow* out, uint32_t* count);
// A peer's sealed rows of one seat, starting at span index first_index.
// Refused for another epoch or base tick, an older target, or a target the
// engine cannot extend to.
bool rnet_rb_apply_peer_seal_rows(RnetRb* rb, uint32_t epoch_id, uint32_t base_tick, uint32_t peer_target_tick,
                                  int seat, uint32_t first_index, const RnetInputRow* rows, uint32_t count);

// The input contract's decision with its default parameters and the
// engine's hooks.
int rnet_rb_decide_stick_replace(const RnetRb* rb, const RnetContractFrame* predicted,
                                 const RnetContractFrame* actual, int analog);

// ---- events ------------------------------------------------------------------------
void rnet_rb_enqueue_event(RnetRb* rb, const RnetRbEvent* event);  // dropped when 7 wait
bool rnet_rb_drain_next_event(RnetRb* rb, RnetRbEvent* out);
bool rnet_rb_has_pending_events(const RnetRb* rb);
