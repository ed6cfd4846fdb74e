// The session's queued channels over an in-memory link: the rollback-control
// queues with their key, capacity and epoch rules, the seal rows' packing
// both ways, the serial-link queue and the mod set slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/session_node.h"

namespace {

using namespace rnet_test;

// A datagram of a rollback-control type tagged with `epoch`.
Encoder tagged(const Encoder& enc, uint16_t epoch) {
  return [=](uint8_t* b, int c) {
    const int n = enc(b, c);
    return n < 0 ? n : rnet_proto_tag_rb_epoch(b, n, c, epoch);
  };
}
Encoder rb_sync(uint8_t sender, uint32_t a, uint8_t kind = 4) {
  return [=](uint8_t* b, int c) {
    // The tests tell entries apart by `a`; the other words are fixed, so two calls with the same
    // sender, `a` and kind give identical datagrams.
    return rnet_proto_encode_rb_sync(b, c, RNET_MAGIC, kSid, sender, a, 2, 3, 4, 1, kind, 0);
  };
}
Encoder rb_resolved(uint8_t sender, uint32_t tick) {
  return [=](uint8_t* b, int c) { return rnet_proto_encode_rb_resolved(b, c, RNET_MAGIC, kSid, sender, tick); };
}
Encoder rb_post(uint8_t sender, uint32_t epoch_id, uint32_t tip, uint32_t bv) {
  return [=](uint8_t* b, int c) { return rnet_proto_encode_rb_post(b, c, RNET_MAGIC, kSid, sender, epoch_id, tip, bv, 0, 1); };
}
Encoder rb_commit(uint8_t sender, uint32_t tick) {
  return [=](uint8_t* b, int c) { return rnet_proto_encode_rb_frame_commit(b, c, RNET_MAGIC, kSid, sender, tick, tick * 3); };
}
Encoder rb_baseline(uint8_t sender, uint32_t epoch_id, uint32_t bv, uint32_t cv) {
  return [=](uint8_t* b, int c) {
    return rnet_proto_encode_rb_baseline(b, c, RNET_MAGIC, kSid, sender, epoch_id, bv, cv, 1, 7, 8);
  };
}

// Members initialise in order of declaration and `node` is handed the address of `clock`, so
// `clock` has to stay first. The node's own id is 0, so sender 1 stands for a peer.
struct Running {
  Clock clock;
  MemNode node{&clock, 2, 0};
  RnetSession* s() { return node.s(); }
  // Pumps after each put, so the queues see the datagrams one by one in call order. The default
  // epoch 0 is the one a session has before any hard resync.
  void deliver(const Encoder& enc, uint16_t epoch = 0) {
    node.link.put(tagged(enc, epoch));
    rnet_session_pump(s());
  }
};

TEST(RnetRbChannel, QueueKeysAndCapacities) {
  {
    SCOPED_TRACE("the same RB_SYNC twice is queued once; another epoch tag never");
    Running r;
    r.deliver(rb_sync(1, 77));
    r.deliver(rb_sync(1, 77));
    r.deliver(rb_sync(1, 78), 3);
    r.node.link.put(rb_sync(1, 79));  // untagged reads as epoch 0: queued
    rnet_session_pump(r.s());
    r.deliver(rb_sync(0, 80));  // from our own wire id
    uint32_t a = 0;
    uint8_t seat = 0, kind = 0;
    // Of the five datagrams two must be left, 77 and then 79. Out pointers may be null for fields
    // the caller does not want.
    ASSERT_EQ(rnet_session_take_rb_sync(r.s(), &a, nullptr, nullptr, nullptr, &seat, &kind, nullptr), 1);
    EXPECT_EQ(a, 77u);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(rnet_session_rb_last_take_from(r.s()), 1);
    ASSERT_EQ(rnet_session_take_rb_sync(r.s(), &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(a, 79u);
    EXPECT_EQ(rnet_session_take_rb_sync(r.s(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  {
    SCOPED_TRACE("RB_RESOLVED: one entry per sender, raised only; a full queue drops and logs");
    Running r;
    r.deliver(rb_resolved(1, 100));
    r.deliver(rb_resolved(1, 90));
    uint32_t tick = 0;
    // Senders 2 to 32 add 31 entries to sender 1's, which fills the 32 places exactly.
    for (uint8_t sender = 2; sender <= 32; ++sender) r.deliver(rb_resolved(sender, 5));
    EXPECT_EQ(r.s()->q_resolved.count, 32u);
    testing::internal::CaptureStderr();
    r.deliver(rb_resolved(33, 5));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("vantro_net: RB_RESOLVED dropped -- episode-control queue full (32 entries, 1 dropped this session)"),
              std::string::npos)
        << log;
    testing::internal::CaptureStderr();
    // Senders 35 to 97 are 63 more drops, which makes 64 with the one above. The log has a line
    // for the 1st and the 64th drop but none for the 63rd, so a flood does not print one per
    // datagram.
    for (int i = 2; i <= 64; ++i) r.deliver(rb_resolved(uint8_t(33 + i), 5));
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(r.s()), 64u);
    EXPECT_NE(log.find("(32 entries, 64 dropped this session)"), std::string::npos) << log;
    EXPECT_EQ(log.find("63 dropped"), std::string::npos);
    ASSERT_EQ(rnet_session_take_rb_resolved(r.s(), &tick), 1);
    EXPECT_EQ(tick, 100u);
    r.deliver(rb_resolved(1, 100));
    r.deliver(rb_resolved(1, 120));
    // The take above freed one place, so sender 1 fits again behind senders 2 to 32. The loop
    // passes over those and stops at sender 1, whose tick must by then be 120. If sender 1 never
    // came out, the check below would fail.
    while (rnet_session_take_rb_resolved(r.s(), &tick) && rnet_session_rb_last_take_from(r.s()) != 1) {
    }
    EXPECT_EQ(tick, 120u);
  }
  {
    SCOPED_TRACE("RB_POST: a full queue of epoch 5 loses its head to epoch 6; a key updates in place");
    Running r;
    // Tips 1000 to 1031 fill the queue, so both posts after the loop meet a full one: a known key
    // needs no new place and is not counted as a drop, an unknown key is.
    for (uint32_t i = 0; i < 32; ++i) r.deliver(rb_post(1, 5, 1000 + i, i));
    r.deliver(rb_post(1, 5, 1000, 555));  // same sender, epoch and tip: replaced
    r.deliver(rb_post(2, 5, 2000, 0));    // a new entry of the same epoch: dropped
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(r.s()), 1u);
    r.deliver(rb_post(1, 6, 3000, 0));
    EXPECT_EQ(r.s()->q_post.count, 32u);
    uint32_t epoch = 0, tip = 0, b = 0;
    ASSERT_EQ(rnet_session_take_rb_post(r.s(), &epoch, &tip, &b, nullptr, nullptr), 1);
    EXPECT_EQ(tip, 1001u);  // 1000 went to make room
    uint32_t last_tip = 0;
    // Drains the queue to its end. `epoch` and `last_tip` are read after the take that returned 0,
    // so this relies on an empty take leaving them as the last entry set them.
    while (rnet_session_take_rb_post(r.s(), &epoch, &last_tip, nullptr, nullptr, nullptr)) {
    }
    EXPECT_EQ(epoch, 6u);
    EXPECT_EQ(last_tip, 3000u);
  }
  {
    SCOPED_TRACE("RB_BASELINE: same sender, epoch and B replace the rest");
    Running r;
    r.deliver(rb_baseline(1, 4, 10, 1));
    r.deliver(rb_baseline(1, 4, 10, 2));
    r.deliver(rb_baseline(1, 4, 11, 3));
    uint32_t c = 0, ready = 0;
    ASSERT_EQ(rnet_session_take_rb_baseline(r.s(), nullptr, nullptr, &c, &ready, nullptr, nullptr), 1);
    EXPECT_EQ(c, 2u);
    EXPECT_EQ(ready, 1u);
    ASSERT_EQ(rnet_session_take_rb_baseline(r.s(), nullptr, nullptr, &c, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(c, 3u);
  }
  {
    SCOPED_TRACE("RB_FRAME_COMMIT: the 257th overwrites the oldest, uncounted");
    Running r;
    // Ticks 0 to 256 are one more than the queue holds, so tick 0 goes and 1 is the oldest left,
    // with 1 * 3 as its value. RB_RESOLVED turns the newcomer away instead and counts it.
    for (uint32_t t = 0; t < 257; ++t) r.deliver(rb_commit(1, t));
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(r.s()), 0u);
    uint32_t tick = 0, value = 0;
    ASSERT_EQ(rnet_session_take_rb_frame_commit(r.s(), &tick, &value), 1);
    EXPECT_EQ(tick, 1u);
    EXPECT_EQ(value, 3u);
  }
  {
    SCOPED_TRACE("the peer-seat filter keeps RB_SYNC of other seats out; a hard resync empties the queues");
    Clock clock;
    MemNode node(&clock, 3, 0);
    rnet_session_set_rb_peer_slot(node.s(), 2);
    node.link.put(rb_sync(1, 1));
    node.link.put(rb_sync(2, 2));
    node.link.put(rb_commit(1, 9));
    rnet_session_pump(node.s());
    EXPECT_EQ(node.s()->q_sync.count, 1u);
    EXPECT_EQ(node.s()->q_commit.count, 1u);
    // This take sets the last sender to 1, so the -1 further down shows that the resync cleared
    // it. The commit came from seat 1, which the filter holds back for RB_SYNC only.
    ASSERT_EQ(rnet_session_take_rb_frame_commit(node.s(), nullptr, nullptr), 1);
    EXPECT_EQ(rnet_session_rb_last_take_from(node.s()), 1);
    rnet_session_hard_resync(node.s());
    EXPECT_EQ(node.s()->q_sync.count, 0u);
    EXPECT_EQ(rnet_session_rb_last_take_from(node.s()), -1);
    // The old stream's epoch is dropped from now on.
    node.link.put(tagged(rb_sync(2, 3), 0));
    // One hard resync moves the session from epoch 0 to 1, so this one gets in.
    node.link.put(tagged(rb_sync(2, 4), 1));
    rnet_session_pump(node.s());
    uint32_t a = 0;
    ASSERT_EQ(rnet_session_take_rb_sync(node.s(), &a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(a, 4u);
  }
}

TEST(RnetRbChannel, SendsAreTaggedAndSealRowsTravelBothWays) {
  Clock clock;
  MemNode host(&clock, 2, 0), guest(&clock, 2, 1);
  RnetInputRow rows[3] = {};
  for (int i = 0; i < 3; ++i) {
    rows[i].tick = 999;  // the wire carries the index, not this
    rows[i].buttons = uint16_t(0xFF00 | i);
    rows[i].stick_x = int8_t(-5 - i);
    rows[i].stick_y = 7;
    rows[i].predicted = uint8_t(i == 1);
    rows[i].present = 1;
    rows[i].pad_type = 1;
    rows[i].aux0 = 0x80;
    rows[i].aux1 = uint8_t(0x10 + i);
  }
  // Null rows with a count of 3 are refused, and the six datagrams counted below show that the
  // refused call sent nothing.
  EXPECT_EQ(rnet_session_send_rb_seal_rows(host.s(), 9, 30, 50, 0, 40, nullptr, 3), -1);
  ASSERT_EQ(rnet_session_send_rb_seal_rows(host.s(), 9, 30, 50, 0, 40, rows, 3), 0);
  ASSERT_EQ(rnet_session_send_rb_sync(host.s(), 0x4B454C56u, 1, 2, 3, 0, 4, 1), 0);
  ASSERT_EQ(rnet_session_send_rb_baseline(host.s(), 9, 1, 2, 1, 3, 4), 0);
  ASSERT_EQ(rnet_session_send_rb_post(host.s(), 9, 60, 1, 2, 1), 0);
  ASSERT_EQ(rnet_session_send_rb_frame_commit(host.s(), 61, 5), 0);
  ASSERT_EQ(rnet_session_send_rb_resolved(host.s(), 62), 0);
  const auto sent = host.link.sent;
  ASSERT_EQ(sent.size(), 6u);
  // The wire row is b0 b1 b2 b3 b6 b4 b5 b7 b8 of the row after its tick.
  const uint8_t* w = sent[0].data() + 30;
  // Row 0 on the wire: buttons 0xFF00 low byte first, sticks -5 and 7, then pad type 1 ahead of
  // predicted 0 and present 1, then the two aux bytes. Packing and unpacking must agree on this
  // order.
  const uint8_t want[9] = {0x00, 0xFF, uint8_t(-5), 7, 1, 0, 1, 0x80, 0x10};
  EXPECT_EQ(0, std::memcmp(w, want, 9));
  // Each carries the two-byte epoch tag after its fixed payload.
  const size_t tagged_lengths[6] = {34 + 27 + 2, 36, 42, 34, 26, 22};
  for (size_t i = 0; i < sent.size(); ++i) {
    RnetDecoded dec;
    ASSERT_EQ(rnet_proto_decode(sent[i].data(), int(sent[i].size()), RNET_MAGIC, &dec), 0);
    // An untagged datagram also reads as epoch 0, so it is the length that proves the tag is
    // there. For the seal rows, 34 fixed bytes, three rows of 9 and the 2-byte tag make 63.
    EXPECT_EQ(dec.epoch, 0);
    EXPECT_EQ(sent[i].size(), tagged_lengths[i]) << i;
  }
  // Both ends have to resync, or the guest would drop the rows as another epoch's. They now travel
  // under epoch 1, so the tag matters here.
  rnet_session_hard_resync(host.s());
  rnet_session_hard_resync(guest.s());
  host.link.sent.clear();
  ASSERT_EQ(rnet_session_send_rb_seal_rows(host.s(), 9, 30, 50, 0, 40, rows, 3), 0);
  for (const auto& d : host.link.sent) guest.link.inbox.push_back(d);
  host.link.sent.clear();
  rnet_session_pump(guest.s());
  RnetInputRow got[24];
  uint32_t epoch = 0, base = 0, target = 0, first = 0;
  uint8_t seat = 9;
  uint16_t count = 0;
  ASSERT_EQ(rnet_session_take_rb_seal_rows(guest.s(), &epoch, &base, &target, &seat, &first, got, &count), 1);
  EXPECT_EQ(epoch, 9u);
  EXPECT_EQ(base, 30u);
  EXPECT_EQ(target, 50u);
  EXPECT_EQ(seat, 0);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) {
    // The whole struct is compared, so a field lost or swapped on the way would show. Just the
    // tick is replaced, by the first tick 40 plus the index.
    RnetInputRow expect = rows[i];
    expect.tick = 40u + uint32_t(i);
    EXPECT_EQ(0, std::memcmp(&got[i], &expect, sizeof expect)) << i;
  }
  EXPECT_EQ(rnet_session_rb_last_take_from(guest.s()), 0);

  // Nothing goes out before the match runs.
  Node idle(&clock, 2, 0, 2);
  EXPECT_EQ(rnet_session_send_rb_resolved(idle.s, 1), -1);
  EXPECT_EQ(rnet_session_send_modset(idle.s, "x"), -1);
  EXPECT_EQ(rnet_session_send_sio_multi_xfer(idle.s, 1, 2, 3, 4), -1);
}

TEST(RnetSideChannels, SerialLinkAndModSets) {
  Clock clock;
  MemNode host(&clock, 4, 0), g1(&clock, 4, 1), g3(&clock, 4, 3);
  ASSERT_EQ(rnet_session_send_sio_multi_xfer(g1.s(), 7, 0xDEADBEEFu, 0x1234, 0x5678), 0);
  // One call puts two copies on the link. The receiving queue does not merge them, so the host
  // polls the same transfer twice below.
  EXPECT_EQ(g1.link.sent.size(), 2u);
  const std::string text40(40, 'm');
  ASSERT_EQ(rnet_session_send_modset(host.s(), text40.c_str()), 0);
  ASSERT_EQ(rnet_session_send_modset_ack(g3.s(), 3, "three"), 0);
  ASSERT_EQ(rnet_session_send_modset_ack(g1.s(), 1, "one"), 0);
  const std::vector<uint8_t> modset = host.link.sent.at(0);
  std::vector<std::vector<uint8_t>> all;
  // Pooling goes node by node, so g1's ack arrives ahead of g3's although g3 sent first. The host
  // then takes seat 1 before seat 3.
  for (MemNode* n : {&g1, &g3, &host}) {
    for (const auto& d : n->link.sent) all.push_back(d);
    n->link.sent.clear();
  }
  for (const auto& d : all) {
    host.link.inbox.push_back(d);
    g3.link.inbox.push_back(d);
  }
  rnet_session_pump(host.s());
  rnet_session_pump(g3.s());

  uint8_t a = 0;
  uint32_t b = 0;
  uint16_t c = 0, d = 0;
  for (int copy = 0; copy < 2; ++copy) {
    ASSERT_EQ(rnet_session_poll_sio_multi_xfer(host.s(), &a, &b, &c, &d), 1) << copy;
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 0xDEADBEEFu);
    EXPECT_EQ(c, 0x1234);
    EXPECT_EQ(d, 0x5678);
  }
  EXPECT_EQ(rnet_session_poll_sio_multi_xfer(host.s(), nullptr, nullptr, nullptr, nullptr), 0);

  char buf[64];
  EXPECT_EQ(rnet_session_take_modset(g3.s(), buf, 40), 0);  // no room for the terminator: gone
  EXPECT_EQ(rnet_session_take_modset(g3.s(), buf, 41), 0);
  // The take with 40 bytes used up the slot, so the one with 41 found nothing. The same datagram
  // fills the slot again, and 41 bytes are just enough for 40 characters and the NUL.
  g3.link.inbox.push_back(modset);
  rnet_session_pump(g3.s());
  ASSERT_EQ(rnet_session_take_modset(g3.s(), buf, 41), 1);
  EXPECT_EQ(std::string(buf), text40);

  uint8_t status = 0;
  ASSERT_EQ(rnet_session_take_modset_ack(host.s(), &status, buf, sizeof buf), 1);
  EXPECT_EQ(status, 1);
  EXPECT_STREQ(buf, "one");
  EXPECT_EQ(rnet_session_rb_last_take_from(host.s()), 1);
  // An ack's text is cut to fit, "three" to "thr" plus the NUL in 4 bytes, and the take still
  // succeeds, whereas a mod set that does not fit is refused.
  ASSERT_EQ(rnet_session_take_modset_ack(host.s(), &status, buf, 4), 1);
  EXPECT_EQ(status, 3);
  EXPECT_STREQ(buf, "thr");
  EXPECT_EQ(rnet_session_rb_last_take_from(host.s()), 3);
  EXPECT_EQ(rnet_session_take_modset_ack(host.s(), &status, buf, sizeof buf), 0);

  // The serial-link queue keeps the newest 32.
  for (uint32_t i = 0; i < 40; ++i) {
    // All 40 wait on the link for a single pump. Values 0 to 7 are pushed out by later ones, so
    // the first poll gives 8.
    host.link.put([=](uint8_t* bb, int cap) {
      return rnet_proto_encode_sio_multi_xfer(bb, cap, RNET_MAGIC, kSid, 1, 0, i, 0, 0);
    });
  }
  rnet_session_pump(host.s());
  ASSERT_EQ(rnet_session_poll_sio_multi_xfer(host.s(), nullptr, &b, nullptr, nullptr), 1);
  EXPECT_EQ(b, 8u);
}

}  // namespace
