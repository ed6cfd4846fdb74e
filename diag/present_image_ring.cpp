// The present image ring (see present_image_ring.h). Pixels are RGB565 (red
// in bits 15-11); a thumbnail's 120 rows are packed at its own width from
// the start of its picture in the block. A push takes the entry at the head,
// marks it invalid, writes the pixels (unless they are the last entry's:
// see Entry), then the entry, and publishes it valid last, so a reader
// never takes an entry whose pixels are still being written; a reader
// checks after its copy that the entry was not taken again meanwhile
// (pixels move as relaxed atomic 64-bit words, four pixels each, plain moves
// on the host, so that check is all a reader racing the pusher needs; a
// thumbnail's pixel count is a multiple of four: 120 rows). A push makes its
// pixels in a plain buffer first and moves them into the block in words.
#include "diag/present_image_ring.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kSlotPixels = size_t(PRESENT_IMAGE_THUMB_MAX_W) * PRESENT_IMAGE_THUMB_H;

// An entry's pixels are one of the block's PRESENT_IMAGE_RING_SLOTS
// pictures; consecutive entries with the same pixels (a still picture)
// share one, so a picture is written (and its pages made resident) once.
// A picture is rewritten only once no entry names it: every entry that did
// was taken first, so a reader's check of its entry still covers its copy.
struct Entry {
  std::atomic<uint32_t> frame;
  std::atomic<uint32_t> sequence;
  std::atomic<uint16_t> width;
  std::atomic<uint8_t> valid;
  std::atomic<uint16_t*> pixels;
  int picture;  // the pusher's: index of the picture it names, -1 none
};

std::atomic<int> s_enabled{-1};
std::atomic<uint16_t*> s_pixels{nullptr};
Entry s_ring[PRESENT_IMAGE_RING_SLOTS];
uint32_t s_head = 0;
uint32_t s_sequence = 0;
std::atomic<uint32_t> s_frozen{0};
// The pusher's bookkeeping of the pictures: how many entries name each,
// the unnamed ones, and the entry published last.
uint16_t s_picture_refs[PRESENT_IMAGE_RING_SLOTS];
uint16_t s_free_pictures[PRESENT_IMAGE_RING_SLOTS];
uint32_t s_free_count = 0;
int s_last = -1;

inline uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }
static_assert(PRESENT_IMAGE_THUMB_H % 4 == 0);
inline void put_px(uint16_t* p, uint16_t v) { *p = v; }

// The pixels a push makes before they move into its slot (pushes come from
// one thread at a time: the one presenting).
uint16_t s_scratch[kSlotPixels];

// Decides once whether the ring is on, and allocates the block on first use.
int ring_ready() {
  int on = s_enabled.load(std::memory_order_acquire);
  if (on < 0) {
    const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
    on = (v && v[0] == '0') ? 0 : 1;
    int undecided = -1;
    if (!s_enabled.compare_exchange_strong(undecided, on)) on = undecided;
  }
  if (!on) return 0;
  if (s_pixels.load(std::memory_order_acquire)) return 1;
  // A block this large comes straight from the system as zero pages: it is
  // resident only where thumbnails are written.
  auto* block = static_cast<uint16_t*>(std::calloc(size_t(PRESENT_IMAGE_RING_SLOTS) * kSlotPixels, sizeof(uint16_t)));
  if (!block) {
    s_enabled.store(0, std::memory_order_release);
    return 0;
  }
  for (uint32_t i = 0; i < PRESENT_IMAGE_RING_SLOTS; ++i) {
    s_ring[i].picture = -1;
    s_free_pictures[i] = uint16_t(PRESENT_IMAGE_RING_SLOTS - 1 - i);  // picture 0 first
  }
  s_free_count = PRESENT_IMAGE_RING_SLOTS;
  s_pixels.store(block, std::memory_order_release);
  return 1;
}

uint16_t* picture_pixels(int picture) { return s_pixels.load(std::memory_order_relaxed) + size_t(picture) * kSlotPixels; }

// Moves n pixels (a multiple of four) into a picture's words.
void put_words(uint16_t* dst, const uint16_t* px, size_t n) {
  auto* w = reinterpret_cast<uint64_t*>(dst);
  for (size_t i = 0; i < n / 4; ++i) {
    uint64_t v;
    std::memcpy(&v, px + 4 * i, sizeof v);
    std::atomic_ref<uint64_t>(w[i]).store(v, std::memory_order_relaxed);
  }
}

// The entry at the head takes the thumbnail of width x 120 pixels: it reads
// invalid (and lets go of its picture) before anything is written, then
// names the last entry's picture when the pixels are the same, else a
// picture no entry names, written now, and is published valid last.
void store(uint32_t frame, const uint16_t* px, int width) {
  const uint32_t at = s_head;
  Entry& e = s_ring[at];
  s_head = (s_head + 1) % PRESENT_IMAGE_RING_SLOTS;
  e.valid.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  if (e.picture >= 0 && --s_picture_refs[e.picture] == 0) s_free_pictures[s_free_count++] = uint16_t(e.picture);
  e.picture = -1;
  const size_t n = size_t(width) * PRESENT_IMAGE_THUMB_H;
  const Entry* last = s_last >= 0 ? &s_ring[s_last] : nullptr;
  int picture;
  if (last && last->picture >= 0 && last->width.load(std::memory_order_relaxed) == width &&
      std::memcmp(picture_pixels(last->picture), px, n * sizeof *px) == 0) {
    picture = last->picture;
  } else {
    // At most SLOTS - 1 entries name a picture here: one is free.
    picture = s_free_pictures[--s_free_count];
    put_words(picture_pixels(picture), px, n);
  }
  ++s_picture_refs[picture];
  e.picture = picture;
  e.pixels.store(picture_pixels(picture), std::memory_order_relaxed);
  e.frame.store(frame, std::memory_order_relaxed);
  e.width.store(uint16_t(width), std::memory_order_relaxed);
  // A reader that sees the new sequence sees the entry it names.
  e.sequence.store(++s_sequence, std::memory_order_release);
  e.valid.store(1, std::memory_order_release);
  s_last = int(at);
}

bool pushing_allowed() { return !s_frozen.load(std::memory_order_relaxed) && ring_ready(); }

// The copy of a valid entry as RGB888 (low bits zero); null when it cannot
// be allocated.
uint8_t* expand(const Entry& e, int* width_out) {
  const int w = e.width.load(std::memory_order_relaxed);
  auto* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * PRESENT_IMAGE_THUMB_H * 3));
  if (!rgb) return nullptr;
  auto* src = reinterpret_cast<uint64_t*>(e.pixels.load(std::memory_order_relaxed));
  uint8_t* d = rgb;
  for (size_t i = 0, n = size_t(w) * PRESENT_IMAGE_THUMB_H / 4; i < n; ++i) {
    const uint64_t four = std::atomic_ref<uint64_t>(src[i]).load(std::memory_order_relaxed);
    for (int k = 0; k < 4; ++k) {
      const uint16_t p = uint16_t(four >> (16 * k));
      *d++ = uint8_t((p >> 11) << 3);
      *d++ = uint8_t(((p >> 5) & 63) << 2);
      *d++ = uint8_t((p & 31) << 3);
    }
  }
  *width_out = w;
  return rgb;
}

// The lowest valid slot whose frame (by_sequence false) or sequence equals key.
int find_slot(uint32_t key, bool by_sequence) {
  for (uint32_t i = 0; i < PRESENT_IMAGE_RING_SLOTS; ++i) {
    const Entry& e = s_ring[i];
    if (!e.valid.load(std::memory_order_acquire)) continue;
    if ((by_sequence ? e.sequence : e.frame).load(std::memory_order_relaxed) == key) return int(i);
  }
  return -1;
}

int get_rgb(uint32_t key, bool by_sequence, uint8_t** rgb, int* width, int* height, uint32_t* frame) {
  if (!rgb || !s_pixels.load(std::memory_order_acquire)) return 0;
  const int i = find_slot(key, by_sequence);
  if (i < 0) return 0;
  const Entry& e = s_ring[i];
  // The entry's sequence and frame are read before the copy, and must
  // still name the picture asked for: a push may have taken the slot again
  // since it was found, and one after the check below would pair the
  // copied picture with another frame.
  const uint32_t seq = e.sequence.load(std::memory_order_acquire);
  const uint32_t at_frame = e.frame.load(std::memory_order_relaxed);
  if ((by_sequence ? seq : at_frame) != key) return 0;
  int w = 0;
  uint8_t* copy = expand(e, &w);
  if (!copy) return 0;
  // Taken by a later push while copying: that picture is gone.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (!e.valid.load(std::memory_order_acquire) || e.sequence.load(std::memory_order_relaxed) != seq) {
    std::free(copy);
    return 0;
  }
  *rgb = copy;
  if (width) *width = w;
  if (height) *height = int(PRESENT_IMAGE_THUMB_H);
  if (frame) *frame = at_frame;
  return 1;
}

}  // namespace

int present_image_ring_thumb_w(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t w = (int64_t(width) * PRESENT_IMAGE_THUMB_H + height / 2) / height;
  return w < 1 ? 1 : w > PRESENT_IMAGE_THUMB_MAX_W ? int(PRESENT_IMAGE_THUMB_MAX_W) : int(w);
}

int present_image_ring_accepting() { return s_frozen.load(std::memory_order_relaxed) ? 0 : ring_ready(); }

void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int width, int stride, int flip) {
  if (!rgba || width < 1 || width > int(PRESENT_IMAGE_THUMB_MAX_W) || !pushing_allowed()) return;
  uint16_t* d = s_scratch;
  for (int y = 0; y < int(PRESENT_IMAGE_THUMB_H); ++y) {
    const int row = flip ? int(PRESENT_IMAGE_THUMB_H) - 1 - y : y;
    const uint8_t* s = rgba + ptrdiff_t(row) * stride;
    for (int x = 0; x < width; ++x, s += 4) put_px(d++, rgb565(s[0], s[1], s[2]));
  }
  store(frame, s_scratch, width);
}

void present_image_ring_push_565(uint32_t frame, const uint16_t* px, int width) {
  if (!px || width < 1 || width > int(PRESENT_IMAGE_THUMB_MAX_W) || !pushing_allowed()) return;
  store(frame, px, width);
}

namespace {

// floor(sum / n) for sum < 2^32 from the reciprocal m = floor(2^32 / n):
// the product falls short by at most one, put right by one compare.
inline uint32_t div_by(uint64_t sum, uint32_t n, uint64_t m) {
  uint64_t q = (sum * m) >> 32;
  if ((q + 1) * n <= sum) ++q;
  return uint32_t(q);
}

// Column sums of a thumbnail row's source rows, a channel each (a loop over
// one channel takes several columns at a time); grown to the widest picture
// seen, so a push allocates only when a wider picture than any before
// arrives.
std::vector<uint32_t> s_col_r, s_col_g, s_col_b;

// One thumbnail row from column sums whose boxes are all BW columns wide
// and hold a power of two of pixels (2^shift): a picture 2 or 4 times the
// thumbnail's width, as most are. The same pixels as the general loop.
template <int BW>
void box_row(const uint32_t* col_r, const uint32_t* col_g, const uint32_t* col_b, int tw, uint32_t shift,
             uint16_t* d) {
  for (int x = 0; x < tw; ++x) {
    uint32_t r = 0, g = 0, b = 0;
    for (int k = 0; k < BW; ++k) {
      r += col_r[x * BW + k];
      g += col_g[x * BW + k];
      b += col_b[x * BW + k];
    }
    put_px(d + x, rgb565(r >> shift, g >> shift, b >> shift));
  }
}

}  // namespace

void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride) {
  if (!argb || width <= 0 || height <= 0 || !pushing_allowed()) return;
  const int tw = present_image_ring_thumb_w(width, height);
  const int th = int(PRESENT_IMAGE_THUMB_H);
  if (s_col_r.size() < size_t(width)) {
    try {
      s_col_r.resize(size_t(width));
      s_col_g.resize(size_t(width));
      s_col_b.resize(size_t(width));
    } catch (...) {
      return;
    }
  }
  // The boxes' columns are the same on every row.
  int bx0[PRESENT_IMAGE_THUMB_MAX_W], bx1[PRESENT_IMAGE_THUMB_MAX_W];
  for (int x = 0; x < tw; ++x) {
    int x0 = int(int64_t(x) * width / tw), x1 = int(int64_t(x + 1) * width / tw);
    if (x1 < x0 + 1) x1 = x0 + 1;
    if (x1 > width) x1 = width;
    bx0[x] = x0;
    bx1[x] = x1;
  }
  uint32_t* const col_r = s_col_r.data();
  uint32_t* const col_g = s_col_g.data();
  uint32_t* const col_b = s_col_b.data();
  uint16_t* d = s_scratch;
  if (width == 2 * tw && height == 2 * th) {
    // Twice the thumbnail each way (a 320 x 240 picture): each thumbnail
    // pixel is the average of a 2 x 2 block, summed in one pass over the
    // two rows into a row of plain words, then put into the slot.
    uint16_t out[PRESENT_IMAGE_THUMB_MAX_W];
    for (int y = 0; y < th; ++y, d += tw) {
      const uint32_t* r0 = argb + ptrdiff_t(2 * y) * stride;
      const uint32_t* r1 = r0 + stride;
      int x = 0;
#if defined(__SSE2__)
      // Four thumbnail pixels a step. Red and blue share a lane (red in
      // bits 16-25, blue in 0-9: four bytes' sum fits either), green apart;
      // the two rows add lane by lane, then the even and odd columns.
      const __m128i rb = _mm_set1_epi32(0x00FF00FF), lo = _mm_set1_epi32(0xFF);
      auto sums = [&](const uint32_t* a, const uint32_t* b, __m128i* srb, __m128i* sg) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        *srb = _mm_add_epi32(_mm_and_si128(p, rb), _mm_and_si128(q, rb));
        *sg = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(p, 8), lo), _mm_and_si128(_mm_srli_epi32(q, 8), lo));
      };
      auto pairs = [](__m128i u, __m128i v) {
        const __m128 fu = _mm_castsi128_ps(u), fv = _mm_castsi128_ps(v);
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fu, fv, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(fu, fv, _MM_SHUFFLE(3, 1, 3, 1))));
      };
      for (; x + 4 <= tw; x += 4) {
        __m128i rb0, g0, rb1, g1;
        sums(r0 + 2 * x, r1 + 2 * x, &rb0, &g0);
        sums(r0 + 2 * x + 4, r1 + 2 * x + 4, &rb1, &g1);
        const __m128i trb = pairs(rb0, rb1), tg = pairs(g0, g1);
        // rgb565 of each channel's sum / 4.
        const __m128i r5 = _mm_slli_epi32(_mm_srli_epi32(trb, 16 + 5), 11);
        const __m128i g6 = _mm_slli_epi32(_mm_srli_epi32(tg, 4), 5);
        const __m128i b5 = _mm_srli_epi32(_mm_and_si128(trb, _mm_set1_epi32(0x3FF)), 5);
        // 16-bit values into 16-bit lanes: the signed pack after a bias.
        const __m128i v = _mm_sub_epi32(_mm_or_si128(_mm_or_si128(r5, g6), b5), _mm_set1_epi32(0x8000));
        const __m128i packed = _mm_xor_si128(_mm_packs_epi32(v, v), _mm_set1_epi16(short(0x8000)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), packed);
      }
#endif
      for (; x < tw; ++x) {
        const uint32_t a = r0[2 * x], b = r0[2 * x + 1], c = r1[2 * x], q = r1[2 * x + 1];
        const uint32_t r = ((a >> 16) & 0xFFu) + ((b >> 16) & 0xFFu) + ((c >> 16) & 0xFFu) + ((q >> 16) & 0xFFu);
        const uint32_t g = ((a >> 8) & 0xFFu) + ((b >> 8) & 0xFFu) + ((c >> 8) & 0xFFu) + ((q >> 8) & 0xFFu);
        const uint32_t bl = (a & 0xFFu) + (b & 0xFFu) + (c & 0xFFu) + (q & 0xFFu);
        out[x] = rgb565(r >> 2, g >> 2, bl >> 2);
      }
      std::memcpy(d, out, size_t(tw) * sizeof out[0]);
    }
    store(frame, s_scratch, tw);
    return;
  }
  for (int y = 0; y < th; ++y) {
    int y0 = int(int64_t(y) * height / th), y1 = int(int64_t(y + 1) * height / th);
    if (y1 < y0 + 1) y1 = y0 + 1;
    if (y1 > height) y1 = height;
    // Down the box's rows first, column by column: straight passes over
    // each source row.
    const uint32_t* row = argb + ptrdiff_t(y0) * stride;
    for (int sx = 0; sx < width; ++sx) {
      const uint32_t p = row[sx];
      col_r[sx] = (p >> 16) & 0xFFu;
      col_g[sx] = (p >> 8) & 0xFFu;
      col_b[sx] = p & 0xFFu;
    }
    for (int sy = y0 + 1; sy < y1; ++sy) {
      row = argb + ptrdiff_t(sy) * stride;
      for (int sx = 0; sx < width; ++sx) {
        const uint32_t p = row[sx];
        col_r[sx] += (p >> 16) & 0xFFu;
        col_g[sx] += (p >> 8) & 0xFFu;
        col_b[sx] += p & 0xFFu;
      }
    }
    const uint32_t rows = uint32_t(y1 - y0);
    if (width == 2 * tw || width == 4 * tw) {
      const uint32_t n = rows * uint32_t(width / tw);
      if ((n & (n - 1)) == 0) {
        if (width == 2 * tw)
          box_row<2>(col_r, col_g, col_b, tw, uint32_t(__builtin_ctz(n)), d);
        else
          box_row<4>(col_r, col_g, col_b, tw, uint32_t(__builtin_ctz(n)), d);
        d += tw;
        continue;
      }
    }
    uint32_t last_n = 0;
    uint64_t m = 0;
    for (int x = 0; x < tw; ++x) {
      // A box of any picture that fits in memory holds fewer than 2^24
      // pixels: every sum stays below 2^32.
      uint32_t r = 0, g = 0, b = 0;
      for (int sx = bx0[x]; sx < bx1[x]; ++sx) {
        r += col_r[sx];
        g += col_g[sx];
        b += col_b[sx];
      }
      const uint32_t n = rows * uint32_t(bx1[x] - bx0[x]);
      if (n != last_n) {
        last_n = n;
        m = (uint64_t(1) << 32) / n;
      }
      put_px(d++, rgb565(div_by(r, n, m), div_by(g, n, m), div_by(b, n, m)));
    }
  }
  store(frame, s_scratch, tw);
}

void present_image_ring_set_frozen(int frozen) { s_frozen.store(frozen ? 1 : 0, std::memory_order_relaxed); }
int present_image_ring_frozen() { return int(s_frozen.load(std::memory_order_relaxed)); }

void present_image_ring_span(uint32_t* oldest, uint32_t* newest, uint32_t* count) {
  uint32_t lo = 0, hi = 0, n = 0;
  for (const Entry& e : s_ring) {
    if (!e.valid.load(std::memory_order_acquire)) continue;
    const uint32_t f = e.frame.load(std::memory_order_relaxed);
    if (!n || f < lo) lo = f;
    if (!n || f > hi) hi = f;
    ++n;
  }
  if (oldest) *oldest = lo;
  if (newest) *newest = hi;
  if (count) *count = n;
}

void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest) {
  uint32_t lo = 0, hi = 0;
  bool any = false;
  for (const Entry& e : s_ring) {
    if (!e.valid.load(std::memory_order_acquire)) continue;
    const uint32_t s = e.sequence.load(std::memory_order_relaxed);
    if (!any || s < lo) lo = s;
    if (s > hi) hi = s;
    any = true;
  }
  if (oldest) *oldest = hi ? lo : 0;
  if (newest) *newest = hi;
}

int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* width, int* height) {
  return get_rgb(frame, false, rgb, width, height, nullptr);
}

int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* width, int* height, uint32_t* frame) {
  return get_rgb(sequence, true, rgb, width, height, frame);
}
