// Key bindings: the written file, the reader's grammar, the table rules
// (a code lives in one place per player), suppression and session bindings.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/plat_file.h"
#include "runtime/input/keybinds.h"
#include "tests/input/fake_host_input.h"
#include "tests/input/input_test_util.h"

namespace {

// Exercises the psx_keybinds functions, which map key and mouse button codes to 24 inputs for each
// of five players. Codes below 512 index the key array, 0 means unbound, and MouseN is 512 + N.
// The file tests go through psx_keybinds_init, which derives the path and then creates or reads
// the file; psx_keybinds_save later writes to that same path. The table tests call the setters,
// fill g_fake.keys and g_fake.mouse, and check pad words and stick bytes. The functions share one
// binding table that is not passed in, so the cases rely on it starting at the defaults.
class Keybinds : public InputTest {};

TEST_F(Keybinds, MissingFileIsCreatedWithDefaultsAndNotRead) {
  TempDir dir;
  testing::internal::CaptureStdout();
  // Only the folder of the given path matters: input.ini itself does not exist here, and
  // keybinds.ini is placed beside it.
  psx_keybinds_init(dir.file("input.ini").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  const std::string path = dir.file("keybinds.ini");
  EXPECT_EQ(out, "[Keybinds] Wrote " + path + "\n");
  std::string text = read_file(path);
  size_t header_end = text.find("[player1]");
  ASSERT_NE(header_end, std::string::npos);
  EXPECT_EQ(header_end, 950u);  // the sixteen comment lines and an empty line
  EXPECT_EQ(text.substr(0, 53), "# Kelvane Keyboard Keybinds (keyboard -> DualShock).\n");
  // Five identical sections, aligned keys, SDL names.
  const char* section =
      "up        = Up\ndown      = Down\nleft      = Left\nright     = Right\ncross     = X\n"
      "circle    = S\nsquare    = Z\ntriangle  = A\nl1        = Q\nr1        = W\nl2        = E\n"
      "r2        = R\nl3        = T\nr3        = Y\nstart     = Return\nselect    = Right Shift\n"
      "ls_up     = Up\nls_down   = Down\nls_left   = Left\nls_right  = Right\nrs_up     = None\n"
      "rs_down   = None\nrs_left   = None\nrs_right  = None\n\n";
  std::string expect;
  for (int p = 1; p <= 5; p++) expect += "[player" + std::to_string(p) + "]\n" + section;
  EXPECT_EQ(text.substr(header_end), expect);
  // Input 4 is cross and 27 is the SDL scancode of X: the table holds the defaults although the
  // new file was not read back.
  EXPECT_EQ(psx_keybinds_get_button(3, 4), 27u);
}

// A last component with a dot is taken as a file name and replaced; one without a dot is taken as
// a folder and extended. Dots in parent folders do not count, backslashes separate too, and empty
// or null gives the bare name.
TEST_F(Keybinds, PathDerivation) {
  struct Case {
    const char* given;
    const char* expect;
  } cases[] = {
      {"/a/b/input.ini", "/a/b/keybinds.ini"}, {"/a/b/", "/a/b/keybinds.ini"},
      {"/a/folder", "/a/folder/keybinds.ini"}, {"input.ini", "keybinds.ini"},
      {"", "keybinds.ini"},                    {nullptr, "keybinds.ini"},
      {"C:\\x\\in.ini", "C:\\x\\keybinds.ini"}, {"/a.b/exe", "/a.b/exe/keybinds.ini"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(psx_keybinds_derive_path(c.given), c.expect) << (c.given ? c.given : "(null)");
}

TEST_F(Keybinds, ReaderGrammar) {
  TempDir dir;
  write_file(dir.file("keybinds.ini"),
             "# comment\n"
             "; also comment\n"
             "cross = Q\n"  // before any section: ignored
             "[player1]\n"
             "  CROSS =  X ,  Mouse1  \n"
             "circle = space\n"
             "square = lmb\n"
             "triangle = NONE\n"
             "l1 =\n"
             "r1 = Mouse6\n"
             "l2 = mouse x2\n"
             "r2 = esc\n"
             "start = F1\n"
             "start = F2\n"  // last one wins
             "rs_up = rshift, lctrl\n"
             "bogus = X\n"
             "line without equals\n"
             "[Player2]\n"  // capital P: not a player section
             "cross = F5\n"
             "[player 3\n"  // bracket optional, blanks before the number
             "cross = F6\n"
             "[player9]\n"
             "cross = F7\n");
  // Set before the load to show that reading changes just the inputs a section names. Player 2
  // gets no valid section, so the alternate 60 (F3) must survive.
  psx_keybinds_set_button_alt(2, 4, 60);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  psx_keybinds_init(dir.file("input.ini").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[Keybinds] Loaded " + dir.file("keybinds.ini") + "\n");
  struct Case {
    // Inputs count from 0 in the order of the written file: 4 is cross, 14 start, 20 rs_up.
    int player, index;
    // Mouse1 is 512 + 1 = 513 and stays both cross's alternate and square's primary: loading does
    // not apply the setters' one-place rule. An unknown name such as Mouse6 leaves 0, not the
    // default W.
    uint32_t primary, alt;
  } cases[] = {
      {1, 4, 27, 513}, {1, 5, 44, 0},  {1, 6, 513, 0}, {1, 7, 0, 0},    {1, 8, 0, 0},
      {1, 9, 0, 0},    {1, 10, 517, 0}, {1, 11, 41, 0}, {1, 14, 59, 0},  {1, 20, 229, 224},
      {1, 0, 82, 0},   {2, 4, 27, 60},  {3, 4, 63, 0},  {4, 4, 27, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(psx_keybinds_get_button(c.player, c.index), c.primary) << c.player << "/" << c.index;
    EXPECT_EQ(psx_keybinds_get_button_alt(c.player, c.index), c.alt) << c.player << "/" << c.index;
  }
  // Problems are named with the file and line.
  EXPECT_NE(err.find("keybinds.ini:10: unknown key name 'Mouse6'"), std::string::npos) << err;
  // Lines count from 1, comments included. A bad line does not stop the reader: the player 3
  // section further down still takes effect.
  EXPECT_NE(err.find("keybinds.ini:16: unknown input 'bogus'"), std::string::npos) << err;
  EXPECT_NE(err.find("keybinds.ini:17: ignored line without '='"), std::string::npos) << err;
  // The existing file is read, never rewritten.
  EXPECT_EQ(read_file(dir.file("keybinds.ini")).substr(0, 9), "# comment");
}

TEST_F(Keybinds, AllUnboundSectionGetsDefaultsBackAndRoundTrips) {
  TempDir dir;
  std::string text = "[player2]\n";
  // All 24 inputs must be None for the defaults to return, which makes up 82 again. A single None
  // is respected, as cross shows at the end of this test.
  for (int i = 0; i < 24; i++) text += std::string(psx_keybinds_button_name(i)) + " = None\n";
  text += "[player1]\ncross = X, Mouse3\n";
  write_file(dir.file("keybinds.ini"), text);
  testing::internal::CaptureStdout();
  // The folder itself is passed here, which leads to the same keybinds.ini inside it.
  psx_keybinds_init(dir.path.string().c_str());
  EXPECT_EQ(psx_keybinds_get_button(2, 0), 82u);
  EXPECT_EQ(psx_keybinds_save(), 0);
  // googletest allows one capture of a stream at a time, so this one must be ended, its text
  // dropped, before the next CaptureStdout.
  testing::internal::GetCapturedStdout();
  std::string saved = read_file(dir.file("keybinds.ini"));
  EXPECT_NE(saved.find("cross     = X, Mouse3\n"), std::string::npos);
  // An unbound primary with an alternate.
  psx_keybinds_set_button(1, 4, 0);
  testing::internal::CaptureStdout();
  psx_keybinds_save();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(read_file(dir.file("keybinds.ini")).find("cross     = None, Mouse3\n"), std::string::npos);
  // Puts cross back on X without an alternate in memory, so the 0 and 515 (Mouse3) expected below
  // can come only from the file.
  psx_keybinds_reset_all();
  testing::internal::CaptureStdout();
  psx_keybinds_init(dir.path.string().c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 0u);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 515u);
}

TEST_F(Keybinds, UnreadableFileIsNeverOverwritten) {
  TempDir dir;
  // A folder where the file should be: it exists but cannot be read.
  std::filesystem::create_directories(dir.path / "keybinds.ini");
  testing::internal::CaptureStderr();
  psx_keybinds_init(dir.file("input.ini").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("keeping the current key bindings"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "keybinds.ini"));
  // A failed read leaves the table as it was, so cross still answers to X.
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27u);
}

TEST_F(Keybinds, FailedSaveIsReportedNotAnnounced) {
  TempDir dir;
  testing::internal::CaptureStdout();
  psx_keybinds_init(dir.file("input.ini").c_str());
  testing::internal::GetCapturedStdout();
  std::string before = read_file(dir.file("keybinds.ini"));
  // Makes the table differ from the file. Without this change, a file that was rewritten after all
  // would look the same as before.
  psx_keybinds_set_button(1, 4, 60);
  // Injected after init, so the first file is written normally and the fault meets the save.
  plat_file_inject_fault(PLAT_FAULT_WRITE);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_keybinds_save(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("key bindings not saved"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("keybinds.ini")), before);
}

// The setters take a code away from the same player's other primaries and alternates before
// storing it. The defaults may share a code, as Down does between down and ls_down, until a setter
// moves it.
TEST_F(Keybinds, ACodeLivesInOnePlacePerPlayer) {
  psx_keybinds_set_button_alt(1, 5, 27);  // X also as circle's alternate: taken from cross
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 0u);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 27u);
  psx_keybinds_set_button(1, 5, 27);  // now circle's primary: its own alternate goes
  EXPECT_EQ(psx_keybinds_get_button(1, 5), 27u);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 0u);
  EXPECT_EQ(psx_keybinds_get_button(2, 4), 27u);  // other players keep theirs
  psx_keybinds_set_button(1, 0, 81);  // Down onto up: removed from down and ls_down
  EXPECT_EQ(psx_keybinds_get_button(1, 1), 0u);
  EXPECT_EQ(psx_keybinds_get_button(1, 17), 0u);
  // Out-of-range players: alternates address player 1 without clearing.
  psx_keybinds_set_button_alt(9, 3, 44);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 3), 44u);
  EXPECT_EQ(psx_keybinds_get_button_alt(0, 3), 44u);
  // Primaries differ from alternates here: asking for player 6 gives 0, not player 1's binding.
  psx_keybinds_set_button(6, 3, 44);
  EXPECT_EQ(psx_keybinds_get_button(6, 3), 0u);
  EXPECT_STREQ(psx_keybinds_button_name(24), "?");
  EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
  psx_keybinds_reset_player(1);
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27u);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 3), 0u);
}

TEST_F(Keybinds, PadWordSticksAndDpad) {
  uint8_t* k = g_fake.keys;
  // The word is active low: 0xFFFF is an idle pad, and a pressed input clears its bit.
  EXPECT_EQ(psx_keybinds_pad_word(k, 1), 0xFFFF);
  k[27] = 1;   // X: cross
  k[80] = 1;   // Left: d-pad left and left stick left
  k[79] = 1;   // Right as well: the later direction wins on the stick
  // Cross 0x4000, left 0x0080 and right 0x0020 cleared from 0xFFFF give 0xBF5F. The d-pad reports
  // both directions, while the stick must settle on one.
  EXPECT_EQ(psx_keybinds_pad_word(k, 1), uint16_t(0xFFFF & ~0x4000 & ~0x0080 & ~0x0020));
  uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
  psx_keybinds_sticks(k, 1, s);
  // Stick bytes run from 0 to 255 around 0x80. s[0] is the left stick's horizontal axis, with
  // right at 255; s[3] is the right stick's vertical axis, with up at 0.
  EXPECT_EQ(s[0], 255);
  EXPECT_EQ(s[1], 0x80);
  EXPECT_TRUE(psx_keybinds_dpad_active(k, 1));
  EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_pad_word(k, 6), 0xFFFF);
  // The fake's keys stay down until cleared, and a leftover arrow would make dpad_active true
  // below.
  memset(k, 0, 512);
  psx_keybinds_set_button(1, 20, 44);  // rs_up = Space
  k[44] = 1;
  s[3] = 0x80;
  psx_keybinds_sticks(k, 1, s);
  EXPECT_EQ(s[3], 0);
  EXPECT_FALSE(psx_keybinds_dpad_active(k, 1));
  // A mouse button binding.
  psx_keybinds_set_button_alt(1, 4, 513);
  // Bit 0 of the mouse mask is the left button, code 513.
  g_fake.mouse = 1;
  EXPECT_EQ(psx_keybinds_pad_word(k, 1) & 0x4000, 0);
}

TEST_F(Keybinds, SuppressedControlIgnoredUntilReleased) {
  psx_keybinds_set_button_alt(1, 4, 513);  // cross also on the left button
  g_fake.mouse = 1;
  // Suppression lasts until a poll sees the control up. Polling while it is still down does not
  // lift it, hence the two identical checks below.
  psx_keybinds_suppress_control(1, 513);
  EXPECT_TRUE(psx_keybinds_control_suppressed(1, 513));
  EXPECT_EQ(psx_keybinds_pad_word(g_fake.keys, 1), 0xFFFF);  // still down: ignored
  EXPECT_EQ(psx_keybinds_pad_word(g_fake.keys, 1), 0xFFFF);
  g_fake.mouse = 0;
  EXPECT_EQ(psx_keybinds_pad_word(g_fake.keys, 1), 0xFFFF);  // seen up: released
  EXPECT_FALSE(psx_keybinds_control_suppressed(1, 513));
  g_fake.mouse = 1;
  EXPECT_EQ(psx_keybinds_pad_word(g_fake.keys, 1) & 0x4000, 0);
  // Hotkeys do not see a suppressed key of player 1.
  g_fake.keys[41] = g_fake.keys[42] = 1;
  psx_keybinds_suppress_control(1, 41);
  uint8_t host[512];
  // Copies the keys with suppressed ones shown as up: 41 is hidden, 42 passes. A null source
  // yields released keys instead of leaving the old contents.
  psx_keybinds_host_keys(g_fake.keys, host);
  EXPECT_EQ(host[41], 0);
  EXPECT_EQ(host[42], 1);
  psx_keybinds_host_keys(nullptr, host);
  EXPECT_EQ(host[42], 0);
  psx_keybinds_suppress_control(1, 600);  // out of range: ignored
  EXPECT_FALSE(psx_keybinds_control_suppressed(1, 600));
}

TEST_F(Keybinds, SessionReplacesPrimariesAndHidesAlternates) {
  // Zero means unbound, so this session leaves player 1 with cross alone.
  uint32_t codes[24] = {};
  codes[4] = 44;  // cross = Space
  psx_keybinds_set_button_alt(1, 5, 60);
  EXPECT_EQ(psx_keybinds_set_session_player(1, codes), 1);
  EXPECT_EQ(psx_keybinds_set_session_player(0, codes), 0);
  // A refused call returns 0 and leaves the session set above in force, as the pad word below
  // shows.
  EXPECT_EQ(psx_keybinds_set_session_player(1, nullptr), 0);
  g_fake.keys[44] = 1;
  g_fake.keys[60] = 1;
  g_fake.keys[27] = 1;
  // Only Space counts, giving 0xBFFF: the session hides X on cross and the alternate 60 on circle.
  EXPECT_EQ(psx_keybinds_pad_word(g_fake.keys, 1), uint16_t(0xFFFF & ~0x4000));
  psx_keybinds_clear_session_players();
  // The stored bindings were kept underneath: X presses cross and 60 presses circle again, giving
  // 0x9FFF.
  EXPECT_EQ(psx_keybinds_pad_word(g_fake.keys, 1), uint16_t(0xFFFF & ~0x4000 & ~0x2000));
}

TEST_F(Keybinds, NameResolution) {
  struct Case {
    const char* name;
    uint32_t code;
  } cases[] = {
      {"X", 27}, {"Return", 40}, {"enter", 40}, {"ESC", 41}, {"Mouse5", 517}, {"mouse middle", 514},
      {"RMB", 515}, {"mouse x1", 516}, {"Mouse0", 0}, {"", 0}, {"definitely-not-a-key", 0},
      {"Left Shift", 225}, {"lalt", 226},
  };
  // Names match in any letter case and several spellings share a code, but the way back yields one
  // fixed name: "mouse x1" gives 516, which reads back as Mouse4.
  for (const Case& c : cases) EXPECT_EQ(psx_keybinds_code_from_name(c.name), c.code) << c.name;
  EXPECT_STREQ(psx_keybinds_code_name(0), "None");
  EXPECT_STREQ(psx_keybinds_code_name(516), "Mouse4");
  EXPECT_STREQ(psx_keybinds_code_name(229), "Right Shift");
}

}  // namespace
