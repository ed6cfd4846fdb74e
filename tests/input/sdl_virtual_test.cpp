// The SDL2 device layer with SDL's virtual game controllers under the dummy
// video driver: player assignment by list order and GUID, wheel detection
// by name, button, axis and trigger reading through the button maps, rumble
// through the virtual device's callback, hot-plug events, and injected
// events arriving on SDL's queue.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/input/host_input.h"
#include "runtime/input/host_input_debug.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/pad_sampling.h"
#include "tests/input/sdl_virtual_pad.h"

namespace {

// Registered while statics are initialised, so SDL is up before the first test's SetUp. GoogleTest
// owns the object and deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SdlDummyEnvironment);

struct Rumble {
  std::vector<std::pair<int, int>> calls;
};

// The user pointer is the Rumble of the Virtual that was attached. Returning 0 tells SDL that the
// device took the rumble.
int SDLCALL on_rumble(void* user, Uint16 low, Uint16 high) {
  static_cast<Rumble*>(user)->calls.push_back({low, high});
  return 0;
}

// SDL holds a pointer to the rumble member while the device is attached, so a Virtual must stay at
// its address until it is detached. An instance of -1 means nothing is attached.
struct Virtual {
  int32_t instance = -1;
  Rumble rumble;
};

// Attaches a virtual game controller with every standard button and axis.
void attach(Virtual& v, const char* name, Uint16 vendor, Uint16 product) {
  v.instance = virtual_pad_attach(name, vendor, product, on_rumble, &v.rumble);
  ASSERT_GE(v.instance, 0);
}

// Harmless for an instance of -1 or one already detached, since no listed device has that id.
// TearDown relies on this for the extra pad and for a pad unplugged by the test.
void detach(const Virtual& v) { virtual_pad_detach(v.instance); }

// Drains SDL's queue into the host input's device handling; returns the
// number of device events seen.
int pump_device_events() {
  SDL_PumpEvents();
  int n = 0;
  SDL_Event e;
  // Keeps the messages of the device handling out of the test log. GoogleTest allows one stdout
  // capture at a time, so this must not be called while another is open.
  testing::internal::CaptureStdout();
  while (SDL_PollEvent(&e)) n += host_input_sdl_handle_event(&e);
  testing::internal::GetCapturedStdout();
  return n;
}

SDL_Joystick* joystick_of(int32_t instance) { return SDL_JoystickFromInstanceID(instance); }

class SdlDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    host_input_set_backend(nullptr);
    players_reset();
    psx_keybinds_reset_all();
    controller_maps_reset();
    // The order matters: the tests expect the pad to be listed first and so to go to player 1, and
    // the wheel to player 2.
    attach(pad, "Kelvane Test Pad", 0x1234, 0x0001);
    attach(wheel, "Logitech G29 Driving Force Racing Wheel", 0x046d, 0xc24f);
    pump_device_events();
  }
  void TearDown() override {
    players_reset();
    detach(pad);
    detach(wheel);
    detach(extra);
    // Takes the removal events off the queue so that the next test does not start with them.
    pump_device_events();
  }
  std::string refresh() {
    testing::internal::CaptureStdout();
    refresh_player_devices();
    return testing::internal::GetCapturedStdout();
  }
  Virtual pad, wheel, extra;
};

TEST_F(SdlDevices, AssignmentGuidsAndWheel) {
  g_players[0].kind = g_players[1].kind = PLAYER_KIND_GAMEPAD;
  std::string out = refresh();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  ASSERT_NE(g_players[1].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance, pad.instance);
  EXPECT_EQ(g_players[1].instance, wheel.instance);
  EXPECT_FALSE(g_players[0].wheel);
  EXPECT_TRUE(g_players[1].wheel);
  EXPECT_NE(out.find("(instance " + std::to_string(wheel.instance) + "): Logitech G29 Driving Force Racing Wheel"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("steering wheel detected for slot 2"), std::string::npos);
  // Copied out, because players_reset() runs before the GUID is used to seed player 1.
  std::string guid = g_players[1].guid;
  // SDL's GUID is 16 bytes, written here as 32 lower-case hex digits.
  ASSERT_EQ(guid.size(), 32u);
  for (char c : guid) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << guid;
  EXPECT_NE(guid, std::string(g_players[0].guid));
  // Pinned by GUID: the wheel goes to player 1 although the pad is listed first.
  players_reset();
  player_input_seed(g_players[0], guid.c_str(), 1, -1);
  g_players[1].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  EXPECT_EQ(g_players[0].instance, wheel.instance);
  EXPECT_EQ(g_players[1].instance, pad.instance);
}

TEST_F(SdlDevices, ButtonsAxesAndTriggersThroughTheMaps) {
  g_players[0].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  ASSERT_EQ(g_players[0].instance, pad.instance);
  SDL_Joystick* js = joystick_of(pad.instance);
  ASSERT_NE(js, nullptr);
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);  // fully pulled
  // A virtual device's new values become its readable state at the next update; without it the
  // capture would still see the old ones.
  SDL_JoystickUpdate();
  pump_device_events();
  PsxNetPad out;
  ASSERT_EQ(capture_pad_slot_view(0, &out, false, false), 1);
  // Buttons are active low: a pressed one clears its bit. The three together are 0x4280, so the
  // expected word is 0xBD7F.
  EXPECT_EQ(out.buttons, uint16_t(~(0x4000 | 0x0080 | 0x0200)));  // cross, left, R2
  EXPECT_EQ(out.type, 1);
  // Full right gives 255, while the untouched vertical axis rests at 128.
  EXPECT_EQ(out.a0, 255);
  EXPECT_EQ(out.a1, 128);
  uint32_t flags, left, right;
  pad_ext_host_extras(nullptr, 0, &flags, &left, &right);
  EXPECT_EQ(flags, 7u);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(right, 255u);
  // A released trigger reads 0 (raw -32768) and no longer presses R2.
  SDL_JoystickSetVirtualAxis(js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  SDL_JoystickUpdate();
  pump_device_events();
  capture_pad_slot_view(0, &out, false, false);
  EXPECT_EQ(out.buttons & 0x0200, 0x0200);
  pad_ext_host_extras(nullptr, 0, &flags, &left, &right);
  EXPECT_EQ(right, 0u);
}

TEST_F(SdlDevices, RumbleReachesTheDevice) {
  g_players[0].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  host_input_rumble_player(0, 1, 128);
  host_input_rumble_player(0, 1, 128);  // unchanged: not sent again
  ASSERT_FALSE(pad.rumble.calls.empty());
  // The strong value, 128, is widened to 16 bits by repeating the byte: 128 * 257 = 32896, or
  // 0x8080. The on/off value 1 becomes full strength, 0xFFFF, for the other motor.
  EXPECT_EQ(pad.rumble.calls.front(), std::make_pair(128 * 257, 0xFFFF));
  // Marks where the calls so far end, so that calls[sent] is the first one made by the stop.
  size_t sent = pad.rumble.calls.size();
  host_input_rumble_player(0, 0, 0);
  ASSERT_GT(pad.rumble.calls.size(), sent);
  EXPECT_EQ(pad.rumble.calls[sent], std::make_pair(0, 0));
}

TEST_F(SdlDevices, HotPlugAddsAndRemoves) {
  g_players[0].kind = g_players[1].kind = g_players[2].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  // Two devices for three gamepad players: the third slot stays empty until the spare arrives.
  EXPECT_EQ(g_players[2].gamepad, nullptr);
  attach(extra, "Kelvane Spare Pad", 0x1234, 0x0002);
  // No refresh() follows here: handling the added event must itself fill player 3's slot.
  EXPECT_GE(pump_device_events(), 1);
  ASSERT_NE(g_players[2].gamepad, nullptr);
  EXPECT_EQ(g_players[2].instance, extra.instance);
  // Unplug player 1's pad: everyone is re-matched, player 2 keeps the wheel.
  detach(pad);
  EXPECT_GE(pump_device_events(), 1);
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[1].instance, wheel.instance);
  EXPECT_EQ(g_players[2].instance, extra.instance);
}

TEST_F(SdlDevices, InjectedEventsArriveOnTheQueue) {
  g_players[0].kind = PLAYER_KIND_GAMEPAD;
  refresh();
  // Leaves the queue empty, so that the types collected below are those of the injected events
  // alone.
  pump_device_events();
  host_input_sdl_set_window(3);
  ASSERT_EQ(psx_debug_push_host_key("X", 1), 1);
  ASSERT_EQ(psx_debug_push_host_button("east", 1), 1);
  ASSERT_EQ(psx_debug_push_host_mouse(5, 6, 0), 1);
  std::vector<Uint32> types;
  SDL_Event e;
  // Polls SDL directly instead of calling pump_device_events(), which would consume the events
  // before they could be checked.
  while (SDL_PollEvent(&e)) {
    types.push_back(e.type);
    if (e.type == SDL_KEYDOWN) {
      EXPECT_EQ(e.key.keysym.scancode, SDL_SCANCODE_X);
      EXPECT_EQ(e.key.windowID, 3u);
      EXPECT_EQ(e.key.state, SDL_PRESSED);
    }
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
      EXPECT_EQ(e.cbutton.which, pad.instance);
      EXPECT_EQ(e.cbutton.button, SDL_CONTROLLER_BUTTON_B);
    }
    if (e.type == SDL_MOUSEBUTTONUP) {
      EXPECT_EQ(e.button.button, SDL_BUTTON_LEFT);
    }
  }
  host_input_sdl_set_window(0);
  // Three pushes give five events: the key and the button one each, the mouse click a motion, a
  // press and a release, in that order.
  EXPECT_EQ(types, (std::vector<Uint32>{SDL_KEYDOWN, SDL_CONTROLLERBUTTONDOWN, SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN,
                                        SDL_MOUSEBUTTONUP}));
}

// Sends each name SDL2 gives for a button or axis back through the host input's lookup, which must
// return the same number.
TEST(SdlNames, OurTablesAgreeWithSdl2) {
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++) {
    const char* n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(host_input_button_from_name(n), b) << n;
  }
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++) {
    const char* n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(a));
    EXPECT_EQ(host_input_axis_from_name(n), a) << n;
  }
  // Names beyond those SDL2 hands out. "EAST" shows that case is ignored, and an empty, null or
  // unknown name gives -1.
  struct Case {
    const char* name;
    int button;
  } newer[] = {{"south", 0}, {"EAST", 1}, {"west", 2}, {"north", 3}, {"right_paddle1", 16},
               {"left_paddle1", 17}, {"misc6", 25}, {"", -1}, {nullptr, -1}, {"paddle5", -1}};
  for (const Case& c : newer) EXPECT_EQ(host_input_button_from_name(c.name), c.button) << (c.name ? c.name : "null");
  // Buttons past SDL2's last read released, never out of range.
  EXPECT_FALSE(host_input_sdl_backend()->gamepad_button(nullptr, 25));
}

TEST(HostStamps, ThirtyTwoBitMillisecondsExtendAcrossTheWrap) {
  // The age is now32 - stamp in 32-bit arithmetic, taken off now_ns as nanoseconds. In the first
  // row 500 ms leaves 8.5 s of 9 s; in the second 0x100 - 0xFFFFFF00 wraps to 0x200, or 512 ms.
  struct Case {
    uint32_t stamp, now32;
    uint64_t now_ns, expect;
  } cases[] = {
      {1000, 1500, 9000000000ull, 8500000000ull},
      {0xFFFFFF00u, 0x00000100u, 100000000000ull, 100000000000ull - 512000000ull},  // wrapped
      {2000, 2000, 5, 5},
      {0, 4000, 1000, 0},  // older than the clock: clamped
  };
  for (const Case& c : cases) EXPECT_EQ(host_input_stamp_to_ns(c.stamp, c.now32, c.now_ns), c.expect);
}

}  // namespace
