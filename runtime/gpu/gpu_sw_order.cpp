// Drawing in reverse order, for the software rasteriser on VRAM alone. A
// frame's polygons often cover each other (a racing game's scenery comes
// in no particular depth order, its HUD on top), and each one costs its
// set-up however little of it shows. So the backend's polygon and
// rectangle draws wait in a queue; when anything needs VRAM (a read, a
// copy, a fill, a line, the scan-out, a state save) the queue is drawn:
// - opaque draws newest first, over a plane of writer indices: a pixel
//   takes only the newest draw's write, and a draw whose box newer ones
//   have wholly written skips its set-up altogether;
// - then the semi-transparent ones oldest first, each on the pixels whose
//   newest opaque writer is older than it, over what is there by then.
// Each pixel ends as drawing in order leaves it. Draws the AVX-512 kernels
// do not draw, or whose texels or CLUT a queued draw may write, go as they
// come after the queue. Where few draws end up hidden, the bookkeeping
// costs more than it saves, and draws go as they come for a while.
#include "runtime/gpu/gpu_sw_order.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_sw_internal.h"
#include "runtime/gpu/gpu_sw_span.h"

SwOrder g_sw_order = {0, 0};
uint32_t g_sw_order_direct = 0;

namespace {

enum Kind : uint8_t { kFlat, kGouraud, kTextured, kShaded, kQuad, kFlatRect, kRect, kRectScaled };

// A box of VRAM pixels, inclusive; empty when x0 > x1.
struct Box {
  int x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  bool empty() const { return x0 > x1 || y0 > y1; }
  bool meets(const Box& b) const {
    return !empty() && !b.empty() && x0 <= b.x1 && b.x0 <= x1 && y0 <= b.y1 && b.y0 <= y1;
  }
  void add(const Box& b) {
    if (b.empty()) return;
    if (empty()) {
      *this = b;
      return;
    }
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
  }
};

// A few boxes, for what the queue reads: texture pages and CLUT rows lie
// apart, and one box around them all would cover the drawing too.
struct Boxes {
  Box b[8];
  int n = 0;
  void add(const Box& x) {
    if (x.empty()) return;
    for (int i = 0; i < n; ++i)
      if (b[i].x0 <= x.x0 && b[i].y0 <= x.y0 && b[i].x1 >= x.x1 && b[i].y1 >= x.y1) return;
    if (n < 8)
      b[n++] = x;
    else
      b[7].add(x);
  }
  bool meets(const Box& x) const {
    for (int i = 0; i < n; ++i)
      if (b[i].meets(x)) return true;
    return false;
  }
};

struct Tri {
  int x[3], y[3], u[3], v[3];
  uint32_t c[3];
  uint16_t clut_x, clut_y, texpage, colour;
  int raw;
};

struct Rect {
  int x, y, w, h, u0, v0, u1, v1;
  uint16_t clut_x, clut_y, texpage, colour;
};

// A queued draw as the passes walk it, dense; what it draws lies apart,
// read only when it shows.
struct Rec {
  int16_t x0, y0, x1, y1;  // the box it may write
  uint32_t at;             // its payload, in words of s_pay
  uint16_t state;          // index in s_states
  Kind kind;
  bool semi;
  Box box() const { return Box{x0, y0, x1, y1}; }
};

// A payload: the draw's tint and arguments, as long as its kind needs.
template <class A>
struct Payload {
  SwDrawTint tint;
  A a;
};

int s_mode = SW_ORDER_AUTO;
SwOrderStats s_stats;
bool s_drawing = false;
std::vector<Rec> s_queue;
// The payloads, one after another (grown, never shrunk, as the queue).
uint64_t* s_pay = nullptr;
size_t s_pay_n = 0, s_pay_cap = 0;
// Left unzeroed when added: sw_draw_state_save writes every field.
struct State {
  State() {}
  SwDrawState s;
};
std::vector<State> s_states;
Box s_writes;  // of the queued draws
Boxes s_reads;
std::vector<uint16_t> s_plane;
size_t s_semis = 0;  // queued semi-transparent draws

// Writer indices are 16-bit, 0 meaning none.
constexpr size_t kMaxQueue = 65535;

// The box of vertices xs, ys (n of them) inside the drawing area.
Box vertex_box(const int* xs, const int* ys, int n) {
  Box b{xs[0], ys[0], xs[0], ys[0]};
  for (int i = 1; i < n; ++i) {
    b.x0 = std::min(b.x0, xs[i]);
    b.y0 = std::min(b.y0, ys[i]);
    b.x1 = std::max(b.x1, xs[i]);
    b.y1 = std::max(b.y1, ys[i]);
  }
  b.x0 = std::max(b.x0, g_sw.clip_x1);
  b.y0 = std::max(b.y0, g_sw.clip_y1);
  b.x1 = std::min(b.x1, g_sw.clip_x2);
  b.y1 = std::min(b.y1, g_sw.clip_y2);
  return b;
}

// What a textured draw reads: its whole texture page (any texture window
// stays inside it) and its CLUT's row. Pages wrap neither in X past
// column 1023 nor in Y (a page starts at row 0 or 256).
void texture_reads(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, Box* page, Box* clut) {
  const int depth = (texpage >> 7) & 3;
  const int px = (texpage & 15) * 64, py = ((texpage >> 4) & 1) * 256;
  const int cols = depth == 0 ? 64 : depth == 1 ? 128 : 256;
  // Reads past column 1023 wrap to column 0: the whole rows then.
  auto span = [](int x, int n, int y0, int y1) { return x + n <= 1024 ? Box{x, y0, x + n - 1, y1} : Box{0, y0, 1023, y1}; };
  *page = span(px, cols, py, py + 255);
  *clut = depth < 2 ? span(clut_x, depth == 0 ? 16 : 256, clut_y & 511, clut_y & 511) : Box{};
}

// Whether pixels [x0, x1] of row y all have writer indices of at least me.
__attribute__((target("avx512f,avx512bw,avx512vl"))) bool row_covered(int y, int x0, int x1, uint16_t me) {
  const __m512i mev = _mm512_set1_epi16(short(me));
  const uint16_t* row = s_plane.data() + size_t(y) * 1024;
  for (int x = x0; x <= x1; x += 32) {
    const int n = std::min(32, x1 - x + 1);
    const __mmask32 m = n == 32 ? ~__mmask32(0) : (__mmask32(1) << n) - 1;
    if (_mm512_mask_cmplt_epu16_mask(m, _mm512_maskz_loadu_epi16(m, row + x), mev)) return false;
  }
  return true;
}

// The plane in tiles of 8 x 8 pixels, so that a draw under a covered
// area is found hidden a band of 8 rows at a time. While the opaque draws
// are drawn, a tile's bit says no pixel of it is left unwritten; their
// indices are then all newer than the draw being tested. For the
// semi-transparent ones after, each tile keeps its lowest index.
constexpr int kBands = 512 / 8;
uint64_t s_full[kBands][2];
// A tile whose bit is clear here has no writes at all: a draw that reaches
// it shows.
uint64_t s_touched[kBands][2];
uint16_t s_tmin[kBands][128];
bool s_semi_pass = false;
// Draws smaller than this rarely fill a tile; a tile left unmarked is
// only walked.
constexpr int kMarkArea = 1024;

// Bits tx0..tx1 of one of those planes' words w.
inline uint64_t tile_bits(int w, int tx0, int tx1) {
  const int a = std::max(tx0, w * 64) - w * 64, z = std::min(tx1, w * 64 + 63) - w * 64;
  return (z == 63 ? ~0ull : (2ull << z) - 1) & ~((1ull << a) - 1);
}

// Whether any of tiles tx0..tx1 of band t has no writes.
bool tiles_untouched(int t, int tx0, int tx1) {
  for (int w = tx0 >> 6; w <= tx1 >> 6; ++w) {
    const uint64_t m = tile_bits(w, tx0, tx1);
    if ((s_touched[t][w] & m) != m) return true;
  }
  return false;
}

// Whether tiles tx0..tx1 of band t are all covered for draw me.
bool tiles_covered(int t, int tx0, int tx1, uint16_t me) {
  if (s_semi_pass) {
    for (int x = tx0; x <= tx1; ++x)
      if (s_tmin[t][x] < me) return false;
    return true;
  }
  for (int w = tx0 >> 6; w <= tx1 >> 6; ++w) {
    const uint64_t m = tile_bits(w, tx0, tx1);
    if ((s_full[t][w] & m) != m) return false;
  }
  return true;
}

void tiles_touch(const Box& b) {
  for (int t = b.y0 >> 3; t <= b.y1 >> 3; ++t)
    for (int w = b.x0 >> 9; w <= b.x1 >> 9; ++w) s_touched[t][w] |= tile_bits(w, b.x0 >> 3, b.x1 >> 3);
}

// After an opaque draw over box b: the tiles it leaves with no pixel
// unwritten.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void tiles_mark(const Box& b) {
  const __m512i zero = _mm512_setzero_si512();
  for (int t = b.y0 >> 3; t <= b.y1 >> 3; ++t)
    for (int g = b.x0 >> 5; g <= b.x1 >> 5; ++g) {
      // Four tiles a group: tiles 4g..4g+3.
      const int w = g >> 4;
      const uint64_t bits = 0xFull << ((g * 4) & 63);
      if ((s_full[t][w] & bits) == bits) continue;
      const uint16_t* p = s_plane.data() + size_t(t) * 8 * 1024 + size_t(g) * 32;
      __mmask32 open = 0;
      for (int r = 0; r < 8; ++r) open |= _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(p + r * 1024), zero);
      for (int k = 0; k < 4; ++k)
        if (!((open >> (8 * k)) & 0xFF)) s_full[t][w] |= 1ull << ((g * 4 + k) & 63);
    }
}

// Before the semi-transparent draws: each tile's lowest index, over box b.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void tiles_min(const Box& b) {
  for (int t = b.y0 >> 3; t <= b.y1 >> 3; ++t)
    for (int g = b.x0 >> 5; g <= b.x1 >> 5; ++g) {
      const uint16_t* p = s_plane.data() + size_t(t) * 8 * 1024 + size_t(g) * 32;
      __m512i m = _mm512_loadu_si512(p);
      for (int r = 1; r < 8; ++r) m = _mm512_min_epu16(m, _mm512_loadu_si512(p + r * 1024));
      alignas(64) uint16_t v[32];
      _mm512_store_si512(v, m);
      for (int k = 0; k < 4; ++k) s_tmin[t][g * 4 + k] = *std::min_element(v + 8 * k, v + 8 * k + 8);
    }
}

// Whether newer draws wrote every pixel of box b, which holds all a draw
// may write. Testing the polygon's own shape rather than its box finds
// hardly more draws hidden, and costs more than it saves.
bool covered(const Box& b, uint16_t me) {
  // A draw that shows mostly shows at its box's middle or a corner: a
  // look there first spares the walk.
  auto open = [&](int x, int y) {
    const uint64_t bit = 1ull << ((x >> 3) & 63);
    if (!(s_touched[y >> 3][x >> 9] & bit)) return true;
    if (!s_semi_pass && (s_full[y >> 3][x >> 9] & bit)) return false;
    return s_plane[size_t(y) * 1024 + size_t(x)] < me;
  };
  if (open((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2) || open(b.x0, b.y0) || open(b.x1, b.y1)) return false;
  const int tx0 = b.x0 >> 3, tx1 = b.x1 >> 3;
  for (int t = b.y0 >> 3; t <= b.y1 >> 3; ++t) {
    if (tiles_covered(t, tx0, tx1, me)) continue;
    if (tiles_untouched(t, tx0, tx1)) return false;
    // A tile partly written: the band's rows one by one.
    for (int y = std::max(b.y0, t * 8), y1 = std::min(b.y1, t * 8 + 7); y <= y1; ++y)
      if (!row_covered(y, b.x0, b.x1, me)) return false;
  }
  return true;
}

template <class A>
const A& args(const Rec& r) {
  return reinterpret_cast<const Payload<A>*>(s_pay + r.at)->a;
}

void draw(const Rec& r) {
  const Tri& t = args<Tri>(r);
  const Rect& rc = args<Rect>(r);
  switch (r.kind) {
    case kFlat:
      sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.colour);
      break;
    case kGouraud:
      sw_draw_gouraud_triangle(t.x[0], t.y[0], uint16_t(t.c[0]), t.x[1], t.y[1], uint16_t(t.c[1]), t.x[2], t.y[2],
                               uint16_t(t.c[2]));
      break;
    case kTextured:
      sw_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                t.u[2], t.v[2], t.clut_x, t.clut_y, t.texpage);
      break;
    case kShaded:
      sw_draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                       t.c[1], t.x[2], t.y[2], t.u[2], t.v[2], t.c[2], t.clut_x, t.clut_y,
                                       t.texpage, t.raw);
      break;
    case kQuad:
      sw_draw_textured_quad(&args<GrTexQuad>(r));
      break;
    case kFlatRect:
      sw_draw_flat_rect(rc.x, rc.y, rc.w, rc.h, rc.colour);
      break;
    case kRect:
      sw_draw_textured_rect(rc.x, rc.y, rc.w, rc.h, rc.u0, rc.v0, rc.clut_x, rc.clut_y, rc.texpage);
      break;
    case kRectScaled:
      sw_draw_textured_rect_scaled(rc.x, rc.y, rc.w, rc.h, rc.u0, rc.v0, rc.u1, rc.v1, rc.clut_x,
                                   rc.clut_y, rc.texpage);
      break;
  }
}

// Draws queued draw i (writer index i + 1) unless newer ones cover its box.
void draw_one(size_t i, uint32_t* loaded) {
  const Rec& r = s_queue[i];
  const uint16_t me = uint16_t(i + 1);
  const Box box = r.box();
  const bool hidden = covered(box, me);
  if (hidden) {
    ++s_stats.hidden;
    return;
  }
  if (r.state != *loaded) {
    sw_draw_state_load(&s_states[r.state].s);
    *loaded = r.state;
  }
  // Every payload starts with the tint.
  sw_draw_tint_load(reinterpret_cast<const Payload<char>*>(s_pay + r.at)->tint);
  g_sw_order.me = me;
  draw(r);
  if (!s_semi_pass) {
    tiles_touch(box);
    if ((box.x1 - box.x0 + 1) * (box.y1 - box.y0 + 1) >= kMarkArea) tiles_mark(box);
  }
}

// Queues a draw of kind k writing box b, reading texpage's page and CLUT
// when textured: its arguments (A) to be put where the result points,
// null when it must be drawn now (the queue drawn first).
template <class A>
A* take(Kind k, Box b, bool textured, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
  if (b.empty()) return nullptr;  // draws nothing
  Box page, clut;
  if (textured) {
    texture_reads(texpage, clut_x, clut_y, &page, &clut);
    // A draw over its own texels reads what it writes as it goes.
    if (page.meets(b) || clut.meets(b)) return nullptr;
    // Drawn out of order, it would read what queued draws write, or write
    // what they read.
    if (page.meets(s_writes) || clut.meets(s_writes)) sw_order_flush();
  }
  if (s_reads.meets(b)) sw_order_flush();
  if (s_queue.size() >= kMaxQueue) sw_order_flush();
  // Most draws share the last one's state but for the tint, which each
  // keeps: compared field by field on the live state, which is saved only
  // when it differs.
  if (s_states.empty() || !sw_draw_state_is(&s_states.back().s)) {
    s_states.emplace_back();
    sw_draw_state_save(&s_states.back().s);
  }
  constexpr size_t words = (sizeof(Payload<A>) + 7) / 8;
  if (s_pay_n + words > s_pay_cap) {
    s_pay_cap = std::max<size_t>(s_pay_cap * 2, 1 << 16);
    s_pay = static_cast<uint64_t*>(std::realloc(s_pay, s_pay_cap * 8));
    if (!s_pay) std::abort();
  }
  auto* pay = reinterpret_cast<Payload<A>*>(s_pay + s_pay_n);
  pay->tint = sw_draw_tint_save();
  Rec r;
  r.x0 = int16_t(b.x0);
  r.y0 = int16_t(b.y0);
  r.x1 = int16_t(b.x1);
  r.y1 = int16_t(b.y1);
  r.at = uint32_t(s_pay_n);
  s_pay_n += words;
  r.kind = k;
  // Textured draws blend only their texels with bit 15, but each one's
  // pixels still depend on what lies below.
  r.semi = pay->tint.semi_enabled != 0;
  s_semis += r.semi;
  r.state = uint16_t(s_states.size() - 1);
  s_queue.push_back(r);
  s_writes.add(b);
  if (textured) {
    s_reads.add(page);
    s_reads.add(clut);
  }
  return &pay->a;
}

// Every kJudged queued draws (in one queue or several) decide whether the
// next draws wait: drawing in reverse pays for its bookkeeping when a good
// part of them end up hidden; otherwise they go as they come until another
// queue is tried.
constexpr size_t kJudged = 256;
struct {
  size_t queued, hidden;
} s_judge;

inline void drain() {
  if (!s_queue.empty()) sw_order_flush();
}

// Whether the next draw waits, the table's slots having sent it here as
// g_sw_order_direct ran out (SwOrderRoute): SW_ORDER_OFF counts down again
// from the most there can be.
inline bool waiting() {
  if (s_mode == SW_ORDER_OFF) {
    g_sw_order_direct = ~0u;
    return false;
  }
  return !s_drawing && sw_order_ready();
}

}  // namespace

void sw_order_set(int mode) {
  sw_order_flush();
  s_mode = mode;
  g_sw_order_direct = mode == SW_ORDER_OFF ? ~0u : 0;
  s_judge = {};
}

SwOrderStats sw_order_stats() { return s_stats; }

void sw_order_flush() {
  if (s_queue.empty() || s_drawing) return;
  s_drawing = true;
  const uint64_t hidden_before = s_stats.hidden;
  SwDrawState live;
  sw_draw_state_save(&live);
  if (s_plane.empty()) s_plane.assign(1024 * 512 + 64, 0);
  g_sw_order.bias = reinterpret_cast<intptr_t>(s_plane.data()) - reinterpret_cast<intptr_t>(g_sw.vram);
  // The kernels that look at the plane, only while the queue is drawn.
  const SwKernels* const kept = g_sw_kernels;
  g_sw_kernels = &SW_KERNELS_AVX512_ORDER;
  uint32_t loaded = ~0u;
  for (size_t i = s_queue.size(); i-- > 0;)
    if (!s_queue[i].semi) draw_one(i, &loaded);
  if (s_semis) {
    tiles_min(s_writes);
    s_semi_pass = true;
    for (size_t i = 0; i < s_queue.size(); ++i)
      if (s_queue[i].semi) draw_one(i, &loaded);
    s_semi_pass = false;
  }
  g_sw_order = {0, 0};
  g_sw_kernels = kept;
  std::memset(s_full, 0, sizeof s_full);
  std::memset(s_touched, 0, sizeof s_touched);
  for (int y = s_writes.y0; y <= s_writes.y1; ++y)
    std::memset(s_plane.data() + size_t(y) * 1024 + s_writes.x0, 0, size_t(s_writes.x1 - s_writes.x0 + 1) * 2);
  sw_draw_state_load(&live);
  s_stats.queued += s_queue.size();
  s_judge.queued += s_queue.size();
  s_judge.hidden += s_stats.hidden - hidden_before;
  if (s_judge.queued >= kJudged) {
    const bool wait = s_mode == SW_ORDER_ON || s_judge.hidden * 3 >= s_judge.queued;
    g_sw_order_direct = wait ? 0 : SW_ORDER_RETRY_DRAWS - 1;
    s_judge = {};
  }
  s_queue.clear();
  s_pay_n = 0;
  s_states.clear();
  s_writes = Box{};
  s_reads = Boxes{};
  s_semis = 0;
  s_drawing = false;
}

void sw_order_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  Tri* r;
  if (!waiting() || !(r = take<Tri>(kFlat, vertex_box(xs, ys, 3), false, 0, 0, 0))) {
    drain();
    sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    return;
  }
  *r = Tri{{x0, x1, x2}, {y0, y1, y2}, {}, {}, {}, 0, 0, 0, colour, 0};
}

void sw_order_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  Tri* r;
  if (!waiting() || !(r = take<Tri>(kGouraud, vertex_box(xs, ys, 3), false, 0, 0, 0))) {
    drain();
    sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    return;
  }
  *r = Tri{{x0, x1, x2}, {y0, y1, y2}, {}, {}, {c0, c1, c2}, 0, 0, 0, 0, 0};
}

void sw_order_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  Tri* r;
  if (!waiting() || !(r = take<Tri>(kTextured, vertex_box(xs, ys, 3), true, texpage, clut_x, clut_y))) {
    drain();
    sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    return;
  }
  *r = Tri{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {}, clut_x, clut_y, texpage, 0, 0};
}

void sw_order_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  Tri* r;
  if (!waiting() || !(r = take<Tri>(kShaded, vertex_box(xs, ys, 3), true, texpage, clut_x, clut_y))) {
    drain();
    sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                     texpage, raw);
    return;
  }
  *r = Tri{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {c0, c1, c2}, clut_x, clut_y, texpage, 0, raw};
}

void sw_order_textured_quad(const GrTexQuad* q) {
  // The drawn triangles' vertices: 0-3, 0-2 or 1-3.
  const int a = q->draw[0] ? 0 : 1, n = (q->draw[1] ? 4 : 3) - a;
  GrTexQuad* r;
  if (!waiting() || !(q->draw[0] || q->draw[1]) ||
      !(r = take<GrTexQuad>(kQuad, vertex_box(q->x + a, q->y + a, n), true, q->texpage, q->clut_x, q->clut_y))) {
    drain();
    sw_draw_textured_quad(q);
    return;
  }
  *r = *q;
}

// Rectangles: their box as drawn (x, y the top left, w x h pixels).
namespace {
Box rect_box(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return Box{};
  const int xs[2] = {x, x + w - 1}, ys[2] = {y, y + h - 1};
  return vertex_box(xs, ys, 2);
}
}  // namespace

void sw_order_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  Rect* r;
  if (!waiting() || !(r = take<Rect>(kFlatRect, rect_box(x, y, w, h), false, 0, 0, 0))) {
    drain();
    sw_draw_flat_rect(x, y, w, h, colour);
    return;
  }
  *r = Rect{x, y, w, h, 0, 0, 0, 0, 0, 0, 0, colour};
}

void sw_order_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
  Rect* r;
  if (!waiting() || !(r = take<Rect>(kRect, rect_box(x, y, w, h), true, texpage, clut_x, clut_y))) {
    drain();
    sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    return;
  }
  *r = Rect{x, y, w, h, u, v, 0, 0, clut_x, clut_y, texpage, 0};
}

void sw_order_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
  Rect* r;
  if (!waiting() || !(r = take<Rect>(kRectScaled, rect_box(x, y, w, h), true, texpage, clut_x, clut_y))) {
    drain();
    sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    return;
  }
  *r = Rect{x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, 0};
}
