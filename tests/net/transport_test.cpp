// Transports on loopback, the input ring and the link simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/transport/rnet_input_ring.h"
#include "net/transport/rnet_netsim.h"
#include "net/transport/rnet_transport.h"
#include "tests/net/rnet_test_util.h"

namespace {

using namespace rnet_test;

// A transport driven by a test clock, so time moves when a test changes clock.now and not by
// itself. The transport is handed the address of the clock member, so an instance must stay where
// it was built. The destructor shuts the transport down even when a failed ASSERT leaves the test
// early.
struct Transport {
  RnetTransport t;
  Clock clock;
  Transport() {
    rnet_transport_init(&t);
    rnet_transport_set_clock(&t, clock_read, &clock);
  }
  ~Transport() { rnet_transport_shutdown(&t); }
  uint16_t port() const { return uint16_t(rnet_transport_local_port(&t)); }
  // One receive call with its raw result: a length, 0 when nothing was delivered, negative when
  // refused. `out` is written just for a positive length, so after a 0 it still holds the previous
  // datagram.
  int recv(std::vector<uint8_t>* out = nullptr) {
    uint8_t buf[RNET_DATAGRAM_MAX];
    int n = rnet_transport_recv(&t, buf, sizeof buf);
    if (out && n > 0) out->assign(buf, buf + n);
    return n;
  }
};

// The buffer starts at the largest datagram size and is cut to the length the encoder returns. A
// negative return would become a huge size_t and make resize throw, so a failed encoding cannot
// pass as a short message. `sid` can be changed to build another session's READY.
std::vector<uint8_t> ready(uint8_t sender, uint32_t sid = kSid) {
  std::vector<uint8_t> b(RNET_DATAGRAM_MAX);
  b.resize(size_t(rnet_proto_encode_ready(b.data(), int(b.size()), RNET_MAGIC, sid, sender)));
  return b;
}
// A HELLO without a challenge echo: enough to make a hub answer an unknown address, not enough to
// be given a seat.
std::vector<uint8_t> hello(uint8_t sender) {
  std::vector<uint8_t> b(RNET_DATAGRAM_MAX);
  b.resize(size_t(rnet_proto_encode_hello(b.data(), int(b.size()), RNET_MAGIC, kSid, sender, 3, 2)));
  return b;
}
// What a guest at `p` sends once the transport answered it: its HELLO
// echoing the challenge for its address.
std::vector<uint8_t> proven_hello(const RnetTransport& t, const RawPeer& p, uint8_t sender) {
  // The challenge is worked out from the seat and the guest's address by the hub's own transport,
  // which saves the tests a round trip. HubLearnsSeatsAndNeverEchoes checks that the same value
  // really goes out on the wire.
  const RnetSockaddrIn from = loopback(p.port);
  std::vector<uint8_t> b(RNET_DATAGRAM_MAX);
  b.resize(size_t(rnet_proto_encode_hello_bind(b.data(), int(b.size()), RNET_MAGIC, kSid, sender, 3, 2, 0,
                                               rnet_transport_bind_challenge(&t, sender, &from))));
  return b;
}
// READY can carry the challenge as well, so a guest can be learned from it without having sent a
// HELLO first.
std::vector<uint8_t> proven_ready(const RnetTransport& t, const RawPeer& p, uint8_t sender) {
  const RnetSockaddrIn from = loopback(p.port);
  std::vector<uint8_t> b(RNET_DATAGRAM_MAX);
  b.resize(size_t(rnet_proto_encode_ready_bind(b.data(), int(b.size()), RNET_MAGIC, kSid, sender,
                                               rnet_transport_bind_challenge(&t, sender, &from))));
  return b;
}
std::vector<uint8_t> start() {
  std::vector<uint8_t> b(RNET_DATAGRAM_MAX);
  b.resize(size_t(rnet_proto_encode_start(b.data(), int(b.size()), RNET_MAGIC, kSid, 0)));
  return b;
}
std::vector<uint8_t> delay_sync() {
  std::vector<uint8_t> b(RNET_DATAGRAM_MAX);
  b.resize(size_t(rnet_proto_encode_delay_sync(b.data(), int(b.size()), RNET_MAGIC, kSid, 4, 100)));
  return b;
}

TEST(RnetTransport, DirectLinkLearnsThePeerTheSessionAccepts) {
  Transport a;
  // Port 0 in the bind text lets the system choose a free port, which port() then reports. The
  // null peer means that the link has to learn whom it talks to.
  ASSERT_EQ(rnet_transport_start_lan(&a.t, "127.0.0.1:0", nullptr), 0);
  RawPeer x, y;
  const auto msg = ready(1);
  EXPECT_EQ(rnet_transport_send(&a.t, msg.data(), int(msg.size())), -1) << "no peer to send to yet";
  // Before a peer is fixed any sender is heard; it becomes the peer only
  // once accepted.
  y.send_to(a.port(), msg.data(), int(msg.size()));
  EXPECT_EQ(a.recv(), int(msg.size()));
  x.send_to(a.port(), msg.data(), int(msg.size()));
  EXPECT_EQ(a.recv(), int(msg.size()));
  // Accepting fixes the sender of the latest datagram received. Here y was heard first and x
  // second, so x becomes the peer.
  rnet_transport_accept_pending_peer(&a.t);
  ASSERT_EQ(a.t.peer_known, 1u);
  // The stored port is in network byte order and RawPeer's is in host order, hence the conversion.
  EXPECT_EQ(rnet_os_order16(a.t.peer.port), x.port) << "the accepted sender, not the first one heard";
  // Now the other address is discarded and the peer is heard.
  y.send_to(a.port(), msg.data(), int(msg.size()));
  EXPECT_EQ(a.recv(), 0);
  x.send_to(a.port(), msg.data(), int(msg.size()));
  EXPECT_EQ(a.recv(), int(msg.size()));
  EXPECT_EQ(rnet_transport_send(&a.t, msg.data(), int(msg.size())), int(msg.size()));
  EXPECT_EQ(x.pending(), 1);
  EXPECT_EQ(y.pending(), 0);

  // A given peer is fixed from the start; a port of 0 is refused.
  Transport b;
  // A refused start must leave no mode and no socket behind; the same object is started again with
  // a usable peer just below.
  EXPECT_EQ(rnet_transport_start_lan(&b.t, "127.0.0.1:0", "127.0.0.1:0"), -1);
  EXPECT_EQ(b.t.mode, 0u);
  EXPECT_FALSE(rnet_os_socket_valid(b.t.socket));
  EXPECT_EQ(rnet_transport_start_lan(&b.t, "127.0.0.1:0", x.endpoint().c_str()), 0);
  y.send_to(b.port(), msg.data(), int(msg.size()));
  EXPECT_EQ(b.recv(), 0);
  EXPECT_EQ(rnet_transport_start_lan(&b.t, "not a bind text", nullptr), -1);
  EXPECT_EQ(rnet_transport_recv(&b.t, nullptr, 0), -1);
}

// A LAN hub for one session. The guard is set before the start, so it already applies to the first
// datagram. With the default of 3 slots, seat 0 is the host and seats 1 and 2 are for guests,
// which makes seat 3 the first one out of range. A failed start is reported with EXPECT because
// ASSERT cannot be used in a constructor.
struct Hub : Transport {
  Hub(uint8_t slots = 3) {
    const RnetHubGuard g = {RNET_MAGIC, kSid, slots, RNET_HUB_REBIND_MS};
    rnet_transport_set_hub_guard(&t, &g);
    EXPECT_EQ(rnet_transport_start_lan_hub(&t, "127.0.0.1:0"), 0);
  }
};

TEST(RnetTransport, HubLearnsSeatsAndNeverEchoes) {
  Hub hub;
  RawPeer g1, g2, g3;
  // An unknown sender's HELLO is answered with a challenge, not learned.
  const auto plain = hello(1);
  g1.send_to(hub.port(), plain.data(), int(plain.size()));
  // The result is 0 although the hub did work: it read the HELLO and answered it itself, with
  // nothing to hand to the session.
  EXPECT_EQ(hub.recv(), 0);
  EXPECT_EQ(hub.t.slot_known[1], 0u);
  const auto challenge = of_type(g1.drain(), RNET_MSG_HELLO);
  ASSERT_EQ(challenge.size(), 1u);
  const auto h1 = proven_hello(hub.t, g1, 1), r2 = proven_ready(hub.t, g2, 2);
  const RnetSockaddrIn at1 = loopback(g1.port);
  // The challenge on the wire must equal the computed one, otherwise proven_hello and proven_ready
  // would be proving something no real guest receives.
  EXPECT_EQ(challenge[0].bind_challenge, rnet_transport_bind_challenge(&hub.t, 1, &at1));
  g1.send_to(hub.port(), h1.data(), int(h1.size()));
  EXPECT_EQ(hub.recv(), int(h1.size()));
  g2.send_to(hub.port(), r2.data(), int(r2.size()));
  EXPECT_EQ(hub.recv(), int(r2.size()));
  EXPECT_EQ(hub.t.slot_known[1] + hub.t.slot_known[2], 2u);
  EXPECT_EQ(hub.t.peer_known, 1u);
  // Seat 2's READY reached seat 1 only: never back to where it came from.
  EXPECT_EQ(of_type(g1.drain(), RNET_MSG_READY).size(), 1u);
  EXPECT_EQ(g2.pending(), 0);

  // START and DELAY_SYNC teach the hub no seat: from a known guest they are
  // relayed, from an unknown address dropped.
  for (const auto& m : {start(), delay_sync()}) {
    g1.send_to(hub.port(), m.data(), int(m.size()));
    EXPECT_EQ(hub.recv(), int(m.size()));
    g3.send_to(hub.port(), m.data(), int(m.size()));
    EXPECT_EQ(hub.recv(), 0);
  }
  // One START and one DELAY_SYNC, both from g1. The copies sent by g3 added nothing.
  EXPECT_EQ(g2.pending(), 2);
  EXPECT_EQ(g1.pending(), 0);
  EXPECT_EQ(g3.pending(), 0);
  EXPECT_EQ(hub.t.slot_known[3], 0u);

  // The hub's own sends go to every known seat.
  const auto bye = ready(0);
  // The result is the length of the message, not the sum over the two guests it went to.
  EXPECT_EQ(rnet_transport_send(&hub.t, bye.data(), int(bye.size())), int(bye.size()));
  EXPECT_EQ(g1.pending(), 1);
  EXPECT_EQ(g2.pending(), 1);
}

TEST(RnetTransport, HubRelaysOnlyItsSessionsSeats) {
  Hub hub;
  RawPeer g1, g2, hostile;
  for (auto* g : {&g1, &g2}) {
    const auto h = proven_hello(hub.t, *g, g == &g1 ? 1 : 2);
    g->send_to(hub.port(), h.data(), int(h.size()));
    EXPECT_GT(hub.recv(), 0);
  }
  // Empties what the joining itself relayed to seat 1, so that the later count of zero pending
  // datagrams speaks for the refused cases alone.
  g1.drain();
  // Copied by value, so that a later change of the seat's address in the hub shows up in the
  // comparison.
  const RnetSockaddrIn seat1 = hub.t.slot_addr[1];
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> garbage(40, 0x5A), damaged = ready(1);
  // A single flipped bit must be enough to have the datagram refused.
  damaged[12] ^= 1;
  const std::vector<Case> cases = {
      {"another session's READY", ready(1, kSid + 1)},
      {"a damaged READY", damaged},
      {"garbage", garbage},
      {"seat 1's address claimed by HELLO", hello(1)},
      {"seat 1's address claimed by READY", ready(1)},
      {"a seat beyond the slot count", hello(3)},
      {"the host's own seat", hello(0)},
      {"an observer's wire id", ready(7)},
  };
  // Each case comes from an address that holds no seat, and none may change a seat, reach a guest
  // or be returned by recv.
  for (const Case& c : cases) {
    hostile.send_to(hub.port(), c.bytes.data(), int(c.bytes.size()));
    EXPECT_EQ(hub.recv(), 0) << c.name;
  }
  EXPECT_TRUE(rnet_transport_same_addr(&hub.t.slot_addr[1], &seat1));
  EXPECT_EQ(hub.t.slot_known[3] + hub.t.slot_known[7] + hub.t.slot_known[0], 0u);
  // One refusal for each of the eight cases; the two joins before them must not have counted.
  EXPECT_EQ(hub.t.hub_refused, cases.size());
  EXPECT_EQ(g1.pending() + g2.pending(), 0) << "nothing relayed";

  // A known guest's datagram that names another seat is not relayed either.
  const auto r2 = ready(2);
  g1.send_to(hub.port(), r2.data(), int(r2.size()));
  EXPECT_EQ(hub.recv(), 0);
  EXPECT_EQ(g2.pending(), 0);

  // Once seat 1 has been silent for the rebind time its address may move
  // (a guest that restarted on another port); not a moment before.
  hub.clock.now += RNET_HUB_REBIND_MS - 1;
  const auto h1 = proven_hello(hub.t, hostile, 1);
  hostile.send_to(hub.port(), h1.data(), int(h1.size()));
  EXPECT_EQ(hub.recv(), 0);
  hub.clock.now += 1;
  hostile.send_to(hub.port(), h1.data(), int(h1.size()));
  EXPECT_EQ(hub.recv(), int(h1.size()));
  EXPECT_FALSE(rnet_transport_same_addr(&hub.t.slot_addr[1], &seat1));
  // Seat 2 gets the accepted HELLO and no copy of the one refused a millisecond earlier.
  EXPECT_EQ(g2.pending(), 1);
}

// Mode 3 over fake agents: what each seat's agent would deliver, and what
// the transport sent through it.
struct FakeAgent {
  // Tests append to `inbox`, and recv_fn walks it with `next` without removing anything, so more
  // can be appended after it has run dry. `sent` keeps a copy of each datagram the transport
  // passed to this agent.
  std::vector<std::vector<uint8_t>> inbox, sent;
  size_t next = 0;
  // Static, so that it fits a plain function pointer; `a` is the agent's entry in the array given
  // to the start call.
  static int send_fn(void* a, const void* bytes, int n) {
    auto* f = static_cast<FakeAgent*>(a);
    f->sent.emplace_back(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
    return n;
  }
  static int recv_fn(void* a, void* buf, int cap) {
    auto* f = static_cast<FakeAgent*>(a);
    if (f->next >= f->inbox.size()) return 0;
    const std::vector<uint8_t>& d = f->inbox[f->next++];
    // A datagram longer than the buffer is cut and its rest is lost, since `next` has already
    // moved on.
    const int n = int(d.size()) < cap ? int(d.size()) : cap;
    std::memcpy(buf, d.data(), size_t(n));
    return n;
  }
};

TEST(RnetTransport, IceHubFansOutRotatesAndRelaysOnlyASeatsOwnDatagrams) {
  ScopedEnv lat("RNET_SIM_LATENCY_MS", "50");  // the hub is never delayed
  Transport hub;
  FakeAgent seat2, seat5;
  void* agents[RNET_MAX_SEATS] = {};
  // With no agent at all there is nobody to serve, and the start is refused.
  EXPECT_EQ(rnet_transport_start_ice_hub(&hub.t, FakeAgent::send_fn, FakeAgent::recv_fn, agents), -1);
  agents[0] = &seat2;  // seat 0 is the host's own: ignored
  EXPECT_EQ(rnet_transport_start_ice_hub(&hub.t, FakeAgent::send_fn, FakeAgent::recv_fn, agents), -1);
  EXPECT_EQ(hub.t.mode, uint32_t(RNET_TRANSPORT_NONE));
  agents[0] = nullptr;
  agents[2] = &seat2;
  agents[5] = &seat5;
  EXPECT_EQ(rnet_transport_start_ice_hub(&hub.t, nullptr, FakeAgent::recv_fn, agents), -1);
  ASSERT_EQ(rnet_transport_start_ice_hub(&hub.t, FakeAgent::send_fn, FakeAgent::recv_fn, agents), 0);
  // Six slots make seat 5 the last valid one.
  const RnetHubGuard guard = {RNET_MAGIC, kSid, 6, RNET_HUB_REBIND_MS};
  rnet_transport_set_hub_guard(&hub.t, &guard);

  // A send reaches both guests.
  const auto h0 = hello(0);
  EXPECT_EQ(rnet_transport_send(&hub.t, h0.data(), int(h0.size())), int(h0.size()));
  EXPECT_EQ(seat2.sent.size(), 1u);
  EXPECT_EQ(seat5.sent.size(), 1u);

  // Fair turns: after seat 2 delivered, seat 5 is asked first. Each guest's
  // datagram is forwarded to the other guest, never back.
  for (int i = 0; i < 3; ++i) {
    seat2.inbox.push_back(ready(2));
    seat5.inbox.push_back(ready(5));
  }
  std::vector<uint8_t> got;
  std::vector<int> order;
  for (int i = 0; i < 6; ++i) {
    ASSERT_GT(hub.recv(&got), 0);
    // Byte 10 of the encoded message holds the sender's seat.
    order.push_back(got[10]);
  }
  // Both inboxes hold three datagrams from the beginning, so a hub that emptied one agent before
  // asking the next would give 2, 2, 2, 5, 5, 5.
  EXPECT_EQ(order, (std::vector<int>{2, 5, 2, 5, 2, 5}));
  EXPECT_EQ(hub.recv(), 0);
  // One copy of the hub's own HELLO and the three READYs of the other guest.
  EXPECT_EQ(seat2.sent.size(), 1u + 3u);
  EXPECT_EQ(seat5.sent.size(), 1u + 3u);
  EXPECT_TRUE(hub.t.slot_known[2] && hub.t.slot_known[5]);
  EXPECT_EQ(hub.t.sim, nullptr);

  // Not the session's, a header alone, or another seat's name: neither seen
  // nor forwarded, and the next datagram still comes through.
  std::vector<uint8_t> header(13, 0);
  std::memcpy(header.data(), ready(2).data(), 13);
  seat2.inbox.push_back(ready(2, kSid + 1));
  seat2.inbox.push_back(header);
  seat2.inbox.push_back(ready(5));
  seat2.inbox.push_back(ready(2));
  // One call passes over the three refused datagrams and returns the fourth, so a bad datagram
  // does not cost the caller a turn.
  ASSERT_EQ(hub.recv(&got), int(ready(2).size()));
  EXPECT_EQ(got[10], 2);
  EXPECT_EQ(hub.t.hub_refused, 3u);
  EXPECT_EQ(seat5.sent.size(), 1u + 3u + 1u);
}

TEST(RnetTransport, ReadBudgetBoundsOneCall) {
  Transport a;
  RawPeer x;
  ASSERT_EQ(rnet_transport_start_lan(&a.t, "127.0.0.1:0", x.endpoint().c_str()), 0);
  RawPeer flood;
  const auto m = ready(1);
  // The last check counts all 100, so the socket has to buffer the whole burst before anything is
  // read.
  for (int i = 0; i < 100; ++i) flood.send_to(a.port(), m.data(), int(m.size()));
  rnet_transport_set_read_budget(&a.t, 10);
  EXPECT_EQ(a.recv(), 0) << "every read went to the stranger's datagrams";
  EXPECT_EQ(a.t.raw_reads, 10u);
  // A further call does not renew the budget: once spent, it stays spent until it is set again.
  EXPECT_EQ(a.recv(), 0);
  EXPECT_EQ(a.t.raw_reads, 10u);
  rnet_transport_set_read_budget(&a.t, UINT32_MAX);
  EXPECT_EQ(a.recv(), 0);
  // raw_reads runs on across calls: 10 from the first and the remaining 90 from this one.
  EXPECT_EQ(a.t.raw_reads, 100u);
}

TEST(RnetRing, IndexesByTickModulo128) {
  RnetInputRing ring;
  rnet_ring_clear(&ring);
  RnetInputEntry e = {}, out;
  EXPECT_EQ(rnet_ring_highest_valid(&ring), 0u);
  e.tick = 0;
  e.valid = 1;
  rnet_ring_store(&ring, &e);
  EXPECT_EQ(rnet_ring_highest_valid(&ring), 0u) << "same as an empty ring";
  e.tick = 172;
  e.length = 3;
  e.data[0] = 9;
  rnet_ring_store(&ring, &e);
  // 172 and 300 both leave 44 when divided by 128, so the lookup has to compare the stored tick
  // and not just find the slot occupied.
  EXPECT_EQ(rnet_ring_get(&ring, 300, &out), 0) << "index 44 holds 172, not 300";
  ASSERT_EQ(rnet_ring_get(&ring, 172, &out), 1);
  EXPECT_EQ(out.data[0], 9);
  EXPECT_EQ(rnet_ring_highest_valid(&ring), 172u);
  e.tick = 300;
  e.valid = 0;
  rnet_ring_store(&ring, &e);
  EXPECT_EQ(rnet_ring_get(&ring, 172, &out), 1) << "an entry without its valid flag is ignored";
  // Ticks compare as unsigned: read as signed, this one would be -16 and 172 would stay the
  // highest. Its index is 112, so it does not displace the entry at 44.
  e.tick = 0xFFFFFFF0u;
  e.valid = 1;
  rnet_ring_store(&ring, &e);
  EXPECT_EQ(rnet_ring_highest_valid(&ring), 0xFFFFFFF0u);
}

TEST(RnetNetsim, ReadsItsSettings) {
  struct Case {
    const char *latency, *loss, *jitter;
    bool engaged;
    uint32_t want_latency, want_loss, want_jitter;
  };
  // The rows fix these rules: unreadable text counts as 0, jitter alone does not engage the
  // simulator, a loss of 100 is cut to 90, and jitter is cut to the latency (80 becomes 50). A
  // latency of 2500 is not cut to 2000 but turns everything off, the valid loss of 5 included.
  const Case cases[] = {
      {"0", "0", "0", false, 0, 0, 0},
      {nullptr, nullptr, nullptr, false, 0, 0, 0},
      {"abc", "", "5", false, 0, 0, 0},
      {"0", "100", nullptr, true, 0, 90, 0},
      {"2500", "5", nullptr, false, 0, 0, 0},
      {"2000", nullptr, nullptr, true, 2000, 0, 0},
      {"50", nullptr, "80", true, 50, 0, 50},
      {"50", "20", "10", true, 50, 20, 10},
  };
  for (const Case& c : cases) {
    // Cleared for each row, because a null setting means "unset" and would otherwise inherit the
    // previous row's value.
    unsetenv("RNET_SIM_LATENCY_MS");
    unsetenv("RNET_SIM_LOSS_PCT");
    unsetenv("RNET_SIM_JITTER_MS");
    if (c.latency) setenv("RNET_SIM_LATENCY_MS", c.latency, 1);
    if (c.loss) setenv("RNET_SIM_LOSS_PCT", c.loss, 1);
    if (c.jitter) setenv("RNET_SIM_JITTER_MS", c.jitter, 1);
    RnetNetsim* sim = rnet_netsim_create(0);
    EXPECT_EQ(sim != nullptr, c.engaged) << c.latency << " " << c.loss;
    if (sim) {
      RnetNetsimInfo info;
      rnet_netsim_info(sim, &info);
      EXPECT_EQ(info.latency_ms, c.want_latency);
      EXPECT_EQ(info.loss_pct, c.want_loss);
      EXPECT_EQ(info.jitter_ms, c.want_jitter);
      // No row sets RNET_SIM_SEED, so the default is expected; a seed in the environment of the
      // test run would show here.
      EXPECT_EQ(info.seed, uint32_t(RNET_SIM_DEFAULT_SEED));
    }
    // Also reached with null, in the rows where no simulator was created.
    rnet_netsim_destroy(sim);
  }
  unsetenv("RNET_SIM_LATENCY_MS");
  unsetenv("RNET_SIM_LOSS_PCT");
  unsetenv("RNET_SIM_JITTER_MS");
}

// Sends 600 one-byte datagrams, one per millisecond, and returns how many came out at each step,
// followed by the total dropped. The steps reflect the delays as well as the losses. Datagrams
// still held at the end appear in neither.
std::vector<int> drop_pattern(const char* seed) {
  ScopedEnv loss("RNET_SIM_LOSS_PCT", "30"), lat("RNET_SIM_LATENCY_MS", "40"), jit("RNET_SIM_JITTER_MS", "20"),
      s("RNET_SIM_SEED", seed);
  RnetNetsim* sim = rnet_netsim_create(0);
  std::vector<int> taken;
  uint8_t byte = 0;
  uint64_t now = 0;
  for (int i = 0; i < 600; ++i) {
    // Hold one, release what is due, so the queue never fills.
    rnet_netsim_hold(sim, &byte, 1, nullptr, now);
    uint8_t out[4];
    RnetSockaddrIn src;
    int got = 0;
    while (rnet_netsim_due(sim, out, sizeof out, &src, now) > 0) ++got;
    taken.push_back(got);
    now += 1;
  }
  RnetNetsimInfo info;
  rnet_netsim_info(sim, &info);
  taken.push_back(int(info.dropped));
  rnet_netsim_destroy(sim);
  return taken;
}

TEST(RnetNetsim, SameSeedSameDropsAndDelays) {
  const auto a = drop_pattern("77"), b = drop_pattern("77"), c = drop_pattern("78");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Bounds of 120 and 240 around the expected 180. The seed is fixed, so the outcome does not vary
  // from run to run.
  EXPECT_GT(a.back(), 600 * 20 / 100);  // about 30% lost
  EXPECT_LT(a.back(), 600 * 40 / 100);
}

TEST(RnetNetsim, HoldsForTheLatencyInDueOrder) {
  ScopedEnv lat("RNET_SIM_LATENCY_MS", "50");
  RnetNetsim* sim = rnet_netsim_create(0);
  ASSERT_NE(sim, nullptr);
  const uint8_t a = 'a', b = 'b';
  RnetSockaddrIn src = loopback(4242), got;
  // Held at 10 and so due at 60, while the next one, held at 0, is due at 50. It must come out
  // second although it went in first.
  EXPECT_EQ(rnet_netsim_hold(sim, &b, 1, &src, 10), 1);
  EXPECT_EQ(rnet_netsim_hold(sim, &a, 1, nullptr, 0), 1);
  EXPECT_EQ(rnet_netsim_hold(sim, &a, 0, nullptr, 0), 0) << "an empty datagram is not held";
  uint8_t out[2];
  EXPECT_EQ(rnet_netsim_due(sim, out, sizeof out, &got, 49), 0);
  ASSERT_EQ(rnet_netsim_due(sim, out, sizeof out, &got, 60), 1);
  EXPECT_EQ(out[0], 'a');
  ASSERT_EQ(rnet_netsim_due(sim, out, sizeof out, &got, 60), 1);
  EXPECT_EQ(out[0], 'b');
  EXPECT_TRUE(rnet_transport_same_addr(&got, &src));
  // A busy link grows the queue rather than deliver anything undelayed:
  // every datagram of a burst far past the first 256 slots is held, each
  // comes out at its own due time and in the order it was held.
  RnetNetsimInfo info;
  rnet_netsim_info(sim, &info);
  const uint32_t most = info.max_capacity;
  EXPECT_GE(most, 50u * RNET_SIM_SLOTS_PER_MS);
  for (uint32_t i = 0; i < most; ++i) {
    const uint8_t tag = uint8_t(i);
    // Sixty-four datagrams share each millisecond: numbers 0 to 63 are held at 100 and due at 150,
    // number 64 at 101 and due at 151. Those with equal due times must keep the order in which
    // they were held.
    ASSERT_EQ(rnet_netsim_hold(sim, &tag, 1, nullptr, 100 + i / 64), 1) << i;
  }
  EXPECT_EQ(rnet_netsim_due(sim, out, sizeof out, &got, 149), 0) << "nothing before its time";
  for (uint32_t i = 0; i < most; ++i) {
    ASSERT_EQ(rnet_netsim_due(sim, out, sizeof out, &got, 150 + i / 64), 1) << i;
    ASSERT_EQ(out[0], uint8_t(i)) << i;
  }
  EXPECT_EQ(rnet_netsim_due(sim, out, sizeof out, &got, 100000), 0);
  rnet_netsim_info(sim, &info);
  EXPECT_EQ(info.overflow, 0u);
  EXPECT_EQ(info.peak_queue, most);
  EXPECT_EQ(info.capacity, most);
  // Past the ceiling a datagram is lost (counted), never delivered undelayed.
  for (uint32_t i = 0; i < most; ++i) ASSERT_EQ(rnet_netsim_hold(sim, &a, 1, nullptr, 200), 1);
  // The result is still 1, as for a held datagram, unlike the 0 for an empty one. The loss shows
  // just in the overflow counter.
  EXPECT_EQ(rnet_netsim_hold(sim, &a, 1, nullptr, 200), 1);
  rnet_netsim_info(sim, &info);
  EXPECT_EQ(info.overflow, 1u);
  EXPECT_EQ(info.queue, most);
  rnet_netsim_destroy(sim);
}

TEST(RnetNetsim, TransportDelaysWhatItReceives) {
  ScopedEnv lat("RNET_SIM_LATENCY_MS", "50");
  Transport a;
  RawPeer x;
  ASSERT_EQ(rnet_transport_start_lan(&a.t, "127.0.0.1:0", x.endpoint().c_str()), 0);
  const auto m = ready(1);
  x.send_to(a.port(), m.data(), int(m.size()));
  // This call already takes the datagram off the socket, and its 50 ms start here. Had it been
  // left there, the call at 49 would have started the delay and the one at 50 would return
  // nothing.
  EXPECT_EQ(a.recv(), 0);
  ASSERT_NE(a.t.sim, nullptr);
  a.clock.now += 49;
  EXPECT_EQ(a.recv(), 0);
  a.clock.now += 1;
  std::vector<uint8_t> got;
  EXPECT_EQ(a.recv(&got), int(m.size()));
  EXPECT_EQ(got, m);
  // Shutting down releases the simulator; the next start reads the
  // environment again.
  rnet_transport_shutdown(&a.t);
  EXPECT_EQ(a.t.sim, nullptr);
  EXPECT_EQ(a.t.sim_tried, 0u);
}

}  // namespace
