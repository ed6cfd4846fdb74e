// Sessions of the netplay tests in one process: a node is one session on
// 127.0.0.1 with a scripted clock, seeded input (the same for a seat and a
// tick whoever samples it) and a record of what it published; a net pumps
// its nodes in turn and plays lockstep ticks.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "tests/net/rnet_test_util.h"

namespace rnet_test {

// The input seat `seat` samples for `tick`: four bytes.
inline RnetInputEntry seeded_input(uint8_t seat, uint32_t tick) {
  RnetInputEntry e = {};
  e.length = 4;
  e.data[0] = seat;
  e.data[1] = uint8_t(tick);
  e.data[2] = uint8_t(tick >> 8);
  e.data[3] = 0xA5;
  return e;
}

struct Node {
  Clock* clock = nullptr;
  RnetSession* s = nullptr;
  uint8_t seat = 0;
  std::vector<uint32_t> sampled;            // ticks handed to the sample callback
  std::vector<uint32_t> published_ticks;
  std::vector<std::vector<RnetInputEntry>> published_rows;

  static void sample(uint32_t tick, RnetInputEntry* out, void* user) {
    Node* n = static_cast<Node*>(user);
    n->sampled.push_back(tick);
    *out = seeded_input(n->seat, tick);
  }
  static void publish(uint32_t tick, const RnetInputEntry* rows, uint8_t count, void* user) {
    Node* n = static_cast<Node*>(user);
    n->published_ticks.push_back(tick);
    n->published_rows.emplace_back(rows, rows + count);
  }

  Node(Clock* c, uint8_t slots, uint8_t local, uint8_t delay, uint32_t mask = 0, uint8_t wire_id = 0) : clock(c) {
    seat = local;
    RnetSessionConfig cfg = {};
    cfg.slot_count = slots;
    cfg.local_slot = local;
    cfg.wire_id = wire_id;
    cfg.input_delay = delay;
    cfg.redundancy = 3;
    cfg.session_id = kSid;
    cfg.magic = RNET_MAGIC;
    cfg.slot_mask = mask;
    RnetSessionCallbacks cb = {};
    cb.sample_local = sample;
    cb.publish = publish;
    cb.clock = node_clock;
    cb.user = this;
    s = rnet_session_create(&cfg, &cb);
  }
  ~Node() { rnet_session_destroy(s); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  static uint64_t node_clock(void* user) { return static_cast<Node*>(user)->clock->now; }

  uint16_t port() const { return uint16_t(rnet_session_local_port(s)); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port()); }
  uint32_t reason() const {
    RnetSessionStats st;
    rnet_session_get_stats(s, &st);
    return st.last_stall_reason;
  }
};

struct Net {
  Clock clock;
  std::vector<std::unique_ptr<Node>> nodes;

  Node& add(uint8_t slots, uint8_t local, uint8_t delay, uint32_t mask = 0) {
    nodes.push_back(std::make_unique<Node>(&clock, slots, local, delay, mask));
    return *nodes.back();
  }
  // A host learning its peer and a guest linked to it.
  void direct_pair(uint8_t host_delay, uint8_t guest_delay) {
    Node& h = add(2, 0, host_delay);
    Node& g = add(2, 1, guest_delay);
    ASSERT_EQ(rnet_session_start_lan(h.s, "127.0.0.1:0", nullptr), 0);
    ASSERT_EQ(rnet_session_start_lan(g.s, "127.0.0.1:0", h.endpoint().c_str()), 0);
  }
  // A hub host and a guest for every seat in `mask` but 0.
  void hub(uint8_t slots, uint8_t delay, uint32_t mask = 0) {
    Node& h = add(slots, 0, delay, mask);
    ASSERT_EQ(rnet_session_start_lan_hub(h.s, "127.0.0.1:0"), 0);
    for (uint8_t i = 1; i < slots; ++i) {
      if (mask && !((mask >> i) & 1u)) continue;
      Node& g = add(slots, i, delay, mask);
      ASSERT_EQ(rnet_session_start_lan(g.s, "127.0.0.1:0", h.endpoint().c_str()), 0);
    }
  }
  void pump_all(uint64_t step_ms = 1) {
    clock.now += step_ms;
    for (auto& n : nodes) rnet_session_pump(n->s);
  }
  // Pumps until every node runs (bounded).
  bool run_handshake() {
    for (int round = 0; round < 500; ++round) {
      bool all = true;
      for (auto& n : nodes) all = all && rnet_session_is_running(n->s);
      if (all) return true;
      pump_all(5);
    }
    return false;
  }
  // Lockstep until every node published `ticks` ticks (bounded); false
  // when it never got there.
  bool play(uint32_t ticks, uint64_t step_ms = 2) {
    for (int round = 0; round < 200000; ++round) {
      bool done = true;
      for (auto& n : nodes) {
        if (n->published_ticks.size() >= ticks) continue;
        done = false;
        rnet_session_pump(n->s);
        if (rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) rnet_session_advance(n->s);
      }
      if (done) return true;
      clock.now += step_ms;
    }
    return false;
  }
};

// A datagram built by the test, sent from a raw socket.
using Encoder = std::function<int(uint8_t*, int)>;
inline void send(const RawPeer& p, uint16_t to, const Encoder& enc) {
  uint8_t buf[RNET_DATAGRAM_MAX];
  int n = enc(buf, sizeof buf);
  ASSERT_GT(n, 0);
  p.send_to(to, buf, n);
}
inline Encoder hello(uint8_t sender, uint8_t slots, uint8_t delay, uint32_t sid = kSid) {
  return [=](uint8_t* b, int c) { return rnet_proto_encode_hello(b, c, RNET_MAGIC, sid, sender, slots, delay); };
}
inline Encoder ready(uint8_t sender) {
  return [=](uint8_t* b, int c) { return rnet_proto_encode_ready(b, c, RNET_MAGIC, kSid, sender); };
}
// HELLO and READY of a raw guest that echo the challenge `host` sends its
// address: what a guest sends once the host has answered it.
inline uint32_t challenge_for(const RnetSession* host, const RawPeer& p, uint8_t sender) {
  const RnetSockaddrIn from = loopback(p.port);
  return rnet_transport_bind_challenge(&host->transport, sender, &from);
}
inline Encoder proven_hello(const RnetSession* host, const RawPeer& p, uint8_t sender, uint8_t slots, uint8_t delay) {
  const uint32_t echo = challenge_for(host, p, sender);
  return [=](uint8_t* b, int c) {
    return rnet_proto_encode_hello_bind(b, c, RNET_MAGIC, kSid, sender, slots, delay, 0, echo);
  };
}
inline Encoder proven_ready(const RnetSession* host, const RawPeer& p, uint8_t sender) {
  const uint32_t echo = challenge_for(host, p, sender);
  return [=](uint8_t* b, int c) { return rnet_proto_encode_ready_bind(b, c, RNET_MAGIC, kSid, sender, echo); };
}
inline Encoder start_at(uint32_t tick) {
  return [=](uint8_t* b, int c) { return rnet_proto_encode_start(b, c, RNET_MAGIC, kSid, tick); };
}

// A session hosting seat 0 of `slots`, with a raw socket as seat 1 that has
// completed the handshake: the session runs.
struct HostWithRawGuest {
  Clock clock;
  Node host;
  RawPeer guest;
  HostWithRawGuest(uint8_t slots, uint8_t delay) : host(&clock, slots, 0, delay, slots > 2 ? 0b11 : 0) {
    EXPECT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", nullptr), 0);
    send(guest, host.port(), proven_hello(host.s, guest, 1, slots, delay));
    send(guest, host.port(), proven_ready(host.s, guest, 1));
    clock.now += 1;
    rnet_session_pump(host.s);
    EXPECT_TRUE(rnet_session_is_running(host.s));
    guest.drain();
  }
};

// A guest session at `seat` linked to a raw socket that plays the host (seat
// 0): it has sent HELLO, READY and START, so the session runs.
struct GuestWithRawHost {
  Clock clock;
  RawPeer host;
  Node guest;
  GuestWithRawHost(uint8_t slots, uint8_t seat, uint8_t delay = 2) : guest(&clock, slots, seat, delay) {
    EXPECT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", host.endpoint().c_str()), 0);
    send(host, guest.port(), hello(0, slots, delay));
    send(host, guest.port(), ready(0));
    send(host, guest.port(), start_at(0));
    clock.now += 1;
    rnet_session_pump(guest.s);
    EXPECT_TRUE(rnet_session_is_running(guest.s));
    host.drain();
  }
  void send_raw(const Encoder& enc) { send(host, guest.port(), enc); }
};

// An in-memory link in transport mode 2, the way an ICE agent hands
// datagrams over: what the session sends is kept in `sent`, what the test
// puts in `inbox` is what it receives.
struct MemLink {
  std::deque<std::vector<uint8_t>> inbox;
  std::vector<std::vector<uint8_t>> sent;
  // The transport whose seal the test's own datagrams carry (the peer's:
  // once two sessions exchanged keys, only sealed datagrams pass).
  RnetTransport* sealer = nullptr;
  static int send_fn(void* agent, const void* bytes, int length) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    static_cast<MemLink*>(agent)->sent.emplace_back(b, b + length);
    return length;
  }
  static int recv_fn(void* agent, void* buf, int cap) {
    MemLink* l = static_cast<MemLink*>(agent);
    if (l->inbox.empty()) return 0;
    std::vector<uint8_t> d = std::move(l->inbox.front());
    l->inbox.pop_front();
    const int n = int(d.size()) < cap ? int(d.size()) : cap;
    std::memcpy(buf, d.data(), size_t(n));
    return n;
  }
  void put(const Encoder& enc) {
    uint8_t buf[RNET_DATAGRAM_MAX + RNET_SEAL_MAX];
    int n = enc(buf, RNET_DATAGRAM_MAX);
    ASSERT_GT(n, 0);
    if (sealer) n = rnet_seal_close(&sealer->seal, RNET_SEAL_DIRECT, buf, n, sizeof buf);
    inbox.emplace_back(buf, buf + n);
  }
  // What was sent since the last call, decoded (a sealed datagram without
  // its tag, rnet_seal.h).
  std::vector<RnetDecoded> take_sent() {
    std::vector<RnetDecoded> out;
    for (const auto& d : sent) {
      out.emplace_back();
      for (size_t seal : {size_t(0), size_t(RNET_SEAL_MAX), size_t(RNET_SEAL_TAG)})
        if (d.size() > seal && rnet_proto_decode(d.data(), int(d.size() - seal), RNET_MAGIC, &out.back()) == 0) break;
    }
    sent.clear();
    return out;
  }
};

// A session on a MemLink, running from tick 0.
struct MemNode {
  MemLink link;
  Node node;
  MemNode(Clock* clock, uint8_t slots, uint8_t seat, uint8_t delay = 2) : node(clock, slots, seat, delay) {
    EXPECT_EQ(rnet_transport_start_agent(&node.s->transport, MemLink::send_fn, MemLink::recv_fn, &link), 0);
    rnet_session_enter_running(node.s, 0);
    link.sent.clear();
  }
  RnetSession* s() const { return node.s; }
};

// Carries every datagram sent by one node to the others (as a hub would),
// until nothing moves or `rounds` pumps ran.
inline void exchange(std::vector<MemNode*> nodes, int rounds = 50, uint64_t step_ms = 1) {
  for (int r = 0; r < rounds; ++r) {
    bool moved = false;
    for (MemNode* from : nodes) {
      for (const auto& d : from->link.sent) {
        // Nodes linked by this relay rather than a hub transport cannot
        // share seals past a pair: their keys stay their own.
        const bool key = d.size() == RNET_SEAL_KEY_BYTES && d[4] == RNET_SEAL_KEY_TYPE && d[5] == 0;
        if (key && nodes.size() > 2) continue;
        for (MemNode* to : nodes)
          if (to != from) to->link.inbox.push_back(d);
        moved = true;
      }
      from->link.sent.clear();
    }
    nodes[0]->node.clock->now += step_ms;
    for (MemNode* n : nodes) rnet_session_pump(n->s());
    if (!moved) {
      bool quiet = true;
      for (MemNode* n : nodes) quiet = quiet && n->link.sent.empty();
      if (quiet) return;
    }
  }
}

inline bool same_entry(const RnetInputEntry& a, const RnetInputEntry& b) {
  return a.length == b.length && std::memcmp(a.data, b.data, a.length) == 0;
}

}  // namespace rnet_test
