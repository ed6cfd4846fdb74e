// The netplay start's online paths inside the test's own network namespace:
// plain ICE with its STUN-only and relay-only refusals and the environment's
// TURN server, the host relay over agents the lobby hands over (this file's
// lobby replaces the real client: a room, a pending ICE launch, the waiting
// room's agents and a queue of incoming signals), and the signal drain.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net/session/netplay_bridge.h"
#include "net/session/netplay_config.h"
#include "net/session/netplay_ice.h"
#include "net/session/session_neighbours.h"
#include "net/transport/rnet_ice.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "tests/net/ice_pair.h"

namespace {

// Each test assigns a fresh FakeRoom to start from a lobby that is not connected. The agent
// pointers are plain ones, so replacing the room forgets agents without destroying them; a test
// hands them over or takes them back first.
struct FakeRoom {
  bool connected = false, host = false, ice_room = false, ice_launch = false;
  PsxLobbyJoinInfo join{};
  std::vector<PsxLobbyIceHandover> hub;
  RnetIceAgent* guest_agent = nullptr;
  std::deque<std::pair<int, std::string>> incoming;
  std::vector<std::pair<int, std::string>> outgoing;
  std::string last_error;
  int destroyed = 0;
};
FakeRoom g_room;

// The lobby client for these tests, handed to the session as the host does.
int psx_lobby_connected() { return g_room.connected; }
int psx_lobby_in_lobby() { return g_room.connected; }
int psx_lobby_is_host() { return g_room.host; }
// The join info is refreshed from the room's flags on each call, so tests set only the flags. The
// pointer leads into g_room, and later changes to the room show through it after the next call.
const PsxLobbyJoinInfo* psx_lobby_join_info() {
  if (!g_room.connected) return nullptr;
  g_room.join.transport_ice = g_room.ice_room;
  g_room.join.ice_launch = g_room.ice_launch;
  std::snprintf(g_room.join.lobby_id, sizeof g_room.join.lobby_id, "room-7");
  return &g_room.join;
}
int psx_lobby_launch_pending() { return g_room.ice_launch; }
// All or nothing: an empty list or one larger than cap answers -1 and leaves the room as it was.
// On success the list is emptied, so each agent is handed over once and then belongs to the
// caller.
int psx_lobby_ice_take_hub(PsxLobbyIceHandover* out, int cap) {
  if (g_room.hub.empty() || int(g_room.hub.size()) > cap) return -1;
  for (size_t i = 0; i < g_room.hub.size(); ++i) out[i] = g_room.hub[i];
  const int n = int(g_room.hub.size());
  g_room.hub.clear();
  return n;
}
// The agent passes to the caller; a second call returns null, so two owners cannot arise from
// here.
RnetIceAgent* psx_lobby_ice_take_guest_agent() {
  RnetIceAgent* a = g_room.guest_agent;
  g_room.guest_agent = nullptr;
  return a;
}
// The counter sees only agents given back through the lobby. An agent that the session destroys
// itself does not pass here, and the tests use that difference to tell who owned it.
void psx_lobby_ice_destroy_agent(RnetIceAgent* a) {
  if (a) ++g_room.destroyed;
  rnet_ice_agent_destroy(a);
}
int psx_lobby_poll_signal(int* kind, int* flag, char* text, unsigned long size) {
  if (g_room.incoming.empty()) return 0;
  *kind = g_room.incoming.front().first;
  *flag = 0;
  // The bounded print cuts a text that is too long and still ends it with a terminator, which the
  // oversized signal in the drain test depends on.
  std::snprintf(text, size, "%s", g_room.incoming.front().second.c_str());
  g_room.incoming.pop_front();
  return 1;
}
int psx_lobby_send_signal(int kind, int, const char* text) {
  g_room.outgoing.push_back({kind, text});
  return 0;
}
void psx_lobby_set_last_error(const char* text) { g_room.last_error = text ? text : ""; }

// The initializer runs before main, so the table is in place before the first test starts. It
// stands below g_room, which is therefore already constructed. Entries not assigned here stay
// null.
const bool s_lobby_wired = [] {
  SessionUpper upper = {};
  upper.connected = psx_lobby_connected;
  upper.in_lobby = psx_lobby_in_lobby;
  upper.is_host = psx_lobby_is_host;
  upper.join_info = psx_lobby_join_info;
  upper.launch_pending = psx_lobby_launch_pending;
  upper.ice_take_hub = psx_lobby_ice_take_hub;
  upper.ice_take_guest_agent = psx_lobby_ice_take_guest_agent;
  upper.ice_destroy_agent = psx_lobby_ice_destroy_agent;
  upper.poll_signal = psx_lobby_poll_signal;
  upper.send_signal = psx_lobby_send_signal;
  upper.set_last_error = psx_lobby_set_last_error;
  session_upper_set(&upper);
  return true;
}();

using namespace rnet_test;

// Evaluated before main, ahead of any socket a test opens. Nothing reads the value afterwards,
// hence the attribute.
[[maybe_unused]] const bool g_in_netns = ice_netns_ready();

// The destructor removes the variable and does not bring back an earlier value. Declared ahead of
// a Started in the same block, it outlives the match, since locals are destroyed in reverse order.
struct ScopedEnv {
  std::string name;
  ScopedEnv(const char* n, const char* v) : name(n) { setenv(n, v, 1); }
  ~ScopedEnv() { unsetenv(name.c_str()); }
};

PsxNetplayConfig online(int slot, int seats = 2) {
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.enabled = 1;
  c.slot_count = seats;
  c.local_slot = slot;
  c.transport = PSX_NET_TRANSPORT_ICE;
  return c;
}

// Shutdown runs for refused starts as well, so no test has to branch on rc to leave the session
// clean for the next one.
struct Started {
  explicit Started(const PsxNetplayConfig& c) { rc = psx_netplay_start(&c); }
  ~Started() { psx_netplay_shutdown(); }
  int rc;
};

TEST(NetplayIce, PlainIceNeedsTurnOrLeaveAndNeverFallsBackToLan) {
  ICE_REQUIRE_NETNS();
  g_room = FakeRoom{};
  {
    Started s(online(0));
    EXPECT_EQ(s.rc, -4) << "STUN only is refused";
    EXPECT_EQ(psx_netplay_active(), 0);
  }
  {
    ScopedEnv allow("PSX_NET_ALLOW_STUN_ONLY", "1");
    Started s(online(0));
    ASSERT_EQ(s.rc, 0);
    EXPECT_STREQ(psx_netplay_transport_name(), "ice");
    EXPECT_EQ(psx_netplay_ice_failed(), 0);
    ScopedEnv force("PSX_NET_FORCE_TURN", "1");
    // This start is made while the first match is still up, and with the STUN-only permission
    // still set. The refusal therefore comes from the relay-only demand, which the permission does
    // not lift.
    Started relay_only(online(0));
    EXPECT_EQ(relay_only.rc, -4) << "relay-only without a TURN server";
  }
  // A TURN server from the environment is enough for the start to succeed; the STUN-only
  // permission has gone out of scope by now. The port is given as text and comes back as the
  // number 3479 below.
  ScopedEnv th("PSX_NET_TURN_HOST", kIceTurnAddr), tu("PSX_NET_TURN_USER", kIceTurnUser),
      tp("PSX_NET_TURN_PASS", kIceTurnPass), port("PSX_NET_TURN_PORT", "3479");
  Started s(online(1));
  ASSERT_EQ(s.rc, 0);
  PsxNetplayDiagFacts f;
  ASSERT_EQ(psx_netplay_diag_facts(&f), 1);
  EXPECT_EQ(f.ice, 1);
  EXPECT_EQ(f.turn_configured, 1);
  EXPECT_STREQ(f.turn_host, kIceTurnAddr);
  EXPECT_EQ(f.turn_port, 3479u);
  EXPECT_STREQ(f.stun_host, "") << "no public STUN server is built in";
  EXPECT_STREQ(f.match, "direct_ip");
  RnetSessionStats st;
  rnet_session_get_stats(psx_netplay_session(), &st);
  // No other side ever answers, so no candidate pair has been chosen yet.
  EXPECT_STREQ(st.path, "pending");
}

TEST(NetplayIce, SignalsGoToTheLobbyAndComeBackAsRemoteOnes) {
  ICE_REQUIRE_NETNS();
  g_room = FakeRoom{};
  g_room.connected = true;
  g_room.ice_room = true;
  ScopedEnv allow("PSX_NET_ALLOW_STUN_ONLY", "1");
  PsxNetplayConfig c = online(0);
  c.transport = PSX_NET_TRANSPORT_AUTO;  // the room's ICE transport decides
  Started s(c);
  ASSERT_EQ(s.rc, 0);
  EXPECT_STREQ(psx_netplay_transport_name(), "ice");
  PsxNetplayDiagFacts f;
  ASSERT_EQ(psx_netplay_diag_facts(&f), 1);
  EXPECT_STREQ(f.match, "hosted_lobby");
  EXPECT_STREQ(f.lobby_id, "room-7");
  // The controlling seat described itself to the lobby at once.
  ASSERT_FALSE(g_room.outgoing.empty());
  // Seat 0 is the controlling one, and its description is already queued although the session has
  // not been pumped.
  EXPECT_EQ(g_room.outgoing[0].first, int(RNET_SIG_LOCAL_DESC));

  // The lobby's queue drains into the agent: a candidate counted, bad
  // kinds and a host name ignored, a long text cut at the signal's size.
  g_room.incoming.push_back({3, "a=candidate:1 1 UDP 1 10.2.0.2 40000 typ host"});
  g_room.incoming.push_back({0, "candidate:1 1 UDP 1 10.2.0.3 40000 typ host"});
  g_room.incoming.push_back({7, "candidate:1 1 UDP 1 10.2.0.4 40000 typ host"});
  g_room.incoming.push_back({255, "candidate:1 1 UDP 1 10.2.0.5 40000 typ host"});
  g_room.incoming.push_back({3, "candidate:1 1 UDP 1 peer.example.test 40000 typ host"});
  // A run of one letter is no candidate line, so besides being cut it ends up among the ignored
  // ones.
  g_room.incoming.push_back({3, std::string(100 * 1024, 'c')});
  // One pump has to empty the whole queue, not take one signal per call.
  psx_netplay_pump();
  EXPECT_TRUE(g_room.incoming.empty());
  // The session's single agent: its counts tell what was applied.
  RnetIceAgent* agent = psx_netplay_session()->ice_agent;
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(rnet_ice_agent_remote_candidates(agent), 1);
  // The two are the host name and the oversized text. The signals of kinds 0, 7 and 255 are not in
  // this count, so they are dropped before the agent sees them.
  EXPECT_EQ(rnet_ice_agent_remote_ignored(agent), 2);
}

// Two agents connected as the waiting room would have them, handed over.
struct ConnectedPair {
  IceSide a, b;
  bool ok = false;
  // Side a is created as controlling and side b as controlled. Each agent is given the address of
  // its IceSide for the callback, so the pair must stay where it is while the agents live. ok
  // turns true only when both sides reach COMPLETED, and tests assert it before taking an agent.
  ConnectedPair() {
    RNetIceConfig ca = ice_config(kIceAddrA, true), cb = ice_config(kIceAddrB, false);
    a.agent = rnet_ice_agent_create(&ca, ice_collect, &a);
    b.agent = rnet_ice_agent_create(&cb, ice_collect, &b);
    ok = ice_connect(a, b) &&
         ice_pump_until(a, b,
                        [&] {
                          return rnet_ice_agent_state(a.agent) == RNET_ICE_COMPLETED &&
                                 rnet_ice_agent_state(b.agent) == RNET_ICE_COMPLETED;
                        },
                        5000);
  }
  // Clearing the member hands ownership over, so the pair no longer refers to an agent that
  // someone else will destroy.
  RnetIceAgent* take_a() {
    RnetIceAgent* x = a.agent;
    a.agent = nullptr;
    return x;
  }
  RnetIceAgent* take_b() {
    RnetIceAgent* x = b.agent;
    b.agent = nullptr;
    return x;
  }
};

TEST(NetplayIce, HostRelayOverTheWaitingRoomsAgents) {
  ICE_REQUIRE_NETNS();
  g_room = FakeRoom{};
  PsxNetplayConfig c = online(0);
  c.transport = PSX_NET_TRANSPORT_AUTO;
  c.relay_via_ice = 1;
  {
    Started s(c);
    EXPECT_EQ(s.rc, -5) << "nothing was handed over";
    EXPECT_EQ(g_room.last_error, "no ICE connection was handed over for this launch");
  }
  {
    PsxNetplayConfig lan = c;
    lan.transport = PSX_NET_TRANSPORT_LAN;
    Started s(lan);
    // A relay over ICE and an explicit LAN transport contradict each other. That is refused as a
    // transport error, -4, unlike the -5 for a missing or unusable handover.
    EXPECT_EQ(s.rc, -4);
  }

  // The host: one guest at lobby seat 1, adopted at session slot 1.
  ConnectedPair pair;
  ASSERT_TRUE(pair.ok);
  g_room.connected = true;
  g_room.host = true;
  g_room.ice_launch = true;
  PsxLobbyIceHandover h{};
  h.lobby_seat = 1;
  h.agent = pair.take_a();
  g_room.hub.push_back(h);
  RnetIceAgent* guest_agent = pair.take_b();
  {
    Started s(c);
    ASSERT_EQ(s.rc, 0);
    EXPECT_STREQ(psx_netplay_transport_name(), "ice_hub");
    EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
    RnetSessionStats st;
    rnet_session_get_stats(psx_netplay_session(), &st);
    EXPECT_STREQ(st.path, "hub");
  }
  // Checked after the block closes, because the shutdown in Started has to run before the count
  // can tell.
  EXPECT_EQ(g_room.destroyed, 0) << "the session owned the adopted agent";

  // The guest's side of the same launch.
  g_room.host = false;
  // The host's session has already been shut down, so the guest's start succeeds without a live
  // host at the other end.
  g_room.guest_agent = guest_agent;
  {
    PsxNetplayConfig gc = c;
    gc.local_slot = 1;
    Started s(gc);
    ASSERT_EQ(s.rc, 0);
    EXPECT_STREQ(psx_netplay_transport_name(), "ice_hub");
  }

  // Refusals destroy what was handed over: two connections for one seat,
  // and a guest holding the host's seat.
  ConnectedPair p2;
  ASSERT_TRUE(p2.ok);
  g_room.host = true;
  PsxLobbyIceHandover x{}, y{};
  x.lobby_seat = y.lobby_seat = 1;
  x.agent = p2.take_a();
  y.agent = p2.take_b();
  g_room.hub = {x, y};
  g_room.destroyed = 0;
  {
    PsxNetplayConfig three = c;
    // Three seats leave room for two guests, so the refusal comes from both claiming seat 1 and
    // not from there being too many of them.
    three.slot_count = 3;
    Started s(three);
    EXPECT_EQ(s.rc, -5);
    EXPECT_EQ(g_room.last_error.rfind("cannot seat the connected players: ", 0), 0u) << g_room.last_error;
  }
  EXPECT_EQ(g_room.destroyed, 2);
  ConnectedPair p3;
  ASSERT_TRUE(p3.ok);
  g_room.host = false;
  g_room.guest_agent = p3.take_a();
  g_room.destroyed = 0;
  {
    Started s(c);  // slot 0
    EXPECT_EQ(s.rc, -5);
    EXPECT_EQ(g_room.last_error, "guest launch holding the host seat");
  }
  // Only the agent that was handed over counts; the other end stays with p3 and never goes through
  // the lobby.
  EXPECT_EQ(g_room.destroyed, 1);
}

}  // namespace
