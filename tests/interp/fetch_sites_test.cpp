// The code-site tables at fetch in the interpreter: the selected immediate
// replaces the word's low half before it is decoded, the draw-distance
// register is lowered to its site's limit in the game's text.
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_mod_immediate.h"
#include "runtime/core/psx_unusual.h"
#include "tests/interp/interp_fixture.h"

namespace {

using namespace mips;

constexpr uint32_t kAt = 0x80100000u;
constexpr uint32_t slti(uint32_t rt, uint32_t rs, uint32_t v) { return i(0x0A, rs, rt, v); }

class FetchSites : public InterpMachine {
 protected:
  PsxGameTables text{};
  void SetUp() override {
    InterpMachine::SetUp();
    // The game's text: [0x100000, 0x101000); no translations.
    text.text_lo = 0x00100000u;
    text.text_hi = 0x00101000u;
    ASSERT_EQ(psx_game_tables_register(&text), 0);
  }
  void TearDown() override {
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_game_tables_register(nullptr);
    InterpMachine::TearDown();
  }
  uint32_t run(uint32_t pc, uint32_t w) {
    put(pc, {w});
    uint32_t next;
    exec_one_fetched(&cpu, pc, w, &next);
    return cpu.gpr[2];
  }
};

TEST_F(FetchSites, SelectedImmediateIsExecuted) {
  PsxModImmediateSite s;
  s.address = kAt;
  s.expected = addiu(2, 0, 5);
  s.group = 3;
  s.count = 2;
  s.values[0] = 9;
  s.values[1] = 0xFFFF;
  ASSERT_EQ(psx_mod_immediate_set_sites(&s, 1), 1);
  psx_mod_immediate_reset();
  psx_mod_immediate_begin_session(false);
  psx_mod_immediate_begin_activation();
  EXPECT_EQ(run(kAt, addiu(2, 0, 5)), 5u) << "no selector yet";
  ASSERT_EQ(psx_mod_set_immediate_selector(3, 2), 1);
  psx_mod_immediate_end_activation();
  EXPECT_TRUE(g_psx_unusual & PSX_UNUSUAL_MOD_IMMEDIATE);
  EXPECT_EQ(run(kAt, addiu(2, 0, 5)), 0xFFFFFFFFu) << "the second value, sign-extended as ADDIU does";
  EXPECT_EQ(run(kAt, addiu(2, 0, 6)), 6u) << "another word at the site runs as it is";
  EXPECT_EQ(run(kAt + 4, addiu(2, 0, 5)), 5u) << "another address";
}

TEST_F(FetchSites, DrawDistanceRegisterIsClampedInTheText) {
  DrawDistanceClampSite site;
  site.address = kAt;
  site.expected = slti(2, 8, 200);
  site.reg = 8;
  site.max = 100;
  ASSERT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1);
  ASSERT_EQ(psx_mod_set_draw_distance_clamp(1), 1);
  EXPECT_TRUE(g_psx_unusual & PSX_UNUSUAL_DRAW_DISTANCE);
  struct Case {
    uint32_t pc, r8, want_r8, want_v0;
  } cases[] = {
      {kAt, 500, 100, 1},                // lowered to the limit, then compared
      {kAt, 50, 50, 1},                  // already below it
      {kAt, uint32_t(-20), uint32_t(-20), 1},  // compared signed
      {kAt + 0x1000, 500, 500, 0},       // no site there
  };
  for (const Case& c : cases) {
    cpu.gpr[8] = c.r8;
    EXPECT_EQ(run(c.pc, slti(2, 8, 200)), c.want_v0) << std::hex << c.pc << " " << c.r8;
    EXPECT_EQ(cpu.gpr[8], c.want_r8);
  }
  // Outside the game's text the site is not applied.
  psx_game_tables_register(nullptr);
  cpu.gpr[8] = 500;
  run(kAt, slti(2, 8, 200));
  EXPECT_EQ(cpu.gpr[8], 500u);
  psx_mod_set_draw_distance_clamp(0);
  EXPECT_FALSE(g_psx_unusual & PSX_UNUSUAL_DRAW_DISTANCE);
}

}  // namespace
