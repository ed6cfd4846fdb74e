// The live skin: one process-wide kxl::Skin that every screen draws
// through, reached with kxl::skin(). It holds the loaded skin's model and
// the frame state the lookups need (viewport, current screen, clock).
// Every lookup by name first tries the name's per-screen key
// ("name@Screen"), then the name itself; lengths come back in window
// pixels, reference pixels times viewport height / the skin's reference
// height.
//
// UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "launcher/kxl_skin_model.h"
#include "launcher/kxl_skin_values.h"

namespace kxl {

struct Skin {
  SkinModel model;      // built-in defaults until the first successful load
  bool loaded = false;  // a load succeeded and unload() has not run since
  std::string folder;   // the folder of the last successful load
  int64_t mtime = 0;    // skin.json's modification time at that load
  double next_check = 0;
  Viewport viewport;
  std::string screen;  // the screen key of the frame being drawn
  double now = 0;
  double screen_since = 0;

  // Reads the skin in `folder` (with its "extends" chain) and replaces the
  // model whole; on failure nothing changes and *err says why.
  bool load(const std::string& folder, std::string* err);
  // Releases what the skin built; the model stays.
  void unload();
  // At most twice a second, reloads the skin when its skin.json changed on
  // disk. True when a reload was attempted; *msg then says why it failed
  // (untouched when it succeeded; the previous skin stays on failure).
  bool maybe_reload(double now, std::string* msg);
  // The frame's viewport (pixels), screen key and time.
  void begin_frame(float width, float height, std::string_view screen_key, double time);

  Rect rect(std::string_view name, Rect fallback, const Rect* parent = nullptr) const;
  bool has_rect(std::string_view name) const;
  Color color(std::string_view name, Color fallback) const;
  // A metric (reference pixels) or the fallback, scaled to pixels.
  float metric(std::string_view name, float fallback) const;
  // A text style's size in pixels: its own, "body"'s, else 18.
  float font_px(std::string_view style) const;
  // Window pixels per reference pixel.
  float scale() const;
  // The size in pixels of `text` drawn in `style`, one line.
  ImVec2 text_size(std::string_view style, std::string_view text) const;
  // Draws `text` in `style` with `pos` the top of the line and its x moved
  // left by `align` times the text's width (0 left, 0.5 centred, 1 right),
  // in *color when given, else the style's colour.
  void text(ImDrawList* list, std::string_view style, ImVec2 pos, std::string_view text, float align = 0,
            const Color* color = nullptr) const;
  // The UI font a text style draws with, or null for the current one.
  ImFont* imfont(std::string_view style) const;

  // Decorations, each into `list`: the background layers over the whole
  // viewport, the sprites, the focus highlight on and the cursor beside the
  // rectangle min..max (pixels).
  void draw_background(ImDrawList* list) const;
  void draw_sprites(ImDrawList* list) const;
  void draw_highlight(ImDrawList* list, ImVec2 min, ImVec2 max) const;
  void draw_cursor(ImDrawList* list, ImVec2 min, ImVec2 max) const;
  // How far the screen transition has come: the content's opacity 0..1 and
  // its offset in pixels.
  float transition_alpha() const;
  ImVec2 transition_offset() const;
  // Plays a named sound ("move", "confirm", "back"); unknown names do nothing.
  void play(std::string_view name) const;
};

inline ImVec4 to_im(const Color& c) { return ImVec4(c.r, c.g, c.b, c.a); }

Skin& skin();

}  // namespace kxl
