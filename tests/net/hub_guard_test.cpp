// A hostile sender on the LAN against a three-seat hub match: datagrams of
// another session, forged seat bytes and floods must neither reach the
// guests nor change a published row, and one pump reads at most its bound.
#include <gtest/gtest.h>

#include <vector>

#include "tests/net/session_node.h"

namespace {

using namespace rnet_test;

std::vector<std::vector<uint8_t>> hostile_datagrams(uint32_t tick) {
  std::vector<std::vector<uint8_t>> out;
  auto add = [&](int n, const uint8_t* b) { out.emplace_back(b, b + n); };
  uint8_t b[RNET_DATAGRAM_MAX];
  RnetInputEntry forged = seeded_input(9, tick);
  forged.valid = 1;
  for (uint32_t t = tick; t < tick + 4; ++t) {
    forged.tick = t;
    for (uint8_t seat : {0, 1, 2}) {
      add(rnet_proto_encode_input(b, sizeof b, RNET_MAGIC, kSid, seat, 0, t, &forged, 1), b);
      add(rnet_proto_encode_input(b, sizeof b, RNET_MAGIC, kSid + 1, seat, 0, t, &forged, 1), b);
      add(rnet_proto_encode_input_confirm(b, sizeof b, RNET_MAGIC, kSid, seat, 0, t, 0xBAD), b);
    }
  }
  for (uint8_t seat : {0, 1, 2, 3, 7}) {
    add(rnet_proto_encode_hello(b, sizeof b, RNET_MAGIC, kSid, seat, 3, 9), b);
    add(rnet_proto_encode_ready(b, sizeof b, RNET_MAGIC, kSid, seat), b);
    add(rnet_proto_encode_bye(b, sizeof b, RNET_MAGIC, kSid, seat), b);
  }
  add(rnet_proto_encode_start(b, sizeof b, RNET_MAGIC, kSid, 5000), b);
  add(rnet_proto_encode_delay_sync(b, sizeof b, RNET_MAGIC, kSid, 2, tick + 1), b);
  return out;
}

TEST(RnetHubGuard, HostileSenderChangesNothing) {
  Net net;
  net.hub(3, 3);
  ASSERT_TRUE(net.run_handshake());
  Node& host = *net.nodes[0];
  const RnetSockaddrIn seat1 = host.s->transport.slot_addr[1], seat2 = host.s->transport.slot_addr[2];
  RawPeer hostile;
  uint64_t most_reads = 0;
  bool flooded = false;
  auto behind = [&] {
    for (auto& n : net.nodes)
      if (n->published_ticks.size() < 60) return true;
    return false;
  };
  for (int round = 0; round < 100000 && behind(); ++round) {
    const uint32_t tick = rnet_session_sim_tick(host.s);
    for (const auto& d : hostile_datagrams(tick)) {
      for (auto& n : net.nodes) hostile.send_to(n->port(), d.data(), int(d.size()));
    }
    if (tick == 30 && !flooded) {
      flooded = true;
      const auto all = hostile_datagrams(tick);
      for (int i = 0; i < 10000; ++i) {
        const auto& d = all[size_t(i) % all.size()];
        hostile.send_to(host.port(), d.data(), int(d.size()));
      }
    }
    for (auto& n : net.nodes) {
      const uint64_t before = n->s->transport.raw_reads;
      rnet_session_pump(n->s);
      const uint64_t reads = n->s->transport.raw_reads - before;
      if (reads > most_reads) most_reads = reads;
      if (n->published_ticks.size() < 60 && rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) {
        rnet_session_advance(n->s);
      }
    }
    net.clock.now += 2;
  }
  ASSERT_TRUE(flooded);
  // A pump reads a budget per peer: two of them in three seats.
  EXPECT_LE(most_reads, 2 * uint64_t(RNET_PUMP_DATAGRAMS));
  EXPECT_EQ(most_reads, 2 * uint64_t(RNET_PUMP_DATAGRAMS)) << "the flood filled a pump's reads";
  EXPECT_TRUE(rnet_transport_same_addr(&host.s->transport.slot_addr[1], &seat1));
  EXPECT_TRUE(rnet_transport_same_addr(&host.s->transport.slot_addr[2], &seat2));
  EXPECT_GT(host.s->transport.hub_refused, 10000u / 4);
  for (auto& n : net.nodes) {
    ASSERT_EQ(n->published_rows.size(), 60u) << "seat " << int(n->seat);
    EXPECT_EQ(rnet_session_input_desync(n->s, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_peer_gone_mask(n->s), 0u);
    EXPECT_EQ(rnet_session_committed_delay(n->s), 3);
    for (uint32_t t = 0; t < 60; ++t) {
      for (uint8_t seat = 0; seat < 3; ++seat) {
        const RnetInputEntry want = t < 3 ? RnetInputEntry{} : seeded_input(seat, t - 3);
        ASSERT_TRUE(same_entry(n->published_rows[t][seat], want)) << "node " << int(n->seat) << " tick " << t << " seat " << int(seat);
      }
    }
  }
}

// The runtime's liveness time-out decides how long a silent seat keeps its
// address: a claim on it before then is refused, after it taken.
TEST(RnetHubGuard, ASeatKeepsItsAddressForTheRebindTime) {
  Net net;
  net.hub(3, 3);
  ASSERT_TRUE(net.run_handshake());
  Node& host = *net.nodes[0];
  rnet_session_set_hub_rebind_ms(host.s, 5000);
  rnet_session_pump(host.s);  // what the guests sent last is read now
  const RnetSockaddrIn seat1 = host.s->transport.slot_addr[1];
  // A sender that echoes its challenge moves a seat only after its silence.
  RawPeer claimant;
  const uint64_t heard = net.clock.now;
  for (uint64_t after : {1500u, 4999u, 5000u}) {
    net.clock.now = heard + after;
    send(claimant, host.port(), proven_hello(host.s, claimant, 1, 3, 3));
    rnet_session_pump(host.s);
    const bool moved = !rnet_transport_same_addr(&host.s->transport.slot_addr[1], &seat1);
    EXPECT_EQ(moved, after >= 5000) << after << " ms of silence";
  }
  // One that only repeats a seat's HELLO never takes it, however long the
  // seat was silent: it is answered with a challenge it never echoes.
  const RnetSockaddrIn holder = host.s->transport.slot_addr[1];
  RawPeer squatter;
  net.clock.now += 60000;
  send(squatter, host.port(), hello(1, 3, 3));
  rnet_session_pump(host.s);
  EXPECT_TRUE(rnet_transport_same_addr(&host.s->transport.slot_addr[1], &holder));
  const auto challenges = of_type(squatter.drain(), RNET_MSG_HELLO);
  ASSERT_EQ(challenges.size(), 1u);
  EXPECT_EQ(challenges[0].sender, 0);
  EXPECT_EQ(challenges[0].bind_challenge, challenge_for(host.s, squatter, 1));
  EXPECT_NE(challenges[0].bind_challenge, challenge_for(host.s, claimant, 1)) << "a challenge fits one address";
  rnet_session_set_hub_rebind_ms(host.s, 0);
  EXPECT_EQ(host.s->transport.guard.rebind_ms, uint32_t(RNET_HUB_REBIND_MS));
}

}  // namespace

namespace {

// A guest whose datagrams carry its seal and that moves to another address
// while the match links (the third seat has not come): after the rebind
// silence its sealed HELLO gets a sealed challenge, its echo takes the seat
// back at the new address, and its seal goes on opening there.
TEST(RnetHubGuard, ASealedGuestThatMovedTakesItsSeatAgain) {
  Net net;
  Node& host = net.add(3, 0, 3);
  ASSERT_EQ(rnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
  Node& guest = net.add(3, 1, 3);
  ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
  for (int i = 0; i < 400 && !host.s->transport.seal.peers[1].proven; ++i) net.pump_all(5);
  ASSERT_TRUE(host.s->transport.seal.peers[1].proven);
  ASSERT_TRUE(guest.s->transport.seal.peers[RNET_SEAL_DIRECT].proven);
  const RnetSockaddrIn before = host.s->transport.slot_addr[1];

  RnetSockaddrIn any;
  ASSERT_EQ(rnet_os_resolve_sockaddr("127.0.0.1", 0, &any), 0);
  RnetSocket moved = rnet_os_socket_create_dgram();
  ASSERT_TRUE(rnet_os_socket_valid(moved));
  ASSERT_EQ(rnet_os_bind(moved, &any), 0);
  ASSERT_EQ(rnet_os_set_nonblocking(moved), 0);
  rnet_os_socket_destroy(&guest.s->transport.socket);
  guest.s->transport.socket = moved;
  const uint16_t new_port = guest.port();
  ASSERT_NE(new_port, rnet_os_order16(before.port));

  for (int i = 0; i < 2000 && rnet_os_order16(host.s->transport.slot_addr[1].port) != new_port; ++i) net.pump_all(5);
  EXPECT_EQ(rnet_os_order16(host.s->transport.slot_addr[1].port), new_port) << "the seat follows its own program";
  const uint64_t refused = host.s->transport.seal.refused;
  const uint64_t heard = host.s->transport.slot_heard_ms[1];
  for (int i = 0; i < 40; ++i) net.pump_all(5);
  EXPECT_GT(host.s->transport.slot_heard_ms[1], heard) << "its sealed datagrams open at the new address";
  EXPECT_EQ(host.s->transport.seal.refused, refused);
}

}  // namespace
