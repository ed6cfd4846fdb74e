// Native-wide presentation: whether this frame is widened at all, and by how
// much. In mode 2 the renderer draws the 4:3 picture into a surface with a
// side offset of extra guest pixels on each side; menus, movies and 2D
// screens are better shown as native 4:3, so every frame is decided afresh:
//
// - the gameplay test (a mod's world-scene answer, the native local split
//   view, the game's gameplay-state word, forced 2D, GTE frames, sprite
//   tags) says whether the frame is gameplay at all;
// - gameplay frames are widened when something says so outright (forced
//   2D, GTE game mode, the split view); otherwise the backdrop veto (a frame
//   whose 4:3 area is a set of full-screen rectangles that leaves the sides
//   uncovered) keeps them 4:3, and the scene latch widens a run of frames
//   whose geometry overhangs the 4:3 edges and keeps it while 3D goes on;
// - a movie (24-bit display, recent MDEC output) is always 4:3.
//
// Also the side offset and presented width, the view window of 2D games,
// and the debug record. Frames are tag frames (ws_frame). Main thread; the
// decision is asked several times per primitive, so the GP0 execution step
// settles it once per command (the inputs cannot change inside one).
#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_ws_internal.h"

namespace {

enum Verdict { NATIVE, GAMEPLAY, WIDE };

int32_t s_ws_fmv_frame_cache = INT32_MIN;
int32_t s_ws_fmv_cached = 0;

struct SceneLatch {
  int32_t update_frame, hold_frame, active, wide;
};
SceneLatch ws_scene_latch = {0, 0, 0, 0};


inline int32_t frame_i() { return int32_t(ws_frame()); }
// Frames since `stamp`; a stamp from a later frame is not recent.
inline bool within(int32_t stamp, int32_t frames) {
  const int32_t d = frame_i() - stamp;
  return d >= 0 && d <= frames;
}

int force_2d_env() {
  static const int on = [] {
    const char* v = std::getenv("PSX_WS_FORCE_2D");
    return v && v[0] == '1' ? 1 : 0;
  }();
  return on;
}

int world_scene() {
  if (s_replay) return s_replay_world_scene != 0;
  return s_ws_world_scene_predicate && s_ws_world_scene_predicate() != 0;
}

int retained_scene_answer() {
  if (s_replay) return s_replay_retained_scene;
  return s_ws_retained_scene_predicate ? s_ws_retained_scene_predicate() : 0;
}

int gameplay_gate() {
  const int32_t v = int32_t(gpu_input_read_word(ws_gameplay_state_addr));
  for (int i = 0; i < ws_gameplay_state_value_count; ++i)
    if (ws_gameplay_state_values[i] == v) return 1;
  return 0;
}

int native_local_split() { return ws_local_viewport_native && ws_local_split_view(); }

// Step 2 of the decision: is this a gameplay frame?
inline __attribute__((always_inline)) Verdict gameplay_test() {
  if (ws_mode == WS_MODE_NATIVE_WIDE && world_scene()) return WIDE;
  if (native_local_split()) return GAMEPLAY;
  if (ws_gameplay_state_addr && ws_gameplay_state_value_count > 0) return gameplay_gate() ? GAMEPLAY : NATIVE;
  if (force_2d_env() || ws_full_2d) return GAMEPLAY;
  if (ws_gte_game_mode_cfg && within(ws_last_gte_stamp, 45)) return GAMEPLAY;
  if (within(int32_t(ws_last_tag_stamp), 2)) return GAMEPLAY;
  return NATIVE;
}

// Movies are shown 4:3: a 24-bit display or the MDEC at work lately.
int movie_test() {
  const int32_t f = frame_i();
  if (f != s_ws_fmv_frame_cache) {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    s_ws_fmv_cached = d.is_24bit || mdec_recently_active(30) ? 1 : 0;
    s_ws_fmv_frame_cache = f;
  }
  return s_ws_fmv_cached;
}

// A mod's retained-scene predicate keeps one decision while it says the
// scene is the one shown before (1), or the same display area (2).
int retained_scene(int candidate) {
  int32_t* h = s_ws_scene_hold;  // active, held decision, keyed, display-area key
  const int movie = movie_test();
  const int32_t key = int32_t(g_gpu.display_area_y) << 10 | int32_t(g_gpu.display_area_x);
  if (movie) {
    h[0] = 1;
    h[1] = 1;
    h[2] = 0;
    return 1;
  }
  const int answer = retained_scene_answer();
  if (answer == 1 || (answer == 2 && h[2] && h[3] == key)) {
    h[3] = key;
    h[2] = 1;
    if (h[0]) return h[1];
    h[0] = 1;
    h[1] = candidate;
    return candidate;
  }
  h[2] = 0;
  h[0] = 1;
  h[1] = candidate;
  return candidate;
}

// ---- the backdrop veto ------------------------------------------------------------------

struct BackdropVeto {
  // The grid of this frame's leading rectangles.
  int32_t frame, valid, armed, W, H, offset, x0, cols, band_h, bands, min_x, max_x, count;
  uint32_t masks[1024];
  // The last evaluation.
  int32_t eval_frame, r_count, r_min_x, r_max_x, r_offset, full, short_f, canon_pct, left_pct, right_pct;
  int32_t seen, veto, last_short, veto_frame;
  uint64_t evaluations, short_frames;
};
BackdropVeto ws_bdx;

inline int32_t floor_div(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int32_t ceil_div(int32_t a, int32_t b) { return -floor_div(-a, b); }
inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void bdx_start_grid(int32_t f) {
  BackdropVeto& b = ws_bdx;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  b.frame = f;
  b.valid = 1;
  b.armed = 1;
  b.W = ws_disp_w();
  b.H = d.visible ? int32_t(d.visible) : 240;
  b.offset = ws_nw_configured_offset();
  if (b.W + 2 * b.offset > 8192) {
    b.x0 = (b.W - 8192) / 2;
    b.cols = 1024;
  } else {
    b.x0 = -b.offset;
    b.cols = clampi(ceil_div(b.W + 2 * b.offset, 8), 0, 1024);
  }
  if (b.H <= 0) {
    b.band_h = 1;
    b.bands = 0;
  } else {
    b.band_h = ceil_div(b.H, 32);
    b.bands = clampi(ceil_div(b.H, b.band_h), 0, 32);
  }
  b.count = 0;
  b.min_x = INT32_MAX;
  b.max_x = INT32_MIN;
  std::memset(b.masks, 0, sizeof b.masks);
}

bool veto_in_force() {
  const BackdropVeto& b = ws_bdx;
  return b.veto && b.veto_frame == b.last_short && within(b.veto_frame, 6);
}

}  // namespace

void ws_bdx_evaluate() {
  BackdropVeto& b = ws_bdx;
  if (!b.valid || b.count <= 0 || b.W <= 0 || b.H <= 0 || b.offset <= 0) return;
  const int32_t c_lo = clampi(floor_div(3 - b.x0, 8), 0, b.cols), c_hi = clampi(floor_div(b.W - b.x0 + 3, 8), 0, b.cols);
  b.eval_frame = b.frame;
  b.r_count = b.count;
  b.r_min_x = b.min_x;
  b.r_max_x = b.max_x;
  b.r_offset = b.offset;
  ++b.evaluations;
  const uint32_t band_mask = b.bands >= 32 ? 0xFFFFFFFFu : (1u << b.bands) - 1u;
  const int32_t canon = c_hi > c_lo ? c_hi - c_lo : 0;
  const int64_t cells = int64_t(canon) * b.bands;
  int64_t covered = 0;
  for (int32_t c = c_lo; c < c_hi; ++c) covered += __builtin_popcount(b.masks[c] & band_mask);
  if (cells == 0) {
    b.full = b.short_f = b.canon_pct = b.left_pct = b.right_pct = 0;
    return;
  }
  b.canon_pct = int32_t(covered * 100 / cells);
  if (covered * 100 < cells * 90) {
    b.full = b.short_f = b.left_pct = b.right_pct = 0;
    return;
  }
  b.full = 1;
  // The bands the 4:3 area covers (90 % or more), and how far the columns
  // beside it cover those bands.
  uint32_t set = 0;
  for (int32_t band = 0; band < b.bands; ++band) {
    int32_t n = 0;
    for (int32_t c = c_lo; c < c_hi; ++c) n += (b.masks[c] >> band) & 1;
    if (int64_t(n) * 100 >= int64_t(canon) * 90) set |= 1u << band;
  }
  auto side_pct = [&](int32_t lo, int32_t hi) {
    const int64_t side_cells = int64_t(hi > lo ? hi - lo : 0) * __builtin_popcount(set);
    if (side_cells == 0) return int32_t(100);
    int64_t n = 0;
    for (int32_t c = lo; c < hi; ++c) n += __builtin_popcount(b.masks[c] & set);
    return int32_t(n * 100 / side_cells);
  };
  b.left_pct = side_pct(0, c_lo);
  b.right_pct = side_pct(c_hi, b.cols);
  const int32_t right_end = b.x0 + 8 * b.cols > b.max_x ? b.x0 + 8 * b.cols : b.max_x;
  const int32_t left_end = b.min_x < b.x0 ? b.min_x : b.x0;
  const bool is_short = b.left_pct < 100 || b.right_pct < 100 || right_end < b.W + b.offset || -b.offset < left_end;
  if (!is_short) {
    b.short_f = 0;
    return;
  }
  ++b.short_frames;
  b.short_f = 1;
  // Two short frames close together: keep 4:3 for a while.
  const int32_t since = b.frame - b.last_short;
  if (b.seen && since >= 0 && since <= 6) {
    b.veto = 1;
    b.veto_frame = b.frame;
  }
  b.seen = 1;
  b.last_short = b.frame;
}

void ws_bdx_note_command(uint32_t op) {
  BackdropVeto& b = ws_bdx;
  const int32_t f = frame_i();
  if (!b.valid || f != b.frame) {
    if (b.valid && f < b.frame) {
      std::memset(&b, 0, sizeof b);
    } else if (b.armed) {
      ws_bdx_evaluate();
    }
    bdx_start_grid(f);
  }
  if (!b.armed) return;
  // Only the run of rectangles before the frame's first polygon or line.
  if (op >= 0x20 && op <= 0x5F) {
    b.armed = 0;
    ws_bdx_evaluate();
    return;
  }
  if (op < 0x60 || op > 0x7F || !(op & 4)) return;
  if (ws_prim_tagged() || psx_ws_prim_in_backdrop() || ws_bg2d_host_packet()) return;
  const uint32_t* w = g_gp0.cmd_buf;
  static const int32_t fixed[4] = {0, 1, 8, 16};
  int32_t rw = fixed[(op >> 3) & 3], rh = rw;
  if (rw == 0) {
    rw = int32_t(w[3] & 0x3FF);
    rh = int32_t((w[3] >> 16) & 0x1FF);
  }
  if (rw <= 0 || rh <= 0) return;
  const int32_t x = gpu_sext11(w[1]), y = gpu_sext11(w[1] >> 16);
  ++b.count;
  if (x < b.min_x) b.min_x = x;
  if (x + rw > b.max_x) b.max_x = x + rw;
  const int32_t c_lo = clampi(ceil_div(x - b.x0 - 4, 8), 0, b.cols);
  const int32_t c_hi = clampi(ceil_div(x + rw - b.x0 - 4, 8), 0, b.cols);
  const int32_t half = b.band_h / 2;
  const int32_t b_lo = clampi(ceil_div(y - half, b.band_h), 0, b.bands);
  const int32_t b_hi = clampi(ceil_div(y + rh - half, b.band_h), 0, b.bands);
  if (b_hi <= b_lo) return;
  const uint32_t bits = (b_hi - b_lo >= 32 ? 0xFFFFFFFFu : ((1u << (b_hi - b_lo)) - 1u)) << b_lo;
  for (int32_t c = c_lo; c < c_hi; ++c) b.masks[c] |= bits;
}

// ---- side offset and widths ---------------------------------------------------------------

// The split case: the local half widened to the configured aspect gives the
// extra pixels e; 0 when it does not apply.
static int32_t split_extra(int32_t* half) {
  if (!ws_local_split_view()) return 0;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (d.is_24bit || d.disabled || d.visible == 0 || d.width <= 1 || (d.width & 1)) return 0;
  const int64_t w = d.width, n = ws_cfg_num, den = ws_cfg_den;
  const int64_t t = (3 * n * w + 2 * den) / (4 * den), h = w / 2;
  const int64_t e = (t > h ? t : h) - h;
  *half = int32_t(h);
  return e > 1 ? int32_t(e) : 0;
}

static int32_t configured_offset() {
  int32_t half = 0;
  if (ws_local_viewport_cfg)
    if (const int32_t e = split_extra(&half)) return e >> 1;
  const int64_t w = ws_disp_w(), n = ws_cfg_num, d = ws_cfg_den;
  return int32_t(((3 * n - 4 * d) * w + 4 * d) / (8 * d));
}

int32_t ws_nw_configured_offset_settle() { return ws_cmd_cached(WS_CC_OFFSET, &g_ws_cmd.offset, configured_offset); }

int ws_native_wide_active() { return ws_mode == WS_MODE_NATIVE_WIDE && !ws_native43() ? 1 : 0; }
int32_t ws_nw_extra() { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

int32_t ws_nw_present_width() {
  if (ws_mode == WS_MODE_NATIVE_WIDE && ws_wider_than_43()) {
    int32_t half = 0;
    const int32_t e = split_extra(&half);
    if (e && half + 2 * (e >> 1) > half) return half + 2 * (e >> 1);
  }
  return ws_disp_w() + ws_nw_extra();
}

// ---- the decision ------------------------------------------------------------------------

static inline __attribute__((always_inline)) int decide_native_43() {
  if (ws_mode == WS_MODE_OFF) return 0;
  // Widening held to this player's own view (a match's own-view plan): the
  // own view is this player's game, drawn wide inside its pass and shown
  // wide while those passes go on; the picture every peer shares is 4:3.
  if (ws_local_view_only) {
    if (!ws_local_view_scope && !within(ws_local_view_drawn_frame, 2)) return 1;
    return movie_test();
  }
  if (ws_native_scene()) return 1;
  Verdict v = gameplay_test();
  SceneLatch& L = ws_scene_latch;
  const int32_t f = frame_i();
  if (v == GAMEPLAY) {
    if (native_local_split() || force_2d_env() || ws_full_2d || ws_gte_game_mode_cfg) {
      v = WIDE;
    } else if (veto_in_force()) {
      L.wide = 0;
      v = NATIVE;
    } else {
      if (L.active && f < L.update_frame) L.wide = 0;
      L.active = 1;
      L.update_frame = f;
      if (within(ws_sust_ovh_stamp, 6)) {
        L.wide = 1;
        L.hold_frame = f;
        v = WIDE;
      } else if (!within(ws_last_world3d_stamp, 2)) {
        if (L.wide && within(L.hold_frame, 6)) {
          v = WIDE;
        } else {
          L.wide = 0;
          v = NATIVE;
        }
      } else if (L.wide) {
        L.hold_frame = f;
        v = WIDE;
      } else {
        v = NATIVE;
      }
    }
  }
  const bool retained = ws_mode == WS_MODE_NATIVE_WIDE && s_ws_retained_scene_predicate;
  if (v == NATIVE) {
    L.wide = 0;
    if (retained) return retained_scene(1);
    return 1;
  }
  if (retained) return retained_scene(0);
  return movie_test();
}

WsCommandCache g_ws_cmd = {};

// Gameplay forced (forced 2D; no gameplay gate, own-view plan, scene
// predicate or replay) decides by the frame's movie test alone: once that
// was made this frame, asking again changes no state and gives its answer.
static inline bool settled_this_frame() {
  return s_ws_fmv_frame_cache == frame_i() && !ws_local_view_only && !s_replay && !s_ws_native_scene_predicate &&
         !s_ws_world_scene_predicate && !s_ws_retained_scene_predicate &&
         !(ws_gameplay_state_addr && ws_gameplay_state_value_count > 0) && (ws_full_2d || force_2d_env());
}

void ws_quiet_ask_native(bool direct) {
  if ((direct || !ws_native_scene()) && !settled_this_frame()) (void)ws_native43();
}

int gpu_ws_present_native_43() {
  if (ws_mode == WS_MODE_OFF) return 0;
  return ws_cmd_cached(WS_CC_NATIVE, &g_ws_cmd.native43,
                       [] { return settled_this_frame() ? s_ws_fmv_cached : decide_native_43(); });
}

int ws_present_scene_regions(WsRegion* out) {
  int n = 0;
  auto add = [&](void* p, size_t bytes) { out[n++] = WsRegion{p, uint32_t(bytes)}; };
  add(&ws_scene_latch, sizeof ws_scene_latch);
  add(&ws_bdx, sizeof ws_bdx);
  add(s_ws_scene_hold, sizeof(int32_t) * 4);
  add(&s_ws_fmv_frame_cache, sizeof s_ws_fmv_frame_cache);
  add(&s_ws_fmv_cached, sizeof s_ws_fmv_cached);
  return n;
}

void ws_present_reset() {
  const int32_t f = frame_i();
  ws_last_ovh_stamp = ws_sust_ovh_stamp = f - 1000;
  ws_ovh_frame = -1;
  ws_ovh_count = ws_ovh_prev = 0;
  s_ws_fmv_frame_cache = INT32_MIN;
  s_ws_fmv_cached = 0;
  ws_scene_latch = SceneLatch{0, 0, 0, 0};
  s_ws_scene_hold[0] = 0;
  s_ws_scene_hold[1] = 1;
  s_ws_scene_hold[2] = 0;
  s_ws_scene_hold[3] = 0;
  std::memset(&ws_bdx, 0, sizeof ws_bdx);
  g_ws_cmd = WsCommandCache{};
  ws_view_frame = -1;
}

// ---- the view window -------------------------------------------------------------------------

bool ws_view_anchor_usable() {
  return ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr &&
         ws_native_wide_active() && ws_disp_w() <= 384;
}

void ws_view_sample() {
  int32_t lo, hi;
  if (ws_view_bounds_override) {
    lo = ws_view_bounds_min;
    hi = ws_view_bounds_max;
  } else {
    hi = int16_t(gpu_input_read_half(ws_view_max_addr));
    lo = int16_t(gpu_input_read_half(ws_view_min_addr));
  }
  const int32_t cam = int16_t(gpu_input_read_half(ws_view_camera_addr));
  const bool wide = ws_native_wide_active();
  const int32_t o = wide ? ws_nw_configured_offset() : 0;
  int32_t* v = ws_view;
  if (wide && o >= 1 && hi >= lo && cam >= lo && cam <= hi) {
    // Reveal only as much as lies beyond the camera on each side, and pad
    // the rest so the window stays 2 x o wide.
    const int32_t u = 2 * o, room = cam - lo;
    const int32_t right = hi - cam < u - (o < room ? o : room) ? hi - cam : u - (o < room ? o : room);
    const int32_t left = room < u - right ? room : u - right;
    const int32_t pad = u - left - right, pad_left = pad / 2;
    v[0] = left;
    v[1] = right;
    v[2] = left + pad_left - o;
    v[3] = pad_left;
    v[4] = pad - pad_left;
  } else {
    v[0] = v[1] = o;
    v[2] = v[3] = v[4] = 0;
  }
  if (ws_view_active_addr && gpu_input_read_byte(ws_view_active_addr) == 0) {
    v[0] = v[1] = o;
    v[2] = v[3] = v[4] = 0;
  }
  ws_view_frame = int32_t(ws_frame());
}

void ws_view_current(int32_t out[5]) {
  const int32_t d = int32_t(ws_frame()) - ws_view_frame;
  if (ws_view_anchor_usable() && ws_view_frame >= 0 && d >= 0 && d <= 1) {
    std::memcpy(out, ws_view, 5 * sizeof(int32_t));
    return;
  }
  const int32_t o = ws_nw_offset();
  out[0] = out[1] = o;
  out[2] = out[3] = out[4] = 0;
}

void ws_view_packet(int32_t out[5]) {
  if (const int kind = ws_bg2d_host_packet()) {
    // A host packet carries its position and paddings beside the command.
    const uint32_t slot = g_gp0.cmd_source_addr - 4u;
    uint32_t raw = gpu_input_read_word(slot + 16);
    const int32_t x = kind == 2 ? int32_t(int16_t(raw & 0xFFFF)) : int32_t(raw);
    const int32_t pl = int32_t(gpu_input_read_word(slot + 20)), pr = int32_t(gpu_input_read_word(slot + 24));
    const int32_t o = ws_native_wide_active() ? ws_nw_configured_offset() : 0;
    out[0] = x + o - pl;
    out[1] = o - x - pr;
    out[2] = x;
    out[3] = pl;
    out[4] = pr;
    return;
  }
  if (ws_view_anchor_usable() && g_gp0.cmd_source_addr != GPU_NO_SOURCE &&
      ws_view_layer_for_source(g_gp0.cmd_source_addr & 0x1FFFFFFFu, out))
    return;
  ws_view_current(out);
}

// ---- debug record -----------------------------------------------------------------------------

void gpu_ws_get_debug(GpuWsDebugInfo* out) {
  if (!out) return;
  GpuWsDebugInfo d{};
  const int native = ws_native_scene() || ws_native43();
  d.configured = ws_xnum != ws_xden;
  d.active = d.configured && !native;
  d.game_mode = ws_mode != WS_MODE_OFF && gameplay_test() != NATIVE;
  d.present_native_43 = native;
  d.x_margin = psx_ws_x_margin();
  d.activation_margin = psx_ws_activation_margin();
  d.squash[0] = ws_xnum;
  d.squash[1] = ws_xden;
  d.mode = ws_mode;
  d.nw_extra = ws_nw_extra();
  d.view_anchor = ws_view_anchor_usable();
  int32_t v[5];
  ws_view_current(v);
  d.view_left = v[0];
  d.view_right = v[1];
  d.view_shift = v[2];
  d.view_padding[0] = v[3];
  d.view_padding[1] = v[4];
  d.cur_frame = ws_frame();
  d.bg2d_generations = ws_bg2d_generation();
  d.last_tag_frame = ws_last_tag_stamp;
  d.last_3d_frame = ws_last_3d_stamp;
  d.gte_verts = ws_gte_prev_verts;
  d.last_world3d_frame = ws_sust_world3d_stamp;
  d.ovh_prims = ws_ovh_prev;
  d.last_ovh_frame = ws_sust_ovh_stamp;
  d.auto_ui.squash = ws_auto_ui_squash;
  d.auto_ui.in_place = ws_auto_ui_in_place;
  ws_ui_prepass_debug(&d.auto_ui.dense, &d.auto_ui.rank, &d.auto_ui.candidates, &d.auto_ui.transforms);
  if (d.auto_ui.rank == 0xFFFF) d.auto_ui.rank = -1;
  gpu_ws_get_aspect_cone_stats(&d.aspect_cone);
  uint32_t max_vanilla = 0, max_widened = 0;
  gpu_ws_get_angle_stats(&d.terrain_angle.calls, &d.terrain_angle.identity_43, &max_vanilla, &max_widened);
  d.terrain_angle.max_vanilla = int32_t(max_vanilla);
  d.terrain_angle.max_widened = int32_t(max_widened);
  const BackdropVeto& b = ws_bdx;
  d.backdrop.veto = veto_in_force();
  d.backdrop.eval_frame = b.eval_frame;
  d.backdrop.rects = b.r_count;
  d.backdrop.last_short = b.last_short;
  d.backdrop.full = b.full;
  d.backdrop.short_frame = b.short_f;
  d.backdrop.x[0] = b.r_count > 0 ? b.r_min_x : 0;
  d.backdrop.x[1] = b.r_count > 0 ? b.r_max_x : 0;
  d.backdrop.reveal = b.r_offset;
  d.backdrop.canon_pct = b.canon_pct;
  d.backdrop.left_pct = b.left_pct;
  d.backdrop.right_pct = b.right_pct;
  d.backdrop.evaluations = b.evaluations;
  d.backdrop.short_frames = b.short_frames;
  *out = d;
}
