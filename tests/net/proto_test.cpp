// The datagram codec: every type through encoder and decoder, the trailer,
// the per-type length rules and the epoch tag.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/transport/rnet_proto.h"

namespace {

// Datagrams are built with the rnet_proto encoders, decoded again and compared field by field,
// then bent in small ways to see which ones the decoder refuses. Encoders go through encoded(),
// which yields the exact bytes or an empty vector on failure, and most decoding goes through
// decode(), which returns 0 for accepted and -1 for refused. A test that edits bytes must
// recompute the last four with reseal(), or the checksum refuses the datagram before the rule
// being tested is reached. Sizes and byte offsets are written as plain numbers, so a change of
// wire layout has to be followed here by hand.
constexpr uint32_t kMagic = RNET_MAGIC, kSid = 0xA1B2C3D4u;

using Bytes = std::vector<uint8_t>;

// Starts from a zeroed entry, so the bytes after len stay 0 and whole data arrays can be compared
// later. len must fit e.data, as the memset is not bounded here.
RnetInputEntry entry(uint32_t tick, uint16_t len, uint8_t fill) {
  RnetInputEntry e = {};
  e.tick = tick;
  e.length = len;
  std::memset(e.data, fill, len);
  e.valid = 1;
  return e;
}

// Writes v low byte first, so 0x01020304 is stored as 04 03 02 01. The caller must make sure four
// bytes exist from at onwards.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Rewrites the trailer so a hand-edited datagram passes the checksum and
// reaches the rule under test.
void reseal(Bytes& b) { put32(b, b.size() - 4, rnet_proto_checksum(b.data(), b.size() - 4)); }

// Offers the encoder a buffer of cap bytes, then trims it to the length returned. A negative
// return gives an empty vector, so a failed encode shows up as a wrong size.
Bytes encoded(const std::function<int(uint8_t*, int)>& enc, int cap = RNET_DATAGRAM_MAX) {
  Bytes b(static_cast<size_t>(cap));
  int n = enc(b.data(), cap);
  b.resize(n < 0 ? 0 : size_t(n));
  return b;
}

// Passes kMagic itself, so a check with another magic or a null pointer has to call
// rnet_proto_decode directly.
int decode(const Bytes& b, RnetDecoded* d) {
  // An exact-size copy: a read past the datagram trips the sanitizer.
  std::vector<uint8_t> exact(b);
  return rnet_proto_decode(exact.data(), int(exact.size()), kMagic, d);
}

// One row of the round-trip table. The encode closure is run twice, once with full room and once
// one byte short, so it must not depend on being called a single time.
struct RoundTrip {
  const char* name;
  uint16_t type;
  // The whole datagram in bytes, trailer included.
  int length;
  std::function<int(uint8_t*, int)> encode;
  std::function<void(const RnetDecoded&)> check;
};

TEST(RnetProto, EveryTypeRoundTrips) {
  // The lengths 8, 0 and 32 cover an ordinary entry, an empty one and the longest allowed. They
  // add up to the 40 data bytes in the expected sizes below, next to 6 bytes of tick and length
  // per entry.
  const RnetInputEntry entries[3] = {entry(100, 8, 0x11), entry(101, 0, 0), entry(102, 32, 0x33)};
  const uint32_t acks[4] = {7, 0xFFFFFFFFu, 9, 10};
  RnetWireRow rows[2];
  // Row 0 holds 0 to 8 and row 1 holds 16 to 24, so no two bytes match and swapped or shifted rows
  // fail the comparison.
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 9; ++k) rows[i].bytes[k] = uint8_t(i * 16 + k);
  const uint8_t chunk[5] = {1, 2, 3, 4, 5};
  // The closures that use entries, acks, rows or chunk capture them by reference, so those arrays
  // must outlive this table.
  const std::vector<RoundTrip> cases = {
      {"hello", RNET_MSG_HELLO, 18,
       [](uint8_t* b, int c) { return rnet_proto_encode_hello(b, c, kMagic, kSid, 3, 4, 6); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.sender, 3);
         EXPECT_EQ(d.slot_count, 4);
         EXPECT_EQ(d.delay, 6);
         // No version is handed to the encoder; it fills this in by itself.
         EXPECT_EQ(d.version, 2);
       }},
      {"ready", RNET_MSG_READY, 18, [](uint8_t* b, int c) { return rnet_proto_encode_ready(b, c, kMagic, kSid, 5); },
       [](const RnetDecoded& d) { EXPECT_EQ(d.sender, 5); }},
      {"start", RNET_MSG_START, 18, [](uint8_t* b, int c) { return rnet_proto_encode_start(b, c, kMagic, kSid, 77); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.start_tick, 77u);
         // The start encoder takes no sender, and the field decodes as 0.
         EXPECT_EQ(d.sender, 0);
       }},
      {"input", RNET_MSG_INPUT, 22 + 3 * 6 + 40,
       [&](uint8_t* b, int c) { return rnet_proto_encode_input(b, c, kMagic, kSid, 1, 9, 55, entries, 3); },
       [&](const RnetDecoded& d) {
         EXPECT_EQ(d.sender, 1);
         EXPECT_EQ(d.epoch, 9);
         EXPECT_EQ(d.ack_tick, 55u);
         // ASSERT inside a check closure leaves only that closure; the loop over the cases goes
         // on. It is needed here because the loop below indexes by the count.
         ASSERT_EQ(d.entry_count, 3);
         for (int i = 0; i < 3; ++i) {
           EXPECT_EQ(d.entries[i].tick, entries[i].tick);
           EXPECT_EQ(d.entries[i].length, entries[i].length);
           // Compares the full array and not just length bytes, so the decoder must also leave the
           // unused rest of each entry zero.
           EXPECT_EQ(0, std::memcmp(d.entries[i].data, entries[i].data, sizeof entries[i].data));
           EXPECT_EQ(d.entries[i].valid, 1);
         }
         // Without an ack tail the count must read 0. The next case adds 17 bytes for its tail:
         // one count byte and four 4-byte values.
         EXPECT_EQ(d.ack_count, 0);
       }},
      {"input with acks", RNET_MSG_INPUT, 22 + 3 * 6 + 40 + 17,
       [&](uint8_t* b, int c) { return rnet_proto_encode_input_acks(b, c, kMagic, kSid, 2, 1, 0, entries, 3, acks, 4); },
       [&](const RnetDecoded& d) {
         ASSERT_EQ(d.ack_count, 4);
         for (int i = 0; i < 4; ++i) EXPECT_EQ(d.acks[i], acks[i]);
       }},
      {"delay sync", RNET_MSG_DELAY_SYNC, 22,
       [](uint8_t* b, int c) { return rnet_proto_encode_delay_sync(b, c, kMagic, kSid, 5, 1014); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.delay, 5);
         EXPECT_EQ(d.effective_tick, 1014u);
       }},
      {"input confirm", RNET_MSG_INPUT_CONFIRM, 26,
       [](uint8_t* b, int c) { return rnet_proto_encode_input_confirm(b, c, kMagic, kSid, 1, 3, 40, 0xDEADBEEF); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.epoch, 3);
         EXPECT_EQ(d.tick, 40u);
         EXPECT_EQ(d.digest, 0xDEADBEEFu);
       }},
      {"bye", RNET_MSG_BYE, 18, [](uint8_t* b, int c) { return rnet_proto_encode_bye(b, c, kMagic, kSid, 2); },
       [](const RnetDecoded& d) { EXPECT_EQ(d.sender, 2); }},
      {"state begin", RNET_MSG_STATE_BEGIN, 30,
       [](uint8_t* b, int c) { return rnet_proto_encode_state_begin(b, c, kMagic, kSid, 1, 3, 4, 99, 1000, 0x1234); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.kind, 3);
         EXPECT_EQ(d.tag, 4);
         EXPECT_EQ(d.transfer_id, 99u);
         EXPECT_EQ(d.size, 1000u);
         EXPECT_EQ(d.blob_checksum, 0x1234u);
       }},
      {"state chunk", RNET_MSG_STATE_CHUNK, 35,
       [&](uint8_t* b, int c) { return rnet_proto_encode_state_chunk(b, c, kMagic, kSid, 1, 99, 2240, chunk, 5); },
       [&](const RnetDecoded& d) {
         EXPECT_EQ(d.transfer_id, 99u);
         EXPECT_EQ(d.offset, 2240u);
         ASSERT_EQ(d.chunk_length, 5);
         EXPECT_EQ(0, std::memcmp(d.chunk, chunk, 5));
       }},
      {"state ack", RNET_MSG_STATE_ACK, 26,
       [](uint8_t* b, int c) { return rnet_proto_encode_state_ack(b, c, kMagic, kSid, 2, 99, 4480); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.transfer_id, 99u);
         EXPECT_EQ(d.acked, 4480u);
       }},
      {"state probe", RNET_MSG_STATE_PROBE, 26,
       [](uint8_t* b, int c) { return rnet_proto_encode_state_probe_ex(b, c, kMagic, kSid, 0, 2, 7, 500, 42, 0x06); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.kind, 2);
         EXPECT_EQ(d.tag, 7);
         EXPECT_EQ(d.probe_arg, 0x06);
         EXPECT_EQ(d.size, 500u);
         EXPECT_EQ(d.value, 42u);
       }},
      {"state probe reply", RNET_MSG_STATE_PROBE_REPLY, 26,
       [](uint8_t* b, int c) { return rnet_proto_encode_state_probe_reply(b, c, kMagic, kSid, 1, 2, 7, 1, 500, 42); },
       [](const RnetDecoded& d) { EXPECT_EQ(d.probe_arg, 1); }},
      {"state probe done", RNET_MSG_STATE_PROBE_DONE, 26,
       [](uint8_t* b, int c) { return rnet_proto_encode_state_probe_done(b, c, kMagic, kSid, 1, 2, 7, 500, 42); },
       [](const RnetDecoded& d) { EXPECT_EQ(d.probe_arg, 0); }},
      {"sio multi xfer", RNET_MSG_SIO_MULTI_XFER, 24,
       [](uint8_t* b, int c) { return rnet_proto_encode_sio_multi_xfer(b, c, kMagic, kSid, 1, 0xAB, 0x01020304, 0x0506, 0x0708); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.a, 0xABu);
         // Each byte of the value differs, so a wrong byte order cannot pass unnoticed.
         EXPECT_EQ(d.b, 0x01020304u);
         EXPECT_EQ(d.c, 0x0506u);
         EXPECT_EQ(d.d, 0x0708u);
       }},
      {"rb sync", RNET_MSG_RB_SYNC, 34,
       [](uint8_t* b, int c) { return rnet_proto_encode_rb_sync(b, c, kMagic, kSid, 1, 10, 20, 30, 40, 2, 4, 0x81); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.a, 10u);
         EXPECT_EQ(d.d, 40u);
         EXPECT_EQ(d.seat, 2);
         EXPECT_EQ(d.kind, 4);
         EXPECT_EQ(d.flags, 0x81);
         // An untagged rollback control message decodes with epoch 0; RollbackControlEpochTag
         // covers the tagged form.
         EXPECT_EQ(d.epoch, 0);
       }},
      {"rb seal rows", RNET_MSG_RB_SEAL_ROWS, 34 + 18,
       [&](uint8_t* b, int c) { return rnet_proto_encode_rb_seal_rows(b, c, kMagic, kSid, 1, 5, 100, 140, 1, 40, rows, 2); },
       [&](const RnetDecoded& d) {
         EXPECT_EQ(d.epoch_id, 5u);
         EXPECT_EQ(d.seal_base, 100u);
         EXPECT_EQ(d.target, 140u);
         EXPECT_EQ(d.first_row, 40u);
         ASSERT_EQ(d.row_count, 2);
         // Two rows of 9 bytes are the 18 added to the fixed 34 in the expected length.
         EXPECT_EQ(0, std::memcmp(d.rows, rows, sizeof rows));
       }},
      {"rb baseline", RNET_MSG_RB_BASELINE, 40,
       [](uint8_t* b, int c) { return rnet_proto_encode_rb_baseline(b, c, kMagic, kSid, 1, 5, 6, 7, 1, 8, 9); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.epoch_id, 5u);
         EXPECT_EQ(d.b, 6u);
         EXPECT_EQ(d.c, 7u);
         EXPECT_EQ(d.ready, 1);
         EXPECT_EQ(d.d, 8u);
         EXPECT_EQ(d.e, 9u);
       }},
      {"rb post", RNET_MSG_RB_POST, 32,
       [](uint8_t* b, int c) { return rnet_proto_encode_rb_post(b, c, kMagic, kSid, 1, 5, 300, 6, 7, 1); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.epoch_id, 5u);
         EXPECT_EQ(d.tick, 300u);
         EXPECT_EQ(d.flags, 1);
       }},
      {"rb frame commit", RNET_MSG_RB_FRAME_COMMIT, 24,
       [](uint8_t* b, int c) { return rnet_proto_encode_rb_frame_commit(b, c, kMagic, kSid, 1, 300, 0x55); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.tick, 300u);
         EXPECT_EQ(d.value, 0x55u);
       }},
      {"rb resolved", RNET_MSG_RB_RESOLVED, 20,
       [](uint8_t* b, int c) { return rnet_proto_encode_rb_resolved(b, c, kMagic, kSid, 1, 90); },
       [](const RnetDecoded& d) { EXPECT_EQ(d.tick, 90u); }},
      {"modset", RNET_MSG_MODSET, 18 + 8,
       [](uint8_t* b, int c) { return rnet_proto_encode_modset(b, c, kMagic, kSid, 1, "mods=a,b"); },
       [](const RnetDecoded& d) { EXPECT_STREQ(d.text, "mods=a,b"); }},
      {"modset ack", RNET_MSG_MODSET_ACK, 18 + 2,
       [](uint8_t* b, int c) { return rnet_proto_encode_modset_ack(b, c, kMagic, kSid, 1, 3, "ok"); },
       [](const RnetDecoded& d) {
         EXPECT_EQ(d.status, 3);
         EXPECT_STREQ(d.text, "ok");
       }},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = encoded(c.encode);
    // Must stop the test on a mismatch: after a failed encode b is empty, and b.size() - 1 below
    // would wrap round to a huge allocation.
    ASSERT_EQ(int(b.size()), c.length);
    RnetDecoded d;
    ASSERT_EQ(decode(b, &d), 0);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.session_id, kSid);
    c.check(d);
    // Below the minimum capacity the encoder refuses.
    Bytes small(b.size() - 1);
    EXPECT_EQ(c.encode(small.data(), int(small.size())), -1);
    // Another magic is refused.
    EXPECT_EQ(rnet_proto_decode(b.data(), int(b.size()), kMagic + 1, &d), -1);
  }
}

// Flips the lowest bit of one byte at a time and does not reseal. The positions include the four
// trailer bytes, so damage to the checksum itself must be refused as well.
TEST(RnetProto, AnyChangedByteIsRefused) {
  Bytes hello = encoded([](uint8_t* b, int c) { return rnet_proto_encode_hello(b, c, kMagic, kSid, 1, 2, 3); });
  for (size_t i = 0; i < hello.size(); ++i) {
    Bytes b = hello;
    b[i] ^= 0x01;
    RnetDecoded d;
    EXPECT_EQ(decode(b, &d), -1) << "byte " << i;
    EXPECT_EQ(d.type, 0) << "a refused datagram leaves nothing behind";
  }
}

TEST(RnetProto, InputLengthRules) {
  std::vector<RnetInputEntry> many;
  // 22 entries is one more than a datagram may carry, so the same vector serves the zero, single
  // and over-limit calls.
  for (uint32_t t = 0; t < 22; ++t) many.push_back(entry(t, 2, uint8_t(t)));
  uint8_t buf[RNET_DATAGRAM_MAX];
  EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, many.data(), 0), -1);
  EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, many.data(), 22), -1);
  // Built at 32 and raised to 33 afterwards, so the memset in entry() is never asked to write the
  // oversized length.
  RnetInputEntry too_long = entry(1, 32, 1);
  too_long.length = 33;
  EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, kMagic, kSid, 1, 0, 0, &too_long, 1), -1);

  // Hand-edited datagrams, resealed so only the rule under test refuses.
  const Bytes one = encoded([&](uint8_t* b, int c) { return rnet_proto_encode_input(b, c, kMagic, kSid, 1, 0, 0, many.data(), 1); });
  // Edits a fresh copy of the one-entry datagram, reseals it and returns the decoder's verdict, so
  // the cases cannot affect one another.
  auto with = [&](const std::function<void(Bytes&)>& edit) {
    Bytes b = one;
    edit(b);
    reseal(b);
    RnetDecoded d;
    return decode(b, &d);
  };
  // Returns an edit that puts a count byte n and then 4-byte values just ahead of the trailer. n
  // and values are separate so a count can disagree with what follows. The returned closure copies
  // both, as it outlives this call.
  auto tail = [&](int n, int values) {
    return [=](Bytes& b) {
      b.insert(b.end() - 4, uint8_t(n));
      for (int i = 0; i < values; ++i)
        for (int k = 0; k < 4; ++k) b.insert(b.end() - 4, uint8_t(i));
    };
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    int result;
  };
  // The base datagram is 30 bytes: the entry count is at 11, the entry's tick at 18, its length at
  // 22, its two data bytes at 24 and the trailer at 26. For length 33 the 31 added bytes make the
  // data really 33 long, so only the limit of 32 can refuse it. Tails of 2 and 9 values are
  // complete yet refused, while 3 and 8 pass.
  const std::vector<Case> cases = {
      {"as sent", [](Bytes&) {}, 0},
      {"0 entries", [](Bytes& b) { b[11] = 0; }, -1},
      {"22 entries", [](Bytes& b) { b[11] = 22; }, -1},
      {"entry length 33", [](Bytes& b) { b[22] = 33; b.insert(b.end() - 4, 31, 0); }, -1},
      {"entry past the end", [](Bytes& b) { b[22] = 3; }, -1},
      {"two stray bytes", [](Bytes& b) { b.insert(b.end() - 4, 2, 0); }, -1},
      {"tail n=2", tail(2, 2), -1},
      {"tail n=9", tail(9, 9), -1},
      {"tail n=3, 12 bytes", tail(3, 3), 0},
      {"tail n=3, 11 bytes", [&](Bytes& b) { tail(3, 3)(b); b.erase(b.end() - 5); }, -1},
      {"tail n=8, 32 bytes", tail(8, 8), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(with(c.edit), c.result) << c.name;

  Bytes ok = one;
  tail(3, 3)(ok);
  reseal(ok);
  RnetDecoded d;
  ASSERT_EQ(decode(ok, &d), 0);
  EXPECT_EQ(d.ack_count, 3);
  // The helper writes value i as four bytes of i, so the third value is 02 four times over.
  EXPECT_EQ(d.acks[2], 0x02020202u);

  // 21 entries of 32 bytes and an 8-value tail still fit one datagram.
  std::vector<RnetInputEntry> full;
  for (uint32_t t = 0; t < 21; ++t) full.push_back(entry(t, 32, uint8_t(t)));
  const uint32_t acks[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int n = rnet_proto_encode_input_acks(buf, sizeof buf, kMagic, kSid, 1, 0, 0, full.data(), 21, acks, 8);
  // 22 + 798 + 33 = 853 bytes, the 33 being one count byte and eight 4-byte values.
  EXPECT_EQ(n, 22 + 21 * 38 + 33);
  EXPECT_EQ(rnet_proto_decode(buf, n, kMagic, &d), 0);
}

TEST(RnetProto, RollbackControlEpochTag) {
  const Bytes plain = encoded([](uint8_t* b, int c) { return rnet_proto_encode_rb_resolved(b, c, kMagic, kSid, 1, 90); });
  RnetDecoded d;
  ASSERT_EQ(decode(plain, &d), 0);
  EXPECT_EQ(d.epoch, 0);

  Bytes tagged = plain;
  // The tag is written in place and lengthens the datagram by two bytes, so the buffer needs that
  // room beforehand: 20 bytes become 22.
  tagged.resize(plain.size() + 2);
  ASSERT_EQ(rnet_proto_tag_rb_epoch(tagged.data(), int(plain.size()), int(tagged.size()), 0x1234), 22);
  ASSERT_EQ(decode(tagged, &d), 0);
  EXPECT_EQ(d.epoch, 0x1234);
  EXPECT_EQ(d.tick, 90u);

  // Exactly two bytes past the payload are read as a tag. One or three must be refused even though
  // the trailer is valid.
  for (int extra : {1, 3}) {
    Bytes b = plain;
    b.insert(b.end() - 4, size_t(extra), 0);
    reseal(b);
    EXPECT_EQ(decode(b, &d), -1) << extra << " extra bytes";
  }
  // Other types ignore bytes past their payload.
  Bytes ready = encoded([](uint8_t* b, int c) { return rnet_proto_encode_ready(b, c, kMagic, kSid, 1); });
  ready.insert(ready.end() - 4, 3, 0);
  reseal(ready);
  EXPECT_EQ(decode(ready, &d), 0);

  // Tagging: 1198 bytes become 1200; 1199 would not fit a datagram; 13 or
  // fewer bytes are not a datagram.
  uint8_t buf[RNET_DATAGRAM_MAX] = {};
  EXPECT_EQ(rnet_proto_tag_rb_epoch(buf, 1198, sizeof buf, 1), 1200);
  // The new trailer covers the 1194 bytes before the old one plus the two tag bytes, 1196 in all.
  // The top byte is cast first because shifting a promoted int by 24 could reach its sign bit.
  EXPECT_EQ(rnet_proto_checksum(buf, 1196), uint32_t(buf[1196] | buf[1197] << 8 | buf[1198] << 16 | uint32_t(buf[1199]) << 24));
  EXPECT_EQ(rnet_proto_tag_rb_epoch(buf, 1199, sizeof buf, 1), -1);
  EXPECT_EQ(rnet_proto_tag_rb_epoch(buf, 13, sizeof buf, 1), -1);
  EXPECT_EQ(rnet_proto_is_rb_control(RNET_MSG_RB_SYNC), 1);
  EXPECT_EQ(rnet_proto_is_rb_control(RNET_MSG_MODSET), 0);
}

TEST(RnetProto, SizeLimits) {
  // One byte over the chunk limit, so the 1121-byte call below has real data behind it and is
  // refused for its length alone.
  uint8_t data[RNET_CHUNK_MAX + 1];
  // The pattern repeats only after 256 bytes, so a copy shifted by less than that fails the
  // comparison.
  for (size_t i = 0; i < sizeof data; ++i) data[i] = uint8_t(i * 7);
  const Bytes chunk = encoded([&](uint8_t* b, int c) { return rnet_proto_encode_state_chunk(b, c, kMagic, kSid, 1, 5, 0, data, 1120); });
  ASSERT_EQ(chunk.size(), 1150u);
  RnetDecoded d;
  ASSERT_EQ(decode(chunk, &d), 0);
  EXPECT_EQ(0, std::memcmp(d.chunk, data, 1120));
  uint8_t buf[RNET_DATAGRAM_MAX];
  EXPECT_EQ(rnet_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSid, 1, 5, 0, data, 1121), -1);
  // The capacity must hold the whole datagram: 30 bytes beyond the data.
  EXPECT_EQ(rnet_proto_encode_state_chunk(buf, 1120 + 29, kMagic, kSid, 1, 5, 0, data, 1120), -1);
  Bytes said_1121 = chunk;
  // The chunk length sits at 22, low byte first: 0x61 + 4 * 256 = 97 + 1024 = 1121. No data is
  // added, so the datagram still carries 1120 bytes.
  said_1121[22] = 0x61;  // 1121
  said_1121[23] = 0x04;
  reseal(said_1121);
  EXPECT_EQ(decode(said_1121, &d), -1);

  const std::string text(2000, 'm');
  const Bytes modset = encoded([&](uint8_t* b, int c) { return rnet_proto_encode_modset(b, c, kMagic, kSid, 1, text.c_str()); });
  // Text that is too long is cut and still sent, not refused: 2000 characters become 1023 here and
  // 95 in the ack below.
  ASSERT_EQ(modset.size(), 18u + 1023u);
  ASSERT_EQ(decode(modset, &d), 0);
  EXPECT_EQ(d.text_length, 1023);
  EXPECT_EQ(std::string(d.text), text.substr(0, 1023));
  const Bytes ack = encoded([&](uint8_t* b, int c) { return rnet_proto_encode_modset_ack(b, c, kMagic, kSid, 1, 0, text.c_str()); });
  ASSERT_EQ(decode(ack, &d), 0);
  EXPECT_EQ(d.text_length, 95);

  // A transfer of size 0 is refused, and so is one a single byte over the maximum.
  EXPECT_EQ(rnet_proto_encode_state_begin(buf, sizeof buf, kMagic, kSid, 1, 1, 0, 1, 0, 0), -1);
  EXPECT_EQ(rnet_proto_encode_state_begin(buf, sizeof buf, kMagic, kSid, 1, 1, 0, 1, RNET_STATE_SIZE_MAX + 1, 0), -1);
  RnetWireRow rows[30] = {};
  const int sealed = rnet_proto_encode_rb_seal_rows(buf, sizeof buf, kMagic, kSid, 1, 1, 0, 0, 0, 0, rows, 30);
  // 34 + 216 = 250 bytes. Surplus rows are dropped without an error, so a caller with more than 24
  // has to send the rest separately.
  EXPECT_EQ(sealed, 34 + 24 * 9) << "the row count is cut to 24";
  EXPECT_EQ(rnet_proto_encode_rb_seal_rows(buf, sizeof buf, kMagic, kSid, 1, 1, 0, 0, 0, 0, nullptr, 1), -1);
}

TEST(RnetProto, ShortUnknownAndUnusedDatagramsAreRefused) {
  const Bytes hello = encoded([](uint8_t* b, int c) { return rnet_proto_encode_hello(b, c, kMagic, kSid, 1, 2, 3); });
  RnetDecoded d;
  // 18 bytes is the shortest length accepted in these tests. Each shorter one is tried with
  // whatever bytes the cut left at its end, then with a correct checksum, so the length alone must
  // refuse it.
  for (int n = 10; n <= 17; ++n) {
    // Whatever they hold, even a valid trailer over their own bytes.
    Bytes b(hello.begin(), hello.begin() + n);
    EXPECT_EQ(decode(b, &d), -1) << n;
    put32(b, b.size() - 4, rnet_proto_checksum(b.data(), b.size() - 4));
    EXPECT_EQ(decode(b, &d), -1) << n;
  }
  // The rest of the datagram is a valid hello with a fresh trailer, which leaves the type, stored
  // low byte first at 4 and 5, as the reason for refusal.
  for (uint16_t type : {0, 15, 16, 19, 28, 0xFFFF}) {
    Bytes b = hello;
    b[4] = uint8_t(type);
    b[5] = uint8_t(type >> 8);
    reseal(b);
    EXPECT_EQ(decode(b, &d), -1) << "type " << type;
  }
  // Each type's minimum length: a STATE_BEGIN cut to 29 bytes is refused.
  Bytes begin = encoded([](uint8_t* b, int c) { return rnet_proto_encode_state_begin(b, c, kMagic, kSid, 1, 1, 0, 1, 10, 0); });
  // end() - 5 is the last byte before the trailer, so the payload loses a byte and reseal() writes
  // the checksum over the old trailer's place.
  begin.erase(begin.end() - 5);
  reseal(begin);
  EXPECT_EQ(decode(begin, &d), -1);
  EXPECT_EQ(rnet_proto_decode(nullptr, 18, kMagic, &d), -1);
  EXPECT_EQ(rnet_proto_decode(hello.data(), int(hello.size()), kMagic, nullptr), -1);
  EXPECT_STREQ(rnet_version_string(), "0.1.0");
  EXPECT_EQ(rnet_checksum("a", 1), 0xE40C292Cu);  // FNV-1a-32 of "a"
}

}  // namespace
