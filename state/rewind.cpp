// Rewind (see rewind.h): settings and their resolution, the history (ring,
// frame numbers, thumbnails), captures and jumps at safe points, and the
// panel's controls. The panel's image is rewind_panel.cpp.
//
// The history is oldest first. Its two arrays are used as a circle (entry
// i lives at (head + i) % capacity), so a full history drops its oldest
// entry without moving 48 KiB thumbnails; the ring evicts the lowest tick,
// which is the same entry because frame numbers only grow between jumps
// and a jump drops every newer entry. Frames count noted vblanks since the
// configuration (the target's frame after a jump); times are host
// milliseconds and touch only the panel, never guest state.
#include "state/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/plat_process.h"
#include "state/rbe_snap_ring.h"
#include "platform/plat_time.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/core/psx_env.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"
#include "state/boot_state.h"
#include "state/boot_state_resume.h"
#include "state/rewind_internal.h"
#include "state/savestate.h"
#include "runtime/core/psx_match.h"
#include "state/state_frontend.h"
#include "state/state_resume_pick.h"

bool g_rewind_enabled = false;
int g_rw_panel_dirty = 1;

namespace {

constexpr uint32_t kIntervals[] = {1, 4, 8, 12, 15};
constexpr uint32_t kDepths[] = {50, 100, 150, 200};

// Settings ("resolved" once s_enabled is not -1).
int s_enabled = -1;
int s_enabled_pref = -1;
uint32_t s_interval = 15;
int s_interval_pref = -1;
uint32_t s_fmv_interval = 4;
uint32_t s_depth = 50;
int s_depth_pref = -1;

// History.
RbeSnapRing* s_ring = nullptr;
uint32_t* s_ticks = nullptr;
RewindThumb* s_thumbs = nullptr;
uint32_t s_capacity = 0;  // entries allocated: the depth of the last configuration
uint32_t s_head = 0;
int s_count = 0;
int s_sel = 0;
int s_configured = 0;
uint32_t s_frame = 0;
int64_t s_last_capture_frame = -1;
int s_capture_due = 0;
uint32_t s_bios = 0, s_entry = 0;
int s_title_blocked = 0;
int s_load_pending = 0;
uint32_t s_load_tick = 0;
double s_last_capture_ms = 0, s_last_jump_ms = 0;

// Panel.
int s_open = 0;
int s_anim_dir = 0;  // 1 opening, -1 closing
std::string s_off_notice;  // empty: the default text
uint64_t s_anim_t0 = 0;
float s_slide = 0.0f;
int s_left_was = 0, s_right_was = 0, s_acc_was = 0, s_can_was = 0;
int s_rep_dir = 0;
uint64_t s_rep_next = 0;

// The nearest member of the list; on a tie the smaller (the list ascends).
uint32_t snap(int64_t v, const uint32_t* list, size_t n) {
  uint32_t best = list[0];
  int64_t best_d = v > int64_t(list[0]) ? v - int64_t(list[0]) : int64_t(list[0]) - v;
  for (size_t i = 1; i < n; ++i) {
    const int64_t d = v > int64_t(list[i]) ? v - int64_t(list[i]) : int64_t(list[i]) - v;
    if (d < best_d) {
      best = list[i];
      best_d = d;
    }
  }
  return best;
}
uint32_t snap_interval(int64_t v) { return snap(v, kIntervals, sizeof kIntervals / sizeof kIntervals[0]); }
uint32_t snap_depth(int64_t v) { return snap(v, kDepths, sizeof kDepths / sizeof kDepths[0]); }

bool env_given(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

void resolve() {
  if (s_enabled != -1) return;
  if (env_given("PSX_REWIND"))
    s_enabled = std::getenv("PSX_REWIND")[0] != '0';
  else
    s_enabled = s_enabled_pref == 1;
  const int64_t interval_def = s_interval_pref >= 0 ? s_interval_pref : 15;
  s_interval = snap_interval(env_given("PSX_REWIND_INTERVAL")
                                 ? psx_env_int("PSX_REWIND_INTERVAL", interval_def, 1, 60, PSX_ENV_CLAMP)
                                 : interval_def);
  s_fmv_interval = uint32_t(psx_env_int("PSX_REWIND_FMV_INTERVAL", 4, 1, 16, PSX_ENV_CLAMP));
  const int64_t depth_def = s_depth_pref >= 0 ? s_depth_pref : 50;
  int64_t depth = depth_def;
  if (env_given("PSX_REWIND_DEPTH")) {
    depth = psx_env_int("PSX_REWIND_DEPTH", depth_def, INT64_MIN, INT64_MAX, PSX_ENV_CLAMP);
    depth = depth < 0 ? 200 : depth < 4 ? 4 : depth > 200 ? 200 : depth;
  }
  s_depth = snap_depth(depth);
}

void publish() { g_rewind_enabled = psx_rewind_enabled() != 0; }

uint32_t phys(int i) { return (s_head + uint32_t(i)) % s_capacity; }

void free_history() {
  rbe_snap_ring_destroy(s_ring);
  std::free(s_ticks);
  std::free(s_thumbs);
  s_ring = nullptr;
  s_ticks = nullptr;
  s_thumbs = nullptr;
  s_capacity = 0;
  s_head = 0;
  s_count = s_sel = 0;
  s_configured = 0;
}

void close_panel() {
  if (!s_open) return;
  s_open = 0;
  s_anim_dir = -1;
  s_anim_t0 = 0;
  s_rep_dir = 0;
}

void reset_panel() {
  s_open = 0;
  s_anim_dir = 0;
  s_anim_t0 = 0;
  s_slide = 0.0f;
  s_left_was = s_right_was = s_acc_was = s_can_was = 0;
  s_rep_dir = 0;
  s_rep_next = 0;
  g_rw_panel_dirty = 1;
}

int find_entry(uint32_t frame) {
  for (int i = s_count - 1; i >= 0; --i)
    if (s_ticks[phys(i)] == frame) return i;
  return -1;
}

void step(int delta) {
  if (s_count <= 0) return;
  int sel = s_sel + delta;
  sel = sel < 0 ? 0 : sel >= s_count ? s_count - 1 : sel;
  s_sel = sel;
  g_rw_panel_dirty = 1;
}

// A due capture at this safe point; when no resume address is safe here
// the capture stays due for the next one.
//
// A full history writes the new snapshot over its oldest one's memory (the
// entry the store would evict): one length every time, so a capture copies
// into pages already there instead of faulting in megabytes of new ones.
// Should it not fit (a small section came that was not there before), the
// capture goes the allocating way; the oldest entry is gone either way.
void capture(CPUState* cpu, uint32_t hint) {
  const StateResumeCandidates c = state_resume_candidates(cpu, hint);
  const uint32_t pc = state_resume_first(c);
  if (!cpu || !state_resume_usable(c, pc)) return;
  const uint64_t t0 = plat_mono_ns();
  // A snapshot and its thumbnail hold the 1x VRAM: a renderer that draws
  // elsewhere (OpenGL) reads its picture back first, or the history would
  // keep a stale VRAM (a jump would put it back) and black thumbnails.
  gr_sync_cpu_vram();
  CPUState copy = *cpu;
  copy.pc = pc;
  uint8_t* data = nullptr;
  size_t size = 0;
  if (uint32_t(s_count) == s_capacity && find_entry(s_frame) < 0) {
    data = static_cast<uint8_t*>(rbe_snap_ring_take(s_ring, s_ticks[phys(0)], nullptr));
    s_head = (s_head + 1) % s_capacity;
    --s_count;
    if (data && !boot_state_save_raw_into(&copy, s_bios, s_entry, data, plat_process_heap_block_size(data), &size)) {
      std::free(data);
      data = nullptr;
    }
  }
  if (!data) {
    if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &data, &size)) return;
    // The writer's buffer starts at 12 MiB; the ring keeps only the state.
    if (void* fitted = std::realloc(data, size)) data = static_cast<uint8_t*>(fitted);
  }
  if (!rbe_snap_ring_store(s_ring, s_frame, data, size)) return;  // a refused blob is freed by the ring

  int at = find_entry(s_frame);
  if (at < 0) {
    if (uint32_t(s_count) == s_capacity) {  // the ring has already let its oldest go
      s_head = (s_head + 1) % s_capacity;
      --s_count;
    }
    at = s_count++;
    s_sel = at;
  }
  const uint32_t p = phys(at);
  s_ticks[p] = s_frame;
  s_thumbs[p].frame = s_frame;
  savestate_thumb_from_display(s_thumbs[p].px, 0);  // a blanked display: transparent
  g_rw_panel_dirty = 1;
  s_last_capture_frame = s_frame;
  s_capture_due = 0;
  s_last_capture_ms = double(plat_mono_ns() - t0) / 1e6;
}

// Keeps the entries up to frame (in order), as the ring keeps its ticks.
void truncate_after(uint32_t frame) {
  int kept = 0;
  for (int i = 0; i < s_count; ++i) {
    const uint32_t from = phys(i);
    if (s_ticks[from] > frame) continue;
    if (kept != i) {
      const uint32_t to = phys(kept);
      s_ticks[to] = s_ticks[from];
      std::memcpy(&s_thumbs[to], &s_thumbs[from], sizeof(RewindThumb));
    }
    ++kept;
  }
  s_count = kept;
  if (s_sel >= s_count) s_sel = s_count > 0 ? s_count - 1 : 0;
}

// The pending jump. Only a snapshot that the loader accepts whole is
// applied: a refusal leaves the game where it was and the snapshot in the
// ring. A successful jump does not return: the guest resumes at the
// snapshot's PC (checked before anything is applied).
void jump(CPUState* cpu) {
  s_load_pending = 0;
  close_panel();
  if (!cpu) return;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "kelvane: rewind load needs HLE scheduler\n");
    return;
  }
  const uint64_t t0 = plat_mono_ns();
  const uint32_t tick = s_load_tick;
  uint64_t len = 0;
  const uint8_t* blob = static_cast<const uint8_t*>(rbe_snap_ring_peek(s_ring, tick, &len));
  if (!blob) return;
  uint32_t pc = 0;
  if (!boot_state_buffer_resume_pc(blob, size_t(len), &pc) || !boot_state_resume_pc_usable(pc)) {
    std::fprintf(stderr, "kelvane: rewind to frame %u refused: the snapshot cannot resume at pc 0x%08X\n", tick, pc);
    return;
  }
  if (!boot_state_load_buffer(blob, size_t(len), s_bios, s_entry, cpu)) {
    std::fprintf(stderr, "kelvane: rewind to frame %u refused: %s\n", tick, boot_state_last_reject());
    return;
  }
  const uint32_t dropped = rbe_snap_ring_drop_after(s_ring, tick);
  truncate_after(tick);
  s_frame = tick;
  s_last_capture_frame = tick;
  s_capture_due = 0;
  g_rw_panel_dirty = 1;
  std::fprintf(stderr, "kelvane: rewind to frame %u (pc=0x%08X, %u newer snapshots dropped)\n", tick, cpu->pc,
               dropped);
  boot_state_resync_after_load(cpu, 1);
  state_front_loaded();
  s_last_jump_ms = double(plat_mono_ns() - t0) / 1e6;
  state_front_toast("Rewind loaded", 1200);
  boot_state_resume_guest(cpu);
}

}  // namespace

// ---- settings and lifecycle -----------------------------------------------------------

void psx_rewind_set_enabled(int on) {
  s_enabled_pref = on ? 1 : 0;
  if (s_enabled != -1 && !env_given("PSX_REWIND")) s_enabled = s_enabled_pref;
  publish();
}

void psx_rewind_set_depth(int frames) {
  s_depth_pref = int(snap_depth(frames));
  if (s_enabled != -1) s_depth = uint32_t(s_depth_pref);  // sizes the next configuration
}

void psx_rewind_set_interval(int frames) {
  s_interval_pref = int(snap_interval(frames));
  if (s_enabled != -1) s_interval = uint32_t(s_interval_pref);
}

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
  resolve();
  free_history();
  reset_panel();
  s_load_pending = 0;
  s_capture_due = 0;
  s_frame = 0;
  s_last_capture_frame = -1;
  if (s_enabled != 1) {
    publish();
    return;
  }
  s_bios = bios_checksum;
  s_entry = entry_pc;
  s_ring = rbe_snap_ring_create(s_depth);
  s_ticks = static_cast<uint32_t*>(std::calloc(s_depth, sizeof(uint32_t)));
  s_thumbs = static_cast<RewindThumb*>(std::calloc(s_depth, sizeof(RewindThumb)));
  if (!s_ring || !s_ticks || !s_thumbs) {
    free_history();
    std::fprintf(stderr, "kelvane: rewind alloc failed — disabled\n");
    s_enabled = 0;
    publish();
    return;
  }
  s_capacity = s_depth;
  s_configured = 1;
  std::fprintf(stderr, "kelvane: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s_interval,
               s_fmv_interval, s_depth, double(s_interval) * s_depth / 60.0);
  publish();
}

void psx_rewind_shutdown() {
  free_history();
  reset_panel();
  s_enabled = s_enabled_pref = -1;
  s_interval = 15;
  s_interval_pref = -1;
  s_fmv_interval = 4;
  s_depth = 50;
  s_depth_pref = -1;
  s_frame = 0;
  s_last_capture_frame = -1;
  s_capture_due = 0;
  s_bios = s_entry = 0;
  s_title_blocked = 0;
  s_load_pending = 0;
  s_load_tick = 0;
  s_last_capture_ms = s_last_jump_ms = 0;
  publish();
}

int psx_rewind_discard_history() {
  if (!s_configured) return 0;
  const int had = s_count;
  rbe_snap_ring_clear(s_ring);
  s_head = 0;
  s_count = s_sel = 0;
  s_last_capture_frame = -1;
  s_capture_due = 0;
  s_load_pending = 0;
  g_rw_panel_dirty = 1;
  if (had) std::fprintf(stderr, "kelvane: rewind history discarded (%d snapshots)\n", had);
  return had;
}

int psx_rewind_enabled() { return s_enabled == 1 && s_configured && s_ring ? 1 : 0; }

int psx_rewind_set_title_blocked(int blocked) {
  s_title_blocked = blocked ? 1 : 0;
  if (!blocked) return 0;
  s_capture_due = 0;
  const int was_open = s_open;
  close_panel();
  return was_open;
}

int psx_rewind_title_blocked() { return s_title_blocked; }

// ---- the history -----------------------------------------------------------------------

void psx_rewind_note_frame() {
  if (!psx_rewind_enabled() || s_open) return;
  if (psx_match_active() || s_title_blocked) return;
  ++s_frame;
  uint32_t interval = s_interval;
  // Movies and streamed audio change fast; they are captured more often.
  if ((gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active()) && s_fmv_interval < interval)
    interval = s_fmv_interval;
  if (s_last_capture_frame < 0 || int64_t(s_frame) - s_last_capture_frame >= int64_t(interval)) s_capture_due = 1;
}

void psx_rewind_poll(CPUState* cpu, uint32_t hint) {
  if (s_load_pending) {
    jump(cpu);
    return;
  }
  if (!s_capture_due || s_open || !psx_rewind_enabled() || psx_match_active() || s_title_blocked) return;
  capture(cpu, hint);
}

int psx_rewind_snap_count() { return s_count; }

uint32_t psx_rewind_entry_frame(int i) { return i >= 0 && i < s_count ? s_ticks[phys(i)] : 0; }

void psx_rewind_get_status(PsxRewindStatus* out) {
  if (!out) return;
  *out = PsxRewindStatus{};
  out->enabled = psx_rewind_enabled();
  out->configured = s_configured;
  out->open = s_open;
  out->blocked = s_title_blocked;
  out->interval = s_interval;
  out->fmv_interval = s_fmv_interval;
  out->depth = s_depth;
  out->capacity = s_capacity;
  out->count = s_count;
  out->selected = s_sel;
  out->frame = s_frame;
  out->last_capture_frame = s_last_capture_frame;
  out->capture_due = s_capture_due;
  out->load_pending = s_load_pending;
  out->load_tick = s_load_tick;
  out->snapshot_bytes = rbe_snap_ring_bytes(s_ring);
  out->thumb_bytes = uint64_t(s_capacity) * sizeof(RewindThumb);
  out->last_capture_ms = s_last_capture_ms;
  out->last_jump_ms = s_last_jump_ms;
}

const RewindThumb* rw_thumb(int i) { return i >= 0 && i < s_count ? &s_thumbs[phys(i)] : nullptr; }
int rw_count() { return s_count; }
int rw_selected() { return s_sel; }
RbeSnapRing* rw_ring() { return s_ring; }

// ---- the panel -------------------------------------------------------------------------

void psx_rewind_set_off_notice(const char* text) { s_off_notice = text ? text : ""; }

int psx_rewind_is_open() { return s_open; }
float psx_rewind_slide() { return s_slide; }
int psx_rewind_needs_present() { return s_slide > 0.01f || s_open || s_anim_dir != 0 ? 1 : 0; }

int psx_rewind_toggle() {
  if (s_open) {
    close_panel();
    return 1;
  }
  if (!psx_rewind_enabled()) {
    state_front_toast(s_off_notice.empty() ? "Rewind is off — enable it in Settings" : s_off_notice.c_str(), 1800);
    return 0;
  }
  if (psx_match_active()) {
    state_front_toast("Rewind off during netplay", 1500);
    return 0;
  }
  if (s_title_blocked) {
    state_front_toast("Rewind is off in this mode", 1500);
    return 0;
  }
  s_open = 1;
  s_anim_dir = 1;
  s_anim_t0 = 0;
  s_left_was = s_right_was = s_acc_was = s_can_was = 1;  // what is held already does not act
  s_rep_dir = 0;
  s_sel = s_count > 0 ? s_count - 1 : 0;
  g_rw_panel_dirty = 1;
  state_front_toast(s_count ? "Rewind" : "Rewind (no snaps yet)", 1200);
  return 1;
}

int psx_rewind_move(int delta) {
  if (!s_open) return 0;
  if (s_count > 0 && delta != 0) step(delta);
  return s_count;
}

int psx_rewind_accept() {
  if (!s_open || s_count <= 0) return 0;
  s_load_tick = s_ticks[phys(s_sel)];
  s_load_pending = 1;
  close_panel();
  return 1;
}

int psx_rewind_cancel() {
  if (!s_open) return 0;
  close_panel();
  return 1;
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint64_t now_ms) {
  if (!s_open) return;
  left = left ? 1 : 0;
  right = right ? 1 : 0;
  accept = accept ? 1 : 0;
  cancel = cancel ? 1 : 0;
  const bool cancel_press = cancel && !s_can_was, accept_press = accept && !s_acc_was;
  const bool left_press = left && !s_left_was, right_press = right && !s_right_was;
  s_left_was = left;
  s_right_was = right;
  s_acc_was = accept;
  s_can_was = cancel;
  if (cancel_press) {
    psx_rewind_cancel();
    return;
  }
  if (accept_press && psx_rewind_accept()) return;
  if (left_press || right_press) {
    s_rep_dir = left_press ? -1 : 1;
    step(s_rep_dir);
    s_rep_next = now_ms + REWIND_REPEAT_FIRST_MS;
  } else if (!left && !right) {
    s_rep_dir = 0;
  } else if (((s_rep_dir < 0 && left) || (s_rep_dir > 0 && right)) && now_ms >= s_rep_next) {
    step(s_rep_dir);
    s_rep_next = now_ms + REWIND_REPEAT_MS;
  }
}

void psx_rewind_present_tick(uint64_t now_ms) {
  if (!s_anim_dir) return;
  if (!s_anim_t0) s_anim_t0 = now_ms ? now_ms : 1;
  const double since = now_ms > s_anim_t0 ? double(now_ms - s_anim_t0) : 0.0;
  const double span = double(int(REWIND_SLIDE_MS));
  const double p = since >= span ? 1.0 : since / span;
  const double e = 1.0 - (1.0 - p) * (1.0 - p);
  if (s_anim_dir > 0) {
    s_slide = float(e);
    if (e < 0.999) return;
    s_slide = 1.0f;
  } else {
    s_slide = float(1.0 - e);
    if (1.0 - e > 0.001) return;
    s_slide = 0.0f;
  }
  s_anim_dir = 0;
  s_anim_t0 = 0;
}
