// The look-around camera in the host frame on the race disc, in process,
// with an SDL virtual gamepad as player 1: holding the right stick down
// turns the camera the program logs towards straight back (2048 units off
// the game's own yaw), and it comes back when the stick is released.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "host/host_apply_config.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_startup.h"
#include "host/services/host_render_services.h"
#include "mods/mod_runtime.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/memcard.h"
#include "tests/host/host_run.h"
#include "tests/input/sdl_virtual_pad.h"

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SdlDummyEnvironment);

CPUState s_cpu;
SDL_Joystick* s_pad = nullptr;
int s_vblanks = 0;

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
  host_write_file(dir / "mods/state.toml",
                  "format_version = 2\n[[feature]]\npackage_id = \"kx.enhancement.camera-lookaround\"\n"
                  "id = \"camera-lookaround\"\nenabled = true\n");
  const std::string disc = std::string(KELVANE_RACE_DISC_DIR) + "/race.cue";
  std::string error;
  KelvaneV4::mod_runtime_set_manifest_cache({});
  ASSERT_TRUE(KelvaneV4::mod_runtime_initialize(dir / "mods", "kx", 0x80010000u, {}, &error,
                                                std::filesystem::path(KELVANE_BUNDLED_MODS_SOURCE)))
      << error;
  ASSERT_TRUE(KelvaneV4::mod_runtime_commit(disc, &error, true)) << error;

  HostFrameConfig fc;
  fc.hidden_window = true;
  char err[512] = "";
  ASSERT_EQ(host_frame_open(fc, err, sizeof err), 0) << err;
  host_machine_init(&s_cpu, disc.c_str());
  memcard_init((dir / "cards").string().c_str());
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
