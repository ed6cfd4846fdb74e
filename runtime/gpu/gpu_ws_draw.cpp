// Native-wide drawing: what the GP0 command processor does to a primitive
// because the picture is wider than 4:3. Coordinates are the command's 4:3
// screen coordinates (before the drawing offset) unless named VRAM; the
// side offset o is ws_nw_offset (0 while the frame is shown 4:3).
//
// - the execution step of every command: the background phase, the view
//   window and the margin clears it needs, the census, overhang tracking
//   (geometry past the 4:3 edges, which the scene decision reads) and the
//   backdrop veto's grid;
// - the transforms of the draw path: HUD elements pushed to the edges by o,
//   full-screen backdrop quads stretched over the wide surface, radial
//   screen masks scaled about the centre, screen masks carried into the
//   margins;
// - the drawing-area tests as the wide surface sees them (its margins lie
//   outside the 4:3 drawing area), oversized triangles that only the wide
//   surface can show, and projective drawing for the OpenGL renderer.
// Main thread, inside GP0 command execution; nothing allocates but the
// census ring, at GPU start-up (or on its first record without one), its
// pages made resident a chunk at a time as records reach them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws_internal.h"

static void (*s_counter_sink)(const char* name, int amount) = nullptr;
void gpu_set_counter_sink(void (*fn)(const char* name, int amount)) { s_counter_sink = fn; }
static void count(const char* name) {
  if (s_counter_sink) s_counter_sink(name, 1);
}

int32_t ws_ovh_frame = -1, ws_ovh_count = 0, ws_ovh_prev = 0;
// The census is read only through the debug server: off until the host
// switches it on because the server listens (or a client does), so a run
// without one never allocates its 48 MiB ring.
int ws_census_on = 0;
int32_t ws_last_ovh_stamp = -1000, ws_sust_ovh_stamp = -1000;

namespace {

inline bool have_source() { return g_gp0.cmd_source_addr != GPU_NO_SOURCE; }
inline bool widened() { return ws_mode == WS_MODE_NATIVE_WIDE && !ws_native43(); }

// Word positions of a polygon's vertices: 1 + k * stride.
constexpr int poly_stride(uint32_t op) { return 1 + int((op >> 2) & 1) + int((op >> 4) & 1); }
constexpr int poly_vertices(uint32_t op) { return op & 8 ? 4 : 3; }

// ---- census ------------------------------------------------------------------------------

struct CensusRecord {
  uint32_t frame, src_addr;
  int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
  uint8_t opcode;
  // The tag flag, and the view layer whose packets the primitive came
  // from plus 1 (0: none), sharing a byte so the record stays 24 bytes.
  uint8_t tagged : 1, view_layer : 4;
};
static_assert(sizeof(CensusRecord) == 24);

constexpr uint64_t kCensusRecords = 2097152;
CensusRecord* ws_census = nullptr;
uint64_t ws_census_seq = 0;

// ---- the view step ----------------------------------------------------------------------

// The framebuffers (drawing-area left and top) whose margins the view step
// cleared this frame, or this streaming generation while streaming. Keyed
// by both: display buffers stacked in Y share a left edge and differ by top,
// those side by side share a top.
struct ClearedBuffer {
  int32_t left, top;
};
ClearedBuffer s_cleared[4];
int s_cleared_n = 0;
int32_t s_clear_frame = -1;
uint32_t s_clear_generation = 0;
bool s_clear_streaming = false;

void view_step(uint32_t op) {
  int32_t v[5];
  ws_view_current(v);
  const bool drawing = op >= 0x20 && op <= 0x7F;
  if (drawing) ws_view_packet(v);
  const bool streaming = ws_bg2d_streaming_active() != 0;
  if (ws_mode == WS_MODE_NATIVE_WIDE && drawing) {
    // HUD packets keep the 4:3 view; streamed world geometry keeps its own.
    const uint32_t phys = g_gp0.cmd_source_addr & 0x1FFFFFFFu;
    const bool left_hud = have_source() && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                          phys >= ws_nw_left_hud_packet_lo && phys < ws_nw_left_hud_packet_hi;
    if ((left_hud || ws_explicit_hud_anchor(nullptr)) && !(streaming && ws_tagged_world_primitive()))
      for (int32_t& f : v) f = 0;
  }
  const bool narrow = ws_disp_w() <= 384;
  const bool wide = widened() && narrow;
  const int enable = ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr && wide;
  gr_wide_set_view(enable, v[2], v[3], v[4]);
  if (!(op >= 0x30 && op <= 0x3F) || !wide) return;
  if (!(v[2] || v[3] || v[4] || streaming)) return;
  // The margins of the framebuffer being drawn are cleared once per frame
  // (once per streaming generation with streaming).
  const GpuRegs& g = g_gpu;
  bool known = false;
  for (int i = 0; i < g.ws_fb_n; ++i) known = known || g.ws_fb_base[i] == g.draw_area_left;
  if (!known) return;
  const int32_t f = int32_t(ws_frame());
  const uint32_t gen = ws_bg2d_generation();
  if (streaming != s_clear_streaming || (streaming ? gen != s_clear_generation : f != s_clear_frame)) {
    s_cleared_n = 0;
    s_clear_streaming = streaming;
    s_clear_frame = f;
    s_clear_generation = gen;
  }
  for (int i = 0; i < s_cleared_n; ++i)
    if (s_cleared[i].left == g.draw_area_left && s_cleared[i].top == g.draw_area_top) return;
  if (s_cleared_n == 4) s_cleared_n = 0;  // more buffers than a game keeps: start over
  s_cleared[s_cleared_n++] = ClearedBuffer{g.draw_area_left, g.draw_area_top};
  gr_wide_clear_margins(g.draw_area_left, g.draw_area_top, g.draw_area_bottom - g.draw_area_top + 1, 0, 3);
}

inline int round_div_away(int64_t num, int64_t den) {
  const int64_t a = num < 0 ? -num : num;
  const int64_t q = (2 * a + den) / (2 * den);
  return int(num < 0 ? -q : q);
}

}  // namespace

// ---- census -------------------------------------------------------------------------------

void gpu_ws_census_set(int on) { ws_census_on = on ? 1 : 0; }
uint64_t gpu_ws_census_seq() { return ws_census_seq; }

// The ring's pages are touched a chunk ahead of the writer: left to fault in
// page by page, the first pass would cost the command path a page fault
// every 170 records (about 3 us each here); touched whole at allocation,
// a run that records a few primitives a frame would fault in all 48 MiB
// for records it never makes. Records below s_census_resident are resident
// (UINT64_MAX once the whole ring is: the writer wraps onto touched pages).
constexpr uint64_t kCensusChunk = 16384;  // records, 384 KiB
static_assert(kCensusRecords % kCensusChunk == 0);
static const uint8_t* s_census_scratchpad = nullptr;
static uint64_t s_census_resident = 0;

static __attribute__((noinline)) void census_touch_chunk() {
  if (s_census_resident >= kCensusRecords) {
    s_census_resident = UINT64_MAX;
    return;
  }
  volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(ws_census + s_census_resident);
  constexpr size_t kBytes = kCensusChunk * sizeof(CensusRecord);
  for (size_t i = 0; i < kBytes; i += 4096) bytes[i] = 0;
  bytes[kBytes - 1] = 0;  // the ring need not start on a page
  s_census_resident += kCensusChunk;
}

static bool census_allocate() {
  s_census_scratchpad = memory_get_scratchpad_ptr();
  ws_census = static_cast<CensusRecord*>(std::calloc(kCensusRecords, sizeof(CensusRecord)));
  if (!ws_census) {
    ws_census_on = 0;
    return false;
  }
  s_census_resident = 0;
  census_touch_chunk();
  return true;
}

void ws_census_prepare() {
  if (ws_census_on && !ws_census) census_allocate();
}

// The two scratchpad halfwords a record keeps go the full way (where they
// are noted or replayed) under a replay source, the load/store shadow or
// data-shard recording; otherwise psx_read_half of the scratchpad is a plain
// load, made here without its call chain.
static __attribute__((noinline)) void census_camera_noted(CensusRecord* r) {
  r->cam_x = int16_t(gpu_input_read_half(0x1F800176u));
  r->cam_y = int16_t(gpu_input_read_half(0x1F800186u));
}

// Word positions of the vertices of polygon 20-3F (by its low five bits).
struct CensusVertexWords {
  uint8_t at[32][4];
};
constexpr CensusVertexWords make_census_vertex_words() {
  CensusVertexWords t{};
  for (uint32_t op = 0x20; op <= 0x3F; ++op)
    for (int k = 0; k < 4; ++k)
      t.at[op & 0x1F][k] = uint8_t(1 + std::min(k, poly_vertices(op) - 1) * poly_stride(op));
  return t;
}
constexpr CensusVertexWords kCensusVertexWords = make_census_vertex_words();

// The X range of polygon 20-3F over its vertex words, from the first
// vertex's X in *lx and *hx: four words for every polygon (a triangle's last
// twice), the same work for every kind, whichever comes next.
static inline void census_polygon_range(uint32_t op, const uint32_t* b, int* lx, int* hx) {
  const uint8_t* at = kCensusVertexWords.at[op & 0x1F];
  for (int k = 1; k < 4; ++k) {
    const int vx = gpu_sext11(b[at[k]]);
    *lx = std::min(*lx, vx);
    *hx = std::max(*hx, vx);
  }
}

// What a record takes beyond plain loads: the camera halfwords the full way
// (see census_camera_noted), then the tag flag of a command that is not
// quiet. Last, as a tail call, so that the common record needs no call.
static __attribute__((noinline)) void census_finish(CensusRecord* r, bool camera_noted) {
  if (camera_noted) census_camera_noted(r);
  if (g_ws_cmd.quiet) return;
  r->tagged = ws_prim_tagged() ? 1 : 0;
  if (ws_view_anchor_usable() && have_source())
    r->view_layer = uint8_t(ws_view_layer_index(g_gp0.cmd_source_addr & 0x1FFFFFFFu) + 1) & 15u;
}

static __attribute__((noinline)) void census_first_record(uint32_t op, uint32_t frame);

static inline __attribute__((always_inline)) void census_record(uint32_t op, uint32_t frame) {
  if (!ws_census) [[unlikely]]
    return census_first_record(op, frame);
  const uint32_t* b = g_gp0.cmd_buf;
  const int x = gpu_sext11(b[1]), y = gpu_sext11(b[1] >> 16);
  int lx = x, hx = x;
  if (op <= 0x3F) {
    census_polygon_range(op, b, &lx, &hx);
  } else {
    static const int fixed[4] = {0, 1, 8, 16};
    const int w = fixed[(op >> 3) & 3] ? fixed[(op >> 3) & 3] : int(b[op & 4 ? 3 : 2] & 0x3FF);
    hx = x + w;
  }
  if (ws_census_seq >= s_census_resident) [[unlikely]]
    census_touch_chunk();
  CensusRecord& r = ws_census[ws_census_seq++ % kCensusRecords];
  r.frame = frame;
  r.src_addr = g_gp0.cmd_source_addr;
  const bool camera_noted = s_replay || (g_ls_mode | g_ds_recording) != 0;
  if (!camera_noted) [[likely]] {
    std::memcpy(&r.cam_x, s_census_scratchpad + 0x176, 2);
    std::memcpy(&r.cam_y, s_census_scratchpad + 0x186, 2);
  }
  r.x = int16_t(x);
  r.y = int16_t(y);
  r.xmin = int16_t(lx);
  r.xmax = int16_t(hx);
  r.base_x = int16_t(g_gpu.draw_area_left);
  r.opcode = uint8_t(op);
  r.tagged = 0;  // a quiet command has no tags to find, nor view layers
  r.view_layer = 0;
  if (camera_noted || !g_ws_cmd.quiet) [[unlikely]]
    census_finish(&r, camera_noted);
}

// The first record allocates the ring (unless the start-up did).
static void census_first_record(uint32_t op, uint32_t frame) {
  if (census_allocate()) census_record(op, frame);
}

// The rows' text is made by hand into a buffer written a block at a time:
// formatting two million rows through printf cost ten times the writing.
namespace {
// Two digits a step, from a table of the hundred pairs.
struct DigitPairs {
  char d[200];
  constexpr DigitPairs() : d() {
    for (int i = 0; i < 100; ++i) d[2 * i] = char('0' + i / 10), d[2 * i + 1] = char('0' + i % 10);
  }
};
constexpr DigitPairs kPairs;
char* put_dec(char* p, uint32_t v) {
  if (v < 10) {
    *p++ = char('0' + v);
    return p;
  }
  char tmp[10];
  int n = 10;
  while (v >= 100) {
    const uint32_t q = v / 100, r = v - q * 100;
    tmp[--n] = kPairs.d[2 * r + 1];
    tmp[--n] = kPairs.d[2 * r];
    v = q;
  }
  if (v >= 10) {
    tmp[--n] = kPairs.d[2 * v + 1];
    tmp[--n] = kPairs.d[2 * v];
  } else {
    tmp[--n] = char('0' + v);
  }
  std::memcpy(p, tmp + n, size_t(10 - n));
  return p + (10 - n);
}
char* put_int(char* p, int32_t v) {
  if (v < 0) {
    *p++ = '-';
    return put_dec(p, uint32_t(0) - uint32_t(v));
  }
  return put_dec(p, uint32_t(v));
}
char* put_hex(char* p, uint32_t v, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  *p++ = '0';
  *p++ = 'x';
  for (int i = digits - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 15u];
  return p;
}
}  // namespace

int64_t gpu_ws_census_write(uint32_t first, uint32_t last, std::FILE* f) {
  if (!f) return -1;
  std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged,view_layer\n", f);
  const uint64_t n = !ws_census ? 0 : ws_census_seq < kCensusRecords ? ws_census_seq : kCensusRecords;
  int64_t written = 0;
  constexpr size_t kBlock = 1 << 16, kRowMax = 128;
  static char block[kBlock];
  char* p = block;
  for (uint64_t i = ws_census_seq - n; i < ws_census_seq; ++i) {
    const CensusRecord& r = ws_census[i % kCensusRecords];
    if (r.frame < first || r.frame > last) continue;
    // "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u,%d\n"
    p = put_dec(p, r.frame);
    *p++ = ',';
    p = put_hex(p, r.src_addr, 8);
    for (int16_t v : {r.cam_x, r.cam_y, r.x, r.y, r.xmin, r.xmax, r.base_x}) {
      *p++ = ',';
      p = put_int(p, v);
    }
    *p++ = ',';
    p = put_hex(p, r.opcode, 2);
    *p++ = ',';
    p = put_dec(p, r.tagged);
    *p++ = ',';
    p = put_int(p, int32_t(r.view_layer) - 1);
    *p++ = '\n';
    ++written;
    if (size_t(p - block) > kBlock - kRowMax) {
      std::fwrite(block, 1, size_t(p - block), f);
      p = block;
    }
  }
  if (p != block) std::fwrite(block, 1, size_t(p - block), f);
  return std::ferror(f) ? -1 : written;
}

int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path) {
  if (!ws_census || ws_census_seq == 0) return 0;  // nothing recorded yet (the ring may be ready)
  std::FILE* f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return -1;
  const int64_t written = gpu_ws_census_write(first, last, f);
  if (std::fclose(f) != 0 || written < 0) return -1;
  return written;
}

// ---- overhang ------------------------------------------------------------------------------

static void overhang_note(uint32_t op) {
  const int32_t f = int32_t(ws_frame());
  if (f != ws_ovh_frame) {
    ws_ovh_prev = f == ws_ovh_frame + 1 ? ws_ovh_count : 0;
    ws_ovh_frame = f;
    ws_ovh_count = 0;
  }
  const uint32_t* b = g_gp0.cmd_buf;
  int lx = gpu_sext11(b[1]), hx = lx;
  census_polygon_range(op, b, &lx, &hx);
  if (!(lx < -24 || hx > ws_disp_w() + 24) || ws_prim_tagged()) return;
  // The fourth such polygon makes the frame an overhang frame; two in a row
  // sustain it.
  if (++ws_ovh_count == 4) {
    if (ws_last_ovh_stamp == f - 1) ws_sust_ovh_stamp = f;
    ws_last_ovh_stamp = f;
  }
}

// ---- the execution step -------------------------------------------------------------------

void ws_census_note(uint32_t op, uint32_t frame) { census_record(op, frame); }

// Projection widening moves a 2D primitive only by tags, the sprite squeeze,
// the HUD prepass's items or a streamed background; with none of them the
// draw path's steps would each find nothing to do.
static inline bool projection_quiet(int bg2d) {
  return ws_mode == WS_MODE_PROJECTION && bg2d == 0 && !ws_view_camera_addr && !ws_hud_sprt &&
         (ws_ui_prepass_count <= 0 || !ws_auto_ui_squash || ws_xnum == ws_xden);
}

void ws_gp0_execute_step_full(uint32_t op, int bg2d, uint32_t frame) {
  const bool tags = ws_tags_any_in_use();
  g_ws_cmd.quiet = !tags && ((ws_mode == WS_MODE_OFF && !(bg2d & WS_BG2D_ARENA)) || projection_quiet(bg2d));
  g_ws_cmd.asks = g_ws_cmd.quiet && ws_mode == WS_MODE_PROJECTION && ws_xnum != ws_xden;
  if (ws_view_camera_addr || (bg2d & WS_BG2D_STREAMING)) view_step(op);
  const bool polygon = op >= 0x20 && op <= 0x3F;
  if (ws_census_on && ws_census_kind(op)) census_record(op, frame);
  if (ws_mode == WS_MODE_OFF) return;
  if (polygon) overhang_note(op);
  if (ws_mode == WS_MODE_NATIVE_WIDE && ws_nw_configured_offset() > 0) ws_bdx_note_command(op);
}

// ---- transforms ---------------------------------------------------------------------------

// A HUD shift needs a role or HUD anchor tag, the corner rule or the left
// HUD's packet range; without them every primitive keeps its place.
static inline bool hud_shift_possible() {
  return ws_tag_tables_in_use[WS_TAG_ROLES] || ws_tag_tables_in_use[WS_TAG_HUD_ANCHORS] || ws_nw_hud_corners ||
         ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi;
}

int ws_nw_hud_shift(int x, int width) {
  if (!widened() || !hud_shift_possible()) return 0;
  if (ws_bg2d_host_arena() && ws_tagged_world_primitive()) return 0;
  const int32_t o = ws_nw_configured_offset();
  if (o <= 0) return 0;
  if (const int anchor = ws_hud_role_anchor()) return anchor * o;
  int32_t anchor = 0;
  if (ws_explicit_hud_anchor(&anchor)) {
    const int32_t off = ws_nw_offset();
    return off > 0 ? (anchor < 0 ? -off : anchor > 0 ? off : 0) : 0;
  }
  const uint32_t phys = g_gp0.cmd_source_addr & 0x1FFFFFFFu;
  const bool left_hud = have_source() && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                        phys >= ws_nw_left_hud_packet_lo && phys < ws_nw_left_hud_packet_hi;
  if (!left_hud && !ws_nw_hud_corners) return 0;
  if (ws_anchor_addr && !ws_nw_hud_tag_rects && ws_prim_tagged()) return 0;
  // By thirds of the display: six times the centre against 2W and 4W.
  const int64_t W = ws_disp_w();
  const int64_t v = 3 * (int64_t(width) + 2 * (int64_t(x) - ws_disp_x()));
  return v < 2 * W ? -o : v > 4 * W ? o : 0;
}

void ws_nw_hud_shift_vertices(int* xs, int n) {
  if (!widened()) return;
  int32_t anchor = 0;
  int shift;
  if (ws_explicit_hud_anchor(&anchor)) {
    const int32_t off = ws_nw_offset();
    shift = off > 0 ? (anchor < 0 ? -off : anchor > 0 ? off : 0) : 0;
  } else {
    if (ws_anchor_addr || !hud_shift_possible()) return;
    int lx = xs[0], hx = xs[0];
    for (int i = 1; i < n; ++i) {
      lx = std::min(lx, xs[i]);
      hx = std::max(hx, xs[i]);
    }
    shift = ws_nw_hud_shift(lx, hx - lx);
  }
  for (int i = 0; i < n; ++i) xs[i] += shift;
}

void ws_nw_backdrop_stretch_quad(int* xs, const int* ys) {
  if (!ws_nw_backdrop || !widened() || ws_explicit_hud_anchor(nullptr)) return;
  const int64_t extra = 2 * int64_t(ws_nw_offset());
  if (extra <= 0) return;
  const int D = ws_disp_x(), W = ws_disp_w();
  if (W <= 0) return;
  const int lx = std::min({xs[0], xs[1], xs[2], xs[3]}), hx = std::max({xs[0], xs[1], xs[2], xs[3]});
  const int ly = std::min({ys[0], ys[1], ys[2], ys[3]}), hy = std::max({ys[0], ys[1], ys[2], ys[3]});
  if (lx > D + 24 || hx < D + W - 24 || hy - ly < 64) return;
  for (int i = 0; i < 4; ++i) {
    const bool x_edge = xs[i] - lx <= 24 || hx - xs[i] <= 24;
    const bool y_edge = ys[i] - ly <= 24 || hy - ys[i] <= 24;
    if (!x_edge || !y_edge) return;
  }
  const int c = D + W / 2;
  for (int i = 0; i < 4; ++i) xs[i] = c + round_div_away(int64_t(xs[i] - c) * (W + extra), W);
}

int ws_nw_radial_mask_transform(int* xs, int* ys) {
  if (!widened() || psx_ws_x_margin() <= 0 || !have_source()) return 0;
  float scale = 0;
  if (!ws_radial_mask_scale(&scale)) return 0;
  const int W = ws_disp_w();
  if (W <= 0 || !(scale >= 1.0f && scale <= 64.0f)) return 0;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  const double hv = d.visible ? double(d.visible) : 240.0, s = scale;
  for (int i = 0; i < 4; ++i) {
    xs[i] = int(std::llround((xs[i] - W / 2.0) * s + W / 2.0));
    ys[i] = int(std::llround((ys[i] - hv / 2.0) * s + hv / 2.0));
  }
  return 1;
}

// Precise X of a vertex clamped at the projection's limits, and agreeing
// with its integer position otherwise.
static bool trustworthy_vertex(int k, int x, int y) {
  const uint32_t op = g_gp0.cmd_buf[0] >> 24;
  const int index = 1 + k * poly_stride(op);
  const uint32_t word = g_gp0.cmd_buf[index];
  int32_t px = 0, py = 0;
  uint16_t z = 0;
  const uint32_t key = psx_gpu_packet_key(g_gp0.cmd_source_addr + 4u * uint32_t(index));
  if (!gte_precision_load_word(key, word, &px, &py, &z) || z == 0) return false;
  if ((py >> 16) != y || y == -1024 || y == 1023) return false;
  if (px < -0x0FFFFFFF || px > 0x0FFFFFFF) return false;
  if (x == -1024) return px < -0x03FF0000;
  if (x == 1023) return px >= 0x03FF0000;
  return (px >> 16) == x;
}

int gpu_triangle_rejected(const int* xs, const int* ys, int a, int b, int c) {
  const int lx = std::min({xs[a], xs[b], xs[c]}), hx = std::max({xs[a], xs[b], xs[c]});
  const int ly = std::min({ys[a], ys[b], ys[c]}), hy = std::max({ys[a], ys[b], ys[c]});
  if (hx - lx <= 1023 && hy - ly <= 511) return 0;
  // Native-wide rendering on the OpenGL renderer keeps a triangle whose
  // every vertex has a precise position the wide surface can show.
  if (!gpu_ws_native_wide_projection_correction(nullptr) || !widened() || ws_nw_offset() <= 0 ||
      gr_backend() != GR_BACKEND_OPENGL || !have_source())
    return 1;
  const int v[3] = {a, b, c};
  for (int k : v)
    if (!trustworthy_vertex(k, xs[k], ys[k])) return 1;
  return 0;
}

int native_wide_projective_draw() {
  const uint32_t* buf = g_gp0.cmd_buf;
  const uint32_t op = buf[0] >> 24;
  if (op < 0x20 || op > 0x3F || !(op & 4) || !have_source()) return 0;
  if (gr_backend() != GR_BACKEND_OPENGL) return 0;
  // The GPU's own switches first: the renderer is asked only when one of the
  // projective paths is on, not for every textured polygon.
  const bool path_a = gpu_render_projective_enabled() != 0;
  const bool path_b = !path_a && pgxp_projection_tracking() && gpu_ws_native_wide_projection_correction(nullptr) &&
                      widened() && ws_nw_offset() >= 1;
  if (!path_a && !path_b) return 0;
  if (!g_gpu_renderer_ops.projective_supported()) return 0;
  if (path_a) count("vr.projective.packet");
  const int stride = poly_stride(op), n = poly_vertices(op);
  const bool gouraud = op & 0x10;
  double v[4][8];
  bool needed = false;
  for (int k = 0; k < n; ++k) {
    const int index = 1 + k * stride;
    const uint32_t word = buf[index];
    float rec[4];
    if (!pgxp_load_projection(psx_gpu_packet_key(g_gp0.cmd_source_addr + 4u * uint32_t(index)), word, rec)) {
      static const char* const kMiss[3] = {"vr.projective.miss0", "vr.projective.miss1", "vr.projective.miss2"};
      if (path_a) count(kMiss[k < 2 ? k : 2]);
      return 0;
    }
    const int ix = gpu_sext11(word), iy = gpu_sext11(word >> 16);
    needed = needed || rec[3] > rec[2] || ix == -1024 || ix == 1023 || iy == -1024 || iy == 1023;
    const uint32_t texel = buf[index + 1];
    const uint32_t colour = gouraud ? buf[index - 1] : buf[0];
    const double w = rec[2];
    v[k][0] = rec[0] + double(g_gpu.draw_offset_x) * w;
    v[k][1] = rec[1] + double(g_gpu.draw_offset_y) * w;
    v[k][2] = w;
    v[k][3] = double(texel & 0xFF);
    v[k][4] = double((texel >> 8) & 0xFF);
    v[k][5] = double(colour & 0xFF) / 255.0;
    v[k][6] = double((colour >> 8) & 0xFF) / 255.0;
    v[k][7] = double((colour >> 16) & 0xFF) / 255.0;
  }
  if (path_b && !needed) return 0;
  GpuRegs& g = g_gpu;
  const uint32_t page = buf[1 + stride + 1] >> 16;
  g.texpage_x = int(page & 0xF);
  g.texpage_y = int((page >> 4) & 1);
  g.semi_transparency = int((page >> 5) & 3);
  g.texpage_colors = int((page >> 7) & 3);
  const uint32_t clut = buf[2] >> 16;
  const uint16_t cx = uint16_t((clut & 0x3F) * 16), cy = uint16_t((clut >> 6) & 0x1FF);
  const int raw = int(op & 1), semi = op & 2 ? g.semi_transparency : -1;
  const int flag = path_a ? 1 : gpu_texture_correction_enabled();
  double tri[3][8];
  static const int order[2][3] = {{0, 1, 2}, {1, 2, 3}};
  for (int t = 0; t < (n == 4 ? 2 : 1); ++t) {
    for (int j = 0; j < 3; ++j)
      for (int e = 0; e < 8; ++e) tri[j][e] = v[order[t][j]][e];
    g_gpu_renderer_ops.draw_projected_triangle(tri, int(page & 0x1FF), cx, cy, raw, semi, flag);
  }
  if (path_a) count("vr.projective.draw");
  return 1;
}

// ---- the drawing area as the wide surface sees it ----------------------------------------------

void draw_area_host_x_bounds(int* left, int* right) {
  const GpuRegs& g = g_gpu;
  int l = g.draw_area_left, r = g.draw_area_right;
  int32_t target = 0;
  if (ws_mode == WS_MODE_NATIVE_WIDE && widened()) {
    const int32_t o = ws_nw_offset();
    if (o > 0 && ws_wide_draw_target(&target)) {
      // The view's shift; 0 without a host packet arena or view camera.
      int32_t v[5] = {};
      if (g_bg2d_host_size || ws_view_camera_addr) ws_view_packet(v);
      const int32_t s = v[2], W = ws_disp_w();
      l = std::min(l, g.draw_area_left - o - std::max(s, 0));
      r = std::max(r, g.draw_area_left + W + o - std::min(s, 0) - 1);
    }
  }
  *left = l;
  *right = r;
}

int draw_area_out_bbox(const int* xs, const int* ys, int n) {
  int l, r;
  draw_area_host_x_bounds(&l, &r);
  // Polygons have three or four vertices: their boxes unrolled, not a loop
  // the compiler widens into lanes for any count.
  const GpuBox box = n == 4 ? gpu_vertex_box(xs, ys, 4) : n == 3 ? gpu_vertex_box(xs, ys, 3) : gpu_vertex_box(xs, ys, n);
  return gpu_box_outside(box, l, r);
}

int draw_area_out_rect(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return 1;
  int l, r;
  draw_area_host_x_bounds(&l, &r);
  return gpu_rect_outside(x, y, w, h, l, r);
}

int ws_wide_vertex_x() {
  if (ws_bg2d_host_packet()) return 1;
  return ws_mode == WS_MODE_NATIVE_WIDE && have_source() && ws_tagged_world_primitive() && widened() ? 1 : 0;
}
