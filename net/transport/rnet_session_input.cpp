// Input exchange: every pump sends this seat's recent inputs in INPUT
// datagrams, repeating every tick a peer has not acknowledged (at most the
// last 64) and at least the delay window; received entries go into the
// sender's ring, the first arrival of a tick winning. Two-seat sessions
// acknowledge with the header's ack tick, larger ones with a tail holding
// each seat's gap-free tip. The epoch, bumped by a hard resync, separates
// one input stream from the next.
#include <cstring>

#include "net/transport/rnet_session_internal.h"

namespace {

void send_inputs(RnetSession* s, const RnetInputEntry* entries, int count, uint32_t ack_tick) {
  uint8_t buf[RNET_DATAGRAM_MAX];
  int n;
  if (s->cfg.slot_count >= 3) {
    n = rnet_proto_encode_input_acks(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, s->epoch,
                                     ack_tick, entries, count, s->contiguous_tip, s->cfg.slot_count);
  } else {
    n = rnet_proto_encode_input(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, s->epoch, ack_tick,
                                entries, count);
  }
  // A bundle that does not encode is neither sent nor counted. inputs_sent counts datagrams, not
  // ticks.
  if (n < 0) return;
  rnet_session_send_datagram(s, buf, n, sizeof buf);
  ++s->inputs_sent;
}

void store_local(RnetSession* s, uint32_t tick, const RnetInputEntry& sample) {
  // A replay far back asks again for ticks whose inputs left the ring long
  // ago: they were sent as they were, and their slots hold later ticks now,
  // which a new sample must not replace.
  const RnetInputEntry& slot = s->local_ring.entries[tick % RNET_RING_TICKS];
  // An entry of the same tick is replaced, which is how prime_delay_inputs puts its data over the
  // blank delay prefix.
  if (slot.valid && slot.tick > tick) return;
  RnetInputEntry e = sample;
  e.tick = tick;
  e.valid = 1;
  // The clamp must come before the fill below, whose size is RNET_INPUT_MAX minus the length and
  // must not drop below zero. Bytes past the length are stored as zeros.
  if (e.length > RNET_INPUT_MAX) e.length = RNET_INPUT_MAX;
  std::memset(e.data + e.length, 0, RNET_INPUT_MAX - e.length);
  rnet_ring_store(&s->local_ring, &e);
}

}  // namespace

// Sends the local inputs from the oldest tick still needed up to the newest. force gets past a
// pending transfer only; suppression, another phase or being an observer still stops it.
void rnet_session_send_input_bundle(RnetSession* s, bool force) {
  if (s->observer || s->phase != RNET_PHASE_RUNNING || s->input_suppress) return;
  if (s->xfer_pending && !force) return;
  const uint64_t now = rnet_session_now(s);
  const uint32_t newest = s->sim_tick + s->committed_delay;
  // Called from the pump and from prepare_local_tip, so the same range would go out many times
  // over. A new newest tick passes at once, an unchanged one only after the repeat interval.
  if (s->burst_sent && s->burst_newest == newest && now - s->burst_ms < RNET_BURST_REPEAT_MS) return;
  uint32_t window = s->cfg.redundancy ? s->cfg.redundancy : 1;
  // The window reaches back at least to the current tick. With redundancy 2, delay 4 and tick 100
  // it becomes 5, newest is 104 and first is 100.
  if (uint32_t(s->committed_delay) + 1 > window) window = s->committed_delay + 1u;
  // Near the start the subtraction would wrap: newest 2 with window 5 begins at 0.
  uint32_t first = newest + 1 >= window ? newest + 1 - window : 0;
  // Limits how far back missing acknowledgements can stretch the range. With a history of 64 and
  // newest 200 it is 137, which makes 64 ticks.
  const uint32_t floor = newest >= RNET_HISTORY_TICKS ? newest - (RNET_HISTORY_TICKS - 1) : 0;
  if (s->cfg.slot_count == 2) {
    if (s->peer_ack_tick < newest) {
      uint32_t unacked = s->peer_ack_tick + 1;
      if (floor > unacked) unacked = floor;
      if (unacked < first) first = unacked;
    }
  } else {
    // Starts at "nothing outstanding" and drops to the slowest participating seat, because one
    // bundle serves all of them. A seat that has not acknowledged yet counts from tick 0, and the
    // floor then bounds that.
    uint32_t unacked = newest + 1;
    for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
      if (i == s->cfg.local_slot || i >= s->cfg.slot_count || !rnet_session_seat_takes_part(s, i)) continue;
      const uint32_t acked = s->acked_known[i] && s->acked_by_peer[i] != RNET_TICK_NONE ? s->acked_by_peer[i] + 1 : 0;
      if (acked < unacked) unacked = acked;
    }
    if (floor > unacked) unacked = floor;
    if (unacked < first) first = unacked;
  }
  // With two seats this is the other one. With three or more, receivers ignore this field and read
  // the tail instead.
  const int next_seat = (s->cfg.local_slot + 1) % s->cfg.slot_count;
  const uint32_t ack_tick = rnet_ring_highest_valid(&s->seat_rings[next_seat]);
  RnetInputEntry batch[RNET_INPUT_MAX_ENTRIES];
  int count = 0;
  bool sent = false;
  // The exit test sits at the bottom so that the loop also ends when newest is the largest 32-bit
  // value. Ticks absent from the ring are skipped; entries carry their own tick, so gaps do no
  // harm.
  for (uint32_t t = first;; ++t) {
    if (const RnetInputEntry* e = rnet_ring_find(&s->local_ring, t)) {
      batch[count++] = *e;
      if (count == int(RNET_INPUT_MAX_ENTRIES)) {
        send_inputs(s, batch, count, ack_tick);
        count = 0;
        sent = true;
      }
    }
    if (t == newest) break;
  }
  if (count > 0) {
    send_inputs(s, batch, count, ack_tick);
    sent = true;
  }
  // An empty ring leaves the burst unmarked, so inputs stored a moment later are not held back by
  // the repeat interval.
  if (sent) {
    s->burst_newest = newest;
    s->burst_sent = 1;
    s->burst_ms = now;
  }
}

void rnet_session_handle_input(RnetSession* s, const RnetDecoded* d) {
  // Ticks restart at 0 after a hard resync, so a late datagram of the old stream would otherwise
  // fill slots of the new one.
  if (d->epoch != s->epoch) return;
  const int n = d->sender;
  if (n >= s->cfg.slot_count || n == s->cfg.local_slot) return;  // an observer's, or our own reflected
  RnetInputRing* ring = &s->seat_rings[n];
  const uint32_t sim = s->sim_tick;
  // Slack on both sides of the current tick. Redundancy 4 gives 12: at tick 100 with delay 3,
  // ticks 88 to 115 are accepted.
  const uint32_t u = uint32_t(s->cfg.redundancy) + 8;
  const bool running = s->phase == RNET_PHASE_RUNNING;
  const uint64_t now = rnet_stamp(rnet_session_now(s));
  for (int i = 0; i < d->entry_count; ++i) {
    const RnetInputEntry& e = d->entries[i];
    const uint32_t t = e.tick;
    // Entries that arrive before this seat has started are kept without a window check.
    if (running) {
      if (t > sim + s->committed_delay + u) continue;  // too far ahead
      if (sim > u && t < sim - u) {
        // Too far behind, unless it is still the newest this seat sent and
        // within the last 64 ticks.
        const bool newest = t > rnet_ring_highest_valid(ring) && (sim <= RNET_HISTORY_TICKS || t >= sim - RNET_HISTORY_TICKS);
        if (!newest) continue;
      }
    }
    if (rnet_ring_find(ring, t)) continue;  // the first arrival wins
    rnet_ring_store(ring, &e);
    // The tip passes no gap: at tip 10, tick 12 leaves it at 10, and tick 11 then carries it to
    // 12.
    if (s->cfg.slot_count >= 3) {
      while (rnet_ring_find(ring, s->contiguous_tip[n] + 1)) ++s->contiguous_tip[n];
    }
    // The tick is stored with the time because ticks one ring length apart share a slot.
    // Duplicates were skipped above, so the stamp is that of the first arrival.
    s->arrival[n][t % RNET_RING_TICKS] = {t, now};
  }
  if (s->cfg.slot_count >= 3) {
    if (d->ack_count == s->cfg.slot_count && n < int(RNET_MAX_SEATS) && rnet_session_seat_takes_part(s, n) &&
        s->cfg.local_slot < d->ack_count) {
      const uint32_t v = d->acks[s->cfg.local_slot];
      const uint32_t had = s->acked_by_peer[n];
      // The first acknowledgement is taken as it comes, later ones only if higher, so a reordered
      // datagram saying 47 cannot undo 50.
      if (!s->acked_known[n] || (v != RNET_TICK_NONE && (had == RNET_TICK_NONE || v > had))) {
        s->acked_by_peer[n] = v;
        s->acked_known[n] = 1;
      }
    }
  } else if (d->ack_tick > s->peer_ack_tick) {
    s->peer_ack_tick = d->ack_tick;
  }
}

// Fills the gaps from the current tick through tick plus delay, sampling at most once. Usually
// only the last tick is missing. If the delay rises from 3 to 5 on reaching tick 101, ticks 104 to
// 106 share one sample; if it falls, nothing may need sampling.
int rnet_session_prepare_local_tip(RnetSession* s, uint32_t tick) {
  if (!s || s->phase != RNET_PHASE_RUNNING || tick != s->sim_tick) return 0;
  RnetInputEntry sample = {};
  bool sampled = false;
  for (uint32_t t = tick;; ++t) {
    if (!rnet_ring_find(&s->local_ring, t)) {
      if (!sampled) {
        s->cb.sample_local(tick, &sample, s->cb.user);
        sampled = true;
      }
      store_local(s, t, sample);
    }
    if (t == tick + s->committed_delay) break;
  }
  rnet_session_send_input_bundle(s, false);
  return 1;
}

// Gives the missing ticks from the current one through the target a single shared sample, and
// sends nothing itself.
int rnet_session_commit_local_through(RnetSession* s, uint32_t tick) {
  if (!s || s->observer || s->phase != RNET_PHASE_RUNNING) return 0;
  if (rnet_ring_find(&s->local_ring, tick)) return 1;
  // Further ahead the ring would overwrite inputs peers may still ask for.
  const uint32_t from = s->sim_tick;
  // With a history of 64 and the session at tick 100, 164 is still accepted and 165 is not. The
  // first test also keeps the subtraction from wrapping.
  if (tick < from || tick - from > RNET_HISTORY_TICKS) return 0;
  RnetInputEntry sample = {};
  s->cb.sample_local(from, &sample, s->cb.user);
  for (uint32_t t = from;; ++t) {
    if (!rnet_ring_find(&s->local_ring, t)) store_local(s, t, sample);
    if (t == tick) break;
  }
  return 1;
}

// Writes the given input over the delay ticks: at tick 0 with delay 3 these are 0, 1 and 2, and
// tick 3 is left to sampling.
int rnet_session_prime_delay_inputs(RnetSession* s, const void* data, int length) {
  if (!s || s->phase != RNET_PHASE_RUNNING || !data || length < 1 || length > int(RNET_INPUT_MAX)) return 0;
  RnetInputEntry e = {};
  e.length = uint16_t(length);
  std::memcpy(e.data, data, size_t(length));
  for (uint32_t i = 0; i < s->committed_delay; ++i) store_local(s, s->sim_tick + i, e);
  // Newest has not changed, so the repeat check could swallow this send. Suppression has to be
  // lifted too, as force does not override it.
  s->burst_sent = 0;
  s->input_suppress = 0;
  rnet_session_send_input_bundle(s, true);
  return 1;
}

// While this is on, the pump sends HELLO as a keepalive in place of inputs.
void rnet_session_set_input_send_suppress(RnetSession* s, int on) {
  if (s) s->input_suppress = on ? 1 : 0;
}

int rnet_session_peek_input(const RnetSession* s, int seat, uint32_t tick, RnetInputEntry* out) {
  if (!s || seat < 0 || seat >= int(RNET_MAX_SEATS)) return 0;
  const RnetInputRing* ring = seat == s->cfg.local_slot ? &s->local_ring : &s->seat_rings[seat];
  return rnet_ring_get(ring, tick, out);
}

int rnet_session_peek_remote_input(const RnetSession* s, int seat, uint32_t tick, RnetInputEntry* out) {
  if (!s || seat < 0 || seat >= s->cfg.slot_count || seat == s->cfg.local_slot) return 0;
  // A seat that takes no part reads as a blank, valid input at any tick, so a caller waiting for
  // input from all seats is not held up by it.
  if (!rnet_session_seat_takes_part(s, seat)) {
    if (out) {
      std::memset(out, 0, sizeof *out);
      out->tick = tick;
      out->valid = 1;
    }
    return 1;
  }
  return rnet_ring_get(&s->seat_rings[seat], tick, out);
}

// The tip is the highest tick received, and ticks below it may still be missing.
int rnet_session_remote_tip(const RnetSession* s, int seat, uint32_t* out) {
  if (!s || seat < 0 || seat >= s->cfg.slot_count || seat == s->cfg.local_slot || !rnet_session_seat_takes_part(s, seat)) {
    return 0;
  }
  if (out) *out = rnet_ring_highest_valid(&s->seat_rings[seat]);
  return 1;
}

// Returns -1 if the slot now belongs to another tick or was never stamped, and 0 if the clock has
// not moved past the arrival.
int64_t rnet_session_remote_arrival_age_ms(const RnetSession* s, int seat, uint32_t tick) {
  if (!s || seat < 0 || seat >= int(RNET_MAX_SEATS) || seat == s->cfg.local_slot) return -1;
  const RnetArrival& a = s->arrival[seat][tick % RNET_RING_TICKS];
  if (a.tick != tick || a.ms == 0) return -1;
  const uint64_t now = rnet_session_now(s);
  return now > a.ms ? int64_t(now - a.ms) : 0;
}

// Keeps the epoch and the local ring, so peers can fill the cleared ticks by resending.
// acked_by_peer may keep old values: with acked_known at 0 they are not read, and the next tail
// replaces them.
void rnet_session_clear_remote_inputs(RnetSession* s) {
  if (!s) return;
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
    if (i != s->cfg.local_slot) rnet_ring_clear(&s->seat_rings[i]);
    s->contiguous_tip[i] = RNET_TICK_NONE;
    s->acked_known[i] = 0;
  }
  s->peer_ack_tick = 0;
}

// Starts a new input stream at tick 0 with the phase and the committed delay unchanged. Peers must
// reach the same epoch, or both sides drop each other's inputs.
void rnet_session_hard_resync(RnetSession* s) {
  if (!s) return;
  // store_local refuses to write over a later tick, so old entries left here would block new
  // samples once the tick is back at 0.
  rnet_ring_clear(&s->local_ring);
  for (RnetInputRing& r : s->seat_rings) rnet_ring_clear(&r);
  rnet_session_clear_confirmations(s);
  ++s->epoch;
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
    s->contiguous_tip[i] = RNET_TICK_NONE;
    s->acked_known[i] = 0;
    s->acked_by_peer[i] = 0;
  }
  s->burst_sent = 0;
  s->sim_tick = 0;
  s->peer_ack_tick = 0;
  rnet_session_clear_rb_queues(s);
  // Nothing goes out until prime_delay_inputs or set_input_send_suppress lifts this.
  s->input_suppress = 1;
  // The pending tick was counted on the old timeline and has no meaning after the restart.
  s->delay_pending = 0;
}
