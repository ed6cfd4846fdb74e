// The launcher's own input on top of the UI library's navigation: the
// binding capture, which takes raw window events away from the UI while a
// key, gamepad source, button combination or hotkey is recorded, and the
// page rules of the rail (which screens it offers, the shoulder buttons,
// Back and Start, Return, what picking an entry does).
//
// Key and source names are the platform's: SDL's scancode names, and its
// gamepad button and axis names ("a", "leftshoulder", "leftx" + "+" or
// "-"); an unknown one is stored as "", which the binding files read as
// unbound. A capture never times out; Escape ends any kind.
//
// The frame (kxl_frame.cpp) builds the navigation list and runs the page
// keys once per frame before it draws; the Controls and System screens
// start captures. UI thread only.
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <bit>

#include "launcher/kxl_app.h"
#include "launcher/kxl_input.h"
#include "launcher/kxl_overlay.h"
#include "launcher/kxl_skin.h"

namespace kxl {
namespace {

// A stick axis is captured only when pushed this far (of 32767).
constexpr int kAxisCapture = 24000;
constexpr int kLastInput = kPsxInputCount - 1;
constexpr int kPadShortcuts = int(sizeof(VantroCSettings::assist_pad) / sizeof(int32_t));

const char* or_empty(const char* s) { return s ? s : ""; }

bool is_modifier(SDL_Scancode sc) {
  switch (sc) {
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
      return true;
    default:
      return false;
  }
}

bool is_trigger(int axis) { return axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT; }

void end_capture(Capture& c) {
  c.kind = Capture::None;
  c.sequence = false;
}

// After a stored binding: go on with the next input of a sequence (up to
// input 23), else end.
void advance_or_end(Capture& c, double now) {
  if (c.sequence && (c.kind == Capture::Key || c.kind == Capture::Pad) && c.row < kLastInput) {
    ++c.row;
    c.started = now;
  } else {
    end_capture(c);
  }
}

}  // namespace

bool App::handle_event(const SDL_Event& e) {
  if (capture.kind == Capture::None) return false;
  switch (e.type) {
    case SDL_KEYDOWN: {
      const SDL_Scancode sc = e.key.keysym.scancode;
      if (sc == SDL_SCANCODE_ESCAPE) {
        end_capture(capture);
        return true;
      }
      if (capture.kind == Capture::Key) {
        const std::string name = sc == SDL_SCANCODE_BACKSPACE ? "" : or_empty(SDL_GetScancodeName(sc));
        if (capture.player >= 0 && capture.player < kKeyboardPlayers && capture.row >= 0 &&
            capture.row < kPsxInputCount) {
          KeyBinding& b = keyboard.players[size_t(capture.player)].keys[size_t(capture.row)];
          (capture.alt ? b.alternate : b.primary) = name;
        }
      } else if (capture.kind == Capture::Hotkey) {
        if (capture.row >= 0 && size_t(capture.row) < hotkeys.size()) {
          if (is_modifier(sc)) return true;  // wait for the key the modifiers go with
          std::string text;
          if (sc == SDL_SCANCODE_BACKSPACE) {
            text = "None";
          } else {
            const Uint16 mod = e.key.keysym.mod;
            if (mod & KMOD_CTRL) text += "Ctrl+";
            if (mod & KMOD_ALT) text += "Alt+";
            if (mod & KMOD_SHIFT) text += "Shift+";
            text += or_empty(SDL_GetScancodeName(sc));
          }
          hotkeys[size_t(capture.row)].second = text;
        }
      } else {
        return true;  // Pad and Combo wait for the gamepad
      }
      binds_dirty = true;
      advance_or_end(capture, now);
      return true;
    }
    case SDL_KEYUP:
      return true;
    case SDL_CONTROLLERAXISMOTION: {
      const int value = e.caxis.value;
      if (capture.kind != Capture::Pad || (value < 0 ? -value : value) <= kAxisCapture) return true;
      std::string source = or_empty(SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(e.caxis.axis)));
      if (!is_trigger(e.caxis.axis)) source += value > 0 ? "+" : "-";
      set_pad_source(source);
      binds_dirty = true;
      advance_or_end(capture, now);
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
      if (capture.kind == Capture::Pad) {
        set_pad_source(or_empty(SDL_GameControllerGetStringForButton(SDL_GameControllerButton(e.cbutton.button))));
        binds_dirty = true;
        advance_or_end(capture, now);
      } else if (capture.kind == Capture::Combo && e.cbutton.button < 32) {
        capture.held |= 1u << e.cbutton.button;
      }
      return true;
    case SDL_CONTROLLERBUTTONUP:
      if (capture.kind == Capture::Combo && capture.held) {
        int32_t value = 1000 + int32_t(capture.held);
        // A forced-combination row keeps even one button as a set.
        const bool forced = game && capture.row + 1 == game->assist_flag;
        if (std::popcount(capture.held) == 1 && !forced) value = std::countr_zero(capture.held) + 1;
        if (settings && capture.row >= 0 && capture.row < kPadShortcuts) settings->assist_pad[capture.row] = value;
        capture.held = 0;
        binds_dirty = true;
        end_capture(capture);
      }
      return true;
    default:
      return false;  // mouse, text, window and device events still reach the UI
  }
}

void App::set_pad_source(const std::string& source) {
  if (capture.row < 0 || capture.row >= kPsxInputCount) return;
  std::string& t = pads.for_guid("", false).sources[size_t(capture.row)];
  const size_t comma = t.find(',');
  if (capture.alt) {
    std::string next = t.substr(0, comma);
    if (!source.empty()) next += ", " + source;
    t = next;
  } else {
    t = source + (comma == std::string::npos ? std::string() : t.substr(comma));
  }
}

App::NavList App::nav_list() {
  NavList list;
  auto add = [&](Screen s) { list.items[list.count++] = s; };
  const bool in_menu = mode == 1;
  add(in_menu ? Screen::Resume : launch_held ? Screen::DiscSetup : Screen::Play);
  if (launch_held) {
    if (media_ready() && !job_running) request_launch();
  } else {
    if (surface.any_shown("graphics.")) add(Screen::Graphics);
    if (surface.any_shown("controls.")) add(Screen::Controls);
    if (surface.any_shown("mods.") && mods.provider && mods.provider->feature_count && mods.provider->feature_get)
      add(Screen::Mods);
    if ((!in_menu || in_game) && surface.any_shown("netplay.") && game && game->netplay_available && game->netplay)
      add(Screen::Netplay);
    if (surface.any_shown("audio.") || surface.any_shown("system.") || shown("bios.select")) add(Screen::Settings);
  }
  if (in_menu && in_game && !netplay_at_open && shown("disc.setup")) add(Screen::DiscSetup);
  if (surface.any_shown("about.")) add(Screen::About);
  if (in_menu) add(Screen::QuitGame);
  return list;
}

void App::nav_page_keys(const NavList& list) {
  if (capture.kind != Capture::None || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup)) return;
  const UiInput* in = ui_input_current();
  auto pressed = [&](int button) { return in && ui_input_pad_pressed(*in, button); };

  auto is_page = [](Screen s) { return s != Screen::Resume && s != Screen::QuitGame; };
  int pages = 0, m = 0;
  for (int i = 0; i < list.count; ++i) {
    pages += is_page(list.items[i]);
    if (list.items[i] == screen) m = i;
  }
  const int step = pressed(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) ? -1 : pressed(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) ? 1 : 0;
  if (step && pages > 0) {
    do m = (m + step + list.count) % list.count;
    while (!is_page(list.items[m]));
    screen = list.items[m];
    nav_focus = int32_t(screen);
    skin().play("move");
  }

  const bool back = (pressed(SDL_CONTROLLER_BUTTON_B) || ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false)) &&
                    !ImGui::IsAnyItemActive();
  if (mode == 1) {
    if (back) {
      skin().play("back");
      menu_active = false;
    }
    return;
  }
  if (pressed(SDL_CONTROLLER_BUTTON_START) && screen != Screen::DiscSetup) {
    skin().play("confirm");
    request_launch();
    return;
  }
  // Back goes to the first page; on it, it asks whether to quit.
  if (back) {
    skin().play("back");
    if (screen == list.items[0] || (list.items[0] == Screen::Play && screen == Screen::DiscSetup && needs_setup())) {
      quit_prompt = true;
    } else {
      screen = list.items[0];
      nav_focus = int32_t(screen);
    }
    return;
  }
  // Return with no item shown as focused (nothing navigated to yet) acts
  // on the page's own rail entry, as Return on that entry does.
  const ImGuiIO& io = ImGui::GetIO();
  const bool enter = !io.WantTextInput && (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) ||
                                            ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false));
  if (enter && (GImGui->NavId == 0 || GImGui->NavDisableHighlight) && !ImGui::IsAnyItemActive())
    nav_select(screen == Screen::DiscSetup ? Screen::Play : screen);
}

void App::nav_select(Screen entry) {
  skin().play("confirm");
  if (entry == Screen::Resume) {
    menu_active = false;
  } else if (entry == Screen::QuitGame) {
    if (menu_host && menu_host->request_exit) menu_host->request_exit(menu_host->ctx, 0);
  } else if (entry == Screen::Play && mode == 0 && nav_selected(Screen::Play) && media_ready()) {
    request_launch();  // the Play entry on its own page plays
  } else {
    screen = entry == Screen::Play && mode == 0 && needs_setup() ? Screen::DiscSetup : entry;
  }
}

bool App::nav_selected(Screen entry) const {
  return entry == screen || (entry == Screen::Play && screen == Screen::DiscSetup);
}

}  // namespace kxl
