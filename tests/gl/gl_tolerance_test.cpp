// GL against the software rasteriser where the two step differently and
// agree within a bound: triangle coverage near edges (GL samples each pixel
// at +1/64 of its corner, the software walks biased 32.32 edges), Gouraud
// colour (the software truncates at each edge and again across the span),
// affine texel coordinates on a probe texture whose texel is its own (u, v),
// and lines (both end pixels drawn, every pixel within one pixel of the
// software's). Triangle coverage is also the same at scales 2 and 4 as at 1.
// Each seed draws one primitive in each 64 x 64 cell of VRAM.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gl/gl_parity.h"

namespace {

using namespace gp0w;

enum : int { kCell = 64, kCols = 16, kRows = 8 };

struct Tri {
  int x[3], y[3], u[3], v[3];
  uint32_t c[3];
};

// A triangle inside cell i (a margin of 2 pixels), not degenerate.
Tri random_tri(TestRng& r, int i) {
  const int cx = (i % kCols) * kCell, cy = (i / kCols) * kCell;
  Tri t{};
  for (;;) {
    for (int k = 0; k < 3; ++k) {
      t.x[k] = cx + r.range(2, kCell - 3);
      t.y[k] = cy + r.range(2, kCell - 3);
      t.u[k] = r.below(128);
      t.v[k] = r.below(128);
      t.c[k] = r.next() & 0xFFFFFF;
    }
    const long a = long(t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - long(t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
    if (std::labs(a) > 40) return t;
  }
}

// Whether the GL sample of pixel (px, py) lies within the bound of an
// edge: (1/32) x max(1, |dx/dy|) across x, or 1/32 across y for a level one.
bool near_edge(int px, int py, const Tri& t) {
  const double sx = px + 1.0 / 64, sy = py + 1.0 / 64;
  for (int e = 0; e < 3; ++e) {
    const double xa = t.x[e], ya = t.y[e], xb = t.x[(e + 1) % 3], yb = t.y[(e + 1) % 3];
    if (ya == yb) {
      if (std::fabs(sy - ya) <= 1.0 / 32 && sx >= std::min(xa, xb) - 1 && sx <= std::max(xa, xb) + 1) return true;
      continue;
    }
    if (sy < std::min(ya, yb) - 1.0 / 32 || sy > std::max(ya, yb) + 1.0 / 32) continue;
    const double xe = xa + (sy - ya) * (xb - xa) / (yb - ya);
    if (std::fabs(sx - xe) <= std::max(1.0, std::fabs((xb - xa) / (yb - ya))) / 32) return true;
  }
  return false;
}

// Plane gradient of one attribute over the triangle.
void gradient(const Tri& t, const double a[3], double* gx, double* gy) {
  const double d = double(t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - double(t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
  *gx = ((a[1] - a[0]) * (t.y[2] - t.y[0]) - (a[2] - a[0]) * (t.y[1] - t.y[0])) / d;
  *gy = ((a[2] - a[0]) * (t.x[1] - t.x[0]) - (a[1] - a[0]) * (t.x[2] - t.x[0])) / d;
}

class GlTolerance : public GlParityTest {
 protected:
  void SetUp() override {
    GlParityTest::SetUp();
    if (HasFatalFailure()) return;
    StartDual(1);
  }
  static void flat_tri(const Tri& t, uint32_t rgb) {
    gp0({0x20000000u | rgb, xy(t.x[0], t.y[0]), xy(t.x[1], t.y[1]), xy(t.x[2], t.y[2])});
  }
};

TEST_F(GlTolerance, TriangleCoverageDiffersOnlyBesideEdges) {
  long pixels = 0, differing = 0;  // pixels of the cells, and those the two disagree on
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    glb_fill_rect(0, 0, 1024, 512, 0);
    TestRng r(seed);
    std::vector<Tri> tris;
    for (int i = 0; i < kCols * kRows; ++i) {
      tris.push_back(random_tri(r, i));
      flat_tri(tris.back(), 0xFFFFFF);
    }
    const std::vector<uint16_t> gl = PeekGl();
    const uint16_t* cpu = Cpu();
    for (int i = 0; i < kCols * kRows; ++i)
      for (int y = (i / kCols) * kCell; y < (i / kCols + 1) * kCell; ++y)
        for (int x = (i % kCols) * kCell; x < (i % kCols + 1) * kCell; ++x) {
          const bool a = cpu[y * 1024 + x] != 0, b = gl[size_t(y) * 1024 + x] != 0;
          ++pixels;
          if (a == b) continue;
          ++differing;
          EXPECT_TRUE(near_edge(x, y, tris[size_t(i)])) << "seed " << seed << " cell " << i << " pixel " << x << ","
                                                         << y << " (software " << a << ")";
        }
  }
  EXPECT_LT(double(differing) / double(pixels), 0.001) << differing << " of " << pixels;
}

TEST_F(GlTolerance, GouraudColourWithinTheGradientBound) {
  long shared = 0, outside = 0;
  double total = 0;
  for (uint32_t seed = 11; seed <= 14; ++seed) {
    glb_fill_rect(0, 0, 1024, 512, 0);
    TestRng r(seed);
    std::vector<Tri> tris;
    for (int i = 0; i < kCols * kRows; ++i) {
      Tri t = random_tri(r, i);
      for (uint32_t& c : t.c) c |= 0x080808;  // never black: black is "not covered" here
      tris.push_back(t);
      gp0({0x30000000u | t.c[0], xy(t.x[0], t.y[0]), t.c[1], xy(t.x[1], t.y[1]), t.c[2], xy(t.x[2], t.y[2])});
    }
    const std::vector<uint16_t> gl = PeekGl();
    const uint16_t* cpu = Cpu();
    for (int i = 0; i < kCols * kRows; ++i) {
      const Tri& t = tris[size_t(i)];
      double bound[3];
      for (int ch = 0; ch < 3; ++ch) {
        const double a[3] = {double((t.c[0] >> (8 * ch + 3)) & 31), double((t.c[1] >> (8 * ch + 3)) & 31),
                             double((t.c[2] >> (8 * ch + 3)) & 31)};
        double gx, gy;
        gradient(t, a, &gx, &gy);
        bound[ch] = 2 + std::fabs(gx) + std::fabs(gy);
      }
      for (int y = (i / kCols) * kCell; y < (i / kCols + 1) * kCell; ++y)
        for (int x = (i % kCols) * kCell; x < (i % kCols + 1) * kCell; ++x) {
          const uint16_t a = cpu[y * 1024 + x], b = gl[size_t(y) * 1024 + x];
          if (!a || !b) continue;
          ++shared;
          bool ok = true;
          for (int ch = 0; ch < 3; ++ch) {
            const int d = std::abs(int((a >> (5 * ch)) & 31) - int((b >> (5 * ch)) & 31));
            total += d;
            ok = ok && d <= bound[ch];
          }
          outside += !ok;
        }
    }
  }
  ASSERT_GT(shared, 10000);
  EXPECT_LE(double(outside) / double(shared), 0.001) << outside << " of " << shared;
  EXPECT_LT(total / double(3 * shared), 1.0);
}

// The probe texture: a 15-bit page at (768, 256) whose texel (u, v) holds
// u | v << 7 | bit 14, for u and v below 128.
TEST_F(GlTolerance, AffineTexelsWithinTheGradientBound) {
  std::vector<uint16_t> probe(128 * 128);
  for (int v = 0; v < 128; ++v)
    for (int u = 0; u < 128; ++u) probe[size_t(v) * 128 + u] = uint16_t(u | v << 7 | 1 << 14);
  upload(768, 256, 128, 128, probe);
  gp0({draw_mode(12, 1, 0, 2)});
  long shared = 0;
  for (uint32_t seed = 21; seed <= 24; ++seed) {
    glb_fill_rect(0, 0, 768, 512, 0);
    TestRng r(seed);
    std::vector<Tri> tris;
    for (int i = 0; i < 12 * kRows; ++i) {  // the cells left of the probe
      Tri t = random_tri(r, (i / 12) * kCols + i % 12);
      tris.push_back(t);
      gp0({0x25000000u, xy(t.x[0], t.y[0]), uv(t.u[0], t.v[0]), xy(t.x[1], t.y[1]),
           page_word(12, 1, 0, 2) << 16 | uv(t.u[1], t.v[1]), xy(t.x[2], t.y[2]), uv(t.u[2], t.v[2])});
    }
    const std::vector<uint16_t> gl = PeekGl();
    const uint16_t* cpu = Cpu();
    for (size_t k = 0; k < tris.size(); ++k) {
      const Tri& t = tris[k];
      const int cell = int(k / 12) * kCols + int(k % 12);
      const double us[3] = {double(t.u[0]), double(t.u[1]), double(t.u[2])};
      const double vs[3] = {double(t.v[0]), double(t.v[1]), double(t.v[2])};
      double ux, uy, vx, vy;
      gradient(t, us, &ux, &uy);
      gradient(t, vs, &vx, &vy);
      for (int y = (cell / kCols) * kCell; y < (cell / kCols + 1) * kCell; ++y)
        for (int x = (cell % kCols) * kCell; x < (cell % kCols + 1) * kCell; ++x) {
          const uint16_t a = cpu[y * 1024 + x], b = gl[size_t(y) * 1024 + x];
          if (!a || !b) continue;
          ++shared;
          const int du = std::abs(int(a & 127) - int(b & 127)), dv = std::abs(int((a >> 7) & 127) - int((b >> 7) & 127));
          EXPECT_LE(du, 1 + std::fabs(ux) + std::fabs(uy)) << "seed " << seed << " pixel " << x << "," << y;
          EXPECT_LE(dv, 1 + std::fabs(vx) + std::fabs(vy)) << "seed " << seed << " pixel " << x << "," << y;
        }
    }
  }
  EXPECT_GT(shared, 10000);
}

struct Line {
  int x0, y0, x1, y1;
};

Line random_line(TestRng& r, int i) {
  const int cx = (i % kCols) * kCell, cy = (i / kCols) * kCell;
  Line l{cx + r.range(2, kCell - 3), cy + r.range(2, kCell - 3), cx + r.range(2, kCell - 3),
         cy + r.range(2, kCell - 3)};
  if (i % 9 == 0) l.x1 = l.x0;   // vertical
  if (i % 9 == 1) l.y1 = l.y0;   // horizontal
  if (i % 9 == 2) l.x1 = l.x0, l.y1 = l.y0;  // a single pixel
  if (i % 9 == 3) {  // slopes of exactly +-1 and +-1/2, where GL's samples meet pixel corners
    const int k = r.range(-14, 14), m = 1 + (i / 9) % 2;
    l.x0 = cx + 32, l.y0 = cy + 32;
    l.x1 = l.x0 + 2 * k, l.y1 = l.y0 + 2 * k / m * ((i / 18) % 2 ? -1 : 1);
  }
  return l;
}

using Pixels = std::set<std::pair<int, int>>;

Pixels cell_pixels(const uint16_t* px, size_t stride, int cell) {
  Pixels out;
  for (int y = (cell / kCols) * kCell; y < (cell / kCols + 1) * kCell; ++y)
    for (int x = (cell % kCols) * kCell; x < (cell % kCols + 1) * kCell; ++x)
      if (px[size_t(y) * stride + x]) out.insert({x, y});
  return out;
}

class GlLines : public GlParityTest, public ::testing::WithParamInterface<int> {};

TEST_P(GlLines, BothEndsDrawnAndEveryPixelBesideTheSoftwaresOwn) {
  StartDual(GetParam());
  for (uint32_t seed = 31; seed <= 33; ++seed) {
    glb_fill_rect(0, 0, 1024, 512, 0);
    TestRng r(seed);
    std::vector<Line> lines;
    for (int i = 0; i < kCols * kRows; ++i) {
      lines.push_back(random_line(r, i));
      const Line& l = lines.back();
      if (i & 1)
        gp0({0x40FFFFFFu, xy(l.x0, l.y0), xy(l.x1, l.y1)});
      else
        gp0({0x50F0F0F0u, xy(l.x0, l.y0), 0x30FF30u, xy(l.x1, l.y1)});
    }
    const std::vector<uint16_t> gl = PeekGl();
    for (int i = 0; i < kCols * kRows; ++i) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " line " << i << ": (" << lines[size_t(i)].x0 << ", " << lines[size_t(i)].y0 << ") - (" << lines[size_t(i)].x1 << ", " << lines[size_t(i)].y1 << ")");
      const Line& l = lines[size_t(i)];
      const Pixels sw = cell_pixels(Cpu(), 1024, i), g = cell_pixels(gl.data(), 1024, i);
      EXPECT_TRUE(g.count({l.x0, l.y0})) << "first end pixel";
      EXPECT_TRUE(g.count({l.x1, l.y1})) << "last end pixel";
      EXPECT_EQ(g.size(), sw.size());
      for (const auto& p : g) {
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx) near = sw.count({p.first + dx, p.second + dy}) != 0;
        EXPECT_TRUE(near) << p.first << "," << p.second;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlLines, ::testing::Values(1, 2, 4));

// Coverage is decided by the top-left sample of each S x S block, which is
// the sample scale 1 takes: the packed copies agree exactly.
class GlScaleCoverage : public GlParityTest {};

TEST_F(GlScaleCoverage, TrianglesCoverTheSamePixelsAtEveryScale) {
  std::vector<uint16_t> at1;
  for (int scale : {1, 2, 4}) {
    SCOPED_TRACE(scale);
    StartDual(scale);
    if (HasFatalFailure()) return;
    glb_fill_rect(0, 0, 1024, 512, 0);
    TestRng r(41);
    for (int i = 0; i < kCols * kRows; ++i) {
      const Tri t = random_tri(r, i);
      gp0({0x20000000u | (t.c[0] | 0x080808), xy(t.x[0], t.y[0]), xy(t.x[1], t.y[1]), xy(t.x[2], t.y[2])});
      gp0({0x25808080u, xy(t.x[0] ^ 1, t.y[0]), clut(0, 0) | uv(t.u[0], t.v[0]), xy(t.x[2], t.y[2] ^ 1),
           page_word(0, 0, 0, 2) << 16 | uv(t.u[1], t.v[1]), xy(t.x[1], t.y[1]), uv(t.u[2], t.v[2])});
    }
    const std::vector<uint16_t> gl = PeekGl();
    if (at1.empty()) {
      at1 = gl;
    } else {
      int differ = 0;
      for (size_t k = 0; k < gl.size(); ++k)
        if (gl[k] != at1[k]) {
          if (!differ) ADD_FAILURE() << "first at " << k % 1024 << "," << k / 1024 << ": 0x" << std::hex << gl[k]
                                     << " at 1x 0x" << at1[k];
          ++differ;
        }
      EXPECT_EQ(differ, 0);
      if (differ) SavePictures("coverage_s" + std::to_string(scale), at1.data(), gl.data(), 0, 0, 1024, 512);
    }
    gr_set_backend(GR_BACKEND_SOFTWARE);
    StopRenderer();
  }
}

}  // namespace
