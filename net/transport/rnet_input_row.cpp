// Packing of sealed input rows for RB_SEAL_ROWS (see rnet_input_row.h).
#include "net/transport/rnet_input_row.h"

#include <cstring>

// Both directions move single bytes, so the wire form does not depend on struct padding or host
// byte order. An index changed in one function must change in the other.
void rnet_input_row_pack(const RnetInputRow* row, uint8_t wire[9]) {
  wire[0] = uint8_t(row->buttons);
  wire[1] = uint8_t(row->buttons >> 8);
  wire[2] = uint8_t(row->stick_x);
  wire[3] = uint8_t(row->stick_y);
  wire[4] = row->pad_type;
  wire[5] = row->predicted;
  wire[6] = row->present;
  wire[7] = row->aux0;
  wire[8] = row->aux1;
}

void rnet_input_row_unpack(const uint8_t wire[9], uint32_t tick, RnetInputRow* row) {
  // Also clears reserved, which no wire byte fills.
  std::memset(row, 0, sizeof *row);
  row->tick = tick;
  row->buttons = uint16_t(wire[0] | (wire[1] << 8));
  row->stick_x = int8_t(wire[2]);
  row->stick_y = int8_t(wire[3]);
  row->pad_type = wire[4];
  row->predicted = wire[5];
  row->present = wire[6];
  row->aux0 = wire[7];
  row->aux1 = wire[8];
}
