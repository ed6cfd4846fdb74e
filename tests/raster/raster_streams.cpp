/*
 * Turns a seed into a repeatable run of drawing work, either as GP0 command words or as direct
 * calls on a backend. Each run takes its choices in turn from one generator, so adding, dropping
 * or reordering a draw changes what follows for that seed. The GP0 pair belongs together: the
 * setup words fill the texture pages and CLUT rows that the stream words sample. The direct stream
 * uploads its own textures and shares the helpers that choose positions, colours and pages.
 */
#include "tests/raster/raster_streams.h"

#include <cstddef>
#include <vector>

#include "runtime/gpu/gpu_sw.h"

namespace {

using Rng = RasterRng;

// The salt gives setup, GP0 stream and direct stream separate sequences for the same seed. The
// final | 1 keeps the starting state from being zero.
Rng rng_for(uint32_t seed, uint32_t salt) { return Rng{(uint64_t(seed) << 32 | salt) * 0x9E3779B97F4A7C15ull | 1}; }

// Where the streams keep their textures: pages at x 512 (4-bit), 640
// (8-bit) and 768 (15-bit), all in the top half; CLUT rows 480-487.
enum { kPage4 = 8, kPage8 = 10, kPage15 = 12, kClutRow = 480 };

// Zero and 0x8000 would hardly turn up among 65536 random values, so each gets one case in eight.
uint16_t texel15(Rng& r) {
  switch (r.below(8)) {
    case 0: return 0;          // transparent
    case 1: return 0x8000;     // black, blended
    default: return uint16_t(r.next() & 0xFFFF);
  }
}

// A CPU-to-VRAM upload of w x h pixels as GP0 words.
template <class F>
void upload(std::vector<uint32_t>& out, int x, int y, int w, int h, F pixel) {
  out.push_back(0xA0000000u);
  out.push_back(uint32_t(y) << 16 | uint32_t(x));
  out.push_back(uint32_t(h) << 16 | uint32_t(w));
  std::vector<uint16_t> px;
  // Pixels are requested row by row, left to right; callers whose function draws random numbers
  // depend on that order.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) px.push_back(pixel(i, j));
  // A word carries two pixels, so an odd count needs a filler: 3 x 3 pixels become five words, the
  // last with an upper half of 0. Without it the loop below would read past the end.
  if (px.size() & 1) px.push_back(0);
  for (size_t i = 0; i < px.size(); i += 2) out.push_back(uint32_t(px[i]) | uint32_t(px[i + 1]) << 16);
}

// Coordinates are 11-bit two's complement, so -5 becomes 0x7FB. Values outside -1024 to 1023 would
// wrap.
uint32_t xy(int x, int y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }
uint32_t rgb24(Rng& r) {
  switch (r.below(6)) {
    case 0: return 0x808080;  // neutral
    // Every channel is at least 128, so modulation keeps or brightens the texel.
    case 1: return (r.next() & 0xFFFFFF) | 0x808080;
    default: return r.next() & 0xFFFFFF;
  }
}

// Texture page word (bits 16-31 of a polygon's second texel word) and CLUT
// word (of the first) for a random depth.
struct Tex {
  uint32_t page, clut;
};
Tex pick_tex(Rng& r) {
  const int depth = r.below(3);
  const uint32_t page_x = depth == 0 ? kPage4 : depth == 1 ? kPage8 : kPage15;
  // Now and then a page elsewhere, over the drawing area or wrapping at 1024.
  const uint32_t px = r.one_in(8) ? uint32_t(r.below(16)) : page_x;
  // Bits 5-6 hold the blend mode and bits 7-8 the depth; bit 4 stays clear, which keeps pages in
  // the top half. Page 12 with blend mode 1 and depth 2 gives 0x12C.
  const uint32_t page = px | uint32_t(r.below(4)) << 5 | uint32_t(depth) << 7;
  // CLUTs on their rows, sometimes near the right edge (8-bit ones wrap).
  const uint32_t cx = r.one_in(6) ? uint32_t(60 + r.below(4)) : uint32_t(r.below(8));
  const uint32_t cy = r.one_in(10) ? uint32_t(r.below(300)) : uint32_t(kClutRow + r.below(8));
  return {page, cy << 6 | cx};
}

// A point near the drawing area; now and then far off or over the pages.
void point(Rng& r, int cx, int cy, int spread, int* x, int* y) {
  *x = cx + r.range(-spread, spread);
  *y = cy + r.range(-spread, spread);
}

// Seven primitives in ten get a spread of 3 to 22 and stay small; one in ten can span about 400
// pixels.
int spread_for(Rng& r) {
  switch (r.below(10)) {
    case 0: return 200;
    case 1: case 2: return 60;
    default: return 3 + r.below(20);
  }
}

// The usual range reaches slightly beyond the initial 400 x 300 drawing area, so edges get
// clipped. Centres over the textures mostly matter once the drawing area has been enlarged to
// reach them.
void centre(Rng& r, int* cx, int* cy) {
  if (r.one_in(12)) {  // over the texture pages and CLUTs
    *cx = 512 + r.below(400);
    *cy = r.below(500);
  } else {
    *cx = r.range(-20, 420);
    *cy = r.range(-20, 300);
  }
}

void environment(Rng& r, std::vector<uint32_t>& w) {
  switch (r.below(7)) {
    case 0: {  // drawing area
      if (r.one_in(3)) {
        w.push_back(0xE3000000u);
        w.push_back(0xE4000000u | 511u << 10 | 1023u);
      } else {
        const int x0 = r.below(200), y0 = r.below(200);
        w.push_back(0xE3000000u | uint32_t(y0) << 10 | uint32_t(x0));
        // The lower right corner is an offset from the upper left, so the area is never inverted;
        // offsets of 0 leave a single pixel, as both corners are inclusive.
        w.push_back(0xE4000000u | uint32_t(y0 + r.below(300)) << 10 | uint32_t(x0 + r.below(500)));
      }
      break;
    }
    case 1:  // drawing offset
      // Both offsets are signed 11-bit fields, x in bits 0-10 and y in bits 11-21, hence the masks
      // on negative values.
      w.push_back(0xE5000000u | (uint32_t(r.range(-30, 60)) & 0x7FF) | (uint32_t(r.range(-30, 60)) & 0x7FF) << 11);
      break;
    case 2:  // texture window, mostly off
      w.push_back(0xE2000000u | (r.one_in(2) ? 0 : (r.next() & 0xFFFFF)));
      break;
    case 3:  // mask bits
      w.push_back(0xE6000000u | uint32_t(r.below(4)));
      break;
    default: {  // draw mode: page, blend mode, depth, rectangle flips
      const Tex t = pick_tex(r);
      w.push_back(0xE1000000u | (t.page & 0x1FF) | (r.one_in(4) ? uint32_t(r.below(4)) << 12 : 0));
      break;
    }
  }
}

void polygon(Rng& r, std::vector<uint32_t>& w) {
  // The low five bits choose the variant: bit 4 Gouraud, bit 3 quad, bit 2 textured, bit 1
  // semi-transparent, bit 0 unmodulated texture. 0x3C is thus a Gouraud textured quad.
  const uint32_t op = 0x20u | uint32_t(r.below(32));
  const bool gouraud = op & 0x10, quad = op & 0x08, textured = op & 0x04;
  int cx, cy;
  centre(r, &cx, &cy);
  const int spread = spread_for(r);
  const int n = quad ? 4 : 3;
  int xs[4], ys[4];
  for (int k = 0; k < n; ++k) point(r, cx, cy, spread, &xs[k], &ys[k]);
  if (quad && r.one_in(3)) {  // an axis-aligned quad, as sprites and walls often are
    // Vertices run upper left, upper right, lower left, lower right, matching how a quad splits
    // into triangles 0-1-2 and 1-2-3. The width is forced to at least one pixel; the height may
    // still be 0.
    xs[1] = xs[3] = xs[0] + (xs[1] - xs[0] == 0 ? 1 : xs[1] - xs[0]);
    xs[2] = xs[0];
    ys[1] = ys[0];
    ys[3] = ys[2];
  }
  const Tex t = pick_tex(r);
  int u0 = r.below(256), v0 = r.below(256);
  const int tspread = r.one_in(4) ? 255 : 4 + r.below(60);
  w.push_back(op << 24 | (gouraud ? rgb24(r) : rgb24(r)));
  for (int k = 0; k < n; ++k) {
    if (gouraud && k > 0) w.push_back(rgb24(r));
    w.push_back(xy(xs[k], ys[k]));
    if (textured) {
      // Coordinates wrap within the 256-texel page: 250 + 20 becomes 14, which makes the texture
      // run backwards across the shape.
      const int u = (u0 + r.range(-tspread, tspread)) & 255, v = (v0 + r.range(-tspread, tspread)) & 255;
      const uint32_t hi = k == 0 ? t.clut : k == 1 ? t.page : 0;
      w.push_back(hi << 16 | uint32_t(v) << 8 | uint32_t(u));
    }
  }
}

void rect(Rng& r, std::vector<uint32_t>& w) {
  const uint32_t op = 0x60u | uint32_t(r.below(32));
  const bool textured = op & 0x04;
  int cx, cy;
  centre(r, &cx, &cy);
  w.push_back(op << 24 | rgb24(r));
  w.push_back(xy(cx, cy));
  if (textured) {
    const Tex t = pick_tex(r);
    // A rectangle has no page word, so only the CLUT of the pick is sent and the page comes from
    // the draw mode in force.
    w.push_back(t.clut << 16 | uint32_t(r.below(256)) << 8 | uint32_t(r.below(256)));
  }
  // Size bits of 0 mean a variable size, the only kind followed by a size word; the others are
  // fixed at 1, 8 or 16 pixels. Zero width or height can occur.
  if (((op >> 3) & 3) == 0) w.push_back(uint32_t(r.below(r.one_in(5) ? 300 : 40)) << 16 | uint32_t(r.below(r.one_in(5) ? 400 : 40)));
}

void line(Rng& r, std::vector<uint32_t>& w) {
  const bool gouraud = r.below(2), poly = r.one_in(3);
  const uint32_t op = 0x40u | (gouraud ? 0x10u : 0) | (poly ? 0x08u : 0) | (r.below(2) ? 0x02u : 0);
  int cx, cy;
  centre(r, &cx, &cy);
  const int spread = spread_for(r);
  const int n = poly ? 2 + r.below(4) : 2;
  w.push_back(op << 24 | rgb24(r));
  for (int k = 0; k < n; ++k) {
    if (gouraud && k > 0) w.push_back(rgb24(r));
    int x, y;
    point(r, cx, cy, spread, &x, &y);
    w.push_back(xy(x, y));
  }
  // The terminator ends a polyline; without it the following commands would be read as more
  // vertices. Colours and coordinates built here have a zero top nibble, so none can pass for it.
  if (poly) w.push_back(0x55555555u);
}

void transfer(Rng& r, std::vector<uint32_t>& w) {
  switch (r.below(3)) {
    case 0: {  // fill
      w.push_back(0x02000000u | rgb24(r));
      w.push_back(xy(r.below(1024), r.below(512)));
      // Either size can be 0, the empty fill.
      w.push_back(uint32_t(r.below(100)) << 16 | uint32_t(r.below(200)));
      break;
    }
    case 1: {  // copy, sometimes from or onto a texture page or CLUT
      w.push_back(0x80000000u);
      w.push_back(xy(r.below(1024), r.below(512)));
      w.push_back(r.one_in(3) ? xy(512 + r.below(400), r.below(500)) : xy(r.below(400), r.below(300)));
      // Sizes start at 1 because the hardware takes 0 in a copy as the full 1024 or 512. Source
      // and target may overlap.
      w.push_back(uint32_t(1 + r.below(60)) << 16 | uint32_t(1 + r.below(80)));
      break;
    }
    default: {  // upload of a few pixels, often onto a page or CLUT
      const int x = r.one_in(2) ? 512 + r.below(400) : r.below(1024), y = r.one_in(2) ? kClutRow + r.below(8) : r.below(512);
      // The pixels come from a copy of the generator, so the upload's size does not decide how far
      // r itself moves on.
      Rng pr = r;
      upload(w, x, y, 1 + r.below(20), 1 + r.below(6), [&pr](int, int) { return texel15(pr); });
      r.next();
      break;
    }
  }
}

}  // namespace

// Send these words before those of raster_gp0_stream, whose page and CLUT choices rely on this
// layout. The four uploads make 61452 words: 12 of header and 122880 pixels, two to a word.
std::vector<uint32_t> raster_gp0_setup(uint32_t seed) {
  Rng r = rng_for(seed, 1);
  std::vector<uint32_t> w;
  // Pages: 4-bit (64 words wide), 8-bit (128), 15-bit (256), 256 rows each.
  upload(w, kPage4 * 64, 0, 64, 256, [&r](int, int) { return uint16_t(r.next()); });
  upload(w, kPage8 * 64, 0, 128, 256, [&r](int, int) { return uint16_t(r.next()); });
  upload(w, kPage15 * 64, 0, 256, 256, [&r](int, int) { return texel15(r); });
  // Eight CLUT rows of 1024 entries, some of them 0.
  upload(w, 0, kClutRow, 1024, 8, [&r](int, int) { return texel15(r); });
  return w;
}

std::vector<uint32_t> raster_gp0_stream(uint32_t seed, int primitives) {
  Rng r = rng_for(seed, 2);
  // The stream opens with its whole environment: area 0-399 by 0-299, no offset, mask bits and
  // texture window off, the 4-bit page. It therefore doesn't inherit these settings from earlier
  // commands.
  std::vector<uint32_t> w = {0xE3000000u, 0xE4000000u | 299u << 10 | 399u, 0xE5000000u, 0xE6000000u, 0xE2000000u,
                             0xE1000000u | kPage4};
  for (int i = 0; i < primitives; ++i) {
    if (r.one_in(4)) environment(r, w);
    // Three quarters of the primitives are polygons.
    switch (r.below(20)) {
      case 0: case 1: case 2: rect(r, w); break;
      case 3: line(r, w); break;
      case 4: transfer(r, w); break;
      default: polygon(r, w); break;
    }
  }
  return w;
}

// ---- direct calls ----------------------------------------------------------

void raster_direct_stream(const GpuRenderBackend& b, uint32_t seed, int primitives) {
  Rng r = rng_for(seed, 3);
  {
    std::vector<uint16_t> px(256 * 256);
    for (auto& p : px) p = uint16_t(r.next());
    b.vram_transfer_in(kPage4 * 64, 0, 64, 256, px.data());
    // The uploads take overlapping slices of one buffer of 65536 values; this one ends at 20000 +
    // 32768 = 52768. A larger page or offset must still fit.
    b.vram_transfer_in(kPage8 * 64, 0, 128, 256, px.data() + 20000);
    for (auto& p : px) p = texel15(r);
    b.vram_transfer_in(kPage15 * 64, 0, 256, 256, px.data());
    b.vram_transfer_in(0, kClutRow, 1024, 8, px.data() + 30000);
  }
  b.set_draw_area(0, 0, 399, 299);
  // The stretch settings are globals shared with the caller, so they are saved here and put back
  // at the end.
  const int stretch_on = g_ws_bd_stretch_on, stretch_pct = g_ws_bd_stretch_pct;
  g_ws_bd_stretch_on = r.below(2);
  g_ws_bd_stretch_pct = r.one_in(2) ? 0 : 90 + r.below(60);
  // Without wide_configure the random draw is skipped too, so a seed gives the same calls only on
  // backends offering the same optional entries.
  const bool wide = b.wide_configure && r.below(2);
  if (wide) {
    b.wide_configure(400 + r.below(100), 40);
    b.wide_set_view(1, r.range(-8, 8), r.below(10), r.below(10));
    b.wide_set_target(0);
  }
  for (int i = 0; i < primitives; ++i) {
    if (r.one_in(6)) b.set_semi_transparency(r.below(2), r.below(4));
    if (r.one_in(8)) b.set_mask_bits(r.below(2), r.below(2));
    if (r.one_in(8)) b.set_texture_window(r.one_in(2) ? 0 : r.next() & 0xFFFFF);
    if (r.one_in(8)) b.set_texture_filter(r.one_in(3));
    if (r.one_in(6)) {
      const uint32_t c = rgb24(r);
      b.set_color_modulation(int(c & 255), int(c >> 8 & 255), int(c >> 16), r.one_in(5));
    }
    if (r.one_in(10)) {
      const int x0 = r.below(200), y0 = r.below(200);
      // The lower edge can reach 598, past the last VRAM row.
      b.set_draw_area(x0, y0, x0 + r.below(600), y0 + r.below(400));
    }
    if (wide && r.one_in(20)) b.wide_set_target(r.below(2) * 400);
    raster_set_backdrop(r.one_in(4));
    int cx, cy;
    centre(r, &cx, &cy);
    const int spread = spread_for(r);
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
    // Vertices, texture coordinates and colours are drawn for every kind, even those that use only
    // some of them.
    for (int k = 0; k < 3; ++k) {
      point(r, cx, cy, spread, &x[k], &y[k]);
      u[k] = r.below(256);
      v[k] = r.below(256);
      c[k] = rgb24(r);
    }
    const Tex t = pick_tex(r);
    // Unpacks the CLUT word for the direct calls: 0x7803 gives x 3 * 16 = 48 and y 480.
    const uint16_t page = uint16_t(t.page & 0x1FF), clut_x = uint16_t((t.clut & 63) * 16),
                   clut_y = uint16_t(t.clut >> 6 & 511);
    const int kind = r.below(10);
    // Kinds 0-4 all draw a triangle, so the one-shot data set here is meant for the call made in
    // this same turn.
    if (kind < 5) {
      // One-shot data for the next triangle.
      if (b.set_precise_triangle && r.one_in(3)) {
        int32_t p[6];
        for (int k = 0; k < 3; ++k) {
          // Precise positions are 16.16 fixed point, moved by up to 40000 / 65536, about 0.61 of a
          // pixel, from the integer vertex. The shift is done unsigned because x and y can be
          // negative.
          p[2 * k] = int32_t(uint32_t(x[k]) << 16) + r.range(-40000, 40000);
          p[2 * k + 1] = int32_t(uint32_t(y[k]) << 16) + r.range(-40000, 40000);
        }
        b.set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
      }
      if (b.set_perspective_triangle && r.one_in(4))
        b.set_perspective_triangle(1, 0.2f + float(r.below(100)) / 100.0f, 0.2f + float(r.below(100)) / 100.0f,
                                   r.one_in(8) ? 0.0f : 0.2f + float(r.below(100)) / 100.0f);
    }
    // Keeps the top five bits of each channel: 0x808080 becomes 0x4210.
    auto c15 = [](uint32_t cc) { return uint16_t((cc >> 3 & 31) | (cc >> 11 & 31) << 5 | (cc >> 19 & 31) << 10); };
    switch (kind) {
      case 0: b.draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c15(c[0])); break;
      case 1: b.draw_gouraud_triangle(x[0], y[0], c15(c[0]), x[1], y[1], c15(c[1]), x[2], y[2], c15(c[2])); break;
      case 2:
        b.draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], clut_x, clut_y,
                                 page);
        break;
      case 3: case 4:
        b.draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1], x[2], y[2], u[2],
                                        v[2], c[2], clut_x, clut_y, page, r.one_in(6));
        break;
      case 5: b.draw_flat_rect(x[0], y[0], r.below(80), r.below(60), c15(c[0])); break;
      case 6: {
        // The flips sit in bits 12-13, above the page bits, so both fit in one argument.
        const uint16_t flips = r.one_in(3) ? uint16_t(r.below(4) << 12) : 0;
        b.draw_textured_rect(x[0], y[0], 1 + r.below(70), 1 + r.below(50), u[0], v[0], clut_x, clut_y, page | flips);
        break;
      }
      case 7:
        // Width or height may be 0 here, and the texture runs mirrored where the second coordinate
        // is the smaller.
        b.draw_textured_rect_scaled(x[0], y[0], r.below(90), r.below(70), u[0], v[0], u[1], v[1], clut_x, clut_y, page);
        break;
      case 8:
        if (r.below(2))
          b.draw_line(x[0], y[0], x[1], y[1], c15(c[0]));
        else
          b.draw_shaded_line(x[0], y[0], c15(c[0]), x[1], y[1], c15(c[1]));
        break;
      default:
        switch (r.below(4)) {
          case 0: b.fill_rect(r.below(1024), r.below(512), r.below(100), r.below(60), c15(c[0])); break;
          case 1: b.copy_rect(r.below(1024), r.below(512), r.below(600), r.below(400), 1 + r.below(70), 1 + r.below(50)); break;
          // The position can be negative or beyond the VRAM edge, as vertices are.
          case 2: b.vram_write(x[0], y[0], texel15(r)); break;
          default:
            // With no wide surface in use, this turn draws nothing.
            if (wide) {
              b.wide_clear(0, r.below(200), r.below(40), c15(c[0]));
              if (b.wide_feedback_rect)
                b.wide_feedback_rect(400, r.below(100), r.below(100), r.below(100), r.below(100), r.below(50),
                                     r.below(50), 128, 200, 90, r.below(2), r.range(-1, 3));
            }
            break;
        }
        break;
    }
  }
  // Only the globals are restored. Blend, mask, filter, window and drawing area stay as last set
  // on the backend, so a caller that goes on drawing must set them itself.
  raster_set_backdrop(0);
  g_ws_bd_stretch_on = stretch_on;
  g_ws_bd_stretch_pct = stretch_pct;
}
