// The rollback host's per-frame pump and the followers of a peer's
// episode. One pass drains every episode-control queue of the session
// (resolved ticks, RB_SYNC, seal rows, baselines, posts), resends what the
// current phase needs, runs the phase's timers and decides when a held tip
// is committed. A follower walks the initiator's episode with its load,
// target and epoch; it extends its own episode, stashes, joins later,
// refuses (the initiator decides what a refusal means) or begins to follow.
// The media-keyframe steps are the movie tracker's (rollback_media.cpp).
//
// Main thread only; the pump returns at once without a binding, session or
// engine, and stays cheap when idle (non-blocking takes, once-flags).
#include <cstdio>
#include <cstring>

#include "net/session/hash_confirm.h"
#include "net/session/netplay_bridge.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_session.h"

// The bridge's content-identity note takes its own RB_SYNC kind first.
int psx_netplay_content_note(uint32_t magic, uint32_t w0, uint32_t w1, uint32_t agreed, uint8_t slot, uint8_t kind,
                             uint8_t part);

namespace {

// The seal and verify limits count from a wait clock that restarts whenever a missing seat's input
// tip moves, so they bound time without progress and not the whole wait. The replay limit counts
// from the last recorded replay progress.
constexpr uint32_t kSealTimeoutMs = 4000;
constexpr uint32_t kVerifyTimeoutMs = 4000;
constexpr uint32_t kPostResendMs = 10;
constexpr uint32_t kReplayStallMs = 5000;
// A number of pump passes, not a time: a pending refusal goes out once per pass until this many
// have been sent.
constexpr uint32_t kNackSends = 24;
// While the peer's resolved tick trails the tick we advertised, the advertisement is repeated at
// this interval, which covers a lost message.
constexpr uint32_t kHeartbeatMs = 100;

RbHost& H() { return rb_host_state(); }
RbEpisodes& E() { return rb_ep(); }

// False without a ring, so callers need no null test of their own.
bool held(uint32_t t) { return H().snaps && rbe_snap_ring_has(H().snaps, t); }
uint32_t phase() { return H().rb ? rnet_rb_get_phase(H().rb) : RNET_RB_IDLE; }
bool active() { return H().rb && rnet_rb_is_active(H().rb); }

// Class 0 is dealt with by impose_class before it gets here. A class outside 0..3 gets the
// shortest nonzero wait, 24 ticks.
uint32_t cooldown_ticks(uint32_t cls) {
  switch (cls) {
    case 0: return 0;
    case 1: return 24;
    case 2: return 48;
    case 3: return 90;
    default: return 24;
  }
}

// A missing seat whose remote input tip moved restarts a wait clock.
bool seat_progressed(RnetSession* s, uint32_t missing_mask, uint32_t ceiling) {
  // The first tip seen for a seat is recorded but does not count as movement: with 0 stored, a tip
  // of 120 returns false, and 121 on a later call returns true. A nonzero ceiling ignores tips
  // past it, so a peer that plays on beyond the tick we wait for cannot prolong the wait. The loop
  // has no early exit because the stored tip of each seat in the mask has to be brought up to
  // date.
  RbHost& h = H();
  bool moved = false;
  for (int seat = 0; seat < int(RB_PROGRESS_SEATS); ++seat) {
    if (!((missing_mask >> seat) & 1u)) continue;
    uint32_t tip = 0;
    if (!rnet_session_remote_tip(s, seat, &tip) || (ceiling && tip > ceiling)) continue;
    if (h.peer_progress_tip[seat] && tip > h.peer_progress_tip[seat]) moved = true;
    if (tip > h.peer_progress_tip[seat]) h.peer_progress_tip[seat] = tip;
  }
  return moved;
}

// Bit n is set for a peer seat n whose seal rows are still incomplete, the form seat_progressed
// takes.
uint32_t missing_seal_seats() {
  uint32_t mask = 0;
  for (int seat = 0; seat < 8; ++seat)
    if ((rb_peer_mask() >> seat) & 1u && !rnet_rb_peer_seal_rows_complete(H().rb, seat)) mask |= 1u << seat;
  return mask;
}

// ---- RB_SYNC ----------------------------------------------------------------------------------

void on_commit(int from, uint32_t epoch, uint32_t tick) {
  // Commits are announced repeatedly, so a tick that is not higher within the same epoch is
  // dropped. Another epoch is taken whatever its tick. Abandoning the tip extension can end the
  // running episode, so a caller must test active() again afterwards.
  RbEpisodes& e = E();
  if (!tick) return;
  if (int64_t(epoch) == e.peer_commit_epoch && tick <= e.peer_commit_tick) return;
  e.peer_commit_epoch = epoch;
  e.peer_commit_tick = tick;
  rb_apply_peer_resolved(from, tick);
  if (active()) rb_maybe_abandon_tip_extend();
}

// Class 0 is a pardon: it resets the baseline mismatch streak and lifts the cooldown. Other
// classes set the cooldown to end a number of ticks after the current one, so class 2 at tick 1000
// gives 1048.
void impose_class(uint32_t cls, const char* reason) {
  RbEpisodes& e = E();
  if (cls == 0) {
    e.bl_mismatch_streak = 0;
    rb_clear_cooldown(reason);
    return;
  }
  rb_raise_cooldown(rb_sim() + cooldown_ticks(cls), reason);
}

// Entries hold epoch + 1, so that 0 can mean an empty place and epoch 0 can still be recorded.
bool peer_aborted(uint32_t epoch) {
  for (uint32_t a : E().peer_aborted)
    if (a && a == epoch + 1) return true;
  return false;
}

// Handles a peer's abort in one of two ways: it ends our episode if the epoch is the one we run,
// otherwise it drops a stashed announcement of that epoch. The epoch is remembered in both cases,
// so that rb_begin_follower can refuse late resends of it.
void on_abort(uint32_t epoch, uint32_t cls, uint32_t realign) {
  RbHost& h = H();
  RbEpisodes& e = E();
  // A repeat of the last abort must not raise the streak or the cooldown a second time.
  if (int64_t(epoch) == e.peer_abort_last_epoch) return;
  e.peer_abort_last_epoch = epoch;
  if (!peer_aborted(epoch)) {
    // A ring of eight: the ninth distinct epoch overwrites the oldest entry.
    e.peer_aborted[e.peer_aborted_next % 8] = epoch + 1;
    e.peer_aborted_next = (e.peer_aborted_next + 1) % 8;
  }
  char why[96];
  if (active() && rnet_rb_get_epoch_id(h.rb) == epoch) {
    std::snprintf(why, sizeof why, "peer abort epoch=%u class=%u", epoch, cls);
    uint32_t ours = 0;
    // Our own realignment tip and the snapshot flag are read before the abort, because the choice
    // after it depends on the state the episode was in.
    const bool have_ours = rb_pick_realign_tip(&ours) != 0;
    const int applied = h.episode_snap_applied;
    rb_set_abort_wire(1, 0, 1);
    rb_abort_episode(why);
    // The peer's realignment tick has priority. Our own tip is the fallback, and just when a
    // snapshot had been applied: without one the live state was not rewound and can carry on.
    if (!rb_honor_peer_abort_realign(realign, applied, why) && applied && have_ours) rb_schedule_live_realign(ours, why);
    if (cls == 0) {
      impose_class(0, why);
    } else {
      ++e.bl_mismatch_streak;
      // Class 2 counts as at least two mismatches in a row, so a streak of 0 goes to 1 and then
      // straight to 2.
      if (cls == 2 && e.bl_mismatch_streak < 2) e.bl_mismatch_streak = 2;
      impose_class(cls, why);
    }
    return;
  }
  // An episode kept back while ours ran is dead once a peer aborts it: its
  // initiator went on without it, and following it later would wait for
  // baselines nobody sends.
  if (e.stash_begin.valid && e.stash_begin.epoch == epoch) {
    e.stash_begin.valid = 0;
    e.stash_begin_logged = 0;
    std::fprintf(stderr, "kelvane: rb BEGIN stash dropped epoch=%u (a peer aborted it)\n", epoch);
  }
  std::snprintf(why, sizeof why, "peer abort (idle) epoch=%u class=%u", epoch, cls);
  const int honoured = realign ? rb_honor_peer_abort_realign(realign, 0, why) : 0;
  // When idle, a class 1 abort without an honoured realignment costs us nothing. An honoured class
  // 0 still reaches impose_class and clears the cooldown.
  if (honoured || cls >= 2) impose_class(cls, why);
}

// The refusing peer is already past our load: its state is ahead of ours.
void on_nack_peer_ahead(int from, uint32_t load, uint32_t frontier) {
  // Takes over the peer's frontier as agreed, aborts our episode, goes back to a snapshot if the
  // episode had already rewound us, and at once tries to open a new episode loading at that
  // frontier.
  RbHost& h = H();
  RbEpisodes& e = E();
  const uint32_t live = rb_sim();
  const int local = rb_local_seat();
  // The seat the new episode is opened for: the other one of two, or our own when there is just
  // one seat.
  const int edge = rb_seat_count() < 2 ? local : (local == 0 ? 1 : 0);
  if (load > e.peer_nack_floor) e.peer_nack_floor = load;
  std::fprintf(stderr, "kelvane: rb peer NACK floor=%u (peer frontier=%u ahead — zombie/evicted)\n",
               e.peer_nack_floor, frontier);
  rb_apply_peer_resolved(from, frontier);
  // The watermark is raised here and not lowered. Its span collapses to the frontier because the
  // ticks between the old watermark and this one were not confirmed one by one.
  if (!h.agreed_valid || h.agreed_through < frontier) {
    h.agreed_valid = 1;
    h.agreed_through = h.agreed_span_lo = frontier;
  }
  rb_advertise_agreed_resolved(frontier);
  // Copied before the abort, since it decides afterwards whether the live state has to be
  // repaired.
  const int applied = h.episode_snap_applied;
  char why[96];
  std::snprintf(why, sizeof why, "peer follow NACK load=%u (peer tip=%u ahead)", load, frontier);
  rb_set_abort_wire(1, 0, 0);
  rb_abort_episode(why);
  // An applied snapshot means the machine stands somewhere inside the aborted replay, so it needs
  // a known state at or below the frontier. Otherwise the live state was left alone and a rewind
  // would cost ticks for nothing.
  if (applied) {
    uint32_t snap = 0;
    if (rb_ring_newest_at_or_below(frontier, 0, &snap) && snap > 0) {
      std::fprintf(stderr, "kelvane: rb NACK peer-ahead realign load=%u → %u (frontier=%u)\n", load, snap, frontier);
      rb_schedule_live_realign(snap, "NACK peer-ahead");
    }
  } else {
    std::fprintf(stderr, "kelvane: rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)\n", load,
                 frontier, live);
  }
  // The cooldown and the fork recovery are cleared before the new episode is requested, and the
  // forced load tick is in place before the call. If the request is refused, the forced load is
  // withdrawn so that it cannot leak into a later, unrelated episode.
  rb_clear_cooldown("peer-ahead NACK");
  psx_netplay_hc_fork_recovery_clear();
  e.peer_ahead_force_load = frontier;
  // The mismatch has to lie past the load tick. With a frontier of 510, live tick 500 gives 511
  // and live tick 520 gives 520.
  const uint32_t mismatch = live > frontier + 1 ? live : frontier + 1;
  std::fprintf(stderr, "kelvane: rb peer-ahead light reopen mismatch=%u load=%u depth≤%u\n", mismatch, frontier, 4u);
  if (!psx_netplay_rb_begin_rewind(mismatch, edge)) {
    e.peer_ahead_force_load = 0;
    e.peer_ahead_light_episode = 0;
    std::fprintf(stderr, "kelvane: rb peer-ahead light reopen deferred (begin refused)\n");
  }
}

// The last run of ticks in first+1..live whose input from the other seat
// has not arrived and that a tick with input ends: 1 with the run.
bool wire_hole_after(uint32_t first, uint32_t live, uint32_t* lo, uint32_t* hi) {
  // With first = 100 and live = 108, missing ticks 103, 104, 107 and 108 give the run 103..104:
  // the last two are simply input still on its way, as no later tick has arrived. The scan starts
  // at first + 1 because a state loaded at first already contains that tick. The caller must pass
  // first <= live, since the span is an unsigned difference. Without a run, lo and hi stay
  // unwritten.
  RnetSession* s = rb_session();
  if (!s) return false;
  const int other = rb_local_seat() == 0 ? 1 : 0;
  bool found = false, in_run = false;
  uint32_t run_lo = 0;
  // Bounded by what the input history can still answer.
  const uint32_t last = live - first > RNET_IH_TICKS ? first + RNET_IH_TICKS : live;
  for (uint32_t t = first + 1; t <= last; ++t) {
    RnetInputEntry in = {};
    const bool got = rnet_session_peek_remote_input(s, other, np_sched_wire_for_sim(t), &in) && in.valid;
    if (!got && !in_run) {
      in_run = true;
      run_lo = t;
    } else if (got && in_run) {
      in_run = false;
      *lo = run_lo;
      *hi = t - 1;
      found = true;
    }
  }
  return found;
}

// The peer refuses a load it has not reached or cannot load.
void on_nack_behind(uint32_t load, uint32_t frontier) {
  // Lowers what we regard as agreed to below the refused load, then picks one of four outcomes:
  // keep the live state with the old agreement lowered only a little, keep it with a cooldown
  // because nothing can be loaded, keep it while telling the peer where to realign, or realign
  // both sides.
  RbHost& h = H();
  RbEpisodes& e = E();
  const uint32_t live = rb_sim();
  const int applied = h.episode_snap_applied;
  char why[96];
  std::snprintf(why, sizeof why, "peer follow NACK load=%u", load);
  // The common tick starts just below the refused load, drops to the peer's frontier if that is
  // lower, and ends on a snapshot we hold. For load 200 and frontier 190 with snapshots at 188 and
  // 196 it goes 199, 190, 188. A frontier of 0 means the peer gave none.
  uint32_t demote = load ? load - 1 : 0;
  if (frontier && frontier < demote) demote = frontier;
  uint32_t snap = 0;
  if (rb_ring_newest_at_or_below(demote, 0, &snap)) demote = snap;
  // When live was not rewound and the common tick is more than 8 ticks back, going there would be
  // a long visible jump: live 210 against 188 is 22 ticks. The live state is kept and the
  // agreement falls just to the newest snapshot below the load.
  if (!applied && load < live && demote && demote < live && live - demote > 8) {
    uint32_t soft = load ? load - 1 : 0;
    if (load && rb_ring_newest_at_or_below(load - 1, 0, &snap)) soft = snap;
    if (h.agreed_valid && h.agreed_through >= load) h.agreed_through = soft;
    if (frontier) {
      // The peer's resolved tick may only be lowered here or set from 0. The wait clock and expiry
      // are reset along with it, so that the gate starts afresh from the lower value.
      if (!e.peer_resolved_through || frontier < e.peer_resolved_through) e.peer_resolved_through = frontier;
      for (uint32_t& f : h.peer_frontier) f = frontier;
      e.peer_resolved_wait_t0_ms = 0;
      e.peer_resolved_gate_expired = 0;
      e.past_frontier_sticky = 1;
      rnet_rb_demote_resolved_through(h.rb, frontier);
    }
    // A pinned snapshot at or past the refused load belongs to a span the peer does not share, so
    // it must not be loaded from again.
    if (h.pin_valid && h.pin_tick >= load) rb_host_free_pin();
    h.episode_baseline_matched = 0;
    rb_set_abort_wire(1, 0, 0);
    rb_abort_episode(why);
    std::fprintf(stderr,
                 "kelvane: rb NACK keep-live deep frontier=%u soft_agreed=%u live=%u load=%u (no demote Live; sticky "
                 "peer gate)\n",
                 frontier, soft, live, load);
    rb_clear_cooldown("NACK keep-live deep");
    return;
  }
  // From here on the agreement, the resolved tick and the hash confirmation all go back to the
  // same tick. Leaving one of them higher would let ticks the peer refused still count as
  // confirmed.
  if (h.agreed_valid && h.agreed_through >= load) h.agreed_through = demote;
  rnet_rb_demote_resolved_through(h.rb, demote);
  if (h.b.hc) rnet_hc_prime_after(h.b.hc, demote);
  if (h.pin_valid && h.pin_tick >= load) rb_host_free_pin();
  h.episode_baseline_matched = 0;
  // There is no state to go back to, so live continues and a cooldown of 24 ticks keeps the same
  // refused episode from being opened again at once.
  if (!demote || !held(demote)) {
    rb_set_abort_wire(1, 0, 0);
    rb_abort_episode(why);
    std::fprintf(stderr,
                 "kelvane: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied — no local "
                 "rewind)\n",
                 demote, 0u, live);
    rb_raise_cooldown(live + 24, "NACK keep-live");
    return;
  }
  // Live has not gone past the refused load and was not rewound, so this side needs no
  // realignment. The tick is still put on the wire with the abort.
  if (!applied && live <= load) {
    rb_set_abort_wire(0, demote, 0);
    rb_abort_episode(why);
    std::fprintf(stderr,
                 "kelvane: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied — no local "
                 "rewind)\n",
                 demote, demote, live);
    rb_clear_cooldown("NACK keep-live");
    return;
  }
  // The remaining cases do move the live state: either a snapshot was applied or live is already
  // past the refused load.
  uint32_t realign = demote;
  uint32_t hole_lo = 0, hole_hi = 0;
  if (demote < live && rb_seat_count() >= 2 && wire_hole_after(demote, live, &hole_lo, &hole_hi)) {
    // A realignment below the hole would replay ticks whose input is not
    // here: it would stall there. Start at or past the hole instead.
    std::fprintf(stderr, "kelvane: rb wire hole %u..%u after demote=%u — realign there would stall\n", hole_lo,
                 hole_hi, demote);
    if (!rbe_snap_ring_count(h.snaps)) {
      rb_set_abort_wire(1, 0, 0);
      rb_abort_episode(why);
      std::fprintf(stderr, "kelvane: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)\n", 0u, demote, hole_hi);
      rb_raise_cooldown(live + 24, "NACK hole-guard");
      return;
    }
    const uint32_t newest = rbe_snap_ring_newest_tick(h.snaps);
    // The earliest snapshot at or past the end of the hole is chosen, to lose as few ticks as
    // possible: with a hole 103..104 and snapshots at 102, 106 and 110 it is 106. A snapshot on
    // the last missing tick itself will do, as replay resumes one tick later. If none reaches that
    // far, the newest is used.
    realign = newest;
    if (newest >= hole_hi)
      for (uint32_t t = hole_hi; t <= newest; ++t)
        if (held(t)) {
          realign = t;
          break;
        }
    std::fprintf(stderr, "kelvane: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)\n", realign, demote,
                 hole_hi);
  }
  // The wire fields are set before the abort, which is what announces them, and the local
  // realignment is scheduled after it, once the episode is out of the way.
  rb_set_abort_wire(0, realign, 0);
  rb_abort_episode(why);
  std::fprintf(stderr, "kelvane: rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u\n",
               applied ? "snap was applied" : "live past refused load", demote, realign, live, load);
  rb_schedule_live_realign(realign, why);
  rb_clear_cooldown("NACK realign");
}

void on_nack(int from, uint32_t epoch, uint32_t load, uint32_t frontier) {
  RbHost& h = H();
  // A refusal concerns just the initiator of the running epoch. Late copies for an earlier epoch
  // and those that reach a follower are dropped.
  if (!active() || rnet_rb_get_epoch_id(h.rb) != epoch || rnet_rb_is_from_peer_notify(h.rb)) return;
  // While we only hold our verified tip, a refusal from a peer at or past
  // it is that peer's commit of this very episode (our repeated
  // announcement reached it after it committed): aborting would throw
  // away an episode both sides finished.
  if (rnet_rb_get_phase(h.rb) == RNET_RB_TIP_HOLD && frontier >= rnet_rb_get_target_tick(h.rb)) {
    std::fprintf(stderr, "kelvane: rb tip-hold peer NACK epoch=%u frontier=%u — committed there, not refused\n", epoch,
                 frontier);
    on_commit(from, epoch, frontier);
    // Taking the commit may already have ended the episode, and then there is nothing left to
    // refuse.
    if (!active()) return;
  }
  // A frontier equal to the load counts as ahead, since the peer has that tick resolved. A load of
  // 0 goes to the other branch, where it leads to no realignment.
  if (load && frontier >= load) on_nack_peer_ahead(from, load, frontier);
  else on_nack_behind(load, frontier);
}

void dispatch_sync(RnetSession* s) {
  uint32_t a, b, c, d;
  uint8_t slot, kind, flags;
  while (rnet_session_take_rb_sync(s, &a, &b, &c, &d, &slot, &kind, &flags)) {
    // A note that is consumed here must not reach the switch, where an unfamiliar kind would be
    // read as the start of an episode.
    if (psx_netplay_content_note(a, b, c, d, slot, kind, flags)) continue;
    const int from = rb_sender_seat();
    switch (kind) {
      // The four words change meaning with the kind. The first is the epoch throughout; the third
      // is the committed tick, the realignment tick or the load tick, and the second is the class
      // in an abort but the mismatch tick in an announcement.
      case 3: on_commit(from, a, c); break;
      case 2: on_abort(a, b, c); break;
      case 0: on_nack(from, a, c, d); break;
      default: rb_begin_follower(a, b, c, d, slot, flags); break;
    }
  }
}

// ---- seal rows, baselines and posts ------------------------------------------------------------

void stash_seal(uint32_t epoch, uint32_t base, uint32_t target, uint8_t slot, uint32_t first, const RnetInputRow* rows,
                uint16_t count) {
  // Keeps rows that arrived before their episode began, for rb_begin_follower to apply. With all
  // places taken, the last one is overwritten.
  RbEpisodes& e = E();
  int at = RB_STASH_SEALS - 1;
  for (int i = 0; i < RB_STASH_SEALS; ++i)
    if (!e.stash_seal[i].valid) {
      at = i;
      break;
    }
  RbStashedSeal& st = e.stash_seal[at];
  st.valid = 1;
  st.epoch = epoch;
  st.base = base;
  st.target = target;
  st.slot = slot;
  st.first = first;
  // The count is clamped before the copy because it sets the number of bytes written into the
  // fixed row array.
  st.count = count > RB_SEAL_CHUNK ? uint16_t(RB_SEAL_CHUNK) : count;
  std::memcpy(st.rows, rows, sizeof(RnetInputRow) * st.count);
  if (!e.stash_seal_logged) {
    e.stash_seal_logged = 1;
    std::fprintf(stderr, "kelvane: rb seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)\n",
                 epoch, slot, first, st.count);
  }
}

void take_seal_rows(RnetSession* s) {
  RbHost& h = H();
  uint32_t epoch, base, target, first;
  uint8_t slot;
  uint16_t count;
  RnetInputRow rows[RB_SEAL_CHUNK];
  while (rnet_session_take_rb_seal_rows(s, &epoch, &base, &target, &slot, &first, rows, &count)) {
    if (count > RB_SEAL_CHUNK) count = RB_SEAL_CHUNK;
    // A seat's rows come from that seat only: the sender may not sign for another.
    const int from = rnet_session_rb_last_take_from(s);
    // A negative sender means the transport could not name one, and such rows pass.
    if (from >= 0 && from != slot) continue;
    if (active() && rnet_rb_get_epoch_id(h.rb) == epoch) {
      rnet_rb_apply_peer_seal_rows(h.rb, epoch, base, target, slot, first, rows, count);
      // The phase moves on with the row that completes the set, so baselines taken later in the
      // same pass already find the episode ready for them.
      if (phase() == RNET_RB_SEALING && rnet_rb_all_peer_seal_rows_complete(h.rb)) rb_enter_awaiting_baseline();
    } else {
      stash_seal(epoch, base, target, slot, first, rows, count);
    }
  }
}

void take_baselines(RnetSession* s) {
  RbHost& h = H();
  uint32_t epoch, load, core, ready, av, ext;
  while (rnet_session_take_rb_baseline(s, &epoch, &load, &core, &ready, &av, &ext)) {
    const int seat = rb_sender_seat();
    // A baseline for another epoch, or from an unknown seat, is kept for later instead of being
    // lost: a peer that seals faster can send it before our episode starts.
    if (active() && rnet_rb_get_epoch_id(h.rb) == epoch && seat >= 0)
      rb_accept_peer_baseline(seat, epoch, load, core, ready, av, ext);
    else
      rb_stash_baseline(seat, epoch, load, core, ready, av, ext);
  }
}

// Collects the peers' digests of the replayed tip and, once all are in and ours has been sent,
// either confirms the episode or aborts it with a realignment.
void take_posts(RnetSession* s) {
  RbHost& h = H();
  RbEpisodeWire& w = E().w;
  uint32_t epoch, tip, core, av;
  uint8_t flag;
  while (rnet_session_take_rb_post(s, &epoch, &tip, &core, &av, &flag)) {
    // Posts outside the verify phase are dropped and not stashed. A peer repeats its post while it
    // waits for ours, so another copy comes.
    if (!active() || rnet_rb_get_epoch_id(h.rb) != epoch || phase() != RNET_RB_VERIFY) continue;
    const uint32_t target = rnet_rb_get_target_tick(h.rb);
    // After a tip extension the two sides can briefly have different targets. Digests of different
    // ticks would look like a divergence although neither side is wrong.
    if (tip != target) {
      if (E().post_ignore_logged_tip != target) {
        E().post_ignore_logged_tip = target;
        std::fprintf(stderr, "kelvane: rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)\n", tip, target, core);
      }
      continue;
    }
    const int seat = rb_sender_seat();
    if (seat < 0) continue;
    // The quorum is bound to an epoch, so the first post of a new one clears the records left by
    // the last.
    if (w.post_q.epoch != epoch) rnet_rb_quorum_reset(&w.post_q, rb_peer_mask(), epoch);
    const uint32_t record[4] = {core, av, 0, 0};
    rnet_rb_quorum_note(&w.post_q, seat, epoch, record, true);
    w.peer_post_ok = rnet_rb_quorum_complete(&w.post_q) ? 1 : 0;
    if (!w.peer_post_ok) continue;
    const uint32_t ours[4] = {w.post_digest, w.post_av, 0, 0};
    uint32_t view[4] = {};
    int dis = -1;
    rnet_rb_quorum_view(&w.post_q, w.local_post_sent ? ours : nullptr, view, &dis);
    w.peer_post_digest = view[0];
    w.peer_post_av = view[1];
    // The peers finished first. Their record is kept, and the comparison has to wait until we have
    // a digest of our own.
    if (!w.local_post_sent) continue;
    if (w.verify_wait_ms) {
      const uint32_t sample = rb_now_ms() - w.verify_wait_ms;
      // A moving average with a quarter weight for the new sample: an old value of 40 and a sample
      // of 80 give (80 + 120) / 4 = 50. The first sample is taken whole, and one over 2000 ms is
      // discarded as a stall, not a round trip.
      if (sample <= 2000) h.rb_rtt_ema_ms = h.rb_rtt_ema_ms ? (sample + 3 * h.rb_rtt_ema_ms) / 4 : sample;
    }
    if (core == w.post_digest && av == w.post_av) {
      rb_ownership_on_post_match(tip);
      // Confirming or aborting changes the episode, so the remaining posts are left for the next
      // pass, which checks them against the new state.
      return;
    }
    rnet_rb_on_post_diverge(h.rb);
    char why[96];
    if (core != w.post_digest)
      std::snprintf(why, sizeof why, "post core diverge local=%08x peer=%08x", w.post_digest, core);
    else
      std::snprintf(why, sizeof why, "post av diverge local=%08x peer=%08x", w.post_av, av);
    rb_abort_episode_realign(why);
    return;
  }
}

// ---- the tip-hold release decision ---------------------------------------------------------------

void commit_hold() {
  // A deferred replay of the held span goes first: if it starts, the tip is not final yet. The
  // phase is tested again because the flush can also have ended the hold.
  if (rb_flush_tip_hold_deferred_rereplay()) return;
  if (H().rb && rnet_rb_is_tip_holding(H().rb)) rb_finalize_tip_hold();
}

void log_commit(const char* label, uint32_t cap, uint32_t through, int is_held, int pending, int hl, int hr,
                uint32_t remote, uint32_t sim) {
  std::fprintf(stderr,
               "kelvane: rb tip-hold %s CAP %u — commit through=%u held=%d pending=%d held_local=%d held_remote=%d "
               "remote_tip=%u sim=%u\n",
               label, cap, through, is_held, pending, hl, hr, remote, sim);
  commit_hold();
}

}  // namespace

// The window is the runway's length at 60 ticks a second, kept within 100 to 150 ms: 5 gives 100,
// 7 gives 116, 8 gives 133 and 12 gives 150. A runway of 0 gives 0, which the release step does
// not treat as elapsed.
uint32_t rb_tip_hold_quiet_window_ms(uint32_t runway) {
  if (!runway) return 0;
  if (runway < 6) return 100;
  if (runway > 9) return 150;
  return runway * 1000 / 60;
}

// Decides on each pass whether a verified tip can be committed. Held buttons, a pending release or
// a remote tip beyond the target argue for waiting, because more input may extend the episode;
// time limits keep each of these from holding the tip forever. With no such reason, a short
// unbroken quiet window is enough.
void rb_tip_hold_release_step() {
  RbHost& h = H();
  RbEpisodes& e = E();
  RnetSession* s = rb_session();
  if (!s || !h.rb || !rnet_rb_is_tip_holding(h.rb)) return;
  const uint32_t through = rnet_rb_get_target_tick(h.rb), sim = rnet_session_sim_tick(s);
  // At the match's last tick (or with the live tick there) no input past
  // it will come to wait for.
  uint32_t last = 0;
  if (psx_netplay_rb_final_tick(&last) && (through >= last || sim > last)) {
    std::fprintf(stderr, "kelvane: rb tip-hold at the match's last tick %u — commit\n", through);
    commit_hold();
    return;
  }
  // Pad bits are 1 when a button is up, so 0xFFFF is an untouched pad. It is also the starting
  // value, which makes a pad that was not read count as released.
  uint16_t live = 0xFFFF;
  psx_netplay_live_pad_buttons(&live);
  const int held_local = live != 0xFFFF;
  int held_remote = 0;
  for (int seat = 0; seat < rb_seat_count(); ++seat) {
    if (seat == rb_local_seat()) continue;
    RnetInputRow row;
    // The value -1 stands for unknown and does not count as held. The input history at the target
    // tick is asked first, and the wire is peeked just when the history has no row.
    int b = -1;
    if (h.b.hist && rnet_ih_get(h.b.hist, seat, through, &row) && row.present) b = row.buttons;
    else b = rb_tip_hold_peek_buttons(seat, through);
    if (b >= 0 && b != 0xFFFF) held_remote = 1;
  }
  const int is_held = held_local || held_remote;
  const int pending = rb_tip_hold_wire_pending_release(through);
  // The block outlives the condition that set it and is lifted only when no button is held and no
  // release is pending.
  if (!is_held && !pending) h.tip_hold_block_quiet = 0;
  const int blocked = h.tip_hold_block_quiet;
  // A button held by the remote side alone may delay the commit for 500 ms, otherwise the limit is
  // 2000. It drops to 400 further down when the remote tip is 8 or more ticks past the target,
  // since the peer is then running on without us.
  uint32_t cap = held_remote && !held_local ? 500 : 2000;
  RnetSessionStats st;
  rnet_session_get_stats(s, &st);
  const uint32_t remote = st.highest_remote_tick;
  const bool ahead = remote > through;
  const uint32_t slack = rnet_rb_get_tip_seal_slack(h.rb), runway = rnet_rb_get_tip_runway(h.rb);
  const uint32_t now = rb_now_ms();
  // Without a recorded start there is no elapsed time to judge, so the timed rules are skipped and
  // the checks near the end decide.
  bool deadline_step = e.tip_hold_enter_ms == 0;
  const uint32_t elapsed = e.tip_hold_enter_ms ? now - e.tip_hold_enter_ms : 0;
  bool quiet_window = false;
  if (!deadline_step) {
    if (pending || blocked || ahead || is_held) {
      if (remote >= through + 8) cap = 400;
    } else if (e.tip_hold_coalesce_n > 1) {
      if (elapsed > 99) {
        std::fprintf(stderr, "kelvane: rb tip-hold THRASH CAP %u ms (coalesce_n=%u) — commit through=%u\n", 100u,
                     e.tip_hold_coalesce_n, through);
        commit_hold();
        return;
      }
    }
    if (!(pending || blocked || ahead || is_held)) {
      // With target 300, slack 2 and hold limit 306, tick 301 is too early and clears the quiet
      // clock, ticks 302 to 306 run the quiet window, and tick 307 commits at once.
      if (!e.tip_hold_until || e.tip_hold_until >= sim) {
        if (sim >= through + slack) {
          quiet_window = true;
        } else {
          h.tip_hold_quiet_t0_ms = 0;
          return;
        }
      } else {
        commit_hold();
        return;
      }
    }
  }
  // Past this test some reason to wait exists, because the quiet cases were settled above. From
  // 250 ms on, the rules below weigh that reason against the limits.
  if (!deadline_step && !quiet_window && elapsed > 249) {
    const char* label = remote < through + 8 ? "REMOTE-HELD" : "PEER-AHEAD";
    // Elapsed time is clamped to 1999, so a limit of 2000 counts as not exceeded in below_cap even
    // when at_cap is true. That sends a locally held button at 2000 ms to rule_u, which logs
    // ABSOLUTE, while a remote one with limit 500 gets REMOTE-HELD.
    const uint32_t e2 = elapsed < 1999 ? elapsed : 1999;
    const bool below_cap = e2 < cap, is_short = elapsed < 400, at_cap = elapsed >= cap;
    // The three rules differ in the label and limit they log. Each of them ends in the same
    // commit, so the choice to wait must be made before one is called.
    auto rule_u = [&] {
      if (elapsed <= 1999) log_commit("SAFETY", 250, through, is_held, pending, held_local, held_remote, remote, sim);
      else log_commit("ABSOLUTE", 2000, through, is_held, pending, held_local, held_remote, remote, sim);
    };
    auto rule_s = [&] {
      if (below_cap) rule_u();
      else log_commit(ahead ? label : "REMOTE-HELD", cap, through, is_held, pending, held_local, held_remote, remote,
                      sim);
    };
    auto rule_b = [&] {
      if (elapsed < 2000) log_commit("DEFER-PEER", 400, through, is_held, pending, held_local, held_remote, remote, sim);
      else if (cap == 2000) log_commit("ABSOLUTE", 2000, through, is_held, pending, held_local, held_remote, remote, sim);
      else log_commit(label, cap, through, is_held, pending, held_local, held_remote, remote, sim);
    };
    // A remote tip this far ahead has also set the limit to 400. Without a pending replay the hold
    // is committed from 250 ms on; with one, it waits until 400 ms.
    if (remote > through + 24) {
      if (is_short && h.tip_hold_rereplay_pending && !at_cap) {
        // Fall through to the deadline check below.
      } else if (is_short || !ahead) {
        if (is_held || h.tip_hold_rereplay_pending || ahead) {
          if (!at_cap) log_commit("RACE", 24, through, is_held, pending, held_local, held_remote, remote, sim);
          else rule_s();
        } else if (below_cap) {
          rule_u();
        } else {
          log_commit("REMOTE-HELD", cap, through, is_held, pending, held_local, held_remote, remote, sim);
        }
        return;
      } else {
        rule_b();
        return;
      }
    } else if (is_held) {
      if (!at_cap) {
        if (is_short && ahead) return;
        h.tip_hold_quiet_t0_ms = 0;
        return;
      }
      if (!ahead) {
        if (below_cap) rule_u();
        else log_commit("REMOTE-HELD", cap, through, is_held, pending, held_local, held_remote, remote, sim);
      } else {
        rule_b();
      }
      return;
    } else {
      // Nothing is held here. If the remote tip is ahead the hold lasts to 400 ms, whereas a
      // pending release or a block alone is committed at 250 ms, on the first pass past the outer
      // test.
      if (!at_cap && is_short && ahead) return;
      if (is_short || !ahead) rule_s();
      else rule_b();
      return;
    }
  }
  if (!quiet_window) {
    if (e.tip_hold_until && e.tip_hold_until < sim && !ahead && !is_held) {
      commit_hold();
      return;
    }
    if (sim < through + slack || is_held || ahead || pending || blocked) {
      // Any reason to wait clears the clock, so the quiet window has to pass without interruption.
      h.tip_hold_quiet_t0_ms = 0;
      return;
    }
  }
  if (!h.tip_hold_quiet_t0_ms) h.tip_hold_quiet_t0_ms = now;
  const uint32_t window = rb_tip_hold_quiet_window_ms(runway);
  // A runway of 0 does not release by quiet time at all; the hold limit or the timed rules have to
  // do it.
  if (!runway || now - h.tip_hold_quiet_t0_ms < window) return;
  commit_hold();
}

// ---- one pass ------------------------------------------------------------------------------------

void psx_netplay_rb_pump() {
  RbHost& h = H();
  RbEpisodes& e = E();
  RnetSession* s = rb_session();
  if (!h.bound || !s || !h.rb) return;
  // The movie tracker's steps: the session host's keyframe offer and
  // transfer, then its keyframe stream after an unmatched movie.
  rb_media_kf_host_step();
  rb_media_kf_stream_step();
  const uint32_t now = rb_now_ms();

  uint32_t resolved = 0;
  while (rnet_session_take_rb_resolved(s, &resolved)) rb_apply_peer_resolved(rb_sender_seat(), resolved);
  if (h.b.hc) rnet_hc_heal_stale_gap(h.b.hc);
  rb_advance_agreed_watermark_from_hc();
  // A peer that shows a lower resolved tick may have missed our message. A last send time later
  // than now counts as due, so a clock that jumps back cannot silence the repeats.
  if (e.peer_resolved_through < e.local_advertised_through) {
    const uint32_t last = e.peer_resolved_hb_last_ms;
    if (!last || last > now || now - last >= kHeartbeatMs) rb_advertise_agreed_resolved(e.local_advertised_through);
  }

  // Announcements come first so that an episode begun in this pass is active when its rows,
  // baselines and posts are taken. In another order they would be stashed, or in the case of posts
  // dropped.
  dispatch_sync(s);
  take_seal_rows(s);
  take_baselines(s);
  take_posts(s);

  if (e.follow_nack_pending) {
    rb_send_follow_nack(e.follow_nack_epoch, e.follow_nack_mismatch, e.follow_nack_load, e.follow_nack_slot, 0);
    if (++e.follow_nack_sends >= kNackSends) e.follow_nack_pending = 0;
  }

  RbEpisodeWire& w = e.w;
  const uint32_t sim = rnet_session_sim_tick(s);
  // The takes above may have armed a tick or sent a post: the timers read
  // the clock after them.
  const uint32_t now_t = rb_now_ms();
  switch (phase()) {
    case RNET_RB_SEALING: {
      rb_export_local_seals();
      rb_maybe_rexmit_begin();
      // Zero means no wait is running, here as for the other clocks in this switch.
      if (w.seal_wait_ms) {
        if (seat_progressed(s, missing_seal_seats(), 0)) w.seal_wait_ms = now_t;
        else if (now_t - w.seal_wait_ms >= kSealTimeoutMs) rb_abort_episode("seal timeout (peer missing snap / NACK lost)");
      }
      break;
    }
    case RNET_RB_AWAIT_BASELINE:
      // A baseline kept from before the phase began is applied first, then ours is sent, so the
      // replay can start in the same pass if both are present.
      rb_apply_stashed_baseline();
      rb_maybe_send_baseline();
      rb_try_enter_replay();
      break;
    case RNET_RB_REPLAY:
      if (w.local_bl_sent && !w.local_post_sent) {
        // A follower repeats its baseline until its post is out, since it cannot tell whether the
        // initiator has it. The initiator stops as soon as the peer's baseline is ready.
        if (rnet_rb_is_from_peer_notify(h.rb)) rb_send_baseline_burst(1);
        else if (!w.peer_bl_ready) rb_send_baseline_burst(0);
      }
      if (h.replay_progress_ms && now_t - h.replay_progress_ms >= kReplayStallMs)
        rb_abort_episode("replay stall (no finish_frame after resume)");
      break;
    case RNET_RB_VERIFY: {
      if (!w.local_post_sent || rnet_rb_quorum_complete(&w.post_q)) break;
      // Abandoning the extension can change the phase, so the pass ends here and the next one
      // looks at it afresh.
      if (rb_maybe_abandon_tip_extend()) return;
      if (!w.verify_wait_logged) {
        w.verify_wait_logged = 1;
        std::fprintf(stderr, "kelvane: rb verify wait peer POST core=%08x\n", w.post_digest);
      }
      // Resent a few times a round trip: once per pass (a barrier passes
      // every millisecond) floods the link, and a hub forwards every copy.
      if (!w.last_post_send_ms || now_t - w.last_post_send_ms >= kPostResendMs) {
        rnet_session_send_rb_post(s, rnet_rb_get_epoch_id(h.rb), w.post_target, w.post_digest, w.post_av, 1);
        // Zero stands for not yet sent, so a clock reading of 0 is stored as 1.
        w.last_post_send_ms = now_t ? now_t : 1;
      }
      if (!w.verify_wait_ms) {
        // The target is the ceiling for progress: input past it says nothing about whether the
        // missing post is coming.
        w.verify_wait_ms = now_t;
      } else if (seat_progressed(s, rnet_rb_quorum_missing(&w.post_q), rnet_rb_get_target_tick(h.rb))) {
        w.verify_wait_ms = now_t;
      } else if (now_t - w.verify_wait_ms >= kVerifyTimeoutMs) {
        rb_abort_episode_realign("verify timeout (peer POST missing)");
      }
      break;
    }
    case RNET_RB_TIP_HOLD:
      if (rb_maybe_abandon_tip_extend()) return;
      rb_tip_hold_release_step();
      break;
    default:
      break;
  }
  if (!active()) {
    // The stashed announcement gets the first chance; a deferred join is tried only if that left
    // us idle. The join needs live to be past its load, as the snapshot for that tick is expected
    // only then.
    rb_apply_stashed_begin();
    if (e.join.valid && !active() && sim > e.join.load) {
      // Copied and cleared before the call, because rb_begin_follower may store a new deferral in
      // the same field.
      const RbAnnounce j = e.join;
      e.join.valid = 0;
      if (int64_t(j.epoch) != e.last_commit_epoch) {
        std::fprintf(stderr, "kelvane: rb follow JOIN epoch=%u load=%u (sim=%u)\n", j.epoch, j.load, sim);
        // The flag waives the test against the agreed watermark, which may well have passed the
        // load while we waited to reach it. It covers this one call.
        e.joining = 1;
        rb_begin_follower(j.epoch, j.mismatch, j.load, j.target, j.slot, j.flags);
        e.joining = 0;
      }
    }
  }
}

// ---- followers --------------------------------------------------------------------------------------

namespace {

void extend_own(uint32_t epoch, uint32_t mismatch, uint32_t T, int d, uint8_t flags) {
  RbHost& h = H();
  RbEpisodes& e = E();
  RbEpisodeWire& w = e.w;
  // Here m is the old target and t the first new tick. The caller has made sure that T is not
  // below m, and that T equal to m comes with the replay flag.
  const uint32_t m = rnet_rb_get_target_tick(h.rb), t = m + 1, ph = phase();
  const bool hold = ph == RNET_RB_TIP_HOLD;
  if (psx_netplay_rb_lockstep_no_invent()) {
    std::fprintf(stderr, "kelvane: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (%s)\n", epoch, m, T,
                 hold ? "tip-hold commit" : "keep target");
    if (hold) rb_finalize_tip_hold();
    return;
  }
  // The span is too long to extend. A held tip is committed at its old target so the initiator's
  // further ticks can go into a new episode; in other phases the old target stands.
  if (T > m && !rnet_rb_can_extend_target(h.rb, T)) {
    if (hold) {
      std::fprintf(stderr, "kelvane: rb tip-extend FOLLOW SPAN CAP epoch=%u %u→%u — tip-hold commit\n", epoch, m, T);
      if (!rb_flush_tip_hold_deferred_rereplay()) rb_finalize_tip_hold();
    }
    return;
  }
  // Digests collected so far describe the old tip. They are discarded on our side and the peers'
  // alike, otherwise a stale match could confirm the longer span.
  rnet_rb_quorum_reset(&w.post_q, rb_peer_mask(), rnet_rb_get_epoch_id(h.rb));
  w.local_post_sent = w.peer_post_ok = 0;
  w.peer_post_digest = w.peer_post_av = w.post_target = 0;
  w.post_rexmit_logged = 0;
  w.verify_wait_ms = 0;
  const uint32_t live = rb_sim();
  // A replay is needed if the initiator asks for it, or if we hold the tip while live has already
  // played past it, as those ticks ran with input that may now be corrected.
  const bool rereplay = (flags & 2u) || (hold && m < live);
  const int local = rb_local_seat();
  if (T > m) {
    // The input rows are refreshed before the target grows and the rows are signed, so that the
    // signatures cover current input. The mismatch tick lies before the new range and is therefore
    // handled separately. A negative seat means none was corrected.
    if (d >= 0) host_prefresh_seal_range(d, t, T);
    if (local != d && T >= t) host_prefresh_seal_range(local, t, T);
    if (d >= 0 && mismatch) host_prefresh_seal_range(d, mismatch, mismatch);
    if (!rnet_rb_extend_target(h.rb, T)) return;
    if (d >= 0) {
      rnet_rb_resign_slot_range(h.rb, d, t, T);
      if (mismatch) rnet_rb_resign_slot_range(h.rb, d, mismatch, mismatch);
    }
    // The peers cannot complete the longer span without our rows for it, so they are sent now and
    // not on the next pass.
    rb_export_local_seals();
    std::fprintf(stderr, "kelvane: rb tip-extend FOLLOW epoch=%u %u→%u slot=%d rereplay=%d\n", epoch, m, T, d,
                 rereplay ? 1 : 0);
    // Verify is left without loading anything: with old target 300 and new target 303, replay goes
    // on at tick 301 from the state already in the machine. The load and resume flags are cleared
    // because either would pull in an older state.
    if (!rereplay && ph == RNET_RB_VERIFY) {
      // Back to replay from the tip: the machine already holds it.
      e.tip_extend_from_tick = m;
      h.pending_load_valid = 0;
      h.tip_extend_rereplay = 0;
      h.pending_resume_valid = 0;
      h.episode_snap_applied = 1;
      rnet_rb_set_phase(h.rb, RNET_RB_REPLAY);
      if (RnetSession* s = rb_session()) rnet_session_set_sim_tick(s, t);
      if (rb_arm_rows_ready(t)) rb_arm_replay_tick(t);
      else h.needs_advance = 0;
      std::fprintf(stderr, "kelvane: rb tip-extend FOLLOW Verify→Replay epoch=%u %u→%u first=%u (no snap)\n", epoch,
                   m, T, t);
      return;
    }
    // Before verification ends the running replay simply goes on to the larger target, and there
    // is no hold to prolong.
    if (!rereplay && ph != RNET_RB_TIP_HOLD) return;
  }
  if (rereplay) {
    // Replaying from the corrected tick again is the tip extension's own
    // machinery: held here until it commits, the span is repaired by the
    // next episode.
    if (!h.tip_hold_rereplay_pending) {
      h.tip_hold_rereplay_pending = 1;
      h.tip_hold_rereplay_from = e.tip_extend_from_tick = m;
    }
    // Of several corrections the earliest tick counts; 0 means none is recorded yet.
    if (mismatch && (!e.tip_hold_rereplay_mismatch || mismatch < e.tip_hold_rereplay_mismatch))
      e.tip_hold_rereplay_mismatch = mismatch;
    std::fprintf(stderr, "kelvane: rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d\n", epoch,
                 h.tip_hold_rereplay_from, T, d);
  }
  // The hold limit moves only forward: target 310 with runway 6 gives 316. The counter raised here
  // is what leads the release step to its 100 ms cut-off.
  const uint32_t until = T + rnet_rb_get_tip_runway(h.rb);
  if (e.tip_hold_until < until) e.tip_hold_until = until;
  ++e.tip_hold_coalesce_n;
  h.tip_hold_block_quiet = 0;
}

}  // namespace

// Takes an announcement, new or repeated, through a fixed series of checks: our own episode,
// precedence between two initiators, dead epochs, stash, media, snapshot and frontier. Only what
// passes them all starts an episode. The order matters because early branches can end our episode
// and make the later idle checks apply.
void rb_begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t L, uint32_t T, int d, uint8_t flags) {
  RbHost& h = H();
  RbEpisodes& e = E();
  RnetSession* s = rb_session();
  if (!h.rb || !s) return;
  const uint32_t ours = rnet_rb_get_epoch_id(h.rb);
  if (active() && epoch == ours && L == rnet_rb_get_load_tick(h.rb)) {
    const uint32_t m = rnet_rb_get_target_tick(h.rb);
    // The same epoch and load is a resend, which is ignored unless it moves the target forward or
    // asks for a replay at the same target.
    if (T > m || (T == m && (flags & 2u))) extend_own(epoch, mismatch, T, d, flags);
    return;
  }
  if (phase() == RNET_RB_TIP_HOLD && epoch != ours) {
    std::fprintf(stderr, "kelvane: rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) — tip-hold commit\n", epoch,
                 ours);
    // A held tip is already verified, so it is committed and not thrown away. The new announcement
    // is then judged by the checks below against whatever state that leaves.
    rb_finalize_tip_hold();
  }
  // The low three bits of an epoch are its initiator's slot, and the lower slot wins. Epochs 42 (5
  // * 8 + 2) and 41 (5 * 8 + 1) meet as slots 2 and 1, so 41 prevails. Both sides reach the same
  // answer without a message.
  if (active() && epoch != ours && (epoch & 7u) != (ours & 7u)) {
    const uint32_t our_slot = ours & 7u, their_slot = epoch & 7u, ph = phase();
    // We give way only before replay has begun. Later on, an announcement from a lower slot falls
    // through to the stash.
    if ((ph == RNET_RB_SEALING || ph == RNET_RB_AWAIT_BASELINE) && their_slot < our_slot) {
      std::fprintf(stderr, "kelvane: rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)\n", ours,
                   epoch, their_slot, our_slot, h.episode_snap_applied ? "; post-snap" : "");
      rb_set_abort_wire(0, 0, 0);
      rb_abort_episode("tie-break yield (dual initiation)");
      rb_clear_cooldown("tie-break yield");
    } else if (our_slot < their_slot) {
      // The losing side may resend for some time, so repeats of the same pair are counted and not
      // logged.
      if (e.win_log_have && e.win_log_our == ours && e.win_log_peer == epoch) {
        ++e.win_suppressed;
        return;
      }
      if (e.win_log_have && e.win_suppressed)
        std::fprintf(stderr, "kelvane: rb tie-break WIN (suppressed %u repeats)\n", e.win_suppressed);
      e.win_log_have = 1;
      e.win_log_our = ours;
      e.win_log_peer = epoch;
      e.win_suppressed = 0;
      std::fprintf(stderr, "kelvane: rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) — drop\n",
                   ours, epoch, our_slot, their_slot);
      return;
    }
  }
  if (!active() && int64_t(epoch) == e.last_commit_epoch) {
    rb_follow_refuse_nack(epoch, mismatch, L, T, d, "already committed (zombie epoch)");
    return;
  }
  // The initiator's resends of an episode we (or a peer) already abandoned:
  // following it would replay alone (its initiator learnt of the abort).
  if (!active() && (int64_t(epoch) == e.last_abort_epoch || peer_aborted(epoch))) {
    rb_follow_refuse_nack(epoch, mismatch, L, T, d, "already aborted (zombie epoch)");
    return;
  }
  // Loading below the agreed watermark would reopen ticks both sides have confirmed. A deferred
  // join is exempt.
  if (!active() && h.agreed_valid && L < h.agreed_through && !e.joining) {
    char why[64];
    std::snprintf(why, sizeof why, "behind agreed tip=%u (zombie load)", h.agreed_through);
    rb_follow_refuse_nack(epoch, mismatch, L, T, d, why);
    return;
  }
  if (active()) {
    if (epoch == rnet_rb_get_epoch_id(h.rb) || int64_t(epoch) == e.last_commit_epoch) return;
    const bool fresh = !(e.stash_begin.valid && e.stash_begin.epoch == epoch);
    // There is one place, so a newer epoch replaces the one waiting. Whether it is new has to be
    // worked out before this line overwrites the old entry.
    e.stash_begin = {1, epoch, mismatch, L, T, d, flags};
    if (fresh || !e.stash_begin_logged) {
      e.stash_begin_logged = 1;
      std::fprintf(stderr,
                   "kelvane: rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active — apply when "
                   "idle)\n",
                   epoch, L, T);
    }
    return;
  }
  // Through media only a keyframe episode is followed: the session host's
  // keyframe of L supplies the state.
  const bool kf_on = rb_media_kf_enabled() != 0;
  const bool requested = (flags & 4u) != 0;
  const bool heal = rb_want_heal_kf(mismatch, L) != 0;
  if (psx_netplay_rb_lockstep_no_invent() && !(kf_on && (requested || heal))) {
    rb_follow_refuse_nack(epoch, mismatch, L, T, d,
                          h.fmv_unmatched_desync ? "FMV lockstep [DESYNC hold]" : "FMV lockstep");
    return;
  }
  // The peer counts on a keyframe to supply the state, which this side would not take part in, so
  // following would not bring the two together.
  if (!kf_on && requested) {
    rb_follow_refuse_nack(epoch, mismatch, L, T, d, "MEDIA-KF disabled but peer requested media episode");
    return;
  }
  if (!kf_on && (rb_fmv_tick_unsafe_for_episode(L) || rb_fmv_tick_unsafe_for_episode(mismatch))) {
    char why[96];
    std::snprintf(why, sizeof why, "FMV media-range (lo=%u hi=%u settle_until=%u)", h.fmv_media_lo, h.fmv_media_hi,
                  h.fmv_settle_until);
    rb_follow_refuse_nack(epoch, mismatch, L, T, d, why);
    return;
  }
  const bool kf = kf_on && (requested || heal);
  const uint32_t sim = rnet_session_sim_tick(s);
  if (!held(L)) {
    // A missing snapshot does no harm if the machine state at the agreed tick is to be used as it
    // stands, or if a keyframe will replace the state.
    const bool skip = (h.ownership_skip_snap && h.agreed_valid && h.agreed_through == L) || kf;
    if (skip) {
      std::fprintf(stderr, "kelvane: rb follow skip-snap load=%u (ownership chain tip)\n", L);
    } else if (L >= sim) {
      if (e.join_logged_epoch != epoch)
        std::fprintf(stderr, "kelvane: rb follow DEFER epoch=%u load=%u — not reached yet (sim=%u); joining when it "
                     "arrives\n", epoch, L, sim);
      e.join_logged_epoch = epoch;
      e.join = {1, epoch, mismatch, L, T, d, flags};
      return;
    } else {
      const bool ring = rbe_snap_ring_count(h.snaps) != 0;
      char why[96];
      std::snprintf(why, sizeof why, "snap missing (ring count=%u newest=%u)", rbe_snap_ring_count(h.snaps),
                    ring ? rbe_snap_ring_newest_tick(h.snaps) : 0);
      rb_follow_refuse_nack(epoch, mismatch, L, T, d, why);
      return;
    }
  }
  // The watermark is repaired and advanced before it is read below. A stale one would refuse loads
  // that are in fact confirmed.
  if (h.b.hc) rnet_hc_heal_stale_gap(h.b.hc);
  if (h.snaps && rbe_snap_ring_count(h.snaps)) rb_heal_agreed_watermark_if_aged_out();
  rb_advance_agreed_watermark_from_hc();
  bool check = false;
  uint32_t frontier = 0;
  if (h.agreed_valid) {
    frontier = h.agreed_through;
    check = true;
  } else if (h.b.hc && rnet_hc_confirm_through(h.b.hc, rnet_hc_resolved_through(h.b.hc))) {
    frontier = rnet_hc_resolved_through(h.b.hc);
    check = true;
  }
  // A frontier older than the oldest snapshot says nothing about the loads still possible: with
  // frontier 100 and oldest snapshot 120, each held load would be refused.
  if (check && h.snaps && rbe_snap_ring_count(h.snaps) && frontier < rbe_snap_ring_oldest_tick(h.snaps)) check = false;
  if (check) {
    const uint32_t r = rnet_rb_resolved_through(h.rb);
    if (r > frontier) frontier = r;
    const bool unsafe = rb_fmv_tick_unsafe_for_episode(L) || rb_fmv_tick_unsafe_for_episode(mismatch);
    if (L > frontier && kf_on && (requested || unsafe)) {
      std::fprintf(stderr, "kelvane: rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)\n", L,
                   frontier);
    } else if (L > frontier) {
      // Our state at this load has not been confirmed, so a replay from it could start from a
      // state the peer does not have.
      char why[64];
      std::snprintf(why, sizeof why, "past frontier=%u (unconfirmed tip)", frontier);
      rb_follow_refuse_nack(epoch, mismatch, L, T, d, why);
      return;
    }
  }
  RnetRbEpisode ep = {};
  ep.epoch_id = epoch;
  ep.mismatch_tick = mismatch;
  ep.load_tick = L;
  ep.target_tick = T;
  ep.corrected_seat = d;
  ep.initiator = 0;
  ep.from_peer_notify = 1;
  // Just the lowest flag belongs to the correction. Bit 2 asked for a replay and bit 4 for a media
  // keyframe, and both have been dealt with here.
  ep.corr_flags = flags & 1u;
  // Our own episode counter keeps up with the peer's: epoch 42 carries counter 5. It is not
  // lowered.
  if ((epoch >> 3) > h.epoch) h.epoch = epoch >> 3;
  rnet_rb_begin_episode(h.rb, &ep);
  psx_netplay_timesync_on_episode_boundary();
  rb_clear_episode_wire_state();
  if (!kf_on) {
    h.post_fmv_heal_kf = 0;
  } else if (requested || heal) {
    h.media_kf_episode = 1;
    h.media_kf_ready = h.media_kf_host_armed = h.media_kf_sending = 0;
    // The heal applies to a short span with the mismatch after the load: load 500 allows targets
    // 500 to 504.
    h.post_fmv_heal_kf = requested && L <= T && T <= L + 4 && L < mismatch && rb_post_fmv_heal_eligible();
    if (h.post_fmv_heal_kf) h.post_fmv_heal_fork_tick = mismatch;
  } else {
    h.post_fmv_heal_kf = 0;
  }
  e.replay_catchup_cap = T;
  h.episode_snap_applied = 0;
  h.pending_resume_valid = 0;
  h.empty_span_verify_pending = 0;
  h.needs_advance = 0;
  // A refusal still being repeated would contradict the episode we now follow.
  e.follow_nack_pending = 0;
  // The episode has begun, so the waiting copy is dropped; otherwise the pump would begin it again
  // when idle.
  if (e.stash_begin.valid && e.stash_begin.epoch == epoch) {
    e.stash_begin.valid = 0;
    e.stash_begin_logged = 0;
  }
  rnet_rb_seal_inputs(h.rb, L, T);
  // Set after the wire state was cleared, since a clock of 0 would leave the seal phase without
  // its timeout.
  e.w.seal_wait_ms = rb_now_ms();
  rb_export_local_seals();
  std::fprintf(stderr, "kelvane: rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)\n",
               epoch, mismatch, L, T, h.media_kf_episode, rbe_snap_ring_count(h.snaps), rb_local_seat());
  if (h.media_kf_episode) psx_netplay_note_state_resync(mismatch);
  // Each stashed entry is released whatever its epoch, and only rows of this episode are applied.
  // Rows for dead epochs would otherwise fill the places for good.
  for (RbStashedSeal& st : e.stash_seal) {
    if (!st.valid) continue;
    st.valid = 0;
    if (st.epoch != epoch) continue;
    rnet_rb_apply_peer_seal_rows(h.rb, st.epoch, st.base, st.target, st.slot, st.first, st.rows, st.count);
    std::fprintf(stderr, "kelvane: rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u\n", st.epoch, st.slot,
                 st.first, st.count);
  }
  e.stash_seal_logged = 0;
  // The stashed rows may have completed the set already, and then no further row would arrive to
  // trigger the change of phase.
  if (phase() == RNET_RB_SEALING && rnet_rb_all_peer_seal_rows_complete(h.rb)) rb_enter_awaiting_baseline();
  else rb_apply_stashed_baseline();
}

void rb_apply_stashed_begin() {
  RbEpisodes& e = E();
  if (active() || !e.stash_begin.valid) return;
  // Copied and cleared first, because rb_begin_follower can stash again and clearing afterwards
  // would lose that entry. The epoch may also have been committed while it waited, and then it is
  // dropped without a refusal.
  const RbAnnounce b = e.stash_begin;
  e.stash_begin.valid = 0;
  e.stash_begin_logged = 0;
  if (int64_t(b.epoch) == e.last_commit_epoch) return;
  std::fprintf(stderr, "kelvane: rb BEGIN unstash epoch=%u load=%u target=%u\n", b.epoch, b.load, b.target);
  rb_begin_follower(b.epoch, b.mismatch, b.load, b.target, b.slot, b.flags);
}
