// The word grammars every configuration file shares.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "config/config_loader.h"

using namespace KelvaneV4;

// Feeds short strings to the parsers for hex addresses, resolutions, pad modes, aspect ratios and
// quality keys, and compares the results with tables of expected values. Two styles of failure are
// pinned down: parse_hex and pad_mode_from_string throw std::runtime_error with an exact message,
// while psx_ir_parse and parse_aspect_ratio return false and must leave their outputs untouched.
// The tests share no state, so a new word needs only a row in its own grammar's table.
TEST(ParseHex, AcceptsWhatBase16ConversionReads) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"0x80010000", 0x80010000u}, {"0X80010000", 0x80010000u}, {"80010000", 0x80010000u},
      {"  1f", 0x1Fu},             {"12zz", 0x12u},             {"-1", 0xFFFFFFFFu},
      {"-0x10", 0xFFFFFFF0u},      {"+ff", 0xFFu},              {"0x", 0u},
      {"0xg", 0u},                 {"FFFFFFFF", 0xFFFFFFFFu},   {"000000000001", 1u},
  };
  // Reading stops at the first character that is not a hex digit, so "12zz" gives 0x12 and "0xg"
  // gives the 0 before the x. A minus sign wraps in 32 bits: "-0x10" becomes 0xFFFFFFF0.
  for (const Case& c : cases) EXPECT_EQ(parse_hex(c.text, "t"), c.want) << c.text;
}

TEST(ParseHex, RefusesNoDigitsAndValuesBeyond32Bits) {
  // The size limit applies to the digits without their sign: "-1" is accepted above, but
  // "-100000000" needs 33 bits and is refused.
  const char* bad[] = {"", "zz", "100000000", "-100000000", " ", "x1", "-", "0x100000000"};
  for (const char* text : bad) {
    try {
      parse_hex(text, "game.load_address");
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("config field 'game.load_address': expected hex string, got '") + text + "' (stoul)");
    }
  }
}

TEST(ResolutionGrammar, WordsAndLineCounts) {
  struct Case {
    const char* text;
    bool ok;
    int32_t want;
  } cases[] = {
      {"720p", true, 720},  {"720", true, 720},     {"720P", true, 720},     {"0720", true, 720},
      {"8640", true, 8640}, {"Display", true, -1},  {"native", true, 1},     {"NATIVE", true, 1},
      {"4K", true, 2160},   {"5k", true, 2880},     {"8k", true, 4320},      {"1440p", true, 1440},
      {"2", true, 2},       {"8641", false, 0},     {"1", false, 0},         {"0", false, 0},
      {"", false, 0},       {"+720", false, 0},     {" 720", false, 0},      {"720 ", false, 0},
      {"720px", false, 0},  {"99999999999", false, 0},
  };
  // A plain "1" is refused although "native" yields 1, and 8640 is the last count accepted. "4K"
  // stands for its line count, 2160.
  for (const Case& c : cases) {
    // No row expects 12345, so a refused parse that still wrote to out would show.
    int32_t out = 12345;
    EXPECT_EQ(psx_ir_parse(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.want : 12345) << c.text;
  }
  int32_t out = 7;
  EXPECT_FALSE(psx_ir_parse(nullptr, &out));
  EXPECT_EQ(out, 7);
}

TEST(PadModeGrammar, GameAndSettingsWords) {
  // The 9 is a fallback that matches no mode value, so getting it back proves the word was not
  // recognised.
  EXPECT_EQ(pad_mode_from_string("Digital", 9), 2);
  EXPECT_EQ(pad_mode_from_string("ANALOG", 9), 1);
  EXPECT_EQ(pad_mode_from_string("dualshock", 9), 9);
  for (const char* h : {"hybrid", "HyBrId"}) {
    try {
      pad_mode_from_string(h, 1);
      ADD_FAILURE() << h;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
                "game.toml value. Use \"analog\" or \"digital\" here.");
    }
  }
  // The settings parser turns the word refused above into 1, the analog value, instead of
  // throwing.
  EXPECT_EQ(pad_mode_from_settings_string("HYBRID", 9), 1);
  EXPECT_EQ(pad_mode_from_settings_string("digital", 9), 2);
  EXPECT_EQ(pad_mode_from_settings_string("", 9), 9);
  EXPECT_STREQ(pad_mode_to_string(2), "digital");
  for (int m : {1, 0, -1}) EXPECT_STREQ(pad_mode_to_string(m), "analog");
}

TEST(AspectRatioGrammar, TermsAndWidthLimits) {
  struct Case {
    const char* text;
    bool ok;
    int32_t num, den;
  } cases[] = {
      {"16:9", true, 16, 9}, {"4:3", true, 4, 3},   {"32:9", true, 32, 9}, {"21:9", true, 21, 9},
      {" 16:9", true, 16, 9}, {"1:1", false, 0, 0}, {"33:9", false, 0, 0}, {"100:75", false, 0, 0},
      {":9", false, 0, 0},   {"16:", false, 0, 0},  {"169", false, 0, 0},  {"16:9:1", false, 0, 0},
      {"16a:9", false, 0, 0}, {"16:9a", false, 0, 0}, {"3:4", false, 0, 0}, {"-16:-9", false, 0, 0},
      {"99999999999:9", false, 0, 0},
  };
  // Ratios from 4:3 to 32:9 pass, both ends included. 100:75 equals 4:3 in value yet is refused,
  // so the quotient alone does not decide. A leading blank is allowed here, unlike in resolutions.
  for (const Case& c : cases) {
    int32_t n = -5, d = -5;
    EXPECT_EQ(parse_aspect_ratio(c.text, n, d), c.ok) << c.text;
    EXPECT_EQ(n, c.ok ? c.num : -5) << c.text;
    EXPECT_EQ(d, c.ok ? c.den : -5) << c.text;
  }
}

TEST(QualityKeys, SupportedAndPlayerEditableSets) {
  const char* editable[] = {"texture_filtering", "fmv_filter",         "antialiasing",        "dynamic_resolution",
                            "dynamic_resolution_min", "frame_generation", "render_thread",   "present_thread",
                            "geometry_correction", "perspective_texturing", "frame_interpolation",
                            "frame_interpolation_fps"};
  const char* preset_only[] = {"supersample", "texture_lod", "anisotropic_filtering", "fmv_chroma_smoothing",
                               "bloom",       "dithering",   "pgxp_depth_buffer",     "pgxp_color_correction",
                               "pgxp_seam"};
  for (const char* k : editable) {
    EXPECT_TRUE(quality_key_supported(k)) << k;
    EXPECT_TRUE(quality_key_player_editable(k)) << k;
  }
  for (const char* k : preset_only) {
    EXPECT_TRUE(quality_key_supported(k)) << k;
    EXPECT_FALSE(quality_key_player_editable(k)) << k;
  }
  // Names match whole and in exact case: "bloo" and "bloom2" fail beside the valid "bloom".
  for (const char* k : {"", "Bloom", "bloo", "bloom2", "supersampling", "internal_resolution", "vsync"}) {
    EXPECT_FALSE(quality_key_supported(k)) << k;
    EXPECT_FALSE(quality_key_player_editable(k)) << k;
  }
}
