// The ICE agent over libnice: host pairs inside the test's own network
// namespace, relay-only pairs through coturn with direct paths forbidden,
// the gathering rules, restarts, remote candidate accounting and its
// limits, and the text helpers (path kinds, relay stripping).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/transport/rnet_ice.h"
#include "tests/net/ice_pair.h"
#include "tests/net/ice_stress.h"

namespace {

using namespace rnet_test;

// Before main: the process still has a single thread.
[[maybe_unused]] const bool g_in_netns = ice_netns_ready();

std::string seq_text(int i) {
  char b[32];
  std::snprintf(b, sizeof b, "dgram-%06d", i);
  return b;
}

bool has_line_kind(const std::vector<RnetSignal>& sigs, const char* needle) {
  for (const RnetSignal& s : sigs)
    if (std::strstr(s.text, needle)) return true;
  return false;
}

// Sends `count` numbered datagrams from `from` and checks they arrive in
// order at `to`, in bursts the receive ring can hold.
void exchange(IceSide& from, IceSide& to, int count) {
  int received = 0;
  for (int base = 0; base < count; base += 50) {
    const int n = base + 50 <= count ? 50 : count - base;
    for (int i = 0; i < n; ++i) {
      const std::string t = seq_text(base + i);
      ASSERT_EQ(rnet_ice_agent_send(from.agent, t.data(), int(t.size())), int(t.size()));
    }
    const std::vector<std::string> got = ice_drain(to.agent, size_t(n), 3000);
    ASSERT_EQ(got.size(), size_t(n)) << "burst at " << base;
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[size_t(i)], seq_text(base + i));
    received += n;
  }
  EXPECT_EQ(received, count);
  EXPECT_EQ(rnet_ice_agent_recv_drops(to.agent), 0u);
}

TEST(RnetIceAgent, HostPairCarriesAThousandDatagramsEachWay) {
  ICE_REQUIRE_NETNS();
  IceSide a, b;
  ASSERT_TRUE(ice_make_pair(a, b));
  EXPECT_EQ(rnet_ice_agent_send(a.agent, "early", 5), -1) << "send before connected";
  ASSERT_TRUE(ice_connect(a, b)) << rnet_ice_state_name(rnet_ice_agent_state(a.agent));
  exchange(a, b, 1000);
  exchange(b, a, 1000);

  char kind[16], local[96], remote[96];
  rnet_ice_agent_selected_info(a.agent, kind, sizeof kind, local, sizeof local, remote, sizeof remote);
  EXPECT_STREQ(kind, "host");
  EXPECT_EQ(std::string(local).rfind(std::string(kIceAddrA) + ":", 0), 0u) << local;
  EXPECT_EQ(std::string(remote).rfind(std::string(kIceAddrB) + ":", 0), 0u) << remote;
  EXPECT_EQ(rnet_ice_agent_remote_only_private(a.agent), 1);

  // Descriptions carry the credentials only; every candidate is trickled.
  for (const IceSide* s : {&a, &b}) {
    int descs = 0, cands = 0, ends = 0;
    for (const RnetSignal& sig : s->all) {
      EXPECT_EQ(sig.seat, 255);
      if (sig.kind == RNET_SIG_LOCAL_DESC) {
        ++descs;
        EXPECT_EQ(std::strstr(sig.text, "candidate"), nullptr) << sig.text;
        EXPECT_NE(std::strstr(sig.text, "a=ice-ufrag:"), nullptr);
      }
      cands += sig.kind == RNET_SIG_LOCAL_CAND;
      ends += sig.kind == RNET_SIG_END_OF_CANDS;
    }
    EXPECT_EQ(descs, 1);
    EXPECT_GE(cands, 1);
    EXPECT_EQ(ends, 1);
  }
}

TEST(RnetIceAgent, ReceiveRingKeepsTheNewest256) {
  ICE_REQUIRE_NETNS();
  IceSide a, b;
  ASSERT_TRUE(ice_make_pair(a, b));
  ASSERT_TRUE(ice_connect(a, b));
  // Let the checks settle so that no stray datagram is in flight.
  ice_pump_until(a, b, [] { return false; }, 200);
  // Paced, so that the socket below the ring never overflows first.
  for (int i = 0; i < 257; ++i) {
    const std::string t = seq_text(i);
    ASSERT_EQ(rnet_ice_agent_send(a.agent, t.data(), int(t.size())), int(t.size()));
    if (i % 16 == 15) rnet_os_sleep_micros(10000);
  }
  const uint64_t end = rnet_os_monotonic_ms() + 3000;
  while (rnet_ice_agent_recv_drops(b.agent) < 1 && rnet_os_monotonic_ms() < end) rnet_os_sleep_micros(2000);
  EXPECT_EQ(rnet_ice_agent_recv_drops(b.agent), 1u);
  const std::vector<std::string> got = ice_drain(b.agent, 300, 300);
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got.front(), seq_text(1));
  EXPECT_EQ(got.back(), seq_text(256));
  // A short buffer takes the start of the datagram.
  ASSERT_EQ(rnet_ice_agent_send(a.agent, "0123456789", 10), 10);
  char small[4];
  size_t n = 0;
  uint64_t at = 0;
  const uint64_t wait_end = rnet_os_monotonic_ms() + 2000;
  int r = -1;
  while ((r = rnet_ice_agent_recv_at(b.agent, small, sizeof small, &n, &at)) != 0 && rnet_os_monotonic_ms() < wait_end)
    rnet_os_sleep_micros(1000);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(small, 4), "0123");
  EXPECT_GT(at, 0u);
}

// A completed direct path is read by the owner from the socket itself
// rather than through the GLib thread: what the thread queued before the
// first read comes first and in order, then what arrives after, and the
// connection's own STUN traffic (still libnice's) keeps it up meanwhile.
TEST(RnetIceAgent, TheOwnerTakesTheSocketOverAfterWhatTheRingHeld) {
  ICE_REQUIRE_NETNS();
  IceSide a, b;
  ASSERT_TRUE(ice_make_pair(a, b));
  ASSERT_TRUE(ice_connect(a, b));
  ASSERT_TRUE(ice_pump_until(a, b, [&] { return rnet_ice_agent_state(b.agent) == RNET_ICE_COMPLETED; }, 5000));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(rnet_ice_agent_send(a.agent, seq_text(i).data(), 12), 12);
  rnet_os_sleep_micros(200000);  // all ten in the ring before anything is read
  std::vector<std::string> got = ice_drain(b.agent, 1, 1000);
  // The next ten wait in the socket while the GLib thread is held, so the
  // ring empties first: the owner takes the socket over mid-stream.
  rnet_ice_hold_loop_for_test(300);
  for (int i = 10; i < 20; ++i) ASSERT_EQ(rnet_ice_agent_send(a.agent, seq_text(i).data(), 12), 12);
  const std::vector<std::string> rest = ice_drain(b.agent, 19, 3000);
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[size_t(i)], seq_text(i));
  EXPECT_EQ(rnet_ice_agent_owner_reads(b.agent), 1);
  EXPECT_EQ(rnet_ice_agent_owner_reads(a.agent), 0) << "a has read nothing yet";
  // Some seconds of keepalives and checks later, both ways still carry.
  ice_pump_until(a, b, [] { return false; }, 3000);
  EXPECT_EQ(rnet_ice_agent_state(a.agent), RNET_ICE_COMPLETED);
  EXPECT_EQ(rnet_ice_agent_state(b.agent), RNET_ICE_COMPLETED);
  exchange(a, b, 100);
  exchange(b, a, 100);
}

// What comes to the owner's socket that is not the peer's data never holds
// up the peer's datagrams behind it, which keep coming in order each time
// one comes between them, also while the GLib thread is held, as on a busy
// machine: a keepalive (a STUN Binding indication), other STUN, another
// sender's datagram (the last two are libnice's to read).
TEST(RnetIceAgent, WhatIsNotThePeersDataNeverHoldsUpTheOwnersReading) {
  ICE_REQUIRE_NETNS();
  IceSide a, b;
  ASSERT_TRUE(ice_make_pair(a, b));
  ASSERT_TRUE(ice_connect(a, b));
  ASSERT_TRUE(ice_pump_until(a, b, [&] { return rnet_ice_agent_state(b.agent) == RNET_ICE_COMPLETED; }, 5000));
  ASSERT_EQ(rnet_ice_agent_send(a.agent, seq_text(0).data(), 12), 12);
  ASSERT_EQ(ice_drain(b.agent, 1, 3000).size(), 1u);
  // b's owner reads the socket from here: the first reading with the ring
  // empty asks for it, the GLib thread lets go of it.
  ASSERT_TRUE(ice_pump_until(a, b,
                             [&] {
                               char none[16];
                               size_t n = 0;
                               EXPECT_NE(rnet_ice_agent_recv(b.agent, none, sizeof none, &n), 0) << "nothing was sent";
                               return rnet_ice_agent_owner_reads(b.agent) == 1;
                             },
                             3000));
  char local[96], host[64];
  rnet_ice_agent_selected_info(b.agent, nullptr, 0, local, sizeof local, nullptr, 0);
  uint16_t port = 0;
  RnetSockaddrIn to;
  ASSERT_EQ(rnet_os_parse_hostport(local, host, sizeof host, &port), 0) << local;
  ASSERT_EQ(rnet_os_resolve_sockaddr(host, port, &to), 0);
  RawPeer stranger;

  // STUN with no attributes: a Binding indication and a Binding request.
  const uint8_t keepalive[20] = {0x00, 0x11, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t request[20] = {0x00, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
  const std::string other = "not the peer's";
  struct Case {
    const char* name;
    const void* bytes;
    int length;
  };
  const Case cases[] = {
      {"a keepalive", keepalive, int(sizeof keepalive)},
      {"a STUN request", request, int(sizeof request)},
      {"another sender's datagram", other.data(), int(other.size())},
  };
  // Held over every round: each takes at most 0.9 s.
  rnet_ice_hold_loop_for_test(6000);
  int next = 1;
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      const int first = next;
      for (int i = 0; i < 20; ++i, ++next) ASSERT_EQ(rnet_ice_agent_send(a.agent, seq_text(next).data(), 12), 12);
      rnet_os_sleep_micros(50000);  // those twenty ahead of it in the socket
      ASSERT_EQ(rnet_os_sendto(stranger.sock, c.bytes, c.length, &to), c.length);
      rnet_os_sleep_micros(50000);
      for (int i = 0; i < 20; ++i, ++next) ASSERT_EQ(rnet_ice_agent_send(a.agent, seq_text(next).data(), 12), 12);
      std::vector<std::string> got;
      const uint64_t end = rnet_os_monotonic_ms() + 800;
      while (got.size() < 40 && rnet_os_monotonic_ms() < end)
        for (std::string& d : ice_drain(b.agent, 40 - got.size(), 50))
          if (d != other) got.push_back(std::move(d));  // libnice may pass a stranger's data on
      ASSERT_EQ(got.size(), 40u) << c.name << ", round " << round;
      for (int i = 0; i < 40; ++i) EXPECT_EQ(got[size_t(i)], seq_text(first + i)) << c.name << ", round " << round;
    }
  }
  EXPECT_EQ(rnet_ice_agent_state(b.agent), RNET_ICE_COMPLETED);
  EXPECT_EQ(rnet_ice_agent_recv_drops(b.agent), 0u);
}

TEST(RnetIceAgent, AnAgentThatIsNotControllingWaitsForItsPeer) {
  ICE_REQUIRE_NETNS();
  IceSide a, b, c;
  RNetIceConfig ca = ice_config(kIceAddrA, true), cw = ice_config(kIceAddrB, false);
  a.agent = rnet_ice_agent_create(&ca, ice_collect, &a);
  b.agent = rnet_ice_agent_create(&cw, ice_collect, &b);
  c.agent = rnet_ice_agent_create(&cw, ice_collect, &c);
  ASSERT_TRUE(a.agent && b.agent && c.agent);
  ASSERT_EQ(rnet_ice_agent_start_gathering(b.agent), 0);
  ASSERT_EQ(rnet_ice_agent_start_gathering(c.agent), 0);
  for (int i = 0; i < 20; ++i) {
    rnet_ice_agent_poll(b.agent);
    rnet_os_sleep_micros(5000);
  }
  EXPECT_TRUE(b.all.empty()) << "gathering before the peer allowed it";
  EXPECT_EQ(rnet_ice_agent_state(b.agent), uint32_t(RNET_ICE_IDLE));

  // A permission with flag 0 keeps it waiting; flag 1 lets it gather.
  RnetSignal perm{};
  perm.kind = RNET_SIG_PERMISSION;
  rnet_ice_agent_push_signal(b.agent, &perm);
  EXPECT_TRUE(b.all.empty());
  perm.flag = 1;
  rnet_ice_agent_push_signal(b.agent, &perm);
  ASSERT_EQ(b.all.size(), 1u);
  EXPECT_EQ(b.all[0].kind, uint32_t(RNET_SIG_LOCAL_DESC));

  // The other gathers when the controlling side's description arrives.
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  ASSERT_EQ(a.out.size(), 1u);
  const RnetSignal desc = ice_as_received(a.out[0]);
  rnet_ice_agent_push_signal(c.agent, &desc);
  ASSERT_EQ(c.all.size(), 1u);
  EXPECT_EQ(c.all[0].kind, uint32_t(RNET_SIG_LOCAL_DESC));
}

TEST(RnetIceAgent, RemoteCandidatesAreCountedClassifiedAndBounded) {
  ICE_REQUIRE_NETNS();
  struct Case {
    const char* addr;
    int only_private_after;
    int applied_after;
  };
  // One agent, candidates in this order: private ones keep "only private",
  // a public one ends it, a host name is neither counted nor applied.
  const Case cases[] = {{"192.168.1.4", 1, 1}, {"10.0.0.2", 1, 2},        {"127.0.0.1", 1, 3},
                        {"peer.example.test", 1, 3}, {"198.51.100.9", 0, 4}};
  IceSide a;
  RNetIceConfig ca = ice_config(kIceAddrA, true);
  a.agent = rnet_ice_agent_create(&ca, ice_collect, &a);
  ASSERT_TRUE(a.agent);
  ASSERT_EQ(rnet_ice_agent_start_gathering(a.agent), 0);
  EXPECT_EQ(rnet_ice_agent_remote_only_private(a.agent), 0) << "no candidate yet";
  for (const Case& c : cases) {
    RnetSignal s{};
    s.kind = RNET_SIG_REMOTE_CAND;
    std::snprintf(s.text, sizeof s.text, "candidate:1 1 UDP 2130706431 %s 40000 typ host", c.addr);
    rnet_ice_agent_push_signal(a.agent, &s);
    EXPECT_EQ(rnet_ice_agent_remote_only_private(a.agent), c.only_private_after) << c.addr;
    EXPECT_EQ(rnet_ice_agent_remote_candidates(a.agent), c.applied_after) << c.addr;
  }
  EXPECT_EQ(rnet_ice_agent_remote_ignored(a.agent), 1);

  // Malformed lines and kinds that are not received ones change nothing.
  const char* bad[] = {"", "candidate:", "a=candidate:1 1 TCP 1 10.0.0.9 4000 typ host",
                       "candidate:1 1 UDP 1 10.0.0.9 0 typ host", "candidate:1 1 UDP 1 10.0.0.9 4000 typ bogus",
                       "candidate:1 1 UDP 99999999999 10.0.0.9 4000 typ host", "candidate:1 2 UDP 1 10.0.0.9 4000 typ host",
                       "garbage line"};
  for (const char* line : bad) {
    RnetSignal s{};
    s.kind = RNET_SIG_REMOTE_CAND;
    std::snprintf(s.text, sizeof s.text, "%s", line);
    rnet_ice_agent_push_signal(a.agent, &s);
  }
  for (uint32_t kind : {0u, 7u, 255u, uint32_t(RNET_SIG_LOCAL_CAND)}) {
    RnetSignal s{};
    s.kind = kind;
    std::snprintf(s.text, sizeof s.text, "candidate:1 1 UDP 1 10.0.0.9 4000 typ host");
    rnet_ice_agent_push_signal(a.agent, &s);
  }
  // A text that fills the whole record without an end is cut, not overrun.
  RnetSignal full;
  full.kind = RNET_SIG_REMOTE_CAND;
  std::memset(full.text, 'x', sizeof full.text);
  rnet_ice_agent_push_signal(a.agent, &full);
  EXPECT_EQ(rnet_ice_agent_remote_candidates(a.agent), 4);

  // A flood: at most 64 are applied, the rest counted.
  for (int i = 0; i < 1000; ++i) {
    RnetSignal s{};
    s.kind = RNET_SIG_REMOTE_CAND;
    std::snprintf(s.text, sizeof s.text, "a=candidate:%d 1 UDP 100 10.3.%d.%d 40000 typ host", i, i / 250, i % 250 + 1);
    rnet_ice_agent_push_signal(a.agent, &s);
  }
  EXPECT_EQ(rnet_ice_agent_remote_candidates(a.agent), 64);
  EXPECT_GE(rnet_ice_agent_remote_ignored(a.agent), 1000 - 60);

  // A frozen agent ignores candidates altogether.
  rnet_ice_agent_freeze(a.agent);
  EXPECT_EQ(rnet_ice_agent_is_frozen(a.agent), 1);
  const int ignored = rnet_ice_agent_remote_ignored(a.agent);
  RnetSignal s{};
  s.kind = RNET_SIG_REMOTE_CAND;
  std::snprintf(s.text, sizeof s.text, "candidate:1 1 UDP 1 10.0.0.9 4000 typ host");
  rnet_ice_agent_push_signal(a.agent, &s);
  EXPECT_EQ(rnet_ice_agent_remote_ignored(a.agent), ignored);
}

TEST(RnetIceAgent, RestartsAndRelayFallback) {
  ICE_REQUIRE_NETNS();
  // Without TURN: a second description recreates the agent in its mode, and
  // a relay restart is refused.
  IceSide a, peer;
  RNetIceConfig ca = ice_config(kIceAddrA, false), cp = ice_config(kIceAddrB, true);
  a.agent = rnet_ice_agent_create(&ca, ice_collect, &a);
  peer.agent = rnet_ice_agent_create(&cp, ice_collect, &peer);
  ASSERT_TRUE(a.agent && peer.agent);
  ASSERT_EQ(rnet_ice_agent_start_gathering(peer.agent), 0);
  const RnetSignal desc = ice_as_received(peer.out[0]);
  rnet_ice_agent_push_signal(a.agent, &desc);
  ASSERT_EQ(a.all.size(), 1u);
  rnet_ice_agent_push_signal(a.agent, &desc);
  EXPECT_EQ(a.all.size(), 2u) << "the recreated agent describes itself again";
  EXPECT_EQ(rnet_ice_agent_is_force_relay(a.agent), 0);
  EXPECT_EQ(rnet_ice_agent_has_turn(a.agent), 0);
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(a.agent), -1);

  // With TURN (a server that need not answer here): the peer's restart
  // switches to relay-only and counts as the fallback.
  IceSide t;
  RNetIceConfig ct = ice_turn_config(kIceAddrA, false, 3478, false);
  t.agent = rnet_ice_agent_create(&ct, ice_collect, &t);
  ASSERT_TRUE(t.agent);
  EXPECT_EQ(rnet_ice_agent_has_turn(t.agent), 1);
  rnet_ice_agent_push_signal(t.agent, &desc);
  EXPECT_EQ(rnet_ice_agent_is_force_relay(t.agent), 0);
  rnet_ice_agent_push_signal(t.agent, &desc);
  EXPECT_EQ(rnet_ice_agent_is_force_relay(t.agent), 1);
  EXPECT_EQ(rnet_ice_agent_relay_fallback_done(t.agent), 1);
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(t.agent), -1) << "after the fallback";

  // An explicit restart works once, then is refused.
  IceSide u;
  RNetIceConfig cu = ice_turn_config(kIceAddrA, true, 3478, false);
  u.agent = rnet_ice_agent_create(&cu, ice_collect, &u);
  ASSERT_TRUE(u.agent);
  ASSERT_EQ(rnet_ice_agent_start_gathering(u.agent), 0);
  rnet_ice_agent_freeze(u.agent);
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(u.agent), 0);
  EXPECT_EQ(rnet_ice_agent_is_frozen(u.agent), 0);
  EXPECT_EQ(rnet_ice_agent_is_force_relay(u.agent), 1);
  EXPECT_EQ(rnet_ice_agent_restart_force_relay(u.agent), -1);
  int descs = 0;
  for (const RnetSignal& s : u.all) descs += s.kind == RNET_SIG_LOCAL_DESC;
  EXPECT_EQ(descs, 2) << "a controlling agent describes itself again after the restart";
  // A relay-only agent ignores direct candidates without counting them.
  RnetSignal host{};
  host.kind = RNET_SIG_REMOTE_CAND;
  std::snprintf(host.text, sizeof host.text, "candidate:1 1 UDP 1 10.0.0.9 4000 typ host");
  rnet_ice_agent_push_signal(u.agent, &host);
  EXPECT_EQ(rnet_ice_agent_remote_candidates(u.agent), 0);
  EXPECT_EQ(rnet_ice_agent_remote_ignored(u.agent), 0);
}

TEST(RnetIceAgent, RelayOnlyPairThroughCoturnWithDirectPathsForbidden) {
  ICE_REQUIRE_NETNS();
  IceCoturn turn;
  ASSERT_TRUE(turn.wait_ready()) << turn.error;
  IceSide a, b;
  RNetIceConfig ca = ice_turn_config(kRelayAddrA, true, turn.port, true);
  RNetIceConfig cb = ice_turn_config(kRelayAddrB, false, turn.port, true);
  a.agent = rnet_ice_agent_create(&ca, ice_collect, &a);
  b.agent = rnet_ice_agent_create(&cb, ice_collect, &b);
  ASSERT_TRUE(a.agent && b.agent);
  ASSERT_TRUE(ice_connect(a, b, 15000)) << rnet_ice_state_name(rnet_ice_agent_state(a.agent));
  char kind[16];
  rnet_ice_agent_selected_info(a.agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "relay");
  rnet_ice_agent_selected_info(b.agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(kind, "relay");
  for (const IceSide* s : {&a, &b}) {
    EXPECT_FALSE(has_line_kind(s->all, " typ host"));
    EXPECT_FALSE(has_line_kind(s->all, " typ srflx"));
    EXPECT_TRUE(has_line_kind(s->all, " typ relay"));
    EXPECT_FALSE(has_line_kind(s->all, "raddr")) << "a relay line names no private address";
  }
  exchange(a, b, 200);
  exchange(b, a, 200);
}

TEST(RnetIceAgent, PathKindsStrippingAndNames) {
  struct Kind {
    const char* local;
    const char* remote;
    const char* kind;
  };
  const Kind kinds[] = {
      {"a=candidate:1 1 UDP 1 10.0.0.1 1 typ host", "a=candidate:2 1 UDP 1 198.51.100.9 2 typ srflx raddr 10.0.0.2 rport 3",
       "srflx"},
      {"a=candidate:1 1 UDP 1 10.9.0.1 1 typ relay raddr 10.0.0.1 rport 5", "a=candidate:2 1 UDP 1 10.0.0.2 2 typ host",
       "relay"},
      {"a=candidate:1 1 UDP 1 10.0.0.1 1 typ host", "a=candidate:2 1 UDP 1 10.0.0.2 2 typ host", "host"},
      {"a=candidate:1 1 UDP 1 10.0.0.1 1 typ prflx", "something else", "prflx"},
      {nullptr, nullptr, "unknown"},
  };
  for (const Kind& k : kinds) EXPECT_STREQ(rnet_ice_path_kind(k.local, k.remote), k.kind) << k.local;

  const char* sdp =
      "v=0\r\na=ice-ufrag:abc\r\n  a=candidate:1 1 UDP 1 10.0.0.1 1 typ host\r\n\tcandidate:2 1 UDP 1 10.9.0.1 2 typ "
      "relay raddr 1.2.3.4 rport 1\r\na=candidate:3 1 UDP 1 1.2.3.4 3 typ srflx\na=end";
  char out[4096];
  ASSERT_EQ(rnet_ice_strip_non_relay(sdp, out, sizeof out), 0);
  EXPECT_STREQ(out, "v=0\na=ice-ufrag:abc\n\tcandidate:2 1 UDP 1 10.9.0.1 2 typ relay raddr 1.2.3.4 rport 1\na=end\n");
  char tiny[8];
  EXPECT_EQ(rnet_ice_strip_non_relay(sdp, tiny, sizeof tiny), -1);

  const char* names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed", "unknown"};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_STREQ(rnet_ice_state_name(i), names[i]);
  EXPECT_EQ(rnet_ice_address_is_public("172.31.0.1"), 0);
  EXPECT_EQ(rnet_ice_address_is_public("172.32.0.1"), 1);
  EXPECT_EQ(rnet_ice_address_is_public("169.254.3.3"), 0);
  EXPECT_EQ(rnet_ice_address_is_public("host.test"), -1);
}

}  // namespace

namespace {

TEST(RnetIceAgent, CreateRestartAndDestroyUnderTraffic) {
  ICE_REQUIRE_NETNS();
  for (int round = 0; round < 4; ++round) rnet_test::ice_stress_round(round);
}

}  // namespace
