// Graphics, Controls and Mods on a bare UI context over a fake host table and
// a fake mod provider: the preset block's Auto, rings and Custom line, the
// rows' gating and value rules, locks; players, controller kinds, pad texts,
// captures and shortcut rows; the catalogue with and without a provider,
// search, experimental features, option rows, install and Turn all off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_title.h"
#include "launcher/kxl_widgets.h"
#include "tests/launcher/launcher_fakes.h"
#include "tests/launcher/ui_fixture.h"
#include "tests/scratch_dir.h"

namespace {

using kxl::Screen;

// Runs three launcher screens headlessly, one at a time, and checks them through the labels they
// register and the settings they write. A test fills host (and mods), calls begin() to build an
// App over them, draws with frames(), then finds items by label with shown(), press() or pick()
// and reads the result from host.settings, the fake provider or the App's own fields. Labels come
// from drawn frames, so a check needs frames() after each change of state. The host outlives each
// App, so settings written under one begin() are still there for the next.
class SettingsScreens : public ui_test::BareUi {
 protected:
  // The base runs first because ImGui::GetIO() needs a current context. KXL_SURFACE=all is the
  // default here; tests about what the title itself hides unset it again before begin().
  void SetUp() override {
    BareUi::SetUp();
    ImGui::GetIO().DisplaySize = ImVec2(1280, 6000);  // every row on screen
    for (const char* v : {"KXL_PICK", "KXL_SURFACE", "KXL_NO_AUTOSCAN", "KXL_SCREEN"}) unsetenv(v);
    setenv("KXL_NO_AUTOSCAN", "1", 1);
    setenv("KXL_SURFACE", "all", 1);
    kxl::set_launcher_files_dir(dir.root().string());
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a KXL_PICK set by an install test would
    // otherwise still answer in a later test.
    for (const char* v : {"KXL_PICK", "KXL_SURFACE", "KXL_NO_AUTOSCAN"}) unsetenv(v);
    kxl::set_launcher_files_dir("");
    BareUi::TearDown();
  }
  // Each call stands for a newly opened launcher. What a test put into the App itself, such as
  // surface, controls_player or mode, goes with the old object and must be set again afterwards.
  void begin() {
    app = std::make_unique<kxl::App>();
    app->begin(&host.settings, &host.info, nullptr, "/games/kx.cue");
  }
  // Used both for plain frames and for the frames of a click, so an item is hit on the same screen
  // that registered it. The three screens share the one closing call after the switch.
  void draw() {
    switch (which) {
      case Screen::Graphics: app->draw_graphics(); break;
      case Screen::Controls: app->draw_controls(); break;
      default: app->draw_mods(); break;
    }
    kxl::screen_body_end();
  }
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) frame([&] { draw(); });
  }
  bool shown(const char* label) { return kxl_script_items_has(label); }
  // ASSERT_TRUE only leaves this helper: with a missing label the failure is recorded, no click is
  // made, and the calling test goes on to its next line.
  void press(const char* label) {
    kxl::ItemRect r;
    ASSERT_TRUE(kxl::script_item(label, &r)) << label;
    click(r.centre(), [&] { draw(); });
  }
  // Opens a combo row and picks an entry by its label.
  void pick(const char* row, const char* entry) {
    // The entries exist as items only once the opened list has been drawn, hence the frames
    // between the two presses.
    press(row);
    frames(2);
    press(entry);
  }
  // Presets count from 1: detected = 3 gives "Auto (High)", and pressing Low stores 1. A test that
  // wants no preset block sets quality_offered to 0 instead of calling this.
  void offer_presets(int detected) {
    host.info.quality_offered = 0xF;
    host.info.detected_preset = detected;
    host.info.quality_apply = fake_quality_apply;
  }

  ScratchDir dir;
  FakeHost host;
  FakeMods mods;
  // Declared after host and mods, so it is destroyed before them; the App works on host.settings
  // and host.info through the pointers that begin() hands it.
  std::unique_ptr<kxl::App> app;
  Screen which = Screen::Graphics;
};

// ---- Graphics --------------------------------------------------------------------

TEST_F(SettingsScreens, AutoCarriesTheDetectedPresetUnlessTheTitleFixesOne) {
  offer_presets(3);
  begin();
  frames();
  EXPECT_TRUE(shown("Auto (High)"));
  EXPECT_EQ(host.settings.preset, 3) << "the launcher starts on the detected preset";
  EXPECT_TRUE(shown("High")) << "no \"(detected)\" while Auto is there";

  // A title entry with a fixed preset value: no Auto, and the detected
  // preset's button says so.
  static const kxl::SurfaceEntry kFixed[] = {{"graphics.preset", kxl::kVisShown, "2"}};
  // Set after begin(), since a new App comes with its own surface; the next frames() draws by the
  // replacement.
  app->surface = kxl::Surface(kFixed, 1, true);
  frames();
  EXPECT_FALSE(shown("Auto (High)"));
  EXPECT_TRUE(shown("High  (detected)"));
  // The 240 lines come from the quality_apply hook that offer_presets() installed, so a press must
  // both store the index and run the host's hook.
  press("Low");
  EXPECT_EQ(host.settings.preset, 1);
  EXPECT_EQ(host.settings.internal_resolution, 240) << "the host's preset values were written";
}

// The preset buttons share the width on one row; where even their smallest
// width does not fit (a small game window's menu) they wrap, none past the edge.
TEST_F(SettingsScreens, PresetButtonsStayInsideANarrowWindow) {
  offer_presets(3);
  for (float width : {1280.0f, 240.0f}) {
    ImGui::GetIO().DisplaySize = ImVec2(width, 6000);
    begin();
    frames(3);
    // -1 marks "no button seen yet", so the first label sets first_top, while last_top ends as the
    // top of Ultra. Equal tops mean one row; at 240 pixels Ultra must lie lower than Auto.
    float first_top = -1, last_top = -1;
    for (const char* label : {"Auto (High)", "Low", "Medium", "High", "Ultra"}) {
      kxl::ItemRect r;
      ASSERT_TRUE(kxl::script_item(label, &r)) << label;
      EXPECT_LE(r.x1, width) << label << " at " << width;
      if (first_top < 0) first_top = r.y0;
      last_top = r.y0;
    }
    if (width > 1000) EXPECT_EQ(last_top, first_top) << "a wide window keeps one row";
    else EXPECT_GT(last_top, first_top) << "the row wrapped";
  }
}

TEST_F(SettingsScreens, AGovernedEditShowsCustomStartedFromThePreset) {
  offer_presets(3);
  begin();
  frames();
  // The value is written straight into the settings, not through a row, so the App has to notice
  // the difference by itself. Preset goes from 3 to 5 (Custom), and the 3 it left is kept in
  // preset_origin, from which the "started from High" line is named.
  host.settings.texture_filter = 7;  // a governed byte changes
  app->tick();
  frames();
  EXPECT_EQ(host.settings.preset, 5);
  EXPECT_EQ(host.settings.preset_origin, 3);
  EXPECT_TRUE(shown("Custom"));
  EXPECT_TRUE(shown("started from High"));
}

TEST_F(SettingsScreens, NoOfferedPresetHidesTheBlockAndRedetectPicksTheAnswer) {
  host.info.quality_offered = 0;
  host.info.detected_preset = 2;
  begin();
  frames();
  EXPECT_FALSE(shown("Auto (Medium)"));
  EXPECT_FALSE(shown("Hardware not detected"));

  offer_presets(2);
  // The lambda captures nothing and can read answer only because it is static; the test changes it
  // between presses. The expected 4 can come only from this callback, as detected_preset is still
  // 2.
  static int answer = 4;
  host.info.quality_redetect = [] { return answer; };
  begin();
  frames();
  EXPECT_TRUE(shown("Hardware not detected"));
  press("Re-detect");
  EXPECT_EQ(host.settings.preset, 4);
  answer = 9;  // not a preset: nothing changes
  press("Re-detect");
  EXPECT_EQ(host.settings.preset, 4);
}

TEST_F(SettingsScreens, ValueRowsShowTheirFirstChoiceAndWriteOnlyWhenPicked) {
  host.info.vsync_offered = 1;
  host.info.window_offered = 1;
  // Zero stands for "nothing chosen yet" in both fields. The rows display their first choice for
  // it, but merely opening the screen must not turn that display into a stored value; only the
  // pick below writes, and only to its own field.
  host.settings.vsync = 0;
  host.settings.window_width = 0;
  begin();
  frames();
  EXPECT_TRUE(shown("V-Sync"));
  EXPECT_EQ(host.settings.vsync, 0) << "shown as On, not written";
  pick("V-Sync", "Adaptive");
  EXPECT_EQ(host.settings.vsync, 3);
  EXPECT_EQ(host.settings.window_width, 0) << "Fit display stays 0";
}

TEST_F(SettingsScreens, HostListsOfNoEntriesHideTheirRows) {
  static const char* const kNull[] = {"Software", nullptr};
  // In turn: no list at all, a null label among good ones, a count of zero and a negative count.
  // One null label is enough to hide the whole row, even though "Software" before it is usable.
  const struct {
    const char* const* labels;
    int count;
  } cases[] = {{nullptr, 2}, {kNull, 2}, {kNull, 0}, {kNull, -1}};
  for (const auto& c : cases) {
    host.info.renderer_offered = 1;
    host.info.renderer_labels = c.labels;
    host.info.renderer_count = c.count;
    host.info.aspect_offered_a = 1;
    host.info.aspect_labels = c.labels;
    host.info.aspect_count = c.count;
    begin();
    frames();
    EXPECT_FALSE(shown("Renderer")) << c.count;
    EXPECT_FALSE(shown("Aspect ratio")) << c.count;
  }
  // An aspect index past the list shows the first and is not rewritten.
  static const char* const kAspects[] = {"4:3", "16:9"};
  // aspect_offered_a is still 1 from the loop, so a usable list is all the aspect row needs to
  // come back. The renderer fields keep their last refused case.
  host.info.aspect_labels = kAspects;
  host.info.aspect_count = 2;
  host.settings.aspect = 9;
  begin();
  frames();
  EXPECT_TRUE(shown("Aspect ratio"));
  EXPECT_EQ(host.settings.aspect, 9);
}

TEST_F(SettingsScreens, RendererPickCopiesItsIdentifier) {
  static const char* const kLabels[] = {"Software", "OpenGL"};
  static const char* const kIds[] = {"software", "opengl"};
  host.info.renderer_offered = 1;
  host.info.renderer_labels = kLabels;
  host.info.renderer_ids = kIds;
  host.info.renderer_count = 2;
  begin();
  frames();
  // The labels and identifiers are parallel lists: entry 1 gives both the stored index 1 and the
  // text "opengl". The text is compared by content, not by address.
  pick("Renderer", "OpenGL");
  EXPECT_EQ(host.settings.renderer, 1);
  EXPECT_STREQ(host.settings.renderer_id, "opengl");
}

TEST_F(SettingsScreens, TextureFiltersStopAtEightAndResolutionsPickByValue) {
  static const char* const kFilters[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11"};
  // These values equal their positions, so picking f5 cannot tell a stored value from a stored
  // index. The resolution list below can: "1080p" is at position 2 and must store 1080.
  static const int32_t kValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  host.info.texture_filter_offered = 1;
  host.info.texture_filter_labels = kFilters;
  host.info.texture_filter_values = kValues;
  host.info.texture_filter_count = 12;
  static const char* const kRes[] = {"Native", "720p", "1080p"};
  static const int32_t kLines[] = {1, 720, 1080};
  host.info.resolution_labels = kRes;
  host.info.resolution_values = kLines;
  host.info.resolution_count = 3;
  begin();
  frames();
  // Opened with press() rather than pick(), so that the list stays open while the eighth entry
  // (f7) and the ninth (f8) are looked for.
  press("Texture filtering");
  frames(2);
  EXPECT_TRUE(shown("f7"));
  EXPECT_FALSE(shown("f8"));
  press("f5");
  EXPECT_EQ(host.settings.texture_filter, 5);
  pick("Internal resolution", "1080p");
  EXPECT_EQ(host.settings.internal_resolution, 1080);
}

TEST_F(SettingsScreens, LocksDisableOnlyTheRowsTheyGovern) {
  host.info.vsync_offered = 1;
  host.info.integer_scale_offered = 1;
  // Both keys are locked in the same way, yet the screens treat them differently: the integer
  // scaling row still toggles, while the V-Sync row refuses to open.
  static const kxl::SurfaceEntry kLocks[] = {{"graphics.vsync", kxl::kVisLocked, nullptr},
                                             {"graphics.integer_scale", kxl::kVisLocked, nullptr}};
  begin();
  app->surface = kxl::Surface(kLocks, 2);
  frames();
  press("Integer scaling");
  EXPECT_EQ(host.settings.integer_scale, 1) << "integer scaling stays editable";
  // An opened list would have registered "Adaptive" within these two frames, as the V-Sync pick in
  // the value rows test relies on, so its absence shows that the click did nothing.
  press("V-Sync");
  frames(2);
  EXPECT_FALSE(shown("Adaptive")) << "a locked combo does not open";
}

TEST_F(SettingsScreens, SmoothMotionMovesUnderPipelineWhenItsOwnKeyIsHidden) {
  host.info.pipeline_offered = 1;
  // Smooth motion's own key is hidden, so the row can appear only through the pipeline block,
  // which the host offers and whose render thread key is shown. Pressed there, it still writes the
  // same frame_generation setting.
  static const kxl::SurfaceEntry kPipeline[] = {{"graphics.render_thread", kxl::kVisShown, nullptr},
                                                {"graphics.frame_generation", kxl::kVisHidden, nullptr}};
  begin();
  app->surface = kxl::Surface(kPipeline, 2);
  frames();
  EXPECT_TRUE(shown("Render thread"));
  ASSERT_TRUE(shown("Smooth motion"));
  press("Smooth motion");
  EXPECT_EQ(host.settings.frame_generation, 1);
}

TEST(SkinPicker, ShowsTheSkinNamedByThePathsLastComponent) {
  // "x" is also the ending of "kx", so matching only the end of the path would confuse the two;
  // the whole last component has to be equal. A trailing slash is ignored, and an unknown name or
  // an empty path falls back to index 0.
  const std::vector<std::string> skins = {"kx", "x"};
  const struct {
    const char* path;
    int shown;
  } cases[] = {{"/assets/skins/kx", 0}, {"/assets/skins/x", 1}, {"/assets/skins/x/", 1},
               {"kx", 0},               {"/assets/skins/zz", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(kxl::skin_shown_index(skins, c.path), c.shown) << c.path;
}

TEST(ModLinks, OnlyWebAddressesReachTheSystem) {
  const struct {
    const char* url;
    bool web;
  } cases[] = {{"https://example.org/mod", true}, {"http://example.org", true}, {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},    {"HTTPS://example.org", false}, {"", false}, {nullptr, false}};
  for (const auto& c : cases) EXPECT_EQ(kxl::web_link(c.url), c.web) << (c.url ? c.url : "(null)");
}

// ---- Controls --------------------------------------------------------------------

TEST_F(SettingsScreens, PlayerButtonsFollowTheHostsCount) {
  which = Screen::Controls;
  host.info.players = 2;
  begin();
  frames();
  EXPECT_TRUE(shown("P2"));
  EXPECT_FALSE(shown("P3"));
  EXPECT_FALSE(shown("Multitap (3-4 players)")) << "multitap needs more than two players";
  // 3 lies past the two players this host has, a value no button on the screen could give. The
  // page must still draw its per-player rows. deadzone_offered is also switched on after begin(),
  // so host.info is read while drawing, not just at the start.
  app->controls_player = 3;
  host.settings.deadzone[1] = 20;
  host.info.deadzone_offered = 1;
  frames();
  EXPECT_TRUE(shown("Stick deadzone"));
}

TEST_F(SettingsScreens, ControllerKindsStoreTheirValueAndDialuxEnablesItsFeature) {
  which = Screen::Controls;
  host.info.players = 1;
  host.info.profile_offered = 1;
  FakeMods::Feature& f = mods.add_feature("kx.compat.dialux-input", "dialux-input", "Input");
  VANTRO_TEXT_SET(f.rec.name, "Dialux input");
  mods.add_package("kx.compat.dialux-input", "1.0");
  host.info.mods = &mods.table;
  begin();
  frames();
  pick("Controller", "Twistar");
  EXPECT_EQ(host.settings.controller_type[0], 1);
  EXPECT_EQ(mods.feature("kx.compat.dialux-input", "dialux-input")->rec.enabled, 0);
  // Twistar and Dialux both leave controller_type at 1; only the enabled mod feature tells them
  // apart. Going on to Digital pad changes the type to 2 but leaves the feature on.
  pick("Controller", "Dialux");
  EXPECT_EQ(host.settings.controller_type[0], 1);
  EXPECT_EQ(mods.feature("kx.compat.dialux-input", "dialux-input")->rec.enabled, 1);
  pick("Controller", "Digital pad");
  EXPECT_EQ(host.settings.controller_type[0], 2);
  EXPECT_EQ(mods.feature("kx.compat.dialux-input", "dialux-input")->rec.enabled, 1) << "never disabled by a pick";
}

TEST_F(SettingsScreens, ClassicLeavesTheSchemeFeatureAsItIsAndModernEnablesIt) {
  which = Screen::Controls;
  FakeMods::Feature& f = mods.add_feature("kx.modern-controls", "modern-controls", "Controls");
  VANTRO_TEXT_SET(f.rec.name, "Modern controls");
  // The scheme already reads "modern" while its feature is off. The screen must therefore look at
  // the enabled flag as well as the value, or it would describe the modern layout here.
  VantroCModOption scheme = FakeMods::option("scheme", "modern", 2);
  scheme.type = VANTRO_MOD_OPTION_CHOICE;
  f.options = {scheme};
  mods.add_package("kx.modern-controls", "1.0");
  host.info.mods = &mods.table;
  begin();
  frames();
  ASSERT_TRUE(shown("Classic"));
  EXPECT_TRUE(shown("The original 1998 button layout.")) << "a disabled feature is not modern";
  // Classic only writes the option's value and leaves the feature off, whereas Modern writes the
  // value and also enables the feature, without which the value would have no effect on the text
  // shown.
  press("Classic");
  EXPECT_EQ(mods.last_value, "classic");
  EXPECT_EQ(mods.feature("kx.modern-controls", "modern-controls")->rec.enabled, 0);
  press("Modern");
  EXPECT_EQ(mods.last_value, "modern");
  EXPECT_EQ(mods.feature("kx.modern-controls", "modern-controls")->rec.enabled, 1);
  frames();
  EXPECT_TRUE(shown("Analog steering and triggers, camera on the right stick."));
}

TEST_F(SettingsScreens, PadTextsSplitAtTheFirstCommaAndCapturesStartWhereTheySay) {
  which = Screen::Controls;
  host.info.players = 4;
  begin();
  app->pads.mapping.sources[0] = " dpup ";
  app->pads.mapping.sources[1] = "dpdown, leftx-";
  app->pads.mapping.sources[2] = "";
  frames();
  // Buttons register under the text before their "##" id.
  EXPECT_TRUE(shown("dpup")) << "trimmed, no comma";
  EXPECT_TRUE(shown("dpdown"));
  EXPECT_TRUE(shown("leftx-"));
  EXPECT_FALSE(shown("dpdown, leftx-"));
  // The two captures treat the selected player differently: the pad sequence starts at player 0
  // and row 0 whatever is selected, while the key capture takes the selected player, 2.
  app->controls_player = 2;
  frames();
  press("Map all gamepad buttons");
  EXPECT_EQ(app->capture.kind, kxl::Capture::Pad);
  EXPECT_TRUE(app->capture.sequence);
  EXPECT_EQ(app->capture.player, 0);
  EXPECT_EQ(app->capture.row, 0);
  // Ends the pad capture by hand, so that the kind and player checked next can come only from the
  // second press.
  app->capture = kxl::Capture{};
  press("Map all keys");
  EXPECT_EQ(app->capture.kind, kxl::Capture::Key);
  EXPECT_EQ(app->capture.player, 2);
}

TEST_F(SettingsScreens, ShortcutRowsStopAtEight) {
  which = Screen::Controls;
  static const char* const kNames[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
  // The seven entries without a value are zero. The array still has ten elements to match
  // assist_count, so reading a default for any offered shortcut stays inside it.
  static const int32_t kDefaults[10] = {1272, 2040, 1528};
  host.info.assist_names = kNames;
  host.info.assist_count = 10;
  host.info.assist_defaults = kDefaults;
  begin();
  frames();
  EXPECT_TRUE(shown("assist:s7"));
  EXPECT_FALSE(shown("assist:s8"));
  press("assist:s1");
  EXPECT_EQ(app->capture.kind, kxl::Capture::Combo);
  EXPECT_EQ(app->capture.row, 1);
}

TEST_F(SettingsScreens, TheTitlesSurfaceHidesControllerAndShortcutBlocks) {
  which = Screen::Controls;
  unsetenv("KXL_SURFACE");
  // The host offers all of these, so a row that is missing below is missing because of the title's
  // surface and not for want of host support.
  host.info.profile_offered = 1;
  host.info.deadzone_offered = 1;
  static const char* const kNames[] = {"Rewind"};
  host.info.assist_names = kNames;
  host.info.assist_count = 1;
  begin();
  frames();
  EXPECT_TRUE(shown("Input device"));
  EXPECT_TRUE(shown("Wheel force feedback (experimental)"));
  EXPECT_TRUE(shown("Map all keys"));
  EXPECT_FALSE(shown("Controller"));
  EXPECT_FALSE(shown("Stick deadzone"));
  EXPECT_FALSE(shown("assist:Rewind"));
}

// ---- Mods ------------------------------------------------------------------------

class ModsScreen : public SettingsScreens {
 protected:
  void SetUp() override {
    SettingsScreens::SetUp();
    which = Screen::Mods;
    host.info.mods = &mods.table;
  }
  // Channel 0 is an ordinary feature, 1 an experimental one and 2 a developer sample. The package
  // is added only if it is not there yet, so several features can share one. The returned
  // reference lets the caller set enabled, options or resources before drawing.
  FakeMods::Feature& feature(const char* package, const char* id, const char* name, int channel = 0) {
    FakeMods::Feature& f = mods.add_feature(package, id, "Visuals", channel);
    VANTRO_TEXT_SET(f.rec.name, name);
    VANTRO_TEXT_SET(f.rec.package_name, package);
    if (!mods.package(package)) mods.add_package(package, "1.0");
    return f;
  }
};

// A stored archive with a manifest at its root.
std::string manifest_zip() {
  // Builds just a zip local file header: 4 signature bytes, 22 zero bytes (method 0 means stored,
  // with sizes of 0), a name length of 0x0d = 13 for "manifest.toml" and an extra length of 0. The
  // explicit count of 4 in the last piece matters, because its literal holds zero bytes at which a
  // plain C string would end.
  std::string zip("PK\3\4", 4);
  zip += std::string(22, '\0');
  zip += std::string("\x0d\x00\x00\x00", 4) + "manifest.toml";
  return zip;
}

TEST_F(ModsScreen, NoProviderOrNoFeatureListingSaysSo) {
  host.info.mods = nullptr;
  begin();
  frames();
  EXPECT_TRUE(shown("This build has no mod support."));
  EXPECT_FALSE(shown("Search mods"));
  host.info.mods = &mods.table;
  // A provider that cannot list features counts as no provider at all, so the same message is
  // expected.
  mods.table.feature_get = nullptr;
  begin();
  frames();
  EXPECT_TRUE(shown("This build has no mod support."));
}

TEST_F(ModsScreen, SearchIgnoresCaseAndExperimentalOffFeaturesHide) {
  unsetenv("KXL_SURFACE");  // the title hides mods.experimental
  feature("kx.wide", "wide", "widescreen");
  feature("kx.fog", "fog", "Fog removal");
  feature("kx.lab", "lab", "Lab build", 1);
  FakeMods::Feature& on = feature("kx.lab2", "lab2", "Lab on", 1);
  on.rec.enabled = 1;
  begin();
  frames();
  EXPECT_TRUE(shown("widescreen"));
  EXPECT_FALSE(shown("Lab build"));
  EXPECT_TRUE(shown("Lab on")) << "an experimental feature that is on stays";
  std::snprintf(app->mods_search, sizeof app->mods_search, "WIDE");
  frames();
  EXPECT_TRUE(shown("widescreen"));
  EXPECT_FALSE(shown("Fog removal"));
}

// The player's Experimental switch lists what the title hides (experimental
// features that are off, and developer samples once the catalogue is
// refreshed), is remembered for the next window, and is not drawn where the
// title shows the capability anyway.
TEST_F(ModsScreen, TheExperimentalSwitchListsHiddenFeaturesAndIsRemembered) {
  unsetenv("KXL_SURFACE");
  feature("kx.wide", "wide", "widescreen");
  feature("kx.lab", "lab", "Lab build", 1);
  feature("dev.sample", "sample", "Developer sample", 2);
  begin();
  frames();
  ASSERT_TRUE(shown("Experimental"));
  EXPECT_FALSE(shown("Lab build"));
  press("Experimental");
  frames();
  EXPECT_TRUE(shown("Lab build"));
  EXPECT_TRUE(shown("Developer sample"));
  EXPECT_TRUE(shown("widescreen"));

  begin();  // the next window
  frames();
  EXPECT_TRUE(shown("Lab build")) << "the switch was not remembered";
  // Switching off has to be remembered just like switching on, which the begin() further down
  // checks.
  press("Experimental");
  frames();
  EXPECT_FALSE(shown("Lab build"));
  EXPECT_FALSE(shown("Developer sample"));
  begin();
  frames();
  EXPECT_FALSE(shown("Lab build"));

  setenv("KXL_SURFACE", "all", 1);  // the title shows mods.experimental
  begin();
  frames();
  // The remembered switch is off at this point, so Lab build is listed because of the surface
  // alone.
  EXPECT_FALSE(shown("Experimental"));
  EXPECT_TRUE(shown("Lab build"));
}

TEST_F(ModsScreen, OptionRowsShowTheirValuesAsTheProviderGivesThem) {
  FakeMods::Feature& f = feature("kx.wide", "wide", "widescreen");
  f.rec.enabled = 1;
  VantroCModOption choice = FakeMods::option("ratio", "nothing", 2);
  choice.type = VANTRO_MOD_OPTION_CHOICE;
  VANTRO_TEXT_SET(choice.label, "Ratio");
  // "x12" is not a whole number although the option is an int from 0 to 40. Its row must still be
  // drawn, without a usable number to show.
  VantroCModOption level = FakeMods::option("level", "x12");
  level.type = VANTRO_MOD_OPTION_INT;
  level.min = 0;
  level.max = 40;
  VANTRO_TEXT_SET(level.label, "Level");
  f.options = {choice, level};
  begin();
  frames();
  ASSERT_TRUE(shown("Ratio"));
  press("Ratio");
  frames(2);
  press("ratio-1");
  EXPECT_EQ(mods.last_value, "ratio-1");
  EXPECT_TRUE(shown("Level"));
}

TEST_F(ModsScreen, InstallNamesTheArchiveAndTurnAllOffCounts) {
  mods.table.archive_patterns = "psxmod;zip";
  for (int i = 0; i < 3; ++i) {
    const std::string id = "kx.f" + std::to_string(i);
    feature(id.c_str(), "f", id.c_str()).rec.enabled = 1;
  }
  begin();
  frames();
  // Under a name written with backslashes (one file name here): the status
  // names what follows the last.
  const std::string archive = dir.write("C:\\mods\\fast.zip", manifest_zip()).string();
  setenv("KXL_PICK", archive.c_str(), 1);
  press("Install mod...");
  frames();
  EXPECT_EQ(mods.installs, 1);
  EXPECT_EQ(app->status, "Installed fast.zip");
  // KXL_PICK is still set, so the second press offers the same archive. This time the provider
  // refuses, and its own error text must end up in the status line.
  mods.install_answer = 0;
  mods.error = "already installed";
  press("Install mod...");
  frames();
  EXPECT_EQ(app->status, "Mod not installed: already installed");

  // Nothing is turned off by this press: it asks first, and "Turn off" confirms. The count in the
  // status is that of the three features enabled above.
  press("Turn all off");
  frames(2);
  press("Turn off");
  EXPECT_EQ(app->status, "3 features turned off");
}

// In a narrow window (the in-game menu in a small game window) the row of
// buttons over the list wraps instead of running past the edge, where Turn
// all off and the Experimental switch could not be reached.
TEST_F(ModsScreen, TheButtonRowWrapsInsideANarrowWindow) {
  unsetenv("KXL_SURFACE");  // the Experimental switch is drawn
  mods.table.archive_patterns = "zip";
  feature("kx.wide", "wide", "widescreen");
  for (float width : {1280.0f, 420.0f}) {
    ImGui::GetIO().DisplaySize = ImVec2(width, 6000);
    begin();
    frames(3);
    // top takes the first label's upper edge, with 0 meaning "not set yet", and bottom ends as the
    // last label's lower edge. Their distance is the height of the whole block, so under 60 pixels
    // is one row and more means it wrapped.
    float top = 0, bottom = 0;
    for (const char* label : {"Search mods", "Install mod...", "Turn all off", "Experimental"}) {
      kxl::ItemRect r;
      ASSERT_TRUE(kxl::script_item(label, &r)) << label;
      EXPECT_LE(r.x1, width) << label << " at " << width;
      if (top == 0) top = r.y0;
      bottom = r.y1;
    }
    if (width > 1000) EXPECT_LT(bottom - top, 60) << "a wide window keeps one row";
    else EXPECT_GT(bottom - top, 60) << "the row wrapped";
  }
  // The App from the 420 pixel pass is still current, so this click proves that the wrapped button
  // can be reached and works.
  press("Turn all off");
  frames(2);
  EXPECT_TRUE(shown("Turn off"));
}

// In a small game window the menu is drawn at the window's height over 720
// (a third at 240 lines high): the screens' own pixel sizes shrink with the
// UI, so a feature's switch fits its row and leaves its name the room, and
// no row of any screen runs past the right edge.
TEST_F(ModsScreen, ASmallWindowShrinksEveryScreensRowsWithTheUi) {
  const float scale = 240.0f / 720, width = 270;
  offer_presets(3);
  static const char* const kNames[] = {"Rewind", "Save state menu"};
  static const int32_t kDefaults[2] = {1272, 2040};
  host.info.assist_names = kNames;
  host.info.assist_count = 2;
  host.info.assist_defaults = kDefaults;
  host.info.players = 4;
  feature("kx.rotary", "rotary", "Rotary pad on port 1");
  feature("kx.look", "look", "Look-around camera");
  // Theme sizes and text size are scaled separately; both need the same 240 / 720 = 1/3, or the
  // text would outgrow rows that had shrunk.
  kxl::apply_theme(kxl::active_title(), scale);
  ImGui::GetIO().FontGlobalScale = scale;
  ImGui::GetIO().DisplaySize = ImVec2(width, 6000);
  for (Screen screen : {Screen::Graphics, Screen::Controls, Screen::Mods}) {
    which = screen;
    begin();
    frames(3);
    // Goes through all labels the screen registered, so a newly added row is checked without being
    // named here. The half pixel allows for rounding.
    for (const std::string& label : kxl::script_item_labels()) {
      kxl::ItemRect r;
      ASSERT_TRUE(kxl::script_item(label, &r));
      EXPECT_LE(r.x1, width + 0.5f) << label << " on screen " << int(screen);
    }
  }
  // The loop ended on Mods, so these rectangles come from that screen. The switch registers under
  // "mod:" plus the feature's name, apart from the name's own item.
  kxl::ItemRect row, toggle;
  ASSERT_TRUE(kxl::script_item("Rotary pad on port 1", &row));
  ASSERT_TRUE(kxl::script_item("mod:Rotary pad on port 1", &toggle));
  EXPECT_LE(toggle.y1 - toggle.y0, kxl::theme()->row_height) << "the switch fits its row";
  EXPECT_GE(toggle.y0, row.y0);
  EXPECT_LE(toggle.y1, row.y1);
  EXPECT_GE(toggle.x0, row.x1) << "the switch beside the name";
  EXPECT_GT(row.x1 - row.x0, 4 * (toggle.x1 - toggle.x0)) << "the name's room";
}

// The title boots straight into the game, so its menu installs too; what it
// installs joins at the next start. The view switch stays outside.
TEST_F(ModsScreen, TheInGameMenuInstallsButHasNoViewButton) {
  feature("kx.wide", "wide", "widescreen");
  mods.packages[0].versions = {VantroCModVersion{"1.0", 1, 0}, VantroCModVersion{"1.1", 0, 1}};
  begin();
  frames();
  EXPECT_TRUE(shown("Install mod..."));
  EXPECT_TRUE(shown("Packages"));
  // The same App changes into the in-game menu without a new begin(), so the missing Packages
  // button and the restart note in the status depend on mode alone.
  app->mode = 1;
  frames();
  EXPECT_TRUE(shown("Install mod..."));
  EXPECT_FALSE(shown("Packages"));
  EXPECT_TRUE(shown("Turn all off"));
  const std::string archive = dir.write("fast.zip", manifest_zip()).string();
  setenv("KXL_PICK", archive.c_str(), 1);
  press("Install mod...");
  frames();
  EXPECT_EQ(mods.installs, 1);
  EXPECT_EQ(app->status, "Installed fast.zip (applies after restart)");
}

TEST_F(ModsScreen, AResourcePickFollowsItsFeatureThroughARefresh) {
  FakeMods::Feature& f = feature("kx.tex", "tex", "Textures");
  VantroCModResource r;
  // A C struct has no default values; zeroing it makes the text fields that are not set here empty
  // strings.
  std::memset(&r, 0, sizeof r);
  VANTRO_TEXT_SET(r.id, "pack");
  f.resources = {r};
  begin();
  frames();
  {
    // Stores a finished file pick under the App's mutex, the way an asynchronous result would
    // arrive. The braces release the lock before frames() runs, because a std::mutex must not be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lock(app->async_mutex);
    app->mods_picked_resource = kxl::App::ResourcePick{true, "kx.tex", "tex", "pack", "/packs/hd"};
  }
  // A feature ahead of it appears: its index moves.
  feature("kx.aaa", "a", "Another");
  // kx.tex moves from index 0 to index 1 between the pick and its use. The pick carries package,
  // feature and resource ids, so the path must still reach kx.tex; a remembered index would now
  // point at kx.aaa.
  std::swap(mods.features[0], mods.features[1]);
  app->mods.refresh(true);
  frames(1);
  EXPECT_EQ(mods.last_value, "/packs/hd");
}

}  // namespace
