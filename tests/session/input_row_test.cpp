// Pads as rollback input rows and back: the sticks recentred as signed
// offsets, the last two axis bytes kept, the pad normalised on the way in
// and out (so a row inside the stick dead zone, or a digital row with its
// sticks set, comes back snapped), unknown types as digital, and the idle
// pad for a missing or absent row.
#include <gtest/gtest.h>

#include "net/session/rollback_engine.h"
#include "runtime/input/sio.h"

namespace {

struct RowWant {
  uint16_t buttons;
  int8_t x, y;
  uint8_t type, aux0, aux1;
};

void expect_row(const RnetInputRow& r, const RowWant& w, uint32_t tick, uint8_t predicted) {
  EXPECT_EQ(r.tick, tick);
  EXPECT_EQ(r.present, 1);
  EXPECT_EQ(r.predicted, predicted);
  EXPECT_EQ(r.buttons, w.buttons);
  EXPECT_EQ(r.stick_x, w.x);
  EXPECT_EQ(r.stick_y, w.y);
  EXPECT_EQ(r.pad_type, w.type);
  EXPECT_EQ(r.aux0, w.aux0);
  EXPECT_EQ(r.aux1, w.aux1);
  EXPECT_EQ(r.reserved[0] | r.reserved[1] | r.reserved[2], 0);
}

bool same_pad(const PsxNetPad& a, const PsxNetPad& b) {
  return a.buttons == b.buttons && a.a0 == b.a0 && a.a1 == b.a1 && a.a2 == b.a2 && a.a3 == b.a3 && a.type == b.type &&
         a.valid == b.valid;
}

TEST(InputRow, PadsPackIntoRows) {
  const struct {
    const char* what;
    PsxNetPad pad;
    RowWant row;
  } cases[] = {
      {"analog, both sticks centred", {0xFFFE, 0x80, 0x80, 0x80, 0x80, 1, 1}, {0xFFFE, 0, 0, 1, 0x80, 0x80}},
      {"analog, pushed", {0xBFFF, 0xFF, 0x00, 0x10, 0xF0, 1, 1}, {0xBFFF, 127, -128, 1, 0x10, 0xF0}},
      {"analog inside the dead zone", {0xFFFF, 105, 151, 104, 152, 1, 0}, {0xFFFF, 0, 0, 1, 104, 152}},
      {"digital with sticks set", {0x0000, 0x00, 0xFF, 0x12, 0x34, 0, 1}, {0x0000, 0, 0, 0, 0x80, 0x80}},
      {"type 7 as digital", {0xFFF7, 0x10, 0x20, 0x30, 0x40, 7, 1}, {0xFFF7, 0, 0, 0, 0x80, 0x80}},
      {"Dialux", {0xFFFF, 0xC0, 0x40, 0x80, 0x99, 2, 1}, {0xFFFF, 64, -64, 2, 0x80, 0x99}},
      {"Twistar snaps its twist only", {0xFFFF, 140, 120, 0x00, 0xFF, 3, 1}, {0xFFFF, 0, -8, 3, 0x00, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RnetInputRow row;
    netplay_ih_pad_to_frame(&c.pad, 77, 0, &row);
    expect_row(row, c.row, 77, 0);
  }
  RnetInputRow none;
  netplay_ih_pad_to_frame(nullptr, 5, 3, &none);
  expect_row(none, {0xFFFF, 0, 0, 0, 0, 0}, 5, 1);
}

// A normalised pad survives the trip through a row: adding 0x80 twice
// restores a byte.
TEST(InputRow, NormalisedPadsComeBackUnchanged) {
  const PsxNetPad pads[] = {
      {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1}, {0x1234, 0x80, 0x80, 0x80, 0x80, 0, 1},
      {0xFFFF, 0x00, 0xFF, 0x68, 0x98, 1, 1}, {0xAAAA, 0x80, 0x80, 0x99, 0x01, 1, 1},
      {0x5555, 0xFF, 0x00, 0x80, 0x80, 2, 1}, {0xFFFF, 0x80, 0x44, 0x00, 0xFF, 3, 1},
      {0xFFFF, 200, 30, 104, 152, 1, 1},
  };
  for (const PsxNetPad& p : pads) {
    SCOPED_TRACE(testing::Message() << "pad type " << int(p.type) << " buttons " << p.buttons);
    PsxNetPad n = p;
    RnetInputRow row;
    netplay_ih_pad_to_frame(&n, 1, 0, &row);
    PsxNetPad back;
    netplay_ih_frame_to_pad(&row, &back);
    EXPECT_TRUE(same_pad(back, p));
  }
}

// Rows do not all survive the trip: normalising snaps a row inside the
// dead zone to the centre and a digital row's sticks to it.
TEST(InputRow, RowsThatNormalisingSnaps) {
  const struct {
    const char* what;
    RnetInputRow row;
    RowWant back;
  } cases[] = {
      {"analog, stick inside the dead zone", {9, 0xFFFF, 20, -23, 0, 1, 1, 0x80, 0x80, {}},
       {0xFFFF, 0, 0, 1, 0x80, 0x80}},
      {"analog, just outside it", {9, 0xFFFF, 24, -24, 0, 1, 1, 0x80, 0x80, {}}, {0xFFFF, 24, -24, 1, 0x80, 0x80}},
      {"digital with sticks set", {9, 0xFFEF, 100, -100, 0, 1, 0, 0x01, 0x02, {}}, {0xFFEF, 0, 0, 0, 0x80, 0x80}},
      {"type 7", {9, 0xFFEF, 100, -100, 0, 1, 7, 0x01, 0x02, {}}, {0xFFEF, 0, 0, 0, 0x80, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&c.row, &pad);
    EXPECT_EQ(pad.valid, 1);
    RnetInputRow again;
    netplay_ih_pad_to_frame(&pad, 9, 0, &again);
    expect_row(again, c.back, 9, 0);
  }
}

TEST(InputRow, MissingOrAbsentRowsGiveTheIdlePad) {
  const PsxNetPad idle{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
  PsxNetPad pad{0, 1, 2, 3, 4, 5, 6};
  netplay_ih_frame_to_pad(nullptr, &pad);
  EXPECT_TRUE(same_pad(pad, idle));
  RnetInputRow absent{3, 0x0000, 50, 50, 0, 0, 1, 9, 9, {}};
  pad = PsxNetPad{0, 1, 2, 3, 4, 5, 6};
  netplay_ih_frame_to_pad(&absent, &pad);
  EXPECT_TRUE(same_pad(pad, idle));
}

}  // namespace
