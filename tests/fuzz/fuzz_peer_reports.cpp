// Fuzz target: what peers report in a rollback session, in any order and
// with any values: per-tick digests from any seat, quorum records for any
// epoch, input rows of any bytes. The input is a stream of 10-byte steps
// (operation, seat, tick as u32, value as u32, little-endian). Nothing may
// crash, a watermark moves only forward between resets and primes, a fork
// is reported only at the first unconfirmed tick, and every row becomes a
// pad the serial port accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/session/hash_confirm.h"
#include "net/session/rollback_engine.h"
#include "runtime/input/sio.h"

namespace {

RnetHashConfirm g_hc;
RnetRbQuorum g_q;

uint32_t u32_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void check_pad(const PsxNetPad& pad) {
  if (pad.valid != 1 || pad.type > 3) std::abort();
  if (pad.type == 0 && (pad.a0 != 0x80 || pad.a1 != 0x80 || pad.a2 != 0x80 || pad.a3 != 0x80)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::memset(&g_hc, 0, sizeof g_hc);
  rnet_rb_quorum_reset(&g_q, 0, 0);
  for (size_t at = 0; at + 10 <= size; at += 10) {
    const uint8_t op = data[at] % 12;
    const int seat = int(int8_t(data[at + 1]));
    const uint32_t tick = u32_at(data + at + 2), value = u32_at(data + at + 6);
    const bool was_valid = g_hc.confirmed_valid;
    const uint32_t was = g_hc.confirmed_through;
    bool may_move_back = false;
    switch (op) {
      case 0: rnet_hc_note_local(&g_hc, tick, value); break;
      case 1: rnet_hc_note_peer(&g_hc, tick, value); break;
      case 2:
      case 3: rnet_hc_note_peer_from(&g_hc, seat, tick, value); break;
      case 4: rnet_hc_set_peer_mask(&g_hc, value); break;
      case 5:
        rnet_hc_prime_after(&g_hc, tick);
        may_move_back = true;
        break;
      case 6:
        rnet_hc_reset(&g_hc);
        may_move_back = true;
        break;
      case 7: rnet_hc_heal_stale_gap(&g_hc); break;
      case 8: rnet_rb_quorum_reset(&g_q, value, tick); break;
      case 9: {
        const uint32_t record[4] = {value, tick, value ^ tick, uint32_t(seat)};
        const bool noted = rnet_rb_quorum_note(&g_q, seat, tick, (value & 1) ? record : nullptr, (value & 2) != 0);
        if (noted && (seat < 0 || seat > 7 || !(g_q.noted & (1u << seat)))) std::abort();
        break;
      }
      case 10: {
        const uint32_t reference[4] = {value, tick, value, tick};
        uint32_t out[4];
        int disagreeing = 99;
        const bool agree = rnet_rb_quorum_view(&g_q, (value & 1) ? reference : nullptr, out, &disagreeing);
        if (agree != (disagreeing == -1) && (g_q.expected & g_q.noted)) std::abort();
        if (disagreeing != -1 && (disagreeing < 0 || disagreeing > 7)) std::abort();
        break;
      }
      default: {
        RnetInputRow row{};
        std::memcpy(&row, data + at, size - at < sizeof row ? size - at : sizeof row);
        PsxNetPad pad;
        netplay_ih_frame_to_pad(&row, &pad);
        if (row.present) check_pad(pad);
        RnetInputRow back;
        netplay_ih_pad_to_frame(&pad, tick, seat & 1, &back);
        if (!back.present || back.tick != tick) std::abort();
        break;
      }
    }
    if (rnet_rb_quorum_complete(&g_q) != (rnet_rb_quorum_missing(&g_q) == 0)) std::abort();
    if (!may_move_back && was_valid && (!g_hc.confirmed_valid || g_hc.confirmed_through < was)) std::abort();
    if (g_hc.confirmed_valid && !rnet_hc_confirm_through(&g_hc, g_hc.confirmed_through)) std::abort();
    uint32_t fork = 0, mine = 0, theirs = 0;
    if (rnet_hc_peek_mismatch(&g_hc, &fork, &mine, &theirs)) {
      const uint32_t next = g_hc.confirmed_valid ? g_hc.confirmed_through + 1 : 0;
      if (fork != next) std::abort();
      // Equal digests fork only when the reporting peers disagreed.
      if (mine == theirs && !g_hc.peer_disagree[fork % RNET_HC_RING]) std::abort();
    }
  }
  return 0;
}
