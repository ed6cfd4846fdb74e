// The session in one process on loopback with a scripted clock: creation,
// handshake and delay, leaving and liveness, input exchange, admission.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/net/session_node.h"

namespace {

using namespace rnet_test;

Encoder bye(uint8_t sender) {
  return [=](uint8_t* b, int c) { return rnet_proto_encode_bye(b, c, RNET_MAGIC, kSid, sender); };
}
Encoder confirm(uint8_t sender, uint16_t epoch, uint32_t tick, uint32_t digest) {
  return [=](uint8_t* b, int c) { return rnet_proto_encode_input_confirm(b, c, RNET_MAGIC, kSid, sender, epoch, tick, digest); };
}
Encoder inputs(uint8_t sender, uint16_t epoch, const std::vector<RnetInputEntry>& e) {
  return [=](uint8_t* b, int c) {
    return rnet_proto_encode_input(b, c, RNET_MAGIC, kSid, sender, epoch, 0, e.data(), int(e.size()));
  };
}

RnetInputEntry at(RnetInputEntry e, uint32_t tick) {
  e.tick = tick;
  e.valid = 1;
  return e;
}

TEST(RnetSession, CreationRules) {
  Clock clock;
  struct Case {
    uint8_t slots, local, wire_id;
    bool created, observer;
  };
  const Case cases[] = {
      {2, 2, 0, true, true},  {2, 2, 1, false, false}, {2, 2, 9, true, true},   {2, 0, 0, true, false},
      {2, 3, 0, false, false}, {9, 0, 0, false, false}, {1, 0, 0, false, false}, {8, 7, 0, true, false},
  };
  for (const Case& c : cases) {
    Node n(&clock, c.slots, c.local, 2, 0, c.wire_id);
    EXPECT_EQ(n.s != nullptr, c.created) << int(c.slots) << "/" << int(c.local) << "/" << int(c.wire_id);
    if (n.s) {
      EXPECT_EQ(rnet_session_is_observer(n.s), c.observer ? 1 : 0);
    }
  }
  RnetSessionConfig cfg = {2, 0, 0, 2, 3, kSid, RNET_MAGIC, 0};
  RnetSessionCallbacks cb = {Node::sample, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(rnet_session_create(&cfg, &cb), nullptr) << "no publish";
  cb = {nullptr, Node::publish, nullptr, nullptr, nullptr};
  EXPECT_EQ(rnet_session_create(&cfg, &cb), nullptr) << "no sample";
  EXPECT_EQ(rnet_session_create(nullptr, &cb), nullptr);
  EXPECT_EQ(rnet_session_local_slot(nullptr), -1);

  // Without a clock callback the stamps come from the monotonic clock.
  cb = {Node::sample, Node::publish, nullptr, nullptr, nullptr};
  const uint64_t before = rnet_os_monotonic_ms();
  RnetSession* s = rnet_session_create(&cfg, &cb);
  ASSERT_NE(s, nullptr);
  EXPECT_GE(s->created_ms, before);
  EXPECT_LE(s->created_ms, rnet_os_monotonic_ms());
  rnet_session_destroy(s);
}

TEST(RnetSession, ForeignSessionIdIsDroppedBeforeAnyStamp) {
  Clock clock;
  Node n(&clock, 2, 0, 2);
  ASSERT_EQ(rnet_session_start_lan(n.s, "127.0.0.1:0", nullptr), 0);
  RawPeer stranger;
  send(stranger, n.port(), hello(1, 2, 2, kSid + 1));
  send(stranger, n.port(), proven_ready(n.s, stranger, 1));  // a datagram of this session…
  uint8_t junk[30] = {1, 2, 3};
  stranger.send_to(n.port(), junk, sizeof junk);
  clock.now += 1;
  // …is the only one that counts.
  RnetSessionStats st;
  rnet_session_pump(n.s);
  rnet_session_get_stats(n.s, &st);
  EXPECT_EQ(st.datagrams_accepted, 1u);
  EXPECT_EQ(n.s->seat_rx_ms[1], clock.now);

  Node m(&clock, 2, 0, 2);
  ASSERT_EQ(rnet_session_start_lan(m.s, "127.0.0.1:0", nullptr), 0);
  send(stranger, m.port(), hello(1, 2, 2, kSid + 1));
  rnet_session_pump(m.s);
  rnet_session_get_stats(m.s, &st);
  EXPECT_EQ(st.datagrams_accepted, 0u);
  EXPECT_EQ(m.s->last_datagram_ms, 0u);
  EXPECT_EQ(m.s->seat_rx_ms[1], 0u);
  EXPECT_EQ(m.s->transport.peer_known, 0u) << "nor does it fix the peer";
  EXPECT_EQ(rnet_session_phase(m.s), uint32_t(RNET_PHASE_LINKING));
}

TEST(RnetSession, GuestAdoptsTheHostsDelayWithEmptyFirstTicks) {
  Net net;
  net.direct_pair(6, 4);
  ASSERT_TRUE(net.run_handshake());
  Node& g = *net.nodes[1];
  EXPECT_EQ(rnet_session_committed_delay(g.s), 6);
  for (uint32_t t = 0; t < 6; ++t) {
    RnetInputEntry e;
    ASSERT_EQ(rnet_session_peek_input(g.s, 1, t, &e), 1) << t;
    EXPECT_EQ(e.length, 0) << t;
  }
  ASSERT_TRUE(net.play(20));
  EXPECT_EQ(g.sampled.front(), 0u);
  RnetInputEntry e;
  ASSERT_EQ(rnet_session_peek_input(g.s, 1, 6, &e), 1);
  EXPECT_TRUE(same_entry(e, seeded_input(1, 0))) << "tick 0's sample is used at tick 6";
  for (size_t i = 0; i < 20; ++i) {
    for (int seat = 0; seat < 2; ++seat) {
      EXPECT_TRUE(same_entry(net.nodes[0]->published_rows[i][seat], g.published_rows[i][seat]));
      const RnetInputEntry want = i < 6 ? RnetInputEntry{} : seeded_input(uint8_t(seat), uint32_t(i - 6));
      EXPECT_TRUE(same_entry(g.published_rows[i][seat], want)) << "tick " << i << " seat " << seat;
    }
  }
}

TEST(RnetSession, LateHelloDelayIsLoggedOnceAndNotAdopted) {
  Clock clock;
  Node g(&clock, 2, 1, 2);
  RawPeer host;
  ASSERT_EQ(rnet_session_start_lan(g.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  send(host, g.port(), hello(0, 2, 2));
  send(host, g.port(), start_at(0));
  rnet_session_pump(g.s);
  ASSERT_TRUE(rnet_session_is_running(g.s));
  rnet_session_set_sim_tick(g.s, 100);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) {
    send(host, g.port(), hello(0, 2, 8));
    clock.now += 10;
    rnet_session_pump(g.s);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rnet_session_committed_delay(g.s), 2);
  size_t lines = 0;
  for (size_t p = err.find("HELLO delay mismatch local=2 peer=8"); p != std::string::npos;
       p = err.find("HELLO delay mismatch", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << err;
}

TEST(RnetSession, WireVersionMismatchIsRecordedNotLinked) {
  Clock clock;
  Node g(&clock, 2, 1, 2);
  RawPeer host;
  ASSERT_EQ(rnet_session_start_lan(g.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  for (uint8_t version : {3, 0}) {
    send(host, g.port(), [=](uint8_t* b, int c) {
      int n = rnet_proto_encode_hello(b, c, RNET_MAGIC, kSid, 0, 2, 2);
      b[13] = version;
      uint32_t h = rnet_proto_checksum(b, size_t(n - 4));
      std::memcpy(b + n - 4, &h, 4);
      return n;
    });
    rnet_session_pump(g.s);
  }
  EXPECT_EQ(rnet_session_peer_wire_version_mismatch(g.s), -1) << "the last one, version 0";
  EXPECT_EQ(rnet_session_phase(g.s), uint32_t(RNET_PHASE_LINKING));
  // A HELLO of another slot count is ignored outright.
  send(host, g.port(), hello(0, 3, 2));
  rnet_session_pump(g.s);
  EXPECT_EQ(rnet_session_phase(g.s), uint32_t(RNET_PHASE_LINKING));
}

TEST(RnetSession, SlotMasksLeaveAbsentSeatsEmpty) {
  for (uint32_t mask : {0b101u, 0b011u}) {
    SCOPED_TRACE(mask);
    Net net;
    net.hub(3, 2, mask);
    ASSERT_EQ(net.nodes.size(), 2u);
    // The host starts as soon as the one guest is ready.
    ASSERT_TRUE(net.run_handshake());
    ASSERT_TRUE(net.play(30));
    const int absent = mask == 0b101u ? 1 : 2;
    for (auto& n : net.nodes) {
      for (size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(n->published_rows[i][size_t(absent)].length, 0);
        EXPECT_TRUE(same_entry(n->published_rows[i][0], net.nodes[0]->published_rows[i][0]));
      }
      RnetInputEntry e;
      EXPECT_EQ(rnet_session_peek_remote_input(n->s, absent, 12345, &e), 1);
      EXPECT_EQ(e.valid, 1);
      EXPECT_EQ(e.tick, 12345u);
      EXPECT_EQ(e.length, 0);
    }
  }
}

// Eight seats through the hub on a machine so busy that every round of
// pumps takes longer than a confirmation's repeat: every admission attempt
// repeats the whole window of digests, seven guests' worth (some 300
// datagrams) reaches the hub in each round and the hub forwards it to six.
// The hub keeps up, a tick a round: when it read 64 datagrams a pump for all
// its guests, the socket dropped the rest and 300 ticks took some 2,270
// rounds.
TEST(RnetSession, EightSeatsThroughTheHubPlayATickARoundWhenEveryAttemptRepeatsEverything) {
  Net net;
  net.hub(8, 16);
  ASSERT_EQ(net.nodes.size(), 8u);
  ASSERT_TRUE(net.run_handshake());
  // Every seat pumps to the end (the hub forwards for the others), and
  // admits until it has 300 ticks.
  auto behind = [&] {
    for (auto& n : net.nodes)
      if (n->published_ticks.size() < 300) return true;
    return false;
  };
  for (int round = 0; round < 450 && behind(); ++round) {
    for (auto& n : net.nodes) {
      rnet_session_pump(n->s);
      if (n->published_ticks.size() < 300 && rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s)))
        rnet_session_advance(n->s);
    }
    net.clock.now += 8;
  }
  ASSERT_FALSE(behind()) << [&] {
    std::string s;
    for (auto& n : net.nodes)
      s += "seat " + std::to_string(n->seat) + ": " + std::to_string(n->published_ticks.size()) + " ticks, " +
           rnet_admit_stall_name(n->reason()) + "\n";
    return s;
  }();
  for (auto& n : net.nodes) {
    EXPECT_EQ(rnet_session_input_desync(n->s, nullptr, nullptr, nullptr), 0);
    for (size_t t = 16; t < 300; ++t)
      for (uint8_t seat = 0; seat < 8; ++seat)
        ASSERT_TRUE(same_entry(n->published_rows[t][seat], seeded_input(seat, uint32_t(t - 16))))
            << "seat " << int(n->seat) << " tick " << t << " row " << int(seat);
  }
}

TEST(RnetSession, DelayChangeAppliesAtTheSameTickEverywhere) {
  HostWithRawGuest hr(2, 3);
  RnetSession* s = hr.host.s;
  rnet_session_set_sim_tick(s, 1000);
  EXPECT_EQ(rnet_session_request_delay_change(s, 3), 0) << "the committed delay, nothing pending";
  EXPECT_TRUE(of_type(hr.guest.drain(), RNET_MSG_DELAY_SYNC).empty());
  ASSERT_EQ(rnet_session_request_delay_change(s, 5), 1);
  ASSERT_EQ(rnet_session_request_delay_change(s, 5), 1);
  const auto syncs = of_type(hr.guest.drain(), RNET_MSG_DELAY_SYNC);
  ASSERT_EQ(syncs.size(), 2u);
  for (const RnetDecoded& d : syncs) {
    EXPECT_EQ(d.delay, 5);
    EXPECT_EQ(d.effective_tick, 1014u);
  }
  // The pump repeats it every 50 ms while it is pending.
  hr.clock.now += 49;
  rnet_session_pump(s);
  EXPECT_TRUE(of_type(hr.guest.drain(), RNET_MSG_DELAY_SYNC).empty());
  hr.clock.now += 1;
  rnet_session_pump(s);
  EXPECT_EQ(of_type(hr.guest.drain(), RNET_MSG_DELAY_SYNC).size(), 1u);
  EXPECT_EQ(rnet_session_request_delay_change(s, 40), 1);
  EXPECT_EQ(s->pending_delay, 20) << "clamped to 20";
  EXPECT_EQ(rnet_session_request_delay_change(s, 5), 1);

  // Two sessions: the peer records the change and both switch at 1014.
  Net net;
  net.direct_pair(3, 3);
  ASSERT_TRUE(net.run_handshake());
  for (auto& n : net.nodes) rnet_session_set_sim_tick(n->s, 1000);
  ASSERT_EQ(rnet_session_request_delay_change(net.nodes[0]->s, 5), 1);
  net.pump_all();
  for (uint32_t t = 1001; t <= 1014; ++t) {
    for (auto& n : net.nodes) {
      rnet_session_advance(n->s);
      EXPECT_EQ(rnet_session_committed_delay(n->s), t < 1014 ? 3 : 5) << t;
    }
  }
  EXPECT_EQ(rnet_session_request_delay_change(net.nodes[0]->s, 5), 0);
}

TEST(RnetSession, LivenessLimits) {
  Clock clock;
  Node n(&clock, 2, 0, 2);
  ASSERT_EQ(rnet_session_start_lan(n.s, "127.0.0.1:0", nullptr), 0);
  const uint64_t created = clock.now;
  struct Case {
    uint64_t after_ms;
    uint32_t timeout;
    int gone;
  };
  // Nobody answers: max(90 s, 60 T) from creation.
  const Case cases[] = {{120000, 2000, 0}, {120001, 2000, 1}, {90000, 1000, 0}, {90001, 1000, 1}, {999999, 0, 0}};
  for (const Case& c : cases) {
    clock.now = created + c.after_ms;
    EXPECT_EQ(rnet_session_peer_disconnected(n.s, c.timeout), c.gone) << c.after_ms << " " << c.timeout;
    EXPECT_EQ(rnet_session_peer_slot_disconnected(n.s, 1, c.timeout), c.gone) << c.after_ms;
  }
  // Heard once: silence of T or more.
  RawPeer peer;
  send(peer, n.port(), proven_hello(n.s, peer, 1, 2, 2));
  rnet_session_pump(n.s);
  const uint64_t heard = clock.now;
  EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, 1), 0);
  clock.now = heard + 1499;
  EXPECT_EQ(rnet_session_peer_disconnected(n.s, 1500), 0);
  EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, 1), 1499);
  clock.now = heard + 1500;
  EXPECT_EQ(rnet_session_peer_disconnected(n.s, 1500), 1);
  EXPECT_EQ(rnet_session_disconnected_peers(n.s, 1500), 0b10u);
  EXPECT_EQ(rnet_session_disconnected_peers(n.s, 0), 0u);
  rnet_session_touch_peer_liveness(n.s);
  EXPECT_EQ(rnet_session_peer_disconnected(n.s, 1500), 0);
  EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, 0), -1) << "the local seat";
  EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, 9), -1);
}

// A seat is judged by the time this side listened for it: a stretch away
// from the session (a frame that took two seconds, a stalled process) is
// not its silence, since what it sent meanwhile waits unread. Listening
// time counts in full, so a seat silent while this side pumps is gone
// after the liveness time as before.
TEST(RnetSession, TimeAwayFromTheSessionIsNotThePeersSilence) {
  Clock clock;
  Node n(&clock, 2, 0, 2);
  ASSERT_EQ(rnet_session_start_lan(n.s, "127.0.0.1:0", nullptr), 0);
  RawPeer peer;
  send(peer, n.port(), proven_hello(n.s, peer, 1, 2, 2));
  rnet_session_pump(n.s);
  ASSERT_EQ(rnet_session_peer_rx_age_ms(n.s, 1), 0);
  clock.now += 50;
  rnet_session_pump(n.s);
  clock.now += 2000;  // away
  testing::internal::CaptureStderr();
  rnet_session_pump(n.s);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("rnet: away from the session for 2000 ms"), std::string::npos) << said;
  EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, 1), 50) << "only the time listened before leaving";
  EXPECT_EQ(rnet_session_peer_disconnected(n.s, 1500), 0);
  for (int i = 0; i < 29; ++i) {
    clock.now += 50;
    rnet_session_pump(n.s);
  }
  EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, 1), 1500);
  EXPECT_EQ(rnet_session_disconnected_peers(n.s, 1500), 0b10u) << "silent while listened to";
  clock.now += 99;  // a short gap is listening too
  rnet_session_pump(n.s);
  EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, 1), 1599);
}

TEST(RnetSession, ByeFromASeatEndsTheMatchAnObserversDoesNot) {
  Clock clock;
  Node n(&clock, 3, 1, 2);
  RawPeer hub;
  ASSERT_EQ(rnet_session_start_lan(n.s, "127.0.0.1:0", hub.endpoint().c_str()), 0);
  send(hub, n.port(), bye(3));  // an observer of a 3-seat match
  send(hub, n.port(), bye(1));  // our own wire id, reflected
  rnet_session_pump(n.s);
  EXPECT_EQ(rnet_session_peer_disconnected(n.s, 0), 0);
  EXPECT_EQ(rnet_session_peer_gone_mask(n.s), 0u);
  send(hub, n.port(), bye(2));
  rnet_session_pump(n.s);
  EXPECT_EQ(rnet_session_peer_gone(n.s, 2), 1);
  EXPECT_EQ(rnet_session_peer_gone(n.s, 0), 0);
  for (uint32_t t : {0u, 1u, 100000u}) EXPECT_EQ(rnet_session_peer_disconnected(n.s, t), 1) << t;
  EXPECT_EQ(rnet_session_peer_slot_disconnected(n.s, 2, 0), 1);
  EXPECT_EQ(rnet_session_disconnected_peers(n.s, 0), 0b100u);

  EXPECT_EQ(rnet_session_send_bye(n.s), 0);
  EXPECT_EQ(of_type(hub.drain(), RNET_MSG_BYE).size(), 3u);
  Node idle(&clock, 2, 0, 2);
  EXPECT_EQ(rnet_session_send_bye(idle.s), -1);
}

// A stranger that repeats seat 1's HELLO and READY before the guest comes
// (and on through the match) is only ever answered with a challenge: the
// seat goes to the guest that echoes its own, the match runs, and the
// stranger is refused with a line naming both addresses. Two-seat direct
// and three-seat hub hosts alike.
TEST(RnetSession, ASeatGoesToTheSenderThatEchoesItsChallenge) {
  for (const uint8_t slots : {2, 3}) {
    SCOPED_TRACE(int(slots));
    Net net;
    Node& host = net.add(slots, 0, 2);
    ASSERT_EQ(slots == 2 ? rnet_session_start_lan(host.s, "127.0.0.1:0", nullptr)
                         : rnet_session_start_lan_hub(host.s, "127.0.0.1:0"),
              0);
    RawPeer squatter;
    auto squat = [&] {
      send(squatter, host.port(), hello(1, slots, 2));
      send(squatter, host.port(), ready(1));
    };
    for (int i = 0; i < 5; ++i) {
      squat();
      net.pump_all(20);
    }
    EXPECT_FALSE(rnet_session_is_running(host.s));
    EXPECT_EQ(host.s->seat_rx_ms[1], 0u) << "nothing of the stranger counts";
    EXPECT_EQ(of_type(squatter.drain(), RNET_MSG_HELLO).size(), 5u) << "one challenge per turn";
    for (uint8_t seat = 1; seat < slots; ++seat) {
      Node& g = net.add(slots, seat, 2);
      ASSERT_EQ(rnet_session_start_lan(g.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
    }
    testing::internal::CaptureStderr();
    bool ran = false;
    for (int round = 0; round < 200 && !ran; ++round) {
      squat();
      ran = net.run_handshake();
    }
    ASSERT_TRUE(ran);
    squat();
    ASSERT_TRUE(net.play(30));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string guest = net.nodes[1]->endpoint();
    EXPECT_NE(log.find("vantro-net: seat 1 bound to " + guest), std::string::npos) << log;
    EXPECT_NE(log.find("vantro-net: seat 1 is taken by " + guest + " — refusing a second sender from " +
                       squatter.endpoint()),
              std::string::npos)
        << log;
    EXPECT_GT(host.s->transport.second_senders, 0u);
    for (auto& n : net.nodes) EXPECT_EQ(n->published_ticks.size(), net.nodes[0]->published_ticks.size());
    size_t sampled = 0;
    for (const auto& row : host.published_rows) {
      if (!row[1].length) continue;  // the delay's empty first ticks
      ++sampled;
      EXPECT_EQ(row[1].data[0], 1) << "seat 1's input is the guest's";
    }
    EXPECT_GE(sampled, 20u);
  }
}

std::vector<uint32_t> burst_ticks(const std::vector<RnetDecoded>& all, std::vector<int>* sizes) {
  std::vector<uint32_t> ticks;
  for (const RnetDecoded& d : of_type(all, RNET_MSG_INPUT)) {
    sizes->push_back(d.entry_count);
    for (int i = 0; i < d.entry_count; ++i) ticks.push_back(d.entries[i].tick);
  }
  return ticks;
}

std::vector<uint32_t> range(uint32_t a, uint32_t b) {
  std::vector<uint32_t> v;
  for (uint32_t t = a; t <= b; ++t) v.push_back(t);
  return v;
}

TEST(RnetSession, BurstsRepeatWhatThePeerLacks) {
  HostWithRawGuest hr(2, 2);
  RnetSession* s = hr.host.s;
  auto fill = [&](uint32_t to) {
    for (uint32_t t = 0; t <= to; ++t) {
      RnetInputEntry e = at(seeded_input(0, t), t);
      rnet_ring_store(&s->local_ring, &e);
    }
  };
  struct Case {
    uint32_t sim, peer_ack;
    std::vector<uint32_t> ticks;
    std::vector<int> sizes;
  };
  const Case cases[] = {
      {100, 90, range(91, 102), {12}},
      {298, 0, range(237, 300), {21, 21, 21, 1}},
      {100, 150, range(100, 102), {3}},  // acknowledged past newest: the window only
  };
  for (const Case& c : cases) {
    fill(c.sim + 2);
    s->sim_tick = c.sim;
    s->peer_ack_tick = c.peer_ack;
    s->burst_sent = 0;
    hr.clock.now += 100;
    rnet_session_pump(s);
    std::vector<int> sizes;
    EXPECT_EQ(burst_ticks(hr.guest.drain(), &sizes), c.ticks) << c.sim << "/" << c.peer_ack;
    EXPECT_EQ(sizes, c.sizes);
  }
  // The same newest tick goes out again only after 8 ms.
  hr.clock.now += 7;
  rnet_session_pump(s);
  EXPECT_TRUE(of_type(hr.guest.drain(), RNET_MSG_INPUT).empty());
  hr.clock.now += 1;
  rnet_session_pump(s);
  EXPECT_FALSE(of_type(hr.guest.drain(), RNET_MSG_INPUT).empty());
  // Suppressed, nothing goes; a keep-alive HELLO does, every 250 ms.
  rnet_session_set_input_send_suppress(s, 1);
  hr.clock.now += 300;
  rnet_session_pump(s);
  const auto quiet = hr.guest.drain();
  EXPECT_TRUE(of_type(quiet, RNET_MSG_INPUT).empty());
  EXPECT_EQ(of_type(quiet, RNET_MSG_HELLO).size(), 1u);
}

TEST(RnetSession, ThreeSeatBurstsFollowTheSlowestAck) {
  HostWithRawGuest hr(3, 2);
  RnetSession* s = hr.host.s;
  for (uint32_t t = 0; t <= 302; ++t) {
    RnetInputEntry e = at(seeded_input(0, t), t);
    rnet_ring_store(&s->local_ring, &e);
  }
  s->sim_tick = 300;
  s->burst_sent = 0;
  // Seat 1 acknowledged 290 in its tail, seat 2 (outside the mask here)
  // never counts: the burst starts at 291.
  std::vector<RnetInputEntry> one = {at(seeded_input(1, 0), 0)};
  const uint32_t tail[3] = {290, RNET_TICK_NONE, RNET_TICK_NONE};
  send(hr.guest, hr.host.port(), [&](uint8_t* b, int c) {
    return rnet_proto_encode_input_acks(b, c, RNET_MAGIC, kSid, 1, 0, 0, one.data(), 1, tail, 3);
  });
  hr.clock.now += 100;
  rnet_session_pump(s);
  std::vector<int> sizes;
  EXPECT_EQ(burst_ticks(hr.guest.drain(), &sizes), range(291, 302));

  // A peer that never acknowledged: the last 64 ticks.
  Clock clock;
  Node n(&clock, 3, 0, 2);
  RawPeer g1;
  ASSERT_EQ(rnet_session_start_lan(n.s, "127.0.0.1:0", nullptr), 0);
  n.s->phase = RNET_PHASE_RUNNING;
  n.s->transport.peer_known = 1;
  n.s->transport.peer = loopback(g1.port);
  for (uint32_t t = 0; t <= 302; ++t) {
    RnetInputEntry e = at(seeded_input(0, t), t);
    rnet_ring_store(&n.s->local_ring, &e);
  }
  n.s->sim_tick = 300;
  rnet_session_pump(n.s);
  sizes.clear();
  const auto got = g1.drain();
  EXPECT_EQ(burst_ticks(got, &sizes), range(239, 302));
  ASSERT_FALSE(of_type(got, RNET_MSG_INPUT).empty());
  EXPECT_EQ(of_type(got, RNET_MSG_INPUT)[0].ack_count, 3) << "three seats carry the ack tail";
}

TEST(RnetSession, InputsKeepTheFirstArrivalAndTheirWindow) {
  HostWithRawGuest hr(2, 2);
  RnetSession* s = hr.host.s;
  RnetInputEntry a = at(seeded_input(1, 7), 5), b = at(seeded_input(1, 8), 5);
  send(hr.guest, hr.host.port(), inputs(1, 0, {a}));
  send(hr.guest, hr.host.port(), inputs(1, 0, {b}));
  send(hr.guest, hr.host.port(), inputs(0, 0, {at(seeded_input(0, 1), 6)}));  // our own seat, reflected
  rnet_session_pump(s);
  RnetInputEntry got;
  ASSERT_EQ(rnet_session_peek_remote_input(s, 1, 5, &got), 1);
  EXPECT_TRUE(same_entry(got, a)) << "the first arrival wins";
  EXPECT_EQ(rnet_session_peek_input(s, 0, 6, &got), 0);
  EXPECT_EQ(rnet_session_remote_arrival_age_ms(s, 1, 5), 0);
  hr.clock.now += 30;
  EXPECT_EQ(rnet_session_remote_arrival_age_ms(s, 1, 5), 30);
  EXPECT_EQ(rnet_session_remote_arrival_age_ms(s, 1, 6), -1);
  uint32_t tip = 0;
  ASSERT_EQ(rnet_session_remote_tip(s, 1, &tip), 1);
  EXPECT_EQ(tip, 5u);
  EXPECT_EQ(rnet_session_remote_tip(s, 0, &tip), 0);

  // Running at tick 200 with delay 2 and redundancy 3 (u = 11): too far
  // ahead is dropped; too far behind only when it is not the newest.
  s->sim_tick = 200;
  struct Case {
    uint32_t tick;
    bool kept;
  };
  const Case cases[] = {{213, true}, {214, false}, {190, true}, {150, false}, {188, false}};
  for (const Case& c : cases) {
    send(hr.guest, hr.host.port(), inputs(1, 0, {at(seeded_input(1, c.tick), c.tick)}));
    rnet_session_pump(s);
    EXPECT_EQ(rnet_session_peek_remote_input(s, 1, c.tick, &got), c.kept ? 1 : 0) << c.tick;
  }
  rnet_session_clear_remote_inputs(s);
  EXPECT_EQ(rnet_session_peek_remote_input(s, 1, 213, &got), 0);
}

TEST(RnetSession, OneSidedResyncDropsTheNewEpoch) {
  Net net;
  net.direct_pair(2, 2);
  ASSERT_TRUE(net.run_handshake());
  ASSERT_TRUE(net.play(5));
  Node &a = *net.nodes[0], &b = *net.nodes[1];
  rnet_session_clear_remote_inputs(b.s);
  rnet_session_hard_resync(a.s);
  EXPECT_EQ(rnet_session_epoch(a.s), 1);
  EXPECT_EQ(rnet_session_sim_tick(a.s), 0u);
  const uint8_t fresh[3] = {'N', 'E', 'W'};
  ASSERT_EQ(rnet_session_prime_delay_inputs(a.s, fresh, 3), 1);
  for (int i = 0; i < 5; ++i) net.pump_all(10);
  RnetInputEntry got;
  EXPECT_EQ(rnet_session_peek_remote_input(b.s, 0, 0, &got), 0) << "epoch 1 is dropped at epoch 0";
  rnet_session_hard_resync(b.s);
  rnet_session_set_input_send_suppress(b.s, 0);
  for (int i = 0; i < 5; ++i) net.pump_all(10);
  ASSERT_EQ(rnet_session_peek_remote_input(b.s, 0, 0, &got), 1);
  EXPECT_EQ(got.length, 3);
  EXPECT_EQ(0, std::memcmp(got.data, fresh, 3));
}

// The send step tags rollback-control datagrams with the session's epoch:
// one of 1,198 bytes leaves as 1,200, one of 1,199 is not sent at all.
TEST(RnetSession, SendStepTagsRollbackControlWithinOneDatagram) {
  HostWithRawGuest hr(2, 2);
  rnet_session_hard_resync(hr.host.s);
  rnet_session_hard_resync(hr.host.s);
  hr.guest.drain();
  auto rb_sync_of = [](int length, uint8_t* buf) {
    std::memset(buf, 0, RNET_DATAGRAM_MAX);
    const int n = rnet_proto_encode_rb_sync(buf, RNET_DATAGRAM_MAX, RNET_MAGIC, kSid, 0, 1, 2, 3, 4, 0, 1, 0);
    const uint32_t h = rnet_proto_checksum(buf, size_t(length - 4));
    std::memcpy(buf + length - 4, &h, 4);
    return n;
  };
  uint8_t buf[RNET_DATAGRAM_MAX];
  rb_sync_of(1198, buf);
  EXPECT_EQ(rnet_session_send_datagram(hr.host.s, buf, 1198, sizeof buf), 1200);
  uint8_t got[RNET_DATAGRAM_MAX + 16];
  const int n = rnet_os_recvfrom(hr.guest.sock, got, sizeof got, nullptr, nullptr);
  ASSERT_EQ(n, 1200);
  EXPECT_EQ(got[1194] | got[1195] << 8, 2) << "the epoch after two resyncs, before the new trailer";
  EXPECT_EQ(rnet_proto_checksum(got, 1196), uint32_t(got[1196] | got[1197] << 8 | got[1198] << 16 | uint32_t(got[1199]) << 24));
  rb_sync_of(1199, buf);
  EXPECT_EQ(rnet_session_send_datagram(hr.host.s, buf, 1199, sizeof buf), -1);
  // A plain rollback-control datagram arrives tagged and decodes its epoch.
  const int plain = rb_sync_of(34, buf);
  EXPECT_EQ(rnet_session_send_datagram(hr.host.s, buf, plain, sizeof buf), plain + 2);
  const auto all = hr.guest.drain();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].type, RNET_MSG_RB_SYNC);
  EXPECT_EQ(all[0].epoch, 2);
}

TEST(RnetSession, AdmissionWaitsForInputThenConfirmThenPublishes) {
  Net net;
  net.direct_pair(2, 2);
  Node &h = *net.nodes[0], &g = *net.nodes[1];
  // Handshake by hand so the order of arrivals is known: the host's pump
  // that sends START, then the guest's that takes it.
  for (int i = 0; i < 50 && !rnet_session_is_running(h.s); ++i) net.pump_all(5);
  ASSERT_TRUE(rnet_session_is_running(h.s));
  rnet_session_pump(g.s);
  ASSERT_TRUE(rnet_session_is_running(g.s));

  EXPECT_EQ(rnet_session_try_admit(h.s, 0), 0);
  EXPECT_EQ(h.reason(), uint32_t(RNET_ADMIT_WAIT_REMOTE_INPUT));
  EXPECT_EQ(h.sampled, (std::vector<uint32_t>{0})) << "tick 0's sample, for tick 2";
  RnetInputEntry e;
  ASSERT_EQ(rnet_session_peek_input(h.s, 0, 2, &e), 1);
  ASSERT_EQ(rnet_session_peek_input(h.s, 0, 1, &e), 1);
  EXPECT_EQ(e.length, 0) << "the delay prefix";

  // The guest's pump that took START held both prefixes and confirmed row 0
  // at once; its prefix and that confirmation arrive together.
  rnet_session_pump(h.s);
  EXPECT_EQ(rnet_session_try_admit(h.s, 0), 1);
  EXPECT_EQ(h.reason(), uint32_t(RNET_ADMIT_OK));
  EXPECT_EQ(rnet_session_try_admit(g.s, 0), 0);
  EXPECT_EQ(g.reason(), uint32_t(RNET_ADMIT_WAIT_CONFIRM)) << "the host's confirmation is still on its way";
  rnet_session_pump(g.s);
  EXPECT_EQ(rnet_session_try_admit(g.s, 0), 1) << "the guest has both inputs and the host's confirmation";
  RnetSessionStats st;
  rnet_session_get_stats(h.s, &st);
  EXPECT_EQ(st.admitted_ticks, 1u);
  EXPECT_EQ(st.stall_episodes, 1u);
  EXPECT_EQ(st.consecutive_stalls, 0u);
  ASSERT_EQ(h.published_rows.size(), 1u);
  EXPECT_EQ(h.published_rows[0].size(), 2u);

  // Asking for another tick than the simulation tick samples nothing.
  rnet_session_advance(h.s);
  const size_t samples = h.sampled.size();
  EXPECT_EQ(rnet_session_try_admit(h.s, 11), 0);
  EXPECT_EQ(h.reason(), uint32_t(RNET_ADMIT_SIM_MISMATCH));
  EXPECT_EQ(h.sampled.size(), samples);
  EXPECT_STREQ(rnet_admit_stall_name(RNET_ADMIT_SIM_MISMATCH), "sim_mismatch");
}

// A peer whose gate holds it back (a starving delay-sync admit calls no
// admit) still serves the peer that waits for its confirmation: the pump
// repeats the digests it sent and confirms rows that complete meanwhile.
// Without that, one lost confirmation stalls both sides for good.
TEST(RnetSession, ThePumpRepeatsConfirmationsWhileTheGateHolds) {
  GuestWithRawHost gr(2, 1, 2);
  RnetSession* s = gr.guest.s;
  auto row_digest = [&](uint32_t t) {
    RnetInputEntry row[2];
    EXPECT_EQ(rnet_session_peek_input(s, 0, t, &row[0]), 1);
    EXPECT_EQ(rnet_session_peek_input(s, 1, t, &row[1]), 1);
    return rnet_session_row_digest(t, row, 2);
  };
  for (uint32_t t = 0; t <= 2; ++t) gr.send_raw(inputs(0, 0, {at(seeded_input(0, t), t)}));
  rnet_session_pump(s);
  EXPECT_EQ(rnet_session_try_admit(s, 0), 0);
  gr.send_raw(confirm(0, 0, 0, row_digest(0)));
  rnet_session_pump(s);
  ASSERT_EQ(rnet_session_try_admit(s, 0), 1) << rnet_admit_stall_name(gr.guest.reason());
  rnet_session_advance(s);
  EXPECT_EQ(rnet_session_try_admit(s, 1), 0) << "tick 1 waits for the host's confirmation";

  // Everything the guest sent so far is lost; then only pumps run.
  gr.host.drain();
  gr.send_raw(inputs(0, 0, {at(seeded_input(0, 3), 3)}));
  std::vector<uint32_t> confirmed;
  for (int i = 0; i < 8; ++i) {
    gr.clock.now += 10;
    rnet_session_pump(s);
    for (const RnetDecoded& d : of_type(gr.host.drain(), RNET_MSG_INPUT_CONFIRM)) {
      confirmed.push_back(d.tick);
      EXPECT_EQ(d.digest, row_digest(d.tick)) << d.tick;
    }
  }
  for (uint32_t t : {0u, 1u, 2u, 3u})
    EXPECT_GE(std::count(confirmed.begin(), confirmed.end(), t), 2) << "tick " << t << " confirmed again and again";
}

// A peer that leaves right after its last tick may leave the other one a
// tick short, waiting for a confirmation that was lost: the goodbye goes
// out after the recent confirmations and inputs, three times over.
TEST(RnetSession, TheGoodbyeComesAfterTheLastConfirmationsAndInputs) {
  GuestWithRawHost gr(2, 1, 2);
  RnetSession* s = gr.guest.s;
  for (uint32_t t = 0; t <= 2; ++t) gr.send_raw(inputs(0, 0, {at(seeded_input(0, t), t)}));
  rnet_session_pump(s);
  EXPECT_EQ(rnet_session_try_admit(s, 0), 0) << "its confirmation is computed and sent";
  gr.host.drain();
  ASSERT_EQ(rnet_session_send_bye(s), 0);
  const std::vector<RnetDecoded> all = gr.host.drain();
  size_t confirms_of_0 = 0, inputs_sent = 0, first_bye = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].type == RNET_MSG_INPUT_CONFIRM && all[i].tick == 0) ++confirms_of_0;
    if (all[i].type == RNET_MSG_INPUT) ++inputs_sent;
    if (all[i].type == RNET_MSG_BYE && first_bye == all.size()) first_bye = i;
  }
  EXPECT_EQ(confirms_of_0, 3u);
  EXPECT_GE(inputs_sent, 3u);
  EXPECT_EQ(of_type(all, RNET_MSG_BYE).size(), 3u);
  EXPECT_EQ(first_bye, all.size() - 3) << "the goodbyes come last";
}

TEST(RnetSession, DelayZeroUsesTheTicksOwnSample) {
  Net net;
  net.direct_pair(0, 0);
  ASSERT_TRUE(net.run_handshake());
  std::vector<uint32_t> reasons;
  for (int round = 0; round < 20000 && net.nodes[0]->published_ticks.size() < 40; ++round) {
    for (auto& n : net.nodes) {
      rnet_session_pump(n->s);
      if (n->published_ticks.size() < 40 && rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) {
        rnet_session_advance(n->s);
      } else {
        reasons.push_back(n->reason());
      }
    }
    net.clock.now += 1;
  }
  ASSERT_EQ(net.nodes[0]->published_ticks.size(), 40u);
  EXPECT_FALSE(reasons.empty());
  for (uint32_t r : reasons) EXPECT_NE(r, uint32_t(RNET_ADMIT_WAIT_LOCAL_INPUT));
  EXPECT_TRUE(same_entry(net.nodes[0]->published_rows[7][1], seeded_input(1, 7)));
}

// A tick's local input is sampled once: a replay that goes back further
// than the ring reaches cannot sample the ticks it lost again over the
// later ones in their slots, and a tick made final ahead of time stays as
// it was made.
TEST(RnetSession, ALocalInputIsSampledOnceWhateverTheTickAsksFor) {
  Clock clock;
  MemNode n(&clock, 2, 0, 5);
  RnetSession* s = n.s();
  for (uint32_t t = 0; t <= 200; ++t) {
    rnet_session_set_sim_tick(s, t);
    ASSERT_EQ(rnet_session_prepare_local_tip(s, t), 1);
  }
  RnetInputEntry e198, got;
  ASSERT_EQ(rnet_session_peek_input(s, 0, 198, &e198), 1);
  EXPECT_TRUE(same_entry(e198, seeded_input(0, 193)));

  rnet_session_set_sim_tick(s, 70);
  rnet_session_prepare_local_tip(s, 70);
  ASSERT_EQ(rnet_session_peek_input(s, 0, 198, &got), 1);
  EXPECT_TRUE(same_entry(got, e198)) << "tick 70's slot keeps tick 198";
  EXPECT_EQ(rnet_session_peek_input(s, 0, 70, &got), 0);

  rnet_session_set_sim_tick(s, 200);
  struct Case {
    uint32_t tick;
    int held;
  } cases[] = {{210, 1}, {205, 1}, {264, 1}, {265, 0}, {60, 0}};
  for (const Case& c : cases) EXPECT_EQ(rnet_session_commit_local_through(s, c.tick), c.held) << c.tick;
  ASSERT_EQ(rnet_session_peek_input(s, 0, 210, &got), 1);
  EXPECT_TRUE(same_entry(got, seeded_input(0, 200))) << "sampled when it was made final";
  rnet_session_set_sim_tick(s, 205);
  rnet_session_prepare_local_tip(s, 205);
  ASSERT_EQ(rnet_session_peek_input(s, 0, 210, &got), 1);
  EXPECT_TRUE(same_entry(got, seeded_input(0, 200))) << "the tip leaves it";
}

TEST(RnetSession, ADifferingConfirmationIsADesync) {
  HostWithRawGuest hr(2, 2);
  RnetSession* s = hr.host.s;
  // The guest's inputs for every tick, and confirmations computed from the
  // row both sides hold; tick 40's is wrong.
  auto row = [](uint32_t t) {
    std::vector<RnetInputEntry> r = {t < 2 ? RnetInputEntry{} : seeded_input(0, t - 2), seeded_input(1, t)};
    return r;
  };
  uint32_t bad_digest = 0x12345678u;
  for (uint32_t t = 0; t <= 40; ++t) {
    const auto r = row(t);
    const uint32_t digest = t == 40 ? bad_digest : rnet_session_row_digest(t, r.data(), 2);
    send(hr.guest, hr.host.port(), inputs(1, 0, {at(seeded_input(1, t), t)}));
    send(hr.guest, hr.host.port(), confirm(1, 0, t, digest));
    rnet_session_pump(s);
    const int admitted = rnet_session_try_admit(s, t);
    if (t < 40) {
      ASSERT_EQ(admitted, 1) << t << " " << rnet_admit_stall_name(hr.host.reason());
      rnet_session_advance(s);
    } else {
      EXPECT_EQ(admitted, 0);
    }
  }
  EXPECT_EQ(hr.host.reason(), uint32_t(RNET_ADMIT_DESYNC));
  uint32_t tick = 0, local = 0, remote = 0;
  ASSERT_EQ(rnet_session_input_desync(s, &tick, &local, &remote), 1);
  EXPECT_EQ(tick, 40u);
  const auto r40 = row(40);
  EXPECT_EQ(local, rnet_session_row_digest(40, r40.data(), 2));
  EXPECT_EQ(remote, bad_digest);
  EXPECT_EQ(rnet_session_try_admit(s, 40), 0);
  EXPECT_EQ(hr.host.reason(), uint32_t(RNET_ADMIT_DESYNC));
  // The published rows are the ones both sides hold.
  ASSERT_EQ(hr.host.published_rows.size(), 40u);
  EXPECT_TRUE(same_entry(hr.host.published_rows[39][0], seeded_input(0, 37)));
  // A hard resync clears the record.
  rnet_session_hard_resync(s);
  EXPECT_EQ(rnet_session_input_desync(s, &tick, &local, &remote), 0);
}

TEST(RnetSession, StallNames) {
  const char* names[] = {"ok", "not_running", "state_xfer", "sim_mismatch", "desync",
                         "wait_local_input", "wait_remote_input", "wait_confirm", "unknown"};
  for (uint32_t r = 0; r < 9; ++r) EXPECT_STREQ(rnet_admit_stall_name(r), names[r]);
  EXPECT_STREQ(rnet_admit_stall_name(1000), "unknown");
  Clock clock;
  Node n(&clock, 2, 0, 2);
  EXPECT_EQ(rnet_session_try_admit(n.s, 0), 0);
  EXPECT_EQ(n.reason(), uint32_t(RNET_ADMIT_NOT_RUNNING));
  RnetSessionStats st;
  rnet_session_get_stats(n.s, &st);
  EXPECT_STREQ(st.path, "lan");
  EXPECT_EQ(st.rx_age_ms[0], -1);
  EXPECT_EQ(st.rx_age_ms[7], -1);
}

}  // namespace
