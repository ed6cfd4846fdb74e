// The launcher's theme: the colours and fonts every widget reads, rebuilt
// from the title's accents at a UI scale, with a loaded skin laid over it.
#pragma once

namespace kxl {

struct TitleLayer;

// Rebuilds the theme from the title's accents and rewrites the UI style at
// `scale`.
void apply_theme(const TitleLayer& title, float scale);
// Lays the loaded skin's palette and fonts over the theme; nothing without
// a loaded skin. Runs right after every apply_theme.
void apply_skin_theme();

}  // namespace kxl
