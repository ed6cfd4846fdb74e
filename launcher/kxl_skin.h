// The live skin: one process-wide kxl::Skin that every screen draws
// through, reached with kxl::skin(). It holds the loaded skin's model, the
// resources built from it (a font per text style, bitmap fonts, textures
// of its images on the UI's drawing backend, its sounds on one playback
// device) and the frame
// state the lookups need (viewport, current screen, clock). Every lookup by
// name first tries the name's per-screen key ("name@Screen"), then the name
// itself; lengths come back in window pixels, reference pixels times
// viewport height / the skin's reference height.
//
// Resources belong to the drawing context (GL context or SDL renderer, see
// kxl_ui_gpu.h) and the UI context that were current
// when the skin was built: load and unload run with both current. This UI
// library's font atlas may not change inside a frame, so a load or unload
// made inside one (a live reload, the skin picker) leaves its font and
// texture changes to between_frames, which the window runs before each
// frame; until then the styles draw in the current font.
//
// UI thread only.
#pragma once
#include <SDL2/SDL_audio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "launcher/kxl_bitmap_font.h"
#include "launcher/kxl_skin_pass.h"
#include "launcher/kxl_skin_model.h"
#include "launcher/kxl_skin_values.h"

namespace kxl {

struct Skin {
  // A cached image: GL texture 0 (and size 0) when it did not load.
  struct Tex {
    uint32_t id = 0;
    int32_t width = 0, height = 0;
    bool opaque = false;  // no pixel lets what lies below show through
  };
  // A sound, already in the playback device's format with the skin's
  // volume applied.
  struct Sound {
    std::vector<uint8_t> data;
    uint32_t length = 0;  // bytes
    SDL_AudioSpec spec{};  // the format as the file had it
  };

  SkinModel model;      // built-in defaults until the first successful load
  bool loaded = false;  // a load succeeded and unload() has not run since
  std::string folder;   // the folder of the last successful load
  int64_t mtime = 0;    // skin.json's modification time at that load
  double next_check = 0;
  Viewport viewport;
  std::string screen;  // the screen key of the frame being drawn
  double now = 0;
  double screen_since = 0;

  SkinMap<Tex> textures;        // by resolved path; failures cached too
  SkinMap<ImFont*> fonts;       // by text style; null when its font failed
  SkinMap<BitmapFont> bitmap_fonts;  // by text style
  SkinMap<Sound> sounds;        // by sound name
  SDL_AudioDeviceID device = 0;  // the one playback device, 0 for none
  SDL_AudioSpec device_spec{};  // every sound's format once converted
  bool audio_started = false;   // this skin started SDL's audio subsystem
  uint32_t images_decoded = 0;  // image files decoded since the last load

  // What the resources were made in (see the top of this file).
  void* gpu_context = nullptr;
  ImGuiContext* ui_context = nullptr;
  std::vector<ImFont*> own_fonts;  // the families this skin added to the atlas
  // Work a load or unload inside a frame left for between_frames.
  struct PendingFont {
    std::string style, path, name;
  };
  std::vector<PendingFont> pending_fonts;
  std::vector<ImFont*> doomed_fonts;
  std::vector<uint32_t> doomed_textures;
  mutable std::vector<bool> layer_cut;  // a layer's shapes were cut at the cap (said once)
  uint64_t build_serial = 0;            // which build of the process's skins made the resources
  mutable BackdropSlot backdrop_slot;   // the backdrop pass of the frame being drawn, until it is rendered

  Skin() = default;
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;
  Skin(Skin&&) = default;
  Skin& operator=(Skin&&) = default;

  // Reads the skin in `folder` (with its "extends" chain) and replaces the
  // model whole, then builds its resources; on failure nothing changes and
  // *err says why.
  bool load(const std::string& folder, std::string* err);
  // Builds fonts, bitmap fonts, sounds and textures from the model; every
  // problem becomes a model warning, so it always answers true.
  bool build();
  // Releases what the skin built; the model stays.
  void unload();
  // Releases the resources only when they were made in `gpu` (a window
  // about to lose its context).
  void unload_for_context(void* gpu);
  // Applies what a load or unload inside a frame left: the old fonts and
  // textures go, the new fonts come. Between frames only; the atlas must
  // then be built and uploaded (fonts_upload_pending does both).
  void between_frames();
  // At most twice a second, reloads the skin when its skin.json changed on
  // disk. True when a reload was attempted; *msg then says why it failed
  // (untouched when it succeeded; the previous skin stays on failure).
  bool maybe_reload(double now, std::string* msg);
  // The GL texture of an image named as in skin.json, decoded and uploaded
  // on first use and cached by resolved path (failures too); 0 for none.
  // *width and *height (when given) receive its size. `quiet` keeps a
  // failure out of the warnings.
  uint32_t texture(std::string_view name, int32_t* width = nullptr, int32_t* height = nullptr, bool quiet = false);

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
  // Both, as the window draws them: the leading layers and sprites that
  // stand still (and one moving stripes layer among them) copied from
  // pictures made once, where the skin's GL context is current (see
  // kxl_skin_pass.h; KXL_NO_BACKDROP_PASS turns it off), the rest as above.
  void draw_backdrop(ImDrawList* list) const;
  void draw_highlight(ImDrawList* list, ImVec2 min, ImVec2 max) const;
  void draw_cursor(ImDrawList* list, ImVec2 min, ImVec2 max) const;
  // A shape filling min..max: "chevron", "circle", "slant", "ring" (an arc
  // starting at `phase` radians), anything else a rectangle.
  void shape(ImDrawList* list, std::string_view kind, ImVec2 min, ImVec2 max, ImU32 colour, float phase) const;
  // How far the screen transition has come: the content's opacity 0..1 and
  // its offset in pixels.
  float transition_alpha() const;
  ImVec2 transition_offset() const;
  // Plays a named sound ("move", "confirm", "back"), cutting off the one
  // playing; unknown names do nothing.
  void play(std::string_view name) const;
};

inline ImVec4 to_im(const Color& c) { return ImVec4(c.r, c.g, c.b, c.a); }

Skin& skin();

// The theme's body and heading fonts (and the UI's default font) become the
// live skin's "body" and "heading" fonts, or the window's own where the
// skin has none.
void apply_skin_fonts();

// Streak counts above this are cut (a skin may come from anywhere).
constexpr int32_t kSkinMaxStreaks = 512;
// Shapes one background layer draws at most in a frame.
constexpr int kSkinMaxLayerShapes = 16384;

}  // namespace kxl
