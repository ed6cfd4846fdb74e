// Players and devices over the fake device layer: assignment, GUID pinning,
// preferred instances, wheels, hot-plug, shortcuts, rumble and force
// feedback; and debug input injection.
#include <gtest/gtest.h>

#include "runtime/input/host_input_debug.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/mod_pad.h"
#include "runtime/input/sio_pad_api.h"
#include "tests/input/fake_host_input.h"
#include "tests/input/neighbour_fakes.h"

namespace {

// Tests how the runtime gives host devices to players by running the real input code over a fake
// device layer. A test usually plugs pads into g_fake, sets up entries of g_players, and calls
// refresh() to match one to the other. It then checks the players, the emulated ports, the printed
// log, or the calls the fake recorded. All of this state is global, and the tests count on finding
// it clean at the start, for example with no player holding a device.
class Players : public InputTest {
 protected:
  // Returns what the refresh printed, so a test can compare the log or just keep it out of the
  // test output. GoogleTest allows one stdout capture at a time, so this must not be called
  // between a manual CaptureStdout and GetCapturedStdout.
  std::string refresh() {
    testing::internal::CaptureStdout();
    refresh_player_devices();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Players, TwoIdenticalGamepadsGoInListOrder) {
  g_fake.add(10, "Pad", "0300aaaa");
  g_fake.add(11, "Pad", "0300aaaa");
  g_players[0].kind = g_players[1].kind = PLAYER_KIND_GAMEPAD;
  std::string out = refresh();
  EXPECT_EQ(g_players[0].instance, 10);
  EXPECT_EQ(g_players[1].instance, 11);
  // Opening a pad writes its instance and GUID back into the player, although neither was asked
  // for here. Identical pads share a GUID, so only the instance tells them apart.
  EXPECT_EQ(g_players[0].preferred, 10);
  EXPECT_STREQ(g_players[1].guid, "0300aaaa");
  EXPECT_EQ(out,
            "kelvane runtime: opened controller for slot 1 (instance 10): Pad\n"
            "kelvane runtime: opened controller for slot 2 (instance 11): Pad\n");
  // A player that already holds its pad must not open it again, so the count is still 1 after the
  // second refresh.
  EXPECT_EQ(g_fake.by_id(10)->open_count, 1);
  // A second refresh keeps both as they are.
  EXPECT_EQ(refresh(), "");
  EXPECT_EQ(g_fake.by_id(10)->open_count, 1);
}

// The start-up line names each player's device, a wheel as a wheel, and a
// player whose gamepad is not there as waiting for one.
TEST_F(Players, TheDevicesAreNamedInThePlayersWords) {
  EXPECT_EQ(player_devices_text(), "no player has a device");
  g_fake.add(10, "Pad One", "0300aaaa");
  g_fake.add(11, "Logitech G29 Driving Force Racing Wheel", "0300bbbb");
  player_input_seed(g_players[0], "gamepad", 1, -1);
  // "auto" seeds the same kind as "gamepad". Instance 10 has already gone to player 1, so this
  // player gets the wheel, and player 4 finds nothing left.
  player_input_seed(g_players[1], "auto", 1, -1);
  player_input_seed(g_players[2], "keyboard", 1, -1);
  player_input_seed(g_players[3], "gamepad", 1, -1);
  refresh();
  EXPECT_EQ(player_devices_text(),
            "player 1: gamepad \"Pad One\"; player 2: steering wheel \"Logitech G29 Driving Force Racing Wheel\"; "
            "player 3: the keyboard; player 4: no gamepad connected (one is taken when it is plugged in)");
}

TEST_F(Players, WantedGuidAndPreferredInstance) {
  g_fake.add(1, "A", "aaaa");
  g_fake.add(2, "B", "bbbb");
  g_fake.add(3, "", "cccc");
  // The GUID is trimmed and lowercased before matching, so this finds "cccc". The arguments after
  // the device text are the mode and the preferred instance, with -1 for no preference.
  player_input_seed(g_players[0], " CCCC ", 1, -1);
  player_input_seed(g_players[1], "dddd", 1, -1);  // not connected
  player_input_seed(g_players[2], "auto", 2, 2);  // reserved instance 2
  // Traced in order: player 1 holds 3 by GUID, player 2 waits for a GUID that is not there, and
  // player 3 has 2 by preference, so 1 is the pad left for player 4.
  player_input_seed(g_players[3], "gamepad", 1, -1);
  std::string out = refresh();
  EXPECT_EQ(g_players[0].instance, 3);
  EXPECT_NE(out.find("slot 1 (instance 3): (unnamed)"), std::string::npos);
  EXPECT_EQ(g_players[1].gamepad, nullptr);  // free pads are not taken
  EXPECT_EQ(g_players[2].instance, 2);
  EXPECT_EQ(g_players[3].instance, 1);  // 2 is reserved for player 3
  // A not-connected GUID still gets its preferred instance.
  players_reset();
  player_input_seed(g_players[1], "dddd", 1, 2);
  refresh();
  EXPECT_EQ(g_players[1].gamepad, nullptr);  // preferred but GUID differs
  players_reset();
  player_input_seed(g_players[1], "", 1, 2);
  // Seeding with an empty device text sets kind 0, so the kind has to be set after the seed. With
  // no GUID to match, the preferred instance decides, and 2 is taken although 1 comes first in the
  // list.
  g_players[1].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  EXPECT_EQ(g_players[1].instance, 2);
}

// Kind 0 is no device, 1 the keyboard and 2 a gamepad. The known words match in any letter case
// and with spaces around them, null counts as empty, and other text such as "03ab" is kept as a
// GUID for a gamepad.
TEST_F(Players, SeedingFromSettings) {
  struct Case {
    const char* device;
    int32_t kind;
    const char* guid;
  } cases[] = {{"", 0, ""},           {"None", 0, ""},         {"KEYBOARD", 1, ""}, {"auto", 2, ""},
               {" controller ", 2, ""}, {"Gamepad", 2, ""}, {"03ab", 2, "03ab"}, {nullptr, 0, ""}};
  for (const Case& c : cases) {
    PlayerInput p;
    player_input_seed(p, c.device, 2, 5);
    EXPECT_EQ(p.kind, c.kind) << (c.device ? c.device : "null");
    EXPECT_STREQ(p.guid, c.guid);
    EXPECT_EQ(p.mode, 2);
    EXPECT_EQ(p.preferred, 5);
  }
}

TEST_F(Players, WheelByNameBecomesAConfigCapableDialuxPad) {
  const char* names[] = {"Logitech g29 Driving", "FANATEC CSL", "Some Wheel", "Thrustmaster T300RS"};
  for (const char* n : names) EXPECT_TRUE(psx_controller_name_is_wheel(n)) << n;
  EXPECT_FALSE(psx_controller_name_is_wheel("Xbox Controller"));
  EXPECT_FALSE(psx_controller_name_is_wheel(nullptr));
  g_fake.add(4, "Logitech G29 Racing", "g29");
  g_players[0].kind = PLAYER_KIND_GAMEPAD;
  std::string out = refresh();
  EXPECT_TRUE(g_players[0].wheel);
  EXPECT_NE(out.find("kelvane runtime: steering wheel detected for slot 1; using Dialux SIO input\n"),
            std::string::npos);
  // The player's mode was never set here, so the port type 2 comes from the wheel detection.
  EXPECT_EQ(sio_get_pad_analog(0), 2);
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  EXPECT_EQ(sio_get_pad_connected(1), 0);  // no device
}

TEST_F(Players, PortTypesFromProfileAndTransform) {
  g_players[0].kind = PLAYER_KIND_KEYBOARD;
  g_players[1].kind = PLAYER_KIND_KEYBOARD;
  g_players[1].mode = 2;
  // A lambda without captures converts to the plain function pointer that the transform holds.
  static int (*cb)(const PSXModPadFrame*, PSXModPadOutput*, const PSXModPadTransform*) =
      [](const PSXModPadFrame*, PSXModPadOutput*, const PSXModPadTransform*) { return 0; };
  PSXModPadTransform t = {24, 0x8, 3, 0, cb};
  ASSERT_EQ(psx_mod_set_pad_transform(1, &t), 1);
  refresh();
  // Port 0 takes its type from the player's default mode. Port 1 reports 3, the number the
  // transform carries in its third field, and not the player's mode of 2.
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  EXPECT_EQ(sio_get_pad_analog(1), 3);
  // During netplay the ports are left alone.
  g_nb.netplay = 1;
  // Type 0 differs from the 1 that a normal refresh would write, so reading 0 afterwards proves
  // that the port was not touched.
  sio_set_pad_type(0, 0, 128, 128, 128, 128);
  refresh();
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  g_nb.netplay = 0;
}

TEST_F(Players, KindChangeClosesAndStopsRumble) {
  g_fake.add(1, "Pad", "x");
  g_players[0].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  // The arguments are the player, the small motor and the large motor. The small motor is on or
  // off, so 1 becomes 65535, while the large one scales by 257: 200 * 257 = 51400. The fake
  // records large, small and duration.
  host_input_rumble_player(0, 1, 200);
  g_players[0].kind = PLAYER_KIND_KEYBOARD;
  refresh();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance, -1);
  // The instance is cleared but the preference stays, so the player still remembers which pad it
  // had.
  EXPECT_EQ(g_players[0].preferred, 1);
  // The stop "0 0 0" has to be sent while the pad is still open, or the motors could run on after
  // the switch to the keyboard.
  EXPECT_EQ(g_fake.by_id(1)->rumble, (std::vector<std::string>{"51400 65535 100", "0 0 0"}));
  EXPECT_EQ(g_fake.by_id(1)->open_count, 0);
}

TEST_F(Players, HotPlugReturnsADeviceToItsPlayer) {
  g_fake.add(1, "A", "aaaa");
  g_fake.add(2, "B", "bbbb");
  g_players[0].kind = g_players[1].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  ASSERT_EQ(g_players[1].instance, 2);
  g_fake.remove(1);
  testing::internal::CaptureStdout();
  host_input_on_gamepad_removed(99);  // nobody's device: nothing happens
  EXPECT_EQ(g_players[1].gamepad != nullptr, true);
  host_input_on_gamepad_removed(1);
  testing::internal::GetCapturedStdout();
  // Player 1 is left without a pad instead of taking instance 2, which player 2 still holds.
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[1].instance, 2);
  // The same device comes back with a new instance id: the GUID finds it.
  g_fake.add(7, "A", "aaaa");
  testing::internal::CaptureStdout();
  host_input_on_gamepad_added();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_players[0].instance, 7);
  EXPECT_EQ(g_players[1].instance, 2);
}

// Codes from 1000 carry a button mask: 1005 is 1000 + 5, bits 0 and 2, and both buttons must be
// down. A mask of one button also needs Back, button 4, unless the shortcut's bit is set in the
// direct mask. Shortcut 0 is rewind, and its direct use also needs rewind switched on. Small codes
// are a button number used with Back. Axis codes are 100 + 2 * axis, plus 1 for the positive side,
// so 109 is axis 4 upwards, and the value must go beyond 16000.
TEST_F(Players, PadShortcuts) {
  FakePad& fp = g_fake.add(1, "Pad", "x");
  g_players[0].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  struct Case {
    const char* what;
    int shortcut, code;
    std::vector<int> buttons;
    int axis, value;
    uint32_t direct;
    bool rewind;
    int expect;
  } cases[] = {
      {"chord of buttons 0 and 2", 2, 1005, {0, 2}, -1, 0, 0, false, 1},
      {"chord missing a button", 2, 1005, {0}, -1, 0, 0, false, 0},
      {"single button needs Back", 2, 1001, {0}, -1, 0, 0, false, 0},
      {"single button with Back", 2, 1001, {0, 4}, -1, 0, 0, false, 1},
      {"single button allowed direct", 2, 1001, {0}, -1, 0, 1u << 2, false, 1},
      {"direct rewind needs rewind on", 0, 1001, {0}, -1, 0, 1u, false, 0},
      {"direct rewind with rewind on", 0, 1001, {0}, -1, 0, 1u, true, 1},
      {"button code with Back", 1, 7, {6, 4}, -1, 0, 0, false, 1},
      {"button code without Back", 1, 7, {6}, -1, 0, 0, false, 0},
      {"code 108: axis 4 below -16000", 1, 108, {4}, 4, -16001, 0, false, 1},
      {"code 109: axis 4 above 16000", 1, 109, {4}, 4, 16001, 0, false, 1},
      {"code 109 at 16000", 1, 109, {4}, 4, 16000, 0, false, 0},
      {"mask bit above 25", 2, 1000 + (1 << 26), {}, -1, 0, 0, false, 0},
      {"empty mask", 2, 1000, {}, -1, 0, 0, false, 0},
      {"unbound", 2, 0, {0, 4}, -1, 0, 0, false, 0},
      {"button code above 25", 1, 30, {4}, -1, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    // Buttons and axes keep their values between cases, so they are cleared first. Otherwise a
    // button from one case could complete the chord of the next.
    for (bool& b : fp.buttons) b = false;
    for (int16_t& a : fp.axes) a = 0;
    for (int b : c.buttons) fp.buttons[b] = true;
    if (c.axis >= 0) fp.axes[c.axis] = int16_t(c.value);
    g_direct_shortcut_allowed = c.direct;
    g_nb.rewind = c.rewind;
    EXPECT_EQ(hotkey_shortcut_down(c.shortcut, c.code), c.expect) << c.what;
  }
  fp.axes[5] = -1234;
  // With null as the pad, the value is read from the pad player 1 holds.
  EXPECT_EQ(p1_host_axis_value(nullptr, 5), -1234);
  EXPECT_EQ(p1_host_axis_value(nullptr, 6), 0);
}

TEST_F(Players, RumbleOnlyOnChangeAndFailureReportedOnce) {
  FakePad& fp = g_fake.add(1, "Pad", "x");
  g_players[0].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  host_input_rumble_player(0, 0, 0);
  host_input_rumble_player(0, 0, 0);
  host_input_rumble_player(0, 5, 0);
  host_input_rumble_player(0, 9, 0);  // still on
  host_input_rumble_player(0, 9, 255);
  // Five calls give three commands. The first 0 0 is sent even though nothing was running, its
  // repeat is dropped, and going from 5 to 9 changes nothing because the small motor is simply on.
  // For the large motor, 255 * 257 = 65535.
  EXPECT_EQ(fp.rumble, (std::vector<std::string>{"0 0 100", "0 65535 100", "65535 65535 100"}));
  fp.rumble_fails = true;
  testing::internal::CaptureStderr();
  host_input_rumble_player(0, 0, 1);
  // The value differs from the call before, so it is not dropped as a repeat, yet the failure is
  // still printed once.
  host_input_rumble_player(0, 0, 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvane runtime: controller for slot 1 rejected rumble: no motors\n");
  // A mod request raises the large motor and switches the small one on.
  fp.rumble_fails = false;
  fp.rumble.clear();
  uint8_t mod[4] = {100, 0, 0, 0};
  host_input_rumble_vblank(HostRumbleConfig{}, mod);
  // The request of 100 gives 100 * 257 = 25700 on the large motor, and the small motor goes fully
  // on.
  EXPECT_EQ(fp.rumble, (std::vector<std::string>{"25700 65535 100"}));
}

TEST_F(Players, DialuxForceFeedbackOpensOnceAndPlays) {
  FakePad& fp = g_fake.add(1, "G29 wheel", "x");
  fp.haptic_features = HOST_HAPTIC_CONSTANT;
  g_players[0].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  testing::internal::CaptureStdout();
  host_input_dialux_ffb_player(0, 1, 15, false);
  host_input_dialux_ffb_player(0, 2, 15, true);
  host_input_dialux_ffb_player(0, 0, 15, false);
  host_input_dialux_ffb_player(0, 0, 15, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvane runtime: EXPERIMENTAL Dialux force feedback on slot 1 (constant yes, spring no)\n");
  // The first call opens the device and creates the effect at level 0 before updating and running
  // it. The second call has the same level but updates and runs it again, since an effect has a
  // limited length. The first zero stops everything and the repeated zero sends nothing.
  EXPECT_EQ(g_fake.haptic, (std::vector<std::string>{
                               "open", "create 0 constant level=0 len=120 dir=100",
                               "update 0 constant level=32767 len=120 dir=100", "run 0 x1",
                               "update 0 constant level=32767 len=120 dir=100", "run 0 x1", "stop_all"}));
  g_fake.haptic.clear();
  close_player(g_players[0]);
  // Closing the player sends a stop before the close, even though the effect was already stopped.
  EXPECT_EQ(g_fake.haptic, (std::vector<std::string>{"stop_all", "close"}));
  // A device without haptics is tried once only.
  fp.haptic_features = 0;
  // The player was closed above, so this opens the pad again, now without haptics.
  refresh();
  g_fake.haptic.clear();
  host_input_dialux_ffb_player(0, 1, 15, false);
  host_input_dialux_ffb_player(0, 1, 15, false);
  EXPECT_TRUE(g_fake.haptic.empty());
  EXPECT_EQ(g_players[0].ffb_open_attempted, 1);
}

// The push functions return 1 when the event was queued. They return 0 for an unknown name, a null
// name or a refused push, and a bad name queues nothing.
TEST_F(Players, DebugInjection) {
  EXPECT_EQ(psx_debug_push_host_key("definitely not a key", 1), 0);
  EXPECT_EQ(psx_debug_push_host_key(nullptr, 1), 0);
  EXPECT_TRUE(g_fake.events.empty());
  EXPECT_EQ(psx_debug_push_host_key("Return", 1), 1);
  EXPECT_EQ(psx_debug_push_host_button("south", 1), 1);  // no gamepad: instance -1
  EXPECT_EQ(psx_debug_push_host_button("nope", 1), 0);
  EXPECT_EQ(psx_debug_push_host_mouse(10, 20, 0), 1);
  EXPECT_EQ(psx_debug_push_host_mouse(3, 4, -2), 1);
  // The key code is the scancode with bit 30 set: 1073741824 + 40 = 1073741864. A mouse push moves
  // the pointer first, so that what follows happens at the new position. An amount of 0 then gives
  // a full click, down and up, and another amount gives a wheel event.
  EXPECT_EQ(g_fake.events, (std::vector<std::string>{
                               "key w=7 sc=40 key=1073741864 down", "button inst=-1 b=0 down", "motion w=7 10,20",
                               "mouse w=7 10,20 b=1 down", "mouse w=7 10,20 b=1 up", "motion w=7 3,4",
                               "wheel w=7 3,4 amount=-2"}));
  g_fake.add(5, "Pad", "x");
  g_players[0].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  g_fake.events.clear();
  EXPECT_EQ(psx_debug_push_host_button("Start", 0), 1);
  EXPECT_EQ(g_fake.events, (std::vector<std::string>{"button inst=5 b=6 up"}));
  g_fake.push_ok = false;
  EXPECT_EQ(psx_debug_push_host_mouse(1, 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_key("X", 0), 0);
}

}  // namespace

#include "config/config_types.h"
#include "runtime/input/host_input_config.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/stick.h"

namespace {

// Values out of range are brought back into range: mode 7 becomes 1, a dead zone of 50000 becomes
// 32767, and a pad count of 9 becomes 4 and 0 becomes 1. The dead zone goes to the shared setting
// and also to players without a device entry, as player 4 shows.
TEST_F(Players, RuntimeConfigHandOver) {
  KelvaneV4::RuntimeConfig rc;
  rc.has_p1_device = true;
  rc.p1_device = "Keyboard";
  rc.has_p2_device = true;
  rc.p2_device = "0300ABCD";
  rc.has_pad_modes = true;
  rc.p1_mode = 2;
  rc.p2_mode = 7;
  rc.has_deadzone = true;
  rc.deadzone = 50000;
  rc.has_anti_deadzone = true;
  rc.anti_deadzone = 4000;
  rc.experimental_dialux_force_feedback = true;
  host_input_apply_config(rc, 9);
  EXPECT_EQ(g_players[0].kind, PLAYER_KIND_KEYBOARD);
  EXPECT_EQ(g_players[0].mode, 2);
  EXPECT_EQ(g_players[1].kind, PLAYER_KIND_GAMEPAD);
  EXPECT_STREQ(g_players[1].guid, "0300abcd");
  EXPECT_EQ(g_players[1].mode, 1);
  EXPECT_EQ(g_players[3].deadzone, 32767);
  EXPECT_EQ(controller_deadzone, 32767);
  EXPECT_EQ(controller_anti_deadzone, 4000);
  EXPECT_TRUE(g_host_rumble_config.dialux_ffb);
  EXPECT_EQ(g_offline_pad_count, 4u);
  // Applying an empty configuration is not a full reset. The device of player 1 stays as it was,
  // while the anti-dead zone goes back to 0 and the pad count follows the new argument.
  host_input_apply_config(KelvaneV4::RuntimeConfig{}, 0);
  EXPECT_EQ(g_offline_pad_count, 1u);
  EXPECT_EQ(controller_anti_deadzone, 0);
  EXPECT_EQ(g_players[0].kind, PLAYER_KIND_KEYBOARD);  // unset keys change nothing
}

}  // namespace
