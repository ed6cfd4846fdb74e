// The save-state menu's image: the slot picker (640 x 480, 0xAARRGGBB) that
// the host composes over the game picture while the menu is open. Three of
// the twelve slots show at a time, each with its thumbnail and the time it
// was saved; the selected one is gold. The image is kept and redrawn only
// when marked dirty (open flag or selection changed, slots changed), so an
// open menu costs nothing while nothing changes. Main thread.
#pragma once
#include <cstdint>

enum : int { SAVESTATE_MENU_W = 640, SAVESTATE_MENU_H = 480 };

// Opens or closes the menu and selects a slot (clamped to 0..11); marks the
// image dirty when either changed.
void psx_savestate_menu_set_state(int open, int selected);
// Slot files changed (a save, a disc change): the image is redrawn.
void psx_savestate_menu_note_slots_changed();
// Whether the host has a menu to show (the open flag).
int psx_savestate_menu_needs_present();
// While open: 1 with the image, 640 and 480 (redrawn first when dirty).
// Closed: 0 with no image and sizes 0.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// How many times the image has been drawn: the host uploads it again only
// when this moved.
uint32_t psx_savestate_menu_redraws();
int psx_savestate_menu_selected();
