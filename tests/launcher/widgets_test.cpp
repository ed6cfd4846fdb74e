// The launcher's widgets and theme, on a UI context without a window: what
// they draw (compared vertex for vertex where two inputs must look alike),
// what they register, how they answer clicks, the style the theme writes,
// and texts that look like format strings.
#include <gtest/gtest.h>

#include <string>

#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_title.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"
#include "tests/launcher/ui_fixture.h"
#include "tests/scratch_dir.h"

namespace {

using ui_test::has_colour;
using ui_test::same_vertices;
using ui_test::vertices;
using ui_test::window_named;

// Shared base for the tests below. Both helpers take a callable and run it as the screen's
// contents: one returns the vertices of a single frame, for comparing pictures, the other a
// widget's rectangle, for aiming clicks.
class Widgets : public ui_test::BareUi {
 protected:
  // The skin and the language are reached through free functions and outlive a test, so whatever
  // one test loads is dropped here, before the base class tears down, or the next test would draw
  // with it.
  void TearDown() override {
    kxl::skin().unload();
    kxl::load_language("", "");
    BareUi::TearDown();
  }
  // The screen's vertices after drawing `draw` once.
  template <class F>
  std::vector<ImDrawVert> drawn(F&& draw) {
    frame(draw);
    return vertices(window_named("##screen"));
  }
  // The previous frame's rectangle of `label` (two frames drawn).
  template <class F>
  kxl::ItemRect item(const char* label, F&& draw) {
    frame(draw);
    frame(draw);
    kxl::ItemRect r;
    // EXPECT, not ASSERT, because gtest's fatal checks need a void function. A label that was not
    // found fails the test and still returns the default rectangle.
    EXPECT_TRUE(kxl::script_item(label, &r)) << label;
    return r;
  }
};

const char* const kQuality[] = {"Low", "Medium", "High"};

TEST_F(Widgets, ComboOutOfRangeShowsTheFirstItemUntilOneIsPicked) {
  // `v` is a by-value copy, so each picture starts from exactly the index given and leaves nothing
  // behind for the next.
  auto combo_at = [&](int v) { return drawn([&] { kxl::row_combo("Quality", &v, kQuality, 3); }); };
  EXPECT_TRUE(same_vertices(combo_at(7), combo_at(0)));
  // The counterpart to the line above: index 1 must look different, which proves the comparison
  // can tell two previews apart.
  EXPECT_FALSE(same_vertices(combo_at(7), combo_at(1)));

  int value = 7;
  int picks = 0;
  auto draw = [&] { picks += kxl::row_combo("Quality", &value, kQuality, 3); };
  const kxl::ItemRect box = item("Quality", draw);
  click(box.centre(), draw);  // opens the list
  // Opening the list must not correct the stored 7. Only a pick writes the value, here index 1 for
  // "Medium".
  EXPECT_EQ(value, 7);
  EXPECT_EQ(picks, 0);
  const kxl::ItemRect medium = item("Medium", draw);
  click(medium.centre(), draw);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(picks, 1);
}

TEST_F(Widgets, ComboWithoutItemsPreviewsNothingAndNeverPicks) {
  const char* const blank[] = {""};
  int none = 3, zero = 0;
  // A null list with a count of 0 must look like a list whose one entry is blank, even though the
  // stored index is 3.
  EXPECT_TRUE(same_vertices(drawn([&] { kxl::row_combo("Disc", &none, nullptr, 0); }),
                            drawn([&] { kxl::row_combo("Disc", &zero, blank, 1); })));
  int picks = 0;
  auto draw = [&] { picks += kxl::row_combo("Disc", &none, nullptr, 0); };
  const kxl::ItemRect box = item("Disc", draw);
  click(box.centre(), draw);
  frame(draw);
  frame(draw);
  EXPECT_EQ(window_named("##Combo_"), nullptr);  // opened and closed at once
  EXPECT_EQ(picks, 0);
  EXPECT_EQ(none, 3);
}

// Regions of 600 and 700 pixels give 48 percent, 288 and 336. At 1000 the share would be 480, so
// the limit of 380 applies.
TEST_F(Widgets, ControlColumnIsAShareOfTheRegionUpTo380Pixels) {
  const struct {
    float region, column;
  } cases[] = {{600, 288}, {1000, 380}, {700, 336}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    // Filled in while drawing, because the child window is current only between BeginChild and
    // EndChild. Its position is needed after the frames to check the right edge.
    ImGuiWindow* region = nullptr;
    int v = 0;
    const kxl::ItemRect r = item("Mode", [&] {
      ImGui::BeginChild("##region", ImVec2(c.region, 400));
      region = ImGui::GetCurrentWindow();
      kxl::row_combo("Mode", &v, kQuality, 3);
      ImGui::EndChild();
    });
    EXPECT_FLOAT_EQ(r.x1 - r.x0, c.column);
    EXPECT_FLOAT_EQ(r.x1, region->Pos.x + c.region);  // ends at the region's right edge
  }
}

// Starts from 5 to show that on means non-zero. The first click stores 0 and the second stores 1,
// so the old 5 does not come back.
TEST_F(Widgets, ToggleDrawsAnyNonZeroValueAsOnAndClickStoresZero) {
  const kxl::Theme& t = *kxl::theme();
  int value = 5;
  int clicks = 0;
  auto draw = [&] { clicks += kxl::row_toggle("Sound", &value); };
  const auto on = drawn(draw);
  EXPECT_TRUE(has_colour(on, t.accent));
  EXPECT_FALSE(has_colour(on, t.surface_hi));
  click(item("Sound", draw).centre(), draw);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(value, 0);
  const auto off = drawn(draw);
  EXPECT_TRUE(has_colour(off, t.surface_hi));
  EXPECT_FALSE(has_colour(off, t.accent));
  click(item("Sound", draw).centre(), draw);
  EXPECT_EQ(value, 1);
}

TEST_F(Widgets, SliderClampsAndReportsChanges) {
  int value = 50;
  bool changed = false;
  // The slider call stands left of `||` so that it runs in each frame. With `changed` first, the
  // slider would no longer be drawn once it had reported a change.
  auto draw = [&] { changed = kxl::row_slider("Volume", &value, 0, 100, "%d%%") || changed; };
  const kxl::ItemRect r = item("Volume", draw);
  // One pixel inside the right edge, so the click still hits the row. The value must come out as
  // exactly 100, the top of the range.
  click(ImVec2(r.x1 - 1, r.centre().y), draw);
  EXPECT_TRUE(changed);
  EXPECT_EQ(value, 100);
}

TEST_F(Widgets, SectionUpperCasesAsciiLettersOnly) {
  auto heading = [&](const char* title) { return drawn([&] { kxl::section(title); }); };
  heading("");  // the heading size's first use bakes it; compare exact bakes
  // "résumé straße": é and ß are two bytes each and keep their case.
  const char* lower = "r\xC3\xA9sum\xC3\xA9 stra\xC3\x9F" "e";
  // The literal is split before the last letter because E is also a hex digit, and "\x9FE" would
  // be read as one escape.
  EXPECT_TRUE(same_vertices(heading(lower), heading("R\xC3\xA9SUM\xC3\xA9 STRA\xC3\x9F" "E")));
  EXPECT_FALSE(same_vertices(heading(lower), heading("R\xC3\x89SUM\xC3\x89 STRA\xC3\x9F" "E")));
  // 600 letters check that a long title is upper-cased to its end, not just in its first part.
  std::string longer(600, 'a');
  EXPECT_TRUE(same_vertices(heading(longer.c_str()), heading(std::string(600, 'A').c_str())));
}

TEST_F(Widgets, ScreenTitleOpensOneBodyPerFrame) {
  frame([&] {
    ImGuiWindow* screen = ImGui::GetCurrentWindow();
    kxl::screen_title("Graphics", "Picture and speed");
    ImGuiWindow* body = ImGui::GetCurrentWindow();
    EXPECT_NE(body, screen);
    EXPECT_EQ(body->ParentWindow, screen);
    // NavFlattened lets keyboard and gamepad navigation cross between the child and its parent as
    // if they were one window.
    EXPECT_TRUE(body->Flags & ImGuiWindowFlags_NavFlattened);
    kxl::screen_title("Graphics again", nullptr);  // drawn inside the open body
    EXPECT_EQ(ImGui::GetCurrentWindow(), body);
    kxl::screen_body_end();
    EXPECT_EQ(ImGui::GetCurrentWindow(), screen);
    kxl::screen_body_end();  // nothing open: nothing happens
    EXPECT_EQ(ImGui::GetCurrentWindow(), screen);
  });
}

TEST_F(Widgets, SkinSpacingAndSubtitleUnderTheTitle) {
  ScratchDir dir;
  dir.write("s/skin.json", R"({"name": "t", "metrics": {"heading_gap@Disc setup": 10, "subtitle": 0}})");
  // Where the body starts under a title: the cursor after screen_title.
  auto body_top = [&](const char* title, const char* subtitle) {
    float y = 0;
    frame([&] {
      kxl::screen_title(title, subtitle);
      // Read before the body is closed, since afterwards the cursor would be that of the enclosing
      // screen.
      y = ImGui::GetCursorScreenPos().y;
      kxl::screen_body_end();
    });
    return y;
  };
  // Measured before the skin is loaded, as the later steps change the layout for the rest of the
  // test.
  const float plain_with = body_top("Play", "A subtitle"), plain_without = body_top("Play", nullptr);
  EXPECT_GT(plain_with, plain_without);  // no skin: the subtitle takes room

  std::string err;
  ASSERT_TRUE(kxl::skin().load(dir.root() / "s", &err)) << err;
  kxl::skin().begin_frame(1920, 1080, "Disc setup", 0);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Both titles are measured with the same skin, so only the gap set for "Disc setup" separates
  // them. The 10 in the file becomes 15 at 1920x1080, and one more item spacing is added.
  EXPECT_FLOAT_EQ(body_top("Disc setup", nullptr) - body_top("Play", nullptr), 15 + spacing);
  EXPECT_FLOAT_EQ(body_top("Play", "A subtitle"), body_top("Play", nullptr));  // "subtitle": 0 hides it
}

TEST_F(Widgets, PatternsOfFileDialogs) {
  const struct {
    std::vector<const char*> patterns;
    const char* want;
  } cases[] = {
      {{"*.cue", "*.bin"}, "cue;bin"},
      {{"*"}, "all"},
      {{"*.*"}, "all"},
      {{"*.iso", "*.*"}, "iso"},
      {{"Setup.EXE"}, "EXE"},
      {{"noext"}, "noext"},
      {{"trailing.", nullptr, ""}, "all"},
      {{}, "all"},
  };
  // A wildcard beside a real extension is dropped, so "*.iso" with "*.*" gives "iso". Null, empty
  // and dot-ended entries add nothing, and a list with nothing left gives the fallback "all".
  // Letter case is kept.
  for (const auto& c : cases) EXPECT_EQ(kxl::patterns_of(c.patterns.data(), int(c.patterns.size()), "all"), c.want);
  // A null array must not be read whatever the count says, and a negative count is taken as no
  // patterns.
  EXPECT_EQ(kxl::patterns_of(nullptr, 3, "all"), "all");
  const char* one[] = {"*.chd"};
  EXPECT_EQ(kxl::patterns_of(one, -1, "all"), "all");
}

TEST_F(Widgets, ThemeAtScaleTwo) {
  const kxl::TitleLayer& title = kxl::active_title();
  kxl::apply_theme(title, 2.0f);
  // `s` and `t` are references to the live style and theme, so the checks after the second
  // apply_theme see the new values through them.
  const ImGuiStyle& s = ImGui::GetStyle();
  const kxl::Theme& t = *kxl::theme();
  EXPECT_EQ(s.FramePadding.x, 28);
  EXPECT_EQ(s.FramePadding.y, 20);
  EXPECT_EQ(s.ItemSpacing.x, 24);
  EXPECT_EQ(s.ItemSpacing.y, 20);
  EXPECT_EQ(s.WindowPadding.x, 48);
  // `t.radius` stays unscaled and is doubled here, while `t.row_height` already contains the
  // scale.
  EXPECT_EQ(s.ChildRounding, 2 * t.radius);
  EXPECT_EQ(t.row_height, 88);
  EXPECT_EQ(s.DisabledAlpha, 0.6f);  // the library's default, kept
  // Adds a half before truncating, so a channel stored a hair below 12/255 still reads as 12 and
  // not 11.
  auto byte = [](float c) { return int(c * 255.0f + 0.5f); };
  EXPECT_EQ(byte(t.accent.x), title.accent[0]);
  EXPECT_EQ(byte(t.accent2.z), title.accent2[2]);
  EXPECT_EQ(byte(s.Colors[ImGuiCol_WindowBg].y), 12);
  EXPECT_EQ(byte(s.Colors[ImGuiCol_FrameBgHovered].z), 74);
  EXPECT_EQ(s.Colors[ImGuiCol_NavHighlight].x, t.accent.x);
  EXPECT_EQ(s.Colors[ImGuiCol_TextSelectedBg].w, 0.35f);
  EXPECT_EQ(s.Colors[ImGuiCol_ScrollbarBg].w, 0.0f);
  EXPECT_EQ(s.Colors[ImGuiCol_ModalWindowDimBg].w, 0.6f);
  // Going back to scale 1 must give 14 and 44 again. Sizes are worked out from the base values,
  // not multiplied onto those of the previous call.
  kxl::apply_theme(title, 1.0f);
  EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 14);
  EXPECT_EQ(t.row_height, 44);
}

TEST_F(Widgets, TranslatedTextsAreNeverFormats) {
  ScratchDir assets;
  // Used as a printf format, these texts would read missing arguments, and %n would even write
  // through one.
  assets.write("i18n/xx.json", R"({"Graphics": "%s%n", "Details": "%n%n%s", "Low": "%p%s%n"})");
  kxl::load_language(assets.root().string(), "xx");
  using kxl::tr;
  // Stops the test if the translation is not in use, since the English texts would pass the rest
  // without proving anything.
  ASSERT_STREQ(tr("Graphics"), "%s%n");
  const char* items[] = {tr("Low")};
  int v = 0, on = 1, level = 3;
  auto draw = [&] {
    kxl::help_marker(tr("Details"));  // first, under the pointer
    kxl::screen_title(tr("Graphics"), tr("Details"));
    kxl::section(tr("Graphics"));
    kxl::row_combo(tr("Graphics"), &v, items, 1, tr("Details"));
    kxl::row_toggle(tr("Details"), &on, tr("Details"));
    kxl::row_slider(tr("Low"), &level, 0, 5, "%d", tr("Details"));
    kxl::row_text(tr("Graphics"), tr("Details"), kxl::theme()->text_dim);
    kxl::big_button(tr("Low"));
    kxl::chip(tr("Graphics"), kxl::theme()->accent);
    kxl::screen_body_end();
  };
  // Puts the pointer over the help marker, so that its tooltip, another path the text takes, is
  // drawn too. The last check confirms that it opened.
  ImGui::GetIO().MousePos = ImVec2(30, 30);
  frame(draw);
  frame(draw);
  // Each label must be registered character for character. A null rectangle asks only whether the
  // item exists.
  for (const char* label : {"%s%n", "%n%n%s", "%p%s%n"}) EXPECT_TRUE(kxl::script_item(label, nullptr)) << label;
  EXPECT_NE(window_named("##Tooltip_"), nullptr);
}

}  // namespace
