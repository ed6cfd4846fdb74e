// Exact NCLIP and the render pose: the precise comparison's magnitude rule,
// the two-entry record and its queries (exact sign, native-wide sign, the
// generation), the pose's triple-product test; the pose's view offset,
// rotation, integer projection and the floating projection's conditions.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_server/debug_server.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "tests/diag/debug_client.h"
#include "tests/diag/mini_json.h"
#include "tests/pgxp/pgxp_fixture.h"
#include "diag/debug_server/debug_commands.h"
#include "tests/diag/server_rows.h"

// Runs single GTE commands on a CPUState and checks the registers, shadows and counters they
// leave. ExactNclip plants SXY0..SXY2 with precise shadows of the same words, runs NCLIP, then
// asks for the sign kept beside MAC0. RenderPose loads a fixed matrix and one vertex and runs RTPS
// under different poses. The pose, the switches and the render-pass flag live outside CPUState, so
// what a test turns on must be undone by TearDown or by the test's own last lines.
extern int g_psx_render_pass_active;

namespace {

// Each half passes through 16 bits so that a negative X cannot spill its sign into Y: (-1024, 10)
// packs to 0x000AFC00.
uint32_t sxy(int x, int y) { return uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16); }

struct V {
  int sx, sy;    // whole-pixel position
  double x, y;   // precise position
};

class ExactNclip : public PgxpTest {
 protected:
  CPUState cpu{};
  void SetUp() override {
    PgxpTest::SetUp();
    pgxp_set_tolerance(-1.0f);
    gte_geometry_correction_set(1);
    gte_nclip_stats_reset();
    // CPUState starts zeroed, so the depths are given a non-zero value here; no test of this
    // fixture runs a projection that would fill them.
    for (int r = 17; r <= 19; ++r) gte_write_data(&cpu, uint8_t(r), 1000);  // SZ1..SZ3
  }
  // Puts back the process-wide switches. The exact-sign switch is not among them: a test that
  // turns it off has to turn it on again itself.
  void TearDown() override {
    gpu_ws_set_precise_nclip(0);
    ws_margin_override = -1;
    pgxp_set_culling(0);
    gte_render_pose_set(nullptr);
    gte_geometry_correction_set(0);
    PgxpTest::TearDown();
  }
  // Makes NCLIP keep its record without touching MAC0: with culling off, a sliver of precise area
  // +1 still returns 0 while the record says +1.
  static void ask_precise_nclip() {
    ws_margin_override = 53;
    gpu_ws_set_precise_nclip(1);
  }
  // SXY0..SXY2 and their shadows, then NCLIP; MAC0.
  int32_t nclip(const V (&v)[3]) {
    // The shadow is seeded with the very word that goes into the register, because a shadow
    // belongs to one raw value. The last argument, 1 here, marks the precise position as present;
    // seeding with 0 there is how a test takes a vertex's precision away.
    for (int i = 0; i < 3; ++i) {
      cpu.cop2d[12 + i] = sxy(v[i].sx, v[i].sy);
      pgxp_test_seed_gte_sxy(i, cpu.cop2d[12 + i], fx(v[i].x), fx(v[i].y), 0, 1);
    }
    // Register 15 mirrors SXY2 on the console, so it is kept equal to register 14 when the
    // registers are written directly.
    cpu.cop2d[15] = cpu.cop2d[14];
    psx_hle_gte_execute(&cpu, 0x06);
    return int32_t(cpu.cop2d[24]);
  }
};

TEST_F(ExactNclip, ThePreciseAreaDecidesMac0WithCulling) {
  // With the first vertex at the origin the doubled area is x1*y2 - x2*y1. The fifth case gives
  // 10*1.0 - 20*0.68 = -3.6 and MAC0 -4; the sixth gives 10*1.0 - 20*0.51 = -0.2 and MAC0 -1,
  // because a cut to 0 would lose the sign. The last gives 10 - 4 = +6, which agrees in sign with
  // +10, so the magnitude is left alone.
  struct Case {
    V v[3];
    int culling;
    int32_t mac0;
  } cases[] = {
      // Whole pixels collinear (area 0), precise area +1.0 pixel^2.
      {{{0, 0, 0, 0}, {10, 0, 10, 0}, {20, 0, 20, 0.1}}, 1, 1},
      {{{0, 0, 0, 0}, {10, 0, 10, 0}, {20, 0, 20, 0.1}}, 0, 0},
      // +3.6 and +0.2 against MAC0 0.
      {{{0, 0, 0, 0}, {10, 0, 10, 0}, {20, 0, 20, 0.36}}, 1, 4},
      {{{0, 0, 0, 0}, {10, 0, 10, 0}, {20, 0, 20, 0.02}}, 1, 1},
      // Whole-pixel MAC0 +10, precise -3.6 and -0.2.
      {{{0, 0, 0, 0}, {10, 0, 10, 0.68}, {20, 1, 20, 1.0}}, 1, -4},
      {{{0, 0, 0, 0}, {10, 0, 10, 0.51}, {20, 1, 20, 1.0}}, 1, -1},
      // Same sign: the console's MAC0 stays.
      {{{0, 0, 0, 0}, {10, 0, 10, 0.2}, {20, 1, 20, 1.0}}, 1, 10},
  };
  for (const Case& c : cases) {
    pgxp_set_culling(c.culling);
    PgxpStats before, after;
    // The counters keep growing over the loop, so each case is judged by the difference across its
    // own NCLIP.
    pgxp_get_stats(&before);
    EXPECT_EQ(nclip(c.v), c.mac0) << "precise y " << c.v[1].y << " " << c.v[2].y << " culling " << c.culling;
    pgxp_get_stats(&after);
    // Only the same-sign case expects 10, which lets the expected MAC0 stand for "the signs
    // agreed". A disagreement is counted with culling off too; a correction needs culling on.
    const bool disagreed = c.mac0 != 10;
    EXPECT_EQ(after.nclip_disagree - before.nclip_disagree, disagreed ? 1u : 0u);
    EXPECT_EQ(after.nclip_corrected - before.nclip_corrected, disagreed && c.culling ? 1u : 0u);
  }
}

TEST_F(ExactNclip, TheRecordAnswersOnlyForItsValueAndGeneration) {
  ask_precise_nclip();
  ASSERT_TRUE(gpu_ws_precise_nclip_enabled());
  const V thin[3] = {{0, 0, 0, 0}, {10, 0, 10, 0}, {20, 0, 20, 0.1}};  // MAC0 0, exact sign +1
  ASSERT_EQ(nclip(thin), 0);
  // The pointer is to the live record, not a snapshot: the checks after the later NCLIPs read
  // their results through this same r.
  const GteNclipRecord* r = gte_nclip_record();
  EXPECT_EQ(r->valid, 1);
  EXPECT_EQ(r->sign, 1);
  EXPECT_EQ(gte_nclip_exact_sign(0, 0x80010000u), 1);
  EXPECT_EQ(gte_nclip_exact_sign(-7, 0x80010000u), -1);  // no record of -7: the plain sign
  // Switched off, the query falls back to the plain sign of its argument, 0 here. It still counts
  // as a call at the site, giving 3 calls, but neither as a changed decision nor as a missing
  // record.
  gte_nclip_exact_set_enabled(0);
  EXPECT_EQ(gte_nclip_exact_sign(0, 0x80010000u), 0);
  gte_nclip_exact_set_enabled(1);
  GteNclipStat site[4];
  ASSERT_EQ(gte_nclip_site_stats(site, 4), 1);
  EXPECT_EQ(site[0].key, 0x80010000u);
  EXPECT_EQ(site[0].count, 3u);
  EXPECT_EQ(site[0].a, 1u);  // the exact sign changed one decision
  EXPECT_EQ(site[0].b, 1u);  // one without a matching record

  // The next NCLIP shifts the record; a missing precise vertex is a fallback.
  const V wide[3] = {{0, 0, 0, 0}, {10, 0, 10, 0}, {20, 1, 20, 1}};
  ASSERT_EQ(nclip(wide), 10);
  EXPECT_EQ(r->prev_valid, 1);
  EXPECT_EQ(r->prev_value, 0);
  // SXY1 keeps its raw word and loses only its precise position, so the integer area is still 10
  // and nothing but the missing shadow can make the record invalid.
  pgxp_test_seed_gte_sxy(1, cpu.cop2d[13], 0, 0, 0, 0);
  psx_hle_gte_execute(&cpu, 0x06);
  EXPECT_EQ(r->valid, 0);
  // The thin and the wide triangle are the two hits, the NCLIP after the reseeding is the
  // fallback, and only the thin one had a precise sign that differed from MAC0's.
  uint64_t hits, fallbacks, disagreements;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  EXPECT_EQ(hits, 2u);
  EXPECT_EQ(fallbacks, 1u);
  EXPECT_EQ(disagreements, 1u);
}

TEST_F(ExactNclip, NativeWideNeedsClampedXAndOtherwiseAgreement) {
  ask_precise_nclip();
  // X may differ from its precise value only where it sits at 1023 or -1024, the limits of the
  // screen register. Elsewhere the precise coordinate rounded down must equal the integer: -999.5
  // goes down to -1000 and agrees, where a cut towards zero would give -999 and refuse the last
  // case.
  struct Case {
    V v[3];
    int native_wide;
  } cases[] = {
      {{{1023, 10, 1100, 10.5}, {1000, 10, 1000.25, 10.5}, {1000, 50, 1000.5, 50.5}}, 1},
      {{{1023, 10, 1100, 10.5}, {1000, 10, 1001.25, 10.5}, {1000, 50, 1000.5, 50.5}}, 0},  // 1000 vs 1001
      {{{1022, 10, 1022.5, 10.5}, {1000, 10, 1000.25, 10.5}, {1000, 50, 1000.5, 50.5}}, 0},  // nothing clamped
      {{{-1024, 10, -1100, 10.5}, {-1000, 50, -999.5, 50.5}, {-1000, 10, -999.75, 10.5}}, 1},
  };
  for (const Case& c : cases) {
    const int32_t mac0 = nclip(c.v);
    // 9 is no possible sign, so an answer of 1 that left the output unwritten would fail the
    // comparison below.
    int32_t sign = 9;
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0, &sign), c.native_wide) << c.v[0].x << " " << c.v[1].x;
    if (c.native_wide) {
      EXPECT_EQ(sign, gte_nclip_record()->sign);
    }
  }
  // A new generation forgets the sign, whatever the value.
  const int32_t mac0 = nclip(cases[0].v);
  int32_t sign = 0;
  ASSERT_EQ(gte_nclip_native_wide_sign(mac0, &sign), 1);
  gte_precision_timeline_invalidate();
  EXPECT_EQ(gte_nclip_native_wide_sign(mac0, &sign), 0);
  EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &sign), 0);
  GteNclipStat fn[2];
  ASSERT_EQ(gte_nclip_func_stats(fn, 2), 1);
  // Four cases and the repeat make 5. The second case counts as being at a limit although its
  // native-wide answer was 0, since the count looks at the coordinates and not at the outcome.
  EXPECT_EQ(fn[0].count, 5u);
  EXPECT_EQ(fn[0].b, 4u);  // all but the one at 1022 have a coordinate at a screen limit
}

// The debug server's report of the statistics: the state before the
// request's own reset and switch, which the next report then shows.
TEST_F(ExactNclip, TheDebugReportShowsTheStatisticsBeforeItsResetAndSwitch) {
  // Has to come before debug_server_init, so that the server sees this test's own runtime
  // directory and not the user's.
  setenv("XDG_RUNTIME_DIR", (std::string(KELVANE_TEST_HOME) + "/nclip-debug-runtime").c_str(), 1);
  static const DebugCommand kRows[] = {{"nclip_stats", "present", handle_nclip_stats}};
  debug_server_attach_rows(kRows);
  ASSERT_EQ(debug_server_init(DEBUG_SERVER_ANY_PORT), 0);
  // The checks inside are EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a
  // value and cannot be used in a lambda that returns one.
  auto report = [](const std::string& json) {
    const std::string reply = debug_serve(json);
    JVal v;
    std::string err;
    EXPECT_TRUE(json_parse(reply, &v, &err)) << reply << err;
    return v;
  };
  uint64_t hits, fallbacks, disagreements;  // running totals, kept across tests
  // SetUp's statistics reset leaves these totals alone, so the reports are compared with this
  // starting point plus one hit and one disagreement.
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  ask_precise_nclip();
  // NCLIP statistics are grouped by this address, which must be set before the NCLIP it is to
  // name; it comes back below as the key of the only row in funcs.
  g_debug_last_store_pc = 0x80020010u;
  const V thin[3] = {{0, 0, 0, 0}, {10, 0, 10, 0}, {20, 0, 20, 0.1}};  // MAC0 0, exact sign +1: a disagreement
  ASSERT_EQ(nclip(thin), 0);
  ASSERT_EQ(gte_nclip_exact_sign(0, 0x80010000u), 1);
  ASSERT_EQ(gte_nclip_exact_sign(5, 0x80010000u), 1);  // no matching record

  JVal v = report(R"({"cmd":"nclip_stats","id":5,"reset":1,"exact":0})");
  EXPECT_EQ(v["id"].num, 5);
  EXPECT_TRUE(v["ok"].b);
  EXPECT_EQ(v["enabled"].num, 1);
  EXPECT_EQ(v["exact"].num, 1);
  EXPECT_EQ(v["hits"].num, double(hits + 1));
  EXPECT_EQ(v["fallbacks"].num, double(fallbacks));
  EXPECT_EQ(v["disagreements"].num, double(disagreements + 1));
  // The sizes are asserted before anything is indexed, so a missing row ends the test instead of
  // reading past the array.
  ASSERT_EQ(v["funcs"].arr.size(), 1u);
  const JVal& fn = v["funcs"].arr[0];
  ASSERT_EQ(fn.arr.size(), 5u);
  EXPECT_EQ(fn.arr[0].str, "0x80020010");
  EXPECT_EQ(fn.arr[1].num, 1);  // triangles
  EXPECT_EQ(fn.arr[2].num, 1);  // disagreements
  EXPECT_EQ(fn.arr[3].num, 0);  // none at a screen limit
  ASSERT_EQ(v["sites"].arr.size(), 1u);
  const JVal& site = v["sites"].arr[0];
  ASSERT_EQ(site.arr.size(), 5u);
  EXPECT_EQ(site.arr[0].str, "0x80010000");
  EXPECT_EQ(site.arr[1].num, 2);  // calls
  EXPECT_EQ(site.arr[2].num, 1);  // decisions the exact sign changed
  EXPECT_EQ(site.arr[3].num, 1);  // without a matching record

  // The tables were reset and exact NCLIP switched off; the running totals stay.
  v = report(R"({"cmd":"nclip_stats","id":6})");
  EXPECT_EQ(v["exact"].num, 0);
  EXPECT_EQ(gte_nclip_exact_enabled(), 0);
  EXPECT_TRUE(v["funcs"].arr.empty());
  EXPECT_TRUE(v["sites"].arr.empty());
  EXPECT_EQ(v["hits"].num, double(hits + 1));
  // TearDown does not restore this switch, and later tests expect exact signs.
  gte_nclip_exact_set_enabled(1);
  g_debug_last_store_pc = 0;
  debug_server_shutdown();
}

// The mod setting, the begin call, the pass flag and a pose with a size and projection mode 1 are
// all in place before the mode is asserted to be enabled.
TEST_F(ExactNclip, AProjectivePoseTakesTheSignOfTheTripleProduct) {
  psx_mod_set_render_projective(1);
  ASSERT_TRUE(gpu_render_projective_begin());
  g_psx_render_pass_active = 1;
  GteRenderPose pose{};
  pose.size = sizeof pose;
  // 4096 is 1.0 in the GTE's matrix format, so this is the identity.
  pose.r[0] = pose.r[4] = pose.r[8] = 4096;
  pose.projection_mode = 1;
  gte_render_pose_set(&pose);
  ASSERT_TRUE(gpu_render_projective_enabled());
  // The precise positions equal the whole pixels and also give +10, so a negative MAC0 can come
  // only from the projection vectors.
  const V v[3] = {{0, 0, 0, 0}, {10, 0, 10, 0}, {20, 1, 20, 1}};  // MAC0 +10
  // Projection vectors whose triple product is negative: (1,0,0).((0,0,1)x(0,1,0)).
  const float p[3][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    cpu.cop2d[12 + i] = sxy(v[i].sx, v[i].sy);
    pgxp_test_seed_gte_sxy(i, cpu.cop2d[12 + i], fx(v[i].x), fx(v[i].y), 0, 1);
    std::memcpy(e.gte[12 + i].proj, p[i], sizeof p[i]);
    // The flag declares that the shadow carries a projection vector. The cross product is
    // (-1,0,0), its dot product with (1,0,0) is -1, and that is the MAC0 expected.
    e.gte[12 + i].flags |= PGXP_PROJ;
  }
  psx_hle_gte_execute(&cpu, 0x06);
  EXPECT_EQ(int32_t(cpu.cop2d[24]), -1);
  pose.size = 0;  // no pose: the console's MAC0
  gte_render_pose_set(&pose);
  psx_hle_gte_execute(&cpu, 0x06);
  EXPECT_EQ(int32_t(cpu.cop2d[24]), 10);
  g_psx_render_pass_active = 0;
  gpu_render_projective_end();
  psx_mod_set_render_projective(0);
}

// ---- render pose -----------------------------------------------------------------------

class RenderPose : public PgxpTest {
 protected:
  void TearDown() override {
    gte_render_pose_set(nullptr);
    PgxpTest::TearDown();
  }
  // Loads a rotation whose rows have a length of about 4096, with TRX and TRY left at 0. Control
  // words 0 to 3 each pack two elements and word 4 holds the ninth; the screen offsets 160 and 120
  // are in 16.16, hence the shift.
  static void setup(CPUState& c, int32_t trz = 1000, uint32_t h = 320) {
    c = CPUState{};
    const int16_t m[9] = {3849, 0, 1401, 363, 3956, -996, -1353, 1060, 3718};
    for (int k = 0; k < 4; ++k) gte_write_ctrl(&c, uint8_t(k), uint32_t(uint16_t(m[2 * k])) | (uint32_t(uint16_t(m[2 * k + 1])) << 16));
    gte_write_ctrl(&c, 4, uint32_t(int32_t(m[8])));
    gte_write_ctrl(&c, 7, uint32_t(trz));
    gte_write_ctrl(&c, 24, 160u << 16);
    gte_write_ctrl(&c, 25, 120u << 16);
    gte_write_ctrl(&c, 26, h);
  }
  static void vertex(CPUState& c, int16_t x, int16_t y, int16_t z) {
    gte_write_data(&c, 0, uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
    gte_write_data(&c, 1, uint32_t(int32_t(z)));
  }
  // Setting size is what makes it count as a pose. The view offset and the projection mode stay 0,
  // so by itself it changes nothing.
  static GteRenderPose identity() {
    GteRenderPose p{};
    p.size = sizeof p;
    p.r[0] = p.r[4] = p.r[8] = 4096;
    return p;
  }
};

TEST_F(RenderPose, ViewOffsetAndSizeZeroBehaveAsTheConsoleWould) {
  CPUState a, b;
  GteRenderPose p = identity();
  // An offset of 5 along the view's Z with TRZ 1000 must equal TRZ 1005 and no pose. The control
  // registers differ by that very 5, so only the data registers and FLAG are compared.
  p.view[2] = 5;
  setup(a, 1005);
  vertex(a, -120, 40, 30);
  psx_hle_gte_execute(&a, 0x00080001u);
  gte_render_pose_set(&p);
  setup(b, 1000);
  vertex(b, -120, 40, 30);
  psx_hle_gte_execute(&b, 0x00080001u);
  EXPECT_EQ(std::memcmp(a.cop2d, b.cop2d, sizeof a.cop2d), 0);
  EXPECT_EQ(a.cop2c[31], b.cop2c[31]);

  // Size 0: no rotation whatever R holds.
  GteRenderPose r{};
  // Row by row this matrix is X' = Y, Y' = -X, Z' = Z.
  r.r[1] = 4096, r.r[3] = -4096, r.r[8] = 4096;
  gte_render_pose_set(&r);
  setup(b);
  vertex(b, -120, 40, 30);
  psx_hle_gte_execute(&b, 0x00080001u);
  setup(a);
  vertex(a, -120, 40, 30);
  gte_render_pose_set(nullptr);
  psx_hle_gte_execute(&a, 0x00080001u);
  EXPECT_EQ(std::memcmp(a.cop2d, b.cop2d, sizeof a.cop2d), 0);
  // The same R with a size rotates: X and Y swap roles.
  r.size = sizeof r;
  gte_render_pose_set(&r);
  setup(b);
  vertex(b, -120, 40, 30);
  psx_hle_gte_execute(&b, 0x00080001u);
  // MAC1 = old MAC2, MAC2 = -old MAC1 (each cut to whole units once more).
  EXPECT_NEAR(int32_t(b.cop2d[25]), int32_t(a.cop2d[26]), 1);
  EXPECT_NEAR(int32_t(b.cop2d[26]), -int32_t(a.cop2d[25]), 1);
  GteRenderPose back{};
  gte_render_pose_get(&back);
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

TEST_F(RenderPose, PoseProjectionMatchesTheConsoleDivideUpToItsRounding) {
  GteRenderPose p = identity();
  p.projection_mode = 1;
  // The scale is a 16.16 number and equals the H of 320 that setup loads, so both divisions
  // describe the same projection.
  p.scale_x = p.scale_y = 320 * 65536;
  const int16_t vs[][3] = {{-300, -150, -100}, {135, -140, 4}, {295, 60, -11}, {0, 0, 0}, {20, 160, 2}};
  for (const auto& v : vs) {
    CPUState a, b;
    setup(a);
    vertex(a, v[0], v[1], v[2]);
    // The pose is global and the previous pass left one set, so it is cleared before the console's
    // run.
    gte_render_pose_set(nullptr);
    psx_hle_gte_execute(&a, 0x00080001u);
    setup(b);
    vertex(b, v[0], v[1], v[2]);
    gte_render_pose_set(&p);
    psx_hle_gte_execute(&b, 0x00080001u);
    const int ax = int16_t(a.cop2d[14]), bx = int16_t(b.cop2d[14]);
    const int ay = int16_t(a.cop2d[14] >> 16), by = int16_t(b.cop2d[14] >> 16);
    EXPECT_LE(std::abs(ax - bx), 1) << v[0] << "," << v[1];
    EXPECT_LE(std::abs(ay - by), 1) << v[0] << "," << v[1];
  }
}

TEST_F(RenderPose, TheFloatingProjectionNeedsSfNoLmAndDepth) {
  pgxp_set_projection_tracking(1);
  psx_mod_set_render_projective(1);
  ASSERT_TRUE(gpu_render_projective_begin());
  g_psx_render_pass_active = 1;
  GteRenderPose p = identity();
  p.projection_mode = 1;
  // The fraction and the two different scales, neither equal to H, make a result that used H, or
  // the other axis's scale, miss the expected X.
  p.scale_x = 300 * 65536 + 12345;
  p.scale_y = 310 * 65536;
  gte_render_pose_set(&p);
  // The commands are RTPS with sf, without sf, and with sf and lm together. The last case repeats
  // the first with a depth behind the eye, where SZ3 saturates to 0.
  struct Case {
    uint32_t command;
    int32_t trz;
    bool floating;
  } cases[] = {{0x00080001u, 1000, true}, {0x00000001u, 1000, false}, {0x00080401u, 1000, false},
               {0x00080001u, -900, false}};
  for (const Case& c : cases) {
    CPUState s;
    setup(s, c.trz);
    vertex(s, 100, -50, 20);
    psx_hle_gte_execute(&s, c.command);
    const int32_t x = e.gte[14].x;  // the 16.16 X PGXP received
    const int32_t ir1 = int32_t(s.cop2d[9]), sz3 = int32_t(s.cop2d[19]);
    // Rows 1 and 3 of setup's matrix times (100, -50, 20), before any cut: s1 = 412920 and s3 =
    // 3982060 for TRZ 1000. The floating X is about 160 + 31.13; the integer path divides the cut
    // values 100 and 972 and gets about 160 + 30.88.
    const int64_t s1 = 3849 * 100 + 1401 * 20, s3 = -1353 * 100 + 1060 * -50 + 3718 * 20 + int64_t(c.trz) * 4096;
    if (c.floating) {
      EXPECT_EQ(x, (160 << 16) + std::llround(double(p.scale_x) * double(s1) / double(s3)));
      EXPECT_EQ(e.gte[14].flags & PGXP_PROJ, PGXP_PROJ);
      EXPECT_FLOAT_EQ(e.gte[14].proj[3], 1.0f);
    } else if (sz3 != 0) {
      // The product needs 64 bits. Without sf, IR1 saturates at 32767 and X would be over 10000
      // pixels, so that case checks the clamp at 0x0FFFFFFF.
      const int64_t want = int64_t(ir1) * p.scale_x / sz3 + (160 << 16);
      EXPECT_EQ(x, int32_t(want > 0x0FFFFFFF ? 0x0FFFFFFF : want < -0x10000000 ? -0x10000000 : want)) << std::hex << c.command;
    } else {
      EXPECT_EQ(s.cop2c[31] & (1u << 17), 1u << 17);  // the console's projection: divide overflow
    }
  }
  g_psx_render_pass_active = 0;
  gpu_render_projective_end();
  psx_mod_set_render_projective(0);
}

}  // namespace
