// The rollback host's episodes: the per-episode wire state, aborting an
// episode, the replay-stall watchdog and arming each replayed tick with the
// sealed rows every peer agreed on, plus the audit line of a replayed tick
// and the chain-suppression settings. Episode state beyond the host's own
// (rollback_state.h) is file-level here and cleared by every abort.
//
// Main thread only, inside the netplay pump and the guest's frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/session/hash_confirm.h"
#include "net/session/netplay_digest.h"
#include "net/session/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/transport/rnet_session.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"

namespace {

constexpr uint32_t kReplayStallMs = 5000;

// What one episode exchanged with the peers; zeroed between episodes.
struct EpisodeWire {
  int local_bl_sent, local_bl_ready_sent, peer_bl_ok, peer_bl_ready;
  uint32_t local_bl_core, local_bl_av, local_bl_ext;
  uint32_t peer_bl_core, peer_bl_av, peer_bl_aux;
  int local_post_sent, peer_post_ok;
  uint32_t post_target, post_digest, post_av, peer_post_digest, peer_post_av;
  int bl_rexmit_logged, post_rexmit_logged, seal_rexmit_logged, begin_rexmit_logged;
  int wait_peer_bl_logged, ready_timeout_logged, seal_export_logged;
  uint32_t seal_wait_ms, verify_wait_ms, baseline_handshake_ms, last_baseline_burst_ms;
  uint32_t last_seal_send_ms, last_begin_send_ms;
  uint32_t arm_wait_logged_tick;
  int arm_wait_logged;
};

struct Episodes {
  EpisodeWire w;
  // How the next abort goes out on the wire and whether it came from a peer.
  int abort_from_peer;
  uint32_t abort_wire_class, abort_wire_realign_tick;
  // The epoch of the last episode committed here (a late begin of it is stale).
  uint32_t last_commit_epoch;
};

Episodes g_e = {{}, 0, 1, 0, 0};

// Latched once: chain suppression after an ownership chain hands back.
struct ChainSuppress {
  int read;
  uint32_t ticks, ms;
} s_chain;

uint32_t now_ms() { return static_cast<uint32_t>(rbe_mono_ms()); }

RnetSession* sess() {
  const RbHost& h = rb_host_state();
  return h.bound && h.b.session ? *h.b.session : nullptr;
}

int seat_count() {
  const RbHost& h = rb_host_state();
  return h.b.seat_count && *h.b.seat_count > 0 ? *h.b.seat_count : 2;
}

uint32_t setting(const char* name, uint32_t lo, uint32_t hi, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  if (*end || v[0] == '-' || n < lo || n > hi) return fallback;
  return static_cast<uint32_t>(n);
}

void clear_tip_hold(RbHost& h) {
  h.tip_hold_rereplay_pending = 0;
  h.tip_hold_rereplay_from = 0;
  h.tip_hold_block_quiet = 0;
  h.tip_hold_quiet_t0_ms = 0;
  h.tip_extend_rereplay = 0;
  h.tip_extend_prime_tick = 0;
}

}  // namespace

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
  rb_chain_suppress_ticks();
  return s_chain.ms;
}

void rb_episode_settings_reset() { s_chain.read = 0; }

void rb_set_abort_wire(uint32_t wire_class, uint32_t realign_tick, int from_peer) {
  g_e.abort_wire_class = wire_class;
  g_e.abort_wire_realign_tick = realign_tick;
  g_e.abort_from_peer = from_peer;
}

void rb_clear_episode_wire_state() {
  std::memset(&g_e.w, 0, sizeof g_e.w);
  RbHost& h = rb_host_state();
  h.replay_progress_ms = 0;
  h.media_kf_episode = 0;
  h.media_kf_ready = 0;
}

void rb_abort_episode(const char* reason) {
  RbHost& h = rb_host_state();
  std::fprintf(stderr, "kelvane: rb episode ABORT — %s\n", reason ? reason : "");
  const bool open = h.rb && rnet_rb_is_active(h.rb);
  if (open && !g_e.abort_from_peer) {
    if (RnetSession* s = sess()) {
      const uint32_t epoch = rnet_rb_get_epoch_id(h.rb);
      for (int i = 0; i < 3; ++i)
        rnet_session_send_rb_sync(s, epoch, g_e.abort_wire_class, g_e.abort_wire_realign_tick, 0, 0, 2, 0);
    }
  }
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
  clear_tip_hold(h);
  h.ownership_skip_snap = 0;
  psx_scheduler_top_level_resume_clear();
  rb_clear_episode_wire_state();
  if (open) {
    rnet_rb_set_phase(h.rb, RNET_RB_ABORTED);
    rnet_rb_session_reset(h.rb);
  }
}

void psx_netplay_rb_poll_replay_stall() {
  const RbHost& h = rb_host_state();
  if (!h.rb || rnet_rb_get_phase(h.rb) != RNET_RB_REPLAY || !h.replay_progress_ms) return;
  if (now_ms() - h.replay_progress_ms >= kReplayStallMs) rb_abort_episode("replay stall (no finish_frame after resume)");
}

int rb_arm_rows_ready(uint32_t tick) {
  const RbHost& h = rb_host_state();
  if (!h.rb || !rnet_rb_inputs_sealed(h.rb) || !rnet_rb_tick_in_sealed_span(h.rb, tick)) return 1;
  const int seats = h.b.seat_count ? *h.b.seat_count : 0;
  for (int seat = 0; seat < seats; ++seat) {
    if (rnet_rb_seat_row_authoritative(h.rb, seat, tick)) continue;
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
  h.replay_progress_ms = now_ms();
  if (!h.replay_progress_ms) h.replay_progress_ms = 1;  // 0 means unset
  std::fprintf(stderr, "kelvane: rb arm sim=%u (target=%u)\n", tick, h.rb ? rnet_rb_get_target_tick(h.rb) : 0);
  rb_log_resim_tick_audit(tick, "arm");
}

void rb_log_resim_tick_audit(uint32_t tick, const char* name) {
  RbHost& h = rb_host_state();
  const bool arm = name && std::strcmp(name, "arm") == 0;
  uint32_t core = 0;
  if (arm && h.resim_audit_valid && h.resim_audit_tick + 1 == tick) {
    core = h.resim_audit_core;
  } else if (h.b.cpu && *h.b.cpu) {
    CPUState copy = **h.b.cpu;
    if (!psx_netplay_rb_resume_pc_safe(copy.pc) && psx_netplay_rb_resume_pc_safe(h.last_good_bb_pc))
      copy.pc = h.last_good_bb_pc;
    core = netplay_core_digest(&copy);
  }
  if (!arm) {
    h.resim_audit_valid = 1;
    h.resim_audit_tick = tick;
    h.resim_audit_core = core;
  }
  char line[512];
  int n = std::snprintf(line, sizeof line,
                        "kelvane: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu",
                        name ? name : "", tick, core, core, static_cast<unsigned long long>(psx_cycle_count));
  for (int seat = 0; seat < seat_count() && n > 0 && n < static_cast<int>(sizeof line) - 48; ++seat) {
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

int rb_tip_hold_peek_buttons(int seat, uint32_t tick) {
  RnetSession* s = sess();
  if (!s || seat < 0) return -1;
  const RbHost& h = rb_host_state();
  const int local = h.b.local_seat ? *h.b.local_seat : 0;
  const uint32_t wire = np_sched_wire_for_sim(tick);
  RnetInputEntry e = {};
  const int got = seat == local ? rnet_session_peek_input(s, seat, wire, &e)
                                : rnet_session_peek_remote_input(s, seat, wire, &e);
  if (!got || !e.valid || e.length <= 1) return -1;
  return e.data[0] | e.data[1] << 8;
}

int rb_tip_hold_wire_pending_release(uint32_t tick) {
  const RbHost& h = rb_host_state();
  if (!h.rb || !tick) return 0;
  const uint32_t runway = rnet_rb_get_tip_runway(h.rb);
  RnetSession* s = sess();
  if (!runway || !s) return 0;
  const int local = h.b.local_seat ? *h.b.local_seat : 0;
  for (int seat = 0; seat < seat_count(); ++seat) {
    if (seat == local) continue;
    int ref = -1;
    RnetInputRow row;
    if (h.b.hist && rnet_ih_get(h.b.hist, seat, tick, &row) && row.present) ref = row.buttons;
    else ref = rb_tip_hold_peek_buttons(seat, tick);
    if (ref < 0) continue;
    for (uint32_t t = tick + 1; t <= tick + runway; ++t) {
      RnetInputEntry e = {};
      if (!rnet_session_peek_remote_input(s, seat, np_sched_wire_for_sim(t), &e) || !e.valid) break;
      const int b = rb_tip_hold_peek_buttons(seat, t);
      if (b >= 0 && b != ref) return 1;
    }
  }
  return 0;
}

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

uint32_t rb_last_commit_epoch() { return g_e.last_commit_epoch; }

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
  RnetSession* s = sess();
  if (s) rnet_session_send_rb_resolved(s, commit);
  std::fprintf(stderr, "kelvane: rb episode commit through=%u (tip-hold)\n", commit);
  g_e.last_commit_epoch = rnet_rb_get_epoch_id(h.rb);
  if (s && commit)
    for (int i = 0; i < 3; ++i) rnet_session_send_rb_sync(s, g_e.last_commit_epoch, 0, commit, 0, 0, 3, 0);
  rnet_rb_session_reset(h.rb);
  clear_tip_hold(h);
  h.needs_advance = 0;
  h.episode_snap_applied = 0;
  h.empty_span_verify_pending = 0;
  rb_clear_episode_wire_state();
  rb_host_free_pin();
  h.bl_fork_cap = 0;
  psx_netplay_timesync_on_episode_boundary();
  return 1;
}
