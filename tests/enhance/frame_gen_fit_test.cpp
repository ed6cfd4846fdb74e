// The camera fit on synthetic clouds of known motion: a grid of keyed
// triangles in view space, list B made from list A by a rigid motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/enhance/frame_gen_fit.h"

namespace {

constexpr float kH = 300.0f;

struct Cloud {
  FgPrimList list{};
  ~Cloud() { fg_prims_free(&list); }
};

struct Motion {
  double angle = 0;  // about the vertical axis, radians
  double tx = 0, ty = 0, tz = 0;
};

void apply(const Motion& m, const float in[3], float out[3]) {
  const double c = std::cos(m.angle), s = std::sin(m.angle);
  out[0] = float(c * in[0] + s * in[2] + m.tx);
  out[1] = float(in[1] + m.ty);
  out[2] = float(-s * in[0] + c * in[2] + m.tz);
}

// n triangles in one view (rect), vertices spread over a box in front of the
// camera; keys from `key0` on, one per vertex. Motion m moves every vertex.
void add_cloud(FgPrimList* l, int n, uint32_t key0, const Motion& m, float rx1 = 320, int keyed = 3) {
  const uint32_t rect[4] = {0, 0, uint32_t(rx1), 240};
  for (int i = 0; i < n; ++i) {
    FgPrim p{};
    p.id = l->count;
    p.view_key = fg_hash(0x811C9DC5u, rect, 4);
    p.draw_hash = fg_hash(7, rect, 4);
    p.rect[2] = rx1;
    p.rect[3] = 240;
    for (int k = 0; k < 3; ++k) {
      const int v = i * 3 + k;
      const float base[3] = {float((v * 37) % 200 - 100), float((v * 53) % 160 - 80), float(250 + (v * 29) % 150)};
      float pos[3];
      apply(m, base, pos);
      p.key[k] = k < keyed ? key0 + uint32_t(v) : 0;
      std::memcpy(p.pos[k], pos, sizeof pos);
      p.h[k] = kH;
      p.sx[k] = pos[0] * kH / pos[2] + 160;
      p.sy[k] = pos[1] * kH / pos[2] + 120;
    }
    fg_prims_add(l, &p);
  }
}

struct Fit {
  FgCamFit r{};
  std::vector<FgVertexLabel> labels;
  int ok = 0;
  Fit(const FgPrimList& a, const FgPrimList& b, FgCamConfig* cfg = nullptr) {
    FgCamConfig c;
    fg_cam_defaults(&c);
    labels.resize(size_t(b.count) * 3 + 3);
    ok = fg_cam_fit(&a, &b, cfg ? cfg : &c, &r, labels.data());
  }
};

TEST(FrameGenFit, TurnLimitBetweenPointThirtyFourAndPointThirtySix) {
  const struct {
    double angle;
    int ok;
    const char* reason;
  } cases[] = {{0.34, 1, nullptr}, {0.36, 0, "camera turned too far"}, {0.05, 1, nullptr}};
  for (const auto& c : cases) {
    Cloud a, b;
    add_cloud(&a.list, 40, 1, Motion{});
    add_cloud(&b.list, 40, 1, Motion{c.angle});
    Fit f(a.list, b.list);
    EXPECT_EQ(f.ok, c.ok) << c.angle;
    if (c.ok) {
      EXPECT_NEAR(2 * std::acos(f.r.view[0].q[0]), c.angle, 1e-4);
      EXPECT_EQ(f.r.view[0].inliers, f.r.view[0].pairs);
      EXPECT_EQ(f.r.n_camera, 120u);
    } else {
      EXPECT_STREQ(f.r.reason, c.reason);
    }
  }
}

TEST(FrameGenFit, IdenticalFramesGiveIdentityAndAPlacementThatMovesNothing) {
  Cloud a;
  add_cloud(&a.list, 30, 1, Motion{});
  Fit f(a.list, a.list);
  ASSERT_EQ(f.ok, 1);
  EXPECT_DOUBLE_EQ(f.r.view[0].q[0], 1.0);
  for (double t : f.r.view[0].t) EXPECT_NEAR(t, 0.0, 1e-9);
  for (uint32_t i = 0; i < 90; ++i) EXPECT_EQ(f.labels[i].state, 1);
  std::vector<float> x(90), y(90);
  fg_cam_place(&a.list, &f.r, f.labels.data(), 0.5, x.data(), y.data(), nullptr);
  for (uint32_t i = 0; i < 30; ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(x[i * 3 + k], a.list.items[i].sx[k], 1e-4);
      EXPECT_NEAR(y[i * 3 + k], a.list.items[i].sy[k], 1e-4);
    }
}

TEST(FrameGenFit, WholeFitVerdicts) {
  {  // five drawing areas with keyed geometry
    Cloud a;
    for (int v = 0; v < 5; ++v) add_cloud(&a.list, 2, 1000u * (v + 1), Motion{}, float(300 + v));
    Fit f(a.list, a.list);
    EXPECT_EQ(f.ok, 0);
    EXPECT_STREQ(f.r.reason, "too many views");
  }
  {  // nothing keyed
    Cloud a;
    add_cloud(&a.list, 10, 1, Motion{}, 320, 0);
    Fit f(a.list, a.list);
    EXPECT_EQ(f.ok, 0);
    EXPECT_STREQ(f.r.reason, "no projections");
    Cloud empty;
    Fit g(a.list, empty.list);
    EXPECT_STREQ(g.r.reason, "no projections");
  }
  {  // a small second view with 23 pairs fails alone; the fit passes
    Cloud a, b;
    add_cloud(&a.list, 40, 1, Motion{});
    add_cloud(&b.list, 40, 1, Motion{0.1});
    Cloud a2, b2;
    add_cloud(&a.list, 8, 5000, Motion{}, 200);
    add_cloud(&b.list, 8, 5000, Motion{0.1}, 200);
    b.list.items[b.list.count - 1].key[2] = 0;  // 23 keyed vertices
    Fit f(a.list, b.list);
    EXPECT_EQ(f.ok, 1);
    ASSERT_EQ(f.r.views, 2u);
    EXPECT_EQ(f.r.view[1].pairs, 23u);
    EXPECT_STREQ(f.r.view[1].reason, "few pairs");
    EXPECT_EQ(f.labels[40 * 3].state, 0);  // the failed view's vertices stay put
    // With 24 or more keyed triangles the same failure fails the fit.
    Cloud a3, b3;
    add_cloud(&a3.list, 40, 1, Motion{});
    add_cloud(&b3.list, 40, 1, Motion{0.1});
    add_cloud(&b3.list, 30, 9000, Motion{0.1}, 200);  // nothing to pair with
    Fit g(a3.list, b3.list);
    EXPECT_EQ(g.ok, 0);
    EXPECT_STREQ(g.r.reason, "few pairs");
    for (uint32_t i = 0; i < b3.list.count * 3; ++i) ASSERT_EQ(g.labels[i].state, 0);
    // ... unless partial fits are accepted.
    FgCamConfig c;
    fg_cam_defaults(&c);
    c.partial = 1;
    Fit h(a3.list, b3.list, &c);
    EXPECT_EQ(h.ok, 1);
    EXPECT_EQ(h.labels[0].state, 1);
    EXPECT_EQ(h.labels[40 * 3].state, 0);
  }
}

TEST(FrameGenFit, AnAmbiguousVertexIsNotPaired) {
  Cloud a, b;
  add_cloud(&a.list, 30, 1, Motion{});
  add_cloud(&b.list, 30, 1, Motion{});
  // Two A points under B's key 5 at equal distance from it.
  FgPrim& pb = b.list.items[1];
  FgPrim twin = a.list.items[1];
  a.list.items[1].pos[1][0] -= 10;
  twin.pos[1][0] += 10;
  fg_prims_add(&a.list, &twin);
  ASSERT_EQ(pb.key[1], 5u);
  Fit f(a.list, b.list);
  ASSERT_EQ(f.ok, 1);
  EXPECT_EQ(f.r.view[0].pairs, 89u);
  EXPECT_EQ(f.labels[4].paired, 0);
  EXPECT_EQ(f.labels[4].state, 1);
  EXPECT_EQ(f.labels[3].paired, 1);
}

TEST(FrameGenFit, PlacementFractionsAndAffines) {
  Cloud a, b;
  add_cloud(&a.list, 30, 1, Motion{});
  add_cloud(&b.list, 30, 1, Motion{0.2, 5, 0, 10});
  Fit f(a.list, b.list);
  ASSERT_EQ(f.ok, 1);
  const size_t n = 90;
  std::vector<float> x(n), y(n), x0(n), y0(n), xm(n), ym(n);
  // f >= 1: B's own picture.
  fg_cam_place(&b.list, &f.r, f.labels.data(), 1.0, x.data(), y.data(), nullptr);
  for (size_t j = 0; j < n; ++j) EXPECT_EQ(x[j], b.list.items[j / 3].sx[j % 3]);
  // f = 0 lands on A's picture; -0.5 acts as 0.
  fg_cam_place(&b.list, &f.r, f.labels.data(), 0.0, x0.data(), y0.data(), nullptr);
  fg_cam_place(&b.list, &f.r, f.labels.data(), -0.5, xm.data(), ym.data(), nullptr);
  for (size_t j = 0; j < n; ++j) {
    EXPECT_NEAR(x0[j], a.list.items[j / 3].sx[j % 3], 0.01);
    EXPECT_NEAR(y0[j], a.list.items[j / 3].sy[j % 3], 0.01);
    EXPECT_EQ(xm[j], x0[j]);
  }
  // The affine at f carries b as the placement does; index = count is refused.
  float m[9], t[3];
  ASSERT_EQ(fg_view_affine(&f.r, 0, 0.0, m, t), 1);
  const float* pb = b.list.items[0].pos[0];
  const float* pa = a.list.items[0].pos[0];
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(m[r * 3] * pb[0] + m[r * 3 + 1] * pb[1] + m[r * 3 + 2] * pb[2] + t[r], pa[r], 1e-2);
  ASSERT_EQ(fg_view_affine_older(&f.r, 0, 1.0, m, t), 1);
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(m[r * 3] * pa[0] + m[r * 3 + 1] * pa[1] + m[r * 3 + 2] * pa[2] + t[r], pb[r], 1e-2);
  float keep[9] = {42};
  EXPECT_EQ(fg_view_affine(&f.r, int(f.r.views), 0.5, keep, t), 0);
  EXPECT_EQ(fg_view_affine(&f.r, -1, 0.5, keep, t), 0);
  EXPECT_EQ(keep[0], 42.0f);
  EXPECT_EQ(fg_view_affine(nullptr, 0, 0.5, keep, t), 0);
  // A failed fit leaves the positions as captured.
  f.r.ok = 0;
  fg_cam_place(&b.list, &f.r, f.labels.data(), 0.5, x.data(), y.data(), nullptr);
  for (size_t j = 0; j < n; ++j) EXPECT_EQ(x[j], b.list.items[j / 3].sx[j % 3]);
}

TEST(FrameGenFit, AVertexCarriedTooCloseIsClampedAndCounted) {
  Cloud a, b;
  add_cloud(&a.list, 30, 1, Motion{});
  // A near vertex that the camera passes on its way back to A.
  FgPrim near = a.list.items[0];
  near.pos[0][2] = -40;
  near.key[0] = 777;
  near.key[1] = near.key[2] = 0;
  fg_prims_add(&a.list, &near);
  add_cloud(&b.list, 30, 1, Motion{0, 0, 0, 100});
  FgPrim nb = near;
  nb.pos[0][2] = 60;
  fg_prims_add(&b.list, &nb);
  Fit f(a.list, b.list);
  ASSERT_EQ(f.ok, 1);
  std::vector<float> x(b.list.count * 3), y(b.list.count * 3);
  fg_cam_place(&b.list, &f.r, f.labels.data(), 0.25, x.data(), y.data(), nullptr);
  EXPECT_GT(f.r.clamped, 0u);
}

TEST(FrameGenFit, InferredVerticesFollowTheirTriangleAndWeldedOnesMoveTogether) {
  Cloud a, b;
  add_cloud(&a.list, 30, 1, Motion{});
  add_cloud(&b.list, 30, 1, Motion{0.1});
  // A triangle of B with one keyless vertex: it borrows its neighbours' motion.
  b.list.items[2].key[2] = 0;
  Fit f(a.list, b.list);
  ASSERT_EQ(f.ok, 1);
  EXPECT_EQ(f.labels[8].state, 3);
  EXPECT_EQ(f.r.n_inferred, 1u);
  std::vector<float> x(90), y(90);
  fg_cam_place(&b.list, &f.r, f.labels.data(), 0.5, x.data(), y.data(), nullptr);
  EXPECT_NE(x[8], b.list.items[2].sx[2]);
  EXPECT_FALSE(std::isnan(x[8]));
}

}  // namespace
