// What the tuning commands (widescreen, PGXP and GTE) reach in the geometry
// engine, the GPU, the OpenGL renderer and the host beyond the runtime's
// public headers: the switches those subsystems keep as plain globals and
// the host's native-wide keep. tune_standin.cpp gives weak placeholders so
// the diagnostics library links alone; the owners' definitions replace them.
#pragma once
#include <cstdint>

// Host: the native-wide mode kept for the widescreen refresh (1 on, 0 off).
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();
// Host: the scanline effect (strength 0..1 through the pointer); off while
// the software presentation draws.
int psx_video_get_scanlines(float* strength);
void psx_video_set_scanlines(int on, float strength);

// GPU core: the backdrop stretch switches and the adaptive-margin mode (-2
// adaptive, other negatives the whole row, 0 off, positive widened columns).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
extern int32_t g_ws_bd_margin;
// The UI-group state as one JSON object; its length.
int psx_ws_ui_groups_json(char* buf, int size);

// OpenGL renderer: the backdrop phase rule (the GPU core's verdict, or the
// geometric rule with this slack in native pixels).
extern int g_ws_bd_phase_mode, g_ws_bd_phase_thresh;
