// The rewind panel's image: the strip around the selected entry (its
// places, sizes and frames, clipping, the entries after it), the header's
// counter or the empty note, the legend with the rewind key's label, blank
// captures left transparent, no image while hidden, and no redraw while
// nothing changed. Every image is also written as a PNG into the test's
// folder, for a look by eye.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_keymap.h"
#include "runtime/gpu/gpu_scanout.h"
#include "state/rewind.h"
#include "state/rewind_internal.h"
#include "state/state_overlay_font.h"
#include "tests/state/rewind_fixture.h"

namespace {

using namespace rewind_fixture;
namespace fs = std::filesystem;

constexpr uint32_t kGold = 0xFFFFD24Du, kText = 0xFFE2E5EBu, kCounter = 0xFFE8E8E8u, kEmpty = 0xFF888888u;
constexpr uint32_t kKeyLabel = 0xFFAAAAAAu, kFrame = 0xFF3A3A3Au, kBack = 0xE0101218u;
constexpr uint32_t kBlue = 0xFF5FA8FFu, kRed = 0xFFFF6B6Bu, kPale = 0xFFD7DCE6u;

struct Image {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  uint32_t at(int x, int y) const { return px[y * w + x]; }
};

Image panel() {
  Image m;
  EXPECT_EQ(psx_rewind_overlay_image(&m.px, &m.w, &m.h), 1);
  EXPECT_EQ(m.w, REWIND_PANEL_W);
  EXPECT_EQ(m.h, REWIND_PANEL_H);
  return m;
}

// The text drawn at (x, y) in that colour: every set font pixel has it and
// no other pixel of the character cells does.
bool text_at(const Image& m, int x, int y, const char* text, uint32_t color) {
  for (int i = 0; text[i]; ++i) {
    const uint8_t* g = ovl_glyph(text[i]);
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) {
        const bool on = (g[row] >> col) & 1;
        if ((m.at(x + 8 * i + col, y + row) == color) != on) return false;
      }
  }
  return true;
}

void dump(const Image& m, const char* name) {
  const fs::path dir = fs::path(KELVANE_TEST_HOME) / "rewind" / "panel_images";
  fs::create_directories(dir);
  char err[256] = "";
  EXPECT_EQ(gpu_png_write_argb((dir / name).c_str(), m.px, m.w, m.h, m.w * 4, err, sizeof err), 0) << err;
}

// Entry i's thumbnail a solid colour of its own, so the strip shows which
// entry lies where.
uint32_t colour_of(int i) { return 0xFF000000u | uint32_t(i * 5) << 16 | uint32_t(255 - i * 4) << 8 | 0x40u; }

class RewindPanel : public RewindTest {
 protected:
  void open_with(int entries) {
    enable(1);
    run_frames(entries);
    for (int i = 0; i < entries; ++i) {
      RewindThumb* t = const_cast<RewindThumb*>(rw_thumb(i));
      for (uint32_t& p : t->px) p = colour_of(i);
    }
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1200);  // fully shown
  }
};

TEST_F(RewindPanel, FiftySnapshotsNewestSelected) {
  open_with(50);
  const Image m = panel();
  dump(m, "fifty_newest.png");
  // The selected entry: 120 x 90 at (260, 20) inside a 3-pixel gold frame.
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(m.at(257 + t, 60), kGold);
    EXPECT_EQ(m.at(382 - t, 60), kGold);
    EXPECT_EQ(m.at(300, 17 + t), kGold);
    EXPECT_EQ(m.at(300, 112 - t), kGold);
  }
  EXPECT_EQ(m.at(260, 20), colour_of(49));
  EXPECT_EQ(m.at(379, 109), colour_of(49));
  EXPECT_EQ(m.at(256, 60), kBack);
  EXPECT_EQ(m.at(383, 60), kBack);
  // The three before it at 154, 48 and -58 (clipped), 96 x 72 at y 28 in a
  // one-pixel frame; nothing after it.
  const struct {
    int x, entry;
  } before[] = {{154, 48}, {48, 47}, {-58, 46}};
  for (const auto& b : before) {
    SCOPED_TRACE(b.x);
    const int left = b.x < 0 ? 0 : b.x;
    EXPECT_EQ(m.at(left, 28), colour_of(b.entry));
    EXPECT_EQ(m.at(b.x + 95, 99), colour_of(b.entry));
    EXPECT_EQ(m.at(b.x + 96, 60), kFrame);
    EXPECT_EQ(m.at(left + 10, 27), kFrame);
    EXPECT_EQ(m.at(left + 10, 100), kFrame);
    EXPECT_EQ(m.at(left + 10, 101), kBack);
    if (b.x > 0) {
      EXPECT_EQ(m.at(b.x - 1, 60), kFrame);
    }
  }
  for (int x = 384; x < REWIND_PANEL_W; ++x) ASSERT_EQ(m.at(x, 60), kBack) << x;

  char counter[48];
  std::snprintf(counter, sizeof counter, "50 / 50   F%u", psx_rewind_entry_frame(49));
  EXPECT_TRUE(text_at(m, 12, 8, "REWIND", kGold));
  EXPECT_TRUE(text_at(m, 120, 8, counter, kCounter));
}

TEST_F(RewindPanel, EntriesAfterTheSelectedSitFurtherRight) {
  open_with(50);
  psx_rewind_move(-25);  // entry 24
  const Image m = panel();
  dump(m, "fifty_middle.png");
  EXPECT_EQ(m.at(260, 20), colour_of(24));
  // 106 px per step, 24 more once past the selected one: 390, 496, 602
  // (that one clipped at the right edge).
  const struct {
    int x, entry;
  } after[] = {{390, 25}, {496, 26}, {602, 27}};
  for (const auto& a : after) {
    SCOPED_TRACE(a.x);
    EXPECT_EQ(m.at(a.x, 28), colour_of(a.entry));
    EXPECT_EQ(m.at(a.x - 1, 60), kFrame);
  }
  EXPECT_EQ(m.at(REWIND_PANEL_W - 1, 60), colour_of(27));
  EXPECT_EQ(m.at(154, 28), colour_of(23));
  char counter[48];
  std::snprintf(counter, sizeof counter, "25 / 50   F%u", psx_rewind_entry_frame(24));
  EXPECT_TRUE(text_at(m, 120, 8, counter, kCounter));
}

TEST_F(RewindPanel, EmptyHistoryAndTheLegend) {
  open_with(0);
  const Image m = panel();
  dump(m, "empty.png");
  EXPECT_TRUE(text_at(m, 120, 8, "NO SNAPSHOTS YET", kEmpty));
  EXPECT_EQ(m.at(300, 60), kBack);  // no strip
  EXPECT_TRUE(text_at(m, 36, 159, "SEEK", kText));
  EXPECT_TRUE(text_at(m, 140, 159, "LOAD", kText));
  EXPECT_TRUE(text_at(m, 240, 159, "CLOSE", kText));
  EXPECT_TRUE(text_at(m, 512, 159, "F8 MENU", kKeyLabel));
  EXPECT_EQ(m.at(19, 163), kPale);   // pad cross
  EXPECT_EQ(m.at(120, 158), kBlue);  // cross button: both diagonals
  EXPECT_EQ(m.at(130, 158), kBlue);
  EXPECT_EQ(m.at(125, 163), kBlue);
  EXPECT_EQ(m.at(225, 155), kRed);   // circle button: a ring
  EXPECT_EQ(m.at(225, 163), kBack);
}

TEST_F(RewindPanel, LegendNamesTheReboundKey) {
  const fs::path ini = slots_fixture::scratch("rewind_keymap") / "config.ini";
  std::ofstream(ini) << "[KeyMap]\nRewind=Ctrl+F9\n";
  host_keymap_load(ini.c_str());
  open_with(1);
  const Image m = panel();
  EXPECT_TRUE(text_at(m, 512, 159, "CTRL+F9 MENU", kKeyLabel));
  host_keymap_reset();
}

TEST_F(RewindPanel, BlankCaptureStaysTransparent) {
  enable(1);
  run_frames(1);  // the idle machine's display is off
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_present_tick(1000);
  psx_rewind_present_tick(1200);
  const Image m = panel();
  EXPECT_EQ(m.at(300, 60), 0u);
  EXPECT_EQ(m.at(258, 60), kGold);
}

TEST_F(RewindPanel, DrawnOnlyWhenItChangedAndOnlyWhileShown) {
  enable(1);
  run_frames(5);
  const uint32_t* px = nullptr;
  int w = -1, h = -1;
  EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);  // hidden
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_present_tick(1000);
  EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);  // the slide has not begun
  psx_rewind_present_tick(1010);
  panel();
  const uint32_t drawn = psx_rewind_panel_redraws();
  for (int i = 0; i < 5; ++i) panel();
  psx_rewind_present_tick(1100);
  panel();
  EXPECT_EQ(psx_rewind_panel_redraws(), drawn);
  psx_rewind_move(-1);
  panel();
  EXPECT_EQ(psx_rewind_panel_redraws(), drawn + 1);
  psx_rewind_move(0);  // no change: no redraw
  panel();
  EXPECT_EQ(psx_rewind_panel_redraws(), drawn + 1);
  // Closing slides it out; it is shown until the slide ends.
  psx_rewind_toggle();
  psx_rewind_present_tick(2000);
  panel();
  psx_rewind_present_tick(2200);
  EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
}

}  // namespace
