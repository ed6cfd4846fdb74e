// Local viewports and split screen. The game's two-player mode splits the
// 4:3 screen into a left and a right half; in netplay each peer can be shown
// only its own half, widened to a full wide picture (the local viewport).
//
// The split is seen from the drawing areas the game sets: each change is
// traced against the display (a left half from the display's left edge to
// about its middle, a right half from about the middle to its right edge),
// and every vblank ages what was seen. Split seen holds while both halves
// were drawn within the last 8 frames at one display size and the game's
// state word (when configured) holds one of its values. The layout gives
// the local half's VRAM X (base), its width (half) and the width of its
// widened surface (target = half + 2 x side, the half widened to the
// configured aspect). Also the black divider between the halves, the width
// sites of projection widening, and the local-view scope of render passes.
// Main thread; the queries may also be asked from the renderer's threads:
// plain 32-bit values, the cached display info and one guest word.
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "runtime/gte/gte.h"

int32_t ws_local_viewport_cfg = 0;
int32_t ws_local_viewport_slot = 0;
int32_t ws_local_viewport_native = 0;
int32_t ws_local_view_only = 0;
int32_t ws_local_view_scope = 0;
int32_t ws_local_view_drawn_frame = -1000;

namespace {

uint32_t ws_local_viewport_state_addr = 0;
int32_t ws_local_viewport_state_value_count = 0;
int32_t ws_local_viewport_state_values[16];
int32_t ws_local_width_count = 0;
uint32_t ws_local_width_sites[16];

struct SplitTrace {
  uint8_t left_seen, right_seen;
  int16_t display_w, display_h;
};
SplitTrace split_trace_this, split_trace_last;
static_assert(sizeof(SplitTrace) <= 8);
int16_t split_recent_display_w = 0, split_recent_display_h = 0;
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;

int gate_passes() {
  if (!ws_local_viewport_state_addr || ws_local_viewport_state_value_count <= 0) return 1;
  const int32_t v = int32_t(gpu_input_read_word(ws_local_viewport_state_addr));
  for (int i = 0; i < ws_local_viewport_state_value_count; ++i)
    if (ws_local_viewport_state_values[i] == v) return 1;
  return 0;
}


// The local split is in force: local viewports on, native-wide at an aspect
// wider than 4:3, and the split seen.
int local_split_active() {
  return ws_local_viewport_cfg && ws_mode == WS_MODE_NATIVE_WIDE && ws_wider_than_43() && ws_split_seen();
}

struct Layout {
  int32_t base, half, target, side;
};

bool layout_of_display(const GpuDisplayInfo& d, Layout* out) {
  if (d.is_24bit || d.disabled || d.width < 2 || (d.width & 1) || d.visible == 0) return false;
  const int64_t w = d.width, n = ws_cfg_num, den = ws_cfg_den;
  const int32_t half = int32_t(w / 2);
  const int32_t wide = int32_t((w * n * 3 + den * 2) / (den * 4));
  const int32_t extra = (wide > half ? wide : half) - half;
  if (extra <= 1) return false;
  const int32_t side = extra / 2;
  out->half = half;
  out->side = side;
  out->target = half + 2 * side;
  out->base = int32_t(d.x) + (ws_local_viewport_slot ? half : 0);
  return true;
}

}  // namespace

int ws_split_seen() {
  return split_recent_left_age <= 8 && split_recent_right_age <= 8 && gate_passes() ? 1 : 0;
}

int ws_split_ages_recent() { return split_recent_left_age <= 8 && split_recent_right_age <= 8 ? 1 : 0; }

int ws_split_gate_state() {
  if (!ws_local_viewport_state_addr || ws_local_viewport_state_value_count <= 0) return -1;
  return gate_passes();
}

void ws_split_trace_save(uint8_t out[8]) { std::memcpy(out, &split_trace_this, sizeof split_trace_this); }
void ws_split_trace_load(const uint8_t in[8]) { std::memcpy(&split_trace_this, in, sizeof split_trace_this); }

int ws_local_split_view_seen() { return ws_local_viewport_cfg && ws_split_seen() ? 1 : 0; }

int ws_local_viewports_configured() { return ws_local_viewport_cfg; }

int ws_local_viewport_layout_find(int32_t* base, int32_t* half, int32_t* target, int32_t* side) {
  if (!local_split_active()) return 0;
  const GpuDisplayInfo& d = ws_display_info();
  Layout l;
  if (!layout_of_display(d, &l)) return 0;
  if (base) *base = l.base;
  if (half) *half = l.half;
  if (target) *target = l.target;
  if (side) *side = l.side;
  return 1;
}

int32_t ws_disp_x() { return ws_cmd_cached(WS_CC_DISP_X, &g_ws_cmd.disp_x, gpu_ws_netplay_local_viewport_base_x); }

int ws_local_viewport_draw_target(int32_t* x) {
  int32_t base = 0, half = 0;
  if (!ws_local_viewport_layout(&base, &half, nullptr, nullptr)) return 0;
  const GpuDisplayInfo& d = ws_display_info();
  const GpuRegs& g = g_gpu;
  if (d.visible == 0 || half <= 0) return 0;
  if (!(g.draw_area_right >= base && g.draw_area_left < base + half && g.draw_area_bottom >= g.draw_area_top))
    return 0;
  if (x) *x = base;
  return 1;
}

int ws_display_viewport_draw_target(int32_t* x) {
  const GpuDisplayInfo& d = ws_display_info();
  if (d.is_24bit || d.disabled || d.width == 0 || d.visible == 0) return 0;
  const GpuRegs& g = g_gpu;
  const int dx = int(d.x), dy = int(d.y), dw = int(d.width), dh = int(d.visible);
  if (!(dx <= g.draw_area_right && dx + dw > g.draw_area_left && dy <= g.draw_area_bottom &&
        dy + dh > g.draw_area_top))
    return 0;
  if (x) *x = dx;
  return 1;
}

int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint32_t colour, int semi) {
  if ((colour & 0xFFFF) != 0 || (semi & 1) || ws_mode != WS_MODE_NATIVE_WIDE) return 0;
  if (ws_native_scene() || ws_native43()) return 0;
  if (!ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) return 0;
  const GpuDisplayInfo& d = ws_display_info();
  const int mid = int(d.x) + int(d.width) / 2, off = g_gpu.draw_offset_x;
  return x0 + off >= mid - 1 && x1 + off <= mid + 1 && x0 < x1 && y0 <= 0 && y1 >= int(d.visible) ? 1 : 0;
}

// ---- the split trace --------------------------------------------------------------------

void split_trace_note_draw_area() {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  const GpuRegs& g = g_gpu;
  const int x = int(d.x), w = int(d.width), h = int(d.visible);
  if (w <= 255 || h < 128 || d.is_24bit || d.disabled || (w & 1) || x + w > 1024 || int(d.y) + h > 512) return;
  if (!(unsigned(g.draw_area_left) < unsigned(g.draw_area_right) &&
        unsigned(g.draw_area_top) < unsigned(g.draw_area_bottom)))
    return;
  SplitTrace& t = split_trace_this;
  if ((t.display_w || t.display_h) && (t.display_w != w || t.display_h != h)) t.left_seen = t.right_seen = 0;
  t.display_w = int16_t(w);
  t.display_h = int16_t(h);
  const int tol = w <= 287 ? 8 : (w >> 5), mid = x + w / 2;
  const int left = g.draw_area_left, right = g.draw_area_right;
  if (x + tol >= left && mid - 1 - tol <= right && mid - 1 + tol >= right) t.left_seen = 1;
  if (mid - tol <= left && mid + tol >= left && x + w - 1 - tol <= right) t.right_seen = 1;
}

void ws_split_trace_vblank() {
  const SplitTrace& t = split_trace_this;
  split_trace_last = t;
  auto grow = [](uint8_t& age, bool seen) {
    if (seen)
      age = 0;
    else if (age != 255)
      ++age;
  };
  if ((t.display_w || t.display_h) &&
      (t.display_w != split_recent_display_w || t.display_h != split_recent_display_h)) {
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = t.display_w;
    split_recent_display_h = t.display_h;
    if (t.left_seen) split_recent_left_age = 0;
    if (t.right_seen) split_recent_right_age = 0;
  } else {
    grow(split_recent_left_age, t.left_seen);
    grow(split_recent_right_age, t.right_seen);
  }
  split_trace_this = SplitTrace{};
}

void ws_split_trace_reset() {
  split_trace_this = split_trace_last = SplitTrace{};
  split_recent_display_w = split_recent_display_h = 0;
  split_recent_left_age = split_recent_right_age = 255;
}

// ---- configuration and queries -------------------------------------------------------------

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const int32_t* values, int count) {
  if (!values || count <= 0) {
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    return;
  }
  const int n = count > 16 ? 16 : count;
  ws_local_viewport_state_addr = addr;
  for (int i = 0; i < n; ++i) ws_local_viewport_state_values[i] = values[i];
  ws_local_viewport_state_value_count = n;
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t* addresses, int count) {
  const int n = !addresses || count <= 0 ? 0 : count > 16 ? 16 : count;
  for (int i = 0; i < n; ++i) ws_local_width_sites[i] = addresses[i] & 0x1FFFFFFFu;
  ws_local_width_count = n;
  ws_sites_refresh();
}

int ws_local_viewport_width_sites_filled() { return ws_local_width_count > 0; }

int psx_ws_is_local_viewport_width_site(uint32_t pc) {
  const uint32_t m = pc & 0x1FFFFFFFu;
  for (int i = 0; i < ws_local_width_count; ++i)
    if (ws_local_width_sites[i] == m) return 1;
  return 0;
}

int32_t psx_ws_local_viewport_width(int32_t w) {
  if (!ws_local_viewport_cfg || ws_mode != WS_MODE_PROJECTION || !ws_split_seen()) return w;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (w <= 0 || int64_t(2) * w != int64_t(d.width)) return w;
  return int32_t((int64_t(w) * ws_xden + ws_xnum - 1) / ws_xnum);
}

void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = on ? 1 : 0; }

void gpu_ws_set_netplay_local_viewport(int enable, int slot) {
  ws_local_viewport_cfg = enable ? 1 : 0;
  ws_local_viewport_slot = slot == 1 ? 1 : 0;
  ws_nw_sync_target();
}

int32_t gpu_ws_netplay_local_viewport_width() {
  int32_t target = 0;
  return ws_local_viewport_layout(nullptr, nullptr, &target, nullptr) ? target : 0;
}

// Also asked from the renderer's threads: computed afresh, never through the
// GP0 command's cache.
int32_t gpu_ws_netplay_local_viewport_base_x() {
  int32_t base = 0;
  return ws_local_viewport_layout(&base, nullptr, nullptr, nullptr) ? base : 0;
}

int gpu_last_frame_vertical_split_screen() { return ws_split_seen(); }

void gpu_vertical_split_debug(int* split_seen, int* left_age, int* right_age) {
  if (split_seen) *split_seen = ws_split_seen();
  if (left_age) *left_age = split_recent_left_age;
  if (right_age) *right_age = split_recent_right_age;
}

// The GTE's projection widening follows the margin's gate: held outside the
// own view's pass, so the guest computes the same on every peer.
void gpu_ws_set_local_view_only(int on) {
  ws_local_view_only = on ? 1 : 0;
  gte_ws_set_held(ws_local_view_only && !ws_local_view_scope);
}
void gpu_ws_set_local_view_scope(int on) {
  ws_local_view_scope = on ? 1 : 0;
  if (ws_local_view_scope && ws_local_view_only) ws_local_view_drawn_frame = int32_t(ws_frame());
  gte_ws_set_held(ws_local_view_only && !ws_local_view_scope);
}
int gpu_ws_local_view_only() { return ws_local_view_only; }
