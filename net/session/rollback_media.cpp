// The rollback host's movie handling. While the disc streams a movie (the
// 24-bit display, the MDEC decoding or XA audio) the peers' machines are
// treated as liable to drift apart in ways that replaying inputs does not
// repair, so the host stops predicting remote input (play runs in
// lockstep), keeps denser snapshots, settles for a while after the movie
// and unlocks prediction only once the peers' core digests confirmed a run
// of ticks. A movie that never rematches leaves a desync hold from which
// the host heals by loading a media keyframe: the snapshot of an episode's
// load tick that the session host sends, or that a peer proves it holds.
//
// Here: the movie tracker and every window and predicate the bridge, the
// scheduler and the episodes read; the post-movie heal and its loop limit;
// the platform-nondeterminism hold and its acceptance; installing media
// keyframes and the pump's two media steps (the host's offer and transfer,
// the post-movie keyframe stream). State is the host's (rollback_state.h).
// Main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/session/hash_confirm.h"
#include "net/session/netplay_bridge.h"
#include "net/session/netplay_test_hooks.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "state/boot_state.h"

namespace {

// All in ticks. For a movie that ends at tick 1000: settling lasts until 1024, the lockstep cannot
// be released before 1180, from there on kConfirm confirmed ticks release it, and at 1300 the wait
// is decided either way. A release keeps prediction off for at least kGrace more ticks.
constexpr uint32_t kSettle = 24, kLockMin = 180, kLockMax = 300, kConfirm = 16, kGrace = 64;
// kUnmatchedGrace replaces kGrace when the cores were not confirmed by the cap. kHold is the life
// of the desync hold, kSticky that of the heal window counted from its tip, kStreamIv the spacing
// of keyframe stream attempts, and kHealLoops the repeats at one fork after which requests are
// refused.
constexpr uint32_t kUnmatchedGrace = 128, kHold = 600, kSticky = 300, kStreamIv = 16, kHealLoops = 4;
constexpr uint8_t kMediaKfKind = 3;

// Once-per-tick log keys (fmv_log_key).
enum { kLogMedia, kLogExtend, kLogStickyHold, kLogNoSnap, kLogHealRefused };

// The answer forced on media_plays: -1 asks the devices. rb_media_reset leaves it alone, so a test
// must put it back itself.
int s_force = -1;

RbHost& H() { return rb_host_state(); }
RbEpisodes& E() { return rb_ep(); }

// True the first time a key sees this value in a row. The key holds value + 1, so a zeroed key
// still lets tick 0 through. It remembers only the last value: going back to an earlier one logs
// again.
bool once(int key, uint32_t value) {
  uint32_t& k = H().fmv_log_key[key];
  if (k == value + 1) return false;
  k = value + 1;
  return true;
}

bool bound() { return H().bound && rb_session(); }
uint32_t sim() { return rb_sim(); }
bool engine_active() { return H().rb && rnet_rb_is_active(H().rb); }
// Null while the host is unbound, so callers test it before each use.
RnetHashConfirm* hc() { return H().bound ? H().b.hc : nullptr; }
// The integrity words are held by pointer and read at the moment of each check; both must be
// present for a check to mean anything.
bool words_bound() { return H().bound && H().b.bios_word && H().b.entry_word; }

bool media_plays() {
  if (s_force >= 0) return s_force != 0;
  return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active();
}

uint32_t max_u(uint32_t a, uint32_t b) { return a > b ? a : b; }

// The last tick of the movie span (0 when no movie was seen).
uint32_t span_end() {
  // Takes the latest of three ends, because they are known at different times: during the movie
  // only the running last media tick counts, after it the recorded end does too. With the last
  // media tick at 1000 the result is 1024.
  const RbHost& h = H();
  uint32_t end = h.fmv_media_hi ? h.fmv_media_hi + kSettle : 0;
  end = max_u(end, h.fmv_settle_until);
  if (h.fmv_media_end_sim) end = max_u(end, h.fmv_media_end_sim + kSettle);
  return end;
}

// Keeps in_span from matching tick 0 before a movie has run, when both ends of the span are still
// 0.
bool movie_seen() { return H().fmv_media_hi || H().fmv_media_end_sim; }
// The end is inclusive: with a span end of 1024, tick 1024 is still inside, although the settle
// window (a strict comparison) is over at that tick.
bool in_span(uint32_t t) { return movie_seen() && H().fmv_media_lo <= t && t <= span_end(); }

// Release starts the grace window rather than opening prediction at once: fmv_lockstep_until is
// only raised here, so a longer wait set by the caller stands. The parameter E hides the accessor
// E(), hence the direct rb_ep() call.
void release(uint32_t now, uint32_t E, const char* tag, const char* what) {
  RbHost& h = H();
  h.fmv_lockstep_until = max_u(h.fmv_lockstep_until, now + kGrace);
  h.fmv_lockstep_released = 1;
  rb_ep().promote_sweep = 1;
  std::fprintf(stderr,
               "kelvane: rb FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; "
               "promote_sweep%s; %s)\n",
               now, h.fmv_core_match_streak, E + kLockMax, h.fmv_lockstep_until, kGrace, tag, what);
}

// Runs on the first tracker update that sees media. The span's start moves to this movie while its
// end only grows, so an earlier movie's ticks fall out of the span.
void movie_started(uint32_t now) {
  RbHost& h = H();
  h.was_in_fmv = 1;
  h.fmv_media_lo = now;
  std::fprintf(stderr, "kelvane: rb FMV rewind-defer ON (depth24/mdec; no invent)\n");
  if (h.rb && rnet_rb_is_tip_holding(h.rb)) {
    std::fprintf(stderr, "kelvane: rb FMV mid TipHold — tip-hold commit through=%u\n", rnet_rb_get_target_tick(h.rb));
    rb_finalize_tip_hold();
  }
}

// Starts the post-movie wait from scratch. Streak and confirm mark go back to 0 so that
// confirmations from before the movie cannot count towards the release, and the released flag
// drops so that after_movie waits again.
void movie_ended(uint32_t now) {
  RbHost& h = H();
  h.fmv_media_end_sim = now;
  h.was_in_fmv = 0;
  h.fmv_media_hi = max_u(h.fmv_media_hi, now);
  h.fmv_core_match_streak = h.fmv_confirm_seen = 0;
  h.fmv_lockstep_released = 0;
  h.fmv_settle_until = now + kSettle;
  h.fmv_lockstep_until = now + kLockMin;
  // The movie's own ticks sent no digests; the peer's for the ticks after
  // it may be here already and stay.
  if (RnetHashConfirm* c = hc()) rnet_hc_prime_after_keep(c, now);
  std::fprintf(stderr,
               "kelvane: rb FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u (no invent "
               "through lockstep MIN — covers loading tip+1; hc primed)\n",
               now + kSettle, now + kLockMin, now + kLockMin, now + kLockMax, kConfirm);
}

// After a movie: count the confirmed ticks and release the lockstep.
void after_movie(uint32_t now) {
  // Runs on each tracker update after a movie, in two phases: before the release it decides when
  // the lockstep ends, after it it watches for a rematch that lifts the desync hold and the sticky
  // heal window.
  RbHost& h = H();
  const uint32_t E = h.fmv_media_end_sim;
  // Without a confirm table the streak stays 0, so the wait runs to kLockMax and ends in the
  // unmatched branch.
  RnetHashConfirm* c = hc();
  uint32_t mm = 0, l = 0, p = 0;
  // A known mismatch voids the streak. Before the release the code goes on, so the cap is still
  // reached while the cores disagree; after it there is nothing to lift, so it returns.
  if (c && rnet_hc_peek_mismatch(c, &mm, &l, &p)) {
    h.fmv_core_match_streak = 0;
    if (h.fmv_lockstep_released) return;
  } else if (c && rnet_hc_confirm_through(c, E)) {
    // Counts only ticks newly resolved since the last call, which makes repeated calls within one
    // tick harmless. With the end at 1000, a resolved tick of 1005 adds 5, the same again adds 0,
    // and 1016 adds 11: the streak is 16 and meets kConfirm.
    const uint32_t top = rnet_hc_resolved_through(c), base = max_u(h.fmv_confirm_seen, E);
    if (top > base) h.fmv_core_match_streak += top - base;
    h.fmv_confirm_seen = max_u(h.fmv_confirm_seen, top);
  }
  const uint32_t streak = h.fmv_core_match_streak;
  if (h.fmv_lockstep_released) {
    if (streak < kConfirm) return;
    char why[64];
    std::snprintf(why, sizeof why, "cores rematched streak=%u sim=%u", streak, now);
    if (h.fmv_unmatched_desync) rb_clear_fmv_desync_hold(why);
    if (h.post_fmv_heal_sticky_until) {
      // Cores that agree at a tick not yet past the fork prove nothing about the fork, so the
      // sticky window stays until the current tick lies beyond it. A fork of 0 means none is
      // recorded and clears at once.
      if (!h.post_fmv_heal_fork_tick || h.post_fmv_heal_fork_tick < now) {
        std::fprintf(stderr, "kelvane: rb post-FMV heal sticky cleared (%s)\n", why);
        h.post_fmv_heal_sticky_until = h.post_fmv_heal_fork_tick = 0;
        h.post_fmv_heal_loop_fork = h.post_fmv_heal_loop_count = 0;
      } else if (once(kLogStickyHold, now)) {
        std::fprintf(stderr,
                     "kelvane: rb post-FMV heal sticky hold (tip rematch sim=%u fork=%u — need walk past fork before "
                     "clear)\n",
                     now, h.post_fmv_heal_fork_tick);
      }
    }
    return;
  }
  // An early streak does not shorten the minimum; movie_ended already set the lockstep to last
  // this long.
  if (now < E + kLockMin) return;
  if (now < E + kLockMax) {
    if (streak < kConfirm) {
      // Inside this branch now is below the cap, so the result is now + 1: the lockstep is renewed
      // one tick at a time for as long as confirmation is missing. At tick 1200 it becomes 1201,
      // which just keeps the strict test in rb_in_fmv_lockstep_window true.
      const uint32_t until = E + kLockMax < now + 1 ? E + kLockMax : now + 1;
      h.fmv_lockstep_until = max_u(h.fmv_lockstep_until, until);
      if (once(kLogExtend, now))
        std::fprintf(stderr, "kelvane: rb FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)\n",
                     h.fmv_lockstep_until, now, streak);
      return;
    }
    release(now, E, "; cores matched", "invent off through unlock_grace");
    return;
  }
  // At the cap a streak that is long enough still counts as a normal release.
  if (streak >= kConfirm) {
    release(now, E, "; MAX", "invent off through unlock_grace");
    return;
  }
  // The cores were not confirmed in time. For a movie ending at 1000 this happens at 1300: the
  // lockstep is set to 1428, and the release below, asking for 1364 only, does not lower it. That
  // release also sets the released flag, so this block runs once per movie.
  h.fmv_lockstep_until = max_u(h.fmv_lockstep_until, now + kUnmatchedGrace);
  h.fmv_unmatched_desync = 1;
  // Zero means "not armed" to expire_hold, so a hold armed at tick 0 is recorded as 1.
  h.fmv_unmatched_desync_arm_sim = now ? now : 1;
  rb_raise_cooldown(now + kHold, "FMV lockstep MAX unmatched (cores never confirmed)");
  std::fprintf(stderr,
               "kelvane: rb DESYNC — FMV lockstep MAX unmatched sim=%u streak=%u cap=%u — invent/begin held until "
               "cores rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save\n",
               now, streak, E + kLockMax, kConfirm, kHold);
  release(now, E, "; MAX unmatched", "DESYNC hold — invent off until rematch");
}

// Ends an unmatched hold by age: armed at 1300, it goes at 1900. A platform hold is exempt and
// ends only through a rematch, an acceptance or an explicit clear.
void expire_hold() {
  const RbHost& h = H();
  if (h.fmv_unmatched_desync && h.fmv_unmatched_desync_arm_sim && !h.post_fmv_platform_nondet &&
      sim() >= h.fmv_unmatched_desync_arm_sim + kHold)
    rb_clear_fmv_desync_hold("invent-hold expired (no rematch)");
}

bool sticky_set() { return H().post_fmv_heal_sticky_until || H().post_fmv_heal_fork_tick; }

// The loop count belongs to the sticky window and is dropped with it; with no window or fork
// recorded nothing changes.
void clear_sticky(const char* reason) {
  RbHost& h = H();
  if (!sticky_set()) return;
  std::fprintf(stderr, "kelvane: rb post-FMV heal sticky cleared (%s)\n", reason);
  h.post_fmv_heal_sticky_until = h.post_fmv_heal_fork_tick = 0;
  h.post_fmv_heal_loop_fork = h.post_fmv_heal_loop_count = 0;
}

// Looks at every platform variable, not just the flag: the keyframe stream also runs in a plain
// unmatched hold and leaves its next tick and count behind, which must be cleared as well.
bool platform_set() {
  const RbHost& h = H();
  return h.post_fmv_platform_nondet || h.post_fmv_platform_keep_tick || h.platform_kf_next_sim ||
         h.platform_kf_stream_count;
}

uint32_t load_tick() { return H().rb ? rnet_rb_get_load_tick(H().rb) : 0; }

// Copies `size` bytes into a fresh heap block (null when memory runs out).
void* dup(const void* blob, size_t size) {
  // Size 0 gives null too, so an empty keyframe counts as a failed install.
  void* p = size ? std::malloc(size) : nullptr;
  if (p) std::memcpy(p, blob, size);
  return p;
}

}  // namespace

// ---- the tracker ----------------------------------------------------------------------------

int psx_netplay_rb_fmv_media_active() { return media_plays() ? 1 : 0; }

void rb_media_force(int plays) { s_force = plays < 0 ? -1 : plays ? 1 : 0; }

// Safe to run several times in a tick: start and end are edges of was_in_fmv, and the streak
// counts each resolved tick once. While media plays it returns early, so the wait after an earlier
// movie is not advanced during a new one.
void rb_fmv_tick_settle() {
  RbHost& h = H();
  const uint32_t now = sim();
  if (media_plays()) {
    if (!h.was_in_fmv) movie_started(now);
    h.fmv_media_hi = max_u(h.fmv_media_hi, now);
    // The current tick can lie below the recorded start after a rewind; the start then follows it
    // down, so the span still covers the tick.
    if (!h.fmv_media_lo || h.fmv_media_lo > now) h.fmv_media_lo = now;
    if (now % 32 == 0 && once(kLogMedia, now)) {
      CdromDebugSnapshot cd;
      cdrom_debug_snapshot(&cd);
      std::fprintf(stderr,
                   "kelvane: rb FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d mode=%02x "
                   "present_pend=%d\n",
                   now, gpu_display_is_depth24(), mdec_recently_active(8), cdrom_xa_stream_active(),
                   cdrom_fmv_stream_pending(), cd.reading, unsigned(cd.mode_reg), gpu_vblank_present_pending());
    }
    return;
  }
  // The end must be recorded first: after_movie measures from fmv_media_end_sim and would
  // otherwise use an earlier movie's end.
  if (h.was_in_fmv) movie_ended(now);
  if (h.fmv_media_end_sim) after_movie(now);
}

// Lifts the platform state and the rewind cooldown along with the hold. The sticky heal window is
// left standing; after_movie clears it by its own rule on the fork tick.
void rb_clear_fmv_desync_hold(const char* reason) {
  RbHost& h = H();
  h.fmv_unmatched_desync = 0;
  h.fmv_unmatched_desync_arm_sim = 0;
  if (platform_set()) {
    std::fprintf(stderr, "kelvane: rb platform nondet cleared (%s)\n", reason ? reason : "FMV DESYNC invent-hold cleared");
    h.post_fmv_platform_nondet = 0;
    h.post_fmv_platform_keep_tick = h.platform_kf_next_sim = h.platform_kf_stream_count = 0;
  }
  std::fprintf(stderr, "kelvane: rb FMV DESYNC invent-hold cleared (%s)\n", reason ? reason : "?");
  rb_clear_cooldown(reason ? reason : "FMV DESYNC invent-hold cleared");
}

// Acts only while a hold stands, so a cooldown raised for another reason is not cleared by this
// call.
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason) {
  if (H().fmv_unmatched_desync) rb_clear_fmv_desync_hold(reason);
}

// The tracker runs first, since it may arm or clear the hold; then an aged hold is dropped before
// the flag is read.
int psx_netplay_rb_fmv_desync_hold() {
  rb_fmv_tick_settle();
  expire_hold();
  return H().fmv_unmatched_desync;
}

// Judges against the tracker as last updated and does not update it. A desync hold makes every
// tick unsafe, not just those of the span.
int rb_fmv_tick_unsafe_for_episode(uint32_t t) {
  return media_plays() || H().fmv_unmatched_desync || in_span(t) ? 1 : 0;
}

// With media keyframes on, rewinds may go on during the movie, because an episode can load the
// host's snapshot; with them off they wait. After the movie both cases wait through the settle
// window and a desync hold.
int rb_in_fmv_defer_rewind_window() {
  rb_fmv_tick_settle();
  expire_hold();
  const RbHost& h = H();
  if (!media_plays()) return h.fmv_unmatched_desync || sim() < h.fmv_settle_until ? 1 : 0;
  return rb_media_kf_enabled() ? 0 : 1;
}

int psx_netplay_rb_fmv_defer_rewind() { return rb_in_fmv_defer_rewind_window(); }

// Wider than the rewind window: for a movie ending at 1000 rewinds may resume at 1024 while
// prediction stays off until at least 1180, and longer while a desync hold or the sticky hold
// applies.
int rb_in_fmv_lockstep_window() {
  rb_fmv_tick_settle();
  expire_hold();
  const RbHost& h = H();
  if (media_plays() || h.fmv_unmatched_desync) return 1;
  const uint32_t now = sim();
  if (rb_post_fmv_heal_sticky_invent_hold(now)) return 1;
  return now < h.fmv_lockstep_until ? 1 : 0;
}

int psx_netplay_rb_lockstep_no_invent() { return rb_in_fmv_lockstep_window(); }

int psx_netplay_rb_fmv_settle_active() {
  rb_fmv_tick_settle();
  return sim() < H().fmv_settle_until ? 1 : 0;
}

// Reads the episodes' cooldown alone and does not touch the movie tracker.
int psx_netplay_rb_rewind_suppressed() { return sim() < E().rewind_cooldown_until ? 1 : 0; }

// The stretch between release and the end of the lockstep: released at 1180, it lasts through tick
// 1243.
int psx_netplay_rb_fmv_unlock_grace_active() {
  rb_fmv_tick_settle();
  return H().fmv_lockstep_released && sim() < H().fmv_lockstep_until ? 1 : 0;
}

// Reading consumes the request, so one release leads to one sweep.
int psx_netplay_rb_take_promote_sweep() {
  const int v = E().promote_sweep;
  E().promote_sweep = 0;
  return v;
}

// The first call is made for its side effects, bringing the tracker and the hold up to date before
// the tick is judged. With keyframes on no tick counts as unsafe here.
int psx_netplay_rb_fmv_episode_unsafe(uint32_t t) {
  rb_in_fmv_defer_rewind_window();
  return rb_media_kf_enabled() ? 0 : rb_fmv_tick_unsafe_for_episode(t);
}

// ---- the post-movie heal ---------------------------------------------------------------------

int rb_post_fmv_heal_sticky_invent_hold(uint32_t t) {
  // Inside the sticky window prediction is held only while the session reports a positive remote
  // lead; the signed cast makes a wrapped negative lead count as none. Unbound there are no
  // statistics to ask, so the hold applies.
  const RbHost& h = H();
  if (t >= h.post_fmv_heal_sticky_until) return 0;
  if (!bound()) return 1;
  RnetSessionStats st;
  rnet_session_get_stats(rb_session(), &st);
  return int32_t(st.remote_lead) > 0 ? 1 : 0;
}

int psx_netplay_rb_post_fmv_heal_sticky() {
  rb_fmv_tick_settle();
  return sim() < H().post_fmv_heal_sticky_until ? 1 : 0;
}

// Eligible during a desync hold, during the wait before a release, and inside the sticky window,
// but not while a movie plays or with keyframes off. Unbound there is no current tick to compare,
// so any recorded sticky end is enough.
int rb_post_fmv_heal_eligible() {
  const RbHost& h = H();
  if (!rb_media_kf_enabled() || media_plays()) return 0;
  if (h.fmv_unmatched_desync) return 1;
  const bool is_bound = bound();
  if (h.fmv_media_end_sim && !h.fmv_lockstep_released) {
    const uint32_t E = h.fmv_media_end_sim;
    // Normally the cap plus the grace: 1364 for a movie ending at 1000. If the lockstep was pushed
    // beyond that, the limit moves to its end plus another grace.
    const uint32_t limit = E + kLockMax + kGrace < h.fmv_lockstep_until ? h.fmv_lockstep_until + kGrace
                                                                         : E + kLockMax + kGrace;
    if (!is_bound || sim() <= limit) return 1;
  }
  if (!is_bound) return h.post_fmv_heal_sticky_until != 0;
  return sim() < h.post_fmv_heal_sticky_until ? 1 : 0;
}

int psx_netplay_rb_post_fmv_heal_eligible() { return rb_post_fmv_heal_eligible(); }

void psx_netplay_rb_request_post_fmv_heal_kf() {
  RbHost& h = H();
  rb_fmv_tick_settle();
  if (!rb_post_fmv_heal_eligible()) return;
  // A heal that keeps looping at one fork repairs nothing: only the
  // platform hold (which streams keyframes on purpose) may go on.
  if (h.post_fmv_heal_loop_fork && h.post_fmv_heal_loop_count >= kHealLoops && !h.post_fmv_platform_nondet) {
    if (once(kLogHealRefused, h.post_fmv_heal_loop_fork))
      std::fprintf(stderr, "kelvane: rb post-FMV heal KF refused (fork=%u looped %u×; no platform hold)\n",
                   h.post_fmv_heal_loop_fork, h.post_fmv_heal_loop_count);
    return;
  }
  // Only a flag: rb_want_heal_kf answers 1 while it is set, and entering or accepting a platform
  // hold drops it.
  h.request_post_fmv_heal = 1;
  std::fprintf(stderr,
               "kelvane: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u "
               "platform=%d)\n",
               h.post_fmv_heal_sticky_until, h.post_fmv_heal_loop_count, h.post_fmv_platform_nondet);
}

// Tests both ticks because they may lie on different sides of the span's end: with a span up to
// 1024, a mismatch at 1030 with a tick of 1020 still wants a keyframe.
int rb_want_heal_kf(uint32_t mismatch, uint32_t t) {
  const RbHost& h = H();
  if (!rb_media_kf_enabled()) return 0;
  if (media_plays() || h.fmv_unmatched_desync || in_span(t)) return 1;
  return rb_fmv_tick_unsafe_for_episode(mismatch) || h.request_post_fmv_heal || h.post_fmv_heal_kf ? 1 : 0;
}

// ---- platform nondeterminism ---------------------------------------------------------------

void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason) {
  // Keeps the live state at tip and holds prediction off while keyframes are streamed. With tip
  // 2000, fork 2001 and live 2005 the keep tick is 2000, sticky window and lockstep reach at least
  // 2300, and the first stream attempt is due at 2021.
  RbHost& h = H();
  h.post_fmv_platform_nondet = 1;
  if (!live) live = tip;
  const auto sticky_to = [&](uint32_t base, uint32_t f, uint32_t shown_tip) {
    // Saturates instead of wrapping: a wrapped end would be a small tick and the window would be
    // over at once. An existing later end is kept, while the fork tick is replaced each time.
    const uint32_t end = base > 0xFFFFFFFFu - kSticky ? 0xFFFFFFFFu : base + kSticky;
    if (end > h.post_fmv_heal_sticky_until) h.post_fmv_heal_sticky_until = end;
    h.post_fmv_heal_fork_tick = f;
    std::fprintf(stderr, "kelvane: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)\n",
                 h.post_fmv_heal_sticky_until, f, shown_tip);
  };
  if (tip) {
    h.post_fmv_platform_keep_tick = tip;
    h.fmv_unmatched_desync = 1;
    h.fmv_unmatched_desync_arm_sim = live ? live : 1;
    sticky_to(tip, fork ? fork : tip, tip);
    h.fmv_lockstep_until = max_u(h.fmv_lockstep_until, h.post_fmv_heal_sticky_until);
  } else {
    // Without a tip the keep tick and the lockstep end stay as they were; the desync flag alone
    // keeps the lockstep window closed.
    h.fmv_unmatched_desync = 1;
    h.fmv_unmatched_desync_arm_sim = live ? live : 1;
    if (fork) sticky_to(fork, fork, fork);
  }
  // The heal that led here is finished, so its flags go, and the loop limit starts afresh for this
  // hold.
  h.post_fmv_heal_loop_count = 0;
  h.request_post_fmv_heal = 0;
  h.post_fmv_heal_kf = 0;
  h.platform_kf_next_sim = live + kStreamIv;
  // A cooldown makes rewind requests wait, which would hold back the keyframe stream that depends
  // on them.
  rb_clear_cooldown("platform nondet");
  std::fprintf(stderr,
               "kelvane: rb platform nondet keep-live pin=%u fork=%u live=%u — invent off until rematch; KF stream "
               "iv=%u (%s)\n",
               h.post_fmv_platform_keep_tick, fork, live, kStreamIv, reason ? reason : "");
}

void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* reason) {
  RbHost& h = H();
  const char* why = reason ? reason : "";
  RnetHashConfirm* c = hc();
  // Digest comparison restarts after the later of the two ticks: through 2010 with fork 2001
  // primes after 2010.
  if (c && (through || fork)) rnet_hc_prime_after(c, max_u(through, fork));
  // The fork is remembered so that the stream does not heal it again. The stream's own cap passes
  // no fork, in which case the through tick takes its place.
  if (fork) h.platform_accepted_fork = fork;
  else if (through) h.platform_accepted_fork = through;
  h.request_post_fmv_heal = 0;
  h.post_fmv_heal_kf = 0;
  h.platform_kf_stream_count = 0;
  if (platform_set()) {
    std::fprintf(stderr, "kelvane: rb platform nondet cleared (%s)\n", why);
    h.post_fmv_platform_nondet = 0;
    h.post_fmv_platform_keep_tick = h.platform_kf_next_sim = 0;
  }
  clear_sticky(why);
  // Clears the hold directly rather than through rb_clear_fmv_desync_hold, which would also clear
  // the rewind cooldown.
  if (h.fmv_unmatched_desync) {
    h.fmv_unmatched_desync = 0;
    h.fmv_unmatched_desync_arm_sim = 0;
  }
  psx_netplay_hc_fork_recovery_clear();
  std::fprintf(stderr,
               "kelvane: rb platform fork accepted through=%u fork=%u (%s) — invent unlocked; no re-heal for this "
               "tip+1\n",
               through, fork, why);
}

void rb_post_fmv_heal_settle_fork(uint32_t tip, const char* accept_reason, const char* enter_reason) {
  // Two heals in sequence decide: the first enters the hold, say with keep tick 2000; a later one
  // ending at 2016 has moved past it and accepts the fork. One that ends at 2000 or below enters
  // the hold again.
  RbHost& h = H();
  h.post_fmv_heal_kf = 0;
  h.fmv_core_match_streak = 0;
  // Signed because a negative value means no rewind has begun; the fork recorded with the sticky
  // window then serves instead.
  const int64_t last = rb_ep().last_begin_mismatch;
  const uint32_t fork = last >= 0 ? uint32_t(last) : h.post_fmv_heal_fork_tick;
  if (h.post_fmv_platform_nondet && h.post_fmv_platform_keep_tick && h.post_fmv_platform_keep_tick < tip)
    rb_post_fmv_platform_accept(tip, fork, accept_reason);
  else
    rb_post_fmv_platform_nondet_enter(tip, fork, sim(), enter_reason);
}

// Exact match only, and the first test keeps tick 0 from matching the unset value.
int psx_netplay_rb_platform_fork_accepted(uint32_t tick) {
  return H().platform_accepted_fork && H().platform_accepted_fork == tick ? 1 : 0;
}

// ---- media keyframes ---------------------------------------------------------------------------

int rb_install_media_kf_bytes(uint32_t tick, const void* blob, size_t size) {
  RbHost& h = H();
  void* pin = dup(blob, size);  // before the pin goes: the blob may be the pin's own bytes
  rb_host_free_pin();
  // The old pin is already gone here, so a failed install leaves no pin at all.
  if (!pin) return 0;
  h.pin_data = static_cast<uint8_t*>(pin);
  h.pin_size = size;
  h.pin_tick = tick;
  h.pin_valid = 1;
  if (h.snaps)
    if (void* copy = dup(pin, size)) rbe_snap_ring_store(h.snaps, tick, copy, size);
  h.media_kf_ready = 1;
  return 1;
}

// Installing stores a new blob in the ring for the same tick, so a pointer peeked from the ring
// before this call must not be used after it.
int rb_media_kf_seal_local(uint32_t tick) {
  uint64_t size = 0;
  const void* blob = rbe_snap_ring_peek(H().snaps, tick, &size);
  if (!blob || !size) return 0;
  return rb_install_media_kf_bytes(tick, blob, size_t(size));
}

int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum) {
  // Answers the host's offer: 1 means this machine holds the same bytes at the load tick and has
  // pinned its own copy, so no transfer is needed. The size is compared first, which saves the
  // checksum when it differs.
  RbHost& h = H();
  if (!h.media_kf_episode || !h.rb || !h.snaps) return 0;
  const uint32_t L = load_tick();
  uint64_t have = 0;
  const void* blob = rbe_snap_ring_peek(h.snaps, L, &have);
  if (!blob || have != size || rnet_checksum(blob, size_t(have)) != checksum) return 0;
  if (L && size) {
    bool found = false;
    for (uint32_t k = 0; k < h.media_crc_n && !found; ++k) {
      // Walks back from the newest entry: with the head at 3 the first look is at slot 2, with the
      // head at 0 at slot 31. An entry for the same tick is updated in place, so a tick does not
      // appear twice.
      MediaCrc& e = h.media_crc[(h.media_crc_head + 32 - 1 - k) % 32];
      if (e.tick != L) continue;
      e.size = size;
      e.crc = checksum;
      found = true;
    }
    if (!found) {
      // Once 32 entries are in, the head points at the oldest, which is overwritten.
      h.media_crc[h.media_crc_head] = {L, size, checksum};
      h.media_crc_head = (h.media_crc_head + 1) % 32;
      if (h.media_crc_n < 32) ++h.media_crc_n;
    }
  }
  const int ok = rb_install_media_kf_bytes(L, blob, size_t(have));
  // Raised only after the install succeeded, and not lowered by a match at an earlier tick.
  if (ok && L > h.media_crc_peer_match_through) h.media_crc_peer_match_through = L;
  return ok;
}

int psx_netplay_rb_media_kf_on_ready(const void* blob, size_t size) {
  RbHost& h = H();
  // 0 means there is no keyframe episode to take the bytes; every later path returns 1, a rejected
  // or failed install included.
  if (!h.media_kf_episode || !h.rb) return 0;
  const uint32_t L = load_tick();
  if (!h.media_kf_ready) {
    if (blob) {
      char why[256] = "";
      // Received bytes are checked against this machine's own words before they may become the
      // pin; a mismatch ends the episode instead of loading them.
      if (words_bound() &&
          !boot_state_check_buffer(static_cast<const uint8_t*>(blob), size, *h.b.bios_word, *h.b.entry_word, why,
                                   sizeof why)) {
        std::fprintf(stderr, "kelvane: rb MEDIA-KF install reject load=%u bytes=%zu — %s\n", L, size,
                     why[0] ? why : "unknown");
        h.media_kf_sending = 0;
        rb_abort_episode("MEDIA-KF install integrity reject");
        return 1;
      }
      if (!rb_install_media_kf_bytes(L, blob, size)) {
        std::fprintf(stderr, "kelvane: rb MEDIA-KF install FAILED load=%u bytes=%zu\n", L, size);
        return 1;
      }
      std::fprintf(stderr, "kelvane: rb MEDIA-KF installed load=%u bytes=%zu\n", L, size);
    } else {
      // No bytes came with the call, so the local snapshot of the load tick is used.
      rb_media_kf_seal_local(L);
    }
  }
  h.media_kf_sending = 0;
  return 1;
}

uint8_t psx_netplay_rb_media_kf_tag() {
  return H().rb && engine_active() ? uint8_t(rnet_rb_get_epoch_id(H().rb)) : 0;
}

// Busy from the episode's opening until a keyframe is pinned, by transfer or by a match.
int psx_netplay_rb_media_kf_busy() {
  const RbHost& h = H();
  return h.media_kf_episode && engine_active() && !h.media_kf_ready ? 1 : 0;
}

int psx_netplay_rb_media_kf_episode() { return H().media_kf_episode && engine_active() ? 1 : 0; }

// ---- the pump's media steps ------------------------------------------------------------------

void rb_media_kf_host_step() {
  // Advances one stage per pump call: offer size and checksum, wait for the replies, then either
  // send the snapshot or seal the local one. Only seat 0 acts. Sealing sets media_kf_ready, which
  // stops further steps.
  RbHost& h = H();
  RnetSession* s = rb_session();
  if (!s || !h.media_kf_episode || !engine_active() || h.media_kf_ready || rb_local_seat() != 0) return;
  // Some other state exchange has the session; wait unless the one under way is this keyframe's.
  if (rnet_session_state_busy(s) && !h.media_kf_sending) return;
  const uint32_t L = load_tick();
  uint64_t size = 0;
  const void* snap = rbe_snap_ring_peek(h.snaps, L, &size);
  if (!snap || !size) {
    if (once(kLogNoSnap, L)) std::fprintf(stderr, "kelvane: rb MEDIA-KF host — no snap at load=%u\n", L);
    return;
  }
  const uint32_t bios = words_bound() ? *h.b.bios_word : 0, entry = words_bound() ? *h.b.entry_word : 0;
  // A zero word cannot vouch for a snapshot, so the episode is aborted rather than offered
  // unchecked.
  if (!bios || !entry) {
    std::fprintf(stderr, "kelvane: rb MEDIA-KF host — integrity unset (bios=%08x entry=%08x)\n", bios, entry);
    rb_abort_episode("MEDIA-KF integrity unset");
    return;
  }
  char why[256] = "";
  if (!boot_state_check_buffer(static_cast<const uint8_t*>(snap), size_t(size), bios, entry, why, sizeof why)) {
    std::fprintf(stderr, "kelvane: rb MEDIA-KF host — snap reject load=%u — %s\n", L, why[0] ? why : "unknown");
    rb_abort_episode("MEDIA-KF snap integrity reject");
    return;
  }
  if (!h.media_kf_host_armed) {
    const uint32_t crc = rnet_checksum(snap, size_t(size));
    // Armed only when the probe was accepted; otherwise the next pump call offers again.
    if (rnet_session_state_probe(s, kMediaKfKind, psx_netplay_rb_media_kf_tag(), uint32_t(size), crc) == 0) {
      h.media_kf_host_armed = 1;
      std::fprintf(stderr, "kelvane: rb MEDIA-KF probe load=%u bytes=%zu crc=%08x\n", L, size_t(size), crc);
    }
    return;
  }
  int all = 0;
  if (h.media_kf_sending || !rnet_session_state_probe_take_reply(s, &all)) return;
  rnet_session_state_probe_finish(s);
  // At least one peer lacks the same bytes, so the snapshot is sent. If the transfer cannot start,
  // disarming makes the next call begin again with a fresh offer.
  if (!all) {
    if (rnet_session_state_begin(s, kMediaKfKind, psx_netplay_rb_media_kf_tag(),
                                 np_test_keyframe_bytes(snap, size_t(size)), uint32_t(size)) != 0) {
      std::fprintf(stderr, "kelvane: rb MEDIA-KF begin FAILED load=%u\n", L);
      h.media_kf_host_armed = 0;
      return;
    }
    h.media_kf_sending = 1;
    std::fprintf(stderr, "kelvane: rb MEDIA-KF transfer start load=%u bytes=%zu\n", L, size_t(size));
    rb_media_kf_seal_local(L);  // after the log: the seal replaces the ring's blob
    return;
  }
  // Every peer proved it holds these bytes, so the host pins its own copy and nothing is sent.
  if (rb_media_kf_seal_local(L)) {
    if (L > h.media_crc_peer_match_through) h.media_crc_peer_match_through = L;
    std::fprintf(stderr, "kelvane: rb MEDIA-KF hash match load=%u — local pin sealed\n", L);
  }
}

void rb_media_kf_stream_step() {
  RbHost& h = H();
  RnetSession* s = rb_session();
  // Runs on seat 0 during a platform or unmatched hold, between episodes, at most once every
  // kStreamIv ticks.
  if (!s || !(h.post_fmv_platform_nondet || h.fmv_unmatched_desync) || !rb_media_kf_enabled()) return;
  if (engine_active() || rnet_session_state_busy(s) || rb_local_seat() != 0) return;
  const uint32_t now = sim();
  if (now < h.platform_kf_next_sim) return;
  RnetHashConfirm* c = hc();
  uint32_t mm = 0, l = 0, p = 0;
  // The digests show no mismatch, so there is nothing to heal now; look again after the interval.
  if (c && !rnet_hc_peek_mismatch(c, &mm, &l, &p)) {
    h.platform_kf_next_sim = now + kStreamIv;
    return;
  }
  // With no confirm table there is no mismatch tick, so the current tick stands in, at least 1
  // because 0 means no fork.
  uint32_t fork = mm ? mm : (now ? now : 1);
  if (h.platform_accepted_fork && fork == h.platform_accepted_fork) {
    h.platform_kf_next_sim = now + kStreamIv;
    return;
  }
  // The same fork as last time, or the tick right after the kept tip: with keep tick 2000 a
  // mismatch at 2001 is stale. Rewinding there again would repeat the last heal, so the current
  // tick is used instead.
  const bool stale = (h.post_fmv_heal_fork_tick && fork == h.post_fmv_heal_fork_tick) ||
                     (h.post_fmv_platform_keep_tick && fork == h.post_fmv_platform_keep_tick + 1);
  if (stale) {
    if (fork < now) {
      std::fprintf(stderr, "kelvane: rb KF stream ride host tip fork=%u→%u sim=%u (stale tip+1)\n", fork, now, now);
      fork = now;
    }
    // Six stale attempts in a row are made; the seventh accepts the fork. With keep tick 2000 at
    // tick 2100 the fork is accepted through 2099.
    if (++h.platform_kf_stream_count > 6) {
      std::fprintf(stderr, "kelvane: rb KF stream CAP fork=%u count=%u sim=%u — accept platform tip+1\n", fork,
                   h.platform_kf_stream_count, now);
      rb_post_fmv_platform_accept(max_u(h.post_fmv_platform_keep_tick, now ? now - 1 : 0), 0,
                                  "KF stream limit at stale tip+1");
      return;
    }
  } else {
    h.platform_kf_stream_count = 0;
  }
  // Sets the request directly and zeroes the loop count, so the limit in
  // psx_netplay_rb_request_post_fmv_heal_kf does not stop a deliberate stream.
  h.request_post_fmv_heal = 1;
  h.post_fmv_heal_loop_count = 0;
  // Set before the rewind is asked for, so a refused request is tried again after the interval and
  // not on the next pump call.
  h.platform_kf_next_sim = now + kStreamIv;
  std::fprintf(stderr, "kelvane: rb KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)\n", fork,
               mm, now, h.platform_kf_stream_count);
  psx_netplay_rb_begin_rewind(fork, rb_seat_count() > 1 ? 1 : 0);
}

// ---- reset ----------------------------------------------------------------------------------------

void rb_media_reset() {
  // Covers movie, heal and keyframe variables only: the pin, the episodes' cooldown and sweep
  // flag, and the forced test answer are not touched here.
  RbHost& h = H();
  h.was_in_fmv = h.fmv_unmatched_desync = h.post_fmv_platform_nondet = h.media_kf_episode = h.media_kf_ready = 0;
  h.fmv_media_lo = h.fmv_media_hi = h.fmv_media_end_sim = h.fmv_settle_until = h.fmv_lockstep_until = 0;
  h.fmv_dense_through = 0;
  h.fmv_lockstep_released = 0;
  h.fmv_core_match_streak = h.fmv_confirm_seen = h.fmv_unmatched_desync_arm_sim = 0;
  h.post_fmv_heal_kf = h.request_post_fmv_heal = 0;
  h.post_fmv_heal_sticky_until = h.post_fmv_heal_fork_tick = h.post_fmv_heal_loop_fork = 0;
  h.post_fmv_heal_loop_count = 0;
  h.post_fmv_platform_keep_tick = h.platform_kf_next_sim = h.platform_kf_stream_count = 0;
  h.platform_accepted_fork = 0;
  h.media_kf_host_armed = h.media_kf_sending = 0;
  h.media_crc_peer_match_through = 0;
  // Zeroed keys let each once-per-tick message appear again in the new run, even at a tick already
  // logged.
  std::memset(h.fmv_log_key, 0, sizeof h.fmv_log_key);
  std::memset(h.media_crc, 0, sizeof h.media_crc);
  h.media_crc_head = h.media_crc_n = 0;
}
