// The rollback host (see rollback.h): binding, start and shutdown, the
// engine's host operations, the snapshot cadence and the dense FIFO, the
// resume-PC choice with the game's folds, the sticky PC and the recovery
// of a guest return to 0, the confirmed-input frontier, the snapshot poll,
// the resume flush, pending loads, the rollback admission, the end of a
// replayed tick, the boot digest gate and the queries.
//
// State is file-level: `g_h` holds the match (zeroed by every shutdown,
// its per-match part by the cold reset); the cadence settings are read
// from the environment once and kept for the run. The engine's phases are
// those of rollback_engine.h. Episodes (their begin, baselines, replay
// arming, verify and aborts) and the movie tracker live in their own
// modules and are reached through rollback_host.h.
//
// psx_netplay_rb_flush_resume ends in psx_scheduler_resume_at, which does
// not return (it jumps back into the scheduler): nothing on the way from
// the interrupt check or the barrier to it holds an object with a
// destructor.
#include "net/session/rollback.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "net/session/admit_scheduler.h"
#include "net/session/hash_confirm.h"
#include "net/session/netplay_diag.h"
#include "state/netplay_digest.h"
#include "state/rbe_snap_ring.h"
#include "net/session/rollback_engine.h"
#include "net/session/rollback_episode_state.h"
#include "net/session/rollback_host.h"
#include "net/session/rollback_state.h"
#include "net/session/session_neighbours.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/input/sio.h"
#include "state/boot_state.h"

// The bridge's answers the host needs (same subsystem, declared here to
// keep the bridge's public header free of rollback internals).
int psx_netplay_live_realign_admit();
uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu);
void np_rb_note_snapshot_loaded(uint32_t tick);

namespace {

constexpr uint32_t kRingDepth = 40;
constexpr uint32_t kDenseCap = RB_DENSE_CAP;
constexpr uint32_t kBiosLo = 0xBFC00000u, kBiosHi = 0xBFCFFFFFu;
constexpr int kFrontiers = RB_FRONTIERS, kProgressSeats = RB_PROGRESS_SEATS;

RbHost g_h;

// Pairs of resume addresses treated as one place; the second of each pair is the form that is
// kept.
struct Folds {
  uint32_t pair[RB_RESUME_FOLDS_MAX][2];
  int count;
} s_folds;
uint32_t s_tick_limit;  // psx_netplay_rb_set_tick_limit

// ---- settings ----------------------------------------------------------------------

struct Cadence {
  // Zero until the environment has been read. psx_netplay_rb_settings_reset clears it, and the
  // next query then reads the variables again.
  int read;
  uint32_t interval, dense, fmv_interval;
  int media_kf;
} s_cad;

uint32_t env_in(const char* name, uint32_t def, uint32_t lo, uint32_t hi) {
  return uint32_t(psx_env_int(name, def, lo, hi, PSX_ENV_REFUSE));
}

void read_cadence() {
  if (s_cad.read) return;
  s_cad.read = 1;
  s_cad.interval = env_in("PSX_NET_SNAP_INTERVAL", 16, 1, 32);
  s_cad.dense = env_in("PSX_NET_SNAP_DENSE", 8, 0, 24);
  const char* kf = std::getenv("PSX_NET_FMV_MEDIA_KF");
  // On unless the variable starts with '0'. It also picks the movie interval when none is set:
  // every 2 ticks with media keyframes, every 4 without.
  s_cad.media_kf = !(kf && kf[0] == '0');
  const char* fi = std::getenv("PSX_NET_FMV_SNAP_INTERVAL");
  s_cad.fmv_interval = fi && fi[0] ? env_in("PSX_NET_FMV_SNAP_INTERVAL", 4, 1, 16) : s_cad.media_kf ? 2 : 4;
}

// ---- small helpers -------------------------------------------------------------------

uint32_t stamp(uint64_t ms) { return uint32_t(ms) ? uint32_t(ms) : 1; }

RnetSession* sess() { return g_h.bound && g_h.b.session ? *g_h.b.session : nullptr; }
CPUState* bound_cpu() { return g_h.bound && g_h.b.cpu ? *g_h.b.cpu : nullptr; }
bool have_words() { return g_h.bound && g_h.b.bios_word && g_h.b.entry_word; }
uint32_t bios_word() { return *g_h.b.bios_word; }
uint32_t entry_word() { return *g_h.b.entry_word; }
int seat_count() {
  const int n = g_h.bound && g_h.b.seat_count ? *g_h.b.seat_count : 0;
  // A missing count, or one not above zero, reads as two seats, and a larger one is capped at the
  // engine's maximum.
  return n > 0 ? (n > int(RNET_RB_MAX_SEATS) ? int(RNET_RB_MAX_SEATS) : n) : 2;
}
int local_seat() { return g_h.bound && g_h.b.local_seat ? *g_h.b.local_seat : 0; }
uint32_t sim_now() { return sess() ? rnet_session_sim_tick(sess()) : 0; }
uint32_t phase() { return g_h.rb ? rnet_rb_get_phase(g_h.rb) : RNET_RB_IDLE; }
bool episode_open() { return g_h.rb && rnet_rb_is_active(g_h.rb); }

bool in_bios(uint32_t pc) { return pc >= kBiosLo && pc <= kBiosHi; }
// The mask drops the segment bits, so 0x80010000 and 0xA0010000 both test as 0x10000. The first 4
// KB of RAM is refused as a place to resume.
bool in_ram(uint32_t pc) { return (pc & 0x1FFFF000u) != 0 && (pc & 0x1FFFFFFFu) < g_psx_ram_size; }

// The movie tracker's test (its seam lets tests stand a movie in).
bool media_playing() { return psx_netplay_rb_fmv_media_active() != 0; }

void queue_save(uint32_t tick) {
  g_h.pending_save_tick = tick;
  g_h.pending_save_valid = 1;
}

void free_pin() {
  std::free(g_h.pin_data);
  g_h.pin_data = nullptr;
  g_h.pin_valid = 0;
  g_h.pin_size = 0;
  g_h.pin_tick = 0;
}

// A restore from the pin (when it holds the tick and `pin_ok`) or the ring;
// the bridge hears of every load.
int restore(CPUState* cpu, uint32_t tick, bool pin_ok, const char** src) {
  int ok;
  if (pin_ok && g_h.pin_valid && g_h.pin_tick == tick && g_h.pin_data) {
    *src = "pin";
    ok = netplay_snap_blob_load(g_h.pin_data, g_h.pin_size, cpu, bios_word(), entry_word());
  } else {
    *src = "ring";
    ok = netplay_snap_ring_load(g_h.snaps, tick, cpu, bios_word(), entry_word());
  }
  // Reported only for a load that worked, and from this one place for both sources.
  if (ok) np_rb_note_snapshot_loaded(tick);
  return ok;
}

// After any restore: guest time, interrupts, the CD-ROM's deadlines, CD
// audio (unless the state brought it or a stream plays), the overlay
// loader's misses, and the host.
void resync_after_restore(CPUState* cpu) {
  psx_cycles_resync_after_restore(cpu);
  interrupts_resync_after_restore();
  cdrom_resync_deadlines_after_restore();
  if (!g_spu_cd_restored && !cdrom_xa_stream_active() && !media_playing()) spu_cd_audio_reset();
  // The flag speaks for one restore only. Left set, it would keep the next state that brings no CD
  // audio from resetting it.
  g_spu_cd_restored = 0;
  overlay_loader_clear_lazy_miss();
  session_host_on_rb_snap_loaded();
}

bool pc_safe_in_place(uint32_t pc) { return psx_is_dispatchable(pc) && (in_bios(pc) || in_ram(pc)); }

// ---- host operations -------------------------------------------------------------------

int host_save_state(void*, uint32_t tick) {
  CPUState* cpu = bound_cpu();
  if (!cpu || !g_h.snaps || !have_words()) return -1;
  const uint32_t pc = pick_snap_resume_pc(cpu, 0);
  if (!pc) return -1;
  // The chosen PC goes into a copy, so taking a snapshot leaves the running CPU's own pc alone.
  CPUState copy = *cpu;
  copy.pc = pc;
  return netplay_snap_ring_save(g_h.snaps, tick, &copy, bios_word(), entry_word()) ? 0 : -1;
}

// Only queues the load: applying it also means choosing a resume PC and jumping there, which
// cannot happen inside an engine callback. psx_netplay_rb_try_admit carries it out. A second
// request before then replaces the first.
int host_load_state(void*, uint32_t tick) {
  g_h.pending_load_tick = tick;
  g_h.pending_load_valid = 1;
  return 0;
}

// The engine does not step ticks itself. psx_netplay_rb_try_admit lets an armed tick run in the
// guest and psx_netplay_rb_finish_frame closes it.
int host_advance_sim(void*) { return 0; }

uint32_t host_state_digest(void*) {
  const CPUState* cpu = bound_cpu();
  return cpu ? netplay_core_digest(cpu) : 0;
}

bool host_hash_confirm_through(void*, uint32_t tick) {
  return g_h.bound && g_h.b.hc && rnet_hc_confirm_through(g_h.b.hc, tick);
}

bool host_hash_confirm_promote(void* tick) {
  return tick && g_h.bound && g_h.b.hc && rnet_hc_confirm_through(g_h.b.hc, *static_cast<uint32_t*>(tick));
}

// The session's received input of (seat, tick) promoted into the history;
// true with the row.
bool promote_wire(int seat, uint32_t tick, RnetInputRow* out) {
  RnetSession* s = sess();
  if (!s || seat < 0 || !g_h.b.hist) return false;
  // Received inputs are filed by wire tick and history rows by simulation tick, so the number is
  // converted before the lookup.
  const uint32_t wire = np_sched_wire_for_sim(tick);
  RnetInputEntry e = {};
  const int got = seat == local_seat() ? rnet_session_peek_input(s, seat, wire, &e)
                                       : rnet_session_peek_remote_input(s, seat, wire, &e);
  // Bytes 0 to 6 are read below, and an entry shorter than 8 is taken as no input at all.
  if (!got || !e.valid || e.length < 8) return false;
  PsxNetPad pad = {};
  pad.buttons = uint16_t(e.data[0] | e.data[1] << 8);
  pad.a0 = e.data[2];
  pad.a1 = e.data[3];
  pad.a2 = e.data[4];
  pad.a3 = e.data[5];
  // A pad type outside 0 to 3 becomes 0, so a value from the wire cannot put an unknown type into
  // the history.
  pad.type = e.data[6] < 4 ? e.data[6] : 0;
  pad.valid = 1;
  RnetInputRow row;
  netplay_ih_pad_to_frame(&pad, tick, 0, &row);
  if (!rnet_ih_promote(g_h.b.hist, seat, &row)) return false;
  if (out) *out = row;
  return true;
}

}  // namespace

RbHost& rb_host_state() { return g_h; }
void rb_host_free_pin() { free_pin(); }

// Moves received inputs for `first` to `last` into the history; ticks with nothing received are
// passed over. The test for `last` sits inside the loop so that a range ending at 0xFFFFFFFF
// stops, and the second test bounds a long range by the history's size.
void host_prefresh_seal_range(int seat, uint32_t first, uint32_t last) {
  if (!sess() || first > last) return;
  for (uint32_t t = first;; ++t) {
    promote_wire(seat, t, nullptr);
    if (t == last || t - first >= RNET_IH_TICKS) break;
  }
}

namespace {

bool host_get_input_row(void*, int seat, uint32_t tick, RnetInputRow* out) {
  if (!out || !g_h.bound || !g_h.b.hist) return false;
  // Received input comes first, so a real row replaces whatever the history held for that tick.
  // Only when nothing else exists does the last line invent an idle row.
  if (promote_wire(seat, tick, out)) return true;
  // Our own seat's row for a tick not sampled yet: the peers take what we
  // seal as our input there, so it becomes the input we send for it (a
  // guess here and a later sample on the wire would replay differently).
  if (seat == local_seat() && sess() && rnet_session_commit_local_through(sess(), tick) &&
      promote_wire(seat, tick, out))
    return true;
  if (rnet_ih_get(g_h.b.hist, seat, tick, out)) return true;
  return rnet_ih_invent_idle(g_h.b.hist, seat, tick, out);
}

// ---- the boot digest gate's resend -------------------------------------------------------

void dig0_resend(uint32_t local) {
  // `stamp` turns a clock reading of 0 into 1, because 0 in the stored times means "not set". At
  // most one resend goes out per 100 ms however often the gate is asked.
  const uint32_t now = stamp(uint64_t(rbe_mono_ms()));
  if (g_h.dig0_last_rexmit_ms && now - g_h.dig0_last_rexmit_ms < 100) return;
  g_h.dig0_last_rexmit_ms = now;
  ++g_h.dig0_resends;
  if (RnetSession* s = sess()) rnet_session_send_rb_frame_commit(s, 0, local);
}

// Clears everything except the binding, the engine and the ring. The pin's fields are carried over
// only so that free_pin can release the buffer; zeroing the struct alone would lose its pointer.
void reset_match_vars() {
  RbHost keep = g_h;
  g_h = RbHost{};
  g_h.bound = keep.bound;
  g_h.b = keep.b;
  g_h.rb = keep.rb;
  g_h.snaps = keep.snaps;
  g_h.pin_data = keep.pin_data;
  g_h.pin_valid = keep.pin_valid;
  g_h.pin_size = keep.pin_size;
  g_h.pin_tick = keep.pin_tick;
  free_pin();
}

}  // namespace

// ---- binding, start, shutdown ----------------------------------------------------------

void psx_netplay_rb_bind(const RbHostBinding* binding) {
  // The struct is copied, but members such as the session, CPU and seat count are pointers read at
  // each use. What they point at must stay alive until the binding is replaced or cleared.
  if (binding) {
    g_h.b = *binding;
    g_h.bound = 1;
  } else {
    g_h.b = RbHostBinding{};
    g_h.bound = 0;
  }
}

// Leaves the binding, the engine and the ring standing and forgets what they were working on:
// queued saves, loads and resumes, the pin, the boot digests and the sticky PC.
void psx_netplay_rb_cold_reset() {
  g_h.dense_head = g_h.dense_n = 0;
  std::memset(g_h.peer_progress_tip, 0, sizeof g_h.peer_progress_tip);
  g_h.dig0_local_valid = g_h.dig0_peer_valid = g_h.dig0_synced = 0;
  g_h.dig0_wait_kind_logged = g_h.dig0_mismatch_logged = 0;
  g_h.dig0_local = g_h.dig0_peer = g_h.dig0_mm_local = g_h.dig0_mm_peer = 0;
  g_h.dig0_mm_since_ms = g_h.dig0_last_rexmit_ms = 0;
  free_pin();
  g_h.replay_ticks = g_h.replay_ticks_total = 0;
  g_h.pending_save_valid = g_h.pending_load_valid = g_h.pending_resume_valid = 0;
  g_h.pending_save_tick = g_h.pending_load_tick = g_h.pending_resume_pc = 0;
  g_h.live_realign_pending = 0;
  rb_media_reset();
  g_h.last_good_bb_pc = 0;
  g_h.resim_audit_valid = 0;
  rb_clear_episode_wire_state();
}

void psx_netplay_rb_shutdown() {
  // The engine and the ring go first and their pointers are nulled, so the resets below, and later
  // calls that test `rb` or `snaps`, find the host off. The binding survives, which lets
  // psx_netplay_rb_start begin with a shutdown.
  rnet_rb_destroy(g_h.rb);
  g_h.rb = nullptr;
  rbe_snap_ring_destroy(g_h.snaps);
  g_h.snaps = nullptr;
  netplay_snap_spare_release();
  psx_irq_clear_resume_latches();
  psx_netplay_rb_cold_reset();
  gpu_vram_dirty_set_tracking(0);
  boot_state_vram_mirror_reset();
  free_pin();
  reset_match_vars();
  rb_episodes_reset();
}

void psx_netplay_rb_start() {
  if (!g_h.bound || !g_h.b.session) {
    psx_netplay_rb_shutdown();
    return;
  }
  // A start always begins from nothing, so calling it on a running host replaces the engine and
  // the ring and does not leak them.
  psx_netplay_rb_shutdown();
  if (!g_h.bound || !sess()) return;
  psx_irq_clear_resume_latches();
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();

  g_h.snaps = rbe_snap_ring_create(kRingDepth);
  g_h.dense_head = g_h.dense_n = 0;
  // Without a ring no engine is created. `rb` stays null, psx_netplay_rb_try_admit then admits
  // nothing, and VRAM tracking is switched off again because nobody would use it.
  if (!g_h.snaps) {
    std::fprintf(stderr, "kelvane: rb snap ring create FAILED — rewind disabled\n");
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    return;
  }
  RnetRbConfig cfg = {};
  cfg.local_seat = uint32_t(g_h.b.local_seat ? *g_h.b.local_seat : 0);
  // An unbound delay reads as 2 and a negative one as 0. The seat count below is held between 2
  // and 8.
  const int delay = g_h.b.input_delay ? *g_h.b.input_delay : 2;
  cfg.input_delay = uint32_t(delay < 0 ? 0 : delay);
  cfg.history_window = 0;
  const int seats = g_h.b.seat_count ? *g_h.b.seat_count : 0;
  cfg.seat_count = uint32_t(seats > 1 ? (seats > 8 ? 8 : seats) : 2);
  cfg.tip_runway = 24;
  cfg.tip_seal_slack = 0;
  cfg.light_tip_max_depth = 24;
  cfg.peer_mask = 0;
  RnetRbHostOps ops = {};
  ops.save_state = host_save_state;
  ops.load_state = host_load_state;
  ops.advance_sim = host_advance_sim;
  ops.state_digest = host_state_digest;
  ops.hash_confirm_through = host_hash_confirm_through;
  ops.get_input_row = host_get_input_row;
  ops.contract_hooks.promote_gate = host_hash_confirm_promote;
  g_h.rb = rnet_rb_create(&cfg, &ops);
  if (!g_h.rb) {
    std::fprintf(stderr, "kelvane: rb session create FAILED\n");
    rbe_snap_ring_destroy(g_h.snaps);
    g_h.snaps = nullptr;
    return;
  }
  // Runs after the engine and the ring exist, and keeps both, so the match starts with clean
  // per-match fields.
  reset_match_vars();
  rb_episodes_reset();
  rb_clear_episode_wire_state();
  read_cadence();
  std::fprintf(stderr, "kelvane: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u\n", kRingDepth,
               s_cad.interval, s_cad.dense);
}

// Rebuilds the engine and the ring, since snapshots from before the load belong to another
// timeline. The boot digests are carried over because they describe tick 0, which a load does not
// run again; without them an agreement already reached would be lost.
void psx_netplay_rb_restart_after_load() {
  if (!g_h.rb) return;
  const RbHost keep = g_h;
  psx_netplay_rb_start();
  g_h.dig0_local_valid = keep.dig0_local_valid;
  g_h.dig0_peer_valid = keep.dig0_peer_valid;
  g_h.dig0_synced = keep.dig0_synced;
  g_h.dig0_local = keep.dig0_local;
  g_h.dig0_peer = keep.dig0_peer;
}

// ---- resume points ---------------------------------------------------------------------

void psx_netplay_rb_set_tick_limit(uint32_t limit) { s_tick_limit = limit; }

// The limit is a count of ticks, so 600 makes 599 the last one. With no limit it returns 0 and
// leaves `*tick` untouched.
int psx_netplay_rb_final_tick(uint32_t* tick) {
  if (!s_tick_limit) return 0;
  if (tick) *tick = s_tick_limit - 1;
  return 1;
}

// Replaces the whole table. Null `pairs` empties it, and entries beyond RB_RESUME_FOLDS_MAX are
// dropped.
void psx_netplay_rb_set_resume_folds(const uint32_t (*pairs)[2], int count) {
  s_folds.count = 0;
  for (int i = 0; pairs && i < count && i < RB_RESUME_FOLDS_MAX; ++i) {
    s_folds.pair[i][0] = pairs[i][0];
    s_folds.pair[i][1] = pairs[i][1];
    s_folds.count = i + 1;
  }
}

// Both members of a pair give the second, so folding twice changes nothing. The first matching
// pair wins and an unknown address comes back unchanged.
uint32_t psx_netplay_rb_fold_pc(uint32_t pc) {
  for (int i = 0; i < s_folds.count; ++i)
    if (pc == s_folds.pair[i][0] || pc == s_folds.pair[i][1]) return s_folds.pair[i][1];
  return pc;
}

// Being dispatchable is not enough: the address must also be word aligned, lie in the BIOS range
// or in RAM above its first 4 KB, and not be one of three fixed addresses.
int psx_netplay_rb_resume_pc_safe(uint32_t pc) {
  if (!pc || (pc & 3) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return 0;
  if (!in_bios(pc) && !in_ram(pc)) return 0;
  return psx_is_dispatchable(pc) ? 1 : 0;
}

// Returns the first safe candidate in a fixed order, from the last interrupt check down to the
// CPU's own pc, or 0 when none will do. Callers must treat 0 as "cannot save or resume here".
// Changing the order changes which address snapshots carry.
uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint) {
  const uint32_t cand[6] = {psx_last_irq_check_pc(), g_h.last_good_bb_pc,  psx_compiled_irq_resume_pc(),
                            cpu ? cpu->gpr[31] : 0,  hint,                 cpu ? cpu->pc : 0};
  // A queued save for tick 0 counts as before the first tick even if the session has moved on, so
  // the boot snapshot can only take a BIOS address.
  const bool live = sess() && sim_now() != 0 && !(g_h.pending_save_valid && g_h.pending_save_tick == 0);
  for (uint32_t pc : cand) {
    if (!psx_netplay_rb_resume_pc_safe(pc)) continue;
    if (live) return psx_netplay_rb_fold_pc(pc);
    if (in_bios(pc)) return pc;  // before the first tick only the BIOS is the same on every peer
  }
  return 0;
}

void note_good_bb_pc(uint32_t pc) {
  // The sticky PC is stored folded, and an unsafe address leaves the previous one in place.
  if (psx_netplay_rb_resume_pc_safe(pc)) g_h.last_good_bb_pc = psx_netplay_rb_fold_pc(pc);
}

uint32_t psx_netplay_rb_sticky_bb_pc() { return g_h.last_good_bb_pc; }

int psx_netplay_rb_top_level_resume_active() { return psx_scheduler_top_level_resume_active(); }

// Acts only while a top-level resume is active, when a guest return to 0 may have no caller left
// to go back to. The return address is tried first, then the sticky PC. If all four fail, the
// resume is cleared and the caller gets 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out) {
  if (!psx_scheduler_top_level_resume_active() || !cpu || !pc_out) return 0;
  const uint32_t ra = cpu->gpr[31], sticky = g_h.last_good_bb_pc;
  const uint32_t cand[4] = {ra, sticky, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
  for (uint32_t pc : cand) {
    if (!psx_netplay_rb_resume_pc_safe(pc)) continue;
    *pc_out = pc;
    std::fprintf(stderr, "kelvane: rb recover null-pc → 0x%08x (ra=0x%08x sticky=0x%08x)\n", pc, ra, sticky);
    g_h.last_good_bb_pc = in_ram(pc) ? psx_netplay_rb_fold_pc(pc) : pc;
    return 1;
  }
  std::fprintf(stderr, "kelvane: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x\n", ra, sticky);
  psx_scheduler_top_level_resume_clear();
  return 0;
}

void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* cpu) {
  if (!dst || !cpu) return;
  *dst = *cpu;
  // With pc zeroed, two states that differ only in where the CPU stopped give the same digest
  // input. The caller's CPU is not touched.
  dst->pc = 0;
}

// ---- cadence ------------------------------------------------------------------------------

uint32_t psx_netplay_rb_snap_interval() {
  read_cadence();
  return s_cad.interval;
}

uint32_t psx_netplay_rb_snap_dense() {
  read_cadence();
  return s_cad.dense;
}

uint32_t fmv_media_snap_interval() {
  read_cadence();
  return s_cad.fmv_interval;
}

int rb_media_kf_enabled() {
  read_cadence();
  return s_cad.media_kf;
}

// Keeps a first-in, first-out list of the off-interval ticks and drops their snapshots as they
// age. Snapshots saved on the regular interval are not listed, so this does not remove them.
void tip_dense_push(uint32_t tick) {
  const uint32_t w = psx_netplay_rb_snap_dense();
  if (!w) return;
  uint32_t floor = 0;
  // `floor` is the tick a held tip may have to be replayed from. While there is one, the list may
  // grow to its full capacity, so the later ticks are not pruned by the normal window.
  if (g_h.tip_hold_rereplay_pending && g_h.tip_hold_rereplay_from) floor = g_h.tip_hold_rereplay_from;
  else if (g_h.rb && rnet_rb_is_tip_holding(g_h.rb) && g_h.agreed_valid) floor = g_h.agreed_through;
  const uint32_t cap = floor && w < kDenseCap ? kDenseCap : w;
  while (g_h.dense_n >= cap) {
    // `dense_head` is the next free place, so the oldest entry lies `dense_n` places behind it.
    // Adding the capacity first keeps the unsigned subtraction from wrapping.
    const uint32_t oldest = (g_h.dense_head + kDenseCap - g_h.dense_n) % kDenseCap;
    const uint32_t d = g_h.dense_fifo[oldest];
    // Everything newer than `floor` may still be needed, so pruning stops here even with the list
    // full. The new tick is then left off the list and its snapshot is not pruned from here.
    if (floor && d > floor) break;
    --g_h.dense_n;
    const bool pinned = g_h.pin_valid && g_h.pin_tick == d;
    const bool load = episode_open() && rnet_rb_get_load_tick(g_h.rb) == d;
    const bool agreed = g_h.agreed_valid && d >= g_h.agreed_span_lo && d <= g_h.agreed_through;
    // A tick leaves the list either way, but its snapshot stays in the ring when it is the pin,
    // the open episode's load point or part of the agreed span.
    if (!pinned && !load && !agreed) netplay_snap_ring_recycle(rbe_snap_ring_take(g_h.snaps, d, nullptr));
  }
  if (g_h.dense_n < kDenseCap) {
    g_h.dense_fifo[g_h.dense_head] = tick;
    g_h.dense_head = (g_h.dense_head + 1) % kDenseCap;
    ++g_h.dense_n;
  }
}

// Decides whether tick `t` gets a snapshot and queues it; psx_netplay_rb_poll does the saving.
// Only one save can be queued, so a later request replaces one that has not been carried out.
void psx_netplay_rb_request_snap(uint32_t t) {
  dirty_ram_irq_ambient_resync_after_restore();
  if (!g_h.snaps || (g_h.pin_valid && g_h.pin_tick == t)) return;
  read_cadence();
  const bool auth_covers = g_h.auth_snap_through && g_h.auth_snap_through >= t;
  if (g_h.rb) {
    // The snapshot an open episode loads from must not be overwritten while the episode rests on
    // it.
    if (episode_open() && rnet_rb_get_load_tick(g_h.rb) == t) return;
    // Each replayed tick is saved again, before the `auth_covers` test, because the older snapshot
    // may hold the mispredicted timeline. Outside a replay, ticks already covered by such saves
    // are skipped.
    if (rnet_rb_is_resimulating(g_h.rb)) return queue_save(t);
    if (auth_covers) return;
    if (rnet_rb_is_tip_holding(g_h.rb) && s_cad.dense) {
      tip_dense_push(t);
      return queue_save(t);
    }
  } else if (auth_covers) {
    return;
  }
  bool near_movie = false;
  if (media_playing()) {
    const uint32_t fi = fmv_media_snap_interval();
    // During a movie a tick off the movie interval gets no snapshot at all, not even a dense one.
    if (fi > 1 && t % fi) return;
    near_movie = true;
  } else {
    const uint32_t sim = sim_now();
    // After a movie every tick is saved for a while. With the movie ending at 1000 and lockstep
    // until 1100, the last condition holds up to tick 1131, the earlier of its two limits.
    near_movie = sim < g_h.fmv_settle_until || g_h.post_fmv_platform_nondet || g_h.fmv_unmatched_desync ||
                 (g_h.fmv_media_end_sim && sim < g_h.fmv_lockstep_until + 32 && sim < g_h.fmv_media_end_sim + 332);
  }
  if (near_movie) {
    if (t > g_h.fmv_dense_through) g_h.fmv_dense_through = t;
    return queue_save(t);
  }
  // With interval 16 and dense 8, tick 32 is saved off the list and ticks 33 to 40 go on it. Tick
  // 41 then pushes out 33, while 32 stays until the ring itself drops it.
  if (s_cad.interval == 1 || t % s_cad.interval == 0) return queue_save(t);
  if (!s_cad.dense) return;
  tip_dense_push(t);
  queue_save(t);
}

// ---- confirmed frontier ---------------------------------------------------------------------

uint32_t psx_netplay_rb_confirmed_frontier(uint32_t a) {
  // The answer when tick `a` itself is not confirmed. For `a` = 0 it is 0 too, so the caller
  // cannot tell that case from a confirmed tick 0.
  uint32_t result = a ? a - 1 : 0;
  if (!g_h.bound || !g_h.b.hist) return result;
  const int seats = g_h.b.seat_count && *g_h.b.seat_count > 0 ? *g_h.b.seat_count : 2;
  uint32_t last = 0xFFFFFFFFu;
  psx_netplay_rb_final_tick(&last);
  for (uint32_t i = a;; ++i) {
    if (i > last) return result;
    for (int j = 0; j < seats && j < int(RNET_RB_MAX_SEATS); ++j) {
      // Received input is promoted on the way, so asking for the frontier also fills the history
      // with real rows. Otherwise the history must already hold a present row that is not
      // predicted, for every seat.
      if (sess() && promote_wire(j, i, nullptr)) continue;
      RnetInputRow row;
      if (!rnet_ih_get(g_h.b.hist, j, i, &row) || !row.present || row.predicted) return result;
    }
    // One call looks at 128 ticks at most, and the first test stops before the tick number wraps.
    if (i == 0xFFFFFFFFu || i == a + 127) return i;
    result = i;
  }
}

// Counts the replay ticks that can run on real input, never past the target: at tick 100 with
// inputs confirmed through 104 and a target of 102 the answer is 2.
uint32_t psx_netplay_rb_confirmed_remaining() {
  if (!sess() || !episode_open()) return 0;
  uint32_t s = sim_now();
  if (s == 0xFFFFFFFFu) s = 0;
  const uint32_t f = psx_netplay_rb_confirmed_frontier(s + 1);
  const uint32_t r = f > s ? f - s : 0;
  const uint32_t target = rnet_rb_get_target_tick(g_h.rb);
  if (s >= target) return 0;
  return r < target - s ? r : target - s;
}

// ---- pending loads -------------------------------------------------------------------------

void try_apply_pending_load(CPUState* cpu) {
  if (!g_h.snaps || !cpu || !g_h.pending_load_valid || !have_words()) return;
  // Loops only for the fallback below, where a snapshot proves stale and an older one is tried.
  // All other paths return.
  for (;;) {
    const bool realign = g_h.live_realign_pending != 0;
    const bool rereplay = g_h.tip_extend_rereplay != 0;
    const uint32_t tick = g_h.pending_load_tick;
    if (realign) {
      // A realignment to any tick but the agreed one cancels the shortcut, as the state it would
      // continue from is about to be replaced.
      if (g_h.ownership_skip_snap && !(g_h.agreed_valid && g_h.agreed_through == tick)) g_h.ownership_skip_snap = 0;
    } else if (rereplay && rb_tip_extend_keep_live(tick)) {
      return;
    }
    // The peers already agree on this tick, so its state is restored and play continues after it
    // without taking the normal load path. The pin is preferred; a ring copy is pinned once it has
    // loaded. If the restore fails, the normal load below is tried.
    if (!realign && g_h.ownership_skip_snap && g_h.agreed_valid && g_h.agreed_through == tick) {
      g_h.ownership_skip_snap = 0;
      const char* src = "ring";
      int ok = 0;
      if (g_h.pin_valid && g_h.pin_tick == tick) {
        ok = restore(cpu, tick, true, &src);
      } else if ((ok = restore(cpu, tick, false, &src))) {
        rb_pin_baseline_from_ring(tick);
      }
      if (ok) {
        uint32_t pc = psx_netplay_rb_fold_pc(cpu->pc);
        // The folded address is used only where it is dispatchable and in RAM; otherwise the
        // snapshot's own PC is kept, and the next line replaces that too if it is unsafe.
        if (!(psx_is_dispatchable(pc) && in_ram(pc))) pc = cpu->pc;
        if (!psx_netplay_rb_resume_pc_safe(pc)) pc = pick_snap_resume_pc(cpu, pc);
        if (!pc) {
          std::fprintf(stderr, "kelvane: rb ownership skip-snap FAILED load=%u — no safe resume pc\n", tick);
          rb_abort_episode("ownership skip-snap: no resume pc");
          return;
        }
        cpu->pc = pc;
        note_good_bb_pc(pc);
        resync_after_restore(cpu);
        g_h.pending_resume_pc = pc;
        g_h.pending_resume_valid = 1;
        g_h.resim_audit_valid = 0;
        g_h.pending_load_valid = 0;
        g_h.episode_snap_applied = 1;
        g_h.episode_load_tick = tick;
        // The restored state is the end of `tick`, so the session goes on with the following one:
        // a load of 120 continues at 121.
        if (RnetSession* s = sess()) rnet_session_set_sim_tick(s, tick + 1);
        std::fprintf(stderr,
                     "kelvane: rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume "
                     "deferred)\n",
                     tick, pc, sim_now());
        rb_maybe_send_baseline();
        return;
      }
      std::fprintf(stderr, "kelvane: rb ownership skip-snap FAILED load=%u — fall through\n", tick);
    }
    // The load stays queued until the media keyframe has arrived, and the next admission attempt
    // comes back here.
    if (g_h.media_kf_episode && !g_h.media_kf_ready) return;

    const char* src = "ring";
    // An ordinary episode load reads the ring and is pinned afterwards. The three cases listed may
    // use the pin, whose tick may have left the ring.
    if (!restore(cpu, tick, realign || g_h.media_kf_episode || rereplay, &src)) {
      std::fprintf(stderr, "kelvane: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)\n", tick,
                   g_h.pin_valid && g_h.pin_tick == tick, rbe_snap_ring_has(g_h.snaps, tick),
                   rbe_snap_ring_count(g_h.snaps), rbe_snap_ring_newest_tick(g_h.snaps));
      g_h.live_realign_pending = 0;
      if (!realign) {
        g_h.pending_load_valid = 0;
        rb_abort_episode("snap load failed");
      }
      return;
    }
    const uint32_t snap_pc = cpu->pc;
    const uint32_t restored = psx_netplay_rb_fold_pc(snap_pc);
    // Read before the flags are cleared. The audit digest was taken by psx_netplay_rb_finish_frame
    // when this same tick ended, so it shows below whether the snapshot matches what was
    // simulated.
    const bool audit = g_h.resim_audit_valid && g_h.resim_audit_tick == tick;
    const uint32_t audit_core = g_h.resim_audit_core;
    g_h.pending_load_valid = 0;
    g_h.live_realign_pending = 0;
    g_h.resim_audit_valid = 0;

    uint32_t pc = 0;
    if (tick == 0) {
      // The boot snapshot resumes in the BIOS: a game address there is
      // another moment than the one the peers agreed on.
      if (in_bios(restored) && psx_netplay_rb_resume_pc_safe(restored)) {
        pc = restored;
      } else {
        pc = pick_snap_resume_pc(cpu, 0);
        // With no BIOS candidate the console resumes at the start of the BIOS, so tick 0 always
        // has an address.
        if (!in_bios(pc)) pc = kBiosLo;
        std::fprintf(stderr, "kelvane: rb snap tick=0 rejected game pc=0x%08x -> 0x%08x\n", snap_pc, pc);
      }
    } else if (psx_netplay_rb_resume_pc_safe(restored)) {
      pc = restored;
    } else {
      pc = pick_snap_resume_pc(cpu, 0);
    }
    if (!pc) {
      char why[96];
      std::snprintf(why, sizeof why, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", tick, snap_pc);
      if (realign) std::fprintf(stderr, "kelvane: rb realign FAILED — %s\n", why);
      else rb_abort_episode(why);
      return;
    }
    if (pc != snap_pc)
      std::fprintf(stderr, "kelvane: rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x\n", tick, snap_pc, pc);
    cpu->pc = pc;
    if (pc_safe_in_place(pc)) g_h.last_good_bb_pc = pc;
    resync_after_restore(cpu);

    const uint32_t core = netplay_core_digest(cpu);
    if (audit && audit_core != core) {
      std::fprintf(stderr,
                   "kelvane: rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x src=%s — "
                   "loaded snap differs from just-simulated state",
                   tick, core, audit_core, pc, snap_pc, src);
      if (rereplay) {
        rbe_snap_ring_drop_tick(g_h.snaps, tick);
        // Moves the mark back below the bad tick, so that psx_netplay_rb_request_snap does not
        // take the dropped tick as still covered.
        if (g_h.auth_snap_through >= tick) g_h.auth_snap_through = tick ? tick - 1 : 0;
        const uint32_t load = g_h.episode_load_tick;
        const bool held = (g_h.pin_valid && g_h.pin_tick == load) || rbe_snap_ring_has(g_h.snaps, load);
        // The fallback has to be strictly older, which keeps this from retrying the same tick. The
        // audit was cleared above, so the second pass accepts what it loads without this
        // comparison.
        if (load < tick && held) {
          std::fprintf(stderr, " — drop poison; fallback load=%u\n", load);
          g_h.pending_load_tick = load;
          g_h.pending_load_valid = 1;
          continue;
        }
        std::fprintf(stderr, " — drop poison; no fallback (abort)\n");
        rb_abort_episode("tip-extend SNAP-STALE: no safe fallback");
        return;
      }
      // Outside a tip extension the mismatch is only logged, and the loaded state is used.
      std::fprintf(stderr, "\n");
    }

    g_h.pending_resume_pc = pc;
    g_h.pending_resume_valid = 1;
    if (realign) {
      // Records made on the replaced timeline no longer describe this state, so they are dropped
      // before anything can compare against them.
      rb_realign_invalidate_evidence(tick);
      std::fprintf(stderr, "kelvane: rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x\n", tick, pc, core,
                   netplay_cdrom_digest());
      // When the open episode waits for a baseline at this same tick, the realignment has already
      // loaded it. Marking it applied saves a second load and lets the baseline go out.
      if (phase() == RNET_RB_AWAIT_BASELINE && rnet_rb_get_load_tick(g_h.rb) == tick) {
        g_h.episode_snap_applied = 1;
        g_h.episode_load_tick = tick;
        rb_pin_baseline_from_ring(tick);
        std::fprintf(stderr, "kelvane: rb realign also episode snap load=%u (handshake)\n", tick);
        rb_maybe_send_baseline();
      }
      return;
    }
    if (rereplay) {
      // The episode's own load tick and pin stay as they were; only the replay's starting point
      // moves to `tick`.
      g_h.tip_extend_rereplay = 0;
      std::fprintf(stderr, "kelvane: rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)\n", tick,
                   pc, g_h.episode_load_tick);
      rb_arm_rereplay_after_load(tick);
      return;
    }
    g_h.episode_load_tick = tick;
    g_h.episode_snap_applied = 1;
    // Pinned before the replay begins, because the ring may drop this tick while replayed ticks
    // are being saved.
    rb_pin_baseline_from_ring(tick);
    std::fprintf(stderr, "kelvane: rb snap applied tick=%u pc=0x%08x (resume deferred)\n", tick, pc);
    if (media_playing()) {
      if (!g_h.was_in_fmv) {
        g_h.was_in_fmv = 1;
        std::fprintf(stderr, "kelvane: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)\n", s_cad.media_kf);
      }
      // 0 means that no lower bound is set yet; later loads can only widen the range.
      if (!g_h.fmv_media_lo || tick < g_h.fmv_media_lo) g_h.fmv_media_lo = tick;
      if (tick > g_h.fmv_media_hi) g_h.fmv_media_hi = tick;
      // A load into a running movie is good only with a media keyframe, so here the episode is
      // given up for a realignment. Tick 0 is exempt.
      if (!g_h.media_kf_episode && tick != 0) {
        char why[64];
        std::snprintf(why, sizeof why, "episode load into FMV media (load=%u)", tick);
        rb_abort_episode_realign(why);
        return;
      }
    }
    rb_maybe_send_baseline();
    return;
  }
}

// ---- snapshot poll and resume ------------------------------------------------------------------

namespace {

// Remembers size and checksum of the last 32 movie snapshots. A tick saved again updates its entry
// in place, so it does not appear twice; tick 0 is not recorded.
void media_crc_note(uint32_t tick) {
  uint64_t size = 0;
  const void* blob = rbe_snap_ring_peek(g_h.snaps, tick, &size);
  if (!blob || tick == 0) return;
  const uint32_t crc = rnet_checksum(blob, size_t(size));
  for (uint32_t k = 0; k < g_h.media_crc_n; ++k) {
    // Walks back from the newest entry; the added 32 keeps the index from going below zero when
    // the head is at 0.
    MediaCrc& e = g_h.media_crc[(g_h.media_crc_head + 32 - 1 - k) % 32];
    if (e.tick == tick) {
      e.size = uint32_t(size);
      e.crc = crc;
      return;
    }
  }
  g_h.media_crc[g_h.media_crc_head] = {tick, uint32_t(size), crc};
  g_h.media_crc_head = (g_h.media_crc_head + 1) % 32;
  if (g_h.media_crc_n < 32) ++g_h.media_crc_n;
}

}  // namespace

// Carries out a queued save as soon as a safe resume PC exists, so it may take several calls. A
// failed or deferred save stays queued for the next one, and each kind of trouble is logged once,
// not at every poll.
void psx_netplay_rb_poll(CPUState* cpu, uint32_t hint) {
  if (!g_h.snaps || !cpu) return;
  if (g_h.pending_save_valid && have_words()) {
    const uint32_t tick = g_h.pending_save_tick, sim = sim_now();
    // Once the session has moved past the tick, the CPU no longer holds that tick's end. Saving
    // now would file a later state under the old number, so the request is dropped.
    if (sess() && sim > tick) {
      if (!g_h.save_drop_logged) {
        g_h.save_drop_logged = 1;
        std::fprintf(stderr,
                     "kelvane: rb snap save DROP tick=%u — sim advanced to %u before a dispatchable PC (stale "
                     "defer)\n",
                     tick, sim);
      }
      g_h.pending_save_valid = 0;
    } else if (const uint32_t pc = pick_snap_resume_pc(cpu, hint)) {
      CPUState copy = *cpu;
      copy.pc = pc;
      if (tick == 0) {
        // The tick 0 snapshot is the common starting point, so the pads are first brought to a
        // standard state for 2 to 4 seats.
        const int n = seat_count();
        sio_netplay_canonicalize_session_pads(n < 2 ? 2 : n > 4 ? 4 : n);
      }
      if (netplay_snap_ring_save(g_h.snaps, tick, &copy, bios_word(), entry_word())) {
        note_good_bb_pc(pc);
        // Saves made while replaying raise the mark up to which psx_netplay_rb_request_snap
        // considers ticks covered.
        if (g_h.rb && rnet_rb_is_resimulating(g_h.rb) && tick > g_h.auth_snap_through) g_h.auth_snap_through = tick;
        if (media_playing()) media_crc_note(tick);
        g_h.pending_save_valid = 0;
        g_h.save_deferred_logged = g_h.save_failed_logged = 0;
        if (!g_h.save_ok_logged) {
          g_h.save_ok_logged = 1;
          std::fprintf(stderr, "kelvane: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)\n", tick, pc,
                       psx_netplay_rb_snap_interval(), rbe_snap_ring_count(g_h.snaps));
        }
      } else if (!g_h.save_failed_logged) {
        g_h.save_failed_logged = 1;
        std::fprintf(stderr, "kelvane: rb snap save FAILED tick=%u (ring stays empty until saves succeed)\n", tick);
      }
    } else if (!g_h.save_deferred_logged) {
      g_h.save_deferred_logged = 1;
      std::fprintf(stderr,
                   "kelvane: rb snap save DEFERRED tick=%u — no dispatchable PC (hint=0x%08x cpu=0x%08x irq=0x%08x "
                   "check=0x%08x)\n",
                   tick, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
    }
  }
  // Only realignments are applied from the poll; an episode's load waits for
  // psx_netplay_rb_try_admit.
  if (g_h.pending_load_valid && g_h.live_realign_pending) try_apply_pending_load(cpu);
}

void psx_netplay_rb_flush_resume() {
  if (!g_h.pending_resume_valid) return;
  // The jump needs either a realignment the bridge admits, with no episode open, or the replay
  // phase. At any other time the resume stays pending, and psx_netplay_rb_try_admit holds an open
  // episode back.
  const bool allowed = (!episode_open() && psx_netplay_live_realign_admit()) || phase() == RNET_RB_REPLAY;
  if (!allowed) return;
  uint32_t pc = g_h.pending_resume_pc;
  // Tested again because the address may have been stored well before this call.
  if (!psx_netplay_rb_resume_pc_safe(pc)) {
    const uint32_t alt = pick_snap_resume_pc(bound_cpu(), pc);
    std::fprintf(stderr, "kelvane: rb flush_resume unsafe pc=0x%08x alt=0x%08x\n", pc, alt);
    if (!alt) {
      g_h.pending_resume_valid = 0;
      g_h.empty_span_verify_pending = 0;
      rb_abort_episode("flush_resume: no safe resume pc");
      return;
    }
    pc = alt;
  }
  // With no tick to replay there is no finish_frame to enter verification, so it is done here,
  // ahead of the jump that does not return.
  if (g_h.empty_span_verify_pending && phase() == RNET_RB_REPLAY) {
    g_h.empty_span_verify_pending = 0;
    std::fprintf(stderr, "kelvane: rb flush_resume empty-span verify tip=%u pc=0x%08x\n",
                 rnet_rb_get_target_tick(g_h.rb), pc);
    rb_enter_verify_at_tip(rnet_rb_get_target_tick(g_h.rb));
  }
  g_h.pending_resume_valid = 0;
  g_h.replay_progress_ms = stamp(uint64_t(rbe_mono_ms()));
  const uint32_t folded = psx_netplay_rb_fold_pc(pc);
  if (folded != pc) {
    // A fold's target is the sticky PC only where this machine can run it.
    if (psx_is_dispatchable(folded) && (folded & 0x1FFFFFFFu) < g_psx_ram_size) g_h.last_good_bb_pc = folded;
  } else if (pc_safe_in_place(pc)) {
    g_h.last_good_bb_pc = pc;
  }
  pc = folded;
  CdromDebugSnapshot cd;
  cdrom_debug_snapshot(&cd);
  const CPUState* cpu = bound_cpu();
  const int depth24 = gpu_display_is_depth24(), mdec = mdec_recently_active(8), xa = cdrom_xa_stream_active();
  const int media = depth24 || mdec || xa;
  std::fprintf(stderr,
               "kelvane: rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d "
               "xa=%d fmv_pending=%d i_stat=%08x sr=%08x\n",
               pc, depth24, mdec, media, cd.reading, cd.read_delay, xa, cdrom_fmv_stream_pending(),
               g_psx_irq_regs->i_stat, cpu ? cpu->cop0[PSX_COP0_SR] : 0);
  if (media || cd.reading) psx_netplay_cd_bisect_arm(sim_now(), 0);
  gpu_vblank_clear_deferred_present();
  // Cycle accounting is cleared before the jump, as nothing after psx_scheduler_resume_at runs and
  // the interrupted code will not settle it.
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_bb_defer = 0;
  g_psx_cyc_batch = 0;
  psx_scheduler_resume_at(pc);
}

// ---- admission and replayed ticks ---------------------------------------------------------------

int psx_netplay_rb_try_admit() {
  if (!g_h.bound || !sess() || !g_h.rb) return 0;
  CPUState* cpu = bound_cpu();
  // A realignment, or a load left over with no episode open, is applied first. The answer is still
  // 0, because no replay tick can be admitted here.
  if (g_h.live_realign_pending || (g_h.pending_load_valid && !episode_open())) {
    try_apply_pending_load(cpu);
    return 0;
  }
  if (!episode_open()) return 0;
  const uint32_t ph = phase();
  // A restored state has to be jumped to before another tick may run, and while the inputs are
  // being sealed the replay cannot start.
  if (g_h.pending_resume_valid || ph == RNET_RB_SEALING) return 0;
  // Each call pushes the handshake as far as it will go: apply the load, send our baseline, enter
  // the replay. A call that gets stuck at one step is simply repeated later.
  if (ph == RNET_RB_AWAIT_BASELINE) {
    try_apply_pending_load(cpu);
    rb_maybe_send_baseline();
    rb_try_enter_replay();
    return phase() == RNET_RB_REPLAY && g_h.needs_advance && !g_h.pending_resume_valid;
  }
  if (ph != RNET_RB_REPLAY) return 0;
  if (g_h.pending_load_valid) {
    try_apply_pending_load(cpu);
    return g_h.needs_advance;
  }
  // The tick is already armed and not finished, so asking again must not arm it twice.
  if (g_h.needs_advance) return 1;
  const uint32_t sim = sim_now(), target = rnet_rb_get_target_tick(g_h.rb);
  if (sim > target) {
    if (!g_h.admit_stall_logged) {
      g_h.admit_stall_logged = 1;
      std::fprintf(stderr, "kelvane: rb try_admit stall sim=%u > target=%u (phase=Replay)\n", sim, target);
    }
    return 0;
  }
  // Replay waits while a seat's input row for this tick is not ready, and the tick is armed only
  // after that.
  if (!rb_arm_rows_ready(sim)) return 0;
  rb_arm_replay_tick(sim);
  g_h.admit_stall_logged = 0;
  return 1;
}

void rb_host_set_needs_advance(int on) { g_h.needs_advance = on; }

void rb_host_count_replayed_tick() {
  ++g_h.replay_ticks;
  ++g_h.replay_ticks_total;
}

// Closes one replayed tick. The order matters: digest, snapshot, session advance, then the choice
// between verifying and arming the next tick. Outside the replay phase, or with no tick armed, it
// does nothing.
void psx_netplay_rb_finish_frame() {
  if (!sess() || !g_h.rb || phase() != RNET_RB_REPLAY || !g_h.needs_advance) return;
  CPUState* cpu = bound_cpu();
  const uint32_t sim = sim_now();
  psx_scheduler_top_level_resume_clear();
  g_h.replay_progress_ms = stamp(uint64_t(rbe_mono_ms()));
  std::fprintf(stderr, "kelvane: rb finish_frame sim=%u target=%u\n", sim, rnet_rb_get_target_tick(g_h.rb));
  if (cpu) {
    // Taken before the snapshot, so that a later load of this tick can be compared with what was
    // really simulated.
    g_h.resim_audit_valid = 1;
    g_h.resim_audit_tick = sim;
    g_h.resim_audit_core = netplay_core_digest(cpu);
  }
  rb_log_resim_tick_audit(sim, "fin");
  rb_host_count_replayed_tick();
  psx_netplay_rb_request_snap(sim);
  // Polled before the session advances, since psx_netplay_rb_poll drops a save whose tick already
  // lies behind.
  if (cpu) psx_netplay_rb_poll(cpu, psx_netplay_snap_resume_hint(cpu));
  rnet_session_advance(sess());
  g_h.needs_advance = 0;
  psx_netplay_rb_ownership_step();
  // Target and phase are read again because the ownership step may have changed them.
  const uint32_t target = rnet_rb_get_target_tick(g_h.rb);
  if (sim >= target) {
    rb_enter_verify_at_tip(sim);
  } else if (phase() == RNET_RB_REPLAY && sim + 1 <= target) {
    // With target 52, tick 50 sets the session to 51 and arms it when its rows are ready; tick 52
    // goes to verification above. Rows still missing leave the arming to psx_netplay_rb_try_admit.
    rnet_session_set_sim_tick(sess(), sim + 1);
    if (rb_arm_rows_ready(sim + 1)) rb_arm_replay_tick(sim + 1);
  }
}

// ---- boot digest gate -----------------------------------------------------------------------------

void psx_netplay_rb_boot_dig0_note_local(uint32_t core) {
  g_h.dig0_local = core;
  g_h.dig0_local_valid = 1;
}

void psx_netplay_rb_boot_dig0_note_peer(uint32_t core) {
  g_h.dig0_peer = core;
  g_h.dig0_peer_valid = 1;
}

// Returns 1 while the match must be held: our tick 0 digest is not known, the peer's is missing,
// or the two differ. Once they have matched it returns 0 for good, until the host is reset.
int psx_netplay_rb_boot_dig0_gate() {
  if (g_h.dig0_synced || !g_h.bound || !g_h.b.hc || !g_h.snaps) return 0;
  uint32_t d = 0;
  // The digest is fetched once and then kept, so later calls compare the same value.
  if (!g_h.dig0_local_valid && rnet_hc_local_digest(g_h.b.hc, 0, &d)) psx_netplay_rb_boot_dig0_note_local(d);
  if (!g_h.dig0_local_valid) {
    // One bit per kind of wait, so each message is printed once even though the gate is asked
    // repeatedly.
    if (!(g_h.dig0_wait_kind_logged & 1)) {
      g_h.dig0_wait_kind_logged |= 1;
      std::fprintf(stderr, "kelvane: rb boot dig0 wait — local dig0 not published\n");
    }
    return 1;
  }
  if (!g_h.dig0_peer_valid && rnet_hc_peer_digest(g_h.b.hc, 0, &d)) psx_netplay_rb_boot_dig0_note_peer(d);
  if (!g_h.dig0_peer_valid) {
    if (!(g_h.dig0_wait_kind_logged & 2)) {
      g_h.dig0_wait_kind_logged |= 2;
      std::fprintf(stderr, "kelvane: rb boot dig0 wait — peer dig0 missing (rexmit local=%08x)\n", g_h.dig0_local);
    }
    // The peer may be missing ours as well, so the digest is repeated while we wait.
    dig0_resend(g_h.dig0_local);
    return 1;
  }
  if (g_h.dig0_local == g_h.dig0_peer) {
    g_h.dig0_wait_kind_logged = g_h.dig0_mismatch_logged = 0;
    // Clearing the resend time lets the next line send at once, past the 100 ms limit. The peer
    // may still need our digest, and this side stops resending once it is synced.
    g_h.dig0_mm_since_ms = g_h.dig0_last_rexmit_ms = 0;
    dig0_resend(g_h.dig0_local);
    g_h.dig0_synced = 1;
    std::fprintf(stderr, "kelvane: rb boot dig0 synced core=%08x\n", g_h.dig0_local);
    return 0;
  }
  dig0_resend(g_h.dig0_local);
  // The clock starts again whenever either digest changes, so the time measured belongs to one
  // unchanged pair.
  if (!g_h.dig0_mm_since_ms || g_h.dig0_mm_local != g_h.dig0_local || g_h.dig0_mm_peer != g_h.dig0_peer) {
    g_h.dig0_mm_local = g_h.dig0_local;
    g_h.dig0_mm_peer = g_h.dig0_peer;
    g_h.dig0_mm_since_ms = stamp(uint64_t(rbe_mono_ms()));
  }
  if (!g_h.dig0_mismatch_logged) {
    g_h.dig0_mismatch_logged = 1;
    std::fprintf(stderr,
                 "kelvane: rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)\n",
                 g_h.dig0_local, g_h.dig0_peer);
  }
  return 1;
}

uint32_t psx_netplay_rb_boot_dig0_resends() { return g_h.dig0_resends; }

uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms() { return g_h.dig0_synced ? 0 : g_h.dig0_mm_since_ms; }

// ---- queries ---------------------------------------------------------------------------------------

int psx_netplay_rb_active() { return phase() != RNET_RB_IDLE; }
int psx_netplay_rb_is_resimulating() { return g_h.rb && rnet_rb_is_resimulating(g_h.rb) ? 1 : 0; }
int psx_netplay_rb_tip_holding() { return phase() == RNET_RB_TIP_HOLD; }
uint32_t psx_netplay_rb_phase() { return phase(); }
uint32_t psx_netplay_rb_episode_target() { return episode_open() ? rnet_rb_get_target_tick(g_h.rb) : 0; }
uint32_t psx_netplay_rb_tip_runway() { return g_h.rb ? rnet_rb_get_tip_runway(g_h.rb) : 0; }
// No slack while a held tip is waiting to be replayed.
uint32_t psx_netplay_rb_tip_hold_invent_slack() {
  return !g_h.rb || g_h.tip_hold_rereplay_pending ? 0 : rnet_rb_get_tip_seal_slack(g_h.rb);
}
int psx_netplay_rb_tip_hold_rereplay_pending() { return g_h.tip_hold_rereplay_pending; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from() {
  return g_h.tip_hold_rereplay_pending ? g_h.tip_hold_rereplay_from : 0;
}
void psx_netplay_rb_tip_hold_block_quiet(int flag) {
  if (!psx_netplay_rb_tip_holding()) return;
  g_h.tip_hold_block_quiet = flag ? 1 : 0;
  // Blocking also restarts the quiet period, so time passed before the block does not count
  // towards it.
  if (flag) g_h.tip_hold_quiet_t0_ms = 0;
}
int psx_netplay_rb_load_pending() {
  return g_h.pending_load_valid || g_h.pending_resume_valid || g_h.live_realign_pending;
}
uint32_t psx_netplay_rb_realigns_queued() { return g_h.realigns_queued; }
uint32_t psx_netplay_rb_baseline_fork_cap() { return g_h.bl_fork_cap; }
uint32_t psx_netplay_rb_episode_count() { return g_h.episode_count; }
// Reading clears this count, so each replayed tick is handed out once; the running total is
// separate.
uint64_t psx_netplay_rb_take_replay_ticks() {
  const uint64_t n = g_h.replay_ticks;
  g_h.replay_ticks = 0;
  return n;
}
uint64_t psx_netplay_rb_replay_ticks_total() { return g_h.replay_ticks_total; }
uint32_t psx_netplay_rb_rtt_estimate_ms() { return g_h.rb_rtt_ema_ms; }
uint32_t psx_netplay_rb_snap_count() { return rbe_snap_ring_count(g_h.snaps); }
RbeSnapRing* psx_netplay_rb_ring() { return g_h.snaps; }
RnetRb* psx_netplay_rb_engine() { return g_h.rb; }
// `*tick` is written even when no save is queued, so it means something only if the return value
// is nonzero.
int psx_netplay_rb_pending_save(uint32_t* tick) {
  if (tick) *tick = g_h.pending_save_tick;
  return g_h.pending_save_valid;
}
void psx_netplay_rb_request_live_realign(uint32_t tick) {
  g_h.pending_load_tick = tick;
  g_h.pending_load_valid = 1;
  g_h.live_realign_pending = 1;
}
void psx_netplay_rb_settings_reset() { s_cad = Cadence{}; }

// Returns 1 when a peer's digest for `sim` should not be judged now. That applies only in replay
// or verification, for ticks after the extension's start: with the start at 200, tick 200 is
// judged as usual and 205 is ignored unless our digest exists and equals the peer's.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_core) {
  const uint32_t ph = phase();
  if ((ph != RNET_RB_REPLAY && ph != RNET_RB_VERIFY) || !g_h.tip_extend_prime_tick ||
      g_h.tip_extend_prime_tick >= sim)
    return 0;
  uint32_t local = 0;
  if (!g_h.b.hc || !rnet_hc_local_digest(g_h.b.hc, sim, &local)) return 1;
  return local != peer_core;
}

// A seat out of range is refused with 0. The value is stored as given, so a late message can lower
// it.
int psx_netplay_rb_note_peer_frontier(int seat, uint32_t tick) {
  if (seat < 0 || seat >= kFrontiers) return 0;
  g_h.peer_frontier[seat] = tick;
  return 1;
}

int psx_netplay_rb_note_peer_progress(int seat, uint32_t tick) {
  if (seat < 0 || seat >= kProgressSeats) return 0;
  g_h.peer_progress_tip[seat] = tick;
  return 1;
}

uint32_t psx_netplay_rb_peer_frontier(int seat) {
  return seat >= 0 && seat < kFrontiers ? g_h.peer_frontier[seat] : 0;
}

// ---- the admit scheduler's binding ------------------------------------------------------------------

namespace {

uint32_t gate_now_ms(void*) { return uint32_t(rbe_mono_ms()); }
uint32_t gate_rtt_ms(void*) { return psx_netplay_rb_rtt_estimate_ms(); }
bool gate_episode_active(void*) { return psx_netplay_rb_active() != 0; }
bool gate_tip_holding(void*) { return psx_netplay_rb_tip_holding() != 0; }
bool gate_lockstep_no_invent(void*) { return psx_netplay_rb_lockstep_no_invent() != 0; }
// Several of these states can hold at once, so the order decides which one is reported.
const char* gate_lockstep_stall_tag(void*) {
  if (psx_netplay_rb_fmv_media_active()) return "fmv_media";
  if (psx_netplay_rb_fmv_desync_hold()) return "fmv_desync_hold";
  if (psx_netplay_rb_post_fmv_heal_sticky()) return "heal_sticky";
  if (psx_netplay_rb_fmv_settle_active()) return "fmv_settle";
  return "fmv_lockstep";
}
bool gate_media_active(void*) { return psx_netplay_rb_fmv_media_active() != 0; }
bool gate_desync_hold(void*) { return psx_netplay_rb_fmv_desync_hold() != 0; }
uint32_t gate_episode_count(void*) { return psx_netplay_rb_episode_count(); }
uint64_t gate_replay_ticks_total(void*) { return psx_netplay_rb_replay_ticks_total(); }

}  // namespace

int np_gate_pre_admit_hold(void*, uint32_t sim, uint32_t, const char** tag) {
  // Only tick 1 is held: tick 0 has to run first to produce the digest being compared. An active
  // episode is left alone.
  if (sim != 1 || psx_netplay_rb_active() || !psx_netplay_rb_boot_dig0_gate()) return 0;
  if (tag) *tag = "boot_dig0_wait";
  return 1;
}

void np_sched_bind(const RnetSchedBind* caller) {
  // A null caller unbinds the scheduler.
  if (!caller) return rnet_sched_bind(nullptr);
  RnetSchedBind b = {};
  // Only these five fields come from the caller. The callbacks are the host's own, and whatever
  // the caller put in those members is ignored.
  b.session = caller->session;
  b.delay = caller->delay;
  b.prediction = caller->prediction;
  b.local_slot = caller->local_slot;
  b.relay_only = caller->relay_only;
  b.now_ms = gate_now_ms;
  b.rtt_ms = gate_rtt_ms;
  b.episode_active = gate_episode_active;
  b.tip_holding = gate_tip_holding;
  b.lockstep_no_invent = gate_lockstep_no_invent;
  b.lockstep_stall_tag = gate_lockstep_stall_tag;
  b.media_active = gate_media_active;
  b.desync_hold = gate_desync_hold;
  b.pre_admit_hold = [](void* ctx, uint32_t sim, uint32_t wire, const char** tag) {
    return np_gate_pre_admit_hold(ctx, sim, wire, tag) != 0;
  };
  b.episode_count = gate_episode_count;
  b.replay_ticks_total = gate_replay_ticks_total;
  rnet_sched_bind(&b);
}

void np_sched_reset_session() { rnet_sched_reset_session(); }
uint32_t np_sched_wire_for_sim(uint32_t sim) { return rnet_sched_wire_for_sim(sim); }
bool np_sched_real_delay_enabled() { return rnet_sched_real_delay_enabled(); }
void np_sched_sync_delay_from_session() { rnet_sched_sync_delay_from_session(); }
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const RnetSessionStats* stats) {
  return rnet_sched_pre_admit(sim, wire, stats);
}
int np_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RnetSessionStats* stats, int pred_limit,
                            const char** reason) {
  return rnet_sched_on_remote_miss(seat, sim, wire, stats, pred_limit, reason);
}
// The scheduler's hit counter takes no arguments; the caller's pair is kept
// for the shape of the other forwarders.
void np_sched_note_remote_hit(const void*, int) { rnet_sched_note_remote_hit(); }
void np_sched_post_admit(int invented) { rnet_sched_post_admit(invented); }
void np_sched_set_admit_stall(const char* text) { rnet_sched_set_admit_stall(text); }
void np_sched_clear_admit_stall() { rnet_sched_clear_admit_stall(); }
const char* np_sched_admit_stall_tag() { return rnet_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age) { rnet_sched_note_mispredict(age); }
void np_sched_note_episode_boundary() { rnet_sched_note_episode_boundary(); }
void np_sched_arm_absurd_invent_catchup() { rnet_sched_arm_absurd_invent_catchup(); }
// Does the same as np_sched_note_episode_boundary, under a second name.
void psx_netplay_timesync_on_episode_boundary() { rnet_sched_note_episode_boundary(); }
