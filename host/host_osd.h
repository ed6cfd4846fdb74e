// The host's on-screen display: the images both compositions draw over the
// picture, in the places the OpenGL composition gives them (gl_osd_place):
//  - the message and status image: the toast shown now (a save done, a
//    screenshot, "Paused"), at the top-left margin;
//  - the volume indicator, for a while after the volume changed, at the
//    right edge;
//  - the host's own menu (the save-state menu, else the runtime disc menu)
//    while one is open, as large as the window holds it at its aspect,
//    centred;
// and the rewind strip, which the rewind module draws itself. It answers
// the compositions' questions through host_render_services.h's source
// (host_osd_install hands it over), and tells whether an unchanged frame
// must be presented again: while anything shows, and once more after the
// last of it went, so that it is cleared from the window.
//
// Images are built when asked for (the main thread asks, also for a
// present the render thread draws); the state they are built from is the
// toast module's (locked), the volume indicator's (atomic, its image drawn
// under a lock) and the menus' (main thread, read as they stand).
#pragma once
#include <cstdint>

// Hands the display to the compositions; start-up, once.
void host_osd_install();
// Shows the volume indicator at `percent` for 1.5 s.
void host_osd_show_volume(int percent);
// The indicator's generation: it moves whenever it is shown anew.
uint32_t host_osd_volume_generation();
