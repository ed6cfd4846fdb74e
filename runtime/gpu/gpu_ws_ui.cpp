// Automatic UI transforms of projection widening. The GTE projects the world
// wider and the picture is squeezed into the 4:3 frame, so the world needs
// nothing more; the game's 2D elements would come out squeezed. Each HUD
// element the linked-list prepass found is squeezed back by the ratio about
// its group's anchor, so the group keeps its layout and its distance from
// the screen edge it belongs to; explicit HUD anchor tags and sprite tags
// override the grouping. Also the screen-tag squeeze of quads and the
// repeat reveal of native-wide mode, which fills the revealed margins with
// copies of a repeating background strip. Main thread, inside GP0 command
// execution; no state but two counters.
#include <algorithm>
#include <cmath>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws_internal.h"

namespace {

inline bool squeezing() { return ws_xnum != ws_xden; }
inline bool have_source() { return g_gp0.cmd_source_addr != GPU_NO_SOURCE; }
inline bool native_frame() { return ws_native_scene() || ws_native43(); }

int32_t display_h() {
  const GpuDisplayInfo& d = ws_display_info();
  return d.visible ? int32_t(d.visible) : 240;
}

int32_t edge_anchor(int32_t tag) {
  const int32_t D = ws_disp_x(), W = ws_disp_w();
  return tag < 0 ? D : tag > 0 ? D + W : D + W / 2;
}

// Without a squeeze, a HUD anchor tag or a screen tag no transform applies:
// common_prefix would only ask the native-4:3 decision (native-wide), and
// find no item.
inline bool nothing_to_transform() {
  if (squeezing() || ws_tag_tables_in_use[WS_TAG_HUD_ANCHORS] || ws_tag_tables_in_use[WS_TAG_SCREEN]) return false;
  if (ws_mode == WS_MODE_NATIVE_WIDE) (void)ws_native43();
  return true;
}

// The steps every transform begins with: 1 transformed by a HUD anchor tag,
// 0 left alone, -1 go on to the item.
int common_prefix(int* xs, int n, int* width) {
  int32_t tag = 0;
  const bool hud = ws_explicit_hud_anchor(&tag) != 0;
  if (squeezing() && !native_frame() && hud) {
    const int a = edge_anchor(tag);
    for (int i = 0; i < n; ++i) xs[i] = ws_squeeze(a, xs[i]);
    if (width) *width = ws_squeeze_width(*width);
    return 1;
  }
  if (ws_mode == WS_MODE_NATIVE_WIDE && !ws_native43() && hud) return 0;
  if (ws_mode != WS_MODE_OFF && ws_prim_tagged()) return 0;
  return -1;
}

// Boxes that cover the display, or are both wide and tall, are scenery.
bool too_big(int xmin, int xmax, int ymin, int ymax) {
  const int D = ws_disp_x(), W = ws_disp_w(), H = display_h();
  if (xmin <= D && xmax >= D + W && ymin <= 0 && ymax >= H) return true;
  return xmax - xmin > W / 2 && ymax - ymin > H / 4;
}

// The proportional scale B (below 1 only beyond 16:9), or 0 for the plain form.
double proportional_scale() {
  if (!ws_auto_ui_proportional || ws_mode == WS_MODE_NATIVE_WIDE || ws_xden <= 0) return 0;
  const double c = (4.0 / 3.0) * double(ws_xnum) / double(ws_xden);
  if (!(c < 1.0)) return 0;
  const double b = std::sqrt(c);
  return b < 1.0 ? b : 0;
}

// A shared split-screen element is centred on the left or the right half.
int shared_shift() {
  if (ws_shared_ui_copy < 0) return 0;
  const int W = ws_disp_w();
  return (ws_shared_ui_copy == 1 ? 3 * W / 4 : W / 4) - W / 2;
}

void transform_vertices(const WsUiPrepassItem& it, int* xs, int* ys, int n) {
  const int ax = it.anchor, ay = it.anchor_y, shift = shared_shift();
  const double b = proportional_scale();
  for (int i = 0; i < n; ++i) {
    if (b > 0) {
      const double r = double(ws_xnum) / double(ws_xden);
      xs[i] = ax + int(std::lround(double(xs[i] - ax) * r * b));
      ys[i] = ay + int(std::lround(double(ys[i] - ay) * b));
    } else {
      xs[i] = ws_squeeze(ax, xs[i]);
    }
    xs[i] += shift;
  }
  ++ws_auto_ui_transform_count;
}

inline int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// The prepass item of the current command: the first with its key; null
// when there is none, with `changed` set when its words differ now.
static const WsUiPrepassItem* find_item(bool* changed) {
  *changed = false;
  if (!have_source() || ws_ui_prepass_count <= 0) return nullptr;
  const int32_t key = int32_t(psx_gpu_packet_key(g_gp0.cmd_source_addr));
  const int words = std::min(g_gp0.words_needed, 12);
  for (int i = 0; i < ws_ui_prepass_count; ++i) {
    const WsUiPrepassItem& it = ws_ui_prepass[i];
    if (it.src != key) continue;
    if (it.words == words && it.hash == ws_packet_hash(g_gp0.cmd_buf, words)) return &it;
    *changed = true;
    return nullptr;
  }
  return nullptr;
}

const WsUiPrepassItem* ws_ui_prepass_entry_matching() {
  bool changed;
  return find_item(&changed);
}

const WsUiPrepassItem* ws_auto_ui_item() {
  if (!ws_auto_ui_squash || !squeezing()) return nullptr;
  if (ws_mode != WS_MODE_OFF && native_frame()) return nullptr;
  bool changed;
  const WsUiPrepassItem* it = find_item(&changed);
  if (it) {
    ++ws_auto_ui_candidate_count;
  } else if (changed) {
    // The packet changed after the prepass saw it: nothing of it holds.
    ws_ui_prepass_invalidate(WS_STALE_ITEM, psx_gpu_packet_key(g_gp0.cmd_source_addr));
  }
  return it;
}

void ws_auto_ui_transform_part(int* xs, int* ys) {
  if (nothing_to_transform() || common_prefix(xs, 3, nullptr) >= 0) return;
  if (const WsUiPrepassItem* it = ws_auto_ui_item()) transform_vertices(*it, xs, ys, 3);
}

void ws_auto_ui_transform_quad(int* xs, int* ys) {
  if (nothing_to_transform() || common_prefix(xs, 4, nullptr) >= 0) return;
  if (ws_axis_aligned_quad(xs, ys)) {
    const int lx = *std::min_element(xs, xs + 4), hx = *std::max_element(xs, xs + 4);
    const int ly = *std::min_element(ys, ys + 4), hy = *std::max_element(ys, ys + 4);
    if (too_big(lx, hx, ly, hy)) return;
  }
  if (const WsUiPrepassItem* it = ws_auto_ui_item()) transform_vertices(*it, xs, ys, 4);
}

int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h) {
  if (nothing_to_transform()) return 0;
  const int pre = common_prefix(x, 1, w);
  if (pre >= 0) return pre;
  if (too_big(*x, *x + *w, *y, *y + *h)) return 0;
  const WsUiPrepassItem* it = ws_auto_ui_item();
  if (!it) return 0;
  const int ax = it->anchor, ay = it->anchor_y;
  const double b = proportional_scale();
  if (b > 0) {
    const double r = double(ws_xnum) / double(ws_xden);
    const int F = int(std::lround(double(*x - ax) * r * b)), G = int(std::lround(double(*x + *w - ax) * r * b));
    const int I = int(std::lround(double(*y - ay) * b)), J = int(std::lround(double(*y + *h - ay) * b));
    *x = ax + F;
    *w = std::max(1, G - F);
    *y = ay + I;
    *h = std::max(1, J - I);
  } else {
    *x = ws_squeeze(ax, *x);
    *w = ws_squeeze_width(*w);
  }
  *x += shared_shift();
  ++ws_auto_ui_transform_count;
  return 1;
}

int ws_sprt_fixed_transform(int* x, int* y, int w, int* h) {
  if (!squeezing()) return 0;
  if (ws_mode != WS_MODE_OFF && native_frame()) return 0;
  if (ws_native43() || !have_source()) return 0;
  int32_t a = 0;
  if (ws_explicit_hud_anchor(nullptr)) {
    int nw = w;
    ws_auto_ui_transform_rect(x, y, &nw, h);
    return std::max(1, nw);
  }
  if (ws_tagged_anchor(&a)) {
    *x = ws_squeeze(a, *x);
    return ws_squeeze_width(w);
  }
  int nw = w;
  if (ws_auto_ui_transform_rect(x, y, &nw, h)) return std::max(1, nw);
  if (!ws_hud_sprt) return 0;
  // By screen thirds, from the sprite's centre.
  const int64_t D = ws_disp_x(), W = ws_disp_w();
  const int64_t v = 3 * (int64_t(w) + 2 * (int64_t(*x) - D));
  const int anchor = int(v < 2 * W ? D : v > 4 * W ? D + W : D + W / 2);
  *x = ws_squeeze(anchor, *x);
  return ws_squeeze_width(w);
}

void ws_screen_transform_quad(int* xs, int n) {
  if (ws_mode != WS_MODE_PROJECTION) return;
  const WsScreenTag* t = ws_screen_tag();
  if (!t) return;
  if (t->src_left < t->src_right) {
    // A stretched tag maps the source span onto its two squeezed anchors.
    const int L = t->src_left, R = t->src_right;
    const int L2 = ws_squeeze(t->anchor_left, L), R2 = ws_squeeze(t->anchor_right, R);
    const int64_t span = R - L, half = span / 2;
    for (int i = 0; i < n; ++i) {
      const int64_t p = int64_t(xs[i] - L) * (R2 - L2);
      xs[i] = L2 + int((p + (p >= 0 ? half : -half)) / span);
    }
    return;
  }
  for (int i = 0; i < n; ++i) xs[i] = ws_squeeze(t->anchor_x, xs[i]);
}

void ws_repeat_textured_rect_reveal(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y) {
  if (ws_mode != WS_MODE_NATIVE_WIDE || ws_native43()) return;
  int32_t target = 0;
  if (!ws_wide_draw_target(&target)) return;
  const int o = ws_nw_offset();
  if (o <= 0 || !have_source()) return;
  const GpuRegs& g = g_gpu;
  const int W = ws_disp_w(), left = g.draw_area_left;
  if (g.draw_area_right - left + 1 != W) return;
  const uint32_t phys = g_gp0.cmd_source_addr & 0x1FFFFFFFu;
  if (phys >= 0x200000u || (phys & 3)) return;
  int32_t r = 0;
  if (!ws_repeat_rect_width(&r)) return;
  if (r < 1 || r > 4096 || x < -8192 || x > 8192 || w < 1 || w > 256 || u + w > 256 || W < 1 || W > 1024 ||
      left >= 1024 || o > 2048)
    return;
  const int K = floor_div(x + o + w - left - 1, r), L = floor_div(left + W + o - x - 1, r);
  if (L < -K || K + L > 127) return;
  struct Piece {
    int x, w, u;
  };
  Piece pieces[128];
  int n = 0;
  const int margins[2][2] = {{left - o, left}, {left + W, left + W + o}};
  for (int k = -K; k <= L; ++k) {
    const int X = x + k * r;
    for (const auto& m : margins) {
      const int a = std::max(X, m[0]), b = std::min(X + w, m[1]);
      if (a >= b) continue;
      if (n == 128) return;  // too many pieces: no copies at all
      pieces[n++] = Piece{a, b - a, a + u - X};
    }
  }
  int lo, hi;
  draw_area_host_x_bounds(&lo, &hi);
  const uint16_t page = uint16_t(g.texpage_x | g.texpage_y << 4 | g.semi_transparency << 5 | g.texpage_colors << 7);
  for (int i = 0; i < n; ++i) {
    const Piece& p = pieces[i];
    if (p.x < lo || p.x + p.w - 1 > hi) continue;
    if (!(y + h > g.draw_area_top && y <= g.draw_area_bottom)) continue;
    gr_draw_textured_rect(p.x, y, p.w, h, p.u, v, clut_x, clut_y, page);
  }
}

// A rectangle tagged to clear the reveal clears the side margins of its rows
// on the wide surface being drawn, so nothing of an earlier frame shows
// beside it.
void ws_nw_reveal_clear(int y, int h) {
  if (!ws_native_wide_active() || h == 0 || !have_source()) return;
  const uint32_t phys = g_gp0.cmd_source_addr & 0x1FFFFFFFu;
  if (phys >= 0x200000u || (phys & 3) || !ws_reveal_clear_tagged()) return;
  int32_t target = 0;
  if (!ws_wide_draw_target(&target)) return;
  const GpuRegs& g = g_gpu;
  const int top = std::max(y + g.draw_offset_y, g.draw_area_top);
  const int bottom = std::min(y + g.draw_offset_y + h - 1, g.draw_area_bottom);
  if (bottom < top) return;
  gr_wide_clear_margins(target, top, bottom - top + 1, 0, 3);
}

// A sprite tagged as a copy of the screen carries the margins beyond each
// 4:3 edge it reaches from the source framebuffer's wide surface.
void ws_nw_feedback_rect(int x, int y, int w, int h, int u, int v) {
  const int o = ws_nw_offset();
  if (o <= 0 || !have_source() || w <= 0 || h <= 0) return;
  const GpuRegs& g = g_gpu;
  const int W = ws_disp_w(), left = g.draw_area_left;
  if (g.draw_area_right - left + 1 != W || g.texpage_colors != 2 || !ws_feedback_rect_tagged()) return;
  const int tx = g.texpage_x * 64 + u, ty = g.texpage_y * 256 + v;
  int base = -1;
  for (int i = 0; i < g.ws_fb_n && base < 0; ++i)
    if (tx >= g.ws_fb_base[i] && tx + w <= g.ws_fb_base[i] + W) base = g.ws_fb_base[i];
  if (base < 0) return;
  const uint32_t c = g_gp0.cmd_buf[0];
  const int raw = int((c >> 24) & 1), blend = (c >> 25) & 1 ? g.semi_transparency : -1;
  const int r = int(c & 0xFF), gg = int((c >> 8) & 0xFF), b = int((c >> 16) & 0xFF);
  if (x <= left && x + w > left)
    gr_wide_feedback_rect(base, tx + (left - o - x), ty, left - o, y, o, h, r, gg, b, raw, blend);
  if (x < left + W && x + w >= left + W)
    gr_wide_feedback_rect(base, tx + (left + W - x), ty, left + W, y, o, h, r, gg, b, raw, blend);
}
