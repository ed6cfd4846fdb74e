// The launcher's SDL input layer on its own, fed event records: the
// once-per-frame rule and its order, what each kind of event becomes in the
// UI's input, pads, other windows' events, and a full queue.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "launcher/kxl_input.h"
#include "tests/launcher/ui_fixture.h"

namespace {

class Input : public ui_test::BareUi {
 protected:
  void SetUp() override {
    BareUi::SetUp();
    kxl::ui_input_attach(&in_, nullptr);
    in_.window_id = 7;
    in_.fixed_clock = true;
  }
  void TearDown() override {
    kxl::ui_input_detach(&in_);
    BareUi::TearDown();
  }
  SDL_Event event(Uint32 type) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    return e;
  }
  void key(SDL_Scancode code, bool down, uint16_t mods = 0, Uint32 window = 7) {
    SDL_Event e = event(down ? SDL_KEYDOWN : SDL_KEYUP);
    e.key.windowID = window;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mods;
    kxl::ui_input_event(&in_, e);
  }
  void pad_button(SDL_JoystickID pad, int button, bool down) {
    SDL_Event e = event(down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP);
    e.cbutton.which = pad;
    e.cbutton.button = uint8_t(button);
    kxl::ui_input_event(&in_, e);
  }
  void mouse_button(bool down, int x, int y) {
    SDL_Event e = event(down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP);
    e.button.windowID = 7;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x, e.button.y = y;
    kxl::ui_input_event(&in_, e);
  }
  // The UI's input after one frame start (its per-frame fields cleared first,
  // as the end of a UI frame does).
  ImGuiIO& step() {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseWheel = io.MouseWheelH = 0;
    io.InputQueueCharacters.resize(0);
    std::memset(io.NavInputs, 0, sizeof io.NavInputs);
    kxl::ui_input_new_frame(&in_, io);
    return io;
  }

  kxl::UiInput in_;
};

TEST_F(Input, OneChangePerKeyAFrameInArrivalOrder) {
  key(SDL_SCANCODE_A, true);
  key(SDL_SCANCODE_A, false);
  key(SDL_SCANCODE_B, true);  // after A's release, so it waits with it
  key(SDL_SCANCODE_A, true);
  ImGuiIO& io = step();
  EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_A]);
  EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_B]);
  step();
  EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_A]);
  EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_B]);
  step();
  EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_A]);
  EXPECT_EQ(in_.count, 0);
  EXPECT_FLOAT_EQ(io.DeltaTime, 1.0f / 60.0f);
}

TEST_F(Input, PointerFollowsItsEventsInOrder) {
  SDL_Event move = event(SDL_MOUSEMOTION);
  move.motion.windowID = 7;
  move.motion.x = 10, move.motion.y = 20;
  kxl::ui_input_event(&in_, move);
  mouse_button(true, 30, 40);
  mouse_button(false, 31, 41);
  move.motion.x = 50, move.motion.y = 60;
  kxl::ui_input_event(&in_, move);
  ImGuiIO& io = step();
  EXPECT_TRUE(io.MouseDown[0]);
  EXPECT_EQ(io.MousePos.x, 30);  // the move after the release waits with it
  step();
  EXPECT_FALSE(io.MouseDown[0]);
  EXPECT_EQ(io.MousePos.x, 50);
  EXPECT_EQ(io.MousePos.y, 60);
  kxl::ui_input_event(&in_, [&] {
    SDL_Event leave = event(SDL_WINDOWEVENT);
    leave.window.windowID = 7;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    return leave;
  }());
  step();
  EXPECT_EQ(io.MousePos.x, -FLT_MAX);
}

// A window opened or closed above a scripted one sends it a move to where
// the real pointer is and a leave: under a script they must not land
// between the script's press and release (the release would miss the item).
TEST_F(Input, UnderAScriptOnlyTheScriptsPointerEventsCount) {
  in_.script_pointer = true;
  SDL_Event move = event(SDL_MOUSEMOTION);
  move.motion.windowID = 7;
  move.motion.which = kxl::kScriptMouseId;
  move.motion.x = 30, move.motion.y = 40;
  kxl::ui_input_event(&in_, move);
  SDL_Event press = event(SDL_MOUSEBUTTONDOWN);
  press.button.windowID = 7;
  press.button.which = kxl::kScriptMouseId;
  press.button.button = SDL_BUTTON_LEFT;
  press.button.x = 30, press.button.y = 40;
  kxl::ui_input_event(&in_, press);
  SDL_Event release = press;
  release.type = SDL_MOUSEBUTTONUP;
  kxl::ui_input_event(&in_, release);
  SDL_Event real = move;
  real.motion.which = 0;
  real.motion.x = 500, real.motion.y = 380;
  kxl::ui_input_event(&in_, real);
  SDL_Event leave = event(SDL_WINDOWEVENT);
  leave.window.windowID = 7;
  leave.window.event = SDL_WINDOWEVENT_LEAVE;
  kxl::ui_input_event(&in_, leave);
  mouse_button(true, 500, 380);  // a real button too
  ImGuiIO& io = step();
  EXPECT_TRUE(io.MouseDown[0]);
  step();
  EXPECT_FALSE(io.MouseDown[0]);
  EXPECT_EQ(io.MousePos.x, 30);
  EXPECT_EQ(io.MousePos.y, 40);
  step();
  EXPECT_FALSE(io.MouseDown[0]);
  EXPECT_EQ(io.MousePos.x, 30);
  EXPECT_EQ(in_.count, 0);
}

TEST_F(Input, WheelTextAndModifiers) {
  SDL_Event wheel = event(SDL_MOUSEWHEEL);
  wheel.wheel.windowID = 7;
  wheel.wheel.y = 2;
  wheel.wheel.preciseY = 2;
  kxl::ui_input_event(&in_, wheel);
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  wheel.wheel.preciseY = 0.5f;
  kxl::ui_input_event(&in_, wheel);
  SDL_Event text = event(SDL_TEXTINPUT);
  text.text.windowID = 7;
  std::strcpy(text.text.text, "h\xC3\xA9");
  kxl::ui_input_event(&in_, text);
  key(SDL_SCANCODE_C, true, KMOD_LCTRL);
  ImGuiIO& io = step();
  EXPECT_FLOAT_EQ(io.MouseWheel, 1.5f);
  ASSERT_EQ(io.InputQueueCharacters.Size, 2);
  EXPECT_EQ(io.InputQueueCharacters[1], 0xE9);
  EXPECT_TRUE(io.KeyCtrl);  // from the key event's own modifier state
  EXPECT_FALSE(io.KeyShift);
  key(SDL_SCANCODE_C, false);
  key(SDL_SCANCODE_RSHIFT, true);  // a held modifier key counts without state
  step();
  EXPECT_FALSE(io.KeyCtrl);
  EXPECT_TRUE(io.KeyShift);
}

TEST_F(Input, OtherWindowsEventsAreIgnored) {
  key(SDL_SCANCODE_D, true, 0, 8);
  mouse_button(true, 1, 1);
  ImGuiIO& io = step();
  EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_D]);
  EXPECT_TRUE(io.MouseDown[0]);
  key(SDL_SCANCODE_D, true, 0, 0);  // no window named: pushed input is ours
  step();
  EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_D]);
}

TEST_F(Input, PadsDriveNavigationAndKeepTheirEdges) {
  pad_button(3, SDL_CONTROLLER_BUTTON_A, true);
  pad_button(3, SDL_CONTROLLER_BUTTON_START, true);
  pad_button(5, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  SDL_Event axis = event(SDL_CONTROLLERAXISMOTION);
  axis.caxis.which = 5;
  axis.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
  axis.caxis.value = 20000;
  kxl::ui_input_event(&in_, axis);
  axis.caxis.axis = SDL_CONTROLLER_AXIS_LEFTY;
  axis.caxis.value = -32768;
  kxl::ui_input_event(&in_, axis);
  ImGuiIO& io = step();
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 1.0f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_FocusPrev], 1.0f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_TweakSlow], 1.0f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Cancel], 0.0f);
  EXPECT_NEAR(io.NavInputs[ImGuiNavInput_LStickRight], (20000 - 8000) / 24767.0f, 1e-6);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickLeft], 0.0f);
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickUp], 1.0f);
  EXPECT_TRUE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);
  EXPECT_TRUE(kxl::ui_input_pad_pressed(in_, SDL_CONTROLLER_BUTTON_START));
  step();
  EXPECT_FALSE(kxl::ui_input_pad_pressed(in_, SDL_CONTROLLER_BUTTON_START));  // an edge lasts one frame
  EXPECT_TRUE(kxl::ui_input_pad_held(in_, SDL_CONTROLLER_BUTTON_START));
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 1.0f);  // still held
  pad_button(3, SDL_CONTROLLER_BUTTON_A, false);
  pad_button(5, SDL_CONTROLLER_BUTTON_A, true);  // another pad's button
  step();
  EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 1.0f);
  EXPECT_TRUE(kxl::ui_input_pad_pressed(in_, SDL_CONTROLLER_BUTTON_A));
  EXPECT_FALSE(kxl::ui_input_pad_pressed(in_, SDL_CONTROLLER_BUTTON_MAX));
}

TEST_F(Input, FullQueueDropsWithOneLine) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < kxl::UiInput::kQueue + 10; ++i) key(SDL_Scancode(SDL_SCANCODE_A + i % 26), i % 52 < 26);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(in_.count, kxl::UiInput::kQueue);
  EXPECT_EQ(in_.dropped, 10u);
  EXPECT_EQ(err, "kxl: launcher input queue full; events dropped\n");
  // Moves coalesce, so a long drag takes one place.
  kxl::UiInput fresh;
  for (int i = 0; i < 1000; ++i) {
    SDL_Event m = event(SDL_MOUSEMOTION);
    m.motion.x = i;
    kxl::ui_input_event(&fresh, m);
  }
  EXPECT_EQ(fresh.count, 1);
  EXPECT_EQ(fresh.queue[0].x, 999);
}

}  // namespace

#include "launcher/kxl_platform.h"

namespace {

// The launcher window on a screen smaller than it: it shrinks to fit the
// usable area with its aspect kept; one that fits, or unknown bounds, stay.
TEST(LauncherWindowFit, OpensInsideTheUsableBoundsKeepingItsAspect) {
  const struct {
    int w, h, avail_w, avail_h, want_w, want_h;
  } cases[] = {
      {1280, 800, 1366, 728, 1164, 728},  // a 1366 x 768 screen less its panel
      {1280, 800, 1024, 768, 1024, 640},
      {1280, 800, 1280, 800, 1280, 800},
      {1280, 800, 1920, 1080, 1280, 800},
      {1280, 800, 0, 0, 1280, 800},
  };
  for (const auto& c : cases) {
    int w = c.w, h = c.h;
    kxl::fit_window_size(&w, &h, c.avail_w, c.avail_h);
    EXPECT_EQ(w, c.want_w) << c.avail_w << "x" << c.avail_h;
    EXPECT_EQ(h, c.want_h) << c.avail_w << "x" << c.avail_h;
  }
}

}  // namespace
