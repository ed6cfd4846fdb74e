// The committed plan in the running program: `kelvane --demo` with a package
// whose guarded main_exe patch changes the colour word of the demo's first
// triangle (its address from demo.sym) applies the plan at the program's
// entry and draws the new colour; a guard the program does not hold is
// rejected and the demo draws as without mods; a slot saved and loaded in
// the same run writes the plan again, and one saved under another plan is
// refused with the reason on screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The first triangle's first vertex colour (0x300000FF: red) becomes
// green, or `replace`.
void write_package(const fs::path& dir, const char* expected, const char* replace = "00ff0030") {
  char addr[16];
  std::snprintf(addr, sizeof addr, "0x%08X", demo_symbol("triangles.0"));
  const fs::path mods = dir / "config" / "mods";
  host_write_file(mods / "installed/tint/1.0.0/manifest.toml",
                  std::string("format_version = 10\nid = \"tint\"\nversion = \"1.0.0\"\nname = \"Tint\"\n"
                              "[[target]]\ngame_id = \"KELVDEMO\"\n"
                              "[[feature]]\nid = \"green\"\nname = \"Green\"\ndefault_enabled = true\n"
                              "[[patch]]\nfeature = \"green\"\ntarget = \"main_exe\"\naddress = ") +
                      addr + "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n");
  host_write_file(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"tint\"\nenabled = true\n");
}

struct PlanRun {
  HostRun r;
  DemoPicture shot;
};

PlanRun demo(const fs::path& dir, const std::vector<std::string>& env = {}) {
  PlanRun run;
  const fs::path shot = dir / "shot.png";
  std::vector<std::string> all = {"KELVANE_EXIT_AFTER_FRAMES=90", "KELVANE_EXIT_SHOT=" + shot.string()};
  all.insert(all.end(), env.begin(), env.end());
  run.r = host_run_program({"--demo", "--memcard-dir", (dir / "cards").string()}, dir, all);
  run.shot = demo_load_png(shot);
  return run;
}

}  // namespace

TEST(HostModPlanRun, AGuardedPatchOfTheProgramChangesWhatItDraws) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  ASSERT_NE(demo_symbol("triangles.0"), 0u);
  const DemoPicture stock = demo_reference(0);
  {
    const fs::path dir = host_test_scratch("mod_plan_applied");
    write_package(dir, "ff000030");
    PlanRun run = demo(dir);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.output;
    EXPECT_TRUE(has(run.r.output, "kelvane: applied mod plan ")) << run.r.output;
    ASSERT_EQ(run.shot.w, stock.w);
    // Near the first vertex (32, 20) the shading runs green, not red.
    const uint32_t px = run.shot.at(36, 32);
    EXPECT_GT((px >> 8) & 0xFF, (px >> 16) & 0xFF) << std::hex << px;
    EXPECT_GT(demo_differing(run.shot, stock), 0u);
  }
  {
    const fs::path dir = host_test_scratch("mod_plan_rejected");
    write_package(dir, "ff000031");
    PlanRun run = demo(dir);
    ASSERT_EQ(run.r.exit_code, 0) << run.r.output;
    EXPECT_TRUE(has(run.r.output, "(expected-byte guard failed; booting unmodified)")) << run.r.output;
    EXPECT_FALSE(has(run.r.output, "applied mod plan")) << run.r.output;
    ASSERT_EQ(run.shot.w, stock.w);
    EXPECT_EQ(demo_differing(run.shot, stock), 0u);
  }
}

TEST(HostModPlanRun, ASlotLoadedInTheRunWritesThePlanAgain) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const fs::path dir = host_test_scratch("mod_plan_slot");
  fs::create_directories(dir / "cards");
  write_package(dir, "ff000030");
  PlanRun run = demo(dir, {"KELVANE_SAVE_SLOT_AT=1@30", "KELVANE_LOAD_SLOT_AT=1@60"});
  ASSERT_EQ(run.r.exit_code, 0) << run.r.output;
  EXPECT_TRUE(has(run.r.output, "kelvane: Loaded slot 1\n")) << run.r.output;
  EXPECT_TRUE(has(run.r.output, "kelvane: reapplied mod plan ")) << run.r.output;
  const uint32_t px = run.shot.at(36, 32);
  EXPECT_GT((px >> 8) & 0xFF, (px >> 16) & 0xFF) << std::hex << px;
}

// States are shared between plans that do not ask otherwise; a state made
// under another plan holds that plan's bytes where this one's guards look,
// so this plan is not written over it, and the player is told why.
TEST(HostModPlanRun, AStateOfAnotherPlanIsNotWrittenOverAndSaysWhy) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const fs::path dir = host_test_scratch("mod_plan_other_state");
  fs::create_directories(dir / "cards");
  write_package(dir, "ff000030");
  PlanRun saved = demo(dir, {"KELVANE_SAVE_SLOT_AT=1@40"});
  ASSERT_EQ(saved.r.exit_code, 0) << saved.r.output;
  ASSERT_TRUE(has(saved.r.output, "kelvane: Saved slot 1\n")) << saved.r.output;
  write_package(dir, "ff000030", "0000ff30");  // blue now
  PlanRun loaded = demo(dir, {"KELVANE_LOAD_SLOT_AT=1@30"});
  ASSERT_EQ(loaded.r.exit_code, 0) << loaded.r.output;
  EXPECT_TRUE(has(loaded.r.output, "kelvane: Loaded slot 1\n")) << loaded.r.output;
  // The word's first byte is 00 in both plans' colours and passes as this
  // plan's own; the second (ff green, 00 blue) is the first that does not.
  char at[16];
  std::snprintf(at, sizeof at, "0x%08X", demo_symbol("triangles.0") + 1);
  EXPECT_TRUE(has(loaded.r.output, std::string(" rejected after savestate restore at ") + at)) << loaded.r.output;
  EXPECT_TRUE(has(loaded.r.output, std::string("kelvane: Mods not applied: this state's program is not the one they "
                                               "were made for (") + at + ")\n"))
      << loaded.r.output;
  EXPECT_FALSE(has(loaded.r.output, "reapplied mod plan")) << loaded.r.output;
  // The state's own picture: green, not the blue of this plan.
  const uint32_t px = loaded.shot.at(36, 32);
  EXPECT_GT((px >> 8) & 0xFF, px & 0xFF) << std::hex << px;
}
