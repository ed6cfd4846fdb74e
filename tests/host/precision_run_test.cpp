// Precision tracking in the real program: geometry correction asked for in
// settings.toml is armed before the disc's program is entered, and every
// vertex our precision program (guest/programs/pgxp) draws gets its precise
// position; the environment's PSX_GEOMETRY_CORRECTION=0 overrides the file.
#include <gtest/gtest.h>

#include <fstream>
#include <cstdio>

#include "host/host_pgxp_session.h"
#include "runtime/gte/gte.h"
#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

TEST(HostPrecision, SettingsArmGeometryCorrectionForTheWholeRun) {
  auto dir = host_test_scratch("precision");
  const std::string disc = host_make_program_iso(dir, "pgxp_tris", "PGXP.EXE");
  fs::create_directories(dir / "config");
  // At internal scale 4 the sub-pixel positions show in the picture.
  std::ofstream(dir / "config" / "settings.toml") << "[video]\ngeometry_correction = true\nsupersampling = 4\n";
  const std::vector<std::string> args = {"--disc", disc, "--memcard-dir", (dir / "cards").string()};
  // The program's ADDU moves need CPU mode, which only game.toml and the
  // environment give.
  HostRun on = host_run_program(args, dir,
                                {"KELVANE_EXIT_AFTER_FRAMES=30", "KELVANE_EXIT_SHOT=" + (dir / "on.png").string(),
                                 "PSX_PGXP_CPU_MODE=1"});
  EXPECT_EQ(on.exit_code, 0) << on.output;
  EXPECT_NE(on.output.find("kelvane: precision: geometry correction on, perspective texturing off, CPU mode on"),
            std::string::npos)
      << on.output;
  // "kelvane: precision: P of N drawn vertices precise"
  const size_t at = on.output.find(" drawn vertices precise");
  ASSERT_NE(at, std::string::npos) << on.output;
  const size_t line = on.output.rfind("precision: ", at) + 11;
  unsigned long long precise_n = 0, drawn = 0;
  ASSERT_EQ(std::sscanf(on.output.c_str() + line, "%llu of %llu", &precise_n, &drawn), 2) << on.output;
  EXPECT_GT(drawn, 0u) << on.output;
  EXPECT_EQ(precise_n, drawn) << "every drawn vertex must be precise";

  HostRun off = host_run_program(args, dir,
                                 {"KELVANE_EXIT_AFTER_FRAMES=30", "KELVANE_EXIT_SHOT=" + (dir / "off.png").string(),
                                  "PSX_PGXP_CPU_MODE=1", "PSX_GEOMETRY_CORRECTION=0"});
  EXPECT_EQ(off.exit_code, 0) << off.output;
  EXPECT_NE(off.output.find("kelvane: precision: geometry correction off"), std::string::npos) << off.output;
  EXPECT_EQ(off.output.find("drawn vertices precise"), std::string::npos) << off.output;

  const DemoPicture precise = demo_load_png(dir / "on.png"), integer = demo_load_png(dir / "off.png");
  ASSERT_EQ(precise.w, 320 * 4);
  ASSERT_EQ(integer.w, precise.w);
  ASSERT_EQ(integer.h, precise.h);
  EXPECT_GT(demo_differing(precise, integer), 0u) << "the precise picture is the integer one";
}

// The screen X of a point 100 units right of the axis at depth 400, with H
// 400 and the screen centre at 160.
int projected_x() {
  CPUState cpu{};
  gte_write_ctrl(&cpu, 0, 0x1000);
  gte_write_ctrl(&cpu, 2, 0x1000);
  gte_write_ctrl(&cpu, 4, 0x1000);
  gte_write_ctrl(&cpu, 24, 160u << 16);
  gte_write_ctrl(&cpu, 26, 400);
  gte_write_data(&cpu, 0, 100);
  gte_write_data(&cpu, 1, 400);
  psx_hle_gte_execute(&cpu, 0x00080001u);  // RTPS
  return int16_t(cpu.cop2d[14]);
}

TEST(HostFovScale, SettingsOverTheGameFileAndTheGteProjectsWithIt) {
  auto dir = host_test_scratch("fov_scale");
  std::ofstream(dir / "game.toml") << "[video]\nfov_scale = 2\n";
  KelvaneV4::UserSettings eff;
  EXPECT_EQ(host_fov_scale_load(dir / "game.toml"), 2.0);
  EXPECT_EQ(host_fov_scale(eff), 2.0);
  eff.fov_scale_set = true;
  eff.fov_scale = 1.25;
  EXPECT_EQ(host_fov_scale(eff), 1.25);
  EXPECT_EQ(host_fov_scale_load({}), 1.0);

  host_fov_scale_apply(2.0);  // H halved: the view twice as wide
  EXPECT_EQ(projected_x(), 160 + 50);
  host_fov_scale_apply(1.0);
  EXPECT_EQ(projected_x(), 160 + 100);
}

}  // namespace
