// The launcher's widgets (see kxl_widgets.h). A row is a label at the left
// and a control column min(0.48 x the available width, 380) pixels wide
// placed with the library's same-line offset, which ends it at the right
// edge of a padding-free region such as the screen body. Heading sizes go
// through the font families (kxl_fonts.h), since this library bakes fonts
// at fixed sizes.
#include "launcher/kxl_widgets.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "launcher/kxl_fonts.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"

namespace kxl {
namespace {

// The share and the cap meet at about 792 pixels of available width: a 600-pixel region gives a
// 288-pixel column, an 800-pixel one is held at 380.
constexpr float kControlShare = 0.48f;
constexpr float kControlMax = 380;
constexpr float kTooltipEms = 28;

// Set from the moment screen_title opens the body child until screen_body_end closes it. It
// outlives the frame, so each frame that draws a title has to reach screen_body_end; otherwise the
// next title would open no body.
bool g_title_body_open = false;

ImU32 u32(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }
ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// Up to the hidden part of a label ("##" and after).
const char* shown_end(const char* label) {
  // "Play##2" shows as "Play"; a label without "##" is shown up to its terminator.
  const char* cut = std::strstr(label, "##");
  return cut ? cut : label + std::strlen(label);
}

// The last item's tooltip: `text` wrapped at 28 times the font size.
void item_tooltip(const char* text) {
  // Asks about the item submitted last, so the call must directly follow the item it explains.
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * kTooltipEms);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// The skin's palette has `name` for the current screen or in general.
bool skin_defines(std::string_view name) {
  const Skin& s = skin();
  if (!s.loaded) return false;
  const ScreenKey key(name, s.screen);
  return s.model.palette.find(key.view()) != s.model.palette.end() ||
         s.model.palette.find(name) != s.model.palette.end();
}

// Pushes the skin's control text colour when it has one; true when pushed.
bool push_control_text() {
  if (!skin_defines("control_text")) return false;
  const ImVec4& t = theme()->text;
  ImGui::PushStyleColor(ImGuiCol_Text, to_im(skin().color("control_text", Color{t.x, t.y, t.z, t.w})));
  return true;
}

// The label at the left; returns the control column's width, which the
// next item takes.
float label_column(const char* label) {
  // The whole width available at the row's start, taken before anything is placed on the line;
  // place_control cuts the control's share from it.
  const float w0 = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label, shown_end(label));
  return w0;
}

// Continues the label's line with the control ending w0 from the line's start: w0 = 1000 gives a
// width of 380 at offset 620, w0 = 500 gives 240 at 260. The width set here applies to the next
// item only, so nothing may come between this call and the control.
float place_control(float w0) {
  const float w = std::min(kControlShare * w0, kControlMax);
  ImGui::SameLine(w0 - w);
  ImGui::SetNextItemWidth(w);
  return w;
}

// The return value is the control column's width, which row_toggle needs to push its narrower
// switch to the right edge.
float row_begin(const char* label, const char* help) {
  const float w0 = label_column(label);
  if (help) {
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    item_tooltip(help);
  }
  return place_control(w0);
}

// A null list or a null entry reads as empty text.
const char* item_text(const char* const* items, int i) { return items && items[i] ? items[i] : ""; }

}  // namespace

bool row_combo(const char* label, int* value, const char* const* items, int count, const char* help) {
  // The scope keeps the fixed "##c" of one row apart from that of the next.
  ImGui::PushID(label);
  row_begin(label, help);
  const int shown = *value >= 0 && *value < count ? *value : 0;
  // Stays pushed until the list is closed, so the preview and the entries share the skin's colour.
  const bool tinted = push_control_text();
  bool picked = false;
  if (begin_combo("##c", count > 0 ? item_text(items, shown) : "")) {
    // An empty list has nothing to pick, so its popup is closed in the frame it opens.
    if (count <= 0) ImGui::CloseCurrentPopup();
    for (int i = 0; i < count; ++i) {
      // Scoped by index, so entries with equal texts remain separate items.
      ImGui::PushID(i);
      // Choosing the entry already shown also counts as a pick.
      if (selectable(item_text(items, i), i == shown)) {
        *value = i;
        picked = true;
      }
      if (i == shown) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    end_combo();
  }
  if (tinted) ImGui::PopStyleColor();
  script_mark(label);
  ImGui::PopID();
  return picked;
}

bool row_toggle(const char* label, int* value, const char* help) {
  const Theme& t = *theme();
  ImGui::PushID(label);
  const float w = row_begin(label, help);
  const float h = ImGui::GetFrameHeight(), wide = 1.9f * h;
  // Right-aligns the switch in its column: with h = 30 it is 57 wide, and in a 380-pixel column it
  // moves 323 to the right.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - wide));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##t", ImVec2(wide, h));
  // Flipped before anything is drawn, so the click's own frame already shows the new state.
  if (clicked) *value = *value == 0 ? 1 : 0;
  const bool on = *value != 0;
  const ImVec2 end = add(p, ImVec2(wide, h));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, end, u32(on ? t.accent : t.surface_hi), h / 2);
  // The outline also marks keyboard or pad focus, since the invisible button draws nothing itself.
  if (ImGui::IsItemHovered() || ImGui::IsItemFocused()) dl->AddRect(p, end, u32(t.text_dim), h / 2, 0, 1.5f);
  // The knob's centre sits half a height from either end: with h = 30 at 15 or 42 from the left,
  // its radius of 11 leaving a 4-pixel rim.
  const float knob_x = on ? p.x + wide - h / 2 : p.x + h / 2;
  dl->AddCircleFilled(ImVec2(knob_x, p.y + h / 2), h / 2 - 4, u32(t.text), 24);
  script_mark(label);
  ImGui::PopID();
  return clicked;
}

bool row_slider(const char* label, int* value, int min, int max, const char* format, const char* help) {
  ImGui::PushID(label);
  row_begin(label, help);
  const bool changed = ImGui::SliderInt("##s", value, min, max, format ? format : "%d", ImGuiSliderFlags_AlwaysClamp);
  script_mark(label);
  ImGui::PopID();
  return changed;
}

void row_text(const char* label, const char* value, ImVec4 colour) {
  ImGui::PushID(label);
  place_control(label_column(label));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(value ? value : "");
  ImGui::PopStyleColor();
  ImGui::PopID();
}

void section(const char* title) {
  const Theme& t = *theme();
  ImGui::Dummy(ImVec2(0, 6));
  push_font(t.heading_font, 0.82f * t.font_px);
  ImGui::PushStyleColor(ImGuiCol_Text, t.text_dim);
  // Byte by byte, ASCII letters only: a UTF-8 letter keeps its case rather
  // than being cut in two.
  const char* s = title ? title : "";
  // Titles up to 255 bytes use the stack. `big` is declared out here because `up` may point into
  // it until the text is drawn.
  char buf[256];
  std::string big;
  const size_t n = std::strlen(s);
  char* up = n < sizeof buf ? buf : (big.resize(n), big.data());
  for (size_t i = 0; i < n; ++i) up[i] = s[i] >= 'a' && s[i] <= 'z' ? char(s[i] - 'a' + 'A') : s[i];
  // The end is passed explicitly: `buf` gets no terminator.
  ImGui::TextUnformatted(up, up + n);
  ImGui::PopStyleColor();
  pop_font();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(p, add(p, ImVec2(ImGui::GetContentRegionAvail().x, 0)), u32(t.line), 1.0f);
  ImGui::Dummy(ImVec2(0, 4));
}

void screen_title(const char* title, const char* subtitle) {
  const Theme& t = *theme();
  Skin& s = skin();
  const char* name = title ? title : "";
  if (s.loaded) {
    const std::string text = s.model.label(std::string("title.") + name, name);
    s.text(ImGui::GetWindowDrawList(), "heading", ImGui::GetCursorScreenPos(), text);
    // The skin paints straight into the draw list, which does not move the cursor; the dummy item
    // reserves the space.
    ImGui::Dummy(s.text_size("heading", text));
    // A gap for this very title goes before the general one, and without either it is 0.
    const float gap = s.model.metric(std::string("heading_gap@") + name, s.model.metric("heading_gap", 0));
    if (gap > 0) ImGui::Dummy(ImVec2(0, gap * s.scale()));
  } else {
    push_font(t.heading_font, 1.8f * t.font_px);
    ImGui::TextUnformatted(name);
    pop_font();
  }
  // Only a loaded skin whose "subtitle" metric is 0 hides the subtitle.
  if (subtitle && !(s.loaded && s.model.metric("subtitle", 1) == 0)) {
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_dim);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(subtitle);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  // A second title before screen_body_end is drawn inside the open body instead of nesting
  // another.
  if (!g_title_body_open) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Navigation-flattened, so keyboard and pad focus cross into the body;
    // this library's window flag stands for the child flag.
    ImGui::BeginChild("##title_body", ImVec2(0, 0), false, ImGuiWindowFlags_NavFlattened);
    ImGui::PopStyleColor();
    g_title_body_open = true;
  }
}

void screen_body_end() {
  if (!g_title_body_open) return;
  // Dear ImGui wants EndChild whatever BeginChild returned, which is why screen_title ignores that
  // result.
  ImGui::EndChild();
  g_title_body_open = false;
}

float width_beside(const char* hint, const char* label, float reserve) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float button = ImGui::CalcTextSize(label, nullptr, true).x + 2 * st.FramePadding.x + st.ItemSpacing.x;
  const float field = ImGui::CalcTextSize(hint).x + 2 * st.FramePadding.x;
  // With a hint field of 200, a button of 60 and a reserve of 150: 500 available keeps 150 (field
  // 350), 300 keeps 100 (field 200), and 220 keeps the button's 60 (field 160).
  const float kept = std::max(button, std::min(reserve, avail - field));
  // Never below 1, because Dear ImGui gives zero and negative item widths other meanings.
  return std::max(1.0f, avail - kept);
}

bool big_button(const char* label, ImVec2 size, bool primary) {
  const Theme& t = *theme();
  // Counts the colours pushed on either branch, so the single pop below stays balanced, also at 0.
  int pushed = 0;
  if (primary) {
    const ImVec4& a = t.accent;
    ImGui::PushStyleColor(ImGuiCol_Button, a);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(a.x * 1.1f, a.y * 1.1f, a.z * 1.1f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, t.accent2);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    pushed = 4;
  } else if (push_control_text()) {
    pushed = 1;
  }
  push_font(t.heading_font, 0);
  const bool clicked = button(label, size);
  pop_font();
  ImGui::PopStyleColor(pushed);
  return clicked;
}

void chip(const char* text, ImVec4 colour) {
  const char* s = text ? text : "";
  const ImVec2 size = add(ImGui::CalcTextSize(s), ImVec2(20, 8));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The text gets 10 pixels at each side and 4 above and below: a text of 80 x 16 makes a pill of
  // 100 x 24 with radius 12.
  dl->AddRectFilled(p, add(p, size), u32(ImVec4(colour.x, colour.y, colour.z, 0.18f)), size.y / 2);
  dl->AddText(add(p, ImVec2(10, 4)), u32(colour), s);
  ImGui::Dummy(size);
  script_mark(s);
}

void help_marker(const char* text) {
  ImGui::TextDisabled("(?)");
  item_tooltip(text ? text : "");
}

// "*.bin" and "*.cue" give "bin;cue", "*.tar.gz" gives "gz", and a pattern without a dot is taken
// whole. "*.*" and null entries add nothing; repeated endings are kept.
std::string patterns_of(const char* const* patterns, int count, const char* fallback) {
  std::string out;
  for (int i = 0; patterns && i < count; ++i) {
    const std::string_view p = patterns[i] ? patterns[i] : "";
    const size_t dot = p.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? p : p.substr(dot + 1);
    if (ext.empty() || ext == "*") continue;
    if (!out.empty()) out += ';';
    out += ext;
  }
  return out.empty() ? std::string(fallback ? fallback : "") : out;
}

bool web_link(const char* url) {
  return url && (std::strncmp(url, "https://", 8) == 0 || std::strncmp(url, "http://", 7) == 0);
}

// A refused address returns false silently; only a failure of the system's opener writes a line to
// stderr.
bool open_web_link(const char* url) {
  if (!web_link(url)) return false;
  if (SDL_OpenURL(url) == 0) return true;
  std::fprintf(stderr, "kxl: cannot open %s: %s\n", url, SDL_GetError());
  return false;
}

}  // namespace kxl
