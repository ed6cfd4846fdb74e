// GP0 command processor: the word collector (commands with their parameter
// words, polylines until their terminator, CPU-to-VRAM pixel streams), the
// command table (word count and kind by command byte), the decode of every
// opcode into draw-state changes and backend calls, and the transfer
// histories diagnostics read. Every GP0 word,
// from a guest store, DMA or a mod image load, enters gpu_write_gp0 on the
// guest thread. Uploaded pixels land in VRAM as they arrive; the backend and
// texture replacement see the upload as one rectangle when it completes.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/gpu/gpu_ws_internal.h"

GpuGp0 g_gp0 = {0, {}, 0, 0, GPU_NO_SOURCE, GPU_NO_SOURCE, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

static uint16_t vram_write_pixels[1024 * 512];  // staging for the committed rectangle
static std::atomic<GpuUploadHook> s_upload_hook{nullptr};  // text translation, when registered

void gpu_set_upload_hook(GpuUploadHook hook) { s_upload_hook.store(hook); }

// Words written, and commands run by opcode (polylines counted at their
// command word); the per-kind totals are sums over opcode ranges.
static uint64_t gp0_write_count;
static uint64_t gp0_opcode_count[256];

struct A0Record {
  uint16_t x, y, w, h;
  uint32_t words[4];
  int count;
  uint32_t function;
  uint32_t regs[6];  // sp, ra, s1, s2, a0, a1 (the order the accessors hand them out)
  uint32_t frame;
  uint32_t stack[10];
};
static A0Record a0_history[128];
static int a0_history_count;
static int a0_capture_slot = -1;

struct C0Record {
  uint16_t x, y, w, h;
  uint32_t function;
  uint32_t regs[2];  // sp, s1
  uint32_t words[4];
  int count;
  uint32_t frame;
};
static C0Record c0_history_fwd[256];
static uint64_t c0_history_count_fwd;
static int c0_capture_slot_fwd = -1;

// ---- command table ------------------------------------------------------------------

// What each command byte does, and its words including the command word
// (-1 polyline, 0 unknown): one lookup per command.
enum Gp0Kind : uint8_t {
  K_NOP, K_POLYGON, K_LINE, K_SHADED_LINE, K_TEXTURED_RECT, K_RECT, K_COPY, K_UPLOAD, K_READ, K_ENV, K_FILL,
  K_UNIMPLEMENTED
};
struct Gp0Op {
  int8_t words;
  uint8_t kind;
  // A polygon's words of vertices 1, 2 and its last vertex (vertex 2 again
  // for a triangle), for command_pixels.
  uint8_t v1, v2, v3;
};
struct Gp0OpTable {
  Gp0Op op[256];
};
static constexpr Gp0OpTable make_op_table() {
  struct Range { int lo, hi, n, kind; };
  constexpr Range ranges[] = {
      {0x00, 0x01, 1, K_NOP}, {0x02, 0x02, 3, K_FILL}, {0x03, 0x1E, 1, K_NOP}, {0x1F, 0x1F, 1, K_UNIMPLEMENTED},
      {0x20, 0x23, 4, K_POLYGON}, {0x24, 0x27, 7, K_POLYGON}, {0x28, 0x2B, 5, K_POLYGON}, {0x2C, 0x2F, 9, K_POLYGON},
      {0x30, 0x33, 6, K_POLYGON}, {0x34, 0x37, 9, K_POLYGON}, {0x38, 0x3B, 8, K_POLYGON}, {0x3C, 0x3F, 12, K_POLYGON},
      {0x40, 0x47, 3, K_LINE}, {0x48, 0x4F, -1, K_UNIMPLEMENTED}, {0x50, 0x57, 4, K_SHADED_LINE},
      {0x58, 0x5F, -1, K_UNIMPLEMENTED}, {0x60, 0x63, 3, K_RECT}, {0x64, 0x67, 4, K_TEXTURED_RECT},
      {0x68, 0x6B, 2, K_RECT}, {0x6C, 0x6F, 3, K_RECT}, {0x70, 0x73, 2, K_RECT}, {0x74, 0x77, 3, K_RECT},
      {0x78, 0x7B, 2, K_RECT}, {0x7C, 0x7F, 3, K_RECT}, {0x80, 0x9F, 4, K_COPY}, {0xA0, 0xBF, 3, K_UPLOAD},
      {0xC0, 0xDF, 3, K_READ}, {0xE0, 0xE0, 1, K_NOP}, {0xE1, 0xE6, 1, K_ENV}, {0xE7, 0xEF, 1, K_NOP},
      {0xF0, 0xFE, 0, K_UNIMPLEMENTED}, {0xFF, 0xFF, 1, K_NOP},
  };
  Gp0OpTable t{};
  for (const Range& r : ranges)
    for (int op = r.lo; op <= r.hi; ++op) {
      const int stride = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
      const int last = 1 + (2 + ((op >> 3) & 1)) * stride;
      t.op[op] = Gp0Op{int8_t(r.n), uint8_t(r.kind), uint8_t(1 + stride), uint8_t(1 + 2 * stride), uint8_t(last)};
    }
  return t;
}
static constexpr Gp0OpTable s_ops = make_op_table();

int gp0_command_word_count(uint32_t op) { return s_ops.op[op & 0xFF].words; }
int gpu_gp0_command_word_count(uint32_t op) { return gp0_command_word_count(op); }

// ---- reset ----------------------------------------------------------------------------

void gpu_gp0_reset(int whole) {
  GpuGp0& c = g_gp0;
  c.state = 0;
  c.words_needed = c.words_collected = 0;
  c.write_remaining = 0;
  if (!whole) return;
  std::memset(c.cmd_buf, 0, sizeof c.cmd_buf);
  c.next_source_addr = c.cmd_source_addr = GPU_NO_SOURCE;
  c.write_x = c.write_y = c.write_w = c.write_h = c.write_col = c.write_row = 0;
  c.poly_has_prev = 0;
  c.poly_prev_x = c.poly_prev_y = 0;
  c.poly_prev_c = c.poly_color = 0;
  c.poly_semi = 0;
  a0_capture_slot = -1;
  c0_capture_slot_fwd = -1;
}

// ---- sources and statistics ----------------------------------------------------------

void gpu_set_gp0_source(uint32_t addr) { g_gp0.next_source_addr = addr; }

void gpu_set_gp0_linked_list_node(uint32_t, int word_count) {
  if (word_count == 0) g_gp0.ot_rank = uint16_t(g_gp0.ot_rank + 1);  // 0xFFFF wraps to 0
}

uint16_t gpu_gp0_ot_rank() { return g_gp0.ot_rank; }
void gpu_gp0_set_ot_rank(uint16_t rank) { g_gp0.ot_rank = rank; }
uint64_t gpu_get_gp0_count() { return gp0_write_count; }

static uint64_t opcode_sum(int lo, int hi) {
  uint64_t n = 0;
  for (int op = lo; op <= hi; ++op) n += gp0_opcode_count[op];
  return n;
}

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
  if (nop) *nop = opcode_sum(0x00, 0x01);
  if (fill) *fill = opcode_sum(0x02, 0x02);
  if (draw) *draw = opcode_sum(0x20, 0x7F);
  if (env) *env = opcode_sum(0xE1, 0xE6);
  if (copy) *copy = opcode_sum(0x80, 0xDF);
}

uint32_t gpu_get_opcode_count(uint32_t op) { return uint32_t(gp0_opcode_count[op & 0xFF]); }

// ---- histories -------------------------------------------------------------------------------

static uint32_t cpu_reg(int r) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[r] : 0; }

static void a0_record_begin(int x, int y, int w, int h) {
  a0_capture_slot = -1;
  if (a0_history_count >= 128) return;  // only the first uploads are kept
  A0Record& r = a0_history[a0_history_count];
  r = A0Record{};
  r.x = uint16_t(x);
  r.y = uint16_t(y);
  r.w = uint16_t(w);
  r.h = uint16_t(h);
  r.function = g_debug_current_func_addr;
  static const int regs[6] = {29, 31, 17, 18, 4, 5};
  for (int i = 0; i < 6; ++i) r.regs[i] = cpu_reg(regs[i]);
  r.frame = uint32_t(gpu_frame_number());
  uint32_t sp = r.regs[0];
  for (int i = 0; i < 10; ++i) {
    uint32_t a = sp + 4u * uint32_t(i);
    if ((a & 0x1FFFFFFFu) >= 0x200000u) break;  // the stack words are read only inside RAM
    r.stack[i] = gpu_input_read_word(a);
  }
  a0_capture_slot = a0_history_count++;
}

static void a0_capture_word(uint32_t word) {
  if (a0_capture_slot < 0 || a0_capture_slot > 127) return;
  A0Record& r = a0_history[a0_capture_slot];
  if (r.count < 4) r.words[r.count] = word;
  ++r.count;
}

static void c0_record_begin(int x, int y, int w, int h) {
  int slot = int(c0_history_count_fwd & 255);
  C0Record& r = c0_history_fwd[slot];
  r = C0Record{};
  r.x = uint16_t(x);
  r.y = uint16_t(y);
  r.w = uint16_t(w);
  r.h = uint16_t(h);
  r.function = g_debug_current_func_addr;
  r.regs[0] = cpu_reg(29);
  r.regs[1] = cpu_reg(17);
  r.frame = uint32_t(gpu_frame_number());
  ++c0_history_count_fwd;
  c0_capture_slot_fwd = slot;
}

void gpu_c0_capture_word(uint32_t word) {
  if (c0_capture_slot_fwd < 0) return;
  C0Record& r = c0_history_fwd[c0_capture_slot_fwd];
  if (r.count < 4) r.words[r.count] = word;
  ++r.count;
}

int gpu_get_a0_count() { return a0_history_count; }

int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, uint32_t* word0, uint32_t* word1,
                       int* count) {
  if (i < 0 || i >= a0_history_count) return 0;
  const A0Record& r = a0_history[i];
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (w) *w = r.w;
  if (h) *h = r.h;
  if (word0) *word0 = r.words[0];
  if (word1) *word1 = r.words[1];
  if (count) *count = r.count;
  return 1;
}

int gpu_get_a0_extra(int i, uint32_t* function, uint32_t* reg_a, uint32_t* reg_b, uint32_t* reg_c,
                     uint32_t out_stack[10]) {
  if (i < 0 || i >= a0_history_count) return 0;
  const A0Record& r = a0_history[i];
  if (function) *function = r.function;
  if (reg_a) *reg_a = r.regs[0];
  if (reg_b) *reg_b = r.regs[1];
  if (reg_c) *reg_c = r.regs[2];
  if (out_stack) std::memcpy(out_stack, r.stack, sizeof r.stack);
  return 1;
}

int gpu_get_a0_src(int i, uint32_t* reg_d, uint32_t* reg_e, uint32_t* reg_f, uint32_t* frame) {
  if (i < 0 || i >= a0_history_count) return 0;
  const A0Record& r = a0_history[i];
  if (reg_d) *reg_d = r.regs[3];
  if (reg_e) *reg_e = r.regs[4];
  if (reg_f) *reg_f = r.regs[5];
  if (frame) *frame = r.frame;
  return 1;
}

uint64_t gpu_get_c0_total() { return c0_history_count_fwd; }
int gpu_get_c0_count() { return c0_history_count_fwd < 256 ? int(c0_history_count_fwd) : 256; }

static const C0Record* c0_at(int i) {
  if (i < 0 || i >= gpu_get_c0_count()) return nullptr;
  uint64_t slot = c0_history_count_fwd > 256 ? (c0_history_count_fwd + uint64_t(i)) & 255 : uint64_t(i);
  return &c0_history_fwd[slot];
}

int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, uint32_t* function, uint32_t* reg_a,
                       uint32_t* reg_b, uint32_t* word0, uint32_t* word1, int* count) {
  const C0Record* r = c0_at(i);
  if (!r) return 0;
  if (x) *x = r->x;
  if (y) *y = r->y;
  if (w) *w = r->w;
  if (h) *h = r->h;
  if (function) *function = r->function;
  if (reg_a) *reg_a = r->regs[0];
  if (reg_b) *reg_b = r->regs[1];
  if (word0) *word0 = r->words[0];
  if (word1) *word1 = r->words[1];
  if (count) *count = r->count;
  return 1;
}

uint32_t gpu_get_c0_frame(int i) {
  const C0Record* r = c0_at(i);
  return r ? r->frame : 0;
}

void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total() { return 0; }
int gpu_gp0_ring_capacity() { return 0; }
int gpu_gp0_ring_dump_frame(uint32_t*, int) { return 0; }
int gpu_gp0_ring_max_words() { return 12; }
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
  if (first) *first = 0;
  if (last) *last = 0;
}

// ---- CPU-to-VRAM upload ----------------------------------------------------------------------

static void gp0_commit_cpu_to_vram() {
  GpuGp0& c = g_gp0;
  GpuRegs& g = g_gpu;
  const int x = c.write_x, y = c.write_y, w = c.write_w, h = c.write_h;
  uint16_t* dst = vram_write_pixels;
  for (int row = 0; row < h; ++row) {
    const uint16_t* src = &g_vram[((y + row) & 0x1FF) * 1024];
    for (int col = 0; col < w; ++col) *dst++ = src[(x + col) & 0x3FF];
  }
  gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
  if ((g.display_depth & 1) && w >= 256 && g.d24_present_hold <= 0) {
    int right = x + w < 1024 ? x + w : 1024;
    if (right > g.d24_upload_x1) g.d24_upload_x1 = right;
  }
  c.state = 0;
  c.write_remaining = 0;
  if (GpuUploadHook hook = s_upload_hook.load(std::memory_order_relaxed)) hook(x, y, w, h);
}

// Writes one uploaded pixel; returns true when the rectangle is complete.
static bool upload_pixel(uint16_t value) {
  GpuGp0& c = g_gp0;
  const GpuRegs& g = g_gpu;
  int x = (c.write_x + c.write_col) & 0x3FF;
  int y = (c.write_y + c.write_row) & 0x1FF;
  if (!(g.check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
    g_vram[y * 1024 + x] = g.set_mask_bit ? uint16_t(value | 0x8000) : value;
    gpu_vram_dirty_mark_span(y, x, x + 1);
  }
  if (++c.write_col >= c.write_w) {
    c.write_col = 0;
    if (++c.write_row >= c.write_h) return true;
  }
  return false;
}

static void gp0_upload_word(uint32_t word) {
  a0_capture_word(word);
  if (upload_pixel(uint16_t(word)) || upload_pixel(uint16_t(word >> 16)) || --g_gp0.write_remaining == 0)
    gp0_commit_cpu_to_vram();
}

// m words of the upload's pixels at once (no more than it still takes), a
// row at a time; the same VRAM, history and dirty rows as m single words.
// With the mask test on, each pixel is tested as it lands: word by word.
static_assert(std::endian::native == std::endian::little, "upload rows copy the words' halfwords in memory order");
static void gp0_upload_words(const uint32_t* words, size_t m) {
  GpuGp0& c = g_gp0;
  const GpuRegs& g = g_gpu;
  if (g.check_mask_bit) {
    for (size_t k = 0; k < m; ++k) gp0_upload_word(words[k]);
    return;
  }
  if (a0_capture_slot >= 0 && a0_capture_slot <= 127) {
    A0Record& r = a0_history[a0_capture_slot];
    const size_t keep = std::min<size_t>(m, r.count < 4 ? size_t(4 - r.count) : 0);
    for (size_t k = 0; k < keep; ++k) r.words[size_t(r.count) + k] = words[k];
    r.count += int(m);
  }
  const uint16_t set = g.set_mask_bit ? 0x8000 : 0;
  const size_t halves = 2 * m;
  size_t p = 0;
  while (p < halves) {
    const int x = (c.write_x + c.write_col) & 0x3FF, y = (c.write_y + c.write_row) & 0x1FF;
    const size_t run = std::min<size_t>(size_t(c.write_w - c.write_col), halves - p);
    uint16_t* row = &g_vram[y * 1024];
    if (size_t(x) + run <= 1024) {
      // The words' halfwords in memory order are the pixels in order.
      std::memcpy(row + x, reinterpret_cast<const uint8_t*>(words) + 2 * p, 2 * run);
      if (set)
        for (size_t k = 0; k < run; ++k) row[size_t(x) + k] |= set;
      p += run;
    } else {
      for (size_t k = 0; k < run; ++k, ++p) row[(x + int(k)) & 0x3FF] = uint16_t(words[p >> 1] >> (16 * (p & 1))) | set;
    }
    gpu_vram_dirty_mark_span(y, x, x + int(run));
    c.write_col = uint16_t(c.write_col + run);
    if (c.write_col >= c.write_w) {
      c.write_col = 0;
      if (++c.write_row >= c.write_h) return gp0_commit_cpu_to_vram();
    }
  }
  if ((c.write_remaining -= uint32_t(m)) == 0) gp0_commit_cpu_to_vram();
}

// ---- polylines ------------------------------------------------------------------------------------

static inline bool polyline_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

static inline bool segment_in_range(int x0, int y0, int x1, int y1) {
  int dx = x1 - x0, dy = y1 - y0;
  return (dx < 0 ? -dx : dx) <= 1023 && (dy < 0 ? -dy : dy) <= 511;
}

static void polyline_vertex(uint32_t word, int* x, int* y) {
  *x = gpu_sext11(word) + g_gpu.draw_offset_x;
  *y = gpu_sext11(word >> 16) + g_gpu.draw_offset_y;
}

static void gp0_flat_polyline_word(uint32_t word) {
  GpuGp0& c = g_gp0;
  if (c.poly_has_prev > 1 && polyline_terminator(word)) {
    c.state = 0;
    return;
  }
  int x, y;
  polyline_vertex(word, &x, &y);
  if (c.poly_has_prev == 0) {
    c.poly_has_prev = 1;
  } else {
    if (segment_in_range(c.poly_prev_x, c.poly_prev_y, x, y))
      gr_draw_line(c.poly_prev_x, c.poly_prev_y, x, y, c.poly_color);
    c.poly_has_prev = 2;
  }
  c.poly_prev_x = x;
  c.poly_prev_y = y;
}

static void gp0_shaded_polyline_word(uint32_t word) {
  GpuGp0& c = g_gp0;
  int x, y;
  switch (c.poly_has_prev) {
    case 0:
      polyline_vertex(word, &c.poly_prev_x, &c.poly_prev_y);
      c.poly_prev_c = c.poly_color;
      c.poly_has_prev = 1;
      break;
    case 1:
    case 3:
      if (c.poly_has_prev == 3 && polyline_terminator(word)) {
        c.state = 0;
        break;
      }
      c.poly_color = gpu_colour15(word);
      c.poly_has_prev = 2;
      break;
    default:
      polyline_vertex(word, &x, &y);
      if (segment_in_range(c.poly_prev_x, c.poly_prev_y, x, y))
        gr_draw_shaded_line(c.poly_prev_x, c.poly_prev_y, c.poly_prev_c, x, y, c.poly_color);
      c.poly_prev_x = x;
      c.poly_prev_y = y;
      c.poly_prev_c = c.poly_color;
      c.poly_has_prev = 3;
      break;
  }
}

// ---- decode -------------------------------------------------------------------------------------------

static void unimplemented(uint32_t op, uint32_t word) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", unsigned(op),
                unsigned(word));
  gpu_fatal(msg);
}

static void transfer_rect(uint32_t pos, uint32_t size, int* x, int* y, int* w, int* h) {
  *x = int(pos & 0x3FF);
  *y = int((pos >> 16) & 0x1FF);
  *w = int(size & 0x3FF);
  *h = int((size >> 16) & 0x1FF);
  if (*w == 0) *w = 1024;
  if (*h == 0) *h = 512;
}

static void gp0_fill(const uint32_t* b) {
  int x = int(b[1] & 0x3F0);
  int y = int((b[1] >> 16) & 0x1FF);
  int w = int(((b[2] & 0x3FF) + 15) & ~15u);
  int h = int((b[2] >> 16) & 0x1FF);
  // A fill of a framebuffer clears its wide surface too, margins and all.
  bool target = false;
  if (ws_native_wide_active()) {
    const GpuRegs& g = g_gpu;
    for (int i = 0; i < g.ws_fb_n; ++i) target = target || g.ws_fb_base[i] == x;
    int32_t local = 0;
    if (!target && ws_local_viewport_draw_target(&local)) target = local == x;
  }
  if (target)
    gr_fill_rect_wide(x, y, w, h, gpu_colour15(b[0]));
  else
    gr_fill_rect(x, y, w, h, gpu_colour15(b[0]));
  gpu_timeline_note(GPU_TL_FILL, b[1] & 0x1FF03F0u, (b[2] & 0x1FF0000u) | uint32_t(w));
}

static void gp0_upload_begin(const uint32_t* b) {
  GpuGp0& c = g_gp0;
  int x, y, w, h;
  transfer_rect(b[1], b[2], &x, &y, &w, &h);
  c.write_x = uint16_t(x);
  c.write_y = uint16_t(y);
  c.write_w = uint16_t(w);
  c.write_h = uint16_t(h);
  gr_vram_upload_begin(x, y, w, h);
  a0_record_begin(x, y, w, h);
  c.write_col = c.write_row = 0;
  c.write_remaining = uint32_t(w * h + 1) / 2;
  if (c.write_remaining) c.state = 2;
}

static void gp0_read_begin(const uint32_t* b) {
  GpuRegs& g = g_gpu;
  int x, y, w, h;
  transfer_rect(b[1], b[2], &x, &y, &w, &h);
  g.vram_read_x = uint16_t(x);
  g.vram_read_y = uint16_t(y);
  g.vram_read_w = uint16_t(w);
  g.vram_read_h = uint16_t(h);
  c0_record_begin(x, y, w, h);
  g.vram_read_active = 1;
  g.vram_read_col = g.vram_read_row = 0;
}

static void gp0_environment(uint32_t op, uint32_t word) {
  GpuRegs& g = g_gpu;
  switch (op) {
    case 0xE1:
      g.texpage_x = int(word & 0xF);
      g.texpage_y = int((word >> 4) & 1);
      g.semi_transparency = int((word >> 5) & 3);
      g.texpage_colors = int((word >> 7) & 3);
      g.dither_enabled = int((word >> 9) & 1);
      gr_set_dither(g.dither_enabled);
      g.draw_to_display = int((word >> 10) & 1);
      // GPUSTAT takes the texture-disable bit only while GP1(09h) allows it.
      g.texture_disable = g.texture_disable_allowed & int((word >> 11) & 1);
      g.rect_flip_x = int((word >> 12) & 1);
      g.rect_flip_y = int((word >> 13) & 1);
      break;
    case 0xE2:
      g.texture_window_value = word & 0xFFFFF;
      gr_set_texture_window(g.texture_window_value);
      break;
    case 0xE3:
      g.draw_area_left = int(word & 0x3FF);
      g.draw_area_top = int((word >> 10) & 0x3FF);
      split_trace_note_draw_area();
      gr_set_draw_area(g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom);
      ws_nw_sync_target();
      gpu_timeline_note(GPU_TL_DRAW_AREA, uint32_t(g.draw_area_left), uint32_t(g.draw_area_top));
      break;
    case 0xE4:
      g.draw_area_right = int(word & 0x3FF);
      g.draw_area_bottom = int((word >> 10) & 0x3FF);
      split_trace_note_draw_area();
      gr_set_draw_area(g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom);
      ws_nw_sync_target();
      break;
    case 0xE5:
      g.draw_offset_x = gpu_sext11(word);
      g.draw_offset_y = gpu_sext11(word >> 11);
      if (g.draw_offset_y < g.doff_min_this) g.doff_min_this = g.draw_offset_y;
      if (g.draw_offset_y > g.doff_max_this) g.doff_max_this = g.draw_offset_y;
      ++g.doff_cnt_this;
      gr_set_draw_offset(g.draw_offset_x, g.draw_offset_y);
      break;
    case 0xE6:
      g.set_mask_bit = int(word & 1);
      g.check_mask_bit = int((word >> 1) & 1);
      gr_set_mask_bits(g.set_mask_bit, g.check_mask_bit);
      break;
    default: break;
  }
}

// The split screen's divider is drawn opaque and kept out of the local
// player's wide picture.
static void draw_divider_rect(int x, int y, int w, int h, uint16_t colour) {
  const GpuRegs& g = g_gpu;
  gr_wide_disable_target();
  gpu_set_semi_transparency(0, g.semi_transparency);
  gr_draw_flat_rect(x + g.draw_offset_x, y + g.draw_offset_y, w, h, colour);
  ws_nw_sync_target();
}

// Lines 40-47 (flat) and 50-57 (shaded).
static void gp0_line(const uint32_t* b, bool shaded) {
  const GpuRegs& g = g_gpu;
  uint32_t v0 = b[1], v1 = shaded ? b[3] : b[2];
  int x0 = gpu_sext11(v0), y0 = gpu_sext11(v0 >> 16);
  int x1 = gpu_sext11(v1), y1 = gpu_sext11(v1 >> 16);
  if (!segment_in_range(x0, y0, x1, y1)) return;
  const int semi = int((b[0] >> 25) & 1);
  const uint16_t c0 = gpu_colour15(b[0]), c1 = shaded ? gpu_colour15(b[2]) : c0;
  const bool quiet = ws_prim_quiet();
  if (!quiet && x0 == x1 &&
      ws_local_viewport_divider(x0, std::min(y0, y1), x0 + 1, std::max(y0, y1) + 1, c0, semi)) {
    gr_wide_disable_target();
    gpu_set_semi_transparency(0, g.semi_transparency);
    if (shaded)
      gr_draw_shaded_line(x0 + g.draw_offset_x, y0 + g.draw_offset_y, c0, x1 + g.draw_offset_x, y1 + g.draw_offset_y,
                          c1);
    else
      gr_draw_line(x0 + g.draw_offset_x, y0 + g.draw_offset_y, x1 + g.draw_offset_x, y1 + g.draw_offset_y, c0);
    ws_nw_sync_target();
    return;
  }
  int xs[2] = {x0, x1};
  if (!quiet) ws_nw_hud_shift_vertices(xs, 2);
  x0 = xs[0] + g.draw_offset_x;
  x1 = xs[1] + g.draw_offset_x;
  y0 += g.draw_offset_y;
  y1 += g.draw_offset_y;
  int left, right;
  draw_area_host_x_bounds(&left, &right);
  if (std::max(x0, x1) < left || std::min(x0, x1) > right) return;
  if (std::max(y0, y1) < g.draw_area_top || std::min(y0, y1) > g.draw_area_bottom) return;
  gpu_set_semi_transparency(semi, g.semi_transparency);
  if (shaded)
    gr_draw_shaded_line(x0, y0, c0, x1, y1, c1);
  else
    gr_draw_line(x0, y0, x1, y1, c0);
}

// Rectangles 60-7F other than the variable-size textured sprite.
static void gp0_rect(uint32_t op, const uint32_t* b) {
  const GpuRegs& g = g_gpu;
  static const int fixed[4] = {0, 1, 8, 16};
  int x = gpu_sext11(b[1]), y = gpu_sext11(b[1] >> 16);
  const int size = fixed[(op >> 3) & 3];
  const int semi = int((b[0] >> 25) & 1);
  const uint16_t colour = gpu_colour15(b[0]);
  const bool quiet = ws_prim_quiet();
  if (!(op & 0x04)) {
    int w = size, h = size;
    if (size == 0) {
      w = int(b[2] & 0x3FF);
      h = int((b[2] >> 16) & 0x1FF);
    }
    if (!quiet) {
      if (size == 0) {
        if (ws_local_viewport_divider(x, y, x + w, y + h, colour, semi)) return draw_divider_rect(x, y, w, h, colour);
        if (const WsScreenTag* t = ws_screen_tag()) {
          // Squeezed about the tag's anchor, half away from zero.
          const int a = t->anchor_x, d = x - a, r = ws_xden / 2;
          x = a + (d * ws_xnum + (d >= 0 ? r : -r)) / ws_xden;
          w = std::max(1, (w * ws_xnum + ws_xden / 2) / ws_xden);
        }
      } else if (const int nw = ws_sprt_fixed_transform(&x, &y, w, &h)) {
        w = nw;
      }
      x += ws_nw_hud_shift(x, w);
    } else if (size != 0) {
      ws_quiet_ask(false);
    }
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    if (draw_area_out_rect(x, y, w, h)) return;
    gpu_set_semi_transparency(semi, g.semi_transparency);
    gr_draw_flat_rect(x, y, w, h, colour);
    return;
  }
  int w = size, h = size;
  if (!quiet) {
    if (const int nw = ws_sprt_fixed_transform(&x, &y, w, &h)) w = nw;
    x += ws_nw_hud_shift(x, w);
  } else {
    ws_quiet_ask(false);
  }
  x += g.draw_offset_x;
  y += g.draw_offset_y;
  if (size > 1 && draw_area_out_rect(x, y, w, h)) return;
  setup_textured_draw(b[0], semi, int((b[0] >> 24) & 1));
  const uint32_t clut = b[2] >> 16;
  const int u = int(b[2] & 0xFF), v = int((b[2] >> 8) & 0xFF);
  const uint16_t cx = uint16_t((clut & 0x3F) * 16), cy = uint16_t((clut >> 6) & 0x1FF);
  if (w == size && h == size)
    gpu_draw_textured_rect(x, y, size, size, u, v, cx, cy, gpu_rect_texpage());
  else
    gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + size, v + size, cx, cy, gpu_rect_texpage());
}

// What runs a collected command, by command byte: one indirect call per
// command, the polygons' kinds included (a switch on the kind and then on
// the polygon's would be two unpredictable jumps in a frame's mix).
using Gp0Exec = void (*)(uint32_t op);
struct Gp0ExecTable {
  Gp0Exec fn[256];
};
static void exec_copy(uint32_t) {
  const uint32_t* b = g_gp0.cmd_buf;
  int sx, sy, dx, dy, w, h;
  transfer_rect(b[1], b[3], &sx, &sy, &w, &h);
  transfer_rect(b[2], b[3], &dx, &dy, &w, &h);
  gr_copy_rect(sx, sy, dx, dy, w, h);
}
static constexpr Gp0ExecTable make_exec_table() {
  constexpr Gp0Exec polygon[8] = {
      gp0_polygon<false, false, false>, gp0_polygon<false, false, true>, [](uint32_t) { gp0_exec_mono_quad(); },
      [](uint32_t) { gp0_exec_textured_quad(); }, gp0_polygon<true, false, false>, gp0_polygon<true, false, true>,
      gp0_polygon<true, true, false>, gp0_polygon<true, true, true>,
  };
  Gp0ExecTable t{};
  for (int op = 0; op < 256; ++op) {
    Gp0Exec& f = t.fn[op];
    switch (s_ops.op[op].kind) {
      case K_POLYGON: f = polygon[(op >> 2) & 7]; break;
      case K_LINE: f = [](uint32_t) { gp0_line(g_gp0.cmd_buf, false); }; break;
      case K_SHADED_LINE: f = [](uint32_t) { gp0_line(g_gp0.cmd_buf, true); }; break;
      case K_TEXTURED_RECT: f = [](uint32_t) { gp0_exec_textured_rect(); }; break;
      case K_RECT: f = [](uint32_t o) { gp0_rect(o, g_gp0.cmd_buf); }; break;
      case K_COPY: f = exec_copy; break;
      case K_UPLOAD: f = [](uint32_t) { gp0_upload_begin(g_gp0.cmd_buf); }; break;
      case K_READ: f = [](uint32_t) { gp0_read_begin(g_gp0.cmd_buf); }; break;
      case K_ENV: f = [](uint32_t o) { gp0_environment(o, g_gp0.cmd_buf[0]); }; break;
      case K_FILL: f = [](uint32_t) { gp0_fill(g_gp0.cmd_buf); }; break;
      case K_UNIMPLEMENTED: f = [](uint32_t o) { unimplemented(o, g_gp0.cmd_buf[0]); }; break;
      default: f = [](uint32_t) {}; break;  // 00-01, 03-1E, E0, E7-EF, FF: nothing
    }
  }
  return t;
}
static constexpr Gp0ExecTable s_exec = make_exec_table();

static inline void gp0_dispatch_command(uint32_t op) { s_exec.fn[op](op); }

static bool shared_ui_copies(uint32_t op) {
  if (ws_ui_prepass_count <= 0 || ws_mode == WS_MODE_NATIVE_WIDE || ws_xnum == ws_xden || !ws_auto_ui_squash)
    return false;
  if (!((op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F) || (op >= 0x60 && op <= 0x7F))) return false;
  if (!ws_local_viewports_configured()) return false;
  if (!ws_split_seen() || psx_ws_prim_is_tagged()) return false;
  const WsUiPrepassItem* it = ws_ui_prepass_entry_matching();
  return it && it->shared;
}

// The pixels a drawing command covers, for the time the GPU stays busy
// with it: fills and rectangles by their size, polygons by their area, a
// copy reads and writes each pixel; lines and transfers count nothing.
static uint32_t command_pixels_other(uint32_t op, const uint32_t* b, int kind);
// Inline for polygons, nearly every command.
static inline __attribute__((always_inline)) uint32_t command_pixels(uint32_t op, const uint32_t* b) {
  const Gp0Op& o = s_ops.op[op];
  const int kind = o.kind;
  if (kind == K_POLYGON) [[likely]] {
    // The two triangles (0, 1, 2) and (1, 2, 3) with no branch on the
    // polygon's layout: a triangle's vertex 3 is its vertex 2 again, which
    // makes the second area 0. Coordinates are 11 bits, so each twice-area
    // stays below 2^24 and 32-bit sums are exact. The words' places come
    // from the table, so the loads need not wait on arithmetic.
    const uint32_t w0 = b[1], w1 = b[o.v1], w2 = b[o.v2], w3 = b[o.v3];
#if defined(__SSE2__)
    // Both triangles at once in 16-bit lanes (the edges are 12-bit, the
    // products 24): half the instructions of the scalar sums.
    // Lanes x0 y0 x1 y1 x2 y2 x3 y3, each sign-extended from its 11 bits.
    __m128i v = _mm_set_epi32(int(w3), int(w2), int(w1), int(w0));
    v = _mm_srai_epi16(_mm_slli_epi16(v, 5), 5);
    // Edge pairs: (v1 - v0, v2 - v0) for the first triangle, (v2 - v1,
    // v3 - v1) for the second, as dx dy lanes.
    const __m128i d = _mm_sub_epi16(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 2, 2, 1)),
                                    _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 0, 0)));
    // dx1 * dy2 - dy1 * dx2 in 32-bit lanes 0 and 2: (dx1, -dy1) . (dy2, dx2).
    const __m128i neg = _mm_set_epi32(0, int(0xFFFF0000u), 0, int(0xFFFF0000u));
    const __m128i e = _mm_sub_epi16(_mm_xor_si128(d, neg), neg);
    const __m128i f = _mm_shufflehi_epi16(_mm_shufflelo_epi16(d, _MM_SHUFFLE(1, 0, 2, 3)), _MM_SHUFFLE(1, 0, 2, 3));
    const __m128i c = _mm_madd_epi16(e, f);
    const __m128i sign = _mm_srai_epi32(c, 31);
    const __m128i m = _mm_sub_epi32(_mm_xor_si128(c, sign), sign);
    const uint32_t a = uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(3, 2, 3, 2))))) / 2;
#else
    auto x = [](uint32_t v) { return int32_t(v << 21) >> 21; };
    auto y = [](uint32_t v) { return int32_t(v << 5) >> 21; };
    const int32_t x0 = x(w0), y0 = y(w0), x1 = x(w1), y1 = y(w1), x2 = x(w2), y2 = y(w2), x3 = x(w3), y3 = y(w3);
    const int32_t c0 = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    const int32_t c1 = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1);
    const uint32_t a = (uint32_t(c0 < 0 ? -c0 : c0) + uint32_t(c1 < 0 ? -c1 : c1)) / 2;
#endif
    return a > 1024u * 512u ? 1024u * 512u : a;
  }
  return command_pixels_other(op, b, kind);
}
static uint32_t command_pixels_other(uint32_t op, const uint32_t* b, int kind) {
  switch (kind) {
    case K_FILL: return (((b[2] & 0x3FFu) + 15u) & ~15u) * ((b[2] >> 16) & 0x1FFu);
    case K_COPY: {
      int x, y, w, h;
      transfer_rect(b[1], b[3], &x, &y, &w, &h);
      return 2u * uint32_t(w) * uint32_t(h);
    }
    case K_RECT:
    case K_TEXTURED_RECT: {
      static constexpr uint32_t kFixed[4] = {0, 1, 8, 16};
      const uint32_t size = (op >> 3) & 3u;
      if (size) return kFixed[size] * kFixed[size];
      const uint32_t wh = b[(op & 4u) ? 3 : 2];
      return (wh & 0x3FFu) * ((wh >> 16) & 0x1FFu);
    }
    default: return 0;
  }
}

// Inlined into its callers: a command costs one call before its kind's.
// `words` holds the command as collected (cmd_buf, or the block it was
// just copied from: read there, its words need not wait for the copy's
// stores).
static inline __attribute__((always_inline)) void gp0_execute_command(const uint32_t* words = g_gp0.cmd_buf) {
  uint32_t op = words[0] >> 24;
  if (!s_replay && !g_psx_render_pass_active) {
    const int kind = s_ops.op[op].kind;
    gpu_note_drawing(command_pixels(op, words), kind != K_FILL && kind != K_COPY);
  }
  ++gp0_opcode_count[op];
  ws_gp0_execute_step(op);
  if (ws_ui_prepass_count > 0 && shared_ui_copies(op)) [[unlikely]] {
    // A split screen's shared HUD element: once for each half.
    for (int copy = 0; copy < 2; ++copy) {
      ws_shared_ui_copy = copy;
      gp0_dispatch_command(op);
    }
    ws_shared_ui_copy = -1;
  } else {
    gp0_dispatch_command(op);
  }
  ws_present_command_scope(0);
}

// ---- collector ----------------------------------------------------------------------------------

// A command's first word in, with its replay side and packet address.
static inline __attribute__((always_inline)) void gp0_open_command(uint32_t word) {
  GpuGp0& c = g_gp0;
  c.cmd_buf[0] = word;
  if (s_replay) [[unlikely]]
    s_replay_side[0] = s_replay_next_vertex;
  c.cmd_source_addr = c.next_source_addr;
}

// A command word with no parameters to collect (gpu_write_gp0 starts the
// others): a one-word command, a polyline's first word, an unknown command.
static void gp0_start_command(uint32_t word) {
  GpuGp0& c = g_gp0;
  uint32_t op = word >> 24;
  int n = gp0_command_word_count(op);
  if (n == 0) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "GPU GP0 unknown command 0x%02X (word 0x%08X)", unsigned(op),
                  unsigned(word));
    gpu_fatal(msg);
    return;
  }
  if (n < 0) {
    c.poly_has_prev = 0;
    c.poly_color = c.poly_prev_c = gpu_colour15(word);
    c.poly_semi = int((word >> 25) & 1);
    gpu_set_semi_transparency(c.poly_semi, g_gpu.semi_transparency);
    c.state = (op & 0x10) ? 4 : 3;
    ++gp0_opcode_count[op];
    return;
  }
  gp0_open_command(word);
  c.words_collected = c.words_needed = 1;
  gp0_execute_command();
}

// Whatever a word sets running (a command, its last parameter, upload
// pixels, polyline vertices), with the GPU as the running phase.
static __attribute__((noinline)) void gp0_word_in_phase(uint32_t word) {
  const int saved = g_exec_phase;
  g_exec_phase = 4;
  switch (g_gp0.state) {
    case 0: gp0_start_command(word); break;
    case 1:  // the last parameter word is in
      g_gp0.state = 0;
      gp0_execute_command();
      break;
    case 2: gp0_upload_word(word); break;
    case 3: gp0_flat_polyline_word(word); break;
    default: gp0_shaded_polyline_word(word); break;
  }
  g_exec_phase = saved;
}

// Parameter words only collect, most words of a frame: nothing runs until
// the last one is in.
void gpu_write_gp0(uint32_t word) {
  GpuGp0& c = g_gp0;
  ++gp0_write_count;
  if (c.state == 1) {
    const int i = c.words_collected;
    if (s_replay) [[unlikely]]
      s_replay_side[i] = s_replay_next_vertex;
    c.cmd_buf[i] = word;
    c.words_collected = i + 1;
    if (i + 1 < c.words_needed) return;
  } else if (c.state == 0) {
    // The command word of a command with parameters only starts collecting.
    const int n = s_ops.op[word >> 24].words;
    if (n > 1) {
      gp0_open_command(word);
      c.state = 1;
      c.words_collected = 1;
      c.words_needed = n;
      return;
    }
  }
  gp0_word_in_phase(word);
}

// A command's k words into the collector, exactly k (what lies beyond is
// what the word-by-word path would have left there). From four words on,
// three overlapping 16-byte moves cover any length up to 12 with no branch
// on k: a jump by the command's length would be an indirect branch that a
// frame's mix of commands mispredicts. The middle move starts at
// min(4, k - 4), so every move reads and writes inside the k words.
static inline void copy_command(uint32_t* to, const uint32_t* from, int k) {
  if (k >= 4) [[likely]] {
    const int mid = k - 4 < 4 ? k - 4 : 4;
    uint32_t a[4], m[4], z[4];
    std::memcpy(a, from, 16);
    std::memcpy(m, from + mid, 16);
    std::memcpy(z, from + k - 4, 16);
    std::memcpy(to, a, 16);
    std::memcpy(to + mid, m, 16);
    std::memcpy(to + k - 4, z, 16);
    return;
  }
  to[0] = from[0];
  if (k > 1) to[1] = from[1];
  if (k > 2) to[2] = from[2];
}

// The whole command of k words at `w`, word i of a block from `source`:
// collected as the word-by-word path leaves it (cmd_buf, sources, replay
// side data, counters), then run.
static inline __attribute__((always_inline)) void block_command(const uint32_t* w, int k, uint32_t source, size_t i) {
  GpuGp0& c = g_gp0;
  const bool sourced = source != GPU_NO_SOURCE;
  if (sourced) c.next_source_addr = source + 4u * uint32_t(i);
  c.cmd_source_addr = c.next_source_addr;
  copy_command(c.cmd_buf, w, k);
  if (s_replay) [[unlikely]]
    for (int j = 0; j < k; ++j) s_replay_side[j] = s_replay_next_vertex;
  c.words_collected = c.words_needed = k;
  gp0_write_count += uint64_t(k);
  if (sourced) c.next_source_addr = source + 4u * uint32_t(i + size_t(k) - 1);
  gp0_execute_command(w);
}

// A block of words from one source (a DMA block, a linked-list node, a
// feeder): a whole command found at the block's position runs from there,
// as the word-by-word path would have run it when its last word came in;
// what it leaves collected (cmd_buf, sources, counters) is the same, so
// save states and the command's readers cannot tell the paths apart.
// An upload's pixels go a row at a time. Partial commands, polylines and
// unknown commands go word by word.
static __attribute__((noinline)) void gp0_block_words(const uint32_t* words, size_t n, uint32_t source) {
  GpuGp0& c = g_gp0;
  const bool sourced = source != GPU_NO_SOURCE;
  // The GPU is the running phase for the whole block: between its commands
  // only the collector runs, which reads nothing of the phase.
  const int saved = g_exec_phase;
  g_exec_phase = 4;
  size_t i = 0;
  while (i < n) {
    if (c.state == 0) {
      const uint32_t word = words[i];
      const int k = s_ops.op[word >> 24].words;
      if (k > 0 && size_t(k) <= n - i) {
        block_command(words + i, k, source, i);
        i += size_t(k);
        continue;
      }
    }
    if (c.state == 2) {
      const size_t m = std::min<size_t>(n - i, c.write_remaining);
      gp0_write_count += uint64_t(m);
      i += m;
      if (sourced) c.next_source_addr = source + 4u * uint32_t(i - 1);
      gp0_upload_words(words + i - m, m);
      continue;
    }
    if (sourced) c.next_source_addr = source + 4u * uint32_t(i);
    gpu_write_gp0(words[i]);
    ++i;
  }
  g_exec_phase = saved;
}

// A linked-list node is nearly always one whole command: it runs here, as
// gp0_block_words would run it, without the block's loop.
void gpu_write_gp0_block(const uint32_t* words, size_t n, uint32_t source) {
  GpuGp0& c = g_gp0;
  if (c.state != 0 || n == 0 || size_t(s_ops.op[words[0] >> 24].words) != n || s_replay) [[unlikely]]
    return gp0_block_words(words, n, source);
  const int saved = g_exec_phase;
  g_exec_phase = 4;
  block_command(words, int(n), source, 0);
  g_exec_phase = saved;
}
