// The OpenXR layer without a runtime binding: enabling is refused and
// reports "not_compiled", input and hand reads check their size words,
// surface descriptors are validated field by field; and the pose math that
// turns headset poses into the game's view records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "render/enhance/openxr.h"

namespace {

// Builds the baseline that the validity test spoils one field at a time, so it has to pass the
// check as it stands. The pixel is static because the descriptor carries a pointer to it that must
// outlive this call. The orientation is the unit quaternion with w, the last component, at 1.
PsxOpenxrSurface good_surface() {
  static const uint32_t pixel = 0xFF00FF00u;
  PsxOpenxrSurface s{};
  s.size = sizeof s;
  s.eye = 1;
  s.width = 1;
  s.height = 1;
  s.format = 0;
  s.orientation[3] = 1;
  s.width_m = 0.5f;
  s.height_m = 0.25f;
  s.pixels = &pixel;
  return s;
}

PsxOpenxrStats stats() {
  PsxOpenxrStats s;
  psx_openxr_stats(&s);
  return s;
}

}  // namespace

TEST(OpenxrLayer, EnableIsRefusedAndReportsNotCompiled) {
  EXPECT_EQ(psx_openxr_enable(1), 0);
  EXPECT_STREQ(stats().stage, "not_compiled");
  EXPECT_EQ(stats().compiled, 0);
  EXPECT_EQ(psx_openxr_session_active(), 0);
  // Turning the layer off succeeds, since that is the state it is already in; the stage text is
  // the same as after the refused enable.
  EXPECT_EQ(psx_openxr_enable(0), 1);
  EXPECT_STREQ(stats().stage, "not_compiled");
  EXPECT_EQ(psx_openxr_begin(640, 480, 1000), 0);
  EXPECT_EQ(psx_openxr_quad(1, 1, 1), 0);
  EXPECT_EQ(psx_openxr_end(1, nullptr), 0);
  EXPECT_EQ(psx_openxr_view(0, nullptr), 0);
  // The gate is still worked out from its arguments without a session: the same function answers 0
  // for one set and 1 for the next.
  EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 0), 0);
  EXPECT_EQ(psx_openxr_interp_gate(1, 2, 3, 4), 1);
}

TEST(OpenxrLayer, InputAndHandsCheckTheirSizeWordsAndRecentreAdvances) {
  PsxOpenxrInput in{};
  // One byte short of the accepted size. The size word has to be set before each kind of read,
  // because the refusal depends on it.
  in.size = 95;
  EXPECT_EQ(psx_openxr_input(&in), 0);
  in.size = 96;
  ASSERT_EQ(psx_openxr_input(&in), 1);
  // The counter is compared with an earlier reading instead of a fixed number, because it belongs
  // to the process and other tests may have moved it.
  const uint64_t seq = in.sequence;
  ASSERT_EQ(psx_openxr_input(&in), 1);
  EXPECT_EQ(in.sequence, seq + 1);
  PsxOpenxrInput snap{};
  // The snapshot reports the sequence of the last input read without advancing it, so it still
  // shows `seq + 1`. The null call below checks just that it returns.
  psx_openxr_input_snapshot(&snap);
  EXPECT_EQ(snap.sequence, seq + 1);
  psx_openxr_input_snapshot(nullptr);

  PsxOpenxrHands h{};
  h.size = 239;
  EXPECT_EQ(psx_openxr_hands(&h), 0);
  h.size = 240;
  // The recentre comes first so that the hand read has a known generation to report. It returns
  // the new generation, so a second call gives exactly one more.
  const uint64_t g = psx_openxr_recenter();
  ASSERT_EQ(psx_openxr_hands(&h), 1);
  EXPECT_EQ(h.size, 240u);
  EXPECT_EQ(h.primary_hand, -1);
  EXPECT_EQ(h.recenter_generation, g);
  EXPECT_EQ(psx_openxr_recenter(), g + 1);
}

TEST(OpenxrLayer, SurfaceDescriptorsAreCheckedFieldByField) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(psx_openxr_surface_valid(nullptr), 0);
  PsxOpenxrSurface ok = good_surface();
  EXPECT_EQ(psx_openxr_surface_valid(&ok), 1);
  struct Case {
    const char* what;
    void (*spoil)(PsxOpenxrSurface*);
  };
  // The table holds plain function pointers, and only lambdas without captures convert to those. A
  // static variable can be used inside such a lambda without a capture, which a local `nan` passed
  // at run time could not.
  static float s_nan;
  s_nan = nan;
  // Each entry breaks a single field, several of them just past what is accepted. The orientation
  // entry has a squared length of 1.02, which is 0.02 from 1 and over the 0.01 tolerance; 1.009 is
  // tried after the loop and passes.
  const Case cases[] = {
      {"size", [](PsxOpenxrSurface* s) { s->size = 63; }},
      {"eye", [](PsxOpenxrSurface* s) { s->eye = 2; }},
      {"width 1025", [](PsxOpenxrSurface* s) { s->width = 1025; }},
      {"height 0", [](PsxOpenxrSurface* s) { s->height = 0; }},
      {"format", [](PsxOpenxrSurface* s) { s->format = 2; }},
      {"position", [](PsxOpenxrSurface* s) { s->position[1] = 100.5f; }},
      {"position nan", [](PsxOpenxrSurface* s) { s->position[2] = s_nan; }},
      {"length² 1.02", [](PsxOpenxrSurface* s) { s->orientation[3] = std::sqrt(1.02f); }},
      {"width_m", [](PsxOpenxrSurface* s) { s->width_m = 2.5f; }},
      {"height_m", [](PsxOpenxrSurface* s) { s->height_m = 0.0005f; }},
      {"pixels", [](PsxOpenxrSurface* s) { s->pixels = nullptr; }},
  };
  for (const Case& c : cases) {
    // A new baseline for each entry keeps one spoiled field from hiding whether the next one is
    // checked.
    PsxOpenxrSurface s = good_surface();
    c.spoil(&s);
    EXPECT_EQ(psx_openxr_surface_valid(&s), 0) << c.what;
  }
  // Within 0.01 of a unit quaternion passes.
  PsxOpenxrSurface near = good_surface();
  near.orientation[3] = std::sqrt(1.009f);
  EXPECT_EQ(psx_openxr_surface_valid(&near), 1);
  // The stub never has an open frame: a valid surface is still not taken.
  EXPECT_EQ(psx_openxr_surface(&ok), 0);
  PsxOpenxrSurface out{};
  EXPECT_EQ(psx_openxr_surface_get(0, &out), 0);
}

TEST(OpenxrLayer, AnInstalledLayerTakesOverAndNullPutsTheStubBack) {
  // Starting from a copy of the stub's table leaves the other entries pointing at working
  // functions, so a single one can be replaced.
  PsxOpenxrLayer fake = *psx_openxr_stub_layer();
  fake.session_active = [] { return 1; };
  psx_openxr_install(&fake);
  EXPECT_EQ(psx_openxr_session_active(), 1);
  // The installed layer is shared by the whole process. Leaving the fake in place would make later
  // tests see an active session.
  psx_openxr_install(nullptr);
  EXPECT_EQ(psx_openxr_session_active(), 0);
}

TEST(VrPose, QuaternionsBecomeRotationsWithinTheirTolerance) {
  double m[9];
  // Squared length 4 is refused, while 1.1 squared, or 1.21, is close enough and gets normalised:
  // the result is the identity and not a matrix scaled by 1.21.
  const double twice[4] = {0, 0, 0, 2};
  EXPECT_EQ(matrix(twice, m), 0);
  const double bit_long[4] = {0, 0, 0, 1.1};
  ASSERT_EQ(matrix(bit_long, m), 1);
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], id[i], 1e-12) << i;
  const double inf[4] = {0, 0, std::numeric_limits<double>::infinity(), 1};
  EXPECT_EQ(matrix(inf, m), 0);
  // 90 degrees about y: x goes to -z.
  const double yaw[4] = {0, std::sqrt(0.5), 0, std::sqrt(0.5)};
  ASSERT_EQ(matrix(yaw, m), 1);
  // The matrix is stored by rows, so the image of x is the column m[0], m[3], m[6]. Its last
  // element is -1, and m[2] = 1 says that z goes to x.
  EXPECT_NEAR(m[6], -1, 1e-12);
  EXPECT_NEAR(m[2], 1, 1e-12);
}

TEST(VrPose, TheHeadIsSeenFromTheReferenceInGameAxes) {
  const double q_id[4] = {0, 0, 0, 1};
  const double p_head[3] = {0.1, 0.2, -0.3}, p_ref[3] = {0, 0, 0};
  double r[9], t[3];
  // With both orientations at identity the result is the offset from the reference times 1000
  // units per metre: 0.1 becomes 100, 0.2 becomes -200 and -0.3 becomes 300.
  ASSERT_EQ(vr_pose_to_transform(q_id, p_head, q_id, p_ref, 1000, r, t), 1);
  EXPECT_NEAR(t[0], 100, 1e-9);
  EXPECT_NEAR(t[1], -200, 1e-9);  // y and z flip into the game's axes
  EXPECT_NEAR(t[2], 300, 1e-9);
  EXPECT_NEAR(r[0], 1, 1e-12);
  EXPECT_NEAR(r[4], 1, 1e-12);
  EXPECT_EQ(vr_pose_to_transform(q_id, p_head, q_id, p_ref, 0.5, r, t), 0);  // units below 1
  const double far[3] = {100, 0, 0};
  EXPECT_EQ(vr_pose_to_transform(q_id, far, q_id, p_ref, 1000, r, t), 0);  // 100,000 units away
  EXPECT_EQ(vr_pose_to_transform(q_id, p_head, q_id, p_ref, 1000, nullptr, t), 0);
}

TEST(VrPose, ASymmetricFieldOfViewCentresTheProjection) {
  const double q_id[4] = {0, 0, 0, 1}, p0[3] = {0, 0, 0};
  const double a = M_PI / 4;
  // The angles are left, right, up and down, in radians. With 45 degrees on each side the tangents
  // span 2, so the focal lengths are 640 / 2 = 320 and 480 / 2 = 240; 320 times 65536 is the
  // 20971520 expected below.
  const double fov[4] = {-a, a, a, -a};
  PSXModRenderView v;
  // A non-zero fill makes the zeros expected below meaningful: they must have been written by the
  // call.
  std::memset(&v, 0xEE, sizeof v);
  ASSERT_EQ(vr_pose_to_view(q_id, p0, q_id, p0, fov, 1000, 640, 480, &v), 1);
  EXPECT_EQ(v.size, 176u);
  EXPECT_EQ(v.projection_override, 1u);
  EXPECT_EQ(v.projection_distance, 0u);
  EXPECT_EQ(v.projection_w, 20971520);  // fx 320 in 16.16
  EXPECT_EQ(v.projection_h, 15728640);  // fy 240
  EXPECT_EQ(v.extra[0], 0);             // cx
  EXPECT_EQ(v.extra[1], 0);             // cy
  EXPECT_EQ(v.camera_kind, 1u);
  EXPECT_EQ(v.rotation[0], 4096);
  EXPECT_EQ(v.rotation[4], 4096);
  EXPECT_EQ(v.rotation[1], 0);
  // Refusals leave the record as it was.
  PSXModRenderView before = v;
  // The narrow angles leave a horizontal tangent span of about 0.02. The wide one puts the left
  // edge just short of 90 degrees, where the tangent exceeds 1000.
  const double narrow[4] = {-0.01, 0.01, a, -a};
  const double wide[4] = {-1.57, a, a, -a};
  EXPECT_EQ(vr_pose_to_view(q_id, p0, q_id, p0, narrow, 1000, 640, 480, &v), 0);
  EXPECT_EQ(vr_pose_to_view(q_id, p0, q_id, p0, wide, 1000, 640, 480, &v), 0);
  EXPECT_EQ(vr_pose_to_view(q_id, p0, q_id, p0, fov, 1000, 1025, 480, &v), 0);
  EXPECT_EQ(vr_pose_to_view(q_id, p0, q_id, p0, fov, 1000, 640, 513, &v), 0);
  // The whole record is compared, so a refusal that wrote even one field before returning would
  // show here.
  EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0);
  // An eye 6.4 cm right of the reference sees the world moved left.
  const double p_eye[3] = {0.032, 0, 0};
  // 0.032 m at 1000 units per metre is 32 units. The view moves the world the opposite way to the
  // eye, hence -32 in both the integer translation and the double position.
  ASSERT_EQ(vr_pose_to_view(q_id, p_eye, q_id, p0, fov, 1000, 640, 480, &v), 1);
  EXPECT_EQ(v.translation[0], -32);
  EXPECT_DOUBLE_EQ(v.position[0], -32);
}
