// The rollback host's episode services: the per-episode wire state,
// aborting an episode, exporting this seat's sealed rows and re-announcing
// the episode, the baseline handshake, the pinned snapshot, arming each
// replayed tick with the rows every peer agreed on and its stall watchdog,
// the tip hold (entering, committing, the wire tests for a release still on
// its way), abandoning an extension a peer already committed and the
// hand-back to live play. The agreed watermark, realignment and the
// load-tick choice are rollback_agree.cpp; the pump decides when each of
// these runs.
//
// Main thread only, inside the netplay pump and the guest's frame.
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
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"

namespace {

// Counted from the last armed replay tick: rb_arm_replay_tick stamps replay_progress_ms and
// psx_netplay_rb_poll_replay_stall compares against it, so the limit is per tick and not for the
// whole replay.
constexpr uint32_t kReplayStallMs = 5000;
// Shortest gap between repeats of the same message. Announcements, baseline bursts and seal rows
// each keep their own last-send time, and a time of 0 means not sent yet, so a first send does not
// wait.
constexpr uint32_t kResendMs = 40;

// The one instance behind rb_ep(). Its member w is cleared with each episode by
// rb_clear_episode_wire_state; the rest lasts until rb_episodes_reset or until a commit, an abort
// or another step resets a field by name.
RbEpisodes g_e;

// Latched once: chain suppression after an ownership chain hands back.
struct ChainSuppress {
  // Zero makes the next rb_chain_suppress_ticks call read the environment again, for both values
  // at once.
  int read;
  uint32_t ticks, ms;
} s_chain;

// Reads a decimal setting from the environment. A value out of range is replaced by the fallback,
// not clamped: with hi 256, "300" gives the fallback and not 256.
uint32_t setting(const char* name, uint32_t lo, uint32_t hi, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  // strtoul accepts a minus sign and wraps the number, hence the test of the first character. A
  // non-zero *end means trailing text, so "48x" is refused as a whole.
  if (*end || v[0] == '-' || n < lo || n > hi) return fallback;
  return static_cast<uint32_t>(n);
}

// The hold's state is split between the host and g_e, and both halves have to go together. The
// engine's phase is not touched here; the abort and the commit reset the engine themselves.
void clear_tip_hold(RbHost& h) {
  h.tip_hold_rereplay_pending = 0;
  h.tip_hold_rereplay_from = 0;
  h.tip_hold_block_quiet = 0;
  h.tip_hold_quiet_t0_ms = 0;
  h.tip_extend_rereplay = 0;
  h.tip_extend_prime_tick = 0;
  g_e.tip_hold_until = g_e.tip_hold_enter_ms = g_e.tip_hold_coalesce_n = 0;
  g_e.tip_extend_from_tick = g_e.tip_hold_rereplay_mismatch = 0;
}

// Readies the verify exchange for another round of the same episode, leaving the baseline half of
// the wire state alone. post_digest and post_av keep their old values; local_post_sent at 0 is
// what marks them as not current.
void clear_post(RbEpisodeWire& w, uint32_t epoch) {
  rnet_rb_quorum_reset(&w.post_q, rb_peer_mask(), epoch);
  w.local_post_sent = w.peer_post_ok = 0;
  w.peer_post_digest = w.peer_post_av = 0;
  w.post_target = 0;
  w.post_rexmit_logged = 0;
  w.verify_wait_ms = 0;
}

// Sends n identical copies of the stored digests, without pacing or stamping: callers check and
// set last_baseline_burst_ms. Until local_bl_sent is set the digests are still zero, so nothing
// goes out.
void send_baseline_n(int n, int ready) {
  RnetSession* s = rb_session();
  const RbHost& h = rb_host_state();
  if (!s || !h.rb || !g_e.w.local_bl_sent) return;
  const uint32_t epoch = rnet_rb_get_epoch_id(h.rb), load = rnet_rb_get_load_tick(h.rb);
  for (int i = 0; i < n; ++i)
    rnet_session_send_rb_baseline(s, epoch, load, g_e.w.local_bl_core, ready ? 1u : 0u, g_e.w.local_bl_av,
                                  g_e.w.local_bl_ext);
}

}  // namespace

// ---- shared services --------------------------------------------------------------

RbEpisodes& rb_ep() { return g_e; }

// Not every start value is zero. Epoch 0 is a possible id (counter 0, slot 0), so "none" is -1 in
// the wider signed fields, and the log keys start at a tick value that lets sim 0 still be logged.
void rb_episodes_reset() {
  g_e = RbEpisodes{};
  g_e.abort_wire_class = 1;
  g_e.last_commit_epoch = g_e.peer_abort_last_epoch = g_e.peer_commit_epoch = g_e.last_begin_mismatch = -1;
  g_e.last_abort_epoch = -1;
  for (uint32_t& k : g_e.log_sim_key) k = 0xFFFFFFFFu;
  g_e.post_ignore_logged_tip = 0xFFFFFFFFu;
}

// Compares for equality only, so a replay that returns to an earlier tick logs again. A key
// outside the table is not suppressed at all.
bool rb_log_once_per_sim(int key, uint32_t sim) {
  if (key < 0 || key >= 8) return true;
  if (g_e.log_sim_key[key] == sim) return false;
  g_e.log_sim_key[key] = sim;
  return true;
}

uint32_t rb_now_ms() {
  // The cut to 32 bits wraps after about 49 days. Elapsed times are taken by unsigned subtraction,
  // which stays right across the wrap. Zero is kept free because the time fields use it for "not
  // set".
  const uint32_t t = static_cast<uint32_t>(rbe_mono_ms());
  return t ? t : 1;
}

// The session is read through the bound address on each call, so a session that was replaced or
// closed is seen at once. Callers have to handle null.
RnetSession* rb_session() {
  const RbHost& h = rb_host_state();
  return h.bound && h.b.session ? *h.b.session : nullptr;
}

int rb_seat_count() {
  const RbHost& h = rb_host_state();
  return h.bound && h.b.seat_count && *h.b.seat_count > 0 ? *h.b.seat_count : 2;
}

int rb_local_seat() {
  const RbHost& h = rb_host_state();
  return h.bound && h.b.local_seat ? *h.b.local_seat : 0;
}

uint32_t rb_sim() { return rb_session() ? rnet_session_sim_tick(rb_session()) : 0; }

uint32_t rb_peer_mask() {
  uint32_t mask = psx_netplay_peer_seats() & 0xFFu;
  if (!mask) {
    // Outside a running bridge (tests, a match before its seats settle):
    // every seat but ours.
    const int n = rb_seat_count() > 8 ? 8 : rb_seat_count();
    // With 4 seats and local seat 1 this is 15 without bit 1, which gives 13: seats 0, 2 and 3.
    // The cap of 8 keeps the mask within the eight seats that the rest of the code can index.
    mask = ((1u << n) - 1u) & ~(1u << (rb_local_seat() & 7));
  }
  return mask;
}

int rb_sender_seat() {
  RnetSession* s = rb_session();
  const int from = s ? rnet_session_rb_last_take_from(s) : -1;
  const uint32_t mask = rb_peer_mask();
  // The range test must stay ahead of the shift, since shifting by a negative count is undefined.
  // A sender outside the peer mask is not believed and falls through to the sole-seat rule.
  if (from >= 0 && from <= 7 && (mask >> from) & 1u) return from;
  return rnet_rb_quorum_sole_seat(mask);
}

// The low three bits hold the announcing slot, so two seats that use the same counter still get
// different epochs: counter 5 gives 42 for slot 2 and 43 for slot 3. The counter's top three bits
// are shifted out.
uint32_t rb_epoch_id(uint32_t counter, int local_slot) {
  return (counter << 3) | (static_cast<uint32_t>(local_slot) & 7u);
}

uint32_t rb_chain_suppress_ticks() {
  if (!s_chain.read) {
    s_chain.ticks = setting("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256, 48);
    s_chain.ms = setting("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000, 800);
    s_chain.read = 1;
  }
  return s_chain.ticks;
}

uint32_t rb_chain_suppress_ms() {
  // Called for its side effect of filling s_chain; the tick count it returns is not needed here.
  rb_chain_suppress_ticks();
  return s_chain.ms;
}

void rb_episode_settings_reset() { s_chain.read = 0; }

// Applies to the next abort alone. rb_abort_episode uses these values and then puts back class 1,
// tick 0 and not from a peer, so this has to be called before the abort it describes.
void rb_set_abort_wire(uint32_t wire_class, uint32_t realign_tick, int from_peer) {
  g_e.abort_wire_class = wire_class;
  g_e.abort_wire_realign_tick = realign_tick;
  g_e.abort_from_peer = from_peer;
}

void rb_clear_cooldown(const char* reason) {
  if (!g_e.rewind_cooldown_until && !g_e.promote_sweep) return;
  g_e.rewind_cooldown_until = 0;
  g_e.promote_sweep = 0;
  std::fprintf(stderr, "kelvane: rb rewind cooldown cleared (%s)\n", reason ? reason : "");
}

void rb_raise_cooldown(uint32_t until, const char* reason) {
  // No cooldown outlasts the match: at its last tick a correction it kept
  // back still gets its replay.
  uint32_t last = 0;
  // If the final tick is 1000, a request for 1200 becomes 1001. The clamp comes before the
  // comparison below, so a request cut down to the present limit changes nothing and logs nothing.
  if (psx_netplay_rb_final_tick(&last) && until > last + 1) until = last + 1;
  // A cooldown can only be lengthened here; shortening it takes rb_clear_cooldown.
  if (until <= g_e.rewind_cooldown_until) return;
  g_e.rewind_cooldown_until = until;
  g_e.promote_sweep = 1;
  std::fprintf(stderr, "kelvane: rb rewind cooldown until sim=%u (%s)\n", until, reason ? reason : "");
}

// ---- wire state and aborts -------------------------------------------------------------

void rb_clear_episode_wire_state() {
  RbHost& h = rb_host_state();
  std::memset(&g_e.w, 0, sizeof g_e.w);
  const uint32_t epoch = h.rb ? rnet_rb_get_epoch_id(h.rb) : 0;
  rnet_rb_quorum_reset(&g_e.w.bl_q, rb_peer_mask(), epoch);
  rnet_rb_quorum_reset(&g_e.w.post_q, rb_peer_mask(), epoch);
  // The memset leaves 0, which is a real seat; -1 says that no peer baseline has been logged yet.
  g_e.w.bl_logged_seat = -1;
  h.replay_progress_ms = 0;
  // A keyframe offer still waiting for its answers belongs to the episode
  // that ends here: it must not hold the session's probes and transfers.
  if (h.media_kf_host_armed && !h.media_kf_sending && !h.media_kf_ready)
    if (RnetSession* s = rb_session()) rnet_session_state_probe_finish(s);
  // These flags are cleared after the test above because that test reads them to decide whether a
  // probe has to be finished.
  h.media_kf_episode = 0;
  h.media_kf_ready = 0;
  h.media_kf_host_armed = 0;
}

// Ends the open episode and returns the host to a state in which another can begin. Peers are told
// first, while the epoch and the abort values are still there; the engine is reset last. Without
// an active episode the host state is still cleaned, but nothing is sent and the engine is left
// alone.
void rb_abort_episode(const char* reason) {
  RbHost& h = rb_host_state();
  std::fprintf(stderr, "kelvane: rb episode ABORT — %s\n", reason ? reason : "");
  const bool open = h.rb && rnet_rb_is_active(h.rb);
  if (open) g_e.last_abort_epoch = rnet_rb_get_epoch_id(h.rb);
  // An abort that came from a peer is not sent back, otherwise two hosts would answer each other's
  // aborts.
  if (open && !g_e.abort_from_peer) {
    if (RnetSession* s = rb_session()) {
      const uint32_t epoch = rnet_rb_get_epoch_id(h.rb);
      // A kind 2 message carries the abort class where an announcement has its mismatch tick, and
      // the realign tick where it has its load tick. Three copies go out at once because the
      // episode state needed for a later resend is about to be cleared.
      for (int i = 0; i < 3; ++i)
        rnet_session_send_rb_sync(s, epoch, g_e.abort_wire_class, g_e.abort_wire_realign_tick, 0, 0, 2, 0);
    }
  }
  // Back to the defaults once used, so that the next abort does not inherit this one's class, tick
  // or origin.
  g_e.abort_wire_class = 1;
  g_e.abort_wire_realign_tick = 0;
  g_e.abort_from_peer = 0;
  psx_netplay_timesync_on_episode_boundary();
  // A live realignment is the repair the abort asked for: it stays queued.
  if (!h.live_realign_pending) h.pending_load_valid = 0;
  h.pending_resume_valid = 0;
  h.empty_span_verify_pending = 0;
  h.episode_snap_applied = 0;
  h.needs_advance = 0;
  h.episode_baseline_matched = 0;
  h.post_fmv_heal_kf = 0;
  clear_tip_hold(h);
  psx_scheduler_top_level_resume_clear();
  rb_clear_episode_wire_state();
  h.ownership_skip_snap = 0;
  g_e.replay_catchup_cap = 0;
  g_e.ownership_chain_hops = g_e.ownership_chain_origin_tip = 0;
  g_e.peer_ahead_light_episode = 0;
  if (open) {
    rnet_rb_set_phase(h.rb, RNET_RB_ABORTED);
    rnet_rb_session_reset(h.rb);
  }
}

// A zero replay_progress_ms means that no tick has been armed since the wire state was cleared,
// and the watchdog stays off. With a tick armed at 10000 ms and none after it, the first poll at
// or after 15000 ms aborts.
void psx_netplay_rb_poll_replay_stall() {
  const RbHost& h = rb_host_state();
  if (!h.rb || rnet_rb_get_phase(h.rb) != RNET_RB_REPLAY || !h.replay_progress_ms) return;
  if (rb_now_ms() - h.replay_progress_ms >= kReplayStallMs)
    rb_abort_episode("replay stall (no finish_frame after resume)");
}

// ---- replayed ticks ---------------------------------------------------------------------

int rb_arm_rows_ready(uint32_t tick) {
  const RbHost& h = rb_host_state();
  if (!h.rb || !rnet_rb_inputs_sealed(h.rb) || !rnet_rb_tick_in_sealed_span(h.rb, tick)) return 1;
  const int seats = h.b.seat_count ? *h.b.seat_count : 0;
  for (int seat = 0; seat < seats; ++seat) {
    if (rnet_rb_seat_row_authoritative(h.rb, seat, tick)) continue;
    // Remembers the tick as well as the flag, so polling the same tick stays quiet while a wait on
    // a different tick is logged anew.
    if (!g_e.w.arm_wait_logged || g_e.w.arm_wait_logged_tick != tick) {
      g_e.w.arm_wait_logged = 1;
      g_e.w.arm_wait_logged_tick = tick;
      std::fprintf(stderr,
                   "kelvane: rb arm wait rows sim=%u slot=%d (seat row not authoritative — waiting for peer "
                   "seals)\n",
                   tick, seat);
    }
    return 0;
  }
  return 1;
}

// Applies the sealed rows for the tick and asks the host to advance. It does not check that the
// rows are complete; a seat whose row is missing or not present is skipped without notice, so
// rb_arm_rows_ready has to be asked first.
void rb_arm_replay_tick(uint32_t tick) {
  RbHost& h = rb_host_state();
  if (h.rb && h.b.apply_slot) {
    if (h.b.publish_hist) h.b.publish_hist(tick);
    const int seats = h.b.seat_count ? *h.b.seat_count : 0;
    for (int seat = 0; seat < seats; ++seat) {
      RnetInputRow row;
      if (rnet_rb_get_sealed_frame(h.rb, seat, tick, &row) && row.present)
        h.b.apply_slot(seat, tick, row.buttons, row.stick_x, row.stick_y, row.pad_type, row.aux0, row.aux1);
    }
  }
  rb_host_count_replayed_tick();
  h.needs_advance = 1;
  // Restarts the stall watchdog for this tick.
  h.replay_progress_ms = rb_now_ms();
  std::fprintf(stderr, "kelvane: rb arm sim=%u (target=%u)\n", tick, h.rb ? rnet_rb_get_target_tick(h.rb) : 0);
  rb_log_resim_tick_audit(tick, "arm");
}

void rb_log_resim_tick_audit(uint32_t tick, const char* name) {
  RbHost& h = rb_host_state();
  const bool arm = name && std::strcmp(name, "arm") == 0;
  uint32_t core = 0;
  // The state on arming tick 100 is the state that tick 99 ended with, so a digest recorded for 99
  // is reused instead of being computed again.
  if (arm && h.resim_audit_valid && h.resim_audit_tick + 1 == tick) {
    core = h.resim_audit_core;
  } else if (h.b.cpu && *h.b.cpu) {
    // The digest is taken from a copy, because the pc may be swapped for the last good block
    // address when the live one is not safe to resume from. The running CPU must not see that
    // change.
    CPUState copy = **h.b.cpu;
    if (!psx_netplay_rb_resume_pc_safe(copy.pc) && psx_netplay_rb_resume_pc_safe(h.last_good_bb_pc))
      copy.pc = h.last_good_bb_pc;
    core = netplay_core_digest(&copy);
  }
  if (!arm) {
    // Only records made after a tick are kept. Storing the arm record would label a state from
    // before the tick with that tick's number, and rb_pin_baseline_from_cpu compares its own
    // digest with this value.
    h.resim_audit_valid = 1;
    h.resim_audit_tick = tick;
    h.resim_audit_core = core;
  }
  char line[512];
  int n = std::snprintf(line, sizeof line,
                        "kelvane: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu",
                        name ? name : "", tick, core, core, static_cast<unsigned long long>(psx_cycle_count));
  // snprintf returns the length it wanted, not the length it wrote. The bound on n therefore also
  // stops the loop when the text so far has outgrown the buffer, and the 48 bytes leave room for
  // one more seat.
  for (int seat = 0; seat < rb_seat_count() && n > 0 && n < static_cast<int>(sizeof line) - 48; ++seat) {
    RnetInputRow row;
    if (h.rb && rnet_rb_get_sealed_frame(h.rb, seat, tick, &row) && row.present)
      n += std::snprintf(line + n, sizeof line - n, " s%d=%04x%s:t%u:%02x%02x%02x%02x", seat, row.buttons,
                         row.pad_type ? "A" : "", row.pad_type, static_cast<uint8_t>(row.stick_x),
                         static_cast<uint8_t>(row.stick_y), row.aux0, row.aux1);
    else
      n += std::snprintf(line + n, sizeof line - n, " s%d=----", seat);
  }
  std::fprintf(stderr, "%s\n", line);
}

// ---- seals, announcements and baselines ------------------------------------------------------

void rb_export_local_seals() {
  RnetSession* s = rb_session();
  const RbHost& h = rb_host_state();
  if (!s || !h.rb) return;
  const int seat = rb_local_seat() < 0 ? 0 : rb_local_seat();
  const uint32_t epoch = rnet_rb_get_epoch_id(h.rb), base = rnet_rb_get_seal_base_tick(h.rb),
                 target = rnet_rb_get_target_tick(h.rb);
  uint32_t rows = 0, present = 0;
  for (uint32_t first = 0;; first += RB_SEAL_CHUNK) {
    RnetInputRow chunk[RB_SEAL_CHUNK];
    uint32_t n = 0;
    if (!rnet_rb_export_seal_rows_chunk(h.rb, seat, first, RB_SEAL_CHUNK, chunk, &n) || !n) break;
    rnet_session_send_rb_seal_rows(s, epoch, base, target, static_cast<uint8_t>(seat), first, chunk, int(n));
    rows += n;
    for (uint32_t k = 0; k < n; ++k) present += chunk[k].present ? 1u : 0u;
    if (n < RB_SEAL_CHUNK) break;
  }
  // Stamped even when no row was exported, so an empty export is paced like any other.
  g_e.w.last_seal_send_ms = rb_now_ms();
  if (!g_e.w.seal_export_logged) {
    g_e.w.seal_export_logged = 1;
    std::fprintf(stderr, "kelvane: rb seal export slot=%d rows=%u valid=%u span=%u\n", seat, rows, present,
                 rnet_rb_get_seal_span(h.rb));
  }
}

// Only the side that announced the episode repeats the announcement, and only while sealing or
// awaiting baselines. A complete baseline quorum shows that the peers have heard it, and the
// repeats stop.
void rb_maybe_rexmit_begin() {
  RnetSession* s = rb_session();
  const RbHost& h = rb_host_state();
  if (!s || !h.rb || rnet_rb_is_from_peer_notify(h.rb)) return;
  const uint32_t ph = rnet_rb_get_phase(h.rb);
  if ((ph != RNET_RB_SEALING && ph != RNET_RB_AWAIT_BASELINE) || rnet_rb_quorum_complete(&g_e.w.bl_q)) return;
  const uint32_t now = rb_now_ms();
  if (g_e.w.last_begin_send_ms && now - g_e.w.last_begin_send_ms < kResendMs) return;
  const uint32_t epoch = rnet_rb_get_epoch_id(h.rb), load = rnet_rb_get_load_tick(h.rb),
                 target = rnet_rb_get_target_tick(h.rb);
  // With no earlier send stamped, this is not a repeat and is not logged as one.
  if (g_e.w.last_begin_send_ms && !g_e.w.begin_rexmit_logged) {
    g_e.w.begin_rexmit_logged = 1;
    std::fprintf(stderr, "kelvane: rb BEGIN rexmit epoch=%u load=%u target=%u\n", epoch, load, target);
  }
  g_e.w.last_begin_send_ms = now;
  const int seat = rnet_rb_get_corrected_slot(h.rb);
  // The flags join bit 0 of the engine's correction flags with bit 2 of the first announcement: 1
  // and 4 give 5. An unknown corrected slot goes out as seat 0, since the field is unsigned.
  rnet_session_send_rb_sync(s, epoch, rnet_rb_get_mismatch_tick(h.rb), load, target,
                            static_cast<uint8_t>(seat < 0 ? 0 : seat), 1,
                            static_cast<uint8_t>((rnet_rb_get_corr_flags(h.rb) & 1u) | (g_e.w.begin_flags & 4u)));
}

// Repeats our stored baseline, with or without the ready mark. The first ready burst skips the 40
// ms limit: after a plain burst at 1000 ms a ready one at 1010 goes out at once, and the next
// repeat waits until 1050.
void rb_send_baseline_burst(int ready) {
  const RbHost& h = rb_host_state();
  if (!h.rb || !g_e.w.local_bl_sent) return;
  const uint32_t now = rb_now_ms();
  const bool first_ready = ready && !g_e.w.local_bl_ready_sent;
  if (!first_ready && g_e.w.last_baseline_burst_ms && now - g_e.w.last_baseline_burst_ms < kResendMs) return;
  if (first_ready)
    std::fprintf(stderr, "kelvane: rb baseline ready-ACK sent load=%u (burst=%d)\n", rnet_rb_get_load_tick(h.rb),
                 8);
  send_baseline_n(8, ready);
  g_e.w.last_baseline_burst_ms = now;
  if (ready) g_e.w.local_bl_ready_sent = 1;
  if (!g_e.w.bl_rexmit_logged) {
    g_e.w.bl_rexmit_logged = 1;
    std::fprintf(stderr, "kelvane: rb baseline rexmit load=%u dig=%08x ready=%d\n", rnet_rb_get_load_tick(h.rb),
                 g_e.w.local_bl_core, ready ? 1 : 0);
  }
}

// Reduces the per-seat answers to the single peer baseline that the episode code reads. Both flags
// are recomputed each time, but the digests keep their former values until the quorum is complete,
// so peer_bl_ok has to be checked before they are used.
void rb_bl_publish() {
  RbEpisodeWire& w = g_e.w;
  w.peer_bl_ok = rnet_rb_quorum_complete(&w.bl_q) ? 1 : 0;
  w.peer_bl_ready = rnet_rb_quorum_all_ready(&w.bl_q) ? 1 : 0;
  if (!w.peer_bl_ok) return;
  const uint32_t ours[4] = {w.local_bl_core, w.local_bl_av, w.local_bl_ext, 0};
  uint32_t view[4] = {};
  int disagreeing = -1;
  // Before our own baseline is sent our digests are still zero, so null is passed instead of
  // values that would look like a disagreement.
  rnet_rb_quorum_view(&w.bl_q, w.local_bl_sent ? ours : nullptr, view, &disagreeing);
  w.peer_bl_core = view[0];
  w.peer_bl_av = view[1];
  w.peer_bl_aux = view[2];
}

// Safe to call repeatedly: the first call that gets through computes and sends the baseline, later
// ones only pace the resends. It waits until the episode's snapshot is applied and no load is
// pending, because the digests describe the live machine.
void rb_maybe_send_baseline() {
  RbHost& h = rb_host_state();
  RnetSession* s = rb_session();
  CPUState* cpu = h.bound && h.b.cpu ? *h.b.cpu : nullptr;
  if (!s || !cpu || !h.rb || !h.episode_snap_applied || h.pending_load_valid) return;
  RbEpisodeWire& w = g_e.w;
  const uint32_t now = rb_now_ms();
  // Seal rows are repeated until the post quorum is complete, well past the baseline exchange, so
  // a peer that still lacks rows during replay can get them.
  if (rnet_rb_is_active(h.rb) && rnet_rb_inputs_sealed(h.rb) && !rnet_rb_quorum_complete(&w.post_q)) {
    if (!w.last_seal_send_ms || now - w.last_seal_send_ms >= kResendMs) {
      if (w.last_seal_send_ms && !w.seal_rexmit_logged) {
        w.seal_rexmit_logged = 1;
        std::fprintf(stderr, "kelvane: rb seal rexmit base=%u span=%u\n", rnet_rb_get_seal_base_tick(h.rb),
                     rnet_rb_get_seal_span(h.rb));
      }
      rb_export_local_seals();
    }
  }
  rb_maybe_rexmit_begin();
  const uint32_t ph = rnet_rb_get_phase(h.rb);
  if (w.local_bl_sent) {
    // With all peer baselines in, the two roles differ. A follower answers ready straight away.
    // The announcer sends plain baselines until every peer is ready, then ready ones until the
    // posts are in. The phase range test relies on the order of the phase constants.
    if (rnet_rb_quorum_complete(&w.bl_q)) {
      if (rnet_rb_is_from_peer_notify(h.rb)) {
        if (w.local_bl_ready_sent && ph != RNET_RB_AWAIT_BASELINE && ph != RNET_RB_REPLAY) return;
        rb_send_baseline_burst(1);
      } else if (!rnet_rb_quorum_all_ready(&w.bl_q)) {
        rb_send_baseline_burst(0);
      } else if (!rnet_rb_quorum_complete(&w.post_q) && ph >= RNET_RB_AWAIT_BASELINE && ph <= RNET_RB_VERIFY) {
        rb_send_baseline_burst(1);
      }
      return;
    }
    if (!w.wait_peer_bl_logged) {
      w.wait_peer_bl_logged = 1;
      std::fprintf(stderr, "kelvane: rb waiting peer baseline (local core=%08x)\n", w.local_bl_core);
    }
    rb_send_baseline_burst(0);
    return;
  }
  // The digests are taken once and stored. Resends use the stored values, because the live state
  // moves on as soon as replay starts.
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(cpu, &p);
  w.local_bl_core = p.core;
  w.local_bl_av = netplay_av_digest();
  w.local_bl_ext = netplay_baseline_ext_digest();
  w.local_bl_sent = 1;
  w.baseline_handshake_ms = now;
  // A light tip sends one copy instead of eight and leaves a loss to the paced resends.
  const bool light = rnet_rb_recommend_light_tip(h.rb);
  send_baseline_n(light ? 1 : 8, 0);
  w.last_baseline_burst_ms = now;
  uint32_t sio[5];
  netplay_sio_digest_parts(sio);
  std::fprintf(stderr,
               "kelvane: rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u) parts "
               "cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spu=%08x mdec=%08x aux=%08x spad=%08x dma=%08x "
               "sio=%08x sioP=%08x/%08x/%08x/%08x/%08x\n",
               rnet_rb_get_load_tick(h.rb), w.local_bl_core, w.local_bl_av, w.local_bl_ext, netplay_cdrom_digest(),
               light ? 1 : 8, light ? 1u : 0u, p.cpu, p.clk, p.tim, p.ram, p.dirty, netplay_spu_digest(),
               netplay_mdec_digest(), netplay_aux_digest(), netplay_spad_digest(), netplay_dma_digest(),
               netplay_sio_digest(), sio[0], sio[1], sio[2], sio[3], sio[4]);
}

// ---- the pinned snapshot ------------------------------------------------------------------

void rb_pin_baseline_from_ring(uint32_t tick) {
  RbHost& h = rb_host_state();
  uint64_t size = 0;
  const void* blob = h.snaps ? rbe_snap_ring_peek(h.snaps, tick, &size) : nullptr;
  if (!blob || !size) return;
  // The copy is owned here, so evicting the ring's snapshot cannot lose it.
  auto* copy = static_cast<uint8_t*>(std::malloc(size));
  if (!copy) return;
  std::memcpy(copy, blob, size);
  std::free(h.pin_data);
  h.pin_data = copy;
  h.pin_size = static_cast<size_t>(size);
  h.pin_tick = tick;
  h.pin_valid = 1;
  std::fprintf(stderr, "kelvane: rb baseline pinned tick=%u bytes=%zu\n", tick, h.pin_size);
}

// Saves the live state as the ring's snapshot for the tick and pins it. Returns 0 when a binding
// is missing, when no usable resume pc is found, or when the save or the pin fails.
int rb_pin_baseline_from_cpu(uint32_t tick) {
  RbHost& h = rb_host_state();
  CPUState* cpu = h.bound && h.b.cpu ? *h.b.cpu : nullptr;
  if (!cpu || !h.b.bios_word || !h.b.entry_word || !h.snaps) return 0;
  const uint32_t pc = pick_snap_resume_pc(cpu, 0);
  if (!pc) return 0;
  // The resume pc goes into a copy only. The digest further down is taken from that copy, so it
  // describes what was saved, which can differ from the live CPU by the pc.
  CPUState copy = *cpu;
  copy.pc = pc;
  // The ring stores the blob (its incremental VRAM rows come from the
  // ring's mirror); the pin is an owned copy of that very blob.
  if (!netplay_snap_ring_save(h.snaps, tick, &copy, *h.b.bios_word, *h.b.entry_word)) return 0;
  // Snapshots later than this tick came from the run that this state replaces; a later load must
  // not find them.
  const uint32_t dropped = rbe_snap_ring_drop_after(h.snaps, tick);
  const int had = h.pin_valid;
  const uint32_t had_tick = h.pin_tick;
  rb_pin_baseline_from_ring(tick);
  // The pin call reports no failure and would leave an older pin in place, so a pin for another
  // tick counts as failure.
  if (!h.pin_valid || h.pin_tick != tick || (had && had_tick == tick && !h.pin_data)) return 0;
  if (tick > h.auth_snap_through) h.auth_snap_through = tick;
  const uint32_t core = netplay_core_digest(&copy);
  if (h.resim_audit_valid && h.resim_audit_tick == tick && h.resim_audit_core != core)
    std::fprintf(stderr,
                 "kelvane: rb PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x — pc "
                 "substitution shifts digest at save\n",
                 tick, core, h.resim_audit_core, cpu->pc, pc);
  std::fprintf(stderr, "kelvane: rb baseline pinned from CPU tick=%u bytes=%zu core=%08x (ring refresh; "
               "dropped_after=%u)\n", tick, h.pin_size, core, dropped);
  return 1;
}

// ---- tip hold ----------------------------------------------------------------------------------

void rb_enter_tip_hold(uint32_t tick) {
  RbHost& h = rb_host_state();
  g_e.replay_catchup_cap = 0;
  g_e.ownership_chain_hops = g_e.ownership_chain_origin_tip = 0;
  if (!rnet_rb_enter_tip_hold(h.rb)) return;
  psx_netplay_timesync_on_episode_boundary();
  h.agreed_valid = 1;
  h.agreed_through = tick;
  h.agreed_span_lo = rnet_rb_get_load_tick(h.rb);
  if (h.b.hc) rnet_hc_prime_after(h.b.hc, tick);
  rnet_rb_set_peer_convergence(h.rb, tick);
  RbEpisodeWire& w = g_e.w;
  const uint32_t runway = rnet_rb_get_tip_runway(h.rb);
  if (RnetSession* s = rb_session()) {
    const uint32_t epoch = rnet_rb_get_epoch_id(h.rb);
    // The post is repeated along with the resolved tick because clear_post below forgets it, and a
    // peer still verifying may need it.
    for (int i = 0; i < 8; ++i) {
      rnet_session_send_rb_resolved(s, tick);
      if (w.local_post_sent) rnet_session_send_rb_post(s, epoch, w.post_target, w.post_digest, w.post_av, 1);
    }
    if (tick > g_e.local_advertised_through) g_e.local_advertised_through = tick;
    g_e.peer_resolved_hb_last_ms = rb_now_ms();
    const uint32_t sim = rb_sim();
    // The hold runs from whichever is later, the tip or the current tick: tip 500, sim 503 and
    // runway 8 give 511. Counting from an old tip could leave the hold expired on entry.
    g_e.tip_hold_until = (tick > sim ? tick : sim) + runway;
  } else {
    g_e.tip_hold_until = tick + runway;
  }
  h.tip_hold_quiet_t0_ms = 0;
  h.tip_hold_block_quiet = 0;
  g_e.tip_hold_coalesce_n = 0;
  h.tip_hold_rereplay_pending = 0;
  h.tip_hold_rereplay_from = 0;
  g_e.tip_hold_enter_ms = rb_now_ms();
  h.needs_advance = 0;
  // The pin made for verification already holds this tick's state, so it is kept. Otherwise the
  // live CPU is pinned now; a failure is logged but does not end the hold.
  if (h.pin_valid && h.pin_tick == tick && h.pin_data) {
    if (tick > h.auth_snap_through) h.auth_snap_through = tick;
    std::fprintf(stderr, "kelvane: rb tip-hold keep verify pin tip=%u bytes=%zu\n", tick, h.pin_size);
  } else if (!rb_pin_baseline_from_cpu(tick)) {
    std::fprintf(stderr, "kelvane: rb tip-hold pin FAILED tip=%u — flush may SNAP-STALE\n", tick);
  }
  // The wait for the peer's post stands in for a round trip only while the estimate is below 4 ms.
  // Waits outside 4 to 2000 ms are ignored; one of 37 ms sets the estimate to 37 outright, without
  // averaging.
  if (w.local_post_sent && w.verify_wait_ms && h.rb_rtt_ema_ms < 4) {
    const uint32_t waited = rb_now_ms() - w.verify_wait_ms;
    if (waited >= 4 && waited <= 2000) h.rb_rtt_ema_ms = waited;
  }
  // Comes after the resends and the wait sample above, which still read the fields it clears.
  clear_post(w, rnet_rb_get_epoch_id(h.rb));
  h.tip_extend_prime_tick = 0;
  std::fprintf(stderr, "kelvane: rb tip-hold through=%u until=%u invent_slack=%u\n", tick, g_e.tip_hold_until,
               rnet_rb_get_tip_seal_slack(h.rb));
}

// With no commit yet, the stored -1 comes out as 0xFFFFFFFF.
uint32_t rb_last_commit_epoch() { return static_cast<uint32_t>(g_e.last_commit_epoch); }

// Commits the held episode and closes it. Returns 0 and changes nothing unless the engine is
// holding. The target and the epoch are read before the engine is reset, as the advertisement and
// the commit message are built from them.
int rb_finalize_tip_hold() {
  RbHost& h = rb_host_state();
  if (!h.rb || !rnet_rb_is_tip_holding(h.rb)) return 0;
  uint32_t commit = rnet_rb_get_target_tick(h.rb);
  // A correction found while holding reloads from its tick: what lies past
  // it is not final, so only the ticks before it are committed.
  if (h.tip_hold_rereplay_pending && h.tip_hold_rereplay_from && h.tip_hold_rereplay_from < commit) {
    std::fprintf(stderr, "kelvane: rb tip-hold commit clamp %u→%u (deferred extension dropped)\n", commit,
                 h.tip_hold_rereplay_from);
    commit = h.tip_hold_rereplay_from;
  }
  ++h.episode_count;
  h.agreed_valid = 1;
  h.agreed_through = h.agreed_span_lo = commit;
  if (h.b.hc) rnet_hc_prime_after(h.b.hc, commit);
  rb_advertise_agreed_resolved(commit);
  std::fprintf(stderr, "kelvane: rb episode commit through=%u (tip-hold)\n", commit);
  const uint32_t epoch = rnet_rb_get_epoch_id(h.rb);
  g_e.last_commit_epoch = epoch;
  // A stored announcement of the epoch just committed would otherwise start the finished episode
  // again.
  if (g_e.stash_begin.valid && g_e.stash_begin.epoch == epoch) g_e.stash_begin.valid = 0;
  RnetSession* s = rb_session();
  // Kind 3 carries the commit tick in the load field. Peers keep 0 as "no commit tick", so a
  // commit of 0 is not sent.
  if (s && commit)
    for (int i = 0; i < 3; ++i) rnet_session_send_rb_sync(s, epoch, 0, commit, 0, 0, 3, 0);
  rnet_rb_session_reset(h.rb);
  clear_tip_hold(h);
  // A reload of this episode still waiting ends with it: applied now, it
  // would put an old state under the live ticks. A live realignment is a
  // repair of its own and stays queued.
  if (!h.live_realign_pending) h.pending_load_valid = 0;
  h.needs_advance = 0;
  h.episode_snap_applied = 0;
  h.empty_span_verify_pending = 0;
  h.episode_baseline_matched = 0;
  rb_clear_episode_wire_state();
  rb_host_free_pin();
  // A commit proves that the peers agree again, so the failure streaks start over. An abort leaves
  // them standing, which is how they can add up across episodes.
  g_e.bl_mismatch_streak = g_e.fork_streak = g_e.resim_diverge_streak = 0;
  h.bl_fork_cap = 0;
  g_e.peer_nack_floor = 0;
  g_e.post_tip_hold_holdoff_t0_ms = rb_now_ms();
  psx_netplay_timesync_on_episode_boundary();
  return 1;
}

// Looks at a seat's buttons for a sim tick without consuming the input. Returns -1 when nothing
// usable has arrived, so callers must test for a negative value before comparing.
int rb_tip_hold_peek_buttons(int seat, uint32_t tick) {
  RnetSession* s = rb_session();
  if (!s || seat < 0) return -1;
  const uint32_t wire = np_sched_wire_for_sim(tick);
  RnetInputEntry e = {};
  const int got = seat == rb_local_seat() ? rnet_session_peek_input(s, seat, wire, &e)
                                          : rnet_session_peek_remote_input(s, seat, wire, &e);
  if (!got || !e.valid || e.length <= 1) return -1;
  // The buttons are the first two bytes, low byte first: FE then FF gives 0xFFFE. Entries shorter
  // than two bytes were refused above.
  return e.data[0] | e.data[1] << 8;
}

// Tells whether a remote seat's buttons change within the runway after the tick, going by input
// that has already arrived. Any difference counts, a press as much as a release. The reference is
// the history row for the tick, or the wire when history has none.
int rb_tip_hold_wire_pending_release(uint32_t tick) {
  const RbHost& h = rb_host_state();
  if (!h.rb || !tick) return 0;
  const uint32_t runway = rnet_rb_get_tip_runway(h.rb);
  RnetSession* s = rb_session();
  if (!runway || !s) return 0;
  const int local = rb_local_seat();
  for (int seat = 0; seat < rb_seat_count(); ++seat) {
    if (seat == local) continue;
    int ref = -1;
    RnetInputRow row;
    if (h.b.hist && rnet_ih_get(h.b.hist, seat, tick, &row) && row.present) ref = row.buttons;
    else ref = rb_tip_hold_peek_buttons(seat, tick);
    if (ref < 0) continue;
    // The scan of a seat stops at the first tick not received. With runway 3 from tick 100, a
    // change at 102 counts if 101 is there; if 101 is missing the answer stays 0 until it arrives.
    for (uint32_t t = tick + 1; t <= tick + runway; ++t) {
      RnetInputEntry e = {};
      if (!rnet_session_peek_remote_input(s, seat, np_sched_wire_for_sim(t), &e) || !e.valid) break;
      const int b = rb_tip_hold_peek_buttons(seat, t);
      if (b >= 0 && b != ref) return 1;
    }
  }
  return 0;
}

// Leaves an episode that a peer has already committed. Here c is the peer's commit tick, e the
// start of our extension (0 for none), t our target and f the tick whose state we can really load.
// Returns 1 when the episode was ended.
int rb_maybe_abandon_tip_extend() {
  RbHost& h = rb_host_state();
  if (!h.rb || !rnet_rb_is_active(h.rb)) return 0;
  const uint32_t p = rnet_rb_get_phase(h.rb);
  if (p != RNET_RB_REPLAY && p != RNET_RB_VERIFY && p != RNET_RB_TIP_HOLD) return 0;
  const uint32_t c = g_e.peer_commit_tick;
  if (int64_t(rnet_rb_get_epoch_id(h.rb)) != g_e.peer_commit_epoch || !c) return 0;
  uint32_t e = g_e.tip_extend_from_tick;
  if (!e && h.tip_hold_rereplay_pending && h.tip_hold_rereplay_from) e = h.tip_hold_rereplay_from;
  const uint32_t t = rnet_rb_get_target_tick(h.rb);
  // A plain hold without an extension needs no reload: a commit at or past our target finalizes
  // it, while an earlier one is left for the hold to deal with.
  if (p == RNET_RB_TIP_HOLD && !e) {
    if (c < t) return 0;
    std::fprintf(stderr, "kelvane: rb tip-hold peer COMMIT epoch=%u tick=%u — finalize (peer left episode)\n",
                 rnet_rb_get_epoch_id(h.rb), c);
    rb_finalize_tip_hold();
    return 1;
  }
  if (!e && p != RNET_RB_TIP_HOLD) return 0;
  // While verifying, the commit matters only if our post has gone out and the commit covers its
  // tick.
  if (p == RNET_RB_VERIFY && !(g_e.w.local_post_sent && g_e.w.post_target && c >= g_e.w.post_target)) return 0;
  if (c > t) return 0;
  // Outside the hold, with e 480 and t 500, commits from 480 to 499 abandon the extension. 500 is
  // our own target, so the episode goes on, and 470 lies before the extension.
  if (!((e < c && c < t) || c == e || p == RNET_RB_TIP_HOLD)) return 0;
  // Preference order for the state to return to: the ring's snapshot at the commit, then a pin no
  // later than it, then the newest ring snapshot below it. Without any of these the episode
  // continues, as there is nothing to load.
  uint32_t f = 0;
  if (h.snaps && rbe_snap_ring_has(h.snaps, c)) {
    f = c;
  } else if (h.pin_valid && h.pin_tick >= 1 && h.pin_tick <= c) {
    f = h.pin_tick;
  } else if (h.snaps && rbe_snap_ring_count(h.snaps)) {
    if (!c || !rb_ring_newest_at_or_below(c - 1, rbe_snap_ring_oldest_tick(h.snaps), &f) || !f) return 0;
  } else {
    return 0;
  }
  if (!(h.snaps && f == c && rbe_snap_ring_has(h.snaps, c)))
    std::fprintf(stderr, "kelvane: rb tip-extend abandon snap fallback commit=%u → snap=%u\n", c, f);
  if (p != RNET_RB_TIP_HOLD) {
    std::fprintf(stderr,
                 "kelvane: rb tip-extend ABANDON — peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) — "
                 "commit there\n",
                 rnet_rb_get_epoch_id(h.rb), c, e, g_e.w.post_target);
    // Agreement is claimed through f and not c, because f is the tick that play will resume from.
    h.agreed_valid = 1;
    h.agreed_through = h.agreed_span_lo = f;
    if (h.b.hc) rnet_hc_prime_after(h.b.hc, f);
    rb_advertise_agreed_resolved(f);
    g_e.bl_mismatch_streak = 0;
    // Set just before the abort, which sends these values to the peers and then resets them.
    rb_set_abort_wire(0, f, 0);
    rb_abort_episode("tip-extend abandon (peer committed below extension)");
    // Scheduled after the abort because the abort drops a pending load that is not a live
    // realignment.
    rb_schedule_live_realign(f, "tip-extend abandon");
    rb_clear_cooldown("tip-extend abandon");
    psx_netplay_hc_fork_recovery_restart();
    return 1;
  }
  std::fprintf(stderr,
               "kelvane: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) — "
               "finalize\n",
               rnet_rb_get_epoch_id(h.rb), c, e, t);
  // Hands f to rb_finalize_tip_hold as a pending correction: when f is below the target, the
  // commit is clamped down to it.
  h.tip_hold_rereplay_pending = 1;
  h.tip_hold_rereplay_from = f;
  h.tip_hold_block_quiet = 0;
  rb_finalize_tip_hold();
  return 1;
}

// Ends an ownership chain by whichever route fits the engine's state, so that the agreed tick, the
// episode count and the advertisement are settled in each case. With suppress set, it also marks a
// period in which new chains are held off.
void rb_ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* reason, int suppress) {
  RbHost& h = rb_host_state();
  std::fprintf(stderr, "kelvane: rb ownership Live tip=%u frontier=%u (%s) — no TipHold\n", tip, frontier,
               reason ? reason : "");
  // A heal that ended live has not made the cores match: the movie
  // tracker decides whether the platform's fork is accepted or held.
  if (h.post_fmv_heal_kf) rb_post_fmv_heal_settle_fork(tip, "heal Live past platform keep", "post-FMV heal KF Live");
  if (h.rb && g_e.stash_begin.valid && g_e.stash_begin.epoch == rnet_rb_get_epoch_id(h.rb))
    g_e.stash_begin.valid = 0;
  g_e.replay_catchup_cap = 0;
  g_e.ownership_chain_hops = g_e.ownership_chain_origin_tip = 0;
  if (h.rb && rnet_rb_is_tip_holding(h.rb)) {
    rb_finalize_tip_hold();
  } else if (h.rb && rnet_rb_is_active(h.rb)) {
    // An active episode that is not holding passes through the hold for an instant, so that the
    // commit is made by the same code as any other. If the engine refuses the hold, nothing is
    // committed here.
    rb_enter_tip_hold(tip);
    if (rnet_rb_is_tip_holding(h.rb)) rb_finalize_tip_hold();
  } else {
    // With no episode open there is no epoch to commit, so only the local bookkeeping and the
    // advertisement are done.
    ++h.episode_count;
    h.agreed_valid = 1;
    h.agreed_through = h.agreed_span_lo = tip;
    if (h.b.hc) rnet_hc_prime_after(h.b.hc, tip);
    rb_advertise_agreed_resolved(tip);
    psx_netplay_timesync_on_episode_boundary();
  }
  if (!suppress) return;
  const uint32_t ticks = rb_chain_suppress_ticks(), ms = rb_chain_suppress_ms();
  // Zero switches a limit off, so a setting of 0 is stored as 0 and not as the present tip or
  // time. With the defaults, tip 1000 is suppressed until tick 1048 and for 800 ms.
  g_e.chain_suppress_until_tip = ticks ? tip + ticks : 0;
  g_e.chain_suppress_until_ms = ms ? rb_now_ms() + ms : 0;
  std::fprintf(stderr, "kelvane: rb ownership chain suppress until tip=%u +%ums (from tip=%u)\n",
               g_e.chain_suppress_until_tip, ms, tip);
}
