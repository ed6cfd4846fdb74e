// Sessions over ICE agents in one process, signals carried between their
// callbacks: lockstep over one agent and over the host's hub of three,
// a large state transfer on an agent, adoption of agents already connected
// and its refusals, and the relay fallback when the direct paths are
// forbidden inside the test's namespace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "net/transport/rnet_ice.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "tests/net/ice_pair.h"

namespace {

using namespace rnet_test;

[[maybe_unused]] const bool g_in_netns = ice_netns_ready();

// One session on the monotonic clock whose signals queue for the test.
struct IceNode {
  RnetSession* s = nullptr;
  uint8_t seat = 0;
  std::vector<RnetSignal> out;
  uint32_t published = 0;

  static void sample(uint32_t tick, RnetInputEntry* e, void* user) {
    IceNode* n = static_cast<IceNode*>(user);
    e->length = 3;
    e->data[0] = n->seat;
    e->data[1] = uint8_t(tick);
    e->data[2] = uint8_t(tick >> 8);
  }
  static void publish(uint32_t tick, const RnetInputEntry* rows, uint8_t count, void* user) {
    IceNode* n = static_cast<IceNode*>(user);
    ++n->published;
    if (tick < 2) return;  // the delay's neutral prefix
    for (uint8_t i = 0; i < count; ++i) {
      // Every seat's row is its own, all sampled for the same tick.
      EXPECT_EQ(rows[i].data[0], i) << "tick " << tick;
      EXPECT_EQ(rows[i].data[1], rows[0].data[1]) << "tick " << tick;
    }
  }
  static void signal(const RnetSignal* sig, void* user) { static_cast<IceNode*>(user)->out.push_back(*sig); }

  IceNode(uint8_t slots, uint8_t local) : seat(local) {
    RnetSessionConfig cfg = {};
    cfg.slot_count = slots;
    cfg.local_slot = local;
    cfg.input_delay = 2;
    cfg.redundancy = 3;
    cfg.session_id = kSid;
    cfg.magic = RNET_MAGIC;
    RnetSessionCallbacks cb = {};
    cb.sample_local = sample;
    cb.publish = publish;
    cb.signal_out = signal;
    cb.user = this;
    s = rnet_session_create(&cfg, &cb);
  }
  ~IceNode() { rnet_session_destroy(s); }
};

// The host at seat 0 and its guests; signals from a hub agent go to the
// guest of the seat they name, a guest's to the host's agent of its seat.
struct IceMatch {
  std::vector<std::unique_ptr<IceNode>> nodes;
  bool hub = false;

  void carry() {
    IceNode& host = *nodes[0];
    std::vector<RnetSignal> q;
    q.swap(host.out);
    for (const RnetSignal& sig : q) {
      const RnetSignal r = ice_as_received(sig);
      const int to = hub ? sig.seat : 1;
      ASSERT_TRUE(to >= 1 && to < int(nodes.size())) << "signal for seat " << to;
      rnet_session_push_signal(nodes[size_t(to)]->s, &r);
    }
    for (size_t i = 1; i < nodes.size(); ++i) {
      std::vector<RnetSignal> g;
      g.swap(nodes[i]->out);
      for (const RnetSignal& sig : g) {
        const RnetSignal r = ice_as_received(sig);
        if (hub) rnet_session_push_signal_from(host.s, int(i), &r);
        else rnet_session_push_signal(host.s, &r);
      }
    }
  }
  void pump() {
    for (auto& n : nodes) rnet_session_pump(n->s);
    carry();
  }
  bool running(int ms) {
    const uint64_t end = rnet_os_monotonic_ms() + uint64_t(ms);
    while (rnet_os_monotonic_ms() < end) {
      pump();
      bool all = true;
      for (auto& n : nodes) all = all && rnet_session_is_running(n->s);
      if (all) return true;
      rnet_os_sleep_micros(1000);
    }
    return false;
  }
  // Plays until every seat published `ticks` rows; false once `ms` pass
  // without a seat publishing one (a busy machine plays slowly: the agents'
  // threads wait for a core at every round trip; a stuck match plays none).
  bool play(uint32_t ticks, int ms) {
    uint64_t end = rnet_os_monotonic_ms() + uint64_t(ms);
    uint64_t published = 0;
    while (rnet_os_monotonic_ms() < end) {
      bool done = true;
      uint64_t sum = 0;
      for (auto& n : nodes) {
        rnet_session_pump(n->s);
        if (rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) rnet_session_advance(n->s);
        done = done && n->published >= ticks;
        sum += n->published;
      }
      carry();
      if (done) return true;
      if (sum != published) {
        published = sum;
        end = rnet_os_monotonic_ms() + uint64_t(ms);
      }
      rnet_os_sleep_micros(200);
    }
    for (auto& n : nodes) {
      RnetSessionStats st;
      rnet_session_get_stats(n->s, &st);
      // Which seats' confirmations of the waiting tick are here, and what
      // the links dropped.
      const uint32_t t = st.sim_tick;
      unsigned have = 0;
      for (int i = 0; i < int(nodes.size()); ++i) {
        const RnetConfirm& c = n->s->remote_confirm[i][t % RNET_RING_TICKS];
        if (c.set && c.tick == t) have |= 1u << i;
      }
      std::printf("seat %u: published %u of %u at tick %u, stalled on %s; confirmations of it from mask 0x%x; "
                  "accepted %llu, agent drops %u, seal refused %llu replays %llu\n",
                  unsigned(n->seat), n->published, ticks, t, rnet_admit_stall_name(st.last_stall_reason), have,
                  (unsigned long long)st.datagrams_accepted, st.ice_recv_drops,
                  (unsigned long long)n->s->transport.seal.refused, (unsigned long long)n->s->transport.seal.replays);
    }
    // The kernel's count of datagrams dropped on full receive buffers.
    if (FILE* f = std::fopen("/proc/net/snmp", "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, "Udp:", 4)) std::printf("%s", line);
      std::fclose(f);
    }
    return false;
  }
};

std::string stats_path(RnetSession* s) {
  RnetSessionStats st;
  rnet_session_get_stats(s, &st);
  return st.path;
}

TEST(RnetIceSession, OneAgentPlaysAThousandLockstepTicks) {
  ICE_REQUIRE_NETNS();
  IceMatch m;
  m.nodes.push_back(std::make_unique<IceNode>(2, 0));
  m.nodes.push_back(std::make_unique<IceNode>(2, 1));
  RNetIceConfig ch = ice_config(kIceAddrA, true), cg = ice_config(kIceAddrB, false);
  ASSERT_EQ(rnet_session_start_ice(m.nodes[0]->s, &ch), 0);
  ASSERT_EQ(rnet_session_start_ice(m.nodes[1]->s, &cg), 0);
  EXPECT_EQ(stats_path(m.nodes[0]->s), "pending");
  EXPECT_EQ(rnet_session_phase(m.nodes[0]->s), uint32_t(RNET_PHASE_CONNECTING));
  ASSERT_TRUE(m.running(15000));
  ASSERT_TRUE(m.play(1000, 30000));
  RnetSessionStats st;
  rnet_session_get_stats(m.nodes[1]->s, &st);
  EXPECT_EQ(st.ice_state, uint32_t(RNET_ICE_COMPLETED));
  EXPECT_STREQ(st.path, "host");
  EXPECT_EQ(std::string(st.local_addr).rfind(kIceAddrB, 0), 0u) << st.local_addr;
  EXPECT_EQ(std::string(st.remote_addr).rfind(kIceAddrA, 0), 0u) << st.remote_addr;
  EXPECT_EQ(st.ice_recv_drops, 0u);
}

TEST(RnetIceSession, HubOfThreeGuestsPlaysAThousandLockstepTicks) {
  ICE_REQUIRE_NETNS();
  IceMatch m;
  m.hub = true;
  for (uint8_t i = 0; i < 4; ++i) m.nodes.push_back(std::make_unique<IceNode>(4, i));
  RNetIceConfig ch = ice_config(kIceAddrA, true), cg = ice_config(kIceAddrB, false);
  ASSERT_EQ(rnet_session_start_ice_hub(m.nodes[0]->s, &ch, 0x0E), 0);
  for (int i = 1; i < 4; ++i) ASSERT_EQ(rnet_session_start_ice(m.nodes[size_t(i)]->s, &cg), 0);
  EXPECT_EQ(stats_path(m.nodes[0]->s), "pending");
  ASSERT_TRUE(m.running(20000));
  EXPECT_EQ(stats_path(m.nodes[0]->s), "hub");
  ASSERT_TRUE(m.play(1000, 30000));
  EXPECT_EQ(rnet_session_ice_state(m.nodes[0]->s), int(RNET_ICE_COMPLETED));
  EXPECT_EQ(m.nodes[0]->s->transport.hub_refused, 0u);
}

TEST(RnetIceSession, EightMiBTransferOverAnAgentAdaptsItsWindow) {
  ICE_REQUIRE_NETNS();
  IceMatch m;
  m.nodes.push_back(std::make_unique<IceNode>(2, 0));
  m.nodes.push_back(std::make_unique<IceNode>(2, 1));
  RNetIceConfig ch = ice_config(kIceAddrA, true), cg = ice_config(kIceAddrB, false);
  ASSERT_EQ(rnet_session_start_ice(m.nodes[0]->s, &ch), 0);
  ASSERT_EQ(rnet_session_start_ice(m.nodes[1]->s, &cg), 0);
  ASSERT_TRUE(m.running(15000));
  std::vector<uint8_t> blob(RNET_STATE_SIZE_MAX);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : blob) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = uint8_t(x);
  }
  RnetSession* host = m.nodes[0]->s;
  RnetSession* guest = m.nodes[1]->s;
  ASSERT_EQ(rnet_session_state_begin(host, 0, 1, blob.data(), uint32_t(blob.size())), 0);
  const uint32_t first_window = host->sender.window;
  uint8_t kind = 0, tag = 0;
  const uint8_t* got = nullptr;
  uint32_t size = 0;
  int ready = 0;
  const uint64_t end = rnet_os_monotonic_ms() + 120000;
  while (!ready && rnet_os_monotonic_ms() < end) {
    m.pump();
    ready = rnet_session_state_take_ready(guest, &kind, &tag, &got, &size);
    rnet_os_sleep_micros(500);
  }
  ASSERT_EQ(ready, 1) << "the transfer did not finish";
  ASSERT_EQ(size, blob.size());
  EXPECT_EQ(0, std::memcmp(got, blob.data(), size));
  rnet_session_state_finish(guest, 0);
  for (int i = 0; i < 200 && host->sender.active && !host->sender.complete; ++i) {
    m.pump();
    rnet_os_sleep_micros(1000);
  }
  EXPECT_GT(host->ice_window, first_window) << "a clean link widens the window it remembers";
}

TEST(RnetIceSession, AdoptionTakesCompletedAgentsOrChangesNothing) {
  ICE_REQUIRE_NETNS();
  IceSide a, b;
  RNetIceConfig ca = ice_config(kIceAddrA, true), cb = ice_config(kIceAddrB, false);
  a.agent = rnet_ice_agent_create(&ca, ice_collect, &a);
  b.agent = rnet_ice_agent_create(&cb, ice_collect, &b);
  ASSERT_TRUE(ice_connect(a, b));
  ASSERT_TRUE(ice_pump_until(
      a, b, [&] { return rnet_ice_agent_state(a.agent) == RNET_ICE_COMPLETED && rnet_ice_agent_state(b.agent) == RNET_ICE_COMPLETED; },
      5000));

  IceNode host(4, 0), guest(4, 1);
  // Refusals leave the session as it was.
  const RnetIceAdoptEntry twice[] = {{3, a.agent}, {3, b.agent}};
  const RnetIceAdoptEntry seat0[] = {{0, a.agent}};
  const RnetIceAdoptEntry none[] = {{1, nullptr}};
  EXPECT_EQ(rnet_session_start_ice_hub_adopt(host.s, twice, 2), -1);
  EXPECT_EQ(rnet_session_start_ice_hub_adopt(host.s, seat0, 1), -1);
  EXPECT_EQ(rnet_session_start_ice_hub_adopt(host.s, none, 1), -1);
  EXPECT_EQ(rnet_session_start_ice_hub_adopt(host.s, twice, 0), -1);
  EXPECT_EQ(host.s->transport.mode, uint32_t(RNET_TRANSPORT_NONE));
  EXPECT_EQ(host.s->hub_mask, 0u);
  IceSide idle;
  RNetIceConfig ci = ice_config(kIceAddrA, false);
  idle.agent = rnet_ice_agent_create(&ci, ice_collect, &idle);
  EXPECT_EQ(rnet_session_adopt_ice_agent(guest.s, idle.agent), -1) << "not completed";
  // Hub starts from a configuration want seats 1..7 only.
  EXPECT_EQ(rnet_session_start_ice_hub(host.s, &ca, 0x01), -1);
  EXPECT_EQ(rnet_session_start_ice_hub(host.s, &ca, 0x00), -1);

  // Adopted, the pair carries the handshake at once.
  IceNode h2(2, 0), g2(2, 1);
  const RnetIceAdoptEntry one[] = {{1, a.agent}};
  ASSERT_EQ(rnet_session_start_ice_hub_adopt(h2.s, one, 1), 0);
  a.agent = nullptr;  // the session's now
  ASSERT_EQ(rnet_session_adopt_ice_agent(g2.s, b.agent), 0);
  b.agent = nullptr;
  IceMatch m;
  m.hub = true;
  m.nodes.emplace_back(&h2);
  m.nodes.emplace_back(&g2);
  const bool ran = m.running(3000);
  const bool played = ran && m.play(100, 10000);
  m.nodes[0].release();
  m.nodes[1].release();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(played);
  EXPECT_EQ(stats_path(h2.s), "hub");

  IceNode h3(3, 0);
  EXPECT_EQ(rnet_session_start_ice_hub(h3.s, &ca, 0x06), 0);
  EXPECT_NE(h3.s->hub_agents[1], nullptr);
  EXPECT_NE(h3.s->hub_agents[2], nullptr);
  EXPECT_EQ(h3.s->hub_agents[3], nullptr);
}

TEST(RnetIceSession, RunsOverTheRelayWhenDirectPathsAreUnreachable) {
  ICE_REQUIRE_NETNS();
  IceCoturn turn;
  ASSERT_TRUE(turn.wait_ready()) << turn.error;
  setenv("RNET_ICE_RELAY_FALLBACK_MS", "2000", 1);
  IceMatch m;
  m.nodes.push_back(std::make_unique<IceNode>(2, 0));
  m.nodes.push_back(std::make_unique<IceNode>(2, 1));
  RNetIceConfig ch = ice_turn_config(kRelayAddrA, true, turn.port, false);
  RNetIceConfig cg = ice_turn_config(kRelayAddrB, false, turn.port, false);
  const uint64_t t0 = rnet_os_monotonic_ms();
  ASSERT_EQ(rnet_session_start_ice(m.nodes[0]->s, &ch), 0);
  ASSERT_EQ(rnet_session_start_ice(m.nodes[1]->s, &cg), 0);
  unsetenv("RNET_ICE_RELAY_FALLBACK_MS");
  ASSERT_TRUE(m.running(20000));
  EXPECT_EQ(stats_path(m.nodes[0]->s), "relay");
  EXPECT_EQ(stats_path(m.nodes[1]->s), "relay");
  // The window, then the relay's allocations and checks.
  EXPECT_LT(rnet_os_monotonic_ms() - t0, 2000u + 8000u);
  ASSERT_TRUE(m.play(300, 30000));
}

// A guest whose peer never answers: the pump restarts its agent relay-only
// once the window passes, sooner while only private candidates came, and
// never when the fallback is switched off. The windows are read at the
// start; changing the environment afterwards changes nothing.
TEST(RnetIceSession, RelayFallbackFollowsItsWindows) {
  ICE_REQUIRE_NETNS();
  struct Case {
    const char* name;
    const char* off;
    const char* private_cand;  // a remote candidate pushed at the start
    uint64_t at_least, at_most;  // when the fallback comes; 0: never
  };
  const Case cases[] = {
      {"stalled", nullptr, nullptr, 2000, 2600},
      {"private remotes only", "0", "candidate:1 1 UDP 1 10.0.0.2 4000 typ host", 1000, 1600},
      {"a public remote", nullptr, "candidate:1 1 UDP 1 198.51.100.9 4000 typ host", 2000, 2600},
      {"switched off", "1", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    setenv("RNET_ICE_RELAY_FALLBACK_MS", "2000", 1);
    setenv("RNET_ICE_RELAY_PRIVATE_MS", "1000", 1);
    if (c.off) setenv("RNET_ICE_NO_RELAY_FALLBACK", c.off, 1);
    IceNode g(2, 1);
    RNetIceConfig cfg = ice_turn_config(kIceAddrB, true, 3478, false);
    const uint64_t t0 = rnet_os_monotonic_ms();
    ASSERT_EQ(rnet_session_start_ice(g.s, &cfg), 0) << c.name;
    unsetenv("RNET_ICE_RELAY_FALLBACK_MS");
    unsetenv("RNET_ICE_RELAY_PRIVATE_MS");
    unsetenv("RNET_ICE_NO_RELAY_FALLBACK");
    if (c.private_cand) {
      RnetSignal sig{};
      sig.kind = RNET_SIG_REMOTE_CAND;
      std::snprintf(sig.text, sizeof sig.text, "%s", c.private_cand);
      rnet_session_push_signal(g.s, &sig);
    }
    RnetIceAgent* agent = g.s->ice_agent;
    const uint64_t limit = c.at_most ? c.at_most + 500 : 3000;
    while (!rnet_ice_agent_relay_fallback_done(agent) && rnet_os_monotonic_ms() - t0 < limit) {
      rnet_session_pump(g.s);
      rnet_os_sleep_micros(2000);
    }
    const uint64_t fell = rnet_os_monotonic_ms() - t0;
    if (!c.at_most) {
      EXPECT_EQ(rnet_ice_agent_relay_fallback_done(agent), 0) << c.name;
      continue;
    }
    ASSERT_EQ(rnet_ice_agent_relay_fallback_done(agent), 1) << c.name;
    EXPECT_GE(fell, c.at_least) << c.name;
    EXPECT_LE(fell, c.at_most) << c.name;
    EXPECT_EQ(rnet_ice_agent_is_force_relay(agent), 1) << c.name;
    EXPECT_EQ(rnet_session_phase(g.s), uint32_t(RNET_PHASE_CONNECTING)) << c.name;
    // A controlling agent describes itself again for the relay-only round.
    int descs = 0;
    for (const RnetSignal& sig : g.out) descs += sig.kind == RNET_SIG_LOCAL_DESC;
    EXPECT_EQ(descs, 2) << c.name;
  }
}

}  // namespace
