// The host frame in-process with a window on SDL's dummy video driver.
// Rumble: the demo disc booted on the program's machine, with an SDL
// virtual game controller as player 1's gamepad; the controller's south
// button is Cross on pad 1, the demo answers a held Cross by driving the
// pad's motors, and the host frame, once per vblank, hands the motors to
// the gamepad: the virtual device's rumble callback sees them. The
// post-load drive boost stepped once per guest vblank, and the audio trace's
// events stamped with the host frame. Also: the
// full-screen setting, how a window close and Escape are recorded as the
// run's exit origin, sound fading back in when a pause ends, and the mouse
// policy seeing every event before the hotkeys.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "guest/demo/demo_frame.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_startup.h"
#include "render/link/host_render_services.h"
#include "runtime/core/cpu_state.h"
#include "diag/crash_trace.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/audio_trace.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/psx_sdl_audio.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/local_mouse.h"
#include "runtime/input/memcard.h"
#include "tests/host/host_run.h"
#include "tests/input/sdl_virtual_pad.h"

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SdlDummyEnvironment);

std::vector<std::pair<int, int>> g_rumble;

int SDLCALL on_rumble(void*, Uint16 low, Uint16 high) {
  g_rumble.push_back({low, high});
  return 0;
}

CPUState s_cpu;

// A hidden window and the machine with the demo disc in its drive and the
// cards in `dir`.
bool open_demo_frame(const std::filesystem::path& dir) {
  HostFrameConfig fc;
  fc.hidden_window = true;
  char err[512] = "";
  if (host_frame_open(fc, err, sizeof err) != 0) {
    ADD_FAILURE() << err;
    return false;
  }
  host_machine_init(&s_cpu, (std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue").c_str());
  memcard_init((dir / "cards").string().c_str());
  return true;
}

TEST(HostFrameRumble, TheMotorsAGuestDrivesReachTheGamepad) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const int32_t instance = virtual_pad_attach("Kelvane Rumble Pad", 0x1234, 0x0003, on_rumble, nullptr);
  ASSERT_GE(instance, 0);

  const auto dir = host_test_scratch("rumble_frame");
  ASSERT_TRUE(open_demo_frame(dir));
  player_input_seed(g_players[0], "gamepad", 1, -1);
  load_input_config_path((dir / "input.ini").string().c_str());
  refresh_player_devices();
  ASSERT_EQ(g_players[0].instance, instance) << "player 1 has the virtual pad";
  gpu_set_vblank_callback(sdl_vblank_present);
  host_frame_reset_for_boot();
  host_frame_set_exit(150, nullptr);

  // Cross (the south button) held for the whole run.
  SDL_Joystick* js = SDL_JoystickFromInstanceID(instance);
  ASSERT_NE(js, nullptr);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_A, 1), 0) << SDL_GetError();
  HostBoot hb;
  char err[512] = "";
  ASSERT_EQ(host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err), 0) << err;
  g_rumble.clear();
  psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  host_frame_close();

  bool asked = false;
  for (auto [low, high] : g_rumble) asked |= low == int(DEMO_RUMBLE_LARGE * 257) && high == 0xFFFF;
  EXPECT_TRUE(asked) << g_rumble.size() << " rumble calls, none with the demo's motors";
  EXPECT_LT(g_rumble.size(), 20u) << "rumble is sent when the motors change, not every frame";
  close_player(g_players[0]);
  virtual_pad_detach(instance);
}

// The demo with its disc in the drive; a state load's boost is armed at the
// fifth vblank (as a load at that safe point arms it) and read at every
// vblank after the host frame ran.
std::vector<int> g_boost;
int g_vblanks = 0;
void boost_vblank() {
  if (++g_vblanks == 5) cdrom_accelerate_after_savestate();
  sdl_vblank_present();
  if (g_vblanks >= 5) g_boost.push_back(cdrom_savestate_boost_vblanks_remaining());
}

TEST(HostFrameBoost, ThePostLoadBoostStepsOncePerVblankAndEndsAndTheAudioTraceFollowsTheFrame) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  ASSERT_TRUE(open_demo_frame(host_test_scratch("boost_frame")));
  gpu_set_vblank_callback(boost_vblank);
  host_frame_reset_for_boot();
  host_frame_set_exit(240, nullptr);
  audio_trace_init();
  g_boost.clear();
  g_vblanks = 0;
  HostBoot hb;
  char err[512] = "";
  ASSERT_EQ(host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err), 0) << err;
  psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  gpu_set_vblank_callback(sdl_vblank_present);
  host_frame_close();

  ASSERT_GE(g_boost.size(), 200u);
  for (size_t k = 0; k < g_boost.size(); ++k) ASSERT_EQ(g_boost[k], k < 180 ? 179 - int(k) : 0) << "vblank " << k;
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);

  const uint64_t total = std::min<uint64_t>(audio_trace_events_total(), AUDIO_TRACE_EVENTS);
  std::vector<AudioTraceEvent> ev(total);
  ASSERT_GT(ev.size(), 100u);
  ev.resize(audio_trace_events_get(ev.data(), uint32_t(ev.size())));
  uint32_t lowest = ev.front().frame, highest = 0;
  for (size_t k = 1; k < ev.size(); ++k) {
    ASSERT_GE(ev[k].frame, ev[k - 1].frame) << "event " << k;
    lowest = std::min(lowest, ev[k].frame);
    highest = std::max(highest, ev[k].frame);
  }
  EXPECT_GT(highest, lowest + 100) << "the events carry the frames they fell in";
}

TEST(HostFrameWindow, FullScreenSettingOpensTheWindowFullScreen) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    HostFrameConfig fc;
    fc.hidden_window = true;
    fc.fullscreen = mode;
    fc.window_width = 800;
    char err[512] = "";
    ASSERT_EQ(host_frame_open(fc, err, sizeof err), 0) << err;
    ASSERT_NE(sdl_window, nullptr);
    const Uint32 flags = SDL_GetWindowFlags(sdl_window);
    EXPECT_EQ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP, mode == 1);
    EXPECT_EQ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN, mode == 2);
    if (mode == 0) {
      int w = 0, h = 0;
      SDL_GetWindowSize(sdl_window, &w, &h);
      EXPECT_EQ(w, 800);
      EXPECT_EQ(h, 600);
    }
    host_frame_close();
  }
}

SDL_Event key_event(SDL_Keycode key, bool down) {
  SDL_Event e;
  SDL_zero(e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = key;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

// A hidden window and a fresh machine with an empty drive, for one frame.
bool open_frame() {
  HostFrameConfig fc;
  fc.hidden_window = true;
  char err[512] = "";
  if (host_frame_open(fc, err, sizeof err) != 0) {
    ADD_FAILURE() << err;
    return false;
  }
  host_machine_init(&s_cpu, nullptr);
  host_frame_reset_for_boot();
  return true;
}

TEST(HostFrameWindow, HowTheRunEndsIsTheExitOrigin) {
  struct Case {
    SDL_Event event;
    const char* origin;
  } cases[] = {{key_event(SDLK_ESCAPE, true), "menu_quit"}, {SDL_Event{}, "sdl_window_close"}};
  cases[1].event.type = SDL_QUIT;
  for (Case& c : cases) {
    SCOPED_TRACE(c.origin);
    ASSERT_TRUE(open_frame());
    psx_crash_trace_set_exit_origin("unknown");
    ASSERT_EQ(SDL_PushEvent(&c.event), 1);
    sdl_vblank_present_body();
    EXPECT_EQ(host_frame_quit_requested(), 1);
    EXPECT_TRUE(psx_return_to_lobby_requested());
    EXPECT_STREQ(psx_crash_trace_exit_origin(), c.origin);
    psx_clear_return_to_lobby();
    host_frame_close();
  }
}

int g_policy_events = 0;
int policy_allow(uint32_t) { return 1; }
void policy_event(const PSXModMouseEvent*) { ++g_policy_events; }
void policy_sample(uint64_t, PSXModMouseSample*) {}

// An Escape that player 1's bindings hold suppressed never reaches the quit
// hotkey; the next one does. With a policy installed the frame brings it up
// to date (no pad yet: it is told it may not act). The in-game menu stays
// off: it would take the window's Escape first and hold the frame open.
TEST(HostFrameWindow, TheMousePolicySeesEventsBeforeTheHotkeys) {
  setenv("PSX_OVERLAY", "0", 1);
  const bool opened = open_frame();
  unsetenv("PSX_OVERLAY");
  ASSERT_TRUE(opened);
  SDL_Event esc = key_event(SDLK_ESCAPE, true);
  esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  esc.key.windowID = SDL_GetWindowID(sdl_window);
  psx_keybinds_suppress_control(1, SDL_SCANCODE_ESCAPE);
  const PSXModMousePolicy policy = {32, 0, policy_allow, policy_event, policy_sample};
  ASSERT_EQ(psx_mod_set_local_mouse_policy(&policy), 1);
  g_policy_events = 0;
  ASSERT_EQ(SDL_PushEvent(&esc), 1);
  sdl_vblank_present_body();
  EXPECT_EQ(host_frame_quit_requested(), 0);
  EXPECT_GT(g_policy_events, 0);
  psx_local_mouse_clear();
  psx_keybinds_release_control(1, SDL_SCANCODE_ESCAPE);
  ASSERT_EQ(SDL_PushEvent(&esc), 1);
  sdl_vblank_present_body();
  EXPECT_EQ(host_frame_quit_requested(), 1);
  psx_clear_return_to_lobby();
  host_frame_close();
}

Uint32 SDLCALL press_p_again(Uint32, void*) {
  SDL_Event down = key_event(SDLK_p, true);
  SDL_PushEvent(&down);
  return 0;
}

TEST(HostFrameWindow, SoundFadesBackInWhenAPauseEnds) {
  ASSERT_TRUE(open_frame());
  sdl_audio_fadein_left = 0;
  // P pauses; P again, a little later, ends the pause.
  SDL_Event p = key_event(SDLK_p, true);
  ASSERT_EQ(SDL_PushEvent(&p), 1);
  ASSERT_NE(SDL_AddTimer(100, press_p_again, nullptr), 0) << SDL_GetError();
  sdl_vblank_present_body();
  EXPECT_EQ(host_frame_quit_requested(), 0);
  EXPECT_EQ(sdl_audio_fadein_left, 1764) << "40 ms of fade-in from silence";
  EXPECT_EQ(g_psx_audio_host.gate, 0);
  host_frame_close();
}

}  // namespace
