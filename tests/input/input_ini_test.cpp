// input.ini: the default file, the source grammar, sections and clamps, and
// the evaluation of a map against a gamepad (buttons, d-pad test, sticks).
#include <gtest/gtest.h>

#include "platform/plat_file.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/stick.h"
#include "tests/input/fake_host_input.h"
#include "tests/input/input_test_util.h"

namespace {

// Feeds text through load_input_config_path and checks the globals it fills: the default map, the
// maps by GUID and the deadzone. Later tests open a fake pad through host_input(), set its buttons
// and axes, and check the pad word or stick bytes that a loaded map makes of them, so they need
// the table InputTest installs. load() replaces input.ini in the test's folder and returns what
// went to stderr, where the warnings are. A source is a kind (button, axis up or axis down) with
// its number.
class InputIni : public InputTest {
 protected:
  // Loads `text` as input.ini from a fresh folder (keybinds.ini goes there too).
  std::string load(const std::string& text) {
    write_file(dir.file("input.ini"), text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load_input_config_path(dir.file("input.ini").c_str());
    // The text is dropped, but the capture has to end: GoogleTest allows one capturer per stream,
    // and several tests call load() more than once.
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
  }
  TempDir dir;
};

// Gives a braced list a type, which EXPECT_EQ cannot deduce by itself; the parentheses also keep
// the commas from splitting the macro's arguments.
std::vector<ButtonSource> src(std::initializer_list<ButtonSource> l) { return l; }

TEST_F(InputIni, DefaultFileTextAndBuiltInMaps) {
  testing::internal::CaptureStdout();
  load_input_config_path(dir.file("input.ini").c_str());
  testing::internal::GetCapturedStdout();
  std::string text = read_file(dir.file("input.ini"));
  EXPECT_EQ(text, kInputIniDefault);
  // 83 bytes is the whole first line with its newline.
  EXPECT_EQ(text.substr(0, 83), "; Kelvane input mapping. PSX buttons are active when any listed source is pressed.\n");
  EXPECT_NE(text.find("; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\nup = dpup\n"),
            std::string::npos);
  // The last two lines are 18 and 19 bytes long with their newlines, 37 together, so nothing may
  // follow them.
  EXPECT_EQ(text.substr(text.size() - 37), "rs_left = rightx-\nrs_right = rightx+\n");
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 37);
  // keybinds.ini is created beside it.
  EXPECT_TRUE(std::filesystem::exists(dir.file("keybinds.ini")));
  // Reading the written default gives the built-in maps.
  ControllerMap built = controller_map;
  // The file exists now, so this load parses it. Comparing with the maps kept from the first load
  // ties the default text to the built-in tables: a change to one alone fails here.
  testing::internal::CaptureStdout();
  load_input_config_path(dir.file("input.ini").c_str());
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < CONTROLLER_MAP_INPUTS; i++) EXPECT_EQ(controller_map[i].sources, built[i].sources) << i;
  EXPECT_EQ(controller_map[4].sources, src({{SOURCE_BUTTON, 0}}));
  // Entry 16 is the left stick's up direction, axis 1 negative. Its mask is the d-pad bit it
  // stands for when the stick acts as a d-pad.
  EXPECT_EQ(controller_map[16].sources, src({{SOURCE_AXIS_NEG, 1}}));
  EXPECT_EQ(controller_map[16].dpad_mask, 0x0010);
}

TEST_F(InputIni, DefaultFileIsNotWrittenOverAnUnreadableOne) {
  // A folder under the file's name exists but cannot be read as text. Unlike permission bits, this
  // also holds when the tests run as root.
  std::filesystem::create_directories(dir.path / "input.ini");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  load_input_config_path(dir.file("input.ini").c_str());
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("using the built-in gamepad mapping"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "input.ini"));
  EXPECT_EQ(controller_map[4].sources, src({{SOURCE_BUTTON, 0}}));
}

TEST_F(InputIni, DefaultFileWriteFailureLeavesNoFileAndKeepsDefaults) {
  // Set before the load so that writing the default fails. The load must say so, leave no
  // input.ini behind and still end with the built-in maps, checked here by start on button 6.
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  load_input_config_path(dir.file("input.ini").c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("default input mapping not written"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("input.ini")));
  EXPECT_EQ(controller_map[14].sources, src({{SOURCE_BUTTON, 6}}));
}

// Names are matched without regard to case or outer spaces. A sign picks an axis direction: a
// trigger without one counts as positive, a bare stick axis such as "leftx" gives nothing, and on
// a button the sign is ignored. Names such as "lsleft" carry their direction already.
TEST_F(InputIni, SourceGrammar) {
  struct Case {
    const char* text;
    std::vector<ButtonSource> expect;
  } cases[] = {
      {"a, rt", {{SOURCE_BUTTON, 0}, {SOURCE_AXIS_POS, 5}}},
      {"lefttrigger-", {{SOURCE_AXIS_NEG, 4}}},
      {"l2+", {{SOURCE_AXIS_POS, 4}}},
      {"leftx", {}},
      {"none", {}},
      {"disabled, , ", {}},
      {"  START  ", {{SOURCE_BUTTON, 6}}},
      {"start+", {{SOURCE_BUTTON, 6}}},
      {"menu,view,select,back", {{SOURCE_BUTTON, 6}, {SOURCE_BUTTON, 4}, {SOURCE_BUTTON, 4}, {SOURCE_BUTTON, 4}}},
      {"lb,rb,l1,r1", {{SOURCE_BUTTON, 9}, {SOURCE_BUTTON, 10}, {SOURCE_BUTTON, 9}, {SOURCE_BUTTON, 10}}},
      {"dpadup,dpdown,dpadleft,dpright", {{SOURCE_BUTTON, 11}, {SOURCE_BUTTON, 12}, {SOURCE_BUTTON, 13}, {SOURCE_BUTTON, 14}}},
      {"leftx+,lefty-,rightx-,righty+", {{SOURCE_AXIS_POS, 0}, {SOURCE_AXIS_NEG, 1}, {SOURCE_AXIS_NEG, 2}, {SOURCE_AXIS_POS, 3}}},
      {"lsright,lsleft-,lsdown,lsup", {{SOURCE_AXIS_POS, 0}, {SOURCE_AXIS_NEG, 0}, {SOURCE_AXIS_POS, 1}, {SOURCE_AXIS_NEG, 1}}},
      {"rsright,rsleft,rsdown+,rsup", {{SOURCE_AXIS_POS, 2}, {SOURCE_AXIS_NEG, 2}, {SOURCE_AXIS_POS, 3}, {SOURCE_AXIS_NEG, 3}}},
      // Names of the device layer: both spellings.
      {"south,east,west,north", {{SOURCE_BUTTON, 0}, {SOURCE_BUTTON, 1}, {SOURCE_BUTTON, 2}, {SOURCE_BUTTON, 3}}},
      {"paddle1,left_paddle2,misc1,touchpad", {{SOURCE_BUTTON, 16}, {SOURCE_BUTTON, 19}, {SOURCE_BUTTON, 15}, {SOURCE_BUTTON, 20}}},
      {"left_trigger-,right_trigger", {{SOURCE_AXIS_NEG, 4}, {SOURCE_AXIS_POS, 5}}},
      {"a,a", {{SOURCE_BUTTON, 0}, {SOURCE_BUTTON, 0}}},
      {"+", {}},
      {"bogus", {}},
      // The typographic minus of the file's comment is a minus too.
      {"leftx\xE2\x88\x92", {{SOURCE_AXIS_NEG, 0}}},
  };
  // Whole lists are compared, so order and repeats count: "a,a" must give button 0 twice.
  for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.expect) << c.text;
}

TEST_F(InputIni, SectionsKeysAndClamps) {
  // The sections return on purpose, to show what depends on their order. The messages checked
  // below count lines from 1, headers included, so adding or removing a line here shifts them.
  std::string err = load(
      "[controller]\n"
      "deadzone = 40000 ; comment\n"
      "enabled = maybe\n"
      "[mapping]\n"
      "CROSS = a, rt   # trailing comment\n"
      "up = leftx\n"
      "bogus = a\n"
      "[MAPPING.0300AbCd]\n"
      "circle = x\n"
      "[mapping]\n"
      "circle = y\n"  // after the device section: the device keeps x
      "[mapping.0300abcd]\n"
      "square = a\n"  // reselects the same device map
      "[mapping.]\n"
      "triangle = a\n"  // empty GUID: selects nothing
      "[other]\n"
      "start = a\n"
      "no equals here\n"
      "[mapping]\n"
      "l1 = foo, b\n");
  // 40000 is cut to the largest value an axis can have, and the comment after the number is
  // ignored.
  EXPECT_EQ(controller_deadzone, 32767);
  EXPECT_EQ(controller_map[4].sources, src({{SOURCE_BUTTON, 0}, {SOURCE_AXIS_POS, 5}}));
  // "leftx" names no direction, so the line leaves up with no source at all; the built-in one does
  // not come back.
  EXPECT_TRUE(controller_map[0].sources.empty());
  EXPECT_EQ(controller_map[5].sources, src({{SOURCE_BUTTON, 3}}));
  // Triangle keeps its built-in button 3, as the section with the empty GUID took the line; start
  // likewise keeps button 6 despite the line in [other].
  EXPECT_EQ(controller_map[7].sources, src({{SOURCE_BUTTON, 3}}));
  EXPECT_EQ(controller_map[14].sources, src({{SOURCE_BUTTON, 6}}));
  // The unknown "foo" is dropped with a message, and the rest of the list still counts.
  EXPECT_EQ(controller_map[8].sources, src({{SOURCE_BUTTON, 1}}));
  // Both spellings of the GUID lead to one map, stored under the lower-case text.
  ASSERT_EQ(controller_maps_by_guid.size(), 1u);
  const ControllerMap& dev = controller_maps_by_guid.at("0300abcd");
  EXPECT_EQ(dev[4].sources, src({{SOURCE_BUTTON, 0}, {SOURCE_AXIS_POS, 5}}));  // copied from the default
  // The device map was copied when its section first appeared and then got x (button 2). The later
  // "circle = y" changed only the default map, which has button 3 above.
  EXPECT_EQ(dev[5].sources, src({{SOURCE_BUTTON, 2}}));
  EXPECT_EQ(dev[6].sources, src({{SOURCE_BUTTON, 0}}));
  PlayerInput p;
  snprintf(p.guid, sizeof p.guid, "0300abcd");
  EXPECT_EQ(&controller_map_for(p), &dev);
  // The lookup compares the text as it stands: an upper-case GUID misses the device map and gets
  // the default one, so callers need the lower-case form.
  snprintf(p.guid, sizeof p.guid, "0300ABCD");
  EXPECT_EQ(&controller_map_for(p), &controller_map);
  // Messages name the file and the line.
  EXPECT_NE(err.find("input.ini:3: enabled is not a yes/no value"), std::string::npos) << err;
  EXPECT_NE(err.find("input.ini:7: unknown input ignored: bogus"), std::string::npos) << err;
  EXPECT_NE(err.find("input.ini:18: ignored line without '='"), std::string::npos) << err;
  EXPECT_NE(err.find("input.ini:20: unknown gamepad source ignored: foo"), std::string::npos) << err;

  load("[controller]\ndeadzone = -5\n");
  EXPECT_EQ(controller_deadzone, 0);
  // The digits before the first other character are used, giving 12.
  load("[controller]\ndeadzone = 12abc\n");
  EXPECT_EQ(controller_deadzone, 12);
  EXPECT_TRUE(controller_maps_by_guid.empty());  // device maps go with each load
}

// Switching the controller off empties the device maps too, even one whose section comes later and
// names a source.
TEST_F(InputIni, DisabledMapsPressNothingButKeysStillWork) {
  load("[controller]\nenabled = OFF\n[mapping.beef]\ncross = a\n");
  for (const PsxButtonMap& e : controller_map) EXPECT_TRUE(e.sources.empty());
  for (const PsxButtonMap& e : controller_maps_by_guid.at("beef")) EXPECT_TRUE(e.sources.empty());
  FakePad& fp = g_fake.add(1, "pad", "beef");
  fp.buttons[0] = true;
  HostGamepad* gp = host_input()->open_gamepad(1);
  EXPECT_EQ(controller_pad_buttons(controller_map, gp, true, 0, 0), 0xFFFF);
  // Scancode 27 is the X key. Bits are active low, so cross pressed from the keyboard shows as
  // 0x4000 cleared.
  g_fake.keys[27] = 1;
  EXPECT_EQ(psx_keybinds_pad_word(g_fake.keys, 1) & 0x4000, 0);
  host_input()->close_gamepad(gp);
}

TEST_F(InputIni, ButtonWordFromAGamepad) {
  FakePad& fp = g_fake.add(1, "pad", "");
  HostGamepad* gp = host_input()->open_gamepad(1);
  // Right trigger now feeds cross while r2 keeps it by default, so one pull clears 0x4000 and
  // 0x0200 together. The l2 line asks for a direction a trigger never moves in.
  load("[mapping]\ncross = a, rt\nl2 = lefttrigger-\n");
  struct Case {
    const char* what;
    // -1 leaves the buttons or the axes at rest for that case.
    int button, axis, value;
    // False lets the left stick press the d-pad bits as well; true leaves the stick out of the
    // word.
    bool analog_style;
    // 0 means the global deadzone, 3277 here. A value has to be beyond it: 3277 presses nothing,
    // 3278 does.
    int deadzone;
    // Bit n hides pad button n: 1 << 6 drops start, while 1 << 5 lets it through.
    uint32_t claimed;
    uint16_t expect;
  } cases[] = {
      {"south presses cross", 0, -1, 0, true, 0, 0, uint16_t(~0x4000)},
      {"right trigger past the threshold (cross and r2)", -1, 5, 3278, true, 0, 0, uint16_t(~0x4200)},
      {"right trigger at the threshold", -1, 5, 3277, true, 0, 0, 0xFFFF},
      {"player deadzone replaces the global", -1, 5, 3278, true, 5000, 0, 0xFFFF},
      {"triggers are never negative", -1, 4, 32767, true, 0, 0, 0xFFFF},
      {"left stick left, digital style", -1, 0, -20000, false, 0, 0, uint16_t(~0x0080)},
      {"left stick left, analog style", -1, 0, -20000, true, 0, 0, 0xFFFF},
      {"left stick down, digital style", -1, 1, 20000, false, 0, 0, uint16_t(~0x0040)},
      {"claimed button is dropped", 6, -1, 0, true, 0, 1u << 6, 0xFFFF},
      {"start", 6, -1, 0, true, 0, 1u << 5, uint16_t(~0x0008)},
      {"back", 4, -1, 0, false, 0, 0, uint16_t(~0x0001)},
  };
  for (const Case& c : cases) {
    fp = FakePad{fp};
    // Clears what the case before set, so each stands alone. The open handle points to this same
    // record and needs no reopening.
    for (bool& b : fp.buttons) b = false;
    for (int16_t& a : fp.axes) a = 0;
    if (c.button >= 0) fp.buttons[c.button] = true;
    if (c.axis >= 0) fp.axes[c.axis] = int16_t(c.value);
    EXPECT_EQ(controller_pad_buttons(controller_map, gp, c.analog_style, c.deadzone, c.claimed), c.expect) << c.what;
  }
  EXPECT_EQ(controller_pad_buttons(controller_map, nullptr, true, 0, 0), 0xFFFF);
  PlayerInput p;
  for (int16_t& a : fp.axes) a = 0;
  fp.axes[0] = -20000;  // the stick is not the d-pad in the analog test
  EXPECT_FALSE(controller_mapped_dpad_active(p, gp, 0));
  // Button 13 is the pad's own d-pad left, which does count here, unlike the stick.
  fp.buttons[13] = true;
  EXPECT_TRUE(controller_mapped_dpad_active(p, gp, 0));
  EXPECT_FALSE(controller_mapped_dpad_active(p, nullptr, 0));
  host_input()->close_gamepad(gp);
}

TEST_F(InputIni, SticksConvertedOrDrivenByMappedSources) {
  FakePad& fp = g_fake.add(1, "pad", "");
  PlayerInput p;
  p.kind = PLAYER_KIND_GAMEPAD;
  p.gamepad = host_input()->open_gamepad(1);
  p.deadzone = 3277;
  fp.axes[0] = 32767;
  fp.axes[3] = -32768;
  uint8_t s[4];
  pad_sticks_for(p, s);
  // The bytes are left x, left y, right x, right y: full right gives 255, rest gives 128, and
  // -32768 gives 0.
  EXPECT_EQ(s[0], 255);
  EXPECT_EQ(s[1], 128);
  EXPECT_EQ(s[2], 128);
  EXPECT_EQ(s[3], 0);
  // With anti-deadzone, a stick just past the deadzone already moves.
  controller_anti_deadzone = 8000;
  fp.axes[0] = 3300;
  pad_sticks_for(p, s);
  // The anti-deadzone lifts the small push to a little over 8000; at 256 axis steps for each
  // output step that is about 31 above the centre, 128 + 31 = 159.
  EXPECT_EQ(s[0], 159);
  // Remapped: only 0, 128 or 255.
  load("[mapping]\nls_up = dpup\n");
  // Once one stick direction is remapped, 20000 gives the full 255 instead of a value in
  // proportion.
  fp.axes[0] = 20000;
  fp.axes[1] = -5000;
  pad_sticks_for(p, s);
  EXPECT_EQ(s[0], 255);
  // -5000 is past the deadzone, but ls_up now listens only to the d-pad button, so the axis no
  // longer moves it.
  EXPECT_EQ(s[1], 128);
  fp.buttons[11] = true;
  pad_sticks_for(p, s);
  EXPECT_EQ(s[1], 0);
  fp.axes[0] = 3000;  // inside the deadzone
  pad_sticks_for(p, s);
  EXPECT_EQ(s[0], 128);
  host_input()->close_gamepad(p.gamepad);
  p.gamepad = nullptr;
}

}  // namespace
