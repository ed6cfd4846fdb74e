// The centre of a wide surface that follows VRAM at scale 1 must hold, at
// every read, what drawing every primitive into both surfaces leaves: the
// same seeded frames are drawn with following on and off and both wide
// surfaces and VRAM compared after each. The frames are built to start
// following (a framebuffer clear of VRAM and the whole wide rows, as two
// calls or as one) and then to break it every way there is: wide-only
// tiles and feedback strips, VRAM-only fills, copies, pixel writes and
// uploads (one left open as a reset would), draws with the target off or
// on another buffer, a drawing area narrower than the centre, view shifts
// and pads, stretched backdrop primitives, precise vertices, perspective
// and filtering, and textures read from the framebuffer being drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_sw_internal.h"
#include "tests/raster/raster_fixture.h"
#include "tests/raster/raster_streams.h"

extern const GpuRenderBackend SW_BACKEND;
extern int g_dbg_mode;

namespace {

using Rng = RasterRng;

constexpr int kWide = 426, kMargin = 53;

struct Shot {
  std::vector<uint16_t> vram, wide0, wide320;
};

std::vector<uint16_t> wide_copy(int base) {
  int w = 0, h = 0;
  const uint16_t* p = sw_wide_pixels(base, &w, &h);
  return p ? std::vector<uint16_t>(p, p + size_t(w) * size_t(h)) : std::vector<uint16_t>();
}

// What a frame's draws look like on the wide surface of buffer 0 with its
// drawing area on the buffer: mostly primitives both surfaces take the
// same way, now and then one that breaks following.
void draw_frame(Rng& r, int frame, bool* engaged) {
  const int top = frame % 2 ? 256 : 0;  // double buffer: the same wide surface, other rows
  sw_set_draw_area(0, top, 319, top + 239);
  sw_wide_set_view(0, 0, 0, 0);
  sw_wide_set_target(0);
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
  const uint16_t bg = uint16_t(r.next() & 0x7FFF);
  // The clear as two calls, or in one as the GP0 path hands a draw
  // buffer's fill over; the narrower one leaves part of the centre as VRAM
  // had it, so its rows cannot follow.
  if (frame % 3 == 0) {
    sw_fill_rect(0, top, 320, 240, bg);
    sw_wide_clear(0, top, 240, bg);
  } else {
    sw_fill_rect_wide(0, top, frame % 3 == 1 ? 320 : 304, 240, bg);
  }
  *engaged = *engaged || g_sw.wide_follow_slots;
  for (int i = 0; i < 160; ++i) {
    if (r.one_in(6)) sw_set_semi_transparency(r.below(2), r.below(4));
    if (r.one_in(10)) sw_set_mask_bits(r.below(2), r.below(2));
    if (r.one_in(8)) sw_set_color_modulation(r.below(256), r.below(256), r.below(256), r.one_in(4));
    g_dbg_mode = r.one_in(12) ? 7 : 0;  // a stretched backdrop primitive
    const bool odd = r.one_in(14);
    if (odd) {
      switch (r.below(10)) {
        case 0: sw_wide_set_view(1, r.range(-6, 6), r.below(8), r.below(8)); break;
        case 1: sw_set_draw_area(r.below(160), top, 160 + r.below(160), top + 239); break;  // a split half
        case 2: sw_wide_disable_target(); break;
        case 3: sw_wide_set_target(320); break;
        case 4: {
          int32_t p[6];
          for (int k = 0; k < 6; ++k) p[k] = int32_t(uint32_t(r.range(-30, 350)) << 16) + r.range(-40000, 40000);
          p[1] = int32_t(uint32_t(top + r.below(240)) << 16);
          sw_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
          break;
        }
        case 5: sw_set_perspective_triangle(1, 0.3f, 0.9f, 0.6f); break;
        case 6: sw_set_texture_filter(1); break;
        default: break;
      }
    }
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
    const int cx = r.range(-40, 360), cy = top + r.range(-10, 250), spread = r.one_in(5) ? 90 : 30;
    for (int k = 0; k < 3; ++k) {
      x[k] = cx + r.range(-spread, spread);
      y[k] = cy + r.range(-spread, spread);
      u[k] = r.below(256);
      v[k] = r.below(256);
      c[k] = r.next() & 0xFFFFFF;
    }
    // Texture pages at X 512 and 640; now and then the framebuffer itself.
    const uint16_t page = r.one_in(10) ? uint16_t(2 << 7 | (top ? 16 : 0)) : uint16_t(r.one_in(2) ? 8 : 10 | 1 << 7);
    const uint16_t clut_x = uint16_t(16 * r.below(4)), clut_y = 480;
    const uint16_t colour = uint16_t(c[0] & 0x7FFF);
    switch (r.below(14)) {
      case 0: sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], colour); break;
      case 1: case 2:
        sw_draw_gouraud_triangle(x[0], y[0], colour, x[1], y[1], uint16_t(c[1] & 0x7FFF), x[2], y[2],
                                 uint16_t(c[2] & 0x7FFF));
        break;
      case 3:
        sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], clut_x,
                                  clut_y, page);
        break;
      case 4: case 5:
        sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1], x[2], y[2],
                                         u[2], v[2], c[2], clut_x, clut_y, page, r.one_in(5));
        break;
      case 6: sw_draw_flat_rect(x[0], y[0], r.below(60), r.below(40), colour); break;
      case 7: sw_draw_flat_rect(r.range(-10, 0), y[0], 320 + r.below(20), r.below(10), colour); break;  // full width
      case 8: sw_draw_textured_rect(x[0], y[0], 1 + r.below(40), 1 + r.below(30), u[0], v[0], clut_x, clut_y, page); break;
      case 9:
        sw_draw_textured_rect_scaled(x[0], y[0], 1 + r.below(50), 1 + r.below(40), u[0], v[0], u[1], v[1], clut_x,
                                     clut_y, page);
        break;
      case 10:
        if (r.one_in(2))
          sw_draw_line(x[0], y[0], x[1], y[1], colour);
        else
          sw_draw_shaded_line(x[0], y[0], colour, x[1], y[1], uint16_t(c[1] & 0x7FFF));
        break;
      case 11:  // on the wide surface alone
        if (r.one_in(2))
          sw_wide_emit_tile(top, r.range(-60, 360), top + r.below(230), u[0], v[0], clut_x, clut_y, 8, c[0], r.below(2),
                            r.below(4), 0);
        else
          sw_wide_feedback_rect(320, r.range(-50, 300), top + r.below(200), r.range(-50, 300), top + r.below(200),
                                1 + r.below(60), 1 + r.below(30), 200, 128, 90, r.below(2), r.range(-1, 3));
        break;
      case 12:  // on VRAM alone
        switch (r.below(4)) {
          case 0: sw_fill_rect(16 * r.below(20), top + r.below(200), 16 + r.below(60), 1 + r.below(30), colour); break;
          case 1: sw_copy_rect(r.below(300), top + r.below(200), r.below(300), top + r.below(200), 1 + r.below(50), 1 + r.below(20)); break;
          case 2: sw_vram_write(r.below(320), top + r.below(240), colour); break;
          default: {
            // An upload as the GPU core makes it: the pixels land in VRAM
            // first, the rectangle follows (or never does: a reset).
            const int ux = r.below(300), uy = top + r.below(220), uw = 1 + r.below(20), uh = 1 + r.below(10);
            std::vector<uint16_t> px(size_t(uw) * size_t(uh), colour);
            SW_BACKEND.vram_upload_open(1);
            for (int j = 0; j < uh; ++j)
              for (int k = 0; k < uw; ++k) g_test_vram[(uy + j) * 1024 + ux + k] = colour;
            if (r.one_in(2)) {  // a frame is shown while the upload goes on
              uint32_t out[kWide * 8];
              sw_render_wide_display(out, kWide * 4, 0, uy, 8);
            }
            if (!r.one_in(4)) sw_vram_transfer_in(ux, uy, uw, uh, px.data());
            SW_BACKEND.vram_upload_open(0);
            break;
          }
        }
        break;
      default: {  // a reader in the middle of the frame
        uint32_t out[kWide * 8];
        sw_render_wide_display(out, kWide * 4, 0, top + r.below(230), 8);
        break;
      }
    }
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(0, 0, 0, 0);
    if (odd) {
      sw_set_texture_filter(0);
      sw_wide_set_view(0, 0, 0, 0);
      sw_set_draw_area(0, top, 319, top + 239);
      sw_wide_set_target(0);
    }
  }
  g_dbg_mode = 0;
}

std::vector<Shot> run(uint32_t seed, bool follow, bool* engaged) {
  std::memset(g_test_vram, 0, sizeof g_test_vram);
  sw_renderer_init(g_test_vram);
  sw_wide_set_centre_follow(follow ? 1 : 0);
  sw_wide_configure(0, 0);  // fresh surfaces
  sw_wide_configure(kWide, kMargin);
  Rng r{seed * 0x9E3779B97F4A7C15ull | 1};
  // Texture pages at X 512 (4-bit) and 640 (8-bit), CLUTs at row 480.
  for (int y = 0; y < 256; ++y)
    for (int x = 512; x < 768; ++x) g_test_vram[y * 1024 + x] = uint16_t(r.next());
  for (int x = 0; x < 256; ++x) g_test_vram[480 * 1024 + x] = uint16_t(x % 7 ? r.next() : 0);
  sw_vram_transfer_in(0, 0, 1024, 512, std::vector<uint16_t>(g_test_vram, g_test_vram + 1024 * 512).data());
  std::vector<Shot> shots;
  for (int f = 0; f < 6; ++f) {
    draw_frame(r, f, engaged);
    shots.push_back({std::vector<uint16_t>(g_test_vram, g_test_vram + 1024 * 512), wide_copy(0), wide_copy(320)});
  }
  sw_wide_set_centre_follow(1);
  return shots;
}

size_t differing(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int width, std::string* first) {
  if (a.size() != b.size()) return a.size() > b.size() ? a.size() : b.size();
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && n++ == 0)
      *first = "(" + std::to_string(i % size_t(width)) + ", " + std::to_string(i / size_t(width)) + "): " +
               std::to_string(a[i]) + " instead of " + std::to_string(b[i]);
  return n;
}

class WideCentre : public RasterTest {};

TEST_F(WideCentre, FollowingVramLeavesWhatDrawingEverythingTwiceLeaves) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    bool engaged = false, unused = false;
    const std::vector<Shot> fast = run(seed, true, &engaged);
    const std::vector<Shot> plain = run(seed, false, &unused);
    EXPECT_TRUE(engaged) << "seed " << seed << ": no row ever followed VRAM";
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t f = 0; f < fast.size(); ++f) {
      std::string at;
      EXPECT_EQ(differing(fast[f].vram, plain[f].vram, 1024, &at), 0u) << "seed " << seed << " frame " << f << " VRAM " << at;
      EXPECT_EQ(differing(fast[f].wide0, plain[f].wide0, kWide, &at), 0u)
          << "seed " << seed << " frame " << f << " wide surface of buffer 0 " << at;
      EXPECT_EQ(differing(fast[f].wide320, plain[f].wide320, kWide, &at), 0u)
          << "seed " << seed << " frame " << f << " wide surface of buffer 320 " << at;
    }
  }
}

// A reset that clears VRAM behind the rasteriser fences it first: the wide
// picture keeps what was drawn, as it does without following.
TEST_F(WideCentre, VramClearedBehindTheRasteriserLeavesTheWidePicture) {
  sw_wide_configure(kWide, kMargin);
  sw_wide_set_target(0);
  sw_set_draw_area(0, 0, 319, 239);
  sw_fill_rect(0, 0, 320, 240, 0x1234);
  sw_wide_clear(0, 0, 240, 0x1234);
  sw_draw_flat_rect(100, 100, 20, 20, 0x001F);
  sw_renderer_fence();
  std::memset(g_test_vram, 0, sizeof g_test_vram);
  int w = 0, h = 0;
  const uint16_t* p = sw_wide_pixels(0, &w, &h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[110 * w + 110 + kMargin], 0x001F);
  EXPECT_EQ(p[50 * w + 50 + kMargin], 0x1234);
}

}  // namespace
