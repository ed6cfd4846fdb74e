// The runtime's code-site tables: the draw-distance clamp table with its two
// switches, and the immediate-operand patch table with its selectors and
// session rules; lookups by any address alias and the exact word, the cuts
// at the tables' sizes, and the unusual-mode bits that follow the live
// switches.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_mod_immediate.h"
#include "runtime/core/psx_site_search.h"
#include "runtime/core/psx_unusual.h"

namespace {

DrawDistanceClampSite clamp_site(uint32_t address, uint32_t expected, uint32_t reg = 2, int32_t max = 100) {
  DrawDistanceClampSite s;
  s.address = address;
  s.expected = expected;
  s.reg = reg;
  s.max = max;
  return s;
}

PsxModImmediateSite imm_site(uint32_t address, uint32_t expected, uint32_t group, std::vector<uint16_t> values) {
  PsxModImmediateSite s;
  s.address = address;
  s.expected = expected;
  s.group = group;
  s.count = uint32_t(values.size());
  for (size_t k = 0; k < values.size() && k < 16; ++k) s.values[k] = values[k];
  return s;
}

// A fresh activation in which selectors may be set.
void open_activation(bool online) {
  psx_mod_immediate_reset();
  psx_mod_immediate_begin_session(online);
  psx_mod_immediate_begin_activation();
}

class CodeSiteTables : public ::testing::Test {
 protected:
  void TearDown() override {
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
  }
};

}  // namespace

// The direct-mapped tables answer as the sorted tables do: for an address,
// the first site (in address order, then word, then list order) whose word
// matches. Full tables crowded into a few KiB, with several words per
// address and repeated records, make slots that many sites share; every
// lookup must still give the reference answer.
TEST_F(CodeSiteTables, CrowdedTablesAnswerAsTheSortedSearch) {
  std::mt19937 rng(11);
  auto address = [&] { return (rng() % 3 == 0 ? 0xA0000000u : 0x80000000u) | (0x00030000u + (rng() % 6000) * 4); };
  const uint32_t words[] = {0x24020005u, 0x24020006u, 0x2C410100u};

  std::vector<PsxModImmediateSite> imm;
  for (int i = 0; i < PSX_MOD_IMMEDIATE_MAX_SITES; ++i)
    imm.push_back(imm_site(address(), words[rng() % 3], rng() % 8, {uint16_t(rng()), uint16_t(rng())}));
  for (int i = 0; i < 200; ++i) imm[size_t(rng() % imm.size())] = imm[size_t(rng() % imm.size())];
  ASSERT_EQ(psx_mod_immediate_set_sites(imm.data(), int(imm.size())), PSX_MOD_IMMEDIATE_MAX_SITES);
  open_activation(false);
  uint32_t sel[8];
  for (uint32_t g = 0; g < 8; ++g) psx_mod_set_immediate_selector(g, sel[g] = rng() % 4);  // 3: past the values
  psx_mod_immediate_end_activation();
  int shared = 0;
  for (uint64_t key : g_psx_mod_immediate_keys) shared += key == PSX_SITE_KEY_MANY;
  EXPECT_GT(shared, 0) << "no slot is shared: the search behind them goes untested";

  std::vector<DrawDistanceClampSite> clamp;
  for (int i = 0; i < PSX_DRAW_DISTANCE_MAX_SITES; ++i)
    clamp.push_back(clamp_site(address(), words[rng() % 3], 1 + rng() % 31, int32_t(rng() % 1000)));
  clamp[7].address = clamp[3].address;  // a repeated address: the first listed is the site
  ASSERT_EQ(psx_draw_distance_set_clamp_sites(clamp.data(), int(clamp.size())), PSX_DRAW_DISTANCE_MAX_SITES);
  shared = 0;
  for (uint64_t key : g_psx_draw_distance_keys) shared += key == PSX_SITE_KEY_MANY;
  EXPECT_GT(shared, 0);

  auto imm_want = [&](uint32_t pc, uint32_t word) {
    for (const PsxModImmediateSite& s : imm) {
      if ((s.address & PSX_SITE_PHYS) != (pc & PSX_SITE_PHYS) || s.expected != word) continue;
      // The first listed of equal records counts: list order among equals.
      const uint32_t k = sel[s.group];
      return k == 0 || k > s.count ? word : (word & 0xFFFF0000u) | s.values[k - 1];
    }
    return word;
  };
  auto clamp_want = [&](uint32_t pc, uint32_t word) -> const DrawDistanceClampSite* {
    for (const DrawDistanceClampSite& s : clamp)
      if ((s.address & PSX_SITE_PHYS) == (pc & PSX_SITE_PHYS)) return s.expected == word ? &s : nullptr;
    return nullptr;
  };
  for (uint32_t pc = 0x80030000u - 64; pc < 0x80030000u + 6000 * 4 + 64; pc += 4)
    for (uint32_t word : words) {
      const uint32_t alias = pc ^ (pc & 4 ? 0x20000000u : 0);  // KSEG0 and KSEG1 alike
      ASSERT_EQ(psx_mod_immediate_patch(alias, word), imm_want(pc, word)) << std::hex << pc << " " << word;
      const DrawDistanceClampSite* want = clamp_want(pc, word);
      const DrawDistanceClampSite* got = psx_draw_distance_clamp_find(alias, word);
      ASSERT_EQ(got != nullptr, want != nullptr) << std::hex << pc << " " << word;
      if (got) {
        EXPECT_EQ(got->address, pc & PSX_SITE_PHYS);
        EXPECT_EQ(got->reg, want->reg);
        EXPECT_EQ(got->max, want->max);
      }
    }
}

TEST_F(CodeSiteTables, ClampLookupByAnyAliasAndTheExactWord) {
  const DrawDistanceClampSite sites[] = {clamp_site(0x80012340, 0x2C410100), clamp_site(0xA0011000, 0x00021080, 1),
                                         clamp_site(0x00013000, 0x00431021, 3, -5)};
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites, 3), 3);
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 3);
  for (uint32_t alias : {0x00012340u, 0x80012340u, 0xA0012340u}) {
    const DrawDistanceClampSite* s = psx_draw_distance_clamp_find(alias, 0x2C410100);
    ASSERT_NE(s, nullptr) << std::hex << alias;
    EXPECT_EQ(s->address, 0x00012340u);  // reduced
    EXPECT_EQ(s->reg, 2u);
  }
  const DrawDistanceClampSite* s = psx_draw_distance_clamp_find(0x80013000, 0x00431021);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->max, -5);
  // Another overlay's word at a site, and addresses that are no site.
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80012340, 0x2C410101), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80012344, 0x2C410100), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80012340 + 4 * 4096, 0x2C410100), nullptr);  // same filter slot
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80000000, 0), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x9FFFFFFC, 0), nullptr);
}

TEST_F(CodeSiteTables, ClampSwitches) {
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(nullptr, 0), 0);
  // On without sites: nothing to clamp, so not live.
  EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0);
  EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
  EXPECT_EQ(g_psx_draw_distance_clamp, 1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  EXPECT_EQ(g_psx_unusual & PSX_UNUSUAL_DRAW_DISTANCE, 0u);

  // Sites arriving while the switch is on make it live at once.
  const DrawDistanceClampSite site = clamp_site(0x80012340, 0x2C410100);
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
  EXPECT_NE(g_psx_unusual & PSX_UNUSUAL_DRAW_DISTANCE, 0u);
  EXPECT_EQ(psx_mod_set_draw_distance_clamp(7), 1);  // any nonzero is on
  EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
  EXPECT_EQ(psx_mod_set_draw_distance_clamp(0), 1);
  EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 0);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  EXPECT_EQ(g_psx_unusual & PSX_UNUSUAL_DRAW_DISTANCE, 0u);
  // A negative count empties the table.
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(&site, -1), 0);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80012340, 0x2C410100), nullptr);
}

TEST_F(CodeSiteTables, ClampTableKeepsTheFirst256WithOneLine) {
  std::vector<DrawDistanceClampSite> sites;
  // Listed from high to low: the first 256 of the list are kept, then sorted.
  for (int i = 0; i < 300; ++i) sites.push_back(clamp_site(0x80020000u + 4u * uint32_t(299 - i), uint32_t(i)));
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kelvane: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
  for (int i = 0; i < 300; ++i) {
    const DrawDistanceClampSite* s = psx_draw_distance_clamp_find(sites[size_t(i)].address, uint32_t(i));
    EXPECT_EQ(s != nullptr, i < 256) << i;
  }
}

TEST_F(CodeSiteTables, ImmediatePatchPicksTheSelectedValue) {
  const uint32_t addiu = 0x24020005;  // addiu v0, zero, 5
  const PsxModImmediateSite sites[] = {
      imm_site(0x80012340, addiu, 5, {7, 0xFFFF}),
      imm_site(0x80012340, 0x24020006, 6, {9}),  // another word at the same address
      imm_site(0xA0013000, 0xAFA20010, 5, {0x20, 0x30, 0x40}),
  };
  EXPECT_EQ(psx_mod_immediate_set_sites(sites, 3), 3);
  // Nothing selected: every word runs as it is, and nothing is live.
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  EXPECT_EQ(psx_mod_immediate_patch(0x80012340, addiu), addiu);

  open_activation(false);
  EXPECT_EQ(psx_mod_set_immediate_selector(5, 2), 1);
  psx_mod_immediate_end_activation();
  EXPECT_EQ(g_psx_mod_immediate_live, 1);
  EXPECT_NE(g_psx_unusual & PSX_UNUSUAL_MOD_IMMEDIATE, 0u);
  EXPECT_EQ(psx_mod_immediate_selector(5), 2u);
  EXPECT_EQ(psx_mod_immediate_select(5), 2u);
  EXPECT_EQ(psx_mod_immediate_selector(64), 0u);
  for (uint32_t alias : {0x00012340u, 0x80012340u, 0xA0012340u})
    EXPECT_EQ(psx_mod_immediate_patch(alias, addiu), 0x2402FFFFu) << std::hex << alias;  // [-1] patches 0xFFFF
  EXPECT_EQ(psx_mod_immediate_patch(0x80013000, 0xAFA20010), 0xAFA20030u);
  // Group 6 is not selected; a wrong word and a neighbour are left alone.
  EXPECT_EQ(psx_mod_immediate_patch(0x80012340, 0x24020006), 0x24020006u);
  EXPECT_EQ(psx_mod_immediate_patch(0x80012340, 0x24020007), 0x24020007u);
  EXPECT_EQ(psx_mod_immediate_patch(0x80012344, addiu), addiu);

  // Selector 3 for a site with two values leaves its word; the three-valued
  // site in the same group takes its third.
  open_activation(false);
  EXPECT_EQ(psx_mod_set_immediate_selector(5, 3), 1);
  EXPECT_EQ(psx_mod_immediate_patch(0x80012340, addiu), addiu);
  EXPECT_EQ(psx_mod_immediate_patch(0x80013000, 0xAFA20010), 0xAFA20040u);
  EXPECT_EQ(psx_mod_set_immediate_selector(6, 1), 1);
  EXPECT_EQ(psx_mod_immediate_patch(0x80012340, 0x24020006), 0x24020009u);
}

TEST_F(CodeSiteTables, SelectorsOnlyInsideAnActivationAndNeverNonzeroOnline) {
  const PsxModImmediateSite site = imm_site(0x80012340, 0x24020005, 5, {7});
  psx_mod_immediate_set_sites(&site, 1);
  psx_mod_immediate_reset();
  EXPECT_EQ(psx_mod_set_immediate_selector(5, 1), 0);  // outside an activation
  EXPECT_EQ(psx_mod_immediate_selector(5), 0u);

  open_activation(false);
  EXPECT_EQ(psx_mod_set_immediate_selector(64, 1), 0);
  EXPECT_EQ(psx_mod_set_immediate_selector(5, 16), 0);
  EXPECT_EQ(psx_mod_set_immediate_selector(uint32_t(-1), 1), 0);
  EXPECT_EQ(psx_mod_set_immediate_selector(5, 1), 1);
  psx_mod_immediate_end_activation();
  EXPECT_EQ(psx_mod_set_immediate_selector(5, 0), 0);  // the window has closed
  EXPECT_EQ(psx_mod_immediate_selector(5), 1u);
  EXPECT_EQ(psx_mod_immediate_session_valid(), 1);

  // Online: a nonzero wish is refused and spoils the session; zero is fine.
  psx_mod_immediate_reset();
  EXPECT_TRUE(psx_mod_immediate_begin_session(true));
  EXPECT_EQ(psx_mod_immediate_selector(5), 0u);  // cleared by the new activation
  psx_mod_immediate_begin_activation();
  EXPECT_EQ(psx_mod_set_immediate_selector(5, 0), 1);
  EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
  EXPECT_EQ(psx_mod_set_immediate_selector(5, 1), 0);
  EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  psx_mod_immediate_end_activation();
  // The next activation starts valid again.
  EXPECT_FALSE(psx_mod_immediate_begin_session(false));
  EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
}

TEST_F(CodeSiteTables, ImmediateTableCutsAndDrops) {
  // Without sites a selector is stored but answers 0, and nothing is live.
  open_activation(false);
  EXPECT_EQ(psx_mod_set_immediate_selector(1, 1), 0);
  EXPECT_EQ(psx_mod_immediate_selector(1), 1u);
  EXPECT_EQ(g_psx_mod_immediate_live, 0);

  // Records with a group above 63 or a count outside 1..15 are dropped
  // without a word.
  std::vector<PsxModImmediateSite> bad = {imm_site(0x80010000, 1, 64, {1}), imm_site(0x80010004, 1, 0, {}),
                                          imm_site(0x80010008, 1, 0, std::vector<uint16_t>(16, 1)),
                                          imm_site(0x8001000C, 1, 63, {1})};
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_immediate_set_sites(bad.data(), int(bad.size())), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Sites loaded while a selector is set: live (any nonzero selector counts).
  EXPECT_EQ(g_psx_mod_immediate_live, 1);
}

TEST_F(CodeSiteTables, ImmediateTableKeepsTheFirst4096WithOneLine) {
  std::vector<PsxModImmediateSite> sites;
  for (int i = 0; i < 5000; ++i) sites.push_back(imm_site(0x80100000u + 4u * uint32_t(4999 - i), 0x24020000u, 1, {9}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), 5000), 4096);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvane: [[mod_immediate.sites]] lists 5000 sites; keeping the first 4096\n");
  EXPECT_EQ(psx_mod_immediate_site_count(), 4096);
  open_activation(false);
  EXPECT_EQ(psx_mod_set_immediate_selector(1, 1), 1);
  for (int i = 0; i < 5000; i += 7)
    EXPECT_EQ(psx_mod_immediate_patch(sites[size_t(i)].address, 0x24020000u), i < 4096 ? 0x24020009u : 0x24020000u)
        << i;
}
