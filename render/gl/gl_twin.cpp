// The software twin of the GL draws: what the CPU-copy rule of gl_vram.cpp
// has the software rasteriser draw into the 1x VRAM next to GL. Under
// HD-texture authority that copy is read far less often than it is drawn
// (guest read-backs, transfers, the replacement hashing of a page, packing,
// savestates, digests, screenshots), so the twin is drawn late: each draw
// is queued with the draw state it was issued under and the queue runs, in
// order, before anything reads or writes the part of the array it touches.
// A queued opaque fill (or opaque, unmasked flat rectangle) drops the
// earlier draws it covers whose pixels no later draw reads, so a frame that
// starts by clearing its buffer drops the previous frame's drawing there.
// In every other mode the twin draws at once, as before.
//
// The queue belongs to the thread that runs the backend's draws (the guest
// thread, or the render thread against its private copy) and to whoever
// holds the render side parked.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/gpu_sw.h"

namespace {

struct TwinRect {
  int x0, y0, x1, y1;  // inclusive; x0 > x1 is empty
};

constexpr bool empty(const TwinRect& r) { return r.x0 > r.x1 || r.y0 > r.y1; }
constexpr bool meets(const TwinRect& a, const TwinRect& b) {
  return !empty(a) && !empty(b) && a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}
constexpr bool inside(const TwinRect& a, const TwinRect& outer) {
  return empty(a) || (a.x0 >= outer.x0 && a.x1 <= outer.x1 && a.y0 >= outer.y0 && a.y1 <= outer.y1);
}
constexpr TwinRect join(const TwinRect& a, const TwinRect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
constexpr int64_t area(const TwinRect& r) { return empty(r) ? 0 : int64_t(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1); }

// A few rectangles standing for a region, never smaller than it: one that
// does not fit widens the member it grows least.
struct RectSet {
  enum { kSlots = 8 };
  TwinRect r[kSlots];
  int n = 0;
  void add(const TwinRect& a) {
    if (empty(a)) return;
    for (int i = 0; i < n; ++i)
      if (meets(r[i], a)) {
        r[i] = join(r[i], a);
        return;
      }
    if (n < kSlots) {
      r[n++] = a;
      return;
    }
    int best = 0;
    int64_t growth = INT64_MAX;
    for (int i = 0; i < n; ++i) {
      const int64_t g = area(join(r[i], a)) - area(r[i]);
      if (g < growth) growth = g, best = i;
    }
    r[best] = join(r[best], a);
  }
  bool meets_any(const TwinRect& a) const {
    for (int i = 0; i < n; ++i)
      if (meets(r[i], a)) return true;
    return false;
  }
};

// A wrapping rectangle as up to four plain ones.
int split_wrapped(int x, int y, int w, int h, TwinRect out[4]) {
  if (w < 1 || h < 1) return 0;
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int xe = std::min(x + w, 1024) - 1, ye = std::min(y + h, 512) - 1;
  const int ww = x + w - 1024, wh = y + h - 512;
  int n = 0;
  out[n++] = {x, y, xe, ye};
  if (ww > 0) out[n++] = {0, y, ww - 1, ye};
  if (wh > 0) out[n++] = {x, 0, xe, wh - 1};
  if (ww > 0 && wh > 0) out[n++] = {0, 0, ww - 1, wh - 1};
  return n;
}

// What a fill or copy destination (wrapping, no drawing area) may write:
// exact when it does not wrap, whole rows or columns on the axis that does.
TwinRect wrapped_box(int x, int y, int w, int h) {
  if (w < 1 || h < 1) return {0, 0, -1, -1};
  x &= 1023;
  y &= 511;
  const bool wx = x + w > 1024, wy = y + h > 512;
  return {wx ? 0 : x, wy ? 0 : y, wx ? 1023 : x + w - 1, wy ? 511 : y + h - 1};
}

struct TwinEntry {
  GlTwinCmd cmd;
  SwDrawState st;
  TwinRect box;  // every pixel it may write
};

enum : int { kCapacity = 4096, kCoverMinArea = 1024, kDropped = 255 };

TwinEntry s_q[kCapacity];
int s_n = 0;
RectSet s_writes, s_reads;  // of everything queued
GlTwinStats s_stats = {};

// Rows of the bound array the twin or a transfer wrote since the last
// gl_twin_forget_written: first and last column, first > last for none.
int16_t s_row_x0[512], s_row_x1[512];
bool s_rows_init = false, s_rows_any = false;

void rows_clear() {
  for (int r = 0; r < 512; ++r) s_row_x0[r] = 1024, s_row_x1[r] = -1;
  s_rows_any = false;
  s_rows_init = true;
}

void rows_mark(const TwinRect& b) {
  if (empty(b)) return;
  if (!s_rows_init) rows_clear();
  for (int r = b.y0; r <= b.y1; ++r) {
    if (b.x0 < s_row_x0[r]) s_row_x0[r] = int16_t(b.x0);
    if (b.x1 > s_row_x1[r]) s_row_x1[r] = int16_t(b.x1);
  }
  s_rows_any = true;
}

// Only the render thread's private copy is ever copied back by rows.
inline void note_written(const TwinRect& b) {
  if (s_rth_on) rows_mark(b);
}

TwinRect clip_box(int x0, int y0, int x1, int y1, const SwDrawState& st) {
  return {std::max(x0, st.clip[0]), std::max(y0, st.clip[1]), std::min(x1, st.clip[2]), std::min(y1, st.clip[3])};
}

// Primitive vertices with a pixel of margin each way, inside the drawing area.
TwinRect vertex_box(const int32_t* a, int stride, int n, const SwDrawState& st) {
  int x0 = a[0], x1 = a[0], y0 = a[1], y1 = a[1];
  for (int i = 1; i < n; ++i) {
    x0 = std::min(x0, a[i * stride]);
    x1 = std::max(x1, a[i * stride]);
    y0 = std::min(y0, a[i * stride + 1]);
    y1 = std::max(y1, a[i * stride + 1]);
  }
  return clip_box(x0 - 1, y0 - 1, x1 + 1, y1 + 1, st);
}

TwinRect rect_box(const int32_t* a, const SwDrawState& st) {
  if (a[2] < 1 || a[3] < 1) return {0, 0, -1, -1};
  return clip_box(a[0], a[1], a[0] + a[2] - 1, a[1] + a[3] - 1, st);
}

TwinRect write_box(const GlTwinCmd& c, const SwDrawState& st) {
  const int32_t* a = c.a;
  switch (c.kind) {
    case GL_TWIN_FLAT_TRI: return vertex_box(a, 2, 3, st);
    case GL_TWIN_GOURAUD_TRI: return vertex_box(a, 3, 3, st);
    case GL_TWIN_TEX_TRI: return vertex_box(a, 4, 3, st);
    case GL_TWIN_SHADED_TEX_TRI: return vertex_box(a, 5, 3, st);
    case GL_TWIN_LINE: return vertex_box(a, 2, 2, st);
    case GL_TWIN_SHADED_LINE: return vertex_box(a, 3, 2, st);
    case GL_TWIN_FLAT_RECT:
    case GL_TWIN_TEX_RECT:
    case GL_TWIN_TEX_RECT_SCALED: return rect_box(a, st);
    case GL_TWIN_FILL: return wrapped_box(a[0], a[1], a[2], a[3]);
    case GL_TWIN_COPY: return wrapped_box(a[2], a[3], std::min(a[4], 1024), a[5]);
    default: return {0, 0, -1, -1};
  }
}

// The texture page and CLUT a textured draw samples, wrapping at the edges.
void add_texture_reads(RectSet* set, uint16_t page, int clut_x, int clut_y) {
  const int px = (page & 15) * 64, py = ((page >> 4) & 1) * 256, depth = (page >> 7) & 3;
  TwinRect r[4];
  const int n = split_wrapped(px, py, depth == 0 ? 64 : depth == 1 ? 128 : 256, 256, r);
  for (int i = 0; i < n; ++i) set->add(r[i]);
  if (depth >= 2) return;
  const int m = split_wrapped(clut_x, clut_y, depth == 0 ? 16 : 256, 1, r);
  for (int i = 0; i < m; ++i) set->add(r[i]);
}

// What a draw reads away from the pixels it writes (blending and the mask
// test read only those): texels, CLUTs, a copy's source.
void add_reads(RectSet* set, const GlTwinCmd& c) {
  const int32_t* a = c.a;
  switch (c.kind) {
    case GL_TWIN_TEX_TRI: return add_texture_reads(set, uint16_t(a[14]), a[12], a[13]);
    case GL_TWIN_SHADED_TEX_TRI: return add_texture_reads(set, uint16_t(a[17]), a[15], a[16]);
    case GL_TWIN_TEX_RECT: return add_texture_reads(set, uint16_t(a[8]), a[6], a[7]);
    case GL_TWIN_TEX_RECT_SCALED: return add_texture_reads(set, uint16_t(a[10]), a[8], a[9]);
    case GL_TWIN_COPY: return set->add(wrapped_box(a[0], a[1], std::min(a[4], 1024), a[5]));
    default: return;
  }
}

void run(const GlTwinCmd& c) {
  const int32_t* a = c.a;
  const auto u16 = [](int32_t v) { return uint16_t(v); };
  switch (c.kind) {
    case GL_TWIN_FLAT_TRI: return sw_draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], u16(a[6]));
    case GL_TWIN_GOURAUD_TRI:
      return sw_draw_gouraud_triangle(a[0], a[1], u16(a[2]), a[3], a[4], u16(a[5]), a[6], a[7], u16(a[8]));
    case GL_TWIN_TEX_TRI:
      return sw_draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                                       u16(a[12]), u16(a[13]), u16(a[14]));
    case GL_TWIN_SHADED_TEX_TRI:
      return sw_draw_shaded_textured_triangle(a[0], a[1], a[2], a[3], uint32_t(a[4]), a[5], a[6], a[7], a[8],
                                              uint32_t(a[9]), a[10], a[11], a[12], a[13], uint32_t(a[14]),
                                              u16(a[15]), u16(a[16]), u16(a[17]), a[18]);
    case GL_TWIN_FLAT_RECT: return sw_draw_flat_rect(a[0], a[1], a[2], a[3], u16(a[4]));
    case GL_TWIN_TEX_RECT:
      return sw_draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], u16(a[6]), u16(a[7]), u16(a[8]));
    case GL_TWIN_TEX_RECT_SCALED:
      return sw_draw_textured_rect_scaled(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], u16(a[8]), u16(a[9]),
                                          u16(a[10]));
    case GL_TWIN_LINE: return sw_draw_line(a[0], a[1], a[2], a[3], u16(a[4]));
    case GL_TWIN_SHADED_LINE: return sw_draw_shaded_line(a[0], a[1], u16(a[2]), a[3], a[4], u16(a[5]));
    case GL_TWIN_FILL: return sw_fill_rect(a[0], a[1], a[2], a[3], u16(a[4]));
    case GL_TWIN_COPY: return sw_copy_rect(a[0], a[1], a[2], a[3], a[4], a[5]);
    default: return;
  }
}

int s_eager = -1;  // PSX_GL_TWIN_EAGER, read once; tests set it

// Drawn late only under HD authority, outside passes and frame generation
// and away from the 24-bit display (whose scan-out reads the array itself).
bool lazy() {
  if (__builtin_expect(s_eager < 0, 0)) {
    const char* v = std::getenv("PSX_GL_TWIN_EAGER");
    s_eager = v && *v && v[0] != '0';
  }
  return !s_eager && s_hd_native_authority && s_raster_ok && !s_depth24_skip_up && !s_pass_active && !s_fg_drawing;
}

void rebuild_sets() {
  s_writes.n = s_reads.n = 0;
  for (int i = 0; i < s_n; ++i) {
    s_writes.add(s_q[i].box);
    add_reads(&s_reads, s_q[i].cmd);
  }
}

// The entry just queued covers `cover` with pixels that depend on nothing
// under them: every earlier entry inside it goes, unless a draw kept after
// it reads its pixels elsewhere.
void drop_covered(const TwinRect& cover) {
  RectSet later_reads;
  int dropped = 0;
  for (int i = s_n - 2; i >= 0; --i) {
    TwinEntry& e = s_q[i];
    if (inside(e.box, cover) && !later_reads.meets_any(e.box)) {
      e.cmd.kind = kDropped;
      ++dropped;
      continue;
    }
    add_reads(&later_reads, e.cmd);
  }
  if (!dropped) return;
  int k = 0;
  for (int i = 0; i < s_n; ++i)
    if (s_q[i].cmd.kind != kDropped) {
      if (k != i) s_q[k] = s_q[i];
      ++k;
    }
  s_n = k;
  s_stats.dropped += uint64_t(dropped);
  rebuild_sets();
}

bool covers(const TwinEntry& e) {
  if (area(e.box) < kCoverMinArea) return false;
  if (e.cmd.kind == GL_TWIN_FILL) {
    const int32_t* a = e.cmd.a;
    return (a[0] & 1023) + a[2] <= 1024 && (a[1] & 511) + a[3] <= 512;
  }
  return e.cmd.kind == GL_TWIN_FLAT_RECT && !e.st.semi_enabled && !e.st.mask_check;
}

bool settle_meets(int x, int y, int w, int h, bool write) {
  TwinRect r[4];
  const int n = split_wrapped(x, y, w, h, r);
  for (int i = 0; i < n; ++i)
    if (s_writes.meets_any(r[i]) || (write && s_reads.meets_any(r[i]))) return true;
  return false;
}

}  // namespace

void gl_twin_draw(const GlTwinCmd& c) {
  int saved;
  if (!lazy()) {
    gl_twin_flush();
    gl_sw_begin(&saved);
    SwDrawState st;
    if (s_rth_on) sw_draw_state_save(&st);
    run(c);
    gl_sw_end(saved);
    if (s_rth_on) note_written(write_box(c, st));
    return;
  }
  if (s_n == kCapacity) gl_twin_flush();
  // The bracket leaves the state as the draw would have: uploads sent,
  // one-shot vertex data spent.
  gl_sw_begin(&saved);
  TwinEntry& e = s_q[s_n++];
  e.cmd = c;
  sw_draw_state_save(&e.st);
  gl_sw_end(saved);
  e.box = write_box(c, e.st);
  s_writes.add(e.box);
  add_reads(&s_reads, c);
  ++s_stats.queued;
  if (s_n > 1 && covers(e)) drop_covered(e.box);
}

void gl_twin_flush() {
  if (!s_n) return;
  SwDrawState now;
  sw_draw_state_save(&now);
  for (int i = 0; i < s_n; ++i) {
    sw_draw_state_load(&s_q[i].st);
    run(s_q[i].cmd);
    note_written(s_q[i].box);
  }
  sw_draw_state_load(&now);
  s_stats.run += uint64_t(s_n);
  ++s_stats.flushes;
  s_n = 0;
  s_writes.n = s_reads.n = 0;
}

void gl_twin_settle(int x, int y, int w, int h) {
  if (s_n && settle_meets(x, y, w, h, true)) gl_twin_flush();
}

void gl_twin_settle_read(int x, int y, int w, int h) {
  if (s_n && settle_meets(x, y, w, h, false)) gl_twin_flush();
}

// Replacement lookups hash the page's placements, which a pack may make up
// to 256 words wide and reaching below the page: the columns of a 15-bit
// page from the page's left edge, every row, and the CLUT.
void gl_twin_settle_texture(uint16_t page, int clut_x, int clut_y) {
  if (!s_n) return;
  const int depth = (page >> 7) & 3;
  TwinRect r[4];
  int n = split_wrapped((page & 15) * 64, 0, 256, 512, r);
  if (depth < 2) n += split_wrapped(clut_x, clut_y, depth == 0 ? 16 : 256, 1, r + n);
  for (int i = 0; i < n; ++i)
    if (s_writes.meets_any(r[i])) return gl_twin_flush();
}

void gl_twin_note_write(int x, int y, int w, int h) {
  if (!s_rth_on) return;
  TwinRect r[4];
  const int n = split_wrapped(x, y, w, h, r);
  for (int i = 0; i < n; ++i) rows_mark(r[i]);
}

void gl_twin_copy_written(uint16_t* dst, const uint16_t* src) {
  if (!s_rows_any) return;
  for (int r = 0; r < 512; ++r) {
    if (s_row_x0[r] > s_row_x1[r]) continue;
    const size_t at = size_t(r) * 1024 + size_t(s_row_x0[r]);
    std::memcpy(dst + at, src + at, size_t(s_row_x1[r] - s_row_x0[r] + 1) * sizeof(uint16_t));
    s_stats.rows_copied += 1;
  }
  rows_clear();
}

void gl_twin_forget_written() {
  if (s_rows_any || !s_rows_init) rows_clear();
}

int gl_twin_queued() { return s_n; }

void gl_twin_set_eager(int on) {
  gl_twin_flush();
  s_eager = on != 0;
}

void gl_twin_get_stats(GlTwinStats* out) {
  if (out) *out = s_stats;
}
