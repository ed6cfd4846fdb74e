// The runtime disc menu (see host_disc_menu.h), drawn in software with the
// save-state overlays' font and shapes.
#include "host/host_disc_menu.h"

#include <cstdio>
#include <cstring>

#include "host/host_disc_tray.h"
#include "net/session/session_neighbours.h"
#include "platform/plat_memory.h"
#include "runtime/devices/cdrom.h"
#include "state/state_overlay_shapes.h"

namespace {

enum : uint32_t {
  C_BACKGROUND = 0xE00F1118u,
  C_BAND = 0xFF171B25u,
  C_GOLD = 0xFFFFD24Du,
  C_ROW = 0xFF191D27u,
  C_ROW_SELECTED = 0xFF2B2830u,
  C_BORDER = 0xFF303746u,
  C_TEXT = 0xFFE2E5EBu,
  C_MUTED = 0xFFB8BDC8u,
  C_DRIVE = 0xFF6FD08Cu,
};
// Bound to the layout in draw: rows start at 64 and step by 56, so the sixth ends at 392, above
// the footer band at 410. A seventh would run into it.
constexpr int kRowsShown = 6;

uint32_t (&s_image)[DISC_MENU_W * DISC_MENU_H] =
    plat_mem_table<uint32_t[DISC_MENU_W * DISC_MENU_H]>("the disc menu's pixels");
// The selection is 1-based; 0 only means that the menu has not been opened yet. Closing keeps the
// last value, and the next opening sets it anew.
int s_open = 0, s_selected = 0;
uint32_t s_redraws = 0;
// What the image shows; a change redraws it.
struct Shown {
  // Compared with memcmp, so the struct has to stay free of padding, as four ints are. The initial
  // -1 values match no open menu, which makes the first showing draw.
  int open, selected, mounted, count;
} s_drawn = {-1, -1, -1, -1};

int roster_count() { return cdrom_disc_roster_count(); }

// The file name of a path (what a player recognises).
const char* base_name(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Repaints the whole image from the state passed in, background first, so nothing of the previous
// drawing remains.
void draw(const Shown& now) {
  const OverlayImage img = {s_image, DISC_MENU_W, DISC_MENU_H};
  ovl_fill(img, 0, 0, img.w, img.h, C_BACKGROUND);
  ovl_fill(img, 0, 0, img.w, 46, C_BAND);
  ovl_text(img, 24, 14, "DISCS", C_GOLD, 2);
  char line[160];
  std::snprintf(line, sizeof line, "%d IN THE SET", now.count);
  ovl_text(img, 640 - 24 - ovl_text_width(line), 18, line, C_MUTED);
  // Scrolls just far enough to keep the selection on the bottom row: discs 1 to 6 give 0, while
  // disc 8 gives 2 and shows discs 3 to 8.
  const int first = now.selected > kRowsShown ? now.selected - kRowsShown : 0;
  for (int i = 0; i < kRowsShown && first + i < now.count; ++i) {
    const int disc = first + i + 1;
    const bool sel = disc == now.selected;
    const int y = 64 + i * 56;
    ovl_fill(img, 28, y, 584, 48, sel ? C_ROW_SELECTED : C_ROW);
    ovl_frame(img, 28, y, 584, 48, 1, sel ? C_GOLD : C_BORDER);
    std::snprintf(line, sizeof line, "DISC %d", disc);
    ovl_text(img, 44, y + 12, line, sel ? C_GOLD : C_TEXT, 1);
    // The image's file name, cut to what the row holds.
    char name[56];
    // snprintf cuts the name at 55 characters and still terminates it.
    std::snprintf(name, sizeof name, "%s", base_name(cdrom_disc_roster_path(disc)));
    ovl_text(img, 44, y + 28, name, C_MUTED);
    if (disc == now.mounted) ovl_text(img, 612 - 16 - ovl_text_width("IN DRIVE"), y + 12, "IN DRIVE", C_DRIVE);
  }
  ovl_fill(img, 0, 410, img.w, 70, C_BAND);
  ovl_text(img, 32, 432, "UP/DOWN CHOOSE   ENTER INSERT   ESC BACK", C_TEXT);
  ++s_redraws;
}

}  // namespace

extern "C" int psx_runtime_menu_open(void) {
  if (psx_netplay_active() || roster_count() < 1) return 0;
  // Opening an open menu succeeds but leaves the player's selection where it is.
  if (!s_open) {
    s_open = 1;
    const int mounted = psx_disc_tray_mounted_disc();
    // An empty drive reports disc 0, which is no valid row, so the selection then starts at disc
    // 1.
    s_selected = mounted >= 1 && mounted <= roster_count() ? mounted : 1;
  }
  return 1;
}

extern "C" void psx_runtime_menu_close(void) { s_open = 0; }

extern "C" int psx_runtime_menu_select_disc(int n) {
  if (!s_open || n < 1 || n > roster_count()) return 0;
  s_selected = n;
  return 1;
}

extern "C" int psx_runtime_menu_insert(void) {
  if (!s_open) return 0;
  const int result = psx_disc_tray_cycle(s_selected, DISC_TRAY_MENU);
  // Any refusal by the tray keeps the menu open with the same selection, so the player can pick
  // again or go back.
  if (result != DISC_TRAY_OK) return 0;
  s_open = 0;
  return 1;
}

extern "C" void psx_runtime_menu_input(int button, int down) {
  if (!s_open || !down) return;
  const int count = roster_count();
  switch (button) {
    // Moves wrap at both ends, unlike psx_runtime_menu_select_disc, which refuses numbers outside
    // the roster. With 3 discs, up from 1 goes to 3 and down from 3 goes to 1.
    case DISC_MENU_UP: s_selected = s_selected > 1 ? s_selected - 1 : count; break;
    case DISC_MENU_DOWN: s_selected = s_selected < count ? s_selected + 1 : 1; break;
    case DISC_MENU_ACCEPT: psx_runtime_menu_insert(); break;
    case DISC_MENU_BACK: psx_runtime_menu_close(); break;
    default: break;
  }
}

extern "C" int psx_runtime_menu_selected_disc(void) { return s_selected; }
extern "C" int psx_runtime_menu_is_open(void) { return s_open; }

int host_disc_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  const Shown now = {s_open, s_selected, psx_disc_tray_mounted_disc(), roster_count()};
  // Nothing is drawn while closed, and s_drawn keeps the last open state. Reopening with the same
  // selection, drive and count therefore reuses the image, and the redraw count stays put.
  if (s_open && std::memcmp(&now, &s_drawn, sizeof now) != 0) {
    draw(now);
    s_drawn = now;
  }
  return ovl_hand_out(s_open != 0, s_image, DISC_MENU_W, DISC_MENU_H, pixels, width, height);
}

uint32_t host_disc_menu_redraws() { return s_redraws; }
