// Sessions of the netplay tests in one process: a node is one session on
// 127.0.0.1 with a scripted clock, seeded input (the same for a seat and a
// tick whoever samples it) and a record of what it published; a net pumps
// its nodes in turn and plays lockstep ticks.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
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

inline bool same_entry(const RnetInputEntry& a, const RnetInputEntry& b) {
  return a.length == b.length && std::memcmp(a.data, b.data, a.length) == 0;
}

}  // namespace rnet_test
