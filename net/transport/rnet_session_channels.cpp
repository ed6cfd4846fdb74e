// The session's message channels that carry other modules' values: the six
// rollback-control types the rollback host coordinates its episodes with,
// the serial-link relay and the mod set exchange. The session gives the
// values no meaning; it sends each message once (the host repeats what it
// must) and keeps what arrives in bounded queues with a rule per type for
// duplicates and for a full queue, so that a peer flooding a channel costs
// a fixed amount of memory and a log line per 64 drops.
#include <cstdio>
#include <cstring>

#include "net/transport/rnet_session_internal.h"

namespace {

// Compares by signed distance so that order survives wraparound: 0xFFFFFFFE against 1 gives -3,
// hence older. It holds while the two values are less than 2^31 apart.
bool older(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

bool running(const RnetSession* s) { return s && s->phase == RNET_PHASE_RUNNING; }

// Takes the encoder's result directly, with a negative length meaning that nothing was encoded. A
// return of 0 says the datagram was handed on, not that it arrived.
int send_built(RnetSession* s, uint8_t* buf, int n) {
  if (n < 0) return -1;
  rnet_session_send_datagram(s, buf, n, RNET_DATAGRAM_MAX);  // tagged; one too long is not sent
  return 0;
}

// Counts a message lost to a full queue and logs the 1st, 64th, 128th and so on. The count is
// shared by the control types that report drops, so the type named in a line is only the one that
// hit the mark.
void dropped(RnetSession* s, const char* type) {
  ++s->rb_dropped;
  if (s->rb_dropped == 1 || s->rb_dropped % 64 == 0) {
    std::fprintf(stderr,
                 "vantro_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the host "
                 "is not draining rb_* messages between pumps\n",
                 type, int(RNET_RB_QUEUE_CAP), s->rb_dropped);
  }
}

// A full queue first loses the head entries of epochs older than the new
// entry's: a new episode's messages win over a stale one's.
template <typename Q>
bool make_room_by_epoch(Q& q, uint32_t epoch_id) {
  while (q.count == RNET_RB_QUEUE_CAP && older(q.at(0).epoch_id, epoch_id)) q.pop();
  // Only the head is examined, so eviction stops at the first entry that is not older. If a full
  // queue starts with epoch 7 and a message for epoch 7 arrives, nothing is removed and the caller
  // drops the new one; a message for epoch 8 would push the head out.
  return q.count < RNET_RB_QUEUE_CAP;
}

// A negative rb_peer_slot accepts every sender; otherwise only that one passes.
bool peer_filtered(const RnetSession* s, uint8_t sender) { return s->rb_peer_slot >= 0 && s->rb_peer_slot != sender; }

void on_sync(RnetSession* s, const RnetDecoded* d) {
  if (peer_filtered(s, d->sender)) return;
  const RnetRbSyncEntry e = {d->sender, d->a, d->b, d->c, d->d, d->seat, d->kind, d->flags};
  // The host repeats its messages, so an exact copy of a waiting entry is ignored. This comes
  // before the full check, so a repeat is not counted as a drop. Once an entry has been taken, the
  // same message can queue again.
  for (uint32_t i = 0; i < s->q_sync.count; ++i) {
    const RnetRbSyncEntry& q = s->q_sync.at(i);
    if (q.from == e.from && q.a == e.a && q.b == e.b && q.c == e.c && q.d == e.d && q.seat == e.seat &&
        q.kind == e.kind && q.flags == e.flags) {
      return;
    }
  }
  // These entries carry no epoch_id to rank them by, so when the queue is full the new message is
  // the one lost.
  if (s->q_sync.count == RNET_RB_QUEUE_CAP) return dropped(s, "RB_SYNC");
  s->q_sync.push(e);
}

void on_seal_rows(RnetSession* s, const RnetDecoded* d) {
  for (uint32_t i = 0; i < s->q_seal.count; ++i) {
    const RnetRbSealEntry& q = s->q_seal.at(i);
    // Identity is the sender, the episode fields and the row range; the row contents are not
    // compared, so the first copy queued is the one that stays.
    if (q.from == d->sender && q.epoch_id == d->epoch_id && q.seal_base == d->seal_base && q.target == d->target &&
        q.seat == d->seat && q.first_row == d->first_row && q.count == d->row_count) {
      return;
    }
  }
  if (!make_room_by_epoch(s->q_seal, d->epoch_id)) return dropped(s, "RB_SEAL_ROWS");
  RnetRbSealEntry e = {};
  e.from = d->sender;
  e.epoch_id = d->epoch_id;
  e.seal_base = d->seal_base;
  e.target = d->target;
  e.first_row = d->first_row;
  e.seat = d->seat;
  e.count = d->row_count;
  std::memcpy(e.rows, d->rows, sizeof(RnetWireRow) * d->row_count);
  s->q_seal.push(e);
}

void on_baseline(RnetSession* s, const RnetDecoded* d) {
  if (peer_filtered(s, d->sender)) return;
  for (uint32_t i = 0; i < s->q_baseline.count; ++i) {
    RnetRbBaselineEntry& q = s->q_baseline.at(i);
    // A newer message for the same sender, epoch and b overwrites the waiting one in place. It
    // keeps its position in the queue, and the host sees only the latest values.
    if (q.from == d->sender && q.epoch_id == d->epoch_id && q.b == d->b) {
      q.c = d->c;
      q.ready = d->ready;
      q.d = d->d;
      q.e = d->e;
      return;
    }
  }
  if (!make_room_by_epoch(s->q_baseline, d->epoch_id)) return dropped(s, "RB_BASELINE");
  s->q_baseline.push({d->sender, d->epoch_id, d->b, d->c, d->ready, d->d, d->e});
}

void on_post(RnetSession* s, const RnetDecoded* d) {
  if (peer_filtered(s, d->sender)) return;
  for (uint32_t i = 0; i < s->q_post.count; ++i) {
    RnetRbPostEntry& q = s->q_post.at(i);
    // As with baselines, the latest values replace those waiting, here keyed by sender, epoch and
    // tip.
    if (q.from == d->sender && q.epoch_id == d->epoch_id && q.tip == d->tick) {
      q.b = d->b;
      q.c = d->c;
      q.flag = d->flags;
      return;
    }
  }
  if (!make_room_by_epoch(s->q_post, d->epoch_id)) return dropped(s, "RB_POST");
  s->q_post.push({d->sender, d->epoch_id, d->tick, d->b, d->c, d->flags});
}

void on_frame_commit(RnetSession* s, const RnetDecoded* d) {
  // Commits are not checked for duplicates, and a full queue gives up its oldest entry in favour
  // of the newest, the opposite of RB_SYNC.
  if (s->q_commit.count == RNET_RB_COMMIT_CAP) s->q_commit.pop();  // the oldest goes, uncounted
  s->q_commit.push({d->sender, d->tick, d->value});
}

void on_resolved(RnetSession* s, const RnetDecoded* d) {
  for (uint32_t i = 0; i < s->q_resolved.count; ++i) {
    RnetRbResolvedEntry& q = s->q_resolved.at(i);
    if (q.from == d->sender) {
      // One entry per sender, whose tick only moves forward: with 40 waiting, a late 38 changes
      // nothing and 45 replaces it.
      if (older(q.tick, d->tick)) q.tick = d->tick;
      return;
    }
  }
  if (s->q_resolved.count == RNET_RB_QUEUE_CAP) return dropped(s, "RB_RESOLVED");
  s->q_resolved.push({d->sender, d->tick});
}

void on_sio(RnetSession* s, const RnetDecoded* d) {
  // The relay favours fresh transfers: the oldest waiting one is discarded without being counted
  // or logged. The sender is not stored, so a poll cannot tell who sent a transfer.
  if (s->q_sio.count == RNET_SIO_QUEUE_CAP) s->q_sio.pop();
  s->q_sio.push({uint8_t(d->a), d->b, uint16_t(d->c), uint16_t(d->d)});
}

void on_modset(RnetSession* s, const RnetDecoded* d) {
  std::memcpy(s->modset_text, d->text, d->text_length);
  // rnet_session_take_modset measures the text with strlen, so it has to be terminated here. There
  // is a single slot, and a second mod set arriving before the first is taken replaces it.
  s->modset_text[d->text_length] = 0;
  s->modset_received = 1;
}

void on_modset_ack(RnetSession* s, const RnetDecoded* d) {
  // The sender picks both an array slot and a bit of modset_ack_mask, which are used for seats 0
  // to 7.
  if (d->sender > 7) return;
  // Longer text is cut to RNET_MODSET_ACK_TEXT_MAX, and the terminator goes right after what was
  // copied.
  const size_t n = d->text_length < RNET_MODSET_ACK_TEXT_MAX ? size_t(d->text_length) : size_t(RNET_MODSET_ACK_TEXT_MAX);
  std::memcpy(s->modset_ack_text[d->sender], d->text, n);
  s->modset_ack_text[d->sender][n] = 0;
  s->modset_ack_status[d->sender] = d->status;
  // The bit marks a waiting answer. Another answer from the same seat before it is taken
  // overwrites text and status, so at most one waits per seat.
  s->modset_ack_mask |= 1u << d->sender;
}

template <typename T>
void put(T* out, T v) {
  if (out) *out = v;
}

}  // namespace

// Sorts one decoded message into its queue or slot. Nothing is acted on here; the values wait
// until the host calls the matching take or poll function.
void rnet_session_handle_channel(RnetSession* s, const RnetDecoded* d) {
  if (d->sender == s->wire_id) return;  // our own, reflected
  switch (d->type) {
    case RNET_MSG_RB_SYNC: on_sync(s, d); break;
    case RNET_MSG_RB_SEAL_ROWS: on_seal_rows(s, d); break;
    case RNET_MSG_RB_BASELINE: on_baseline(s, d); break;
    case RNET_MSG_RB_POST: on_post(s, d); break;
    case RNET_MSG_RB_FRAME_COMMIT: on_frame_commit(s, d); break;
    case RNET_MSG_RB_RESOLVED: on_resolved(s, d); break;
    case RNET_MSG_SIO_MULTI_XFER: on_sio(s, d); break;
    case RNET_MSG_MODSET: on_modset(s, d); break;
    case RNET_MSG_MODSET_ACK: on_modset_ack(s, d); break;
    default: break;
  }
}

// Empties only the rollback queues and forgets the last sender. Waiting relay transfers, mod set
// texts and the drop count stay as they are.
void rnet_session_clear_rb_queues(RnetSession* s) {
  s->q_sync.clear();
  s->q_seal.clear();
  s->q_baseline.clear();
  s->q_post.clear();
  s->q_commit.clear();
  s->q_resolved.clear();
  s->last_taken_sender = -1;
}

// ---- rollback control: sending ------------------------------------------------

int rnet_session_send_rb_sync(RnetSession* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t seat,
                              uint8_t kind, uint8_t flags) {
  if (!running(s)) return -1;
  uint8_t buf[RNET_DATAGRAM_MAX];
  return send_built(s, buf, rnet_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, a, b,
                                                      c, d, seat, kind, flags));
}

int rnet_session_send_rb_seal_rows(RnetSession* s, uint32_t epoch_id, uint32_t seal_base, uint32_t target,
                                   uint8_t seat, uint32_t first_row, const RnetInputRow* rows, int count) {
  if (!running(s) || !rows || count < 0) return -1;
  // Rows beyond the limit are cut off and the return value does not show it, so a caller with more
  // rows has to split them over several calls, each with its own first_row.
  if (count > int(RNET_SEAL_ROWS_MAX)) count = RNET_SEAL_ROWS_MAX;
  RnetWireRow wire[RNET_SEAL_ROWS_MAX];
  // Only the packed bytes travel for each row. The receiver derives a row's number from first_row
  // and its position, so the rows must be consecutive.
  for (int i = 0; i < count; ++i) rnet_input_row_pack(&rows[i], wire[i].bytes);
  uint8_t buf[RNET_DATAGRAM_MAX];
  return send_built(s, buf, rnet_proto_encode_rb_seal_rows(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                           s->wire_id, epoch_id, seal_base, target, seat, first_row,
                                                           wire, count));
}

int rnet_session_send_rb_baseline(RnetSession* s, uint32_t epoch_id, uint32_t b, uint32_t c, uint32_t ready,
                                  uint32_t d, uint32_t e) {
  if (!running(s)) return -1;
  uint8_t buf[RNET_DATAGRAM_MAX];
  return send_built(s, buf, rnet_proto_encode_rb_baseline(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id,
                                                          epoch_id, b, c, ready, d, e));
}

int rnet_session_send_rb_post(RnetSession* s, uint32_t epoch_id, uint32_t tip, uint32_t b, uint32_t c, uint8_t flag) {
  if (!running(s)) return -1;
  uint8_t buf[RNET_DATAGRAM_MAX];
  return send_built(s, buf, rnet_proto_encode_rb_post(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id,
                                                      epoch_id, tip, b, c, flag));
}

int rnet_session_send_rb_frame_commit(RnetSession* s, uint32_t tick, uint32_t value) {
  if (!running(s)) return -1;
  uint8_t buf[RNET_DATAGRAM_MAX];
  return send_built(s, buf, rnet_proto_encode_rb_frame_commit(buf, sizeof buf, s->cfg.magic, s->cfg.session_id,
                                                              s->wire_id, tick, value));
}

int rnet_session_send_rb_resolved(RnetSession* s, uint32_t tick) {
  if (!running(s)) return -1;
  uint8_t buf[RNET_DATAGRAM_MAX];
  return send_built(s, buf,
                    rnet_proto_encode_rb_resolved(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, tick));
}

// ---- rollback control: taking -------------------------------------------------

int rnet_session_take_rb_sync(RnetSession* s, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint8_t* seat,
                              uint8_t* kind, uint8_t* flags) {
  if (!s || !s->q_sync.count) return 0;
  // Copied out before the pop gives the slot back. Each output pointer may be null when the caller
  // does not want that value.
  const RnetRbSyncEntry e = s->q_sync.at(0);
  s->q_sync.pop();
  put(a, e.a), put(b, e.b), put(c, e.c), put(d, e.d), put(seat, e.seat), put(kind, e.kind), put(flags, e.flags);
  s->last_taken_sender = e.from;
  return 1;
}

int rnet_session_take_rb_seal_rows(RnetSession* s, uint32_t* epoch_id, uint32_t* seal_base, uint32_t* target,
                                   uint8_t* seat, uint32_t* first_row, RnetInputRow* rows, uint16_t* count) {
  if (!s || !s->q_seal.count) return 0;
  // A reference this time, which spares copying the row array. The entry must therefore stay
  // queued until everything has been read from it, and the pop comes last.
  const RnetRbSealEntry& e = s->q_seal.at(0);
  put(epoch_id, e.epoch_id), put(seal_base, e.seal_base), put(target, e.target), put(seat, e.seat);
  put(first_row, e.first_row), put(count, e.count);
  if (rows) {
    // Row numbers are rebuilt from the position: with first_row 200, the third row unpacks as 202.
    // No capacity is passed in, so the caller's array must have room for e.count rows.
    for (uint16_t i = 0; i < e.count; ++i) rnet_input_row_unpack(e.rows[i].bytes, e.first_row + i, &rows[i]);
  }
  s->last_taken_sender = e.from;
  s->q_seal.pop();
  return 1;
}

int rnet_session_take_rb_baseline(RnetSession* s, uint32_t* epoch_id, uint32_t* b, uint32_t* c, uint32_t* ready,
                                  uint32_t* d, uint32_t* e) {
  if (!s || !s->q_baseline.count) return 0;
  const RnetRbBaselineEntry q = s->q_baseline.at(0);
  s->q_baseline.pop();
  put(epoch_id, q.epoch_id), put(b, q.b), put(c, q.c), put(ready, q.ready), put(d, q.d), put(e, q.e);
  s->last_taken_sender = q.from;
  return 1;
}

int rnet_session_take_rb_post(RnetSession* s, uint32_t* epoch_id, uint32_t* tip, uint32_t* b, uint32_t* c,
                              uint8_t* flag) {
  if (!s || !s->q_post.count) return 0;
  const RnetRbPostEntry q = s->q_post.at(0);
  s->q_post.pop();
  put(epoch_id, q.epoch_id), put(tip, q.tip), put(b, q.b), put(c, q.c), put(flag, q.flag);
  s->last_taken_sender = q.from;
  return 1;
}

int rnet_session_take_rb_frame_commit(RnetSession* s, uint32_t* tick, uint32_t* value) {
  if (!s || !s->q_commit.count) return 0;
  const RnetRbCommitEntry q = s->q_commit.at(0);
  s->q_commit.pop();
  put(tick, q.tick), put(value, q.value);
  s->last_taken_sender = q.from;
  return 1;
}

int rnet_session_take_rb_resolved(RnetSession* s, uint32_t* tick) {
  if (!s || !s->q_resolved.count) return 0;
  const RnetRbResolvedEntry q = s->q_resolved.at(0);
  s->q_resolved.pop();
  put(tick, q.tick);
  s->last_taken_sender = q.from;
  return 1;
}

// Names the sender of the latest successful rollback or mod set ack take, so it must be read
// before the next one. It is -1 for a null session or after the rollback queues are cleared.
int rnet_session_rb_last_take_from(const RnetSession* s) { return s ? s->last_taken_sender : -1; }
uint32_t rnet_session_rb_ctrl_dropped(const RnetSession* s) { return s ? s->rb_dropped : 0; }

// ---- serial link relay --------------------------------------------------------

int rnet_session_send_sio_multi_xfer(RnetSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
  if (!s || s->transport.mode == RNET_TRANSPORT_NONE) return -1;
  // Unlike the rollback messages, the relay already works in the linked phase, before the session
  // is running.
  if (s->phase != RNET_PHASE_LINKED && s->phase != RNET_PHASE_RUNNING) return -1;
  uint8_t buf[RNET_DATAGRAM_MAX];
  const int n = rnet_proto_encode_sio_multi_xfer(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, a, b, c, d);
  if (n < 0) return -1;
  // Twice: one loss costs nothing, and the receiver keeps duplicates.
  rnet_session_send_datagram(s, buf, n, sizeof buf);
  // When both copies arrive, both are queued and a poll returns the same values twice, so the
  // consumer has to tolerate repeats.
  rnet_session_send_datagram(s, buf, n, sizeof buf);
  return 0;
}

int rnet_session_poll_sio_multi_xfer(RnetSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d) {
  if (!s || !s->q_sio.count) return 0;
  const RnetSioEntry e = s->q_sio.at(0);
  s->q_sio.pop();
  put(a, e.a), put(b, e.b), put(c, e.c), put(d, e.d);
  return 1;
}

// ---- mod set exchange ---------------------------------------------------------

int rnet_session_send_modset(RnetSession* s, const char* text) {
  if (!running(s) || !text) return -1;
  uint8_t buf[RNET_DATAGRAM_MAX];
  const int n = rnet_proto_encode_modset(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, text);
  if (n < 0) return -1;
  rnet_transport_send(&s->transport, buf, n);
  return 0;
}

int rnet_session_take_modset(RnetSession* s, char* buffer, int capacity) {
  if (!s || !s->modset_received) return 0;
  // Cleared before the buffer is checked, so a mod set is offered once only, whether or not it
  // fits.
  s->modset_received = 0;
  const size_t n = std::strlen(s->modset_text);
  // A text of 31 characters needs a capacity of at least 32. It is not cut short, since part of a
  // mod set would read as a different set.
  if (!buffer || capacity <= 0 || n >= size_t(capacity)) return 0;  // no room for the terminator: discarded
  std::memcpy(buffer, s->modset_text, n + 1);
  return 1;
}

int rnet_session_send_modset_ack(RnetSession* s, uint8_t status, const char* text) {
  if (!running(s) || !text) return -1;
  uint8_t buf[RNET_DATAGRAM_MAX];
  const int n = rnet_proto_encode_modset_ack(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_id, status, text);
  if (n < 0) return -1;
  rnet_transport_send(&s->transport, buf, n);
  return 0;
}

int rnet_session_take_modset_ack(RnetSession* s, uint8_t* status, char* buffer, int capacity) {
  if (!s || !s->modset_ack_mask) return 0;
  // Picks the lowest waiting seat: mask 0b1010 gives seat 1 and leaves 0b1000 for the next call.
  // The builtin is undefined for 0, which the test above rules out.
  const int seat = __builtin_ctz(s->modset_ack_mask);
  s->modset_ack_mask &= ~(1u << seat);
  // The seat is not among the outputs; the caller gets it from rnet_session_rb_last_take_from.
  s->last_taken_sender = seat;
  // The status is delivered even when no buffer is given, and the answer is used up either way.
  put(status, s->modset_ack_status[seat]);
  if (buffer && capacity > 0) {
    size_t n = std::strlen(s->modset_ack_text[seat]);
    // Unlike the mod set itself, this text is shortened to fit: capacity 8 keeps 7 characters and
    // the terminator.
    if (n > size_t(capacity - 1)) n = size_t(capacity - 1);
    std::memcpy(buffer, s->modset_ack_text[seat], n);
    buffer[n] = 0;
  }
  return 1;
}
