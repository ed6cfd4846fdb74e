// The mouse policy on a real window: SDL's x11 driver under the Xvfb that
// the test command starts, the pointer and keys driven by xdotool. A test
// policy must see the click (kind 1) and the motion (kind 2 with its
// deltas), its stick bytes must come back from the serial port as player
// 1's right stick in the analog poll, and Escape and a focus loss release.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <string>
#include <vector>

#include "platform/plat_process.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/local_mouse.h"
#include "runtime/input/pad_capture.h"
#include "runtime/input/pad_sampling.h"
#include "runtime/input/sio.h"

namespace {

std::vector<PSXModMouseEvent> g_events;
int allow_all(uint32_t) { return 1; }
void record(const PSXModMouseEvent* e) { g_events.push_back(*e); }
void stick(uint64_t, PSXModMouseSample* s) {
  s->active = 1;
  s->x = 0x21;
  s->y = 0xE3;
}

SDL_Window* g_window = nullptr;
SDL_Window* g_other = nullptr;

void xdotool(std::vector<std::string> args) {
  std::vector<const char*> argv = {"xdotool"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  PlatProcessOptions opt;
  opt.timeout_ms = 10000;
  PlatProcessResult res;
  char err[256] = "";
  ASSERT_EQ(plat_process_run(argv.data(), opt, res, err, sizeof err), 0) << err;
  ASSERT_EQ(res.exit_code, 0) << res.output;
}

// One host frame: the policy's begin, the events, the pad pipeline.
void frame() {
  psx_local_mouse_begin(g_window, true);
  SDL_Event e;
  while (SDL_PollEvent(&e)) psx_local_mouse_event(&e);
  sample_pad_into_sio();
  SDL_Delay(5);
}

// Frames until `done` holds, up to three seconds.
template <class F>
bool frames_until(F done) {
  for (int i = 0; i < 600; ++i) {
    frame();
    if (done()) return true;
  }
  return false;
}

bool saw(uint32_t kind) {
  for (const auto& e : g_events)
    if (e.kind == kind) return true;
  return false;
}

// The analog poll through the port's registers and byte timing.
std::vector<uint8_t> poll() {
  const uint8_t tx[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> rx;
  sio_write(SIO_REG_CTRL, 0x1003);
  for (uint8_t b : tx) {
    sio_write(SIO_REG_DATA, b);
    sio_advance(SIO_BYTE_CYCLES);
    rx.push_back(uint8_t(sio_read(SIO_REG_DATA)));
    sio_advance(SIO_ACK_DELAY);
    sio_write(SIO_REG_CTRL, 0x1013);
  }
  sio_write(SIO_REG_CTRL, 0);
  return rx;
}

std::string x11_id(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return "";
  return std::to_string(static_cast<unsigned long>(info.info.x11.window));
}

class MouseX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    g_window = SDL_CreateWindow("mouse", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    g_other = SDL_CreateWindow("other", 400, 0, 160, 120, SDL_WINDOW_SHOWN);
    ASSERT_TRUE(g_window && g_other) << SDL_GetError();
  }
  static void TearDownTestSuite() {
    psx_local_mouse_clear();
    SDL_Quit();
  }
  void SetUp() override {
    sio_init();
    players_reset();
    psx_keybinds_reset_all();
    g_players[0].kind = PLAYER_KIND_KEYBOARD;
    g_players[0].mode = 1;
    assert_sio_pad_profile(0, false);  // the device refresh connects player 1's pad
    g_offline_pad_count = 1;
    psx_local_mouse_clear();
    g_events.clear();
    const PSXModMousePolicy p = {32, 0, allow_all, record, stick};
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&p), 1);
    ASSERT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    SDL_RaiseWindow(g_window);
    SDL_SetWindowInputFocus(g_window);
    ASSERT_TRUE(frames_until([] { return SDL_GetKeyboardFocus() == g_window; })) << "the window never got focus";
    g_events.clear();
  }
  void click_to_capture() {
    const std::string id = x11_id(g_window);
    ASSERT_FALSE(id.empty());
    xdotool({"mousemove", "--window", id, "160", "120"});
    xdotool({"click", "1"});
    ASSERT_TRUE(frames_until([] { return saw(1); })) << "no kind 1 for the click";
    ASSERT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
  }
};

TEST_F(MouseX11, ClickMotionStickAndEscape) {
  click_to_capture();
  xdotool({"mousemove_relative", "--", "30", "20"});
  ASSERT_TRUE(frames_until([] {
    double dx = 0, dy = 0;
    for (const auto& e : g_events)
      if (e.kind == 2) dx += e.dx, dy += e.dy;
    return dx >= 30 && dy >= 20;
  })) << "the motion never arrived as kind 2";
  for (const auto& e : g_events)
    if (e.kind == 2) {
      EXPECT_NE(e.time_ns, 0u);
      EXPECT_FALSE(e.dx == 0 && e.dy == 0);
    }

  // The sample's bytes are player 1's right stick in the analog poll.
  frame();
  poll();  // the pad type request applies at the first selection
  frame();
  const std::vector<uint8_t> r = poll();
  ASSERT_EQ(r.size(), 9u);

  EXPECT_EQ(r[1], 0x73) << "analog pad";
  EXPECT_EQ(r[5], 0x21) << "right stick X";
  EXPECT_EQ(r[6], 0xE3) << "right stick Y";
  EXPECT_EQ(r[7], 0x80) << "left stick untouched";

  g_events.clear();
  xdotool({"key", "Escape"});
  ASSERT_TRUE(frames_until([] { return saw(0); })) << "Escape did not release";
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
  frame();
  const std::vector<uint8_t> after = poll();
  EXPECT_EQ(after[5], 0x80) << "released: the stick is the keyboard's again";
}

TEST_F(MouseX11, FocusLossReleases) {
  click_to_capture();
  g_events.clear();
  SDL_SetWindowInputFocus(g_other);
  ASSERT_TRUE(frames_until([] { return saw(0); })) << "losing focus did not release";
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
}

}  // namespace
