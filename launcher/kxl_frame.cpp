// One launcher frame (App::frame) and what it relies on: the skin laid over
// the theme (apply_skin_theme), the in-game menu's per-frame exchange with
// the host (overlay_tick) and the restart markers.
//
// Layout: a root window over the whole UI viewport holds the rail (brand,
// navigation entries, the Play button in the launcher window), the content
// (the current screen) and the footer (status line and button hints); in
// the in-game menu all three sit in a panel over the dimmed game. Every
// rectangle, colour, metric and label comes from the skin by name with a
// fallback, so the frame looks the same without a skin. Lengths are pixels
// times the frame scale s (viewport_scale: the viewport height over the
// skin's reference height, 720 without a skin; in a window narrower than
// 5:4, the height that width would have at 5:4).
//
// The theme and the UI style are rebuilt only when the screen changes, when
// s moves by more than 0.01, or when a skin loads; fonts scale with the UI
// scale through the font families (kxl_fonts.h), so text stays sharp.
//
// Called once per frame on the UI thread, inside a started UI frame, after
// the window's events went through handle_event.
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/kxl_app.h"
#include "launcher/kxl_fonts.h"
#include "launcher/kxl_input.h"
#include "launcher/kxl_overlay.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"
#include "launcher/api/vantro_netplay_api.h"

namespace kxl {
namespace {

// The screen keys of skin look-ups and navigation labels, by screen.
const char* const kScreenKeys[kScreenCount] = {
    "Home", "Graphics", "Mods", "Controls", "Netplay", "Setup", "About", "Resume", "Quit", "System",
};

const char* screen_key(Screen s) {
  const int i = int(s);
  return i >= 0 && i < kScreenCount ? kScreenKeys[i] : "";
}

Color to_color(const ImVec4& c) { return Color{c.x, c.y, c.z, c.w}; }
ImU32 u32(const Color& c) { return ImGui::ColorConvertFloat4ToU32(to_im(c)); }
// A skin colour by name (with the per-screen rule), else the fallback.
Color colour_of(const char* name, const ImVec4& fallback) { return skin().color(name, to_color(fallback)); }
Color colour_of(const char* name, const Color& fallback) { return skin().color(name, fallback); }

// The skin palette has `name` for the current screen or in general.
bool palette_has(std::string_view name) {
  const Skin& s = skin();
  const ScreenKey key(name, s.screen);
  return s.model.palette.find(key.view()) != s.model.palette.end() ||
         s.model.palette.find(name) != s.model.palette.end();
}

void rebuild_theme(const App& app, float scale) {
  if (app.title) apply_theme(*app.title, scale);
  apply_skin_theme();
}

// Text at `pos` in a skin text style, or in the UI font without a skin.
// Returns its width.
float draw_label(ImDrawList* list, const char* style, ImVec2 pos, const std::string& text, const Color& colour) {
  if (skin().loaded) {
    skin().text(list, style, pos, text, 0, &colour);
    return skin().text_size(style, text).x;
  }
  list->AddText(pos, u32(colour), text.data(), text.data() + text.size());
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

ImVec2 label_size(const char* style, const std::string& text) {
  return skin().loaded ? skin().text_size(style, text) : ImGui::CalcTextSize(text.data(), text.data() + text.size());
}

ImVec2 at(const Rect& r) { return ImVec2(r.x, r.y); }
ImVec2 end(const Rect& r) { return ImVec2(r.x + r.w, r.y + r.h); }

}  // namespace

void apply_skin_theme() {
  const Skin& s = skin();
  if (!s.loaded) return;
  Theme& t = *theme();
  struct Slot {
    const char* name;
    ImVec4* colour;
  } slots[] = {{"bg", &t.bg},       {"surface", &t.surface}, {"surface_hi", &t.surface_hi}, {"line", &t.line},
               {"text", &t.text},   {"text_dim", &t.text_dim}, {"accent", &t.accent},      {"accent2", &t.accent2},
               {"ok", &t.ok},       {"warn", &t.warn},       {"bad", &t.bad}};
  for (const Slot& slot : slots) *slot.colour = to_im(s.color(slot.name, to_color(*slot.colour)));
  t.radius = s.model.metric("radius", 10);
  apply_skin_fonts();
  if (auto body = s.model.fonts.find(std::string_view("body")); body != s.model.fonts.end())
    t.font_px = body->second.size;
  if (!ImGui::GetCurrentContext()) return;

  ImGuiStyle& st = ImGui::GetStyle();
  ImVec4* c = st.Colors;
  auto colour = [&](const char* name, const ImVec4& fallback) { return to_im(s.color(name, to_color(fallback))); };
  c[ImGuiCol_Text] = t.text;
  c[ImGuiCol_TextDisabled] = t.text_dim;
  c[ImGuiCol_WindowBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ChildBg] = t.surface;
  c[ImGuiCol_PopupBg] = colour("popup", t.surface_hi);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = colour("control", t.surface_hi);
  c[ImGuiCol_FrameBgHovered] = colour("control_hover", c[ImGuiCol_FrameBgHovered]);
  c[ImGuiCol_ButtonHovered] = colour("control_hover", c[ImGuiCol_ButtonHovered]);
  c[ImGuiCol_Header] = colour("control", c[ImGuiCol_Header]);
  c[ImGuiCol_HeaderHovered] = colour("control_hover", c[ImGuiCol_HeaderHovered]);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = c[ImGuiCol_SliderGrabActive] = c[ImGuiCol_ButtonActive] = t.accent;
  c[ImGuiCol_NavHighlight] = colour("focus", t.accent);  // this library's navigation cursor
  c[ImGuiCol_TableRowBgAlt] = colour("row_alt", ImVec4(1, 1, 1, 0.03f));
  st.FrameRounding = st.GrabRounding = s.model.metric("control_radius", 8);
  st.ChildRounding = t.radius;
}

void App::overlay_tick() {
  if (!settings || !menu_host) return;
  if (std::memcmp(settings, &applied_settings, sizeof applied_settings) != 0) {
    if (menu_host->apply_settings) restart_bits = menu_host->apply_settings(menu_host->ctx, settings);
    applied_settings = *settings;
  }
  // A failed save keeps binds_dirty, so it is tried again next frame.
  if (binds_dirty && commit_files(nullptr) && menu_host->reload_bindings) menu_host->reload_bindings(menu_host->ctx);
}

bool App::restart_needed(size_t offset, size_t length) const {
  const SettingsSpan span{offset, length};
  return restart_needed(&span, 1);
}

bool App::restart_needed(const SettingsSpan* spans, size_t count) const {
  if (mode != 1 || !settings) return false;
  // The opening's settings with only these bytes changed: the host says
  // whether that change alone waits for a restart.
  VantroCSettings probe = opened_settings;
  bool differs = false;
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = spans[i].offset, length = spans[i].length;
    if (offset > sizeof(VantroCSettings) || length > sizeof(VantroCSettings) - offset) return false;
    const char* now = reinterpret_cast<const char*>(settings) + offset;
    if (std::memcmp(now, reinterpret_cast<const char*>(&opened_settings) + offset, length) == 0) continue;
    std::memcpy(reinterpret_cast<char*>(&probe) + offset, now, length);
    differs = true;
  }
  if (!differs) return false;
  if (!menu_host || !menu_host->restart_bits) return true;
  return menu_host->restart_bits(menu_host->ctx, &opened_settings, &probe) != 0;
}

void App::restart_chip(size_t offset, size_t length) {
  if (restart_needed(offset, length)) chip(tr("Applies after restart"), theme()->warn);
}

void App::restart_chip(const SettingsSpan* spans, size_t count) {
  if (restart_needed(spans, count)) chip(tr("Applies after restart"), theme()->warn);
}

namespace {

// Where the frame's parts go this frame, in pixels; s is the frame scale.
struct Layout {
  float s = 1;
  Rect view, B, footer, rail, content;
};

// A job that finished, unless Disc setup (which consumes its own) shows.
void consume_job(App& a) {
  if (!a.job_done.load() || a.job_running.load() || a.screen == Screen::DiscSetup) return;
  a.join_job();
  a.job_done = false;
  std::lock_guard<std::mutex> hold(a.async_mutex);
  if (!a.job_ok.load()) {
    a.status = a.job_message.empty() ? tr("That did not work.") : a.job_message;
  } else if (!a.job_output.empty()) {
    a.relaunch_exe = a.job_output;
    a.result = kResultRelaunch;
  } else {
    const char* done = nullptr;
    if (a.game && a.job_kind == VANTRO_JOB_OPTIMIZE_MOVIES) done = a.game->job_optimize_done_text;
    if (a.game && a.job_kind == VANTRO_JOB_MOVIE_TIMING) done = a.game->job_movie_timing_done_text;
    if (a.game && a.job_kind == VANTRO_JOB_BIOS_PREPARE) done = a.game->bios_prepare_done_text;
    a.status = done ? done : tr("Done.");
    // A prepared BIOS changes the host's verdict on it (ready now).
    if (a.job_kind == VANTRO_JOB_BIOS_PREPARE) a.set_bios(std::string(a.bios_path));
  }
}

// The background, then the rectangles of footer, rail and content.
Layout lay_out(const App& a, float W, float H, float s) {
  Skin& sk = skin();
  const Theme& t = *theme();
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  Layout l;
  l.s = s;
  l.view = l.B = Rect{0, 0, W, H};
  if (a.mode == 1) {
    bg->AddRectFilled(at(l.view), end(l.view), u32(colour_of("overlay_dim", Color{0, 0, 0, 0.62f})));
    l.B = sk.rect("overlay.panel", Rect{0.08f * W, 0.08f * H, 0.84f * W, 0.84f * H});
    bg->AddRectFilled(at(l.B), end(l.B), u32(colour_of("overlay_panel", Color{0.05f, 0.05f, 0.09f, 0.94f})),
                      t.radius * s);
  } else if (!sk.loaded) {
    bg->AddRectFilled(at(l.view), end(l.view), ImGui::ColorConvertFloat4ToU32(t.bg));
  }
  const Rect& B = l.B;
  const char* p = a.mode == 1 ? "overlay." : "";
  auto rect = [&](const char* name, Rect fallback) {
    char full[48];
    std::snprintf(full, sizeof full, "%s%s", p, name);
    return sk.rect(full, fallback, &B);
  };
  l.footer = rect("footer", Rect{B.x, B.y + B.h - 46 * s, B.w, 46 * s});
  l.rail = rect("rail", Rect{B.x, B.y, std::max(0.19f * B.w, 200 * s), B.h - 46 * s});
  const float rail_end = l.rail.x + l.rail.w;
  l.content = rect("content", Rect{rail_end, B.y, B.x + B.w - rail_end, B.h - 46 * s});
  // The rectangles above are lookups: nothing lies between the layers and
  // the sprites, which the backdrop pass relies on.
  if (a.mode != 1 && sk.loaded) sk.draw_backdrop(bg);
  return l;
}

// A child window of the root at `r`, in the background colour `fill`.
void begin_area(const char* id, const Rect& r, const Color& fill, ImVec2 padding, ImGuiWindowFlags flags) {
  ImGui::SetCursorScreenPos(at(r));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, to_im(fill));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::BeginChild(id, ImVec2(r.w, r.h), false, flags);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void draw_brand(const App& a, const Rect& brand, ImDrawList* dl) {
  Skin& sk = skin();
  if (!sk.loaded || brand.h <= 0) return;
  const std::string title = sk.model.label("brand.title", "KX");
  const std::string subtitle = sk.model.label("brand.subtitle", a.mode == 1 ? "PAUSED" : "ZEPHRUN");
  sk.text(dl, "logo", at(brand), title);
  sk.text(dl, "label", ImVec2(brand.x, brand.y + sk.text_size("logo", title).y), subtitle);
}

// One navigation entry at the cursor, `h` high; picking it is the caller's.
bool draw_entry(App& a, int i, Screen entry, float h, float s, ImDrawList* dl) {
  Skin& sk = skin();
  const Theme& t = *theme();
  ImGui::PushID(i);
  const ImVec4 clear(0, 0, 0, 0);
  ImGui::PushStyleColor(ImGuiCol_Header, clear);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, clear);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, clear);
  const bool selected = a.nav_selected(entry);
  const bool picked = ImGui::Selectable("##nav", selected, 0, ImVec2(ImGui::GetContentRegionAvail().x, h));
  ImGui::PopStyleColor(3);
  const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();
  const bool hot = ImGui::IsItemHovered() || (ImGui::IsItemFocused() && !GImGui->NavDisableHighlight);
  if (hot && i != a.nav_hover) {
    if (a.nav_hover != -1) sk.play("move");
    a.nav_hover = i;
  }
  if (int32_t(entry) == a.nav_focus) {
    // Keyboard and gamepad start from this entry, not from the first item
    // a newly shown window would pick.
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    GImGui->NavInitRequest = false;
    GImGui->NavInitResultId = 0;
    a.nav_focus = kScreenCount;
  }

  if (sk.loaded) {
    const float radius = sk.model.metric("nav_item_radius", 0) * s;
    if (palette_has("nav_item")) dl->AddRectFilled(r0, r1, u32(colour_of("nav_item", Color{})), radius);
    if (palette_has("nav_item_border"))
      dl->AddRect(r0, r1, u32(colour_of("nav_item_border", Color{})), radius, 0,
                  std::max(1.0f, sk.model.metric("nav_item_border_px", 1) * s));
    if (hot || selected) sk.draw_highlight(dl, r0, r1);
    if (selected) sk.draw_cursor(dl, r0, r1);
  } else if (hot || selected) {
    dl->AddRectFilled(r0, r1, ImGui::ColorConvertFloat4ToU32(t.surface_hi), 8);
  }
  const Screen named = entry == Screen::Play && a.mode == 0 && a.needs_setup() ? Screen::DiscSetup : entry;
  const std::string label = sk.model.label(std::string("nav.") + screen_key(named), tr(screen_name(named)));
  const Color colour = hot || selected ? colour_of("nav_selected", t.text) : colour_of("nav", t.text_dim);
  const float lh = label_size("nav", label).y;
  draw_label(dl, "nav", ImVec2(r0.x + (sk.loaded ? 18 * s : 18), r0.y + (h - lh) / 2), label, colour);
  script_mark(("nav:" + label).c_str());
  const VantroCNetplayCallbacks* np = a.game ? a.game->netplay : nullptr;
  if (entry == Screen::Netplay && np && np->in_lobby && np->in_lobby(np->ctx))
    dl->AddCircleFilled(ImVec2(r1.x - 16 * s, r0.y + h / 2), 4 * s, ImGui::ColorConvertFloat4ToU32(t.ok));
  ImGui::PopID();
  return picked;
}

void draw_play_button(App& a, const Rect& rail, float s, ImDrawList* dl) {
  Skin& sk = skin();
  const Theme& t = *theme();
  const Rect pb = sk.rect("play_button", Rect{rail.x + 16 * s, rail.y + rail.h - 84 * s, rail.w - 32 * s, 56 * s});
  std::string label;
  if (a.game && a.game->in_game)
    label = sk.model.label("play.resume", tr("RESUME"));
  else if (a.media_ready())
    label = sk.model.label("play", tr("PLAY"));
  else
    label = sk.model.label("play.setup", tr("SET UP DISC"));
  ImGui::SetCursorScreenPos(at(pb));
  const bool pressed = ImGui::InvisibleButton("##play", ImVec2(std::max(pb.w, 1.0f), std::max(pb.h, 1.0f)));
  const bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  script_mark(label.c_str());
  const Color fill = lit ? colour_of("play_hover", t.accent) : colour_of("play", t.accent);
  const float k = sk.loaded ? sk.model.metric("play_slant", 0) * s : 0;
  const float rounding = t.radius * s;
  if (k > 0) {
    const ImVec2 quad[4] = {ImVec2(pb.x + k, pb.y), ImVec2(pb.x + pb.w, pb.y), ImVec2(pb.x + pb.w - k, pb.y + pb.h),
                            ImVec2(pb.x, pb.y + pb.h)};
    dl->AddConvexPolyFilled(quad, 4, u32(fill));
  } else {
    dl->AddRectFilled(at(pb), end(pb), u32(fill), rounding);
  }
  if (lit)
    dl->AddRect(ImVec2(pb.x - 2, pb.y - 2), ImVec2(pb.x + pb.w + 2, pb.y + pb.h + 2), u32(colour_of("focus", t.text)),
                rounding, 0, 2);
  const ImVec2 ls = label_size("button", label);
  draw_label(dl, "button", ImVec2(pb.x + (pb.w - ls.x) / 2, pb.y + (pb.h - ls.y) / 2), label,
             colour_of("play_text", Color{1, 1, 1, 1}));
  if (pressed) {
    sk.play("confirm");
    if (a.media_ready())
      a.request_launch();
    else
      a.screen = Screen::DiscSetup;
  }
}

// Brand, the navigation entries and, in the launcher window, the Play
// button; returns the rail's window.
ImGuiWindow* draw_rail(App& a, const Layout& l, const App::NavList& nav) {
  Skin& sk = skin();
  const float s = l.s;
  begin_area("##rail", l.rail, colour_of("rail", theme()->surface), ImVec2(16 * s, 24 * s),
             ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NavFlattened);
  ImGuiWindow* const area = ImGui::GetCurrentWindow();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The launcher window's "brand" is placed against the window, which in
  // the in-game menu lies outside the panel; there the brand sits in the
  // rail unless the skin places an "overlay.brand".
  const Rect fallback{l.rail.x + 16 * s, l.rail.y + 20 * s, l.rail.w - 32 * s, 60 * s};
  const Rect brand = a.mode == 1 ? sk.rect("overlay.brand", fallback, &l.B) : sk.rect("brand", fallback);
  draw_brand(a, brand, dl);

  ImVec2 pos(l.rail.x + 16 * s, brand.y + brand.h + 16 * s);
  const float h = sk.loaded ? sk.metric("nav_item_height", 46) : 46 * s;
  const float gap = sk.loaded ? sk.metric("nav_item_gap", 4) : 4 * s;
  for (int i = 0; i < nav.count; ++i) {
    const Screen entry = nav.items[i];
    if (entry == Screen::Netplay && a.netplay_at_open) continue;  // keeps its place for the shoulders
    ImGui::SetCursorScreenPos(pos);
    if (draw_entry(a, i, entry, h, s, dl)) a.nav_select(entry);
    pos.y += h + gap;
  }
  if (a.mode == 0) draw_play_button(a, l.rail, s, dl);
  ImGui::EndChild();
  return area;
}

// The current screen, as far as the screen transition has come; returns
// the content's window.
ImGuiWindow* draw_content(App& a, const Layout& l) {
  Skin& sk = skin();
  const ImVec2 shift = sk.transition_offset();
  Rect r = l.content;
  r.x += shift.x, r.y += shift.y;
  // Never quite 0: this UI library skips a window's items for a frame begun
  // at alpha 0, and the first frame of a screen would lose its clicks and
  // focus.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, std::max(sk.transition_alpha(), 1.0f / 255.0f));
  begin_area("##content", r, colour_of("content", Color{0, 0, 0, 0}), ImVec2(36 * l.s, 28 * l.s),
             ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NavFlattened);
  ImGuiWindow* const area = ImGui::GetCurrentWindow();
  if (a.nav_enter_content) {
    // The first item the page draws takes the focus, shown as a move would.
    ImGuiContext& g = *GImGui;
    g.NavInitRequest = g.NavInitRequestFromMove = g.NavAnyRequest = true;
    g.NavInitResultId = 0;
    a.nav_enter_content = false;
  }
  switch (a.screen) {
    case Screen::Play: a.draw_home(); break;
    case Screen::Graphics: a.draw_graphics(); break;
    case Screen::Mods: a.draw_mods(); break;
    case Screen::Controls: a.draw_controls(); break;
    case Screen::Netplay: a.draw_netplay(); break;
    case Screen::DiscSetup: a.draw_setup(); break;
    case Screen::About: a.draw_about(); break;
    case Screen::Settings: a.draw_system(); break;
    case Screen::Resume:
    case Screen::QuitGame: break;
  }
  screen_body_end();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  return area;
}

bool inside(const ImGuiWindow* w, const ImGuiWindow* area) {
  for (; w; w = w->ParentWindow)
    if (w == area) return true;
  return false;
}

// The rail's entries and a page's rows stand at their own heights, and the
// UI library moves sideways only to an item beside the focused one: Right
// from an entry with no row level with it enters the page at its first
// item, and Left from a row with nothing of the page beside it returns to
// the page's own entry (not to whichever entry is level with the row).
// Runs once the rail and the page have drawn, while the move is scored.
void nav_cross(App& a, const ImGuiWindow* rail, const ImGuiWindow* content) {
  ImGuiContext& g = *GImGui;
  if (!g.NavMoveScoringItems || (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing)) return;
  const ImGuiNavItemData& best = g.NavMoveResultLocal.ID ? g.NavMoveResultLocal : g.NavMoveResultOther;
  if (g.NavMoveDir == ImGuiDir_Right && inside(g.NavWindow, rail) && !best.ID) a.nav_enter_content = true;
  if (g.NavMoveDir == ImGuiDir_Left && inside(g.NavWindow, content) && (!best.ID || inside(best.Window, rail))) {
    ImGui::NavMoveRequestCancel();  // the entry level with the row never lights up
    a.nav_focus = int32_t(a.screen);
  }
}

// Status, button hints, the read-only settings' note and the mode's note,
// left to right.
void draw_footer(const App& a, const Layout& l) {
  Skin& sk = skin();
  const Theme& t = *theme();
  const float s = l.s;
  begin_area("##footer", l.footer, colour_of("footer", t.surface), ImGui::GetStyle().WindowPadding,
             ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float line = sk.loaded ? sk.font_px("label") : 14;
  const float advance = sk.loaded ? 28 * s : 28;
  float x = l.footer.x + 20 * s;
  const float y = l.footer.y + (l.footer.h - line) / 2;
  auto item = [&](const std::string& text, const ImVec4& colour) {
    x += draw_label(dl, "label", ImVec2(x, y), text, to_color(colour)) + advance;
  };
  if (!a.status.empty()) item(a.status, t.warn);
  if (a.mode == 1)
    item(sk.model.label("footer.overlay", "A Select    B Resume    LB/RB Switch page"), t.text_dim);
  else
    item(sk.model.label("footer.hints", "A Select    B Back    LB/RB Switch page    START Play"), t.text_dim);
  if (a.settings_locked) {
    const char* locked = tr("Settings cannot be saved: their folder is read-only");
    script_mark(locked);
    item(locked, t.warn);
  }
  if (a.mode == 1 && a.netplay_at_open)
    item("Netplay: the race keeps running", t.warn);
  else if (a.mode == 0 && a.game_mode)
    item("Game Mode: next launch boots straight into the race", t.text_dim);
  ImGui::EndChild();
}

// "Quit the launcher?" over everything: Return or Quit closes it, Escape,
// the pad's Back or Cancel goes back.
void draw_quit_prompt(App& a) {
  if (!a.quit_prompt) return;
  // The key that asked is still down in the frame the prompt opens.
  const bool fresh = !ImGui::IsPopupOpen("##quit");
  if (fresh) ImGui::OpenPopup("##quit");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("##quit", nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove))
    return;
  ImGui::TextUnformatted(tr("Quit the launcher?"));
  const UiInput* in = ui_input_current();
  const bool enter = ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) || ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false);
  const bool cancel = ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false) ||
                      (in && ui_input_pad_pressed(*in, SDL_CONTROLLER_BUTTON_B));
  bool quit = big_button(tr("Quit"), ImVec2(0, 0), true);
  ImGui::SameLine();
  bool stay = big_button(tr("Cancel"));
  if (!quit && !stay && !fresh) {
    quit = enter && (GImGui->NavId == 0 || GImGui->NavDisableHighlight);
    stay = cancel;
  }
  if (quit) {
    skin().play("confirm");
    a.request_quit();
  }
  if (quit || stay) {
    if (stay) skin().play("back");
    a.quit_prompt = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// "Restart now?" over everything, when closing the in-game menu would
// restart the game: Restart now (Return) or Later (Escape, the pad's Back or
// Cancel); either closes the menu.
void draw_restart_prompt(App& a) {
  if (!a.restart_prompt) return;
  const bool fresh = !ImGui::IsPopupOpen("##restart");
  if (fresh) ImGui::OpenPopup("##restart");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("##restart", nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove))
    return;
  ImGui::TextUnformatted(tr("Some changes apply after the game restarts."));
  ImGui::TextDisabled("%s", tr("Restarting now loses your progress since the last save."));
  script_mark(tr("Some changes apply after the game restarts."));
  const UiInput* in = ui_input_current();
  const bool enter = ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) || ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false);
  const bool cancel = ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false) ||
                      (in && (ui_input_pad_pressed(*in, SDL_CONTROLLER_BUTTON_B) ||
                              ui_input_pad_pressed(*in, SDL_CONTROLLER_BUTTON_BACK)));
  bool now = big_button(tr("Restart now"), ImVec2(0, 0), true);
  ImGui::SameLine();
  bool later = big_button(tr("Later"));
  if (!now && !later && !fresh) {
    now = enter && (GImGui->NavId == 0 || GImGui->NavDisableHighlight);
    later = cancel;
  }
  if (now || later) {
    skin().play(now ? "confirm" : "back");
    a.restart_answer = now ? RestartAnswer::Now : RestartAnswer::Later;
    a.restart_prompt = false;
    a.menu_active = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void App::frame() {
  ImGuiIO& io = ImGui::GetIO();
  Skin& sk = skin();
  const Theme& t = *theme();
  now = ImGui::GetTime();
  tick();
  run_dialog_answers();
  consume_job(*this);
  // The update check is asked again on the next visit of About.
  if (screen != Screen::About && updates_state.load() == 2) updates_state = 0;

  // Disc-derived assets follow the primary disc, whichever App saw it.
  static std::string last_disc;
  if (primary_disc() != last_disc) {
    last_disc = primary_disc();
    disc_assets_ready = false;
    ensure_disc_assets();
  } else if (!disc_assets_ready) {
    ensure_disc_assets();
  }

  std::string reload_error;
  if (sk.maybe_reload(now, &reload_error)) {
    status = reload_error.empty() ? "Skin reloaded: " + sk.model.name : "Skin error (kept previous): " + reload_error;
    std::fprintf(stderr, "[skin] %s\n", status.c_str());
    if (reload_error.empty())
      for (const std::string& w : sk.model.warnings) std::fprintf(stderr, "[skin] %s\n", w.c_str());
    rebuild_theme(*this, 1.0f);
    ui_scale = 0;  // so the scale check below rebuilds at the window's scale
  }

  if (mode == 1)
    overlay_tick();
  else if (game && game->netplay && game->netplay->pump)
    game->netplay->pump(game->netplay->ctx);
  const NavList nav = nav_list();

  const float W = io.DisplaySize.x, H = io.DisplaySize.y;
  char key[32];
  std::snprintf(key, sizeof key, "%s%s", mode == 1 ? "Overlay." : "", screen_key(screen));
  sk.begin_frame(W, H, key, now);

  // Theme upkeep: a new screen, a new scale.
  if (int32_t(screen) != theme_screen) {
    theme_screen = int32_t(screen);
    rebuild_theme(*this, ui_scale > 0 ? ui_scale : 1.0f);
  }
  const float s = sk.loaded ? sk.scale() : viewport_scale(W, H, 720.0f);
  if (std::fabs(s - ui_scale) > 0.01f) {
    ui_scale = s;
    rebuild_theme(*this, s);
  }
  // Fonts scale as the style was built (a change below 0.01 would only
  // bake the same fonts again).
  io.FontGlobalScale = ui_scale;

  nav_page_keys(nav);

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  push_font(t.body_font, t.font_px);
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar();
  const Layout l = lay_out(*this, W, H, s);
  ImGuiWindow* const rail = draw_rail(*this, l, nav);
  ImGuiWindow* const content = draw_content(*this, l);
  nav_cross(*this, rail, content);
  draw_footer(*this, l);
  draw_capture_modal();
  draw_quit_prompt(*this);
  draw_restart_prompt(*this);
  draw_file_browser();
  draw_preparation();
  ImGui::End();
  pop_font();
}

}  // namespace kxl
