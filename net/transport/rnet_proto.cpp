// The wire-version-2 codec (see rnet_proto.h). Encoders build the header,
// the payload and the trailer in place; the decoder checks the magic and
// the trailer before it reads any field, then each type's length rules, and
// never reads past `length`.
#include "net/transport/rnet_proto.h"

#include <cstring>

namespace {

// The trailer is a 32-bit checksum. Before it, the messages share the magic at byte 0, the type at
// 4 and the session id at 6. Byte 10 is the sender, except in START and DELAY_SYNC, which put
// payload there.
constexpr int kHeader = 14, kTrailer = 4;

// Low byte first, written one byte at a time: 0x1234 goes out as 34 12 on every host, and p needs
// no alignment. Several fields do sit at odd offsets.
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift; a promoted int shifted by 24 would reach the
// sign bit for bytes from 0x80 up.
inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Clears the first `length` bytes (all of the layout but the trailer is
// written by the caller over zeros) and writes the common header.
inline void header(uint8_t* buf, int length, uint32_t magic, uint16_t type, uint32_t session_id) {
  // This wipes the whole message, so it has to run before any payload field is written. Bytes that
  // an encoder does not set go out as zero and not as whatever the buffer held.
  std::memset(buf, 0, size_t(length));
  put32(buf, magic);
  put16(buf + 4, type);
  put32(buf + 6, session_id);
}

// Writes the trailer over the last four bytes and returns the length.
inline int seal(uint8_t* buf, int length) {
  // The checksum covers everything before the trailer, so sealing comes last: a byte changed
  // afterwards makes the decoder refuse the datagram, unless it is sealed again.
  put32(buf + length - kTrailer, rnet_proto_checksum(buf, size_t(length - kTrailer)));
  return length;
}

// Refuses a null buffer as well as a small one. Encoders call it before their first write, because
// header() and seal() check nothing.
inline bool room(const uint8_t* buf, int cap, int need) { return buf && cap >= need; }

// A message whose layout is a fixed header and nothing else variable: the
// header with the sender byte, the caller fills the rest, then seal().
inline uint8_t* start_fixed(uint8_t* buf, int length, uint32_t magic, uint16_t type, uint32_t session_id,
                            uint8_t sender) {
  header(buf, length, magic, type, session_id);
  buf[10] = sender;
  return buf;
}

// Null counts as empty text, and a text longer than max is cut without an error. At most max
// characters are read, so a text that long needs no terminator.
int text_length(const char* text, int max) {
  int n = 0;
  if (text) {
    while (n < max && text[n]) ++n;
  }
  return n;
}

}  // namespace

uint32_t rnet_proto_checksum(const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // This is 32-bit FNV-1a: xor the byte in, then multiply by the prime, wrapping modulo 2^32. No
  // bytes at all give 0x811C9DC5. Both ends must compute the same function, or every datagram is
  // refused.
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

uint32_t rnet_checksum(const void* bytes, size_t length) { return rnet_proto_checksum(bytes, length); }

// A range test, so the rollback types must stay contiguous. A type numbered between these two also
// comes under the decoder's exact-length and epoch-tag rule.
int rnet_proto_is_rb_control(uint16_t type) { return type >= RNET_MSG_RB_SYNC && type <= RNET_MSG_RB_RESOLVED; }

const char* rnet_version_string() { return "0.1.0"; }

// Takes a datagram that is already sealed, puts the epoch over its old trailer and seals it again
// two bytes longer. A 34-byte RB_SYNC gets the epoch at bytes 30 and 31 and a new trailer at 32,
// 36 bytes in all. Tag a message once only: the decoder refuses a second tag. It reads tags only
// in the types that rnet_proto_is_rb_control accepts.
int rnet_proto_tag_rb_epoch(uint8_t* buf, int length, int cap, uint16_t epoch) {
  if (!buf || length <= 13 || cap < length + 2) return -1;
  put16(buf + length - kTrailer, epoch);
  return seal(buf, length + 2);
}

// ---- encoders ---------------------------------------------------------------

int rnet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                            uint8_t slot_count, uint8_t delay) {
  // Asks for 20 bytes of room although 18 are written. Several encoders below ask for more than
  // they return, so size a buffer by these checks and not by the returned length.
  if (!room(buf, cap, 20)) return -1;
  start_fixed(buf, 18, magic, RNET_MSG_HELLO, session_id, sender);
  buf[11] = slot_count;
  buf[12] = delay;
  buf[13] = RNET_WIRE_VERSION;
  return seal(buf, 18);
}

int rnet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender) {
  if (!room(buf, cap, 18)) return -1;
  start_fixed(buf, 18, magic, RNET_MSG_READY, session_id, sender);
  return seal(buf, 18);
}

// Shares its type with the plain HELLO and differs by length alone. The first 14 bytes are laid
// out alike, so the decoder reads slot count, delay and version the same way from both, and takes
// challenge and echo only when 22 bytes precede the trailer.
int rnet_proto_encode_hello_bind(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                 uint8_t slot_count, uint8_t delay, uint32_t challenge, uint32_t echo) {
  if (!room(buf, cap, 26)) return -1;
  start_fixed(buf, 26, magic, RNET_MSG_HELLO, session_id, sender);
  buf[11] = slot_count;
  buf[12] = delay;
  buf[13] = RNET_WIRE_VERSION;
  put32(buf + 14, challenge);
  put32(buf + 18, echo);
  return seal(buf, 26);
}

// The longer form of READY, again told apart by length: 18 bytes before the trailer, where the
// plain form has 14.
int rnet_proto_encode_ready_bind(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                 uint32_t echo) {
  if (!room(buf, cap, 22)) return -1;
  start_fixed(buf, 22, magic, RNET_MSG_READY, session_id, sender);
  put32(buf + 14, echo);
  return seal(buf, 22);
}

int rnet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender) {
  if (!room(buf, cap, 18)) return -1;
  start_fixed(buf, 18, magic, RNET_MSG_BYE, session_id, sender);
  return seal(buf, 18);
}

int rnet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint32_t start_tick) {
  if (!room(buf, cap, 20)) return -1;
  // START carries no sender: its tick begins at byte 10, hence header() and not start_fixed().
  header(buf, 18, magic, RNET_MSG_START, session_id);
  put32(buf + 10, start_tick);
  return seal(buf, 18);
}

int rnet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                            uint16_t epoch, uint32_t ack_tick, const RnetInputEntry* entries, int count) {
  if (!room(buf, cap, 32) || !entries || count < 1 || count > int(RNET_INPUT_MAX_ENTRIES)) return -1;
  // The first pass only checks and adds up, so a refusal leaves the buffer untouched. An entry
  // costs 6 bytes (tick and length) plus its data: two entries of 4 bytes give 18 + 10 + 10 + 4 =
  // 42.
  int at = 18;
  for (int i = 0; i < count; ++i) {
    if (entries[i].length > RNET_INPUT_MAX) return -1;
    at += 6 + entries[i].length;
  }
  const int length = at + kTrailer;
  if (length > cap) return -1;
  start_fixed(buf, length, magic, RNET_MSG_INPUT, session_id, sender);
  buf[11] = uint8_t(count);
  put16(buf + 12, epoch);
  put32(buf + 14, ack_tick);
  at = 18;
  for (int i = 0; i < count; ++i) {
    put32(buf + at, entries[i].tick);
    put16(buf + at + 4, entries[i].length);
    std::memcpy(buf + at + 6, entries[i].data, entries[i].length);
    at += 6 + entries[i].length;
  }
  return seal(buf, length);
}

int rnet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                 uint16_t epoch, uint32_t ack_tick, const RnetInputEntry* entries, int count,
                                 const uint32_t* acks, int ack_count) {
  // The decoder holds the count to the same 3..RNET_ACK_TAIL_MAX range, so the two checks have to
  // change together.
  if (!acks || ack_count < 3 || ack_count > int(RNET_ACK_TAIL_MAX)) return -1;
  const int plain = rnet_proto_encode_input(buf, cap, magic, session_id, sender, epoch, ack_tick, entries, count);
  if (plain < 0) return -1;
  // The tail starts where the plain message had its trailer. A 42-byte INPUT with 3 acks becomes
  // 42 + 12 + 1 = 55 bytes: the count at 38, the acks at 39 to 50 and the new trailer at 51.
  const int length = plain + 4 * ack_count + 1;
  // By now the buffer holds a complete plain INPUT, but the caller still gets -1.
  if (length > cap) return -1;
  uint8_t* tail = buf + plain - kTrailer;
  tail[0] = uint8_t(ack_count);
  for (int i = 0; i < ack_count; ++i) put32(tail + 1 + 4 * i, acks[i]);
  return seal(buf, length);
}

int rnet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t effective_tick) {
  if (!room(buf, cap, 24)) return -1;
  header(buf, 22, magic, RNET_MSG_DELAY_SYNC, session_id);
  // The delay takes byte 10, the sender's place in other messages, so the decoder reports sender 0
  // for this type.
  buf[10] = delay;
  put32(buf + 14, effective_tick);
  return seal(buf, 22);
}

int rnet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                    uint16_t epoch, uint32_t tick, uint32_t digest) {
  if (!room(buf, cap, 28)) return -1;
  start_fixed(buf, 26, magic, RNET_MSG_INPUT_CONFIRM, session_id, sender);
  // The epoch fills bytes 11 and 12, and byte 13 stays zero.
  put16(buf + 11, epoch);
  put32(buf + 14, tick);
  put32(buf + 18, digest);
  return seal(buf, 26);
}

int rnet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint8_t kind, uint8_t tag, uint32_t transfer_id, uint32_t size,
                                  uint32_t blob_checksum) {
  if (!room(buf, cap, 32) || size < 1 || size > RNET_STATE_SIZE_MAX) return -1;
  start_fixed(buf, 30, magic, RNET_MSG_STATE_BEGIN, session_id, sender);
  buf[11] = kind;
  buf[12] = tag;
  put32(buf + 14, transfer_id);
  put32(buf + 18, size);
  put32(buf + 22, blob_checksum);
  return seal(buf, 30);
}

int rnet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint32_t transfer_id, uint32_t offset, const void* data, int length) {
  // The datagram is 26 bytes of header, the data and the trailer: a
  // capacity of length + 28 would not hold it.
  if (!data || length < 1 || length > int(RNET_CHUNK_MAX) || !room(buf, cap, length + 30)) return -1;
  const int total = length + 30;
  start_fixed(buf, total, magic, RNET_MSG_STATE_CHUNK, session_id, sender);
  put32(buf + 14, transfer_id);
  put32(buf + 18, offset);
  put16(buf + 22, uint16_t(length));
  std::memcpy(buf + 26, data, size_t(length));
  return seal(buf, total);
}

int rnet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                uint32_t transfer_id, uint32_t acked) {
  if (!room(buf, cap, 26)) return -1;
  start_fixed(buf, 26, magic, RNET_MSG_STATE_ACK, session_id, sender);
  put32(buf + 14, transfer_id);
  put32(buf + 18, acked);
  return seal(buf, 26);
}

int rnet_proto_encode_state_ack_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                   uint32_t transfer_id, uint32_t acked, const uint8_t held[RNET_ACK_HELD_BYTES]) {
  // The same type as the plain STATE_ACK with the bitmap added at byte 22. The decoder sets
  // held_valid only when the datagram is long enough to contain it, so a plain ack leaves that at
  // 0.
  const int total = 26 + int(RNET_ACK_HELD_BYTES);
  if (!held || !room(buf, cap, total)) return -1;
  start_fixed(buf, total, magic, RNET_MSG_STATE_ACK, session_id, sender);
  put32(buf + 14, transfer_id);
  put32(buf + 18, acked);
  std::memcpy(buf + 22, held, RNET_ACK_HELD_BYTES);
  return seal(buf, total);
}

namespace {

// The common layout of the three probe types. Byte 13 depends on the type and the encoder: a
// replied mask, a 0 or 1 for accept, or zero. The decoder hands it on as probe_arg without
// interpreting it.
int encode_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint16_t type, uint8_t sender,
                 uint8_t kind, uint8_t tag, uint8_t arg, uint32_t size, uint32_t value) {
  if (!room(buf, cap, 28)) return -1;
  start_fixed(buf, 26, magic, type, session_id, sender);
  buf[11] = kind;
  buf[12] = tag;
  buf[13] = arg;
  put32(buf + 14, size);
  put32(buf + 18, value);
  return seal(buf, 26);
}

}  // namespace

int rnet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint8_t kind, uint8_t tag, uint32_t size, uint32_t value) {
  return encode_probe(buf, cap, magic, session_id, RNET_MSG_STATE_PROBE, sender, kind, tag, 0, size, value);
}

int rnet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                     uint8_t kind, uint8_t tag, uint32_t size, uint32_t value, uint8_t replied_mask) {
  return encode_probe(buf, cap, magic, session_id, RNET_MSG_STATE_PROBE, sender, kind, tag, replied_mask, size,
                      value);
}

int rnet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                        uint8_t kind, uint8_t tag, uint8_t accept, uint32_t size, uint32_t value) {
  // Any nonzero accept goes out as 1.
  return encode_probe(buf, cap, magic, session_id, RNET_MSG_STATE_PROBE_REPLY, sender, kind, tag, accept ? 1 : 0,
                      size, value);
}

int rnet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                       uint8_t kind, uint8_t tag, uint32_t size, uint32_t value) {
  return encode_probe(buf, cap, magic, session_id, RNET_MSG_STATE_PROBE_DONE, sender, kind, tag, 0, size, value);
}

int rnet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
  if (!room(buf, cap, 24)) return -1;
  start_fixed(buf, 24, magic, RNET_MSG_SIO_MULTI_XFER, session_id, sender);
  buf[11] = a;
  // The fields follow byte 11 directly, with no gap before them as in the types that start their
  // 32-bit fields at byte 14.
  put32(buf + 12, b);
  put16(buf + 16, c);
  put16(buf + 18, d);
  return seal(buf, 24);
}

int rnet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                              uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t seat, uint8_t kind,
                              uint8_t flags) {
  // The message is 34 bytes long; 36 is also what it takes to add an epoch tag afterwards.
  // Encoders that ask for no more than they write leave it to the caller to have those two bytes
  // spare.
  if (!room(buf, cap, 36)) return -1;
  start_fixed(buf, 34, magic, RNET_MSG_RB_SYNC, session_id, sender);
  buf[11] = seat;
  buf[12] = kind;
  buf[13] = flags;
  put32(buf + 14, a);
  put32(buf + 18, b);
  put32(buf + 22, c);
  put32(buf + 26, d);
  return seal(buf, 34);
}

int rnet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                   uint32_t epoch_id, uint32_t seal_base, uint32_t target, uint8_t seat,
                                   uint32_t first_row, const RnetWireRow* rows, int row_count) {
  // Null rows are accepted with a count of 0, which gives the 34-byte minimum.
  if (row_count < 0 || (row_count > 0 && !rows)) return -1;
  // A larger count is cut and not refused. The message states the reduced count, so a caller with
  // more rows has to send the rest in further messages with a later first_row.
  if (row_count > int(RNET_SEAL_ROWS_MAX)) row_count = RNET_SEAL_ROWS_MAX;
  const int length = 34 + int(RNET_SEAL_ROW_BYTES) * row_count;
  if (!room(buf, cap, length)) return -1;
  start_fixed(buf, length, magic, RNET_MSG_RB_SEAL_ROWS, session_id, sender);
  buf[11] = seat;
  put16(buf + 12, uint16_t(row_count));
  put32(buf + 14, epoch_id);
  put32(buf + 18, seal_base);
  put32(buf + 22, target);
  put32(buf + 26, first_row);
  for (int i = 0; i < row_count; ++i) std::memcpy(buf + 30 + RNET_SEAL_ROW_BYTES * i, rows[i].bytes, RNET_SEAL_ROW_BYTES);
  return seal(buf, length);
}

int rnet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint32_t epoch_id, uint32_t b, uint32_t c, uint32_t ready, uint32_t d,
                                  uint32_t e) {
  // The flag travels as a 32-bit word, but only 0 and 1 may be sent. The decoder turns any nonzero
  // word into 1.
  if (!room(buf, cap, 40) || ready > 1) return -1;
  start_fixed(buf, 40, magic, RNET_MSG_RB_BASELINE, session_id, sender);
  put32(buf + 12, epoch_id);
  put32(buf + 16, b);
  put32(buf + 20, c);
  put32(buf + 24, ready);
  put32(buf + 28, d);
  put32(buf + 32, e);
  return seal(buf, 40);
}

int rnet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t b, uint32_t c, uint8_t flag) {
  if (!room(buf, cap, 32)) return -1;
  start_fixed(buf, 32, magic, RNET_MSG_RB_POST, session_id, sender);
  // The flag and tip_tick come out of the decoder as flags and tick.
  buf[11] = flag;
  put32(buf + 12, epoch_id);
  put32(buf + 16, tip_tick);
  put32(buf + 20, b);
  put32(buf + 24, c);
  return seal(buf, 32);
}

int rnet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                      uint32_t tick, uint32_t value) {
  if (!room(buf, cap, 24)) return -1;
  start_fixed(buf, 24, magic, RNET_MSG_RB_FRAME_COMMIT, session_id, sender);
  put32(buf + 12, tick);
  put32(buf + 16, value);
  return seal(buf, 24);
}

int rnet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint32_t tick) {
  if (!room(buf, cap, 20)) return -1;
  start_fixed(buf, 20, magic, RNET_MSG_RB_RESOLVED, session_id, sender);
  put32(buf + 12, tick);
  return seal(buf, 20);
}

int rnet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                             const char* text) {
  // The text is sent with its length and without a NUL; the decoder adds the terminator. Five
  // characters make a 23-byte datagram, and null or empty text makes 18.
  const int n = text_length(text, RNET_MODSET_TEXT_MAX);
  if (!room(buf, cap, 18 + n)) return -1;
  start_fixed(buf, 18 + n, magic, RNET_MSG_MODSET, session_id, sender);
  put16(buf + 12, uint16_t(n));
  // memcpy must not be given a null pointer, even for zero bytes, and text may be null here.
  if (n) std::memcpy(buf + 14, text, size_t(n));
  return seal(buf, 18 + n);
}

int rnet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                 uint8_t status, const char* text) {
  const int n = text_length(text, RNET_MODSET_ACK_TEXT_MAX);
  if (!room(buf, cap, 18 + n)) return -1;
  start_fixed(buf, 18 + n, magic, RNET_MSG_MODSET_ACK, session_id, sender);
  buf[11] = status;
  // The length has a single byte here, against two in MODSET, so RNET_MODSET_ACK_TEXT_MAX must not
  // go above 255.
  buf[12] = uint8_t(n);
  if (n) std::memcpy(buf + 14, text, size_t(n));
  return seal(buf, 18 + n);
}

// ---- decoder ----------------------------------------------------------------

namespace {

// The shortest valid datagram of each type; 0 for unknown types.
int min_length(uint16_t type) {
  // For the rollback types except RB_SEAL_ROWS this is also the exact untagged length, from which
  // decode_fields works out where an epoch tag would sit. For types with variable parts it covers
  // the fixed fields, and their own checks do the rest.
  switch (type) {
    case RNET_MSG_HELLO: case RNET_MSG_READY: case RNET_MSG_START: case RNET_MSG_BYE:
    case RNET_MSG_MODSET: case RNET_MSG_MODSET_ACK:
      return 18;
    case RNET_MSG_RB_RESOLVED:
      return 20;
    case RNET_MSG_INPUT: case RNET_MSG_DELAY_SYNC:
      return 22;
    case RNET_MSG_SIO_MULTI_XFER: case RNET_MSG_RB_FRAME_COMMIT:
      return 24;
    case RNET_MSG_INPUT_CONFIRM: case RNET_MSG_STATE_ACK: case RNET_MSG_STATE_PROBE:
    case RNET_MSG_STATE_PROBE_REPLY: case RNET_MSG_STATE_PROBE_DONE:
      return 26;
    case RNET_MSG_STATE_BEGIN: case RNET_MSG_STATE_CHUNK:
      return 30;
    case RNET_MSG_RB_POST:
      return 32;
    case RNET_MSG_RB_SYNC: case RNET_MSG_RB_SEAL_ROWS:
      return 34;
    case RNET_MSG_RB_BASELINE:
      return 40;
    default:
      return 0;
  }
}

// INPUT entries and the optional ack tail; `end` is where the trailer starts.
int decode_input(const uint8_t* buf, int end, RnetDecoded* out) {
  const int count = buf[11];
  // The count bounds the writes into out->entries, so it is checked before the loop.
  if (count < 1 || count > int(RNET_INPUT_MAX_ENTRIES)) return -1;
  out->entry_count = uint8_t(count);
  out->epoch = get16(buf + 12);
  out->ack_tick = get32(buf + 14);
  int at = 18;
  for (int i = 0; i < count; ++i) {
    // The 6-byte entry head must fit before its length is read; the next check then covers the
    // data. Limiting n to RNET_INPUT_MAX also keeps the copy inside the entry.
    if (at + 6 > end) return -1;
    const uint16_t n = get16(buf + at + 4);
    if (n > RNET_INPUT_MAX || at + 6 + n > end) return -1;
    RnetInputEntry& e = out->entries[i];
    e.tick = get32(buf + at);
    e.length = n;
    std::memcpy(e.data, buf + at + 6, n);
    e.valid = 1;
    at += 6 + n;
  }
  // Entries that end exactly at the trailer mean there is no ack tail, and ack_count stays 0.
  if (at == end) return 0;
  const int n = buf[at];
  // The tail must fill the remaining space exactly: 3 acks need 13 bytes, so entries ending at 38
  // require the trailer at 51. Stray bytes after the entries are therefore refused.
  if (n < 3 || n > int(RNET_ACK_TAIL_MAX) || end - at != 1 + 4 * n) return -1;
  out->ack_count = uint8_t(n);
  for (int i = 0; i < n; ++i) out->acks[i] = get32(buf + at + 1 + 4 * i);
  return 0;
}

}  // namespace

namespace {

int decode_fields(const uint8_t* buf, int length, uint32_t magic, RnetDecoded* out) {
  // Relies on rnet_proto_decode for two things: at least 18 bytes, so these reads and the trailer
  // are in range, and a zeroed *out, so optional fields that are absent read as 0.
  if (get32(buf) != magic) return -1;
  out->type = get16(buf + 4);
  out->session_id = get32(buf + 6);
  const int end = length - kTrailer;
  if (get32(buf + end) != rnet_proto_checksum(buf, size_t(end))) return -1;
  const uint16_t type = out->type;
  const int need = min_length(type);
  // Past this line the fixed fields of the type are known to be present, so the cases below check
  // only their variable parts.
  if (need == 0 || length < need) return -1;
  out->sender = type == RNET_MSG_START || type == RNET_MSG_DELAY_SYNC ? 0 : buf[10];
  int fixed_end = need - kTrailer;  // where the fixed payload of types 20..25 ends
  switch (type) {
    case RNET_MSG_HELLO:
      out->slot_count = buf[11];
      out->delay = buf[12];
      out->version = buf[13];
      // A 26-byte HELLO has end 22 and carries both words; an 18-byte one has end 14 and leaves
      // them 0. Lengths in between are accepted as the plain form.
      if (end >= 22) {
        out->bind_challenge = get32(buf + 14);
        out->bind_echo = get32(buf + 18);
      }
      break;
    case RNET_MSG_READY:
      if (end >= 18) out->bind_echo = get32(buf + 14);
      break;
    case RNET_MSG_BYE:
      break;
    case RNET_MSG_START:
      out->start_tick = get32(buf + 10);
      break;
    case RNET_MSG_INPUT:
      if (decode_input(buf, end, out) != 0) return -1;
      break;
    case RNET_MSG_DELAY_SYNC:
      out->delay = buf[10];
      out->effective_tick = get32(buf + 14);
      break;
    case RNET_MSG_INPUT_CONFIRM:
      out->epoch = get16(buf + 11);
      out->tick = get32(buf + 14);
      out->digest = get32(buf + 18);
      break;
    case RNET_MSG_STATE_BEGIN:
      out->kind = buf[11];
      out->tag = buf[12];
      out->transfer_id = get32(buf + 14);
      out->size = get32(buf + 18);
      out->blob_checksum = get32(buf + 22);
      break;
    case RNET_MSG_STATE_CHUNK: {
      const uint16_t n = get16(buf + 22);
      // The stated length has to fit both out->chunk and the datagram. Bytes between the data and
      // the trailer are ignored.
      if (n < 1 || n > RNET_CHUNK_MAX || 26 + n > end) return -1;
      out->transfer_id = get32(buf + 14);
      out->offset = get32(buf + 18);
      out->chunk_length = n;
      std::memcpy(out->chunk, buf + 26, n);
      break;
    }
    case RNET_MSG_STATE_ACK:
      out->transfer_id = get32(buf + 14);
      out->acked = get32(buf + 18);
      // Longer forms may add more; only a bitmap of exactly its size counts.
      if (end >= 22 + int(RNET_ACK_HELD_BYTES)) {
        out->held_valid = 1;
        std::memcpy(out->held, buf + 22, RNET_ACK_HELD_BYTES);
      }
      break;
    case RNET_MSG_STATE_PROBE:
    case RNET_MSG_STATE_PROBE_REPLY:
    case RNET_MSG_STATE_PROBE_DONE:
      out->kind = buf[11];
      out->tag = buf[12];
      out->probe_arg = buf[13];
      out->size = get32(buf + 14);
      out->value = get32(buf + 18);
      break;
    case RNET_MSG_SIO_MULTI_XFER:
      out->a = buf[11];
      out->b = get32(buf + 12);
      out->c = get16(buf + 16);
      out->d = get16(buf + 18);
      break;
    case RNET_MSG_RB_SYNC:
      out->seat = buf[11];
      out->kind = buf[12];
      out->flags = buf[13];
      out->a = get32(buf + 14);
      out->b = get32(buf + 18);
      out->c = get32(buf + 22);
      out->d = get32(buf + 26);
      break;
    case RNET_MSG_RB_SEAL_ROWS: {
      const uint16_t rows = get16(buf + 12);
      // Bounds the copy into out->rows; the check against end below bounds the reads from buf.
      if (rows > RNET_SEAL_ROWS_MAX) return -1;
      // The row count moves the end of the payload, so the value derived from min_length is
      // replaced. With no rows both are 30.
      fixed_end = 30 + int(RNET_SEAL_ROW_BYTES) * rows;
      if (fixed_end > end) return -1;
      out->seat = buf[11];
      out->row_count = rows;
      out->epoch_id = get32(buf + 14);
      out->seal_base = get32(buf + 18);
      out->target = get32(buf + 22);
      out->first_row = get32(buf + 26);
      for (int i = 0; i < rows; ++i) std::memcpy(out->rows[i].bytes, buf + 30 + RNET_SEAL_ROW_BYTES * i, RNET_SEAL_ROW_BYTES);
      break;
    }
    case RNET_MSG_RB_BASELINE:
      out->epoch_id = get32(buf + 12);
      out->b = get32(buf + 16);
      out->c = get32(buf + 20);
      out->ready = get32(buf + 24) ? 1 : 0;
      out->d = get32(buf + 28);
      out->e = get32(buf + 32);
      break;
    case RNET_MSG_RB_POST:
      out->flags = buf[11];
      out->epoch_id = get32(buf + 12);
      out->tick = get32(buf + 16);
      out->b = get32(buf + 20);
      out->c = get32(buf + 24);
      break;
    case RNET_MSG_RB_FRAME_COMMIT:
      out->tick = get32(buf + 12);
      out->value = get32(buf + 16);
      break;
    case RNET_MSG_RB_RESOLVED:
      out->tick = get32(buf + 12);
      break;
    case RNET_MSG_MODSET: {
      const uint16_t n = get16(buf + 12);
      if (n > RNET_MODSET_TEXT_MAX || 14 + n > end) return -1;
      out->text_length = n;
      std::memcpy(out->text, buf + 14, n);
      // The terminator goes at index n, so out->text needs one element more than the longest text
      // allowed.
      out->text[n] = 0;
      break;
    }
    case RNET_MSG_MODSET_ACK: {
      const uint8_t n = buf[12];
      if (n > RNET_MODSET_ACK_TEXT_MAX || 14 + n > end) return -1;
      out->status = buf[11];
      out->text_length = n;
      std::memcpy(out->text, buf + 14, n);
      out->text[n] = 0;
      break;
    }
    default:
      return -1;
  }
  // Other types may carry extra bytes, but rollback messages must match exactly. For RB_SYNC
  // fixed_end is 30: a 34-byte datagram is untagged, one of 36 has its epoch at byte 30, and one
  // of 35 is refused. Untagged messages report epoch 0, the same as a tag of 0.
  if (rnet_proto_is_rb_control(type)) {
    // Nothing, or exactly the two bytes of an epoch tag, before the trailer.
    if (end == fixed_end + 2) {
      out->epoch = get16(buf + fixed_end);
    } else if (end != fixed_end) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

int rnet_proto_decode(const uint8_t* buf, int length, uint32_t magic, RnetDecoded* out) {
  // 18 is the smallest minimum in min_length, so no valid message is lost here. When this check
  // refuses a call, *out is left as it was.
  if (!out || !buf || length < 18) return -1;
  std::memset(out, 0, sizeof *out);
  if (decode_fields(buf, length, magic, out) == 0) return 0;
  // A refused datagram leaves nothing behind that could pass for a message.
  std::memset(out, 0, sizeof *out);
  return -1;
}
