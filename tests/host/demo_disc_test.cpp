// The demo disc end to end: the program boots it through the built-in boot
// from CUE/BIN and from CHD, runs a few frames headless and saves the
// presented picture, which must equal, pixel for pixel, the picture the GPU
// draws from the demo's own command words fed to it here. The demo writes a
// memory-card save; the second run finds it and adds its marker square.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "guest/demo/demo_frame.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_scanout.h"
#include "tests/host/host_run.h"

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> argb;
};

// The demo's picture as the GPU draws it from the shared command words.
Picture reference(bool found) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  for (uint32_t w : demo_gp1_setup) gpu_write_gp1(w);
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(DEMO_TEX_Y << 16 | DEMO_TEX_X);
  gpu_write_gp0(DEMO_TEX_SIZE << 16 | DEMO_TEX_SIZE);
  for (unsigned y = 0; y < DEMO_TEX_SIZE; ++y)
    for (unsigned x = 0; x < DEMO_TEX_SIZE; x += 2) gpu_write_gp0(demo_texel(x, y) | (uint32_t)demo_texel(x + 1, y) << 16);
  for (int frame = 0; frame < 2; ++frame) {
    for (uint32_t w : demo_frame_words) gpu_write_gp0(w);
    if (found)
      for (uint32_t w : demo_found_words) gpu_write_gp0(w);
  }
  Picture p;
  p.argb.resize(1024 * 512);
  int n = gpu_scanout_display_argb(p.argb.data(), (int)p.argb.size(), &p.w, &p.h, 0);
  p.argb.resize(n > 0 ? n : 0);
  return p;
}

Picture load_png(const std::filesystem::path& path) {
  Picture p;
  int comp = 0;
  unsigned char* px = stbi_load(path.string().c_str(), &p.w, &p.h, &comp, 4);
  if (!px) return p;
  p.argb.resize((size_t)p.w * p.h);
  for (size_t i = 0; i < p.argb.size(); ++i)
    p.argb[i] = 0xFF000000u | px[i * 4] << 16 | px[i * 4 + 1] << 8 | px[i * 4 + 2];
  stbi_image_free(px);
  return p;
}

size_t differing(const Picture& a, const Picture& b) {
  size_t d = 0;
  for (size_t i = 0; i < a.argb.size() && i < b.argb.size(); ++i) d += (a.argb[i] & 0xFFFFFF) != (b.argb[i] & 0xFFFFFF);
  return d;
}

uint32_t at(const Picture& p, int x, int y) { return p.argb[(size_t)y * p.w + x] & 0xFFFFFF; }

// The reference itself shows what the demo means to draw, so a GPU change
// that blanks it cannot make the end-to-end comparison pass vacuously.
TEST(HostDemoDisc, ReferencePictureShowsTheDrawing) {
  Picture plain = reference(false), found = reference(true);
  ASSERT_EQ(plain.w, DEMO_WIDTH);
  ASSERT_EQ(plain.h, DEMO_HEIGHT);
  ASSERT_EQ(plain.argb.size(), (size_t)DEMO_WIDTH * DEMO_HEIGHT);
  EXPECT_EQ(at(plain, 300, 5), 0x081831u) << "backdrop";
  EXPECT_EQ(at(plain, 16, 16), 0x081831u);
  EXPECT_EQ(at(found, 16, 16), 0x00FF00u) << "the found-save square";
  EXPECT_EQ(differing(plain, found), 16u * 16u);
  // Sprite texels come out unchanged (raw texture): 0x7C1F is magenta.
  uint32_t tex = at(plain, 144, 104);
  EXPECT_EQ(tex, 0xFF00FFu) << std::hex << tex;
  // The Gouraud triangles shade: two points of the first differ.
  EXPECT_NE(at(plain, 60, 60), at(plain, 90, 150));
}

TEST(HostDemoDisc, BootsFromCueAndChdAndFindsItsSaveTheSecondTime) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  auto dir = host_test_scratch("demo_disc");
  struct Run {
    const char* image;
    bool found;
    uint32_t runs;
  } runs[] = {{"demo.cue", false, 1}, {"demo.chd", true, 2}, {"demo.iso", true, 3}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.image);
    std::filesystem::path shot = dir / (std::string(r.image) + ".png");
    // The disc loads through the CD-ROM first (black frames), then draws.
    HostRun out = host_run_program({"--disc", std::string(KELVANE_DEMO_DISC_DIR) + "/" + r.image, "--memcard-dir",
                                    (dir / "cards").string()},
                                   dir, {"KELVANE_EXIT_AFTER_FRAMES=40", "KELVANE_EXIT_SHOT=" + shot.string()});
    ASSERT_EQ(out.exit_code, 0) << out.output;
    EXPECT_NE(out.output.find("frames: 40"), std::string::npos) << out.output;
    Picture got = load_png(shot);
    Picture want = reference(r.found);
    ASSERT_EQ(got.w, want.w) << out.output;
    ASSERT_EQ(got.h, want.h);
    EXPECT_EQ(differing(got, want), 0u);

    std::ifstream card(dir / "cards" / "card1.mcd", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(card)), {});
    ASSERT_EQ(bytes.size(), 131072u);
    const char* sector = bytes.data() + DEMO_CARD_SECTOR * 128;
    EXPECT_EQ(std::memcmp(sector, DEMO_CARD_MAGIC, 8), 0);
    uint32_t count;
    std::memcpy(&count, sector + 8, 4);
    EXPECT_EQ(count, r.runs);
    EXPECT_EQ(bytes[0], 'M') << "the rest of the card stays formatted";
  }
}

}  // namespace
