// The video services the debug server and the menus call (host_video_services.cpp);
// their record is render/link/host_video_record.h.
#pragma once
#include <cstdint>

#include "render/link/host_video_record.h"

// Main thread (the debug server's safe point for the changes).
//
// Resolution: the quality preset picked (-1 none), the reference lines, the
// requested internal scale, the window's high-DPI flag, its size and the
// drawable's size (0 without a window).
void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi, int* window_w,
                               int* window_h, int* drawable_w, int* drawable_h);
void psx_video_current(PsxHostVideoSettings* out);
// Applies the internal resolution and supersampling live where the
// renderer can step; nonzero when the rest waits for a relaunch.
int psx_video_apply_live(const PsxHostVideoSettings* settings);
// The boot's mods asked for an internal resolution (or stopped asking):
// the running renderer steps to it where it can, else it waits for the
// next run. Called after each boot's plugin activation.
void host_video_take_mod_resolution();
void psx_video_resolution_applied(int* internal_resolution, int* supersample, int* live_capable,
                                  int* restart_pending);
// Resizes the window: 1 when there is one and 64 <= w, h <= 16384.
int psx_debug_window_size(unsigned w, unsigned h);
// Fixes the display aspect num:den (terms 1..99, 4:3 or wider) or, with
// adaptive set, hands the pair to the adaptive display aspect; 1 when taken.
int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive);
// The display-aspect services themselves (both renderers and the
// widescreen projection follow them): host_display_aspect.h.
#include "mods/psx_mod_plugin.h"
