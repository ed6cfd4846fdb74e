// Corrections that reach an open episode, and what follows a verified one.
//
// Tip extension: a mismatch within or just past the open episode's span
// raises its target (the tip) instead of opening another episode, and when
// ticks already replayed used the wrong input, part of the span is replayed
// again (a rereplay) from a snapshot, or from the live state when that is
// already the right one. During a tip hold the rereplay waits until the
// hold commits.
//
// Ownership: once every peer agreed on the tip, confirmed inputs far past
// it are replayed by short chained episodes (cheaper and safer than
// predicting them), a near frontier goes live, and none parks the episode
// at its tip. While replaying, the target follows the confirmed frontier.
//
// Main thread only, inside the netplay pump and the guest's frame.
#include <cstdio>

#include "net/session/hash_confirm.h"
#include "state/netplay_digest.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_session.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_env.h"

namespace {

// Both this and kSealReach cap the absorb in rb_flush_tip_hold_deferred_rereplay(); whichever
// limit is nearer wins.
constexpr uint32_t kAbsorbMax = 24;     // ticks a flush may absorb past the tip
// An index, not a count: a span based at tick 90 ends at 153 and holds 64 ticks, hence the + 1 in
// the span cap log.
constexpr uint32_t kSealReach = 63;     // the seal span's last index
// Well short of kSealReach, so a step that follows the frontier leaves part of the seal span free
// for later corrections.
constexpr uint32_t kStepReach = 23;     // the ownership step's reach past the seal base
enum : int { kLogLockstep = 5 };

RbHost& H() { return rb_host_state(); }
RbEpisodes& E() { return rb_ep(); }

// A missing engine reads as idle, so a phase test fails cleanly before the host is bound.
uint32_t phase() { return H().rb ? rnet_rb_get_phase(H().rb) : RNET_RB_IDLE; }
uint32_t max3(uint32_t a, uint32_t b, uint32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
uint32_t min_u(uint32_t a, uint32_t b) { return a < b ? a : b; }
// The seat whose inputs a correction most likely came from: the other one
// of a pair (the host's view of "the peer").
int other_seat() { return rb_local_seat() == 0 ? 1 : 0; }

// Latched on first use: a value that changed under a running match would
// change a chain's budget in mid-chain, and reading the environment while
// another thread sets it is undefined. -1: unset (or out of range).
struct ChainSettings {
  int read;
  // Signed and wider than the ticks they are compared with, so -1 can stand for unset beside every
  // legal value, including a hop limit of 0.
  int64_t min_ahead, max_hops, max_ticks;
} s_set;
int s_force_media = -1;  // the test seam: -1 asks the movie tracker

// The three values are read together and latched together, so one chain never mixes an old limit
// with a new one.
const ChainSettings& settings() {
  if (!s_set.read) {
    s_set.min_ahead = psx_env_int("PSX_RB_CHAIN_MIN_AHEAD", -1, 1, 64, PSX_ENV_REFUSE);
    s_set.max_hops = psx_env_int("PSX_RB_CHAIN_MAX_HOPS", -1, 0, 64, PSX_ENV_REFUSE);
    s_set.max_ticks = psx_env_int("PSX_RB_CHAIN_MAX_TICKS", -1, 1, 512, PSX_ENV_REFUSE);
    s_set.read = 1;
  }
  return s_set;
}

bool media_plays() { return s_force_media >= 0 ? s_force_media != 0 : psx_netplay_rb_fmv_media_active() != 0; }

// Forgets the digests gathered for the current tip. Once the target moves or ticks are replayed
// again, a digest of the earlier run says nothing about the new one, so this must come before the
// phase returns to replay.
void clear_post_state() {
  RbEpisodeWire& w = E().w;
  rnet_rb_quorum_reset(&w.post_q, rb_peer_mask(), H().rb ? rnet_rb_get_epoch_id(H().rb) : 0);
  w.local_post_sent = w.peer_post_ok = 0;
  w.peer_post_digest = w.peer_post_av = w.post_target = 0;
  w.post_rexmit_logged = 0;
  w.verify_wait_ms = 0;
}

// Only ever lengthens the hold: with a runway of 8, target 100 gives 108, and a later call for 95
// leaves 108 in place.
void raise_hold_until(uint32_t target) {
  const uint32_t until = target + rnet_rb_get_tip_runway(H().rb);
  if (E().tip_hold_until < until) E().tip_hold_until = until;
}

// Silent unless this side initiated the episode, so callers need not check the role. In flags, bit
// 0 is the light tip and bit 1 asks for a rereplay; an unknown slot (-1) goes out as 0.
void announce(uint32_t mismatch, uint32_t target, int slot, uint8_t flags) {
  RbHost& h = H();
  RnetSession* s = rb_session();
  if (!s || !h.rb || !h.rb->initiator) return;
  rnet_session_send_rb_sync(s, rnet_rb_get_epoch_id(h.rb), mismatch, rnet_rb_get_load_tick(h.rb), target,
                            static_cast<uint8_t>(slot < 0 ? 0 : slot), 1, flags);
}

uint8_t light_bit() { return rnet_rb_recommend_light_tip(H().rb) ? 1 : 0; }

// The reload tick of a rereplay that must replay from `p` on (at least the
// episode's load L): L while something holds it, else the newest held tick
// of L+1..p, else what the pin holds.
uint32_t choose_reload(uint32_t L, uint32_t p) {
  const RbHost& h = H();
  const bool pin = h.pin_valid && h.pin_data;
  // A pin at or before L is no better than L itself, so it counts only when it is later.
  const uint32_t pin_or_L = pin && h.pin_tick > L ? h.pin_tick : L;
  const bool ring = h.snaps && rbe_snap_ring_count(h.snaps);
  if (pin && h.pin_tick == L) return L;
  if (!ring) return pin ? pin_or_L : L;
  if (rbe_snap_ring_has(h.snaps, L)) return L;
  if (rbe_snap_ring_has(h.snaps, p)) return p;
  uint32_t n = 0;
  // Reached when neither end of the range is held. With L=100, p=110 and ticks 104 and 108 in the
  // ring, this picks 108, which leaves the fewest ticks to replay.
  if (rb_ring_newest_at_or_below(p, L + 1, &n)) return n;
  return pin ? pin_or_L : L;
}

// `prefer` is the first tick to redo, so the state needed is the one at the end of the tick
// before. With L=100, prefer=105 gives p=104; a prefer of 0, or of anything up to 101, gives
// p=100. The cheap ways out are tried first: keep the live machine, then simply go on replaying,
// and only then request a load.
void schedule_episode_rereplay(uint32_t prefer) {
  RbHost& h = H();
  if (prefer) --prefer;
  const uint32_t L = rnet_rb_get_load_tick(h.rb), target = rnet_rb_get_target_tick(h.rb);
  const uint32_t p = prefer > L ? prefer : L;
  if (rb_tip_extend_keep_live(p)) return;
  // Every tick to redo still lies ahead of the replay, so it will run with the corrected rows
  // anyway. A load that is pending or not yet applied rules this out, because the machine does not
  // hold the episode's state then.
  if (phase() == RNET_RB_REPLAY && h.episode_snap_applied && !h.pending_load_valid && p >= rb_sim()) {
    std::fprintf(stderr, "kelvane: rb tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)\n",
                 rb_sim(), prefer, target);
    return;
  }
  const uint32_t a = choose_reload(L, p);
  // Only the request is made here. episode_snap_applied stays 0 until rb_arm_rereplay_after_load()
  // runs after the load and clears the request.
  h.pending_load_tick = a;
  h.pending_load_valid = 1;
  h.tip_extend_rereplay = 1;
  h.pending_resume_valid = 0;
  h.episode_snap_applied = 0;
  clear_post_state();
  rnet_rb_set_phase(h.rb, RNET_RB_REPLAY);
  std::fprintf(stderr, "kelvane: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d\n", a, prefer,
               target, h.snaps && rbe_snap_ring_has(h.snaps, prefer) ? 1 : 0);
}

// Back to replay from the tip without a snapshot: the machine holds it.
void verify_to_replay(uint32_t tip, uint32_t target) {
  RbHost& h = H();
  E().tip_extend_from_tick = tip;
  h.pending_load_valid = 0;
  h.tip_extend_rereplay = 0;
  h.pending_resume_valid = 0;
  h.episode_snap_applied = 1;
  rnet_rb_set_phase(h.rb, RNET_RB_REPLAY);
  RnetSession* s = rb_session();
  // Nothing lies past the tip, so there is no tick to arm and the episode goes straight back to
  // verifying.
  if (target < tip + 1) {
    rnet_session_set_sim_tick(s, tip);
    h.needs_advance = 0;
    rb_enter_verify_at_tip(tip);
  } else {
    rnet_session_set_sim_tick(s, tip + 1);
    if (rb_arm_rows_ready(tip + 1)) rb_arm_replay_tick(tip + 1);
    else h.needs_advance = 0;
  }
  std::fprintf(stderr, "kelvane: rb tip-extend Verify→Replay raise-only epoch=%u %u→%u first=%u (no snap)\n",
               rnet_rb_get_epoch_id(h.rb), tip, target, tip + 1);
}

// The first tick from `from` + 1 whose sealed rows differ from those at
// `from` for a remote seat, at most `first_bad`: what a held stretch of
// unchanged input leaves to replay again.
uint32_t first_changed_row(uint32_t from, uint32_t first_bad) {
  const RbHost& h = H();
  const int seats = h.b.seat_count ? *h.b.seat_count : 0;
  for (int seat = 0; seat < seats; ++seat) {
    if (seat == rb_local_seat()) continue;
    RnetInputRow ref;
    // With no row to compare against, nothing can be ruled out, so the whole stretch is redone.
    if (!rnet_rb_get_sealed_frame(h.rb, seat, from, &ref) || !ref.present) return from + 1;
    uint32_t t = from + 1;
    for (; t < first_bad; ++t) {
      RnetInputRow row;
      if (!rnet_rb_get_sealed_frame(h.rb, seat, t, &row) || !row.present || row.buttons != ref.buttons ||
          row.pad_type != ref.pad_type)
        break;
    }
    // The next seat searches only below this tick, so the result is the earliest change over all
    // remote seats.
    first_bad = t;
  }
  return first_bad;
}

// The chain's state and the episode's, for a committed hop whose next
// episode begins from its tip.
void commit_chain_hop(uint32_t tip) {
  RbHost& h = H();
  RbEpisodes& e = E();
  ++h.episode_count;
  h.agreed_valid = 1;
  h.agreed_through = tip;
  h.agreed_span_lo = min_u(rnet_rb_get_load_tick(h.rb), tip);
  if (h.b.hc) rnet_hc_prime_after(h.b.hc, tip);
  rb_advertise_agreed_resolved(tip);
  const uint32_t epoch = rnet_rb_get_epoch_id(h.rb);
  e.last_commit_epoch = epoch;
  // A stashed begin for the epoch just committed is stale; one for another epoch is kept, since it
  // may be the next hop.
  if (e.stash_begin.valid && e.stash_begin.epoch == epoch) e.stash_begin.valid = 0;
  if (RnetSession* s = rb_session())
    for (int i = 0; i < 3; ++i) rnet_session_send_rb_sync(s, epoch, 0, tip, 0, 0, 3, 0);
  // A pin already at the tip is kept as the next episode's baseline. Otherwise one is taken from
  // the CPU, which still stands at the tip; if that fails the chain goes on, but without skipping
  // the snapshot.
  if (h.pin_valid && h.pin_tick == tip && h.pin_data) {
    std::fprintf(stderr, "kelvane: rb ownership chain keep verify pin tip=%u bytes=%zu\n", tip, h.pin_size);
    if (tip > h.auth_snap_through) h.auth_snap_through = tip;
  } else if (!rb_pin_baseline_from_cpu(tip)) {
    std::fprintf(stderr, "kelvane: rb ownership chain tip=%u — CPU pin FAILED (skip-snap disabled)\n", tip);
  }
  rnet_rb_session_reset(h.rb);
  h.tip_hold_rereplay_pending = h.tip_hold_block_quiet = h.tip_extend_rereplay = 0;
  h.tip_hold_rereplay_from = h.tip_hold_quiet_t0_ms = h.tip_extend_prime_tick = 0;
  e.tip_hold_until = e.tip_hold_enter_ms = e.tip_hold_coalesce_n = 0;
  e.tip_extend_from_tick = e.tip_hold_rereplay_mismatch = 0;
  h.needs_advance = 0;
  // Tested again rather than remembered from above, so it covers a kept pin and a fresh one alike,
  // and a failed one gives 0.
  h.ownership_skip_snap = h.pin_valid && h.pin_tick == tip && h.pin_data ? 1 : 0;
  h.episode_snap_applied = h.empty_span_verify_pending = h.episode_baseline_matched = 0;
  rb_clear_episode_wire_state();
  e.bl_mismatch_streak = e.fork_streak = 0;
  h.bl_fork_cap = 0;
  e.peer_nack_floor = 0;
  // Set by the first hop only, so the tick budget measures the whole chain and not just its last
  // hop. 0 means no chain is running.
  if (!e.ownership_chain_origin_tip) e.ownership_chain_origin_tip = tip;
  ++e.ownership_chain_hops;
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------

uint32_t rb_chain_min_ahead() {
  const int64_t v = settings().min_ahead;
  if (v >= 0) return static_cast<uint32_t>(v);
  const RbHost& h = H();
  const int delay = h.bound && h.b.input_delay ? *h.b.input_delay : 0;
  // An input delay of 10 gives 9, a delay of 2 gives 6. The subtraction is done on a signed int,
  // so a delay of 0 falls to 6 instead of wrapping.
  return delay - 1 > 6 ? static_cast<uint32_t>(delay - 1) : 6u;
}

uint32_t rb_chain_max_hops() {
  const int64_t v = settings().max_hops;
  // While a movie plays the chain is kept to one hop. A configured 0 means no hop limit to
  // rb_ownership_on_post_match(), which leaves the tick budget as the bound.
  return v >= 0 ? static_cast<uint32_t>(v) : media_plays() ? 1u : 2u;
}

uint32_t rb_chain_max_ticks() {
  const int64_t v = settings().max_ticks;
  return v >= 0 ? static_cast<uint32_t>(v) : media_plays() ? 8u : 48u;
}

// Drops the latch, so the next use reads the environment again; not for use in mid-chain.
void rb_chain_settings_reset() { s_set = ChainSettings{}; }
// 0 or 1 overrides the movie tracker; any negative value hands the question back to it.
void rb_chain_force_media(int plays) { s_force_media = plays; }

// ---- tip extension ------------------------------------------------------------------------

int psx_netplay_rb_tip_extend(uint32_t mismatch, int edge_slot) {
  RbHost& h = H();
  RbEpisodes& e = E();
  RnetSession* s = rb_session();
  if (!h.bound || !s || !h.rb || !rnet_rb_is_active(h.rb)) return 0;
  const uint32_t ph = phase();
  // Relies on the phase values being ordered from sealing to tip hold.
  if (ph < RNET_RB_SEALING || ph > RNET_RB_TIP_HOLD) return 0;
  const bool hold = ph == RNET_RB_TIP_HOLD, handshake = ph == RNET_RB_SEALING || ph == RNET_RB_AWAIT_BASELINE;
  const uint32_t tip = rnet_rb_get_target_tick(h.rb), L = rnet_rb_get_load_tick(h.rb), live = rb_sim();
  const uint32_t epoch = rnet_rb_get_epoch_id(h.rb);
  // While a movie holds the match in lockstep the wire repairs it.
  if (psx_netplay_rb_lockstep_no_invent()) {
    if (hold) {
      std::fprintf(stderr, "kelvane: rb tip-extend REFUSED mismatch=%u — FMV lockstep (tip-hold commit)\n", mismatch);
      rb_finalize_tip_hold();
      return 1;
    }
    if (rb_log_once_per_sim(kLogLockstep, live))
      std::fprintf(stderr, "kelvane: rb tip-extend REFUSED mismatch=%u — FMV lockstep (keep target=%u; no raise through "
                   "media)\n", mismatch, tip);
    return 0;
  }
  // The episode starts from the state at L, so it cannot correct anything earlier.
  if (mismatch < L) return 0;
  const int corr = rnet_rb_get_corrected_slot(h.rb);
  // An episode corrects one slot. A mismatch on another known slot is refused, while -1 on either
  // side matches anything.
  if (edge_slot >= 0 && corr >= 0 && edge_slot != corr) return 0;
  const uint32_t pc_tick = e.peer_commit_tick;
  // A peer has already closed this epoch at or before our tip, so it would not follow a higher
  // target.
  if (e.peer_commit_epoch == int64_t(epoch) && pc_tick >= 1 && pc_tick <= tip) {
    std::fprintf(stderr, "kelvane: rb tip-extend REFUSED mismatch=%u — peer COMMIT epoch=%u tick=%u (tip=%u)\n",
                 mismatch, epoch, pc_tick, tip);
    if (hold) {
      if (!h.tip_hold_rereplay_pending && !e.tip_extend_from_tick) e.tip_extend_from_tick = tip;
    } else if (handshake) {
      return 0;
    }
    rb_maybe_abandon_tip_extend();
    return 1;
  }
  uint32_t target = max3(tip, mismatch, live), last = 0;
  // The match's last tick caps the target but never pulls it below the present tip. With tip=100,
  // mismatch=103 and live=106 the target is 106; a last tick of 104 makes it 104, and one of 98
  // makes it 100.
  if (psx_netplay_rb_final_tick(&last) && target > last) target = last > tip ? last : tip;
  const bool raising = target > tip;
  // Says whether ticks already run used a wrong row. In verify that is any mismatch up to the tip:
  // with tip 100, 98 must be redone while 102 only adds ticks. In replay it is one behind the live
  // tick. During the handshake nothing has been replayed, so it is false.
  const bool rereplay = hold ? raising : ph == RNET_RB_VERIFY ? mismatch <= tip : ph == RNET_RB_REPLAY && mismatch < live;
  if (raising && !rnet_rb_can_extend_target(h.rb, target)) {
    if (!hold) return 0;
    std::fprintf(stderr, "kelvane: rb tip-extend SPAN CAP epoch=%u %u→%u (seal span would exceed %u) — tip-hold "
                 "commit\n", epoch, tip, target, kSealReach + 1);
    // The span cannot grow, so a hold ends here: a waiting rereplay is started, and only if there
    // is none does the hold commit.
    const int flushed = rb_flush_tip_hold_deferred_rereplay();
    if (!flushed) rb_finalize_tip_hold();
    return flushed;
  }
  clear_post_state();
  if (raising)
    e.tip_extend_from_tick = hold && h.tip_hold_rereplay_pending && h.tip_hold_rereplay_from ? h.tip_hold_rereplay_from : tip;
  const int local = rb_local_seat();
  const uint32_t hi = target > mismatch ? target : mismatch;
  // The host's rows are refreshed before they are signed again and exported; the other way round
  // the old input would go out.
  if (edge_slot >= 0) host_prefresh_seal_range(edge_slot, mismatch, hi);
  if (local >= 0 && local != edge_slot) host_prefresh_seal_range(local, mismatch, hi);
  if (edge_slot >= 0) rnet_rb_resign_slot_range(h.rb, edge_slot, mismatch, mismatch);
  rb_export_local_seals();
  const uint8_t light = light_bit();
  if (raising) {
    if (!rnet_rb_extend_target(h.rb, target)) return 0;
    // The added ticks belong to the span only after the extension succeeded, so they are signed
    // here and exported a second time below.
    if (edge_slot >= 0) rnet_rb_resign_slot_range(h.rb, edge_slot, tip + 1, target);
    // A plain raise repeats the episode's own mismatch tick; a rereplay names the tick to redo and
    // sets bit 1.
    announce(rereplay ? mismatch : rnet_rb_get_mismatch_tick(h.rb), target, edge_slot,
             static_cast<uint8_t>((rereplay ? 2 : 0) | light));
    rb_export_local_seals();
    std::fprintf(stderr, "kelvane: rb tip-extend epoch=%u %u→%u mismatch=%u slot=%d (light=%u rereplay=%d)\n", epoch,
                 tip, target, mismatch, edge_slot, light, rereplay ? 1 : 0);
    if (!rereplay) {
      if (ph == RNET_RB_VERIFY) {
        // Leaving verify is needed here, since the new ticks have yet to run. In replay and during
        // the handshake the raised target is enough by itself.
        verify_to_replay(tip, target);
      } else if (hold) {
        raise_hold_until(target);
        ++e.tip_hold_coalesce_n;
      }
      h.tip_hold_block_quiet = 0;
      return 1;
    }
  } else if (!rereplay) {
    if (handshake)
      std::fprintf(stderr, "kelvane: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%u)\n",
                   epoch, mismatch, tip, ph);
    if (hold) {
      raise_hold_until(target);
      ++e.tip_hold_coalesce_n;
    }
    h.tip_hold_block_quiet = 0;
    return 1;
  } else {
    rnet_rb_extend_target(h.rb, tip);
    // The target is unchanged, so bit 1 is what tells the peers that there is something to redo.
    announce(mismatch, tip, edge_slot, static_cast<uint8_t>(2 | light));
    rb_export_local_seals();
    std::fprintf(stderr, "kelvane: rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d\n", epoch,
                 mismatch, tip, edge_slot);
  }
  const uint32_t now_target = rnet_rb_get_target_tick(h.rb);
  if (hold) {
    // The first correction of a hold fixes where the replay starts. Later ones only lower the
    // mismatch and lengthen the hold, so several corrections cost one rereplay.
    if (!h.tip_hold_rereplay_pending) {
      h.tip_hold_rereplay_pending = 1;
      h.tip_hold_rereplay_from = e.tip_extend_from_tick = tip;
    }
    // 0 stands for none yet, so it must not win as the lowest tick.
    if (mismatch && (!e.tip_hold_rereplay_mismatch || mismatch < e.tip_hold_rereplay_mismatch))
      e.tip_hold_rereplay_mismatch = mismatch;
    raise_hold_until(now_target);
    ++e.tip_hold_coalesce_n;
    std::fprintf(stderr,
                 "kelvane: rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u\n",
                 epoch, mismatch, h.tip_hold_rereplay_from, now_target, edge_slot, e.tip_hold_coalesce_n);
  } else {
    schedule_episode_rereplay(mismatch);
    raise_hold_until(now_target);
    h.tip_hold_quiet_t0_ms = 0;
    std::fprintf(stderr, "kelvane: rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u\n", epoch,
                 mismatch, tip, edge_slot, e.tip_hold_until);
  }
  h.tip_hold_block_quiet = 0;
  return 1;
}

// Call with the machine holding the state at the end of `load`. Sets up replay of load + 1 to the
// target: load=100 and target=103 run 101, 102 and 103, while target=100 leaves nothing to run and
// goes on to verify.
void rb_arm_rereplay_after_load(uint32_t load) {
  RbHost& h = H();
  if (!h.rb) return;
  // The recorded digest belongs to the run being replaced, and rb_tip_extend_keep_live() would
  // otherwise match against it.
  h.resim_audit_valid = 0;
  if (h.b.hc) rnet_hc_prime_after(h.b.hc, load);
  h.tip_extend_prime_tick = load;
  h.episode_snap_applied = 1;
  h.pending_load_valid = 0;
  RnetSession* s = rb_session();
  if (!s) return;
  if (rnet_rb_get_target_tick(h.rb) < load + 1) {
    rnet_session_set_sim_tick(s, load);
    h.needs_advance = 0;
    // Verifying has to wait while a resume is still pending, so only a flag is set here.
    if (h.pending_resume_valid) {
      h.empty_span_verify_pending = 1;
      std::fprintf(stderr, "kelvane: rb rereplay empty span load=target=%u (defer verify; resume_pending=1)\n", load);
    } else {
      rb_enter_verify_at_tip(load);
    }
    return;
  }
  rnet_session_set_sim_tick(s, load + 1);
  if (rb_arm_rows_ready(load + 1)) rb_arm_replay_tick(load + 1);
}

// Returns 1 when the live machine already is the state at the end of `tick`, which saves a reload.
// Three things must agree: the audit was recorded for this tick, the sim tick stands right after
// it, and the core digest still equals the audited one.
int rb_tip_extend_keep_live(uint32_t tick) {
  RbHost& h = H();
  CPUState* cpu = h.bound && h.b.cpu ? *h.b.cpu : nullptr;
  RnetSession* s = rb_session();
  if (!cpu || !s || !h.rb) return 0;
  if (!h.resim_audit_valid || h.resim_audit_tick != tick) return 0;
  const uint32_t sim = rb_sim();
  // The sim tick may already point at the next tick, or still at this one with no advance
  // outstanding.
  if (!(sim == tick + 1 || (sim == tick && !h.needs_advance))) return 0;
  const uint32_t core = netplay_core_digest(cpu);
  if (core != h.resim_audit_core) return 0;
  if (const uint32_t pc = pick_snap_resume_pc(cpu, 0); pc && h.snaps && h.b.bios_word && h.b.entry_word) {
    // The resume pc goes into a copy, so the running machine is not disturbed. The save replaces
    // what the ring held for this tick; if it fails, replay still goes on from the live state.
    CPUState copy = *cpu;
    copy.pc = pc;
    if (netplay_snap_ring_save(h.snaps, tick, &copy, *h.b.bios_word, *h.b.entry_word)) {
      note_good_bb_pc(pc);
      if (tick > h.auth_snap_through) h.auth_snap_through = tick;
    }
  }
  h.pending_load_valid = 0;
  h.tip_extend_rereplay = 0;
  h.pending_resume_valid = 0;
  h.episode_snap_applied = 1;
  clear_post_state();
  rnet_rb_set_phase(h.rb, RNET_RB_REPLAY);
  std::fprintf(stderr, "kelvane: rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)\n", tick,
               core, rnet_rb_get_target_tick(h.rb));
  // Comes last because it invalidates the audit that the checks above depend on; a second call for
  // the same tick then returns 0 until a new audit is recorded.
  rb_arm_rereplay_after_load(tick);
  return 1;
}

// Starts the rereplay that a hold put off. It first takes in confirmed ticks past the tip, so they
// are replayed in the same pass, then works out the earliest tick that has to run again. Returns 0
// if nothing was waiting.
int rb_flush_tip_hold_deferred_rereplay() {
  RbHost& h = H();
  RbEpisodes& e = E();
  if (!h.tip_hold_rereplay_pending || !h.rb) return 0;
  const int local = rb_local_seat();
  uint32_t tip = rnet_rb_get_target_tick(h.rb);
  const uint32_t frontier = psx_netplay_rb_confirmed_frontier(tip + 1);
  if (frontier > tip) {
    // With tip=100, frontier=140 and seal base 90 the limits are 140, 124 and 153, so the target
    // becomes 124.
    const uint32_t to = min_u(min_u(frontier, tip + kAbsorbMax), rnet_rb_get_seal_base_tick(h.rb) + kSealReach);
    if (to > tip && rnet_rb_can_extend_target(h.rb, to)) {
      int edge = rnet_rb_get_corrected_slot(h.rb);
      if (edge < 0) edge = other_seat();
      host_prefresh_seal_range(edge, tip + 1, to);
      if (local >= 0 && local != edge) host_prefresh_seal_range(local, tip + 1, to);
      if (rnet_rb_extend_target(h.rb, to)) {
        rnet_rb_resign_slot_range(h.rb, edge, tip + 1, to);
        rb_export_local_seals();
        std::fprintf(stderr, "kelvane: rb tip-hold absorb frontier %u→%u before flush (frontier=%u)\n", tip, to,
                     frontier);
        raise_hold_until(to);
        // Moves only after the engine took the extension; on failure the flush goes on with the
        // old tip.
        tip = to;
      }
    }
  }
  const uint32_t from = h.tip_hold_rereplay_from ? h.tip_hold_rereplay_from : tip;
  uint32_t first_bad = e.tip_hold_rereplay_mismatch;
  // A recorded mismatch outside from + 1..tip, or none at all (0), gives no usable bound, so
  // everything after `from` counts as changed.
  if (from >= first_bad || tip < first_bad) first_bad = from + 1;
  else if (first_bad > from + 1 && h.b.seat_count) first_bad = first_changed_row(from, first_bad);
  const bool behind = from < rb_sim();
  const bool known_good = h.resim_audit_valid && h.resim_audit_tick == from;
  // One past the wanted state, as schedule_episode_rereplay() takes it. With from=100 and
  // first_bad=104: a machine parked at 100, or audited there, goes on at 101; one that ran ahead
  // to 105 asks for 104 and so prefers the state at 103.
  const uint32_t prefer_plus = !behind || known_good ? from + 1 : first_bad;
  std::fprintf(stderr,
               "kelvane: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
               "prefer_plus=%u\n",
               from, first_bad, tip, e.tip_hold_coalesce_n, !behind || known_good ? 1 : 0, prefer_plus);
  h.tip_hold_rereplay_pending = 0;
  h.tip_hold_rereplay_from = 0;
  e.tip_hold_rereplay_mismatch = 0;
  e.tip_extend_from_tick = from;
  const int corr = rnet_rb_get_corrected_slot(h.rb);
  announce(prefer_plus, tip, corr, static_cast<uint8_t>(light_bit() ? 3 : 2));
  schedule_episode_rereplay(prefer_plus);
  raise_hold_until(rnet_rb_get_target_tick(h.rb));
  h.tip_hold_quiet_t0_ms = 0;
  return 1;
}

// ---- ownership ------------------------------------------------------------------------------

void rb_ownership_on_post_match(uint32_t tip) {
  RbHost& h = H();
  RbEpisodes& e = E();
  const uint32_t frontier = psx_netplay_rb_confirmed_frontier(tip + 1);
  // At the match's last tick nothing is left to chain to or to hold for.
  uint32_t last = 0;
  if (psx_netplay_rb_final_tick(&last) && tip >= last) {
    e.peer_ahead_light_episode = 0;
    rb_ownership_exit_to_live(tip, frontier, "the match's last tick", 0);
    return;
  }
  if (e.peer_ahead_light_episode) {
    std::fprintf(stderr, "kelvane: rb peer-ahead light tip=%u frontier=%u → Live (no ownership chain)\n", tip,
                 frontier);
    e.peer_ahead_light_episode = 0;
    rb_ownership_exit_to_live(tip, frontier, "peer-ahead light", 1);
    return;
  }
  if (h.post_fmv_heal_kf) {
    std::fprintf(stderr, "kelvane: rb post-FMV heal KF tip=%u frontier=%u → Live (no ownership chain)\n", tip,
                 frontier);
    rb_ownership_exit_to_live(tip, frontier, "post-FMV heal KF", 1);
    return;
  }
  const uint32_t min_ahead = rb_chain_min_ahead();
  if (frontier > tip + min_ahead) {
    const uint32_t now = rb_now_ms();
    if (e.chain_suppress_until_ms && now >= e.chain_suppress_until_ms) e.chain_suppress_until_ms = 0;
    // Either bound suppresses the chain: a tip not yet reached, or a time not yet passed. The time
    // was cleared just above if it had run out.
    if (tip < e.chain_suppress_until_tip || e.chain_suppress_until_ms) {
      std::fprintf(stderr, "kelvane: rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) → Live\n",
                   tip, frontier, min_ahead, e.chain_suppress_until_tip);
      rb_ownership_exit_to_live(tip, frontier, "chain suppress", 0);
      return;
    }
    e.chain_suppress_until_tip = 0;
    const uint32_t origin = e.ownership_chain_origin_tip;
    const uint32_t span = origin && origin <= tip ? tip - origin : 0;
    const uint32_t max_hops = rb_chain_max_hops(), max_ticks = rb_chain_max_ticks();
    // With max_hops=2, two hops are committed and the third verified tip goes live. With
    // origin=100 and max_ticks=48, a tip of 148 goes live even if hops remain.
    if ((max_hops && e.ownership_chain_hops >= max_hops) || (origin && span >= max_ticks)) {
      std::fprintf(stderr,
                   "kelvane: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) "
                   "→ Live\n",
                   tip, frontier, e.ownership_chain_hops, span, max_hops, max_ticks);
      rb_ownership_exit_to_live(tip, frontier, "chain budget", 1);
      return;
    }
    // Has to precede psx_netplay_rb_begin_rewind(), since it closes the finished episode and
    // resets the engine.
    commit_chain_hop(tip);
    const int local = rb_local_seat();
    // Only seat 0 opens the next episode, so two sides never start competing ones. A begin that
    // arrived early may already be stashed, so it is tried at once.
    if (local != 0) {
      std::fprintf(stderr, "kelvane: rb ownership chain tip=%u frontier=%u — wait FOLLOW (slot %d; skip-snap pin=%d "
                   "hop=%u)\n", tip, frontier, local, h.ownership_skip_snap, e.ownership_chain_hops);
      rb_apply_stashed_begin();
      return;
    }
    e.ownership_chain_frontier = frontier;
    // Set only around the begin call and cleared after it whether it worked or not, so a later
    // ordinary rewind is not taken for a hop.
    e.ownership_chain = 1;
    const uint32_t mismatch = min_u(frontier, tip + 1);
    std::fprintf(stderr,
                 "kelvane: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up — no TipHold; "
                 "skip-snap pin=%d hop=%u)\n",
                 tip, frontier, mismatch, h.ownership_skip_snap, e.ownership_chain_hops);
    const int edge = rb_seat_count() < 2 ? local : other_seat();
    if (!psx_netplay_rb_begin_rewind(mismatch, edge)) {
      // The tip is already committed, so failing here loses only the catch-up: the chain's
      // counters are cleared and the match waits in a tip hold.
      std::fprintf(stderr, "kelvane: rb ownership chain FAILED tip=%u frontier=%u — tip-hold\n", tip, frontier);
      h.ownership_skip_snap = 0;
      e.replay_catchup_cap = e.ownership_chain_hops = e.ownership_chain_origin_tip = 0;
      rb_enter_tip_hold(tip);
    }
    e.ownership_chain = 0;
    e.ownership_chain_frontier = 0;
    return;
  }
  if (frontier > tip) {
    std::fprintf(stderr, "kelvane: rb ownership final tip=%u frontier=%u min_ahead=%u → Live (confirmed ahead)\n", tip,
                 frontier, min_ahead);
    rb_ownership_exit_to_live(tip, frontier, "final confirmed ahead", 1);
    return;
  }
  std::fprintf(stderr, "kelvane: rb ownership final tip=%u frontier=%u min_ahead=%u → tip-hold\n", tip, frontier,
               min_ahead);
  // The chain is over, so the next one starts with a full budget.
  e.replay_catchup_cap = e.ownership_chain_hops = e.ownership_chain_origin_tip = 0;
  if (h.post_fmv_heal_kf) rb_post_fmv_heal_settle_fork(tip, "heal tip-hold past platform keep", "post-FMV heal KF tip-hold");
  if (h.rb && e.stash_begin.valid && e.stash_begin.epoch == rnet_rb_get_epoch_id(h.rb)) e.stash_begin.valid = 0;
  rb_enter_tip_hold(tip);
}

// Lets a running replay follow the confirmed frontier, so that one episode covers what would
// otherwise need another hop. Does nothing outside the replay phase.
void psx_netplay_rb_ownership_step() {
  RbHost& h = H();
  RbEpisodes& e = E();
  RnetSession* s = rb_session();
  if (!h.bound || !s || !h.rb || phase() != RNET_RB_REPLAY) return;
  const uint32_t sim = rb_sim(), target = rnet_rb_get_target_tick(h.rb);
  const uint32_t frontier = psx_netplay_rb_confirmed_frontier(sim + 1);
  if ((sim > target ? sim : target) >= frontier) return;
  // With target=110, frontier=140 and seal base 100 the end is 123; a catch-up cap of 115 lowers
  // it to 115. The target is never lowered.
  uint32_t end = min_u(frontier, rnet_rb_get_seal_base_tick(h.rb) + kStepReach);
  if (e.replay_catchup_cap) end = min_u(end, e.replay_catchup_cap);
  if (target >= end) return;
  const int local = rb_local_seat();
  const bool alone = rb_seat_count() < 2;
  const int seat = alone ? local : other_seat();
  if (seat >= 0) {
    host_prefresh_seal_range(seat, target + 1, end);
    // A lone seat was refreshed just above and is not done twice.
    if (!(alone && seat == local) && local >= 0) host_prefresh_seal_range(local, target + 1, end);
  }
  if (rnet_rb_can_extend_target(h.rb, end)) {
    std::fprintf(stderr, "kelvane: rb ownership extend sim=%u target %u→%u frontier=%u\n", sim, target, end, frontier);
    // `end` is passed as the mismatch. When it is not behind the live tick this is a plain raise,
    // so replay runs on without a reload.
    psx_netplay_rb_tip_extend(end, seat);
  } else {
    // The target stays as it is. Once this span is verified, rb_ownership_on_post_match() looks at
    // the frontier again and can chain the rest.
    std::fprintf(stderr, "kelvane: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will "
                 "chain)\n", sim, target, end, frontier);
  }
}
