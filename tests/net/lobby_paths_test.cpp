// The lobby client's path work, fed server messages over a socket pair that
// stands in for the server (what the client writes is read back and
// unmasked): public endpoints and the server's input relay, the LAN beacon
// of a room, the signal queue and its routing, TURN credentials and their
// lifetime, the ICE hand-over, the round trips of rooms and members, quick
// match, the relay status lines and the public-address echo.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher/api/vantro_netplay_api.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_json_read.h"
#include "net/lobby/lobby_steps.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/lobby/np_connectivity.h"
#include "net/transport/rnet_host_ice.h"
#include "net/transport/rnet_host_relay.h"
#include "net/transport/rnet_lan.h"
#include "tests/net/netns.h"

// These launcher entry points are declared by hand. C linkage carries no parameter types, so a
// changed signature has to be repeated here: the linker would not notice a mismatch.
extern "C" int ae_np_relay_status(void*, char*, size_t);
extern "C" int ae_np_external_ip(void*, char*, size_t);
extern "C" int ae_np_local_ip(void*, char*, size_t);
extern "C" int ae_np_local_address_get(void*, int, VantroCNetplayLocalAddress*);
extern "C" int ae_np_automatch_found_get(void*, VantroCNetplayFound*);

namespace {

// Hands the text straight to the client's message handler, past the socket and its framing. The
// length excludes the terminating zero.
void handle(const std::string& json) { psx_lobby_handle_server_json(json.c_str(), json.size()); }

// Milliseconds, as read by the client through rnet_lan_set_clock. Wire does not set it back, so
// the value carries over from test to test; timed tests work with offsets from wherever it stands.
uint64_t g_now = 1000000;
uint64_t test_clock(void*) { return g_now; }
// Seconds, unlike g_now. A test that depends on it sets its own starting value first.
int64_t g_epoch = 1000;
int64_t test_epoch() { return g_epoch; }

// The client's end of the connection is one side of a socket pair; the test
// reads the other side and unmasks each text frame.
struct Wire {
  // Stays -1 when the socket pair cannot be made, which tells the destructor that there is nothing
  // to close.
  int peer = -1;
  // Leaves a client that believes it is connected, with an open WebSocket and the player id "me".
  // Messages in the tests use that id when they mean this client. If the pair fails, it returns
  // before the ids and the clocks are set.
  Wire() {
    psx_lobby_reset_for_tests();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    g_lc.ws_socket = fds[0];
    g_lc.connected = 1;
    g_lc.ws_open = 1;
    peer = fds[1];
    copy(g_lc.player_id, "me");
    copy(g_lc.game_name, "Zephrun");
    rnet_lan_set_clock(test_clock, nullptr);
    psx_lobby_set_epoch_clock(test_epoch);
  }
  // The reset runs first, while the peer socket is open and the test clocks are still installed.
  // The clocks are global, so they are taken out afterwards and do not reach tests that use no
  // Wire.
  ~Wire() {
    psx_lobby_reset_for_tests();
    if (peer >= 0) close(peer);
    rnet_lan_set_clock(nullptr, nullptr);
    psx_lobby_set_epoch_clock(nullptr);
  }
  static void copy(char* dst, const char* s) { std::strcpy(dst, s); }
  // Every message the client wrote since the last call.
  std::vector<std::string> sent() {
    // Flushing first pushes out what the client still holds, so that the read below sees messages
    // that are queued but not yet written.
    psx_lobby_flush();
    std::vector<std::string> out;
    std::string buf;
    char tmp[65536];
    for (;;) {
      // The read must not block: many tests expect silence, and for them an empty socket simply
      // ends the loop with -1.
      const long n = recv(peer, tmp, sizeof tmp, MSG_DONTWAIT);
      if (n <= 0) break;
      buf.append(tmp, size_t(n));
    }
    size_t i = 0;
    while (i + 2 <= buf.size()) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(buf.data()) + i;
      // WebSocket framing: the low seven bits of the second byte are the length, or 126 or 127
      // when a longer length field follows. The top bit is the mask flag, which client frames must
      // set, so four mask bytes are always expected. head counts the bytes before the mask.
      uint64_t len = b[1] & 127;
      size_t head = 2;
      // The comma keeps both assignments under the if. For a 300-byte text the length bytes are 1
      // and 44, (1 << 8) | 44 = 300; head becomes 4 and the payload starts at byte 8, after the
      // mask.
      if (len == 126) len = (uint64_t(b[2]) << 8) | b[3], head = 4;
      else if (len == 127) {
        len = 0;
        for (int k = 0; k < 8; ++k) len = (len << 8) | b[2 + k];
        head = 10;
      }
      const unsigned char* mask = b + head;
      std::string text(size_t(len), '\0');
      // The four mask bytes repeat over the payload, and XOR with the same byte restores the
      // original character.
      for (size_t k = 0; k < len; ++k) text[k] = char(b[head + 4 + k] ^ mask[k & 3]);
      out.push_back(text);
      i += head + 4 + size_t(len);
    }
    return out;
  }
  // Reduces the pending messages to their "op" names. It drains the socket through sent(), so a
  // message looked at here cannot be fetched again for its other fields.
  std::vector<std::string> ops() {
    std::vector<std::string> names;
    for (const std::string& m : sent()) {
      char op[40];
      lj_get_str(lj_span(m.c_str()), "op", op, sizeof op);
      names.push_back(op);
    }
    return names;
  }
};

// Builds a JSON seat list; {{"h", 0}} gives [{"slot":0,"player_id":"h","display_name":"h"}]. The
// id doubles as the display name and nothing is escaped, so ids must be free of quotes and
// backslashes.
std::string slots(const std::vector<std::pair<std::string, int>>& who) {
  std::string s = "[";
  for (size_t i = 0; i < who.size(); ++i)
    s += (i ? "," : "") + std::string("{\"slot\":") + std::to_string(who[i].second) + ",\"player_id\":\"" +
         who[i].first + "\",\"display_name\":\"" + who[i].first + "\"}";
  return s + "]";
}

// ---- endpoints -------------------------------------------------------------------------

TEST(LobbyPaths, PublicIpv4Endpoints) {
  const struct {
    const char* text;
    int pub;
  } cases[] = {
      {"8.8.8.8:1", 1},         {"100.64.0.1:7777", 1},    {"172.32.0.1:7777", 1},  {"172.31.255.1:7777", 0},
      {"172.16.0.1:7777", 0},   {"10.1.2.3:7777", 0},      {"192.168.1.1:7777", 0}, {"127.0.0.1:7777", 0},
      {"169.254.3.3:7777", 0},  {"224.0.0.1:7777", 0},     {"240.1.1.1:7777", 0},   {"0.1.2.3:7777", 0},
      {"8.8.8.8:0", 0},         {"8.8.8.8", 0},            {"8.8.8.8:", 0},         {"8.8.8.8x:7777", 0},
      {"8.8.8.8.9:7777", 0},    {"8.8.8.256:7777", 0},     {"8.8.8:7777", 0},       {"8.8.8.8:65536", 0},
      {"8.8.8.8:77a", 0},       {":7777", 0},              {"example.com:7777", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_is_public_ipv4(c.text), c.pub) << c.text;
  EXPECT_EQ(endpoint_is_public_ipv4(nullptr), 0);
}

TEST(LobbyPaths, EqualServerEndpointsMeanTheServersInputRelay) {
  Wire w;
  // Set before the message arrives, because the join settings are worked out while the message is
  // handled. The port 7778 shows later which bind text was chosen.
  std::strcpy(g_lc.bind_endpoint, "0.0.0.0:7778");
  handle("{\"op\":\"joined\",\"lobby_id\":\"L1\",\"host_player_id\":\"h\",\"player_count\":2,"
         "\"host_endpoint\":\"203.0.113.5:9000\",\"guest_endpoint\":\"203.0.113.5:9000\",\"slots\":" +
         slots({{"h", 0}, {"me", 1}}) + "}");
  EXPECT_EQ(using_server_input_relay(), 1);
  // Through the relay the configured port 7778 is not used: the client binds any free port,
  // written as port 0.
  EXPECT_STREQ(g_lc.join.local_bind, "0.0.0.0:0");
  EXPECT_STREQ(g_lc.join.peer_endpoint, "203.0.113.5:9000");
  // Different endpoints: a direct guest binds its own text and reaches the host.
  handle("{\"op\":\"lobby_update\",\"host_endpoint\":\"203.0.113.5:9000\",\"guest_endpoint\":\"198.51.100.2:9001\"}");
  EXPECT_EQ(using_server_input_relay(), 0);
  EXPECT_STREQ(g_lc.join.local_bind, "0.0.0.0:7778");
  EXPECT_STREQ(g_lc.join.peer_endpoint, "203.0.113.5:9000");
}

TEST(LobbyPaths, OnlyAPrivateBindPublishesALanBeacon) {
  for (const auto& c : {std::make_pair("0.0.0.0:7777", 0), std::make_pair("192.168.4.20:7777", 1)}) {
    Wire w;
    SCOPED_TRACE(c.first);
    std::strcpy(g_lc.bind_endpoint, c.first);
    testing::internal::CaptureStderr();
    handle("{\"op\":\"created\",\"lobby_id\":\"L9\",\"host_player_id\":\"me\",\"slots\":" + slots({{"me", 0}}) + "}");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lobby_beacon_active(), c.second);
    EXPECT_EQ(err.find("LAN beacon publish L9") != std::string::npos, c.second == 1) << err;
    // A pending launch ends the announcement.
    g_lc.launch_pending = 1;
    lobby_steps_after_ws();
    EXPECT_EQ(lobby_beacon_active(), 0);
  }
}

// ---- signals -----------------------------------------------------------------------------

TEST(LobbyPaths, SignalsQueueWhileAcceptedAndTheOldestGoesFirst) {
  Wire w;
  handle("{\"op\":\"joined\",\"lobby_id\":\"L1\",\"host_player_id\":\"h\",\"slots\":" + slots({{"h", 0}, {"me", 1}}) + "}");
  handle("{\"op\":\"signal\",\"type\":7,\"text\":\"early\",\"from_player_id\":\"h\"}");
  EXPECT_EQ(g_lc.signal_count, 0) << "queued before anything accepts";
  psx_lobby_set_ice_signal_accept(1);
  // The queue holds 32. The 33 signals s0 to s32 overflow it by one, which pushes out s0, so the
  // poll below returns s1 with flag 1 and leaves 31.
  for (int i = 0; i < 33; ++i)
    handle("{\"op\":\"signal\",\"type\":7,\"flag\":" + std::to_string(i) + ",\"text\":\"s" + std::to_string(i) +
           "\",\"from_player_id\":\"h\"}");
  EXPECT_EQ(g_lc.signal_count, 32);
  int kind = 0, flag = 0;
  char text[64];
  ASSERT_EQ(psx_lobby_poll_signal(&kind, &flag, text, sizeof text), 1);
  EXPECT_STREQ(text, "s1");
  EXPECT_EQ(flag, 1);
  // 100 and 101 are dropped; 102 feeds the latency table, not the queue.
  handle("{\"op\":\"signal\",\"type\":100,\"text\":\"x\",\"from_player_id\":\"h\"}");
  handle("{\"op\":\"signal\",\"type\":102,\"text\":\"45\",\"from_player_id\":\"h\"}");
  EXPECT_EQ(g_lc.signal_count, 31);
  // Index 0 because the sender "h" sits in seat 0; the text "45" is taken as milliseconds.
  EXPECT_EQ(g_lc.latency[0], 45);
  psx_lobby_clear_signals();
  EXPECT_EQ(psx_lobby_poll_signal(&kind, &flag, text, sizeof text), 0);
}

TEST(LobbyPaths, HostIceSignalsOnlyFromSeatedPlayers) {
  Wire w;
  // Gives three kinds of sender to tell apart: a seated guest, a spectator in the separate list,
  // and ids that appear in neither.
  handle("{\"op\":\"created\",\"lobby_id\":\"L1\",\"host_player_id\":\"me\",\"slots\":" + slots({{"me", 0}, {"g", 1}}) +
         ",\"spectators\":" + slots({{"watcher", 64}}) + "}");
  psx_lobby_set_ice_signal_accept(1);
  psx_lobby_pump();  // the manager exists from the first pump
  // For the guest the absence of a refusal is what counts. The text "v=0" is no full session
  // description, so other log output is tolerated.
  testing::internal::CaptureStderr();
  handle("{\"op\":\"signal\",\"type\":131,\"text\":\"v=0\",\"from_player_id\":\"g\"}");
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("refused"), std::string::npos) << "a seated guest";
  // Being known to the room is not enough: "watcher" is listed as a spectator and is still
  // refused, just like an unknown id and an empty one.
  for (const char* from : {"stranger", "watcher", ""}) {
    testing::internal::CaptureStderr();
    handle(std::string("{\"op\":\"signal\",\"type\":131,\"text\":\"v=0\",\"from_player_id\":\"") + from + "\"}");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refused (not a seated player)"), std::string::npos) << from;
  }
  EXPECT_EQ(g_lc.signal_count, 0) << "the manager's signals never reach the session's queue";
}

TEST(LobbyPaths, SignalsGoToTheRoomOrOnePlayer) {
  Wire w;
  EXPECT_EQ(psx_lobby_send_signal(1, 0, "desc"), -1) << "outside a room";
  handle("{\"op\":\"joined\",\"lobby_id\":\"L1\",\"host_player_id\":\"h\",\"slots\":" + slots({{"h", 0}, {"me", 1}}) + "}");
  // Discards whatever the join made the client write, so that exactly the two signals below remain
  // to be counted.
  w.sent();
  ASSERT_EQ(psx_lobby_send_signal(3, 2, "a \"quoted\"\nline"), 0);
  ASSERT_EQ(host_ice_send_signal("h", 133, 1, "cand", 0), 0);
  const std::vector<std::string> m = w.sent();
  ASSERT_EQ(m.size(), 2u);
  char to[40], text[64];
  LjSpan s = lj_span(m[0].c_str());
  lj_get_str(s, "to_player_id", to, sizeof to);
  lj_get_str(s, "text", text, sizeof text);
  EXPECT_STREQ(to, "");
  // The quotes and the line break must survive escaping by the client and unescaping by the
  // reader; a raw line break would not be valid JSON.
  EXPECT_STREQ(text, "a \"quoted\"\nline");
  EXPECT_EQ(lj_get_int(s, "type", 0), 3);
  EXPECT_EQ(lj_get_int(s, "flag", 0), 2);
  s = lj_span(m[1].c_str());
  lj_get_str(s, "to_player_id", to, sizeof to);
  EXPECT_STREQ(to, "h");
}

// ---- TURN credentials --------------------------------------------------------------------

TEST(LobbyPaths, TurnCredentialsAreAskedAgainBeforeTheyLapse) {
  Wire w;
  g_epoch = 1000;
  // Received at 1000 with 600 seconds to live, so the login lapses at 1600.
  handle("{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"127.0.0.1\",\"turn_host\":\"127.0.0.1\","
         "\"username\":\"u\",\"password\":\"p\",\"ttl_secs\":600}");
  ASSERT_NE(psx_lobby_turn_credentials(), nullptr);
  // A new login is requested from 60 seconds before the lapse: 1539 is still quiet, 1540 asks. The
  // old one stays usable through 1599 and is gone at 1600. No answer is fed in, so each later step
  // asks again.
  const struct {
    int64_t at;
    bool asks;
    bool held;
  } steps[] = {{1000, false, true}, {1539, false, true}, {1540, true, true}, {1599, true, true}, {1600, true, false}};
  for (const auto& s : steps) {
    g_epoch = s.at;
    // Empties the wire first, so that a request found afterwards belongs to this step.
    w.sent();
    // Zero is returned whether or not a request was sent; the wire is what tells the two apart.
    EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
    const std::vector<std::string> ops = w.ops();
    EXPECT_EQ(!ops.empty() && ops[0] == "get_turn_credentials", s.asks) << s.at;
    EXPECT_EQ(psx_lobby_turn_credentials() != nullptr, s.held) << s.at;
  }
}

TEST(LobbyPaths, TurnLifetimesOutOfReasonAreBounded) {
  Wire w;
  g_epoch = 5000;
  testing::internal::CaptureStderr();
  // A lifetime of 0 makes the client drop the whole login, although the host, name and password
  // are all there.
  handle("{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"t\",\"username\":\"u\",\"password\":\"p\","
         "\"ttl_secs\":0}");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("lifetime 0 ignored"), std::string::npos);
  EXPECT_EQ(psx_lobby_turn_credentials(), nullptr);
  handle("{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"t\",\"username\":\"u\",\"password\":\"p\","
         "\"ttl_secs\":1000000000}");
  ASSERT_NE(psx_lobby_turn_credentials(), nullptr);
  // 1000000000 seconds is cut to 7 * 86400 = 604800, so the login taken at 5000 lapses at 609800,
  // the moment tested below.
  EXPECT_EQ(psx_lobby_turn_credentials()->lifetime, 7 * 86400);
  g_epoch += 7 * 86400;
  EXPECT_EQ(psx_lobby_turn_credentials(), nullptr) << "a week at most";
}

// ---- the ICE hand-over --------------------------------------------------------------------

TEST(LobbyPaths, TheHubHandOverNeedsRoomForEverySeat) {
  Wire w;
  PsxLobbyIceHandover held[3] = {};
  // Three held agents in lobby seats 1 to 3, with ids g0 to g2. Seat and index differ by one, so
  // out[2] further down is "g2" in seat 3.
  for (int i = 0; i < 3; ++i) {
    held[i].lobby_seat = i + 1;
    std::snprintf(held[i].player_id, sizeof held[i].player_id, "g%d", i);
  }
  lobby_ice_hold_for_tests(1, held, 3);
  PsxLobbyIceHandover out[8] = {};
  // There is room for 2 where 3 are held. The call must fail as a whole and hand over nothing,
  // since a caller given part of the agents could not start the match.
  EXPECT_EQ(psx_lobby_ice_take_hub(out, 2), -1);
  EXPECT_STREQ(psx_lobby_ice_launch_error(), "output array too small for 3 seats");
  // What is held is a hub's set, so asking for a guest's agent yields null and leaves the set in
  // place, as the next call shows.
  EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
  ASSERT_EQ(psx_lobby_ice_take_hub(out, 8), 3) << "the agents were kept";
  EXPECT_STREQ(out[2].player_id, "g2");
  EXPECT_EQ(psx_lobby_ice_take_hub(out, 8), -1) << "taken once";
}

TEST(LobbyPaths, AnIceLaunchWithoutConnectedAgentsIsRefused) {
  Wire w;
  PsxLobbyMatchCaps caps = psx_lobby_caps_cleared();
  // Declares that this client can host the relay and do so over ICE; set before the room is made,
  // so that the launch below is one it claims to support.
  caps.valid = caps.relay_host = caps.relay_via_ice = 1;
  psx_lobby_set_local_match_caps(&caps);
  handle("{\"op\":\"created\",\"lobby_id\":\"L1\",\"host_player_id\":\"me\",\"slots\":" +
         slots({{"me", 0}, {"g1", 1}, {"g2", 2}}) + "}");
  psx_lobby_pump();  // the manager exists from the first pump
  testing::internal::CaptureStderr();
  // The launch names ICE as the path, but no guest has answered any signal, so no agent can be
  // connected.
  handle("{\"op\":\"launch\",\"transport\":\"host\",\"relay_via\":\"ice\",\"player_count\":3,\"slots\":" +
         slots({{"me", 0}, {"g1", 1}, {"g2", 2}}) + "}");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_lc.launch_pending, 0);
  EXPECT_STREQ(g_lc.join.error, "ice_not_connected");
  // Both guests are unconnected; the message names the lowest seat.
  EXPECT_STREQ(psx_lobby_ice_launch_error(), "\"g1\" (seat 1) is not connected over ICE");
  EXPECT_STREQ(g_lc.join.local_bind, "0.0.0.0:0");
}

// ---- round trips ------------------------------------------------------------------------------

TEST(LobbyPaths, RoomsArePingedAtTheBeaconFirstThenNearLanThenTheHost) {
  PsxLobbyListEntry l{};
  std::strcpy(l.host_endpoint, "203.0.113.7:7777");
  const char* lan[] = {"10.9.9.9:7777", "192.168.1.40:7777", "192.168.1.41:0", "8.8.8.8:7777"};
  for (const char* e : lan) std::strcpy(l.lan_endpoints[l.lan_endpoint_count++], e);
  const uint32_t locals[] = {(192u << 24) | (168u << 16) | (1u << 8) | 5u};
  char out[5][64];
  const int n = lobby_list_candidates(&l, "192.168.1.40:7777", locals, 1, out);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(out[0], "192.168.1.40:7777") << "the beacon's, and not twice";
  EXPECT_STREQ(out[1], "10.9.9.9:7777");
  EXPECT_STREQ(out[2], "203.0.113.7:7777");
  EXPECT_EQ(lobby_list_candidates(&l, "", nullptr, 0, out), 3);
  EXPECT_STREQ(out[0], "10.9.9.9:7777") << "without a beacon or a near LAN, list order";
}

// Reports through its return value instead of test assertions: 0 is success, 77 means that the
// namespace could not be set up, and 10 to 15 tell which step failed.
int sweep_in_namespace() {
  const char* extra[] = {"10.77.0.5/24", "198.51.100.7/24"};
  if (!rnet_test::netns_router_lan(extra, 2)) return 77;
  psx_lobby_reset_for_tests();
  g_lc.connected = 1;
  std::strcpy(g_lc.game_name, "Zephrun");
  // Four answering ends, one for each place a ping should reach: a is the beacon's address for
  // room r1, b its LAN endpoint, c its host endpoint, and d the host endpoint of room r2.
  RnetRttProbe *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  if (rnet_rtt_probe_open(&a, "10.77.0.1:9001") || rnet_rtt_probe_open(&b, "10.77.0.5:9002") ||
      rnet_rtt_probe_open(&c, "198.51.100.7:9003") || rnet_rtt_probe_open(&d, "198.51.100.7:9004"))
    return 10;
  RnetLanBeacon* pub = nullptr;
  if (rnet_lan_beacon_publish_open(&pub, RNET_LAN_BEACON_PORT) ||
      rnet_lan_beacon_publish_set(pub, "r1", "10.77.0.1:9001", "Zephrun"))
    return 11;
  // Runs for about 1.2 seconds (40 times 30 ms). The pump comes before the tick, so the listener
  // is already open when the first announcement goes out. The beacon must be known before the list
  // arrives, or r1 would be pinged at two places instead of three.
  for (int i = 0; i < 40; ++i) {
    lobby_rtt_pump();  // opens the listener and reads the beacon
    rnet_lan_beacon_publish_tick(pub);
    usleep(30000);
  }
  const std::string list =
      "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":\"r1\",\"game_name\":\"Zephrun\",\"game_version\":\"0.2.0\","
      "\"host_endpoint\":\"198.51.100.7:9003\",\"lan_endpoints\":[\"10.77.0.5:9002\"]},"
      "{\"lobby_id\":\"r2\",\"game_name\":\"Zephrun\",\"game_version\":\"0.2.0\","
      "\"host_endpoint\":\"198.51.100.7:9004\"}]}";
  handle(list);
  // Three places for r1 and one for r2 make 4. The comma prints the count and then returns 12.
  if (lobby_list_sweep_sent() != 4) return std::fprintf(stderr, "sent %d\n", lobby_list_sweep_sent()), 12;
  // Waits at most about half a second. The four ends are pumped along with the client, because
  // they answer pings only when they are run; the rtt they report is not used.
  for (int i = 0; i < 100 && lobby_list_sweep_pending(); ++i) {
    int rtt;
    rnet_rtt_probe_pump(a, &rtt), rnet_rtt_probe_pump(b, &rtt), rnet_rtt_probe_pump(c, &rtt);
    rnet_rtt_probe_pump(d, &rtt);
    lobby_rtt_pump();
    usleep(5000);
  }
  // Nothing pending does not yet prove an answer, so the stored round trips are checked next.
  if (lobby_list_sweep_pending() != 0) return 13;
  // Both rooms were pinged in the same millisecond; each has its own answer.
  if (g_lc.lobbies[0].rtt_ms < 0 || g_lc.lobbies[1].rtt_ms < 0) return 14;
  // 32 rooms with five places each fill the sweep; nothing goes beyond 160.
  std::string many = "{\"op\":\"lobby_list\",\"lobbies\":[";
  for (int r = 0; r < 32; ++r) {
    many += std::string(r ? "," : "") + "{\"lobby_id\":\"m" + std::to_string(r) +
            "\",\"game_name\":\"Zephrun\",\"game_version\":\"0.2.0\",\"host_endpoint\":\"198.51.100.7:" +
            std::to_string(10000 + r) + "\",\"lan_endpoints\":[";
    // The four LAN addresses differ within a room and the port differs between rooms, so no place
    // is merged as a duplicate: 32 * (4 + 1) = 160.
    for (int k = 0; k < 4; ++k)
      many += std::string(k ? "," : "") + "\"10.77.0." + std::to_string(10 + k) + ":" + std::to_string(11000 + r) + "\"";
    many += "]}";
  }
  psx_lobby_list_restart_probes();
  handle(many + "]}");
  if (lobby_list_sweep_sent() != 160) return std::fprintf(stderr, "sent %d\n", lobby_list_sweep_sent()), 15;
  psx_lobby_reset_for_tests();
  rnet_rtt_probe_close(&a), rnet_rtt_probe_close(&b), rnet_rtt_probe_close(&c), rnet_rtt_probe_close(&d);
  rnet_lan_beacon_close(&pub);
  return 0;
}

TEST(LobbyPaths, AListSweepPingsEveryPlaceAndTheFirstAnswerWins) {
  const int rc = rnet_test::in_private_netns(sweep_in_namespace);
  if (rc == 77) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0);
}

TEST(LobbyPaths, LatencyEntriesOnlyGrowAndSpectatorsMapFromTheirBase) {
  Wire w;
  // Spectator seats count from 64, and their latency entries start at index 8. Seat 66 becomes 8 +
  // (66 - 64) = 10; seat 68 would become 12, past the entries 0 to 11, and must change none of
  // them.
  handle("{\"op\":\"created\",\"lobby_id\":\"L1\",\"host_player_id\":\"me\",\"spectator_slot_base\":64,\"slots\":" +
         slots({{"me", 0}, {"g", 1}}) + ",\"spectators\":" + slots({{"s2", 66}, {"s4", 68}}) + "}");
  lobby_rtt_store_for_peer("s2", 30);
  lobby_rtt_store_for_peer("s4", 30);
  EXPECT_EQ(g_lc.latency[10], 30) << "seat base+2";
  // -1 marks a seat without a measurement. The loop also shows that the spectator in seat 68 left
  // no trace.
  for (int i = 0; i < 12; ++i)
    if (i != 10) EXPECT_EQ(g_lc.latency[i], -1) << i;
  // The rows build on one another, since the stored value is kept: 80 does not lower 120, 70000 is
  // refused as too large, 60000 is still accepted, and the last two leave it alone.
  const struct {
    const char* text;
    int want;
  } reports[] = {{"120", 120}, {"80", 120}, {"70000", 120}, {"60000", 60000}, {"-5", 60000}, {"12x", 60000}};
  for (const auto& r : reports) {
    handle(std::string("{\"op\":\"signal\",\"type\":102,\"text\":\"") + r.text + "\",\"from_player_id\":\"g\"}");
    EXPECT_EQ(g_lc.latency[1], r.want) << r.text;
  }
}

TEST(LobbyPaths, AForcedRelayProbeNeedsTheWholeTurnLogin) {
  Wire w;
  PsxLobbyMatchCaps caps = psx_lobby_caps_cleared();
  caps.valid = caps.force_turn = 1;
  handle("{\"op\":\"joined\",\"lobby_id\":\"L1\",\"host_player_id\":\"h\",\"slots\":" + slots({{"h", 0}, {"me", 1}}) + "}");
  psx_lobby_set_local_match_caps(&caps);
  // The password is empty and the rest is present. With the relay forced there is no other path to
  // fall back on, so the probe has to wait for a complete login.
  handle("{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"127.0.0.1\",\"turn_host\":\"127.0.0.1\","
         "\"username\":\"u\",\"password\":\"\",\"ttl_secs\":600}");
  lobby_rtt_pump();
  EXPECT_EQ(lobby_ice_rtt_open(), 0);
  EXPECT_EQ(g_lc.signal_accept, 1) << "signals are taken while the probe waits";
}

TEST(LobbyPaths, PathReportsOnlyBetweenTwoPlayersAndOnChangeOrTenSeconds) {
  Wire w;
  handle("{\"op\":\"joined\",\"lobby_id\":\"L1\",\"host_player_id\":\"h\",\"slots\":" +
         slots({{"h", 0}, {"me", 1}, {"x", 2}}) + "}");
  w.sent();
  testing::internal::CaptureStderr();
  lobby_ice_rtt_path_step(RNET_ICE_COMPLETED, "host", 1000);
  EXPECT_TRUE(w.ops().empty()) << "three members";
  // Brings the room down to two members, the only size in which a path is reported. The report
  // held back above does not count as sent, so the first step below is still a change.
  handle("{\"op\":\"lobby_update\",\"slots\":" + slots({{"h", 0}, {"me", 1}}) + "}");
  w.sent();
  // Times are in milliseconds. srflx, host and prflx all count as "direct", so 5000 is no change
  // and comes too soon after 2000; at 12000 ten seconds have passed and the report is repeated.
  // "relay" follows 100 ms later because the path changed. A connection still being made reports
  // nothing.
  const struct {
    uint32_t state;
    const char* path;
    uint64_t at;
    const char* report;  // null: none
  } steps[] = {{RNET_ICE_COMPLETED, "srflx", 2000, "direct"}, {RNET_ICE_COMPLETED, "host", 5000, nullptr},
               {RNET_ICE_COMPLETED, "prflx", 12000, "direct"}, {RNET_ICE_CONNECTED, "relay", 12100, "relay"},
               {RNET_ICE_CONNECTING, "pending", 30000, nullptr}, {RNET_ICE_FAILED, "failed", 30100, "fail"}};
  for (const auto& s : steps) {
    lobby_ice_rtt_path_step(s.state, s.path, s.at);
    const std::vector<std::string> m = w.sent();
    if (!s.report) {
      EXPECT_TRUE(m.empty()) << s.at;
      continue;
    }
    ASSERT_EQ(m.size(), 1u) << s.at;
    char path[16];
    lj_get_str(lj_span(m[0].c_str()), "path", path, sizeof path);
    EXPECT_STREQ(path, s.report);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(lobby_ice_rtt_incoming_type(1), 2);
  EXPECT_EQ(lobby_ice_rtt_incoming_type(3), 4);
  EXPECT_EQ(lobby_ice_rtt_incoming_type(5), 5);
}

// ---- quick match ------------------------------------------------------------------------------

const char* kFp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The second entry has no id and must be left out. The extra text goes in unchanged behind the
// array, so it has to start with a comma.
void two_rulesets(const std::string& probe = "") {
  handle("{\"op\":\"automatch_rulesets_ok\",\"rulesets\":[{\"id\":\"duel\",\"label\":\"Duel\"},{\"label\":\"no id\"},"
         "{\"id\":\"ranked\",\"label\":\"Ranked\",\"max_slots\":2}]" +
         probe + "}");
}

TEST(LobbyAutomatch, QueueingTakesTheFirstRulesetAndRefusesASecondQueue) {
  Wire w;
  std::strcpy(g_lc.disc_fp, "short");
  testing::internal::CaptureStderr();
  two_rulesets();
  EXPECT_EQ(psx_lobby_automatch_ruleset_count(), 2) << "a ruleset without id is dropped";
  // The empty ruleset id is no problem in itself, as the later call shows; the short fingerprint
  // is what stops this one. The refusal sets state 4, which goes with an error text.
  EXPECT_EQ(psx_lobby_automatch_queue("", 0, ""), -1);
  EXPECT_EQ(psx_lobby_automatch_state(), 4);
  EXPECT_STREQ(psx_lobby_automatch_error(), "this build cannot fingerprint its disc, so it cannot queue");
  std::strcpy(g_lc.disc_fp, kFp);
  w.sent();
  // Exemptions are separated by semicolons or line breaks, and empty pieces are skipped, so this
  // text yields two. With no ruleset named, the first in the list is used.
  ASSERT_EQ(psx_lobby_automatch_queue("", 1, "mod.a;;mod.b\n;"), 0);
  std::vector<std::string> m = w.sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("\"ruleset_id\":\"duel\""), std::string::npos) << m[0];
  EXPECT_NE(m[0].find("\"mod_exempt\":[\"mod.a\",\"mod.b\"]"), std::string::npos) << m[0];
  EXPECT_NE(m[0].find("\"mods_enabled\":true"), std::string::npos);
  EXPECT_EQ(m[0].find("rtt_ms"), std::string::npos) << "no estimate yet";
  EXPECT_EQ(psx_lobby_automatch_queue("ranked", 0, ""), -1) << "the first is still unanswered";
  handle("{\"op\":\"automatch_queued\",\"ticket_id\":\"t1\",\"titles\":[{\"pool\":5}]}");
  EXPECT_EQ(psx_lobby_automatch_state(), 1);
  EXPECT_EQ(psx_lobby_automatch_pool(), 5);
  EXPECT_EQ(psx_lobby_automatch_queue("ranked", 0, ""), -1);
  // Covers both refused attempts: neither the one made before the server's answer nor the one made
  // after it wrote anything.
  EXPECT_TRUE(w.sent().empty());
  std::string many;
  // Forty names come to 990 characters, more than the client will declare. It refuses the whole
  // list instead of sending a shortened one.
  for (int i = 0; i < 40; ++i) many += "exempt.package.number." + std::to_string(i) + ";";
  // Leaves the queue first; otherwise the next call would be refused for being queued already, and
  // the exemption limit would go untested.
  handle("{\"op\":\"automatch_cancelled\",\"reason\":\"user\"}");
  EXPECT_EQ(psx_lobby_automatch_queue("duel", 0, many.c_str()), -1);
  EXPECT_STREQ(psx_lobby_automatch_error(), "too many mod exemptions to declare");
  testing::internal::GetCapturedStderr();
}

TEST(LobbyAutomatch, AFoundMatchCountsItsSecondsDownRoundingUp) {
  Wire w;
  testing::internal::CaptureStderr();
  handle("{\"op\":\"automatch_found\",\"match_id\":\"m1\",\"opponent\":{\"handle\":\"Rival\",\"country\":\"de\"},"
         "\"ruleset_label\":\"Duel\"}");
  testing::internal::GetCapturedStderr();
  PsxLobbyAutomatchFound f;
  ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
  // The message gives neither a time limit nor a round trip; 15 seconds and -1 are the client's
  // defaults.
  EXPECT_EQ(f.accept_secs, 15);
  EXPECT_EQ(f.est_rtt_ms, -1);
  // The remaining time is rounded up: after 13900 ms 1.1 seconds are left and show as 2, after
  // 14100 ms 0.9 shows as 1. It reads 0 from 15000 on and never goes negative. The offer itself
  // remains, since the call still returns 1.
  const struct {
    uint64_t after;
    int left;
  } steps[] = {{100, 15}, {1000, 14}, {13900, 2}, {14100, 1}, {15000, 0}, {20000, 0}};
  const uint64_t start = g_now;
  for (const auto& s : steps) {
    g_now = start + s.after;
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    EXPECT_EQ(f.accept_secs, s.left) << s.after;
  }
  VantroCNetplayFound out{};
  // The launcher's entry point must show the same offer as the lobby's own call, even with the
  // time run out.
  ASSERT_EQ(ae_np_automatch_found_get(nullptr, &out), 1);
  EXPECT_STREQ(out.handle, "Rival");
  w.sent();
  ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
  EXPECT_EQ(psx_lobby_automatch_state(), 3);
  EXPECT_EQ(psx_lobby_automatch_accept(1), -1) << "only while found";
  // A room joined after accepting counts as the match's room and ends the search, state 0. Leaving
  // it clears that mark.
  handle("{\"op\":\"joined\",\"lobby_id\":\"A1\",\"host_player_id\":\"x\",\"slots\":" + slots({{"x", 0}, {"me", 1}}) + "}");
  EXPECT_EQ(psx_lobby_automatch_room(), 1);
  EXPECT_EQ(psx_lobby_automatch_state(), 0);
  handle("{\"op\":\"left\"}");
  EXPECT_EQ(psx_lobby_automatch_room(), 0);
}

TEST(LobbyAutomatch, CancellationsAndServerErrors) {
  // Each case starts from state 1, queued. Only state 4 carries an error text. A requeue without
  // the "queued" field counts as still queued, and "rate_limited" does not cost the player the
  // place in the queue.
  const struct {
    const char* msg;
    int state;
    const char* error;
  } cases[] = {
      {"{\"op\":\"automatch_cancelled\",\"reason\":\"declined\"}", 0, ""},
      {"{\"op\":\"automatch_cancelled\",\"reason\":\"declined\",\"cooldown_secs\":30}", 4, "30 Second Cooldown For Declining"},
      {"{\"op\":\"automatch_cancelled\",\"reason\":\"timeout\"}", 4, "The offer lapsed before you answered"},
      {"{\"op\":\"automatch_requeue\",\"queued\":false}", 4, "The server is out of rooms -- try again shortly"},
      {"{\"op\":\"automatch_requeue\"}", 1, ""},
      {"{\"op\":\"error\",\"code\":\"cooldown\",\"retry_secs\":9}", 4, "9 Second Cooldown For Declining"},
      {"{\"op\":\"error\",\"code\":\"queue_full\"}", 4, "The queue is full -- try again shortly"},
      {"{\"op\":\"error\",\"code\":\"rate_limited\"}", 1, ""},
  };
  for (const auto& c : cases) {
    // A new client for each case, so that an error text or state from the previous row cannot
    // satisfy this one.
    Wire w;
    SCOPED_TRACE(c.msg);
    testing::internal::CaptureStderr();
    handle("{\"op\":\"automatch_queued\",\"titles\":[]}");
    handle(c.msg);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_lobby_automatch_state(), c.state);
    EXPECT_STREQ(psx_lobby_automatch_error(), c.error);
  }
}

TEST(LobbyAutomatch, TheProbeTakesOnlyItsOwnAnswerInTime) {
  Wire w;
  const int srv = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The socket was bound to port 0, so the port the system picked has to be read back before it
  // can go into the probe's endpoint.
  socklen_t len = sizeof a;
  getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string probe = ",\"probe\":{\"endpoint\":\"127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                            "\",\"magic\":305419896}";
  // Receives one probe and notes where it came from, so that the test can answer it. After two
  // seconds it gives up with -1, which fails the size check instead of hanging.
  auto take = [&](sockaddr_in* from, unsigned char* d) {
    socklen_t fl = sizeof *from;
    timeval tv{2, 0};
    setsockopt(srv, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return recvfrom(srv, d, 64, 0, reinterpret_cast<sockaddr*>(from), &fl);
  };
  testing::internal::CaptureStderr();
  two_rulesets(probe);  // the rulesets bring the probe, sent at once
  sockaddr_in from{};
  unsigned char d[64];
  ASSERT_EQ(take(&from, d), 14);
  // The fields are little-endian: four bytes of magic, then two of type. The nonce begins at byte
  // 6.
  EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24, 305419896u);
  EXPECT_EQ(d[4] | d[5] << 8, 200) << "type 200 when the server names none";
  unsigned char other[10];
  std::memcpy(other, d, 10);
  // One flipped bit in the nonce; the length of 10 bytes is enough, so the nonce alone must cause
  // the refusal. The next datagram is the reverse, with the right contents but one byte short.
  other[6] ^= 1;
  sendto(srv, other, 10, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sendto(srv, d, 9, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);  // too short
  // Gives the datagrams real time to arrive. The round trip is measured on g_now, which does not
  // move during the sleep.
  usleep(20000);
  lobby_automatch_pump_probe();
  EXPECT_EQ(psx_lobby_automatch_rtt_ms(), -1) << "another nonce, or a short datagram";
  // The answer sent next is correct in itself; with 2500 ms gone on the test clock it comes too
  // late to be used.
  g_now += 2500;
  sendto(srv, d, 14, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  usleep(20000);
  lobby_automatch_pump_probe();
  EXPECT_EQ(psx_lobby_automatch_rtt_ms(), -1) << "the probe had timed out";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("automatch probe timed out"), std::string::npos) << err;
  // Queued without an estimate, the probe goes again; its answer is reported.
  std::strcpy(g_lc.disc_fp, kFp);
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_lobby_automatch_queue("duel", 0, ""), 0);
  ASSERT_EQ(take(&from, d), 14);
  handle("{\"op\":\"automatch_queued\",\"titles\":[{\"pool\":2}]}");
  // The test clock alone decides the result, so it is exactly 40 however long the sleep below
  // takes.
  g_now += 40;
  sendto(srv, d, 14, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  usleep(20000);
  // Discards the queue request, so that the round-trip report is the single message left to check.
  w.sent();
  lobby_automatch_pump_probe();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_lobby_automatch_rtt_ms(), 40);
  const std::vector<std::string> m = w.sent();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("\"op\":\"automatch_rtt\",\"rtt_ms\":40"), std::string::npos) << m[0];
  close(srv);
}

// ---- the launcher's status lines ----------------------------------------------------------------

TEST(LobbyStatus, TheRelayLineOfEachRole) {
  Wire w;
  char text[160];
  g_lnch_hosting_lan = true;
  g_lc.in_lobby = 1;
  // Old text in the buffer shows that the call empties it even when it returns 0.
  std::strcpy(text, "old");
  EXPECT_EQ(ae_np_relay_status(nullptr, text, sizeof text), 0);
  EXPECT_STREQ(text, "") << "a LAN room";
  // A plain global shared with the other tests, so it is put back before anything else is checked.
  g_lnch_hosting_lan = false;

  RnetHostRelayStatus host{};
  host.role = 1;
  host.port.done = 1;
  std::strcpy(host.port.endpoint, "203.0.113.5:7777");
  std::strcpy(host.port.method, "upnp");
  // The 3 and the 2 are the number of guests and how many of them can reach the host; they appear
  // as "2 of 3".
  ASSERT_EQ(np_relay_status_compose(nullptr, &host, 3, 2, text, sizeof text), 1);
  EXPECT_STREQ(text,
               "You carry the match at 203.0.113.5:7777 (upnp). Guests who can reach you: 2 of 3. Any guest who "
               "cannot sends the match through the lobby server's relay.");
  host.port.done = 0;
  host.port.port = 7777;
  np_relay_status_compose(nullptr, &host, 3, 2, text, sizeof text);
  EXPECT_STREQ(text, "You carry the match. Opening UDP port 7777 (starting)...");
  RnetHostRelayStatus guest{};
  guest.role = 2;
  std::strcpy(guest.probe_target, "203.0.113.5:7777");
  std::strcpy(guest.path, "fail");
  np_relay_status_compose(nullptr, &guest, 0, 0, text, sizeof text);
  EXPECT_STREQ(text, "The host's port did not answer (203.0.113.5:7777): the lobby server will relay this match. Retrying.");

  RnetHostIceStatus ice{};
  ice.role = 1;
  // Claims more peers than the eight filled in below, so the text must stop at the array's end
  // instead of trusting the count.
  ice.peers_in_use = 10;  // more than the hub keeps
  for (int i = 0; i < 8; ++i) {
    ice.peers[i].seat = i + 1;
    // State 4 prints as connected, 5 as failed and 2 as connecting. Seats are shown counting from
    // 1, so seat 1 in the data reads "Seat 2".
    ice.peers[i].ice_state = i == 0 ? 4 : i == 1 ? 5 : 2;
    if (i == 0) std::strcpy(ice.peers[i].path, "relay");
  }
  ice.peers_completed = 1;
  char big[1024];
  np_relay_status_compose(&ice, nullptr, 0, 0, big, sizeof big);
  const std::string s = big;
  int lines = 0;
  // Counts the seat lines. The search is case-sensitive, so "every seat" in the closing sentence
  // is not counted.
  for (size_t p = 0; (p = s.find("Seat ", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 8);
  EXPECT_EQ(s.rfind("Seat 2: connected (relay)\nSeat 3: failed\nSeat 4: connecting", 0), 0u) << s;
  EXPECT_NE(s.find("Play starts once every seat is connected."), std::string::npos);
  // A small buffer holds whole lines only.
  np_relay_status_compose(&ice, nullptr, 0, 0, text, 40);
  EXPECT_STREQ(text, "Seat 2: connected (relay)") << "the cut line is dropped";
  ice.role = 2;
  ice.peers_in_use = 1;
  ice.peers[0].ice_state = 4;
  // Without a path name the brackets are left out too.
  ice.peers[0].path[0] = 0;
  np_relay_status_compose(&ice, nullptr, 0, 0, text, sizeof text);
  EXPECT_STREQ(text, "Connection to the host: connected.");
}

int loopback_only() {
  // A new network namespace starts with its loopback interface down. If it cannot be brought up
  // the test is skipped, not failed.
  if (!rnet_test::ip_cmd("link set lo up")) return 77;
  char text[96] = "";
  // The call writes a text for display even though it returns 0, so a caller must go by the return
  // value and not by a filled buffer.
  if (ae_np_local_ip(nullptr, text, sizeof text) != 0 || std::strcmp(text, "Unavailable") != 0) return 1;
  VantroCNetplayLocalAddress a{};
  return ae_np_local_address_get(nullptr, 0, &a) == 0 ? 0 : 2;
}

TEST(LobbyStatus, OnlyLoopbackMeansNoLocalAddress) {
  const int rc = rnet_test::in_private_netns(loopback_only);
  if (rc == 77) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0);
}

TEST(LobbyStatus, TheEchoReplyMustHoldAPublicAddress) {
  // Headers are skipped, so the address in X-Seen does not count, while a reply without headers is
  // read as all body. A candidate must be complete: "1.1" is passed over, 999 is not cut to 99,
  // and five numbers do not contain a valid four. Private addresses are refused.
  const struct {
    const char* reply;
    const char* want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n203.0.113.9\n", "203.0.113.9"},
      {"HTTP/1.1 200 OK\r\n\r\nYour address is 1.1 or rather 198.51.100.23, enjoy", "198.51.100.23"},
      {"HTTP/1.1 200 OK\r\nX-Seen: 8.8.8.8\r\n\r\nnone here", ""},
      {"HTTP/1.1 200 OK\r\n\r\n192.168.1.10", ""},
      {"HTTP/1.1 200 OK\r\n\r\n203.0.113.999", ""},
      {"HTTP/1.1 200 OK\r\n\r\n1.2.3.4.5", ""},
      {"8.8.4.4", "8.8.4.4"},
  };
  for (const auto& c : cases) {
    // Starts out filled, so the empty results below show that the parser clears the buffer when it
    // finds nothing.
    char out[64] = "x";
    EXPECT_EQ(np_echo_parse(c.reply, std::strlen(c.reply), out, sizeof out), c.want[0] ? 1 : 0) << c.reply;
    EXPECT_STREQ(out, c.want) << c.reply;
  }
}

// An HTTP echo of ours on loopback: one answer per connection.
struct Echo {
  int fd = -1;
  int port = 0;
  std::thread t;
  // Atomic because the server thread raises it while the test thread polls it.
  std::atomic<int> served{0};
  explicit Echo(std::string body) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns, even if accept has not been reached.
    listen(fd, 4);
    // The body is copied because the constructor's argument is gone by the time a client connects.
    // The thread also keeps a pointer to this object, which must stay where it is until the join.
    t = std::thread([this, body] {
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char req[1024];
      recv(c, req, sizeof req, 0);
      const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
      // The client may hang up before a long body is through; without MSG_NOSIGNAL the resulting
      // SIGPIPE would end the whole test program.
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
      ++served;
    });
  }
  ~Echo() {
    // Wakes the thread if it is still blocked in accept because no client came. The join has to
    // come last, or it could wait forever.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    t.join();
  }
};

// Polls for about four seconds. The call itself does not wait for the answer, so it has to be
// repeated until the background query has finished.
bool wait_external(char* out, size_t size) {
  for (int i = 0; i < 400; ++i) {
    if (ae_np_external_ip(nullptr, out, size)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(LobbyStatus, ThePublicAddressComesFromTheEchoWithoutWaiting) {
  np_address_echo_reset_for_tests();
  // An empty text means that no echo service is set. The call then fails at once, logs why and
  // leaves the caller's buffer as it was.
  np_set_address_echo("");
  char out[96] = "untouched";
  testing::internal::CaptureStderr();
  EXPECT_EQ(ae_np_external_ip(nullptr, out, sizeof out), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("psx_lobby: no address echo is set"), std::string::npos);
  EXPECT_STREQ(out, "untouched");
  {
    Echo echo("you are 203.0.113.77\n");
    np_set_address_echo(("127.0.0.1:" + std::to_string(echo.port) + "/ip").c_str());
    // Connecting to a service that must be waited for would show up here; the two seconds are
    // generous so that a slow machine does not fail the test.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ae_np_external_ip(nullptr, out, sizeof out), 0) << "the first call only starts the query";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_TRUE(wait_external(out, sizeof out));
    EXPECT_STREQ(out, "203.0.113.77");
    EXPECT_EQ(ae_np_external_ip(nullptr, out, sizeof out), 1) << "answered from the cache";
    EXPECT_EQ(echo.served.load(), 1);
  }
  np_address_echo_reset_for_tests();
  {
    // A huge answer: only the first 1,023 bytes are read, and they hold none.
    Echo echo(std::string(1 << 20, 'a') + " 203.0.113.78");
    np_set_address_echo(("127.0.0.1:" + std::to_string(echo.port)).c_str());
    EXPECT_EQ(ae_np_external_ip(nullptr, out, sizeof out), 0);
    // served goes up after the reply has been sent or broken off. The extra 50 ms below let the
    // client finish reading and parsing, so the last 0 is a real "nothing found" and not an
    // unfinished query.
    for (int i = 0; i < 400 && echo.served.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ae_np_external_ip(nullptr, out, sizeof out), 0);
  }
  // Leaves neither a cached address nor an echo setting behind for tests that run later in the
  // same process.
  np_address_echo_reset_for_tests();
  np_set_address_echo("");
}

}  // namespace
