// The save-state menu's image (see savestate_menu.h), drawn in software
// from the slot files: thumbnails and modification times are read again at
// every redraw, so the picture always shows what is on disk.
#include "state/savestate_menu.h"

#include <cstdio>
#include <ctime>

#include "platform/plat_memory.h"
#include "state/savestate.h"
#include "state/state_frontend.h"
#include "state/state_overlay_shapes.h"

namespace {

// Each colour has alpha 0xFF, and the shape helpers store colours without blending, so whatever is
// drawn later fully covers what lies beneath it.
enum : uint32_t {
  C_BACKGROUND = 0xFF0F1118u,
  C_BAND = 0xFF171B25u,
  C_GOLD = 0xFFFFD24Du,
  C_CARD_SELECTED = 0xFF2B2830u,
  C_CARD = 0xFF191D27u,
  C_CARD_BORDER = 0xFF303746u,
  C_TEXT = 0xFFE2E5EBu,
  C_MUTED = 0xFFB8BDC8u,
  C_PAGE = 0xFF7F8796u,
  C_DATE_SELECTED = 0xFFFFFFFFu,
  C_DATE = 0xFFB2B8C2u,
  C_EMPTY_FILL = 0xFF242A35u,
  C_EMPTY_BORDER = 0xFF3A4352u,
  C_EMPTY_LABEL = 0xFF707887u,
  C_ICON_PALE = 0xFFD7DCE6u,
  C_ICON_BLUE = 0xFF5FA8FFu,
  C_ICON_PINK = 0xFFFF7EB6u,
  C_ICON_RED = 0xFFFF6B6Bu,
};

uint32_t (&s_panel)[SAVESTATE_MENU_W * SAVESTATE_MENU_H] =
    plat_mem_table<uint32_t[SAVESTATE_MENU_W * SAVESTATE_MENU_H]>("the save menu's pixels");
int s_open = 0;
int s_selected = 0;
int s_dirty = 1;
uint32_t s_redraws = 0;
// A slot's pixels mean something only while its s_have_thumb entry is non-zero; draw() refreshes
// both together.
uint32_t s_thumbs[SAVESTATE_SLOTS][SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
int s_have_thumb[SAVESTATE_SLOTS];

// Draws one 584 x 108 card with its top at y. It takes the thumbnail from s_thumbs, so draw() must
// have filled that first, but asks for the slot's time itself. The two answers are independent: a
// card can show the placeholder picture beside a date.
void draw_card(const OverlayImage& img, int slot, int y) {
  const bool sel = slot == s_selected;
  ovl_fill(img, 28, y, 584, 108, sel ? C_CARD_SELECTED : C_CARD);
  ovl_frame(img, 28, y, 584, 108, 1, sel ? C_GOLD : C_CARD_BORDER);
  char text[32];
  std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
  ovl_text(img, 46, y + 18, text, sel ? C_GOLD : C_TEXT);
  if (s_have_thumb[slot]) {
    // 102 rows leave a 3-pixel margin above and below in the 108-pixel card. Alpha is forced to
    // opaque, so the game picture cannot show through the thumbnail.
    ovl_picture(img, 146, y + 3, 136, 102, s_thumbs[slot], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H, true);
  } else {
    ovl_fill(img, 146, y + 3, 136, 102, C_EMPTY_FILL);
    ovl_frame(img, 146, y + 3, 136, 102, 1, C_EMPTY_BORDER);
    ovl_text(img, 197, y + 46, "NEW", C_EMPTY_LABEL);
  }
  int64_t when = 0;
  if (savestate_slot_mtime(slot, &when)) {
    const std::time_t t = std::time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  } else {
    std::snprintf(text, sizeof text, "NEW SLOT");
  }
  ovl_text(img, 306, y + 42, text, sel ? C_DATE_SELECTED : C_DATE);
  if (sel) ovl_text(img, 524, y + 82, "SELECT", C_GOLD);
}

void draw() {
  const OverlayImage img{s_panel, SAVESTATE_MENU_W, SAVESTATE_MENU_H};
  ovl_fill(img, 0, 0, img.w, img.h, C_BACKGROUND);
  ovl_fill(img, 0, 0, img.w, 46, C_BAND);
  ovl_text(img, 24, 14, "SAVE STATES", C_GOLD, 2);
  char label[48] = "", text[64];
  state_front_key_label(HOST_ACTION_SAVE_STATE_MENU, label, sizeof label);
  // The label stays empty when no front end is set or no key is bound, and the text then falls
  // back to F7.
  std::snprintf(text, sizeof text, "%s MENU", label[0] ? label : "F7");
  ovl_text(img, 432, 18, text, C_MUTED);

  for (int i = 0; i < SAVESTATE_SLOTS; ++i)
    s_have_thumb[i] = savestate_read_thumb(i, s_thumbs[i], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H);
  // Keeps the selected card in the middle of the three, except at the ends of the list. Selection
  // 5 shows 4 to 6, headed "05-07 / 12"; selection 0 would start at -1 and is held at 0; selection
  // 11 would start at 10 and is held at 9, so first + 2 stays a valid slot.
  int first = s_selected - 1;
  first = first < 0 ? 0 : first > SAVESTATE_SLOTS - 3 ? SAVESTATE_SLOTS - 3 : first;
  std::snprintf(text, sizeof text, "%02d-%02d / %02d", first + 1, first + 3, SAVESTATE_SLOTS);
  ovl_text(img, 24, 42, text, C_PAGE);
  // Card tops fall at 58, 172 and 286; the last card ends at 394, clear of the footer at 410.
  for (int k = 0; k < 3; ++k) draw_card(img, first + k, 58 + 114 * k);

  ovl_fill(img, 0, 410, img.w, 70, C_BAND);
  ovl_icon_pad_cross(img, 37, 432, 13, C_ICON_PALE);
  ovl_text(img, 56, 428, "SLOT", C_TEXT);
  ovl_icon_cross(img, 135, 427, 12, C_ICON_BLUE);
  ovl_text(img, 156, 428, "LOAD", C_TEXT);
  ovl_icon_square(img, 233, 427, 13, C_ICON_PINK);
  ovl_text(img, 254, 428, "SAVE", C_TEXT);
  // The hole is painted in the footer's own colour, so the band has to be filled before this icon.
  ovl_icon_circle(img, 337, 433, 8, 6, C_ICON_RED, C_BAND);
  ovl_text(img, 352, 428, "BACK", C_TEXT);
  ovl_text(img, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", C_MUTED);
  s_dirty = 0;
  ++s_redraws;
}

}  // namespace

void psx_savestate_menu_set_state(int open, int selected) {
  // Both values are normalised before the comparison, so a repeated call with selection 15 (held
  // at 11) or with another non-zero open value does not force a redraw.
  selected = selected < 0 ? 0 : selected >= SAVESTATE_SLOTS ? SAVESTATE_SLOTS - 1 : selected;
  open = open ? 1 : 0;
  if (open != s_open || selected != s_selected) s_dirty = 1;
  s_open = open;
  s_selected = selected;
}

// Only sets the flag: several changes before the next image request cost one redraw, and a closed
// menu draws nothing until it opens.
void psx_savestate_menu_note_slots_changed() { s_dirty = 1; }
int psx_savestate_menu_needs_present() { return s_open; }
int psx_savestate_menu_selected() { return s_selected; }
uint32_t psx_savestate_menu_redraws() { return s_redraws; }

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  // Drawing must come before the hand-out, which passes s_panel itself and not a copy; the
  // caller's pointer sees later redraws too.
  if (s_open && s_dirty) draw();
  return ovl_hand_out(s_open != 0, s_panel, SAVESTATE_MENU_W, SAVESTATE_MENU_H, pixels, width, height);
}
