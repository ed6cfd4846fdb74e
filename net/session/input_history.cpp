// The per-seat input history (see rollback_engine.h). A row answers for
// (seat, tick) only while its slot (tick % 128) stores that very tick, so
// rows older than 128 ticks silently stop answering. Predictions are made
// from the newest real row within the 127 ticks before the one asked for;
// beyond that a seat falls back to its neutral row.
#include <cstring>

#include "net/session/netplay_bridge.h"
#include "net/session/rollback_engine.h"
#include "runtime/input/sio.h"

namespace {

bool seat_ok(const RnetInputHist* h, int seat) { return h && seat >= 0 && seat < h->seat_count; }

// Ticks 128 apart share a slot: 5 and 133 both land in index 5. The stored tick isn't checked
// here, so readers compare it themselves and writers displace the older row.
RnetInputRow& slot(RnetInputHist* h, int seat, uint32_t tick) { return h->rows[seat][tick % RNET_IH_TICKS]; }

// The newest real row among tick-1 .. tick-127 (never below tick 0).
const RnetInputRow* newest_real(const RnetInputHist* h, int seat, uint32_t tick) {
  // The `back <= tick` bound stops the unsigned subtraction from wrapping: tick 3 tries 2, 1 and
  // 0, and tick 0 tries nothing.
  for (uint32_t back = 1; back < RNET_IH_TICKS && back <= tick; ++back) {
    const uint32_t t = tick - back;
    const RnetInputRow& r = h->rows[seat][t % RNET_IH_TICKS];
    // Guesses are skipped so that a prediction is never built on another prediction; the tick test
    // rejects a row left from an earlier lap of the ring.
    if (r.present && !r.predicted && r.tick == t) return &r;
  }
  return nullptr;
}

// Copies the pad state only; tick, predicted and present stay for the caller to set.
void take_pad(RnetInputRow* dst, const RnetInputRow& src) {
  dst->buttons = src.buttons;
  dst->stick_x = src.stick_x;
  dst->stick_y = src.stick_y;
  dst->pad_type = src.pad_type;
  dst->aux0 = src.aux0;
  dst->aux1 = src.aux1;
}

bool invent(RnetInputHist* h, int seat, uint32_t tick, RnetInputRow* out, bool hold) {
  if (!seat_ok(h, seat)) return false;
  const RnetInputRow* real = newest_real(h, seat, tick);
  RnetInputRow row = {};
  take_pad(&row, hold && real ? *real : h->neutral[seat]);
  // An idle guess releases the buttons and sticks but keeps the last real pad type, so the seat's
  // controller doesn't change kind.
  if (!hold && real) row.pad_type = real->pad_type;
  row.tick = tick;
  row.predicted = 1;
  row.present = 1;
  // This replaces even a real row of the same tick, so admission looks for a kept row before it
  // invents one.
  slot(h, seat, tick) = row;
  ++h->invented;
  if (out) *out = row;
  return true;
}

}  // namespace

void rnet_ih_reset(RnetInputHist* h, int seat_count) {
  if (!h) return;
  std::memset(h, 0, sizeof *h);
  h->seat_count = seat_count <= 0 ? 1 : seat_count > int(RNET_RB_MAX_SEATS) ? int(RNET_RB_MAX_SEATS) : seat_count;
  // Buttons are active low, so the zeroes from the memset would read as everything pressed.
  for (RnetInputRow& n : h->neutral) n.buttons = 0xFFFF;
}

bool rnet_ih_set_neutral(RnetInputHist* h, int seat, const RnetInputRow* row) {
  // The bound is the array size, not seat_count, so a seat outside the current count is accepted
  // too. A later reset wipes the row.
  if (!h || !row || seat < 0 || seat >= int(RNET_RB_MAX_SEATS)) return false;
  RnetInputRow n = {};
  take_pad(&n, *row);
  h->neutral[seat] = n;
  return true;
}

// Keeps the row's predicted flag as given, which lets a caller replace one guess with a better one
// that is still a guess.
bool rnet_ih_put(RnetInputHist* h, int seat, const RnetInputRow* row) {
  if (!seat_ok(h, seat) || !row || !row->present) return false;
  RnetInputRow& s = slot(h, seat, row->tick);
  s = *row;
  s.present = 1;
  return true;
}

bool rnet_ih_get(const RnetInputHist* h, int seat, uint32_t tick, RnetInputRow* out) {
  if (!seat_ok(h, seat)) return false;
  const RnetInputRow& r = h->rows[seat][tick % RNET_IH_TICKS];
  if (!r.present || r.tick != tick) return false;
  if (out) *out = r;
  return true;
}

bool rnet_ih_invent_hold_last(RnetInputHist* h, int seat, uint32_t tick, RnetInputRow* out) {
  return invent(h, seat, tick, out, true);
}

bool rnet_ih_invent_idle(RnetInputHist* h, int seat, uint32_t tick, RnetInputRow* out) {
  return invent(h, seat, tick, out, false);
}

bool rnet_ih_promote(RnetInputHist* h, int seat, const RnetInputRow* row) {
  if (!seat_ok(h, seat) || !row || !row->present) return false;
  RnetInputRow& s = slot(h, seat, row->tick);
  s.tick = row->tick;
  take_pad(&s, *row);
  // The row becomes real whatever flag the source carried, so newest_real can predict from it.
  s.predicted = 0;
  s.present = 1;
  ++h->promoted;
  return true;
}

void rnet_ih_frame_to_contract(const RnetInputRow* row, RnetContractFrame* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!row) return;
  out->tick = row->tick;
  out->buttons = row->buttons;
  out->stick_x = row->stick_x;
  out->stick_y = row->stick_y;
  out->predicted = row->predicted ? 1 : 0;
}

// ---- pads and input rows ------------------------------------------------------------

void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, RnetInputRow* out) {
  if (!out) return;
  *out = {};
  out->tick = tick;
  out->present = 1;
  out->predicted = predicted ? 1 : 0;
  if (!pad) {
    out->buttons = 0xFFFF;
    return;
  }
  PsxNetPad p = *pad;
  psx_netplay_normalize_pad(&p);
  out->buttons = p.buttons;
  // Adding 0x80 modulo 256 recentres a byte and, done twice, restores it.
  out->stick_x = int8_t(uint8_t(p.a0 + 0x80));
  // For example 0xFF becomes 127, 0x80 becomes 0 and 0x00 becomes -128.
  out->stick_y = int8_t(uint8_t(p.a1 + 0x80));
  out->pad_type = p.type;
  out->aux0 = p.a2;
  out->aux1 = p.a3;
}

void netplay_ih_frame_to_pad(const RnetInputRow* row, PsxNetPad* out) {
  if (!out) return;
  *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
  // An absent row leaves the released, centred pad set above.
  if (!row || !row->present) return;
  out->buttons = row->buttons;
  out->a0 = uint8_t(uint8_t(row->stick_x) + 0x80);
  out->a1 = uint8_t(uint8_t(row->stick_y) + 0x80);
  out->type = row->pad_type < 4 ? row->pad_type : 0;
  out->a2 = row->aux0;
  out->a3 = row->aux1;
  // Rows can also be built straight from raw values, so the centre snap is applied here again;
  // repeating it changes nothing, as 0x80 maps to itself.
  psx_netplay_normalize_pad(out);
}
