// The save-state menu's image: which three slots show for a selection and
// the page indicator over them, the selected card in gold, what an empty
// slot and a slot without a picture show, the key label in the header, and
// that the image is drawn again only when something changed. Every image
// is also written as a PNG into the test's folder, for a look by eye.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_keymap.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_scanout.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/savestate_menu.h"
#include "host/host_savestate.h"
#include "state/state_overlay_font.h"
#include "state/state_overlay_shapes.h"
#include "tests/state/savestate_fixture.h"

namespace {

using namespace slots_fixture;

// Draws the menu through its public calls and checks the 640 by 480 image at fixed coordinates, by
// single pixels and by whole font cells. SlotMenu starts each test with configured slots, the
// default keys and the menu closed. A test then fills slots, opens the menu on a selection and
// fetches the image with menu(). Colours are compared as whole 32-bit words, alpha included, so a
// change of palette or layout in the menu has to be repeated here.
constexpr uint32_t kGold = 0xFFFFD24Du, kText = 0xFFE2E5EBu, kMuted = 0xFFB8BDC8u, kPage = 0xFF7F8796u;
constexpr uint32_t kBorder = 0xFF303746u, kEmptyLabel = 0xFF707887u, kEmptyFill = 0xFF242A35u;
constexpr uint32_t kDateSelected = 0xFFFFFFFFu, kDate = 0xFFB2B8C2u;

// A borrowed view: nothing here copies or frees the pixels. Rows are w pixels apart without
// padding, and at() does not check its range.
struct Image {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  uint32_t at(int x, int y) const { return px[y * w + x]; }
};

// Needs an open menu, since the image call returns 0 while it is closed.
Image menu() {
  Image m;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&m.px, &m.w, &m.h), 1);
  EXPECT_EQ(m.w, 640);
  EXPECT_EQ(m.h, 480);
  return m;
}

// The text drawn at (x, y) in that colour: every set font pixel has it and
// no other pixel of the character cells does.
bool text_at(const Image& m, int x, int y, const char* text, uint32_t color, int scale = 1) {
  for (int i = 0; text[i]; ++i) {
    const uint8_t* g = ovl_glyph(text[i]);
    for (int row = 0; row < 8 * scale; ++row)
      for (int col = 0; col < 8 * scale; ++col) {
        // Dividing by scale maps an enlarged pixel back to its font pixel, with bit 0 leftmost: at
        // scale 2, columns 4 and 5 both read bit 2.
        const bool on = (g[row / scale] >> (col / scale)) & 1;
        const int px = x + 8 * scale * i + col, py = y + row;
        // Pixels beyond the image are skipped, so text cut off by an edge can still match.
        if (px < 0 || py < 0 || px >= m.w || py >= m.h) continue;
        // Fails both for a missing font pixel and for a stray one in the text colour, so a
        // different word in the same place does not pass. Other background colours do not matter.
        if ((m.at(px, py) == color) != on) return false;
      }
  }
  return true;
}

bool any_pixel(const Image& m, int x, int y, int w, int h, uint32_t color) {
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx)
      if (m.at(xx, yy) == color) return true;
  return false;
}

void dump(const Image& m, const char* name) {
  const fs::path dir = fs::path(KELVANE_TEST_HOME) / "savestate" / "menu_images";
  fs::create_directories(dir);
  char err[256] = "";
  // The writer takes the row length in bytes, hence w * 4, and returns 0 on success.
  EXPECT_EQ(gpu_png_write_argb((dir / name).c_str(), m.px, m.w, m.h, m.w * 4, err, sizeof err), 0) << err;
}

// Top row of the k-th visible card: 58, 172 and 286.
int card_y(int k) { return 58 + 114 * k; }

class SlotMenu : public SlotsTest {
 protected:
  void SetUp() override {
    // The base goes first: it makes the root folder and the machine that configure() and
    // fill_slot() use.
    SlotsTest::SetUp();
    host_keymap_reset();
    configure();
    psx_savestate_menu_set_state(0, 0);
  }
  void TearDown() override {
    // The menu's state is global, so it is closed again for whichever test comes next.
    psx_savestate_menu_set_state(0, 0);
    SlotsTest::TearDown();
  }
  // A state in the slot, with (or without) a picture of a test pattern.
  void fill_slot(int slot, bool picture) {
    const Bytes state = take_state(&cpu);
    // A failed ASSERT leaves just this helper; the calling test carries on.
    ASSERT_EQ(savestate_write_slot(slot, state.data(), state.size()), 1);
    if (!picture) return;
    // GP1 command 03h with parameter 0 turns the display on.
    gpu_write_gp1(0x03000000u);
    uint16_t* vram = gpu_get_vram();
    // A checkerboard of 20-pixel squares in green (0x03E0) and magenta (0x7C1F). Adding the slot
    // number swaps the colours between neighbouring slots: the top left square is magenta for slot
    // 0 and green for slot 1.
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t(((x / 20 + y / 20 + slot) & 1) ? 0x03E0 : 0x7C1F);
    // Captured after the state is written, because a picture shows only beside the state it
    // belongs to.
    ASSERT_EQ(savestate_capture_thumb(slot), 1);
  }
};

TEST_F(SlotMenu, ThreeSlotsShowAroundTheSelection) {
  // The window starts one slot above the selection, held within 0 to 9 so that three of the twelve
  // slots fit: 5 gives first 4 and page "05-07", while 10 and 11 both give 9. Selections out of
  // range are clamped first, 40 to 11 and -3 to 0. The page text counts from 1, first from 0.
  struct Case {
    int selected;
    const char* page;
    int first;
  } cases[] = {{0, "01-03 / 12", 0}, {1, "01-03 / 12", 0}, {5, "05-07 / 12", 4}, {10, "10-12 / 12", 9},
               {11, "10-12 / 12", 9}, {40, "10-12 / 12", 9}, {-3, "01-03 / 12", 0}};
  for (const Case& c : cases) {
    psx_savestate_menu_set_state(1, c.selected);
    const Image m = menu();
    EXPECT_TRUE(text_at(m, 24, 42, c.page, kPage)) << c.selected;
    const int sel = c.selected < 0 ? 0 : c.selected > 11 ? 11 : c.selected;
    EXPECT_EQ(psx_savestate_menu_selected(), sel);
    for (int k = 0; k < 3; ++k) {
      const int slot = c.first + k;
      char label[16];
      std::snprintf(label, sizeof label, "SLOT %02d", slot + 1);
      const bool selected = slot == sel;
      EXPECT_TRUE(text_at(m, 46, card_y(k) + 18, label, selected ? kGold : kText)) << c.selected << " " << label;
      EXPECT_EQ(m.at(28, card_y(k)), selected ? kGold : kBorder) << label;
      EXPECT_EQ(m.at(611, card_y(k) + 107), selected ? kGold : kBorder) << label;
      // Compared with selected rather than just expected, so the word must also be absent from the
      // other two cards.
      EXPECT_EQ(text_at(m, 524, card_y(k) + 82, "SELECT", kGold), selected) << label;
    }
    if (c.selected == 11) dump(m, "slot12_selected.png");
  }
  // The last case left the menu open on slot 0; the header and footer are checked on that image.
  const Image m = menu();
  EXPECT_TRUE(text_at(m, 24, 14, "SAVE STATES", kGold, 2));
  EXPECT_TRUE(text_at(m, 432, 18, "F7 MENU", kMuted));
  EXPECT_TRUE(text_at(m, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kMuted));
  for (auto [x, word] : {std::pair{56, "SLOT"}, {156, "LOAD"}, {254, "SAVE"}, {352, "BACK"}})
    EXPECT_TRUE(text_at(m, x, 428, word, kText)) << word;
  EXPECT_EQ(m.at(233, 427), 0xFFFF7EB6u) << "the square button";
  // Two probes in the same column, eight rows apart, tell a hollow ring from a filled disc.
  EXPECT_EQ(m.at(337, 425), 0xFFFF6B6Bu) << "the circle button's ring";
  EXPECT_EQ(m.at(337, 433), 0xFF171B25u) << "and its inside";
  EXPECT_EQ(m.at(135, 427), 0xFF5FA8FFu) << "the cross button";
  EXPECT_EQ(m.at(37, 432), 0xFFD7DCE6u) << "the pad cross";
}

TEST_F(SlotMenu, EmptySlotsAndSlotsWithoutAPictureSaySo) {
  fill_slot(0, true);
  fill_slot(1, false);
  psx_savestate_menu_set_state(1, 1);
  const Image m = menu();
  dump(m, "new_and_saved.png");
  // Slot 1: its picture, scaled into the card, and the time it was saved.
  std::vector<uint32_t> thumb(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
  ASSERT_EQ(savestate_read_thumb(0, thumb.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 1);
  // The stored picture's alpha is overridden, as the menu's pixels are opaque.
  EXPECT_EQ(m.at(146, card_y(0) + 3), thumb[0] | 0xFF000000u);
  // Nearest-pixel scaling from 128 by 96 to 136 by 102: the box's last pixel (135, 101) comes from
  // column 17280 / 136 = 127 and row 9696 / 102 = 95, the picture's last pixel.
  EXPECT_EQ(m.at(146 + 135, card_y(0) + 3 + 101), thumb[(101 * 96 / 102) * 128 + 135 * 128 / 136] | 0xFF000000u);
  EXPECT_FALSE(text_at(m, 306, card_y(0) + 42, "NEW SLOT", kDate));
  // The time of saving differs on each run, so this looks for any pixel of the date's colour in a
  // strip 16 characters wide.
  EXPECT_TRUE(any_pixel(m, 306, card_y(0) + 42, 16 * 8, 8, kDate)) << "a date is drawn";
  // Slot 2: a state without a picture: "NEW" in the empty box, and its date.
  EXPECT_EQ(m.at(147, card_y(1) + 4), kEmptyFill);
  // One pixel up and left of the fill probe above, which puts it on the box's border.
  EXPECT_EQ(m.at(146, card_y(1) + 3), 0xFF3A4352u);
  EXPECT_TRUE(text_at(m, 197, card_y(1) + 46, "NEW", kEmptyLabel));
  // Slot 2 is the selected one here, so its date is looked for in the selected colour.
  EXPECT_FALSE(text_at(m, 306, card_y(1) + 42, "NEW SLOT", kDateSelected));
  EXPECT_TRUE(any_pixel(m, 306, card_y(1) + 42, 16 * 8, 8, kDateSelected));
  // Slot 3: nothing there.
  EXPECT_TRUE(text_at(m, 197, card_y(2) + 46, "NEW", kEmptyLabel));
  EXPECT_TRUE(text_at(m, 306, card_y(2) + 42, "NEW SLOT", kDate));
}

TEST_F(SlotMenu, TheImageIsDrawnAgainOnlyWhenSomethingChanged) {
  // Calls the image function directly because menu() expects an open menu. The Image starts out
  // null and zero, and must still be so afterwards.
  const Image closed_probe = [] {
    Image m;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&m.px, &m.w, &m.h), 0);
    return m;
  }();
  EXPECT_EQ(closed_probe.px, nullptr);
  EXPECT_EQ(closed_probe.w, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);

  psx_savestate_menu_set_state(1, 2);
  menu();
  EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
  // A baseline, so the checks below count redraws from here and not from the start of the program.
  const uint32_t drawn = psx_savestate_menu_redraws();
  menu();
  // Setting the same state again must not count as a change.
  psx_savestate_menu_set_state(1, 2);
  menu();
  EXPECT_EQ(psx_savestate_menu_redraws(), drawn) << "nothing changed";
  psx_savestate_menu_set_state(1, 3);
  menu();
  EXPECT_EQ(psx_savestate_menu_redraws(), drawn + 1) << "a new selection";
  psx_frontend_on_savestate_notify(0, 3, 1);
  menu();
  EXPECT_EQ(psx_savestate_menu_redraws(), drawn + 2) << "a save was notified";
  // The first argument tells a load (1) from a save (0) and the last one success from failure, so
  // neither of these two calls reports a newly written slot.
  psx_frontend_on_savestate_notify(1, 3, 1);
  psx_frontend_on_savestate_notify(0, 3, 0);
  menu();
  EXPECT_EQ(psx_savestate_menu_redraws(), drawn + 2) << "loads and failed saves change no slot";
  // Called for its side effect of clearing the toast; the text is not checked.
  toast();
}

TEST_F(SlotMenu, TheHeaderNamesTheKeyTheMenuIsOn) {
  const fs::path ini = root / "config.ini";
  // The same key under [Other] must be ignored. The [keymap] line has stray spaces and lower-case
  // modifiers, which the label returns in its own spelling, "Ctrl+Shift+F9".
  put(ini, std::string("[Other]\nSaveStateMenu = F1\n\n[keymap]\n ; a comment\n SaveStateMenu = ctrl+shift+F9 \n"));
  host_keymap_load(ini.c_str());
  char label[32];
  EXPECT_STREQ(host_keymap_label(HOST_ACTION_SAVE_STATE_MENU, label, sizeof label), "Ctrl+Shift+F9");
  psx_savestate_menu_set_state(1, 0);
  // A new key changes neither the selection nor a slot, so the menu is told explicitly that its
  // image is out of date.
  psx_savestate_menu_note_slots_changed();
  const Image m = menu();
  EXPECT_TRUE(text_at(m, 432, 18, "CTRL+SHIFT+F9 MENU", kMuted));
  // The key map is global, and suites that do not reset it themselves would inherit this binding.
  host_keymap_reset();
}

}  // namespace
