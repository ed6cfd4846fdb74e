// A toast: one line of text shown over the picture for a while (a save
// done, a load refused), drawn with the overlays' font into a small image
// of its own that the host composes near the bottom of the picture. The
// newest notice replaces the one shown; texts are cut to 63 characters.
// Times are host milliseconds (presentation only, never guest state).
// Any thread: the game's shows and clears, the render thread composes too.
#pragma once
#include <cstdint>

enum : int { OVL_TOAST_MAX_CHARS = 63, OVL_TOAST_H = 20 };

// Shows text until now_ms + ms (2,000 ms when ms is not positive); a null
// or empty text is ignored.
void ovl_toast_show(const char* text, int ms, uint64_t now_ms);
// 1 with the image while a notice shows at now_ms; the notice goes once its
// time has passed. The image is redrawn only when the notice changes; the
// pixels are the calling thread's copy, good until its next call.
int ovl_toast_image(uint64_t now_ms, const uint32_t** pixels, int* width, int* height);
// The text shown ("" when none), the calling thread's copy; the generation
// moves with every new notice.
const char* ovl_toast_text();
uint32_t ovl_toast_generation();
void ovl_toast_clear();
