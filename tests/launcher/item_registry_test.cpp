// The item registry that scripts and tests find controls through: which
// labels register and under what name, which frame a look-up reads,
// clipping, the switch, and the scroll target.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "launcher/kxl_script.h"
#include "launcher/kxl_widgets.h"
#include "tests/launcher/ui_fixture.h"

namespace {

using ui_test::window_named;

// Draws widgets in the frames of a bare UI and then asks the item registry about them by label or
// id. The look-ups come in two kinds: script_item() reads the frame before the current one, while
// kxl_script_items_has() reads the frame just drawn. Tests that need a rectangle therefore draw
// the same content twice first. The scroll tests set a target by label, let further frames use it
// up, and then check the list's scroll position.
class Registry : public ui_test::BareUi {};

TEST_F(Registry, VisibleLabelsFirstComeFirstKept) {
  ImGuiID save_id = 0;
  auto draw = [&] {
    kxl::button("##hidden");
    kxl::button("###also hidden");
    kxl::button("Save##first");
    // Has to be read straight after the first "Save" button, because it returns the id of the last
    // item drawn.
    save_id = ImGui::GetItemID();
    kxl::button("Save##second");
    kxl::selectable("Other");
  };
  frame(draw);
  frame(draw);
  // Labels register under their visible part, the text before "##". A label without one is left
  // out, and the second "Save" adds no entry.
  EXPECT_EQ(kxl::script_item_labels(), (std::vector<std::string>{"Other", "Save"}));
  kxl::ItemRect save, by_id;
  ASSERT_TRUE(kxl::script_item("Save", &save));
  ASSERT_TRUE(kxl::script_item_by_id(save_id, &by_id));
  EXPECT_EQ(save.y0, by_id.y0);  // the first "Save", not the second
  // The full label with its "##" suffix does not match, and the rectangle may be null when only
  // presence matters.
  EXPECT_FALSE(kxl::script_item("Save##first", nullptr));
  EXPECT_FALSE(kxl::script_item("", nullptr));
  EXPECT_TRUE(kxl_script_items_has("Other"));
  EXPECT_FALSE(kxl_script_items_has("##hidden"));
  EXPECT_FALSE(kxl_script_items_has(nullptr));
}

TEST_F(Registry, LookupsReadTheFrameBeforeTheCurrentOne) {
  frame([] { kxl::button("One"); });
  frame([] { kxl::button("Two"); });
  EXPECT_TRUE(kxl::script_item("One", nullptr));
  EXPECT_FALSE(kxl::script_item("Two", nullptr));
  EXPECT_TRUE(kxl_script_items_has("Two"));  // the frame just drawn
  EXPECT_FALSE(kxl_script_items_has("One"));
}

TEST_F(Registry, NothingRegistersWhileSwitchedOff) {
  auto draw = [] {
    kxl::script_items_enable(false);
    kxl::button("Quiet");
    int on = 0;
    // A row_toggle registers even when it is clipped, so the switch has to stop this path as well
    // as the button's.
    kxl::row_toggle("Marked", &on);
  };
  frame(draw);
  EXPECT_FALSE(kxl_script_items_has("Quiet"));
  EXPECT_FALSE(kxl_script_items_has("Marked"));
}

TEST_F(Registry, ClippedControlsStayOutButMarkedRowsRegister) {
  int values[30] = {};
  frame([&] {
    ImGui::BeginChild("##list", ImVec2(400, 120));
    for (int i = 0; i < 30; ++i) {
      const std::string n = std::to_string(i);
      kxl::button(("Button " + n).c_str());
      kxl::row_toggle(("Row " + n).c_str(), &values[i]);
    }
    ImGui::EndChild();
  });
  EXPECT_TRUE(kxl_script_items_has("Button 0"));
  EXPECT_FALSE(kxl_script_items_has("Button 29"));  // below the list's edge
  // Rows register outside the visible area too, which is what lets a script find a row and scroll
  // to it.
  EXPECT_TRUE(kxl_script_items_has("Row 29"));
}

TEST_F(Registry, ScrollTargetCentresItsItemInAScrolledChild) {
  int values[60] = {};
  ImGuiWindow* list = nullptr;
  auto draw = [&] {
    ImGui::BeginChild("##list", ImVec2(500, 300));
    list = ImGui::GetCurrentWindow();
    for (int i = 0; i < 60; ++i) kxl::row_toggle(("Row " + std::to_string(i)).c_str(), &values[i]);
    ImGui::EndChild();
  };
  frame(draw);
  frame(draw);
  kxl::ItemRect r;
  ASSERT_TRUE(kxl::script_item("Row 40", &r));
  const float middle = list->Pos.y + list->Size.y / 2;
  EXPECT_GT(r.y0, list->Pos.y + list->Size.y);  // out of view
  kxl::script_set_scroll_target("Row 40");
  // Takes several frames, because ImGui applies a scroll request when the window next begins and
  // script_item() reads one frame back.
  for (int i = 0; i < 3; ++i) frame(draw);
  ASSERT_TRUE(kxl::script_item("Row 40", &r));
  EXPECT_NEAR(r.centre().y, middle, 1.0f);
  EXPECT_GT(list->Scroll.y, 0);

  // The target is used up: moving the list away does not bring it back.
  ImGui::SetScrollY(list, 0);
  // Gives a target that was still pending the same three frames that moved the list before.
  for (int i = 0; i < 3; ++i) frame(draw);
  EXPECT_EQ(list->Scroll.y, 0);
}

TEST_F(Registry, ScrollTargetWithNothingToScrollIsDropped) {
  int on = 0;
  kxl::script_set_scroll_target("Alone");
  frame([&] { kxl::row_toggle("Alone", &on); });  // nothing scrolls: dropped
  int values[60] = {};
  ImGuiWindow* list = nullptr;
  auto draw = [&] {
    ImGui::BeginChild("##list", ImVec2(500, 300));
    list = ImGui::GetCurrentWindow();
    // Row 50 takes the label of the dropped target and lies below the visible part. If the target
    // were still pending, drawing this row would scroll the list away from 0.
    for (int i = 0; i < 60; ++i) kxl::row_toggle(i == 50 ? "Alone" : ("Row " + std::to_string(i)).c_str(), &values[i]);
    ImGui::EndChild();
  };
  for (int i = 0; i < 4; ++i) frame(draw);
  EXPECT_EQ(list->Scroll.y, 0);
}

}  // namespace
