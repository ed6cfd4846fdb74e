// Lockstep admission and input confirmation. A tick runs only when every
// participating seat's input for it is here and every peer has confirmed the
// same row digest; the session sends its own digest of each tick it can
// compute in INPUT_CONFIRM (again every few milliseconds while peers may
// still need it), records a differing digest as a desync, and names the
// reason whenever it cannot admit. A desync is reported, never repaired.
#include <cstring>

#include "net/transport/rnet_session_internal.h"

namespace {

// The outcome of one pass over a tick's row: an input is still missing, the digest differs from
// one a peer already sent, or the digest is computed and stored in own_confirm. kComputed does not
// mean that the peers agree; rnet_session_try_admit checks that itself.
enum ConfirmResult { kNotComputable, kNotConfirmed, kComputed };

// One FNV-1a step, xor before multiply; the product wraps modulo 2^32, as the hash requires.
inline uint32_t fnv_byte(uint32_t h, uint8_t b) { return (h ^ b) * 16777619u; }

// The row of `tick`: the local seat's entry, each participating remote
// seat's, an empty one for seats outside the mask. False when an input of a
// participating seat is missing.
bool build_row(const RnetSession* s, uint32_t tick, RnetInputEntry* row) {
  for (int i = 0; i < s->cfg.slot_count; ++i) {
    const RnetInputEntry* e = nullptr;
    if (i == s->cfg.local_slot) {
      e = rnet_ring_find(&s->local_ring, tick);
    } else if (rnet_session_seat_takes_part(s, i)) {
      e = rnet_ring_find(&s->seat_rings[i], tick);
    } else {
      // The callers pass an uninitialised array, so the entry is zeroed whole. Length 0 makes an
      // absent seat hash the same on every peer.
      std::memset(&row[i], 0, sizeof row[i]);
      row[i].tick = tick;
      row[i].valid = 1;
      continue;
    }
    if (!e) return false;
    row[i] = *e;
  }
  return true;
}

// Once set, the flag makes rnet_session_try_admit refuse every tick until
// rnet_session_clear_confirmations resets it.
void record_desync(RnetSession* s, uint32_t tick, uint32_t local, uint32_t remote) {
  if (s->desync) return;  // the first one found is the one to report
  s->desync = 1;
  s->desync_tick = tick;
  s->desync_local = local;
  s->desync_remote = remote;
}

void send_confirm(RnetSession* s, uint32_t tick, uint32_t digest, uint64_t now) {
  uint8_t buf[RNET_DATAGRAM_MAX];
  int n = rnet_proto_encode_input_confirm(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, s->epoch,
                                          tick, digest);
  rnet_session_send_datagram(s, buf, n, sizeof buf);
  s->confirm_sent_ms[tick % RNET_RING_TICKS] = rnet_stamp(now);
}

ConfirmResult compute_and_confirm(RnetSession* s, uint32_t tick) {
  RnetInputEntry row[RNET_MAX_SEATS];
  if (!build_row(s, tick, row)) return kNotComputable;
  const uint32_t digest = rnet_session_row_digest(tick, row, s->cfg.slot_count);
  const uint32_t idx = tick % RNET_RING_TICKS;
  // Ticks that are RNET_RING_TICKS apart share a slot, so the tick is stored with the digest and
  // readers compare it before they trust the slot.
  s->own_confirm[idx] = {tick, digest, 1};
  for (int i = 0; i < s->cfg.slot_count; ++i) {
    if (i == s->cfg.local_slot || !rnet_session_seat_takes_part(s, i)) continue;
    const RnetConfirm& rc = s->remote_confirm[i][idx];
    // The peer's digest may have arrived before our row was complete, when
    // rnet_session_handle_input_confirm had nothing to compare it with. This test covers that
    // order of events and the handler covers the other.
    if (rc.set && rc.tick == tick && rc.digest != digest) {
      record_desync(s, tick, digest, rc.digest);
      return kNotConfirmed;
    }
  }
  const uint64_t now = rnet_session_now(s);
  const uint64_t sent = s->confirm_sent_ms[idx];
  // One admission attempt can come through here several times for the same tick, so a recent send
  // is not repeated. A stamp later than the current time fails the second test and leads to a
  // send, where the bare subtraction would wrap.
  if (sent && now >= sent && now - sent < RNET_CONFIRM_REPEAT_MS) return kComputed;
  send_confirm(s, tick, digest, now);
  return kComputed;
}

// Notes why a tick was refused and returns 0 for the caller to pass on. An episode is counted at
// its first refusal only: three refusals followed by an admission add 1 to stall_episodes, while
// consecutive_stalls climbs to 3 and then falls back to 0.
uint32_t stall(RnetSession* s, uint32_t reason) {
  s->last_stall = reason;
  if (s->consecutive_stalls == 0) ++s->stall_episodes;
  ++s->consecutive_stalls;
  const uint64_t now = rnet_session_now(s);
  if (!s->stall_start_ms) s->stall_start_ms = rnet_stamp(now);
  s->stall_ms = now > s->stall_start_ms ? uint32_t(now - s->stall_start_ms) : 0;
  if (s->stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->stall_ms;
  return 0;
}

}  // namespace

uint32_t rnet_session_row_digest(uint32_t tick, const RnetInputEntry* rows, int count) {
  uint32_t h = 0x811C9DC5u;
  // The tick goes in lowest byte first whatever the host's byte order: tick 0x0102 feeds 02, 01,
  // 00, 00.
  for (int b = 0; b < 4; ++b) h = fnv_byte(h, uint8_t(tick >> (8 * b)));
  for (int i = 0; i < count; ++i) {
    // The clamp keeps the loop below within RNET_INPUT_MAX data bytes. Hashing the length ahead of
    // the data keeps seat borders distinct: seats holding "A" and "BC" do not feed the same bytes
    // as seats holding "AB" and "C".
    const uint8_t n = uint8_t(rows[i].length > RNET_INPUT_MAX ? uint32_t(RNET_INPUT_MAX) : uint32_t(rows[i].length));
    h = fnv_byte(h, n);
    h = fnv_byte(h, 0);
    for (int k = 0; k < n; ++k) h = fnv_byte(h, rows[i].data[k]);
  }
  return h;
}

// Digests, send stamps and the desync record go together: an old digest left behind could be
// compared with a new row of the same tick number and reported as a desync.
void rnet_session_clear_confirmations(RnetSession* s) {
  std::memset(s->own_confirm, 0, sizeof s->own_confirm);
  std::memset(s->confirm_sent_ms, 0, sizeof s->confirm_sent_ms);
  std::memset(s->remote_confirm, 0, sizeof s->remote_confirm);
  s->desync = s->desync_tick = s->desync_local = s->desync_remote = 0;
}

void rnet_session_handle_input_confirm(RnetSession* s, const RnetDecoded* d) {
  if (d->epoch != s->epoch) return;
  // The sender indexes remote_confirm, so it must lie below slot_count before the store.
  if (d->sender >= s->cfg.slot_count || d->sender == s->cfg.local_slot) return;
  const uint32_t idx = d->tick % RNET_RING_TICKS;
  s->remote_confirm[d->sender][idx] = {d->tick, d->digest, 1};
  const RnetConfirm& own = s->own_confirm[idx];
  if (own.set && own.tick == d->tick && own.digest != d->digest) record_desync(s, d->tick, own.digest, d->digest);
}

void rnet_session_sweep_confirms(RnetSession* s) {
  if (!s || s->phase != RNET_PHASE_RUNNING || s->desync) return;
  if (s->xfer_pending && rnet_session_transfer_active(s)) return;
  // The recent ticks' digests again for peers that may have lost them, and
  // those of the delay window as their rows complete.
  const uint32_t tick = s->sim_tick, delay = s->committed_delay;
  // The window reaches further back with more delay and redundancy, held between 16 and 64 ticks.
  // Delay 2 and redundancy 3 give 13, raised to 16, so at tick 100 the oldest repeat is tick 84.
  uint32_t w = delay + s->cfg.redundancy + 8u;
  if (w < 16) w = 16;
  if (w > 64) w = 64;
  const uint64_t now = rnet_session_now(s);
  // A stored digest goes out again once more than 3 ms have passed since its last send. Without
  // one, the row is tried now, and if an input is still missing a later sweep tries again.
  auto repeat = [&](uint32_t t) {
    const uint32_t idx = t % RNET_RING_TICKS;
    const RnetConfirm& own = s->own_confirm[idx];
    if (own.set && own.tick == t) {
      const uint64_t sent = s->confirm_sent_ms[idx];
      if (!sent || now < sent || now - sent > 3) send_confirm(s, t, own.digest, now);
    } else {
      compute_and_confirm(s, t);
    }
  };
  // A peer waits on a tick within the delay of ours: those go first. A
  // link that cannot take a whole sweep (a full socket keeps what came
  // first) then loses the older repeats, not the ones the seats wait on.
  const uint32_t oldest = tick > w ? tick - w : 0;
  // At tick 100 with delay 2 and a window of 16, ticks 98 to 102 go first and 84 to 97 follow. At
  // tick 1 the result is 0, because tick - delay would wrap.
  const uint32_t near = tick - oldest > delay ? tick - delay : oldest;
  for (uint32_t t = near;; ++t) {
    repeat(t);
    // Tested after the body so that tick + delay itself is included.
    if (t == tick + delay) break;
  }
  for (uint32_t t = oldest; t != near; ++t) repeat(t);
}

// Repeats the digests already computed, from 8 ticks back up to tick + delay, and then the inputs,
// in three rounds so that one lost datagram need not leave a peer waiting. Unlike the sweep it
// ignores the send stamps and computes no new digests.
void rnet_session_send_parting(RnetSession* s) {
  if (!s || s->phase != RNET_PHASE_RUNNING) return;
  const uint32_t tick = s->sim_tick, delay = s->committed_delay;
  const uint64_t now = rnet_session_now(s);
  for (int round = 0; round < 3; ++round) {
    for (uint32_t t = tick > 8 ? tick - 8 : 0;; ++t) {
      const RnetConfirm& own = s->own_confirm[t % RNET_RING_TICKS];
      if (own.set && own.tick == t) send_confirm(s, t, own.digest, now);
      if (t == tick + delay) break;
    }
    s->burst_sent = 0;
    rnet_session_send_input_bundle(s, true);
  }
}

// Returns 1 after handing the row to publish, else 0 with the reason in last_stall. The caller
// retries the same tick until it gets 1. sim_tick is not advanced here, and a tick that differs
// from it is refused.
int rnet_session_try_admit(RnetSession* s, uint32_t tick) {
  if (!s) return 0;
  if (s->phase != RNET_PHASE_RUNNING) return stall(s, RNET_ADMIT_NOT_RUNNING);
  if (s->xfer_pending && rnet_session_transfer_active(s)) return stall(s, RNET_ADMIT_STATE_XFER);
  if (tick != s->sim_tick) return stall(s, RNET_ADMIT_SIM_MISMATCH);
  if (s->desync) return stall(s, RNET_ADMIT_DESYNC);
  const uint32_t delay = s->committed_delay;
  // Input sampled now belongs to a later tick: with delay 3, the attempt at tick 100 stores the
  // entry for 103. The lookup keeps retries of a stalled tick from sampling again and changing an
  // input that peers may already hold.
  if (!s->observer && !rnet_ring_find(&s->local_ring, tick + delay)) {
    RnetInputEntry e = {};
    s->cb.sample_local(tick, &e, s->cb.user);
    e.tick = tick + delay;
    e.valid = 1;
    if (e.length > RNET_INPUT_MAX) e.length = RNET_INPUT_MAX;
    // Relies on the clamp just above, without which the size would wrap to a huge value.
    std::memset(e.data + e.length, 0, RNET_INPUT_MAX - e.length);
    rnet_ring_store(&s->local_ring, &e);
    rnet_session_send_input_bundle(s, false);
  }

  // Runs before the input checks, so peers still receive our digests while this tick waits for an
  // input.
  rnet_session_sweep_confirms(s);

  if (!s->observer && !rnet_ring_find(&s->local_ring, tick) && delay > 0) {
    rnet_session_send_input_bundle(s, false);
    return stall(s, RNET_ADMIT_WAIT_LOCAL_INPUT);
  }
  for (int i = 0; i < s->cfg.slot_count; ++i) {
    if (i == s->cfg.local_slot || !rnet_session_seat_takes_part(s, i)) continue;
    if (!rnet_ring_find(&s->seat_rings[i], tick)) {
      // The peer may itself be stalled on our input, so each failed attempt sends it again; two
      // silent sides could wait on each other for good.
      rnet_session_send_input_bundle(s, false);
      return stall(s, RNET_ADMIT_WAIT_REMOTE_INPUT);
    }
  }
  RnetInputEntry row[RNET_MAX_SEATS];
  if (!build_row(s, tick, row)) return stall(s, RNET_ADMIT_WAIT_LOCAL_INPUT);
  const uint32_t digest = rnet_session_row_digest(tick, row, s->cfg.slot_count);
  if (compute_and_confirm(s, tick) == kNotConfirmed) return stall(s, s->desync ? uint32_t(RNET_ADMIT_DESYNC) : uint32_t(RNET_ADMIT_WAIT_CONFIRM));
  if (s->desync) return stall(s, RNET_ADMIT_DESYNC);
  const RnetConfirm& own = s->own_confirm[tick % RNET_RING_TICKS];
  if (own.digest != digest) {
    record_desync(s, tick, digest, own.digest);
    return stall(s, RNET_ADMIT_DESYNC);
  }
  bool confirmed = true;
  for (int i = 0; i < s->cfg.slot_count && confirmed; ++i) {
    if (i == s->cfg.local_slot || !rnet_session_seat_takes_part(s, i)) continue;
    const RnetConfirm& rc = s->remote_confirm[i][tick % RNET_RING_TICKS];
    // A slot still holding an older tick's digest counts as unconfirmed. With no participating
    // remote seat the loop leaves the flag true and the tick runs at once.
    confirmed = rc.set && rc.tick == tick && rc.digest == digest;
  }
  if (confirmed) {
    s->cb.publish(tick, row, s->cfg.slot_count, s->cb.user);
    const uint64_t now = rnet_session_now(s);
    // Extends the stall up to this admission, since the last refusal measured only as far as
    // itself. stall_ms then keeps that length until the next refusal.
    if (s->stall_start_ms) {
      s->stall_ms = now > s->stall_start_ms ? uint32_t(now - s->stall_start_ms) : 0;
      if (s->stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->stall_ms;
    }
    s->stall_start_ms = 0;
    ++s->admitted_ticks;
    s->last_stall = RNET_ADMIT_OK;
    s->consecutive_stalls = 0;
    return 1;
  }
  compute_and_confirm(s, tick);
  rnet_session_send_input_bundle(s, false);
  return stall(s, RNET_ADMIT_WAIT_CONFIRM);
}

int rnet_session_input_desync(const RnetSession* s, uint32_t* tick, uint32_t* local_digest, uint32_t* remote_digest) {
  // With no desync the outputs are left untouched, so callers must look at the result first.
  if (!s || !s->desync) return 0;
  if (tick) *tick = s->desync_tick;
  if (local_digest) *local_digest = s->desync_local;
  if (remote_digest) *remote_digest = s->desync_remote;
  return 1;
}

const char* rnet_admit_stall_name(uint32_t reason) {
  switch (reason) {
    case RNET_ADMIT_OK: return "ok";
    case RNET_ADMIT_NOT_RUNNING: return "not_running";
    case RNET_ADMIT_STATE_XFER: return "state_xfer";
    case RNET_ADMIT_SIM_MISMATCH: return "sim_mismatch";
    case RNET_ADMIT_DESYNC: return "desync";
    case RNET_ADMIT_WAIT_LOCAL_INPUT: return "wait_local_input";
    case RNET_ADMIT_WAIT_REMOTE_INPUT: return "wait_remote_input";
    case RNET_ADMIT_WAIT_CONFIRM: return "wait_confirm";
    default: return "unknown";
  }
}
