// Seam closing on the GL target at internal scale 4: a rotated grid mesh of
// flat triangles drawn with PGXP depth, where the triangles disagree on
// the precise positions of the vertices they share (some vertices kept on
// their integer positions, as when a precise value is missing), so the
// background shows through hairline cracks unless seams are closed.
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_seam_snap.h"
#include "render/gl/gl_settings.h"
#include "tests/gl/gl_fixture.h"
#include "tests/gl/seam_mesh.h"

namespace {

constexpr int kScale = 4, kCells = 8;
constexpr SeamMesh kMesh{kCells, 40.37, 30.81, 12.3, 0.30};
constexpr uint16_t kBackdrop = 0x7C00;  // blue

class GlSeamDraw : public GlVramTest {
 protected:
  void SetUp() override {
    GlVramTest::SetUp();
    if (HasFatalFailure()) return;
    StartRenderer(kScale);
  }
  void TearDown() override {
    s_pgxp_depth = 0;
    s_pgxp_seam = 0;
    s_pgxp_depth_threshold = 4096.0f;
    s_snap_force = -1;
    GlRendererTest::TearDown();
  }

  // Draws the mesh with seam mode `seam`; jitter > 0 adds that much random
  // offset (in native pixels, each axis) to every precise position.
  void DrawMesh(int seam, double jitter, uint32_t seed) {
    s_pgxp_depth = 1;
    s_pgxp_seam = seam;
    s_pgxp_depth_threshold = 0.0f;
    glb_fill_rect(0, 0, 256, 192, kBackdrop);
    int tri = 0;
    for (const SeamMeshTri& t : seam_mesh(kMesh, jitter, seed)) {
      glb_set_precise_triangle(1, t.px[0], t.py[0], t.px[1], t.py[1], t.px[2], t.py[2]);
      // Depth grows along the drawing order, as a strip drawn away from the eye.
      const float z = 2000.0f + float(tri);
      glb_set_depth_triangle(1, z, z, z);
      glb_draw_flat_triangle(t.ix[0], t.iy[0], t.ix[1], t.iy[1], t.ix[2], t.iy[2], (tri & 1) ? 0x001F : 0x03E0);
      ++tri;
    }
    gl_flush_batches(1);
    seam_snapshot_reset();  // as presentation does
  }

  // Target pixels inside the mesh, at least `margin` native pixels from its
  // outline, that show the backdrop; *inside counts the pixels looked at.
  int BackdropInside(double margin, int* inside) {
    const int w = 256 * kScale, h = 192 * kScale;
    const std::vector<uint8_t> px = ReadColour(0, 0, w, h);
    int holes = 0;
    *inside = 0;
    const double c = std::cos(kMesh.angle), s = std::sin(kMesh.angle);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double vx = (x + 0.5) / kScale - kMesh.ox, vy = (y + 0.5) / kScale - kMesh.oy;
        const double gi = (vx * c + vy * s) / kMesh.step, gj = (-vx * s + vy * c) / kMesh.step;
        const double m = margin / kMesh.step;
        if (gi < m || gj < m || gi > kCells - m || gj > kCells - m) continue;
        ++*inside;
        const uint8_t* p = &px[(size_t(y) * w + x) * 4];
        if (p[2] > 200 && p[0] < 60 && p[1] < 60) ++holes;
      }
    return holes;
  }
};

TEST_F(GlSeamDraw, FineSeamsCloseTheCracksThatShowWithoutThem) {
  int inside = 0, off_holes = 0, fine_holes = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    DrawMesh(0, 0.0, seed);
    off_holes += BackdropInside(1.5, &inside);
  }
  ASSERT_GT(inside, 10000);
  ASSERT_GT(off_holes, 1000) << "the mesh must crack without seams, or this test shows nothing";

  uint64_t tris0 = 0, snapped0 = 0;
  gl_renderer_seam_snap_stats(&tris0, &snapped0, nullptr, nullptr);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    DrawMesh(1, 0.0, seed);
    fine_holes += BackdropInside(1.5, &inside);
  }
  // What remains are single target pixels at a few vertices where six
  // triangles meet and no edge rule applies.
  EXPECT_LT(fine_holes * 500, off_holes) << fine_holes << " of " << off_holes;
  uint64_t tris = 0, snapped = 0, edges = 0, strips = 0;
  gl_renderer_seam_snap_stats(&tris, &snapped, &edges, &strips);
  EXPECT_EQ(tris - tris0, uint64_t(6 * 2 * kCells * kCells));
  EXPECT_GT(snapped, snapped0) << "some triangles needed more than the widening";
  EXPECT_GE(edges, snapped);
  EXPECT_GT(strips, 0u);
  EXPECT_TRUE(gl_errors().empty());
}

TEST_F(GlSeamDraw, WideSeamsCloseAJitteredMesh) {
  int inside = 0, off_holes = 0, wide_holes = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    DrawMesh(2, 0.5, seed);
    EXPECT_EQ(BackdropInside(1.5, &inside), 0) << "seed " << seed;
  }
  // A jitter of a whole pixel each way opens gaps of up to two, past what
  // an edge may be pushed: most of it still closes.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    DrawMesh(0, 1.0, seed);
    off_holes += BackdropInside(2.5, &inside);
    DrawMesh(2, 1.0, seed);
    wide_holes += BackdropInside(2.5, &inside);
  }
  EXPECT_LT(wide_holes * 10, off_holes) << wide_holes << " of " << off_holes;
  EXPECT_TRUE(gl_errors().empty());
}

}  // namespace
