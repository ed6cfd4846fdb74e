// Handshake, input delay, leaving and liveness of the session. The host
// (seat 0) decides the start once every participating seat said READY; a
// guest adopts the host's delay from its HELLO until the match runs past
// tick 0. A delay change while running is announced with DELAY_SYNC for a
// tick far enough ahead that every peer has it before it applies. Liveness
// is read off the receive stamps that the dispatcher keeps per seat.
#include <atomic>
#include <cstdio>

#include "net/transport/rnet_session_internal.h"

namespace {

// The delay-mismatch line is written once per process.
std::atomic<bool> s_delay_mismatch_logged{false};

// HELLO and READY carry the challenge the host sent this seat, once it
// came: the host binds the seat to the address that echoes it.
void send_hello(RnetSession* s, uint64_t now) {
  uint8_t buf[RNET_DATAGRAM_MAX];
  int n = rnet_proto_encode_hello_bind(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id,
                                       s->cfg.slot_count, s->committed_delay, 0, s->bind_echo);
  rnet_session_send_datagram(s, buf, n, sizeof buf);
  s->last_hello_ms = rnet_stamp(now);
}

void send_start(RnetSession* s) {
  uint8_t buf[RNET_DATAGRAM_MAX];
  int n = rnet_proto_encode_start(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, 0);
  rnet_session_send_datagram(s, buf, n, sizeof buf);
}

void send_delay_sync(RnetSession* s, uint64_t now) {
  uint8_t buf[RNET_DATAGRAM_MAX];
  int n = rnet_proto_encode_delay_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->pending_delay,
                                       s->pending_tick);
  rnet_session_send_datagram(s, buf, n, sizeof buf);
  s->last_delay_sync_ms = rnet_stamp(now);
}

void commit_delay(RnetSession* s, uint8_t delay) {
  s->committed_delay = delay;
  s->cfg.input_delay = delay;
}

// A pending change takes effect once the tick reaches its effective tick.
void apply_due_delay(RnetSession* s) {
  if (s->delay_pending && s->sim_tick >= s->pending_tick) {
    commit_delay(s, s->pending_delay);
    s->delay_pending = 0;
  }
}

bool due(uint64_t last, uint64_t now, uint64_t every_ms) { return last == 0 || now - last >= every_ms; }

uint64_t handshake_limit(uint32_t timeout_ms) {
  const uint64_t scaled = uint64_t(timeout_ms) * 60u;
  return scaled > RNET_HANDSHAKE_FLOOR_MS ? scaled : uint64_t(RNET_HANDSHAKE_FLOOR_MS);
}

bool remote_seat(const RnetSession* s, int seat) {
  return seat >= 0 && seat < s->cfg.slot_count && seat != s->cfg.local_slot && rnet_session_seat_takes_part(s, seat);
}

}  // namespace

void rnet_session_fill_delay_prefix(RnetSession* s) {
  for (uint32_t t = 0; t < s->committed_delay; ++t) {
    if (rnet_ring_find(&s->local_ring, t)) continue;
    RnetInputEntry e = {};
    e.tick = t;
    e.valid = 1;
    rnet_ring_store(&s->local_ring, &e);
  }
}

void rnet_session_enter_running(RnetSession* s, uint32_t tick) {
  s->phase = RNET_PHASE_RUNNING;
  s->sim_tick = tick;
  rnet_session_fill_delay_prefix(s);
  rnet_session_send_input_bundle(s, false);
}

void rnet_session_handshake_sends(RnetSession* s) {
  if (s->phase != RNET_PHASE_LINKING && s->phase != RNET_PHASE_LINKED) return;
  const uint64_t now = rnet_session_now(s);
  // HELLO carries the host's delay. A host that learns its guests cannot
  // reach them before their own HELLO has linked it, so it keeps saying
  // HELLO while linked too, and once more right before each START.
  if (due(s->last_hello_ms, now, RNET_HELLO_EVERY_MS)) send_hello(s, now);
  if (!s->ready_sent_once || now - s->last_ready_ms >= RNET_HELLO_EVERY_MS) {
    uint8_t buf[RNET_DATAGRAM_MAX];
    int n = rnet_proto_encode_ready_bind(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, s->bind_echo);
    rnet_session_send_datagram(s, buf, n, sizeof buf);
    s->last_ready_ms = rnet_stamp(now);
    s->ready_sent_once = 1;
  }
  if (!s->observer) s->ready[s->cfg.local_slot] = 1;
  for (int i = 0; i < s->cfg.slot_count; ++i) {
    if (rnet_session_seat_takes_part(s, i) && !s->ready[i]) return;
  }
  if (s->host && !s->start_sent) {
    send_hello(s, now);
    send_start(s);
    s->start_sent = 1;
    rnet_session_enter_running(s, 0);
  }
}

void rnet_session_keepalive_and_delay_sends(RnetSession* s) {
  if (s->phase != RNET_PHASE_RUNNING) return;
  const uint64_t now = rnet_session_now(s);
  if ((s->input_suppress || s->xfer_pending) && due(s->last_hello_ms, now, RNET_KEEPALIVE_EVERY_MS)) {
    send_hello(s, now);
  }
  rnet_session_send_input_bundle(s, false);
  // The admit sweeps on every call; the pump's own sweep, for a gate that
  // holds back, needs only a frame's cadence.
  if (due(s->pump_sweep_ms, now, RNET_PUMP_SWEEP_EVERY_MS)) {
    s->pump_sweep_ms = rnet_stamp(now);
    rnet_session_sweep_confirms(s);
  }
  if (s->delay_pending && due(s->last_delay_sync_ms, now, RNET_DELAY_SYNC_EVERY_MS)) send_delay_sync(s, now);
}

void rnet_session_handle_hello(RnetSession* s, const RnetDecoded* d) {
  if (d->slot_count != s->cfg.slot_count) return;
  if (d->version != RNET_WIRE_VERSION) {
    if (s->peer_wire_version == 0) {
      std::fprintf(stderr, "vantro-net: peer slot %u speaks wire version %u, this build %u — not linking (update both to the same build)\n",
                   unsigned(d->sender), unsigned(d->version), unsigned(RNET_WIRE_VERSION));
    }
    s->peer_wire_version = d->version ? d->version : 255;
    return;
  }
  if (s->cfg.local_slot != 0 && d->sender == 0 && d->bind_challenge) {
    const bool first = s->bind_echo == 0;
    s->bind_echo = d->bind_challenge;
    // Answered at once rather than at the next 100 ms turn.
    if (first && s->phase != RNET_PHASE_RUNNING) {
      s->last_hello_ms = 0;
      s->ready_sent_once = 0;
    }
  }
  if (s->phase == RNET_PHASE_LINKING) s->phase = RNET_PHASE_LINKED;
  if (s->cfg.local_slot == 0 || d->sender != 0) return;
  if (d->delay < RNET_DELAY_MIN || d->delay > RNET_DELAY_MAX || d->delay == s->committed_delay) return;
  if (s->phase != RNET_PHASE_RUNNING || s->sim_tick == 0) {
    // Adopted before the first tick ran; the prefix then covers the new
    // delay, so the ticks it adds have local input without sampling.
    commit_delay(s, d->delay);
    rnet_session_fill_delay_prefix(s);
  } else if (!s_delay_mismatch_logged.exchange(true)) {
    std::fprintf(stderr, "vantro-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n",
                 unsigned(s->committed_delay), unsigned(d->delay));
  }
}

void rnet_session_handle_ready(RnetSession* s, const RnetDecoded* d) {
  if (d->sender >= s->cfg.slot_count) return;
  s->ready[d->sender] = 1;
  // A seat that still says READY missed the START: answer it again.
  if (s->host && s->start_sent && s->phase == RNET_PHASE_RUNNING && rnet_session_seat_takes_part(s, d->sender)) {
    send_hello(s, rnet_session_now(s));
    send_start(s);
  }
}

void rnet_session_handle_start(RnetSession* s, const RnetDecoded* d) {
  // The host is the one that starts; a START arriving there is not its own.
  if (s->host || s->phase == RNET_PHASE_RUNNING) return;
  rnet_session_enter_running(s, d->start_tick);
}

void rnet_session_handle_delay_sync(RnetSession* s, const RnetDecoded* d) {
  // Senders keep the delay within 2..20; anything else is not a delay this
  // session could run with.
  if (d->delay < RNET_DELAY_MIN || d->delay > RNET_DELAY_MAX) return;
  if (s->phase == RNET_PHASE_RUNNING && s->sim_tick < d->effective_tick) {
    s->delay_pending = 1;
    s->pending_delay = d->delay;
    s->pending_tick = d->effective_tick;
  } else {
    commit_delay(s, d->delay);
    s->delay_pending = 0;
  }
}

void rnet_session_handle_bye(RnetSession* s, const RnetDecoded* d) {
  if (d->sender == s->wire_id) return;
  // Only a seat leaving ends the match; an observer's goodbye is its own.
  if (d->sender >= s->cfg.slot_count) return;
  s->bye = 1;
  s->gone_mask |= 1u << d->sender;
}

int rnet_session_request_delay_change(RnetSession* s, int delay) {
  if (!s || s->phase != RNET_PHASE_RUNNING) return 0;
  if (delay < int(RNET_DELAY_MIN)) delay = RNET_DELAY_MIN;
  if (delay > int(RNET_DELAY_MAX)) delay = RNET_DELAY_MAX;
  if (delay == s->committed_delay && !s->delay_pending) return 0;
  const uint32_t lead = delay != s->committed_delay ? s->committed_delay : uint32_t(delay);
  const uint32_t effective = s->sim_tick + 2 * lead + 8;
  const uint64_t now = rnet_session_now(s);
  if (s->delay_pending && s->sim_tick < s->pending_tick && delay == s->pending_delay) {
    send_delay_sync(s, now);  // the same change again, unchanged
    return 1;
  }
  s->delay_pending = 1;
  s->pending_delay = uint8_t(delay);
  s->pending_tick = effective;
  send_delay_sync(s, now);
  return 1;
}

void rnet_session_advance(RnetSession* s) {
  if (!s) return;
  ++s->sim_tick;
  apply_due_delay(s);
}

void rnet_session_set_sim_tick(RnetSession* s, uint32_t tick) {
  if (!s) return;
  s->sim_tick = tick;
  apply_due_delay(s);
}

int rnet_session_send_bye(RnetSession* s) {
  if (!s || s->transport.mode == RNET_TRANSPORT_NONE) return -1;
  rnet_session_send_parting(s);
  uint8_t buf[RNET_DATAGRAM_MAX];
  int n = rnet_proto_encode_bye(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id);
  for (int i = 0; i < 3; ++i) rnet_transport_send(&s->transport, buf, n);
  return 0;
}

int rnet_session_peer_disconnected(const RnetSession* s, uint32_t timeout_ms) {
  if (!s) return 0;
  if (s->bye) return 1;
  if (timeout_ms == 0) return 0;
  const uint64_t now = rnet_session_now(s);
  if (s->last_datagram_ms) return now >= s->last_datagram_ms && now - s->last_datagram_ms >= timeout_ms ? 1 : 0;
  if (s->phase == RNET_PHASE_LINKING || s->phase == RNET_PHASE_RUNNING) {
    return now > s->created_ms && now - s->created_ms > handshake_limit(timeout_ms) ? 1 : 0;
  }
  return 0;
}

int rnet_session_peer_slot_disconnected(const RnetSession* s, int seat, uint32_t timeout_ms) {
  if (!s || !remote_seat(s, seat)) return 0;
  if ((s->gone_mask >> seat) & 1u) return 1;
  if (timeout_ms == 0) return 0;
  const uint64_t now = rnet_session_now(s);
  const uint64_t heard = s->seat_rx_ms[seat];
  if (heard) return now >= heard && now - heard >= timeout_ms ? 1 : 0;
  if (s->phase == RNET_PHASE_LINKING || s->phase == RNET_PHASE_RUNNING) {
    return now > s->created_ms && now - s->created_ms > handshake_limit(timeout_ms) ? 1 : 0;
  }
  return 0;
}

uint32_t rnet_session_disconnected_peers(const RnetSession* s, uint32_t timeout_ms) {
  if (!s) return 0;
  uint32_t mask = 0;
  for (int i = 0; i < s->cfg.slot_count; ++i) {
    if (!remote_seat(s, i)) continue;
    if ((s->gone_mask >> i) & 1u) {
      mask |= 1u << i;
    } else if (timeout_ms > 0 && rnet_session_peer_slot_disconnected(s, i, timeout_ms)) {
      mask |= 1u << i;
    }
  }
  return mask;
}

int rnet_session_peer_gone(const RnetSession* s, int seat) {
  if (!s || seat < 0 || seat >= int(RNET_MAX_SEATS) || seat == s->cfg.local_slot) return 0;
  return (s->gone_mask >> seat) & 1u;
}

uint32_t rnet_session_peer_gone_mask(const RnetSession* s) { return s ? s->gone_mask : 0; }

int64_t rnet_session_peer_rx_age_ms(const RnetSession* s, int seat) {
  if (!s || seat < 0 || seat >= int(RNET_MAX_SEATS) || seat == s->cfg.local_slot || !s->seat_rx_ms[seat]) return -1;
  const uint64_t now = rnet_session_now(s);
  return now > s->seat_rx_ms[seat] ? int64_t(now - s->seat_rx_ms[seat]) : 0;
}

void rnet_session_touch_peer_liveness(RnetSession* s) {
  if (!s) return;
  const uint64_t now = rnet_stamp(rnet_session_now(s));
  for (int i = 0; i < s->cfg.slot_count; ++i) {
    if (remote_seat(s, i) && !((s->gone_mask >> i) & 1u)) s->seat_rx_ms[i] = now;
  }
  if (!s->bye) s->last_datagram_ms = now;
}
