// One seat's input for one tick as the rollback engine keeps it, and the
// nine bytes that carry it in RB_SEAL_ROWS. The engine seals these rows for
// a replay; the session packs them for the wire and rebuilds them on
// arrival, where the row's tick comes from the message's row index.
#pragma once
#include <cstdint>

struct RnetInputRow {
  uint32_t tick;
  uint16_t buttons;    // active low: 0xFFFF is nothing pressed
  int8_t stick_x;      // left stick as a signed offset from centre
  int8_t stick_y;
  uint8_t predicted;   // 1: invented, 0: real input
  uint8_t present;     // 1: the row holds data
  uint8_t pad_type;
  uint8_t aux0, aux1;  // the pad's third and fourth analog bytes
  uint8_t reserved[3];
};

// The row after its tick as bytes b0..b8 (buttons low, buttons high,
// stick_x, stick_y, predicted, present, pad_type, aux0, aux1) goes on the
// wire as b0 b1 b2 b3 b6 b4 b5 b7 b8.
void rnet_input_row_pack(const RnetInputRow* row, uint8_t wire[9]);
// The inverse; the tick is the caller's.
void rnet_input_row_unpack(const uint8_t wire[9], uint32_t tick, RnetInputRow* row);
