// State transfer and probes of the session: the chunking and window of a
// LAN send, a receiver's prefix and bitmap, repeats of finished transfers,
// the ICE window's adaptation over an in-memory link, who may send which
// kind, transfer ids across their wrap, probes, and senders that lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "tests/net/session_node.h"

namespace {

using namespace rnet_test;

std::vector<uint8_t> random_blob(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

Encoder state_begin(uint8_t sender, uint8_t kind, uint32_t id, uint32_t size, uint32_t checksum, uint8_t tag = 0) {
  return [=](uint8_t* b, int c) {
    return rnet_proto_encode_state_begin(b, c, RNET_MAGIC, kSid, sender, kind, tag, id, size, checksum);
  };
}
Encoder state_chunk(uint8_t sender, uint32_t id, uint32_t offset, const uint8_t* data, int length) {
  return [=](uint8_t* b, int c) {
    return rnet_proto_encode_state_chunk(b, c, RNET_MAGIC, kSid, sender, id, offset, data, length);
  };
}
Encoder state_ack(uint8_t sender, uint32_t id, uint32_t acked) {
  return [=](uint8_t* b, int c) { return rnet_proto_encode_state_ack(b, c, RNET_MAGIC, kSid, sender, id, acked); };
}
// A STATE_BEGIN whose size field says what the encoder would refuse.
Encoder state_begin_size(uint8_t sender, uint32_t id, uint32_t size) {
  return [=](uint8_t* b, int c) {
    int n = rnet_proto_encode_state_begin(b, c, RNET_MAGIC, kSid, sender, 0, 0, id, 1, 0);
    for (int i = 0; i < 4; ++i) b[18 + i] = uint8_t(size >> (8 * i));
    const uint32_t h = rnet_proto_checksum(b, size_t(n - 4));
    for (int i = 0; i < 4; ++i) b[n - 4 + i] = uint8_t(h >> (8 * i));
    return n;
  };
}

// A STATE_ACK handed to the session's handler as the dispatcher would.
void handle_ack(RnetSession* s, uint8_t sender, uint32_t id, uint32_t acked) {
  RnetDecoded ack = {};
  ack.type = RNET_MSG_STATE_ACK;
  ack.sender = sender;
  ack.transfer_id = id;
  ack.acked = acked;
  rnet_session_handle_state(s, &ack);
}

RnetSessionStats stats(const RnetSession* s) {
  RnetSessionStats st;
  rnet_session_get_stats(s, &st);
  return st;
}

// Sends every chunk of `blob` as transfer `id` from the raw host, each
// `copies` times in a row.
void send_all_chunks(GuestWithRawHost& g, uint32_t id, const std::vector<uint8_t>& blob, int copies = 1) {
  for (uint32_t off = 0; off < blob.size(); off += RNET_CHUNK_MAX) {
    const int n = int(std::min<size_t>(RNET_CHUNK_MAX, blob.size() - off));
    for (int i = 0; i < copies; ++i) g.send_raw(state_chunk(0, id, off, blob.data() + off, n));
  }
}

// Pumps the guest until what the raw host sent has been read.
void settle(GuestWithRawHost& g, int pumps = 3) {
  for (int i = 0; i < pumps; ++i) {
    g.clock.now += 1;
    rnet_session_pump(g.guest.s);
  }
}

std::vector<uint32_t> acks_seen(GuestWithRawHost& g) {
  std::vector<uint32_t> out;
  for (const RnetDecoded& d : of_type(g.host.drain(), RNET_MSG_STATE_ACK)) out.push_back(d.acked);
  return out;
}

// Blob memory as the session asks for it.
struct CountingAllocator {
  static inline uint64_t live = 0, peak = 0, blocks = 0, largest = 0;
  static void* alloc(uint32_t size, void*) {
    live += size;
    peak = std::max(peak, live);
    largest = std::max<uint64_t>(largest, size);
    ++blocks;
    return std::calloc(1, size);
  }
  static void release(void* p, uint32_t size, void*) {
    live -= size;
    std::free(p);
  }
  CountingAllocator() {
    live = peak = blocks = largest = 0;
    const RnetBlobAllocator a = {alloc, release, nullptr};
    rnet_session_set_blob_allocator(&a);
  }
  ~CountingAllocator() { rnet_session_set_blob_allocator(nullptr); }
};

TEST(RnetStateTransfer, LanSendChunksWithinTheWindowAndBurst) {
  HostWithRawGuest f(2, 2);
  const std::vector<uint8_t> blob = random_blob(1000000, 7);
  ASSERT_EQ(rnet_session_state_begin(f.host.s, 0, 9, blob.data(), uint32_t(blob.size())), 0);
  std::map<uint32_t, uint32_t> chunks;  // offset -> length
  uint32_t acked = 0, sent_end = 0;
  size_t begins = 0;
  for (int drive = 0; drive < 200 && acked < blob.size(); ++drive) {
    if (drive > 0) rnet_session_drive_sender(f.host.s);
    int this_drive = 0;
    for (const RnetDecoded& d : f.guest.drain()) {
      if (d.type == RNET_MSG_STATE_BEGIN) ++begins;
      if (d.type != RNET_MSG_STATE_CHUNK) continue;
      ++this_drive;
      ASSERT_EQ(0, std::memcmp(d.chunk, blob.data() + d.offset, d.chunk_length));
      chunks[d.offset] = d.chunk_length;
      sent_end = std::max(sent_end, d.offset + d.chunk_length);
    }
    EXPECT_LE(this_drive, 128);
    EXPECT_LE(sent_end - acked, 262144u) << "drive " << drive;
    // The guest acknowledges every other drive what it holds without gaps.
    if (drive % 2 == 1) {
      while (chunks.count(acked)) acked += chunks[acked];
      handle_ack(f.host.s, 1, f.host.s->sender.id, acked);
    }
  }
  EXPECT_EQ(begins, 1u);
  ASSERT_EQ(chunks.size(), 893u);
  EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](auto& c) { return c.second == 1120; }), 892);
  EXPECT_EQ(chunks.rbegin()->first, 892u * 1120u);
  EXPECT_EQ(chunks.rbegin()->second, 960u);
  ASSERT_EQ(acked, blob.size());

  // Complete: the host may take what it sent; input and admission wait
  // until it finishes.
  EXPECT_EQ(rnet_session_try_admit(f.host.s, 0), 0);
  EXPECT_EQ(f.host.reason(), RNET_ADMIT_STATE_XFER);
  int seat = -1;
  uint8_t kind = 99, tag = 0;
  const uint8_t* got = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(rnet_session_state_take_ready_from(f.host.s, &seat, &kind, &tag, &got, &size), 1);
  EXPECT_EQ(seat, 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(tag, 9);
  EXPECT_EQ(size, blob.size());
  EXPECT_EQ(0, std::memcmp(got, blob.data(), size));
  rnet_session_state_finish(f.host.s, 0);
  EXPECT_EQ(f.host.s->xfer_pending, 0u);
  EXPECT_EQ(rnet_session_state_take_ready(f.host.s, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(RnetStateTransfer, LanStallGoesBackToTheReceiversPrefixAndResendsBegin) {
  HostWithRawGuest f(2, 2);
  const std::vector<uint8_t> blob = random_blob(50000, 8);
  ASSERT_EQ(rnet_session_state_begin(f.host.s, 2, 0, blob.data(), uint32_t(blob.size())), 0);
  f.guest.drain();
  // Nothing acknowledged for 40 ms: STATE_BEGIN again and the chunks from 0.
  f.clock.now += 40;
  rnet_session_drive_sender(f.host.s);
  const auto again = f.guest.drain();
  EXPECT_EQ(of_type(again, RNET_MSG_STATE_BEGIN).size(), 1u);
  const auto chunks = of_type(again, RNET_MSG_STATE_CHUNK);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front().offset, 0u);
  // An odd acknowledgement is taken as the whole chunks below it.
  handle_ack(f.host.s, 1, f.host.s->sender.id, 3 * 1120 + 17);
  EXPECT_EQ(f.host.s->sender.acked[1], 3u * 1120u);
  f.clock.now += 40;
  rnet_session_drive_sender(f.host.s);
  const auto resent = of_type(f.guest.drain(), RNET_MSG_STATE_CHUNK);
  ASSERT_FALSE(resent.empty());
  EXPECT_EQ(resent.front().offset, 3u * 1120u);
}

// A STATE_ACK naming held chunks past the prefix, as a receiver missing
// `missing` (every chunk from acked's up to `last` held but those) sends it.
void handle_ack_held(RnetSession* s, uint8_t sender, uint32_t id, uint32_t acked, uint32_t last,
                     std::vector<uint32_t> missing) {
  uint8_t held[RNET_ACK_HELD_BYTES] = {};
  const uint32_t base = acked / RNET_CHUNK_MAX + 1;
  for (uint32_t c = base; c <= last && c - base < 8 * RNET_ACK_HELD_BYTES; ++c)
    if (std::find(missing.begin(), missing.end(), c) == missing.end()) held[(c - base) >> 3] |= uint8_t(1u << ((c - base) & 7));
  uint8_t buf[96];
  const int n = rnet_proto_encode_state_ack_ex(buf, sizeof buf, RNET_MAGIC, kSid, sender, id, acked, held);
  RnetDecoded ack = {};
  ASSERT_EQ(rnet_proto_decode(buf, n, RNET_MAGIC, &ack), 0);
  ASSERT_EQ(ack.held_valid, 1);
  rnet_session_handle_state(s, &ack);
}

std::vector<uint32_t> chunk_indexes(const std::vector<RnetDecoded>& got) {
  std::vector<uint32_t> out;
  for (const RnetDecoded& d : of_type(got, RNET_MSG_STATE_CHUNK)) out.push_back(d.offset / RNET_CHUNK_MAX);
  return out;
}

TEST(RnetStateTransfer, HeldChunksAfterAHoleAreNotSentAgain) {
  HostWithRawGuest f(2, 2);
  const std::vector<uint8_t> blob = random_blob(50000, 11);  // chunks 0..44
  ASSERT_EQ(rnet_session_state_begin(f.host.s, 2, 0, blob.data(), uint32_t(blob.size())), 0);
  ASSERT_EQ(chunk_indexes(f.guest.drain()).size(), 45u);
  const uint32_t id = f.host.s->sender.id;

  // Chunks 5 and 20 lost, everything after them held: exactly those two go
  // again, without waiting for the stall.
  handle_ack_held(f.host.s, 1, id, 5 * 1120, 44, {20});
  rnet_session_drive_sender(f.host.s);
  EXPECT_EQ(chunk_indexes(f.guest.drain()), (std::vector<uint32_t>{5, 20}));
  // Their new copies are in flight: nothing more until chunks sent after
  // them are reported.
  rnet_session_drive_sender(f.host.s);
  EXPECT_TRUE(chunk_indexes(f.guest.drain()).empty());

  // Chunk 20's copy lost again: the stall goes back to the prefix and sends
  // only what is missing.
  handle_ack_held(f.host.s, 1, id, 20 * 1120, 44, {});
  f.clock.now += 40;
  rnet_session_drive_sender(f.host.s);
  EXPECT_EQ(chunk_indexes(f.guest.drain()), (std::vector<uint32_t>{20}));

  // A bitmap naming chunks past the end, or an acknowledgement below what
  // the receiver said before, changes nothing it should not.
  handle_ack_held(f.host.s, 1, id, 20 * 1120, 400, {});
  handle_ack_held(f.host.s, 1, id, 2 * 1120, 44, {});
  EXPECT_EQ(f.host.s->sender.acked[1], 20u * 1120u);
  handle_ack(f.host.s, 1, id, uint32_t(blob.size()));
  EXPECT_EQ(f.host.s->sender.complete, 1u);
}

TEST(RnetStateTransfer, ReceiverAcknowledgementsNameTheHeldChunks) {
  GuestWithRawHost g(2, 1);
  const std::vector<uint8_t> blob = random_blob(20000, 12);  // chunks 0..17
  const uint32_t sum = rnet_proto_checksum(blob.data(), blob.size());
  g.send_raw(state_begin(0, 0, 7, uint32_t(blob.size()), sum));
  settle(g);
  for (uint32_t c : {0u, 1u, 3u, 4u, 9u, 17u})
    g.send_raw(state_chunk(0, 7, c * 1120, blob.data() + c * 1120, int(std::min<size_t>(1120, blob.size() - c * 1120))));
  settle(g);
  g.clock.now += 5;  // the acknowledgement the pacing held back goes out
  settle(g);
  const auto acks = of_type(g.host.drain(), RNET_MSG_STATE_ACK);
  ASSERT_FALSE(acks.empty());
  const RnetDecoded& a = acks.back();
  EXPECT_EQ(a.acked, 2u * 1120u);
  ASSERT_EQ(a.held_valid, 1);
  // Bit k is chunk 3 + k: 3, 4, 9 and 17 held.
  EXPECT_EQ(a.held[0], 0x43);
  EXPECT_EQ(a.held[1], 0x40);
  EXPECT_EQ(a.held[2], 0x00);
  for (int i = 3; i < int(RNET_ACK_HELD_BYTES); ++i) EXPECT_EQ(a.held[i], 0) << i;
  // The short form still decodes, without a bitmap.
  uint8_t buf[64];
  const int n = rnet_proto_encode_state_ack(buf, sizeof buf, RNET_MAGIC, kSid, 1, 7, 1120);
  RnetDecoded d = {};
  ASSERT_EQ(rnet_proto_decode(buf, n, RNET_MAGIC, &d), 0);
  EXPECT_EQ(d.acked, 1120u);
  EXPECT_EQ(d.held_valid, 0);
}

TEST(RnetStateTransfer, ReceiverPrefixBitmapCompletionAndRepeats) {
  GuestWithRawHost g(2, 1);
  const std::vector<uint8_t> blob = random_blob(3000, 9);
  const uint32_t sum = rnet_proto_checksum(blob.data(), blob.size());
  g.send_raw(state_begin(0, 3, 5, 3000, sum, 4));
  settle(g);
  EXPECT_EQ(acks_seen(g), std::vector<uint32_t>{0});
  EXPECT_EQ(rnet_session_state_inbound_mask(g.guest.s), 1u);
  EXPECT_EQ(rnet_session_state_busy(g.guest.s), 1);

  // The first chunk twice, an unaligned one and one of the wrong length:
  // the prefix stays at the first chunk.
  g.send_raw(state_chunk(0, 5, 0, blob.data(), 1120));
  g.send_raw(state_chunk(0, 5, 0, blob.data(), 1120));
  g.send_raw(state_chunk(0, 5, 1000, blob.data() + 1000, 1120));
  g.send_raw(state_chunk(0, 5, 2240, blob.data() + 2240, 700));
  g.send_raw(state_chunk(0, 5, 3360, blob.data(), 10));
  settle(g);
  EXPECT_EQ(stats(g.guest.s).xfer_done, 1120u);
  g.send_raw(state_chunk(0, 5, 2240, blob.data() + 2240, 760));
  settle(g);
  EXPECT_EQ(stats(g.guest.s).xfer_done, 1120u);
  EXPECT_EQ(stats(g.guest.s).xfer_checksum_passes, 0u);
  g.host.drain();
  g.send_raw(state_chunk(0, 5, 1120, blob.data() + 1120, 1120));
  settle(g);
  const auto acks = acks_seen(g);
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks.back(), 3000u);
  EXPECT_EQ(stats(g.guest.s).xfer_checksum_passes, 1u);

  int seat = -1;
  uint8_t kind = 0, tag = 0;
  const uint8_t* got = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(rnet_session_state_take_ready_from(g.guest.s, &seat, &kind, &tag, &got, &size), 1);
  EXPECT_EQ(seat, 0);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(tag, 4);
  ASSERT_EQ(size, 3000u);
  EXPECT_EQ(0, std::memcmp(got, blob.data(), size));
  rnet_session_state_finish(g.guest.s, 0);
  EXPECT_EQ(rnet_session_state_inbound_mask(g.guest.s), 0u);
  EXPECT_EQ(g.guest.s->xfer_pending, 0u);

  // The host starts the same transfer again: answered at once with the
  // whole size, nothing received anew. A different transfer under the same
  // id, or an older id, is ignored.
  g.send_raw(state_begin(0, 3, 5, 3000, sum, 4));
  g.send_raw(state_begin(0, 3, 5, 3000, sum ^ 1, 4));
  g.send_raw(state_begin(0, 3, 4, 3000, sum, 4));
  settle(g);
  EXPECT_EQ(acks_seen(g), std::vector<uint32_t>{3000});
  EXPECT_EQ(rnet_session_state_inbound_mask(g.guest.s), 0u);
  // Chunks of it get the full acknowledgement too, at most every 20 ms.
  g.send_raw(state_chunk(0, 5, 0, blob.data(), 1120));
  g.send_raw(state_chunk(0, 5, 0, blob.data(), 1120));
  settle(g);
  EXPECT_EQ(acks_seen(g), std::vector<uint32_t>{3000});
  g.clock.now += 20;
  g.send_raw(state_chunk(0, 5, 0, blob.data(), 1120));
  settle(g);
  EXPECT_EQ(acks_seen(g), std::vector<uint32_t>{3000});
}

// On LAN a receiver acknowledges at most every 4 ms; what the pacing held
// back goes out with the next pump once due, so the end of a burst is
// acknowledged without waiting for the sender's stall timeout.
TEST(RnetStateTransfer, LanAcknowledgementsArePacedButNeverHeldBack) {
  GuestWithRawHost g(2, 1);
  const std::vector<uint8_t> blob = random_blob(20 * 1120, 15);
  g.send_raw(state_begin(0, 0, 6, uint32_t(blob.size()), rnet_proto_checksum(blob.data(), blob.size())));
  settle(g, 1);
  g.host.drain();
  g.clock.now += 4;
  for (uint32_t i = 0; i < 10; ++i) g.send_raw(state_chunk(0, 6, i * 1120, blob.data() + i * 1120, 1120));
  rnet_session_pump(g.guest.s);  // one burst read in the same millisecond
  std::vector<uint32_t> acks = acks_seen(g);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_LT(acks[0], 10u * 1120u);
  g.clock.now += 3;
  rnet_session_pump(g.guest.s);
  EXPECT_TRUE(acks_seen(g).empty());
  g.clock.now += 1;
  rnet_session_pump(g.guest.s);
  EXPECT_EQ(acks_seen(g), std::vector<uint32_t>{10u * 1120u});
  g.clock.now += 10;
  rnet_session_pump(g.guest.s);
  EXPECT_TRUE(acks_seen(g).empty());  // nothing new: nothing owed
}

// A sender that lies or floods: nothing beyond the announced size is held,
// nothing is taken, and a blob is hashed once per full pass of its chunks.
TEST(RnetStateTransfer, BadSendersCostAtMostTheAnnouncedBufferAndOneHashPerPass) {
  CountingAllocator counting;
  struct Case {
    const char* name;
    std::function<void(GuestWithRawHost&)> play;
    uint64_t max_alloc;
    uint32_t max_hashes;
  };
  const std::vector<uint8_t> blob = random_blob(5000, 10);
  const uint32_t sum = rnet_proto_checksum(blob.data(), blob.size());
  const Case cases[] = {
      {"size 0", [](GuestWithRawHost& g) { g.send_raw(state_begin_size(0, 3, 0)); }, 0, 0},
      {"size past 8 MiB", [](GuestWithRawHost& g) { g.send_raw(state_begin_size(0, 3, 8388609)); }, 0, 0},
      {"transfer id 0", [&](GuestWithRawHost& g) { g.send_raw(state_begin(0, 0, 0, 5000, sum)); }, 0, 0},
      {"kind 5 to a guest", [&](GuestWithRawHost& g) { g.send_raw(state_begin(0, 5, 3, 5000, sum)); }, 0, 0},
      {"kind 7", [&](GuestWithRawHost& g) { g.send_raw(state_begin(0, 7, 3, 5000, sum)); }, 0, 0},
      {"a guest sending a host kind", [&](GuestWithRawHost& g) { g.send_raw(state_begin(2, 0, 3, 5000, sum)); }, 0, 0},
      {"chunks past the size or off the grid",
       [&](GuestWithRawHost& g) {
         g.send_raw(state_begin(0, 0, 3, 5000, sum));
         g.send_raw(state_chunk(0, 3, 5040, blob.data(), 1120));
         g.send_raw(state_chunk(0, 3, 4480, blob.data(), 1120));
         g.send_raw(state_chunk(0, 3, 1, blob.data(), 1120));
         g.send_raw(state_chunk(0, 3, 0, blob.data(), 1119));
         g.send_raw(state_chunk(0, 4, 0, blob.data(), 1120));
       },
       5000, 0},
      {"announced checksum not of its bytes",
       [&](GuestWithRawHost& g) {
         g.send_raw(state_begin(0, 0, 3, 5000, sum ^ 0x5A));
         for (int pass = 0; pass < 3; ++pass) {
           send_all_chunks(g, 3, blob, 2);  // every chunk twice in a pass
           settle(g);
         }
       },
       5000, 3},
      {"10,000 forged chunks",
       [&](GuestWithRawHost& g) {
         g.send_raw(state_begin(0, 0, 3, 5000, sum));
         std::mt19937 rng(11);
         for (int i = 0; i < 10000; ++i) {
           const uint32_t off = rng() % 2 ? (rng() % 6) * 1120 : rng() % 9000;
           const int len = 1 + int(rng() % 1120);
           const uint32_t id = rng() % 4 ? 3 : rng();
           const uint8_t sender = uint8_t(rng() % 3);
           if (off % 1120 == 0 && off < 5000 && uint32_t(len) == std::min<uint32_t>(1120, 5000 - off)) continue;
           g.send_raw(state_chunk(sender, id, off, blob.data(), len));
           if (i % 200 == 0) settle(g, 1);
         }
         settle(g);
       },
       5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator::peak = CountingAllocator::largest = 0;
    {
      GuestWithRawHost g(3, 1);
      c.play(g);
      settle(g);
      EXPECT_LE(CountingAllocator::peak, c.max_alloc);
      EXPECT_LE(stats(g.guest.s).xfer_checksum_passes, c.max_hashes);
      EXPECT_EQ(rnet_session_state_take_ready(g.guest.s, nullptr, nullptr, nullptr, nullptr), 0);
      EXPECT_FALSE(g.guest.s->receivers[0].complete);
      if (c.max_hashes) {
        EXPECT_EQ(stats(g.guest.s).xfer_checksum_passes, c.max_hashes);
        // The sender is never told the bad blob is whole.
        for (uint32_t a : acks_seen(g)) EXPECT_LT(a, 5000u);
      }
    }
    EXPECT_EQ(CountingAllocator::live, 0u);
  }
}

TEST(RnetStateTransfer, WhoMaySendWhichKind) {
  Clock clock;
  MemNode host(&clock, 3, 0), g1(&clock, 3, 1), g2(&clock, 3, 2);
  const std::vector<uint8_t> blob = random_blob(4000, 12);
  EXPECT_EQ(rnet_session_state_begin(host.s(), 5, 0, blob.data(), 4000), -1);
  EXPECT_EQ(rnet_session_state_begin(g1.s(), 0, 0, blob.data(), 4000), -1);
  EXPECT_EQ(rnet_session_state_begin(host.s(), 7, 0, blob.data(), 4000), -1);
  EXPECT_EQ(rnet_session_state_begin(host.s(), 0, 0, blob.data(), 0), -1);
  EXPECT_EQ(rnet_session_state_begin(host.s(), 0, 0, blob.data(), RNET_STATE_SIZE_MAX + 1), -1);
  // A guest's kind 5 goes to the host alone, with a marked id; the other
  // guest, which sees it relayed, ignores it.
  ASSERT_EQ(rnet_session_state_begin(g1.s(), 5, 6, blob.data(), 4000), 0);
  EXPECT_EQ(g1.s()->sender.receivers, 1u);
  EXPECT_EQ(g1.s()->sender.id, 0x40000001u);
  EXPECT_EQ(rnet_session_state_begin(g1.s(), 5, 6, blob.data(), 4000), -1);  // one at a time
  exchange({&host, &g1, &g2}, 40);
  EXPECT_EQ(rnet_session_state_inbound_mask(g2.s()), 0u);
  int seat = -1;
  uint8_t kind = 0, tag = 0;
  const uint8_t* got = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(rnet_session_state_take_ready_from(host.s(), &seat, &kind, &tag, &got, &size), 1);
  EXPECT_EQ(seat, 1);
  EXPECT_EQ(kind, 5);
  ASSERT_EQ(size, 4000u);
  EXPECT_EQ(0, std::memcmp(got, blob.data(), size));
  ASSERT_EQ(rnet_session_state_take_ready_from(g1.s(), &seat, &kind, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(seat, 1);
  rnet_session_state_finish_from(host.s(), -1, 0);
  rnet_session_state_finish_from(g1.s(), 1, 0);
  EXPECT_EQ(host.s()->xfer_pending, 0u);
  EXPECT_EQ(g1.s()->xfer_pending, 0u);

  // The host's kinds reach both guests; with a peer-seat filter only that
  // seat is a receiver.
  rnet_session_set_rb_peer_slot(host.s(), 2);
  ASSERT_EQ(rnet_session_state_begin(host.s(), 1, 0, blob.data(), 4000), 0);
  EXPECT_EQ(host.s()->sender.receivers, 0b100u);
  exchange({&host, &g1, &g2}, 40);
  EXPECT_EQ(rnet_session_state_take_ready_from(g2.s(), &seat, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(seat, 0);
}

TEST(RnetStateTransfer, DroppingTheLastMissingReceiverCompletesTheSend) {
  Clock clock;
  MemNode host(&clock, 3, 0);
  const std::vector<uint8_t> blob = random_blob(2000, 13);
  ASSERT_EQ(rnet_session_state_begin(host.s(), 0, 0, blob.data(), 2000), 0);
  host.link.put(state_ack(1, host.s()->sender.id, 2000));
  rnet_session_pump(host.s());
  EXPECT_EQ(rnet_session_state_pending_receivers(host.s()), 0b100u);
  EXPECT_EQ(host.s()->sender.complete, 0u);
  EXPECT_EQ(rnet_session_state_drop_peer(host.s(), 2), 1);
  EXPECT_EQ(host.s()->sender.complete, 1u);
  EXPECT_EQ(rnet_session_state_drop_peer(host.s(), 2), 0);
  uint32_t acked = 0, size = 0;
  EXPECT_EQ(rnet_session_state_progress(host.s(), 1, &acked, &size), 1);
  EXPECT_EQ(acked, 2000u);
  EXPECT_EQ(rnet_session_state_progress(host.s(), 2, &acked, &size), 0);
}

TEST(RnetStateTransfer, IceWindowStartsSmallHalvesOnStallsGrowsAndIsLearned) {
  Clock clock;
  MemNode host(&clock, 2, 0);
  const std::vector<uint8_t> blob = random_blob(400000, 14);
  RnetXferSender& x = host.s()->sender;
  ASSERT_EQ(rnet_session_state_begin(host.s(), 0, 0, blob.data(), 400000), 0);
  EXPECT_EQ(x.window, 32768u);
  EXPECT_EQ(x.burst, 16u);
  EXPECT_EQ(x.timeout_ms, 80u);
  EXPECT_EQ(of_type(host.link.take_sent(), RNET_MSG_STATE_CHUNK).size(), 16u);

  struct Step {
    uint32_t window, burst, timeout;
  };
  const Step stalls[] = {{16384, 8, 100}, {8192, 4, 120}, {8192, 4, 140}, {8192, 4, 160}, {8192, 4, 180}, {8192, 4, 180}};
  for (const Step& st : stalls) {
    clock.now += x.timeout_ms;
    rnet_session_drive_sender(host.s());
    EXPECT_EQ(x.window, st.window);
    EXPECT_EQ(x.burst, st.burst);
    EXPECT_EQ(x.timeout_ms, st.timeout);
  }
  // Each acknowledgement that raises the slowest receiver grows the window.
  uint32_t acked = 0;
  for (int i = 0; i < 10; ++i) {
    acked += 1120;
    handle_ack(host.s(), 1, x.id, acked);
  }
  EXPECT_EQ(x.window, 8192u + 10 * 8192u);
  EXPECT_EQ(x.burst, 24u);
  EXPECT_EQ(x.timeout_ms, 130u);
  handle_ack(host.s(), 1, x.id, 400000);
  EXPECT_EQ(x.complete, 1u);
  const uint32_t learned_window = x.window, learned_burst = x.burst;
  rnet_session_state_finish(host.s(), 0);

  // The next transfer starts from what this one ended with.
  ASSERT_EQ(rnet_session_state_begin(host.s(), 0, 0, blob.data(), 400000), 0);
  EXPECT_EQ(x.window, learned_window);
  EXPECT_EQ(x.burst, learned_burst);
  EXPECT_EQ(x.timeout_ms, 80u);
}

TEST(RnetStateTransfer, TransferIdsCompareAcrossTheirWrap) {
  struct Case {
    uint32_t id, last;
    int expected;
  };
  const uint32_t m = 0x40000000u;  // a guest's marked ids
  const Case cases[] = {
      {5, 5, 0},
      {6, 5, 1},
      {4, 5, -1},
      {0x1FFFFFFFu + 5, 5, 1},  // just under half of 2^30 ahead
      {0x20000000u + 5, 5, -1},
      {3, 0x3FFFFFFEu, 1},  // across the 2^30 wrap
      {m | 0x000001u, m | 0xFFFFFFu, 1},  // across the 2^24 wrap
      {m | 0x7FFFFFu, m | 0x000000u, 1},
      {m | 0x800000u, m | 0x000000u, -1},
      {m | 0x000005u, m | 0x000005u, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rnet_xfer_id_compare(c.id, c.last), c.expected) << std::hex << c.id << " after " << c.last;
  }
}

TEST(RnetStateProbe, AskReplyHoldAndDone) {
  Clock clock;
  MemNode host(&clock, 2, 0), guest(&clock, 2, 1);
  EXPECT_EQ(rnet_session_state_probe(guest.s(), 2, 1, 5000, 9), -1);  // guests do not ask
  EXPECT_EQ(rnet_session_state_probe(host.s(), 5, 1, 5000, 9), -1);
  ASSERT_EQ(rnet_session_state_probe(host.s(), 2, 1, 5000, 9), 0);
  EXPECT_EQ(host.s()->xfer_pending, 1u);
  EXPECT_EQ(rnet_session_state_probe(host.s(), 2, 1, 5000, 9), -1);  // still waiting for replies
  auto probes = of_type(host.link.take_sent(), RNET_MSG_STATE_PROBE);
  ASSERT_EQ(probes.size(), 1u);
  clock.now += 8;
  rnet_session_pump(host.s());
  EXPECT_EQ(of_type(host.link.take_sent(), RNET_MSG_STATE_PROBE).size(), 1u);  // resent every 8 ms

  // Two copies of the probe: one answer waits.
  for (int i = 0; i < 2; ++i) {
    guest.link.put([&](uint8_t* b, int c) {
      return rnet_proto_encode_state_probe_ex(b, c, RNET_MAGIC, kSid, 0, 2, 1, 5000, 9, 0);
    });
  }
  rnet_session_pump(guest.s());
  uint8_t kind = 0, tag = 0;
  uint32_t size = 0, value = 0;
  ASSERT_EQ(rnet_session_state_probe_pending(guest.s(), &kind, &tag, &size, &value), 1);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(guest.s()->xfer_pending, 1u);
  EXPECT_EQ(rnet_session_state_busy(guest.s()), 1);
  guest.link.take_sent();
  ASSERT_EQ(rnet_session_state_probe_reply(guest.s(), 1), 0);
  EXPECT_EQ(rnet_session_state_probe_pending(guest.s(), nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rnet_session_state_probe_reply(guest.s(), 1), -1);
  const auto replies = of_type(guest.link.take_sent(), RNET_MSG_STATE_PROBE_REPLY);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].probe_arg, 1);
  // The probe again (the reply was lost): the reply again, no new answer.
  guest.link.put([&](uint8_t* b, int c) {
    return rnet_proto_encode_state_probe_ex(b, c, RNET_MAGIC, kSid, 0, 2, 1, 5000, 9, 0);
  });
  rnet_session_pump(guest.s());
  EXPECT_EQ(of_type(guest.link.take_sent(), RNET_MSG_STATE_PROBE_REPLY).size(), 1u);
  EXPECT_EQ(rnet_session_state_probe_pending(guest.s(), nullptr, nullptr, nullptr, nullptr), 0);
  // Held: the accepting reply repeats every 50 ms until DONE.
  clock.now += 50;
  rnet_session_pump(guest.s());
  EXPECT_EQ(of_type(guest.link.take_sent(), RNET_MSG_STATE_PROBE_REPLY).size(), 1u);

  host.link.put([&](uint8_t* b, int c) {
    return rnet_proto_encode_state_probe_reply(b, c, RNET_MAGIC, kSid, 1, 2, 1, 1, 5000, 9);
  });
  rnet_session_pump(host.s());
  int all = 0;
  ASSERT_EQ(rnet_session_state_probe_take_reply(host.s(), &all), 1);
  EXPECT_EQ(all, 1);
  int accepted = 0;
  EXPECT_EQ(rnet_session_state_probe_take_reply_from(host.s(), 1, &accepted), 1);
  EXPECT_EQ(accepted, 1);
  host.link.take_sent();
  rnet_session_state_probe_finish(host.s());
  EXPECT_EQ(host.s()->xfer_pending, 0u);
  const auto done = of_type(host.link.take_sent(), RNET_MSG_STATE_PROBE_DONE);
  ASSERT_EQ(done.size(), 1u);
  // A guest that missed the DONE and still accepts gets it again.
  host.link.put([&](uint8_t* b, int c) {
    return rnet_proto_encode_state_probe_reply(b, c, RNET_MAGIC, kSid, 1, 2, 1, 1, 5000, 9);
  });
  rnet_session_pump(host.s());
  EXPECT_EQ(of_type(host.link.take_sent(), RNET_MSG_STATE_PROBE_DONE).size(), 1u);

  guest.link.put([&](uint8_t* b, int c) {
    return rnet_proto_encode_state_probe_done(b, c, RNET_MAGIC, kSid, 0, 2, 1, 5000, 9);
  });
  rnet_session_pump(guest.s());
  EXPECT_EQ(guest.s()->xfer_pending, 0u);
  EXPECT_EQ(rnet_session_state_busy(guest.s()), 0);
}

TEST(RnetStateProbe, AnswersThatEndTheProbeAtOnce) {
  struct Case {
    uint8_t kind;
    uint32_t size;
    int accept;
  };
  // Kinds 1 and 4 need no transfer after an acceptance; a probe without a
  // size or a refusal holds nothing either.
  const Case cases[] = {{1, 100, 1}, {4, 100, 1}, {2, 0, 1}, {2, 100, 0}, {4, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind) * 1000 + int(c.size) + c.accept);
    Clock clock;
    MemNode guest(&clock, 2, 1);
    guest.link.put([&](uint8_t* b, int cap) {
      return rnet_proto_encode_state_probe(b, cap, RNET_MAGIC, kSid, 0, c.kind, 0, c.size, 1);
    });
    rnet_session_pump(guest.s());
    EXPECT_EQ(guest.s()->xfer_pending, c.size > 0 ? 1u : 0u);
    ASSERT_EQ(rnet_session_state_probe_reply(guest.s(), c.accept), 0);
    EXPECT_EQ(guest.s()->xfer_pending, 0u);
    EXPECT_EQ(guest.s()->probe.hold, 0u);
    EXPECT_EQ(rnet_session_state_busy(guest.s()), 0);
  }
}

}  // namespace
