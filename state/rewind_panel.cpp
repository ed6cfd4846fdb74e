// The rewind panel's image (see rewind.h): a translucent 640 x 176 strip
// with a header line (entry and frame of the selection), the thumbnails of
// the history around the selected one, and the pad legend. Drawn in
// software with the overlays' font and shapes, only when the history or the
// selection changed; the host places it by the slide value.
//
// Strip geometry: the selected entry at x 260 (120 x 90 at y 20 in a 3-px
// gold frame), every other entry 106 px further per step (96 x 72 at y 28
// in a 1-px frame), entries after the selected one 24 px further right.
#include <cstdio>

#include "platform/plat_memory.h"
#include "state/rewind_internal.h"
#include "state/state_frontend.h"
#include "state/state_overlay_shapes.h"

namespace {

enum : uint32_t {
  C_BACKGROUND = 0xE0101218u,
  C_GOLD = 0xFFFFD24Du,
  C_TEXT = 0xFFE2E5EBu,
  C_COUNTER = 0xFFE8E8E8u,
  C_EMPTY_NOTE = 0xFF888888u,
  C_KEY_LABEL = 0xFFAAAAAAu,
  C_FRAME = 0xFF3A3A3Au,
  C_ICON_PALE = 0xFFD7DCE6u,
  C_ICON_BLUE = 0xFF5FA8FFu,
  C_ICON_RED = 0xFFFF6B6Bu,
};

constexpr int kSelectedX = 260, kStep = 106, kAfterGap = 24;

uint32_t (&s_panel)[REWIND_PANEL_W * REWIND_PANEL_H] =
    plat_mem_table<uint32_t[REWIND_PANEL_W * REWIND_PANEL_H]>("the rewind panel's pixels");
uint32_t s_redraws = 0;

void draw_strip(const OverlayImage& img) {
  const int count = rw_count(), sel = rw_selected();
  for (int i = 0; i < count; ++i) {
    const int d = i - sel;
    const int x = kSelectedX + d * kStep + (d > 0 ? kAfterGap : 0);
    const RewindThumb* t = rw_thumb(i);
    if (d == 0) {
      if (x < -120 || x > REWIND_PANEL_W - 1) continue;
      ovl_frame(img, x - 3, 17, 126, 96, 3, C_GOLD);
      ovl_picture(img, x, 20, 120, 90, t->px, REWIND_THUMB_W, REWIND_THUMB_H, false);
    } else {
      if (x < -96 || x > REWIND_PANEL_W - 1) continue;
      ovl_frame(img, x - 1, 27, 98, 74, 1, C_FRAME);
      ovl_picture(img, x, 28, 96, 72, t->px, REWIND_THUMB_W, REWIND_THUMB_H, false);
    }
  }
}

void draw() {
  const OverlayImage img{s_panel, REWIND_PANEL_W, REWIND_PANEL_H};
  ovl_fill(img, 0, 0, img.w, img.h, C_BACKGROUND);
  ovl_text(img, 12, 8, "REWIND", C_GOLD);
  char text[64];
  if (const RewindThumb* t = rw_thumb(rw_selected())) {
    std::snprintf(text, sizeof text, "%d / %u   F%u", rw_selected() + 1, unsigned(rw_count()), t->frame);
    ovl_text(img, 120, 8, text, C_COUNTER);
  } else {
    ovl_text(img, 120, 8, "NO SNAPSHOTS YET", C_EMPTY_NOTE);
  }

  ovl_icon_pad_cross(img, 19, 163, 11, C_ICON_PALE);
  ovl_text(img, 36, 159, "SEEK", C_TEXT);
  ovl_icon_cross(img, 120, 158, 12, C_ICON_BLUE);
  ovl_text(img, 140, 159, "LOAD", C_TEXT);
  ovl_icon_circle(img, 225, 163, 8, 5, C_ICON_RED, C_BACKGROUND);
  ovl_text(img, 240, 159, "CLOSE", C_TEXT);
  char label[48] = "";
  state_front_key_label(HOST_ACTION_REWIND, label, sizeof label);
  std::snprintf(text, sizeof text, "%s MENU", label[0] ? label : "F8");
  ovl_text(img, 512, 159, text, C_KEY_LABEL);

  draw_strip(img);
  g_rw_panel_dirty = 0;
  ++s_redraws;
}

}  // namespace

int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  const bool shown = psx_rewind_slide() > 0.01f;
  if (shown && g_rw_panel_dirty) draw();
  return ovl_hand_out(shown, s_panel, REWIND_PANEL_W, REWIND_PANEL_H, pixels, width, height);
}

uint32_t psx_rewind_panel_redraws() { return s_redraws; }
