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

// Bakes the TrueType file at `px` pixels as a new family; null when the file
// cannot be read or is no font the atlas can load (checked first: a bad
// font would fail the whole atlas). Outside a frame only.
ImFont* font_add_file(const std::string& path, float px);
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

// Bakes the sizes asked for since the last call; true when the atlas
// changed (its texture must then be uploaded again). Between frames only.
bool fonts_bake_pending();
// Forgets every family (their fonts die with the UI context that holds them).
void fonts_reset();

}  // namespace kxl
