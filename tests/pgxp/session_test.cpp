// Session arming (settings, the environment's tri-state overrides, the
// built-in mod's request, netplay) and the field-of-view scale read from the
// game configuration.
#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "tests/pgxp/pgxp_fixture.h"
#include "tests/scratch_dir.h"

namespace {

// Arms a session from settings, environment variables and a mod's request, then compares the state
// returned with what the tracker and the GTE report. The environment overrides a setting, while
// netplay or the absence of geometry correction overrides a request to cull. Every name in this
// list is unset before and after each Session test, so the caller's environment cannot decide a
// result. The field-of-view test needs no tracker: it writes a small configuration file and checks
// the scale read and the exact silence or message on stderr.
const char* const kEnv[] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                            "PSX_PGXP_CULLING"};

class Session : public PgxpTest {
 protected:
  void SetUp() override {
    PgxpTest::SetUp();
    for (const char* v : kEnv) unsetenv(v);
  }
  void TearDown() override {
    for (const char* v : kEnv) unsetenv(v);
    psx_pgxp_session_reset();
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    PgxpTest::TearDown();
  }
  // Every field starts at -1, which is neither off nor on, so a field that arming failed to fill
  // cannot pass for a decision.
  static PgxpSessionState arm(const PgxpSessionSettings& s, PgxpSessionReport* report = nullptr) {
    PgxpSessionState st{-1, -1, -1, -1};
    EXPECT_EQ(psx_pgxp_session_arm(&st, &s, report), &st);
    return st;
  }
};

TEST_F(Session, TheEnvironmentLooksAtTheFirstCharacterOnly) {
  struct Case {
    const char* value;  // null: unset
    int32_t setting, expected;
  };
  // An empty value is set, not unset, and turns the feature off; "00" is off and "yes" is on
  // because only a leading 0 counts.
  const Case cases[] = {
      {nullptr, 1, 1}, {nullptr, 0, 0}, {"", 1, 0}, {"00", 1, 0}, {"0", 1, 0}, {"yes", 0, 1}, {"1", 0, 1},
  };
  for (const Case& c : cases) {
    if (c.value)
      setenv("PSX_GEOMETRY_CORRECTION", c.value, 1);
    else
      unsetenv("PSX_GEOMETRY_CORRECTION");
    PgxpSessionSettings s{};
    s.geometry_correction = c.setting;
    PgxpSessionReport r{};
    const PgxpSessionState st = arm(s, &r);
    EXPECT_EQ(st.geometry_correction, c.expected) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(gte_geometry_correction_enabled(), c.expected);
    // The report tells an unset variable, -1, from one that forced the feature off, 0.
    EXPECT_EQ(r.env_geometry_correction, c.value ? c.expected : -1);
    // Tracking follows the feature that needs it.
    EXPECT_EQ(pgxp_enabled(), unsigned(c.expected));
  }
}

TEST_F(Session, ModOnlyWaitsForTheModsRequest) {
  PgxpSessionSettings s{};
  s.geometry_correction = s.perspective_texturing = s.cpu_mode = 1;
  // With mod_only the three settings above count for nothing until a request exists, so the first
  // arming yields all zeros.
  s.mod_only = 1;
  PgxpSessionState st = arm(s);
  EXPECT_EQ(st.geometry_correction, 0);
  EXPECT_EQ(st.perspective_texturing, 0);
  EXPECT_EQ(st.cpu_mode, 0);
  EXPECT_EQ(st.culling, 0);

  // Must come before the second arming, which consumes it: the query in between leaves the request
  // in place, and the one afterwards finds none.
  EXPECT_EQ(pgxp_mod_request(1, 1, 1), 1);
  int cpu = 0, cull = 0;
  EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 1);  // read without taking it
  PgxpSessionReport r{};
  st = arm(s, &r);
  EXPECT_EQ(st.geometry_correction, 1);
  EXPECT_EQ(st.perspective_texturing, 1);
  EXPECT_EQ(st.cpu_mode, 1);
  EXPECT_EQ(st.culling, 1);
  EXPECT_EQ(r.mod_request, 1);
  EXPECT_EQ(r.mod_only, 1);
  EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0);  // taken
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  EXPECT_EQ(pgxp_culling(), 1);
  EXPECT_EQ(gpu_texture_correction_enabled(), 1);
}

TEST_F(Session, NetplayNeverCullsAndNoToleranceMeansNoTest) {
  // Stays set for the whole test, so every culling result of 0 below is a refusal of an explicit
  // request.
  setenv("PSX_PGXP_CULLING", "1", 1);
  PgxpSessionSettings s{};
  s.geometry_correction = 1;
  s.netplay = 1;
  PgxpSessionState st = arm(s);
  EXPECT_EQ(st.culling, 0);
  EXPECT_EQ(pgxp_culling(), 0);
  // The zeroed settings hold tolerance 0 with tolerance_set 0; the flag decides, so the tracker
  // gets -1, meaning no test, and not a tolerance of 0.
  EXPECT_EQ(pgxp_tolerance(), -1.0f);
  EXPECT_EQ(pgxp_position_fallback(), 0);
  s.netplay = 0;
  s.tolerance = 0.75f;
  s.tolerance_set = 1;
  s.position_fallback = 1;
  s.position_fallback_set = 1;
  s.preserve_projection = 1;
  // Culling comes on without any change to the environment: ending netplay was enough.
  st = arm(s);
  EXPECT_EQ(st.culling, 1);
  EXPECT_EQ(pgxp_tolerance(), 0.75f);
  EXPECT_EQ(pgxp_position_fallback(), 1);
  EXPECT_EQ(pgxp_preserve_projection(), 1);
  // Without geometry correction nothing is culled either.
  s.geometry_correction = 0;
  EXPECT_EQ(arm(s).culling, 0);
}

TEST(ProjectionScale, FovScaleIsANumberAboveZeroAndAtMostEight) {
  struct Case {
    const char* text;  // the game.toml, null: no file
    double scale;
    const char* message;  // in the line on stderr, null: silent
  };
  // 8 itself is accepted and 8.0001 is not. A missing key or table is silent, because nothing was
  // asked for; a value, table or file that cannot be used gives 1.0 and a message.
  const Case cases[] = {
      {"[video]\nfov_scale = 8\n", 8.0, nullptr},
      {"[video]\nfov_scale = 1.25\n", 1.25, nullptr},
      {"[video]\nfov_scale = 2\n", 2.0, nullptr},
      {"[video]\nfov_scale = 8.0001\n", 1.0, "must be > 0 and <= 8"},
      {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
      {"[video]\nfov_scale = -1\n", 1.0, "must be > 0 and <= 8"},
      {"[video]\nfov_scale = nan\n", 1.0, "must be > 0 and <= 8"},
      {"[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
      {"[video]\nbloom = 0.5\n", 1.0, nullptr},
      {"[game]\nname = \"x\"\n", 1.0, nullptr},
      {"video = 3\n", 1.0, "[video] must be a table"},
      {"[video\nfov_scale = 2\n", 1.0, "TOML syntax error"},
      {nullptr, 1.0, "not found"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const auto file = dir.root() / "game.toml";
    // Removes the previous case's file, which the null case would otherwise read.
    std::filesystem::remove(file);
    if (c.text) dir.write("game.toml", c.text);
    testing::internal::CaptureStderr();
    const double v = psx_projection_scale_load_config(file);
    // Ends the capture before the checks, so their own output is not swallowed.
    const std::string err = testing::internal::GetCapturedStderr();
    // Exact comparison is sound because 1, 1.25, 2 and 8 have exact binary forms.
    EXPECT_EQ(v, c.scale) << (c.text ? c.text : "(no file)");
    if (c.message) {
      EXPECT_NE(err.find("kelvane: [video] fov_scale ignored ("), std::string::npos) << err;
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_NE(err.find("); using 1.0 (faithful)\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "") << (c.text ? c.text : "");
    }
  }
}

}  // namespace
