// The race HUD through the real registry on real guest RAM: the stock-HUD
// filters and their gate, the label unlinking in the game's ordering
// tables, "kx.hud", and the layouts and outline choice checked on ImGui
// draw data (a context of the test's own, no GL backend).
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "plugins/kx/kx_race_hud.h"
#include "plugins/kx/kx_race_hud_draw.h"
#include "tests/plugins/kx_draw_scene.h"
#include "tests/plugins/kx_imgui.h"
#include "tests/plugins/kx_race_scene.h"

using namespace kxtest;

// The netplay state as the HUD's gate sees it is the draw scene's recorder
// (kx_draw_scene.cpp): 0 unless a test says otherwise.

namespace {

const uint32_t kFilters[7] = {0x800212e0, 0x80021134, 0x80021614, 0x80021960, 0x80021c38, 0x8002bea4, 0x80021ddc};

class RaceHud : public RaceScene {
 protected:
  void SetUp() override {
    kx_race_hud_reset_for_tests();
    start(false, false, {}, true);
    w16(0x800ac794, 0x180);
    w16(0x800ac754, 4);
    put_race_handler(0x80114a38);  // a race handler with a position panel
  }
  void TearDown() override {
    kx_race_hud_reset_for_tests();
    RaceScene::TearDown();
  }
  // Which of the seven stock functions the game would skip now.
  std::string skipped() {
    std::string s;
    for (uint32_t a : kFilters) s += psx_mod_function_entry(&cpu, a) ? '1' : '0';
    return s;
  }
  std::string command(const char* args, int* result = nullptr) {
    char out[256];
    const int r = hud_command(args, out, sizeof out);
    if (result) *result = r;
    return out;
  }
};

TEST_F(RaceHud, StockElementsGoOnlyWhereTheHdHudDrewItsPanel) {
  EXPECT_EQ(kx_race_hud_stock_hooks(), 8);
  EXPECT_EQ(skipped(), "0000000");  // nothing drawn yet
  struct Case {
    const char* what;
    int panels;
    bool map, rank, split;
    const char* expect;
  } cases[] = {
      {"one player with map", 1, true, true, false, "1111111"},
      {"one player without map", 1, false, true, false, "1111110"},
      {"two players", 2, false, false, true, "1111100"},
      {"two-player HUD, one-player screen", 2, false, false, false, "0000000"},
      {"one-player HUD, split screen", 1, true, true, true, "0000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w32(KX_HUD_SPLIT_WORD, c.split ? uint32_t(KX_HUD_SPLIT_VALUE) : 0u);
    kx_race_hud_publish(c.panels, c.map, c.rank);
    EXPECT_EQ(skipped(), c.expect);
  }
  kx_race_hud_publish(1, true, true);
  w32(KX_HUD_SPLIT_WORD, 0);
  put_race_handler(0x8005e118);  // a state whose stock HUD stays
  EXPECT_EQ(skipped(), "0000000");
  put_race_handler(0x80114a38);
  w16(0x800ac794, 0x100);
  EXPECT_EQ(skipped(), "0000000");
  w16(0x800ac794, 0x180);
  kx_race_hud_session_reset();
  EXPECT_EQ(skipped(), "0000000");
}

TEST_F(RaceHud, InNetplayTheGateDecidesFromSettingsAndGuestRamAlone) {
  g_netplay = 1;
  kx_race_hud_publish(0, true, true);  // this peer presented nothing
  EXPECT_EQ(skipped(), "1111110");     // the course map depends on local files: it stays
  put_race_handler(0x8011729c);
  w16(0x800ac754, 4);
  cpu.gpr[4] = 0;  // (no label table: the rank rule alone)
  EXPECT_FALSE(kx_race_hud_rank_visible());
  w32(KX_HUD_SPLIT_WORD, KX_HUD_SPLIT_VALUE);
  EXPECT_EQ(skipped(), "1111100");
  w32(KX_HUD_SPLIT_WORD, 0);
  hud_command("off", nullptr, 0);
  EXPECT_EQ(skipped(), "0000000");
  hud_command("on", nullptr, 0);
  g_netplay = 0;
  EXPECT_EQ(skipped(), "0000000");  // back to what this peer drew: nothing
}

TEST_F(RaceHud, TheCommandSwitchesPanelsAndTheSkipMask) {
  kx_race_hud_publish(1, true, true);
  int r = -1;
  EXPECT_EQ(command("skip 0", &r), "skip mask 0x0");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(skipped(), "0000000");
  EXPECT_EQ(command("skip 3f", &r), "skip mask 0x3F");
  EXPECT_EQ(skipped(), "1111110");
  EXPECT_EQ(command("skip", &r), "on | off | skip MASK (hex) | state");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(command("dance", &r), "on | off | skip MASK (hex) | state");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(command("off", &r), "panels off");
  EXPECT_FALSE(kx_race_hud_panels_allowed());
  EXPECT_EQ(command("on"), "panels on");
  EXPECT_EQ(command("state", &r),
            "active 1 panels 1 shown 1 map 1 rank 1 split 0 skip 0x3F hooks 8/8 labels hidden 0");
  EXPECT_EQ(r, 1);
  char tiny[10];
  EXPECT_EQ(hud_command("state", tiny, sizeof tiny), 1);
  EXPECT_EQ(std::string(tiny), "active 1 ");
}

TEST_F(RaceHud, TheDrawCallbackReportsNothingShownOffTheRace) {
  // Before any ImGui or GL work: off the race (state 384) the HUD shows
  // nothing, so the stock pieces come back the next guest frame.
  kx_race_hud_publish(1, true, true);
  w16(0x800ac794, 0x100);
  hud_draw(1280, 720, nullptr);
  EXPECT_EQ(kx_race_hud_panels_shown(), 0);
  EXPECT_EQ(skipped(), "0000000");
  // Neither the HUD nor the effects active: nothing either.
  w16(0x800ac794, 0x180);
  kx_race_hud_publish(1, true, true);
  kx_race_hud_session_reset();
  hud_draw(1280, 720, nullptr);
  EXPECT_EQ(kx_race_hud_panels_shown(), 0);
}

TEST_F(RaceHud, WithoutOpenGlTheHudStaysOffAndSoDoesNoStockPiece) {
  // A fresh process (the HUD's backend is made once per process): no GL
  // context is current, so the OpenGL3 backend cannot start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kx_race_hud_publish(1, true, true);
        hud_draw(1280, 720, nullptr);
        hud_draw(1280, 720, nullptr);
        std::exit(kx_race_hud_panels_shown() == 0 && skipped() == "0000000" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "the OpenGL3 backend did not start: the game's own HUD stays");
}

// The ordering table of buffer 0 drawn with a0 0x800ae80c walks from
// 0x800add10; its label slots are 0x800d0328 + 20 k.
constexpr uint32_t kHead = 0x800add10, kSlots = 0x800d0328, kAfter = 0x800a0000;
uint32_t slot(int k) { return kSlots + 20u * uint32_t(k); }

// A slot holding a label of the given class (or a sprite of no class).
void put_slot(int k, uint32_t next, int x, int y, int w, int h) {
  w32(slot(k), (4u << 24) | (next & 0xFFFFFF));
  w32(slot(k) + 4, 0x64808080u);
  w32(slot(k) + 8, uint32_t(x) | (uint32_t(y) << 16));
  w32(slot(k) + 12, 0);
  w32(slot(k) + 16, uint32_t(w) | (uint32_t(h) << 16));
}
void rank_label(int k, uint32_t next) { put_slot(k, next, 12, 14, 56, 12); }
void time_label(int k, uint32_t next) { put_slot(k, next, 230, 14, 84, 12); }
void other(int k, uint32_t next) { put_slot(k, next, 100, 100, 10, 10); }

// The chain from the head as a list of addresses (up to the end marker).
std::vector<uint32_t> chain() {
  std::vector<uint32_t> out;
  uint32_t at = kHead;
  for (int i = 0; i < 40; ++i) {
    const uint32_t tag = r32(at);
    if ((tag & 0xFFFFFF) == 0xFFFFFF) break;
    at = (tag & 0xFFFFFF) | 0x80000000u;
    out.push_back(at);
  }
  return out;
}

class RaceHudLabels : public RaceHud {
 protected:
  void SetUp() override {
    RaceHud::SetUp();
    for (int k = 0; k < 12; ++k)
      for (int w = 0; w < 5; ++w) w32(slot(k) + 4u * uint32_t(w), 0);
    w32(kHead, 0x00000000u | (slot(0) & 0xFFFFFF));
    w32(kAfter, 0x00FFFFFFu);
    kx_race_hud_publish(1, true, true);
  }
  void draw() {
    cpu.gpr[4] = 0x800ae80c;
    psx_mod_function_entry(&cpu, KX_HUD_OT_DRAW);
  }
};

TEST_F(RaceHudLabels, LabelsLeaveTheChainAndTheGamesPacketsStayAsTheyWere) {
  // All labels: the head skips straight to after.
  rank_label(0, slot(1));
  time_label(1, kAfter);
  draw();
  EXPECT_EQ(chain(), std::vector<uint32_t>({kAfter}));
  EXPECT_EQ(kx_race_hud_labels_hidden(), 2);
  EXPECT_EQ(r32(slot(0)), (4u << 24) | (slot(1) & 0xFFFFFF));  // untouched

  // A kept sprite first, then labels: a copy in the first free slot.
  w32(kHead, slot(0) & 0xFFFFFF);
  other(0, slot(1));
  rank_label(1, slot(2));
  time_label(2, kAfter);
  draw();
  EXPECT_EQ(chain(), std::vector<uint32_t>({slot(3), kAfter}));
  EXPECT_EQ(r32(slot(3) + 8), 100u | (100u << 16));
  EXPECT_EQ(r32(slot(0)), (4u << 24) | (slot(1) & 0xFFFFFF));
  // The next frame the game builds the same run: our copy's slot is ours.
  w32(kHead, slot(0) & 0xFFFFFF);
  draw();
  EXPECT_EQ(chain(), std::vector<uint32_t>({slot(3), kAfter}));

  // Labels first, then a kept tail that already chains: relink to it.
  w32(kHead, slot(0) & 0xFFFFFF);
  rank_label(0, slot(1));
  other(1, kAfter);
  draw();
  EXPECT_EQ(chain(), std::vector<uint32_t>({slot(1), kAfter}));

  // The split screen keeps lap times and rank labels.
  w32(kHead, slot(0) & 0xFFFFFF);
  rank_label(0, slot(1));
  time_label(1, kAfter);
  kx_race_hud_publish(2, false, false);
  w32(KX_HUD_SPLIT_WORD, KX_HUD_SPLIT_VALUE);
  draw();
  EXPECT_EQ(chain(), std::vector<uint32_t>({slot(0), slot(1), kAfter}));
  EXPECT_EQ(kx_race_hud_labels_hidden(), 0);
}

TEST_F(RaceHudLabels, AMalformedRunLeavesTheTableUntouched) {
  struct Case {
    const char* what;
    void (*build)();
  } cases[] = {
      {"a loop", [] {
         rank_label(0, slot(1));
         time_label(1, slot(0));
       }},
      {"a 13th slot", [] {
         for (int k = 0; k < 12; ++k) other(k, k < 11 ? slot(k + 1) : slot(0) + 0);
         rank_label(11, slot(0));
       }},
      {"too few free slots", [] {
         for (int k = 0; k < 12; ++k) other(k, k < 11 ? slot(k + 1) : kAfter);
         rank_label(5, slot(6));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int k = 0; k < 12; ++k)
      for (int w = 0; w < 5; ++w) w32(slot(k) + 4u * uint32_t(w), 0);
    w32(kHead, slot(0) & 0xFFFFFF);
    c.build();
    std::vector<uint32_t> before;
    for (int k = 0; k < 60; ++k) before.push_back(r32(kSlots + 4u * uint32_t(k)));
    const uint32_t head = r32(kHead);
    draw();
    EXPECT_EQ(r32(kHead), head);
    for (int k = 0; k < 60; ++k) EXPECT_EQ(r32(kSlots + 4u * uint32_t(k)), before[size_t(k)]) << k;
  }
}

TEST_F(RaceHudLabels, AHiddenPositionPanelKeepsTheRankLabels) {
  rank_label(0, slot(1));
  time_label(1, kAfter);
  kx_race_hud_publish(1, true, false);
  draw();  // the rank label stays, carried by a copy past the time label
  EXPECT_EQ(chain(), std::vector<uint32_t>({slot(2), kAfter}));
  EXPECT_EQ(r32(slot(2) + 8), 12u | (14u << 16));
  // The HD HUD hides its position panel for that handler and car counts.
  w16(0x800ac754, 4);
  EXPECT_TRUE(kx_race_hud_rank_visible());
  put_race_handler(0x8011729c);
  EXPECT_FALSE(kx_race_hud_rank_visible());
  put_race_handler(0x80114a38);
  for (int cars : {1, 9}) {
    w16(0x800ac754, uint16_t(cars));
    EXPECT_FALSE(kx_race_hud_rank_visible()) << cars;
  }
}

// ---- drawing ---------------------------------------------------------------

TEST(RaceHudText, LapTimes) {
  EXPECT_EQ(lap_time(-1), "-:--.---");
  EXPECT_EQ(lap_time(0), "0:00.000");
  EXPECT_EQ(lap_time(61234), "1:01.234");
  EXPECT_EQ(lap_time(3599999), "59:59.999");
}

class RaceHudDraw : public RaceHud {
 protected:
  ImGuiContext* ctx = nullptr;
  std::vector<KXHudText> log;
  void SetUp() override {
    RaceHud::SetUp();
    ctx = kx_test_imgui_context(1280, 720);
    kx_hud_set_text_log(&log);
    kx_hud_set_assets_dir(dir.root().c_str());
    w32(0x800f3be0, 3);
    w16(0x800ac35a, 1);
    for (int i = 0; i < 8; ++i) w32(0x800f4e30 + 4u * uint32_t(i), 0);
    w32(0x800f4e24, 0);
  }
  void TearDown() override {
    kx_hud_set_text_log(nullptr);
    kx_hud_set_assets_dir(nullptr);
    ImGui::DestroyContext(ctx);
    RaceHud::TearDown();
  }
  // One frame of the one-player layout at the given height; the texts.
  std::vector<KXHudText> frame(int height = 720, uint32_t f = 0) {
    w32(0x800ac064, f);
    log.clear();
    ImGui::GetIO().DisplaySize = ImVec2(float(height) * 16 / 9, float(height));
    ImGui::NewFrame();
    kx_hud_set_scale(float(height) / 720.0f);
    draw_hud(height * 16 / 9);
    ImGui::EndFrame();
    return log;
  }
  static const KXHudText* find(const std::vector<KXHudText>& t, const std::string& s) {
    for (const KXHudText& x : t)
      if (x.text == s) return &x;
    return nullptr;
  }
  static int count(const std::vector<KXHudText>& t, const std::string& s) {
    int n = 0;
    for (const KXHudText& x : t) n += x.text == s;
    return n;
  }
};

TEST_F(RaceHudDraw, LapRowsBestAndRecordFollowTheRace) {
  auto t = frame();
  ASSERT_NE(find(t, "BEST LAP"), nullptr);
  // No completed lap: the placeholder in half-transparent white everywhere.
  EXPECT_EQ(count(t, "-:--.---"), 1 + 1 + 2);  // best, record 0, laps 2 and 3
  int dim = 0;
  for (const KXHudText& x : t) dim += x.text == "-:--.---" && x.colour == 0x7fffffffu;
  EXPECT_EQ(dim, 3);  // the record's placeholder keeps the record colour
  EXPECT_NE(find(t, "1 / 3"), nullptr);

  w32(0x800f3be0, 12);  // more laps than rows
  w16(0x800ac35a, 20);  // beyond the last
  w32(0x800f4e30, 65000);
  w32(0x800f4e34, 61234);
  w32(0x800f4e38, 70000);
  w32(0x800f4e24, 59000);
  t = frame();
  EXPECT_NE(find(t, "8 / 8"), nullptr);
  EXPECT_NE(find(t, "LAP 8"), nullptr);
  EXPECT_EQ(find(t, "LAP 9"), nullptr);
  EXPECT_NE(find(t, "0:59.000"), nullptr);  // record
  int gold = 0;
  for (const KXHudText& x : t)
    if (x.text == "1:01.234") gold += x.colour == 0xff20b0ffu;
  EXPECT_EQ(gold, 1);  // the best lap's row, the best-lap read-out is white
  EXPECT_EQ(count(t, "1:01.234"), 2);
}

TEST_F(RaceHudDraw, BannersForTheFinalLapAndABestLapButNotTheFirstLap) {
  w32(0x800f3be0, 3);
  w16(0x800ac35a, 1);
  frame(720, 100);
  w32(0x800f4e30, 65000);
  w16(0x800ac35a, 2);  // the first completed lap
  auto t = frame(720, 110);
  t = frame(720, 120);
  EXPECT_EQ(find(t, "NEW BEST LAP"), nullptr);
  EXPECT_EQ(find(t, "FINAL LAP"), nullptr);
  w32(0x800f4e34, 60000);
  w16(0x800ac35a, 3);  // a better lap and the final one
  frame(720, 200);
  t = frame(720, 210);
  EXPECT_NE(find(t, "FINAL LAP"), nullptr);
  t = frame(720, 300);  // 100 frames on: gone
  EXPECT_EQ(find(t, "FINAL LAP"), nullptr);
}

TEST_F(RaceHudDraw, WrongWayNeedsSpeedAndHalfASecond) {
  w16(0x800ac29a, 1);
  w16(0x800ac288, 60);  // 9 shown
  frame(720, 10);
  auto t = frame(720, 50);
  EXPECT_EQ(find(t, "WRONG WAY"), nullptr);
  w16(0x800ac288, 200);  // 20 shown
  frame(720, 60);
  t = frame(720, 80);
  EXPECT_EQ(find(t, "WRONG WAY"), nullptr);
  t = frame(720, 91);
  EXPECT_NE(find(t, "WRONG WAY"), nullptr);
  w16(0x800ac288, 60);  // slow again: the timer starts over
  frame(720, 92);
  w16(0x800ac288, 200);
  t = frame(720, 100);
  EXPECT_EQ(find(t, "WRONG WAY"), nullptr);
}

TEST_F(RaceHudDraw, Height360HalvesEverySize) {
  auto t = frame(360);
  const KXHudText* lap = find(t, "LAP");
  ASSERT_NE(lap, nullptr);
  EXPECT_FLOAT_EQ(lap->size, 7.5f);
  EXPECT_FLOAT_EQ(lap->x, 23.0f);
  EXPECT_FLOAT_EQ(lap->y, 18.0f);
}

TEST_F(RaceHudDraw, OutlinesComeFromFilesNearTheCarOrTheGamesCentreLine) {
  std::filesystem::create_directories(dir.root() / "assets/kx_hud");
  auto write = [&](const char* track, const std::string& body) {
    std::ofstream(dir.root() / "assets/kx_hud" / (std::string(track) + ".txt")) << body;
  };
  std::string ring, far;
  for (int i = 0; i < 12; ++i) {
    ring += std::to_string(3000 + 100 * i) + " " + std::to_string(200 * i) + "\n";
    far += std::to_string(90000 + 100 * i) + " 0\n";
  }
  write("copper_vale", ring);
  write("mistral_bay", far);
  write("granite_loop", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n");  // 9 pairs
  write("cinder_pass", "junk and more junk\n");
  kx_hud_load_maps();
  ASSERT_EQ(kx_hud_maps().size(), 2u);
  EXPECT_EQ(kx_hud_maps()[0].name, "copper_vale");

  w32(0x800ac05c, 0);  // no centre line
  w32(0x800ac0d0, 1000);  // car 2000 units from the nearest point
  w32(0x800ac0d8, 0);
  EXPECT_EQ(kx_hud_choose_outline(), 0);
  kx_race_hud_draw_reset_for_tests();
  kx_hud_load_maps();
  w32(0x800ac0d0, 0);  // 3000 units: too far for any file
  put_race_handler(0x80114a38);
  EXPECT_EQ(kx_hud_choose_outline(), -1);

  // The game's centre line wins and is named after the nearest outline.
  kx_race_hud_draw_reset_for_tests();
  kx_hud_load_maps();
  w32(0x800ac0d0, 3000);
  const uint32_t nodes = 0x80120000;
  for (uint32_t i = 0; i < 30; ++i) {
    w32(nodes + 60 * i + 8, 2500 + 50 * i);
    w32(nodes + 60 * i + 12, 300 * i);
  }
  w32(0x800ac05c, nodes);
  w32(0x800ac084, 30);
  EXPECT_EQ(kx_hud_choose_outline(), 2);
  EXPECT_EQ(kx_hud_maps()[2].name, "copper_vale");
  EXPECT_EQ(kx_hud_maps()[2].points.size(), 30u);

  // Split screen draws no map.
  kx_race_hud_draw_reset_for_tests();
  w32(KX_HUD_SPLIT_WORD, KX_HUD_SPLIT_VALUE);
  EXPECT_EQ(kx_hud_choose_outline(), -1);
}

TEST_F(RaceHudDraw, TheTwoPlayerLayoutShowsBothSeatsAndNoTimes) {
  w16(0x800ac3d0 + 0x27a, 3);
  w16(0x800ac0b0 + 0x27a, 0);
  log.clear();
  ImGui::NewFrame();
  kx_hud_set_scale(1);
  draw_hud_2p(1280, 720);
  ImGui::EndFrame();
  EXPECT_NE(find(log, "PLAYER 1"), nullptr);
  EXPECT_NE(find(log, "PLAYER 2"), nullptr);
  EXPECT_EQ(find(log, "BEST LAP"), nullptr);
  EXPECT_EQ(find(log, "RECORD"), nullptr);
  EXPECT_NE(find(log, "N"), nullptr);
  EXPECT_NE(find(log, "3"), nullptr);
  EXPECT_GT(find(log, "PLAYER 2")->y, 360.0f);
}

TEST(RaceHudFont, TheProgramsFontThenTheSystemsThenImGuis) {
  ScratchDir d;
  const std::string missing = (d.root() / "none.ttf").string();
  EXPECT_EQ(kx_hud_pick_font(d.root().string(), missing), "");
  const std::string system = (d.root() / "system.ttf").string();
  std::ofstream(system) << "x";
  EXPECT_EQ(kx_hud_pick_font(d.root().string(), system), system);
  std::filesystem::create_directories(d.root() / "assets/fonts");
  const std::string own = (d.root() / "assets/fonts/LatoLatin-Bold.ttf").string();
  std::ofstream(own) << "x";
  EXPECT_EQ(kx_hud_pick_font(d.root().string(), system), own);
}

}  // namespace
