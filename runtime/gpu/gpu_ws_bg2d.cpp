// 2D background streaming: a widened picture shows more of a 2D game's tile
// backgrounds than the game prepared. The engine keeps per layer a ring of
// tile entries in guest RAM and refills it column by column only as far as a
// 4:3 screen needs. The streaming hooks widen its column range so it fills
// the extra columns itself; the direct refill writes them into the ring from
// the game's own map. Per-layer view windows keep the reveal inside the
// layer's extent, and host packets (32-byte slots of an arena) let a plugin
// place layers for the renderer. Everything acts in native-wide mode while
// the frame is widened; translated game code calls the hooks at its
// engine's sites.
// Main thread.
#include <algorithm>
#include <cstdlib>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws_internal.h"

uint32_t g_bg2d_host_size = 0;

namespace {

// ---- 2D streaming state -------------------------------------------------------------------------

int32_t g_bg2d_parent_links = 0, g_bg2d_native_cols = 0;
uint32_t g_bg2d_host_base = 0, g_bg2d_host_generation = 0;
int32_t g_nemb_freshfix = 0, g_nemb_refill_cols = 0;
int64_t g_nemb_refill_frame = -1, s_stage_frame = -1;
uint32_t g_nemb_void_generation = 0;

struct ViewLayer {
  uint32_t start, end, frame;
  int32_t view[5];
  bool used;
};
ViewLayer ws_view_layers[8];
uint32_t ws_view_independent_mask = 0;
int32_t ws_view_layer = -1;

inline bool widened() { return ws_native_wide_active() != 0; }
inline bool arena() { return g_bg2d_host_size != 0; }

// Layer record fields (the game's own structure).
struct LayerRecord {
  int32_t scroll_x, scroll_y;
  uint32_t first_col, last_col, link;
};
LayerRecord layer_record(int i) {
  const uint32_t a = uint32_t(g_bg2d_layer_base) + uint32_t(i) * uint32_t(g_bg2d_layer_struct_stride);
  return LayerRecord{int16_t(gpu_input_read_half(a + 10)), int16_t(gpu_input_read_half(a + 14)),
                     gpu_input_read_byte(a + 77), gpu_input_read_byte(a + 78), gpu_input_read_byte(a + 82)};
}

// The streaming hooks leave the engine alone unless the frame is widened
// natively at a narrow display and no host arena drives the layers.
bool hooks_on() { return !arena() && widened() && ws_disp_w() <= 384; }

void layer_lr(int32_t* left, int32_t* right) {
  int32_t v[5];
  ws_bg2d_layer_view(v, ws_view_layer);
  *left = v[0];
  *right = v[1];
}

inline int32_t ceil16(int32_t v) { return v >= 0 ? (v + 15) / 16 : -((-v) / 16); }

// One ring column of layer i at pixel X: each row's tile entry as the map
// gives it. Writes it (refill) or compares it (validation); returns the
// cells handled, -1 when the column counts without a write, 0 when it is
// skipped.
struct ColumnJob {
  int layer;
  const LayerRecord* rec;
  int32_t scroll_y;
  bool write;
  uint32_t differing;
};
int column(ColumnJob& j, int32_t px) {
  const uint32_t cols = uint32_t(g_bg2d_ring_cols);
  if (cols == 0) return 0;
  const uint32_t ring = uint32_t(g_bg2d_ring_base) + uint32_t(j.layer) * cols * 64u;
  const int32_t n = j.scroll_y - 16;
  const int32_t first_tile_row = n < 0 ? 0 : n / 16;
  const int rows = n < 0 ? 17 : 18;
  auto cell = [&](int32_t tile_row_abs) {
    return ring + uint32_t(tile_row_abs % 32) * cols * 2u + (uint32_t(px < 0 ? 0 : px / 16) % cols) * 2u;
  };
  if (px < 0) {
    if (!j.write) return -1;
    for (int r = 0; r < rows; ++r) psx_host_write_half(cell(first_tile_row + r), 0);
    return rows;
  }
  const int32_t first = int32_t(j.rec->first_col), last = int32_t(j.rec->last_col);
  if (px < first * 256) return -1;
  int32_t screen = px / 256;
  if (screen > last) screen += first - last - 1;
  if (screen < first) screen += last - first + 1;
  if (screen < first || screen > last) return -1;  // the layer does not reach there
  const uint32_t map = gpu_input_read_word(0x1F800004u), tiles = gpu_input_read_word(0x1F800008u);
  const uint32_t map_w = gpu_input_read_byte(uint32_t(g_bg2d_map_size_addr));
  const uint32_t stride = gpu_input_read_half(uint32_t(g_bg2d_layer_stride_addr));
  if (!map || !map_w || !tiles) return 0;  // no map: the column is skipped
  const uint32_t tile_col = uint32_t(px / 16) % 16u;
  int32_t screen_row = -1;
  uint32_t screen_byte = 0;
  for (int r = 0; r < rows; ++r) {
    const int32_t t = first_tile_row + r;
    if (t / 16 != screen_row) {
      screen_row = t / 16;
      screen_byte = gpu_input_read_byte(map + uint32_t(screen_row) * map_w + stride * uint32_t(j.layer) +
                                        uint32_t(screen));
    }
    const uint16_t entry = gpu_input_read_half(tiles + screen_byte * 512u + (uint32_t(t % 16) * 16u + tile_col) * 2u);
    if (j.write)
      psx_host_write_half(cell(t), entry);
    else if (gpu_input_read_half(cell(t)) != entry)
      ++j.differing;
  }
  return rows;
}

LayerRecord scrolled_record(int i) {
  LayerRecord r = layer_record(i);
  if (g_bg2d_parent_links && r.link < uint32_t(g_bg2d_layer_count) && !(r.link & 0x80)) {
    const LayerRecord p = layer_record(int(r.link));
    r.scroll_x += p.scroll_x;
    r.scroll_y += p.scroll_y;
  }
  return r;
}

void refill_all() {
  g_nemb_refill_cols = 0;
  for (int i = 0; i < g_bg2d_layer_count; ++i) {
    const LayerRecord r = scrolled_record(i);
    int32_t v[5];
    ws_bg2d_layer_view(v, i);
    ColumnJob j{i, &r, r.scroll_y, true, 0};
    const int32_t i0 = -ceil16(v[0]), i1 = ceil16(v[1]) + g_bg2d_native_cols;
    for (int32_t c = i0; c < i1; ++c) {
      const int done = column(j, r.scroll_x + 16 * c);
      if (done != 0) ++g_nemb_refill_cols;
    }
  }
}

void per_frame_step() {
  const int64_t f = ws_frame();
  if (f == g_nemb_refill_frame) return;
  g_nemb_refill_frame = f;
  if (ws_view_anchor_usable()) ws_view_sample();
  if (!arena() && g_nemb_freshfix && widened() && ws_disp_w() <= 384 && ws_nw_offset() > 0) refill_all();
}

}  // namespace

// ---- 2D configuration, host arena and view layers ----------------------------------------------------

int gpu_ws_bg2d_set_parent_links(int flag) { return g_bg2d_parent_links = flag ? 1 : 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
  g_bg2d_host_base = base & 0x1FFFFFFFu;
  g_bg2d_host_size = size < 32 || (g_bg2d_host_base & 31) ? 0 : size;
}

int ws_bg2d_host_arena() { return arena() ? 1 : 0; }
int ws_bg2d_streaming_active() { return ws_bg2d_state() & WS_BG2D_STREAMING ? 1 : 0; }
uint32_t ws_bg2d_generation() { return g_bg2d_host_generation; }

int ws_bg2d_host_packet_find() {
  if (!arena() || g_gp0.cmd_source_addr == GPU_NO_SOURCE) return 0;
  const uint32_t slot = (g_gp0.cmd_source_addr & 0x1FFFFFFFu) - 4u;
  if (slot < g_bg2d_host_base || ((slot - g_bg2d_host_base) & 31) ||
      uint64_t(slot - g_bg2d_host_base) + 32 > g_bg2d_host_size)
    return 0;
  const uint32_t marker = gpu_input_read_word(slot + 28) & 0x7FFFFFFFu;
  return marker == 0x51374247u ? 1 : marker == 0x51374248u ? 2 : 0;
}

void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t source, uint32_t mask) {
  if (arena() && !ws_view_camera_addr) {
    if (layer == 0) ++g_bg2d_host_generation;
    return;
  }
  if (!ws_view_anchor_usable()) return;
  ws_view_sample();
  if (arena() && layer == 0) ++g_bg2d_host_generation;
  if (layer < 0 || layer > 7) return;
  ws_view_layer = layer;
  ws_view_independent_mask = mask;
  ViewLayer& v = ws_view_layers[layer];
  v.start = v.end = source & 0x1FFFFFFFu;
  v.frame = ws_frame();
  v.used = true;
}

void gpu_ws_bg2d_end_view_layer(int layer, uint32_t source) {
  if (!ws_view_anchor_usable() || layer < 0 || layer > 7) return;
  ViewLayer& v = ws_view_layers[layer];
  v.end = source & 0x1FFFFFFFu;
  ws_bg2d_layer_view(v.view, layer);
  ws_view_layer = -1;
}

int gpu_ws_bg2d_get_view(int layer, int32_t out[5]) {
  if (!widened() || layer < 0 || layer > 7 || !out) return 0;
  for (int i = 0; i < 5; ++i) out[i] = ws_view_layers[layer].view[i];
  return ws_disp_w();
}

int ws_view_layer_index(uint32_t physical) {
  const uint32_t f = ws_frame();
  for (int i = 0; i < 8; ++i) {
    const ViewLayer& v = ws_view_layers[i];
    if (!v.used || physical < v.start || physical >= v.end) continue;
    if (f != v.frame && f != v.frame + 1) continue;
    return i;
  }
  return -1;
}

int ws_view_layer_for_source(uint32_t physical, int32_t out[5]) {
  const int i = ws_view_layer_index(physical);
  if (i < 0) return 0;
  for (int k = 0; k < 5; ++k) out[k] = ws_view_layers[i].view[k];
  return 1;
}

void ws_bg2d_layer_view(int32_t out[5], int layer) {
  const int32_t o = widened() ? ws_nw_offset() : 0;
  int32_t v[5] = {o, o, 0, 0, 0};
  const bool usable = ws_view_anchor_usable();
  if (usable) {
    const int32_t d = int32_t(ws_frame()) - ws_view_frame;
    if (ws_view_frame >= 0 && d >= 0 && d <= 1)
      for (int i = 0; i < 5; ++i) v[i] = ws_view[i];
  }
  if (usable && layer >= 0 && layer <= 7 && (ws_view_independent_mask >> layer & 1)) {
    const LayerRecord r = layer_record(layer);
    if (r.link & 0x80) {
      const int32_t W = ws_disp_w(), D = r.scroll_x, B = int32_t(r.first_col) * 256;
      const int32_t E = (int32_t(r.last_col) + 1) * 256, Wd = W + 2 * o;
      if (E - B < Wd) {
        // A layer narrower than the wide view is centred in it, padded.
        if (arena() && r.first_col < r.last_col + 1) {
          v[3] = (Wd + B - E) >> 1;
          v[4] = Wd + B - E - v[3];
          v[0] = B < D ? D - B : 0;
          v[1] = D + W < E ? E - D - W : 0;
          v[2] = D - B + v[3] - o;
        }
      } else if (D >= B && E >= D + W) {
        // The camera inside the layer: the reveal stops at its ends.
        v[0] = std::max(std::min(D - B, v[2] + o), Wd - (E - D));
        v[1] = 2 * o - v[0];
        v[2] = v[0] - o;
      }
    }
  }
  for (int i = 0; i < 5; ++i) out[i] = v[i];
}

// ---- streaming hooks ----------------------------------------------------------------------------------

int32_t psx_ws_bg2d_stream_right(int32_t x) {
  if (!hooks_on()) return x;
  int32_t L, R;
  layer_lr(&L, &R);
  return x + ((R + 15) / 16) * 16;
}

int32_t psx_ws_bg2d_stream_left(int32_t x) {
  if (!hooks_on()) return x;
  int32_t L, R;
  layer_lr(&L, &R);
  return L > 0 ? x - ((L + 15) & ~15) : x;
}

int32_t psx_ws_bg2d_startx(int32_t x) { return psx_ws_bg2d_stream_left(x); }

int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask) {
  if (!hooks_on()) return col;
  per_frame_step();
  int32_t L, R;
  layer_lr(&L, &R);
  return (L > 0 ? col - ((L + 15) >> 4) : col) & mask;
}

int32_t psx_ws_bg2d_cols(int32_t n) {
  g_bg2d_native_cols = n;
  if (!hooks_on()) return n;
  per_frame_step();
  int32_t L, R;
  layer_lr(&L, &R);
  return n + (L > 0 ? (L + 15) >> 4 : 0) + (R + 15) / 16;
}

int psx_ws_bg2d_undercap(int32_t count, int32_t cap) {
  if (!hooks_on()) return count < cap;
  int32_t L, R;
  layer_lr(&L, &R);
  return L > 0 || R > 0 ? count < g_bg2d_packet_cap : count < cap;
}

int32_t psx_ws_nemb_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
int32_t psx_ws_nemb_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_nemb_bg_startx(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_nemb_bg_startcol(int32_t col) { return psx_ws_bg2d_startcol(col, 0x3F); }
int32_t psx_ws_nemb_bg_cols(int32_t n) { return psx_ws_bg2d_cols(n); }
int psx_ws_nemb_bg_undercap(int32_t count) { return psx_ws_bg2d_undercap(count, 1000); }
uint32_t psx_ws_nemb_bg_bufbase(uint32_t address) { return address; }

void psx_ws_nemb_bg_refill_all() {
  if (g_nemb_freshfix && hooks_on() && ws_nw_offset() > 0) refill_all();
}

void psx_ws_nemb_bg_stage_init() {
  const int64_t f = ws_frame();
  if (f == s_stage_frame || !ws_clear_reveal || ws_mode != WS_MODE_NATIVE_WIDE) return;
  s_stage_frame = f;
  ++g_nemb_void_generation;
  if (arena()) return;
  const GpuRegs& g = g_gpu;
  for (int i = 0; i < g.ws_fb_n; ++i) gr_wide_clear_margins(g.ws_fb_base[i], 0, 512, 0, 3);
}

int gpu_ws_nemb_set_freshfix(int flag) { return g_nemb_freshfix = flag ? 1 : 0; }
int gpu_ws_nemb_freshfix_get() { return g_nemb_freshfix; }
int32_t gpu_ws_nemb_refill_cols() { return g_nemb_refill_cols; }

int gpu_ws_nemb_validate(int* out) {
  int compared = 0;
  uint32_t differing = 0;
  for (int i = 0; i < g_bg2d_layer_count; ++i) {
    const LayerRecord r = scrolled_record(i);
    ColumnJob j{i, &r, r.scroll_y, false, 0};
    for (int32_t c = 0; c < g_bg2d_native_cols; ++c) {
      const int n = column(j, r.scroll_x + 16 * c);
      if (n > 0) compared += n;
    }
    differing += j.differing;
  }
  if (out) *out = int(differing);
  return compared;
}
