// The launcher's fonts at any pixel size. This UI library bakes every font
// at one fixed size into its atlas, and the atlas may only change between
// frames (changing it inside one aborts). So a font here is a family: the
// ImFont the caller holds (the family's first bake) stands for every size
// of the same file. push_font draws with the bake of exactly the asked size
// when there is one; otherwise with the nearest bake scaled to that size,
// and the size is baked at the next frame boundary (fonts_bake_pending),
// after which it is drawn exactly.
//
// The state belongs to the UI context that was current at font_add_*; a new
// context starts over with fonts_reset. UI thread only.
#pragma once
#include <string>

struct ImFont;

namespace kxl {

// Whether the file can be read and is a font the atlas can load (a bad
// font would fail the whole atlas, a missing one abort it).
bool font_file_usable(const std::string& path);
// Bakes the TrueType file at `px` pixels as a new family; null when it is
// not font_file_usable. Outside a frame only.
ImFont* font_add_file(const std::string& path, float px);
// The family already made from the same file on disk (by whatever path
// it was named), or null.
ImFont* font_family_of_file(const std::string& path);
// Takes every bake of `family` out of the current context's atlas and
// forgets the family; the atlas's first font is never taken out. The atlas
// is built again at the next fonts_bake_pending. Outside a frame only.
void font_remove(ImFont* family);
// The UI library's built-in font as a family, baked at `px` pixels.
// Outside a frame only.
ImFont* font_add_default(float px);
// Asks for `family` at `px` before its first use, so that use is exact
// once fonts_bake_pending has run.
void font_want(ImFont* family, float px);

// The family's bake of exactly `px` pixels, else the nearest one with `px`
// asked for; `family` itself when it is no family of ours. For drawing at
// an explicit size (AddText with `px`).
ImFont* font_bake(ImFont* family, float px);
// Makes `font`'s family at `px` pixels (times the UI's global font scale)
// the current font; a null font keeps
// the current one and a px of 0 keeps the current size. Every push_font
// needs its pop_font.
void push_font(ImFont* font, float px);
void pop_font();
// The current font's size in pixels, before the window's font scale.
float current_font_px();

// Bakes the sizes asked for since the last call and builds the atlas again
// when they or fonts added or removed changed it; true then (its texture
// must be uploaded again). Between frames only.
bool fonts_bake_pending();
// Forgets every family (their fonts die with the UI context that holds them).
void fonts_reset();

}  // namespace kxl
