// Recording for the render thread: GL_RT_BACKEND's rtb_* operations, the
// renderer functions outside the table that record the same way, the
// main-thread mirror of what the render thread will hold, the grouping of
// small commands into op-47 blocks, the presentation record, and taking the
// GL context back (gl_rth_acquire) when a call cannot be recorded.
//
// Every recorder first requires that the render thread runs, that the
// caller is not the render thread and that the context is not held, then
// asks rth_record_mode. Otherwise it performs the GL backend's own glb_*
// operation at once, which is also what the render thread does with the
// recorded command (gl_rth_exec.cpp), so both paths draw alike. All of this
// belongs to the main thread; nothing here calls GL.
#include "render/gl/gl_rth.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_sources.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/gpu_ws.h"

int s_rth_a0_open = 0;
int s_rthm_scale = 1;
int s_rthm_base[4] = {-1, -1, -1, -1};
int s_rthm_wide_w = 0, s_rthm_wide_off = 0, s_rthm_cur = 0;
int s_rthm_area[4] = {0, 0, 0, 0};
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1, s_rthe_vp_x = -1;
uint64_t s_rth_presents = 0;

namespace {

// The pending group is an open op-47 record in the ring, reserved at its
// largest and written in place: entries are stored once, where the render
// thread reads them, and the record is closed at its real size. A triangle
// or rectangle does not close it: primitives and their state changes run on
// in one record until it is full or anything else is recorded (or the frame
// ends, or the context changes hands), so a run of primitives pays one
// reservation and one commit per 2 KiB instead of one per primitive (a
// sprite between triangles does not split their record). Order is kept: every
// other command closes the group before it is written.
enum : int { GROUP_WORDS = 512 };
uint32_t* s_rth_group = nullptr;  // the open record's payload, null when no group is pending
int s_rth_group_n = 0;
int s_rth_group_enabled = -1;
int s_rth_group_batched = 0;  // the open group is in a batch, not in the ring

bool live() { return s_ctx && s_raster_ok; }

// The per-op kinds the seam stream is fed with.
int seam_kind(int op) {
  switch (op) {
    case 1: return 3;
    case 5: return 1;
    case 9: return 5;
    case 10: return 6;
    case 11: return 7;
    case 12: return 8;
    case 20: return 4;
    case 28: return 9;
    case 37: return 9;
    case 39: return 2;
    default: return 0;
  }
}

// The GPU core clears the per-triangle side channel (precise positions,
// perspective weights, depths) with an all-zero call before every triangle
// that carries none of it, two or three calls per triangle. Such a clear
// leaves the render side's state as the previous one did: the draws in
// between only drop the valid flags, which the clear left off (a projected
// triangle also leaves values behind, but behind a cleared flag no draw
// reads them), and only the setters write the software rasteriser's copy.
// So a clear repeating the last record of its op is not recorded again.
//
// Likewise the plain draw-state setters (semi-transparency, mask bits,
// texture window, colour modulation, dither), which the GPU core calls for
// every primitive whether the state changed or not: a call with the words
// last recorded for its op is not recorded again. Their executors only
// store what they are given, and nothing on the render side changes that
// state except those setters and the renderer's initialisation (which takes
// the context); a command that might (anything recorded outside the group
// but the plain fills, copies, draws, pixel writes and draw area or offset)
// forgets what was recorded, as does the context changing hands or a group
// being dropped. Neither is used while the seam stream collects (it is fed
// every call) or inside a batch (which may be dropped whole).
enum : int { SIDE_PRECISE, SIDE_PERSPECTIVE, SIDE_DEPTH };
bool s_rth_side_clear[3] = {false, false, false};

enum : int { STATE_SEMI, STATE_MASK, STATE_WINDOW, STATE_MODULATION, STATE_DITHER, STATE_COUNT };
struct RecordedState {
  bool known;
  uint32_t w[4];
};
RecordedState s_rth_state[STATE_COUNT] = {};

// Whether the setter's words w are those last recorded for its op.
template <int N>
inline bool recorded_same(const RecordedState& r, const uint32_t (&w)[N]) {
  bool same = r.known;
  for (int i = 0; i < N; ++i) same &= r.w[i] == w[i];
  return same;
}
template <int N>
inline void recorded_keep(RecordedState& r, bool known, const uint32_t (&w)[N]) {
  r.known = known;
  for (int i = 0; i < N; ++i) r.w[i] = w[i];
}

void side_forget() {
  s_rth_side_clear[0] = s_rth_side_clear[1] = s_rth_side_clear[2] = false;
  for (RecordedState& r : s_rth_state) r.known = false;
}

constexpr bool groupable(int op) {
  return (op >= 1 && op <= 6) || (op >= 9 && op <= 15) || op == 38 || op == 39 || op == 41;
}

// Whether executing `op` leaves the render side's draw state as recorded
// (the setters record what they set).
constexpr bool keeps_draw_state(int op) {
  return groupable(op) || op == 7 || op == 8 || (op >= 13 && op <= 18) || op == 20 || op == 21 || op == 29 ||
         op == 37 || op == 47;
}

bool groups_on() {
  if (__builtin_expect(s_rth_group_enabled < 0, 0)) {
    const char* v = std::getenv("PSX_RENDER_THREAD_GROUPS");
    s_rth_group_enabled = (v && v[0] == '0' && v[1] == 0) ? 0 : 1;
  }
  return s_rth_group_enabled != 0;
}

void seam_feed(int op, int count, const uint32_t* words) {
  if (!seam_stream_collecting()) return;
  const int was_valid = seam_stream_valid();
  pgxp_rth_seam_stream_feed(seam_kind(op), words, count);
  if (was_valid && !seam_stream_valid()) seam_stream_note_invalidating_op(op);
}

// The thread runs, the caller is not it and the context is not held.
inline bool recording_now() { return s_rth_on && !rt_on_render_thread() && !rt_held(); }

// rth_record_mode with its common answer (no 24-bit display, no native-wide
// surface) in line.
inline bool record_mode_now() { return (s_rthm_wide_w <= 0 && !gpu_display_is_depth24()) || rth_record_mode() != 0; }

// Recording applies to the call in progress.
inline bool rec() { return recording_now() && record_mode_now(); }

// Before a command that is not grouped: the pending group goes first, and
// what was recorded of the draw state is forgotten unless `op` leaves it.
void record_apart(int op) {
  rth_group_submit();
  if (!keeps_draw_state(op)) side_forget();
}

// A command that is not grouped: the pending group first, then its own record.
int rec_alone(int op, uint16_t flags, int count, const uint32_t* words) {
  record_apart(op);
  if (!rt_cmd_push(uint16_t(op), flags, words, uint32_t(count) * 4)) return rt_batch_active();
  return 1;
}

// Closes the open group record at its real size (rth_group_submit in line).
inline void group_close() {
  rt_cmd_commit_bytes(uint32_t(s_rth_group_n) * 4);
  s_rth_group = nullptr;
  s_rth_group_n = 0;
  s_rth_group_batched = 0;
}

// Submits the pending group, if any, and opens the next (every entry fits
// an empty one). Null when the ring refused the record (the entry is
// dropped).
uint32_t* group_open() {
  if (s_rth_group) group_close();
  void* p = rt_cmd_begin(47, 0, GROUP_WORDS * 4);
  if (!p) {
    side_forget();
    return nullptr;
  }
  s_rth_group = static_cast<uint32_t*>(p);
  s_rth_group_n = 0;
  s_rth_group_batched = rt_batch_active();
  return s_rth_group;
}

// Where an entry of n words goes in the pending group.
inline uint32_t* group_room(int n) {
  if (s_rth_group && s_rth_group_n + 2 + n <= GROUP_WORDS) return s_rth_group + s_rth_group_n;
  return group_open();
}

// rth_rec_ints: the seam feed, then a group entry or a record of its own.
__attribute__((always_inline)) inline int rec_n(int op, uint16_t flags, int count, const uint32_t* words) {
  seam_feed(op, count, words);
  if (!groupable(op) || !groups_on()) return rec_alone(op, flags, count, words);
  uint32_t* g = group_room(count);
  if (!g) return rt_batch_active();
  g[0] = (uint32_t(flags) << 16) | uint32_t(op);
  g[1] = uint32_t(count);
  std::memcpy(g + 2, words, size_t(count) * 4);
  s_rth_group_n += 2 + count;
  return 1;
}

// The same for a constant op and its arguments: a grouped entry is stored
// straight into the ring, word by word (a payload built on the stack and
// copied would stall on reading back what was just stored).
template <int OP, class... A>
__attribute__((always_inline)) inline int rec_args(uint16_t flags, A... a) {
  constexpr int N = int(sizeof...(A));
  if constexpr (groupable(OP)) {
    if (__builtin_expect(!seam_stream_collecting() && groups_on(), 1)) {
      uint32_t* g = group_room(N);
      if (!g) return rt_batch_active();
      g[0] = (uint32_t(flags) << 16) | uint32_t(OP);
      g[1] = uint32_t(N);
      uint32_t* d = g + 2;
      ((*d++ = uint32_t(a)), ...);
      s_rth_group_n += 2 + N;
      return 1;
    }
  }
  const uint32_t w[] = {uint32_t(a)...};
  return rec_n(OP, flags, N, w);
}

// Records one side-channel op unless it repeats a clear; false when the
// call is not recorded (the caller performs it at once). A repeated clear
// changes nothing on either side, so it is dropped before the record
// decision is asked (should that take the context, the next call does it
// just as well).
template <int OP, class... A>
__attribute__((always_inline)) inline bool side_record(int side, A... a) {
  if (!recording_now()) return false;
  const bool clear = (0u | ... | uint32_t(a)) == 0;
  if (clear && s_rth_side_clear[side]) return true;
  if (!record_mode_now()) return false;
  const bool known = clear && !rt_batch_active() && !seam_stream_collecting();
  s_rth_side_clear[side] = rec_args<OP>(0, a...) && known;
  return true;
}

// Records one plain state setter unless it repeats the words last recorded
// for its op; false when the call is not recorded (the caller performs it
// at once). Like a repeated clear, a repeat changes nothing on either side.
template <int OP, int SLOT, class... A>
__attribute__((always_inline)) inline bool state_record(A... a) {
  if (!recording_now()) return false;
  constexpr int N = int(sizeof...(A));
  static_assert(N <= 4, "state words");
  const uint32_t w[N] = {uint32_t(a)...};
  RecordedState& r = s_rth_state[SLOT];
  if (recorded_same(r, w) && !seam_stream_collecting()) return true;
  if (!record_mode_now()) return false;
  const bool known = !rt_batch_active() && !seam_stream_collecting();
  recorded_keep(r, rec_args<OP>(0, a...) && known, w);
  return true;
}

uint32_t W(int v) { return uint32_t(v); }
uint32_t F(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A backend argument as its payload word: integers as they are (16-bit
// ones zero-extended), floats as their bit patterns.
inline uint32_t bits(int v) { return uint32_t(v); }
inline uint32_t bits(uint32_t v) { return v; }
inline uint32_t bits(uint16_t v) { return v; }
inline uint32_t bits(float f) { return F(f); }

// The common case of a grouped entry of n words, in line and without a
// call, so that the GPU core's calls cost a few loads and the stores of the
// entry: a group is open (which says the thread runs, the context is not
// held and grouping is on: a group is opened only while recording and
// closed before the context changes hands or the thread stops), in the
// ring rather than a batch, with room; this is not the render thread; no
// 24-bit display and no native-wide surface (so the record decision
// records nothing and a primitive carries no classification); the seam
// stream is not collecting. Null: the call goes the long way, which
// handles everything else (and opens the next group).
template <int N>
__attribute__((always_inline)) inline uint32_t* fast_room() {
  const int off = rt_on_render_thread() | gpu_display_is_depth24() | (s_rthm_wide_w > 0) | seam_stream_collecting() |
                  s_rth_group_batched;
  if (__builtin_expect(off != 0 || !s_rth_group || s_rth_group_n + 2 + N > GROUP_WORDS, 0)) return nullptr;
  return s_rth_group + s_rth_group_n;
}

// Stores one entry at g.
template <int OP, class... A>
__attribute__((always_inline)) inline void put_entry(uint32_t* g, A... a) {
  constexpr int N = int(sizeof...(A));
  // The ring is far larger than any cache: every line written is cold.
  // Asking for it for writing a few entries ahead hides the miss.
  __builtin_prefetch(g + 64, 1, 3);
  g[0] = uint32_t(OP);
  g[1] = uint32_t(N);
  uint32_t* d = g + 2;
  ((*d++ = bits(a)), ...);
  s_rth_group_n += 2 + N;
}

template <int OP, class... A>
__attribute__((always_inline)) inline bool fast_entry(A... a) {
  uint32_t* g = fast_room<int(sizeof...(A))>();
  if (!g) return false;
  put_entry<OP>(g, a...);
  return true;
}

// A repeated side-channel clear (see side_record): known only while
// recording applies, since everything that ends recording forgets it.
template <class... A>
__attribute__((always_inline)) inline bool side_repeat(int side, A... a) {
  return ((0u | ... | bits(a)) == 0) & s_rth_side_clear[side] & (rt_on_render_thread() == 0);
}

// A plain state setter in line: a repeat of what was last recorded records
// nothing (see state_record), a change takes the common grouped path.
template <int OP, int SLOT, class... A>
__attribute__((always_inline)) inline bool state_fast(A... a) {
  constexpr int N = int(sizeof...(A));
  RecordedState& r = s_rth_state[SLOT];
  const uint32_t w[N] = {bits(a)...};
  if (recorded_same(r, w)) return (seam_stream_collecting() | rt_on_render_thread()) == 0;
  // The group is in the ring, not in a batch that may be dropped, and the
  // seam stream is not collecting: what is recorded now is known.
  if (!fast_entry<OP>(a...)) return false;
  recorded_keep(r, true, w);
  return true;
}

// The long ways, out of line so that the in-line paths above need no
// stack frame: the record decision, classification, a new group, or the GL
// backend's operation at once.
uint16_t prim_class();
template <int OP, auto DIRECT, class... A>
__attribute__((noinline)) void grouped_slow(A... a) {
  if (!recording_now() || !record_mode_now()) return DIRECT(a...);
  rec_args<OP>(prim_class(), bits(a)...);
}
template <int OP, int SLOT, auto DIRECT, class... A>
__attribute__((noinline)) void state_slow(A... a) {
  if (!state_record<OP, SLOT>(bits(a)...)) DIRECT(a...);
}
template <int OP, int SIDE, auto DIRECT, class... A>
__attribute__((noinline)) void side_slow(A... a) {
  if (!side_record<OP>(SIDE, bits(a)...)) DIRECT(a...);
}
// A triangle: the common grouped path, else the long way as a plain call.
// Left as a tail call, the long way would make the compiler load (and
// spill) every stack argument before the check, to lay them out again for
// the jump: most of the cost of the common path.
template <int OP, auto DIRECT, class... A>
__attribute__((always_inline)) inline void grouped_call(A... a) {
  if (__builtin_expect(fast_entry<OP>(a...), 1)) return;
  grouped_slow<OP, DIRECT>(a...);
  asm volatile("");
}

// The widescreen classification of a primitive, taken now: the GPU core's
// per-primitive state has moved on by the time the render thread draws.
uint16_t prim_class() {
  if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
  if (g_ws_bd_phase_mode) return uint16_t(1 | ((psx_ws_prim_in_backdrop() * 4) & 0xC));
  return psx_ws_prim_is_tagged() ? 3 : 1;
}

// Whether a new native-wide surface fits the GL size limit, as the render
// thread's own allocation will judge it.
bool mirror_size_ok() {
  if (s_gl_max_dim < 1) return true;
  const int S = std::max({s_rthm_scale, s_alloc_scale, 1});
  return s_gl_max_dim >= s_rthm_wide_w * S && s_gl_max_dim >= S * 512;
}

int mirror_find(int base) {
  for (int i = 0; i < 4; ++i)
    if (s_rthm_base[i] == base) return i;
  return -1;
}

// base takes the first free mirror slot when the size limit allows; 1 when
// it is (now) a mirror base.
int mirror_take(int base) {
  if (mirror_find(base) >= 0) return 1;
  if (!mirror_size_ok()) return 0;
  for (int i = 0; i < 4; ++i)
    if (s_rthm_base[i] < 0) {
      s_rthm_base[i] = base;
      return 1;
    }
  return 0;
}

void mirror_clear_wide() {
  s_rthm_cur = 0;
  for (int& b : s_rthm_base) b = -1;
}

// A recorded op of the table, or the GL backend's operation at once.
#define RTB_RECORD(op, flags, ...) rec_args<op>(flags, __VA_ARGS__)

}  // namespace

bool rth_recording() { return recording_now(); }

void rth_group_submit() {
  if (s_rth_group) group_close();
}

int rth_group_pending() { return s_rth_group_n; }

int rth_rec_ints(int op, uint16_t flags, int count, const uint32_t* words) {
  return rec_n(op, flags, count, words);
}

int rth_record_mode() {
  if (gpu_display_is_depth24()) {
    // 24-bit output is always drawn directly on the main thread.
    if (rth_recording()) gl_rth_acquire("depth24");
    return 0;
  }
  if (s_rthm_wide_w <= 0) return 1;
  const int flat = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
  const int vp = int(gpu_ws_netplay_local_viewport_width());
  // The surface of a local viewport starts at its half, not at the display.
  const int vx = vp > 0 ? int(gpu_ws_netplay_local_viewport_base_x()) : 0;
  const int full = gpu_ws_background_requires_full_composite() ? 1 : 0;
  if (flat != s_rthe_flat_bd || vp != s_rthe_vp_w || full != s_rthe_bg_full || vx != s_rthe_vp_x) {
    s_rthe_flat_bd = flat;
    s_rthe_vp_w = vp;
    s_rthe_bg_full = full;
    s_rthe_vp_x = vx;
    const uint32_t w[4] = {W(flat), W(vp), W(full), W(vx)};
    rth_rec_ints(33, 0, 4, w);
  }
  return 1;
}

void rth_mirror_init(int reset_composite) {
  s_rthm_scale = s_out_scale;
  for (int i = 0; i < 4; ++i) s_rthm_base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
  s_rthm_wide_w = g_wide_w;
  s_rthm_wide_off = g_wide_off;
  s_rthm_cur = wide_target_current();
  s_rthm_area[0] = s_area_x1;
  s_rthm_area[1] = s_area_y1;
  s_rthm_area[2] = s_area_x2;
  s_rthm_area[3] = s_area_y2;
  if (reset_composite) {
    // A new ring: no group can be open in it.
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = s_rthe_vp_x = -1;
    s_rth_group = nullptr;
    s_rth_group_n = 0;
    s_rth_group_batched = 0;
  }
  side_forget();
}

void rth_recorded_forget() { side_forget(); }

int rth_mirror_has_wide_base(int base) { return s_rthm_wide_w >= 1 && mirror_find(base) >= 0; }
int rth_wide_target_recorded() { return s_rthm_cur; }

void gl_rth_acquire(const char* reason) {
  if (!s_rth_on || rt_on_render_thread() || rt_held()) return;
  rth_group_submit();
  rt_acquire(reason);
  side_forget();
  // The render side's software rasteriser holds the authoritative pixels
  // under HD native authority: the GPU core's array takes over the rows it
  // wrote since the two were last the same.
  gl_twin_flush();
  if (s_hd_native_authority && s_rth_vram_priv && s_rth_vram_pub)
    gl_twin_copy_written(s_rth_vram_pub, s_rth_vram_priv);
  rth_bind_vram(s_rth_vram_pub);
}

// ---- presentation -----------------------------------------------------------------------------------

int rth_record_present(int op, int count, const int32_t* args) {
  uint32_t hdr[20] = {};
  hdr[0] = W(host_osd_needs_present());
  typedef int (*Provider)(const uint32_t**, int*, int*);
  static const Provider kProviders[4] = {host_osd_image, host_osd_volume_image, gl_rewind_overlay_image,
                                         psx_host_menu_overlay_image};
  const uint32_t* px[4] = {};
  uint64_t bytes = 80;
  for (int i = 0; i < 4; ++i) {
    int w = 0, h = 0;
    if (kProviders[i](&px[i], &w, &h) && px[i] && w >= 1 && h >= 1) {
      hdr[1] |= 1u << i;
      hdr[2 + i] = W(w);
      hdr[6 + i] = W(h);
      bytes += 4ull * uint64_t(w) * uint64_t(h);
    } else {
      px[i] = nullptr;
    }
  }
  hdr[10] = F(gl_rewind_slide());
  count = std::clamp(count, 0, 8);
  for (int i = 0; i < count; ++i) hdr[11 + i] = W(args[i]);
  hdr[19] = W(count);
  record_apart(op);
  // Sized in 64 bits: overlay images can make the record larger than a
  // 32-bit size can say, and the ring refuses anything above half of it.
  if (bytes > 0xFFFFFFF0ull) return 0;
  auto* p = static_cast<uint8_t*>(rt_cmd_begin(uint16_t(op), 0, uint32_t(bytes)));
  if (!p) return 0;
  std::memcpy(p, hdr, 80);
  uint8_t* at = p + 80;
  for (int i = 0; i < 4; ++i) {
    if (!px[i]) continue;
    const size_t n = size_t(hdr[2 + i]) * hdr[6 + i] * 4;
    std::memcpy(at, px[i], n);
    at += n;
  }
  rt_cmd_commit();
  host_osd_present_done();
  psx_ws_dbg_gate_frame_snapshot();
  ++s_rth_presents;
  return 1;
}

// ---- recorders outside the backend table ---------------------------------------------------------------

int rth_record_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
  if (!rth_record_mode()) return 0;
  const uint64_t addr = uint64_t(reinterpret_cast<uintptr_t>(out));
  const uint32_t words[6] = {W(x), W(y), W(w), W(h), uint32_t(addr), uint32_t(addr >> 32)};
  if (!rth_rec_ints(34, 0, 6, words)) return 0;
  // The render thread writes through the caller's pointer: it must have
  // done so before the caller goes on.
  rt_drain();
  return 1;
}

int rth_record_projected(const double v[3][8], int texpage, int clut_x, int clut_y, int raw, int semi,
                         int perspective) {
  if (!rth_record_mode()) return 0;
  if (seam_stream_collecting()) seam_stream_invalidate(28);
  record_apart(28);
  auto* p = static_cast<uint8_t*>(rt_cmd_begin(28, prim_class(), 216));
  if (!p) return rt_batch_active();
  std::memcpy(p, v, 192);
  const uint32_t tail[6] = {W(texpage & 0xFFFF), W(clut_x & 0xFFFF), W(clut_y & 0xFFFF), W(raw), W(semi),
                            W(perspective)};
  std::memcpy(p + 192, tail, 24);
  rt_cmd_commit();
  return 1;
}

int rth_record_wide_recovery(int flag) {
  // The render thread counts a recovery only into a current native-wide
  // target: without one (as the mirror knows) there is nothing to record,
  // and a record per triangle would split every group.
  if (!flag || !s_rthm_cur) return 1;
  if (!rth_record_mode()) return 0;
  const uint32_t w[1] = {W(flag)};
  return rth_rec_ints(29, 0, 1, w);
}

// ---- GL_RT_BACKEND: recorded operations ---------------------------------------------------------------

void rtb_set_semi_transparency(int enabled, int mode) {
  if (!state_fast<1, STATE_SEMI>(enabled, mode)) state_slow<1, STATE_SEMI, glb_set_semi_transparency>(enabled, mode);
}
void rtb_set_mask_bits(int set_mask, int check_mask) {
  if (!state_fast<2, STATE_MASK>(set_mask, check_mask))
    state_slow<2, STATE_MASK, glb_set_mask_bits>(set_mask, check_mask);
}
void rtb_set_texture_window(uint32_t word) {
  if (!state_fast<3, STATE_WINDOW>(word)) state_slow<3, STATE_WINDOW, glb_set_texture_window>(word);
}
void rtb_set_color_modulation(int r, int g, int b, int raw) {
  if (!state_fast<4, STATE_MODULATION>(r, g, b, raw))
    state_slow<4, STATE_MODULATION, glb_set_color_modulation>(r, g, b, raw);
}
void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!side_repeat(SIDE_PRECISE, valid, x0, y0, x1, y1, x2, y2))
    side_slow<5, SIDE_PRECISE, glb_set_precise_triangle>(valid, x0, y0, x1, y1, x2, y2);
}
void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  if (!side_repeat(SIDE_PERSPECTIVE, valid, q0, q1, q2))
    side_slow<6, SIDE_PERSPECTIVE, glb_set_perspective_triangle>(valid, q0, q1, q2);
}
void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  if (!side_repeat(SIDE_DEPTH, valid, z0, z1, z2)) side_slow<39, SIDE_DEPTH, glb_set_depth_triangle>(valid, z0, z1, z2);
}
void rtb_set_dither(int enabled) {
  if (!state_record<41, STATE_DITHER>(W(enabled ? 1 : 0))) glb_set_dither(enabled);
}
void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) {
  if (!rec()) return glb_fill_rect(x, y, w, h, c);
  RTB_RECORD(7, 0, W(x), W(y), W(w), W(h), W(c));
}
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!rec()) return glb_copy_rect(sx, sy, dx, dy, w, h);
  RTB_RECORD(8, 0, W(sx), W(sy), W(dx), W(dy), W(w), W(h));
}
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  grouped_call<9, glb_draw_flat_triangle>(x0, y0, x1, y1, x2, y2, c);
}
void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
  grouped_call<10, glb_draw_gouraud_triangle>(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t cx, uint16_t cy, uint16_t tp) {
  grouped_call<11, glb_draw_textured_triangle>(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t tp, int raw) {
  grouped_call<12, glb_draw_shaded_textured_triangle>(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx,
                                                      cy, tp, raw);
}
void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  grouped_call<13, glb_draw_flat_rect>(x, y, w, h, c);
}
void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
  grouped_call<14, glb_draw_textured_rect>(x, y, w, h, u, v, cx, cy, tp);
}
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                   uint16_t cy, uint16_t tp) {
  grouped_call<15, glb_draw_textured_rect_scaled>(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  if (!rec()) return glb_draw_line(x0, y0, x1, y1, c);
  RTB_RECORD(16, prim_class(), W(x0), W(y0), W(x1), W(y1), W(c));
}
void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (!rec()) return glb_draw_shaded_line(x0, y0, c0, x1, y1, c1);
  RTB_RECORD(17, prim_class(), W(x0), W(y0), W(c0), W(x1), W(y1), W(c1));
}
void rtb_vram_write(int x, int y, uint16_t value) {
  if (!rec()) return glb_vram_write(x, y, value);
  RTB_RECORD(18, 0, W(x), W(y), W(value));
}

void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!rec()) return glb_vram_transfer_in(x, y, w, h, src);
  record_apart(19);
  const bool empty = w < 1 || h < 1;
  // 64-bit sizing: a record of 16 + 2wh bytes; nothing beyond VRAM's size is
  // ever recorded (the ring would refuse it anyway, but the product could
  // wrap before it does).
  const uint64_t pixels = empty ? 0 : uint64_t(uint32_t(w)) * uint64_t(uint32_t(h));
  void* p = nullptr;
  if (empty || (w <= 1024 && h <= 512)) p = rt_cmd_begin(19, 0, uint32_t(16 + 2 * pixels));
  if (p) {
    const uint32_t hdr[4] = {W(x), W(y), W(w), W(h)};
    std::memcpy(p, hdr, 16);
    if (pixels) std::memcpy(static_cast<uint8_t*>(p) + 16, src, size_t(pixels) * 2);
    rt_cmd_commit();
    return;
  }
  if (rt_batch_active()) return;  // the batch's failed state takes it
  gl_rth_acquire("oversize_upload");
  if (!pass_vram_write_allowed("upload", x, y, w, h)) return;
  glb_vram_transfer_in(x, y, w, h, src);
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
  if (!rec()) return glb_set_draw_area(x1, y1, x2, y2);
  s_rthm_area[0] = x1;
  s_rthm_area[1] = y1;
  s_rthm_area[2] = x2;
  s_rthm_area[3] = y2;
  RTB_RECORD(20, 0, W(x1), W(y1), W(x2), W(y2));
}
void rtb_set_draw_offset(int x, int y) {
  if (!rec()) return glb_set_draw_offset(x, y);
  RTB_RECORD(21, 0, W(x), W(y));
}

void rtb_wide_configure(int width, int offset) {
  if (!rec()) return glb_wide_configure(width, offset);
  if (live()) {
    if (width < 1) {
      mirror_clear_wide();
      s_rthm_wide_w = 0;
      s_rthm_wide_off = 0;
    } else {
      if (width != s_rthm_wide_w) {
        mirror_clear_wide();
        s_rthm_wide_w = width;
      }
      s_rthm_wide_off = offset;
    }
  }
  RTB_RECORD(22, 0, W(width), W(offset));
}
void rtb_wide_set_view(int enable, int shift, int left_pad, int right_pad) {
  if (!rec()) return glb_wide_set_view(enable, shift, left_pad, right_pad);
  RTB_RECORD(23, 0, W(enable), W(shift), W(left_pad), W(right_pad));
}
void rtb_wide_set_target(int base) {
  if (!rec()) return glb_wide_set_target(base);
  s_rthm_cur = (live() && s_rthm_wide_w >= 1) ? mirror_take(base) : 0;
  RTB_RECORD(24, 0, W(base));
}
void rtb_wide_disable_target() {
  if (!rec()) return glb_wide_disable_target();
  s_rthm_cur = 0;
  RTB_RECORD(25, 0, 0u);
}
void rtb_wide_clear(int target, int row, int rows, uint16_t c) {
  if (!rec()) return glb_wide_clear(target, row, rows, c);
  if (live() && s_ws_ablate != 1 && s_rthm_wide_w > 0) mirror_take(target);
  RTB_RECORD(26, 0, W(target), W(row), W(rows), W(c));
}
void rtb_wide_clear_margins(int target, int row, int rows, uint16_t c, int flags) {
  if (!rec()) return glb_wide_clear_margins(target, row, rows, c, flags);
  if (live() && s_ws_ablate != 1 && s_rthm_wide_w > 0 && s_rthm_wide_off > 0) mirror_take(target);
  RTB_RECORD(27, 0, W(target), W(row), W(rows), W(c), W(flags));
}
void rtb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int blend) {
  if (!rec()) return glb_wide_feedback_rect(src_base, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
  RTB_RECORD(42, 0, W(src_base), W(sx), W(sy), W(dx), W(dy), W(w), W(h), W(r), W(g), W(b), W(raw), W(blend));
}

// ---- GL_RT_BACKEND: the note, the upload window, taken back, queries -------------------------------------

void rtb_hd_texture_note(int kind, int x, int y, int w, int h, int sx, int sy) {
  if (!rec()) return rth_apply_hd_note(kind, x, y, w, h, sx, sy);
  RTB_RECORD(40, 0, W(kind), W(x), W(y), W(w), W(h), W(sx), W(sy));
}

// While recording, what the render side owes its own copy stays there: the
// GPU core's array takes it over at the next acquire.
void rtb_settle_cpu_vram(int x, int y, int w, int h) {
  if (!rth_recording()) glb_settle_cpu_vram(x, y, w, h);
}

void rtb_vram_upload_open(int open) {
  s_rth_a0_open = open ? 1 : 0;
  if (open && s_hd_native_authority && s_rth_on) gl_rth_acquire("hd_upload");
  if (!open && s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

int rtb_set_scale(int n) {
  gl_rth_acquire("set_scale");
  return glb_set_scale(n);
}
int rtb_set_texture_filter(int mode) {
  gl_rth_acquire("texture_filter");
  return glb_set_texture_filter(mode);
}
int rtb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  gl_rth_acquire("render_display");
  return glb_render_display(dst, pitch, x, y, w, h);
}
int rtb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  gl_rth_acquire("render_display_hires");
  return glb_render_display_hires(dst, pitch, x, y, w, h);
}
uint16_t rtb_vram_read(int x, int y) {
  gl_rth_acquire("vram_read");
  return glb_vram_read(x, y);
}
void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  gl_rth_acquire("vram_transfer_out");
  glb_vram_transfer_out(x, y, w, h, dst);
}
int rtb_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h) {
  gl_rth_acquire("render_wide_display");
  return glb_render_wide_display(dst, pitch, base, y, h);
}
int rtb_wide_dump_full(uint32_t* dst, int capacity, int* w, int* h, int base) {
  gl_rth_acquire("wide_dump_full");
  return glb_wide_dump_full(dst, capacity, w, h, base);
}
void rtb_init(uint16_t* vram) {
  if (s_rth_on && !rt_on_render_thread()) {
    gl_rth_acquire("init");
    s_rth_vram_pub = vram;
  }
  s_rth_a0_open = 0;
  glb_init(vram);
  if (s_hd_authority_pending && !s_rth_a0_open) gl_renderer_set_hd_texture_mode(1);
}

int rtb_scale() { return rth_recording() ? s_rthm_scale : s_out_scale; }
void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (!rth_recording()) return glb_get_draw_area(x1, y1, x2, y2);
  if (x1) *x1 = s_rthm_area[0];
  if (y1) *y1 = s_rthm_area[1];
  if (x2) *x2 = s_rthm_area[2];
  if (y2) *y2 = s_rthm_area[3];
}
int rtb_texture_filter() { return s_tex_filter; }
