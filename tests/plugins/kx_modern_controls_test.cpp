// The pad plugins through the real registry on real guest RAM: the modern
// controls' scheme switch, tuning texts and transform fed pad frames
// directly; the twist pad's rumble walks, the rotary pad's port-1 rewrite
// and the split-screen rewind block; the host's rumble slots under netplay.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "host/host_mod_input.h"
#include "mods/mod_hooks.h"
#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_modern_controls.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/mod_pad.h"
#include "tests/plugins/kx_draw_scene.h"
#include "tests/plugins/kx_race_scene.h"

using namespace kxtest;

namespace {

// Guest address the rumble and rotary hooks answer to. Tests pass it as the pc for a direct call
// or go through enter(kPad) to prove that the plan installed the hook.
constexpr uint32_t kPad = 0x8002961c;

class PadPlugins : public RaceScene {
 protected:
  void SetUp() override { boot({}); }
  // These settings live outside the fixture, so a transform, netplay flag or local-port callback
  // left behind would carry over into the next test.
  void TearDown() override {
    mod_pad_clear_all();
    g_direct_shortcut_allowed = 0;
    g_netplay = 0;
    host_mod_input_set_local_port_for_tests(nullptr);
    host_mod_input_reset();
    RaceScene::TearDown();
  }
  // A plan with the four plugins; `scheme` and `tuning` are the modern
  // controls' option values.
  void boot(std::map<std::string, std::string> tuning, const char* scheme = "modern") {
    start(false, false);
    KelvaneV4::RuntimeMods& m = KelvaneV4::mod_runtime_state();
    m.plan.plugins.push_back(kx_plugin("kx.modern-controls", "kx.modern-controls", "modern-controls"));
    m.plan.plugins.push_back(kx_plugin("kx.modern-rumble", "kx.enhancement.modern-rumble", "modern-rumble"));
    m.plan.plugins.push_back(kx_plugin("kx.dialux-input", "kx.compat.dialux-input", "dialux-input"));
    m.plan.plugins.push_back(
        kx_plugin("kx.split-screen-rewind", "kx.enhancement.split-screen-rewind", "split-screen-rewind"));
    auto& features = m.plan.selections["kx.modern-controls"].features;
    features["modern-controls"].values = {{"scheme", scheme}};
    features["controls-tuning"].values = tuning;
    // A test may boot twice. Clearing the transforms and the shortcut flag first means that
    // whatever is found after activation was put there by this activation, which the classic case
    // relies on.
    mod_pad_clear_all();
    g_direct_shortcut_allowed = 0;
    host_mod_input_reset();
    // Activation writes to stderr; the text is captured and dropped to keep the test log readable.
    testing::internal::CaptureStderr();
    mod_runtime_activate_plugins();
    testing::internal::GetCapturedStderr();
    put_race_handler();
  }
  // A port without a transform reports 0xFFFFFFFF as its initial type.
  static bool installed(uint32_t p) { return mod_pad_transform_initial_type(p) != 0xFFFFFFFFu; }
};

// A neutral analog pad of player 0: type 1, sticks centred at 128, triggers released at 0. Buttons
// are active low, so 0xFFFF means nothing is pressed. The host flags are 7; with 3 the transform
// declines the frame.
PSXModPadFrame pad(uint32_t lx = 128, uint32_t ly = 128, uint32_t lt = 0, uint32_t rt = 0) {
  return PSXModPadFrame{44, 0, 0xFFFF, lx, ly, 128, 128, 1, 7, lt, rt};
}

// The output starts with the frame's own type, so a transform that declines can be told from one
// that rewrote it to type 3.
PSXModPadOutput run(const PSXModPadFrame& f, int* result = nullptr) {
  PSXModPadOutput o = {40, 0xFFFF, f.type, 0, 0, 0, 0, 0, 0, 0};
  const int r = kx_mc_transform(&f, &o, nullptr);
  if (result) *result = r;
  return o;
}

TEST_F(PadPlugins, TheSchemeSwitchInstallsAndRemovesTheTransforms) {
  for (uint32_t p = 0; p < 4; ++p) EXPECT_TRUE(installed(p)) << p;
  EXPECT_EQ(g_direct_shortcut_allowed, 1u) << "rewind's button acts directly";
  boot({}, "classic");
  for (uint32_t p = 0; p < 4; ++p) EXPECT_FALSE(installed(p)) << p;
  EXPECT_EQ(g_direct_shortcut_allowed, 0u);
  EXPECT_EQ(kx_mc_option_changed("scheme", "modern"), 1);
  for (uint32_t p = 0; p < 4; ++p) EXPECT_TRUE(installed(p)) << p;
  EXPECT_EQ(kx_mc_option_changed("scheme", "classic"), 1);
  for (uint32_t p = 0; p < 4; ++p) EXPECT_FALSE(installed(p)) << p;
  // A null value for the scheme selects the modern controls, while a null option name (below) is
  // not handled and returns 0.
  EXPECT_EQ(kx_mc_option_changed("scheme", nullptr), 1);
  EXPECT_TRUE(installed(2));
  EXPECT_EQ(kx_mc_option_changed("stick_ease", "50"), 0) << "tuning waits for the next activation";
  EXPECT_EQ(kx_mc_option_changed(nullptr, "classic"), 0);
  EXPECT_TRUE(kx_modern_controls_scheme_is_classic("classic"));
  // The match is exact, including case; text that is not "classic" is not taken for it.
  EXPECT_FALSE(kx_modern_controls_scheme_is_classic("Classic"));
  EXPECT_FALSE(kx_modern_controls_scheme_is_classic(nullptr));
}

TEST_F(PadPlugins, TuningTextsOutsideTheirRuleTakeTheDefault) {
  // The rule of this row is decimal digits only, with a value from 0 to 100, otherwise 95. Leading
  // zeros are fine ("007" is 7), but signs, spaces, trailing characters and numbers too long to
  // hold give the default.
  const KXMcTuningRow& full = kx_mc_tuning_rows[KX_MC_TRIGGER_FULL];
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"", 95}, {"80", 80}, {"0", 0}, {"100", 100}, {"101", 95}, {"80x", 95}, {" 80", 95},
               {"-1", 95}, {"+5", 95}, {"007", 7}, {"99999999999999999999", 95}, {nullptr, 95}};
  for (const Case& c : cases) EXPECT_EQ(kx_mc_parse_tuning(c.text, full), c.value) << (c.text ? c.text : "null");
  // The same rule seen through activation: 51 is over the dead zone's limit and gives 6, "7x" is
  // not a number and gives 20, and 2000 is taken as written.
  boot({{"stick_deadzone", "51"}, {"stick_ease", "7x"}, {"launch_span", "2000"}});
  EXPECT_EQ(s_kx_mc_tuning[KX_MC_STICK_DEADZONE], 6u);
  EXPECT_EQ(s_kx_mc_tuning[KX_MC_STICK_EASE], 20u);
  EXPECT_EQ(s_kx_mc_tuning[KX_MC_LAUNCH_SPAN], 2000u);
}

TEST_F(PadPlugins, TheStickGivesTheTwistWithItsCurveAndSpeedCut) {
  w16(0x800a0324, 0);   // offset 0, range from the table: 38 by fallback
  w16(0x800ac288, 0);   // standstill
  EXPECT_EQ(run(pad(128, 0)).axis0, 128u) << "straight up";
  EXPECT_EQ(run(pad(128, 255)).axis0, 128u) << "straight down";
  // 4 steps of 127 is about 3 %, less than the default dead zone of 6 %.
  EXPECT_EQ(run(pad(132, 128)).axis0, 128u) << "inside the dead zone";
  EXPECT_EQ(run(pad(0, 128)).axis0, 128u - 38);
  EXPECT_EQ(run(pad(255, 128)).axis0, 128u + 38);
  w16(0x800ac288, 900);
  EXPECT_EQ(run(pad(0, 128)).axis0, 128u - 35) << "ceil(38 x 0.9)";
  w16(0x800ac288, 3000);
  EXPECT_EQ(run(pad(0, 128)).axis0, 128u - 35) << "the cut is complete at 900";
  // The speed cut grows to 10 % at 900. At 675 it is 5 %: 38 x 0.95 = 36.1, rounded up to 37.
  w16(0x800ac288, 675);
  EXPECT_EQ(run(pad(0, 128)).axis0, 128u - 37) << "halfway: 5 % off";
  // The game's calibration: an offset and a range from its tables.
  w16(0x800ac288, 0);
  // The halfword at 0x800ad6f0 is an index into the offset table, whose entries are 4 bytes apart
  // from 0x800a0324; the one at 0x800ad6f2 picks the range in the same way. Full right then gives
  // 128 + 10 + 100.
  w16(0x800ad6f0, 1);
  w16(0x800a0328, 10);
  w16(0x800ad6f2, 2);
  w16(0x800a0174, 100);
  EXPECT_EQ(run(pad(255, 128)).axis0, 128u + 110);
  // Offset 10 plus range 120 would be 130 steps from the centre, so the result stops at 127 and
  // the axis at 255.
  w16(0x800a0174, 120);
  EXPECT_EQ(run(pad(255, 128)).axis0, 255u) << "capped at 127";
  // Out of range: offset 6, range 38.
  struct Bad {
    uint16_t w, offset, v, range;
  } bad[] = {{4, 10, 2, 100}, {1, 33, 2, 100}, {1, 10, 4, 100}, {1, 10, 2, 0}, {1, 10, 2, 128}};
  // Offset and range fall back separately. In the first two rows the index 4 or the offset 33 is
  // refused, giving offset 6 with the valid range 100; in the last three the range becomes 38 and
  // the valid offset 10 stays.
  const uint32_t expect[] = {128 + 6 + 100, 128 + 6 + 100, 128 + 10 + 38, 128 + 10 + 38, 128 + 10 + 38};
  for (int i = 0; i < 5; ++i) {
    w16(0x800ad6f0, bad[i].w);
    w16(0x800a0328, bad[i].offset);
    w16(0x800ad6f2, bad[i].v);
    w16(0x800a0174, bad[i].range);
    EXPECT_EQ(run(pad(255, 128)).axis0, expect[i]) << i;
  }
  w16(0x800ad6f0, 9);
  w16(0x800ad6f2, 9);
  EXPECT_EQ(run(pad(255, 128)).axis0, 128u + 6 + 38);
}

TEST_F(PadPlugins, TriggersGiveThrottleAndBrakeOverTheBaseValues) {
  w16(0x800ac288, 0);
  w16(0x800ad6ea, 40);  // I base
  w16(0x800ad6ec, 20);  // II base
  PSXModPadOutput o = run(pad(128, 128, 0, 255));
  EXPECT_EQ(o.type, 3u);
  // A full trigger adds 106 to the base: 40 + 106 = 146.
  EXPECT_EQ(o.twist_i, 40u + 106) << "launch from standstill";
  EXPECT_EQ(o.twist_ii, 20u) << "no brake: the base";
  EXPECT_EQ(o.twist_l, 0u);
  EXPECT_EQ(o.axis1 + o.axis2 + o.axis3, 3u * 128);
  o = run(pad(128, 128, 255, 0));
  EXPECT_EQ(o.twist_i, 40u);
  EXPECT_EQ(o.twist_ii, 20u + 106);
  // 200 + 106 = 306 does not fit the byte, so the result is held at 255.
  w16(0x800ad6ea, 200);
  EXPECT_EQ(run(pad(128, 128, 0, 255)).twist_i, 255u);
  w16(0x800ad6ea, 256);
  w16(0x800ad6ec, 300);
  o = run(pad(128, 128, 0, 0));
  EXPECT_EQ(o.twist_i, 0u) << "a base above 255 counts as 0";
  EXPECT_EQ(o.twist_ii, 0u);
  // Just past the dead zone the brake starts at brake_min.
  w16(0x800ad6ec, 0);
  // 6 of 255 is about 2.4 %, just over the trigger's 2 % dead zone.
  EXPECT_EQ(run(pad(128, 128, 6, 0)).twist_ii, 6u);
  // Switches: trigger_full 0.
  boot({{"trigger_full", "0"}});
  w16(0x800ac288, 3000);
  o = run(pad(128, 128, 6, 6));
  EXPECT_EQ(o.twist_i, 106u);
  EXPECT_EQ(o.twist_ii, 106u);
  o = run(pad(128, 128, 5, 5));
  EXPECT_EQ(o.twist_i, 0u) << "5/255 is inside the 2 % dead zone";
  EXPECT_EQ(o.twist_ii, 0u);
}

TEST_F(PadPlugins, TheMiddleThrottleDithersOnAPatternOf32FrameCounts) {
  w16(0x800ac288, 4000);  // well past the launch
  std::string seen;
  uint32_t at[64];
  for (uint32_t c = 0; c < 64; ++c) {
    // The dither is driven by the game's frame counter in guest RAM and not by host state, so the
    // same count gives the same value.
    w32(0x800a6548, c);
    at[c] = run(pad(128, 128, 0, 150)).twist_i;
    ASSERT_TRUE(at[c] == 52 || at[c] == 53) << at[c];
  }
  for (uint32_t c = 0; c < 32; ++c) EXPECT_EQ(at[c], at[c + 32]) << c;
  // The lowest bit of the counter has no effect, so the pattern holds each value for two counts
  // and has 16 steps.
  for (uint32_t c = 0; c < 64; c += 2) EXPECT_EQ(at[c], at[c + 1]) << c;
  int high = 0;
  for (uint32_t c = 0; c < 32; c += 2) high += at[c] == 53;
  EXPECT_GT(high, 0);
  // Strictly between 0 and 16 steps are high, which proves that both 52 and 53 occur.
  EXPECT_LT(high, 16);
  // Below the share the feather range, above it the open range.
  EXPECT_LT(run(pad(128, 128, 0, 60)).twist_i, 52u);
  EXPECT_GT(run(pad(128, 128, 0, 230)).twist_i, 53u);
}

TEST_F(PadPlugins, ButtonsTakeTheGamesActionMasks) {
  PSXModPadFrame f = pad();
  // A cleared bit is a pressed button. Square (0x8000) comes out as 0x0010, Start keeps its own
  // bit 0x0008, and L2 has no action and disappears.
  f.buttons = 0xFFFF & ~0x8000u & ~0x0008u & ~0x0100u;  // Square, Start, L2
  EXPECT_EQ(run(f).buttons, 0xFFFFu & ~0x0010u & ~0x0008u) << "defaults; L2 dropped, Start passes";
  f.buttons = 0xFFFF & ~0x2000u & ~0x0800u;  // Circle, R1
  EXPECT_EQ(run(f).buttons, 0xFFFFu & ~0x0040u & ~0x1000u);
  // The game stores its action masks with the bytes swapped, and player 2's set lies 0x30 bytes
  // after player 1's. Circle alone therefore clears 0x8000 for player 1 (0x7FFF) and 0x0200 for
  // player 2 (0xFDFF).
  w16(0x800f3140, 0x0080);  // byte-swapped 0x8000
  w16(0x800f3170, 0x0002);  // player 2's: 0x0200
  f.buttons = 0xFFFF & ~0x2000u;
  EXPECT_EQ(run(f).buttons, 0x7FFFu);
  f.player = 1;
  EXPECT_EQ(run(f).buttons, 0xFDFFu);
}

TEST_F(PadPlugins, TheTransformStandsBackOutsideARaceOrWithoutTriggers) {
  int r = -1;
  run(pad(), &r);
  EXPECT_EQ(r, 1);
  struct Case {
    const char* what;
    void (*setup)(PSXModPadFrame&);
  } cases[] = {
      {"Dialux", [](PSXModPadFrame& f) { f.type = 2; }},
      {"Twistar", [](PSXModPadFrame& f) { f.type = 3; }},
      {"no right trigger axis", [](PSXModPadFrame& f) { f.host_flags = 3; }},
      {"player 4", [](PSXModPadFrame& f) { f.player = 4; }},
      {"mode 4", [](PSXModPadFrame&) { w32(0x800ff860, 4); }},
      {"pause word", [](PSXModPadFrame&) { w32(0x800f4f6c, 1); }},
      {"menu handler", [](PSXModPadFrame&) { w32(0x80090000 + 20, 0x8005e118); }},
      {"unknown handler", [](PSXModPadFrame&) { w32(0x80090000 + 20, 0x80050000); }},
      {"overlay gone", [](PSXModPadFrame&) { w32(0x801172a0, 0); }},
      {"selector 5", [](PSXModPadFrame&) { w16(0x800f4e1a, 5); }},
  };
  for (const Case& c : cases) {
    // Each setup breaks one condition in the frame or in guest RAM, so the race state is put back
    // before each case; the pause word has to be cleared separately.
    put_race_handler();
    w32(0x800f4f6c, 0);
    PSXModPadFrame f = pad();
    c.setup(f);
    PSXModPadOutput o = run(f, &r);
    EXPECT_EQ(r, 0) << c.what;
    EXPECT_EQ(o.type, f.type) << c.what << ": untouched";
  }
  put_race_handler();
  w32(0x80090000 + 20, 0x8002a464);
  run(pad(), &r);
  EXPECT_EQ(r, 1) << "the resident race handler needs no check";
  EXPECT_EQ(kx_mc_transform(nullptr, nullptr, nullptr), 0);
}

// Port p's Twistar with pattern tables at 0x80120000 (A) and 0x80120100 (B).
void twistar_port(uint32_t p) {
  // Port records are 92 bytes apart. In little-endian order the 0x23 of this word lands in the
  // second byte, which is the id.
  w32(0x800f3be8 + 92 * p, 0x2300);  // id byte 0x800f3be9
  w16(0x800f3c04 + 92 * p, 0);
  w16(0x800ad6e2 + 4 * p, 0);
  // Pattern number 1 of table A and number 2 of table B get usable pointers, at 4 bytes per
  // number.
  w32(0x800a0154 + 4, 0x80120000);
  w32(0x800a0134 + 8, 0x80120100);
  // An entry packs the on flag in the low byte, the strength in the next and the end position in
  // the upper half: 0x00056401 is on, strength 100, until position 5. An end of 0xffff closes the
  // table.
  const uint32_t a[] = {0x00056401, 0x000ac801, 0x00142a00, 0xffff0000};  // (1,100,5) (1,200,10) (0,42,20) end
  for (int i = 0; i < 4; ++i) w32(0x80120000 + 4 * i, a[i]);
  const uint32_t b[] = {0x00039001, 0xffff0000};  // (1,144,3) end
  for (int i = 0; i < 2; ++i) w32(0x80120100 + 4 * i, b[i]);
}

// Each port has a 24-byte record that begins with four signed halfwords: pattern A, pattern B and
// the position in each.
void pattern(uint32_t p, int16_t a, int16_t b, int16_t pos_a, int16_t pos_b) {
  const uint32_t v = 0x8010c2a4 + 24 * p;
  w16(v, uint16_t(a));
  w16(v + 2, uint16_t(b));
  w16(v + 4, uint16_t(pos_a));
  w16(v + 6, uint16_t(pos_b));
}

TEST_F(PadPlugins, RumbleWalksTheGamesVibrationPatterns) {
  twistar_port(0);
  struct Case {
    // A nonzero B takes over from A completely. With A at 0, which alone gives 100, B at 0 gives
    // 144, and B past its end or without a table gives silence, not A's value.
    int16_t a, b, pos_a, pos_b;
    int on;
    uint32_t strength;
  } cases[] = {
      {1, 0, 0, 0, 1, 100},  {1, 0, 4, 0, 1, 100},  {1, 0, 5, 0, 1, 200},  // an equal end moves on
      {1, 0, 12, 0, 0, 42},  {1, 0, 20, 0, 0, 0},   {1, 0, -1, 0, 0, 0},   {9, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0},    {1, 2, 0, 0, 1, 144},  {1, 2, 0, 3, 0, 0},    {1, 3, 0, 0, 0, 0},  // B's table unusable
      {1, -2, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    pattern(0, c.a, c.b, c.pos_a, c.pos_b);
    kx_modern_rumble_update(&cpu, kPad);
    const HostModRumble& r = host_mod_rumble(0);
    EXPECT_EQ(r.on, c.on) << c.a << "/" << c.b << " at " << c.pos_a << "/" << c.pos_b;
    EXPECT_EQ(r.strength, c.strength) << c.a << "/" << c.b << " at " << c.pos_a << "/" << c.pos_b;
  }
  uint8_t levels[4];
  pattern(0, 1, 0, 5, 0);
  enter(kPad);  // through the entry hook the plan installed
  host_mod_rumble_levels(levels);
  EXPECT_EQ(levels[0], 200);
  // Reading the levels has cleared the changed mark that the new strength had set.
  EXPECT_EQ(host_mod_rumble(0).changed, 0);
  w16(0x800ad6e2, 1);  // the game's vibration off
  kx_modern_rumble_update(&cpu, kPad);
  EXPECT_EQ(host_mod_rumble(0).on, 0);
  EXPECT_EQ(host_mod_rumble(0).changed, 1);
}

TEST_F(PadPlugins, RumbleLeavesOtherPadsAndOtherAddressesAlone) {
  twistar_port(1);
  pattern(1, 1, 0, 0, 0);
  uint8_t levels[4];
  // This read clears the changed marks, so a mark found below must come from the calls in the
  // loop.
  host_mod_rumble_levels(levels);
  struct Case {
    const char* what;
    uint32_t id_word;
    uint16_t no_rumble;
    uint32_t pc;
  } cases[] = {{"analog pad", 0x7300, 0, kPad}, {"digital pad", 0x4100, 0, kPad}, {"no rumble", 0x2300, 1, kPad},
               {"another function", 0x2300, 0, kPad + 4}};
  for (const Case& c : cases) {
    w32(0x800f3be8 + 92, c.id_word);
    w16(0x800f3c04 + 92, c.no_rumble);
    kx_modern_rumble_update(&cpu, c.pc);
    EXPECT_EQ(host_mod_rumble(1).changed, 0) << c.what;
  }
  EXPECT_EQ(host_mod_rumble(0).changed, 0) << "port 0 has no Twistar";
  // With the id and the flag restored the same pattern plays at 100, so the cases above were
  // stopped by their own condition and not by a missing pattern.
  w32(0x800f3be8 + 92, 0x2300);
  w16(0x800f3c04 + 92, 0);
  // Only the segment bits differ from kPad; the hook must compare addresses without them.
  kx_modern_rumble_update(&cpu, 0x0002961c);  // a mirror of the same function
  EXPECT_EQ(host_mod_rumble(1).strength, 100u);
}

TEST_F(PadPlugins, TheHostKeepsTheLocalSlotsRumbleOnly) {
  // There are four slots, 0 to 3; another number is refused with 0. A strength above 255 is
  // accepted and held at 255.
  EXPECT_EQ(psx_mod_set_host_rumble(4, 1, 10), 0);
  EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 300), 1);
  EXPECT_EQ(host_mod_rumble(2).strength, 255u);
  g_netplay = 1;
  host_mod_input_set_local_port_for_tests([] { return 1; });
  // Under netplay a write to a slot that is not the local one still returns 1, so the caller sees
  // success although nothing is stored.
  EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 50), 1);
  EXPECT_EQ(host_mod_rumble(0).changed, 0) << "not the local port";
  EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 50), 1);
  EXPECT_EQ(host_mod_rumble(1).strength, 50u);
  uint8_t levels[4];
  host_mod_rumble_levels(levels);
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[1], 50);
  // Slot 2 was set before netplay began and keeps its value; the filter acts on new writes only.
  EXPECT_EQ(levels[2], 255);
  EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 70), 1);
  // Slot 2 was written before the levels were read and slot 1 again after it, so their stamps are
  // one frame apart.
  EXPECT_EQ(host_mod_rumble(1).stamp, host_mod_rumble(2).stamp + 1) << "stamped with the frame";
  host_mod_input_reset();
  host_mod_rumble_levels(levels);
  EXPECT_EQ(levels[1] + levels[2], 0);
}

TEST_F(PadPlugins, TheRotaryPadIsAcceptedOnPort1Only) {
  struct Case {
    // Only one combination rewrites the kind word from 2 to 1: id 0xE3 on port 1, kind 2 and the
    // exact hook address. A rotary pad on port 0, kind 3, a Twistar or another pc leaves the word
    // as it was.
    uint32_t id0, id1, kind, pc, after;
  } cases[] = {
      {0x4100, 0xE300, 2, kPad, 1}, {0xE300, 0x4100, 2, kPad, 2}, {0x4100, 0xE300, 3, kPad, 3},
      {0x4100, 0x2300, 2, kPad, 2}, {0x4100, 0xE300, 2, kPad + 8, 2},
  };
  for (const Case& c : cases) {
    w32(0x800f3be8, c.id0);
    w32(0x800f3be8 + 92, c.id1);
    w32(0x800f3bf8, c.kind);
    kx_dialux_input_compat(&cpu, c.pc);
    EXPECT_EQ(r32(0x800f3bf8), c.after) << std::hex << c.id1 << " kind " << c.kind;
  }
  w32(0x800f3be8 + 92, 0xE300);
  w32(0x800f3bf8, 2);
  enter(kPad);
  EXPECT_EQ(r32(0x800f3bf8), 1u) << "through the entry hook";
}

TEST_F(PadPlugins, SplitScreenBlocksRewindAtVblankAndAfterALoad) {
  w16(0x800f4edc, 2);
  mod_runtime_on_vblank();
  EXPECT_EQ(host_mod_rewind_blocked(), 1);
  w16(0x800f4edc, 1);
  mod_runtime_on_vblank();
  EXPECT_EQ(host_mod_rewind_blocked(), 0) << "unblocked at the next vblank";
  // The two-player handler running with its overlay loaded.
  w32(0x80090000 + 20, 0x80114c30);
  w32(0x80114c30, 0x3c04800f);
  w32(0x80114c34, 0x3c038010);
  mod_runtime_on_vblank();
  EXPECT_EQ(host_mod_rewind_blocked(), 1);
  w32(0x80114c34, 0);
  mod_runtime_on_vblank();
  EXPECT_EQ(host_mod_rewind_blocked(), 0);
  // A state taken in split screen blocks as soon as it is loaded.
  w16(0x800f4edc, 2);
  // No vblank runs between the load and the check, so the load hook itself has to update the
  // block.
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(host_mod_rewind_blocked(), 1);
  host_mod_input_reset();
  EXPECT_EQ(host_mod_rewind_blocked(), 0) << "the plugin's block goes with the session";
}

TEST_F(PadPlugins, RandomRamNeverMovesTheHooksOffTheirRules) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(100);
  for (int round = 0; round < 16; ++round) {
    // Fills all 2 MiB of guest RAM, so table pointers, indices, positions and handler addresses
    // are all arbitrary words.
    for (uint32_t a = 0x80000000; a < 0x80200000; a += 4) w32(a, rng());
    // Triggers go up to 511 here, beyond the 0 to 255 of a real pad, to show that the outputs stay
    // within a byte even so.
    PSXModPadFrame f = pad(rng() & 255, rng() & 255, rng() & 511, rng() & 511);
    f.player = rng() & 3;
    PSXModPadOutput o = {40, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    // A declined frame is a valid outcome; the limits hold for the frames the transform accepts.
    if (kx_mc_transform(&f, &o, nullptr)) {
      EXPECT_EQ(o.type, 3u);
      EXPECT_LE(o.buttons, 0xFFFFu);
      EXPECT_GE(o.axis0, 1u);
      EXPECT_LE(o.axis0, 255u);
      EXPECT_LE(o.twist_i, 255u);
      EXPECT_LE(o.twist_ii, 255u);
    }
    kx_modern_rumble_update(&cpu, kPad);
    kx_dialux_input_compat(&cpu, kPad);
    kx_ssr_update();
    for (int p = 0; p < 4; ++p) EXPECT_LE(host_mod_rumble(p).strength, 255u);
  }
}

}  // namespace
