// The display aspect a mod asks for: fixed (16:9, 21:9, ...) or adaptive,
// following the window's shape from the current fixed aspect, between 4:3
// and an upper limit (or none). A request holds for the boot being
// activated; the mod session's reset puts the configured aspect back.
// Main thread.
#pragma once

// The requests themselves (psx_mod_set_fixed_display_aspect,
// psx_mod_set_adaptive_display_aspect): 1 taken, 0 refused with its line.
int host_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int host_mod_set_adaptive_display_aspect(unsigned num, unsigned den);

// What the window's shape w:h gives between 4:3 and the limit (0:0 for
// none): the reduced w:h, the limit as given, or 4:3 (also for no window).
void host_display_aspect_fit(int w, int h, unsigned limit_num, unsigned limit_den, int* num, int* den);
// Once per host frame: an adaptive aspect follows a window that changed.
// Tests may pass the window's size; the program passes -1 for "ask SDL".
void host_display_aspect_frame(int window_w = -1, int window_h = -1);
// Back to the configured aspect, nothing adaptive (before every activation).
void host_display_aspect_reset();
// The player chose an aspect in the settings: it is the configured one now
// and replaces a mod's request until the next activation.
void host_display_aspect_configure(int num, int den);
// 1 while an adaptive aspect is in force (limit 0:0 for none).
int host_display_aspect_adaptive(unsigned* limit_num, unsigned* limit_den);
