// Drawing in reverse (gpu_sw_order.h) against drawing in order: the same
// VRAM, byte for byte, on scenes made to catch what a reordering gets
// wrong (semi-transparency over newer and older draws, transparent texels,
// draws that read what earlier ones wrote, copies
// and reads between draws, mask bits), on the benchmarks' frames and on
// seeded random streams; and the automatic mode's choice between the two.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/gp0_frame.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_sw_order.h"
#include "tests/raster/raster_streams.h"

namespace {

// GP0 words for a scene.
struct Scene {
  std::vector<uint32_t> w;
  static uint32_t v(int x, int y) { return gp0_frame_detail::xy(x, y); }
  Scene& area(int x0, int y0, int x1, int y1) {
    w.insert(w.end(), {0xE3000000u | uint32_t(y0) << 10 | uint32_t(x0), 0xE4000000u | uint32_t(y1) << 10 | uint32_t(x1),
                       0xE5000000u});
    return *this;
  }
  // Texture page at column px*64 of row 0, depth 0-2, semi mode.
  Scene& mode(int px, int depth, int semi) {
    w.push_back(0xE1000000u | uint32_t(px) | uint32_t(semi) << 5 | uint32_t(depth) << 7);
    return *this;
  }
  Scene& mask(int set, int check) {
    w.push_back(0xE6000000u | uint32_t(set) | uint32_t(check) << 1);
    return *this;
  }
  Scene& fill(int x, int y, int width, int height, uint32_t rgb) {
    w.insert(w.end(), {0x02000000u | rgb, v(x, y), uint32_t(height) << 16 | uint32_t(width)});
    return *this;
  }
  Scene& quad(int x, int y, int width, int height, uint32_t rgb, bool semi = false) {
    w.insert(w.end(), {(semi ? 0x2A000000u : 0x28000000u) | rgb, v(x, y), v(x + width, y), v(x, y + height),
                       v(x + width, y + height)});
    return *this;
  }
  // A Gouraud quad over any four corners (0-1 and 2-3 its top and bottom).
  Scene& gouraud(const int (&xy)[8], uint32_t c0, uint32_t c1, bool semi = false) {
    w.push_back((semi ? 0x3A000000u : 0x38000000u) | c0);
    for (int i = 0; i < 4; ++i) {
      if (i) w.push_back(i & 1 ? c1 : c0);
      w.push_back(v(xy[2 * i], xy[2 * i + 1]));
    }
    return *this;
  }
  Scene& rect(int x, int y, int width, int height, uint32_t rgb, bool semi = false) {
    w.insert(w.end(), {(semi ? 0x62000000u : 0x60000000u) | rgb, v(x, y), uint32_t(height) << 16 | uint32_t(width)});
    return *this;
  }
  // A textured quad from the 15-bit page at column px*64, texels u, v up.
  Scene& tquad(int x, int y, int width, int height, int px, int u, int tv, bool semi = false, bool raw = false) {
    const uint32_t page = uint32_t(px) | 2u << 7 | 1u << 5;
    w.insert(w.end(), {(semi ? 0x2E000000u : 0x2C000000u) | (raw ? 0x01000000u : 0) | 0x808080u, v(x, y),
                       uint32_t(tv) << 8 | uint32_t(u), v(x + width, y),
                       page << 16 | uint32_t(tv) << 8 | uint32_t(u + width - 1), v(x, y + height),
                       uint32_t(tv + height - 1) << 8 | uint32_t(u), v(x + width, y + height),
                       uint32_t(tv + height - 1) << 8 | uint32_t(u + width - 1)});
    return *this;
  }
  // A sprite from the page mode() chose.
  Scene& sprite(int x, int y, int width, int height, int u, int tv, bool semi = false) {
    w.insert(w.end(), {(semi ? 0x66000000u : 0x64000000u) | 0x808080u, v(x, y), uint32_t(tv) << 8 | uint32_t(u),
                       uint32_t(height) << 16 | uint32_t(width)});
    return *this;
  }
  Scene& copy(int sx, int sy, int dx, int dy, int width, int height) {
    w.insert(w.end(), {0x80000000u, v(sx, sy), v(dx, dy), uint32_t(height) << 16 | uint32_t(width)});
    return *this;
  }
  // A 15-bit texture at (x, y): texel(i, j) gives each.
  template <class F>
  Scene& upload(int x, int y, int width, int height, F texel) {
    gp0_frame_detail::upload(w, x, y, width, height, texel);
    return *this;
  }
};

struct Drawn {
  std::vector<uint16_t> vram;
  std::vector<uint16_t> reads;  // pixels read back between commands
  SwOrderStats stats;           // what drawing it added
};

// A scene's words through GP0 at scale 1 in the given order mode; `read`
// reads a pixel back after every `read` words (0: never), as a game polling
// VRAM between commands would.
Drawn draw(int mode, const std::vector<uint32_t>& setup, const std::vector<uint32_t>& words, size_t read = 0) {
  sw_raster_set_simd(SW_SIMD_BEST);
  gr_install_backend(&SW_BACKEND, GR_BACKEND_SOFTWARE);
  gpu_init();
  gr_set_scale(1);
  sw_order_set(mode);
  const SwOrderStats before = sw_order_stats();
  Drawn d;
  for (uint32_t x : setup) gpu_write_gp0(x);
  for (size_t i = 0; i < words.size(); ++i) {
    gpu_write_gp0(words[i]);
    if (read && i % read == read - 1) d.reads.push_back(gr_vram_read(int(i * 37 % 320), int(i * 11 % 240)));
  }
  d.vram.resize(1024 * 512);
  SW_BACKEND.vram_transfer_out(0, 0, 1024, 512, d.vram.data());
  const SwOrderStats after = sw_order_stats();
  d.stats = {after.queued - before.queued, after.hidden - before.hidden};
  sw_order_set(SW_ORDER_AUTO);
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
  return d;
}

// The first pixels where two VRAMs differ, for the failure message.
std::string differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  std::string out;
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      if (n++ < 8) {
        char line[96];
        std::snprintf(line, sizeof line, "  (%zu, %zu): %04x in reverse, %04x in order\n", i % 1024, i / 1024, a[i],
                      b[i]);
        out += line;
      }
    }
  return n ? std::to_string(n) + " pixels differ:\n" + out : std::string();
}

bool queues_here() {
  const int level = sw_raster_set_simd(SW_SIMD_BEST);
  return level >= SW_SIMD_AVX512;
}

// A 64 x 64 15-bit texture with transparent texels (0), semi-transparent
// ones (bit 15) and opaque ones, at column 512.
Scene textured_setup() {
  Scene s;
  s.upload(512, 0, 64, 64, [](int i, int j) {
    const int k = (i * 7 + j * 3) % 5;
    return k == 0 ? 0 : uint16_t((k == 1 ? 0x8000 : 0) | (i * 31 / 63) | (j * 31 / 63) << 5 | 12 << 10);
  });
  return s;
}

struct Case {
  const char* name;
  Scene setup, scene;
  bool hides;  // whether some draw lies wholly under newer ones
};

std::vector<Case> cases() {
  std::vector<Case> c;
  auto add = [&](const char* name, Scene setup, Scene scene, bool hides) {
    c.push_back({name, std::move(setup), std::move(scene), hides});
  };
  {
    Scene s;
    s.area(0, 0, 319, 239).fill(0, 0, 320, 240, 0x101010);
    for (int i = 0; i < 60; ++i) s.quad(10 + i * 3, 10 + i * 2, 60, 50, 0x102030u * uint32_t(i + 1) & 0xFFFFFF);
    s.rect(0, 0, 320, 240, 0x406080);  // covers all of them
    for (int i = 0; i < 30; ++i) s.quad(i * 9, 200 - i * 5, 30, 30, 0x00FF00u - uint32_t(i) * 0x0800);
    add("opaque stack under a full-screen rectangle", Scene{}, s, true);
  }
  {
    Scene s;
    s.area(0, 0, 319, 239).fill(0, 0, 320, 240, 0x204060);
    for (int i = 0; i < 48; ++i) {
      s.mode(0, 0, i % 4);
      s.quad(20 + i * 4, 20 + (i % 7) * 20, 70, 60, 0x8040C0u ^ uint32_t(i) * 0x050301, i % 3 != 0);
      s.rect(40 + i * 3, 30 + (i % 5) * 25, 50, 40, 0x30A050u ^ uint32_t(i) * 0x0A0B0C, i % 2 == 0);
    }
    s.rect(100, 80, 120, 80, 0xC0C0C0);
    s.rect(90, 70, 140, 100, 0x402010, true);
    add("semi-transparency over older and newer draws, in every mode", Scene{}, s, true);
  }
  {
    Scene s;
    s.area(0, 0, 319, 239).fill(0, 0, 320, 240, 0x000080);
    for (int i = 0; i < 20; ++i) s.quad(i * 12, i * 8, 80, 70, 0x20E040u ^ uint32_t(i) * 0x111111);
    // Newer textured draws over them: their transparent texels must let
    // the older draws show, their semi-transparent ones blend over them.
    for (int i = 0; i < 12; ++i) s.tquad(i * 20, 100 - i * 6, 64, 64, 8, 0, 0, i % 3 == 0, i % 2 == 0);
    s.mode(8, 2, 1);
    for (int i = 0; i < 12; ++i) s.sprite(i * 25, 150, 48, 40, i, i * 2, i % 4 == 0);
    add("transparent and semi-transparent texels over older draws", textured_setup(), s, false);
  }
  {
    Scene s;
    s.area(0, 0, 319, 239).fill(0, 0, 320, 240, 0x000000);
    // Slanted Gouraud quads, opaque and semi-transparent, over each other.
    for (int i = 0; i < 40; ++i) {
      const int x = (i * 37) % 250, y = (i * 53) % 180;
      const int xy[8] = {x, y + (i % 5), x + 40 + i % 9, y, x + 3, y + 50 + i % 4, x + 47, y + 41};
      s.gouraud(xy, 0x102030u * uint32_t(i % 8 + 1), 0xF0E0D0u - uint32_t(i) * 0x030303, i % 4 == 3);
    }
    add("Gouraud quads over each other, some semi-transparent", Scene{}, s, false);
  }
  {
    Scene s;
    s.area(0, 0, 1023, 511).fill(0, 0, 320, 240, 0x303030);
    // Draw into the texture page, read it as a texture, draw into it again
    // and read it again: each read must see the draws before it alone.
    for (int round = 0; round < 3; ++round) {
      s.quad(512, 0, 64, 64, 0x0000F0u << (round * 8) & 0xFFFFFF);
      s.quad(520 + round * 10, 8, 20, 40, 0xF0F0F0u);
      s.tquad(round * 90, 20, 64, 64, 8, 0, 0);
      s.rect(round * 90 + 10, 100, 60, 60, 0x801010);
      s.tquad(round * 90 + 20, 110, 40, 40, 8, 4, 4, round == 1);
    }
    add("draws that read what earlier draws wrote", Scene{}, s, false);
  }
  {
    Scene s;
    s.area(0, 0, 1023, 511).fill(0, 0, 320, 240, 0x103050);
    for (int i = 0; i < 30; ++i) {
      s.quad(i * 7, i * 5, 50, 40, 0x300000u + uint32_t(i) * 0x000807);
      if (i % 10 == 9) s.copy(0, 0, 400 + i * 10, 100, 120, 90).copy(400 + i * 10, 100, i * 3, 150, 60, 50);
    }
    s.rect(0, 0, 160, 120, 0x505050);
    s.copy(0, 0, 600, 300, 320, 240);
    add("copies between draws, from and onto what they drew", Scene{}, s, false);
  }
  {
    Scene s;
    s.area(0, 0, 319, 239).fill(0, 0, 320, 240, 0x000000);
    s.mask(1, 0);
    for (int i = 0; i < 20; ++i) s.quad(i * 10, i * 6, 60, 60, 0x204080u + uint32_t(i) * 0x010203);
    s.mask(0, 1);  // draws now keep off the pixels with bit 15
    for (int i = 0; i < 20; ++i) s.quad(150 - i * 5, i * 7, 70, 50, 0xF08020u - uint32_t(i) * 0x030201, i % 2 == 1);
    s.mask(0, 0);
    s.rect(100, 100, 60, 60, 0xFFFFFF);
    s.mask(1, 0);
    s.rect(50, 50, 100, 100, 0x808080, true);
    add("mask bits set, then checked", Scene{}, s, false);
  }
  return c;
}

TEST(ReverseOrder, ScenesLeaveTheBytesDrawingInOrderLeaves) {
  const bool queues = queues_here();
  for (const Case& c : cases()) {
    const Drawn in_order = draw(SW_ORDER_OFF, c.setup.w, c.scene.w);
    const Drawn reverse = draw(SW_ORDER_ON, c.setup.w, c.scene.w);
    EXPECT_EQ(differences(reverse.vram, in_order.vram), "") << c.name;
    EXPECT_EQ(in_order.stats.queued, 0u) << c.name;
    if (queues) {
      EXPECT_GT(reverse.stats.queued, 0u) << c.name;
      if (c.hides) {
        EXPECT_GT(reverse.stats.hidden, 0u) << c.name;
      }
    }
    // A pixel read back between commands sees every draw before it.
    const Drawn polled = draw(SW_ORDER_ON, c.setup.w, c.scene.w, 7);
    EXPECT_EQ(polled.reads, draw(SW_ORDER_OFF, c.setup.w, c.scene.w, 7).reads) << c.name << ", read back";
    EXPECT_EQ(differences(polled.vram, in_order.vram), "") << c.name << ", read back every 7 words";
  }
}

// The benchmarks' frames, fed as a DMA hands them over, and random
// streams of every primitive kind, blending mode, mask, window and
// transfer (raster_streams.h).
TEST(ReverseOrder, GameFramesAndRandomStreamsLeaveTheSameBytes) {
  const bool queues = queues_here();
  struct Frame {
    const char* name;
    Gp0Frame f;
  };
  const Frame frames[] = {{"game frame", gp0_game_frame(1)}, {"heavy frame", gp0_heavy_frame(1)}};
  for (const Frame& fr : frames) {
    const Drawn in_order = draw(SW_ORDER_OFF, fr.f.setup, fr.f.frame);
    const Drawn reverse = draw(SW_ORDER_ON, fr.f.setup, fr.f.frame);
    EXPECT_EQ(differences(reverse.vram, in_order.vram), "") << fr.name;
    // Both frames have hundreds of draws wholly under later ones.
    if (queues) {
      EXPECT_GT(reverse.stats.hidden, 200u) << fr.name;
    }
  }
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const std::vector<uint32_t> setup = raster_gp0_setup(seed), stream = raster_gp0_stream(seed, 900);
    const Drawn in_order = draw(SW_ORDER_OFF, setup, stream);
    const Drawn reverse = draw(SW_ORDER_ON, setup, stream);
    EXPECT_EQ(differences(reverse.vram, in_order.vram), "") << "seed " << seed;
  }
}

// The automatic mode queues while that pays: a frame that hides a good
// part of itself keeps its draws queued; one that hides nothing sends the
// next ones straight to VRAM, until SW_ORDER_RETRY_DRAWS draws later a
// queue is tried again.
TEST(ReverseOrder, TheAutomaticModeQueuesWhileAQueueHidesEnough) {
  if (!queues_here()) GTEST_SKIP() << "draws queue only with the AVX-512 kernels";
  Scene apart;
  apart.area(0, 0, 319, 239);
  for (int i = 0; i < 400; ++i) apart.rect((i % 40) * 8, (i / 40) * 8, 7, 7, 0x010203u * uint32_t(i % 80));
  const Gp0Frame heavy = gp0_heavy_frame(1);

  sw_raster_set_simd(SW_SIMD_BEST);
  gr_install_backend(&SW_BACKEND, GR_BACKEND_SOFTWARE);
  gpu_init();
  gr_set_scale(1);
  sw_order_set(SW_ORDER_AUTO);
  auto frame = [](const std::vector<uint32_t>& words) {
    const SwOrderStats before = sw_order_stats();
    for (uint32_t x : words) gpu_write_gp0(x);
    (void)gr_vram_read(0, 0);
    return sw_order_stats().queued - before.queued;
  };
  for (uint32_t x : heavy.setup) gpu_write_gp0(x);
  EXPECT_GT(frame(heavy.frame), 1000u);
  EXPECT_GT(frame(heavy.frame), 1000u) << "a frame that hides much stays queued";
  EXPECT_EQ(frame(apart.w), 400u) << "the first frame that hides nothing is still queued";
  EXPECT_EQ(frame(apart.w), 0u) << "the next goes straight to VRAM";
  uint64_t direct = 400;
  while (direct < SW_ORDER_RETRY_DRAWS - 400) {
    ASSERT_EQ(frame(apart.w), 0u);
    direct += 400;
  }
  uint64_t queued = 0;
  for (int i = 0; i < 2 && !queued; ++i) queued = frame(apart.w);
  EXPECT_GT(queued, 0u) << "after " << SW_ORDER_RETRY_DRAWS << " draws a queue is tried again";
  EXPECT_GT(frame(heavy.frame) + frame(heavy.frame), 1000u) << "and a frame that hides much is queued again";

  // A frame read back every 50 draws: its small queues are judged
  // together, and once enough of them hid nothing the draws go straight on.
  auto polled_frame = [&] {
    const SwOrderStats before = sw_order_stats();
    for (size_t i = 0; i < apart.w.size(); ++i) {
      gpu_write_gp0(apart.w[i]);
      if (i > 3 && (i - 2) % 150 == 0) (void)gr_vram_read(0, 0);  // after every 50 rectangles
    }
    (void)gr_vram_read(0, 0);
    return sw_order_stats().queued - before.queued;
  };
  const uint64_t first = polled_frame();
  EXPECT_GE(first, 256u) << "the first few queues are judged together";
  EXPECT_LT(first, 400u) << "and then the draws go straight on";
  EXPECT_EQ(polled_frame(), 0u);
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
}

}  // namespace
