// The netplay bridge: binds the running guest to one netplay session.
//
// Owns the match's file-level state `g_np` (zeroed at load and by every
// shutdown), the content-agreement record, the starvation guard, the
// per-seat cache of simulated pads and the local view. The host start-up
// starts and shuts the match down; the guest's cycle accounting and the
// host's per-frame barrier pump it; the host frame stages the local pad and
// finishes each frame. Ticks are u32 simulation ticks (one per video frame),
// times milliseconds of the monotonic clock. In a delay-sync match the
// session itself confirms every seat's input for a tick and publishes it,
// and the pads go onto the console ports from that publish. In a rollback
// match the rollback host (rollback.h) owns the timeline: the admission
// builds each tick's rows in the input history (remote seats predicted
// within the admit scheduler's window), the pads go on from the history,
// and every pump compares the input that arrived late with what was
// predicted (the wire reconciliation).
#include "net/session/netplay_bridge.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/session/hash_confirm.h"
#include "net/session/netplay_config.h"
#include "net/session/netplay_diag.h"
#include "net/session/netplay_sync.h"
#include "net/session/netplay_test_hooks.h"
#include "net/session/netplay_ice.h"
#include "state/netplay_digest.h"
#include "net/session/netplay_rb_rules.h"
#include "net/session/netplay_tables.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_host.h"
#include "net/session/admit_scheduler.h"
#include "net/session/session_neighbours.h"
#include "net/transport/rnet_os.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_ice.h"
#include "net/transport/rnet_session.h"
#include "codegen/overlay_loader.h"
#include "platform/plat_paths.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "state/savestate.h"
#include "runtime/devices/psx_hash.h"
#include "runtime/devices/spu.h"
#include "runtime/input/memcard.h"
#include "runtime/input/sio.h"

#ifndef KELVANE_BUILD_IDENTITY
#define KELVANE_BUILD_IDENTITY "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace {

constexpr uint32_t kContentMagic = 0x504D4431u;  // "PMD1"
constexpr uint8_t kContentKind = 4;
// A content disagreement is the verdict once a seat has sent at least this
// many odd messages over at least this long (its program repeats its own
// every 100 ms) with no matching one between.
constexpr uint32_t kContentVerdictMessages = 3;
constexpr uint64_t kContentVerdictMs = 1000;
constexpr int kMaxSeats = 5;
constexpr int kRingTicks = 128;

struct PsxNetplayState {
  RnetSession* session;
  int active;
  int seats, local_slot, spectator, host_spectates, is_host;
  int input_player, input_delay, prediction;
  uint32_t session_id, generation;
  int rollback, guest_memcard, server_input_relay;
  char bind[64], peer[64];
  // Pads.
  PsxNetPad staged, live;
  int have_staged, have_live, staged_this_tick;
  uint32_t staged_tick;
  int admitted;
  // The tick the guest runs was admitted live (not armed by a replay), and
  // the realignments queued by then: the session's pump runs while the
  // guest does, so an episode or a realignment can start in the middle of a
  // live tick.
  int live_ran;
  uint32_t live_realigns;
  // A load's commit that came while a tick ran, taken at the tick's end.
  int load_commit_due;
  uint64_t frames;
  uint32_t stalls;  // failed admits over the match
  RnetHashConfirm hc;
  // Online paths: what the start settled, and how the match was joined.
  NpIceFacts ice;
  const char* connection;  // "direct_ip" or "hosted_lobby"
  char lobby_url[256], room_id[64];
  RnetInputHist hist;
  uint32_t integrity[2];  // BIOS checksum and entry words of the savestates
  int relay_only;
  // At most one rewind request per reconciliation pass.
  int rewind_requesting, rewind_slot;
};

// The earliest past-tick correction whose tick still stands as it ran on
// the guess: an episode opened for it may end without replaying it (a peer
// refuses, the begin is aborted), so it is kept until a load below it has
// run the tick again or the peers' hashes confirmed it. Its rewind is asked
// for again once nothing else runs, and frame commits from it on wait.
struct DeferredRewind {
  int valid, slot, logged;
  uint32_t tick;
  int rerun;  // a snapshot below the tick was loaded: the tick runs again
  // Live ticks on which its rewind was refused for want of a snapshot to
  // replay from, and the last one counted.
  uint32_t no_snap_ticks, no_snap_at;
};
// How many live ticks a correction may wait for a snapshot to replay from
// before the match is called out of step: a snapshot below a fork does not
// become confirmed later.
constexpr uint32_t kCorrectionNoSnapTicks = 60;

struct PsxNetplayContent {
  uint32_t words[8];
  uint32_t expected_mask, agreed_mask, seen_all_mask;
  uint8_t parts[9];
  int present, mismatch, local_slot;
  // A disagreement is asked again before it is believed: per seat, the
  // parts an odd message came for since they last matched, how many came
  // and since when. Odd messages that contradict what the seat already
  // matched are dropped (forged or replayed) and counted.
  uint8_t odd[9];
  uint32_t odd_count[9];
  uint64_t odd_since_ms[9];
  uint32_t dropped;
  int odd_logged, dropped_logged;
};

struct PsxNetplayStarvation {
  int starving, failures, exit_checks, burst, logged, recovery_pending;
};

struct SimPadEntry {
  PsxNetPad pad;
  uint32_t tick;
  int have;
};

struct LocalView {
  uint32_t x, y, w, h, tick;
  uint8_t valid;
};

struct PartEntry {
  uint32_t tick;
  NetplayCoreDigestParts parts;
  uint32_t master, av, cd, spu, mdec, aux;
  uint8_t valid;
};

PsxNetplayState g_np;
CPUState* g_np_cpu;  // kept across shutdowns
int32_t g_np_port_of_slot[kMaxSeats] = {-1, -1, -1, -1, -1};
int g_np_port_map_valid;
int g_np_host_spectates;
uint32_t g_np_peer_seats;
char g_np_diag_arch[24] = "off";
int g_np_diag_configured, g_np_diag_player_count, g_np_diag_max_players;

PsxNetplayContent s_content;
uint64_t s_content_send_ms;
int s_content_mismatch_logged;
PsxNetplayStarvation g_starv;
SimPadEntry s_sim_pad_cache[kMaxSeats];
// The pad each seat's port held when a recent tick ran (the last run of the
// tick: a replay runs it on the episode's sealed rows, not on the guess the
// history may still hold).
constexpr uint32_t kRanTicks = 64;
SimPadEntry s_ran[kMaxSeats][kRanTicks];
LocalView s_local_view;
// Own-view shedding: whether this peer presents the shared frame, the tick
// it holds that until at least, and how many checks answered yes.
struct ViewShed {
  int on;
  uint32_t hold;
  uint64_t checks;
} s_shed;
PartEntry s_part_ring[kRingTicks];
// Frame commits of live ticks that ran on a predicted remote pad: not final
// until the prediction is confirmed (a correction replays the tick instead).
struct HeldCommit {
  uint32_t tick, master;
  uint8_t valid;
};
HeldCommit s_held[kRingTicks];
uint32_t s_held_n;
int s_first_diverge_logged;
// The hash mismatch being watched: its tick, the frames it lasted, and the
// last frame counted.
struct DivergeWatch {
  int have;
  uint32_t tick, frames;
  uint64_t frame;
} s_diverge;
constexpr uint32_t kDivergePatienceFrames = 15;
// The match's desync verdict (psx_netplay_state_desync).
struct StateDesync {
  uint32_t valid, tick, local, peer;
  const char* why;
} s_desync;
uint32_t s_live_dig_logged_tick = UINT32_MAX;
uint32_t s_live_dig_logged_master;
DeferredRewind s_deferred;
NpForkTracker s_fork;
// Live ticks in a row whose fork recovery was refused for want of a
// snapshot, and the last one counted.
uint32_t s_fork_no_snap_ticks, s_fork_no_snap_at;
uint32_t s_heal_logged_resolved = UINT32_MAX;
// A match that stops at a frame limit (psx_netplay_set_tick_limit): the
// first tick not run live, when this seat's hold there began, when the
// digest of its last tick last went out again, whether the end was said,
// and the last digests of that tick published here and reported by each
// seat (kept apart from the hash confirmation, which an episode's commit
// clears).
struct TickLimit {
  uint32_t limit;
  uint64_t since_ms, resent_ms, differ_since_ms;
  int ended, have_mine;
  uint32_t mine, reported;
  uint32_t theirs[RNET_SEATS];
} s_limit;
// A seat holding at the limit repeats its last tick's digest this often: no
// later commit carries it again, and the others end only once they have it.
constexpr uint64_t kLimitResendMs = 30;
// A seat whose final last tick another seat reports as a different state
// waits this long for a repair to bring them together (a seat reports again
// after an episode), then ends the match as out of step.
constexpr uint64_t kLimitDivergeMs = 5000;

// The extra content parts the host start-up gave (see psx_netplay_set_content_parts).
struct ContentParts {
  char disc_fp[72], serial[32], bios[96], plan[72], xlate[72];
} s_parts;

const PsxNetPad kMutedPad = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
const PsxNetPad kNeutralPad = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};

bool active() { return g_np.active && g_np.session; }

uint32_t sim_tick() { return active() ? rnet_session_sim_tick(g_np.session) : 0; }

int env_whole(const char* name, int def, int lo, int hi) {
  return int(psx_env_int(name, def, lo, hi, PSX_ENV_REFUSE));
}

void copy_text(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src ? src : "");
}

// ---- pads ---------------------------------------------------------------------------

int port_of_seat(int seat) {
  if (g_np_port_map_valid) return seat < kMaxSeats ? g_np_port_of_slot[seat] : -1;
  return g_np_host_spectates ? seat - 1 : seat;
}

void force_session_pads_connected(int n) {
  int ports = 2, tap = 0;
  if (n <= 0) {
    ports = 2;
  } else if (g_np_port_map_valid) {
    int p = -1;
    for (int i = 0; i < n && i < kMaxSeats; ++i)
      if (g_np_port_of_slot[i] > p) p = g_np_port_of_slot[i];
    ports = p <= 1 ? 2 : p + 1 > 4 ? 4 : p + 1;
    tap = p > 1;
  } else if (g_np_host_spectates) {
    ports = n <= 3 ? 2 : n == 4 ? 3 : 4;
    tap = n >= 4;
  } else {
    ports = n <= 2 ? 2 : n == 3 ? 3 : 4;
    tap = n >= 3;
  }
  sio_set_multitap(tap);
  for (int port = 0; port < ports; ++port) {
    sio_connect_pad(port);
    bool behind_tap = sio_pad_on_multitap(port);
    sio_set_pad_config_capable(port, !behind_tap || sio_get_multitap_analog());
  }
}

void apply_pad_slot(int seat, const PsxNetPad& pad) {
  int port = port_of_seat(seat);
  if (port < 0 || port > 3) return;
  bool behind_tap = sio_pad_on_multitap(port);
  if (behind_tap && !sio_get_multitap_analog()) {
    PsxNetPad digital = pad;
    digital.a0 = digital.a1 = digital.a2 = digital.a3 = 0x80;
    digital.type = SIO_PAD_DIGITAL;
    sio_connect_pad(port);
    sio_set_pad_config_capable(port, 0);
    psx_pad_apply_to_sio(port, &digital);
    return;
  }
  sio_connect_pad(port);
  sio_set_pad_config_capable(port, 1);
  psx_pad_apply_to_sio(port, &pad);
}

void note_sim_pad(int seat, uint32_t tick, const PsxNetPad& pad) {
  if (seat < 0 || seat >= kMaxSeats) return;
  s_sim_pad_cache[seat] = {pad, tick, 1};
  s_ran[seat][tick % kRanTicks] = {pad, tick, 1};
}

PsxNetPad pad_from_entry(const RnetInputEntry& e, const PsxNetPad& fallback) {
  PsxNetPad p = fallback;
  if (e.valid && e.length >= 8) {
    std::memcpy(&p, e.data, sizeof p);
    if (p.type > 3) p.type = 0;
    psx_netplay_normalize_pad(&p);
  }
  return p;
}

void host_sample_local(uint32_t tick, RnetInputEntry* out, void* user) {
  auto* np = static_cast<PsxNetplayState*>(user);
  PsxNetPad p = np->have_staged ? np->staged : kNeutralPad;
  psx_netplay_normalize_pad(&p);
  std::memset(out, 0, sizeof *out);
  out->tick = tick;
  out->length = 8;
  std::memcpy(out->data, &p, sizeof p);
  out->valid = 1;
}

// What the pad diagnostics see of one seat's pad going onto its port.
void note_pad_applied(int seat, uint32_t tick, uint16_t before, uint16_t buttons) {
  if (before != buttons) np_pad_log_edge("sio", seat, tick, before, buttons);
  psx_start_consumer_note(seat, int(tick), buttons);
  if (seat == g_np.local_slot && psx_start_bisect_enabled()) {
    const int port = port_of_seat(seat);
    const int sio = port >= 0 && port <= 3 ? !(uint16_t(sio_get_pad_buttons_slot(port)) & 0x0008) : -1;
    psx_start_bisect_log("sio", int(tick), -1, -1, -1, sio, 0, 0, 0);
  }
}

void host_publish(uint32_t tick, const RnetInputEntry* rows, uint8_t count, void* user) {
  auto* np = static_cast<PsxNetplayState*>(user);
  if (!rows || count == 0) return;
  int n = np->seats < count ? np->seats : count;
  if (n > kMaxSeats) n = kMaxSeats;
  force_session_pads_connected(n);
  for (int seat = 0; seat < n; ++seat) {
    PsxNetPad p = pad_from_entry(rows[seat], kNeutralPad);
    const uint16_t before = s_sim_pad_cache[seat].have ? s_sim_pad_cache[seat].pad.buttons : 0xFFFF;
    apply_pad_slot(seat, p);
    note_sim_pad(seat, tick, p);
    note_pad_applied(seat, tick, before, p.buttons);
  }
}

// ---- content agreement --------------------------------------------------------------

bool content_complete() {
  if (s_content.agreed_mask != s_content.expected_mask) return false;
  uint32_t need = s_content.expected_mask & ~(1u << s_content.local_slot);
  return (s_content.seen_all_mask & need) == need;
}

void content_send() {
  if (!s_content.present || !rnet_session_is_running(g_np.session)) return;
  bool tips_low = false;
  for (int seat = 0; seat < 9; ++seat) {
    if (seat == s_content.local_slot || !(s_content.expected_mask & (1u << seat))) continue;
    uint32_t tip = 0;
    if (!rnet_session_remote_tip(g_np.session, seat, &tip) || tip <= 90) tips_low = true;
  }
  if (content_complete() && !tips_low) return;
  uint64_t now = rnet_os_monotonic_ms();
  if (s_content_send_ms && now - s_content_send_ms < 100) return;
  s_content_send_ms = now;
  for (int part = 0; part < 4; ++part)
    rnet_session_send_rb_sync(g_np.session, kContentMagic, s_content.words[2 * part], s_content.words[2 * part + 1],
                              s_content.agreed_mask, uint8_t(s_content.local_slot), kContentKind,
                              uint8_t(part | (s_content.mismatch ? 0x80 : 0)));
}

// ---- frame commits and divergence ------------------------------------------------

bool rollback() { return g_np.rollback != 0; }
bool resimulating() { return rollback() && psx_netplay_rb_is_resimulating(); }
int prediction_window() { return g_np.prediction < 2 ? 2 : g_np.prediction > 16 ? 16 : g_np.prediction; }

void first_diverge_log(uint32_t tick, uint32_t local, uint32_t peer) {
  if (s_first_diverge_logged) return;
  s_first_diverge_logged = 1;
  const PartEntry& e = s_part_ring[tick % kRingTicks];
  if (e.valid && e.tick == tick)
    std::fprintf(stderr,
                 "kelvane: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x "
                 "tim=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live "
                 "dig at same sim)\n",
                 tick, local, peer, e.parts.cpu, e.parts.clk, e.parts.tim, e.parts.ram, e.parts.dirty, e.av, e.cd,
                 e.spu, e.mdec, e.aux);
  else
    std::fprintf(stderr,
                 "kelvane: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring — see "
                 "prior rb live dig lines)\n",
                 tick, local, peer);
}

// The host of a rollback match resyncs a hash mismatch that no pad
// mispredict explains once it has persisted: true when it set out to.
bool fork_recovery(uint32_t tick) {
  if (!rollback() || !g_np.is_host || psx_netplay_rb_platform_fork_accepted(tick)) return false;
  if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending() ||
      psx_netplay_rb_rewind_suppressed())
    return false;
  // After a movie the heal applies while it is eligible: the keyframe
  // episode repairs what replaying inputs cannot.
  const bool heal = psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_sticky() ||
                    psx_netplay_rb_post_fmv_heal_eligible();
  const bool movie_ok = !psx_netplay_rb_fmv_defer_rewind() || heal;
  const bool lockstep_ok = !psx_netplay_rb_lockstep_no_invent() || heal;
  if (!movie_ok || !lockstep_ok || psx_netplay_rb_fmv_episode_unsafe(tick)) return false;
  const int cap = psx_netplay_rb_baseline_fork_cap() != 0;
  uint32_t persisted = 0;
  if (!np_fork_step(&s_fork, tick, sim_tick(), cap, &persisted)) return false;
  if (!s_fork_no_snap_ticks)
    std::fprintf(stderr,
                 "kelvane: rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict — state resync "
                 "episode%s)\n",
                 tick, persisted, cap ? "; fork_cap backoff" : "");
  psx_netplay_rb_request_post_fmv_heal_kf();
  if (psx_netplay_rb_begin_rewind(tick, g_np.seats >= 2 ? 1 : 0)) {
    g_np.admitted = 0;
    s_fork_no_snap_ticks = 0;
    return true;
  }
  if (psx_netplay_rb_last_refusal() != RB_REFUSED_NO_SNAP) return true;
  // The only way on for states that differ: asked again at the next tick
  // rather than after the back-off, until it is clear no snapshot remains.
  s_fork.attempted = 0;
  if (s_fork_no_snap_ticks && s_fork_no_snap_at == sim_tick()) return true;
  s_fork_no_snap_at = sim_tick();
  if (++s_fork_no_snap_ticks >= kCorrectionNoSnapTicks) {
    uint32_t local = 0, peer = 0;
    rnet_hc_local_digest(&g_np.hc, tick, &local);
    rnet_hc_peer_digest(&g_np.hc, tick, &peer);
    psx_netplay_report_state_desync(tick, local, peer, "the states differ and no snapshot below the fork remains");
  }
  return true;
}

void check_core_diverge() {
  uint32_t tick = 0, local = 0, peer = 0;
  if (!rnet_hc_peek_mismatch(&g_np.hc, &tick, &local, &peer)) {
    s_fork.have = 0;
    s_fork_no_snap_ticks = 0;
    s_diverge.have = 0;
    return;
  }
  if (!rollback()) {
    // In lockstep every tick ran on confirmed input: differing digests are
    // states that differ, and nothing replays them.
    first_diverge_log(tick, local, peer);
    psx_netplay_report_state_desync(tick, local, peer, "lockstep frame digests differ");
    return;
  }
  if (psx_netplay_rb_abort_resim_core_mismatch(tick, local, peer)) return;
  // The session host's fork recovery is the judgement that the states went
  // apart there (its keyframe episode tells the others so).
  if (fork_recovery(tick)) first_diverge_log(tick, local, peer);
  // A mismatch that goes away by itself (a peer's commits of a timeline it
  // has since left, a realignment's first ticks) is no divergence; one that
  // outlasts the fork recovery's patience is. Frames that repair a guess
  // (an episode of a misprediction, a correction waiting for its replay)
  // do not count; a state resync by keyframe does. Nor do the frames of a
  // realignment's rewind cooldown: no repair may begin in them, and over a
  // slow link the peers' digests of the realigned ticks come after several.
  if (!s_diverge.have || s_diverge.tick != tick) {
    s_diverge = {1, tick, 0, g_np.frames};
    return;
  }
  const bool guess_repair = (psx_netplay_rb_active() && !psx_netplay_rb_media_kf_episode()) ||
                            (s_deferred.valid && !rnet_hc_confirm_through(&g_np.hc, s_deferred.tick)) ||
                            psx_netplay_rb_rewind_suppressed();
  if (s_diverge.frame == g_np.frames || guess_repair) return;
  s_diverge.frame = g_np.frames;
  if (++s_diverge.frames > kDivergePatienceFrames) first_diverge_log(tick, local, peer);
}

}  // namespace

void psx_netplay_note_state_resync(uint32_t tick) {
  uint32_t local = 0, peer = 0;
  if (!active() || !rnet_hc_local_digest(&g_np.hc, tick, &local) || !rnet_hc_peer_digest(&g_np.hc, tick, &peer) ||
      local == peer)
    return;
  first_diverge_log(tick, local, peer);
}

namespace {

void drain_peer_frame_commits() {
  uint32_t tick = 0, value = 0;
  bool any = false;
  while (rnet_session_take_rb_frame_commit(g_np.session, &tick, &value)) {
    any = true;
    const int from = rnet_session_rb_last_take_from(g_np.session);
    if (s_limit.limit && tick == s_limit.limit - 1 && from >= 0 && from < int(RNET_SEATS)) {
      s_limit.theirs[from] = value;
      s_limit.reported |= 1u << from;
    }
    if (rollback() && psx_netplay_rb_ignore_peer_frame_commit(tick, value)) continue;
    if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(value);
    rnet_hc_note_peer_from(&g_np.hc, from, tick, value);
  }
  if (!any) return;
  if (rnet_hc_heal_stale_gap(&g_np.hc)) {
    const uint32_t resolved = rnet_hc_resolved_through(&g_np.hc);
    if (resolved != s_heal_logged_resolved) {
      s_heal_logged_resolved = resolved;
      std::fprintf(stderr, "kelvane: rb hash_confirm heal stale gap → resolved=%u\n", resolved);
    }
  }
  check_core_diverge();
}

bool spu_parts_on() {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("PSX_RB_SPU_PARTS");
    on = v && !std::strcmp(v, "1");
    if (on) std::fprintf(stderr, "kelvane: rb SPU part digests on (PSX_RB_SPU_PARTS=1 — regs/voices/tail)\n");
  }
  return on;
}

// Whether a remote seat's pad of the tick is still a prediction.
bool tick_predicted(uint32_t tick) {
  const int seats = g_np.seats < int(RNET_RB_MAX_SEATS) ? g_np.seats : int(RNET_RB_MAX_SEATS);
  for (int seat = 0; seat < seats; ++seat) {
    RnetInputRow row;
    if (seat != g_np.local_slot && rnet_ih_get(&g_np.hist, seat, tick, &row) && row.present && row.predicted)
      return true;
  }
  return false;
}

void held_drop(uint32_t tick) {
  HeldCommit& h = s_held[tick % kRingTicks];
  if (!h.valid || h.tick != tick) return;
  h.valid = 0;
  --s_held_n;
}

// An episode (or a load waiting to run) owns admission, unless a held tip
// waits with nothing pending.
bool rb_episode_admits() {
  const bool pending = psx_netplay_rb_load_pending() != 0;
  return (psx_netplay_rb_active() || pending) && !(psx_netplay_rb_tip_holding() && !pending);
}

// The episode's tick admitted, its local tip produced for the sim tick.
int rb_episode_admit() {
  g_np.admitted = 0;
  const int admitted = psx_netplay_rb_try_admit();
  if (admitted) np_rb_produce_local_tip_for_sim(sim_tick());
  return admitted;
}

// A frame commit the peers compare and the hash confirmation records. The
// two before it go again: one lost datagram would otherwise hold the peer's
// confirmation at that tick until its record laps 128 ticks later.
void publish_commit(uint32_t tick, uint32_t master) {
  if (s_limit.limit && tick == s_limit.limit - 1) {
    s_limit.mine = master;
    s_limit.have_mine = 1;
  }
  rnet_hc_note_local(&g_np.hc, tick, master);
  if (tick == 0) psx_netplay_rb_boot_dig0_note_local(master);
  rnet_session_send_rb_frame_commit(g_np.session, tick, master);
  for (uint32_t back = 1; back <= 2 && back <= tick; ++back) {
    uint32_t again = 0;
    if (rnet_hc_local_digest(&g_np.hc, tick - back, &again))
      rnet_session_send_rb_frame_commit(g_np.session, tick - back, again);
  }
  rnet_hc_heal_stale_gap(&g_np.hc);
}

// A held commit is published once every remote pad of its tick is real
// and nothing is about to simulate it again: no episode, load or deferred
// rewind covers it and the live tick is past it. A misprediction replays
// the tick, and the replay's commit replaces the held one.
void flush_held_commits() {
  if (!s_held_n || !g_np.session) return;
  if (psx_netplay_rb_active() || psx_netplay_rb_load_pending()) return;
  const uint32_t sim = sim_tick();
  bool published = false;
  for (HeldCommit& h : s_held) {
    if (!h.valid) continue;
    if (h.tick >= sim || sim - h.tick >= kRingTicks - 8) {
      h.valid = 0;
      --s_held_n;
      continue;
    }
    if ((s_deferred.valid && s_deferred.tick <= h.tick) || tick_predicted(h.tick)) continue;
    h.valid = 0;
    --s_held_n;
    publish_commit(h.tick, h.master);
    published = true;
  }
  if (published) check_core_diverge();
}

void emit_frame_commit(uint32_t tick, bool resim) {
  if (!g_np_cpu || !g_np.session) return;
  // The corrected tick has run again since a load below it.
  if (s_deferred.valid && s_deferred.rerun && tick >= s_deferred.tick) s_deferred = {};
  // A held tip is final only once it is released; a movie frame's state
  // waits for the movie's own agreement.
  if (rollback() && psx_netplay_rb_tip_holding() && !resim) return;
  if (gpu_display_is_depth24() && mdec_recently_active(8) && !resim) return;
  CPUState present;
  psx_netplay_rb_cpu_for_present_digest(&present, g_np_cpu);
  PartEntry e = {};
  e.tick = tick;
  netplay_core_digest_parts(&present, &e.parts);
  e.master = netplay_master_digest(&present);
  bool wide = tick % 32 == 0;
  if (wide) {
    e.av = netplay_av_digest();
    e.cd = netplay_cdrom_digest();
    e.spu = netplay_spu_digest();
    e.mdec = netplay_mdec_digest();
    uint8_t both[8];
    std::memcpy(both, &e.spu, 4);
    std::memcpy(both + 4, &e.mdec, 4);
    e.aux = ~crc32_update(0xFFFFFFFFu, both, sizeof both);
  }
  e.valid = 1;
  s_part_ring[tick % kRingTicks] = e;
  held_drop(tick);
  // A live tick that ran on a guess of a remote pad waits to be final: its
  // digest compared now would report every misprediction as a divergence.
  const bool held =
      rollback() && !resim && (tick_predicted(tick) || (s_deferred.valid && s_deferred.tick <= tick));
  if (held) {
    HeldCommit& slot = s_held[tick % kRingTicks];
    if (!slot.valid) ++s_held_n;
    slot = {tick, e.master, 1};
  } else {
    publish_commit(tick, e.master);
  }
  // A replay of the tick that was just printed prints its own state too:
  // the last line of a tick is the state it ended with.
  if (wide && (s_live_dig_logged_tick != tick || s_live_dig_logged_master != e.master)) {
    s_live_dig_logged_tick = tick;
    s_live_dig_logged_master = e.master;
    std::fprintf(stderr,
                 "kelvane: rb live dig local sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x "
                 "mod=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                 tick, e.master, e.parts.cpu, e.parts.clk, e.parts.tim, e.parts.ram, e.parts.dirty, e.parts.mod, e.av,
                 e.cd, e.spu, e.mdec, e.aux);
    if (spu_parts_on()) {
      SpuPartDigests parts = {};
      spu_snapshot_part_digests(&parts);
      std::fprintf(stderr, "kelvane: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", tick, parts.regs,
                   parts.voices, parts.rest);
    }
  }
  check_core_diverge();
}

// ---- rollback: pads from the input history ------------------------------------------

// The session starts every seat with an empty input for each tick of the
// delay prefix: that is "nothing held" on every peer alike (the local seat
// must not put its staged pad there while its peers see nothing).
bool entry_pad(const RnetInputEntry& e, PsxNetPad* out) {
  if (e.valid && e.length == 0) {
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    return true;
  }
  if (!e.valid || e.length < 8) return false;
  std::memcpy(out, e.data, sizeof *out);
  if (out->type > 3) out->type = 0;
  psx_netplay_normalize_pad(out);
  return true;
}

void apply_cached(int seat, uint32_t tick, const PsxNetPad& pad) {
  const uint16_t before = s_sim_pad_cache[seat].have ? s_sim_pad_cache[seat].pad.buttons : 0xFFFF;
  apply_pad_slot(seat, pad);
  note_sim_pad(seat, tick, pad);
  note_pad_applied(seat, tick, before, pad.buttons);
}

// The wire's input of a remote seat at a simulation tick as a history row.
bool wire_row(int seat, uint32_t tick, RnetInputRow* out) {
  RnetInputEntry e = {};
  PsxNetPad pad;
  if (!rnet_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(tick), &e) || !entry_pad(e, &pad))
    return false;
  netplay_ih_pad_to_frame(&pad, tick, 0, out);
  return true;
}

// ---- rollback: wire reconciliation --------------------------------------------------

int hc_silent() {
  static int on = -1;
  if (on < 0) {
    on = np_hc_silent_from(std::getenv("PSX_RB_HC_SILENT"));
    std::fprintf(stderr,
                 "kelvane: rb hc-silent promote %s (button mispredict + hash_confirm through tick → hist only; "
                 "PSX_RB_HC_SILENT=0 disables)\n",
                 on ? "ON" : "OFF");
  }
  return on;
}

bool np_hash_confirm_promote_gate(void* tick) {
  return tick && rnet_hc_confirm_through(&g_np.hc, *static_cast<uint32_t*>(tick));
}

// One pass's counts for the summary lines.
struct WireDiag {
  uint32_t hc_silent, no_resim, soft, rewind, begin_refused, episode_open, contract_promote;
  uint32_t first_t, pub, wire;
  int slot;
  const char* reason;
};

struct WireDiagLog {
  uint32_t last_tick, suppressed;
  int have;
} s_wire_log;

void wire_diag_note(WireDiag* d, const RnetInputRow& p, const RnetInputRow& w, int slot) {
  if (d->slot >= 0) return;
  d->slot = slot;
  d->first_t = p.tick;
  d->pub = p.buttons;
  d->wire = w.buttons;
}

void wire_diag_log(const WireDiag& d, uint32_t sim) {
  if (!d.hc_silent && !d.no_resim && !d.soft && !d.rewind) return;
  if (s_wire_log.have && s_wire_log.last_tick == sim && !d.rewind && !d.hc_silent) {
    ++s_wire_log.suppressed;
    return;
  }
  if (s_wire_log.suppressed)
    std::fprintf(stderr, "kelvane: rb wire diag (+%u similar pumps suppressed)\n", s_wire_log.suppressed);
  s_wire_log = {sim, 0, 1};
  if (d.hc_silent)
    std::fprintf(stderr,
                 "kelvane: rb wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests "
                 "matched through t — hist only, no resim)\n",
                 sim, d.hc_silent, d.first_t, d.slot, d.pub, d.wire);
  if (d.no_resim)
    std::fprintf(stderr,
                 "kelvane: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x (hist "
                 "ok; sim NOT rolled back — remote feels rejected)\n",
                 sim, d.no_resim, d.reason ? d.reason : "-", d.first_t, d.slot, d.pub, d.wire);
  if (d.soft)
    std::fprintf(stderr, "kelvane: rb wire soft-promote release-only sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x%s%s\n",
                 sim, d.soft, d.first_t, d.slot, d.pub, d.wire, d.reason ? " reason=" : "", d.reason ? d.reason : "");
  if (d.rewind)
    std::fprintf(stderr,
                 "kelvane: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x → episode_open=%u "
                 "begin_refused=%u contract_promote=%u\n",
                 sim, d.first_t, d.slot, d.pub, d.wire, d.episode_open, d.begin_refused, d.contract_promote);
}

struct CoalesceLog {
  uint32_t tip, edge, suppressed;
  int slot, have;
  uint16_t buttons;
} s_coalesce_log;

// While the tip is held, input that arrived for the runway past the held
// target extends the held episode up to its first edge rather than opening
// a new one for every tick.
void coalesce_held_tip() {
  if (!psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending() || psx_netplay_rb_is_resimulating()) return;
  const uint32_t tip = psx_netplay_rb_episode_target(), runway = psx_netplay_rb_tip_runway();
  if (!tip || !runway) return;
  const int seats = g_np.seats < int(RNET_RB_MAX_SEATS) ? g_np.seats : int(RNET_RB_MAX_SEATS);
  for (int seat = 0; seat < seats; ++seat) {
    RnetInputRow at_tip;
    if (seat == g_np.local_slot || !rnet_ih_get(&g_np.hist, seat, tip, &at_tip) || !at_tip.present) continue;
    uint32_t edge = 0;
    RnetInputRow edge_row = {};
    for (uint32_t t = tip + 1; t <= tip + runway; ++t) {
      RnetInputRow w;
      if (!wire_row(seat, t, &w)) break;
      if (w.buttons != at_tip.buttons || w.stick_x != at_tip.stick_x || w.stick_y != at_tip.stick_y ||
          w.aux0 != at_tip.aux0 || w.aux1 != at_tip.aux1) {
        edge = t;
        edge_row = w;
        break;
      }
      rnet_ih_promote(&g_np.hist, seat, &w);
    }
    if (!edge) continue;
    rnet_ih_promote(&g_np.hist, seat, &edge_row);
    if (np_buttons_release_only(at_tip.buttons, edge_row.buttons)) np_scrub_ahead_predicted(seat, edge, &edge_row);
    CoalesceLog& l = s_coalesce_log;
    if (l.have && l.tip == tip && l.edge == edge && l.slot == seat && l.buttons == at_tip.buttons) {
      ++l.suppressed;
    } else {
      if (l.suppressed)
        std::fprintf(stderr, "kelvane: rb tip-hold coalesce-ahead (suppressed %u repeats)\n", l.suppressed);
      l = {tip, edge, 0, seat, 1, at_tip.buttons};
      std::fprintf(stderr, "kelvane: rb tip-hold coalesce-ahead tip=%u edge=%u slot=%d tip_btn=%04x\n", tip, edge,
                   seat, at_tip.buttons);
    }
    if (psx_netplay_rb_tip_extend(edge, seat)) continue;
    if (psx_netplay_rb_begin_rewind(edge, seat)) {
      g_np.admitted = 0;
      return;
    }
    psx_netplay_rb_tip_hold_block_quiet(1);
  }
}

}  // namespace

void np_scrub_ahead_predicted(int slot, uint32_t from, const RnetInputRow* wire) {
  if (!wire || slot < 0 || slot >= int(RNET_RB_MAX_SEATS)) return;
  const uint32_t sim = sim_tick();
  uint32_t end = sim + 9;
  if (psx_netplay_rb_tip_holding()) {
    const uint32_t held = psx_netplay_rb_episode_target() + psx_netplay_rb_tip_runway();
    end = held > sim ? held : sim;
  }
  // Only guesses of ticks still to run are bettered. A tick that already
  // ran keeps the guess it ran on until its own row comes: that row is
  // checked against the guess, and a commit held on the guess waits for it.
  // The new guess stays a guess: taken for real it would be sealed with
  // its seat's authority and end the hold on a tick that ran otherwise.
  const uint32_t first_unrun = sim + (g_np.admitted ? 1u : 0u);
  uint32_t n = 0;
  for (uint32_t t = from + 1; t <= end && t - from <= RNET_IH_TICKS; ++t) {
    if (t < first_unrun) continue;
    RnetInputRow row;
    if (!rnet_ih_get(&g_np.hist, slot, t, &row) || !row.predicted) continue;
    if (row.buttons == wire->buttons && row.stick_x == wire->stick_x && row.stick_y == wire->stick_y) continue;
    RnetInputRow copy = *wire;
    copy.tick = t;
    copy.predicted = 1;
    if (rnet_ih_put(&g_np.hist, slot, &copy)) ++n;
  }
  if (n)
    std::fprintf(stderr, "kelvane: rb scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x\n", slot, from,
                 end, sim, n, wire->buttons);
}

// Whether the tick's last run had the seat's port holding the wire's row.
static bool ran_as(int seat, uint32_t t, const RnetInputRow& wire) {
  if (seat < 0 || seat >= kMaxSeats) return false;
  const SimPadEntry& e = s_ran[seat][t % kRanTicks];
  if (!e.have || e.tick != t) return false;
  PsxNetPad w, ran = e.pad;
  netplay_ih_frame_to_pad(&wire, &w);
  psx_netplay_normalize_pad(&w);
  psx_netplay_normalize_pad(&ran);
  return ran.buttons == w.buttons && ran.a0 == w.a0 && ran.a1 == w.a1 && ran.a2 == w.a2 && ran.a3 == w.a3;
}

// A correction at `t` whose tick ran. An episode already replaying from
// below it runs the tick again with the corrected history (in its span, or
// live after its target). When the tick ran on the guess, the snapshots
// from `t` on hold what the guess made of the machine: nobody may load
// them, and the ticks that run again save them anew. A tick whose last run
// already had the wire's row (an episode replayed it on the sealed rows
// while the history kept its guess) keeps them: they are the state the
// peers agree on, and dropping them left this peer refusing every load its
// peers offered.
static void note_correction(int seat, uint32_t t, const RnetInputRow& wire) {
  if (t && t <= sim_tick() && !ran_as(seat, t, wire)) {
    if (const uint32_t n = rbe_snap_ring_drop_after(psx_netplay_rb_ring(), t - 1))
      std::fprintf(stderr, "kelvane: rb snapshots from tick %u dropped (%u) — they ran on a guess the wire corrected\n",
                   t, n);
  }
  if (s_deferred.valid && s_deferred.tick <= t && !s_deferred.rerun) return;
  if (s_deferred.valid && s_deferred.tick < t) t = s_deferred.tick;
  const uint32_t ph = psx_netplay_rb_phase();
  const bool replaying = (ph == RNET_RB_REPLAY || ph == RNET_RB_VERIFY) &&
                         rnet_rb_get_load_tick(psx_netplay_rb_engine()) < t;
  const uint32_t waited = s_deferred.valid ? s_deferred.no_snap_ticks : 0;
  s_deferred = {1, seat, 0, t, replaying ? 1 : 0, waited, s_deferred.no_snap_at};
}

// The deferred correction's rewind was refused: one that cannot find a
// snapshot to replay from for long leaves the peers in different states.
static void note_correction_refused() {
  if (psx_netplay_rb_last_refusal() != RB_REFUSED_NO_SNAP) return;
  const uint32_t sim = sim_tick();
  if (s_deferred.no_snap_ticks && s_deferred.no_snap_at == sim) return;
  s_deferred.no_snap_at = sim;
  if (++s_deferred.no_snap_ticks < kCorrectionNoSnapTicks) return;
  uint32_t local = 0, peer = 0;
  rnet_hc_local_digest(&g_np.hc, s_deferred.tick, &local);
  rnet_hc_peer_digest(&g_np.hc, s_deferred.tick, &peer);
  psx_netplay_report_state_desync(s_deferred.tick, local, peer,
                                  "a correction found no snapshot to replay from (rollback)");
}

void np_rollback_reconcile_wire() {
  if (!active() || !rollback()) return;
  const uint32_t sim = sim_tick();
  NpReconcileCtx ctx = {};
  if (psx_netplay_rb_take_promote_sweep()) ctx.pass = NP_PASS_SWEEP;
  else if (psx_netplay_rb_rewind_suppressed()) ctx.pass = NP_PASS_COOLDOWN;
  else if (psx_netplay_rb_lockstep_no_invent()) ctx.pass = NP_PASS_LOCKSTEP;
  ctx.fmv_defer = psx_netplay_rb_fmv_defer_rewind();
  ctx.unlock_grace = psx_netplay_rb_fmv_unlock_grace_active();
  ctx.hc_silent = hc_silent();
  RnetInputContractParams params;
  rnet_input_contract_params_init_defaults(&params);
  RnetInputContractHooks hooks = {};
  hooks.promote_gate = np_hash_confirm_promote_gate;

  // A correction absorbed earlier gets its rewind once nothing else runs.
  if (ctx.pass == NP_PASS_NORMAL && !ctx.fmv_defer && !g_np.rewind_requesting && s_deferred.valid) {
    if (rnet_hc_confirm_through(&g_np.hc, s_deferred.tick)) {
      s_deferred = {};
    } else if (!s_deferred.rerun && !psx_netplay_rb_active() && !psx_netplay_rb_tip_holding() &&
               !psx_netplay_rb_load_pending()) {
      if (!s_deferred.logged) {
        s_deferred.logged = 1;
        std::fprintf(stderr,
                     "kelvane: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in "
                     "cooldown)\n",
                     s_deferred.tick, s_deferred.slot);
      }
      if (psx_netplay_rb_begin_rewind(s_deferred.tick, s_deferred.slot)) {
        g_np.admitted = 0;
        s_deferred.logged = 0;  // kept until the episode has run the tick again
      } else {
        note_correction_refused();
      }
    }
  }

  WireDiag d = {};
  d.slot = -1;
  g_np.rewind_requesting = 0;
  uint32_t first = 0, last = 0;
  np_reconcile_window(sim, &first, &last);
  const int seats = g_np.seats < int(RNET_RB_MAX_SEATS) ? g_np.seats : int(RNET_RB_MAX_SEATS);
  for (int seat = 0; seat < seats; ++seat) {
    if (seat == g_np.local_slot) continue;
    for (uint32_t t = first; t <= last; ++t) {
      RnetInputRow p, w;
      if (!rnet_ih_get(&g_np.hist, seat, t, &p) || !p.predicted || !wire_row(seat, t, &w)) continue;
      // Only a tick not admitted yet takes a correction as its input: an
      // admitted one has its pads on the ports already.
      ctx.current = t == sim && !g_np.admitted;
      ctx.confirmed = rnet_hc_confirm_through(&g_np.hc, t);
      ctx.stick_decision = 0;
      if (ctx.current && p.buttons == w.buttons) {
        RnetContractFrame pc, wc;
        rnet_ih_frame_to_contract(&p, &pc);
        rnet_ih_frame_to_contract(&w, &wc);
        ctx.stick_decision = rnet_input_contract_stick_replace_decide(&pc, &wc, p.pad_type != 0, &params, &hooks);
      }
      int release_only = 0;
      const char* reason = nullptr;
      const int outcome = np_reconcile_decide(&p, &w, &ctx, &release_only, &reason);
      if (outcome == NP_RECON_PROMOTE) {
        rnet_ih_promote(&g_np.hist, seat, &w);
        if (ctx.stick_decision > 1) ++d.contract_promote;
        continue;
      }
      wire_diag_note(&d, p, w, seat);
      if (outcome == NP_RECON_HC_SILENT || outcome == NP_RECON_SOFT) {
        rnet_ih_promote(&g_np.hist, seat, &w);
        if (release_only) np_scrub_ahead_predicted(seat, t, &w);
        if (outcome == NP_RECON_HC_SILENT) ++d.hc_silent;
        else ++d.soft;
        if (reason) d.reason = reason;
        continue;
      }
      if (outcome == NP_RECON_NO_RESIM || outcome == NP_RECON_DEFER) {
        if (ctx.pass != NP_PASS_NORMAL) np_sched_note_mispredict(sim - t);
        rnet_ih_promote(&g_np.hist, seat, &w);
        if (outcome == NP_RECON_DEFER) note_correction(seat, t, w);
        ++d.no_resim;
        d.reason = reason;
        continue;
      }
      // A real mispredict: one rewind request per pass.
      rnet_ih_promote(&g_np.hist, seat, &w);
      if (release_only) np_scrub_ahead_predicted(seat, t, &w);
      if (g_np.rewind_requesting) continue;
      g_np.rewind_requesting = 1;
      g_np.rewind_slot = seat;
      d.slot = seat;
      d.first_t = t;
      d.pub = p.buttons;
      d.wire = w.buttons;
      ++d.rewind;
      // The history holds the correction now, so no later pass sees it
      // again: it is kept until the tick has run again.
      note_correction(seat, t, w);
      if (psx_netplay_rb_begin_rewind(t, seat)) {
        g_np.admitted = 0;
        ++d.episode_open;
      } else {
        ++d.begin_refused;
        note_correction_refused();
        if (psx_netplay_rb_tip_holding()) psx_netplay_rb_tip_hold_block_quiet(1);
      }
    }
  }
  if (!g_np.rewind_requesting) coalesce_held_tip();
  wire_diag_log(d, sim);
  g_np.rewind_requesting = 0;
}

void np_rb_produce_local_tip_for_sim(uint32_t tick) {
  if (!active() || !rnet_session_is_running(g_np.session) || tick != sim_tick()) return;
  // The start bisect's switch: a replayed tick leaves the local tip alone.
  if (resimulating() && psx_start_bisect_no_replay_produce()) return;
  if (g_np.have_live) {
    g_np.staged = g_np.live;
    psx_netplay_normalize_pad(&g_np.staged);
    g_np.have_staged = 1;
  }
  g_np.staged_this_tick = 0;
  rnet_session_prepare_local_tip(g_np.session, tick);
  g_np.staged_tick = tick;
  g_np.staged_this_tick = 1;
  if (psx_start_bisect_enabled() && g_np.have_staged)
    psx_start_bisect_log("tip", int(tick), -1, !(g_np.staged.buttons & 0x0008), -1, -1, 0, psx_netplay_rb_tip_holding(),
                         resimulating() ? 1 : 0);
}

void np_rb_apply_frame_slot(int slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y,
                            uint8_t pad_type, uint8_t aux0, uint8_t aux1) {
  RnetInputRow row = {};
  row.tick = tick;
  row.buttons = buttons;
  row.stick_x = stick_x;
  row.stick_y = stick_y;
  row.present = 1;
  row.pad_type = pad_type > 3 ? 0 : pad_type;
  row.aux0 = aux0;
  row.aux1 = aux1;
  PsxNetPad pad;
  netplay_ih_frame_to_pad(&row, &pad);
  force_session_pads_connected(g_np.seats);
  if (slot >= 0 && slot < g_np.seats && slot <= 4) apply_pad_slot(slot, pad);
  note_sim_pad(slot, tick, pad);
}

int np_publish_hist_sio(uint32_t tick) {
  const int n = g_np.seats < kMaxSeats ? g_np.seats : kMaxSeats;
  force_session_pads_connected(n);
  for (int seat = 0; seat < n; ++seat) {
    RnetInputRow row;
    if (!rnet_ih_get(&g_np.hist, seat, tick, &row)) continue;
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&row, &pad);
    apply_cached(seat, tick, pad);
  }
  return g_np.seats;
}

namespace {

// ---- rollback: admission ----------------------------------------------------------------

// While the tip is held, a tick past the held target runs only once every
// seat has released its buttons (the tip is final then).
bool tip_hold_blocks(uint32_t tick, uint32_t wire) {
  const uint32_t from = psx_netplay_rb_tip_hold_rereplay_from();
  if (from && from < tick) {
    np_sched_set_admit_stall("tip_hold_deferred");
    return true;
  }
  const uint32_t target = psx_netplay_rb_episode_target();
  if (!target || target + psx_netplay_rb_tip_hold_invent_slack() >= tick) return false;
  for (int seat = 0; seat < g_np.seats; ++seat) {
    RnetInputEntry e = {};
    PsxNetPad pad;
    if (seat == g_np.local_slot) {
      if (!(rnet_session_peek_input(g_np.session, seat, wire, &e) && entry_pad(e, &pad))) {
        if (!g_np.have_staged) continue;
        pad = g_np.staged;
      }
    } else if (!(rnet_session_peek_remote_input(g_np.session, seat, wire, &e) && entry_pad(e, &pad))) {
      np_sched_set_admit_stall("tip_hold_remote");
      return true;
    }
    if (pad.buttons != 0xFFFF) {
      np_sched_set_admit_stall("tip_hold_buttons");
      return true;
    }
  }
  return false;
}

void note_live_admitted() {
  g_np.admitted = 1;
  g_np.live_ran = 1;
  g_np.live_realigns = psx_netplay_rb_realigns_queued();
}

// A seat's real row of a tick in the input history. A tick this peer runs
// again (a realignment puts the machine back behind ticks it ran) may lie
// further back than the session's rings reach: the history keeps every
// seat's rows of the last 128 ticks, confirmed ones as they were.
bool kept_row(int seat, uint32_t tick, PsxNetPad* out) {
  RnetInputRow row;
  if (!rnet_ih_get(&g_np.hist, seat, tick, &row) || !row.present || row.predicted) return false;
  netplay_ih_frame_to_pad(&row, out);
  return true;
}

int np_try_admit_rollback() {
  const uint32_t tick = sim_tick();
  psx_netplay_rb_lockstep_no_invent();  // settles the movie state
  np_sched_sync_delay_from_session();
  if (!rnet_session_prepare_local_tip(g_np.session, tick)) {
    np_sched_set_admit_stall("prepare_tip");
    return 0;
  }
  const uint32_t wire = np_sched_wire_for_sim(tick);
  RnetSessionStats st;
  rnet_session_get_stats(g_np.session, &st);
  if (np_sched_pre_admit(tick, wire, &st)) return 0;
  if (psx_netplay_rb_tip_holding() && tip_hold_blocks(tick, wire)) return 0;
  const int seats = g_np.seats < int(RNET_RB_MAX_SEATS) ? g_np.seats : int(RNET_RB_MAX_SEATS);
  PsxNetPad pads[RNET_RB_MAX_SEATS];
  bool invent[RNET_RB_MAX_SEATS] = {};
  int invented = 0;
  for (int seat = 0; seat < seats; ++seat) {
    RnetInputEntry e = {};
    if (seat == g_np.local_slot) {
      if (!(rnet_session_peek_input(g_np.session, seat, wire, &e) && entry_pad(e, &pads[seat])) &&
          !kept_row(seat, tick, &pads[seat]))
        pads[seat] = g_np.have_staged ? g_np.staged : PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    } else if (rnet_session_peek_remote_input(g_np.session, seat, wire, &e) && entry_pad(e, &pads[seat])) {
      np_sched_note_remote_hit(nullptr, 0);
    } else if (!kept_row(seat, tick, &pads[seat])) {
      if (np_sched_on_remote_miss(seat, tick, wire, &st, prediction_window(), nullptr)) return 0;
      invent[seat] = true;
      invented = 1;
    }
  }
  for (int seat = 0; seat < seats; ++seat) {
    if (invent[seat]) {
      RnetInputRow guess;
      rnet_ih_invent_hold_last(&g_np.hist, seat, tick, &guess);
      // A guess that changes what the seat's port held is an edge too.
      if (seat < kMaxSeats && s_sim_pad_cache[seat].have && guess.buttons != s_sim_pad_cache[seat].pad.buttons)
        np_pad_log_edge("invent", seat, tick, s_sim_pad_cache[seat].pad.buttons, guess.buttons);
      continue;
    }
    RnetInputRow row;
    netplay_ih_pad_to_frame(&pads[seat], tick, 0, &row);
    rnet_ih_put(&g_np.hist, seat, &row);
  }
  np_sched_post_admit(invented);
  np_publish_hist_sio(tick);
  note_live_admitted();
  return 1;
}

// A tick of a rollback match admitted on real inputs only: the rows come
// from the session's inputs, a remote input is waited for, never invented,
// and the history keeps them as final.
int confirmed_tick_rows(const char* wait_tag, const char* prepare_tag) {
  const uint32_t tick = sim_tick();
  np_sched_set_admit_stall(wait_tag);
  if (!rnet_session_prepare_local_tip(g_np.session, tick)) {
    np_sched_set_admit_stall(prepare_tag);
    force_session_pads_connected(g_np.seats);
    return 0;
  }
  const uint32_t wire = np_sched_wire_for_sim(tick);
  const int seats = g_np.seats < int(RNET_RB_MAX_SEATS) ? g_np.seats : int(RNET_RB_MAX_SEATS);
  PsxNetPad pads[RNET_RB_MAX_SEATS];
  for (int seat = 0; seat < seats; ++seat) {
    RnetInputEntry e = {};
    if (seat == g_np.local_slot) {
      if (!(rnet_session_peek_input(g_np.session, seat, wire, &e) && entry_pad(e, &pads[seat])))
        pads[seat] = g_np.have_staged ? g_np.staged : PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    } else if (!(rnet_session_peek_remote_input(g_np.session, seat, wire, &e) && entry_pad(e, &pads[seat]))) {
      force_session_pads_connected(g_np.seats);
      return 0;
    }
  }
  for (int seat = 0; seat < seats; ++seat) {
    RnetInputRow row;
    netplay_ih_pad_to_frame(&pads[seat], tick, 0, &row);
    rnet_ih_put(&g_np.hist, seat, &row);
  }
  np_publish_hist_sio(tick);
  note_live_admitted();
  np_sched_clear_admit_stall();
  return 1;
}

// The load tick: the loaded machine runs the rest of it on these pads, and
// the commit that follows forgets the timeline a misprediction could have
// been repaired in.
int load_tick_rows() { return confirmed_tick_rows("load_barrier_rb", "load_barrier_prepare_tip"); }

// Whether a tick this peer already ran still stands on a guess of a remote
// pad: a predicted row the wire has not confirmed yet, or a correction
// absorbed without its replay. A correction at the current tick or later
// (an episode that replayed short of it) runs live on the corrected row.
// Only the reconciliation's window counts: older rows are past what the
// wire still holds.
bool timeline_unsettled() {
  const uint32_t sim = sim_tick();
  if (s_deferred.valid && s_deferred.tick < sim) return true;
  uint32_t first = 0, last = 0;
  np_reconcile_window(sim, &first, &last);
  for (uint32_t t = first; t < sim; ++t)
    if (tick_predicted(t)) return true;
  return false;
}

// The settling of one barrier: what its last line said (1 an episode, 2 a
// guess, 3 going on without it), since when it waits on a guess.
struct BarrierSettle {
  int logged;
  uint64_t guess_since_ms;
};
BarrierSettle s_settle;

// A guess the wire has not settled within this long (a correction whose
// rewind stays refused) no longer holds the barrier: its ticks run as they
// did before, and an episode after the barrier repairs the state.
constexpr uint64_t kSettleGuessMs = 3000;

// A save or load barrier runs its ticks in lockstep, and every peer must
// start them from the same state: an episode (ours or a peer's) runs to its
// end first, and a tick that ran on a guess waits for the wire, which
// confirms the guess or opens the episode that replays it. Otherwise a
// mispredicted state would reach the lockstep ticks' frame commits and the
// saved state. -1 once the timeline is settled.
int barrier_settle_rollback() {
  auto note = [](int why) {
    if (why == s_settle.logged) return;
    s_settle.logged = why;
    if (why == 1 || why == 2)
      std::fprintf(stderr, "kelvane: netplay barrier waits for %s @ sim=%u\n",
                   why == 1 ? "the rollback episode to end" : "the wire to confirm every guess", sim_tick());
    if (why == 3)
      std::fprintf(stderr, "kelvane: netplay barrier goes on @ sim=%u: a guess stayed unsettled for %u ms\n",
                   sim_tick(), unsigned(kSettleGuessMs));
  };
  if (rb_episode_admits()) {
    note(1);
    s_settle.guess_since_ms = 0;
    return rb_episode_admit();
  }
  // A held tip that a late correction reached replays again from there.
  const uint32_t rereplay = psx_netplay_rb_tip_holding() ? psx_netplay_rb_tip_hold_rereplay_from() : 0;
  if (!timeline_unsettled() && !(rereplay && rereplay < sim_tick())) {
    note(0);
    s_settle.guess_since_ms = 0;
    return -1;
  }
  if (s_settle.logged == 3) return -1;
  const uint64_t now = rnet_os_monotonic_ms();
  if (!s_settle.guess_since_ms) s_settle.guess_since_ms = now ? now : 1;
  if (now - s_settle.guess_since_ms >= kSettleGuessMs) {
    note(3);
    return -1;
  }
  note(2);
  np_sched_set_admit_stall("barrier_settle");
  force_session_pads_connected(g_np.seats);
  return 0;
}

// PSX_RB_DET_SELFTEST=N: the host rewinds 16 ticks every N ticks, so a
// match proves its replays reproduce the live state.
void det_selftest(uint32_t tick) {
  static int every = -1;
  if (every < 0) every = int(psx_env_int("PSX_RB_DET_SELFTEST", 0, 0, 1000000, PSX_ENV_REFUSE));
  if (!g_np.is_host || !np_det_selftest_due(tick, uint32_t(every))) return;
  if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return;
  if (psx_netplay_in_load_barrier()) return;  // a barrier's ticks run on real inputs
  std::fprintf(stderr, "kelvane: rb det-selftest rewind mismatch=%u\n", tick - 16);
  if (psx_netplay_rb_begin_rewind(tick - 16, g_np.seats > 1 ? 1 : 0)) g_np.admitted = 0;
}

// ---- pump and admission ---------------------------------------------------------------

// The full pump; false while the content agreement holds the match back.
bool pump_session() {
  if (g_np.ice.plain_ice || g_np.ice.ice_hub) drain_lobby_signals(g_np.session, g_np.ice.ice_hub);
  rnet_session_pump(g_np.session);
  for (int i = 0; i < 12 && rnet_session_state_busy(g_np.session); ++i) rnet_session_pump(g_np.session);
  np_sync_pump();
  drain_peer_frame_commits();
  if (rollback()) {
    if (rnet_session_is_running(g_np.session)) np_rollback_reconcile_wire();
    psx_netplay_rb_pump();
    flush_held_commits();
  }
  if (s_content.present) {
    // A rollback host's pump takes every RB_SYNC and offers each to the note first.
    uint32_t a, b, c, d;
    uint8_t seat, kind, flags;
    if (!rollback() || !psx_netplay_rb_engine())
      while (rnet_session_take_rb_sync(g_np.session, &a, &b, &c, &d, &seat, &kind, &flags))
        psx_netplay_content_note(a, b, c, d, seat, kind, flags);
    content_send();
    if (!content_complete() || s_content.mismatch) return false;
  }
  return true;
}

void clear_starvation() { g_starv = {}; }

// What a match knows of its timeline: the pads by tick, the part digests
// and held commits, divergence and fork tracking, a deferred rerun, the own
// view and its shedding, the starvation counts and the once-a-tick log
// marks. A match's start, a load that restarts the timeline and a cold
// reset all forget it here, so the three agree.
void forget_timeline() {
  std::memset(s_sim_pad_cache, 0, sizeof s_sim_pad_cache);
  std::memset(s_ran, 0, sizeof s_ran);
  s_local_view = {};
  s_shed = {};
  clear_starvation();
  std::memset(s_part_ring, 0, sizeof s_part_ring);
  std::memset(s_held, 0, sizeof s_held);
  s_held_n = 0;
  s_first_diverge_logged = 0;
  s_diverge = {};
  s_live_dig_logged_tick = UINT32_MAX;
  s_deferred = {};
  np_fork_clear(&s_fork);
  s_fork_no_snap_ticks = 0;
  s_wire_log = {};
  s_coalesce_log = {};
  s_heal_logged_resolved = UINT32_MAX;
}

int try_session_admit() {
  if (rnet_session_try_admit(g_np.session, sim_tick())) {
    note_live_admitted();
    return 1;
  }
  force_session_pads_connected(g_np.seats);
  ++g_np.stalls;
  return 0;
}

bool starvation_diag() { return np_delay_sync_diag_enabled(); }

int delay_sync_admit() {
  static int enter = -1, exit_frames = -1, exit_lead = -1, burst = -1;
  if (enter < 0) {
    enter = env_whole("PSX_NET_STARVATION_ENTER_FRAMES", 4, 0, 64);
    exit_frames = env_whole("PSX_NET_STARVATION_EXIT_FRAMES", 3, 0, 64);
    exit_lead = env_whole("PSX_NET_STARVATION_EXIT_HR_LEAD", 0, 0, 64);
    burst = env_whole("PSX_NET_STARVATION_RECOVERY_BURST", 0, 0, 64);
  }
  const uint32_t tick = sim_tick();
  if (tick <= 59) {
    clear_starvation();
    return try_session_admit();
  }
  const int lead = psx_netplay_remote_lead();
  const int delay = psx_netplay_input_delay();
  if (g_starv.starving) {
    if (lead < delay + exit_lead) {
      g_starv.exit_checks = 0;
      return 0;
    }
    if (++g_starv.exit_checks < exit_frames) return 0;
    g_starv.starving = g_starv.exit_checks = g_starv.logged = 0;
    g_starv.recovery_pending = 1;
  }
  if (rnet_session_try_admit(g_np.session, tick)) {
    note_live_admitted();
    g_starv.failures = 0;
    if (g_starv.recovery_pending) {
      g_starv.burst = burst;
      g_starv.recovery_pending = 0;
      if (starvation_diag()) {
        if (burst)
          std::fprintf(stderr, "kelvane: delay_sync_starvation cleared sim=%u lead=%d D=%d — recovery burst %d\n",
                       tick, lead, delay, burst);
        else
          std::fprintf(stderr,
                       "kelvane: delay_sync_starvation cleared sim=%u lead=%d D=%d — resume 1:1 (rebuild input "
                       "buffer)\n",
                       tick, lead, delay);
      }
    }
    return 1;
  }
  force_session_pads_connected(g_np.seats);
  ++g_np.stalls;
  g_starv.recovery_pending = 0;
  if (++g_starv.failures < enter) return 0;
  g_starv.starving = 1;
  g_starv.failures = 0;
  if (!g_starv.logged && starvation_diag())
    std::fprintf(stderr, "kelvane: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", tick, lead, delay,
                 enter);
  g_starv.logged = 1;
  return 0;
}

// ---- start helpers ------------------------------------------------------------------

bool hex_text(const char* s, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (!std::strchr("0123456789abcdefABCDEF", s[i])) return false;
  return true;
}

// The content identity: the build, the agreed options, and what this peer
// booted (disc, BIOS, mod plan, text translation). Every part is framed by
// its length so that no two different part lists hash alike.
void content_identity(const char* options, char out[65]) {
  static const char kTag[] = "kelvane-session-exec-id-1";  // 25 bytes
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, kTag, sizeof kTag - 1);
  psx_sha256_update(&ctx, psx_netplay_build_identity(), 64);
  psx_sha256_update(&ctx, options, std::strlen(options));
  const char* extra[] = {s_parts.disc_fp, s_parts.serial, s_parts.bios, s_parts.plan,
                         s_parts.xlate[0] ? s_parts.xlate : "none"};
  for (const char* part : extra) {
    uint32_t n = uint32_t(std::strlen(part));
    psx_sha256_update(&ctx, &n, sizeof n);
    psx_sha256_update(&ctx, part, n);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  psx_sha256_hex(digest, out);
}

uint32_t hex_word(const char* s) {
  uint32_t w = 0;
  for (int i = 0; i < 8; ++i) {
    char c = s[i];
    w = w << 4 | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return w;
}

}  // namespace

// ---- content parts and build identity ----------------------------------------------

void psx_netplay_set_content_parts(const PsxNetplayContentParts* p) {
  s_parts = {};
  if (!p) return;
  copy_text(s_parts.disc_fp, sizeof s_parts.disc_fp, p->disc_toc_fingerprint);
  copy_text(s_parts.serial, sizeof s_parts.serial, p->disc_serial);
  copy_text(s_parts.bios, sizeof s_parts.bios, p->bios_identity);
  copy_text(s_parts.plan, sizeof s_parts.plan, p->mod_plan_fingerprint);
  copy_text(s_parts.xlate, sizeof s_parts.xlate, p->text_translation_digest);
}

const char* psx_netplay_build_identity() { return KELVANE_BUILD_IDENTITY; }

// ---- start and shutdown -------------------------------------------------------------

namespace {

// The rollback host borrows the match's session, CPU, history and hash
// confirmation for as long as the match lives.
void start_rollback_host() {
  static RbHostBinding b;
  b = RbHostBinding{};
  b.session = &g_np.session;
  b.cpu = &g_np_cpu;
  b.hist = &g_np.hist;
  b.hc = &g_np.hc;
  b.bios_word = &g_np.integrity[0];
  b.entry_word = &g_np.integrity[1];
  b.seat_count = &g_np.seats;
  b.local_seat = &g_np.local_slot;
  b.input_delay = &g_np.input_delay;
  b.publish_hist = np_publish_hist_sio;
  b.apply_slot = np_rb_apply_frame_slot;
  psx_netplay_rb_bind(&b);
  psx_netplay_rb_start();
  std::printf("kelvane: netplay mode=rollback (D=%d P=%d invent+contract)\n", g_np.input_delay, g_np.prediction);
  std::fflush(stdout);
  const std::string self = plat_exe_path();
  long long size = -1;
  if (std::FILE* f = self.empty() ? nullptr : std::fopen(self.c_str(), "rb")) {
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
  }
  std::fprintf(stderr, "kelvane: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n",
               self.empty() ? "(unknown)" : self.c_str(), size);
}

}  // namespace


int psx_netplay_start(const PsxNetplayConfig* in) {
  if (!in || !in->enabled) return -1;
  // The peers exchange bare card images; bytes a codec keeps after them
  // would reach one seat and not the others.
  if (memcard_extension_codec_active()) {
    std::fprintf(stderr, "kelvane: a memory-card extension codec is installed: the match is refused\n");
    return -1;
  }
  if (psx_mod_netplay_profile() && !psx_mod_netplay_is_active()) {
    std::fprintf(stderr, "kelvane: title netplay profile was not committed\n");
    return -1;
  }
  PsxNetplayConfig cfg = *in;
  if (cfg.rollback && !psx_mod_netplay_rollback_supported()) {
    cfg.rollback = 0;
    std::fprintf(stderr, "kelvane: trusted netplay profile forces delay-sync\n");
  }
  if (g_np.session) psx_netplay_shutdown();
  forget_timeline();

  // Seats and the pad-port map.
  int seats = cfg.slot_count < 2 ? 2 : cfg.slot_count;
  const int max_seats = cfg.host_spectates ? 5 : 4;
  if (seats > max_seats) seats = max_seats;
  g_np_host_spectates = cfg.host_spectates ? 1 : 0;
  g_np_port_map_valid = cfg.port_map_valid ? 1 : 0;
  for (int i = 0; i < kMaxSeats; ++i) g_np_port_of_slot[i] = g_np_port_map_valid ? cfg.port_of_slot[i] : -1;
  if (g_np_port_map_valid) {
    std::fprintf(stderr, "kelvane: netplay slot->port map:");
    for (int i = 0; i < seats && i < kMaxSeats; ++i) std::fprintf(stderr, " %d->%d", i, g_np_port_of_slot[i]);
    std::fprintf(stderr, "\n");
  }

  int slot = cfg.local_slot < 0 ? 0 : cfg.local_slot >= seats ? seats - 1 : cfg.local_slot;
  int relay_slot = 0;
  if (cfg.spectator) {
    if (cfg.relay_slot < 1 || cfg.relay_slot > 255 || cfg.relay_slot < seats) {
      std::fprintf(stderr, "kelvane: spectator without a usable relay slot (%d, seats=%d) — refusing to start\n",
                   cfg.relay_slot, seats);
      return -1;
    }
    slot = seats;
    relay_slot = cfg.relay_slot;
  }

  int delay = cfg.input_delay < 0 ? 0 : cfg.input_delay > 20 ? 20 : cfg.input_delay;
  if (cfg.rollback && delay >= 1 && delay <= 4) {
    std::fprintf(stderr, "kelvane: rb session delay floor %u → 5 (rollback min)\n", unsigned(delay));
    delay = 5;
  }
  const uint32_t session_id = psx_mod_netplay_session_id(cfg.session_id ? cfg.session_id : 1);

  const uint32_t all_seats = (1u << seats) - 1;
  uint32_t occupied = all_seats;
  if (cfg.occupied_mask) {
    occupied = (cfg.occupied_mask | (slot < seats ? 1u << slot : 0)) & all_seats;
    if (occupied != all_seats)
      std::fprintf(stderr, "psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n", occupied);
  }

  // Options identity: empty or 64 hex digits, lowered.
  char options[65] = "";
  const size_t olen = strnlen(cfg.options_identity, sizeof cfg.options_identity);
  if ((olen != 0 && olen != 64) || !hex_text(cfg.options_identity, olen)) return -5;
  for (size_t i = 0; i < olen; ++i) options[i] = char(cfg.options_identity[i] | (cfg.options_identity[i] > '9' ? 0x20 : 0));
  options[olen] = 0;

  char local_identity[65];
  content_identity(options, local_identity);
  char content[128] = "";
  if (psx_mod_netplay_content_identity(local_identity, content, sizeof content) != 1) return -5;
  s_content = {};
  s_content_mismatch_logged = 0;
  if (content[0]) {
    if (std::strlen(content) != 64 || !hex_text(content, 64) || occupied >> 9) return -5;
    for (int i = 0; i < 8; ++i) s_content.words[i] = hex_word(content + 8 * i);
    const uint32_t self = slot < 9 ? 1u << slot : 0;
    s_content.expected_mask = occupied | self;
    s_content.agreed_mask = self;
    s_content.local_slot = slot;
    s_content.present = 1;
  }
  s_content_send_ms = 0;

  const int input_player = cfg.input_player >= 0 && cfg.input_player <= 3 ? cfg.input_player : 0;
  const int in_room = session_lobby_connected() && session_lobby_in_lobby();
  const PsxLobbyJoinInfo* join = in_room ? session_lobby_join_info() : nullptr;
  int lobby = in_room;
  int decision = 0;
  if (in_room && !cfg.force_input_relay && !cfg.host_relay && !cfg.relay_via_ice && join && join->transport_ice) {
    std::fprintf(stderr, "psx_netplay: lobby launch transport=ice — ICE peer-to-peer\n");
    decision = 1;
    lobby = 0;
  } else {
    decision = psx_transport_decide(cfg.transport, cfg.relay_via_ice, cfg.host_relay, cfg.force_input_relay, lobby,
                                    cfg.peer[0] != 0, /*ice_available=*/1);
  }
  if (decision < 0) {
    if (cfg.relay_via_ice)
      std::fprintf(stderr, "psx_netplay: host relay over ICE refused (%s)\n",
                   cfg.transport == PSX_NET_TRANSPORT_LAN ? "PSX_NET_TRANSPORT=lan forces UDP"
                                                          : "this build has no ICE");
    else
      std::fprintf(stderr,
                   "psx_netplay: Vrax online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
    return -4;
  }
  if (decision == 0 && cfg.host_relay)
    std::fprintf(stderr, "psx_netplay: host relay - LAN transport (%s)\n", cfg.peer[0] ? "dial host" : "host binds");
  else if (decision == 0 && (lobby || cfg.force_input_relay) && cfg.transport != PSX_NET_TRANSPORT_LAN)
    std::fprintf(stderr, "psx_netplay: server input relay - LAN transport to %s\n", cfg.peer);

  RnetSessionConfig sc = {};
  sc.slot_count = uint8_t(seats);
  sc.local_slot = uint8_t(slot);
  sc.wire_id = uint8_t(relay_slot);
  sc.input_delay = uint8_t(delay);
  sc.redundancy = 3;
  sc.session_id = session_id;
  sc.magic = RNET_MAGIC;
  sc.slot_mask = occupied;
  RnetSessionCallbacks cb = {};
  cb.sample_local = host_sample_local;
  cb.publish = host_publish;
  cb.user = &g_np;
  if (decision == 1) cb.signal_out = host_on_signal;
  RnetSession* s = rnet_session_create(&sc, &cb);
  if (!s) {
    if (decision == 2) psx_netplay_ice_stash_discard();
    return -2;
  }
  NpIceFacts ice{};
  if (decision == 1) {
    const int rc = np_ice_start_plain(s, &cfg, !cfg.spectator && slot == 0, &ice);
    if (rc != 0) {
      rnet_session_destroy(s);
      return rc;
    }
  } else if (decision == 2) {
    const int rc = np_ice_start_host_relay(s, &cfg, seats, slot, g_np_port_of_slot, g_np_port_map_valid,
                                           g_np_host_spectates, &ice);
    if (rc != 0) {
      rnet_session_destroy(s);
      return rc;
    }
  } else {
    const bool dial = cfg.peer[0] || seats == 2 || slot != 0;
    if ((dial ? rnet_session_start_lan(s, cfg.bind, cfg.peer) : rnet_session_start_lan_hub(s, cfg.bind)) != 0) {
      rnet_session_destroy(s);
      return -3;
    }
  }

  // Common tail.
  copy_text(g_np_diag_arch, sizeof g_np_diag_arch,
            cfg.relay_via_ice       ? "ice_host_relay"
            : cfg.force_input_relay ? "server_relay"
            : seats == 2            ? "p2p"
                                    : "host_relay");
  g_np_diag_configured = 1;
  g_np_diag_player_count = cfg.player_count > 0 ? cfg.player_count : seats;
  g_np_diag_max_players = seats;
  session_host_force_sw_gpu();
  g_np.session = s;
  g_np.active = 1;
  rnet_hc_reset(&g_np.hc);
  s_desync = {};
  s_limit = {};
  psx_netplay_rb_set_tick_limit(0);
  g_np.rollback = cfg.rollback;
  g_np.seats = seats;
  g_np.local_slot = slot;
  g_np.spectator = cfg.spectator ? 1 : 0;
  g_np.host_spectates = g_np_host_spectates;
  uint32_t remote = occupied & ~(slot < 32 ? 1u << slot : 0) & all_seats;
  int bits = __builtin_popcount(remote);
  rnet_hc_set_peer_mask(&g_np.hc, bits >= 2 ? remote : 0);
  g_np_peer_seats = remote;

  if (g_np_host_spectates) {
    int count = seats - 1;
    if (g_np_port_map_valid) {
      int p = -1;
      for (int i = 0; i < seats && i < kMaxSeats; ++i)
        if (g_np_port_of_slot[i] > p) p = g_np_port_of_slot[i];
      count = p + 1;
    }
    std::fprintf(stderr,
                 "kelvane: HOST SPECTATES - slot 0 runs the match with a muted pad; %d pad port(s) at session slot - "
                 "1\n",
                 count);
  }
  if (cfg.spectator)
    std::fprintf(stderr, "kelvane: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no "
                 "input\n",
                 seats, unsigned(relay_slot));
  g_np.input_player = input_player;
  g_np.input_delay = delay;
  g_np.prediction = cfg.prediction < 2 ? 2 : cfg.prediction > 16 ? 16 : cfg.prediction;
  rnet_ih_reset(&g_np.hist, seats);
  const char* force_turn = std::getenv("PSX_NET_FORCE_TURN");
  g_np.relay_only = force_turn && !std::strcmp(force_turn, "1")   ? 1
                    : force_turn && !std::strcmp(force_turn, "0") ? 0
                                                                  : cfg.force_turn ? 1 : 0;
  RnetSchedBind sched = {};
  sched.session = &g_np.session;
  sched.delay = &g_np.input_delay;
  sched.prediction = &g_np.prediction;
  sched.local_slot = &g_np.local_slot;
  sched.relay_only = g_np.relay_only;
  np_sched_bind(&sched);
  savestate_get_integrity(&g_np.integrity[0], &g_np.integrity[1]);
  if (cfg.rollback) start_rollback_host();

  int tap = 0;
  if (g_np_port_map_valid) {
    int p = -1;
    for (int i = 0; i < seats && i < kMaxSeats; ++i)
      if (g_np_port_of_slot[i] > p) p = g_np_port_of_slot[i];
    tap = p > 1;
  } else {
    tap = g_np_host_spectates ? seats >= 4 : seats >= 3;
  }
  sio_set_multitap(tap);

  g_np.have_staged = g_np.have_live = g_np.staged_this_tick = g_np.admitted = 0;
  g_np.frames = 0;
  g_np.stalls = 0;
  g_np.guest_memcard = cfg.guest_memcard;
  g_np.server_input_relay = cfg.force_input_relay;
  g_np.session_id = session_id;
  g_np.is_host = slot == 0;
  ++g_np.generation;
  np_diag_close_file();
  copy_text(g_np.bind, sizeof g_np.bind, cfg.bind);
  copy_text(g_np.peer, sizeof g_np.peer, cfg.peer);
  g_np.ice = ice;
  g_np.connection = "direct_ip";
  g_np.lobby_url[0] = g_np.room_id[0] = 0;
  if (ice.plain_ice && in_room) {
    g_np.connection = "hosted_lobby";
    copy_text(g_np.lobby_url, sizeof g_np.lobby_url, session_lobby_default_url());
    copy_text(g_np.room_id, sizeof g_np.room_id, join ? join->lobby_id : "");
    g_np.is_host = session_lobby_is_host() ? 1 : 0;
  }
  int canon = seats < 2 ? 2 : seats > 4 ? 4 : seats;
  sio_netplay_canonicalize_session_pads(canon);
  const bool online = ice.plain_ice || ice.ice_hub;
  std::fprintf(stderr,
               "psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
               "force_turn=%d bind=%s peer=%s\n",
               ice.ice_hub ? "ice_hub" : ice.plain_ice ? "ice" : "lan", slot, input_player, session_id,
               unsigned(delay), cfg.force_input_relay, cfg.force_turn, cfg.bind, online ? "(ice)" : cfg.peer);
  const NpSyncStart sync = {g_np.is_host, slot, cfg.guest_memcard,
                            np_sync_designated_seat(g_np_port_of_slot, g_np_port_map_valid, g_np_host_spectates)};
  np_sync_begin(&sync);
  return 0;
}

void psx_netplay_shutdown() {
  np_sync_end();
  psx_netplay_rb_shutdown();
  psx_netplay_rb_bind(nullptr);
  np_sched_bind(nullptr);
  if (g_np.session) {
    rnet_session_send_bye(g_np.session);
    rnet_session_destroy(g_np.session);
  }
  for (int i = 0; i < kMaxSeats; ++i) g_np_port_of_slot[i] = -1;
  g_np_port_map_valid = 0;
  g_np_host_spectates = 0;
  g_np_peer_seats = 0;
  psx_netplay_ice_stash_discard();
  g_np = PsxNetplayState{};
  rnet_hc_reset(&g_np.hc);
  psx_netplay_cold_reset();
}

void psx_netplay_cold_reset() {
  forget_timeline();
  psx_netplay_rb_cold_reset();
  overlay_loader_clear_lazy_miss();
  psx_irq_clear_resume_latches();
}

void psx_netplay_bind_cpu(CPUState* cpu) { g_np_cpu = cpu; }

void np_sync_clear_starvation() { clear_starvation(); }

namespace {

// Every peer restarts its input stream from the loaded tick with the same
// first inputs, and forgets what it knew of the pre-load timeline.
void commit_load_now() {
  rnet_session_set_input_send_suppress(g_np.session, 1);
  rnet_session_hard_resync(g_np.session);
  PsxNetPad pad = g_np.have_staged ? g_np.staged : kNeutralPad;
  psx_netplay_normalize_pad(&pad);
  static_assert(sizeof(PsxNetPad) == 8, "the delay window is primed with 8-byte pads");
  rnet_session_prime_delay_inputs(g_np.session, &pad, int(sizeof pad));
  g_np.staged = pad;
  g_np.have_staged = 1;
  rnet_hc_reset(&g_np.hc);
  forget_timeline();
  g_np.admitted = 0;
  if (rollback()) {
    // The rollback host's snapshots, episodes and input rows belong to the
    // timeline before the load, whose ticks the new one counts again.
    rnet_ih_reset(&g_np.hist, g_np.seats);
    psx_netplay_rb_restart_after_load();
    np_sched_reset_session();
    psx_netplay_rb_clear_fmv_desync_hold("netplay load sync");
  }
}

}  // namespace

// The session is pumped while the guest runs a tick too, so the barrier can
// commit in the middle of one (the load applies early in its tick). That
// tick belongs to the timeline before the load: its end commits and advances
// it as any tick's. Restarted under it, the new timeline would be advanced
// past its first tick, whose inputs the priming holds, and the admission
// would never find a local input for the tick `delay` ticks on.
void np_sync_commit_load() {
  if (!g_np.session) return;
  if (g_np.admitted || g_np.live_ran) {
    g_np.load_commit_due = 1;
    return;
  }
  commit_load_now();
}

// ---- per frame ------------------------------------------------------------------------

void psx_netplay_pump() {
  if (!active()) return;
  if (resimulating()) {
    // A replay runs many ticks per frame: only what keeps the link alive.
    rnet_session_pump(g_np.session);
    drain_peer_frame_commits();
    psx_netplay_rb_poll_replay_stall();
    return;
  }
  pump_session();
  psx_netplay_diag_tick();
}

void psx_netplay_stage_local(const PsxNetPad* pad) {
  if (!pad) {
    g_np.have_staged = g_np.have_live = 0;
    return;
  }
  PsxNetPad p = g_np.host_spectates ? kMutedPad : *pad;
  psx_netplay_normalize_pad(&p);
  const uint16_t before = g_np.have_live ? g_np.live.buttons : 0xFFFF;
  if (active() && before != p.buttons) np_pad_log_edge("local", g_np.local_slot, sim_tick(), before, p.buttons);
  g_np.live = p;
  g_np.have_live = 1;
  if (active() && rnet_session_is_running(g_np.session)) {
    const uint32_t tick = sim_tick();
    if (g_np.staged_this_tick && g_np.staged_tick == tick) return;
    psx_start_bisect_log("stage", int(tick), -1, !(p.buttons & 0x0008), -1, -1, 0, 0, 0);
    g_np.staged = p;
    g_np.have_staged = 1;
    g_np.staged_this_tick = 1;
    g_np.staged_tick = tick;
    return;
  }
  g_np.staged = p;
  g_np.have_staged = 1;
}

int psx_netplay_needs_local_sample() {
  if (!active()) return 0;
  if (rnet_session_is_running(g_np.session) && g_np.staged_this_tick) return g_np.staged_tick != sim_tick();
  return 1;
}

int psx_netplay_live_pad_buttons(uint16_t* out) {
  if (!out) return 0;
  *out = g_np.have_live ? g_np.live.buttons : 0xFFFF;
  return g_np.have_live ? 1 : 0;
}

namespace {

// The frame's pump can end the timeline this tick ran in: a peer's abort
// or refusal queues a live realignment, which sets the session to the
// tick after the realignment's (as a pump while the guest ran may have
// done already). The tick that just ran then belongs to the timeline left
// behind: no commit or snapshot of it, and no advance (the next tick to
// run is the one the realignment set).
bool pump_realigns() {
  const uint32_t before = psx_netplay_rb_realigns_queued();
  psx_netplay_rb_pump();
  return psx_netplay_rb_realigns_queued() != before;
}

}  // namespace

void psx_netplay_finish_frame() {
  if (!active()) return;
  const uint32_t tick = sim_tick();
  // A live tick stays one to its end, though an episode may have begun
  // while it ran: its commit waits on its guesses as any live tick's, and
  // the session advances past it (the episode's replay sets its own tick).
  const bool live = g_np.live_ran != 0;
  if (resimulating() && !live) {
    rnet_session_pump(g_np.session);
    if (rnet_session_is_running(g_np.session)) np_rollback_reconcile_wire();
    np_rb_produce_local_tip_for_sim(tick);
    const bool realigned = pump_realigns();
    psx_netplay_rb_ownership_step();
    psx_netplay_rb_finish_frame();
    if (!realigned) emit_frame_commit(tick, true);
    if (np_cd_bisect_due(tick)) np_cd_bisect_tick(tick, g_np_cpu);
    drain_peer_frame_commits();
  } else if (g_np.admitted || live) {
    // A realignment queued while the tick ran.
    bool realigned = live && psx_netplay_rb_realigns_queued() != g_np.live_realigns;
    if (!realigned) {
      np_test_vram_poke(tick);
      np_test_ram_poke(tick);
      np_test_kill_at(tick);
      np_test_slow_at(tick);
      np_test_slow_frame(tick);
      emit_frame_commit(tick, false);
      if (np_cd_bisect_due(tick)) np_cd_bisect_tick(tick, g_np_cpu);
    }
    if (rollback()) {
      if (rnet_session_is_running(g_np.session) && psx_netplay_rb_tip_holding()) np_rollback_reconcile_wire();
      realigned = pump_realigns() || realigned;
      // An episode that began while the tick ran keeps the snapshots of
      // its own replay: a live state saved now would pass for one of them.
      if (!realigned && !resimulating()) {
        psx_netplay_rb_request_snap(tick);
        det_selftest(tick);
      }
      if (g_np_cpu) psx_netplay_rb_poll(g_np_cpu, psx_netplay_snap_resume_hint(g_np_cpu));
    }
    if (!realigned) rnet_session_advance(g_np.session);
    if (rollback()) np_sched_sync_delay_from_session();
  }
  g_np.live_ran = 0;
  ++g_np.frames;
  g_np.admitted = 0;
  if (g_np.load_commit_due) {
    g_np.load_commit_due = 0;
    commit_load_now();
  }
}

int psx_netplay_poll_admit() {
  if (!active()) return 1;
  const bool content_ok = pump_session();
  psx_netplay_diag_tick();
  if (!rnet_session_is_running(g_np.session)) {
    int canon = g_np.seats < 2 ? 2 : g_np.seats > 4 ? 4 : g_np.seats;
    sio_netplay_canonicalize_session_pads(canon);
    clear_starvation();
    return 0;
  }
  if (!content_ok) {
    np_sched_set_admit_stall(s_content.mismatch ? "content_mismatch" : "content_agreement");
    return 0;
  }
  // Cards not yet identical, or a save or load holding the tick.
  if (rollback() && !g_np.admitted && np_sync_settle_first()) {
    const int settling = barrier_settle_rollback();
    if (settling >= 0) return settling;
  } else if (!np_sync_settle_first()) {
    s_settle = {};  // the next barrier settles anew
  }
  int held = 0;
  const int sync = g_np.admitted ? 0 : np_sync_gate(&held);
  if (sync == NP_SYNC_SESSION_ADMIT) {
    clear_starvation();
    // A rollback barrier's lockstep keeps the input history whole: an
    // episode after the barrier replays these ticks from it.
    if (rollback()) return confirmed_tick_rows("barrier_lockstep_rb", "barrier_prepare_tip");
    return try_session_admit();
  }
  if (sync == NP_SYNC_LOAD_ROWS) return load_tick_rows();
  if (sync) {
    if (held)
      note_live_admitted();
    else
      force_session_pads_connected(g_np.seats);
    return held;
  }
  if (rollback()) {
    if (rb_episode_admits()) return rb_episode_admit();
    if (g_np.admitted) return 1;
    if (s_limit.limit && sim_tick() >= s_limit.limit) {
      np_sched_set_admit_stall("frame_limit");
      return 0;
    }
    return np_try_admit_rollback();
  }
  if (g_np.admitted) return 1;
  return delay_sync_admit();
}

void psx_netplay_release_pads() {
  int canon = g_np.seats < 2 ? 2 : g_np.seats > 4 ? 4 : g_np.seats;
  sio_netplay_canonicalize_session_pads(canon);
}

int psx_netplay_content_note(uint32_t magic, uint32_t w0, uint32_t w1, uint32_t agreed, uint8_t slot, uint8_t kind,
                             uint8_t part) {
  if (!s_content.present || kind != kContentKind || magic != kContentMagic) return 0;
  if (slot > 8 || slot == s_content.local_slot || !(s_content.expected_mask & (1u << slot))) return 1;
  if (s_content.mismatch) return 1;  // the verdict stands for the match
  const int i = part & 3;
  const uint8_t bit = uint8_t(1u << i);
  if (!(part & 0x80) && w0 == s_content.words[2 * i] && w1 == s_content.words[2 * i + 1]) {
    s_content.parts[slot] |= bit;
    s_content.odd[slot] &= uint8_t(~bit);
    if (!s_content.odd[slot]) s_content.odd_count[slot] = 0;
    if (s_content.parts[slot] == 0x0F) s_content.agreed_mask |= 1u << slot;
    if ((agreed & s_content.expected_mask) == s_content.expected_mask) s_content.seen_all_mask |= 1u << slot;
    return 1;
  }
  // Content never changes during a match: a seat that matched this part (or
  // every part) cannot disagree about it later. What says so was not sent
  // by that seat's program.
  if ((s_content.parts[slot] & bit) || s_content.parts[slot] == 0x0F) {
    ++s_content.dropped;
    if (!s_content.dropped_logged) {
      s_content.dropped_logged = 1;
      std::fprintf(stderr,
                   "kelvane: netplay content message from seat %u dropped: it contradicts the content that seat "
                   "already matched (forged or replayed)\n",
                   unsigned(slot));
    }
    return 1;
  }
  // Asked again: while the agreement is incomplete both sides repeat their
  // identities every 100 ms. Only a disagreement that outlasts that, with no
  // matching message between, is believed.
  const uint64_t now = rnet_os_monotonic_ms();
  if (!s_content.odd[slot]) s_content.odd_since_ms[slot] = now;
  s_content.odd[slot] |= bit;
  ++s_content.odd_count[slot];
  if (!s_content.odd_logged) {
    s_content.odd_logged = 1;
    std::fprintf(stderr, "kelvane: netplay content of seat %u differs (part %d%s); asking again\n", unsigned(slot), i,
                 (part & 0x80) ? ", the seat saw a difference" : "");
  }
  if (s_content.odd_count[slot] < kContentVerdictMessages || now - s_content.odd_since_ms[slot] < kContentVerdictMs)
    return 1;
  s_content.mismatch = 1;
  if (!s_content_mismatch_logged) {
    s_content_mismatch_logged = 1;
    std::fprintf(stderr,
                 "kelvane: LAN content differs between peers; choose matching mods, options and media before "
                 "restarting.\n");
  }
  return 1;
}

int psx_netplay_content_words(uint32_t out[8]) {
  if (!s_content.present || !out) return 0;
  std::memcpy(out, s_content.words, sizeof s_content.words);
  return 1;
}

int psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* tick_out, int32_t* lead_out) {
  if (tick_out) *tick_out = 0;
  if (lead_out) *lead_out = 0;
  const char* tag = "inactive";
  if (active()) {
    RnetSessionStats st;
    rnet_session_get_stats(g_np.session, &st);
    tag = rnet_admit_stall_name(st.last_stall_reason);
    static char sync_tag[32];
    const char* sync = np_sync_wait_tag(sync_tag, sizeof sync_tag);
    if (s_content.present && s_content.mismatch) {
      tag = "content_mismatch";
    } else if (s_content.present && !content_complete()) {
      tag = "content_agreement";
    } else if (sync) {
      tag = sync;
    } else if (rollback() && psx_netplay_rb_active()) {
      static const char* const kPhase[] = {"rb_live",   "rb_seal",   "rb_baseline", "rb_replay",
                                           "rb_verify", "rb_commit", "rb_abort"};
      static char other[24];
      const uint32_t ph = psx_netplay_rb_phase();
      if (ph <= 6) {
        tag = kPhase[ph];
      } else {
        std::snprintf(other, sizeof other, "rb_phase_%u", ph);
        tag = other;
      }
    } else if (rollback() && np_sched_admit_stall_tag() && np_sched_admit_stall_tag()[0]) {
      tag = np_sched_admit_stall_tag();
    }
    if (tick_out) *tick_out = st.sim_tick;
    if (lead_out) *lead_out = int32_t(st.remote_lead);
  }
  if (buf && size) std::snprintf(buf, size, "%s", tag);
  return 1;
}

int psx_netplay_link_diag(char* buf, size_t size) {
  if (!buf || !size) return 0;
  if (!active()) {
    std::snprintf(buf, size, "inactive");
    return 0;
  }
  RnetSessionStats st;
  rnet_session_get_stats(g_np.session, &st);
  static const char* const kIce[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  auto text = [](const char* a, const char* b) { return a[0] ? a : b[0] ? b : "-"; };
  std::snprintf(buf, size, "ice=%s path=%s local=%s remote=%s rx=%u recv_drops=%u rx_age_ms=%llu",
                st.ice_state < 6 ? kIce[st.ice_state] : "?", st.path[0] ? st.path : "-",
                text(st.local_addr, g_np.bind), text(st.remote_addr, g_np.peer), st.datagrams_accepted,
                st.ice_recv_drops, (unsigned long long)st.ms_since_last_datagram);
  return 1;
}

int psx_netplay_catchup_budget() {
  if (!active() || psx_start_bisect_no_catchup()) return 0;
  if (rollback() && (psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_sticky())) return 0;
  static int cap = -1;
  if (cap < 0) cap = env_whole("PSX_NET_CATCHUP_CAP", 0, 1, 64);
  if (cap <= 0) return 0;
  int burst = g_starv.burst < 0 ? 0 : g_starv.burst;
  int lead = psx_netplay_remote_lead() - psx_netplay_input_delay();
  int want = burst > lead ? burst : lead;
  return want < cap ? (want < 0 ? 0 : want) : cap;
}

int psx_netplay_catchup_consume_frame() {
  if (g_starv.burst > 0) --g_starv.burst;
  return g_starv.burst;
}

// ---- local view -------------------------------------------------------------------------

uint32_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (!g_np.active) return 0;
  if (!g_np.session) return 1;
  const uint32_t now = sim_tick();
  if (!w || !h || x + w > 1024 || y + h > 512) return now;
  if (s_local_view.valid && s_local_view.tick - now - 1 < 64) return s_local_view.tick;
  s_local_view = {x, y, w, h, now, 1};
  return now;
}

void psx_netplay_local_view_clear() { s_local_view = {}; }

int psx_netplay_local_view(uint32_t dw, uint32_t dh, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
  if (!active() || !s_local_view.valid || s_shed.on) return 0;
  const uint32_t now = sim_tick();
  const uint32_t behind = now - s_local_view.tick, ahead = s_local_view.tick - now;
  if (behind > 8 && ahead > 64) return 0;
  if (s_local_view.x + s_local_view.w > dw || s_local_view.y + s_local_view.h > dh) return 0;
  if (x) *x = s_local_view.x;
  if (y) *y = s_local_view.y;
  if (w) *w = s_local_view.w;
  if (h) *h = s_local_view.h;
  return 1;
}

// A peer that fell behind shows the picture every peer has in common rather
// than its own view, which it would present late; it shows its own again
// once it caught up, and not before a 60-tick hold has passed, so it does
// not flip every frame. PSX_NET_LOCAL_VIEW_SHED=0 keeps the own view.
int psx_netplay_local_view_shed() {
  static int enabled = -1;
  if (enabled < 0) {
    const char* v = std::getenv("PSX_NET_LOCAL_VIEW_SHED");
    enabled = !(v && v[0] == '0');
  }
  if (!enabled || !active()) return 0;
  const uint32_t now = sim_tick();
  const int delay = psx_netplay_input_delay();
  const int lead = psx_netplay_remote_lead() - delay;
  const int was = s_shed.on;
  if (lead >= 4) {
    s_shed.on = 1;
    s_shed.hold = now + 60;
  } else if (s_shed.on) {
    if (lead < 2 && int32_t(now - s_shed.hold) >= 0) s_shed.on = 0;
    else if (int32_t(s_shed.hold - now) < 0 || s_shed.hold - now > 120) s_shed.hold = now + 60;
  }
  if (s_shed.on) ++s_shed.checks;
  if (s_shed.on != was)
    std::fprintf(stderr, "kelvane: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                 s_shed.on ? "SHED: this peer is behind, presenting the shared frame" : "restored: caught up", now,
                 lead + delay, delay, (unsigned long long)s_shed.checks);
  return s_shed.on;
}

// ---- queries ------------------------------------------------------------------------------

static int (*s_test_active)() = nullptr;
static int (*s_test_host)() = nullptr;
int psx_netplay_active() { return active() || (s_test_active && s_test_active()) ? 1 : 0; }
void psx_netplay_test_override(int (*active_fn)(), int (*host_fn)()) {
  s_test_active = active_fn;
  s_test_host = host_fn;
}
int psx_netplay_is_running() { return active() && rnet_session_is_running(g_np.session) ? 1 : 0; }
int psx_netplay_is_host() {
  if (active()) return g_np.local_slot == 0 ? 1 : 0;
  return s_test_host && s_test_host() ? 1 : 0;
}
int psx_netplay_is_spectator() { return g_np.session && g_np.spectator ? 1 : 0; }
int psx_netplay_host_spectates() { return g_np.session && g_np.host_spectates ? 1 : 0; }
int psx_netplay_local_slot() { return active() ? g_np.local_slot : -1; }

int psx_netplay_local_port() {
  if (!active() || g_np.spectator || g_np.local_slot > 4) return -1;
  return port_of_seat(g_np.local_slot);
}

int psx_netplay_input_player() { return active() ? g_np.input_player : 0; }
uint32_t psx_netplay_sim_tick() { return sim_tick(); }
int psx_netplay_prediction_window() { return active() ? prediction_window() : 0; }
int psx_netplay_seat_count() { return active() ? g_np.seats : 0; }
uint32_t psx_netplay_peer_seats() { return active() ? g_np_peer_seats : 0; }

int psx_netplay_sim_pad(int seat, PsxNetPad* out) {
  if (!active() || seat < 0 || seat >= g_np.seats || seat >= kMaxSeats || !out) return 0;
  const SimPadEntry& e = s_sim_pad_cache[seat];
  if (!e.have || e.tick != sim_tick()) return 0;
  *out = e.pad;
  return 1;
}

int psx_netplay_rollback_mode() { return active() && g_np.rollback ? 1 : 0; }
int psx_netplay_is_resimulating() { return active() && resimulating() ? 1 : 0; }

void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc) {
  if (!active() || !rollback()) return;
  psx_netplay_rb_poll(cpu, pc);
  psx_netplay_rb_flush_resume();
}

uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu) {
  const uint32_t irq = psx_compiled_irq_resume_pc();
  if (psx_is_dispatchable(irq)) return irq;
  const uint32_t check = psx_last_irq_check_pc();
  if (psx_is_dispatchable(check)) return check;
  return cpu ? cpu->pc : 0;
}

int psx_netplay_live_realign_admit() {
  if (!active() || !rollback() || g_np.admitted) return 1;
  return np_try_admit_rollback();
}

int psx_netplay_hash_confirm_through(uint32_t tick) {
  return active() && rnet_hc_confirm_through(&g_np.hc, tick) ? 1 : 0;
}

void psx_netplay_hc_fork_recovery_restart() {
  const uint32_t sim = sim_tick();
  s_fork.first_seen = s_fork.last_attempt = sim;
  s_fork.attempted = 1;
  std::fprintf(stderr, "kelvane: rb hc-fork recovery restart (sim=%u — fresh persist)\n", sim);
}

void psx_netplay_hc_fork_recovery_clear() {
  s_fork.attempted = 0;
  s_fork.first_seen = s_fork.last_attempt = 0;
}

RnetInputHist* psx_netplay_input_history() { return &g_np.hist; }
RnetHashConfirm* psx_netplay_hash_confirm() { return &g_np.hc; }

// Every snapshot load of a rollback match: a load below a kept correction
// runs its tick again, one at or above it restores what ran on the guess.
// The held commits of ticks past the load belong to the timeline it left:
// those ticks run again, and a tick that runs again while the tip is held
// commits nothing, so an old commit kept would go out once its guess was
// confirmed, though the state it names came from the wrong ticks before it.
// A snapshot carries no host pad words: the ports still hold the pads of
// the tick this peer ran when the load came (a live realignment at the
// safe-point poll lands in the middle of one), and each peer realigns from
// another tick. The loaded machine's next tick is admitted afresh, its own
// pads on the ports, before the guest resumes.
void np_rb_note_snapshot_loaded(uint32_t tick) {
  g_np.admitted = 0;
  if (s_deferred.valid) s_deferred.rerun = tick < s_deferred.tick ? 1 : 0;
  for (const HeldCommit& h : s_held)
    if (h.valid && h.tick > tick) held_drop(h.tick);
}

void np_emit_frame_commit(uint32_t tick) {
  if (active()) emit_frame_commit(tick, resimulating());
}

uint32_t psx_netplay_resolved_through() { return active() ? rnet_hc_resolved_through(&g_np.hc) : 0; }

int psx_netplay_remote_lead() {
  if (!active()) return 0;
  RnetSessionStats st;
  rnet_session_get_stats(g_np.session, &st);
  return int32_t(st.remote_lead);
}

int psx_netplay_input_delay() {
  if (!active()) return 2;
  RnetSessionStats st;
  rnet_session_get_stats(g_np.session, &st);
  return st.committed_delay ? st.committed_delay : 2;
}

int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_digest, uint32_t* remote_digest) {
  if (!active()) return 0;
  if (rnet_session_input_desync(g_np.session, tick, local_digest, remote_digest)) return 1;
  return psx_netplay_state_desync(tick, local_digest, remote_digest, nullptr);
}

int psx_netplay_state_desync(uint32_t* tick, uint32_t* local_digest, uint32_t* peer_digest, const char** why) {
  if (!active() || !s_desync.valid) return 0;
  if (tick) *tick = s_desync.tick;
  if (local_digest) *local_digest = s_desync.local;
  if (peer_digest) *peer_digest = s_desync.peer;
  if (why) *why = s_desync.why;
  return 1;
}

void psx_netplay_report_state_desync(uint32_t tick, uint32_t local_digest, uint32_t peer_digest, const char* why) {
  if (!active() || s_desync.valid) return;
  s_desync = {1, tick, local_digest, peer_digest, why ? why : "?"};
  std::fprintf(stderr, "kelvane: netplay DESYNC tick=%u local=%08x peer=%08x — %s; the match cannot go on\n", tick,
               local_digest, peer_digest, s_desync.why);
}

int psx_netplay_peer_disconnected(uint32_t timeout_ms) {
  if (!active()) return 0;
  return rnet_session_peer_disconnected(g_np.session, timeout_ms);
}

uint32_t psx_netplay_disconnected_peers(uint32_t timeout_ms) {
  if (!active()) return 0;
  return rnet_session_disconnected_peers(g_np.session, timeout_ms);
}

int psx_netplay_set_tick_limit(uint32_t limit) {
  if (!active() || !rollback()) return 0;
  if (s_limit.limit != limit) {
    s_limit = {};
    s_limit.limit = limit;
    psx_netplay_rb_set_tick_limit(limit);
  }
  return limit ? 1 : 0;
}

namespace {

// Whether a remote pad of a tick from `from` through `last` is still a guess.
bool predicted_through(uint32_t from, uint32_t last) {
  for (uint32_t t = from; t <= last; ++t)
    if (tick_predicted(t)) return true;
  return false;
}

bool held_commit(uint32_t tick) {
  const HeldCommit& h = s_held[tick % kRingTicks];
  return h.valid && h.tick == tick;
}

}  // namespace

int psx_netplay_limit_settled(uint32_t* waiting) {
  if (waiting) *waiting = 0;
  if (!active() || !s_limit.limit || sim_tick() < s_limit.limit) return 0;
  const uint32_t last = s_limit.limit - 1;
  const uint64_t now = rnet_os_monotonic_ms();
  if (!s_limit.since_ms) {
    s_limit.since_ms = now ? now : 1;
    std::fprintf(stderr, "kelvane: netplay at the frame limit: waiting until tick %u is final on every seat\n", last);
  }
  // A movie frame's state publishes no digest before the movie's own
  // agreement, and the movie runs in lockstep: nothing to wait for.
  if (gpu_display_is_depth24() && mdec_recently_active(8)) {
    if (!s_limit.ended)
      std::fprintf(stderr, "kelvane: netplay end at the frame limit: tick %u is a movie's, not waited for\n", last);
    s_limit.ended = 1;
    return 1;
  }
  // This seat's last tick is final once it ran live on every seat's real
  // pads (the 64 ticks before it too) and nothing is about to run it again.
  const uint32_t from = last >= 63 ? last - 63 : 0;
  if (resimulating() || psx_netplay_rb_active() || psx_netplay_rb_load_pending() || psx_netplay_rb_tip_holding() ||
      s_deferred.valid || held_commit(last) || predicted_through(from, last)) {
    s_limit.differ_since_ms = 0;  // a repair under way: its states count from its end
    return 0;
  }
  // A tick that ran while a tip was held published no digest; the held tip
  // committed since, and the machine still stands at the end of that tick.
  if (!s_limit.have_mine && sim_tick() == s_limit.limit) emit_frame_commit(last, false);
  if (!s_limit.have_mine) return 0;
  const uint32_t mine = s_limit.mine;
  if (now - s_limit.resent_ms >= kLimitResendMs) {
    s_limit.resent_ms = now;
    rnet_session_send_rb_frame_commit(g_np.session, last, mine);
  }
  // Every other seat reported the same state of it (so it holds it as
  // final too: a seat publishes a tick's digest only once its pads are
  // real), or said goodbye, which a seat says at the limit only after that.
  uint32_t wait = 0;
  int differing = -1;  // the first seat that reported another state
  for (int seat = 0; seat < int(RNET_SEATS); ++seat) {
    if (!((g_np_peer_seats >> seat) & 1u) || rnet_session_peer_gone(g_np.session, seat)) continue;
    const bool reported = (s_limit.reported >> seat) & 1u;
    if (reported && s_limit.theirs[seat] == mine) continue;
    wait |= 1u << seat;
    if (reported && differing < 0) differing = seat;
  }
  if (waiting) *waiting = wait;
  // Two final states of one tick that stay apart are a divergence no repair
  // mended: the match ends saying so, never as if the games agreed.
  if (differing < 0) {
    s_limit.differ_since_ms = 0;
  } else if (!s_limit.differ_since_ms) {
    s_limit.differ_since_ms = now ? now : 1;
  } else if (now - s_limit.differ_since_ms >= kLimitDivergeMs) {
    psx_netplay_report_state_desync(last, mine, s_limit.theirs[differing],
                                    "the last tick's states differ at the frame limit");
    return 0;
  }
  if (wait) return 0;
  if (!s_limit.ended) {
    s_limit.ended = 1;
    // The last word before the goodbye: a seat still waiting takes either.
    rnet_session_send_rb_frame_commit(g_np.session, last, mine);
    std::fprintf(stderr, "kelvane: netplay end at the frame limit: tick %u is final on every seat (core=%08x, %llu ms)\n",
                 last, mine, (unsigned long long)(now - s_limit.since_ms));
  }
  return 1;
}

uint32_t psx_netplay_hub_linger(uint32_t cap_ms) {
  if (!active() || !g_np.is_host || !rnet_session_is_running(g_np.session)) return 0;
  const uint32_t guests = g_np_peer_seats;
  if (__builtin_popcount(guests) < 2) return 0;
  const uint32_t silence = psx_netplay_running_liveness_timeout_ms();
  const uint64_t start = rnet_os_monotonic_ms();
  uint64_t now = start;
  while ((rnet_session_disconnected_peers(g_np.session, silence) & guests) != guests && now - start < cap_ms) {
    psx_netplay_pump();
    rnet_session_wait_recv(g_np.session, 2);
    now = rnet_os_monotonic_ms();
  }
  const uint32_t staying = guests & ~rnet_session_disconnected_peers(g_np.session, silence);
  std::fprintf(stderr, "kelvane: netplay end: the host relayed for its guests %llu ms after its last tick%s\n",
               (unsigned long long)(now - start), staying ? " (some never left: the wait's limit)" : "");
  return uint32_t(now - start);
}

int psx_netplay_departure_text(uint32_t mask, char* buf, size_t size) {
  if (!buf || !size) return 0;
  buf[0] = 0;
  if (!active()) return 0;
  size_t at = 0;
  int n = 0;
  for (int seat = 0; seat < 8 && at < size; ++seat) {
    if (!((mask >> seat) & 1u)) continue;
    const char* sep = n++ ? ", " : "";
    const int64_t age = rnet_session_peer_rx_age_ms(g_np.session, seat);
    int w = rnet_session_peer_gone(g_np.session, seat)
                ? std::snprintf(buf + at, size - at, "%sseat %d said goodbye", sep, seat)
            : age < 0 ? std::snprintf(buf + at, size - at, "%sseat %d was never heard", sep, seat)
                      : std::snprintf(buf + at, size - at, "%sseat %d silent for %lld ms", sep, seat, (long long)age);
    if (w < 0) break;
    at += size_t(w);
  }
  if (at >= size) buf[size - 1] = 0;
  return n;
}

void psx_netplay_touch_peer_liveness() {
  if (g_np.session) rnet_session_touch_peer_liveness(g_np.session);
}

int psx_netplay_wait_recv(int ms) {
  if (!g_np.session) return g_np.active;
  return rnet_session_wait_recv(g_np.session, ms);
}

// A live peer talks while it waits (its inputs every few milliseconds, a
// keep-alive while a transfer holds them), whatever holds the match: at the
// boot gates, frozen at its prediction limit or in the first ticks. A seat
// silent this long has left, in every mode.
uint32_t psx_netplay_running_liveness_timeout_ms() {
  if (!active()) return 1500;
  static int ms = -1;
  if (ms < 0) {
    const char* v = std::getenv("PSX_NET_LIVENESS_MS");
    long n = v && *v ? std::strtol(v, nullptr, 10) : 0;
    ms = n >= 500 && n <= 60000 ? int(n) : 1500;
  }
  return uint32_t(ms);
}

const char* psx_netplay_transport_name() {
  if (!active()) return "none";
  return g_np.ice.ice_hub ? "ice_hub" : g_np.ice.plain_ice ? "ice" : "lan";
}

int psx_netplay_ice_failed() {
  return active() && g_np.ice.plain_ice && rnet_session_ice_state(g_np.session) == RNET_ICE_FAILED ? 1 : 0;
}

int psx_netplay_diag_snapshot(char* arch, size_t size, int* seats, int* players) {
  if (arch && size) std::snprintf(arch, size, "%s", g_np_diag_arch);
  if (seats) *seats = g_np_diag_max_players;
  if (players) *players = g_np_diag_player_count;
  return g_np_diag_configured;
}

uint32_t psx_netplay_stall_count() { return active() ? g_np.stalls : 0; }
RnetSession* psx_netplay_session() { return g_np.session; }

int psx_netplay_diag_facts(PsxNetplayDiagFacts* out) {
  if (!out || !active()) return 0;
  *out = {};
  out->slot = g_np.local_slot;
  out->is_host = g_np.is_host;
  out->input_delay = g_np.input_delay;
  out->force_input_relay = g_np.server_input_relay;
  out->session_id = g_np.session_id;
  out->generation = g_np.generation;
  out->frames_finished = g_np.frames;
  out->match = g_np.connection ? g_np.connection : "direct_ip";
  out->lobby_server = g_np.lobby_url;
  out->lobby_id = g_np.room_id;
  out->ice = g_np.ice.plain_ice || g_np.ice.ice_hub;
  out->turn_configured = g_np.ice.have_turn;
  out->stun_host = g_np.ice.stun_host;
  out->stun_port = g_np.ice.stun_port;
  out->turn_host = g_np.ice.turn_host;
  out->turn_port = g_np.ice.turn_port;
  out->bind = g_np.bind;
  out->peer = g_np.peer;
  out->transport = psx_netplay_transport_name();
  return 1;
}

// ---- pads on the ports ----------------------------------------------------------------

void psx_netplay_normalize_pad(PsxNetPad* pad) {
  if (!pad) return;
  auto snap = [](uint8_t v) -> uint8_t { return v >= 105 && v <= 151 ? 0x80 : v; };
  pad->valid = 1;
  if (pad->type > SIO_PAD_TWISTAR) pad->type = SIO_PAD_DIGITAL;
  switch (pad->type) {
    case SIO_PAD_DIGITAL: pad->a0 = pad->a1 = pad->a2 = pad->a3 = 0x80; break;
    case SIO_PAD_TWISTAR: pad->a0 = snap(pad->a0); break;
    default:
      pad->a0 = snap(pad->a0);
      pad->a1 = snap(pad->a1);
      pad->a2 = snap(pad->a2);
      pad->a3 = snap(pad->a3);
      break;
  }
}

