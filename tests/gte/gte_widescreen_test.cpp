// Projection widening, the far/dome exceptions, dome expansion, the
// field-of-view scale and the tuning probes, seen through RTPS.
#include <string>

#include "runtime/gte/gte_internal.h"
#include "tests/gte/gte_fixture.h"
#include "runtime/core/psx_match.h"

// The neighbours the widescreen decision asks, under the test's control.
static int g_fake_netplay = 0;
static int g_fake_native43 = 0;
static unsigned g_scene_vertices = 0;
int psx_netplay_active() { return g_fake_netplay; }
// The machine asks about a match through its table: these fakes answer.
static const bool s_match_fakes = [] {
  PsxMatchQueries q = {};
  q.active = psx_netplay_active;
  psx_match_set(&q);
  return true;
}();

int gpu_ws_present_native_43() { return g_fake_native43; }
void psx_ws_note_gte_project(unsigned count) { g_scene_vertices += count; }

namespace gtetest {
namespace {

class GteWidescreen : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    gte_set_display_aspect(4, 3);
    gte_set_fov_scale(1, 1);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 1, 1);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    gte_dome_probe(0, 4000);
    gte_ws_set_held(0);
    g_fake_netplay = g_fake_native43 = 0;
  }

  // Projects (x, 0) at depth sz with H = h (so q is close to h/sz in 1.16)
  // from a caller whose return address is ra; returns SX2.
  static int32_t project_sx(int16_t x, int32_t sz, uint32_t h, uint32_t ra = 0x80010000, Gte* out = nullptr) {
    Gte local;
    Gte& g = out ? *out : local;
    g.identity_rt();
    g.v(0, x, 0, 0);
    g.c(TRZ, uint32_t(sz));
    g.c(H, h);
    g.cpu.gpr[31] = ra;
    g.run(cmdw(CMD_RTPS));
    return int16_t(uint16_t(g.d(SXY2)));
  }
};

TEST_F(GteWidescreen, DisplayAspectSetsTheWideningFactor) {
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400), 16);  // 4:3: 1/1
  gte_set_display_aspect(16, 9);                  // 3/4
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400), 12);
  gte_set_display_aspect(1920, 800);              // 4*800 / (3*1920) = 5/9
  EXPECT_EQ(project_sx(0x90, 0x400, 0x400), 0x50);
  gte_set_display_aspect(0, 9);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400), 16);
  gte_set_display_aspect(16, 9);
  gte_set_display_aspect(16, 0);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400), 16);
  gte_set_display_aspect(16, 9);
  gte_set_display_aspect(-16, 9);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400), 16);
}

TEST_F(GteWidescreen, WideningIsAppliedBeforeTheOffset) {
  gte_set_display_aspect(16, 9);
  Gte g;
  g.c(OFX, 160u << 16);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400, 0x80010000, &g), 160 + 12);
}

TEST_F(GteWidescreen, NativeFramesAreNotWidened) {
  gte_set_display_aspect(16, 9);
  g_fake_native43 = 1;
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400), 16);
}

// Widening held (an own-view plan outside its pass) projects as the game
// does, for the main machine and for a context's snapshot alike.
TEST_F(GteWidescreen, HeldWideningProjectsUnwidened) {
  gte_set_display_aspect(16, 9);
  gte_ws_set_held(1);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400), 16);
  GteCtx snap{};
  gte_ws_snapshot(&snap);
  EXPECT_EQ(snap.ws_xnum, snap.ws_xden);
  gte_ws_set_held(0);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400), 12);
  gte_ws_snapshot(&snap);
  EXPECT_EQ(snap.ws_xnum * 4, snap.ws_xden * 3);
}

TEST_F(GteWidescreen, FarSuppressionAndDepthStatistics) {
  gte_set_display_aspect(16, 9);
  EXPECT_EQ(gte_ws_set_suppress(5), 1);
  EXPECT_NEAR(project_sx(0x100, 899, 899), 0xC0, 1);   // near: widened
  EXPECT_NEAR(project_sx(0x100, 900, 900), 0x100, 1);  // at the threshold: not
  int mn = -1, mx = -1, n = -1, far = -1;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(mn, 899);
  EXPECT_EQ(mx, 900);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(far, 1);
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);  // the read reset them
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(far, 0);

  gte_ws_set_far_threshold(2000);
  EXPECT_EQ(gte_ws_get_far_threshold(), 2000);
  EXPECT_NEAR(project_sx(0x100, 900, 900), 0xC0, 1);
}

TEST_F(GteWidescreen, DomeCallSitesStayUnwidened) {
  gte_set_display_aspect(16, 9);
  const uint32_t site = 0x80012340;  // stored masked; the caller returns 8 bytes later
  gte_ws_configure_dome_sites(&site, 1);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400, 0x80012348), 16);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400, 0x00012348), 16);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400, 0x80012350), 12);

  gte_ws_configure_dome_sites(&site, -3);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400, 0x80012348), 12);

  uint32_t many[40];
  for (int k = 0; k < 40; ++k) many[k] = 0x1000 + 0x10 * uint32_t(k);
  gte_ws_configure_dome_sites(many, 40);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400, many[31] + 8), 16);
  EXPECT_EQ(project_sx(0x10, 0x400, 0x400, many[32] + 8), 12);  // cut at 32
}

TEST_F(GteWidescreen, DomeExpansionWidensOnlyFarGeometry) {
  EXPECT_EQ(gte_ws_set_dome_expand(1, 4, 3), 12);  // not wider than 4:3: 1/1
  EXPECT_NEAR(project_sx(0x100, 1000, 1000), 0x100, 1);

  EXPECT_EQ(gte_ws_set_dome_expand(1, 16, 9), 36);  // 48/36
  EXPECT_NEAR(project_sx(0x100, 1000, 1000), 0x155, 1);
  EXPECT_NEAR(project_sx(0x100, 899, 899), 0x100, 1);
  g_fake_native43 = 1;
  EXPECT_NEAR(project_sx(0x100, 1000, 1000), 0x100, 1);
  g_fake_native43 = 0;

  // Far geometry under suppression gets the dome factor instead of none.
  gte_set_display_aspect(16, 9);
  gte_ws_set_suppress(1);
  gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
  EXPECT_NEAR(project_sx(0x100, 1000, 1000), 0x155, 1);
  EXPECT_NEAR(project_sx(0x100, 899, 899), 0xC0, 1);
  int n = 0, far = 0;
  gte_ws_get_sz_stats(nullptr, nullptr, &n, &far);
  EXPECT_EQ(n, 2);  // each vertex counted once
  EXPECT_EQ(far, 1);

  // A denominator with bit 29 set would overflow 4*den: no factor.
  EXPECT_EQ(gte_ws_set_dome_expand(1, 0x7FFFFFFF, 1 << 29), 0);
  EXPECT_NEAR(project_sx(0x100, 1000, 1000), 0x100, 1);
}

TEST_F(GteWidescreen, FieldOfViewScalesH) {
  const struct { int num, den; uint16_t h; uint32_t scaled; } cases[] = {
      {1000, 1250, 1000, 800}, {1, 2, 1, 1},           {1, 2, 0, 0},          {2, 1, 0xFFFF, 0xFFFF},
      {3, 3, 1234, 1234},      {0, 5, 1000, 1000},     {5, -1, 1000, 1000},   {2, 1, 0x7000, 0xE000},
  };
  for (const auto& k : cases) {
    gte_set_fov_scale(k.num, k.den);
    GTEState s{};
    s.H = k.h;
    EXPECT_EQ(gte_h_scaled(&s), k.scaled) << k.num << "/" << k.den << " H " << k.h;
  }

  // End to end: H = 2*SZ3 overflows the divide unless the scale halves it.
  gte_set_fov_scale(1, 1);
  Gte g;
  project_sx(0, 0x400, 0x800, 0, &g);
  EXPECT_TRUE(g.flag() & FLAG_DIV);
  gte_set_fov_scale(1, 2);
  Gte h;
  h.c(DQA, 1);
  project_sx(0, 0x400, 0x800, 0, &h);
  EXPECT_FALSE(h.flag() & FLAG_DIV);
  EXPECT_EQ(h.d(MAC0), 0x10000u);
  EXPECT_EQ(g_gte_last_h, 0x800u);  // the register's H, not the scaled one
}

TEST_F(GteWidescreen, NetplayIgnoresTheFieldOfViewAndWarnsOnce) {
  gte_set_fov_scale(1000, 1250);
  g_fake_netplay = 1;
  GTEState s{};
  s.H = 1000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(gte_h_scaled(&s), 1000u);
  EXPECT_EQ(gte_h_scaled(&s), 1000u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kelvane: fov_scale ignored while netplay is active\n");
  g_fake_netplay = 0;
  EXPECT_EQ(gte_h_scaled(&s), 800u);
}

TEST_F(GteWidescreen, LastProjectionAndSceneDetector) {
  Gte g;
  g.c(OFX, 0x00A00000);
  g.c(OFY, 0xFF880000);
  const unsigned before = g_scene_vertices;
  project_sx(1, 0x400, 0xF123, 0, &g);
  EXPECT_EQ(g_gte_last_h, 0xF123u);
  EXPECT_EQ(g_gte_last_ofx, 0x00A00000);
  EXPECT_EQ(g_gte_last_ofy, int32_t(0xFF880000u));
  EXPECT_EQ(g_scene_vertices, before + 1);
  g.run(cmdw(CMD_RTPT));
  EXPECT_EQ(g_scene_vertices, before + 4);
  g.run(cmdw(CMD_NCLIP));
  g.run(cmdw(CMD_MVMVA));
  EXPECT_EQ(g_scene_vertices, before + 4);
}

TEST_F(GteWidescreen, DomeProbeCountsFarCallers) {
  gte_dome_probe(1, 500);
  project_sx(1, 600, 600, 0xA);
  project_sx(1, 700, 700, 0xB);
  project_sx(1, 650, 650, 0xA);
  project_sx(1, 400, 400, 0xA);  // nearer than the threshold
  int ra[4] = {}, count[4] = {}, max_sz[4] = {};
  ASSERT_EQ(gte_dome_probe_dump(ra, count, max_sz, 4), 2);
  EXPECT_EQ(ra[0], 0xA);
  EXPECT_EQ(count[0], 2);
  EXPECT_EQ(max_sz[0], 650);
  EXPECT_EQ(ra[1], 0xB);
  EXPECT_EQ(count[1], 1);
  EXPECT_EQ(max_sz[1], 700);
  EXPECT_EQ(gte_dome_probe_dump(ra, count, max_sz, 1), 1);

  gte_dome_probe(0, 0);
  project_sx(1, 900, 900, 0xC);
  EXPECT_EQ(gte_dome_probe_dump(ra, count, max_sz, 4), 2);
  gte_dome_probe(1, 0);  // switching on clears the table, keeps the threshold
  EXPECT_EQ(gte_dome_probe_dump(ra, count, max_sz, 4), 0);
  project_sx(1, 499, 499, 0xC);
  EXPECT_EQ(gte_dome_probe_dump(ra, count, max_sz, 4), 0);
}

}  // namespace
}  // namespace gtetest
