// State transfer and state probes. One blob at a time goes out from this
// session (the host's kinds to the guests, kind 5 from a guest to the host)
// in 1,120-byte chunks under a window of unacknowledged bytes; each seat
// that sends us one gets a receive buffer of the announced size and a chunk
// bitmap. Receivers acknowledge the prefix they hold without gaps and which
// of the next 256 chunks they hold; the sender sends again at once a chunk
// that went out before chunks since reported, and when it stalls goes back
// to the slowest receiver's prefix, skipping what is held. On ICE
// links (transport modes 2 and 3) the window, the burst and the stall
// timeout adapt to progress and stalls, and the session remembers what the
// last transfer learned. A probe lets the host ask before it sends.
//
// Outside input is checked before it costs anything: a STATE_BEGIN is taken
// only from a seat that may send its kind, with a size of 1..8 MiB and a
// nonzero id; a chunk only at a whole-chunk offset of the announced size
// with its exact length, so a chunk bit is never set for bytes not written;
// and a blob is hashed once per full pass, a mismatch starting the pass
// over (prefix and bitmap cleared) so that a faulty sender costs one hash
// per pass and the sender is never told the bad blob arrived.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_session_internal.h"

namespace {

// Windows are counted in bytes sent past the slowest receiver's prefix, bursts in chunks per
// drive. With 1,120-byte chunks the LAN window of 262144 holds 234 whole chunks, so a burst of 128
// needs two drives to fill it. The ICE minimum of 32768 holds 29.
enum : uint32_t {
  kLanWindow = 262144,
  kLanBurst = 128,
  kLanTimeoutMs = 40,
  kIceWindowMin = 32768,
  kIceWindowMax = 262144,
  kIceBurstMin = 16,
  kIceBurstMax = 64,
  kIceTimeoutMs = 80,
  kIceTimeoutMin = 40,
  kIceTimeoutMax = 180,
  kLanAckEveryMs = 4,
  kReackEveryMs = 20,
  kProbeResendMs = 8,
  kReplyResendMs = 50,
  // Lies just past the seat indexes 0..7, so taken_index can name the own send or a seat's receive
  // without a clash.
  kOwnSender = 8,
  kMarkedBit = 0x40000000u,
  // Later copies reported before a chunk is called lost: some slack for
  // datagrams overtaking each other.
  kReorderChunks = 3,
};

void* default_alloc(uint32_t size, void*) { return std::calloc(1, size); }
void default_release(void* block, uint32_t, void*) { std::free(block); }
// One allocator serves every session in the process. A block goes back through whichever allocator
// is installed at release time, so change it only while no session holds a blob.
RnetBlobAllocator g_alloc = {default_alloc, default_release, nullptr};

uint8_t* blob_alloc(uint32_t size) { return static_cast<uint8_t*>(g_alloc.alloc_zeroed(size, g_alloc.user)); }
// Null is accepted because slots that never held a blob are released the same way as used ones.
void blob_release(uint8_t* block, uint32_t size) {
  if (block) g_alloc.release(block, size, g_alloc.user);
}

bool ice_link(const RnetSession* s) {
  return s->transport.mode == RNET_TRANSPORT_AGENT || s->transport.mode == RNET_TRANSPORT_ICE_HUB;
}

// The offset must not lie past the size, or the unsigned subtraction wraps. For a 3,000-byte blob,
// offset 1120 gives 1,120 and offset 2240 gives the last 760.
uint32_t chunk_len(uint32_t size, uint32_t offset) {
  const uint32_t left = size - offset;
  return left < RNET_CHUNK_MAX ? left : uint32_t(RNET_CHUNK_MAX);
}

bool remote_participant(const RnetSession* s, int seat) {
  return seat >= 0 && seat < s->cfg.slot_count && seat != s->cfg.local_slot && rnet_session_seat_takes_part(s, seat);
}

// Kind 5 goes to the host alone; the others to every participating seat,
// or only the filtered one.
uint32_t default_receivers(const RnetSession* s, uint8_t kind) {
  // The result is a seat mask, not a seat number: 1 is the bit of seat 0, the host. A zero mask
  // makes the callers refuse to start.
  if (kind == RNET_XFER_KIND_TO_HOST) return remote_participant(s, 0) ? 1u : 0u;
  if (s->rb_peer_slot >= 0) return remote_participant(s, s->rb_peer_slot) ? 1u << s->rb_peer_slot : 0u;
  uint32_t mask = 0;
  for (int i = 0; i < s->cfg.slot_count; ++i)
    if (remote_participant(s, i)) mask |= 1u << i;
  return mask;
}

// A negative rb_peer_slot means no filter, and every seat passes.
bool filtered_out(const RnetSession* s, int seat) { return s->rb_peer_slot >= 0 && s->rb_peer_slot != seat; }

void send_small(RnetSession* s, uint8_t* buf, int n) {
  if (n > 0) rnet_session_send_datagram(s, buf, n, 64);
}

void send_begin(RnetSession* s, uint64_t now) {
  RnetXferSender& x = s->sender;
  uint8_t buf[64];
  send_small(s, buf,
             rnet_proto_encode_state_begin(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, x.kind, x.tag,
                                           x.id, x.size, x.checksum));
  // The stamp paces the repeats in rnet_session_drive_sender, which sends BEGIN again while a
  // receiver has acknowledged nothing.
  x.last_begin_ms = rnet_stamp(now);
}

void send_ack(RnetSession* s, uint32_t id, uint32_t acked) {
  uint8_t buf[64];
  send_small(s, buf, rnet_proto_encode_state_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, id, acked));
}

// Eight chunks share a byte, lowest bit first: chunk 10 is bit 2 of byte 1. The sender's held maps
// use the same layout.
bool bit_set(const RnetXferReceiver& r, uint32_t chunk) { return (r.bitmap[chunk >> 3] >> (chunk & 7)) & 1u; }

uint32_t chunk_count(uint32_t size) { return (size + RNET_CHUNK_MAX - 1) / RNET_CHUNK_MAX; }

// A receiver's acknowledgement while chunks are missing also names the held
// chunks after the first missing one.
void send_receiver_ack(RnetSession* s, const RnetXferReceiver& r) {
  if (r.complete || r.prefix >= r.size) return send_ack(s, r.id, r.prefix);
  uint8_t held[RNET_ACK_HELD_BYTES] = {};
  // The chunk at the prefix is the missing one, so the map starts one after it. With a prefix of
  // 2240, chunk 2 is missing and bit 0 stands for chunk 3. note_held must compute the same base,
  // or the sender marks the wrong chunks as held.
  const uint32_t base = r.prefix / RNET_CHUNK_MAX + 1, count = chunk_count(r.size);
  for (uint32_t k = 0; k < 8u * RNET_ACK_HELD_BYTES && base + k < count; ++k)
    if (bit_set(r, base + k)) held[k >> 3] |= uint8_t(1u << (k & 7));
  uint8_t buf[96];
  send_small(s, buf,
             rnet_proto_encode_state_ack_ex(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, r.id,
                                            r.prefix, held));
}

// A completed transfer still counts until the caller finishes it, because its slot stays active.
// Probes of size 0 announce no transfer and do not count.
void recompute_pending(RnetSession* s) {
  bool any = s->sender.active || (s->probe.active && s->probe.size > 0);
  for (const RnetXferReceiver& r : s->receivers) any = any || r.active;
  s->xfer_pending = any ? 1 : 0;
}

// The size has to be read before the wipe, since the allocator wants it back. The wipe also zeroes
// window, burst and all per-chunk records, so a new send must run link_params again. Calling this
// on an idle sender does no harm.
void release_sender(RnetSession* s) {
  blob_release(s->sender.blob, s->sender.size);
  std::memset(&s->sender, 0, sizeof s->sender);
}

void release_receiver(RnetSession* s, int seat) {
  RnetXferReceiver& r = s->receivers[seat];
  // Must happen before the wipe below. Once marked, a repeated BEGIN or chunk of this transfer
  // gets a full acknowledgement. A receive dropped before it was complete stays unmarked, and
  // repeats of its BEGIN are then ignored.
  if (r.active && r.complete) s->last_xfer[seat].finished = 1;
  blob_release(r.buf, r.size);
  std::memset(&r, 0, sizeof r);
}

void link_params(RnetSession* s) {
  RnetXferSender& x = s->sender;
  if (!ice_link(s)) {
    x.window = kLanWindow;
    x.burst = kLanBurst;
    x.timeout_ms = kLanTimeoutMs;
    return;
  }
  // Nothing learned yet reads as 0 and is raised to the minimum, so the first ICE transfer starts
  // with a window of 32768 and a burst of 16.
  x.window = s->ice_window < kIceWindowMin ? uint32_t(kIceWindowMin) : s->ice_window > kIceWindowMax ? uint32_t(kIceWindowMax) : s->ice_window;
  x.burst = s->ice_burst < kIceBurstMin ? uint32_t(kIceBurstMin) : s->ice_burst > kIceBurstMax ? uint32_t(kIceBurstMax) : s->ice_burst;
  x.timeout_ms = kIceTimeoutMs;
}

// Only raises what the session remembers; the lowering happens in rnet_session_drive_sender at the
// moment of a stall.
void learn_final(RnetSession* s) {
  if (!ice_link(s)) return;
  if (s->sender.window > s->ice_window) s->ice_window = s->sender.window;
  if (s->sender.burst > s->ice_burst) s->ice_burst = s->sender.burst;
}

// The slot stays active and keeps its blob, so that take_ready can hand it out. Only a finish call
// or a crossing BEGIN frees it.
void complete_sender(RnetSession* s) {
  s->sender.complete = 1;
  learn_final(s);
}

// With no receivers left the result is the full size, which is how dropping the last peer
// completes a send. Acknowledgements are capped at the size.
uint32_t slowest(const RnetXferSender& x) {
  uint32_t low = x.size;
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
    if (!((x.receivers >> i) & 1u)) continue;
    const uint32_t a = x.acked[i] < x.size ? x.acked[i] : x.size;
    if (a < low) low = a;
  }
  return low;
}

uint32_t next_id(RnetSession* s, uint8_t kind) {
  for (;;) {
    ++s->xfer_counter;
    const uint32_t c = uint32_t(s->xfer_counter);
    if (kind == RNET_XFER_KIND_TO_HOST) {
      // A guest's id packs its seat above a 24-bit counter: slot 3 with counter 5 gives
      // 0x42000005. The marked bit keeps it nonzero even when the counter part wraps to 0.
      return (c & 0xFFFFFFu) | ((uint32_t(s->cfg.local_slot - 1) << 24) & 0x3F000000u) | kMarkedBit;
    }
    const uint32_t id = c & 0x3FFFFFFFu;  // bit 30 marks a guest's ids only
    // Zero is skipped because receivers refuse a BEGIN with id 0.
    if (id) return id;
  }
}

// ---- receiving ----------------------------------------------------------------

void on_begin(RnetSession* s, const RnetDecoded* d) {
  const int seat = d->sender;
  // The bound on the seat comes before any per-seat array is indexed with it.
  if (filtered_out(s, seat) || seat == s->wire_id || seat > 7) return;
  if (d->size == 0 || d->size > RNET_STATE_SIZE_MAX || d->transfer_id == 0 || d->kind > RNET_XFER_KIND_MAX) return;
  // Who may send what: kind 5 from a participating guest to the host, the
  // other kinds from the host to a guest.
  if (d->kind == RNET_XFER_KIND_TO_HOST) {
    if (!s->host || seat == 0 || !remote_participant(s, seat)) return;
  } else if (s->host || seat != 0) {
    return;
  }
  RnetXferLast& last = s->last_xfer[seat];
  RnetXferReceiver& r = s->receivers[seat];
  const uint64_t now = rnet_session_now(s);
  if (last.valid) {
    const int cmp = rnet_xfer_id_compare(d->transfer_id, last.id);
    // A delayed BEGIN of an earlier transfer must not wipe the newer one from the same seat.
    if (cmp < 0) return;
    if (cmp == 0) {
      const bool same = last.size == d->size && last.checksum == d->blob_checksum && last.kind == d->kind &&
                        last.tag == d->tag;
      // The same id with a different size, checksum, kind or tag is not a repeat, and gets no
      // answer.
      if (!same) return;
      if (last.finished) {
        // The sender evidently missed the last acknowledgement; the full size lets it complete
        // without sending any chunk again.
        send_ack(s, d->transfer_id, last.size);
      } else if (r.active && r.id == d->transfer_id) {
        send_receiver_ack(s, r);
        r.last_ack_ms = rnet_stamp(now);
      }
      return;
    }
  }
  // A new transfer from this seat.
  RnetProbe& p = s->probe;
  // A BEGIN ends an acceptance this side was holding, so its repeated replies stop. A probe the
  // caller has not answered yet is kept.
  if (p.active && !p.asker && !p.reply_pending) std::memset(&p, 0, sizeof p);
  // An own probe that asked only this seat is given up, and so is an own send going only to this
  // seat: when both sides start at once, the incoming transfer wins here.
  if (p.active && p.asker && p.asked == (1u << seat)) std::memset(&p, 0, sizeof p);
  if (s->sender.active && s->sender.receivers == (1u << seat)) release_sender(s);
  // Without this a later finish call would release the new receive in place of the one that was
  // taken. A blob pointer handed out for this seat ends with the release below.
  if (s->taken_index == seat) s->taken_index = -1;
  blob_release(r.buf, r.size);
  std::memset(&r, 0, sizeof r);
  uint8_t* buf = blob_alloc(d->size);
  // The record of the last transfer is still the old one at this point, so the sender's next BEGIN
  // is treated as new and the allocation is tried again.
  if (!buf) {
    recompute_pending(s);
    return;
  }
  r.active = 1;
  r.kind = d->kind;
  r.tag = d->tag;
  r.id = d->transfer_id;
  r.size = d->size;
  r.checksum = d->blob_checksum;
  r.buf = buf;
  r.start_ms = rnet_stamp(now);
  r.last_ack_ms = rnet_stamp(now);
  s->xfer_pending = 1;
  last = {1, d->transfer_id, d->size, d->blob_checksum, d->kind, d->tag, 0, 0};
  send_ack(s, r.id, 0);
}

void on_chunk(RnetSession* s, const RnetDecoded* d) {
  const int seat = d->sender;
  if (filtered_out(s, seat) || seat > 7 || seat == s->wire_id) return;
  RnetXferReceiver& r = s->receivers[seat];
  const uint64_t now = rnet_session_now(s);
  // Chunks of a transfer already finished here mean its last acknowledgement was lost. It is
  // repeated at most every 20 ms, since chunks arrive in bursts and one answer is enough. Chunks
  // of an unknown id are dropped.
  if (!r.active || r.id != d->transfer_id || !r.buf) {
    RnetXferLast& last = s->last_xfer[seat];
    if (last.valid && last.finished && last.id == d->transfer_id &&
        (!last.last_reack_ms || now - last.last_reack_ms >= kReackEveryMs)) {
      send_ack(s, last.id, last.size);
      last.last_reack_ms = rnet_stamp(now);
    }
    return;
  }
  // Only whole chunks at their own offsets: a bit stands for 1,120 bytes
  // (fewer for the last chunk) that were all written.
  const uint32_t off = d->offset;
  // The test against the size must come first, because chunk_len would wrap for an offset past the
  // end.
  const bool fits = off < r.size && off % RNET_CHUNK_MAX == 0 && d->chunk_length == chunk_len(r.size, off);
  // A complete buffer is never written again, since the caller may be reading it through
  // take_ready. Before that, a duplicate chunk just writes its place and sets its bit once more.
  if (fits && !r.complete) {
    std::memcpy(r.buf + off, d->chunk, d->chunk_length);
    // Filling a gap can move the prefix over several chunks: with chunks 0 and 2 held, the arrival
    // of chunk 1 takes it from 1120 to 3360.
    const uint32_t chunk = off / RNET_CHUNK_MAX;
    r.bitmap[chunk >> 3] |= uint8_t(1u << (chunk & 7));
    while (r.prefix < r.size && bit_set(r, r.prefix / RNET_CHUNK_MAX)) r.prefix += chunk_len(r.size, r.prefix);
    if (r.prefix >= r.size) {
      // The whole blob is here: it counts only once its checksum holds.
      // A mismatch starts the pass over, so the blob is refilled by the
      // sender's resends and hashed again only when whole again.
      ++s->xfer_checksum_passes;
      if (rnet_proto_checksum(r.buf, r.size) == r.checksum) {
        r.complete = 1;
      } else {
        r.prefix = 0;
        std::memset(r.bitmap, 0, sizeof r.bitmap);
      }
      send_receiver_ack(s, r);
      r.last_ack_ms = rnet_stamp(now);
      r.ack_owed = 0;
      return;
    }
  }
  // Duplicates and misfitting chunks get here too, so a sender that missed an acknowledgement
  // still learns the prefix. On ICE links each chunk is acknowledged at once; on a LAN at least 4
  // ms lie between two, unless the blob is complete.
  if (ice_link(s) || r.complete || now - r.last_ack_ms > kLanAckEveryMs - 1) {
    send_receiver_ack(s, r);
    r.last_ack_ms = rnet_stamp(now);
    r.ack_owed = 0;
  } else {
    // Held back by the pacing: the pump sends it once due. Chunks come in
    // bursts, so without this the burst's last chunks would be
    // acknowledged only after the sender's stall timeout.
    r.ack_owed = 1;
  }
}

void set_held(RnetXferSender& x, int seat, uint32_t chunk) {
  x.held[seat][chunk >> 3] |= uint8_t(1u << (chunk & 7));
  // The highest sequence number among the chunks a seat holds is what lost_to_any measures
  // against. A chunk never sent has number 0 and cannot raise it.
  if (x.chunk_seq[chunk] > x.high_seq[seat]) x.high_seq[seat] = x.chunk_seq[chunk];
}

// Chunks the receiver now holds: those its prefix newly covers and those
// its bitmap names (bits past the blob's last chunk mean nothing).
void note_held(RnetXferSender& x, int seat, uint32_t old_acked, uint32_t acked, const RnetDecoded* d) {
  for (uint32_t c = old_acked / RNET_CHUNK_MAX; c < acked / RNET_CHUNK_MAX; ++c) set_held(x, seat, c);
  // A plain acknowledgement carries only a prefix, with no map to read.
  if (!d->held_valid) return;
  const uint32_t base = acked / RNET_CHUNK_MAX + 1, count = chunk_count(x.size);
  for (uint32_t k = 0; k < 8u * RNET_ACK_HELD_BYTES && base + k < count; ++k)
    if ((d->held[k >> 3] >> (k & 7)) & 1u) set_held(x, seat, base + k);
}

void on_ack(RnetSession* s, const RnetDecoded* d) {
  const int seat = d->sender;
  RnetXferSender& x = s->sender;
  // The active and id tests drop acknowledgements of an earlier send, and the receiver mask drops
  // those of a seat that was never served or has been dropped.
  if (filtered_out(s, seat) || seat > 7 || !x.active || x.id != d->transfer_id || !((x.receivers >> seat) & 1u)) return;
  // A prefix is whole chunks (or the whole blob): an odd value from a
  // receiver must not move the send position off the chunk grid.
  uint32_t acked = d->acked < x.size ? d->acked : x.size;
  if (acked < x.size) acked -= acked % RNET_CHUNK_MAX;
  // Below what it acknowledged before, the receiver either started its pass
  // over or the datagram is stale: its bitmap says nothing then.
  if (acked >= x.acked[seat] && acked < x.size) note_held(x, seat, x.acked[seat], acked, d);
  if (acked > x.acked[seat]) {
    const uint32_t low_before = slowest(x);
    x.acked[seat] = acked;
    x.progress_ms[seat] = rnet_stamp(rnet_session_now(s));
    x.last_send_ms = 0;
    // Growth follows the slowest receiver only, so a fast seat cannot widen the window for a slow
    // one. Each step adds 8192 bytes and 2 chunks and takes 5 ms off the timeout: 32768, 16 and 80
    // become 40960, 18 and 75. The caps bound all three.
    if (ice_link(s) && slowest(x) > low_before) {
      x.window = x.window + 8192 > kIceWindowMax ? uint32_t(kIceWindowMax) : x.window + 8192;
      x.burst = x.burst + 2 > kIceBurstMax ? uint32_t(kIceBurstMax) : x.burst + 2;
      x.timeout_ms = x.timeout_ms < kIceTimeoutMin + 5 ? uint32_t(kIceTimeoutMin) : x.timeout_ms - 5;
    }
  }
  if (!x.complete && slowest(x) >= x.size) complete_sender(s);
}

// Probes carry no id, so these four fields together are their identity; two probes equal in all of
// them cannot be told apart.
bool probe_matches(const RnetProbe& p, const RnetDecoded* d) {
  return p.kind == d->kind && p.tag == d->tag && p.size == d->size && p.value == d->value;
}

void send_probe_reply(RnetSession* s, uint64_t now) {
  RnetProbe& p = s->probe;
  uint8_t buf[64];
  send_small(s, buf,
             rnet_proto_encode_state_probe_reply(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, p.kind,
                                                 p.tag, p.answer, p.size, p.value));
  p.last_send_ms = rnet_stamp(now);
}

// Takes the fields rather than the probe, because a repeat is sent from the done record after the
// probe itself has been cleared.
void send_probe_done(RnetSession* s, uint8_t kind, uint8_t tag, uint32_t size, uint32_t value) {
  uint8_t buf[64];
  send_small(s, buf,
             rnet_proto_encode_state_probe_done(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, kind, tag,
                                                size, value));
}

void on_probe(RnetSession* s, const RnetDecoded* d) {
  const int seat = d->sender;
  if (s->host || filtered_out(s, seat) || seat == s->wire_id || seat != 0) return;
  // In a probe this argument is the asker's mask of seats that have replied, filled in by
  // rnet_session_drive_probe.
  if (s->wire_id < 8 && ((d->probe_arg >> s->wire_id) & 1u)) return;  // the asker holds our reply
  // While a transfer is active the probe goes unanswered. The asker repeats it every 8 ms, so it
  // is picked up once the transfer has been finished.
  if (s->sender.active) return;
  for (const RnetXferReceiver& r : s->receivers)
    if (r.active) return;
  RnetProbe& p = s->probe;
  // A probe that differs from the current one replaces it. Only an exact repeat of one already
  // answered falls through to the resend at the end.
  if (!p.active || p.asker || p.reply_pending || !probe_matches(p, d)) {
    std::memset(&p, 0, sizeof p);
    p.active = 1;
    p.from = uint8_t(seat);
    p.reply_pending = 1;
    p.kind = d->kind;
    p.tag = d->tag;
    p.size = d->size;
    p.value = d->value;
    if (p.size > 0) s->xfer_pending = 1;
    return;
  }
  send_probe_reply(s, rnet_session_now(s));  // answered already: the reply was lost
}

void on_probe_reply(RnetSession* s, const RnetDecoded* d) {
  const int seat = d->sender;
  if (filtered_out(s, seat) || seat == s->wire_id || seat > 7) return;
  RnetProbe& p = s->probe;
  if (p.active && p.asker && probe_matches(p, d) && ((p.asked >> seat) & 1u)) {
    // Replies are collected as masks, so a repeated one changes nothing; if a seat's answer
    // differs from its earlier one, the later answer stands.
    p.replied |= 1u << seat;
    if (d->probe_arg) {
      p.accepted |= 1u << seat;
    } else {
      p.accepted &= ~(1u << seat);
    }
  }
  // A guest still holding its acceptance missed the DONE that closed it.
  if (s->host && d->probe_arg && p.done && p.done_kind == d->kind && p.done_tag == d->tag && p.done_size == d->size &&
      p.done_value == d->value) {
    send_probe_done(s, p.done_kind, p.done_tag, p.done_size, p.done_value);
  }
}

void on_probe_done(RnetSession* s, const RnetDecoded* d) {
  const int seat = d->sender;
  if (s->host || filtered_out(s, seat) || seat == s->wire_id) return;
  RnetProbe& p = s->probe;
  // DONE closes only an acceptance still on record here; a late or repeated one finds no match and
  // is ignored.
  if (!p.active || p.asker || p.reply_pending || !p.answer || !probe_matches(p, d)) return;
  std::memset(&p, 0, sizeof p);
  bool receiving = s->sender.active;
  for (const RnetXferReceiver& r : s->receivers) receiving = receiving || r.active;
  if (!receiving) s->xfer_pending = 0;
}

}  // namespace

// The distance is taken modulo the counter's range, so order survives the wrap: id 1 against last
// 0x3FFFFFFF has distance 2 and is newer. A distance of half the range or more counts as older.
// For two guest ids the seat bits are left out.
int rnet_xfer_id_compare(uint32_t id, uint32_t last) {
  uint32_t dist;
  bool older;
  if ((id & kMarkedBit) && (last & kMarkedBit)) {
    dist = (id - last) & 0xFFFFFFu;
    older = dist >= 0x800000u;
  } else {
    dist = (id - last) & 0x3FFFFFFFu;
    older = dist >= 0x20000000u;
  }
  if (dist == 0) return 0;
  return older ? -1 : 1;
}

void rnet_session_set_blob_allocator(const RnetBlobAllocator* allocator) {
  // A table missing either function is refused as a whole, so a block never comes from one
  // allocator and goes back to another.
  if (allocator && allocator->alloc_zeroed && allocator->release) {
    g_alloc = *allocator;
  } else {
    g_alloc = {default_alloc, default_release, nullptr};
  }
}

// Differs from rnet_session_xfer_incomplete: here a transfer that is complete but not yet finished
// counts as active, and so does a probe of any size.
int rnet_session_transfer_active(const RnetSession* s) {
  if (s->sender.active || s->probe.active) return 1;
  for (const RnetXferReceiver& r : s->receivers)
    if (r.active) return 1;
  return 0;
}

bool rnet_session_xfer_incomplete(const RnetSession* s) {
  if (s->sender.active && !s->sender.complete) return true;
  for (const RnetXferReceiver& r : s->receivers)
    if (r.active && !r.complete) return true;
  return false;
}

void rnet_session_free_transfers(RnetSession* s) {
  release_sender(s);
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
    blob_release(s->receivers[i].buf, s->receivers[i].size);
    std::memset(&s->receivers[i], 0, sizeof s->receivers[i]);
  }
}

void rnet_session_handle_state(RnetSession* s, const RnetDecoded* d) {
  switch (d->type) {
    case RNET_MSG_STATE_BEGIN: on_begin(s, d); break;
    case RNET_MSG_STATE_CHUNK: on_chunk(s, d); break;
    case RNET_MSG_STATE_ACK: on_ack(s, d); break;
    case RNET_MSG_STATE_PROBE: on_probe(s, d); break;
    case RNET_MSG_STATE_PROBE_REPLY: on_probe_reply(s, d); break;
    case RNET_MSG_STATE_PROBE_DONE: on_probe_done(s, d); break;
    default: break;
  }
}

// ---- sending ------------------------------------------------------------------

int rnet_session_state_begin(RnetSession* s, uint8_t kind, uint8_t tag, const void* blob, uint32_t size) {
  if (!s || !blob || size == 0 || size > RNET_STATE_SIZE_MAX || s->phase != RNET_PHASE_RUNNING || s->observer) return -1;
  // The equality rejects both wrong directions at once: the host sending the kind meant for the
  // host, and a guest sending any other kind.
  if (kind > RNET_XFER_KIND_MAX || (kind == RNET_XFER_KIND_TO_HOST) == bool(s->host)) return -1;
  // A completed send still blocks a new one until it is finished, and so does any receive.
  if (s->sender.active) return -1;
  for (const RnetXferReceiver& r : s->receivers)
    if (r.active) return -1;
  const uint32_t receivers = default_receivers(s, kind);
  if (!receivers) return -1;
  // This also forgets the done record. Guests still holding an acceptance are released by the
  // BEGIN instead of a DONE.
  std::memset(&s->probe, 0, sizeof s->probe);
  release_sender(s);
  uint8_t* copy = blob_alloc(size);
  if (!copy) return -1;
  // The caller may reuse its buffer as soon as this returns; resends and the checksum work from
  // the copy.
  std::memcpy(copy, blob, size);
  RnetXferSender& x = s->sender;
  const uint64_t now = rnet_session_now(s);
  x.active = 1;
  s->xfer_pending = 1;
  x.kind = kind;
  x.tag = tag;
  x.receivers = receivers;
  x.id = next_id(s, kind);
  x.size = size;
  x.checksum = rnet_proto_checksum(copy, size);
  x.blob = copy;
  x.send_pos = 0;
  x.start_ms = rnet_stamp(now);
  link_params(s);
  // BEGIN goes out before any chunk, because a receiver drops chunks of an id it has no buffer
  // for.
  send_begin(s, now);
  rnet_session_drive_sender(s);
  return 0;
}

namespace {

bool held_by(const RnetXferSender& x, int seat, uint32_t chunk) {
  // A chunk is covered when its start lies below the prefix, which works because prefixes sit on
  // chunk boundaries: with 1120 acknowledged, chunk 0 is held and chunk 1 is not.
  return uint64_t(chunk) * RNET_CHUNK_MAX < x.acked[seat] || ((x.held[seat][chunk >> 3] >> (chunk & 7)) & 1u);
}

bool held_by_all(const RnetXferSender& x, uint32_t chunk) {
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i)
    if (((x.receivers >> i) & 1u) && !held_by(x, i, chunk)) return false;
  return true;
}

bool lost_to_any(const RnetXferSender& x, uint32_t chunk) {
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
    if (!((x.receivers >> i) & 1u) || held_by(x, i, chunk)) continue;
    // A chunk sent as number 10 is lost once number 13 or later is reported, not at 12. A resend
    // gives it a new number, so it is not called lost again until copies sent after the resend are
    // reported.
    if (uint64_t(x.chunk_seq[chunk]) + kReorderChunks <= x.high_seq[i]) return true;
  }
  return false;
}

void send_chunk(RnetSession* s, uint32_t chunk) {
  RnetXferSender& x = s->sender;
  const uint32_t off = chunk * RNET_CHUNK_MAX;
  uint8_t buf[RNET_DATAGRAM_MAX];
  const int len = rnet_proto_encode_state_chunk(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, x.id,
                                                off, x.blob + off, int(chunk_len(x.size, off)));
  if (len > 0) rnet_session_send_datagram(s, buf, len, sizeof buf);
  // Numbers start at 1, which leaves 0 to mean never sent. Every copy takes a fresh one, resends
  // included.
  x.chunk_seq[chunk] = ++x.send_seq;
}

}  // namespace

void rnet_session_drive_sender(RnetSession* s) {
  RnetXferSender& x = s->sender;
  if (!x.active || x.complete || !x.blob) return;
  if (!x.window || !x.burst) link_params(s);
  const uint64_t now = rnet_session_now(s);
  const bool ice = ice_link(s);
  const uint32_t begin_every = ice ? kIceTimeoutMs : kLanTimeoutMs;
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
    if (((x.receivers >> i) & 1u) && x.acked[i] == 0) {
      // One BEGIN per interval is enough however many seats are silent, hence the break after the
      // first of them.
      if (now - x.last_begin_ms >= begin_every) send_begin(s, now);
      break;
    }
  }
  const uint32_t low = slowest(x);
  if (low < x.size) {
    bool stalled = false;
    for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
      if (!((x.receivers >> i) & 1u) || x.acked[i] >= x.size) continue;
      // A receiver that has not acknowledged anything yet is timed from the start of the transfer.
      const uint64_t since = x.progress_ms[i] ? x.progress_ms[i] : x.start_ms;
      if (now < since || now - since < x.timeout_ms) continue;
      // Restarting the clock here makes a silent receiver count as one stall per timeout rather
      // than one per drive.
      x.progress_ms[i] = rnet_stamp(now);
      // With 11200 acknowledged and 56000 sent, sending resumes at 11200. If several receivers
      // stall in one drive, the position ends at the lowest of them, since it only moves down.
      if (x.acked[i] < x.send_pos) {
        x.send_pos = x.acked[i];  // go back to what this receiver holds
        stalled = true;
      } else if (x.acked[i] == low) {
        stalled = true;
      }
    }
    // Halves once per drive however many receivers stalled: 262144 becomes 131072, and the floor
    // is 8192 bytes, or 7 whole chunks. The session's learned values drop at once, so a transfer
    // that never completes still leaves its lesson.
    if (stalled && ice) {
      x.window = x.window < 16384 ? 8192u : x.window / 2;
      x.burst = x.burst < 8 ? 4u : x.burst / 2;
      x.timeout_ms = x.timeout_ms + 20 > kIceTimeoutMax ? uint32_t(kIceTimeoutMax) : x.timeout_ms + 20;
      if (x.window < s->ice_window) s->ice_window = x.window;
      if (x.burst < s->ice_burst) s->ice_burst = x.burst;
    }
    if (x.send_pos < low) x.send_pos = low;
    // Lost chunks first, then new ones. Whole chunks only while they end
    // within the window: no receiver is ever more than the window behind
    // what was sent.
    const uint32_t limit = uint64_t(low) + x.window < x.size ? low + x.window : x.size;
    uint32_t sent = 0;
    // Resends and new chunks share one burst budget, so heavy loss slows new data down rather than
    // adding to the load.
    for (uint32_t c = low / RNET_CHUNK_MAX; c * RNET_CHUNK_MAX < x.send_pos && sent < x.burst; ++c) {
      if (!lost_to_any(x, c)) continue;
      send_chunk(s, c);
      ++sent;
    }
    while (x.send_pos < limit && sent < x.burst) {
      const uint32_t n = chunk_len(x.size, x.send_pos);
      if (x.send_pos + n > limit) break;
      // After a go-back, chunks that every receiver holds are stepped over without using up the
      // burst.
      if (!held_by_all(x, x.send_pos / RNET_CHUNK_MAX)) {
        send_chunk(s, x.send_pos / RNET_CHUNK_MAX);
        ++sent;
      }
      x.send_pos += n;
    }
    x.last_send_ms = rnet_stamp(now);
    if (!x.logged || low != x.last_logged_low || now - x.last_log_ms > 499) {
      // At least 1, because the rate in the log line divides by it.
      const uint64_t ms = now > x.start_ms ? now - x.start_ms : 1;
      char receivers[64] = "";
      int count = 0, done = 0;
      for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
        if (!((x.receivers >> i) & 1u)) continue;
        ++count;
        if (x.acked[i] >= x.size) ++done;
      }
      if (count >= 2) std::snprintf(receivers, sizeof receivers, " rcv_done=%d/%d mask=0x%02x", done, count, x.receivers);
      std::fprintf(stderr, "rnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n", x.id,
                   unsigned(x.kind), low, x.size, unsigned(uint64_t(low) * 1000u / ms / 1024u), x.window, x.burst,
                   x.timeout_ms, ice ? " (ice)" : "", receivers);
      x.logged = 1;
      x.last_logged_low = low;
      x.last_log_ms = rnet_stamp(now);
    }
    if (low < x.size) return;
  }
  // Reached when no remaining receiver lacks any byte.
  complete_sender(s);
}

void rnet_session_flush_acks(RnetSession* s) {
  const uint64_t now = rnet_session_now(s);
  for (RnetXferReceiver& r : s->receivers) {
    // The difference is safe to take because stamps come from the same clock; a receive with
    // nothing owed is skipped, so an idle link gets no repeats.
    if (!r.active || !r.ack_owed || now - r.last_ack_ms < kLanAckEveryMs) continue;
    send_receiver_ack(s, r);
    r.last_ack_ms = rnet_stamp(now);
    r.ack_owed = 0;
  }
}

void rnet_session_drive_probe(RnetSession* s) {
  RnetProbe& p = s->probe;
  if (!p.active) return;
  const uint64_t now = rnet_session_now(s);
  if (p.asker) {
    // Once every asked seat has replied the probe falls silent, but it stays active so that the
    // caller can read the result and finish it.
    if ((p.replied & p.asked) == p.asked) return;
    if (p.last_send_ms && now - p.last_send_ms < kProbeResendMs) return;
    uint8_t buf[64];
    send_small(s, buf,
               rnet_proto_encode_state_probe_ex(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, p.kind,
                                                p.tag, p.size, p.value, uint8_t(p.replied)));
    p.last_send_ms = rnet_stamp(now);
  } else if (p.hold && (!p.last_send_ms || now - p.last_send_ms >= kReplyResendMs)) {
    send_probe_reply(s, now);
  }
}

// ---- taking and finishing -----------------------------------------------------

int rnet_session_state_busy(const RnetSession* s) {
  if (!s) return 0;
  const RnetProbe& p = s->probe;
  if (p.active && p.asker && (p.replied & p.asked) != p.asked) return 1;
  if (p.active && !p.asker && (p.reply_pending || p.hold)) return 1;
  return rnet_session_xfer_incomplete(s) ? 1 : 0;
}

int rnet_session_state_take_ready_from(RnetSession* s, int* seat, uint8_t* kind, uint8_t* tag, const uint8_t** blob,
                                       uint32_t* size) {
  if (!s) return 0;
  auto give = [&](int index, int who, uint8_t k, uint8_t t, const uint8_t* b, uint32_t n) {
    s->taken_index = index;
    if (seat) *seat = who;
    if (kind) *kind = k;
    if (tag) *tag = t;
    if (blob) *blob = b;
    if (size) *size = n;
    return 1;
  };
  const RnetXferSender& x = s->sender;
  // The own send comes first, then the lowest seat. The same transfer is given again until it is
  // finished, and the blob still belongs to the session.
  if (x.active && x.complete) return give(kOwnSender, s->cfg.local_slot, x.kind, x.tag, x.blob, x.size);
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i) {
    const RnetXferReceiver& r = s->receivers[i];
    if (r.active && r.complete) return give(i, i, r.kind, r.tag, r.buf, r.size);
  }
  return 0;
}

int rnet_session_state_take_ready(RnetSession* s, uint8_t* kind, uint8_t* tag, const uint8_t** blob, uint32_t* size) {
  return rnet_session_state_take_ready_from(s, nullptr, kind, tag, blob, size);
}

static void finish_tail(RnetSession* s, int resync) {
  s->taken_index = -1;
  if (resync) rnet_session_hard_resync(s);
  recompute_pending(s);
}

void rnet_session_state_finish(RnetSession* s, int resync) {
  if (!s) return;
  // What was taken last is finished first. Without a taken one, a completed send goes, then the
  // first completed receive. If nothing is complete, all receives are abandoned, while a send
  // still under way carries on.
  if (s->taken_index == kOwnSender) {
    release_sender(s);
  } else if (s->taken_index >= 0 && s->taken_index < int(RNET_MAX_SEATS)) {
    release_receiver(s, s->taken_index);
  } else if (s->sender.active && s->sender.complete) {
    release_sender(s);
  } else {
    int first = -1;
    for (int i = 0; i < int(RNET_MAX_SEATS) && first < 0; ++i)
      if (s->receivers[i].active && s->receivers[i].complete) first = i;
    if (first >= 0) {
      release_receiver(s, first);
    } else {
      for (int i = 0; i < int(RNET_MAX_SEATS); ++i) release_receiver(s, i);
    }
  }
  finish_tail(s, resync);
}

void rnet_session_state_finish_from(RnetSession* s, int seat, int resync) {
  if (!s) return;
  // Seat -1 ends everything, complete or not. Receives cut short this way are not marked finished.
  if (seat == -1) {
    for (int i = 0; i < int(RNET_MAX_SEATS); ++i) release_receiver(s, i);
    release_sender(s);
  } else if (seat == s->cfg.local_slot && !s->observer) {
    release_sender(s);
  } else if (seat >= 0 && seat < int(RNET_MAX_SEATS)) {
    release_receiver(s, seat);
  }
  finish_tail(s, resync);
}

int rnet_session_state_drop_peer(RnetSession* s, int seat) {
  if (!s || seat < 0 || seat >= int(RNET_MAX_SEATS)) return 0;
  const uint32_t bit = 1u << seat;
  int changed = 0;
  RnetXferSender& x = s->sender;
  if (x.active && (x.receivers & bit)) {
    x.receivers &= ~bit;
    x.acked[seat] = 0;
    changed = 1;
    // The dropped seat may have been the only one behind, in which case the send is complete now
    // and no acknowledgement would come to say so.
    if (!x.complete && slowest(x) >= x.size) complete_sender(s);
  }
  if (s->probe.active && s->probe.asker && (s->probe.asked & bit)) {
    // Clearing the seat in all three masks lets the remaining replies settle the probe; a probe
    // waiting only for this seat becomes fully replied.
    s->probe.asked &= ~bit;
    s->probe.replied &= ~bit;
    s->probe.accepted &= ~bit;
    changed = 1;
  }
  return changed;
}

int rnet_session_state_progress(const RnetSession* s, int seat, uint32_t* acked, uint32_t* size) {
  if (!s || seat < 0 || seat >= int(RNET_MAX_SEATS) || !s->sender.active || !((s->sender.receivers >> seat) & 1u)) return 0;
  if (acked) *acked = s->sender.acked[seat];
  if (size) *size = s->sender.size;
  return 1;
}

// Empty when the send is complete as well as when there is none.
uint32_t rnet_session_state_pending_receivers(const RnetSession* s) {
  if (!s || !s->sender.active) return 0;
  uint32_t mask = 0;
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i)
    if (((s->sender.receivers >> i) & 1u) && s->sender.acked[i] < s->sender.size) mask |= 1u << i;
  return mask;
}

uint32_t rnet_session_state_inbound_mask(const RnetSession* s) {
  if (!s) return 0;
  uint32_t mask = 0;
  // Includes receives that are complete and wait to be finished.
  for (int i = 0; i < int(RNET_MAX_SEATS); ++i)
    if (s->receivers[i].active) mask |= 1u << i;
  return mask;
}

// ---- probes -------------------------------------------------------------------

int rnet_session_state_probe(RnetSession* s, uint8_t kind, uint8_t tag, uint32_t size, uint32_t value) {
  if (!s || !s->host || s->phase != RNET_PHASE_RUNNING || s->sender.active) return -1;
  for (const RnetXferReceiver& r : s->receivers)
    if (r.active) return -1;
  RnetProbe& p = s->probe;
  // A probe with replies outstanding blocks a new one; a fully answered one is simply replaced,
  // along with its done record.
  if (p.active && p.asker && (p.replied & p.asked) != p.asked) return -1;
  if (kind == RNET_XFER_KIND_TO_HOST || kind > RNET_XFER_KIND_MAX || size > RNET_STATE_SIZE_MAX) return -1;
  const uint32_t asked = default_receivers(s, kind);
  if (!asked) return -1;
  std::memset(&p, 0, sizeof p);
  p.active = 1;
  p.asker = 1;
  p.from = s->wire_id;
  p.asked = asked;
  p.kind = kind;
  p.tag = tag;
  p.size = size;
  p.value = value;
  if (size > 0) s->xfer_pending = 1;
  rnet_session_drive_probe(s);
  return 0;
}

int rnet_session_state_probe_take_reply(const RnetSession* s, int* all_accepted) {
  if (!s || !s->probe.active || !s->probe.asker) return 0;
  const RnetProbe& p = s->probe;
  // Reading does not consume the result: it stays available until the probe is finished or
  // replaced.
  if ((p.replied & p.asked) != p.asked) return 0;
  if (all_accepted) *all_accepted = (p.accepted & p.asked) == p.asked ? 1 : 0;
  return 1;
}

int rnet_session_state_probe_take_reply_from(const RnetSession* s, int seat, int* accepted) {
  if (!s || seat < 0 || seat >= int(RNET_MAX_SEATS) || !s->probe.active || !s->probe.asker) return 0;
  // Answers for one seat as soon as it has replied, without waiting for the others.
  if (!((s->probe.replied >> seat) & 1u)) return 0;
  if (accepted) *accepted = int((s->probe.accepted >> seat) & 1u);
  return 1;
}

int rnet_session_state_probe_replies(const RnetSession* s, uint32_t* asked, uint32_t* replied, uint32_t* accepted) {
  if (!s || !s->probe.active || !s->probe.asker) return 0;
  if (asked) *asked = s->probe.asked;
  if (replied) *replied = s->probe.replied;
  if (accepted) *accepted = s->probe.accepted;
  return 1;
}

int rnet_session_state_probe_pending(const RnetSession* s, uint8_t* kind, uint8_t* tag, uint32_t* size,
                                     uint32_t* value) {
  if (!s || !s->probe.active || s->probe.asker || !s->probe.reply_pending) return 0;
  if (kind) *kind = s->probe.kind;
  if (tag) *tag = s->probe.tag;
  if (size) *size = s->probe.size;
  if (value) *value = s->probe.value;
  return 1;
}

int rnet_session_state_probe_reply(RnetSession* s, int accept) {
  if (!s || !s->probe.active || s->probe.asker || !s->probe.reply_pending) return -1;
  RnetProbe& p = s->probe;
  p.answer = accept ? 1 : 0;
  p.reply_pending = 0;
  send_probe_reply(s, rnet_session_now(s));
  const bool quick = p.kind == 1 || p.kind == 4;  // probe kinds that need no transfer after them
  if (p.size == 0) {
    // Without a size no transfer follows. Unless its kind is a quick one, the answered probe stays
    // on record so that on_probe can repeat a lost reply.
    s->xfer_pending = 0;
    if (quick) std::memset(&p, 0, sizeof p);
  } else if (p.answer) {
    if (quick) {
      std::memset(&p, 0, sizeof p);
      recompute_pending(s);
    } else {
      // Holding keeps the session's transfer flag up until the announced transfer begins or the
      // host closes the probe.
      p.hold = 1;
    }
  } else {
    // Refused with a size: nothing follows, so nothing is held.
    std::memset(&p, 0, sizeof p);
    recompute_pending(s);
  }
  return 0;
}

void rnet_session_state_probe_finish(RnetSession* s) {
  if (!s) return;
  RnetProbe& p = s->probe;
  // DONE goes out only when every asked seat accepted a probe with a size. The done fields let
  // on_probe_reply send it again to a guest that missed it.
  if (p.active && p.asker && p.size > 0 && (p.replied & p.asked) == p.asked && (p.accepted & p.asked) == p.asked) {
    send_probe_done(s, p.kind, p.tag, p.size, p.value);
    p.done = 1;
    p.done_kind = p.kind;
    p.done_tag = p.tag;
    p.done_size = p.size;
    p.done_value = p.value;
  }
  // The done record has to outlive the wipe; everything else about the probe ends here, whether or
  // not all replies came in.
  const RnetProbe keep = p;
  std::memset(&p, 0, sizeof p);
  p.done = keep.done;
  p.done_kind = keep.done_kind;
  p.done_tag = keep.done_tag;
  p.done_size = keep.done_size;
  p.done_value = keep.done_value;
  recompute_pending(s);
}
