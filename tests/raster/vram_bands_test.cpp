// The VRAM column bands written since the last look (what the debug
// server's display ring compares by): they must cover every pixel GP0
// writes, or a slot would keep stale pixels; and they must stay close to
// what was drawn, or the ring would compare all of VRAM anyway.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "tests/raster/raster_streams.h"

namespace {

void start(int scale) {
  gr_install_backend(&SW_BACKEND, GR_BACKEND_SOFTWARE);
  gpu_init();
  gr_set_scale(scale);
}

void finish() {
  gpu_vram_dirty_bands_stop();
  sw_raster_set_simd(SW_SIMD_BEST);
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
}

// Every pixel that differs between before and VRAM lies in a reported band.
::testing::AssertionResult covered(const std::vector<uint16_t>& before, const uint16_t* bands) {
  const uint16_t* vram = gpu_get_vram();
  for (int r = 0; r < 512; ++r)
    for (int x = 0; x < 1024; ++x)
      if (vram[r * 1024 + x] != before[size_t(r) * 1024 + x] && !(bands[r] >> (x / 64) & 1))
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << r << ") written unreported";
  return ::testing::AssertionSuccess();
}

TEST(VramBands, CoverEveryPixelThatGp0Writes) {
  for (int scale : {1, 2}) {
    for (int simd : {SW_SIMD_SCALAR, SW_SIMD_SSE41, SW_SIMD_AVX2, SW_SIMD_AVX512}) {
      if (sw_raster_set_simd(simd) != simd) continue;  // this machine lacks the level
      for (uint32_t seed : {3u, 11u}) {
        start(scale);
        uint16_t bands[512];
        EXPECT_EQ(gpu_vram_bands_take(bands), 0) << "the first look knows nothing yet";
        for (uint32_t w : raster_gp0_setup(seed)) gpu_write_gp0(w);
        const std::vector<uint32_t> words = raster_gp0_stream(seed, 300);
        int checked = 0;
        for (size_t at = 0; at < words.size();) {
          (void)gpu_vram_bands_take(bands);
          const std::vector<uint16_t> before(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
          for (size_t end = std::min(words.size(), at + 61); at < end; ++at) gpu_write_gp0(words[at]);
          if (!gpu_vram_bands_take(bands)) continue;  // a whole-VRAM write: nothing to check
          ++checked;
          ASSERT_TRUE(covered(before, bands)) << "scale " << scale << " simd " << simd << " seed " << seed
                                              << " words up to " << at;
        }
        EXPECT_GT(checked, 20);
        finish();
      }
    }
  }
}

// A 320 x 240 picture at the top left (backdrop fill, a textured sprite,
// flat rectangles, a triangle, an upload) reports its five bands per row.
TEST(VramBands, APictureInTheCornerReportsItsCornerOnly) {
  start(1);
  uint16_t bands[512];
  (void)gpu_vram_bands_take(bands);
  const uint32_t frame[] = {
      0xE100010Au, 0xE3000000u, 0xE403BD3Fu, 0xE5000000u,  // texture page, drawing area 320 x 240, offset
      0x02301808u, 0x00000000u, 0x00F00140u,                // fill 320 x 240
      0x65808080u, 0x00580080u, 0x00000000u, 0x00100010u,   // 16 x 16 sprite at (128, 88)
      0x60FFFFFFu, 0x00EF0000u, 0x00010140u,                // a line of 320 x 1 at the bottom
      0x20FF0000u, 0x00100010u, 0x00100120u, 0x00C00020u,   // a flat triangle
      0xA0000000u, 0x00E80100u, 0x00010002u, 0x7FFF7FFFu,   // 2 x 1 upload at (256, 232)
  };
  for (uint32_t w : frame) gpu_write_gp0(w);
  ASSERT_EQ(gpu_vram_bands_take(bands), 1);
  for (int r = 0; r < 512; ++r) EXPECT_EQ(bands[r], r < 240 ? 0x1F : 0) << "row " << r;
  ASSERT_EQ(gpu_vram_bands_take(bands), 1);
  for (int r = 0; r < 512; ++r) ASSERT_EQ(bands[r], 0) << "taken once";

  // Another renderer's copy is not watched: looks under it know nothing.
  gr_install_backend(&SW_BACKEND, GR_BACKEND_OPENGL);
  EXPECT_EQ(gpu_vram_bands_take(bands), 0);
  gr_install_backend(&SW_BACKEND, GR_BACKEND_SOFTWARE);
  EXPECT_EQ(gpu_vram_bands_take(bands), 0) << "nor the first look after it";
  EXPECT_EQ(gpu_vram_bands_take(bands), 1);
  finish();
}

// A whole-VRAM load writes only the bands that differ, and the digests' next
// look names just those; where the renderer keeps more than VRAM (a shadow
// at scale 2) every row is written and the look is a whole one.
TEST(VramBands, AWholeVramLoadWritesOnlyTheBandsThatDiffer) {
  for (int scale : {1, 2}) {
    start(scale);
    const uint32_t fill[] = {0x02301808u, 0x00000000u, 0x00F00140u};
    for (uint32_t w : fill) gpu_write_gp0(w);
    std::vector<uint16_t> image(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    image[7 * 1024 + 5] ^= 1;
    image[300 * 1024 + 1000] ^= 1;
    image[301 * 1024] ^= 1;
    uint16_t bands[512];
    gpu_vram_dirty_digest_take(bands);  // switches the digests' bands on
    gpu_vram_dirty_digest_take(bands);
    EXPECT_EQ(gr_vram_load_whole(image.data(), nullptr), scale == 1 ? 1 : 0) << "scale " << scale;
    EXPECT_EQ(std::memcmp(gpu_get_vram(), image.data(), 2 * image.size()), 0) << "scale " << scale;
    gpu_vram_dirty_digest_take(bands);
    for (int r = 0; r < 512; ++r) {
      const uint16_t changed = r == 7 || r == 301 ? 0x0001 : r == 300 ? 0x8000 : 0;
      EXPECT_EQ(bands[r], scale == 2 ? 0xFFFF : changed) << "scale " << scale << " row " << r;
    }
    finish();
  }
}

// What was written since the last since-take: bands the digests took in
// between and those they have yet to take; not known after a whole-VRAM
// write, nor (for a load to lean on) where VRAM is not the whole picture.
TEST(VramBands, SinceTakesGatherWhatTheDigestsTookAndHaveYetToTake) {
  start(1);
  uint16_t bands[512], since[512];
  gpu_vram_dirty_digest_take(bands);  // switches the digests' bands on
  (void)gr_vram_since_take(since);
  const uint32_t fill_a[] = {0x02000000u, 0x00100000u, 0x00010040u};  // 64 x 1 at (0, 16)
  const uint32_t fill_b[] = {0x02000000u, 0x00200040u, 0x00010040u};  // 64 x 1 at (64, 32)
  for (uint32_t w : fill_a) gpu_write_gp0(w);
  gpu_vram_dirty_digest_take(bands);
  for (uint32_t w : fill_b) gpu_write_gp0(w);
  ASSERT_EQ(gr_vram_since_take(since), 1);
  for (int r = 0; r < 512; ++r) EXPECT_EQ(since[r], r == 16 ? 0x0001 : r == 32 ? 0x0002 : 0) << "row " << r;
  ASSERT_EQ(gr_vram_since_take(since), 1);
  EXPECT_EQ(since[32], 0x0002) << "not yet taken by the digests: still named";
  EXPECT_EQ(since[16], 0) << "taken once";

  gpu_vram_dirty_digest_invalidate();
  EXPECT_EQ(gr_vram_since_take(since), 0) << "after an invalidation";
  gpu_vram_dirty_digest_take(bands);
  EXPECT_EQ(gr_vram_since_take(since), 0) << "the digests' next take was a whole one";
  EXPECT_EQ(gr_vram_since_take(since), 1);
  gr_set_scale(2);
  EXPECT_EQ(gr_vram_since_take(since), 0) << "a shadow beside VRAM";
  finish();
}

}  // namespace
