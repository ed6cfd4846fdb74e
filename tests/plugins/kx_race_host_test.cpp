// The look-around camera in the host frame on the race disc, in process,
// with an SDL virtual gamepad as player 1: holding the right stick down
// turns the camera the program logs towards straight back (2048 units off
// the game's own yaw), and it comes back when the stick is released.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <vector>
#include <sstream>
#include <string>

#include "host/host_apply_config.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_mod_input.h"
#include "host/host_rewind.h"
#include "host/host_startup.h"
#include "render/link/host_render_services.h"
#include "mods/mod_runtime.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/memcard.h"
#include "runtime/input/pad_capture.h"
#include "state/rewind.h"
#include "tests/host/host_run.h"
#include "tests/input/sdl_virtual_pad.h"

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SdlDummyEnvironment);

CPUState s_cpu;
SDL_Joystick* s_pad = nullptr;
int s_vblanks = 0;

// The race disc under the mods `state` (a mods/state.toml) turns on,
// committed, in a hidden window, with the machine and the memory cards set
// up; false when one of those steps failed (the failure already reported).
bool open_race(const std::filesystem::path& dir, const std::string& state) {
  host_write_file(dir / "mods/state.toml", state);
  const std::string disc = std::string(KELVANE_RACE_DISC_DIR) + "/race.cue";
  std::string error;
  KelvaneV4::mod_runtime_set_manifest_cache({});
  if (!KelvaneV4::mod_runtime_initialize(dir / "mods", "kx", 0x80010000u, {}, &error,
                                         std::filesystem::path(KELVANE_BUNDLED_MODS_SOURCE))) {
    ADD_FAILURE() << error;
    return false;
  }
  if (!KelvaneV4::mod_runtime_commit(disc, &error, true)) {
    ADD_FAILURE() << error;
    return false;
  }
  HostFrameConfig fc;
  fc.hidden_window = true;
  char err[512] = "";
  if (host_frame_open(fc, err, sizeof err) != 0) {
    ADD_FAILURE() << err;
    return false;
  }
  host_machine_init(&s_cpu, disc.c_str());
  memcard_init((dir / "cards").string().c_str());
  return true;
}

// The stick is pushed down from vblank 300 to 500, centred otherwise.
constexpr int kPushFrom = 300, kPushTo = 500;
void race_vblank() {
  ++s_vblanks;
  if (s_vblanks == kPushFrom) SDL_JoystickSetVirtualAxis(s_pad, SDL_CONTROLLER_AXIS_RIGHTY, 32767);
  if (s_vblanks == kPushTo) SDL_JoystickSetVirtualAxis(s_pad, SDL_CONTROLLER_AXIS_RIGHTY, 0);
  sdl_vblank_present();
}

}  // namespace

TEST(KxRaceHost, RightStickDownTurnsTheLoggedCameraBackAndReleaseReturnsIt) {
  const int32_t instance = virtual_pad_attach("Kelvane Look Pad", 0x1234, 0x0004, nullptr, nullptr);
  ASSERT_GE(instance, 0);

  const std::filesystem::path dir = host_test_scratch("kx_race_host_stick");
  char err[512] = "";
  ASSERT_TRUE(open_race(dir, "format_version = 2\n[[feature]]\npackage_id = \"kx.enhancement.camera-lookaround\"\n"
                             "id = \"camera-lookaround\"\nenabled = true\n"));
  player_input_seed(g_players[0], "gamepad", 1, -1);
  load_input_config_path((dir / "input.ini").string().c_str());
  refresh_player_devices();
  ASSERT_EQ(g_players[0].instance, instance) << "player 1 has the virtual pad";
  s_pad = SDL_JoystickFromInstanceID(instance);
  ASSERT_NE(s_pad, nullptr);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(host_config_begin_mod_activation(false));
  const std::string activation = testing::internal::GetCapturedStderr();
  EXPECT_NE(activation.find("[kx-camera-lookaround] active: hooks=2"), std::string::npos) << activation;

  gpu_set_vblank_callback(race_vblank);
  host_frame_reset_for_boot();
  host_frame_set_exit(800, nullptr);
  HostBoot hb;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();  // the guest's tty lines
  ASSERT_EQ(host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err), 0) << err;
  psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  host_frame_close();
  close_player(g_players[0]);
  virtual_pad_detach(instance);

  // Each logged view's yaw against the game's own: player 1's car turns 4
  // units a game frame from 1024, and the chase camera looks along it.
  std::map<int, int> offset;  // vblank of the frame -> look offset, -2047..2048
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    unsigned frame = 0;
    int x, y, z, p, yaw;
    const size_t at = line.find("race: view ");
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at, "race: view %u eye %d %d %d p %d y %d", &frame, &x, &y, &z, &p, &yaw) != 6)
      continue;
    int d = (yaw - int(((frame - 1) * 4 + 1024) & 4095)) & 4095;
    if (d > 2048) d -= 4096;
    offset[int(frame)] = d;
  }
  ASSERT_GT(offset.size(), 200u) << out.substr(0, 2000);
  // Before the push: the game's camera. While held: turning one way only,
  // towards straight back. After the release: back to the game's camera.
  int max_turn = 0, last = 0, flips = 0;
  for (auto [frame, d] : offset) {
    if (std::abs(d) > std::abs(max_turn)) max_turn = d;
    // (Half a turn reads as +2048 either way; the last few units of the
    // ease back are within a game frame's turn of the car, 4 units.)
    if (std::abs(d) <= 4) continue;
    if (last != 0 && (last > 0) != (d > 0) && std::abs(d) < 2000) ++flips;
    last = d;
  }
  const bool before_clean = offset.begin()->second == 0;
  const bool after_clean = offset.rbegin()->second == 0;
  const int frames = offset.rbegin()->first;
  EXPECT_TRUE(before_clean);
  EXPECT_GT(std::abs(max_turn), 1900) << "the camera looked back";
  std::string seen;
  for (auto [frame, d] : offset) seen += " " + std::to_string(d);
  EXPECT_EQ(flips, 0) << "the turn never changed sides:" << seen;
  EXPECT_TRUE(after_clean) << "the view came back after the release (" << frames << " frames)";
}

namespace {

std::vector<std::pair<Uint16, Uint16>> s_rumble;
int SDLCALL record_rumble(void*, Uint16 low, Uint16 high) {
  s_rumble.emplace_back(low, high);
  return 0;
}

// Stick full left with the right trigger held from vblank 200, the left
// trigger alone from 300, split screen from 400.
void pad_vblank() {
  ++s_vblanks;
  if (s_vblanks == 200) {
    SDL_JoystickSetVirtualAxis(s_pad, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(s_pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  }
  if (s_vblanks == 300) {
    SDL_JoystickSetVirtualAxis(s_pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    SDL_JoystickSetVirtualAxis(s_pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    SDL_JoystickSetVirtualAxis(s_pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  }
  if (s_vblanks == 400) psx_host_write_byte(0x800ff900, 2);  // the race's split-screen scenario
  // F8 as a player presses it: before the split it opens the rewind strip
  // (and at once closes it again), in split screen it must do nothing.
  if (s_vblanks == 350 || s_vblanks == 450) {
    for (int press = 0; press < (s_vblanks == 350 ? 2 : 1); ++press)
      for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = SDLK_F8;
        e.key.keysym.scancode = SDL_SCANCODE_F8;
        SDL_PushEvent(&e);
      }
  }
  sdl_vblank_present();
}

}  // namespace

TEST(KxRaceHost, AGamepadDrivesTheRaceAsATwistPadAndRumblesWithTheGamesPatterns) {
  s_vblanks = 0;
  s_rumble.clear();
  const int32_t instance = virtual_pad_attach("Kelvane Trigger Pad", 0x1234, 0x0005, record_rumble, nullptr);
  ASSERT_GE(instance, 0);
  const std::filesystem::path dir = host_test_scratch("kx_race_host_twist");
  std::string state = "format_version = 2\n";
  for (const char* f : {"kx.modern-controls\"\nid = \"modern-controls", "kx.enhancement.modern-rumble\"\nid = \"modern-rumble",
                        "kx.enhancement.split-screen-rewind\"\nid = \"split-screen-rewind",
                        "kx.compat.dialux-input\"\nid = \"dialux-input"})
    state += std::string("[[feature]]\npackage_id = \"") + f + "\"\nenabled = true\n";
  char err[512] = "";
  ASSERT_TRUE(open_race(dir, state));
  player_input_seed(g_players[0], "gamepad", 1, -1);
  load_input_config_path((dir / "input.ini").string().c_str());
  refresh_player_devices();
  ASSERT_EQ(g_players[0].instance, instance);
  s_pad = SDL_JoystickFromInstanceID(instance);
  ASSERT_NE(s_pad, nullptr);
  // A virtual trigger's raw axis runs from -32768 (released) to 32767.
  SDL_JoystickSetVirtualAxis(s_pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  SDL_JoystickSetVirtualAxis(s_pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(host_config_begin_mod_activation(false));
  testing::internal::GetCapturedStderr();
  // Each says it is on, pad or not (the pad benchmark's proof it measured them).
  const std::string activation = testing::internal::GetCapturedStdout();
  for (const char* line : {"kelvane: modern controls active: players 1-4 drive as twist pads\n",
                           "kelvane: twist pad rumble active\n", "kelvane: rotary pad on port 2 active\n",
                           "kelvane: split-screen rewind block active\n"})
    EXPECT_NE(activation.find(line), std::string::npos) << line << activation;

  // Rewind on, as the player's settings may have it.
  HostRewindSetup rewind;
  rewind.enabled_set = true;
  rewind.enabled = true;
  host_rewind_configure(rewind);
  gpu_set_vblank_callback(pad_vblank);
  host_frame_reset_for_boot();
  host_frame_set_exit(500, nullptr);
  HostBoot hb;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err), 0) << err;
  psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  const int blocked = psx_rewind_title_blocked();
  const int rewind_open = psx_rewind_is_open();
  gpu_set_vblank_callback(nullptr);
  host_rewind_shutdown();
  host_frame_close();
  close_player(g_players[0]);
  virtual_pad_detach(instance);

  // The pad lines the race logged for port 0: a Twistar whose twist follows
  // the stick and whose I and II follow the triggers.
  bool twist_left_throttle = false, brake = false, twistar = false;
  std::string pads;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    unsigned id = 0, buttons = 0, twist = 0, i = 0, ii = 0, l = 0, kind = 0;
    const size_t at = line.find("race: pad 0 ");
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "race: pad 0 id 0x%x buttons 0x%x data %u %u %u %u kind %u",
                                               &id, &buttons, &twist, &i, &ii, &l, &kind) != 7)
      continue;
    pads += line.substr(at) + "\n";
    if (id != 0x23) continue;
    twistar = true;
    if (twist < 40 && i == 106 && ii == 0) twist_left_throttle = true;
    if (twist == 128 && i == 0 && ii == 106) brake = true;
  }
  EXPECT_TRUE(twistar) << pads;
  EXPECT_TRUE(twist_left_throttle) << pads;
  EXPECT_TRUE(brake) << pads;
  // The race's patterns reach the pad: the low-frequency motor at the
  // tables' strengths (x 257), pattern A's and those of every pattern B.
  std::set<Uint16> strengths;
  for (auto [low, high] : s_rumble) strengths.insert(low);
  for (unsigned s : {90u, 180u, 255u, 60u, 100u, 50u, 140u, 70u, 200u, 110u, 30u, 170u, 85u, 220u, 40u, 120u})
    EXPECT_TRUE(strengths.count(Uint16(s * 257))) << s << " among " << s_rumble.size() << " rumble calls";
  EXPECT_EQ(blocked, 1) << "split screen blocks rewind";
  EXPECT_EQ(rewind_open, 0);
  // Opened and closed by F8 once, before the split; never after it.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("kelvane: rewind panel open (key)"), 1u) << out;
  EXPECT_EQ(count("kelvane: rewind panel closed (key)"), 1u) << out;
  EXPECT_EQ(count("Rewind is off in this mode"), 1u) << out;
  host_mod_input_reset();
}

// A rotary pad on port 2 in the pad-driven race: a digital pad (player 1)
// and a virtual pad named as a wheel (player 2, which the input layer makes
// the rotary pad). Both press Cross; the wheel is turned fully right for 100
// vblanks. The game classifies the rotary pad as one it does not take (pad
// kind 2); the compatibility plugin makes it 1, and then the race hands car
// 2 to it and it steers by the wheel.
namespace {

SDL_Joystick* s_wheel = nullptr;
int32_t s_heading_before = 0, s_heading_turned = 0, s_heading_straight = 0;

int32_t car_two_heading() { return int32_t(psx_read_word(0x800ac3d0 + 0x54)); }

void rotary_vblank() {
  ++s_vblanks;
  if (s_vblanks == 60) SDL_JoystickSetVirtualButton(s_pad, SDL_CONTROLLER_BUTTON_A, 1);
  if (s_vblanks == 100) SDL_JoystickSetVirtualButton(s_wheel, SDL_CONTROLLER_BUTTON_A, 1);
  if (s_vblanks == 160) s_heading_straight = car_two_heading();
  if (s_vblanks == 200) {
    s_heading_before = car_two_heading();
    SDL_JoystickSetVirtualAxis(s_wheel, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  }
  if (s_vblanks == 300) {
    s_heading_turned = car_two_heading();
    SDL_JoystickSetVirtualAxis(s_wheel, SDL_CONTROLLER_AXIS_LEFTX, 0);
  }
  sdl_vblank_present();
}

struct RotaryRun {
  std::string out;
  bool wheel_on_port_two = false;
};

RotaryRun rotary_run(const char* name, bool plugin) {
  s_vblanks = 0;
  s_heading_before = s_heading_turned = s_heading_straight = 0;
  RotaryRun r;
  const int32_t pad = virtual_pad_attach("Kelvane Digital Pad", 0x1234, 0x0006, nullptr, nullptr);
  const int32_t wheel = virtual_pad_attach("Kelvane Racing Wheel", 0x1234, 0x0007, nullptr, nullptr);
  EXPECT_GE(pad, 0);
  EXPECT_GE(wheel, 0);
  const std::filesystem::path dir = host_test_scratch(name);
  char err[512] = "";
  open_race(dir, std::string("format_version = 2\n[[feature]]\npackage_id = \"kx.compat.dialux-input\"\n"
                             "id = \"dialux-input\"\nenabled = ") +
                     (plugin ? "true" : "false") + "\n");
  player_input_seed(g_players[0], "gamepad", 2, -1);  // digital
  player_input_seed(g_players[1], "gamepad", 1, -1);
  load_input_config_path((dir / "input.ini").string().c_str());
  g_offline_pad_count = 2;
  refresh_player_devices();
  EXPECT_EQ(g_players[0].instance, pad);
  r.wheel_on_port_two = g_players[1].instance == wheel && g_players[1].wheel;
  s_pad = SDL_JoystickFromInstanceID(pad);
  s_wheel = SDL_JoystickFromInstanceID(wheel);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host_config_begin_mod_activation(false));
  gpu_set_vblank_callback(rotary_vblank);
  host_frame_reset_for_boot();
  host_frame_set_exit(360, nullptr);
  HostBoot hb;
  if (r.wheel_on_port_two && host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err) == 0) psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  r.out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  gpu_set_vblank_callback(nullptr);
  host_frame_close();
  close_player(g_players[0]);
  close_player(g_players[1]);
  virtual_pad_detach(pad);
  virtual_pad_detach(wheel);
  host_mod_input_reset();
  return r;
}

// The kind words logged with port 2's rotary pad, in order.
std::vector<unsigned> rotary_kinds(const std::string& out) {
  std::vector<unsigned> kinds;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    unsigned id = 0, buttons = 0, d0, d1, d2, d3, kind = 0;
    const size_t at = line.find("race: pad 1 ");
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "race: pad 1 id 0x%x buttons 0x%x data %u %u %u %u kind %u", &id, &buttons, &d0,
                    &d1, &d2, &d3, &kind) == 7 &&
        id == 0xe3)
      kinds.push_back(kind);
  }
  return kinds;
}

}  // namespace

TEST(KxRaceHost, ARotaryPadOnPortTwoDrivesAndSteersCarTwoThroughTheCompatibilityPlugin) {
  const RotaryRun r = rotary_run("kx_race_host_rotary", true);
  ASSERT_TRUE(r.wheel_on_port_two) << "player 2 has the virtual wheel";
  EXPECT_NE(r.out.find("kelvane: rotary pad on port 2 active"), std::string::npos) << r.out;
  // Classified as the game does (2), then taken (1), and it stays taken.
  const std::vector<unsigned> kinds = rotary_kinds(r.out);
  ASSERT_GE(kinds.size(), 2u) << r.out;
  EXPECT_EQ(kinds.front(), 2u);
  EXPECT_EQ(kinds.back(), 1u);
  EXPECT_NE(r.out.find("race: car 0 follows pad 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("race: car 1 follows pad 1"), std::string::npos) << r.out;
  // Straight with the wheel centred; fully right for 50 game frames turns
  // the car by 32 units a frame.
  EXPECT_EQ(s_heading_straight, s_heading_before);
  const int turned = (s_heading_turned - s_heading_before) & 4095;
  EXPECT_GE(turned, 45 * 32) << s_heading_before << " -> " << s_heading_turned;
  EXPECT_LE(turned, 55 * 32) << s_heading_before << " -> " << s_heading_turned;
}

TEST(KxRaceHost, WithoutTheCompatibilityPluginTheGameLeavesTheRotaryPadOut) {
  const RotaryRun r = rotary_run("kx_race_host_rotary_off", false);
  ASSERT_TRUE(r.wheel_on_port_two) << "player 2 has the virtual wheel";
  const std::vector<unsigned> kinds = rotary_kinds(r.out);
  ASSERT_FALSE(kinds.empty()) << r.out;
  for (unsigned k : kinds) EXPECT_EQ(k, 2u);
  EXPECT_NE(r.out.find("race: car 0 follows pad 0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("race: car 1 follows pad 1"), std::string::npos) << r.out;
}
