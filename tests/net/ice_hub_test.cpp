// The host ICE hub with a fake lobby between a host and a guest hub in one
// process, the signal hold, the round-trip arithmetic and the ICE
// round-trip probe's relay restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/transport/rnet_host_ice.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_stun.h"
#include "tests/net/ice_pair.h"

namespace {

using namespace rnet_test;

[[maybe_unused]] const bool g_in_netns = ice_netns_ready();

// One side's lobby: what the hub sent, and the operations it asked for.
struct FakeLobby {
  struct Sent {
    std::string to;
    int type, flag;
    std::string text;
  };
  std::vector<Sent> sent;
  std::vector<std::string> ops;
  bool refuse_ops = false;
  static int signal(const char* to, int type, int flag, const char* text, intptr_t user) {
    reinterpret_cast<FakeLobby*>(user)->sent.push_back({to, type, flag, text});
    return 0;
  }
  static int op(const char* json, intptr_t user) {
    FakeLobby* l = reinterpret_cast<FakeLobby*>(user);
    if (l->refuse_ops) return -1;
    l->ops.push_back(json);
    return 0;
  }
};

struct HubClock {
  uint64_t now = rnet_os_monotonic_ms();
  static uint64_t read(void* user) { return static_cast<HubClock*>(user)->now; }
};

// A hub with its lobby, clock and peer list.
struct HubSide {
  RnetHostIce* hub = rnet_host_ice_create();
  FakeLobby lobby;
  HubClock clock;
  std::vector<std::string> ids;
  std::vector<RnetHostIcePeer> peers;
  bool host = false;
  int own_seat = 0;
  const char* stun = "";  // no STUN in the namespace
  // A room that forces the TURN relay, and the lobby's login (null: none).
  int force_relay = 0;
  const char* turn_host = nullptr;
  uint16_t turn_port = 0;
  HubSide(bool is_host, int seat) : host(is_host), own_seat(seat) { rnet_host_ice_set_clock(hub, HubClock::read, &clock); }
  ~HubSide() { rnet_host_ice_destroy(&hub); }
  void set_peers(const std::vector<std::pair<std::string, int>>& list) {
    ids.clear();
    peers.clear();
    for (const auto& p : list) ids.push_back(p.first);
    for (size_t i = 0; i < list.size(); ++i) peers.push_back({ids[i].c_str(), list[i].second});
  }
  void update(const char* bind = kIceAddrA) {
    RnetHostIceParams p{};
    p.enabled = 1;
    p.host = host ? 1 : 0;
    p.own_seat = own_seat;
    static const RnetHostIcePeer none{nullptr, 0};
    p.peers = peers.empty() ? &none : peers.data();
    p.peer_count = int(peers.size());
    p.stun_host = stun;
    p.bind_addr = bind;
    p.force_relay = force_relay;
    if (turn_host) {
      p.turn_host = turn_host;
      p.turn_port = turn_port;
      p.turn_user = kIceTurnUser;
      p.turn_pass = kIceTurnPass;
    }
    p.signal_send = FakeLobby::signal;
    p.lobby_op = FakeLobby::op;
    p.user = reinterpret_cast<intptr_t>(&lobby);
    rnet_host_ice_update(hub, &p);
  }
};

// Carries what `from` sent to the player `to_id` into `to`, as sent by
// `from_id` at `from_seat`.
void carry(HubSide& from, const char* from_id, int from_seat, HubSide& to) {
  std::vector<FakeLobby::Sent> q;
  q.swap(from.lobby.sent);
  for (const auto& s : q) rnet_host_ice_push_signal(to.hub, from_id, from_seat, s.type, s.flag, s.text.c_str());
}

TEST(RnetHostIce, HeldSignalsReplayAndTheGuestsPathIsReportedAndHandedOver) {
  ICE_REQUIRE_NETNS();
  HubSide host(true, 0), guest(false, 1);
  host.update();
  // The guest's agent starts at once and describes itself with generation 1.
  guest.set_peers({{"host", 0}});
  guest.update(kIceAddrB);
  ASSERT_FALSE(guest.lobby.sent.empty());
  EXPECT_EQ(guest.lobby.sent[0].type, 131);
  EXPECT_EQ(guest.lobby.sent[0].flag, 1);
  EXPECT_EQ(guest.lobby.sent[0].to, "host");
  // Before the host knows the guest, the guest's signals are held.
  host.lobby.sent.clear();
  carry(guest, "guest", 1, host);
  EXPECT_GE(rnet_host_ice_held_count(host.hub, "guest"), 2);
  host.set_peers({{"guest", 1}});
  host.update();
  EXPECT_EQ(rnet_host_ice_held_count(host.hub, "guest"), 0) << "replayed once the slot exists";
  ASSERT_FALSE(host.lobby.sent.empty()) << "the replayed description made the host answer";
  EXPECT_EQ(host.lobby.sent[0].type, 131);
  EXPECT_EQ(host.lobby.sent[0].flag, 1);

  // Bounded generously: on a busy machine the checks' rounds come late.
  const uint64_t end = rnet_os_monotonic_ms() + 60000;
  while (rnet_os_monotonic_ms() < end &&
         !(rnet_host_ice_peer_completed(host.hub, "guest") && rnet_host_ice_peer_completed(guest.hub, "host"))) {
    host.update();
    guest.update(kIceAddrB);
    carry(host, "host", 0, guest);
    carry(guest, "guest", 1, host);
    rnet_os_sleep_micros(5000);
  }
  ASSERT_EQ(rnet_host_ice_peer_completed(host.hub, "guest"), 1);
  ASSERT_EQ(rnet_host_ice_peer_completed(guest.hub, "host"), 1);
  guest.update(kIceAddrB);
  ASSERT_FALSE(guest.lobby.ops.empty());
  EXPECT_EQ(guest.lobby.ops[0], "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
  EXPECT_TRUE(host.lobby.ops.empty()) << "the host never reports";
  // The next report waits 45 s.
  const size_t reports = guest.lobby.ops.size();
  guest.clock.now += 44999;
  guest.update(kIceAddrB);
  EXPECT_EQ(guest.lobby.ops.size(), reports);
  guest.clock.now += 1;
  guest.update(kIceAddrB);
  EXPECT_EQ(guest.lobby.ops.size(), reports + 1);

  // RNETHP1 round trips, one ping a second of the hub's clock.
  for (int i = 0; i < 200 && (rnet_host_ice_peer_rtt_ms(host.hub, 1) < 0 || rnet_host_ice_peer_rtt_ms(guest.hub, 0) < 0);
       ++i) {
    host.clock.now += 500;
    guest.clock.now += 500;
    host.update();
    guest.update(kIceAddrB);
    rnet_os_sleep_micros(2000);
  }
  EXPECT_GE(rnet_host_ice_peer_rtt_ms(host.hub, 1), 0);
  EXPECT_GE(rnet_host_ice_peer_rtt_ms(guest.hub, 0), 0);
  RnetHostIceStatus st;
  rnet_host_ice_status(guest.hub, &st);
  EXPECT_EQ(st.role, 2);
  EXPECT_EQ(st.peers_completed, 1);
  EXPECT_STREQ(st.peers[0].path, "host");
  EXPECT_STREQ(st.last_path, "direct");

  // Handed over at match start, the agents carry the session at once.
  RnetIceAgent* ha = rnet_host_ice_take_completed(host.hub, "guest");
  RnetIceAgent* ga = rnet_host_ice_take_completed(guest.hub, "host");
  ASSERT_TRUE(ha && ga);
  EXPECT_EQ(rnet_host_ice_take_completed(host.hub, "guest"), nullptr);
  EXPECT_EQ(rnet_ice_agent_is_frozen(ha), 1);
  rnet_host_ice_status(host.hub, &st);
  EXPECT_EQ(st.peers_in_use, 0);
  // Stale pings of the hub may still arrive; the session drops them.
  struct Quiet {
    static void sample(uint32_t, RnetInputEntry* e, void*) { e->length = 1; }
    static void publish(uint32_t, const RnetInputEntry*, uint8_t, void*) {}
  };
  RnetSessionConfig cfg{};
  cfg.slot_count = 2;
  cfg.input_delay = 1;
  cfg.redundancy = 3;
  cfg.session_id = 77;
  cfg.magic = RNET_MAGIC;
  RnetSessionCallbacks cb{};
  cb.sample_local = Quiet::sample;
  cb.publish = Quiet::publish;
  RnetSession* hs = rnet_session_create(&cfg, &cb);
  cfg.local_slot = 1;
  RnetSession* gs = rnet_session_create(&cfg, &cb);
  const RnetIceAdoptEntry entry{1, ha};
  ASSERT_EQ(rnet_session_start_ice_hub_adopt(hs, &entry, 1), 0);
  ASSERT_EQ(rnet_session_adopt_ice_agent(gs, ga), 0);
  const uint64_t t0 = rnet_os_monotonic_ms();
  while (rnet_os_monotonic_ms() - t0 < 3000 && !(rnet_session_is_running(hs) && rnet_session_is_running(gs))) {
    rnet_session_pump(hs);
    rnet_session_pump(gs);
    rnet_os_sleep_micros(1000);
  }
  EXPECT_TRUE(rnet_session_is_running(hs) && rnet_session_is_running(gs));
  rnet_session_destroy(hs);
  rnet_session_destroy(gs);
}

// A room that forces the TURN relay: without the lobby's login the hub
// makes no agent (it never connects directly against the room's
// settings); with it, both sides connect relay-only through coturn while
// direct paths are unreachable, the status names the relay, the guest
// reports a direct (working) path without an ICE kind, and the handed-over
// agents carry datagrams. Turning the relay off rebuilds the guest's
// connection with a new generation.
TEST(RnetHostIce, AForcedRelayRoomConnectsOnlyThroughTheLobbysTurnServer) {
  ICE_REQUIRE_NETNS();
  IceCoturn turn;
  ASSERT_TRUE(turn.wait_ready()) << turn.error;
  HubSide host(true, 0), guest(false, 1);
  host.force_relay = guest.force_relay = 1;
  host.set_peers({{"guest", 1}});
  guest.set_peers({{"host", 0}});
  host.update(kRelayAddrA);
  guest.update(kRelayAddrB);
  RnetHostIceStatus st;
  rnet_host_ice_status(guest.hub, &st);
  EXPECT_EQ(st.role, 2);
  EXPECT_EQ(st.peers_in_use, 0) << "no agent without the relay's login";
  EXPECT_TRUE(guest.lobby.sent.empty());

  host.turn_host = guest.turn_host = kIceTurnAddr;
  host.turn_port = guest.turn_port = turn.port;
  std::vector<std::string> lines;
  const auto keep = [&](const HubSide& h) {
    for (const auto& sig : h.lobby.sent) lines.push_back(sig.text);
  };
  const uint64_t end = rnet_os_monotonic_ms() + 60000;  // as above, and the relay's allocations too
  while (rnet_os_monotonic_ms() < end &&
         !(rnet_host_ice_peer_completed(host.hub, "guest") && rnet_host_ice_peer_completed(guest.hub, "host"))) {
    host.update(kRelayAddrA);
    guest.update(kRelayAddrB);
    keep(host);
    keep(guest);
    carry(host, "host", 0, guest);
    carry(guest, "guest", 1, host);
    rnet_os_sleep_micros(5000);
  }
  ASSERT_EQ(rnet_host_ice_peer_completed(host.hub, "guest"), 1);
  ASSERT_EQ(rnet_host_ice_peer_completed(guest.hub, "host"), 1);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find(" typ host"), std::string::npos) << l;
    EXPECT_EQ(l.find(" typ srflx"), std::string::npos) << l;
  }
  guest.update(kRelayAddrB);
  rnet_host_ice_status(host.hub, &st);
  EXPECT_STREQ(st.peers[0].path, "relay");
  rnet_host_ice_status(guest.hub, &st);
  EXPECT_STREQ(st.peers[0].path, "relay");
  const int first = st.peers[0].generation;
  ASSERT_FALSE(guest.lobby.ops.empty());
  EXPECT_EQ(guest.lobby.ops[0], "{\"op\":\"path_report\",\"path\":\"direct\"}");

  // Handed over, the relayed agents carry datagrams at once.
  RnetIceAgent* ha = rnet_host_ice_take_completed(host.hub, "guest");
  RnetIceAgent* ga = rnet_host_ice_take_completed(guest.hub, "host");
  ASSERT_TRUE(ha && ga);
  // (the hub's last pings may still come first)
  ASSERT_EQ(rnet_ice_agent_send(ga, "over-the-relay", 14), 14);
  const std::vector<std::string> got = ice_drain(ha, 4, 1500);
  EXPECT_NE(std::find(got.begin(), got.end(), "over-the-relay"), got.end());
  rnet_host_ice_destroy_agent(ha);
  rnet_host_ice_destroy_agent(ga);

  // Off again: the guest starts over, direct, with the next generation.
  guest.force_relay = 0;
  guest.lobby.sent.clear();
  guest.update(kIceAddrB);
  ASSERT_FALSE(guest.lobby.sent.empty());
  EXPECT_EQ(guest.lobby.sent[0].type, 131);
  EXPECT_NE(guest.lobby.sent[0].flag, first);
}

TEST(RnetHostIce, AGuestThatCannotConnectReportsFailAndRebuildsWithTheNextGeneration) {
  ICE_REQUIRE_NETNS();
  HubSide host(true, 0), guest(false, 1);
  host.set_peers({{"guest", 1}});
  guest.set_peers({{"host", 0}});
  host.update();
  guest.update(kIceAddrB);
  // Only the guest's first description reaches the host: no connection.
  const FakeLobby::Sent first = guest.lobby.sent.at(0);
  ASSERT_EQ(first.flag, 1);
  RnetHostIceStatus st;
  // A description with flag 0 is ignored, the first with flag 1 taken, a
  // second with the same flag ignored.
  EXPECT_EQ(rnet_host_ice_push_signal(host.hub, "guest", 1, 131, 0, first.text.c_str()), 0);
  rnet_host_ice_status(host.hub, &st);
  EXPECT_EQ(st.peers[0].generation, 0);
  EXPECT_EQ(rnet_host_ice_push_signal(host.hub, "guest", 1, 131, 1, first.text.c_str()), 0);
  host.update();
  const size_t answered = host.lobby.sent.size();
  ASSERT_GT(answered, 0u);
  EXPECT_EQ(host.lobby.sent[0].flag, 1);
  EXPECT_EQ(rnet_host_ice_push_signal(host.hub, "guest", 1, 131, 1, first.text.c_str()), 0);
  host.update();
  rnet_host_ice_status(host.hub, &st);
  EXPECT_EQ(st.peers[0].generation, 1);

  guest.lobby.sent.clear();
  guest.clock.now += 25000;
  guest.update(kIceAddrB);
  EXPECT_TRUE(guest.lobby.ops.empty()) << "25 s is not yet a failure";
  guest.clock.now += 1;
  guest.update(kIceAddrB);
  ASSERT_EQ(guest.lobby.ops.size(), 1u);
  EXPECT_EQ(guest.lobby.ops[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
  guest.clock.now += 19999;
  guest.update(kIceAddrB);
  rnet_host_ice_status(guest.hub, &st);
  EXPECT_EQ(st.peers[0].generation, 1);
  guest.clock.now += 1;
  guest.lobby.sent.clear();
  guest.update(kIceAddrB);
  rnet_host_ice_status(guest.hub, &st);
  EXPECT_EQ(st.peers[0].generation, 2);
  ASSERT_FALSE(guest.lobby.sent.empty());
  EXPECT_EQ(guest.lobby.sent[0].type, 131);
  EXPECT_EQ(guest.lobby.sent[0].flag, 2) << "the new agent's signals carry the new generation";
  EXPECT_EQ(guest.lobby.ops.size(), 1u) << "\"fail\" is reported once";

  // The host follows: a new agent for generation 2, answering with flag 2;
  // candidates of the old generation are ignored.
  host.lobby.sent.clear();
  carry(guest, "guest", 1, host);
  host.update();
  rnet_host_ice_status(host.hub, &st);
  EXPECT_EQ(st.peers[0].generation, 2);
  ASSERT_FALSE(host.lobby.sent.empty());
  EXPECT_EQ(host.lobby.sent[0].type, 131);
  EXPECT_EQ(host.lobby.sent[0].flag, 2);
}

TEST(RnetHostIce, SlotsRefusalsAndTheHold) {
  ICE_REQUIRE_NETNS();
  HubSide host(true, 0);
  std::vector<std::pair<std::string, int>> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back({"g" + std::to_string(i), i});
  host.set_peers(nine);
  host.update();
  RnetHostIceStatus st;
  rnet_host_ice_status(host.hub, &st);
  EXPECT_EQ(st.peers_in_use, 8);
  EXPECT_EQ(rnet_host_ice_peer_rtt_ms(host.hub, 9), -1);

  const std::string big(100 * 1024, 'a');
  struct Refused {
    const char* id;
    int seat, type, flag;
    const char* text;
  };
  const Refused refused[] = {{"g1", 1, 132, 1, "x"},  {"g1", 1, 134, 1, "x"},  {"g1", 1, 136, 1, "x"},
                             {"g1", 1, 130, 1, "x"},  {"g1", 1, 137, 1, "x"},  {"g1", 1, 0, 1, "x"},
                             {"g1", 1, 255, 1, "x"},  {"g1", 1, 131, 256, "x"}, {"g1", -1, 131, 1, "x"},
                             {"", 1, 131, 1, "x"},    {nullptr, 1, 131, 1, "x"}, {"g1", 1, 131, 1, big.c_str()}};
  int n = 0;
  for (const Refused& r : refused) {
    EXPECT_EQ(rnet_host_ice_push_signal(host.hub, r.id, r.seat, r.type, r.flag, r.text), -1) << r.type;
    ++n;
  }
  rnet_host_ice_status(host.hub, &st);
  EXPECT_EQ(st.rejected, n);
  EXPECT_EQ(rnet_host_ice_sig_is_ours(130) + rnet_host_ice_sig_is_ours(137), 0);
  EXPECT_EQ(rnet_host_ice_sig_is_ours(131) + rnet_host_ice_sig_is_ours(136), 2);

  // A guest listens to its host alone.
  HubSide guest(false, 2);
  guest.set_peers({{"the-host", 0}});
  guest.update(kIceAddrB);
  EXPECT_EQ(rnet_host_ice_push_signal(guest.hub, "someone", 0, 131, 1, "x"), -1);

  // The hold: 8 players, 24 signals each, 30 s from the entry's creation.
  RnetSigHold hold{};
  RnetSignal sig{};
  sig.kind = RNET_SIG_REMOTE_CAND;
  for (int p = 0; p < 8; ++p)
    for (int i = 0; i < 24; ++i) ASSERT_EQ(rnet_sig_hold_push(&hold, ("p" + std::to_string(p)).c_str(), 1, &sig, 1000), 0);
  EXPECT_EQ(rnet_sig_hold_push(&hold, "p0", 1, &sig, 1000), -1);
  EXPECT_EQ(rnet_sig_hold_push(&hold, "p8", 1, &sig, 1000), -1);
  EXPECT_EQ(rnet_sig_hold_push(&hold, "", 1, &sig, 1000), -1);
  EXPECT_EQ(hold.dropped, 2);
  EXPECT_EQ(rnet_sig_hold_count(&hold, "p3"), 24);
  EXPECT_NE(rnet_sig_hold_get(&hold, "p3", 23), nullptr);
  EXPECT_EQ(rnet_sig_hold_get(&hold, "p3", 24), nullptr);
  rnet_sig_hold_drop(&hold, "p3");
  EXPECT_EQ(rnet_sig_hold_push(&hold, "late", 2, &sig, 20000), 0);
  rnet_sig_hold_expire(&hold, 31000, RNET_SIG_HOLD_MAX_AGE_MS);
  EXPECT_EQ(rnet_sig_hold_count(&hold, "p0"), 24) << "exactly 30 s old";
  rnet_sig_hold_expire(&hold, 31001, RNET_SIG_HOLD_MAX_AGE_MS);
  EXPECT_EQ(rnet_sig_hold_count(&hold, "p0"), 0);
  EXPECT_EQ(rnet_sig_hold_count(&hold, "late"), 1);
  rnet_sig_hold_clear(&hold);
  EXPECT_EQ(rnet_sig_hold_count(&hold, "late"), 0);
  EXPECT_EQ(hold.dropped, 2);
}

TEST(RnetHostIce, RoundTripArithmetic) {
  int sample = -1;
  EXPECT_EQ(rnet_rtt_pong_sample(160000, 100000, 0, &sample), 0) << "a pong 60 s old";
  EXPECT_EQ(rnet_rtt_pong_sample(159999, 100000, 0, &sample), 1);
  EXPECT_EQ(rnet_rtt_pong_sample(99999, 100000, 0, &sample), 0) << "before its stamp";
  ASSERT_EQ(rnet_rtt_pong_sample(100050, 100000, 80, &sample), 1);
  EXPECT_EQ(sample, 0) << "a hold longer than the measured time";
  ASSERT_EQ(rnet_rtt_pong_sample(100050, 100000, 20, &sample), 1);
  EXPECT_EQ(sample, 30);
  const int first = rnet_rtt_smooth(-1, 100);
  EXPECT_EQ(first, 100);
  EXPECT_EQ(rnet_rtt_smooth(first, 60), 70);

  char buf[64];
  ASSERT_GT(rnet_rtt_format(buf, sizeof buf, "RNETHP1", 'Q', 18446744073709551615ull, 4294967295u), 0);
  EXPECT_LE(std::strlen(buf), 48u);
  struct Parse {
    const char* text;
    int ok;
  };
  const Parse cases[] = {{"RNETHP1P123 0", 1},  {"RNETHP1Q5 7", 1},    {"RNETIR2P1 0", 0},  {"RNETHP1X1 0", 0},
                         {"RNETHP1P 0", 0},     {"RNETHP1P1", 0},      {"RNETHP1P1 ", 0},   {"RNETHP1P1 2 ", 0},
                         {"RNETHP1P1 4294967296", 0}, {"RNETHP1P99999999999999999999 1", 0}};
  for (const Parse& c : cases) {
    char kind = 0;
    uint64_t stamp = 0;
    uint32_t hold = 0;
    EXPECT_EQ(rnet_rtt_parse(c.text, std::strlen(c.text), "RNETHP1", &kind, &stamp, &hold), c.ok) << c.text;
  }
}

// The STUN server the hub's agents get: the one given, none for "", the
// configured default for none given, and none at all with
// RNET_HOST_ICE_NO_STUN=1 (read when the hub is made).
TEST(RnetHostIce, StunChoice) {
  HubSide h(true, 0);
  h.stun = "10.5.5.5";
  h.update();
  EXPECT_STREQ(rnet_host_ice_stun_host(h.hub), "10.5.5.5");
  h.stun = "";
  h.update();
  EXPECT_STREQ(rnet_host_ice_stun_host(h.hub), "");
  ASSERT_EQ(rnet_stun_set_default_server("10.6.6.6:3479"), 0);
  h.stun = nullptr;
  h.update();
  EXPECT_STREQ(rnet_host_ice_stun_host(h.hub), "10.6.6.6");
  ASSERT_EQ(rnet_stun_set_default_server(""), 0);
  h.update();
  EXPECT_STREQ(rnet_host_ice_stun_host(h.hub), "");

  setenv("RNET_HOST_ICE_NO_STUN", "1", 1);
  HubSide no_stun(true, 0);
  unsetenv("RNET_HOST_ICE_NO_STUN");
  no_stun.stun = "10.5.5.5";
  no_stun.update();
  EXPECT_STREQ(rnet_host_ice_stun_host(no_stun.hub), "");
}

TEST(RnetIceRtt, FallsBackToTheRelayOnceAndOnlyWithTurn) {
  ICE_REQUIRE_NETNS();
  IceSide sink;
  RNetIceConfig with_turn = ice_turn_config(kIceAddrA, true, 3478, false);
  RNetIceConfig without = ice_config(kIceAddrA, true);
  RnetIceRtt* a = nullptr;
  RnetIceRtt* b = nullptr;
  const uint64_t t0 = rnet_os_monotonic_ms();
  ASSERT_EQ(rnet_ice_rtt_open(&a, &with_turn, ice_collect, &sink), 0);
  ASSERT_EQ(rnet_ice_rtt_open(&b, &without, ice_collect, &sink), 0);
  char path[16];
  rnet_ice_rtt_selected_path(a, path, sizeof path);
  EXPECT_STREQ(path, "pending");
  uint64_t fell = 0;
  while (rnet_os_monotonic_ms() - t0 < 5000) {
    rnet_ice_rtt_pump(a);
    rnet_ice_rtt_pump(b);
    if (!fell && rnet_ice_rtt_fallback_attempted(a)) fell = rnet_os_monotonic_ms() - t0;
    rnet_os_sleep_micros(5000);
  }
  EXPECT_GE(fell, uint64_t(RNET_ICE_RTT_FALLBACK_MS));
  EXPECT_LT(fell, uint64_t(RNET_ICE_RTT_FALLBACK_MS) + 500);
  EXPECT_EQ(rnet_ice_agent_relay_fallback_done(nullptr), 0);
  EXPECT_EQ(rnet_ice_rtt_fallback_attempted(b), 0);
  EXPECT_EQ(rnet_ice_rtt_ms(a), -1);
  EXPECT_EQ(rnet_ice_rtt_samples(a), 0);
  rnet_ice_rtt_selected_path(b, path, sizeof path);
  EXPECT_STREQ(path, "pending");
  rnet_ice_rtt_selected_path(nullptr, path, sizeof path);
  EXPECT_STREQ(path, "none");
  rnet_ice_rtt_close(&a);
  rnet_ice_rtt_close(&b);
  EXPECT_EQ(a, nullptr);
}

// Two probes towards each other measure a round trip on the controlling side.
TEST(RnetIceRtt, MeasuresTheSmallestRoundTrip) {
  ICE_REQUIRE_NETNS();
  IceSide sa, sb;
  RNetIceConfig ca = ice_config(kIceAddrA, true), cb = ice_config(kIceAddrB, false);
  RnetIceRtt* a = nullptr;
  RnetIceRtt* b = nullptr;
  ASSERT_EQ(rnet_ice_rtt_open(&a, &ca, ice_collect, &sa), 0);
  ASSERT_EQ(rnet_ice_rtt_open(&b, &cb, ice_collect, &sb), 0);
  const uint64_t t0 = rnet_os_monotonic_ms();
  while (rnet_os_monotonic_ms() - t0 < 10000 && rnet_ice_rtt_samples(a) < 3) {
    rnet_ice_rtt_pump(a);
    rnet_ice_rtt_pump(b);
    for (auto pr : {std::make_pair(&sa, b), std::make_pair(&sb, a)}) {
      std::vector<RnetSignal> q;
      q.swap(pr.first->out);
      for (const RnetSignal& s : q) {
        const RnetSignal r = ice_as_received(s);
        rnet_ice_rtt_push_signal(pr.second, &r);
      }
    }
    rnet_os_sleep_micros(2000);
  }
  EXPECT_GE(rnet_ice_rtt_samples(a), 3);
  EXPECT_GE(rnet_ice_rtt_ms(a), 0);
  EXPECT_EQ(rnet_ice_rtt_samples(b), 0) << "only the controlling side pings";
  char path[16];
  rnet_ice_rtt_selected_path(a, path, sizeof path);
  EXPECT_STREQ(path, "host");
  rnet_ice_rtt_close(&a);
  rnet_ice_rtt_close(&b);
}

}  // namespace
