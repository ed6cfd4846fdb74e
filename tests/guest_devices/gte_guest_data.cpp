// The acc_gte guest program's data (see gte_guest_data.h).
#include "tests/guest_devices/gte_guest_data.h"

#include <cstring>

#include "runtime/core/cpu_state.h"
#include "runtime/gte/gte.h"

namespace acc_gte {

namespace {

int16_t s16(int v) { return (int16_t)v; }
// Casting each half to uint16_t keeps a negative low half from sign-extending over the high one:
// pair(-0x200, 0x0080) gives 0x0080FE00.
uint32_t pair(int lo, int hi) { return (uint16_t)s16(lo) | ((uint32_t)(uint16_t)s16(hi) << 16); }

}  // namespace

// The input table, laid out as the program reads it.
std::vector<uint32_t> inputs() {
  // Words 0 to 31 are indexed by control register number; operands start at byte offset 0x80,
  // hence the divisions by 4. Entries not set below stay zero.
  std::vector<uint32_t> in(0x100 / 4, 0);
  in[0] = pair(0x1000, 0x0100);   // RT11 RT12
  in[1] = pair(-0x200, 0x0080);   // RT13 RT21
  in[2] = pair(0x1000, 0x0040);   // RT22 RT23
  in[3] = pair(-0x40, 0x0020);    // RT31 RT32
  in[4] = 0x1000;                 // RT33
  in[5] = 100;                    // TRX
  in[6] = (uint32_t)-50;          // TRY
  in[7] = 200;                    // TRZ
  in[24] = 160u << 16;            // OFX
  in[25] = 120u << 16;            // OFY
  in[26] = 200;                   // H
  in[27] = 0xFFFFEF9Eu;           // DQA
  in[28] = 0x01400000u;           // DQB
  in[29] = 0x155;                 // ZSF3
  in[30] = 0x100;                 // ZSF4
  in[0x80 / 4] = pair(300, -200);  // RTPS V0
  in[0x84 / 4] = 1000;
  // Depth comes out as 49 with TRZ 200, and H = 200 is at least twice that, so the divide
  // overflows.
  in[0x88 / 4] = pair(50, 60);  // overflowing RTPS V0
  in[0x8C / 4] = (uint32_t)-150;
  in[0x90 / 4] = pair(10, 20);  // NCLIP SXY0..2
  in[0x94 / 4] = pair(100, 30);
  in[0x98 / 4] = pair(40, 90);
  in[0x9C / 4] = 1000;  // AVSZ3 SZ1..3
  in[0xA0 / 4] = 2000;
  in[0xA4 / 4] = 0xFFFF;
  in[0xA8 / 4] = pair(-0x8000, 0x7FFF);  // MVMVA V1
  in[0xAC / 4] = 0x7FFF;
  // Squared without a shift, 0x7000 and -300 both exceed 0x7FFF and saturate, while 100 gives
  // 10000 and fits.
  in[0xB0 / 4] = 0x7000;  // SQR IR1..3
  in[0xB4 / 4] = (uint32_t)-300;
  in[0xB8 / 4] = 100;
  return in;
}

// The program's sequence on a host CPU record.
std::vector<uint32_t> expected(const std::vector<uint32_t>& in) {
  // One record serves the whole sequence, so registers carry over between commands and results
  // must be read before later writes replace them.
  CPUState c{};
  // Slot 9 is never assigned, so its expected word is zero.
  std::vector<uint32_t> out(kResults, 0);
  auto d = [&](int r) { return gte_read_data(&c, (uint8_t)r); };
  auto flag = [&] { return gte_read_ctrl(&c, 31); };
  // The mask keeps the low 25 bits, dropping the COP2 opcode bits: 0x4A180001 becomes 0x00180001.
  auto cmd = [&](uint32_t word) { gte_execute(&c, word & 0x1FFFFFFu); };
  for (int r = 0; r < 32; ++r) gte_write_ctrl(&c, (uint8_t)r, in[r]);
  gte_write_data(&c, 0, in[0x80 / 4]);
  gte_write_data(&c, 1, in[0x84 / 4]);
  cmd(0x4A180001);
  out[0] = d(14), out[1] = d(19), out[2] = d(9), out[3] = d(10), out[4] = d(11);
  out[5] = d(24), out[6] = d(8), out[7] = flag(), out[8] = d(14);
  for (int i = 0; i < 3; ++i) gte_write_data(&c, (uint8_t)(12 + i), in[0x90 / 4 + i]);
  // The three points give MAC0 = 90 * 70 - 10 * 30 = 6000.
  cmd(0x4A000006);
  out[10] = d(24), out[11] = flag();
  for (int i = 0; i < 3; ++i) gte_write_data(&c, (uint8_t)(17 + i), in[0x9C / 4 + i]);
  cmd(0x4A00002D);
  out[12] = d(7), out[13] = d(24), out[14] = flag();
  gte_write_data(&c, 2, in[0xA8 / 4]);
  gte_write_data(&c, 3, in[0xAC / 4]);
  cmd(0x4A088012);
  out[15] = d(25), out[16] = d(26), out[17] = d(27), out[18] = d(9), out[19] = d(10), out[20] = d(11);
  out[21] = flag();
  for (int i = 0; i < 3; ++i) gte_write_data(&c, (uint8_t)(9 + i), in[0xB0 / 4 + i]);
  cmd(0x4A000028);
  out[22] = d(9), out[23] = d(25), out[24] = d(26), out[25] = d(27), out[26] = d(11), out[27] = flag();
  gte_write_data(&c, 0, in[0x88 / 4]);
  gte_write_data(&c, 1, in[0x8C / 4]);
  cmd(0x4A180001);
  out[28] = flag(), out[29] = d(14), out[30] = d(19), out[31] = d(24), out[32] = d(8);
  return out;
}

void place(uint8_t* ram) {
  const std::vector<uint32_t> in = inputs();
  const std::vector<uint32_t> exp = expected(in);
  std::memcpy(ram + kIn, in.data(), in.size() * 4);
  // The fill covers everything up to kExp, so a slot the program fails to store reads 0xA5A5A5A5
  // instead of a leftover value.
  std::memset(ram + kOut, 0xA5, 0x100);
  std::memcpy(ram + kExp, exp.data(), exp.size() * 4);
}

}  // namespace acc_gte
