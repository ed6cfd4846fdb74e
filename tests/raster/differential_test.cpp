// The fast rasteriser against the rasteriser it replaced, and against
// itself at every SIMD level and worker count (also under ThreadSanitizer,
// in a program of its own), on seeded random streams:
// - through GP0 (raster_gp0_stream) and through direct backend calls
//   (raster_direct_stream: precise vertices, perspective, filtering, wide
//   surfaces);
// - at scales 1-4, comparing the VRAM, the shadow surface and the wide
//   surfaces byte for byte.
// The old rasteriser interpolated in 32-bit floats; the new one steps exact
// integers. Every pixel where they differ must be a float rounding case, so
// the new one must equal the old one rebuilt with exact arithmetic
// (SW_EXACT) everywhere; the pixels where SW_REFERENCE differs from it are
// listed in the test's output.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bench/gp0_frame.h"
#include "platform/plat_process.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gpu/gpu_sw_span.h"
#include "tests/raster/raster_streams.h"
#include "tests/raster/surface_diff.h"
#include "tests/raster/reference/sw_reference.h"

namespace {

// Numbers below n from a seed, the same on every machine.
struct Lcg {
  uint32_t r;
  int operator()(int n) {
    r = r * 1664525u + 1013904223u;
    return int((r >> 8) % uint32_t(n));
  }
};

struct Picture {
  std::vector<uint16_t> vram, shadow, wide[2];
};

struct Setting {
  int simd, threads;
};

std::vector<uint16_t> copy_of(const uint16_t* p, int w, int h) {
  return p ? std::vector<uint16_t>(p, p + size_t(w) * size_t(h)) : std::vector<uint16_t>();
}

// What a backend drew: VRAM read back through the backend (which waits for
// any worker), the shadow and the wide surfaces of buffers 0 and 400.
template <class Shadow, class Wide>
Picture capture(const GpuRenderBackend& b, Shadow shadow, Wide wide) {
  Picture p;
  p.vram.resize(1024 * 512);
  b.vram_transfer_out(0, 0, 1024, 512, p.vram.data());
  int w = 0, h = 0;
  const uint16_t* s = shadow(&w, &h);
  p.shadow = copy_of(s, w, h);
  for (int i = 0; i < 2; ++i) {
    const uint16_t* ws = wide(400 * i, &w, &h);
    p.wide[i] = copy_of(ws, w, h);
  }
  return p;
}

// The fast rasteriser's own surfaces.
Picture capture_fast() {
  return capture(SW_BACKEND, sw_shadow_pixels, sw_wide_pixels);
}
Picture capture_ref(const SwReferenceApi& api) {
  return capture(*api.backend, api.shadow, api.wide_pixels);
}

void run_gp0(const GpuRenderBackend* b, int scale, uint32_t seed, int primitives) {
  gr_install_backend(b, GR_BACKEND_SOFTWARE);
  gpu_init();
  gr_set_scale(scale);
  for (uint32_t w : raster_gp0_setup(seed)) gpu_write_gp0(w);
  for (uint32_t w : raster_gp0_stream(seed, primitives)) gpu_write_gp0(w);
}

Picture gp0_fast(int scale, uint32_t seed, int primitives, Setting s) {
  sw_raster_set_simd(s.simd);
  sw_raster_set_threads(s.threads);
  run_gp0(&SW_BACKEND, scale, seed, primitives);
  Picture p = capture_fast();
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
  return p;
}

Picture gp0_ref(const SwReferenceApi& api, int scale, uint32_t seed, int primitives) {
  run_gp0(api.backend, scale, seed, primitives);
  Picture p = capture_ref(api);
  api.backend->set_scale(1);
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
  return p;
}

std::vector<uint16_t> s_direct_vram;

template <class Capture>
Picture direct(const GpuRenderBackend& b, int scale, uint32_t seed, int primitives, Capture cap) {
  s_direct_vram.assign(1024 * 512, 0);
  b.init(s_direct_vram.data());
  b.set_scale(scale);
  b.wide_configure(0, 0);
  b.set_texture_filter(0);
  raster_direct_stream(b, seed, primitives);
  Picture p = cap();
  b.wide_configure(0, 0);
  b.set_scale(1);
  return p;
}

Picture direct_fast(int scale, uint32_t seed, int primitives, Setting s) {
  sw_raster_set_simd(s.simd);
  sw_raster_set_threads(s.threads);
  sw_set_faithful_authority(0);
  return direct(SW_BACKEND, scale, seed, primitives, capture_fast);
}

Picture direct_ref(const SwReferenceApi& api, int scale, uint32_t seed, int primitives) {
  api.set_faithful_authority(0);
  return direct(*api.backend, scale, seed, primitives, [&] { return capture_ref(api); });
}

size_t compare(const Picture& a, const Picture& b, int scale, std::string* listing) {
  size_t n = raster_differences("VRAM", a.vram, b.vram, 1024, listing);
  n += raster_differences("shadow", a.shadow, b.shadow, 1024 * scale, listing);
  for (int i = 0; i < 2; ++i) {
    const int w = a.wide[i].empty() ? 1 : int(a.wide[i].size() / size_t(512 * scale));
    n += raster_differences(i ? "wide 400" : "wide 0", a.wide[i], b.wide[i], w, listing);
  }
  return n;
}

struct RunCase {
  const char* road;
  Picture (*fast)(int, uint32_t, int, Setting);
  Picture (*ref)(const SwReferenceApi&, int, uint32_t, int);
  int primitives;
};

const RunCase kRoads[] = {
    {"GP0", gp0_fast, gp0_ref, 160},
    {"direct", direct_fast, direct_ref, 160},
};

TEST(Differential, FastRasteriserEqualsTheOldOneWithExactArithmetic) {
  for (const RunCase& road : kRoads) {
    for (int scale = 1; scale <= 4; ++scale) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        const Picture fast = road.fast(scale, seed, road.primitives, {SW_SIMD_SCALAR, 1});
        const Picture exact = road.ref(SW_EXACT, scale, seed, road.primitives);
        const Picture old = road.ref(SW_REFERENCE, scale, seed, road.primitives);
        std::string listing;
        EXPECT_EQ(compare(fast, exact, scale, &listing), 0u)
            << road.road << " scale " << scale << " seed " << seed << ": the fast rasteriser, not the exact one\n"
            << listing;
        // Today's float evaluation against the exact values: the pixels that
        // changed, each a rounding case.
        listing.clear();
        const size_t changed = compare(old, exact, scale, &listing);
        if (changed)
          std::printf("%s scale %d seed %u: %zu pixels changed from the float rasteriser (float rounding; the "
                      "exact value wins):\n%s",
                      road.road, scale, unsigned(seed), changed, listing.c_str());
        // Rounding cases are rare: a few pixels in a frame, never a picture.
        EXPECT_LT(changed, fast.vram.size() / 1000) << road.road << " scale " << scale << " seed " << seed;
      }
    }
  }
}

TEST(Differential, EverySimdLevelAndWorkerCountDrawsTheSameBytes) {
  // Sixteen workers: at scale 4 their bands take turns at shorter chunks of
  // rows than eight workers' do.
  const Setting settings[] = {{SW_SIMD_SSE41, 1},  {SW_SIMD_AVX2, 1},   {SW_SIMD_AVX512, 1}, {SW_SIMD_SCALAR, 3},
                              {SW_SIMD_AVX2, 2},   {SW_SIMD_AVX2, 8},   {SW_SIMD_AVX2, 16},  {SW_SIMD_AVX512, 2},
                              {SW_SIMD_AVX512, 8}, {SW_SIMD_AVX512, 16}};
  for (const RunCase& road : kRoads) {
    for (int scale = 1; scale <= 4; ++scale) {
      for (uint32_t seed = 11; seed <= 13; ++seed) {
        const Picture base = road.fast(scale, seed, 2 * road.primitives, {SW_SIMD_SCALAR, 1});
        for (const Setting& s : settings) {
          if (sw_raster_set_simd(s.simd) != s.simd) continue;  // this machine lacks the level
          const Picture p = road.fast(scale, seed, 2 * road.primitives, s);
          std::string listing;
          EXPECT_EQ(compare(p, base, scale, &listing), 0u)
              << road.road << " scale " << scale << " seed " << seed << " simd " << s.simd << " threads "
              << s.threads << " against scalar, serial\n"
              << listing;
        }
      }
    }
  }
  sw_raster_set_simd(SW_SIMD_BEST);
  sw_raster_set_threads(0);
}

// The benchmarks' game-like frames (gp0_frame.h) through GP0, fed a node
// at a time as the DMA hands them over: the fast rasteriser at its best
// SIMD level, serial and with eight workers, draws the exact rasteriser's
// bytes at scales 1 and 4.
TEST(Differential, TheBenchmarkFramesEqualTheExactRasteriser) {
  struct Frame {
    const char* name;
    Gp0Frame f;
  };
  const Frame frames[] = {{"game frame", gp0_game_frame(1)}, {"heavy frame", gp0_heavy_frame(1)}};
  auto draw = [](const GpuRenderBackend* b, int scale, const Gp0Frame& f) {
    gr_install_backend(b, GR_BACKEND_SOFTWARE);
    gpu_init();
    gr_set_scale(scale);
    for (uint32_t w : f.setup) gpu_write_gp0(w);
    gp0_feed_nodes(f, [](const uint32_t* w, size_t n) { gpu_write_gp0_block(w, n, 0xFFFFFFFFu); });
  };
  for (const Frame& fr : frames)
    for (int scale : {1, 4}) {
      draw(SW_EXACT.backend, scale, fr.f);
      const Picture exact = capture_ref(SW_EXACT);
      SW_EXACT.backend->set_scale(1);
      for (int threads : {1, 8}) {
        sw_raster_set_simd(SW_SIMD_BEST);
        sw_raster_set_threads(threads);
        draw(&SW_BACKEND, scale, fr.f);
        const Picture fast = capture_fast();
        std::string listing;
        EXPECT_EQ(compare(fast, exact, scale, &listing), 0u)
            << fr.name << " scale " << scale << " threads " << threads << "\n"
            << listing;
      }
      gr_set_scale(1);
      gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
    }
  sw_raster_set_threads(0);
}

// Large triangles and ones at the size where the 32-bit set-up gives way
// to the 64-bit one: the fixed point's margins are thinnest there.
void big_triangles(const GpuRenderBackend& b, uint32_t seed, int scale) {
  s_direct_vram.assign(1024 * 512, 0);
  b.init(s_direct_vram.data());
  b.set_scale(scale);
  b.wide_configure(0, 0);
  b.set_texture_filter(0);
  raster_direct_stream(b, seed, 0);  // textures only
  b.set_draw_area(0, 0, 1023, 511);
  uint64_t r = seed * 0x9E3779B97F4A7C15ull | 1;
  auto next = [&r](int n) {
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    return int((r >> 20) % uint64_t(n));
  };
  const int sizes[] = {30, 43, 44, 45, 60, 120, scale == 1 ? 400 : 160};
  for (int size : sizes)
    for (int k = 0; k < 3; ++k) {
      int x[3], y[3], u[3], v[3];
      uint32_t c[3];
      const int cx = next(1024 - size) + size / 2, cy = next(512 - size / 2) + size / 4;
      for (int i = 0; i < 3; ++i) {
        x[i] = cx + next(size) - size / 2;
        y[i] = cy + next(size / 2 + 1) - size / 4;
        u[i] = next(256);
        v[i] = next(256);
        c[i] = uint32_t(next(1 << 24));
      }
      const uint16_t page = uint16_t((8 + 2 * next(3)) | next(3) << 7);
      b.set_semi_transparency(next(2), next(4));
      b.draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1], x[2], y[2], u[2],
                                      v[2], c[2], 16 * next(8), 480 + next(8), page, 0);
      b.set_color_modulation(next(256), next(256), next(256), 0);
      b.draw_textured_triangle(y[0] + 300, x[0] / 2, u[1], v[1], y[1] + 300, x[1] / 2, u[2], v[2], y[2] + 300,
                               x[2] / 2, u[0], v[0], 0, 481, page);
      b.draw_gouraud_triangle(x[0], y[0], uint16_t(c[0]), x[2], y[2], uint16_t(c[1]), x[1], y[1], uint16_t(c[2]));
    }
}

TEST(Differential, LargeAndBoundarySizedTrianglesStayExact) {
  for (int scale = 1; scale <= 2; ++scale)
    for (uint32_t seed = 31; seed <= 32; ++seed) {
      sw_set_faithful_authority(0);
      SW_EXACT.set_faithful_authority(0);
      for (int simd : {SW_SIMD_SCALAR, SW_SIMD_AVX2, SW_SIMD_AVX512}) {
        if (sw_raster_set_simd(simd) != simd) continue;
        sw_raster_set_threads(1);
        big_triangles(SW_BACKEND, seed, scale);
        const Picture fast = capture_fast();
        SW_BACKEND.set_scale(1);
        big_triangles(*SW_EXACT.backend, seed, scale);
        const Picture exact = capture_ref(SW_EXACT);
        SW_EXACT.backend->set_scale(1);
        std::string listing;
        EXPECT_EQ(compare(fast, exact, scale, &listing), 0u)
            << "scale " << scale << " seed " << seed << " simd " << simd << "\n" << listing;
      }
    }
  sw_raster_set_simd(SW_SIMD_BEST);
  sw_raster_set_threads(0);
}

// Textured quads, which the rasteriser draws at scale 1 as one draw: both
// triangles or either alone, shaded ones with some colours neutral (each
// triangle takes the source its own colours call for), over their own
// texels or CLUT (which take the triangles one at a time) and elsewhere.
void quads(const GpuRenderBackend& b, uint32_t seed) {
  s_direct_vram.assign(1024 * 512, 0);
  b.init(s_direct_vram.data());
  b.set_scale(1);
  b.wide_configure(0, 0);
  b.set_texture_filter(0);
  raster_direct_stream(b, seed, 0);  // textures only
  b.set_draw_area(0, 0, 1023, 511);
  Lcg next{uint32_t(seed)};
  for (int k = 0; k < 120; ++k) {
    GrTexQuad q{};
    const int page_x = 8 + 2 * next(3), size = 3 + next(k % 7 == 0 ? 120 : 40);
    // Over the texture page, over the CLUT rows, or anywhere.
    const int where = k % 3;
    const int cx = where == 0 ? 64 * page_x + next(120) : where == 1 ? next(200) : next(1024);
    const int cy = where == 0 ? next(200) : where == 1 ? 470 + next(30) : next(512);
    const bool neutral_part = next(2);
    // Over the page, 15-bit texels a pixel or two from where they land:
    // later pixels read what earlier ones wrote.
    const int du = next(5) - 2, dv = next(5) - 2;
    for (int i = 0; i < 4; ++i) {
      q.x[i] = cx + next(size) - size / 2;
      q.y[i] = cy + next(size) - size / 2;
      q.u[i] = where == 0 ? (q.x[i] - 64 * page_x + du) & 255 : next(256);
      q.v[i] = where == 0 ? (q.y[i] + dv) & 255 : next(256);
      q.c[i] = neutral_part && i < 3 ? 0x808080u : uint32_t(next(1 << 24));
    }
    q.clut_x = uint16_t(16 * next(8));
    q.clut_y = uint16_t(480 + next(8));
    q.texpage = uint16_t(page_x | (where == 0 ? 2 : next(3)) << 7);
    q.shaded = next(3) != 0;
    q.raw = next(5) == 0;
    q.draw[0] = k % 5 != 1;
    q.draw[1] = k % 5 != 2;
    b.set_semi_transparency(next(2), next(4));
    b.set_mask_bits(next(4) == 0, next(4) == 0);
    b.set_color_modulation(next(2) ? 128 : next(256), 128, next(2) ? 128 : next(256), next(6) == 0);
    if (b.draw_textured_quad) {
      b.draw_textured_quad(&q);
      continue;
    }
    static const int tri[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < 2; ++t) {
      if (!q.draw[t]) continue;
      const int a = tri[t][0], m = tri[t][1], c = tri[t][2];
      if (q.shaded)
        b.draw_shaded_textured_triangle(q.x[a], q.y[a], q.u[a], q.v[a], q.c[a], q.x[m], q.y[m], q.u[m], q.v[m],
                                        q.c[m], q.x[c], q.y[c], q.u[c], q.v[c], q.c[c], q.clut_x, q.clut_y,
                                        q.texpage, q.raw);
      else
        b.draw_textured_triangle(q.x[a], q.y[a], q.u[a], q.v[a], q.x[m], q.y[m], q.u[m], q.v[m], q.x[c], q.y[c],
                                 q.u[c], q.v[c], q.clut_x, q.clut_y, q.texpage);
    }
  }
}

// Runs check(simd) at every SIMD level this machine has, on one thread,
// both rasterisers out of faithful mode.
template <class F>
void at_each_simd_level(F check) {
  sw_set_faithful_authority(0);
  SW_EXACT.set_faithful_authority(0);
  for (int simd : {SW_SIMD_SCALAR, SW_SIMD_SSE41, SW_SIMD_AVX2, SW_SIMD_AVX512}) {
    if (sw_raster_set_simd(simd) != simd) continue;
    sw_raster_set_threads(1);
    check(simd);
    if (simd == SW_SIMD_AVX512) {
      // The level's other form too: gathering where this processor loads
      // a gather's lanes one by one, or the reverse.
      sw_avx512_lane_loads(!sw_avx512_lane_loads(-1));
      check(simd);
      sw_avx512_lane_loads(-1);
    }
  }
  sw_raster_set_simd(SW_SIMD_BEST);
  sw_raster_set_threads(0);
}

// draw(b, scale) on the fast rasteriser and on the exact one at each
// scale leaves the same bytes.
void expect_fast_equals_exact(void (*draw)(const GpuRenderBackend&, int), std::initializer_list<int> scales,
                              int simd) {
  for (int scale : scales) {
    draw(SW_BACKEND, scale);
    const Picture fast = capture_fast();
    SW_BACKEND.set_scale(1);
    draw(*SW_EXACT.backend, scale);
    const Picture exact = capture_ref(SW_EXACT);
    SW_EXACT.backend->set_scale(1);
    std::string listing;
    EXPECT_EQ(compare(fast, exact, scale, &listing), 0u) << "scale " << scale << " simd " << simd << "\n" << listing;
  }
}

TEST(Differential, QuadsDrawnAsOneEqualTheirTwoTriangles) {
  at_each_simd_level([](int simd) {
    for (uint32_t seed = 41; seed <= 43; ++seed) {
      quads(SW_BACKEND, seed);
      const Picture fast = capture_fast();
      quads(*SW_EXACT.backend, seed);
      const Picture exact = capture_ref(SW_EXACT);
      std::string listing;
      EXPECT_EQ(compare(fast, exact, 1, &listing), 0u) << "simd " << simd << " seed " << seed << "\n" << listing;
    }
  });
}

// Gouraud spans either side of 2048 pixels, where the AVX2 spans trade
// their 32-bit reciprocal step for the 64-bit one, and far wider, on the
// scale-4 shadow: long thin triangles whose rows are all about as wide.
void wide_gouraud(const GpuRenderBackend& b, uint32_t seed) {
  s_direct_vram.assign(1024 * 512, 0);
  b.init(s_direct_vram.data());
  b.set_scale(4);
  b.wide_configure(0, 0);
  b.set_draw_area(0, 0, 1023, 511);
  Lcg next{uint32_t(seed)};
  // Shadow widths 4 w: 2040 .. 2060 and 3600 .. 4000.
  const int widths[] = {510, 511, 512, 513, 514, 515, 900, 950, 1000};
  for (int w : widths)
    for (int k = 0; k < 2; ++k) {
      const int x = next(1024 - w), y = next(480);
      b.set_semi_transparency(k, next(4));
      b.draw_gouraud_triangle(x, y, uint16_t(next(0x8000)), x + w, y + 1 + next(3), uint16_t(next(0x8000)),
                              x + next(8), y + 24 + next(8), uint16_t(next(0x8000)));
    }
}

TEST(Differential, WideGouraudSpansStayExact) {
  at_each_simd_level([](int simd) {
    wide_gouraud(SW_BACKEND, 77);
    const Picture fast = capture_fast();
    SW_BACKEND.set_scale(1);
    wide_gouraud(*SW_EXACT.backend, 77);
    const Picture exact = capture_ref(SW_EXACT);
    SW_EXACT.backend->set_scale(1);
    std::string listing;
    EXPECT_EQ(compare(fast, exact, 4, &listing), 0u) << "simd " << simd << "\n" << listing;
  });
}

// VRAM of random pixels (one in eight 0, a transparent texel) given to b
// at the scale, unfiltered, no wide surfaces; next goes on from the seed.
void noisy_vram(const GpuRenderBackend& b, int scale, Lcg& next) {
  s_direct_vram.assign(1024 * 512, 0);
  for (uint16_t& px : s_direct_vram) px = uint16_t(next(8) == 0 ? 0 : next(0x10000));
  b.init(s_direct_vram.data());
  b.set_scale(scale);
  b.wide_configure(0, 0);
  b.set_texture_filter(0);
}

// A triangle's vertex colours and texel coordinates (below 200), vertex
// by vertex.
void random_attrs(Lcg& next, uint32_t* c, int* u, int* v) {
  for (int i = 0; i < 3; ++i) {
    c[i] = uint32_t(next(1 << 24));
    u[i] = next(200);
    v[i] = next(200);
  }
}

// Triangles whose rows are four pixels or fewer, which the AVX2 kernels
// draw two rows to a step: against the row ends of VRAM and the shadow
// (where a step works on a copy), with blending and the mask bits, and
// Gouraud rows clipped to the last pixels of spans wider than 2048 (which
// take the one-row step).
void short_rows(const GpuRenderBackend& b, int scale) {
  Lcg next{uint32_t(2024)};
  noisy_vram(b, scale, next);
  b.set_draw_area(0, 0, 1023, 511);
  const uint16_t page4 = 8, page8 = 10 | 1 << 7;
  for (int i = 0; i < 160; ++i) {
    b.set_semi_transparency(next(3) == 0, next(4));
    b.set_mask_bits(next(4) == 0, next(4) == 0);
    const uint32_t c0 = uint32_t(next(1 << 24)), c1 = uint32_t(next(1 << 24)), c2 = uint32_t(next(1 << 24));
    // At the right edge: rows end 0-5 pixels before the end of the row.
    const int x = 1017 + next(4), y = next(480), w = 1 + next(4), h = 2 + next(12);
    const uint16_t page = next(2) ? page4 : page8;
    b.draw_shaded_textured_triangle(x, y, next(200), next(200), c0, x + w, y + next(3), next(200), next(200), c1,
                                    x + next(2), y + h, next(200), next(200), c2, 0, 480, page, 0);
    b.draw_gouraud_triangle(x + w, y, uint16_t(c0), x, y + h / 2, uint16_t(c1), x + w - 1, y + h, uint16_t(c2));
    // A triangle whose rows (more than 2048 wide on the scale-4 shadow) the
    // drawing area's right edge cuts to their last few pixels.
    if (i % 2 == 0) {
      b.set_draw_area(0, 0, 0, 511);
      b.draw_gouraud_triangle(-600 - next(300), y, uint16_t(c0), 1 + next(3), y, uint16_t(c1), 1, y + 4 + next(8),
                              uint16_t(c2));
      b.set_draw_area(0, 0, 1023, 511);
    }
  }
  b.set_mask_bits(0, 0);
}

TEST(Differential, ShortRowsInPairsDrawTheSameBytes) {
  sw_set_faithful_authority(0);
  for (int scale : {1, 2, 4}) {
    Picture base;
    for (int simd : {SW_SIMD_SCALAR, SW_SIMD_SSE41, SW_SIMD_AVX2, SW_SIMD_AVX512}) {
      if (sw_raster_set_simd(simd) != simd) continue;
      sw_raster_set_threads(1);
      short_rows(SW_BACKEND, scale);
      const Picture p = capture_fast();
      SW_BACKEND.set_scale(1);
      if (simd == SW_SIMD_SCALAR) {
        base = p;
        continue;
      }
      std::string listing;
      EXPECT_EQ(compare(p, base, scale, &listing), 0u) << "scale " << scale << " simd " << simd << "\n" << listing;
    }
  }
  sw_raster_set_simd(SW_SIMD_BEST);
  sw_raster_set_threads(0);
}

// Two consecutive rows of a + b <= 8 pixels, in every split 1 + 1 .. 7 + 1:
// the AVX2 kernels may give both rows one step of eight lanes, each row's
// pixels read and written as a window of its own row; then some rows of 5
// to 24 pixels, which the AVX-512 kernels take 16 lanes a step under
// masks. The rows lie where such a window stays inside its row and where
// it would leave it (rows that begin at column 0, rows that end at the
// last column of the last rows of the surface, under ASan a read past its
// end), and every row is cut by the drawing area (spans that start or end
// inside it). Flat-topped triangles two rows high whose edges step by
// whole pixels have rows whose ends are known exactly: the drawing area's
// left or right edge leaves a and b pixels of them.
void paired_rows(const GpuRenderBackend& b, int scale) {
  Lcg next{uint32_t(2026)};
  noisy_vram(b, scale, next);
  const uint16_t pages[] = {8, 10 | 1 << 7, 12 | 2 << 7};
  int y = 0;
  auto rows = [&](int na, int nb) {
    for (int where = 0; where < 5; ++where) {
      // 0: cut on the left, inside the row; 1: cut on the left at column
      // 0; 2: cut on the right, inside the row; 3: cut on the right at the
      // last column; 4: the first row cut on the left, well inside the
      // row, the second ending at the last column (rows half as wide as
      // the first row before its cut, so when na < 2 nb).
      if (where == 4 && na >= 2 * nb) continue;
      const int edge = where == 1 ? 0 : where == 3 ? 1023 : 300 + next(400);
      // Rows that end at the last column lie at the bottom of the surface:
      // a window past the row's end would leave it.
      const int yy = where >= 3 ? 510 : y;
      y = (y + 3) % 160;
      int x[3], yv[3] = {yy, yy, yy + 2};
      if (where < 2) {
        // Rows end at edge + na and edge + nb; the drawing area starts at edge.
        x[0] = edge + na - 40;
        x[1] = edge + na;
        x[2] = x[1] + 2 * (nb - na);
        b.set_draw_area(edge, 0, 1023, 511);
      } else if (where < 4) {
        // Rows start at edge + 1 - na and edge + 1 - nb; the area ends at edge.
        x[0] = edge + 1 - na;
        x[1] = x[0] + 40;
        x[2] = x[0] + 2 * (na - nb);
        b.set_draw_area(0, 0, edge, 511);
      } else {
        // The first row is [x[1] - 2 nb, x[1]), cut to its last na pixels;
        // the second is [1024 - nb, 1024).
        x[1] = 1015 - nb + na;
        x[0] = x[1] - 2 * nb;
        x[2] = 2048 - x[1];
        b.set_draw_area(x[1] - na, 0, 1023, 511);
      }
      b.set_semi_transparency(next(3) == 0, next(4));
      b.set_mask_bits(next(4) == 0, next(4) == 0);
      const uint16_t page = pages[next(3)];
      uint32_t c[3];
      int u[3], v[3];
      random_attrs(next, c, u, v);
      // The vertices in a turning order of their own each time.
      const int o = next(3), i0 = o, i1 = (o + 1) % 3, i2 = (o + 2) % 3;
      b.draw_shaded_textured_triangle(x[i0], yv[i0], u[i0], v[i0], c[i0], x[i1], yv[i1], u[i1], v[i1], c[i1],
                                      x[i2], yv[i2], u[i2], v[i2], c[i2], 0, 480, page, 0);
      const int dt = where >= 3 ? 0 : 160, dg = where >= 3 ? 0 : 320;
      b.draw_textured_triangle(x[i0], yv[i0] + dt, u[i0], v[i0], x[i1], yv[i1] + dt, u[i1], v[i1], x[i2],
                               yv[i2] + dt, u[i2], v[i2], 0, 481, page);
      b.draw_gouraud_triangle(x[i0], yv[i0] + dg, uint16_t(c[i0]), x[i1], yv[i1] + dg, uint16_t(c[i1]), x[i2],
                              yv[i2] + dg, uint16_t(c[i2]));
    }
  };
  for (int na = 1; na <= 7; ++na)
    for (int nb = 1; na + nb <= 8; ++nb) rows(na, nb);
  const int longer[][2] = {{5, 12}, {8, 8}, {9, 3}, {12, 16}, {16, 16}, {17, 9}, {24, 20}};
  for (const auto& r : longer) rows(r[0], r[1]);
  b.set_draw_area(0, 0, 1023, 511);
  b.set_mask_bits(0, 0);
}

TEST(Differential, RowsSharingAStepInEverySplitStayExact) {
  at_each_simd_level([](int simd) { expect_fast_equals_exact(paired_rows, {1, 2}, simd); });
}

// Textured triangles too large for the narrow set-up, of 4-bit, 8-bit and
// 15-bit texels, plain and shaded, over VRAM whose pixels have the mask bit set
// one time in two: the mask test, every blend mode and rows ending at
// every lane of a step.
void wide_textured(const GpuRenderBackend& b, int scale) {
  Lcg next{uint32_t(5077)};
  noisy_vram(b, scale, next);
  b.set_draw_area(0, 0, 1023, 511);
  const uint16_t pages[3] = {8, 10 | 1 << 7, 12 | 2 << 7};
  for (int i = 0; i < 48; ++i) {
    b.set_semi_transparency(next(3) == 0, next(4));
    b.set_mask_bits(next(2) == 0, next(2) == 0);
    const int x = next(900), y = next(400), w = 50 + next(70), h = 50 + next(60);
    const uint16_t page = pages[next(3)];
    const uint32_t c0 = uint32_t(next(1 << 24)), c1 = uint32_t(next(1 << 24)), c2 = uint32_t(next(1 << 24));
    const int xm = x + next(w), ym = y + h / 4 + next(h / 2);
    if (i % 2)
      b.draw_shaded_textured_triangle(x, y, next(256), next(256), c0, x + w, ym, next(256), next(256), c1, xm, y + h,
                                      next(256), next(256), c2, 0, 480, page, 0);
    else
      b.draw_textured_triangle(x, y, next(256), next(256), x + w, ym, next(256), next(256), xm, y + h, next(256),
                               next(256), 0, 481, page);
  }
  b.set_mask_bits(0, 0);
}

TEST(Differential, WideTexturedSpansStayExact) {
  at_each_simd_level([](int simd) { expect_fast_equals_exact(wide_textured, {1, 2}, simd); });
}

// Small triangles whose middle vertex lies one row above, on and one row
// below the edges of the workers' bands (16 shadow rows) and of the
// drawing area: the rows are walked across the middle vertex in one pass,
// so a run of a band's rows may start or end in either half or at the
// middle row itself, and a clipped triangle may keep only one half.
void middle_rows(const GpuRenderBackend& b, int scale) {
  s_direct_vram.assign(1024 * 512, 0);
  Lcg next{uint32_t(4099)};
  for (uint16_t& px : s_direct_vram) px = uint16_t(next(0x10000));
  b.init(s_direct_vram.data());
  b.set_scale(scale);
  b.wide_configure(0, 0);
  b.set_texture_filter(0);
  const uint16_t page4 = 8, page8 = 10 | 1 << 7;
  for (int i = 0; i < 240; ++i) {
    const int x = 8 + next(980), ym = 8 * (2 + next(56)) + next(3) - 1;
    const int ytop = ym - 1 - next(7), ybot = ym + 1 + next(7);
    // Every third triangle loses its lower or upper rows to the drawing
    // area, cut at the middle row or one row either side.
    const int cut = next(3) == 0 ? ym - 1 + next(3) : -1;
    if (cut < 0)
      b.set_draw_area(0, 0, 1023, 511);
    else if (next(2))
      b.set_draw_area(0, 0, 1023, cut);
    else
      b.set_draw_area(0, cut, 1023, 511);
    b.set_semi_transparency(next(4) == 0, next(4));
    const int xm = x + next(13) - 6, xt = x + next(9) - 4, xb = x + next(9) - 4;
    const uint32_t c0 = uint32_t(next(1 << 24)), c1 = uint32_t(next(1 << 24)), c2 = uint32_t(next(1 << 24));
    switch (i % 3) {
      case 0:
        b.draw_shaded_textured_triangle(xt, ytop, next(200), next(200), c0, xm, ym, next(200), next(200), c1, xb,
                                        ybot, next(200), next(200), c2, 0, 480, next(2) ? page4 : page8, 0);
        break;
      case 1:
        b.draw_gouraud_triangle(xt, ytop, uint16_t(c0), xm, ym, uint16_t(c1), xb, ybot, uint16_t(c2));
        break;
      default:
        b.draw_flat_triangle(xt, ytop, xm, ym, xb, ybot, uint16_t(c0));
        break;
    }
  }
  b.set_draw_area(0, 0, 1023, 511);
}

TEST(Differential, TrianglesAcrossBandAndClipEdgesAtTheirMiddleRow) {
  sw_set_faithful_authority(0);
  SW_EXACT.set_faithful_authority(0);
  const Setting settings[] = {{SW_SIMD_SCALAR, 1}, {SW_SIMD_SSE41, 1},  {SW_SIMD_AVX2, 1},   {SW_SIMD_AVX2, 2},
                              {SW_SIMD_AVX2, 3},   {SW_SIMD_AVX512, 1}, {SW_SIMD_AVX512, 3}, {SW_SIMD_SCALAR, 3}};
  for (int scale : {1, 2, 4}) {
    // Against the kept rasteriser: a fault in the row walk shared by every
    // level shows too.
    middle_rows(*SW_EXACT.backend, scale);
    const Picture base = capture_ref(SW_EXACT);
    SW_EXACT.backend->set_scale(1);
    for (const Setting& st : settings) {
      if (sw_raster_set_simd(st.simd) != st.simd) continue;
      sw_raster_set_threads(st.threads);
      middle_rows(SW_BACKEND, scale);
      const Picture p = capture_fast();
      SW_BACKEND.set_scale(1);
      std::string listing;
      EXPECT_EQ(compare(p, base, scale, &listing), 0u)
          << "scale " << scale << " simd " << st.simd << " threads " << st.threads << "\n" << listing;
    }
  }
  sw_raster_set_simd(SW_SIMD_BEST);
  sw_raster_set_threads(0);
}

// Slivers: the middle vertex at most a pixel off the long edge, in both
// turning orders, so the rounded ends of the long and the short edge meet,
// touch or change sides within a half (the long edge left of the short one
// on some rows and right of it on others), and wider triangles whose long
// edge keeps one side; inside the drawing area, so the kernels may take a
// half's side once for all its rows, and some cut by it.
void slivers(const GpuRenderBackend& b, int scale) {
  Lcg next{uint32_t(1650)};
  noisy_vram(b, scale, next);
  const uint16_t page4 = 8, page8 = 10 | 1 << 7;
  for (int i = 0; i < 360; ++i) {
    if (i % 5 == 4)
      b.set_draw_area(100 + next(200), 0, 300 + next(200), 511);
    else
      b.set_draw_area(0, 0, 1023, 511);
    const int x0 = 8 + next(440), y0 = next(380);
    const int dx = next(81) - 40, dy = 2 + next(60), t = 1 + next(dy - 1);
    // Every fourth a triangle, not a sliver: its middle vertex 2-12 pixels
    // to either side.
    const int off = i % 4 == 3 ? (2 + next(11)) * (next(2) ? 1 : -1) : next(3) - 1;
    int x[3] = {x0, x0 + dx * t / dy + off, x0 + dx}, yv[3] = {y0, y0 + t, y0 + dy};
    if (next(2)) {
      std::swap(x[0], x[2]);
      std::swap(yv[0], yv[2]);
    }
    uint32_t c[3];
    int u[3], v[3];
    random_attrs(next, c, u, v);
    switch (i % 3) {
      case 0:
        b.draw_shaded_textured_triangle(x[0], yv[0], u[0], v[0], c[0], x[1], yv[1], u[1], v[1], c[1], x[2], yv[2],
                                        u[2], v[2], c[2], 0, 480, next(2) ? page4 : page8, 0);
        break;
      case 1:
        b.draw_textured_triangle(x[0], yv[0], u[0], v[0], x[1], yv[1], u[1], v[1], x[2], yv[2], u[2], v[2], 0, 480,
                                 next(2) ? page4 : page8);
        break;
      default:
        b.draw_gouraud_triangle(x[0], yv[0], uint16_t(c[0]), x[1], yv[1], uint16_t(c[1]), x[2], yv[2],
                                uint16_t(c[2]));
        break;
    }
  }
  b.set_draw_area(0, 0, 1023, 511);
}

TEST(Differential, SliversWhoseEdgesChangeSidesStayExact) {
  at_each_simd_level([](int simd) { expect_fast_equals_exact(slivers, {1, 4}, simd); });
}

// Textured triangles, quads and sprites drawn first with the drawing area
// clear of their page and CLUT, then with the area moved over them and
// drawn over their own texels (at every depth the texels three VRAM columns
// left of where they land) or CLUT row: each later pixel reads what an
// earlier one wrote, so the draws over their own texels must read them as
// they go, whatever the draws before with the same page and CLUT could skip.
void area_moves_over_the_page(const GpuRenderBackend& b, int scale) {
  Lcg next{uint32_t(2077)};
  noisy_vram(b, scale, next);
  struct Page {
    uint16_t texpage;
    int x;             // its first VRAM column
    int texels_per_x;  // texels a VRAM column
  };
  const Page pages[3] = {{9 | 2 << 7, 576, 1}, {10 | 1 << 7, 640, 2}, {12, 768, 4}};
  for (int i = 0; i < 90; ++i) {
    const Page& pg = pages[i % 3];
    const bool on_clut = i % 9 == 8;
    const uint16_t clut_y = uint16_t(on_clut ? 300 + next(40) : 480);
    uint32_t c[4];
    for (uint32_t& ck : c) ck = next(2) ? 0x808080u : uint32_t(next(1 << 24));
    // Clear of the page (columns 576 on) and of the CLUT rows.
    b.set_draw_area(0, 0, 500, 250);
    const int ax = next(450), ay = next(200);
    if (i % 4 == 3)
      b.draw_textured_rect(ax, ay, 4 + next(40), 4 + next(40), next(256), next(256), 0, clut_y, pg.texpage);
    else
      b.draw_shaded_textured_triangle(ax, ay, next(256), next(256), c[0], ax + 5 + next(40), ay + next(40),
                                      next(256), next(256), c[1], ax + next(40), ay + 5 + next(40), next(256),
                                      next(256), c[2], 0, clut_y, pg.texpage, 0);
    b.set_draw_area(0, 0, 1023, 511);
    // Over the page's first rows, or over the CLUT row at (0, clut_y).
    const int x0 = on_clut ? 4 + next(200) : pg.x + 8 + next(24), y0 = on_clut ? clut_y - 3 : next(200);
    int x[4], y[4], u[4], v[4];
    for (int k = 0; k < 4; ++k) {
      x[k] = x0 + (k & 1 ? 12 + next(10) : next(3));
      y[k] = y0 + (k & 2 ? 8 + next(10) : next(3));
      u[k] = on_clut ? next(256) : ((x[k] - pg.x - 3) * pg.texels_per_x) & 255;
      v[k] = on_clut ? next(256) : y[k] & 255;
    }
    b.set_color_modulation(next(2) ? 128 : next(256), 128, 128, 0);
    if (i % 4 == 3) {  // a sprite, its texels as the quad's
      b.draw_textured_rect(x[0], y[0], 12 + next(20), 8, u[0], v[0], 0, clut_y, pg.texpage);
      continue;
    }
    const bool shaded = next(2);
    if (i % 2 && b.draw_textured_quad) {
      GrTexQuad q{};
      for (int k = 0; k < 4; ++k) {
        q.x[k] = x[k];
        q.y[k] = y[k];
        q.u[k] = u[k];
        q.v[k] = v[k];
        q.c[k] = c[k];
      }
      q.clut_y = clut_y;
      q.texpage = pg.texpage;
      q.shaded = shaded;
      q.draw[0] = q.draw[1] = 1;
      b.draw_textured_quad(&q);
      continue;
    }
    // A quad's triangles, or (even i) the first alone.
    static const int tri[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < 1 + i % 2; ++t) {
      const int p = tri[t][0], m = tri[t][1], e = tri[t][2];
      if (shaded)
        b.draw_shaded_textured_triangle(x[p], y[p], u[p], v[p], c[p], x[m], y[m], u[m], v[m], c[m], x[e], y[e], u[e],
                                        v[e], c[e], 0, clut_y, pg.texpage, 0);
      else
        b.draw_textured_triangle(x[p], y[p], u[p], v[p], x[m], y[m], u[m], v[m], x[e], y[e], u[e], v[e], 0, clut_y,
                                 pg.texpage);
    }
  }
  b.set_draw_area(0, 0, 1023, 511);
}

TEST(Differential, DrawsOverTheirOwnTexelsAfterTheAreaMovesOverThem) {
  at_each_simd_level([](int simd) { expect_fast_equals_exact(area_moves_over_the_page, {1, 2}, simd); });
}

// Sprites at scale 1, where the row kernels take them straight from the
// draw: every texel alignment in its VRAM word and widths around the
// 8- and 16-texel steps, texel rows that wrap at the page's 256 rows or
// not, flips, texture windows, the mask bits, every blend mode, the screen's
// right edge, modulation by a colour (modulated as the 16 CLUT entries
// are taken), raw and neutral, and sprites drawn over their own CLUT.
void sprite_sweep(const GpuRenderBackend& b) {
  s_direct_vram.assign(1024 * 512, 0);
  b.init(s_direct_vram.data());
  b.set_scale(1);
  b.wide_configure(0, 0);
  b.set_texture_filter(0);
  std::vector<uint16_t> texels(256 * 256);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint16_t(i * 0x9E37u ^ (i >> 7) * 0x2F1u);
  b.vram_transfer_in(512, 0, 64, 256, texels.data());   // 4-bit page 8
  b.vram_transfer_in(640, 256, 128, 256, texels.data() + 7);  // 8-bit page 26
  for (size_t k = 0; k < 256; ++k) texels[k] = uint16_t(k % 5 == 0 ? (k % 10 ? 0x8000 : 0) : k * 0x0843u);
  b.vram_transfer_in(0, 480, 256, 1, texels.data());
  b.vram_transfer_in(300, 300, 16, 1, texels.data());  // a CLUT that sprites below draw over
  Lcg next{uint32_t(777)};
  b.set_draw_area(0, 0, 1023, 511);
  int n = 0;
  for (int blend = 0; blend < 5; ++blend)
    for (int u = 0; u < 8; ++u)
      for (int w : {1, 7, 8, 9, 15, 16, 17, 24, 31, 33}) {
        b.set_semi_transparency(blend > 0, blend > 0 ? blend - 1 : 0);
        b.set_mask_bits(n % 7 == 0, n % 5 == 0);
        b.set_texture_window(n % 11 == 0 ? 0x1084u : 0);
        const int m = n % 4;
        b.set_color_modulation(m == 0 ? 128 : next(256), m == 0 ? 128 : next(256), m == 0 ? 128 : next(256), m == 1);
        const int h = 1 + next(24), v = n % 3 == 0 ? 250 + next(6) : next(256);
        const uint16_t flips = n % 6 == 0 ? uint16_t(next(4) << 12) : 0;
        // Mostly 4-bit; some near the right edge and some over the CLUT.
        const int depth = n % 9 == 0 ? 1 : 0;
        const uint16_t page = uint16_t(depth ? 26 | 1 << 7 : 8);
        int x = 8 + next(900), y = next(480);
        if (n % 13 == 0) x = 1024 - w + next(4);
        if (n % 17 == 0) {
          x = 296 + next(8);
          y = 300 - next(h);
        }
        b.draw_textured_rect(x, y, w, h, u + 8 * next(30), v, n % 17 == 0 ? 300 : 0, n % 17 == 0 ? 300 : 480,
                             uint16_t(page | flips));
        ++n;
      }
  b.set_mask_bits(0, 0);
  b.set_texture_window(0);
}

TEST(Differential, SpritesOfEveryAlignmentDrawTheSameBytes) {
  sw_set_faithful_authority(0);
  SW_EXACT.set_faithful_authority(0);
  sprite_sweep(*SW_EXACT.backend);
  const Picture exact = capture_ref(SW_EXACT);
  for (int simd : {SW_SIMD_SCALAR, SW_SIMD_SSE41, SW_SIMD_AVX2, SW_SIMD_AVX512}) {
    if (sw_raster_set_simd(simd) != simd) continue;
    sw_raster_set_threads(1);
    sprite_sweep(SW_BACKEND);
    const Picture p = capture_fast();
    std::string listing;
    EXPECT_EQ(compare(p, exact, 1, &listing), 0u) << "simd " << simd << " against the reference\n" << listing;
  }
  sw_raster_set_simd(SW_SIMD_BEST);
  sw_raster_set_threads(0);
}

// Sprites of many colours each take a CLUT table of their own, so the
// tables go round their whole store several times (while the workers are
// still drawing, with a shadow), and a table in use all along (the
// triangles') is carried forward; CLUT rewrites in between drop what was
// built from them. palette 0: every sprite a colour of its own; else
// small triangles (which, unlike sprites, take tables modulated by their
// colour) go round that many colours, each table asked for again only
// after its slot has been taken by newer ones.
Picture many_colour_sprites(const GpuRenderBackend& b, int scale, int threads, int palette) {
  if (&b == &SW_BACKEND) {
    sw_raster_set_threads(threads);
    sw_set_faithful_authority(0);
  }
  s_direct_vram.assign(1024 * 512, 0);
  b.init(s_direct_vram.data());
  b.set_scale(scale);
  b.wide_configure(0, 0);
  b.set_texture_filter(0);
  std::vector<uint16_t> texels(64 * 64), clut(16);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint16_t(i * 0x9E37u + (i >> 6) * 0x3u);
  b.vram_transfer_in(512, 0, 64, 64, texels.data());
  b.set_draw_area(0, 0, 511, 255);
  Lcg next{uint32_t(12345)};
  for (int i = 0; i < 3000; ++i) {
    if (i % 700 == 0) {
      for (int k = 0; k < 16; ++k) clut[size_t(k)] = uint16_t(k ? (k * 0x0843u + uint32_t(i)) & 0x7FFF : 0);
      b.vram_transfer_in(0, 480, 16, 1, clut.data());
    }
    b.set_semi_transparency(i % 5 == 0, i % 4);
    if (palette) {
      const int c = i % palette, x = next(480), y = next(230), u = next(192), v = next(192);
      b.set_color_modulation(40 + c, 200 - c, 7 * c & 255, 0);
      b.draw_textured_triangle(x, y, u, v, x + 12, y + 3, u + 20, v + 4, x + 4, y + 10, u + 6, v + 25, 0, 480, 8);
    } else {
      b.set_color_modulation(next(256), next(256), next(256), 0);
      b.draw_textured_rect(next(480), next(240), 8 + next(16), 8 + next(16), next(192), next(192), 0, 480, 8);
    }
    if (i % 8 == 0) {
      b.set_color_modulation(128, 128, 128, 0);
      const int x = next(460), y = next(220);
      b.draw_textured_triangle(x, y, 0, 0, x + 40, y + 5, 200, 10, x + 10, y + 30, 30, 220, 0, 480, 8);
    }
  }
  Picture p = &b == &SW_BACKEND ? capture_fast() : capture_ref(SW_EXACT);
  b.set_scale(1);
  return p;
}

TEST(Differential, ClutTablesGoRoundWhileWorkersDraw) {
  const Picture base = many_colour_sprites(SW_BACKEND, 2, 1, 0);
  for (int threads : {3, 8}) {
    const Picture p = many_colour_sprites(SW_BACKEND, 2, threads, 0);
    std::string listing;
    EXPECT_EQ(compare(p, base, 2, &listing), 0u) << threads << " workers against one thread\n" << listing;
  }
  sw_raster_set_threads(0);
}

// At scale 1 the tables go round a short ring: a colour whose table's slot
// has since been taken builds it again.
TEST(Differential, ClutTablesGoRoundAtScaleOne) {
  SW_EXACT.set_faithful_authority(0);
  for (int palette : {0, 80, 200}) {
    const Picture exact = many_colour_sprites(*SW_EXACT.backend, 1, 1, palette);
    const Picture p = many_colour_sprites(SW_BACKEND, 1, 1, palette);
    std::string listing;
    EXPECT_EQ(compare(p, exact, 1, &listing), 0u) << "palette " << palette << " against the reference\n" << listing;
  }
  sw_raster_set_threads(0);
}

TEST(Differential, BandedWorkersUnderThreadSanitizer) {
  const char* argv[] = {RASTER_BANDS_TSAN, nullptr};
  PlatProcessOptions opt;
  opt.timeout_ms = 300000;
  PlatProcessResult res;
  char err[256] = "";
  ASSERT_EQ(plat_process_run(argv, opt, res, err, sizeof err), 0) << err;
  EXPECT_EQ(res.exit_code, 0) << res.output;
  EXPECT_EQ(res.output.find("ThreadSanitizer"), std::string::npos) << res.output;
  EXPECT_NE(res.output.find("same"), std::string::npos) << res.output;
}

}  // namespace
