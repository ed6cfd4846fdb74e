// Fuzz target: what peers send a rollback engine, in any order and with
// any values: episodes, seals, extensions, re-signing and peers' sealed
// rows for any epoch, base, target, seat and span index, and predicted and
// real rows of any bytes through the input contract. The input is a stream
// of 14-byte steps (operation, seat, three u32 little-endian); the rows of
// a merge are the bytes that follow the step. Nothing may crash; the span
// never exceeds the history window; a merge never turns a real row into a
// prediction, nor changes this peer's own real rows; every contract
// decision is one of its codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/session/input_contract.h"
#include "net/session/rollback_engine.h"

namespace {

RnetInputHist g_hist;

uint32_t u32_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool get_row(void*, int seat, uint32_t tick, RnetInputRow* out) { return rnet_ih_get(&g_hist, seat, tick, out); }
int no_load(void*, uint32_t) { return 0; }
int no_advance(void*) { return 0; }
bool gate(void* ctx) { return ctx != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  rnet_ih_reset(&g_hist, data[0] % 9);
  RnetRbConfig cfg = {};
  cfg.seat_count = data[0] % 10;
  cfg.local_seat = data[1] % 4;
  cfg.history_window = data[1] >> 2;
  cfg.tip_runway = 24;
  RnetRbHostOps ops = {};
  ops.load_state = no_load;
  ops.advance_sim = no_advance;
  ops.get_input_row = get_row;
  ops.contract_hooks.ctx = data[1] & 1 ? &g_hist : nullptr;
  ops.contract_hooks.promote_gate = gate;
  RnetRb* rb = rnet_rb_create(&cfg, &ops);
  if (!rb) return 0;
  for (size_t at = 2; at + 14 <= size; at += 14) {
    const uint8_t op = data[at] % 10;
    const int seat = int(int8_t(data[at + 1]));
    const uint32_t a = u32_at(data + at + 2), b = u32_at(data + at + 6), c = u32_at(data + at + 10);
    const uint8_t* rest = data + at + 14;
    const size_t rest_rows = (size - at - 14) / sizeof(RnetInputRow);
    switch (op) {
      case 0: {
        RnetInputRow row;
        std::memcpy(&row, data + at + 2, sizeof row - 4);
        row.tick = a;
        row.reserved[0] = 0;
        (c & 1) ? rnet_ih_promote(&g_hist, seat, &row) : rnet_ih_put(&g_hist, seat, &row);
        break;
      }
      case 1: rnet_ih_invent_hold_last(&g_hist, seat, a, nullptr); break;
      case 2: {
        RnetRbEpisode e = {};
        e.epoch_id = c;
        e.load_tick = a;
        e.target_tick = b;
        e.corrected_seat = seat;
        e.from_peer_notify = c & 1;
        rnet_rb_begin_episode(rb, &e);
        rnet_rb_seal_inputs(rb, a, b);
        break;
      }
      case 3: rnet_rb_extend_target(rb, a); break;
      case 4: rnet_rb_resign_slot_range(rb, seat, a, b); break;
      case 5: rnet_rb_set_phase(rb, a % 8); break;
      case 6: {
        // A merge must not trade this peer's real row for a guess.
        const int s = seat & 7;
        RnetInputRow before[RNET_RB_MAX_WINDOW];
        const uint32_t span = rnet_rb_get_seal_span(rb), base = rnet_rb_get_seal_base_tick(rb);
        for (uint32_t i = 0; i < span; ++i) rnet_rb_get_sealed_frame(rb, s, base + i, &before[i]);
        RnetInputRow rows[24];
        const uint32_t n = uint32_t(rest_rows < 24 ? rest_rows : 24);
        if (n) std::memcpy(rows, rest, n * sizeof(RnetInputRow));
        const uint32_t epoch = (c & 0x100) ? rnet_rb_get_epoch_id(rb) : c;
        const uint32_t at_base = (c & 0x200) ? base : a;
        if (rnet_rb_apply_peer_seal_rows(rb, epoch, at_base, b, seat, c & 0x3F, n ? rows : nullptr, n)) {
          for (uint32_t i = 0; i < span; ++i) {
            RnetInputRow now;
            const bool was_real = before[i].present && !before[i].predicted;
            rnet_rb_get_sealed_frame(rb, s, base + i, &now);
            if (was_real && !(now.present && !now.predicted)) std::abort();
            if (was_real && s == int(rb->cfg.local_seat) && std::memcmp(&now, &before[i], sizeof now) != 0) {
              std::abort();
            }
          }
        }
        break;
      }
      case 7: {
        // The asked count may exceed a chunk: the buffer holds what is asked.
        const uint32_t want = b % 30;
        RnetInputRow out[30];
        uint32_t n = 0;
        if (rnet_rb_export_seal_rows_chunk(rb, seat, a % 80, want, out, &n) && n > want) std::abort();
        break;
      }
      case 8: {
        RnetContractFrame p, q;
        std::memcpy(&p, data + at + 2, sizeof p);
        std::memcpy(&q, data + at + 2 + 4, sizeof q - 4);
        q.tick = (c & 1) ? p.tick : p.tick + 1;
        const int d = rnet_rb_decide_stick_replace(rb, &p, &q, c & 2 ? 1 : 0);
        if (d < 0 || d > 9) std::abort();
        const int k = rnet_input_contract_classify_correction(&p, &q, nullptr);
        if (k < 0 || k > 5) std::abort();
        break;
      }
      default: {
        RnetRbEvent ev = {};
        ev.kind = a;
        (c & 1) ? rnet_rb_enqueue_event(rb, &ev) : (void)rnet_rb_drain_next_event(rb, &ev);
        break;
      }
    }
    if (rnet_rb_get_seal_span(rb) > rb->cfg.history_window) std::abort();
    if (rnet_rb_inputs_sealed(rb) != (rnet_rb_get_seal_span(rb) > 0)) std::abort();
    if (rnet_rb_inputs_sealed(rb) &&
        !rnet_rb_tick_in_sealed_span(rb, rnet_rb_get_seal_base_tick(rb) + rnet_rb_get_seal_span(rb) - 1)) {
      std::abort();
    }
  }
  rnet_rb_destroy(rb);
  return 0;
}
