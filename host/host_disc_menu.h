// The runtime disc menu: a small picker over the disc roster that the host
// shows over the game while it holds the guest (the save-state menu's kind
// of overlay image, 640 x 480). It lists every roster disc, marks the one in
// the drive and the one selected; inserting goes through the disc tray
// (origin "menu"), and a successful insert closes the menu. Opening is
// refused during a match (the peers would stall) and without a disc to
// choose from. Main thread.
#pragma once
#include <cstdint>

enum : int { DISC_MENU_W = 640, DISC_MENU_H = 480 };
// Navigation buttons for psx_runtime_menu_input.
enum : int { DISC_MENU_UP = 1, DISC_MENU_DOWN = 2, DISC_MENU_ACCEPT = 3, DISC_MENU_BACK = 4 };

extern "C" {
// 1 when the menu is open afterwards (the selection starts at the mounted disc).
int psx_runtime_menu_open(void);
void psx_runtime_menu_close(void);
// Selects roster disc n (1-based): 1, or 0 for a number outside the roster
// or a closed menu.
int psx_runtime_menu_select_disc(int n);
// Inserts the selected disc through the tray: 1 when the tray took it.
int psx_runtime_menu_insert(void);
// One navigation button; down non-zero for a press (releases do nothing).
void psx_runtime_menu_input(int button, int down);
int psx_runtime_menu_selected_disc(void);
int psx_runtime_menu_is_open(void);
}

// While open: 1 with the image (redrawn when its content changed), else 0.
int host_disc_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// Times the image was drawn: the presenter uploads it again only when this moved.
uint32_t host_disc_menu_redraws();
