// Widescreen modes, configuration and margins (see gpu_ws.h). One set of
// file-level values: the mode, the configured aspect and the squeeze ratio
// derived from it, the switches the other widescreen parts read, the scene
// predicates mods install, and the GTE projection counters. The margin M is
// never stored: every reader computes it afresh (ws_margin in
// gpu_ws_internal.h). Start-up writes the configuration once; the host's
// projection refresh calls gpu_ws_configure whenever the aspect or mode
// changes. None of it is saved in snapshots. Main thread.
#include <cstdio>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "runtime/core/psx_unusual.h"

// Holds the widescreen settings and carries their changes to the parts that depend on them.
// Setters normalise their input before storing it, mostly to 0 or 1 or to a range. Those that
// affect which guest instructions are treated specially then call ws_sites_refresh, and
// gpu_ws_configure finishes with ws_nw_sync_target, which sets up or disables the renderer's wide
// target. Values must be stored before either refresh, because both read these globals instead of
// taking arguments. The queries combine the stored mode with scene state that can change by frame.
int32_t ws_mode = WS_MODE_OFF;
int32_t ws_cfg_num = 4, ws_cfg_den = 3;
int32_t ws_xnum = 1, ws_xden = 1;
int32_t ws_squeeze_margin = 0;
int32_t ws_margin_override = -1;
int32_t ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0;
int32_t ws_full_2d = 0, ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0, ws_auto_ui_squash = 0;
int32_t ws_clear_reveal = 0;
int32_t ws_precise_nclip_cfg = 0;
uint32_t ws_gameplay_state_addr = 0;
int32_t ws_gameplay_state_value_count = 0;
int32_t ws_gameplay_state_values[16];
GpuWsScenePredicate s_ws_world_scene_predicate = nullptr;
GpuWsScenePredicate s_ws_retained_scene_predicate = nullptr;
GpuWsScenePredicate s_ws_native_scene_predicate = nullptr;
int32_t s_ws_scene_hold[4] = {0, 1, 0, 0};
uint32_t ws_view_camera_addr = 0, ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
int32_t ws_view[5];
int32_t ws_view_frame = -1;
int32_t ws_view_bounds_min = 0, ws_view_bounds_max = 0, ws_view_bounds_override = 0;
uint64_t ws_nclip_rescues = 0;

int32_t ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0, ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0;
int32_t ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0, g_ws_tex_edge_pct = 0, g_ws_bd_margin = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
int32_t g_bg2d_layer_base = 0, g_bg2d_ring_base = 0, g_bg2d_map_size_addr = 0, g_bg2d_layer_stride_addr = 0;
int32_t g_bg2d_ring_cols = 0, g_bg2d_layer_count = 0, g_bg2d_layer_struct_stride = 0, g_bg2d_packet_cap = 0;
uint32_t ws_backdrop_sites[16];
int32_t ws_backdrop_site_n = 0;

static inline int32_t flag(int on) { return on ? 1 : 0; }
static inline int32_t clamp256(int32_t v) { return v < 0 ? 0 : v > 256 ? 256 : v; }

// Euclid's algorithm; the result is made non-negative.
static int32_t gcd32(int32_t a, int32_t b) {
  while (b != 0) {
    int32_t t = a % b;
    a = b;
    b = t;
  }
  return a < 0 ? -a : a;
}

// ---- configuration -------------------------------------------------------------------

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt_squash, int mode) {
  // Stored first because ws_sites_refresh, called next, reads ws_mode.
  ws_mode = mode;
  ws_sites_refresh();
  // A zero or negative term is replaced on its own, so 0:9 becomes 4:9. Both terms end up
  // positive, which keeps the gcd and the divisors below non-zero.
  ws_cfg_num = num <= 0 ? 4 : num;
  ws_cfg_den = den <= 0 ? 3 : den;
  if (mode == WS_MODE_PROJECTION) {
    // The squeeze is 4:3 divided by the configured aspect, in lowest terms. For 16:9, a = 36, b =
    // 48 and g = 12, which gives 3/4.
    const int32_t a = 4 * ws_cfg_den, b = 3 * ws_cfg_num;
    const int32_t g = gcd32(a, b);
    ws_xnum = a / g;
    ws_xden = b / g;
  } else {
    // A ratio of 1:1 also makes the squeeze margin below come out as 0.
    ws_xnum = ws_xden = 1;
  }
  // Guest pixels per side that the squeezed picture gains over 320; the
  // margin adds the guard pixels to it when it is asked.
  ws_squeeze_margin = ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum;
  ws_anchor_addr = anchor_addr;
  ws_hud_sprt = flag(hud_sprt_squash);
  ws_nw_sync_target();
}

void ws_sites_refresh() {
  // The backdrop rewrite classifies interpreted code while its preload can
  // be on (native-wide with the automatic backdrop); the scene part of that
  // test changes by frame, so it does not count here.
  const bool backdrop = ws_backdrop_site_n > 0 || (ws_auto_backdrop_on_cfg && ws_mode == WS_MODE_NATIVE_WIDE);
  // Depends on the mode, the backdrop switch and the site tables, so a change to one of them needs
  // another call here before the flag is right.
  g_psx_ws_sites_live = ws_mode != WS_MODE_OFF && (backdrop || ws_site_tables_filled() ||
                                                   ws_aspect_cone_sites_filled() || ws_local_viewport_width_sites_filled());
  // The interpreter's blocks classify their instructions against the
  // tables as they stand: a change rebuilds them.
  psx_code_sites_changed();
  psx_unusual_refresh();
}

int32_t gpu_ws_mode() { return ws_mode; }
void gpu_ws_set_full_2d(int on) { ws_full_2d = flag(on); }
void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = flag(on); }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = flag(on); }
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = flag(on); }

void gpu_ws_set_auto_ui_squash(int on) {
  // The prepass is reset on every call, even when the switch keeps its value.
  ws_ui_prepass_reset();
  ws_auto_ui_squash = flag(on);
}

void gpu_ws_set_precise_nclip(int on) {
  ws_precise_nclip_cfg = flag(on);
  gpu_pgxp_rederive_enable();
  ws_sites_refresh();
}

int gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count) {
  // At most 16 values fit the table: a count of 20 stores and returns 16. A null list or a
  // negative count stores none, though the address is still replaced.
  int n = count < 0 ? 0 : count > 16 ? 16 : count;
  if (!values) n = 0;
  ws_gameplay_state_addr = addr;
  for (int i = 0; i < n; ++i) ws_gameplay_state_values[i] = int32_t(values[i]);
  ws_gameplay_state_value_count = n;
  return n;
}

void gpu_ws_set_margin_override(int32_t margin) { ws_margin_override = margin; }
int32_t gpu_ws_margin_override() { return ws_margin_override; }
void gpu_ws_set_cull_guard_pixels(int32_t pixels) { ws_cull_guard_pixels = clamp256(pixels); }
void gpu_ws_set_activation_guard_pixels(int32_t pixels) { ws_activation_guard_pixels = clamp256(pixels); }

void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active) {
  // A new anchor drops the bounds override and the values gathered from the old addresses, and
  // sets the frame back to its start-up -1. The renderer's view is cleared last, so nothing from
  // the former anchor stays in use.
  ws_view_bounds_override = 0;
  ws_view_frame = -1;
  for (int32_t& v : ws_view) v = 0;
  ws_view_camera_addr = camera;
  ws_view_min_addr = min;
  ws_view_max_addr = max;
  ws_view_active_addr = active;
  gr_wide_set_view(0, 0, 0, 0);
}

int gpu_ws_set_view_bounds_override(int enable, int32_t min, int32_t max) {
  ws_view_bounds_min = min;
  ws_view_bounds_max = max;
  // Reversed bounds turn the override off even when enable is set, while equal bounds are
  // accepted. The bounds are stored either way; the return value tells whether they took effect.
  ws_view_bounds_override = enable && max >= min ? 1 : 0;
  return ws_view_bounds_override;
}

void psx_mod_set_world_scene_predicate(GpuWsScenePredicate fn) { s_ws_world_scene_predicate = fn; }
void gpu_ws_set_native_scene_predicate(GpuWsScenePredicate fn) { s_ws_native_scene_predicate = fn; }
void psx_mod_set_retained_scene_predicate(GpuWsScenePredicate fn) {
  // Puts the hold values back to their initial 0, 1, 0, 0, so that nothing held under the previous
  // predicate carries over to the new one.
  s_ws_scene_hold[0] = 0;
  s_ws_scene_hold[1] = 1;
  s_ws_scene_hold[2] = 0;
  s_ws_scene_hold[3] = 0;
  s_ws_retained_scene_predicate = fn;
}

void psx_mod_set_native_wide_near_clip() {}

// ---- switches stored for the other widescreen parts ------------------------------------

void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = flag(on); }
void gpu_ws_set_nw_hud_tag_rects(int on) { ws_nw_hud_tag_rects = flag(on); }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
  // The mask drops the segment bits, leaving physical addresses: 0x80012345 and 0xA0012345 both
  // become 0x00012345.
  ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
  ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = flag(on); }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = flag(on); }
int gpu_ws_nw_flat_backdrop_enabled() { return ws_nw_flat_backdrop; }
void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = flag(on); }
void gpu_ws_set_nw_textured_edges(int on, int32_t percent) {
  ws_nw_textured_edges = flag(on);
  g_ws_tex_edge_pct = percent;
}
void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap) {
  g_bg2d_layer_base = int32_t(layer_base);
  g_bg2d_ring_base = int32_t(ring_base);
  g_bg2d_map_size_addr = int32_t(map_size_addr);
  g_bg2d_layer_stride_addr = int32_t(layer_stride_addr);
  g_bg2d_ring_cols = int32_t(ring_cols);
  g_bg2d_layer_count = int32_t(layer_count);
  g_bg2d_layer_struct_stride = int32_t(layer_struct_stride);
  g_bg2d_packet_cap = int32_t(packet_cap);
}

int psx_ws_set_backdrop_sites(const uint32_t* addresses, int count) {
  int n = !addresses || count <= 0 ? 0 : count > 16 ? 16 : count;
  // Masked in the same way as the pc in psx_ws_is_backdrop_site, so a site matches whichever
  // segment the code runs from.
  for (int i = 0; i < n; ++i) ws_backdrop_sites[i] = addresses[i] & 0x1FFFFFFFu;
  ws_backdrop_site_n = n;
  // The site count feeds the live flag, so the refresh has to follow the store.
  ws_sites_refresh();
  return count;
}

int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;

int psx_ws_is_backdrop_site(uint32_t pc) {
  for (int i = 0; i < ws_backdrop_site_n; ++i)
    if (ws_backdrop_sites[i] == (pc & 0x1FFFFFFFu)) return 1;
  return 0;
}

// A backdrop element's X: stretched about the screen centre to the wide
// width in native-wide mode, squeezed like the HUD in projection widening.
uint32_t psx_ws_backdrop_x(int32_t x) {
  // Only the low 16 bits count, as a signed coordinate: 0xFFF0 is -16.
  x = int16_t(x);
  const int32_t W = ws_disp_w(), C = ws_disp_x() + W / 2;
  if (ws_native_wide_active() && W > 0) {
    // Scales the distance from the centre by G / W in 64 bits, rounding to nearest with halves
    // away from zero. With W = 320, C = 160 and an offset of 53, G is 426; x = 0 gives d = -160
    // and p = -68160, then (-68160 - 160) / 320 = -213, so the left edge moves to -53.
    const int64_t G = W + 2 * int64_t(ws_nw_offset()), d = x - C, p = G * d, h = W / 2;
    return uint32_t(C + int32_t((p + (d >= 0 ? h : -h)) / W));
  }
  if (ws_xnum != ws_xden && !(ws_native_scene() || ws_native43())) return uint32_t(ws_squeeze(C, x));
  return uint32_t(x);
}

// Tells whether the preload could be on in some frame; psx_ws_backdrop_preload also requires that
// ws_native43() is false now.
int gpu_ws_backdrop_preload_possible() { return ws_auto_backdrop_on_cfg && ws_mode == WS_MODE_NATIVE_WIDE ? 1 : 0; }

int psx_ws_backdrop_preload() {
  return ws_auto_backdrop_on_cfg && ws_mode == WS_MODE_NATIVE_WIDE && !ws_native43() ? 1 : 0;
}

// ---- queries ---------------------------------------------------------------------------

int32_t psx_ws_x_margin() { return ws_margin(); }

int gpu_ws_precise_nclip_enabled() { return ws_precise_nclip_cfg && ws_margin() > 0 ? 1 : 0; }

static int32_t display_width() {
  int32_t half = 0;
  // With a local viewport the width is that of its half; otherwise it is the display's, or 320
  // while the display reports zero.
  if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
  const GpuDisplayInfo& d = ws_display_info();
  return d.width ? int32_t(d.width) : 320;
}

const GpuDisplayInfo& ws_display_info() {
  WsCommandCache& c = g_ws_cmd;
  // The display is fetched once per open command and reused until the cache bit is dropped. With
  // no command open, each call fetches again and leaves the bit unset. The reference returned
  // points into the shared cache, so a later fetch changes what it shows.
  if (!(c.open && (c.have & WS_CC_DISPLAY))) {
    gpu_get_display_info(&c.display);
    if (c.open) c.have |= WS_CC_DISPLAY;
  }
  return c.display;
}

int32_t ws_disp_w_settle() { return ws_cmd_cached(WS_CC_DISP_W, &g_ws_cmd.disp_w, display_width); }

int32_t gpu_ws_display_width() { return ws_disp_w(); }

int32_t gpu_ws_configured_x_reveal() { return ws_nw_configured_offset(); }
uint64_t gpu_ws_native_wide_nclip_rescues() { return ws_nclip_rescues; }

// ---- the renderer's wide target ---------------------------------------------------------

int ws_wide_draw_target(int32_t* x) {
  if (ws_mode != WS_MODE_NATIVE_WIDE || ws_native_scene() || ws_native43()) return 0;
  // Local viewports draw only the local half wide.
  if (ws_local_viewport_cfg) return ws_local_viewport_draw_target(x);
  if (ws_display_viewport_draw_target(x)) return 1;
  const GpuRegs& g = g_gpu;
  // Matches the left edge of the drawing area against the recorded framebuffer bases. *x is
  // written only on a match, so callers must test the result before using it.
  for (int i = 0; i < g.ws_fb_n; ++i)
    if (g.ws_fb_base[i] == g.draw_area_left) {
      *x = g.draw_area_left;
      return 1;
    }
  return 0;
}

void ws_nw_sync_target() {
  if (ws_mode != WS_MODE_NATIVE_WIDE || ws_native_scene() || ws_native43()) {
    // Leaving native-wide clears the view as well as the target, so the renderer keeps neither
    // from the earlier mode.
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_disable_target();
    return;
  }
  const int32_t offset = ws_nw_configured_offset();
  int32_t target_w = 0;
  // Without a local viewport the target is the display plus the offset on both sides: 320 with an
  // offset of 53 gives 426.
  const int32_t width = ws_local_viewport_layout(nullptr, nullptr, &target_w, nullptr) ? target_w
                                                                                         : ws_disp_w() + 2 * offset;
  // The size is configured even when the current drawing area has no wide target; the test below
  // only decides whether drawing goes to it now.
  gr_wide_configure(width, offset);
  int32_t x = 0;
  if (ws_wide_draw_target(&x))
    gr_wide_set_target(x);
  else
    gr_wide_disable_target();
}
