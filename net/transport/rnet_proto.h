// The netplay datagram codec, wire version 2: one encoder per message type,
// one decoder for all, the FNV-1a-32 trailer and the epoch tag of the
// rollback-control messages. Pure: it touches only the buffers it is given
// and never sends or receives; the session decides what a message means.
//
// Every datagram is at most 1200 bytes, little-endian, with a 14-byte
// header (u32 magic, u16 type, u32 session id, u8 sender or payload at 10,
// three type-specific bytes) and a u32 FNV-1a-32 of all bytes before it as
// its last four bytes. Encoders take (buffer, capacity, magic, session id,
// fields…), write every byte of the layout and the trailer, and return the
// length, or -1 for a buffer below the type's minimum capacity or an
// argument out of range. The decoder does not compare the session id: the
// caller does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/rnet_input_ring.h"

enum : uint32_t {
  RNET_MAGIC = 0x524E4554u,  // the runtime's sessions; bytes 54 45 4E 52 on the wire
  RNET_WIRE_VERSION = 2,
  RNET_DATAGRAM_MAX = 1200,
  RNET_INPUT_MAX_ENTRIES = 21,
  RNET_ACK_TAIL_MAX = 8,
  RNET_CHUNK_MAX = 1120,
  RNET_STATE_SIZE_MAX = 8388608,
  RNET_SEAL_ROWS_MAX = 24,
  RNET_SEAL_ROW_BYTES = 9,
  RNET_MODSET_TEXT_MAX = 1023,
  RNET_MODSET_ACK_TEXT_MAX = 95,
  // A STATE_ACK may say which chunks past its prefix are held already: one
  // bit per chunk for the 256 chunks after the first missing one.
  RNET_ACK_HELD_BYTES = 32,
};

enum RnetMsgType : uint16_t {
  RNET_MSG_HELLO = 1,
  RNET_MSG_READY = 2,
  RNET_MSG_START = 3,
  RNET_MSG_INPUT = 4,
  RNET_MSG_DELAY_SYNC = 5,
  RNET_MSG_INPUT_CONFIRM = 6,
  RNET_MSG_BYE = 7,
  RNET_MSG_STATE_BEGIN = 8,
  RNET_MSG_STATE_CHUNK = 9,
  RNET_MSG_STATE_ACK = 10,
  RNET_MSG_STATE_PROBE = 11,
  RNET_MSG_STATE_PROBE_REPLY = 12,
  RNET_MSG_SIO_MULTI_XFER = 13,
  RNET_MSG_STATE_PROBE_DONE = 14,
  RNET_MSG_RB_SYNC = 20,
  RNET_MSG_RB_SEAL_ROWS = 21,
  RNET_MSG_RB_BASELINE = 22,
  RNET_MSG_RB_POST = 23,
  RNET_MSG_RB_FRAME_COMMIT = 24,
  RNET_MSG_RB_RESOLVED = 25,
  RNET_MSG_MODSET = 26,
  RNET_MSG_MODSET_ACK = 27,
};

// One sealed input row as it travels: nine bytes copied to and from the
// wire unchanged.
struct RnetWireRow {
  uint8_t bytes[RNET_SEAL_ROW_BYTES];
};

// A decoded datagram: cleared before every decode; only the fields of the
// decoded type are set. Field names follow the layouts:
//   HELLO            sender, slot_count, delay, version, and in the longer
//                    form bind_challenge (the host's, for the address it
//                    answers) and bind_echo (the challenge a guest got)
//   READY            sender, and in the longer form bind_echo
//   BYE              sender
//   START            start_tick (sender reads as 0)
//   INPUT            sender, epoch, ack_tick, entries/entry_count, acks/ack_count
//   DELAY_SYNC       delay, effective_tick
//   INPUT_CONFIRM    sender, epoch, tick, digest
//   STATE_BEGIN      sender, kind, tag, transfer_id, size, blob_checksum
//   STATE_CHUNK      sender, transfer_id, offset, chunk/chunk_length
//   STATE_ACK        sender, transfer_id, acked, held/held_valid (the
//                    chunks after the prefix's missing chunk it holds;
//                    absent from a short acknowledgement)
//   STATE_PROBE*     sender, kind, tag, probe_arg (asker's replied mask, or
//                    the reply's accept flag), size, value
//   SIO_MULTI_XFER   sender, a (u8), b (u32), c, d (u16)
//   RB_SYNC          sender, seat, kind, flags, a, b, c, d
//   RB_SEAL_ROWS     sender, seat, row_count, epoch_id, seal_base, target,
//                    first_row, rows
//   RB_BASELINE      sender, epoch_id, b, c, ready, d, e
//   RB_POST          sender, flags, epoch_id, tick (the tip), b, c
//   RB_FRAME_COMMIT  sender, tick, value
//   RB_RESOLVED      sender, tick
//   MODSET           sender, text/text_length
//   MODSET_ACK       sender, status, text/text_length
// The epoch is that of INPUT and INPUT_CONFIRM, and the tag of types 20 to
// 25 (0 when untagged).
struct RnetDecoded {
  uint16_t type;
  uint32_t session_id;
  uint8_t sender;
  uint16_t epoch;
  uint8_t slot_count, delay, version;
  uint32_t bind_challenge, bind_echo;  // 0 when the datagram carries none
  uint32_t start_tick, effective_tick;
  uint8_t entry_count;
  uint32_t ack_tick;
  RnetInputEntry entries[RNET_INPUT_MAX_ENTRIES];
  uint8_t ack_count;
  uint32_t acks[RNET_ACK_TAIL_MAX];
  uint32_t tick, digest, value;
  uint8_t kind, tag, probe_arg, seat, flags, status, ready;
  uint32_t transfer_id, size, blob_checksum, offset, acked;
  uint8_t held_valid;
  uint8_t held[RNET_ACK_HELD_BYTES];
  uint16_t chunk_length;
  uint8_t chunk[RNET_CHUNK_MAX];
  uint32_t a, b, c, d, e;
  uint32_t epoch_id, seal_base, target, first_row;
  uint16_t row_count;
  RnetWireRow rows[RNET_SEAL_ROWS_MAX];
  uint16_t text_length;
  char text[RNET_MODSET_TEXT_MAX + 1];  // zero-terminated (MODSET_ACK: at most 95)
};

int rnet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                            uint8_t slot_count, uint8_t delay);
int rnet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender);
// The longer HELLO (26 bytes) and READY (22 bytes) of a seat's binding: a
// host that learns its guests answers an unknown sender's HELLO or READY
// with a challenge for that sender's address, and takes the seat's address
// from the first sender that echoes it (rnet_transport.h).
int rnet_proto_encode_hello_bind(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                 uint8_t slot_count, uint8_t delay, uint32_t challenge, uint32_t echo);
int rnet_proto_encode_ready_bind(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                 uint32_t echo);
int rnet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint32_t start_tick);
// 1 to 21 entries of at most 32 bytes each, written in the order given.
int rnet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                            uint16_t epoch, uint32_t ack_tick, const RnetInputEntry* entries, int count);
// The INPUT above with an ack tail of 3 to 8 values.
int rnet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                 uint16_t epoch, uint32_t ack_tick, const RnetInputEntry* entries, int count,
                                 const uint32_t* acks, int ack_count);
int rnet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t effective_tick);
int rnet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                    uint16_t epoch, uint32_t tick, uint32_t digest);
int rnet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender);
// size 1 to 8,388,608.
int rnet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint8_t kind, uint8_t tag, uint32_t transfer_id, uint32_t size,
                                  uint32_t blob_checksum);
// length 1 to 1120; the datagram is length + 30 bytes.
int rnet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint32_t transfer_id, uint32_t offset, const void* data, int length);
int rnet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                uint32_t transfer_id, uint32_t acked);
// The acknowledgement with the held-chunk bitmap (58 bytes): bit k of
// held[k / 8] (LSB first) is chunk acked / 1120 + 1 + k. A decoder that
// knows only the short form reads the same prefix.
int rnet_proto_encode_state_ack_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                   uint32_t transfer_id, uint32_t acked, const uint8_t held[RNET_ACK_HELD_BYTES]);
int rnet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint8_t kind, uint8_t tag, uint32_t size, uint32_t value);
int rnet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                     uint8_t kind, uint8_t tag, uint32_t size, uint32_t value, uint8_t replied_mask);
int rnet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                        uint8_t kind, uint8_t tag, uint8_t accept, uint32_t size, uint32_t value);
int rnet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                       uint8_t kind, uint8_t tag, uint32_t size, uint32_t value);
int rnet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int rnet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                              uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t seat, uint8_t kind,
                              uint8_t flags);
// The row count is cut to 24; rows may be null only with a count of 0.
int rnet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                   uint32_t epoch_id, uint32_t seal_base, uint32_t target, uint8_t seat,
                                   uint32_t first_row, const RnetWireRow* rows, int row_count);
int rnet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint32_t epoch_id, uint32_t b, uint32_t c, uint32_t ready, uint32_t d,
                                  uint32_t e);
int rnet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                              uint32_t epoch_id, uint32_t tip_tick, uint32_t b, uint32_t c, uint8_t flag);
int rnet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                      uint32_t tick, uint32_t value);
int rnet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                  uint32_t tick);
// The text up to its terminator, at most 1023 bytes (MODSET_ACK: 95).
int rnet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                             const char* text);
int rnet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t sender,
                                 uint8_t status, const char* text);

// 0 and `out` filled for a valid datagram of this magic, else -1 (`out` is
// cleared in any case once it and the buffer are given).
int rnet_proto_decode(const uint8_t* buf, int length, uint32_t magic, RnetDecoded* out);
uint32_t rnet_proto_checksum(const void* bytes, size_t length);
// The same FNV-1a-32, for the runtime's content and pad checks.
uint32_t rnet_checksum(const void* bytes, size_t length);
// 1 for the rollback-control types 20 to 25.
int rnet_proto_is_rb_control(uint16_t type);
// Turns a finished datagram of `length` bytes into its epoch-tagged form
// (u16 epoch where the trailer was, a new trailer after it): length + 2, or
// -1 when length is 13 or less or cap is below length + 2.
int rnet_proto_tag_rb_epoch(uint8_t* buf, int length, int cap, uint16_t epoch);
// "0.1.0".
const char* rnet_version_string();
