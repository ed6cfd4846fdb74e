// What the peers agreed on, and where a rollback may go back to. Rolling
// back is only safe to a state every peer also had: the host's own hash
// confirmation (ticks whose digests the peers confirmed), the peers'
// declarations (RB_RESOLVED and commits) and the agreed watermark (the
// newest agreed tick a snapshot still backs). Here: advancing, healing,
// clamping and advertising the watermark; the peer-resolved gate; the
// realignment tick and live realignments; answering a peer's abort;
// refusing to follow; and the load tick of a new episode.
//
// Main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/session/hash_confirm.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_session.h"

namespace {

// Milliseconds after post_tip_hold_holdoff_t0_ms during which the watermark does not advance from
// hashes and the load choice is held down to the engine's resolved tick.
constexpr uint32_t kHoldoffMs = 300;
// How long a load tick above the peers' declaration is held back before the gate opens without
// them.
constexpr uint32_t kGateMs = 500;

bool held(uint32_t t) {
  const RbHost& h = rb_host_state();
  return h.snaps && rbe_snap_ring_has(h.snaps, t);
}

// False without a hash confirmation bound. hc_through() answers 0 both for "nothing" and for tick
// 0, so callers pair the two and use its result only when confirmed(hc) holds.
bool confirmed(uint32_t t) {
  const RbHost& h = rb_host_state();
  return h.b.hc && rnet_hc_confirm_through(h.b.hc, t);
}

uint32_t hc_through() {
  const RbHost& h = rb_host_state();
  return h.b.hc ? rnet_hc_resolved_through(h.b.hc) : 0;
}

// At least 1, so the remainders and steps taken with it below can neither divide by zero nor stand
// still.
uint32_t interval() {
  const uint32_t m = psx_netplay_rb_snap_interval();
  return m ? m : 1;
}

bool on_interval(uint32_t t) { return interval() < 2 || t % interval() == 0; }

// Read once and kept for the run. Unset or empty means on; a value that begins with '0' turns it
// off.
bool media_kf_enabled() {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("PSX_NET_FMV_MEDIA_KF");
    on = !(v && v[0] == '0');
  }
  return on != 0;
}

// With no start time set there is no window. A start later than now counts as inside it, because
// the unsigned difference would otherwise come out huge and end the window at once.
bool since_commit_below(uint32_t ms) {
  const uint32_t t0 = rb_ep().post_tip_hold_holdoff_t0_ms;
  if (!t0) return false;
  const uint32_t now = rb_now_ms();
  return now < t0 || now - t0 < ms;
}

// Clears the expiry together with the start time, so the next wait gets its full time again.
void restart_gate() {
  RbEpisodes& e = rb_ep();
  e.peer_resolved_gate_expired = 0;
  e.peer_resolved_wait_t0_ms = 0;
}

// Raises the watermark to the newest held interval snapshot without asking for confirmation; hc is
// only logged. With ring ticks 10 to 23 all held and an interval of 4 it picks 20. It never lowers
// a valid watermark, and the agreed span shrinks to that single tick.
void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t newest, const char* name, uint32_t hc) {
  RbHost& h = rb_host_state();
  uint32_t found = 0;
  bool any = false;
  for (uint32_t t = newest;; --t) {
    if (t < oldest) break;
    if (held(t) && on_interval(t)) {
      found = t;
      any = true;
      break;
    }
    // Ticks are unsigned: stepping below 0 would wrap to the largest tick and the walk would not
    // end when oldest is 0.
    if (t == 0) break;
  }
  if (!any || (h.agreed_valid && h.agreed_through >= found)) return;
  const uint32_t old = h.agreed_valid ? h.agreed_through : 0;
  h.agreed_valid = 1;
  h.agreed_through = h.agreed_span_lo = found;
  std::fprintf(stderr, "kelvane: rb agreed %s %u→%u (hc=%u oldest=%u)\n", name, old, found, hc, oldest);
}

}  // namespace

// Walks down from the smaller of tick and the ring's newest, because the ring may have gaps. With
// 8 and 12 held, tick 11 gives 8 for floor 5 and fails for floor 9. On failure *out is left as it
// was. At most 4097 ticks are tried.
int rb_ring_newest_at_or_below(uint32_t tick, uint32_t floor, uint32_t* out) {
  const RbHost& h = rb_host_state();
  if (!h.snaps || !rbe_snap_ring_count(h.snaps)) return 0;
  const uint32_t newest = rbe_snap_ring_newest_tick(h.snaps);
  uint32_t t = tick < newest ? tick : newest;
  for (uint32_t n = 0; n <= 4096; ++n, --t) {
    if (t < floor) return 0;
    if (held(t)) {
      if (out) *out = t;
      return 1;
    }
    if (t == 0) return 0;
  }
  return 0;
}

// ---- advertising and the peers' declarations --------------------------------------------------

void rb_advertise_agreed_resolved(uint32_t a) {
  RbHost& h = rb_host_state();
  RbEpisodes& e = rb_ep();
  if (!h.rb || !a) return;
  // Read before it is overwritten below; the last line needs the old value to see whether the
  // advertised tick rose.
  const uint32_t old = e.local_advertised_through;
  rnet_rb_set_peer_convergence(h.rb, a);
  if (RnetSession* s = rb_session()) {
    // Sent three times against datagram loss. A repeat costs the receiver nothing, since
    // rb_apply_peer_resolved only ever raises its stored ticks.
    for (int i = 0; i < 3; ++i) rnet_session_send_rb_resolved(s, a);
    e.local_advertised_through = a;
    e.peer_resolved_hb_last_ms = rb_now_ms();
  }
  // A newly raised tick the peers have not declared yet starts a fresh wait; an expiry left from a
  // lower tick would let it through at once.
  if (old < a && e.peer_resolved_through < a) restart_gate();
}

// Keeps one frontier per peer seat and works with the lowest, since a tick counts only when every
// peer has reached it. With seats 1 and 2 at 40 and 32, a declaration of 48 from seat 1 raises its
// own entry, but the common tick stays 32.
void rb_apply_peer_resolved(int seat, uint32_t a) {
  RbHost& h = rb_host_state();
  RbEpisodes& e = rb_ep();
  if (!h.rb || !a) return;
  const uint32_t mask = rb_peer_mask();
  if (mask) {
    if (seat >= 0 && seat <= 15 && ((mask >> seat) & 1u)) {
      if (h.peer_frontier[seat] < a) h.peer_frontier[seat] = a;
    } else {
      // A seat outside the mask can still be credited when there is just one peer it could have
      // come from.
      const int sole = rnet_rb_quorum_sole_seat(mask);
      if (sole < 0) return;  // several peers: a declaration from nobody we know
      if (h.peer_frontier[sole] < a) h.peer_frontier[sole] = a;
    }
    uint32_t low = 0xFFFFFFFFu;
    for (int s = 0; s < 16; ++s)
      if ((mask >> s) & 1u && h.peer_frontier[s] < low) low = h.peer_frontier[s];
    a = low;
    // Some peer has not declared anything yet, so there is no common tick.
    if (!a) return;
  }
  // Late or repeated declarations are lower or equal and change nothing here. A real rise also
  // lifts the sticky block, which would otherwise hold without a time limit.
  if (e.peer_resolved_through < a) {
    e.peer_resolved_through = a;
    restart_gate();
    e.past_frontier_sticky = 0;
  }
  rnet_rb_set_peer_convergence(h.rb, a);
  const RbEpisodeWire& w = e.w;
  // Only after this peer has sent its own post for the tip: a common tick at or past post_target
  // then stands in for the peers' posts and ends the verify phase.
  if (rnet_rb_get_phase(h.rb) == RNET_RB_VERIFY && w.local_post_sent && w.post_target && w.post_target <= a) {
    std::fprintf(stderr, "kelvane: rb verify accept peer RESOLVED tip=%u (local_post=%u — POST may have been lost)\n",
                 w.post_target, w.local_post_sent);
    // The peers moved past our tip, so they matched it: a heal ends here as
    // it would on the peer's post, or a lost datagram would leave this peer
    // without the heal's re-heal window and invent hold (and the heal still
    // marked as running for the next episode).
    if (h.post_fmv_heal_kf)
      rb_post_fmv_heal_settle_fork(w.post_target, "heal resolved past platform keep", "post-FMV heal KF resolved");
    rb_enter_tip_hold(w.post_target);
  }
}

// Returns 1 while tick a lies above what the peers declared. With a = 60, a declaration of 52 and
// a first call at 1000 ms, it blocks through 1499 ms and opens at 1500. Without any declaration it
// does not block.
int rb_peer_resolved_gate_blocks(uint32_t a) {
  RbEpisodes& e = rb_ep();
  const uint32_t r = e.peer_resolved_through;
  if (!r) return 0;
  if (r >= a) {
    e.past_frontier_sticky = 0;
    return 0;
  }
  // Tested before the expiry, so a sticky block outlasts the time limit.
  if (e.past_frontier_sticky) return 1;
  if (e.peer_resolved_gate_expired) return 0;
  const uint32_t now = rb_now_ms();
  if (!e.peer_resolved_wait_t0_ms) e.peer_resolved_wait_t0_ms = now;
  if (now - e.peer_resolved_wait_t0_ms > kGateMs - 1) {
    std::fprintf(stderr,
                 "kelvane: rb peer RESOLVED stall force — waited %u ms want=%u peer=%u (open begin; NACK "
                 "recoverable)\n",
                 kGateMs, a, r);
    // Stays open for later calls until restart_gate() runs; otherwise each call after the timeout
    // would begin another wait.
    e.peer_resolved_gate_expired = 1;
    e.peer_resolved_wait_t0_ms = 0;
    return 0;
  }
  return 1;
}

// ---- the watermark -----------------------------------------------------------------------------

void rb_advance_agreed_watermark_from_hc() {
  RbHost& h = rb_host_state();
  // Only moves a watermark that already exists; the first one comes from elsewhere, such as the
  // BOOTSTRAP case of rb_heal_agreed_watermark_if_aged_out.
  if (!h.agreed_valid || !h.snaps || !h.b.hc || !rbe_snap_ring_count(h.snaps)) return;
  // While an episode, load or resume is under way the machine and ring are about to change, so the
  // watermark stays put until that is done.
  if ((h.rb && rnet_rb_is_active(h.rb)) || h.pending_load_valid || h.pending_resume_valid || h.live_realign_pending)
    return;
  if (since_commit_below(kHoldoffMs)) return;
  const uint32_t c = hc_through();
  if (h.agreed_through >= c || !confirmed(c)) return;
  const uint32_t newest = rbe_snap_ring_newest_tick(h.snaps), oldest = rbe_snap_ring_oldest_tick(h.snaps);
  // Takes the newest tick that is held, confirmed and on the interval. Agreed 40, hc 50, newest 47
  // and an interval of 4: the walk starts at 47 and, if held and confirmed, settles on 44.
  for (uint32_t f = c < newest ? c : newest; f > h.agreed_through && f >= oldest; --f) {
    if (held(f) && on_interval(f) && confirmed(f)) {
      std::fprintf(stderr, "kelvane: rb agreed ADVANCE %u→%u (hc=%u live confirm)\n", h.agreed_through, f, c);
      h.agreed_through = h.agreed_span_lo = f;
      // The cap keeps realignments below a tick where the timelines forked. Once a confirmed
      // agreement reaches it, it has no more to guard.
      if (h.bl_fork_cap && h.bl_fork_cap <= f) {
        std::fprintf(stderr, "kelvane: rb fork cap %u retired (agreed %u live confirm)\n", h.bl_fork_cap, f);
        h.bl_fork_cap = 0;
      }
      rb_advertise_agreed_resolved(f);
      return;
    }
    if (f == 0) break;
  }
}

void rb_heal_agreed_watermark_if_aged_out() {
  RbHost& h = rb_host_state();
  if (!h.snaps || !rbe_snap_ring_count(h.snaps)) return;
  // Must precede hc_through(), so that the value read below already reflects the healed gap.
  if (h.b.hc) rnet_hc_heal_stale_gap(h.b.hc);
  const uint32_t hc = hc_through();
  const uint32_t oldest = rbe_snap_ring_oldest_tick(h.snaps), newest = rbe_snap_ring_newest_tick(h.snaps);
  if (!h.agreed_valid) {
    // A confirmed tick still inside the ring gives the load choice its own base, so no unconfirmed
    // bootstrap is needed.
    if (confirmed(hc) && hc >= oldest) return;
    raise_agreed_to_newest_interval_snap(oldest, newest, "BOOTSTRAP", hc);
    return;
  }
  uint32_t any = 0;
  // Any snapshot still held at or below the watermark is enough to leave it alone.
  if (rb_ring_newest_at_or_below(h.agreed_through, oldest, &any)) return;
  if (confirmed(hc) && hc > h.agreed_through) {
    // Prefers a confirmed snapshot, and only this kind is advertised to the peers.
    for (uint32_t n = hc < newest ? hc : newest;; --n) {
      if (held(n) && confirmed(n) && on_interval(n)) {
        std::fprintf(stderr, "kelvane: rb agreed HEAL %u→%u (aged out of ring; hc=%u oldest=%u)\n",
                     h.agreed_through, n, hc, oldest);
        h.agreed_through = h.agreed_span_lo = n;
        rb_advertise_agreed_resolved(n);
        break;
      }
      if (n == 0 || n < oldest) break;
    }
  }
  // Still older than the whole ring: no load could use it, so it is forced up to a held snapshot.
  // Neither this nor the bootstrap is advertised here.
  if (h.agreed_through < oldest) raise_agreed_to_newest_interval_snap(oldest, newest, "HEAL-FORCE", hc);
}

// ---- realignment -----------------------------------------------------------------------------------

int rb_pick_realign_tip(uint32_t* out) {
  RbHost& h = rb_host_state();
  const uint32_t cap = h.bl_fork_cap;
  // The cap itself is excluded: with a cap of 30, tick 29 is allowed and 30 is not. A cap of 0
  // means none.
  auto below = [cap](uint32_t t) { return cap == 0 || t < cap; };
  uint32_t t = 0;
  bool found = false;
  // Candidates run from strongest to weakest: the baseline the peers matched (pinned copy first,
  // then the ring), the agreed tick, the newest snapshot below the cap, and last the episode's own
  // load tick. *out is written only on success.
  if (h.episode_baseline_matched) {
    if (h.pin_valid && below(h.pin_tick)) {
      t = h.pin_tick;
      found = true;
    } else if (below(h.episode_load_tick) && held(h.episode_load_tick)) {
      t = h.episode_load_tick;
      found = true;
    }
  }
  if (!found && h.agreed_valid && below(h.agreed_through) && held(h.agreed_through)) {
    t = h.agreed_through;
    found = true;
  }
  if (!found && cap && h.snaps && rb_ring_newest_at_or_below(cap - 1, rbe_snap_ring_oldest_tick(h.snaps), &t)) {
    std::fprintf(stderr, "kelvane: rb realign tip below fork cap %u → %u\n", cap, t);
    found = true;
  }
  // With the episode's snapshot loaded the machine stands at its load tick,
  // not at the live one. Nothing agreed yet (early in a match), that tick is
  // still this peer's own past: the live timeline runs on again from there.
  if (!found && h.episode_snap_applied && below(h.episode_load_tick) &&
      ((h.pin_valid && h.pin_tick == h.episode_load_tick) || held(h.episode_load_tick))) {
    t = h.episode_load_tick;
    found = true;
  }
  if (found && out) *out = t;
  return found ? 1 : 0;
}

// What was learnt about ticks after t belongs to the timeline being abandoned, so each record is
// lowered to t and none is raised. For t = 40, an agreed tick of 48 and a peer frontier of 52
// become 40, while a frontier of 36 stays.
void rb_realign_invalidate_evidence(uint32_t t) {
  RbHost& h = rb_host_state();
  RbEpisodes& e = rb_ep();
  if (h.b.hc) rnet_hc_prime_after(h.b.hc, t);
  if (h.agreed_valid && h.agreed_through > t) {
    h.agreed_through = t;
    if (h.agreed_span_lo > t) h.agreed_span_lo = t;
  }
  if (e.peer_resolved_through > t) e.peer_resolved_through = t;
  for (uint32_t& f : h.peer_frontier)
    if (f > t) f = t;
  if (e.local_advertised_through > t) e.local_advertised_through = t;
  const uint32_t dropped = h.snaps ? rbe_snap_ring_drop_after(h.snaps, t) : 0;
  if (h.auth_snap_through > t) h.auth_snap_through = t;
  std::fprintf(stderr, "kelvane: rb realign evidence clamp tick=%u (snaps_dropped=%u)\n", t, dropped);
}

void rb_schedule_live_realign(uint32_t t, const char* reason) {
  RbHost& h = rb_host_state();
  // A pinned copy serves even when the ring no longer holds the tick, but only if its data is
  // present.
  const bool pin = h.pin_valid && h.pin_tick == t && h.pin_data;
  if (!pin && !held(t)) {
    std::fprintf(stderr, "kelvane: rb realign SKIPPED tick=%u — snap missing (%s)\n", t, reason ? reason : "");
    return;
  }
  h.pending_load_tick = t;
  h.pending_load_valid = 1;
  h.live_realign_pending = 1;
  // A resume queued earlier belongs to the state this load replaces.
  h.pending_resume_valid = 0;
  ++h.realigns_queued;
  rb_realign_invalidate_evidence(t);
  // The session moves now, though the machine is loaded only at the next safe point. Code that
  // needs the old live tick must read it before calling this.
  if (RnetSession* s = rb_session()) rnet_session_set_sim_tick(s, t + 1);
  std::fprintf(stderr, "kelvane: rb realign queued tick=%u → sim=%u pin=%d (%s)\n", t, t + 1, pin ? 1 : 0,
               reason ? reason : "");
}

int rb_honor_peer_abort_realign(uint32_t a, int follow, const char* reason) {
  RbHost& h = rb_host_state();
  if (!h.rb || !a || !h.snaps) return 0;
  const uint32_t cap = h.bl_fork_cap;
  uint32_t start = a;
  // The snapshot must lie below the fork: for a = 50 and a cap of 44 the search starts at 43. A
  // cap of 1 leaves only tick 0, which is refused.
  if (cap && a >= cap) {
    if (cap == 1) return 0;
    start = cap - 1;
  }
  uint32_t snap = 0;
  if (!rb_ring_newest_at_or_below(start, 0, &snap)) return 0;
  if (h.agreed_valid && h.agreed_through > a) {
    std::fprintf(stderr,
                 "kelvane: rb peer abort realign honor %u (snap=%u, agreed was %u — unilateral tip rolled back)\n", a,
                 snap, h.agreed_through);
    // Gives up an agreement the aborting peer does not share. With agreed 60, a = 50 and the
    // nearest snapshot at 48, the span becomes 48 to 50, and the scheduling below then lowers the
    // agreed tick to 48 too.
    h.agreed_through = a;
    h.agreed_span_lo = snap < a ? snap : a;
    rnet_rb_demote_resolved_through(h.rb, a);
    if (h.b.hc) rnet_hc_prime_after(h.b.hc, a);
    if (h.pin_valid && h.pin_tick > a) rb_host_free_pin();
    // Without this rb_pick_realign_tip would still put the withdrawn episode's baseline first.
    h.episode_baseline_matched = 0;
    rb_schedule_live_realign(snap, reason);
  } else if (follow) {
    std::fprintf(stderr, "kelvane: rb peer abort realign follow %u (snap=%u)\n", a, snap);
    rb_schedule_live_realign(snap, reason);
  } else {
    RnetSession* s = rb_session();
    if (!s) return 0;
    const uint32_t live = rnet_session_sim_tick(s);
    // The live timeline already stands right after the snapshot, or before it, so there is nothing
    // to take back.
    if (snap + 1 >= live) return 0;
    std::fprintf(stderr, "kelvane: rb peer abort realign live-ahead %u (snap=%u live=%u)\n", a, snap, live);
    rb_schedule_live_realign(snap, reason);
    // More than eight ticks are lost: snapshot 40 with live tick 49 arms the catch-up, live tick
    // 48 does not.
    if (snap + 8 < live) {
      np_sched_arm_absurd_invent_catchup();
      return 1;
    }
  }
  // The reason text steers behaviour here: a caller that rewords "baseline" out of it loses the
  // catch-up.
  if (reason && std::strstr(reason, "baseline")) np_sched_arm_absurd_invent_catchup();
  return 1;
}

// ---- refusing to follow ---------------------------------------------------------------------------

void rb_send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int seat, int log) {
  RnetSession* s = rb_session();
  const RbHost& h = rb_host_state();
  if (!s) return;
  uint32_t f = 0;
  const uint32_t hc = hc_through();
  // With snapshots in the ring a frontier older than the oldest one is no use and stays 0; with an
  // empty ring the agreed or confirmed tick is reported as it is.
  if (h.snaps && rbe_snap_ring_count(h.snaps)) {
    const uint32_t oldest = rbe_snap_ring_oldest_tick(h.snaps);
    if (h.agreed_valid && h.agreed_through >= oldest) f = h.agreed_through;
    else if (confirmed(hc) && hc >= oldest) f = hc;
  } else if (h.agreed_valid) {
    f = h.agreed_through;
  } else if (confirmed(hc)) {
    f = hc;
  }
  // The frontier is what this peer can load: an agreed tick whose snapshot
  // is gone (a correction dropped it) would read as "past your load" to the
  // initiator, which then refuses every load at or below it.
  uint32_t have = 0;
  // For example, agreed 48 was dropped and 44 is the newest held below it: 44 is sent. With none
  // held below, 0 is sent.
  if (f && h.snaps && rbe_snap_ring_count(h.snaps) && !held(f))
    f = rb_ring_newest_at_or_below(f, 0, &have) ? have : 0;
  rnet_session_send_rb_sync(s, epoch, mismatch, load, f, static_cast<uint8_t>(seat < 0 ? 0 : seat), 0, 0);
  if (log) std::fprintf(stderr, "kelvane: rb follow NACK epoch=%u load=%u frontier=%u\n", epoch, load, f);
}

// The first refusal of an epoch and load is logged and sent; repeats are counted and log one line
// in 32. Returns 1 only for a repeat of a pending NACK that logged a line, and 0 after sending a
// new one.
int rb_follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat,
                          const char* reason) {
  RbEpisodes& e = rb_ep();
  const bool has_reason = reason && *reason;
  int logged = 0;
  if (e.refuse_log_have && e.refuse_log_epoch == epoch && e.refuse_log_load == load) {
    if (++e.refuse_log_count % 32 == 0) {
      std::fprintf(stderr, "kelvane: rb follow REFUSED (+%u similar epoch=%u load=%u)%s%s\n", e.refuse_log_count,
                   epoch, load, has_reason ? " — " : "", has_reason ? reason : "");
      logged = 1;
    }
  } else {
    // Reports the repeats counted for the previous epoch and load before their record is
    // overwritten.
    if (e.refuse_log_have && e.refuse_log_count)
      std::fprintf(stderr, "kelvane: rb follow REFUSED (+%u similar epoch=%u load=%u)\n", e.refuse_log_count,
                   e.refuse_log_epoch, e.refuse_log_load);
    e.refuse_log_have = 1;
    e.refuse_log_epoch = epoch;
    e.refuse_log_load = load;
    e.refuse_log_count = 0;
    if (has_reason) {
      std::fprintf(stderr, "kelvane: rb follow REFUSED epoch=%u load=%u — %s\n", epoch, load, reason);
      logged = 1;
    }
  }
  // One NACK per epoch and load goes out from here, however often the refusal repeats.
  if (e.follow_nack_pending && e.follow_nack_epoch == epoch && e.follow_nack_load == load) return logged;
  e.follow_nack_pending = 1;
  e.follow_nack_epoch = epoch;
  e.follow_nack_mismatch = mismatch;
  e.follow_nack_load = load;
  e.follow_nack_target = target;
  e.follow_nack_slot = seat;
  e.follow_nack_sends = 0;
  rb_send_follow_nack(epoch, mismatch, load, seat, logged);
  e.follow_nack_sends = 1;
  return 0;
}

// ---- the load tick -----------------------------------------------------------------------------------

int rb_choose_load_tick_inner(uint32_t M, uint32_t* out) {
  RbHost& h = rb_host_state();
  RbEpisodes& e = rb_ep();
  if (!out || !h.snaps) return 0;
  // The last tick before the mismatch M, and the highest one worth loading. M = 0 skips the main
  // walk and goes to the fallbacks.
  const uint32_t o = M ? M - 1 : 0;
  if (h.b.hc) {
    rnet_hc_heal_stale_gap(h.b.hc);
    if (rbe_snap_ring_count(h.snaps)) rb_heal_agreed_watermark_if_aged_out();
  }
  // Healing and advancing can both move the agreed tick, so they run before the values below are
  // read.
  rb_advance_agreed_watermark_from_hc();
  const uint32_t hc = hc_through();
  const uint32_t u = confirmed(hc) ? hc : 0;
  const bool empty = rbe_snap_ring_count(h.snaps) == 0;
  const uint32_t oldest = empty ? 0 : rbe_snap_ring_oldest_tick(h.snaps);
  const uint32_t newest = empty ? 0 : rbe_snap_ring_newest_tick(h.snaps);
  const uint32_t m = interval();
  const uint32_t V = e.peer_resolved_through;
  const RbHost& hm = rb_host_state();
  const bool media_unsafe = media_kf_enabled() && M &&
                            (rb_fmv_tick_unsafe_for_episode(o) || rb_fmv_tick_unsafe_for_episode(M) ||
                             hm.request_post_fmv_heal || hm.post_fmv_heal_kf);

  // The newest confirmed interval snapshot at or below hc.
  uint32_t hi = 0;
  if (u && !empty) {
    for (uint32_t t = u < newest ? u : newest; t >= oldest; --t) {
      if (held(t) && confirmed(t) && on_interval(t)) {
        hi = t;
        break;
      }
      if (t == 0) break;
    }
  }
  // Picks the best evidence there is: the agreed tick, the confirmed interval snapshot, the bare
  // confirmed tick, then the peers' word. The last alone is not trusted during the holdoff, when
  // the walk is skipped.
  const uint32_t base = h.agreed_valid ? h.agreed_through : hi ? hi : u ? u : V;
  const bool only_v = !h.agreed_valid && !hi && !u;
  bool walk = !(base == 0 && !h.agreed_valid) && !(only_v && since_commit_below(kHoldoffMs));
  if (walk) {
    uint32_t W = base;
    // Just after a commit the limit can only go down, to the engine's resolved tick; raising it
    // waits until the holdoff is over.
    if (since_commit_below(kHoldoffMs)) {
      const uint32_t r = rnet_rb_resolved_through(h.rb);
      if (r && r < W) {
        if (e.clamp_logged != r) {
          e.clamp_logged = r;
          std::fprintf(stderr, "kelvane: rb choose_load clamp %u→%u (commit frontier; tip-hold agreed holdoff)\n", W,
                       r);
        }
        W = r;
      }
    } else {
      W = base > hi ? base : hi;
      bool dense = false;
      // The newest confirmed tick may lie between interval snapshots. With an interval of 4, u =
      // 50, hi = 48 and V = 53, a held tick 50 lifts the limit to 53; the walk below still tests
      // each snapshot on its own.
      if (psx_netplay_rb_snap_dense() && hi < u && V >= u && held(u)) {
        W = u > V ? u : V;
        dense = true;
      } else if (V > W) {
        W = V;
      }
      if (W > base && e.raise_logged != W) {
        e.raise_logged = W;
        std::fprintf(stderr,
                     "kelvane: rb choose_load raise %u→%u (agreed=%u hc_iv=%u hc_dense=%u peer_resolved=%u)\n", base,
                     W, h.agreed_valid ? h.agreed_through : 0, hi, dense ? u : 0, V);
      }
    }
    if (rb_peer_resolved_gate_blocks(W)) {
      // What both sides can vouch for: with W = 60, V = 52 and hi = 56 the limit becomes 56.
      const uint32_t lower = hi > V ? hi : V;
      if (lower < W) {
        if (e.clamp_peer_logged != lower) {
          e.clamp_peer_logged = lower;
          std::fprintf(stderr, "kelvane: rb choose_load clamp %u→%u (peer RESOLVED; hc_iv=%u)\n", W, lower, hi);
        }
        W = lower;
      }
    }
    if (M) {
      uint32_t i = W < o ? W : o;
      // Through media the limit does not bind, so the search starts right before the mismatch.
      if (media_unsafe && M > 1 && W < o) i = o;
      const bool skip = !media_unsafe && W < oldest;
      if (!skip && !empty) {
        // Looks at 256 ticks at most: from 300 down to 45, or to the ring's oldest tick if that is
        // higher.
        const uint32_t floor_walk = i < 255 ? 0 : i - 255;
        const uint32_t floor = floor_walk > oldest ? floor_walk : oldest;
        for (uint32_t t = i;; --t) {
          if (t < floor) break;
          if (held(t)) {
            bool ordinary;
            // Without an agreement, confirmed, interval and dense movie ticks qualify. With one, a
            // tick must lie in the agreed span, or be on the interval and either confirmed or
            // covered by the peers' declaration.
            if (!h.agreed_valid)
              ordinary = confirmed(t) || m == 1 || t % m == 0 ||
                         (h.fmv_dense_through && t >= h.fmv_media_end_sim && t <= h.fmv_dense_through);
            else
              ordinary = (t >= h.agreed_span_lo && t <= h.agreed_through) ||
                         ((m == 1 || t % m == 0) && (confirmed(t) || t <= V));
            bool take = ordinary || (u >= t && confirmed(t));
            if (media_unsafe) {
              const uint32_t fi = fmv_media_snap_interval();
              take = take || fi < 2 || t % fi == 0 ||
                     (h.fmv_dense_through && t >= h.fmv_media_lo && t <= h.fmv_dense_through);
            }
            if (take) {
              *out = t;
              return 1;
            }
          }
          if (t == 0) break;
        }
        // With an agreement in place, failing is better than loading a snapshot outside it; the
        // fallbacks below are not tried.
        if (!media_unsafe && h.agreed_valid) return 0;
      }
    }
  }
  if (empty) return 0;
  // Through media the state comes from the host's keyframe: prefer a
  // snapshot taken while media played (its checksum is on record) or one
  // a peer proved it holds.
  if (media_unsafe) {
    const uint32_t fi = fmv_media_snap_interval() ? fmv_media_snap_interval() : 1;
    uint32_t first = 0;
    bool have_first = false;
    // Held ticks lie between the ring's oldest and newest.
    const uint32_t top = o < newest ? o : newest;
    // Visits multiples of fi only. The last step subtracts t itself, so it lands on 0 instead of
    // wrapping.
    for (uint32_t t = top - top % fi; t >= oldest; t -= (t >= fi ? fi : t)) {
      if (held(t)) {
        bool listed = hm.media_crc_peer_match_through && t <= hm.media_crc_peer_match_through;
        // Reads the 32-entry ring from the newest entry back. Adding 32 first keeps the unsigned
        // index from wrapping: with head 3, k = 0 reads slot 2 and k = 3 reads slot 31.
        for (uint32_t k = 0; k < hm.media_crc_n && !listed; ++k)
          listed = hm.media_crc[(hm.media_crc_head + 32 - 1 - k) % 32].tick == t;
        if (listed) {
          *out = t;
          return 1;
        }
        if (!have_first) {
          first = t;
          have_first = true;
        }
      }
      if (t == 0) break;
    }
    // No snapshot has a checksum on record, so the newest held one on the media interval is used.
    if (have_first) {
      *out = first;
      return 1;
    }
  }
  // The last resort: the newest interval snapshot below the mismatch. The
  // snapshot of the mismatched tick itself holds what its wrong input made
  // of it: a replay from there would keep the fault.
  uint32_t start = newest < m ? o : (o < newest - m ? o : newest - m);
  // Rounds down to the interval: with newest 47, an interval of 4 and o = 60, the start is 43 and
  // becomes 40.
  if (m > 1) start -= start % m;
  for (uint32_t t = start;; t -= (t >= m ? m : t)) {
    if (held(t)) {
      *out = t;
      return 1;
    }
    if (t == 0) break;
  }
  // Nothing on the interval is held, so any snapshot before the mismatch will do.
  if (rb_ring_newest_at_or_below(o, 0, out)) return 1;
  return 0;
}
