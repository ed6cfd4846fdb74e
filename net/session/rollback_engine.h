// The rollback engine's records. Every table of inputs in a rollback
// session is made of input rows: one seat's pad for one simulation tick
// (u32, the session's vblank count), packed so that peers exchange and seal
// it without knowing the pad record of the serial port. Ticks compare
// unsigned everywhere. Main thread only.
#pragma once
#include <cstdint>

struct PsxNetPad;

// One seat's input for one tick; 16 bytes, fields in this order.
struct RnetInputRow {
  uint32_t tick;
  uint16_t buttons;    // console bit order, active low (0xFFFF = nothing held)
  int8_t stick_x;      // left stick X as a signed offset from centre (pad byte - 128)
  int8_t stick_y;      // left stick Y, the same
  uint8_t predicted;   // 1 for an invented row, 0 for real input
  uint8_t present;     // 1 when the row holds data
  uint8_t pad_type;    // 0 digital, 1 analog, 2 Dialux, 3 Twistar
  uint8_t aux0, aux1;  // the pad's third and fourth analog bytes, as the pad reports them
  uint8_t reserved[3];
};
static_assert(sizeof(RnetInputRow) == 16, "input rows are 16 bytes");

// The pad of one seat as a row for `tick`: a copy of the pad is normalised
// as the session normalises pads; the sticks are recentred, the last two
// axis bytes kept. Without a pad the row is present with nothing held.
// The row is always present; predicted follows the flag.
void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, RnetInputRow* out);
// A row back to a normalised pad. A missing or absent row gives the idle
// digital pad (nothing held, axes centred, valid) without normalising.
void netplay_ih_frame_to_pad(const RnetInputRow* row, PsxNetPad* out);
