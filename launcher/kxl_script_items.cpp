// The item registry (see kxl_script.h). Two label maps swap at each frame
// start, so a frame's look-ups never see a half-drawn frame. The wrappers
// register only what the library did not clip away, as its own item hooks
// would; script_mark registers whatever it is given, since its callers mark
// rows that a search may still have to scroll to.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "launcher/kxl_script.h"

namespace kxl {
namespace {

using LabelMap = std::map<std::string, ItemRect, std::less<>>;
using IdMap = std::unordered_map<ImGuiID, ItemRect>;

LabelMap s_labels, s_prev_labels;
IdMap s_ids, s_prev_ids;
std::string s_scroll_target;

// Labels of combos whose popup is open, registered at end_combo.
constexpr int kComboDepth = 8;
const char* s_open_combos[kComboDepth];
int s_combo_depth = 0;

bool hooks_on() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  return g && g->TestEngineHookItems;
}

std::string_view visible_part(const char* label) {
  if (!label) return {};
  std::string_view v(label);
  const size_t cut = v.find("##");
  return cut == std::string_view::npos ? v : v.substr(0, cut);
}

// Scrolls the nearest vertically scrollable window around the item so the
// item's middle sits at the window's middle.
void scroll_into_view(const ItemRect& r) {
  ImGuiWindow* w = ImGui::GetCurrentContext()->CurrentWindow;
  while (w && !(w->ScrollMax.y > 0 || w->Scroll.y > 0)) w = w->ParentWindow;
  if (w) ImGui::SetScrollFromPosY(w, (r.y0 + r.y1) * 0.5f - w->Pos.y, 0.5f);
}

void register_last(const char* label) {
  const ImGuiLastItemData& item = ImGui::GetCurrentContext()->LastItemData;
  const ItemRect r{item.Rect.Min.x, item.Rect.Min.y, item.Rect.Max.x, item.Rect.Max.y};
  if (item.ID) s_ids[item.ID] = r;
  const std::string_view name = visible_part(label);
  if (name.empty() || s_labels.find(name) != s_labels.end()) return;
  s_labels.emplace(std::string(name), r);
  if (!s_scroll_target.empty() && s_scroll_target == name) {
    scroll_into_view(r);
    s_scroll_target.clear();
  }
}

// What a wrapper registers: the last item, when it was not clipped.
void mark_drawn(const char* label) {
  if (hooks_on() && ImGui::IsItemVisible()) register_last(label);
}

}  // namespace

void script_frame_begin() {
  s_prev_labels.swap(s_labels);
  s_labels.clear();
  s_prev_ids.swap(s_ids);
  s_ids.clear();
}

void script_items_enable(bool on) {
  if (ImGuiContext* g = ImGui::GetCurrentContext()) g->TestEngineHookItems = on;
}

void script_mark(const char* label) {
  if (hooks_on()) register_last(label);
}

// '*' stands for any run of bytes (none included); every other byte for
// itself. Greedy with one backtrack point, so no pattern costs more than
// the product of the two lengths.
bool wildcard_match(std::string_view pat, std::string_view s) {
  size_t p = 0, i = 0, star = std::string_view::npos, from = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      from = i;
    } else if (p < pat.size() && pat[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++from;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool script_item(std::string_view label, ItemRect* out) {
  auto it = s_prev_labels.find(label);
  if (it == s_prev_labels.end() && label.find('*') != std::string_view::npos)
    it = std::find_if(s_prev_labels.begin(), s_prev_labels.end(),
                      [&](const auto& item) { return wildcard_match(label, item.first); });
  if (it == s_prev_labels.end()) return false;
  if (out) *out = it->second;
  return true;
}

bool script_item_by_id(ImGuiID id, ItemRect* out) {
  auto it = s_prev_ids.find(id);
  if (it == s_prev_ids.end()) return false;
  if (out) *out = it->second;
  return true;
}

std::vector<std::string> script_item_labels() {
  std::vector<std::string> names;
  names.reserve(s_prev_labels.size());
  for (const auto& [name, rect] : s_prev_labels) names.push_back(name);
  return names;
}

void script_set_scroll_target(std::string_view label) { s_scroll_target.assign(label); }

bool button(const char* label, const ImVec2& size) {
  const bool pressed = ImGui::Button(label, size);
  mark_drawn(label);
  return pressed;
}

bool small_button(const char* label) {
  const bool pressed = ImGui::SmallButton(label);
  mark_drawn(label);
  return pressed;
}

bool selectable(const char* label, bool selected, ImGuiSelectableFlags flags, const ImVec2& size) {
  const bool pressed = ImGui::Selectable(label, selected, flags, size);
  mark_drawn(label);
  return pressed;
}

bool checkbox(const char* label, bool* value) {
  const bool pressed = ImGui::Checkbox(label, value);
  mark_drawn(label);
  return pressed;
}

bool radio_button(const char* label, bool active) {
  const bool pressed = ImGui::RadioButton(label, active);
  mark_drawn(label);
  return pressed;
}

bool input_text(const char* label, char* buf, size_t size, ImGuiInputTextFlags flags) {
  const bool changed = ImGui::InputText(label, buf, size, flags);
  mark_drawn(label);
  return changed;
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
  if (!ImGui::BeginCombo(label, preview, flags)) {
    mark_drawn(label);
    return false;
  }
  // The popup is the last item now; the combo's own box comes back when
  // the popup ends.
  if (s_combo_depth < kComboDepth) s_open_combos[s_combo_depth] = label;
  ++s_combo_depth;
  return true;
}

void end_combo() {
  ImGui::EndCombo();
  if (s_combo_depth <= 0) return;
  --s_combo_depth;
  if (s_combo_depth < kComboDepth) mark_drawn(s_open_combos[s_combo_depth]);
}

bool collapsing_header(const char* label, ImGuiTreeNodeFlags flags) {
  const bool open = ImGui::CollapsingHeader(label, flags);
  mark_drawn(label);
  return open;
}

bool menu_item(const char* label, const char* shortcut, bool selected, bool enabled) {
  const bool pressed = ImGui::MenuItem(label, shortcut, selected, enabled);
  mark_drawn(label);
  return pressed;
}

}  // namespace kxl

bool kxl_script_items_has(const char* name) {
  return name && kxl::s_labels.find(std::string_view(name)) != kxl::s_labels.end();
}
