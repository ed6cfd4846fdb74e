// The mouse policy's SDL2 layer and C entry points under SDL's dummy video
// driver: the refusal line, what happens without a policy (the stick and
// the suppressed key bindings), and a capture that SDL cannot give.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/input/keybinds.h"
#include "runtime/input/local_mouse.h"

namespace {

// Feeds the mouse policy hand-built SDL events and C calls, then checks return values, stderr text
// and what reached the policy's callbacks. The three callbacks are stubs: one consents to
// everything, one appends the event's kind to g_kinds, one returns a fixed sample. SDL starts once
// for the suite, while the policy, the key bindings and g_kinds are cleared before each test. A
// test then installs a policy if it needs one, begins a frame and passes in events.
std::vector<uint32_t> g_kinds;
int allow_all(uint32_t) { return 1; }
void record(const PSXModMouseEvent* e) { g_kinds.push_back(e->kind); }
void centre(uint64_t, PSXModMouseSample* s) {
  s->active = 1;
  s->x = 7;
  s->y = 9;
}

class MouseSdl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // SDL_Init reads this variable, so it must be set first. The last argument replaces a value
    // already in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    psx_local_mouse_clear();
    psx_keybinds_reset_all();
    // Emptied last, so anything the two calls above record is dropped.
    g_kinds.clear();
  }
  void TearDown() override {
    psx_local_mouse_clear();
    // One test turns the focus assumption on; left on, it would leak into the tests after it.
    psx_local_mouse_assume_focus(false);
    if (window) SDL_DestroyWindow(window);
  }
  static SDL_Event button(uint32_t window_id, int b, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.timestamp = SDL_GetTicks();
    e.button.windowID = window_id;
    e.button.button = uint8_t(b);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
  }
  static SDL_Event key(uint32_t window_id, SDL_Scancode sc, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.timestamp = SDL_GetTicks();
    e.key.windowID = window_id;
    // Only the scancode is filled in. A handler that matched on keysym.sym would see 0 here.
    e.key.keysym.scancode = sc;
    return e;
  }
  SDL_Window* window = nullptr;
};

TEST_F(MouseSdl, EntryPointsRefuseWithTheLineAndChangeNothing) {
  const PSXModMousePolicy good = {32, 1, allow_all, record, centre};
  EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 0) << "no policy yet";
  testing::internal::CaptureStderr();
  // A null policy has no size to read, so the message reports struct_size 0.
  EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvane: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is already "
            "registered)\n");
  ASSERT_EQ(psx_mod_set_local_mouse_policy(&good), 1);
  EXPECT_TRUE(psx_local_mouse_installed());
  // Wrong in two ways: the size is 40 and the slot is taken. The last check of the test offers it
  // again with the slot empty, where only the size can refuse it.
  const PSXModMousePolicy second = {40, 0, allow_all, record, centre};
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_local_mouse_policy(&second), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvane: local mouse policy rejected (null/invalid, struct_size 40 expected 32, or one is already "
            "registered)\n");
  EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
  EXPECT_EQ(psx_mod_set_local_mouse_capture_across_transitions(1), 1);
  // Two entries exactly: the refused second policy and the refused value 2 add none.
  EXPECT_EQ(g_kinds, (std::vector<uint32_t>{0, 0})) << "installation and the mode switch release";
  psx_local_mouse_clear();
  EXPECT_FALSE(psx_local_mouse_installed());
  EXPECT_EQ(psx_mod_set_local_mouse_policy(&second), 0);
}

TEST_F(MouseSdl, WithoutAPolicyOnlyTheSuppressedBindingsAreServed) {
  // Neither byte is the neutral 0x80, so centring the stick would fail the checks as surely as a
  // mouse sample would.
  uint8_t x = 0x30, y = 0xD0;
  psx_local_mouse_begin(nullptr, true);
  psx_local_mouse_pad(true, true, 0xFFFF, x, y);
  EXPECT_EQ(x, 0x30);
  EXPECT_EQ(y, 0xD0);

  // 513 is the control code that button 1 answers to in the events below.
  psx_keybinds_suppress_control(1, 513);
  psx_keybinds_suppress_control(1, SDL_SCANCODE_Q);
  SDL_Event e = button(1, 1, true);
  EXPECT_TRUE(psx_local_mouse_event(&e)) << "a suppressed left button";
  e = button(1, 1, false);
  EXPECT_TRUE(psx_local_mouse_event(&e));
  e = button(1, 1, true);
  EXPECT_FALSE(psx_local_mouse_event(&e)) << "the up released the suppression";
  e = button(1, 9, true);
  EXPECT_FALSE(psx_local_mouse_event(&e)) << "buttons beyond 5 have no code";
  e = key(1, SDL_SCANCODE_Q, true);
  EXPECT_TRUE(psx_local_mouse_event(&e));
  e = key(1, SDL_SCANCODE_ESCAPE, true);
  EXPECT_FALSE(psx_local_mouse_event(&e));
}

TEST_F(MouseSdl, DummyDriverCaptureFailsOnceAndTheClickIsKept) {
  window = SDL_CreateWindow("mouse", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  const uint32_t id = SDL_GetWindowID(window);
  // The dummy driver focuses no window; the policy's conditions assume it.
  psx_local_mouse_assume_focus(true);
  const PSXModMousePolicy p = {32, 0, allow_all, record, centre};
  ASSERT_EQ(psx_mod_set_local_mouse_policy(&p), 1);
  testing::internal::CaptureStderr();
  // Two full clicks, so that a message printed for each failure would appear twice. The pad bytes
  // start at 128; a sample would put 7 in x.
  for (int click = 0; click < 2; ++click) {
    psx_local_mouse_begin(window, true);
    uint8_t x = 128, y = 128;
    psx_local_mouse_pad(true, true, 0xFFFF, x, y);
    SDL_Event e = button(id, 1, true);
    EXPECT_TRUE(psx_local_mouse_event(&e)) << "the click is consumed though capture failed";
    EXPECT_TRUE(psx_keybinds_control_suppressed(1, 513)) << "and kept from player 1's bindings";
    e = button(id + 100, 1, false);
    EXPECT_TRUE(psx_local_mouse_event(&e)) << "its button-up counts from any window";
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, 513));
    psx_local_mouse_pad(true, true, 0xFFFF, x, y);
    EXPECT_EQ(x, 128) << "never captured, never sampled";
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "kelvane: Mouse capture failed; native controls remain active\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // The first and last match are the same only if the line occurs once. The check above is needed
  // too, since two failed searches would also compare equal.
  EXPECT_EQ(err.find(line), err.rfind(line)) << "shown once per policy";
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
  // A button-down elsewhere is not the game's.
  SDL_Event e = button(id + 100, 1, true);
  EXPECT_FALSE(psx_local_mouse_event(&e));
}

}  // namespace
