// The launcher window on real SDL windows and GL contexts (SDL's offscreen
// driver, and X11 under Xvfb: CTest runs this binary under both): the
// off-screen target and its PNG, fonts, SDL ownership, and input pushed as
// SDL events, which must act exactly as a player's. KXL_TEST_SHOT names a
// file for the reference picture, which CTest compares across drivers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_fonts.h"
#include "launcher/kxl_platform.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_title.h"
#include "launcher/kxl_widgets.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/launcher/ui_fixture.h"
#include "tests/launcher/window_fixture.h"
#include "tests/scratch_dir.h"

namespace {

using ui_test::bytes;
using ui_test::Image;
using ui_test::pixel;
using ui_test::read_png;

class Window : public ui_test::LauncherWindow {
 protected:
  // One launcher frame: pump, registry frame, `draw` on the screen.
  template <class F>
  bool frame(F&& draw, bool offscreen = true) {
    const bool keep = p.pump(*app);
    ui_test::registry_frame();
    p.begin_frame();
    ui_test::screen(draw);
    p.end_frame(offscreen);
    return keep;
  }
  SDL_Event event(Uint32 type) { return ui_test::event(type); }
};

// The same screen every time: a title, rows of each kind, buttons, chips.
void reference_screen() {
  const kxl::Theme& t = *kxl::theme();
  static const char* const modes[] = {"Windowed", "Fullscreen"};
  int mode = 1, vsync = 1, sound = 0, volume = 70;
  kxl::screen_title("Graphics", "How the game looks and how fast it runs");
  kxl::section("Display");
  kxl::row_combo("Window mode", &mode, modes, 2, "How the game window is shown");
  kxl::row_toggle("Vertical sync", &vsync);
  kxl::row_toggle("Sound effects", &sound);
  kxl::row_slider("Volume", &volume, 0, 100, "%d%%");
  kxl::row_text("Renderer", "OpenGL 3.3", t.ok);
  kxl::big_button("Launch", ImVec2(220, 56), true);
  ImGui::SameLine();
  kxl::big_button("Back");
  kxl::chip("SLUS-09999", t.accent2);
  kxl::screen_body_end();
}

TEST_F(Window, OffscreenFrameIsTheOpenSizeTopRowFirst) {
  const kxl::Theme& t = *kxl::theme();
  auto marked = [&] {
    // A red band along the UI's top edge.
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(ImGui::GetIO().DisplaySize.x, 4),
                                                  IM_COL32(255, 0, 0, 255));
  };
  const struct {
    bool hidden;
    int window_w, window_h;
    int band;  // rows the band covers in the picture
  } cases[] = {{true, 640, 400, 4}, {false, 640, 400, 8}, {false, 1280, 800, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "hidden " << c.hidden << ", window " << c.window_w);
    reopen(c.hidden);
    SDL_SetWindowMinimumSize(p.window, 1, 1);  // below what a player may drag it to
    SDL_SetWindowSize(p.window, c.window_w, c.window_h);
    frame(marked);
    frame(marked);
    ASSERT_TRUE(p.capture_png(shot("top.png").c_str()));
    const Image img = read_png(shot("top.png"));
    ASSERT_EQ(img.w, 1280);
    ASSERT_EQ(img.h, 800);
    const std::vector<uint8_t> red = {255, 0, 0, 255};
    EXPECT_EQ(pixel(img, 0, 0), red);
    EXPECT_EQ(pixel(img, 1279, c.band - 1), red);
    EXPECT_EQ(pixel(img, 640, c.band), bytes(t.bg));
    EXPECT_EQ(pixel(img, 1279, 799), bytes(t.bg));
  }
}

// A window the player sees on a screen never gets smaller than the menus
// are read at: opened small it grows, and SDL (as a window manager does
// with the hint) refuses a smaller size. Hidden windows and drivers
// without a screen keep the size asked for: they are captures.
TEST_F(Window, AShownWindowKeepsTheSmallestReadableSize) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "shown");
    reopen(hidden, KELVANE_ASSETS_DIR, 320, 240);
    const bool screen = std::strcmp(SDL_GetCurrentVideoDriver(), "offscreen") != 0;
    const bool limited = screen && !hidden;
    int w = 0, h = 0;
    SDL_GetWindowSize(p.window, &w, &h);
    EXPECT_EQ(w, limited ? 640 : 320);
    EXPECT_EQ(h, limited ? 480 : 240);
    SDL_SetWindowSize(p.window, 400, 900);
    SDL_GetWindowSize(p.window, &w, &h);
    EXPECT_EQ(w, limited ? 640 : 400);
    EXPECT_EQ(h, 900);
    SDL_GetWindowMinimumSize(p.window, &w, &h);
    EXPECT_EQ(w, limited ? 640 : 0);
    EXPECT_EQ(h, limited ? 480 : 0);
  }
}

TEST_F(Window, NoCaptureBeforeAnOffscreenFrame) {
  open();
  frame([] {}, false);  // presented: the target is not made
  EXPECT_FALSE(p.capture_png(shot("none.png").c_str()));
  EXPECT_FALSE(fs::exists(shot("none.png")));
  frame([] {}, true);
  EXPECT_TRUE(p.capture_png(shot("one.png").c_str()));
  frame([] {}, false);  // back to the window: the target keeps the last off-screen frame
  EXPECT_TRUE(p.capture_png(shot("two.png").c_str()));
  EXPECT_EQ(file_text(shot("one.png")), file_text(shot("two.png")));
}

TEST_F(Window, SameInputSamePicture) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    reopen();
    for (int i = 0; i < 3; ++i) frame(reference_screen);
    ASSERT_TRUE(p.capture_png(shot("ref.png").c_str()));
    const std::string png = file_text(shot("ref.png"));
    if (run == 0) first = png;
    EXPECT_EQ(png, first) << "run " << run;
  }
  if (const char* keep = std::getenv("KXL_TEST_SHOT")) {
    fs::create_directories(fs::path(keep).parent_path());
    fs::copy_file(shot("ref.png"), keep, fs::copy_options::overwrite_existing);
  }
}

TEST_F(Window, ThemeColoursExactOnScreen) {
  open();
  const kxl::Theme& t = *kxl::theme();
  int on = 5, off = 0;
  auto draw = [&] {
    kxl::row_toggle("On", &on);
    kxl::row_toggle("Off", &off);
    kxl::big_button("Go", ImVec2(200, 60), true);
  };
  for (int i = 0; i < 3; ++i) frame(draw);
  kxl::ItemRect a, b, go;
  ASSERT_TRUE(kxl::script_item("On", &a));
  ASSERT_TRUE(kxl::script_item("Off", &b));
  ASSERT_TRUE(kxl::script_item("Go", &go));
  ASSERT_TRUE(p.capture_png(shot("colours.png").c_str()));
  const Image img = read_png(shot("colours.png"));
  const float h = a.y1 - a.y0, mid_a = a.centre().y, mid_b = b.centre().y;
  EXPECT_EQ(pixel(img, a.x0 + h / 2, mid_a), bytes(t.accent));      // on: the pill, knob at the right
  EXPECT_EQ(pixel(img, a.x1 - h / 2, mid_a), bytes(t.text));        // the knob
  EXPECT_EQ(pixel(img, b.x1 - h / 2, mid_b), bytes(t.surface_hi));  // off: knob at the left
  EXPECT_EQ(pixel(img, b.x0 + h / 2, mid_b), bytes(t.text));
  EXPECT_EQ(pixel(img, go.x0 + 6, go.centre().y), bytes(t.accent));  // a primary button
  EXPECT_EQ(pixel(img, 1279, 799), bytes(t.bg));
}

TEST_F(Window, FontsFromTheAssetsFolder) {
  const fs::path lato = fs::path(KELVANE_ASSETS_DIR) / "fonts";
  const struct {
    std::vector<std::pair<const char*, const char*>> files;  // name in fonts/, source ("" = not a font)
    const char* body;
    const char* heading;  // null: the body font
  } cases[] = {
      {{}, "ProggyClean.ttf", nullptr},
      {{{"Lato-Regular.ttf", "Lato-Regular.ttf"}, {"Lato-Bold.ttf", "Lato-Bold.ttf"}},
       "Lato-Regular.ttf",
       "Lato-Bold.ttf"},
      {{{"LatoLatin-Regular.ttf", "Lato-Regular.ttf"}, {"Lato-Regular.ttf", "Lato-Regular.ttf"}},
       "LatoLatin-Regular.ttf",
       nullptr},
      {{{"LatoLatin-Regular.ttf", ""}, {"Lato-Regular.ttf", "Lato-Regular.ttf"}, {"LatoLatin-Bold.ttf", ""}},
       "Lato-Regular.ttf",
       nullptr},
      {{{"Lato-Bold.ttf", "Lato-Bold.ttf"}}, "ProggyClean.ttf", "Lato-Bold.ttf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ScratchDir assets;
    assets.mkdir("fonts");
    for (const auto& [name, source] : c.files) {
      if (*source)
        fs::copy_file(lato / source, assets.root() / "fonts" / name);
      else
        assets.write(fs::path("fonts") / name, "not a font, but long enough to look at");
    }
    reopen(true, assets.root().string());
    const kxl::Theme& t = *kxl::theme();
    ASSERT_NE(t.body_font, nullptr);
    EXPECT_EQ(std::string(t.body_font->ConfigData->Name).rfind(c.body, 0), 0u) << t.body_font->ConfigData->Name;
    if (c.heading)
      EXPECT_EQ(std::string(t.heading_font->ConfigData->Name).rfind(c.heading, 0), 0u);
    else
      EXPECT_EQ(t.heading_font, t.body_font);
    EXPECT_EQ(t.font_px, 18);
    EXPECT_EQ(t.body_font->FontSize, 18);
    EXPECT_EQ(ImGui::GetIO().FontDefault, t.body_font);
    frame(reference_screen);  // draws with them
  }
}

TEST_F(Window, IconIsOptional) {
  SDL_Surface* image = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(image, nullptr);
  SDL_FillRect(image, nullptr, 0xFF3366FFu);
  ASSERT_EQ(SDL_SaveBMP(image, shot("icon.bmp").c_str()), 0) << SDL_GetError();
  SDL_FreeSurface(image);
  dir_.write("not.bmp", "BM but nothing after");
  for (const char* icon : {"icon.bmp", "not.bmp", "missing.bmp"}) {
    SCOPED_TRACE(icon);
    p.close(false);
    p = kxl::Platform();
    EXPECT_TRUE(p.open("Kelvane", 320, 200, true, shot(icon).c_str(), KELVANE_ASSETS_DIR));
  }
}

TEST_F(Window, FontSizesAreBakedBetweenFrames) {
  open();
  kxl::Theme& t = *kxl::theme();
  float first = 0, later = 0, restored = 0;
  ImFont* first_font = nullptr;
  auto draw = [&] {
    kxl::push_font(t.body_font, 31);
    first = ImGui::GetFontSize();
    first_font = ImGui::GetFont();
    kxl::push_font(nullptr, 12);  // the same family, smaller
    later = ImGui::GetFontSize();
    kxl::pop_font();
    restored = ImGui::GetFontSize();
    ImGui::TextUnformatted("Thirty-one pixels");
    kxl::pop_font();
  };
  frame(draw);
  EXPECT_FLOAT_EQ(first, 31);  // the 18-pixel bake scaled up for now
  EXPECT_EQ(first_font, t.body_font);
  EXPECT_FLOAT_EQ(later, 12);
  EXPECT_FLOAT_EQ(restored, 31);
  EXPECT_EQ(t.body_font->Scale, 1.0f);
  frame(draw);
  EXPECT_FLOAT_EQ(first, 31);
  EXPECT_NE(first_font, t.body_font);  // its own bake now
  EXPECT_EQ(first_font->FontSize, 31);
}

TEST_F(Window, HostSdlStaysWithTheHost) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  open();
  EXPECT_FALSE(p.owns_sdl);
  EXPECT_TRUE(SDL_WasInit(SDL_INIT_GAMECONTROLLER));
  p.close(false);
  EXPECT_TRUE(SDL_WasInit(SDL_INIT_VIDEO));
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
  ASSERT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));

  p = kxl::Platform();
  open();
  EXPECT_TRUE(p.owns_sdl);
  p.close(false);
  EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
  p = kxl::Platform();
  open();
  p.close(true);  // the process keeps SDL for the host
  EXPECT_TRUE(SDL_WasInit(SDL_INIT_VIDEO));
  SDL_Quit();
}

TEST_F(Window, ClickPushedInOnePollPressesAButton) {
  open();
  int presses = 0, pressed_on = -1, frame_no = 0;
  auto draw = [&] {
    ImGui::Dummy(ImVec2(0, 120));
    if (kxl::big_button("Start race", ImVec2(260, 64), true)) ++presses, pressed_on = frame_no;
  };
  frame(draw);
  frame(draw);
  kxl::ItemRect r;
  ASSERT_TRUE(kxl::script_item("Start race", &r));
  push_click(r.centre());
  for (frame_no = 1; frame_no <= 4; ++frame_no) frame(draw);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(pressed_on, 2);  // pressed in frame 1, released (clicked) in frame 2
}

TEST_F(Window, KeyPushedInOnePollSpansTwoFrames) {
  open();
  push_key(SDL_SCANCODE_A, true);
  push_key(SDL_SCANCODE_A, false);
  bool down[3] = {}, released[3] = {};
  for (int i = 0; i < 3; ++i)
    frame([&] {
      down[i] = ImGui::IsKeyPressed(SDL_SCANCODE_A, false);
      released[i] = ImGui::IsKeyReleased(SDL_SCANCODE_A);
    });
  EXPECT_TRUE(down[0]);
  EXPECT_FALSE(released[0]);
  EXPECT_FALSE(down[1]);
  EXPECT_TRUE(released[1]);
  EXPECT_FALSE(down[2] || released[2]);
}

TEST_F(Window, ModifiersComeWithTheirKeys) {
  open();
  push_key(SDL_SCANCODE_LCTRL, true);
  push_key(SDL_SCANCODE_C, true);
  push_key(SDL_SCANCODE_C, false);
  push_key(SDL_SCANCODE_LCTRL, false);
  bool ctrl_c = false, ctrl_later = true;
  frame([&] { ctrl_c = ImGui::GetIO().KeyCtrl && ImGui::IsKeyPressed(SDL_SCANCODE_C, false); });
  frame([] {});
  frame([&] { ctrl_later = ImGui::GetIO().KeyCtrl; });
  EXPECT_TRUE(ctrl_c);
  EXPECT_FALSE(ctrl_later);
}

TEST_F(Window, VirtualGamepadOpensAndActivates) {
  // SDL drops pad input while none of its windows has keyboard focus, and
  // a hidden window never has it.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  open();
  SDL_VirtualJoystickDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Kelvane test pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joy = SDL_JoystickOpen(index);
  ASSERT_NE(joy, nullptr) << SDL_GetError();

  int presses = 0;
  bool start_edge[4] = {};
  bool focus = false;
  int frame_no = 0;
  auto draw = [&] {
    kxl::big_button("Other");
    if (kxl::big_button("Focused")) ++presses;
    if (focus) {  // as navigation leaves it: the item focused, its cursor shown
      ImGui::FocusWindow(ImGui::GetCurrentWindow());
      ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
      GImGui->NavDisableHighlight = false;
      focus = false;
    }
    start_edge[frame_no % 4] = kxl::ui_input_pad_pressed(p.input, SDL_CONTROLLER_BUTTON_START);
  };
  frame(draw);  // the device-added event opens it
  bool opened = false;
  for (const auto& pad : p.input.pads) opened = opened || pad.handle;
  EXPECT_TRUE(opened);
  focus = true;
  frame(draw);

  auto press = [&](SDL_GameControllerButton b) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joy, b, 1), 0) << SDL_GetError();
    frame(draw);
    SDL_JoystickSetVirtualButton(joy, b, 0);
    frame(draw);
  };
  press(SDL_CONTROLLER_BUTTON_A);
  frame(draw);
  EXPECT_EQ(presses, 1);

  frame_no = 0;
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_START, 1);
  for (frame_no = 0; frame_no < 3; ++frame_no) frame(draw);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_START, 0);
  EXPECT_TRUE(start_edge[0]);  // one edge while held
  EXPECT_FALSE(start_edge[1] || start_edge[2]);
  EXPECT_TRUE(kxl::ui_input_pad_held(p.input, SDL_CONTROLLER_BUTTON_START));
  SDL_JoystickClose(joy);
  SDL_JoystickDetachVirtual(index);
  frame(draw);  // the removal closes it
  for (const auto& pad : p.input.pads) EXPECT_EQ(pad.handle, nullptr);
}

TEST_F(Window, EventTheAppConsumesNeverReachesTheUi) {
  open();
  bool seen = false;
  auto draw = [&] { seen = seen || ImGui::GetIO().KeysDown[SDL_SCANCODE_K]; };
  app->capture.kind = kxl::Capture::Key;  // a key binding is being captured
  push_key(SDL_SCANCODE_K, true);
  push_key(SDL_SCANCODE_K, false);
  for (int i = 0; i < 3; ++i) frame(draw);
  EXPECT_FALSE(seen);
  app->capture.kind = kxl::Capture::None;
  push_key(SDL_SCANCODE_K, true);
  push_key(SDL_SCANCODE_K, false);
  for (int i = 0; i < 3; ++i) frame(draw);
  EXPECT_TRUE(seen);
}

TEST_F(Window, CloseRequestsEndThePumpAfterTheQueue) {
  open();
  const Uint32 id = SDL_GetWindowID(p.window);
  SDL_Event close = event(SDL_WINDOWEVENT);
  close.window.windowID = id;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_Event other_close = close;
  other_close.window.windowID = id + 100;  // another window's close is not ours
  push(other_close);
  EXPECT_TRUE(frame([] {}));
  push(event(SDL_QUIT));
  push_key(SDL_SCANCODE_B, true);
  bool b_down = false;
  EXPECT_FALSE(frame([&] { b_down = ImGui::GetIO().KeysDown[SDL_SCANCODE_B]; }));
  EXPECT_TRUE(b_down);  // polled after the quit request all the same
  push(close);
  EXPECT_FALSE(frame([] {}));
  EXPECT_TRUE(frame([] {}));
}

}  // namespace
