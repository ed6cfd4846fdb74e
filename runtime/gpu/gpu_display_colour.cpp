// Display colour conversion for the GPU core: the cached screen colour table
// (rebuilt on first use after a change of the screen kind, PSX_SCREEN read
// at each rebuild), the per-pixel accessors of the displayed area in 15-bit
// and 24-bit mode, and the staging of a 24-bit display into a 32-bit frame.
// The 24-bit bookkeeping (upload span, present hold) lives in g_gpu and is
// kept by GP1 07/08, uploads and the vblank.
#include "runtime/gpu/gpu_display_colour.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_render.h"

// Turns the displayed part of VRAM into host pixels: single pixels, whole rows, half-size RGB565
// thumbnails and complete 24-bit frames. The 15-bit paths get their colours from screen_lut(),
// where null means plain shifting and opens the faster loops; 24-bit pixels are read as raw bytes
// and bypass the table. Functions that read g_vram call gr_settle_cpu_vram first, while those
// given a VRAM copy or finished pixels do not. A change of screen kind only marks the table stale,
// and the next conversion rebuilds it.
static int s_screen_kind_cfg = 0;
static int s_screen_lut_init = 0;
static ColorLut* s_screen_lut = nullptr;

void gpu_set_screen_kind(int kind) {
  // The unsigned cast catches negative kinds too: -1 becomes a huge value and falls back to 0,
  // like 4 and above.
  if (unsigned(kind) >= 4u) kind = 0;
  if (kind == s_screen_kind_cfg) return;
  s_screen_kind_cfg = kind;
  // The old table stays allocated until screen_lut() next runs and replaces it, so a pointer
  // obtained earlier must not be kept across that rebuild.
  s_screen_lut_init = 0;
}

// A valid PSX_SCREEN name wins over the configured kind. The variable is read on the first call
// only: -2 means not read yet, -1 means it held no valid name.
int gpu_screen_kind() {
  static int from_env = -2;
  if (from_env == -2) {
    int kind;
    from_env = screen_kind_from_name(std::getenv("PSX_SCREEN"), &kind) ? kind : -1;
  }
  return from_env >= 0 ? from_env : s_screen_kind_cfg;
}

// Returns null for kind 0, for a table that changes nothing and for a failed creation, so callers
// need just one test to choose plain shifting.
static const ColorLut* screen_lut() {
  if (!s_screen_lut_init) {
    // Set before the build, so a failed creation is not retried for every pixel but waits for the
    // next change of kind.
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = s_screen_kind_cfg;
    int from_env;
    if (screen_kind_from_name(std::getenv("PSX_SCREEN"), &from_env)) kind = from_env;
    if (kind != 0) {
      const ColorLutParams p = {kind, -1.0, 0};
      s_screen_lut = color_lut_create(&p);
      // Dropping a passthrough table lets the unwrapped row loop and the RGB565 thumbnails, which
      // both require a null table, be used.
      if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
      }
    }
  }
  return s_screen_lut;
}

static void pixel_rgb(const uint16_t* vram, const GpuDisplayInfo* info, int x, int y, uint8_t* r,
                      uint8_t* g, uint8_t* b) {
  const uint16_t* row = vram + ((info->y + uint32_t(y)) & 511) * 1024;
  if (!info->is_24bit) {
    const uint16_t p = row[(info->x + uint32_t(x)) & 1023];
    if (const ColorLut* t = screen_lut()) {
      color_lut_map555(t, p, r, g, b);
    } else {
      *r = uint8_t((p & 31) << 3);
      *g = uint8_t(((p >> 5) & 31) << 3);
      *b = uint8_t(((p >> 10) & 31) << 3);
    }
    return;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
  // Pixels take three bytes and VRAM columns two. With info->x at 0, pixel 681 uses bytes 2043 to
  // 2045, while pixel 682 would need byte 2048, past the 2048-byte row, and comes out black.
  // Unlike 15-bit mode, nothing wraps to column 0.
  const int64_t o = 3 * int64_t(x) + 2 * int64_t(info->x & 1023);
  if (o < 0 || o + 2 > 2047) {
    *r = *g = *b = 0;
    return;
  }
  // VRAM words are little-endian on the host as on the console.
  *r = bytes[o];
  *g = bytes[o + 1];
  *b = bytes[o + 2];
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
  gr_settle_cpu_vram(0, 0, 1024, 512);
  pixel_rgb(g_vram, info, x, y, r, g, b);
}

// Reads the caller's copy with no settling; the copy must have the full 1024 x 512 layout, since
// rows and columns are masked to that range.
void gpu_display_pixel_rgb_in(const uint16_t* vram_copy, const GpuDisplayInfo* info, int x, int y,
                              uint8_t* r, uint8_t* g, uint8_t* b) {
  pixel_rgb(vram_copy, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
  uint8_t r, g, b;
  gr_settle_cpu_vram(0, 0, 1024, 512);
  pixel_rgb(g_vram, info, x, y, &r, &g, &b);
  return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

int g_gpu_display_depth24 = 0;

// 15-bit colour to 0xAARRGGBB through the screen table (null: plain shifting).
static inline uint32_t map555(const ColorLut* t, uint16_t p) {
  if (!t)
    return 0xFF000000u | uint32_t(p & 31) << 19 | uint32_t((p >> 5) & 31) << 11 | uint32_t((p >> 10) & 31) << 3;
  uint8_t r, g, b;
  color_lut_map555(t, p, &r, &g, &b);
  return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void gpu_display_row_argb(const GpuDisplayInfo* info, int y, uint32_t* out, int width) {
  if (info->is_24bit) {
    for (int x = 0; x < width; ++x) out[x] = gpu_display_pixel_argb(info, x, y);
    return;
  }
  gr_settle_cpu_vram(0, 0, 1024, 512);
  const uint16_t* row = g_vram + ((info->y + uint32_t(y)) & 511) * 1024;
  const ColorLut* t = screen_lut();
  const uint32_t x0 = info->x & 1023;
  // The width sign is tested before the cast, which would turn a negative width into a large
  // count.
  if (!t && width >= 0 && x0 + uint32_t(width) <= 1024) {
    // A row that does not wrap, plainly shifted: one pass the compiler
    // takes several pixels at a time (every presented frame goes through
    // here, and every thumbnail a listening debug server keeps).
    const uint16_t* src = row + x0;
    for (int x = 0; x < width; ++x) {
      const uint32_t p = src[x];
      out[x] = 0xFF000000u | (p & 31) << 19 | ((p >> 5) & 31) << 11 | ((p >> 10) & 31) << 3;
    }
    return;
  }
  // Handles the table and wrapping rows: with info->x at 1000, output pixel 24 reads VRAM column
  // 0.
  for (int x = 0; x < width; ++x) out[x] = map555(t, row[(info->x + uint32_t(x)) & 1023]);
}

// The plain expansion makes a channel c << 3; four of them average to
// 2 S for their 5-bit sum S, which RGB565 keeps as S >> 2 (red, blue) and
// S >> 1 (green, six bits).
static void half_row(const uint16_t* r0, const uint16_t* r1, uint32_t x0, int cols, uint16_t* out) {
  auto px = [&](const uint16_t* row, int x) { return uint32_t(row[(x0 + uint32_t(x)) & 1023]); };
  int x = 0;
#if defined(__SSE2__)
  // The vector loads read sixteen consecutive columns, so a row pair that wraps at 1024 is left
  // entirely to the masked scalar loop below.
  if (x0 + 2 * uint32_t(cols) <= 1024) {
    // Eight thumbnail pixels from sixteen columns of each row: the two
    // rows' channels added in 16-bit lanes, then each lane pair.
    const __m128i c31 = _mm_set1_epi16(31), one = _mm_set1_epi16(1);
    auto sums = [&](const uint16_t* a, const uint16_t* b, __m128i* r, __m128i* g, __m128i* bl) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      *r = _mm_madd_epi16(_mm_add_epi16(_mm_and_si128(p, c31), _mm_and_si128(q, c31)), one);
      *g = _mm_madd_epi16(_mm_add_epi16(_mm_and_si128(_mm_srli_epi16(p, 5), c31),
                                        _mm_and_si128(_mm_srli_epi16(q, 5), c31)), one);
      *bl = _mm_madd_epi16(_mm_add_epi16(_mm_and_si128(_mm_srli_epi16(p, 10), c31),
                                         _mm_and_si128(_mm_srli_epi16(q, 10), c31)), one);
    };
    for (; x + 8 <= cols; x += 8) {
      const uint16_t* a = r0 + x0 + 2 * x;
      const uint16_t* b = r1 + x0 + 2 * x;
      __m128i ra, ga, ba, rb, gb, bb;
      sums(a, b, &ra, &ga, &ba);
      sums(a + 8, b + 8, &rb, &gb, &bb);
      // 32-bit sums below 128: packed to 16 bits as they are.
      const __m128i r = _mm_packs_epi32(ra, rb), g = _mm_packs_epi32(ga, gb), bl = _mm_packs_epi32(ba, bb);
      const __m128i v = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(r, 2), 11),
                                                  _mm_slli_epi16(_mm_srli_epi16(g, 1), 5)),
                                     _mm_srli_epi16(bl, 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
    }
  }
#endif
  // Finishes the columns left over from groups of eight, or does the whole row. Four white pixels
  // sum to 124 per channel, giving 31 for red and blue and 62 for green.
  for (; x < cols; ++x) {
    const uint32_t p[4] = {px(r0, 2 * x), px(r0, 2 * x + 1), px(r1, 2 * x), px(r1, 2 * x + 1)};
    uint32_t r = 0, g = 0, b = 0;
    for (uint32_t v : p) r += v & 31, g += (v >> 5) & 31, b += (v >> 10) & 31;
    out[x] = uint16_t((r >> 2) << 11 | (g >> 1) << 5 | (b >> 2));
  }
}

static const uint16_t* vram_row(uint32_t y) { return g_vram + (y & 511) * 1024; }

// Each output pixel covers a 2 x 2 block, so the source is 2 * cols by 2 * rows. A return of 0
// leaves `out` untouched, and the caller must convert another way.
int gpu_display_half_565(const GpuDisplayInfo* info, uint16_t* out, int rows, int cols) {
  if (info->is_24bit || screen_lut() || rows < 0 || cols < 0) return 0;
  gr_settle_cpu_vram(0, 0, 1024, 512);
  const uint32_t x0 = info->x & 1023;
  for (int y = 0; y < rows; ++y, out += cols)
    half_row(vram_row(info->y + 2 * uint32_t(y)), vram_row(info->y + 2 * uint32_t(y) + 1), x0, cols, out);
  return 1;
}

// Skips output rows whose two source lines have not changed. Skipped rows are not written, so
// `out` must still hold the previous call's picture. keep->src stores both source lines of each
// output row, 4 * cols pixels per row.
int gpu_display_half_565_kept(const GpuDisplayInfo* info, uint16_t* out, int rows, int cols, GpuHalfKeep* keep) {
  if (info->is_24bit || screen_lut() || rows < 0 || cols < 0) return 0;
  const uint32_t x0 = info->x & 1023;
  const size_t width = 2 * size_t(cols);
  // A display whose columns wrap at 1024 (rare) is reduced whole each time.
  if (x0 + width > 1024 || rows > 256) {
    // The full reduction does not refresh keep->src, so the next call must not compare against it.
    keep->valid = false;
    return gpu_display_half_565(info, out, rows, cols);
  }
  gr_settle_cpu_vram(0, 0, 1024, 512);
  // Any change of origin or size makes the stored lines useless; every row is then redone and the
  // caller's changed bands are ignored.
  const bool same = keep->valid && keep->x == x0 && keep->y == (info->y & 511) && keep->rows == rows &&
                    keep->cols == cols;
  keep->valid = true;
  keep->x = x0;
  keep->y = info->y & 511;
  keep->rows = rows;
  keep->cols = cols;
  uint16_t* kept = keep->src;
  // The display's column bands, for the caller's changed bands.
  const uint32_t bands = width ? ((2u << ((x0 + width - 1) >> 6)) - 1) & ~((1u << (x0 >> 6)) - 1) : 0;
  const uint16_t* changed = same ? keep->changed : nullptr;
  for (int y = 0; y < rows; ++y, out += cols, kept += 2 * width) {
    const uint32_t y0 = (info->y + 2 * uint32_t(y)) & 511, y1 = (y0 + 1) & 511;
    // Bit b stands for columns 64b to 64b + 63. A display at column 100, 320 wide, ends at column
    // 419 and covers bands 1 to 6, mask 0x7E. A changed band missing from keep->changed would
    // leave a stale row.
    if (changed && !((changed[y0] | changed[y1]) & bands)) continue;
    const uint16_t* r0 = vram_row(y0);
    const uint16_t* r1 = vram_row(y1);
    // A set band may only mean a write beside the display or of identical pixels, so the lines
    // themselves decide.
    if (same && std::memcmp(kept, r0 + x0, width * 2) == 0 && std::memcmp(kept + width, r1 + x0, width * 2) == 0)
      continue;
    half_row(r0, r1, x0, cols, out);
    std::memcpy(kept, r0 + x0, width * 2);
    std::memcpy(kept + width, r1 + x0, width * 2);
  }
  return 1;
}

// Keeps the top five bits of each channel and forces alpha to 0xFF, so even without a table 255
// becomes 248.
void gpu_display_map_argb(uint32_t* pixels, size_t n) {
  const ColorLut* t = screen_lut();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = pixels[i];
    pixels[i] = map555(t, uint16_t((c >> 19 & 31) | (c >> 11 & 31) << 5 | (c >> 3 & 31) << 10));
  }
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out, uint32_t width) {
  gr_settle_cpu_vram(0, 0, 1024, 512);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(g_vram + ((info->y + row) & 511) * 1024);
  const uint32_t dx = info->x & 1023, o0 = 2 * dx;
  uint32_t n = 0;
  // At column 1023 only two bytes remain, and 2045 - 2046 would underflow. Elsewhere n counts the
  // pixels that fit whole: 682 from column 0, one from column 1022.
  if (dx != 1023) {
    n = (2045 - o0) / 3 + 1;
    if (n > width) n = width;
  }
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* p = bytes + o0 + 3 * k;
    out[k] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  for (uint32_t k = n; k < width; ++k) out[k] = 0xFF000000u;
}

int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, uint32_t width,
                              uint32_t trailing_margin) {
  if (!out || !info || width == 0 || info->frame_height == 0) return 0;
  const uint32_t H = info->frame_height;
  // Blackening the whole frame first covers the padding above and below the picture, and leaves a
  // black frame when top_pad fills it.
  for (uint64_t i = 0; i < uint64_t(width) * H; ++i) out[i] = 0xFF000000u;
  const uint32_t P = info->top_pad;
  if (P >= H) return 0;
  // Clips the picture to the frame: 240 visible lines under a top_pad of 8 in a 240-line frame
  // give 232 rows, which is also the return value.
  const uint32_t count = info->visible < H - P ? info->visible : H - P;
  for (uint32_t i = 0; i < count; ++i)
    gpu_depth24_present_row(info, i + info->top_skip, out + uint64_t(width) * (P + i), width);
  if (width > 7 && trailing_margin > 0 && trailing_margin < width) {
    uint32_t c = width - trailing_margin;
    const uint32_t dx = info->x & 1023, x1 = uint32_t(g_gpu.d24_upload_x1);
    // Moves the black margin left when uploads ended before it. With the display at column 0,
    // uploads up to column 450 hold 300 pixels, so a 320-wide frame with a margin of 8 is
    // blackened from 300 instead of 312.
    if ((g_gpu.display_depth & 1) && dx < x1) {
      const uint32_t span = x1 - dx, p = 2 * span / 3;
      if (p < width && p < c && 2 * span > 3) c = p;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t* row = out + uint64_t(width) * (P + i);
      for (uint32_t k = c; k < width; ++k) row[k] = 0xFF000000u;
    }
  }
  return int(count);
}

// Only reports the skip value; nothing is counted down here.
int gpu_depth24_present_hold_tick() { return g_gpu.d24_present_skip; }

// Clears hold and skip together, so neither carries over from before the load.
void gpu_depth24_on_savestate_loaded() {
  g_gpu.d24_present_hold = 0;
  g_gpu.d24_present_skip = 0;
}

// Zero puts the upload edge at or left of every display column, so gpu_depth24_rgb_limit gives 0
// in 24-bit mode until the edge is set again.
void gpu_depth24_upload_span_reset() { g_gpu.d24_upload_x1 = 0; }

// Caps n at the whole 24-bit pixels between x and the upload edge: from column 0 to 480 there are
// 960 bytes, so 368 becomes 320. Outside 24-bit mode n passes unchanged; a start at or past the
// edge, or less than one whole pixel, gives 0.
uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t n) {
  if (!(g_gpu.display_depth & 1) || n == 0) return n;
  const uint32_t dx = x & 1023, x1 = uint32_t(g_gpu.d24_upload_x1);
  if (dx < x1) {
    const uint32_t d = 2 * (x1 - dx);
    if (d > 3) return n < d / 3 ? n : d / 3;
  }
  return 0;
}
