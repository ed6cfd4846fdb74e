// The launcher frame on real windows: finished jobs, theme rebuilds on
// screen and scale changes, the in-game menu's exchange with the host, the
// restart markers, live skin reloads, and pictures of whole frames with the
// default skin (flat regions exactly in the skin's colours, the whole frame
// against references, the same input giving the same file).
#include <SDL2/SDL_opengl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <map>
#include <cstring>
#include <string>

#include "launcher/kxl_overlay.h"
#include "launcher/kxl_widgets.h"
#include "tests/launcher/frame_fixture.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/launcher/reference_pictures.h"

// This binary's binding writers, linked ahead of the launcher's (see
// CMakeLists.txt): a file is written when its folder exists, so a test can
// make a save fail and then succeed.
namespace kxl {
namespace {
bool touch(const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  return bool(f << "[written by the frame tests]\n");
}
}  // namespace
bool save_keyboard_binds(const std::string& path, const KeyboardBinds&) { return touch(path); }
bool save_pad_binds(const std::string& path, const PadBinds&) { return touch(path); }
bool save_hotkeys(const std::string& path, const HotkeyList&) { return touch(path); }
}  // namespace kxl

namespace {

using kxl::Screen;
using ui_test::Image;

using ui_test::opaque;
using ui_test::over;

kxl::Color col(const ImVec4& v) { return kxl::Color{v.x, v.y, v.z, v.w}; }

// The window's last frame, bottom row first (RGBA).
std::vector<uint8_t> read_frame(GLuint fbo, int w, int h) {
  using Bind = void (*)(GLenum, GLuint);
  static const Bind bind = reinterpret_cast<Bind>(SDL_GL_GetProcAddress("glBindFramebuffer"));
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  if (bind) bind(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  return px;
}

kxl::Color palette(const char* name) {
  auto it = kxl::skin().model.palette.find(std::string_view(name));
  EXPECT_NE(it, kxl::skin().model.palette.end()) << name;
  return it == kxl::skin().model.palette.end() ? kxl::Color{} : it->second;
}

// A style colour the theme never writes: it survives only while the style
// is not rebuilt.
const ImVec4 kMarker(1, 0, 1, 1);
void mark_style() { ImGui::GetStyle().Colors[ImGuiCol_PlotLines] = kMarker; }
bool style_kept() {
  const ImVec4& c = ImGui::GetStyle().Colors[ImGuiCol_PlotLines];
  return c.x == kMarker.x && c.y == kMarker.y && c.z == kMarker.z && c.w == kMarker.w;
}

class Frame : public ui_test::LauncherFrame {};

TEST_F(Frame, FinishedJobsAreConsumedOffDiscSetup) {
  host.info.job_optimize_done_text = "Movies optimised.";
  host.info.bios_prepare_done_text = "BIOS ready.";
  const struct {
    int ok;
    const char* output;
    const char* message;
    int kind;
    const char* status;  // null: the launcher ends for a relaunch
  } cases[] = {
      {1, "/opt/kx/kelvane-new", "", 1, nullptr},
      {1, "", "", 1, "Done."},
      {1, "", "", 3, "Movies optimised."},
      {1, "", "", 4, "Done."},  // no completion text for the kind
      {1, "", "", 5, "BIOS ready."},
      {0, "", "The tool crashed.", 2, "The tool crashed."},
      {0, "", "", 2, "That did not work."},
  };
  start(0, "/games/kx.cue", false);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " ok " << c.ok);
    app->result = kxl::kResultRunning;
    app->status.clear();
    app->relaunch_exe.clear();
    app->job_kind = c.kind;
    app->job_output = c.output;
    app->job_message = c.message;
    app->job_ok = c.ok;
    app->job_done = true;
    app->screen = Screen::DiscSetup;  // Disc setup consumes its own jobs
    frame();
    EXPECT_TRUE(app->job_done.load());
    EXPECT_EQ(app->status, "");
    app->screen = Screen::About;
    frame();
    EXPECT_FALSE(app->job_done.load());
    if (c.status) {
      EXPECT_EQ(app->status, c.status);
      EXPECT_EQ(app->result, kxl::kResultRunning);
    } else {
      EXPECT_EQ(app->result, kxl::kResultRelaunch);
      EXPECT_EQ(app->relaunch_exe, c.output);
    }
  }
  // A job still running is not consumed.
  app->job_done = true;
  app->job_running = true;
  frame();
  EXPECT_TRUE(app->job_done.load());
  app->job_running = false;
}

TEST_F(Frame, ThemeRebuildsOnlyForScreenAndScaleChanges) {
  hidden_window = false;  // the UI follows the window's size
  start(0, "/games/kx.cue", false, 1280, 720);
  frames(2);
  EXPECT_FLOAT_EQ(app->ui_scale, 1.0f);
  const float padding = ImGui::GetStyle().FramePadding.x;
  mark_style();

  SDL_SetWindowSize(p.window, 1620, 1080);
  frame();
  EXPECT_FLOAT_EQ(app->ui_scale, 1.5f);
  EXPECT_FALSE(style_kept());
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.x, 1.5f * padding);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.5f);
  mark_style();
  frames(3);
  EXPECT_TRUE(style_kept());  // once

  SDL_SetWindowSize(p.window, 1280, 720);
  frame();
  EXPECT_FLOAT_EQ(app->ui_scale, 1.0f);
  mark_style();
  SDL_SetWindowSize(p.window, 1280, 725);  // a scale change below 0.01
  frames(3);
  EXPECT_TRUE(style_kept());
  EXPECT_FLOAT_EQ(app->ui_scale, 1.0f);

  // A new screen rebuilds at the current scale on its first frame.
  SDL_SetWindowSize(p.window, 1620, 1080);
  frame();
  mark_style();
  push_pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  frame();  // the keys come after the theme's upkeep
  EXPECT_EQ(app->screen, Screen::Graphics);
  EXPECT_TRUE(style_kept());
  frame();
  EXPECT_FALSE(style_kept());
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.x, 1.5f * padding);

  // A skin loaded while the window is large: the theme comes back at the
  // window's scale on the next frame.
  ASSERT_TRUE(kxl::load_skin_named(*app, "default"));
  frame();
  EXPECT_FLOAT_EQ(app->ui_scale, 1.5f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.x, 1.5f * padding);
}

TEST_F(Frame, FooterShowsStatusAndTheModesNotes) {
  const struct {
    int mode;
    bool netplay_at_open, game_mode;
    const char* status;
    bool warn;  // a text in the warning colour
    bool locked = false;  // the settings' folder cannot be written
  } cases[] = {
      {0, false, false, "", false},
      {0, false, false, "Skin: cannot read x", true},
      {1, true, false, "", true},  // "Netplay: the race keeps running"
      {1, false, true, "", false},
      {0, false, true, "", false},  // "Game Mode: ...", dim, after the hints
      {1, false, false, "", true, true},  // in the menu and in the launcher window
      {0, false, false, "", true, true},
  };
  const char* const locked_note = "Settings cannot be saved: their folder is read-only";
  size_t hints_only = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " status " << c.status << " locked " << c.locked);
    start(c.mode, "/games/kx.cue", false);
    app->menu_active = true;
    app->netplay_at_open = c.netplay_at_open;
    app->game_mode = c.game_mode;
    app->status = c.status;
    app->settings_locked = c.locked;
    frames(2);
    const auto v = ui_test::vertices(ui_test::window_named("##root/##footer"));
    EXPECT_EQ(ui_test::has_colour(v, kxl::theme()->warn), c.warn);
    EXPECT_EQ(has_item(locked_note), c.locked);
    size_t dim = 0;
    const ImU32 dim_colour = ImGui::ColorConvertFloat4ToU32(kxl::theme()->text_dim);
    for (const ImDrawVert& x : v) dim += x.col == dim_colour;
    if (c.mode == 0 && !c.game_mode && !*c.status) hints_only = dim;
    if (c.mode == 0 && c.game_mode) {
      EXPECT_GT(dim, hints_only);
    }
  }
}

// A window taller than 5:4 lays its rows out across as the same width at
// 5:4 does: the extra height is room below, never text grown wider than
// the row, which ran into the controls beside it.
TEST_F(Frame, ATallWindowKeepsTheRowsOfItsWidth) {
  std::map<std::string, std::pair<float, float>> across[2];
  const int heights[2] = {512, 1000};
  float page_left = 0;
  for (int i = 0; i < 2; ++i) {
    start(1, "/games/kx.cue", true, 640, heights[i]);
    app->menu_active = true;
    app->in_game = true;
    app->screen = Screen::Controls;  // rows of every kind, labels beside controls
    frames(3);
    page_left = ui_test::window_named("##root/##content")->Pos.x;
    for (const std::string& label : kxl::script_item_labels()) {
      kxl::ItemRect r;
      kxl::script_item(label, &r);
      across[i][label] = {r.x0, r.x1};
    }
  }
  size_t on_page = 0;
  for (const auto& [label, x] : across[0]) {
    const auto it = across[1].find(label);
    if (it == across[1].end()) continue;
    on_page += x.first >= page_left;
    EXPECT_NEAR(it->second.first, x.first, 1.0f) << label;
    EXPECT_NEAR(it->second.second, x.second, 1.0f) << label;
  }
  EXPECT_GE(on_page, 3u);
}

struct TickHost {
  kxl::OverlayHost table{};
  int applies = 0, reloads = 0, answer = 0;
  TickHost() {
    table.version = kxl::kOverlayHostVersion;
    table.ctx = this;
    table.apply_settings = [](void* ctx, const VantroCSettings*) {
      TickHost* h = static_cast<TickHost*>(ctx);
      ++h->applies;
      return h->answer;
    };
    table.reload_bindings = [](void* ctx) { return ++static_cast<TickHost*>(ctx)->reloads, 0; };
  }
};

TEST_F(Frame, InGameMenuHandsChangedSettingsToTheHost) {
  TickHost tick;
  start(1, "/games/kx.cue", false);
  app->menu_host = &tick.table;
  app->menu_active = true;
  app->applied_settings = host.settings;
  frames(2);
  EXPECT_EQ(tick.applies, 0);  // nothing changed
  tick.answer = 2;
  host.settings.renderer = 1;
  frames(3);
  EXPECT_EQ(tick.applies, 1);
  EXPECT_EQ(app->restart_bits, 2);
  EXPECT_EQ(std::memcmp(&app->applied_settings, &host.settings, sizeof host.settings), 0);
  // Without an apply call the copy still follows.
  tick.table.apply_settings = nullptr;
  host.settings.renderer = 0;
  frame();
  EXPECT_EQ(app->applied_settings.renderer, 0);
  EXPECT_EQ(app->restart_bits, 2);
}

TEST_F(Frame, FailedBindingSaveIsRetried) {
  TickHost tick;
  const std::string folder = (files.root() / "binds").string();
  const std::string keybinds = folder + "/keybinds.ini";
  host.info.keybinds_path = keybinds.c_str();
  start(1, "/games/kx.cue", false);
  app->menu_host = &tick.table;
  app->binds_dirty = true;
  frames(3);  // the folder does not exist: every frame tries and fails
  EXPECT_TRUE(app->binds_dirty);
  EXPECT_EQ(tick.reloads, 0);
  fs::create_directories(folder);
  frames(3);
  EXPECT_FALSE(app->binds_dirty);
  EXPECT_EQ(tick.reloads, 1);
}

TEST_F(Frame, RestartChipOnlyInTheMenuUntilSetBack) {
  const size_t at = offsetof(VantroCSettings, renderer), size = sizeof(int32_t);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    start(mode, "/games/kx.cue", false);
    app->opened_settings = host.settings;
    auto draw = [&] {
      p.pump(*app);
      ui_test::registry_frame();
      p.begin_frame();
      ui_test::screen([&] { app->restart_chip(at, size); });
      p.end_frame(true);
    };
    draw();
    draw();
    EXPECT_FALSE(has_item("Applies after restart"));
    host.settings.renderer = 2;
    draw();
    draw();
    EXPECT_EQ(has_item("Applies after restart"), mode == 1);
    EXPECT_EQ(app->restart_needed(at, size), mode == 1);
    host.settings.renderer = 0;  // back to the value it opened with
    draw();
    draw();
    EXPECT_FALSE(has_item("Applies after restart"));
    EXPECT_FALSE(app->restart_needed(sizeof(VantroCSettings) - 2, 4));  // outside the record
  }
}

TEST_F(Frame, EditedSkinReloadsAndABrokenOneKeepsTheLook) {
  ScratchDir skins;
  const std::string json = file_text(fs::path(KELVANE_ASSETS_DIR) / "skins/default/skin.json");
  ASSERT_FALSE(json.empty());
  const fs::path file = skins.write("live/skin.json", json);
  setenv("KXL_SKIN", (skins.root() / "live").string().c_str(), 1);
  start();
  frames(2);
  ASSERT_TRUE(kxl::skin().loaded);

  auto edit = [&](const std::string& text, int seconds) {
    const auto stamp = fs::last_write_time(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(file, stamp + std::chrono::seconds(seconds));
  };
  std::string renamed = json;
  renamed.replace(renamed.find("\"Default\""), 9, "\"Neon\"");
  renamed.replace(renamed.find("\"accent\": \"#ff6a3d\""), 19, "\"accent\": \"#00ff00\"");
  edit(renamed, 5);
  frames(40);  // a little over half a second of frames
  EXPECT_EQ(app->status, "Skin reloaded: Neon");
  EXPECT_EQ(opaque(col(kxl::theme()->accent)), (std::vector<uint8_t>{0, 255, 0, 255}));

  edit("{\"name\": \"Broken\", \"palette\": {", 10);
  frames(40);
  EXPECT_EQ(app->status.rfind("Skin error (kept previous): ", 0), 0u) << app->status;
  EXPECT_EQ(kxl::skin().model.name, "Neon");
  EXPECT_EQ(opaque(col(kxl::theme()->accent)), (std::vector<uint8_t>{0, 255, 0, 255}));
}

// A new screen slides up and fades in as the default skin says (180 ms,
// 40 reference pixels), and is never drawn at alpha 0, which would drop
// its items for a frame.
TEST_F(Frame, ScreensSlideInAsTheSkinSays) {
  unsetenv("KXL_NO_TRANSITION");
  start();
  frames(30);  // half a second: settled
  const float settled = ui_test::window_named("##root/##content")->Pos.y;
  const float s = kxl::skin().scale();
  app->screen = kxl::Screen::About;
  frame();
  const ImGuiWindow* content = ui_test::window_named("##root/##content");
  EXPECT_NEAR(content->Pos.y - settled, 40 * s, 1.0);  // windows sit on whole pixels
  EXPECT_FLOAT_EQ(kxl::skin().transition_alpha(), 0);
  EXPECT_FALSE(content->SkipItems) << "the first frame draws its items";
  EXPECT_NEAR(ImGui::GetStyle().Alpha, 1, 1e-6) << "the alpha is the content's alone";
  frames(4);  // 4/60 s of 180 ms in
  const float u = 1 - (4.0f / 60) / 0.18f;
  EXPECT_NEAR(ui_test::window_named("##root/##content")->Pos.y - settled, u * u * 40 * s, 1.0);
  frames(10);
  EXPECT_FLOAT_EQ(ui_test::window_named("##root/##content")->Pos.y, settled);
}

// The backdrop copied from pictures made once (kxl_skin_pass.h) is the
// backdrop the layers draw one by one, pixel for pixel, in every frame as
// the stripes move: the default skin (its stripes under the rail; on Home
// the streaks stop the pictures after the stripes) and skins made here with
// bands moving either way, leaning, touching and passing many periods a
// second, plain and picture sprites over them, and a moving picture that
// no picture can stand for; the made skins are reloaded twice on the way,
// once to the same look and once with a translucent first layer.
TEST_F(Frame, BackdropFromPicturesEqualsTheLayers) {
  ScratchDir skins;
  fs::create_directories(skins.root() / "made");
  fs::copy_file(fs::path(KELVANE_ASSETS_DIR) / "skins/default/backdrop.png", skins.root() / "made/backdrop.png");
  fs::copy_file(fs::path(KELVANE_ASSETS_DIR) / "skins/default/brand.png", skins.root() / "made/brand.png");
  const std::string rail = R"({"rect": {"x": 0, "y": 0, "w": 240, "h": "fill-46"}, "tint": "#10111ce6"})";
  const struct {
    const char* name;
    std::string layers, sprites;  // empty layers: the default skin
    Screen screen;
    int w, h;
    bool bands;  // the pictures stand for a moving layer
  } cases[] = {
      {"default on Graphics", "", "", Screen::Graphics, 1280, 800, true},
      {"default on the Play page", "", "", Screen::Play, 1920, 1080, true},
      {"leaning left, moving left, touching",
       R"({"type": "solid", "colors": ["#203040"]},
          {"type": "stripes", "colors": ["#ff8000"], "opacity": 0.05, "angle": -30, "spacing": 20, "width": 20,
           "scroll": [-40, 0]})",
       rail + R"(, {"file": "brand.png", "rect": {"x": 16, "y": 22, "w": 48, "h": 48}})", Screen::Graphics, 1280,
       800, true},
      {"fast over a gradient, a spinning ring stops the sprites",
       R"({"type": "gradient", "colors": ["#102030", "#405060"]},
          {"type": "stripes", "opacity": 0.04, "angle": 45, "spacing": 9, "width": 3, "scroll": [900, 0]},
          {"type": "solid", "colors": ["#00000040"]})",
       rail + R"(, {"shape": "ring", "spin_hz": 1, "rect": {"x": 300, "y": 40, "w": 64, "h": 64}},
                 {"shape": "circle", "rect": {"x": 400, "y": 40, "w": 64, "h": 64}, "tint": "#ff000080"})",
       Screen::Graphics, 1280, 800, true},
      {"a drifting picture",
       R"({"type": "image", "file": "backdrop.png", "fit": "cover", "scroll": [3, 0]},
          {"type": "stripes", "opacity": 0.03, "spacing": 30, "width": 10, "scroll": [20, 0]})",
       rail, Screen::Graphics, 1280, 800, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto write_skin = [&](const std::string& layers) {
      skins.write("made/skin.json",
                  R"({"name": "Made", "background": {"layers": [)" + layers + R"(]}, "sprites": [)" + c.sprites + "]}");
    };
    if (c.layers.empty())
      unsetenv("KXL_SKIN");
    else
      setenv("KXL_SKIN", (skins.root() / "made").string().c_str(), 1);
    std::vector<std::vector<uint8_t>> shots[2];
    for (int run = 0; run < 2; ++run) {
      if (run) setenv("KXL_NO_BACKDROP_PASS", "1", 1);
      if (!c.layers.empty()) write_skin(c.layers);
      start(0, "/games/kx.cue", true, c.w, c.h);
      ASSERT_TRUE(kxl::skin().loaded);
      app->screen = c.screen;
      bool banded = false;
      for (int i = 0; i < 24; ++i) {
        if ((i == 8 || i == 16) && !c.layers.empty()) {
          // Reloads between frames: the same look (pictures made again for
          // the new build, whose textures may reuse the old ones' names),
          // then a first layer that lets the window through (no pictures).
          std::string changed = c.layers;
          changed.insert(changed.find('{') + 1, i == 8 ? R"("screens": ["*"], )" : R"("opacity": 0.9, )");
          write_skin(changed);
          std::string err;
          ASSERT_TRUE(kxl::skin().load((skins.root() / "made").string(), &err)) << err;
        }
        frame();
        banded = banded || !kxl::skin().backdrop_slot.bands.empty();
        shots[run].push_back(read_frame(p.capture_fbo, c.w, c.h));
      }
      unsetenv("KXL_NO_BACKDROP_PASS");
      if (run == 0) {
        EXPECT_EQ(banded, c.bands);
      }
    }
    // The same pixels but for rounding: a band's colour is blended from its
    // corners' interpolation in the window and from a flat colour in the
    // picture, which can land one level apart; and where two of the
    // layers' edges meet within a hair (touching bands, which the layers
    // may draw twice there) a pixel may go the other way.
    for (size_t i = 0; i < shots[0].size(); ++i) {
      const std::vector<uint8_t>& a = shots[0][i];
      const std::vector<uint8_t>& b = shots[1][i];
      ASSERT_EQ(a.size(), b.size());
      size_t off = 0, rounded = 0, first = 0;
      for (size_t k = 0; k < a.size(); k += 4) {
        int d = 0;
        for (int ch = 0; ch < 3; ++ch) d = std::max(d, std::abs(int(a[k + ch]) - int(b[k + ch])));
        if (d == 1) ++rounded;
        if (d > 1 && !off++) first = k / 4;
      }
      EXPECT_LE(off, 4u) << "frame " << i << ", first at (" << first % size_t(c.w) << ", "
                         << c.h - 1 - int(first / size_t(c.w)) << ")";
      EXPECT_LE(rounded, a.size() / 4 / 1000) << "frame " << i;
    }
  }
}

// The frame with the default skin: the Play button in the skin's colour
// exactly, the rail's panel over the backdrop, the brand mark where the
// skin puts it, the whole picture like its reference, the same file twice.
TEST_F(Frame, PicturesOfTheDefaultSkin) {
  const struct {
    int w, h;
    const char* reference;
  } sizes[] = {{1280, 800, "frame_1280x800.png"}, {1920, 1080, "frame_1920x1080.png"}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.reference);
    std::string first;
    for (int run = 0; run < 2; ++run) {
      start(0, "/games/kx.cue", true, size.w, size.h);
      frames(4);
      ASSERT_TRUE(p.capture_png(shot("frame.png").c_str()));
      const std::string png = file_text(shot("frame.png"));
      if (run == 0) first = png;
      EXPECT_EQ(png, first) << "run " << run;
    }
    const Image img = ui_test::read_png(shot("frame.png"));
    ASSERT_EQ(img.w, size.w);
    const ImGuiWindow* rail = ui_test::window_named("##root/##rail");
    const ImGuiWindow* content = ui_test::window_named("##root/##content");
    const ImGuiWindow* footer = ui_test::window_named("##root/##footer");
    ASSERT_TRUE(rail && content && footer);
    kxl::ItemRect play;
    ASSERT_TRUE(kxl::script_item("PLAY", &play));

    // The rail's panel (the skin's first sprite) all but hides the backdrop
    // that the content beside it shows: down a column below the entries the
    // horizon's glow lights the content, not the rail.
    auto spread = [&](float x) {
      int lo = 765, hi = 0;
      for (float y = 0.45f * size.h; y < 0.7f * size.h; y += 4) {
        const std::vector<uint8_t> px = ui_test::pixel(img, x, y);
        lo = std::min(lo, px[0] + px[1] + px[2]);
        hi = std::max(hi, px[0] + px[1] + px[2]);
      }
      return hi - lo;
    };
    EXPECT_GT(spread(content->Pos.x + 8), 4 * spread(rail->Pos.x + rail->Size.x - 8));
    // The brand mark: a point of its picture at the same point of its rect.
    const Image mark = ui_test::read_png(std::string(KELVANE_ASSETS_DIR) + "/skins/default/brand.png");
    ASSERT_GT(mark.w, 0);
    const kxl::Rect at = kxl::resolve(kxl::skin().model.sprites.at(1).rect, kxl::skin().viewport);
    const uint8_t* want = mark.at(int(0.2f * mark.w), mark.h / 2);
    ASSERT_EQ(want[3], 255);
    const std::vector<uint8_t> got = ui_test::pixel(img, at.x + 0.2f * at.w, at.y + 0.5f * at.h);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 12) << "channel " << c;
    const float slant = kxl::skin().model.metric("play_slant", 0) * kxl::skin().scale();
    EXPECT_EQ(ui_test::pixel(img, play.x0 + slant + 4, play.centre().y), opaque(palette("play")));
    ui_test::expect_like_reference(shot("frame.png"), size.reference);
  }
}

}  // namespace
