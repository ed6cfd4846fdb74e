// Rollback episodes from their begin to the verify at the tip, and the
// abort with realignment every disagreement ends in. The initiator chooses
// a snapshot tick L below the mispredicted tick and a target T at or after
// it, seals the input rows L..T and announces the episode; every peer then
// loads L, proves its loaded state equal to the others' (the baseline),
// replays L+1..T one tick per frame and compares the tip's digests (the
// POST). A match goes to the ownership decision; anything else aborts,
// realigns the live state to an agreed snapshot and cools down.
//
// Main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/session/hash_confirm.h"
#include "net/session/netplay_bridge.h"
#include "state/netplay_digest.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_session.h"
#include "runtime/core/cpu_state.h"

namespace {

// Largest distance a target may lie above its load, in ticks. With a load of 100 and a suggested
// target of 140 the begin cuts the target to 124, which leaves 24 ticks to replay at one per
// frame.
constexpr uint32_t kSpanCap = 24;
// The tighter distance used when a peer-ahead force load was set: a load of 100 then gets a target
// of 104 at the most.
constexpr uint32_t kPeerAheadDepth = 4;
// Added to the live tick when the same fork or divergence keeps returning. It is counted in ticks,
// not milliseconds, unlike the handshake budgets further down.
constexpr uint32_t kStormCooldown = 600;
// Indices handed to rb_log_once_per_sim, one for each kind of refusal line. kLogPlatform is paired
// with the mismatch tick, the others with the current sim tick.
enum : int { kLogCooldown = 0, kLogHoldoff = 1, kLogGate = 2, kLogPlatform = 3, kLogLockstep = 4, kLogMedia = 5 };

RbHost& H() { return rb_host_state(); }
RbEpisodes& E() { return rb_ep(); }

// False both when no ring is bound and when the ring lacks the tick, so callers need no null test
// of their own.
bool held(uint32_t t) { return H().snaps && rbe_snap_ring_has(H().snaps, t); }

// Reads the decimal number behind the first occurrence of key: "resim core diverge sim=812
// local=..." with "sim=" gives 812. A null text, an absent key and a key without digits all give
// 0, so callers treat 0 as no tick found.
uint32_t number_after(const char* text, const char* key) {
  const char* at = text ? std::strstr(text, key) : nullptr;
  return at ? static_cast<uint32_t>(std::strtoul(at + std::strlen(key), nullptr, 10)) : 0;
}

// Abort reasons are matched by substring, which makes their wording part of the control flow:
// "baseline", "resim core", "post ", "FMV media" and "desync" select branches in
// rb_abort_episode_realign. The match is case-sensitive and the blank in "post " counts, so
// "post-FMV" does not match it. Check these keys before rewording a reason.
bool has(const char* text, const char* what) { return text && std::strstr(text, what); }

// Why the latest begin was turned down, reset to 0 at the start of a begin once the session is
// known to be bound. It separates RB_REFUSED_WAIT from RB_REFUSED_NO_SNAP, which the plain 0
// returned by a begin cannot.
int s_last_refusal = 0;

// Every refused or deferred request is counted; the caller asks again later.
int refuse(int why = RB_REFUSED_WAIT) {
  ++E().begin_refusals;
  s_last_refusal = why;
  return 0;
}

// Folds repeated refusals of one mismatch tick into a single line. If tick 500 is refused 40
// times, the first prints in full and the other 39 are counted; "+39 similar" appears when another
// tick is refused or when flush_begin_refused runs.
void log_begin_refused(uint32_t mismatch, int slot) {
  RbEpisodes& e = E();
  const RbHost& h = H();
  if (e.begin_refuse_have && e.begin_refuse_mismatch == mismatch) {
    ++e.begin_refuse_count;
    return;
  }
  if (e.begin_refuse_have && e.begin_refuse_count)
    std::fprintf(stderr, "kelvane: rb begin REFUSED (+%u similar for mismatch=%u)\n", e.begin_refuse_count,
                 e.begin_refuse_mismatch);
  e.begin_refuse_have = 1;
  e.begin_refuse_mismatch = mismatch;
  e.begin_refuse_count = 0;
  // The oldest and newest ticks mean something only for a ring that holds entries, so an absent or
  // empty ring prints zeros instead of being asked.
  const bool ring = h.snaps && rbe_snap_ring_count(h.snaps);
  std::fprintf(stderr,
               "kelvane: rb begin REFUSED mismatch=%u slot=%d — no confirmed snap (ring count=%u oldest=%u newest=%u "
               "hc=%u agreed=%u)\n",
               mismatch, slot, h.snaps ? rbe_snap_ring_count(h.snaps) : 0,
               ring ? rbe_snap_ring_oldest_tick(h.snaps) : 0, ring ? rbe_snap_ring_newest_tick(h.snaps) : 0,
               h.b.hc ? rnet_hc_resolved_through(h.b.hc) : 0, h.agreed_valid ? h.agreed_through : 0);
}

void flush_begin_refused() {
  RbEpisodes& e = E();
  if (e.begin_refuse_have && e.begin_refuse_count)
    std::fprintf(stderr, "kelvane: rb begin REFUSED (+%u similar for mismatch=%u)\n", e.begin_refuse_count,
                 e.begin_refuse_mismatch);
  // Clearing the have mark is enough to forget the stored tick, since log_begin_refused looks at
  // the tick only while the mark is set. The next refusal prints in full even if it names the same
  // tick.
  e.begin_refuse_have = 0;
  e.begin_refuse_count = 0;
}

// Choose L under the fork cap and the peers' refusal floor; 0 when there is none.
// A post-movie heal loads the host's keyframe, not a snapshot both peers
// proved equal: the fork cap does not bind it.
int heal_bypass(uint32_t mismatch, uint32_t cap, uint32_t* L) {
  const RbHost& h = H();
  static uint32_t s_logged = 0xFFFFFFFFu;
  if (!rb_media_kf_enabled() || !(h.request_post_fmv_heal || h.post_fmv_heal_kf) || !rbe_snap_ring_count(h.snaps))
    return 0;
  // Asks with the mismatch itself instead of the cap, so the load may come out at or above the
  // cap. That is the point of the bypass, and why the conditions above demand a heal that is
  // requested or under way.
  if (!rb_choose_load_tick_inner(mismatch, L)) return 0;
  if (s_logged != cap) {
    s_logged = cap;
    std::fprintf(stderr,
                 "kelvane: rb choose_load fork cap %u bypass load=%u (bisect window empty; MEDIA_KF heal transfers the "
                 "pin)\n",
                 cap, *L);
  }
  return 1;
}

// The choice walks down from the agreed watermark, so a peer's refusal
// floor at that watermark leaves it nothing. The ticks the peers' digests
// confirmed above the floor still hold a state every seat agrees on: the
// newest such snapshot below the mismatch (and the fork cap) is taken.
int above_floor(uint32_t mismatch, uint32_t cap, uint32_t floor, uint32_t* L) {
  const RbHost& h = H();
  // A mismatch of 0 has to leave here, because mismatch - 1 below would wrap to the largest tick.
  if (!h.b.hc || !mismatch) return 0;
  const uint32_t hc = rnet_hc_resolved_through(h.b.hc);
  if (!rnet_hc_confirm_through(h.b.hc, hc)) return 0;
  // The upper bound is the smallest of mismatch - 1, cap - 1 and the confirmed tick. With mismatch
  // 120, cap 110 and confirmation through 107 it becomes 107; a floor of 100 then leaves 101..107
  // to search, and a bound at or below the floor leaves nothing.
  uint32_t top = mismatch - 1;
  if (cap && cap - 1 < top) top = cap - 1;
  if (hc < top) top = hc;
  uint32_t t = 0;
  if (top <= floor || !rb_ring_newest_at_or_below(top, floor + 1, &t)) return 0;
  std::fprintf(stderr, "kelvane: rb choose_load above peer NACK floor %u: load=%u (confirmed through %u)\n", floor, t,
               hc);
  *L = t;
  return 1;
}

// Returns 1 with a load in L, or 0 if no load meets both limits. A cap or floor of 0 means there
// is no such limit. The floor is inclusive, so a load equal to it is refused, and the load must
// lie strictly below the cap. The statics keep a line from repeating while its tick stays the
// same; they do not affect the choice.
int choose_load(uint32_t mismatch, uint32_t* L) {
  RbHost& h = H();
  RbEpisodes& e = E();
  static uint32_t s_floor_logged = 0xFFFFFFFFu, s_cap_logged = 0xFFFFFFFFu, s_bisect_logged = 0xFFFFFFFFu;
  const uint32_t cap = h.bl_fork_cap, floor = e.peer_nack_floor;
  if (!cap) {
    if (!rb_choose_load_tick_inner(mismatch, L)) return floor ? above_floor(mismatch, 0, floor, L) : 0;
    if (floor && *L <= floor) {
      if (s_floor_logged != *L) {
        s_floor_logged = *L;
        std::fprintf(stderr, "kelvane: rb choose_load refuse load=%u ≤ peer NACK floor %u\n", *L, floor);
      }
      return above_floor(mismatch, 0, floor, L);
    }
    return 1;
  }
  // The choice is made against the lower of cap and mismatch, so the search starts below the known
  // fork. With a cap of 90 and a mismatch of 120 it is asked about 90, and the result is still
  // tested against the cap further down.
  if (!rb_choose_load_tick_inner(cap < mismatch ? cap : mismatch, L)) return heal_bypass(mismatch, cap, L);
  if (floor && *L <= floor) {
    if (s_floor_logged != *L) {
      s_floor_logged = *L;
      std::fprintf(stderr,
                   "kelvane: rb choose_load refuse load=%u ≤ peer NACK floor %u (fork cap %u — no mutually-loadable "
                   "snap)\n",
                   *L, floor, cap);
    }
    return above_floor(mismatch, cap, floor, L);
  }
  // Strict on purpose: the cap is itself a load tick that led to a disagreement, so loading it
  // again would repeat the failure. With a cap of 90, 89 passes and 90 falls through to the heal
  // bypass.
  if (*L < cap) {
    if (s_bisect_logged != *L) {
      s_bisect_logged = *L;
      std::fprintf(stderr, "kelvane: rb choose_load bisect load=%u (< fork cap %u)\n", *L, cap);
    }
    return 1;
  }
  if (s_cap_logged != cap) {
    s_cap_logged = cap;
    std::fprintf(stderr,
                 "kelvane: rb choose_load refuse load=%u ≥ fork cap %u (no provably-safe snap below the mismatched "
                 "baseline)\n",
                 *L, cap);
  }
  return heal_bypass(mismatch, cap, L);
}

void note_fork_cap(uint32_t load, const char* why) {
  RbHost& h = H();
  // While a cap is set it can only move down here: with a cap of 90 a failure at 95 changes
  // nothing and one at 80 lowers it to 80. Successive failures thus search further and further
  // back. Lifting the cap is left to the code that assigns 0 to it.
  if (h.bl_fork_cap && load >= h.bl_fork_cap) return;
  h.bl_fork_cap = load;
  std::fprintf(stderr, "kelvane: rb fork cap — next load must be < %u (%s)\n", load, why);
}

void abort_with(uint32_t wire_class, uint32_t tick, const char* reason) {
  // The class and tick for the wire are set before the abort runs, so that they are in place when
  // it does.
  rb_set_abort_wire(wire_class, tick, 0);
  rb_abort_episode(reason);
}

// Prints the sealed input rows beside the input history for the episode's span, to show whether a
// failed tip compare came from differing inputs. It reads the engine's seals and so has to run
// before the abort, while the episode is still active.
void post_diverge_diag(const char* reason) {
  const RbHost& h = H();
  if (!has(reason, "post ") || !h.rb || !rnet_rb_is_active(h.rb)) return;
  const uint32_t L = rnet_rb_get_load_tick(h.rb), T = rnet_rb_get_target_tick(h.rb);
  std::fprintf(stderr, "kelvane: rb POST-DIVERGE diag epoch=%u load=%u tip=%u seal_base=%u span=%u sealed=%d why=%s\n",
               rnet_rb_get_epoch_id(h.rb), L, T, rnet_rb_get_seal_base_tick(h.rb), rnet_rb_get_seal_span(h.rb),
               rnet_rb_inputs_sealed(h.rb) ? 1 : 0, reason);
  if (!rnet_rb_inputs_sealed(h.rb) || !rnet_rb_get_seal_span(h.rb)) {
    std::fprintf(stderr, "kelvane: rb POST-DIVERGE seals: (none — inputs not sealed or empty span)\n");
    return;
  }
  std::fprintf(stderr, "kelvane: rb POST-DIVERGE seals (btn; P=predicted):\n");
  for (uint32_t t = L; t <= T && t - L < RNET_RB_MAX_WINDOW; ++t) {
    std::fprintf(stderr, "  t=%u", t);
    for (int seat = 0; seat < rb_seat_count(); ++seat) {
      RnetInputRow row, hist;
      const bool got = rnet_rb_get_sealed_frame(h.rb, seat, t, &row) && row.present;
      if (got) std::fprintf(stderr, " s%d=%04x%s", seat, row.buttons, row.predicted ? "P" : "");
      else std::fprintf(stderr, " s%d=----", seat);
      const bool hh = h.b.hist && rnet_ih_get(h.b.hist, seat, t, &hist) && hist.present;
      if (hh) std::fprintf(stderr, "/h=%04x%s", hist.buttons, hist.predicted ? "P" : "");
      else std::fprintf(stderr, "/h=----");
      // A "!" marks a seat whose sealed row and history row both exist but differ in buttons or in
      // the predicted mark. For example "s1=4000P/h=0000!" is a guess of 4000 that was sealed
      // while the history holds a real 0000.
      if (got && hh && (row.buttons != hist.buttons || row.predicted != hist.predicted)) std::fprintf(stderr, "!");
    }
    std::fprintf(stderr, "\n");
  }
}

}  // namespace

uint32_t psx_netplay_rb_rewind_refusals() { return E().begin_refusals; }
int psx_netplay_rb_last_refusal() { return s_last_refusal; }

// ---- begin ---------------------------------------------------------------------------------------

int psx_netplay_rb_begin_rewind(uint32_t mismatch, int edge_slot) {
  RbHost& h = H();
  RbEpisodes& e = E();
  RnetSession* s = rb_session();
  if (!h.bound || !s || !h.rb) return 0;
  s_last_refusal = 0;
  const uint32_t sim = rnet_session_sim_tick(s);
  // With an episode running, the mismatch is first offered as an extension of its tip. Failing
  // that, only an episode holding at its tip can give way, and only to a correction for a
  // different seat; the held tip is then finalized and a fresh episode follows in the same call.
  if (rnet_rb_is_active(h.rb)) {
    if (const int r = psx_netplay_rb_tip_extend(mismatch, edge_slot)) return r;
    if (!rnet_rb_is_tip_holding(h.rb)) return refuse();
    const int corr = rnet_rb_get_corrected_slot(h.rb);
    // An unknown seat on either side counts as the same seat. The held episode then stays, and its
    // quiet timer is cleared so that the quiet time gathered so far does not count.
    if (edge_slot < 0 || corr < 0 || edge_slot == corr) {
      h.tip_hold_block_quiet = 1;
      h.tip_hold_quiet_t0_ms = 0;
      return refuse();
    }
    std::fprintf(stderr, "kelvane: rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u — tip-hold commit\n",
                 corr, edge_slot, mismatch);
    rb_finalize_tip_hold();
    std::fprintf(stderr, "kelvane: rb tip-hold yielded — begin fresh episode mismatch=%u slot=%d\n", mismatch,
                 edge_slot);
  }
  // Queued RESOLVED messages are applied before peer_resolved_through is read below; otherwise the
  // load could be raised or deferred against an outdated frontier. The sender's seat is fetched
  // anew for each message taken.
  uint32_t resolved = 0;
  while (rnet_session_take_rb_resolved(s, &resolved)) rb_apply_peer_resolved(rb_sender_seat(), resolved);
  if (psx_netplay_rb_platform_fork_accepted(mismatch)) {
    if (rb_log_once_per_sim(kLogPlatform, mismatch))
      std::fprintf(stderr, "kelvane: rb begin REFUSED mismatch=%u — platform fork already accepted\n", mismatch);
    h.request_post_fmv_heal = 0;
    return refuse();
  }
  // While a movie holds the match in lockstep the wire, not a rewind,
  // repairs it; only a keyframe episode (or a heal) loads through media.
  const bool kf_on = rb_media_kf_enabled() != 0;
  rb_in_fmv_defer_rewind_window();
  const bool kf_way = kf_on && (h.media_kf_episode || h.request_post_fmv_heal || h.post_fmv_heal_kf ||
                                h.post_fmv_platform_nondet);
  if (rb_in_fmv_lockstep_window() && !e.ownership_chain && !kf_way) {
    if (rb_log_once_per_sim(kLogLockstep, sim))
      std::fprintf(stderr, "kelvane: rb begin REFUSED mismatch=%u — FMV lockstep (no tip episode; admit waits for "
                   "wire)%s\n", mismatch, psx_netplay_rb_fmv_desync_hold() ? " [DESYNC hold]" : "");
    return refuse();
  }
  // Without keyframes a mismatch inside media ends the attempt before any load is looked for. With
  // keyframes on, the decision waits for the test after the load is final.
  if (!kf_on && rb_fmv_tick_unsafe_for_episode(mismatch)) {
    if (rb_log_once_per_sim(kLogMedia, sim))
      std::fprintf(stderr,
                   "kelvane: rb begin REFUSED mismatch=%u — FMV media-range (lo=%u hi=%u settle_until=%u; no episode "
                   "into media)\n",
                   mismatch, h.fmv_media_lo, h.fmv_media_hi, h.fmv_settle_until);
    return refuse();
  }
  // The cooldown holds back ordinary rewinds. Ownership chains, requested heals and the
  // platform-nondeterminism state pass through it, as they continue or repair something already
  // under way.
  if (sim < e.rewind_cooldown_until && !e.ownership_chain && !h.request_post_fmv_heal &&
      !h.post_fmv_platform_nondet) {
    if (rb_log_once_per_sim(kLogCooldown, sim))
      std::fprintf(stderr, "kelvane: rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u\n", mismatch, sim,
                   e.rewind_cooldown_until, e.bl_mismatch_streak);
    return refuse();
  }
  uint32_t L = 0;
  if (!choose_load(mismatch, &L)) {
    log_begin_refused(mismatch, edge_slot);
    return refuse(RB_REFUSED_NO_SNAP);
  }
  const uint32_t floor = e.peer_nack_floor;
  const uint32_t R = e.peer_resolved_through;
  // Lifts the load toward the tick the peers have already resolved, which also shortens the
  // replay. With L 100, R 108 and mismatch 115 the ring is searched over 101..108; a snapshot at
  // 106 makes L 106. The new load must still be above the refusal floor.
  if (!e.ownership_chain && L < R && R < mismatch && mismatch) {
    const uint32_t top = mismatch - 1 < R ? mismatch - 1 : R;
    uint32_t raised = 0;
    if (rb_ring_newest_at_or_below(top, L + 1, &raised) && (!floor || raised > floor)) {
      std::fprintf(stderr, "kelvane: rb begin raise load %u→%u (peer_resolved=%u — avoid zombie load)\n", L, raised,
                   R);
      L = raised;
    }
  }
  const uint32_t F = e.peer_ahead_force_load;
  // The forced load replaces the choice if it lies below the mismatch, clears the floor, and is
  // either held in the ring or equal to the agreed watermark. Otherwise L stays as it was.
  if (F && F < mismatch && (!floor || F > floor) && (held(F) || (h.agreed_valid && h.agreed_through == F))) {
    std::fprintf(stderr, "kelvane: rb begin peer-ahead force load %u→%u\n", L, F);
    L = F;
  }
  // An ownership chain goes on from the tick just before the mismatch, so this comes last and
  // overrides both adjustments above. The snapshot has to be held unless ownership_skip_snap is
  // set.
  if (e.ownership_chain && mismatch && (h.ownership_skip_snap || held(mismatch - 1)) && L != mismatch - 1) {
    std::fprintf(stderr, "kelvane: rb ownership force load %u→%u (chain tip; skip-snap=%d)\n", L, mismatch - 1,
                 h.ownership_skip_snap);
    L = mismatch - 1;
  }
  const uint32_t engine_resolved = rnet_rb_resolved_through(h.rb);
  const uint32_t now = rb_now_ms(), t0 = e.post_tip_hold_holdoff_t0_ms;
  // For 300 ms after a tip hold ends, a load above the engine's own resolved tick is deferred. A
  // stored time of 0 means no holdoff, and a clock reading below the stored time counts as still
  // inside it.
  if (t0 && (now < t0 || now - t0 < 300) && engine_resolved && engine_resolved < L) {
    if (rb_log_once_per_sim(kLogHoldoff, sim))
      std::fprintf(stderr, "kelvane: rb begin DEFER mismatch=%u load=%u frontier=%u — tip-hold agreed holdoff\n",
                   mismatch, L, engine_resolved);
    return refuse();
  }
  if (rb_peer_resolved_gate_blocks(L)) {
    const uint32_t hc = h.b.hc ? rnet_hc_resolved_through(h.b.hc) : 0;
    const uint32_t hc_floor = h.b.hc && rnet_hc_confirm_through(h.b.hc, hc) ? hc : 0;
    // A frontier that blocks the load can be overruled by digest confirmation at or beyond it. For
    // a load of 105, confirmation through 110 lets the begin go on, and confirmation through 100
    // defers it. An unconfirmed watermark counts as 0.
    if (hc_floor < L) {
      if (rb_log_once_per_sim(kLogGate, sim))
        std::fprintf(stderr, "kelvane: rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u — peer RESOLVED\n",
                     mismatch, L, R, hc_floor);
      return refuse();
    }
  }
  // Tested on the final load, because the steps above may have moved it into media after the first
  // checks. With keyframes on this is allowed, provided the snapshot at L is really held.
  if (rb_fmv_tick_unsafe_for_episode(L) || rb_fmv_tick_unsafe_for_episode(mismatch)) {
    if (!kf_on) {
      std::fprintf(stderr,
                   "kelvane: rb begin REFUSED mismatch=%u load=%u — FMV media-range load (lo=%u hi=%u "
                   "settle_until=%u)\n",
                   mismatch, L, h.fmv_media_lo, h.fmv_media_hi, h.fmv_settle_until);
      return refuse();
    }
    if (!held(L)) {
      std::fprintf(stderr, "kelvane: rb begin REFUSED mismatch=%u load=%u — MEDIA-KF needs snap at load\n", mismatch,
                   L);
      return refuse();
    }
  }
  // The snapshot of the mismatched tick itself already ran on the guess.
  if (mismatch && L >= mismatch) {
    std::fprintf(stderr, "kelvane: rb begin REFUSED mismatch=%u load=%u — the load is not below the mismatch\n",
                 mismatch, L);
    return refuse(RB_REFUSED_NO_SNAP);
  }
  flush_begin_refused();
  uint32_t T = rnet_rb_suggest_target(h.rb, mismatch, sim);
  // Keeps T - L from going negative, which in unsigned ticks would be a huge span. Equality is
  // legal and gives an empty replay.
  if (T < L) T = L;
  const char* suffix = "";
  if (e.ownership_chain) {
    if (T < e.ownership_chain_frontier) T = e.ownership_chain_frontier;
    suffix = " ownership-chain";
  }
  // Any pending force load makes this a shallow episode, even if the test above left L alone. It
  // also ends a running ownership chain, hence the cleared suffix. The force load is consumed here
  // and not earlier, so a begin refused before this point keeps it for the next attempt.
  if (F) {
    if (T > L + kPeerAheadDepth) {
      std::fprintf(stderr, "kelvane: rb begin peer-ahead light CAP target %u→%u (load=%u depth=%u)\n", T,
                   L + kPeerAheadDepth, L, kPeerAheadDepth);
      T = L + kPeerAheadDepth;
    }
    e.ownership_chain = 0;
    e.ownership_chain_frontier = e.replay_catchup_cap = e.ownership_chain_hops = e.ownership_chain_origin_tip = 0;
    e.peer_ahead_light_episode = 1;
    e.peer_ahead_force_load = 0;
    suffix = "";
  }
  if (T > L + kSpanCap) {
    std::fprintf(stderr, "kelvane: rb begin SPAN CAP mismatch=%u load=%u target %u→%u (max_span=%u)%s\n", mismatch, L,
                 T, L + kSpanCap, kSpanCap, suffix);
    T = L + kSpanCap;
  }
  // A requested post-movie heal loads the keyframe and replays nothing; one
  // that keeps coming back to the same fork is the platform's, not ours.
  if (h.request_post_fmv_heal && rb_post_fmv_heal_eligible()) {
    // Counts heals asked for at the same mismatch tick; another tick starts again at 1. The first
    // three go ahead, and the fourth declares the platform state, drops the request and takes the
    // long cooldown.
    if (mismatch == h.post_fmv_heal_loop_fork) {
      ++h.post_fmv_heal_loop_count;
    } else {
      h.post_fmv_heal_loop_fork = mismatch;
      h.post_fmv_heal_loop_count = 1;
    }
    if (h.post_fmv_heal_loop_count > 3) {
      std::fprintf(stderr,
                   "kelvane: rb DESYNC — post-FMV heal loop storm fork=%u (%u×) — tip+1 platform nondet; keep-live KF "
                   "stream, cooldown %u ticks\n",
                   mismatch, h.post_fmv_heal_loop_count, kStormCooldown);
      h.request_post_fmv_heal = 0;
      h.post_fmv_heal_kf = 0;
      rb_post_fmv_platform_nondet_enter(L, mismatch, sim, "heal loop storm");
      rb_raise_cooldown(sim + kStormCooldown, "DESYNC post-FMV heal loop storm");
      return refuse();
    }
    if (T == L)
      std::fprintf(stderr, "kelvane: rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u\n", L, mismatch,
                   h.post_fmv_heal_loop_count);
    else
      std::fprintf(stderr,
                   "kelvane: rb begin post-FMV heal KF CAP target %u→%u (apply-only; mismatch=%u load=%u loop=%u)\n",
                   T, L, mismatch, L, h.post_fmv_heal_loop_count);
    h.post_fmv_heal_kf = 1;
    h.post_fmv_heal_fork_tick = mismatch;
    h.request_post_fmv_heal = 0;
    e.ownership_chain = 0;
    e.ownership_chain_frontier = e.ownership_chain_hops = e.ownership_chain_origin_tip = 0;
    e.peer_ahead_light_episode = 0;
    // With target equal to load there is no tick to replay: the episode loads L, compares
    // baselines and goes on to the verify at L. The chain and light marks were cleared because
    // both describe a replay.
    T = L;
  }
  // The match ends at its last tick: a replay past it would leave this
  // seat's final state on another tick than the others'.
  uint32_t last = 0;
  // Clips the target to the last tick but not below the load. With L 100 and T 112, a last tick of
  // 108 gives 108, while a last tick of 95 gives 100, an empty replay.
  if (psx_netplay_rb_final_tick(&last) && T > last) T = last > L ? last : L;
  ++h.epoch;
  const uint32_t epoch = rb_epoch_id(h.epoch, rb_local_seat());
  RnetRbEpisode ep = {};
  ep.epoch_id = epoch;
  ep.mismatch_tick = mismatch;
  ep.load_tick = L;
  ep.target_tick = T;
  ep.corrected_seat = edge_slot;
  ep.initiator = 1;
  ep.from_peer_notify = 0;
  // The engine adds the light bit itself from its own resolved frontier;
  // the host's condition (an agreed watermark, no media) is stricter.
  const bool light = h.agreed_valid && !h.post_fmv_heal_kf && !rb_fmv_tick_unsafe_for_episode(L) &&
                     !rb_fmv_tick_unsafe_for_episode(T) &&
                     rnet_rb_is_light_tip_candidate_ex(L, T, h.agreed_through, rnet_rb_get_light_tip_max_depth(h.rb));
  ep.corr_flags = light ? RNET_RB_CORR_LIGHT_TIP : 0;
  e.last_begin_mismatch = mismatch;
  rnet_rb_begin_episode(h.rb, &ep);
  // Has to follow the begin call, since the engine may set the bit during it. The flags sent to
  // the peers are read back from the engine below, so they carry the stricter answer.
  if (!light) h.rb->corr_flags &= static_cast<uint8_t>(~RNET_RB_CORR_LIGHT_TIP);
  psx_netplay_timesync_on_episode_boundary();
  rb_clear_episode_wire_state();
  // Through media the peers load the session host's keyframe of L.
  const bool heal = kf_on && rb_post_fmv_heal_eligible() && !rb_fmv_tick_unsafe_for_episode(L) &&
                    !rb_fmv_tick_unsafe_for_episode(mismatch);
  if (h.post_fmv_heal_kf || rb_want_heal_kf(mismatch, L) || heal) {
    h.media_kf_episode = 1;
    h.media_kf_ready = h.media_kf_host_armed = h.media_kf_sending = 0;
  }
  if (!h.post_fmv_heal_kf) h.post_fmv_heal_kf = heal;
  h.episode_snap_applied = 0;
  h.pending_resume_valid = 0;
  h.empty_span_verify_pending = 0;
  h.needs_advance = 0;
  e.follow_nack_pending = 0;
  e.replay_catchup_cap = T;
  rnet_rb_seal_inputs(h.rb, L, T);
  e.w.seal_wait_ms = rb_now_ms();
  // Bit 0 is the light tip and bit 2 the keyframe episode, so both together go out as 5.
  const uint8_t flags = static_cast<uint8_t>((rnet_rb_get_corr_flags(h.rb) & 1u) | (h.media_kf_episode ? 4u : 0u));
  // The slot travels as an unsigned byte, so an unknown seat (negative) is sent as 0. The local
  // episode keeps the negative value in corrected_seat.
  rnet_session_send_rb_sync(s, epoch, mismatch, L, T, static_cast<uint8_t>(edge_slot < 0 ? 0 : edge_slot), 1, flags);
  e.w.begin_flags = flags;
  e.w.last_begin_send_ms = rb_now_ms();
  rb_export_local_seals();
  const bool ring = rbe_snap_ring_count(h.snaps) != 0;
  std::fprintf(stderr,
               "kelvane: rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d (snaps=%u "
               "%u..%u local_slot=%d)\n",
               epoch, mismatch, L, T, edge_slot, flags & 1u, h.media_kf_episode, h.post_fmv_heal_kf,
               rbe_snap_ring_count(h.snaps),
               ring ? rbe_snap_ring_oldest_tick(h.snaps) : 0, ring ? rbe_snap_ring_newest_tick(h.snaps) : 0,
               rb_local_seat());
  if (h.media_kf_episode) psx_netplay_note_state_resync(mismatch);
  // If the peers' seal rows are already complete the handshake starts now.
  // rb_enter_awaiting_baseline applies the stash itself, so both branches pick up baselines that
  // arrived early.
  if (rnet_rb_all_peer_seal_rows_complete(h.rb)) rb_enter_awaiting_baseline();
  else rb_apply_stashed_baseline();
  return 1;
}

// ---- baselines ------------------------------------------------------------------------------------

void rb_enter_awaiting_baseline() {
  RbHost& h = H();
  RbEpisodeWire& w = E().w;
  if (!h.rb) return;
  rnet_rb_set_phase(h.rb, RNET_RB_AWAIT_BASELINE);
  w.local_bl_sent = 0;
  w.local_bl_core = 0;
  w.local_bl_ready_sent = 0;
  h.episode_snap_applied = 0;
  h.live_realign_pending = 0;
  h.pending_resume_valid = 0;
  h.empty_span_verify_pending = 0;
  w.bl_rexmit_logged = 0;
  w.wait_peer_bl_logged = 0;
  h.pending_load_tick = rnet_rb_get_load_tick(h.rb);
  h.pending_load_valid = 1;
  std::fprintf(stderr, "kelvane: rb episode load_tick=%u (snap pending)\n", h.pending_load_tick);
  rb_apply_stashed_baseline();
}

// Credits one seat's baseline to the quorum and then pushes the handshake as far as it will go.
// Repeats are harmless to the log, which prints only when the seat or a field changed. The call
// can start the replay or abort the episode, so a caller must look at the engine again afterwards.
void rb_accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                             uint32_t ext) {
  RbHost& h = H();
  RbEpisodeWire& w = E().w;
  // A new epoch empties the quorum first, so digests of an earlier episode cannot count toward
  // this one. This happens even when the seat is unknown and the record itself is then dropped.
  if (w.bl_q.epoch != epoch) rnet_rb_quorum_reset(&w.bl_q, rb_peer_mask(), epoch);
  if (seat < 0) return;
  const uint32_t record[4] = {core, av, ext, 0};
  rnet_rb_quorum_note(&w.bl_q, seat, epoch, record, (flags & 1u) != 0);
  const int was_ready = w.peer_bl_ready;
  rb_bl_publish();
  if (w.peer_bl_ready && !was_ready)
    std::fprintf(stderr, "kelvane: rb peer baseline ready-ACK received load=%u (every seat)\n", load);
  const uint32_t now_fields[6] = {epoch, load, core, av, ext, flags & 1u};
  if (w.bl_logged_seat != seat || std::memcmp(now_fields, w.bl_logged, sizeof now_fields) != 0) {
    w.bl_logged_seat = seat;
    std::memcpy(w.bl_logged, now_fields, sizeof now_fields);
    std::fprintf(stderr,
                 "kelvane: rb peer baseline seat=%d epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u "
                 "(local_applied=%d phase=%d)\n",
                 seat, epoch, load, core, av, ext, flags & 1u, h.episode_snap_applied,
                 h.rb ? int(rnet_rb_get_phase(h.rb)) : 0);
  }
  // Sending comes before trying: the replay needs local_bl_sent, so a baseline sent here can open
  // the replay in the same call.
  rb_maybe_send_baseline();
  rb_try_enter_replay();
}

void rb_stash_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                       uint32_t ext) {
  RbEpisodes& e = E();
  if (seat < 0 || seat >= RB_STASH_SEATS) {
    std::fprintf(stderr, "kelvane: rb baseline dropped epoch=%u load=%u (no seat to credit)\n", epoch, load);
    return;
  }
  // There is one place for each seat, and a later baseline overwrites an earlier one even if the
  // epoch differs. It waits until an episode with its epoch becomes active.
  e.stash_bl[seat] = {1, epoch, load, core, flags, av, ext};
  if (!e.stash_bl_logged) {
    e.stash_bl_logged = 1;
    std::fprintf(stderr, "kelvane: rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)\n", epoch,
                 load, core);
  }
}

void rb_apply_stashed_baseline() {
  RbHost& h = H();
  RbEpisodes& e = E();
  if (!h.rb || !rnet_rb_is_active(h.rb)) return;
  const uint32_t epoch = rnet_rb_get_epoch_id(h.rb);
  for (int seat = 0; seat < RB_STASH_SEATS; ++seat) {
    RbStashedBaseline& b = e.stash_bl[seat];
    if (!b.valid || b.epoch != epoch) continue;
    // The entry is copied and freed before it is used, because accepting it can end the episode or
    // reach the stash again. Entries of other epochs are left where they are.
    const RbStashedBaseline copy = b;
    b.valid = 0;
    std::fprintf(stderr, "kelvane: rb baseline unstash seat=%d epoch=%u dig=%08x ready=%u\n", seat, copy.epoch,
                 copy.core, copy.flags & 1u);
    rb_accept_peer_baseline(seat, copy.epoch, copy.load, copy.core, copy.flags, copy.av, copy.ext);
    // The baseline just accepted may have disagreed and aborted the episode; the remaining entries
    // must not be fed to an engine that is no longer active.
    if (!rnet_rb_is_active(h.rb)) return;
  }
}

// ---- replay ------------------------------------------------------------------------------------------

namespace {

// How long the baseline handshake waits on its peers: ten round trips,
// 4 to 12 s.
uint32_t ready_budget_ms() {
  // A round trip below 4 ms, including 0 when none is known, takes the minimum. Otherwise 300 ms
  // gives 3000, raised to 4000; 800 ms gives 8000; 1500 ms gives 15000, lowered to 12000.
  const uint32_t rtt = H().rb_rtt_ema_ms;
  const uint32_t budget = rtt < 4 ? 4000 : 10 * rtt;
  return budget < 4000 ? 4000 : budget > 12000 ? 12000 : budget;
}

// The ready handshake's wait ran past its budget: said once, the episode
// aborted with a realignment. `missing` names what never came in the line,
// `why` in the abort.
void ready_timeout(RbEpisodeWire& w, uint32_t waited, const char* missing, const char* why) {
  if (!w.ready_timeout_logged) {
    w.ready_timeout_logged = 1;
    std::fprintf(stderr, "kelvane: rb ready timeout — abort (%s) waited=%ums budget=%u\n", missing, waited,
                 ready_budget_ms());
  }
  rb_abort_episode_realign(why);
}

}  // namespace

// Called again and again until its conditions hold; an unmet one returns and leaves the phase
// alone. The snapshot must be applied, the local baseline sent, the peers' digests and seal rows
// present, the digests equal, and the ready exchange done. Only then does the phase change to
// replay, so later calls return early.
void rb_try_enter_replay() {
  RbHost& h = H();
  RbEpisodes& e = E();
  RbEpisodeWire& w = e.w;
  RnetSession* s = rb_session();
  if (!h.rb || !s) return;
  // Publishes the quorum's view only if it belongs to the current epoch; a leftover quorum would
  // otherwise supply digests of another episode.
  if (w.bl_q.epoch == rnet_rb_get_epoch_id(h.rb)) rb_bl_publish();
  const uint32_t ph = rnet_rb_get_phase(h.rb);
  const uint32_t now = rb_now_ms();
  if (ph == RNET_RB_AWAIT_BASELINE && h.episode_snap_applied && w.local_bl_sent &&
      (!w.peer_bl_ok || !rnet_rb_all_peer_seal_rows_complete(h.rb)) && w.baseline_handshake_ms &&
      now - w.baseline_handshake_ms >= ready_budget_ms()) {
    // A peer whose baseline or seal rows never come has left the episode
    // (its initiator aborted and every abort was lost, or it never
    // followed; a begin joined late finds only what was stashed): its
    // inputs keep coming, so only a bound on the wait itself ends it.
    return ready_timeout(w, now - w.baseline_handshake_ms, "no peer digests", "ready timeout (peer digests missing)");
  }
  if (!h.episode_snap_applied || !w.local_bl_sent || !w.peer_bl_ok || ph == RNET_RB_REPLAY) return;
  if (ph != RNET_RB_AWAIT_BASELINE) return;
  if (!rnet_rb_all_peer_seal_rows_complete(h.rb)) {
    if (!w.seal_rows_wait_logged && w.baseline_handshake_ms && now - w.baseline_handshake_ms >= 500) {
      w.seal_rows_wait_logged = 1;
      char suffix[64] = "";
      size_t n = 0;
      // snprintf returns the length it wanted to write, so n can pass the buffer's end. The bound
      // of 51 leaves room for an entry such as " slot1=1", and the break stops before an overlong
      // n is used as an offset.
      for (int seat = 0; seat < rb_seat_count() && n <= 51; ++seat) {
        if (seat == rb_local_seat()) continue;
        n += std::snprintf(suffix + n, sizeof suffix - n, " slot%d=%u", seat,
                           rnet_rb_peer_seal_rows_complete(h.rb, seat) ? 1u : 0u);
        if (n >= sizeof suffix) break;
      }
      std::fprintf(stderr, "kelvane: rb waiting peer seal rows base=%u span=%u%s\n", rnet_rb_get_seal_base_tick(h.rb),
                   rnet_rb_get_seal_span(h.rb), suffix);
    }
    return;
  }
  char why[192];
  // A digest mismatch ends the episode before any tick is replayed, since a replay from unequal
  // states could not end equal. Core, av and ext are tested in turn, and the first difference
  // names the reason. The word "baseline" in it makes the abort lower the fork cap.
  if (w.peer_bl_core != w.local_bl_core) {
    std::snprintf(why, sizeof why, "baseline core mismatch local=%08x peer=%08x", w.local_bl_core, w.peer_bl_core);
    return rb_abort_episode_realign(why);
  }
  if (w.peer_bl_av != w.local_bl_av) {
    std::snprintf(why, sizeof why, "baseline av mismatch local=%08x peer=%08x", w.local_bl_av, w.peer_bl_av);
    return rb_abort_episode_realign(why);
  }
  // The peers' value sits in a field called aux but is compared with the local ext digest. The
  // separate device digests in the text are local ones, taken now, and help to find the part that
  // differs.
  if (w.peer_bl_aux != w.local_bl_ext) {
    std::snprintf(why, sizeof why, "baseline ext mismatch local=%08x peer=%08x (aux=%08x cd=%08x spad=%08x dma=%08x "
                  "sio=%08x)", w.local_bl_ext, w.peer_bl_aux, netplay_aux_digest(), netplay_cdrom_digest(),
                  netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest());
    return rb_abort_episode_realign(why);
  }
  const uint32_t L = rnet_rb_get_load_tick(h.rb), T = rnet_rb_get_target_tick(h.rb);
  h.episode_baseline_matched = 1;
  h.episode_load_tick = L;
  const bool follower = rnet_rb_is_from_peer_notify(h.rb);
  // A seat the quorum still lacks but whose tip advances is alive, so the wait is restarted for
  // it. With a recorded tip of 300, a tip of 305 restarts the clock; the first tip seen for a seat
  // is only recorded. This point lies behind the digest checks, so it lengthens the ready wait and
  // not the wait for missing digests.
  if (w.baseline_handshake_ms) {
    const uint32_t missing = rnet_rb_quorum_missing(&w.bl_q);
    for (int seat = 0; seat < int(RB_PROGRESS_SEATS); ++seat) {
      if (!((missing >> seat) & 1u)) continue;
      uint32_t tip = 0;
      if (rnet_session_remote_tip(s, seat, &tip) && h.peer_progress_tip[seat] && tip > h.peer_progress_tip[seat])
        w.baseline_handshake_ms = now;
      if (tip > h.peer_progress_tip[seat]) h.peer_progress_tip[seat] = tip;
    }
  }
  if (rnet_rb_recommend_light_tip(h.rb)) {
    // Skipping the ready wait is limited to a single peer. With several, one ready seat says
    // nothing about the others, so the burst is repeated until the quorum is ready.
    if (!w.peer_bl_ready && rnet_rb_quorum_sole_seat(rb_peer_mask()) < 0) {
      rb_send_baseline_burst(1);
      return;
    }
    if (!w.peer_bl_ready) {
      w.peer_bl_ready = 1;
      std::fprintf(stderr,
                   "kelvane: rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)\n",
                   L, T);
    }
    rb_send_baseline_burst(1);
  } else {
    const uint32_t budget = ready_budget_ms();
    const uint32_t waited = w.baseline_handshake_ms ? now - w.baseline_handshake_ms : 0;
    // The two sides use the ready bit in a fixed order. A follower sends it as soon as the
    // baselines agree; the initiator sends 0 until the peers are ready and then 1, which the
    // follower takes as GO. If both waited for the other's 1, neither would start.
    if (follower) {
      rb_send_baseline_burst(1);
      if (!w.peer_bl_ready) {
        if (w.baseline_handshake_ms && waited >= budget)
          ready_timeout(w, waited, "no initiator GO", "ready timeout (initiator never sent GO)");
        return;
      }
    } else if (!w.peer_bl_ready) {
      rb_send_baseline_burst(0);
      if (w.baseline_handshake_ms && waited >= budget)
        ready_timeout(w, waited, "no peer ready-ACK", "ready timeout (peer never ACK'd baseline)");
      return;
    } else {
      rb_send_baseline_burst(1);
    }
  }
  // GO: replay L+1..T.
  if (h.b.hc) rnet_hc_prime_after(h.b.hc, L);
  rnet_rb_set_phase(h.rb, RNET_RB_REPLAY);
  w.local_post_sent = 0;
  w.peer_post_ok = 0;
  rnet_rb_quorum_reset(&w.post_q, rb_peer_mask(), rnet_rb_get_epoch_id(h.rb));
  w.post_rexmit_logged = 0;
  // Empty replay: the sim tick becomes L and nothing is advanced. The verify runs at once unless a
  // resume is still pending; in that case it is only marked, because the state to be digested is
  // not settled until the resume is flushed.
  if (T < L + 1) {
    rnet_session_set_sim_tick(s, L);
    h.needs_advance = 0;
    std::fprintf(stderr, "kelvane: rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)\n",
                 L, h.pending_resume_valid, w.peer_bl_ready, follower ? 1 : 0);
    if (!h.pending_resume_valid) {
      rb_enter_verify_at_tip(L);
    } else {
      h.empty_span_verify_pending = 1;
      std::fprintf(stderr, "kelvane: rb empty span defer verify (flush_resume will POST)\n");
    }
    return;
  }
  // L is the state already loaded, so the first tick to run is L+1. The sim tick is moved there
  // before the tick is armed.
  rnet_session_set_sim_tick(s, L + 1);
  rb_arm_replay_tick(L + 1);
  std::fprintf(stderr,
               "kelvane: rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d "
               "hc_primed_after=%u)\n",
               L + 1, T, L + 1, h.pending_resume_valid, w.peer_bl_ready, follower ? 1 : 0, L);
}

// ---- verify ----------------------------------------------------------------------------------------------

void rb_enter_verify_at_tip(uint32_t tip) {
  RbHost& h = H();
  RbEpisodeWire& w = E().w;
  RnetSession* s = rb_session();
  if (!h.rb) return;
  if (!rb_pin_baseline_from_cpu(tip)) std::fprintf(stderr, "kelvane: rb verify tip pin FAILED tip=%u\n", tip);
  w.post_av = netplay_av_digest();
  CPUState* cpu = h.bound && h.b.cpu ? *h.b.cpu : nullptr;
  if (cpu) {
    // The digest functions are handed a copy, which keeps the live CPU state out of their reach.
    CPUState copy = *cpu;
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(&copy, &p);
    w.post_digest = p.core;
    uint32_t sio[5];
    netplay_sio_digest_parts(sio);
    std::fprintf(stderr,
                 "kelvane: rb post parts core=%08x aux=%08x (wire dig_m=%08x) dig=%08x | cpu=%08x clk=%08x tim=%08x "
                 "ram=%08x dirty=%08x spad=%08x dma=%08x sio=%08x sioP=%08x/%08x/%08x/%08x/%08x\n",
                 p.core, netplay_aux_digest(), p.core, netplay_master_digest(&copy), p.cpu, p.clk, p.tim, p.ram,
                 p.dirty, netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), sio[0], sio[1], sio[2],
                 sio[3], sio[4]);
  } else {
    // Without a CPU the digest is 0 and is still sent, so the exchange goes on and the compare
    // decides.
    w.post_digest = 0;
  }
  w.post_target = tip;
  rnet_rb_set_phase(h.rb, RNET_RB_VERIFY);
  w.verify_wait_ms = rb_now_ms();
  w.verify_wait_logged = 0;
  const uint32_t epoch = rnet_rb_get_epoch_id(h.rb);
  if (s) rnet_session_send_rb_post(s, epoch, tip, w.post_digest, w.post_av, 1);
  w.local_post_sent = 1;
  w.post_rexmit_logged = 0;
  // Peers that reached the tip earlier may have posted already, so the quorum can be complete the
  // moment this seat arrives. The epoch test keeps posts of another episode out.
  const bool complete = w.post_q.epoch == epoch && rnet_rb_quorum_complete(&w.post_q);
  if (complete) {
    const uint32_t ours[4] = {w.post_digest, w.post_av, 0, 0};
    uint32_t view[4] = {};
    int dis = -1;
    // Reduces the peers' records to one view, given ours to compare with. Only core and av are
    // used at the tip; the other two words stay 0.
    rnet_rb_quorum_view(&w.post_q, ours, view, &dis);
    w.peer_post_digest = view[0];
    w.peer_post_av = view[1];
    w.peer_post_ok = 1;
  }
  std::fprintf(stderr, "kelvane: rb post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)\n", tip, w.post_digest,
               w.post_av, netplay_cdrom_digest(), complete ? 1 : 0);
  if (!complete) return;
  if (w.peer_post_digest == w.post_digest && w.peer_post_av == w.post_av) {
    rb_ownership_on_post_match(rnet_rb_get_target_tick(h.rb));
    return;
  }
  rnet_rb_on_post_diverge(h.rb);
  char why[96];
  if (w.peer_post_digest != w.post_digest)
    std::snprintf(why, sizeof why, "post core diverge local=%08x peer=%08x", w.post_digest, w.peer_post_digest);
  else
    std::snprintf(why, sizeof why, "post av diverge local=%08x peer=%08x", w.post_av, w.peer_post_av);
  rb_abort_episode_realign(why);
}

// ---- abort with realignment ---------------------------------------------------------------------------------

void rb_abort_episode_realign(const char* reason) {
  RbHost& h = H();
  RbEpisodes& e = E();
  const uint32_t live = rb_sim();
  const uint32_t engine_load = h.rb && rnet_rb_is_active(h.rb) ? rnet_rb_get_load_tick(h.rb) : 0;
  bool fork = false;
  if (has(reason, "FMV media")) {
    // With no active episode the load is taken from the reason text, so a media reason should
    // carry "load=" followed by the tick.
    const uint32_t load = engine_load ? engine_load : number_after(reason, "load=");
    note_fork_cap(load, "FMV media load");
  }
  if (has(reason, "baseline") && !has(reason, "resim core")) {
    if (engine_load && (!h.bl_fork_cap || engine_load < h.bl_fork_cap)) note_fork_cap(engine_load, "baseline mismatch there");
    fork = true;
  }
  if (has(reason, "resim core")) {
    const uint32_t t = number_after(reason, "sim=");
    // Counts divergences at the same replayed tick. A different tick starts again at 1, while a
    // reason without a readable tick counts toward the current streak.
    if (t && t == e.resim_diverge_tick) {
      ++e.resim_diverge_streak;
    } else if (t) {
      e.resim_diverge_tick = t;
      e.resim_diverge_streak = 1;
    } else {
      ++e.resim_diverge_streak;
    }
    // Replay diverging while a movie heal runs is the platform's drift:
    // the matched keyframe stays, no load below it is tried.
    if (h.post_fmv_heal_kf || h.post_fmv_platform_nondet) {
      std::fprintf(stderr,
                   "kelvane: rb resim diverge during heal sim=%u load=%u — keep matched pin (no load-1 realign)\n",
                   t, engine_load);
      // A cap equal to this load would forbid the very snapshot being kept, so it is lifted. A cap
      // at another tick comes from an earlier failure and stays.
      if (h.bl_fork_cap == engine_load) h.bl_fork_cap = 0;
      rb_abort_episode(reason);
      rb_post_fmv_platform_nondet_enter(engine_load, t, live, reason);
      if (engine_load && held(engine_load)) rb_schedule_live_realign(engine_load, "platform nondet keep pin");
      return;
    }
    if (engine_load && (!h.bl_fork_cap || engine_load < h.bl_fork_cap))
      note_fork_cap(engine_load, "resim diverge there");
    // The first divergence at a tick may be turned into a keyframe heal instead of a deeper load.
    // It is not tried for the tick the last heal was made for, nor while heals are being counted,
    // which keeps a heal from calling for itself.
    if (e.resim_diverge_streak == 1 && rb_post_fmv_heal_eligible() && t != h.post_fmv_heal_fork_tick &&
        !h.post_fmv_heal_loop_count) {
      std::fprintf(stderr,
                   "kelvane: rb post-FMV heal escalate (resim diverge sim=%u load=%u — next begin apply-only KF)\n", t,
                   engine_load);
      if (h.bl_fork_cap == engine_load) h.bl_fork_cap = 0;
      h.request_post_fmv_heal = 1;
      abort_with(1, 0, reason);
      rb_clear_cooldown("post-FMV heal escalate");
      // The request is set on whichever seat gets here, but only seat 0 begins at once, so the
      // seats do not open competing episodes. The cooldown was cleared first, and the abort has
      // already ended the old episode.
      if (rb_local_seat() == 0 && t) psx_netplay_rb_begin_rewind(t, rb_seat_count() > 1 ? 1 : 0);
      return;
    }
    // The second divergence at one tick from an equal baseline shows that replaying does not give
    // the same result on the seats. A lower load would not help, so the cap is lifted, the loaded
    // snapshot is kept if still held, and rewinds pause for 600 ticks.
    if (e.resim_diverge_streak > 1) {
      std::fprintf(stderr,
                   "kelvane: rb DESYNC — resim diverge storm sim=%u (%u× same tick; matched baseline nondeterminism) "
                   "— keep-live, cooldown %u ticks\n",
                   e.resim_diverge_tick, e.resim_diverge_streak, kStormCooldown);
      abort_with(2, 0, reason);
      if (h.bl_fork_cap == engine_load) h.bl_fork_cap = 0;
      rb_post_fmv_platform_nondet_enter(engine_load, e.resim_diverge_tick, live, "resim diverge storm");
      if (engine_load && held(engine_load)) rb_schedule_live_realign(engine_load, "resim storm keep pin");
      rb_raise_cooldown(live + kStormCooldown, "DESYNC resim diverge storm");
      return;
    }
  } else if (!has(reason, "baseline")) {
    // Other failures break the run of divergences. Baseline failures leave it alone, since such an
    // episode ended before it could replay the tick in question.
    e.resim_diverge_tick = e.resim_diverge_streak = 0;
  }
  if (has(reason, "post ")) post_diverge_diag(reason);
  uint32_t tick = 0;
  // Picked after the cap has been lowered, so the tick that just failed is already on record, and
  // before the abort, which sends the chosen tick.
  const bool realign = rb_pick_realign_tip(&tick) != 0;
  if (fork) {
    const uint32_t fork_tick = h.bl_fork_cap ? h.bl_fork_cap : tick;
    // Counts baseline failures that leave the cap at the same tick. A lower cap is progress and
    // starts at 1 again. Four in a row at 90 give up: no realign is scheduled, the live state goes
    // on, and the desync is reported.
    if (fork_tick == e.fork_streak_tick && e.fork_streak) {
      ++e.fork_streak;
    } else {
      e.fork_streak_tick = fork_tick;
      e.fork_streak = 1;
    }
    if (e.fork_streak > 3) {
      std::fprintf(stderr,
                   "kelvane: rb DESYNC — unrecoverable fork at tick=%u (%u consecutive baseline mismatches: %s) — "
                   "keep-live, cooldown %u ticks\n",
                   fork_tick, e.fork_streak, reason ? reason : "", kStormCooldown);
      // Saved before the abort, which may clear the episode's wire fields; the report below needs
      // the values that disagreed.
      const uint32_t local_core = e.w.local_bl_core, peer_core = e.w.peer_bl_core;
      abort_with(2, 0, reason);
      rb_raise_cooldown(live + kStormCooldown, "DESYNC fork storm");
      // The peers' own snapshots of one tick keep differing: their states
      // went apart there, and no replay brings them back.
      psx_netplay_report_state_desync(fork_tick, local_core, peer_core,
                                      "the peers' snapshots of one tick keep differing (rollback)");
      return;
    }
  } else if (!h.bl_fork_cap) {
    e.fork_streak = e.fork_streak_tick = 0;
  }
  char why[256];
  if (has(reason, "post ") && realign) {
    // A tip divergence had an equal baseline, so it does not count as a mismatch. It goes out as
    // class 0, and the cooldown is cleared so that a new rewind can begin right after the realign.
    e.bl_mismatch_streak = 0;
    std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", reason, live, 0u, 0u);
    abort_with(0, tick, why);
    rb_schedule_live_realign(tick, reason);
    rb_clear_cooldown(why);
  } else if (realign) {
    uint32_t cls = 1, cool = 24;
    if (has(reason, "baseline") || has(reason, "resim core") || has(reason, "FMV media") || has(reason, "post ") ||
        has(reason, "desync")) {
      // The old value is tested and then raised: the first mismatch gets class 1 and 24 ticks, the
      // following ones class 2 and 48 ticks. A reason outside the list sets the streak back to 0
      // and keeps class 1.
      if (e.bl_mismatch_streak++ > 0) {
        cls = 2;
        cool = 48;
      }
    } else {
      e.bl_mismatch_streak = 0;
    }
    std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", reason ? reason : "", live, e.bl_mismatch_streak,
                  cls);
    abort_with(cls, tick, why);
    rb_schedule_live_realign(tick, reason);
    rb_raise_cooldown(live + cool, why);
  } else {
    // No snapshot qualifies for a realign, so the live state carries on and class 3 goes out with
    // tick 0. The longer pause of 90 ticks gives newer snapshots time to appear.
    ++e.bl_mismatch_streak;
    std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", reason ? reason : "", live, e.bl_mismatch_streak,
                  3u);
    abort_with(3, 0, why);
    rb_raise_cooldown(live + 90, why);
    if (fork)
      std::fprintf(stderr, "kelvane: rb realign SKIPPED — no snap below fork cap %u (%s); keep-live\n", h.bl_fork_cap,
                   reason ? reason : "");
  }
  if (fork) np_sched_arm_absurd_invent_catchup();
}

// Ends a replay as soon as one of its ticks disagrees with a peer's digest, without waiting for
// the tip. Returns 1 if it aborted and 0 if the report does not apply: another phase, a peer
// commit to be ignored, or a tick below the load, which this episode did not compute.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local_core, uint32_t peer_core) {
  RbHost& h = H();
  if (!h.rb) return 0;
  const uint32_t ph = rnet_rb_get_phase(h.rb);
  if (ph != RNET_RB_REPLAY && ph != RNET_RB_VERIFY) return 0;
  if (psx_netplay_rb_ignore_peer_frame_commit(sim, peer_core)) return 0;
  if (sim < rnet_rb_get_load_tick(h.rb)) return 0;
  char why[96];
  // This text is read back by rb_abort_episode_realign: "resim core" picks the branch and the
  // digits after "sim=" become the tick of the streak. Keep both when changing the wording.
  std::snprintf(why, sizeof why, "resim core diverge sim=%u local=%08x peer=%08x", sim, local_core, peer_core);
  std::fprintf(stderr, "kelvane: rb ABORT — %s (no false POST commit)\n", why);
  rnet_rb_on_post_diverge(h.rb);
  rb_abort_episode_realign(why);
  return 1;
}
