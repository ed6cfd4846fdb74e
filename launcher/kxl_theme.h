// The launcher's theme: the colours and fonts every widget reads, rebuilt
// from the title's accents at a UI scale, with a loaded skin laid over it.
// One process-wide record; UI thread only.
#pragma once
#include <imgui.h>

namespace kxl {

struct TitleLayer;

struct Theme {
  ImVec4 bg;          // window background
  ImVec4 surface;     // panels and child windows
  ImVec4 surface_hi;  // frames, buttons, popups, a toggle that is off
  ImVec4 line;        // borders, separators, section underlines
  ImVec4 text;        // normal text, the toggle's knob
  ImVec4 text_dim;    // secondary text, section headings, subtitles
  ImVec4 accent;      // primary buttons, check marks, a toggle that is on
  ImVec4 accent2;     // a pressed primary button, identity chips, links
  ImVec4 ok, warn, bad;
  float radius = 10;      // corners of child windows and popups
  float row_height = 44;  // list rows (Netplay, Mods), pixels
  // The UI scale the style was built at (the window's height over 720, or a
  // skin's): screens multiply their own pixel sizes by it.
  float scale = 1;
  // Fonts: null keeps the current font. The window sets them when it makes
  // its UI context, the in-game menu and a skin may replace them.
  ImFont* body_font = nullptr;
  ImFont* heading_font = nullptr;
  // The window's own two, which a skin's fonts stand in for while it is
  // loaded (and which come back when it goes).
  ImFont* window_body_font = nullptr;
  ImFont* window_heading_font = nullptr;
  float font_px = 18;  // body size in pixels; a skin's "body" style sets it
};

// The theme record; never null.
Theme* theme();

// Rebuilds the theme's colours from the title's accents and, when a UI
// context is current, rewrites its whole style at `scale`: the library's
// defaults, then the launcher's sizes and colours. The radius, the fonts and
// font_px keep what the window or the last skin put there.
void apply_theme(const TitleLayer& title, float scale);
// Lays the loaded skin's palette and fonts over the theme; nothing without
// a loaded skin. Runs right after every apply_theme.
void apply_skin_theme();

}  // namespace kxl
