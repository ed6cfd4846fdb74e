// Whole scenes: the same picture from builds without and with optimisation,
// the 1x VRAM unchanged by the internal scale, and the GP0 road from
// command words to the displayed picture as a PNG file. Every scene is also
// written to the build folder as a PNG file for a person to look at.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_scanout.h"
#include "tests/raster/raster_fixture.h"
#include "tests/raster/raster_scene.h"

namespace {

using Scene = RasterTest;

std::string run_tool(const char* exe, int scale) {
  const std::string s = std::to_string(scale);
  const char* argv[] = {exe, s.c_str(), nullptr};
  PlatProcessOptions opt;
  opt.timeout_ms = 120000;
  PlatProcessResult res;
  char err[256] = "";
  EXPECT_EQ(plat_process_run(argv, opt, res, err, sizeof err), 0) << err;
  EXPECT_EQ(res.exit_code, 0) << res.output;
  return res.output;
}

TEST_F(Scene, SameHashFromUnoptimisedAndOptimisedBuilds) {
  for (int scale : {1, 3}) {
    const std::string o0 = run_tool(RASTER_SCENE_O0, scale), o2 = run_tool(RASTER_SCENE_O2, scale);
    raster_scene_draw(g_test_vram, scale);
    char here[32];
    std::snprintf(here, sizeof here, "%016llx\n", static_cast<unsigned long long>(raster_scene_hash(g_test_vram)));
    EXPECT_EQ(o0.size(), 17u) << o0;
    EXPECT_EQ(o0, o2) << "scale " << scale;
    EXPECT_EQ(o0, here) << "scale " << scale;
  }
}

TEST_F(Scene, VramIsTheSameAtEveryScaleAndTheShadowFollowsIt) {
  raster_scene_draw(g_test_vram, 1);
  save_png("scene_1x", 0, 0, 440, 240, 2);
  const std::vector<uint16_t> at1(g_test_vram, g_test_vram + 1024 * 512);
  raster_scene_draw(g_test_vram, 4);
  EXPECT_TRUE(std::equal(at1.begin(), at1.end(), g_test_vram)) << "1x VRAM differs at scale 4";
  std::vector<uint32_t> hi(320 * 4 * 240 * 4);
  ASSERT_EQ(sw_render_display_hires(hi.data(), 320 * 4 * 4, 0, 0, 320, 240), 320 * 4 * 240 * 4);
  char err[256];
  const std::string path = std::string(RASTER_PNG_DIR) + "/scene_4x.png";
  EXPECT_EQ(gpu_png_write_argb(path.c_str(), hi.data(), 1280, 960, 1280 * 4, err, sizeof err), 0) << err;
  // Flat areas of the shadow match VRAM: the background band at (300, 4).
  std::vector<uint32_t> lo(1);
  sw_render_display(lo.data(), 4, 300, 4, 1, 1);
  EXPECT_EQ(hi[size_t(4 * 4 + 1) * 1280 + 4 * 300 + 2], lo[0]);
}

TEST_F(Scene, GuestCommandsReachTheDisplayedPicture) {
  gr_install_backend(nullptr, 0);
  gpu_init();
  auto gp0 = [](std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  };
  gpu_write_gp1(0x03000000);                           // display on
  gpu_write_gp1(0x08000001);                           // 320 wide, NTSC
  gpu_write_gp1(0x06000000 | (0x260 + 320 * 8) << 12 | 0x260);
  gpu_write_gp1(0x07000000 | (16 + 240) << 10 | 16);
  gpu_write_gp1(0x05000000);                           // display at (0, 0)
  gp0({0xE3000000, 0xE4000000 | 239 << 10 | 319, 0xE5000000});
  gp0({0x02102040, 0x00000000, 0x00F00140});          // clear 320 x 240
  gp0({0x38FF0000, 0x00100010, 0x0000FF00, 0x00100120, 0x000000FF, 0x00E00010, 0x00FFFFFF, 0x00E00120});
  gp0({0x40FFFFFF, 0x00000000, 0x00EF013F});          // diagonal line
  int w = 0, h = 0;
  std::vector<uint32_t> pic(320 * 240);
  ASSERT_EQ(gpu_scanout_display_argb(pic.data(), int(pic.size()), &w, &h, 0), 320 * 240);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(pic[0], 0xFFFFFFFFu);              // line start
  EXPECT_EQ(pic[5 * 320 + 300], 0xFF422110u);  // clear colour: red 0x40, green 0x20, blue 0x10
  EXPECT_EQ(pic[16 * 320 + 16], 0xFF0000FFu);  // first vertex of the Gouraud quad: blue
  const std::string path = std::string(RASTER_PNG_DIR) + "/guest_display.png";
  char err[256] = "";
  ASSERT_EQ(gpu_scanout_write_png(path.c_str(), 0, err, sizeof err), 0) << err;
  void* data = nullptr;
  size_t len = 0;
  ASSERT_EQ(plat_file_read_all(path.c_str(), &data, &len, 0, err, sizeof err), 0) << err;
  ASSERT_GT(len, 8u);
  EXPECT_EQ(std::memcmp(data, "\x89PNG\r\n\x1a\n", 8), 0);
  plat_file_free(data);
  // A file that cannot be written is reported with its path.
  const std::string bad = std::string(RASTER_PNG_DIR) + "/no/such/folder/x.png";
  EXPECT_NE(gpu_scanout_write_png(bad.c_str(), 0, err, sizeof err), 0);
  EXPECT_NE(std::string(err).find(bad), std::string::npos) << err;
}

}  // namespace
