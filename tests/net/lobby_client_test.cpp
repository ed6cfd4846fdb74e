// The online lobby client: URL forms, the JSON reader, what server messages
// do to the room, and whole connections to our own lobby server
// (tests/net/lobby_server/lobby_server.py) on 127.0.0.1: the upgrade and its
// refusals, frames of every length form, pings, the send queue, wss://
// with a certificate authority the test makes (and the session token that
// only goes where nobody on the way reads it), and two clients hosting,
// joining, chatting, readying and starting.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_steps.h"
#include "net/transport/rnet_host_ice.h"
#include "net/lobby/lobby_json_read.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/lobby/np_room_ops.h"
#include "net/transport/rnet_account.h"
#include "tests/net/netns.h"
#include "tests/net/py_server.h"

#ifndef LOBBY_SERVER_PY
#error "LOBBY_SERVER_PY names the test server script"
#endif

extern "C" void ae_np_pump(void*);
extern "C" int ae_np_set_ready(void*, int);
extern "C" const char* ae_np_last_error(void*);
extern "C" void ae_np_clear_last_error(void*);

namespace {

// Hands a server message straight to the client's handler, without a socket, so the room model is
// tested while nothing is connected.
void handle(const std::string& json) { psx_lobby_handle_server_json(json.c_str(), json.size()); }

// The server's log goes once the server has stopped (members end in reverse).
struct LogFile {
  std::string path;
  ~LogFile() { std::filesystem::remove(path); }
};

// Runs one test server process and reads back the log it writes. The member order matters:
// log_file is declared first and so destroyed last, after proc has ended and nothing writes to the
// file any more.
struct Server {
  LogFile log_file;
  // Refers to the path inside this same object's log_file, so a copied Server would still refer to
  // the first one. Use it in place or by reference.
  const std::string& log;
  PyServerProcess proc;
  // With a certificate and its key the server speaks TLS.
  Server(const std::string& mode, const std::string& log_path, const std::string& cert = "",
         const std::string& key = "")
      : log_file{log_path},
        log(log_file.path),
        proc(cert.empty() ? std::vector<std::string>{LOBBY_SERVER_PY, mode,
                                                     (std::filesystem::remove(log_path), log_path), "60"}
                          : std::vector<std::string>{LOBBY_SERVER_PY, mode,
                                                     (std::filesystem::remove(log_path), log_path), "60", cert, key}) {}
  // The port is the one the process reported. The host can be replaced so that a TLS test reaches
  // the same server under a name its certificate does not carry.
  std::string url(const char* scheme = "ws", const char* host = "127.0.0.1") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(proc.port) + "/lobby";
  }
  // Reads the whole file again on each call, which is what lets a test poll it while the server is
  // still writing.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The ops the server received, in order.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      // The reader leaves an empty string when a line has no "op", as with the HTTP request line,
      // and such lines are skipped.
      char op[32];
      lj_get_str(lj_span(l.c_str()), "op", op, sizeof op);
      if (op[0]) out.push_back(op);
    }
    return out;
  }
};

// Pumps until `done` holds or five seconds pass.
bool pump_until(const std::function<bool()>& done, int ms = 5000) {
  // Uses the steady clock so that a change of the system time cannot stretch or end the wait. Each
  // round pumps before it asks, about every 5 ms. A `done` that is always false just keeps the
  // client running for the given time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    psx_lobby_pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A forked guest's way in: connects to `url`, waits for its player id, then
// asks for the room list every `ask_every` pumps until a room shows. 0, or
// the exit code of the step that failed (10 connect, 11 id, 12 no room).
int guest_until_a_room(const std::string& url, int ask_every) {
  // Returns codes instead of asserting, because it runs in a forked child whose test failures the
  // parent would not see. The parent learns the failed step from the exit status.
  if (psx_lobby_connect(url.c_str()) != 0) return 10;
  if (!pump_until([] { return g_lc.player_id[0] != 0; })) return 11;
  int step = 0;
  if (!pump_until([&] {
        // With rounds of about 5 ms, an ask_every of 40 means a request roughly every 200 ms. The
        // flush sends it at once. Repeating is needed because the room may not exist yet when the
        // guest first asks.
        if (++step % ask_every == 0) psx_lobby_request_list(), psx_lobby_flush();
        return psx_lobby_list_count() > 0;
      }, 10000))
    return 12;
  return 0;
}

std::string tmp(const char* name) {
  // The process id in the name keeps test processes running at the same time from sharing a file.
  return (std::filesystem::temp_directory_path() / (std::string("lobby_client_") + std::to_string(getpid()) + "_" + name))
      .string();
}

class LobbyClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable can supply a default lobby address, so it is removed along with the stored URL.
    // Otherwise the environment of the machine could decide which server a test reaches.
    unsetenv("PSX_NET_LOBBY_URL");
    psx_lobby_reset_for_tests();
    psx_lobby_set_lobby_url("");
  }
  // The client is one global record, so it is cleared afterwards as well as before, and no
  // connection or room outlives its test.
  void TearDown() override { psx_lobby_reset_for_tests(); }
};

// ---- addresses and identity --------------------------------------------------------

TEST_F(LobbyClient, UrlForms) {
  struct Case {
    const char* url;
    int rc, tls;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"ws://example:9000/lobby", 0, 0, "example", 9000, "/lobby"},
      {"example", 0, 0, "example", 8765, "/"},
      {"[::1]:9000", 0, 0, "::1", 9000, "/"},
      {"ws://[::1]/x", 0, 0, "::1", 8765, "/x"},
      {"wss://lobby.test/ws", 0, 1, "lobby.test", 8765, "/ws"},
      {"ws://127.0.0.1:70000", -1, 0, "", 0, ""},
      {"ws://host:abc", -1, 0, "", 0, ""},
      {"ws:///path", -1, 0, "", 0, ""},
      {"ws://[::1", -1, 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    PsxLobbyUrl u;
    ASSERT_EQ(psx_lobby_parse_url(c.url, &u), c.rc) << c.url;
    if (c.rc) continue;
    EXPECT_EQ(u.tls, c.tls) << c.url;
    EXPECT_STREQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_STREQ(u.path, c.path) << c.url;
  }
}

TEST_F(LobbyClient, NoServerIsBuiltIn) {
  // A null URL means the default one, and the fixture has removed both of its sources, so there is
  // nothing to connect to.
  EXPECT_EQ(psx_lobby_connect(nullptr), -1);
  EXPECT_STREQ(psx_lobby_last_error(), "No lobby server is set.");
  EXPECT_FALSE(psx_lobby_connecting());
  setenv("PSX_NET_LOBBY_URL", "ws://127.0.0.1:1/", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:1/");
  // Removed again before the stored URL is tried, so that the second answer can only come from
  // psx_lobby_set_lobby_url.
  unsetenv("PSX_NET_LOBBY_URL");
  psx_lobby_set_lobby_url("ws://127.0.0.1:2/");
  EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:2/");
}

TEST_F(LobbyClient, DiscFingerprintForms) {
  const std::string good(64, 'a'), upper(64, 'B');
  struct Case {
    std::string fp;
    std::string stored;
  } cases[] = {{good, good},
               {upper, std::string(64, 'b')},
               {std::string(63, 'a'), ""},
               {std::string(65, 'a'), ""},
               {std::string(63, 'a') + "g", ""},
               {"", ""}};
  for (const Case& c : cases) {
    // A good value is stored first on purpose: an invalid one must clear it, not leave the older
    // fingerprint in place. Valid means exactly 64 hex digits, and capitals are stored in lower
    // case.
    psx_lobby_set_disc_fp(good.c_str());
    psx_lobby_set_disc_fp(c.fp.c_str());
    EXPECT_EQ(psx_lobby_disc_fp(), c.stored) << c.fp;
  }
}

// ---- reading and writing JSON --------------------------------------------------------

TEST_F(LobbyClient, TheReaderTakesTopLevelKeysAndDecodesEscapes) {
  // The inner host_endpoint comes first in the text, so a plain search for the key would return
  // the wrong one. The text also holds a two-byte character and a surrogate pair: d83d with de00
  // is U+1F600, four bytes in UTF-8.
  const char* m = R"({"slots":[{"host_endpoint":"inner:1"}],"host_endpoint":"outer:2","t":"caf\u00e9 \ud83d\ude00 \"q\"\\"})";
  char out[64];
  lj_get_str(lj_span(m), "host_endpoint", out, sizeof out);
  EXPECT_STREQ(out, "outer:2");
  lj_get_str(lj_span(m), "t", out, sizeof out);
  EXPECT_STREQ(out, "caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\"\\");
  // Malformed texts read as missing instead of being guessed at.
  for (const char* bad : {"{\"a\":", "{\"a\" 1}", "[1,2]", "{\"a\":\"x", "", "{\"a\":{\"b\":[}}"}) {
    // Filled beforehand to show that a failed read empties the buffer. Callers can then test for
    // an empty string without clearing it themselves.
    char v[8] = "keep";
    lj_get_str(lj_span(bad), "a", v, sizeof v);
    EXPECT_STREQ(v, "") << bad;
  }
  // Only a whole object is a message: one cut short or with more after it
  // is not read for the members before the break.
  struct {
    const char* text;
    bool whole;
  } objects[] = {{R"( {"op":"chat","t":[1,{"a":"}"}]} )", true}, {R"({"op":"chat","text":)", false},
                 {R"({"op":"chat"} {"op":"x"})", false}, {R"({"op":"chat","t":"x)", false}, {"[1]", false}};
  // Spaces around the object are allowed, and a brace inside a string does not close it. An array,
  // a cut-off text or a second object after the first is not a whole message.
  for (const auto& o : objects) EXPECT_EQ(lj_is_whole_object(lj_span(o.text)), o.whole) << o.text;
  // Deep nesting is refused, not recursed into without end.
  std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + ",\"b\":1}";
  // "b" is a good member, but it stands behind 200 nested arrays. The fallback -1 comes back
  // instead of 1, because the reader gives up on the whole text at that depth.
  EXPECT_EQ(lj_get_int(lj_span(deep.c_str()), "b", -1), -1);
}

TEST_F(LobbyClient, EscapingForMessages) {
  char out[64];
  // Quotes, tabs, backslashes and newlines get their short escapes, while the control byte 0x01 is
  // left out altogether.
  psx_lobby_json_escape(out, sizeof out, 0, "a\"b\tc\x01\\d\n");
  EXPECT_STREQ(out, "a\\\"b\\tc\\\\d\\n");
  // A full buffer cuts before a character, never through it.
  char small[6];
  // Six bytes hold five and the terminator. "ab" and the first two-byte character take four, and
  // the second would need six, so it is dropped whole instead of leaving half a character.
  psx_lobby_json_escape(small, sizeof small, 0, "ab\xc3\xa9\xc3\xa9");
  EXPECT_STREQ(small, "ab\xc3\xa9");
}

// ---- the room model -----------------------------------------------------------------

void enter_room(bool host) {
  // The player id has to be set before the message arrives, since it is how the client knows which
  // of the two seats is its own: p1 is the host in seat 0, p2 the guest in seat 1.
  std::strcpy(g_lc.player_id, host ? "p1" : "p2");
  handle(std::string("{\"op\":\"") + (host ? "created" : "joined") +
         R"(","lobby_id":"r1","host_player_id":"p1","host_endpoint":"10.0.0.5:7777","guest_endpoint":"10.0.0.6:7778","max_slots":4,"player_count":2,
            "slots":[{"slot":0,"player_id":"p1","display_name":"A","ready":true},{"slot":1,"player_id":"p2","display_name":"B"}]})");
}

TEST_F(LobbyClient, SeatsLatencyAndSwaps) {
  enter_room(false);
  EXPECT_EQ(psx_lobby_in_lobby(), 1);
  EXPECT_EQ(psx_lobby_is_host(), 0);
  EXPECT_EQ(psx_lobby_member_count(), 2);
  EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);
  // For a guest the peer is the host, so the host's endpoint from the message is used and not the
  // guest's.
  EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "10.0.0.5:7777");
  // Seat numbers: players 0..7 and four spectator places from the base.
  for (int s : {0, 7, 64, 67}) EXPECT_TRUE(psx_lobby_seat_valid(s)) << s;
  // The values just outside both ranges: 7 is the last player seat, 64 the first spectator place
  // and 67 the last.
  for (int s : {-1, 8, 63, 68}) EXPECT_FALSE(psx_lobby_seat_valid(s)) << s;
  // Latency only grows; senders off a seat and absurd values are dropped.
  struct {
    const char* from;
    const char* ms;
    int expect;
  } reports[] = {{"p1", "40", 40}, {"p1", "30", 40}, {"p1", "90", 90}, {"p1", "60001", 90}, {"px", "500", 90}, {"p1", "x", 90}};
  for (const auto& r : reports) {
    // A signal of type 102 carries a latency as text. After 40, a report of 30 changes nothing and
    // 90 raises it. 60001, the unseated sender "px" and the non-number "x" all leave it at 90.
    handle(std::string(R"({"op":"signal","type":102,"from_player_id":")") + r.from + R"(","text":")" + r.ms + "\"}");
    EXPECT_EQ(psx_lobby_member_latency_ms(0), r.expect) << r.from << " " << r.ms;
  }
  EXPECT_EQ(psx_lobby_member_latency_ms(1), -1);  // the player's own seat
  // A swap ask is held until answered; a finished own request clears.
  handle(R"({"op":"seat_swap_ask","asker_player_id":"p1","asker_name":"A","from_slot":0})");
  char name[64];
  // A value no seat can have, so the later 0 is known to have been written by the call.
  int seat = -9;
  ASSERT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &seat), 1);
  EXPECT_STREQ(name, "A");
  EXPECT_EQ(seat, 0);
  EXPECT_EQ(psx_lobby_seat_swap_respond(1), -1);  // not connected: nothing sent, the ask is gone
  EXPECT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &seat), 0);
  handle(R"({"op":"seat_swap_result","accept":false})");
  // A refused request stays readable as -1 until it is cleared, and then reads 0, so the screen
  // has time to show the refusal.
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), -1);
  psx_lobby_seat_swap_clear();
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);
  // Being kicked clears the seats and the join record as well as the room flag, so nothing can
  // launch from the old room.
  handle(R"({"op":"kicked"})");
  EXPECT_EQ(psx_lobby_in_lobby(), 0);
  EXPECT_EQ(psx_lobby_member_count(), 0);
  EXPECT_EQ(psx_lobby_join_info()->valid, 0);
}

TEST_F(LobbyClient, ListKeepsThisReleaseAndIsBounded) {
  // One player and three named rooms. Room b names another release and is left out, while c names
  // none and is kept, so c moves up to index 1.
  std::string m = R"({"op":"lobby_list","players":[{"display_name":"Q","lobby_id":"a"}],"lobbies":[)";
  m += R"({"lobby_id":"a","name":"Mine","game_version":"0.2.0","lan_endpoints":["1.2.3.4:1","","5.6.7.8:2"]},)";
  m += R"({"lobby_id":"b","name":"Old","game_version":"0.1.9"},{"lobby_id":"c","name":"Any"})";
  for (int i = 0; i < 100; ++i) m += ",{\"lobby_id\":\"x" + std::to_string(i) + "\"}";
  m += "]}";
  handle(m);
  // With the two kept rooms and 100 more there are 102 candidates, and the list stops at 32.
  ASSERT_EQ(psx_lobby_list_count(), 32);
  EXPECT_STREQ(psx_lobby_list_get(0)->name, "Mine");
  // Three LAN endpoints were sent, but the empty one in the middle does not count.
  EXPECT_EQ(psx_lobby_list_get(0)->lan_endpoint_count, 2);
  EXPECT_STREQ(psx_lobby_list_get(1)->lobby_id, "c");
  EXPECT_EQ(psx_lobby_online_count(), 1);
}

TEST_F(LobbyClient, ChatRingsAndBlocks) {
  enter_room(true);
  for (int i = 0; i < 65; ++i)
    handle(R"({"op":"chat","from":"B","text":"line )" + std::to_string(i) + "\"}");
  ASSERT_EQ(psx_lobby_chat_count(0), 64);
  EXPECT_STREQ(psx_lobby_chat_get(0, 0)->text, "line 1");
  EXPECT_STREQ(psx_lobby_chat_get(0, 63)->text, "line 64");
  EXPECT_EQ(psx_lobby_chat_get(0, 63)->seq, 65u);
  // Room chat and server chat are separate rings, chosen by the first argument. Filling ring 0
  // leaves ring 1 empty.
  EXPECT_EQ(psx_lobby_chat_count(1), 0);
  // Blocked accounts' lines never land; the list holds 64 names at most.
  std::string many = "Troll,,other";
  // 80 generated names on top of the written ones go past the limit of 64. The surplus is dropped
  // and the call still succeeds.
  for (int i = 0; i < 80; ++i) many += ",n" + std::to_string(i);
  EXPECT_EQ(psx_lobby_set_blocks(many.c_str()), 0);
  EXPECT_EQ(g_lc.block_count, 64);
  // The block was entered as "Troll" and the account arrives as "troll", so the comparison ignores
  // case. It looks at the account, not at the shown name "T".
  handle(R"({"op":"server_chat","from":"T","from_account":"troll","text":"spam"})");
  handle(R"({"op":"server_chat","from":"U","from_account":"fine","text":"hi \u00e9"})");
  ASSERT_EQ(psx_lobby_chat_count(1), 1);
  EXPECT_STREQ(psx_lobby_chat_get(1, 0)->text, "hi \xc3\xa9");
}

TEST_F(LobbyClient, ServerErrorCodes) {
  struct {
    bool in_room;
    const char* code;
    int valid_after;
  } cases[] = {{false, "full", 0}, {true, "bad_password", 0}, {true, "disc_mismatch", 0}, {true, "not_host", 1}};
  for (const auto& c : cases) {
    psx_lobby_reset_for_tests();
    enter_room(true);
    // Leaves the join record valid while no longer in the room, so the refusal meets a join that
    // is still open.
    if (!c.in_room) g_lc.in_lobby = 0;
    handle(std::string(R"({"op":"error","code":")") + c.code + "\"}");
    // "full", "bad_password" and "disc_mismatch" end the join, even for a player already in the
    // room. "not_host" only refuses one action, so the room stays valid. The code is kept as the
    // error in each case.
    EXPECT_EQ(psx_lobby_join_info()->valid, c.valid_after) << c.code;
    EXPECT_STREQ(psx_lobby_join_info()->error, c.code);
  }
}

TEST_F(LobbyClient, LaunchEndpointsAndRelay) {
  struct Case {
    bool host;
    const char* msg;
    const char* server_ip;
    int pending;
    const char* error;
    const char* endpoint;  // both join endpoints afterwards, when set
  } cases[] = {
      {false, R"({"op":"launch","transport":"host","relay_endpoint":"127.0.0.1:9100"})", "192.168.1.9", 1, "",
       "192.168.1.9:9100"},
      {false, R"({"op":"launch","transport":"host","relay_endpoint":"10.1.1.1:9100"})", "192.168.1.9", 1, "",
       "10.1.1.1:9100"},
      {true, R"({"op":"launch","transport":"udp","host_endpoint":"","guest_endpoint":""})", "", 0,
       "missing_endpoints", nullptr},
      {false, R"({"op":"launch","transport":"udp","host_endpoint":"10.0.0.5:7777"})", "", 1, "", nullptr},
      {false, R"({"op":"launch","transport":"udp","host_endpoint":"10.0.0.5:0"})", "", 0, "missing_endpoints", nullptr},
      {true, R"({"op":"launch","transport":"ice_p2p","host_endpoint":"10.0.0.5:7777"})", "", 0, "sfu_required",
       nullptr},
  };
  for (const Case& c : cases) {
    psx_lobby_reset_for_tests();
    enter_room(c.host);
    std::strcpy(g_lc.server_ip, c.server_ip);
    handle(c.msg);
    // Only a launch with usable endpoints becomes pending. A guest needs just the host's endpoint,
    // port 0 counts as missing, and a refused launch leaves its reason in the error.
    EXPECT_EQ(psx_lobby_launch_pending(), c.pending) << c.msg;
    EXPECT_STREQ(psx_lobby_join_info()->error, c.error) << c.msg;
    if (c.endpoint) {
      // With a relay both sides talk to the same place, so both endpoints become the relay's and
      // the match is marked as relayed.
      EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, c.endpoint);
      EXPECT_STREQ(psx_lobby_join_info()->guest_endpoint, c.endpoint);
      EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, 1);
    }
  }
}

// A room the server seated us in after a quick match was never asked for
// with a bind of ours: each side listens on the port the server reports
// for it, as host or guest (the host learns it is one from the update).
TEST_F(LobbyClient, AQuickMatchRoomListensWhereTheServerSaysForEachSide) {
  // The same room text goes into the "joined" message and the following update, so the two agree
  // on seats and endpoints.
  const char* kRoom = R"("lobby_id":"q1","host_player_id":"p1","host_endpoint":"127.0.0.1:5001",)"
                      R"("guest_endpoint":"127.0.0.1:5002","max_slots":2,"player_count":2,)"
                      R"("slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}])";
  struct Case {
    const char* me;
    bool found;  // the room follows an accepted offer
    const char* bind;
    const char* peer;
  } cases[] = {
      {"p1", true, "0.0.0.0:5001", "127.0.0.1:5002"},
      {"p2", true, "0.0.0.0:5002", "127.0.0.1:5001"},
      // An ordinary room keeps the bind its own join sent.
      {"p2", false, "0.0.0.0:7000", "127.0.0.1:5001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.me) + (c.found ? " after an offer" : " joined"));
    psx_lobby_reset_for_tests();
    std::strcpy(g_lc.player_id, c.me);
    // Stands for a bind left from an earlier join. After an accepted offer it must give way to the
    // server's port, and in an ordinary room it must survive.
    std::strcpy(g_lc.bind_endpoint, "0.0.0.0:7000");
    if (c.found) handle(R"({"op":"automatch_found","match_id":"m1","opponent":{"handle":"X"}})");
    // Both players get "joined", even p1, who is the host. The roles are therefore checked only
    // after the update, when p1 listens on 5001 and sends to 5002, and p2 the other way round.
    handle(std::string(R"({"op":"joined",)") + kRoom + "}");
    handle(std::string(R"({"op":"lobby_update",)") + kRoom + "}");
    EXPECT_EQ(psx_lobby_is_host(), std::strcmp(c.me, "p1") == 0);
    EXPECT_STREQ(psx_lobby_join_info()->local_bind, c.bind);
    EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, c.peer);
  }
}

TEST_F(LobbyClient, HandOffRecords) {
  // A record carries the server's own "joined" and "launch" messages inside it, together with the
  // player id that tells which seat is ours.
  const std::string seat =
      R"({"op":"joined","lobby_id":"r1","host_player_id":"p1","host_endpoint":"10.0.0.5:7777","slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}]})";
  const std::string launch = R"({"op":"launch","transport":"udp","host_endpoint":"10.0.0.5:7777"})";
  struct Case {
    std::string record;
    int rc;
    const char* error;
  } cases[] = {
      {"{\"handoff_player_id\":\"p2\",\"handoff_seat\":" + seat + ",\"handoff_launch\":" + launch + "}", 0, ""},
      {"{\"handoff_seat\":" + seat + ",\"handoff_launch\":" + launch + "}", -1, "the launch record names no player"},
      {"{\"handoff_player_id\":\"p2\",\"handoff_seat\":{\"op\":\"joined\",\"handoff_launch\":" + launch, -1,
       "the launch record has no seat"},
      {"{\"handoff_player_id\":\"p2\",\"handoff_seat\":" + seat + "}", -1, "the launch record has no launch"},
      {"{\"handoff_player_id\":\"p2\",\"handoff_seat\":" + seat +
           R"(,"handoff_launch":{"op":"launch","transport":"udp","host_endpoint":"10.0.0.5:0"}})",
       -1, "the match could not be joined: missing_endpoints"},
  };
  // The parts are reported in order: player, seat, launch, and last the launch's own refusal. In
  // the third row the seat object is cut short, and the launch found inside it must not count as
  // the record's.
  for (const Case& c : cases) {
    psx_lobby_reset_for_tests();
    char error[160] = "";
    EXPECT_EQ(psx_lobby_ingest_record(c.record.c_str(), error, sizeof error), c.rc) << c.record;
    EXPECT_STREQ(error, c.error) << c.record;
  }
  psx_lobby_reset_for_tests();
  char error[160] = "";
  // A complete record puts the client in its seat with a peer to reach, without any connection to
  // the lobby.
  ASSERT_EQ(psx_lobby_ingest_record(cases[0].record.c_str(), error, sizeof error), 0);
  EXPECT_EQ(psx_lobby_handoff_active(), 1);
  EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);
  EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "10.0.0.5:7777");
  // The lobby a record names may be a wss:// one.
  psx_lobby_reset_for_tests();
  const std::string wss = "{\"handoff_player_id\":\"p2\",\"handoff_lobby_url\":\"wss://lobby.test:9443/x\",\"handoff_seat\":" +
                          seat + ",\"handoff_launch\":" + launch + "}";
  ASSERT_EQ(psx_lobby_ingest_record(wss.c_str(), error, sizeof error), 0);
  // The URL is taken apart into host, port and the TLS flag, so a later connection returns to the
  // same lobby in the same way.
  EXPECT_STREQ(g_lc.host, "lobby.test");
  EXPECT_EQ(g_lc.port, 9443);
  EXPECT_EQ(g_lc.tls, 1);
  // The negotiating instance's bind is taken over; a malformed one is not.
  for (const auto& [bind, local] : std::vector<std::pair<std::string, std::string>>{
           {"0.0.0.0:40123", "0.0.0.0:40123"}, {"0.0.0.0:0", "0.0.0.0:7778"}, {"40123", "0.0.0.0:7778"},
           {"0.0.0.0:99999", "0.0.0.0:7778"}}) {
    psx_lobby_reset_for_tests();
    const std::string rec = "{\"handoff_player_id\":\"p2\",\"handoff_bind\":\"" + bind + "\",\"handoff_seat\":" + seat +
                            ",\"handoff_launch\":" + launch + "}";
    ASSERT_EQ(psx_lobby_ingest_record(rec.c_str(), error, sizeof error), 0) << bind;
    EXPECT_EQ(std::string(psx_lobby_join_info()->local_bind), local) << bind;
  }
}

TEST_F(LobbyClient, SessionBiosSettlement) {
  // What one seat says about its BIOS choices. With offer false the seat sends no offer object at
  // all, which is different from an offer in which both choices are false.
  struct Member {
    bool offer, openbios, retail, prefer;
    uint32_t crc;
  };
  struct Case {
    std::vector<Member> members;
    int rc;
    const char* token;
  } cases[] = {
      {{{true, true, false, false, 0}, {true, true, false, false, 0}}, 0, "openbios"},
      {{{true, true, true, false, 0x11111111}, {true, true, true, false, 0x11111111}}, 0, "scph1001"},
      {{{true, false, true, false, 0x11111111}, {true, true, true, false, 0x22222222}}, 1, ""},
      {{{false, false, false, false, 0}, {true, true, false, false, 0}}, 0, "openbios"},
      {{{true, false, false, false, 0}, {true, true, false, false, 0}}, 1, ""},
  };
  // Rows in order: OpenBIOS is the only common choice; equal retail checksums with a retail
  // preference give scph1001; different checksums and one seat without OpenBIOS leave nothing in
  // common; a seat without an offer does not block OpenBIOS; a seat that offers neither choice
  // refuses the session.
  for (const Case& c : cases) {
    psx_lobby_reset_for_tests();
    // Clears the local player's own offer too, so that only the seats written below decide the
    // result.
    psx_lobby_set_bios_offer(nullptr);
    std::string slots;
    for (size_t i = 0; i < c.members.size(); ++i) {
      const Member& m = c.members[i];
      char one[300];
      // The offer is built in a temporary string whose c_str() is used in this same call. That
      // works because the temporary lives until the full expression ends, so keep it inside the
      // call.
      std::snprintf(one, sizeof one,
                    R"(%s{"slot":%zu,"player_id":"q%zu"%s})", i ? "," : "", i, i,
                    m.offer ? (std::string(R"(,"bios_offer":{"can_openbios":)") + (m.openbios ? "true" : "false") +
                               ",\"can_scph1001\":" + (m.retail ? "true" : "false") + ",\"prefer\":\"" +
                               (m.prefer ? "openbios" : "scph1001") + "\",\"retail_crc\":\"" +
                               (m.crc ? std::to_string(0).substr(0, 0) + (m.crc == 0x11111111 ? "11111111" : "22222222") : "") +
                               "\"}")
                                  .c_str()
                            : "");
      slots += one;
    }
    handle(R"({"op":"lobby_update","host_player_id":"q0","slots":[)" + slots + "]}");
    char token[16], refusal[256];
    uint32_t crc = 0;
    EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, refusal, sizeof refusal), c.rc) << slots;
    EXPECT_STREQ(token, c.token) << slots;
    // A refusal must come with text for the player. Its wording is left open.
    if (c.rc == 1) EXPECT_NE(refusal[0], 0);
  }
}

// ---- connections to our server -------------------------------------------------------

TEST_F(LobbyClient, WelcomeIsAnsweredInOrder) {
  Server s("welcome", tmp("welcome.log"));
  ASSERT_GT(s.proc.port, 0);
  psx_lobby_set_display_name("Tab\tQuote\"\x01");
  ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
  // A second connect while the first is under way reports success and starts nothing. If it did
  // start something, the exact list of ops below would hold a second hello.
  EXPECT_EQ(psx_lobby_connect(s.url().c_str()), 0);  // connecting: nothing more
  ASSERT_TRUE(pump_until([&] { return s.ops().size() >= 3; }));
  const std::vector<std::string> ops = s.ops();
  // Waiting for at least three but comparing the whole list also catches an extra or repeated
  // message.
  EXPECT_EQ(ops, (std::vector<std::string>{"hello", "list", "get_turn_credentials"}));
  EXPECT_STREQ(psx_lobby_player_id(), "p1");
  const std::vector<std::string> lines = s.lines();
  // The first log line is the upgrade request, with the path taken from the URL. The first frame,
  // the hello, comes after it.
  EXPECT_NE(lines[0].find("GET /lobby HTTP/1.1"), std::string::npos);
  char name[64];
  lj_get_str(lj_span(lines[1].c_str()), "display_name", name, sizeof name);
  // The 0x01 in the name is lost when the message is written, but the stored name keeps it, as the
  // check after the disconnect shows.
  EXPECT_STREQ(name, "Tab\tQuote\"");
  // WebSocket requires every frame from a client to be masked, and a server must drop the
  // connection if one is not.
  EXPECT_NE(lines[1].find("\"_masked\": true"), std::string::npos);
  // Disconnecting keeps who the player is, and only that.
  psx_lobby_set_disc_fp(std::string(64, 'c').c_str());
  psx_lobby_disconnect();
  EXPECT_FALSE(psx_lobby_connected());
  // The player id was given by the server for this one connection, so it goes. The name and the
  // disc fingerprint belong to the player and stay.
  EXPECT_STREQ(psx_lobby_player_id(), "");
  EXPECT_STREQ(psx_lobby_display_name(), "Tab\tQuote\"\x01");
  EXPECT_EQ(std::string(psx_lobby_disc_fp()), std::string(64, 'c'));
}

TEST_F(LobbyClient, UpgradeAnswers) {
  struct Case {
    const char* mode;
    bool stays;
  } cases[] = {{"onepacket", true}, {"no101", false}, {"badkey", false}};
  for (const Case& c : cases) {
    psx_lobby_reset_for_tests();
    Server s(c.mode, tmp(c.mode));
    ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
    // Waits for either outcome, an open WebSocket or an attempt that has ended, so a refusal does
    // not use up the whole timeout.
    ASSERT_TRUE(pump_until([] { return g_lc.ws_open || (!psx_lobby_connected() && !psx_lobby_connecting()); })) << c.mode;
    // An accepted upgrade gets 3 s for its welcome to arrive. A refused one gets 200 ms, enough to
    // notice an id that should not be there.
    pump_until([] { return g_lc.player_id[0] != 0; }, c.stays ? 3000 : 200);
    EXPECT_EQ(psx_lobby_connected() == 1, c.stays) << c.mode;
    EXPECT_EQ(g_lc.player_id[0] != 0, c.stays) << c.mode;  // the frame after the 101 is handled at once
  }
}

TEST_F(LobbyClient, FramesOfEveryLength) {
  {
    Server s("big", tmp("big"));
    ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return g_lc.ws_open != 0; }));
    // Chat lines land only in a room: count frames by the ring of a room.
    std::strcpy(g_lc.player_id, "p1");
    g_lc.in_lobby = 1;
    ASSERT_TRUE(pump_until([] { return psx_lobby_chat_count(0) == 2; }));
    EXPECT_TRUE(psx_lobby_connected());
  }
  struct Case {
    const char* mode;
    bool stays;
    int chats;
  } cases[] = {{"toolarge", false, 0}, {"huge", false, 0},      {"masked", true, 1},  {"len64", true, 1},
               {"junk", true, 1},      {"close", false, 0},     {"fragments", true, 2}, {"unbegun", false, 0}};
  // For each mode the table says whether the connection survives, and if so how many chat frames
  // must have been read. A fresh client and server for each mode keep one broken stream from
  // affecting the next.
  for (const Case& c : cases) {
    psx_lobby_reset_for_tests();
    Server s(c.mode, tmp(c.mode));
    ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return g_lc.ws_open || (!psx_lobby_connected() && !psx_lobby_connecting()); }))
        << c.mode;
    g_lc.in_lobby = 1;
    // A surviving connection is awaited by its chat lines, a failing one by its end, so both kinds
    // finish as soon as their result is in.
    pump_until([&] { return c.stays ? psx_lobby_chat_count(0) >= c.chats : !psx_lobby_connected(); }, 3000);
    EXPECT_EQ(psx_lobby_connected() == 1, c.stays) << c.mode;
    // The count is checked only while connected, since a dropped connection may have lost the room
    // along with its chat.
    if (c.stays) {
      EXPECT_EQ(psx_lobby_chat_count(0), c.chats) << c.mode;
    }
  }
}

// A list of 100 rooms over the wire: the first 32 are kept, the connection stays.
TEST_F(LobbyClient, AHundredRoomsAreBounded) {
  Server s("rooms100", tmp("rooms100"));
  ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_list_count() > 0; }));
  EXPECT_EQ(psx_lobby_list_count(), PSX_LOBBY_LIST_MAX);
  // Index 31 holds Room 31, so the first 32 are kept in the order sent and the later ones are
  // dropped.
  EXPECT_STREQ(psx_lobby_list_get(31)->name, "Room 31");
  EXPECT_TRUE(psx_lobby_connected());
}

TEST_F(LobbyClient, PingIsAnsweredWithItsPayload) {
  Server s("ping", tmp("ping"));
  ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
  // The server writes each pong's payload to its log. Finding the exact text shows that the client
  // returned the ping's bytes and not an empty pong.
  ASSERT_TRUE(pump_until([&] {
    for (const std::string& l : s.lines())
      if (l.find("\"pong\": \"are-you-there\"") != std::string::npos) return true;
    return false;
  }));
  EXPECT_TRUE(psx_lobby_connected());
}

TEST_F(LobbyClient, TheQueueHoldsEightDuringTheUpgrade) {
  Server s("slow101", tmp("slow101"));
  ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));
  // Connected but not yet open: the socket is up and the answer to the upgrade is still due.
  // Messages sent in this gap have to wait in the queue.
  ASSERT_FALSE(g_lc.ws_open);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(psx_lobby_queue_send(("{\"op\":\"n" + std::to_string(i) + "\"}").c_str()), 0);
  // The ninth message is refused, and the caller hears about it. The eight before it keep their
  // places.
  EXPECT_EQ(psx_lobby_queue_send("{\"op\":\"n8\"}"), -1);
  ASSERT_TRUE(pump_until([&] { return s.ops().size() >= 8; }));
  // Leaves time for an unwanted ninth message to arrive before the log is read for the exact
  // count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<std::string> ops = s.ops();
  ASSERT_EQ(ops.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ops[i], "n" + std::to_string(i));
}

TEST_F(LobbyClient, DisconnectDuringAnAttempt) {
  Server s("welcome", tmp("attempt"));
  ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
  psx_lobby_disconnect();
  // The abandoned attempt's socket is never taken over.
  pump_until([] { return false; }, 200);
  EXPECT_FALSE(psx_lobby_connected());
  // The same server accepts a new attempt, so the abandoned one has left nothing that blocks the
  // client.
  ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return g_lc.player_id[0] != 0; }));
}

TEST_F(LobbyClient, TheSessionTokenStaysOffPlainRemoteLinks) {
  // The rule looks only at the host and the TLS flag, so both are set directly: loopback may be
  // plain, another host may not, and the same host is allowed once TLS is on.
  std::strcpy(g_lc.host, "127.0.0.1");
  EXPECT_TRUE(psx_lobby_token_allowed());
  std::strcpy(g_lc.host, "lobby.example");
  EXPECT_FALSE(psx_lobby_token_allowed());
  g_lc.tls = 1;
  EXPECT_TRUE(psx_lobby_token_allowed());
}

// ---- wss:// and the session token ----------------------------------------------------

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// A throwaway certificate authority and a server certificate it signed for
// 127.0.0.1 only; an account file whose secret our server turns into the
// session "S1".
struct TlsFixture {
  std::string dir;
  TlsFixture() {
    dir = tmp("tls");
    // An earlier fixture in this process used the same folder name, so anything left from it is
    // removed first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/cfg");
    const std::string q = "cd " + dir + " && ";
    // A P-256 key is quick to make, and -nodes leaves it without a passphrase, so the server can
    // load it with nobody there to type one.
    const char* ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    EXPECT_EQ(sh(q + "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Lobby test CA' 2>/dev/null"), 0);
    std::ofstream(dir + "/server.ext") << "subjectAltName=IP:127.0.0.1\n";
    EXPECT_EQ(sh(q + "openssl req " + ec + " -keyout server.key -out server.csr -subj '/CN=lobby' 2>/dev/null && "
                     "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
                     "-days 2 -extfile server.ext 2>/dev/null"),
              0);
    std::ofstream(dir + "/cfg/netplay_secret") << "p42 s3cr3t\n";
    std::filesystem::permissions(dir + "/cfg/netplay_secret", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Reset before the path is set, so the account reads this fixture's file and holds no session
    // from an earlier test.
    rnet_account_reset_for_test();
    rnet_account_set_secret_path((dir + "/cfg/netplay_secret").c_str());
  }
  ~TlsFixture() {
    rnet_account_reset_for_test();
    rnet_account_set_ca_file(nullptr);
    rnet_account_set_secret_path(nullptr);
    psx_lobby_set_ca_file(nullptr);
    std::filesystem::remove_all(dir);
  }
  std::string ca() const { return dir + "/ca.pem"; }
};

// The account signs in against the server behind `url` (its secret kept).
bool sign_in(const std::string& url) {
  // Runs its own loop because pump_until drives only the lobby client, while signing in moves
  // forward through rnet_account_pump.
  rnet_account_init(url.c_str());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    rnet_account_pump();
    // Being signed in is not enough: the account must also have finished its requests, so that the
    // test goes on from a settled state. A failure returns at once instead of waiting out the ten
    // seconds.
    if (rnet_account_state() == RNET_ACCOUNT_SIGNED_IN && !rnet_account_busy()) return true;
    if (rnet_account_state() == RNET_ACCOUNT_FAILED) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The session text the hello carried ("" when none).
std::string hello_session(const Server& s) {
  for (const std::string& l : s.lines()) {
    char op[16], session[64];
    lj_get_str(lj_span(l.c_str()), "op", op, sizeof op);
    // Only the first hello counts. The 16-byte buffer may cut longer op names, but a cut name
    // cannot equal "hello".
    if (std::strcmp(op, "hello") != 0) continue;
    lj_get_str(lj_span(l.c_str()), "session", session, sizeof session);
    return session;
  }
  // Different from the empty string, so a hello without a session is not confused with a hello
  // that was never sent.
  return "<no hello>";
}

// An attempt has settled when the welcome has brought a player id or when nothing is connected and
// nothing is being tried.
bool settled() { return g_lc.player_id[0] != 0 || (!psx_lobby_connected() && !psx_lobby_connecting()); }

TEST_F(LobbyClient, SecureConnectionsCheckTheChainAndTheName) {
  TlsFixture f;
  const std::string cert = f.dir + "/server.pem", key = f.dir + "/server.key";
  struct Case {
    const char* what;
    bool trust;
    const char* host;
    bool opens;
    const char* error;  // part of the last error when refused
  } cases[] = {
      {"trusted", true, "127.0.0.1", true, ""},
      {"unknown authority", false, "127.0.0.1", false, "unable to get local issuer certificate"},
      {"another name", true, "localhost", false, "hostname mismatch"},
      // A server that never answers the handshake: the worker gives up.
      {"no TLS", true, "127.0.0.1", false, "the TLS handshake failed"},
  };
  for (const Case& c : cases) {
    psx_lobby_reset_for_tests();
    // A null path takes this test's authority away, so the certificate's chain ends at an issuer
    // that the client does not know.
    psx_lobby_set_ca_file(c.trust ? f.ca().c_str() : nullptr);
    const bool plain = std::strcmp(c.what, "no TLS") == 0;
    Server s("welcome", tmp("wss.log"), plain ? "" : cert, plain ? "" : key);
    ASSERT_GT(s.proc.port, 0);
    ASSERT_EQ(psx_lobby_connect(s.url("wss", c.host).c_str()), 0) << c.what;
    ASSERT_TRUE(pump_until(settled)) << c.what;
    EXPECT_EQ(psx_lobby_connected() == 1, c.opens) << c.what;
    if (c.opens) {
      ASSERT_TRUE(pump_until([&] { return s.ops().size() >= 3; })) << c.what;
      EXPECT_EQ(s.ops(), (std::vector<std::string>{"hello", "list", "get_turn_credentials"}));
    } else {
      // Only part of the text is compared, because the client may put its own words around the TLS
      // library's reason.
      EXPECT_NE(std::string(psx_lobby_last_error()).find(c.error), std::string::npos)
          << c.what << ": " << psx_lobby_last_error();
      EXPECT_TRUE(s.ops().empty()) << c.what;  // nothing crossed
      EXPECT_FALSE(psx_lobby_connecting()) << c.what;
      // The Netplay screen hears why.
      ae_np_clear_last_error(nullptr);
      ae_np_pump(nullptr);
      EXPECT_STREQ(ae_np_last_error(nullptr), psx_lobby_last_error()) << c.what;
    }
  }
  // Frames larger than one TLS record arrive in pieces and are put together.
  psx_lobby_reset_for_tests();
  psx_lobby_set_ca_file(f.ca().c_str());
  Server big("big", tmp("wss_big.log"), cert, key);
  ASSERT_EQ(psx_lobby_connect(big.url("wss").c_str()), 0);
  ASSERT_TRUE(pump_until([] { return g_lc.ws_open != 0; }));
  std::strcpy(g_lc.player_id, "p1");
  g_lc.in_lobby = 1;
  ASSERT_TRUE(pump_until([] { return psx_lobby_chat_count(0) == 2; }));
  EXPECT_TRUE(psx_lobby_connected());
}

// The signed-in account's session crosses over wss:// and to a lobby on
// this machine, never in clear to another host.
TEST_F(LobbyClient, TheSessionTokenGoesOverWssAndLoopbackOnly) {
  TlsFixture f;
  {
    Server s("welcome", tmp("token_wss.log"), f.dir + "/server.pem", f.dir + "/server.key");
    // The account and the lobby client each have their own authority setting, and both speak to
    // this server, so both need it.
    rnet_account_set_ca_file(f.ca().c_str());
    psx_lobby_set_ca_file(f.ca().c_str());
    ASSERT_TRUE(sign_in(s.url("wss"))) << rnet_account_error();
    ASSERT_EQ(psx_lobby_connect(s.url("wss").c_str()), 0);
    ASSERT_TRUE(pump_until([&] { return s.ops().size() >= 1; }));
    EXPECT_EQ(hello_session(s), "S1");
  }
  // The lobby client and the account are separate globals. Both are cleared, so that the next
  // session has to come from a new sign-in.
  psx_lobby_reset_for_tests();
  rnet_account_reset_for_test();
  {
    Server s("welcome", tmp("token_ws.log"));
    ASSERT_TRUE(sign_in(s.url())) << rnet_account_error();
    ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
    ASSERT_TRUE(pump_until([&] { return s.ops().size() >= 1; }));
    EXPECT_EQ(hello_session(s), "S1");
  }
  psx_lobby_reset_for_tests();
  rnet_account_reset_for_test();
  // Another host over plain ws://: a veth address in a namespace of ours.
  const int rc = rnet_test::in_private_netns([] {
    if (!rnet_test::netns_router_lan()) return 77;
    // Must be set before the server starts, which takes over the environment, so that it listens
    // on the veth address and not only on loopback.
    setenv("LOBBY_BIND", "10.77.0.1", 1);
    int bad = 0;
    {
      Server s("welcome", tmp("token_veth.log"));
      if (s.proc.port <= 0) return 3;
      const std::string url = "ws://10.77.0.1:" + std::to_string(s.proc.port) + "/lobby";
      if (!sign_in(url)) return 4;
      if (psx_lobby_connect(url.c_str()) != 0) return 5;
      if (!pump_until([&] { return s.ops().size() >= 1; })) return 6;
      // The account has signed in by now, so a session exists. The empty text shows it was held
      // back, and the check after it shows that the connection itself still works without one.
      if (hello_session(s) != "") bad = 7;
      if (!psx_lobby_connected()) bad = 8;
    }
    psx_lobby_reset_for_tests();
    return bad;
  });
  if (rc == 77) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(rc, 0);
}

// The launcher's pump points the account at the lobby in use: the kept
// secret (in the configuration folder) becomes a session, the account's
// handle the name the others see, and the hello carries both.
TEST_F(LobbyClient, TheLaunchersPumpSignsTheAccountInForItsLobby) {
  TlsFixture f;
  const char* old = std::getenv("KELVANE_CONFIG_DIR");
  const std::string saved = old ? old : "";
  // Points the launcher at the fixture's folder, where the kept secret lies. The old value is put
  // back before the assertions, so a failed one cannot leave the changed folder to later tests.
  setenv("KELVANE_CONFIG_DIR", (f.dir + "/cfg").c_str(), 1);
  Server s("welcome", tmp("pump_account.log"));
  psx_lobby_set_display_name("Typed");
  psx_lobby_set_lobby_url(s.url().c_str());
  const bool signed_in = pump_until([] {
    // The launcher's pump is run inside the condition, next to the client's own, because it is the
    // part that starts the sign-in.
    ae_np_pump(nullptr);
    return rnet_account_state() == RNET_ACCOUNT_SIGNED_IN && !rnet_account_busy();
  });
  ae_np_pump(nullptr);
  if (old) setenv("KELVANE_CONFIG_DIR", saved.c_str(), 1);
  else unsetenv("KELVANE_CONFIG_DIR");
  ASSERT_TRUE(signed_in) << rnet_account_error();
  // The account's handle has replaced the name typed before. The hello read from the log further
  // down must carry the same one.
  EXPECT_STREQ(psx_lobby_display_name(), "Racer");
  // A null URL connects to the stored lobby, the one the account has just signed in to.
  ASSERT_EQ(psx_lobby_connect(nullptr), 0);
  ASSERT_TRUE(pump_until([&] { return s.ops().size() >= 1; }));
  EXPECT_EQ(hello_session(s), "S1");
  char name[64] = "";
  for (const std::string& l : s.lines())
    if (l.find("\"op\": \"hello\"") != std::string::npos) lj_get_str(lj_span(l.c_str()), "display_name", name, sizeof name);
  EXPECT_STREQ(name, "Racer");
}

// The launcher's pump keeps the player ready in an online room, but what it
// repeats is the player's own choice: un-readying sticks.
TEST_F(LobbyClient, AutoReadyRepeatsThePlayersChoice) {
  Server s("lobby", tmp("autoready"));
  ASSERT_EQ(psx_lobby_connect(s.url().c_str()), 0);
  ASSERT_TRUE(pump_until([] { return g_lc.player_id[0] != 0; }));
  ASSERT_EQ(psx_lobby_create("Den", "Zephrun", nullptr, "", nullptr, nullptr), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
  auto readies = [&] {
    // Collects each set_ready sent so far as "true" or "false", in order, so back() is the latest
    // choice the server heard.
    std::vector<std::string> out;
    for (const std::string& l : s.lines())
      if (l.find("\"op\": \"set_ready\"") != std::string::npos)
        out.push_back(l.find("\"ready\": true") != std::string::npos ? "true" : "false");
    return out;
  };
  // Nothing here calls set_ready, so the first one in the log must come from the launcher's pump.
  ASSERT_TRUE(pump_until([&] {
    ae_np_pump(nullptr);
    return !readies().empty();
  }));
  EXPECT_EQ(readies().back(), "true");
  ASSERT_EQ(ae_np_set_ready(nullptr, 0), 0);
  // Keeps pumping for 2.5 s to give the automatic repeat time to run. If it still sent its own
  // "true", that would now be the last entry.
  pump_until([&] {
    ae_np_pump(nullptr);
    return false;
  }, 2500);
  EXPECT_EQ(readies().back(), "false");
  EXPECT_EQ(psx_lobby_local_ready(), 0);
}

// Two players through our lobby server: A hosts, B finds and joins the
// room, both chats carry, B readies, A starts, both get the launch.
TEST_F(LobbyClient, HostJoinChatReadyStart) {
  Server s("lobby", tmp("lobby"));
  ASSERT_GT(s.proc.port, 0);
  const std::string url = s.url();
  // Empties the output buffers before the fork. Otherwise the child would hold a copy of the
  // pending text and could print it a second time.
  fflush(nullptr);
  const pid_t b = fork();
  // The child leaves through _exit on each path. A normal return would run the parent's test code
  // and destroy its copy of Server, which belongs to the parent. Every step has its own exit code.
  if (b == 0) {
    psx_lobby_reset_for_tests();
    psx_lobby_set_display_name("Bee");
    // Ask for the list until A's room shows.
    if (const int rc = guest_until_a_room(url, 40)) _exit(rc);
    if (std::strcmp(psx_lobby_list_get(0)->name, "A's room") != 0) _exit(13);
    if (psx_lobby_join(psx_lobby_list_get(0)->lobby_id, "pw", nullptr) != 0) _exit(14);
    if (!pump_until([] { return psx_lobby_in_lobby() == 1; })) _exit(15);
    // B waits for A's room line before it writes to everyone and readies, and A waits for those in
    // turn, so the two processes keep step without fixed delays.
    if (!pump_until([] { return psx_lobby_chat_count(0) > 0; })) _exit(16);
    if (std::strcmp(psx_lobby_chat_get(0, 0)->text, "hello B") != 0) _exit(17);
    psx_lobby_send_server_chat("everyone");
    psx_lobby_set_ready(1);
    if (!pump_until([] { return psx_lobby_launch_pending() == 1; }, 10000)) _exit(18);
    _exit(psx_lobby_join_info()->local_slot == 1 ? 0 : 19);
  }
  ASSERT_GT(b, 0);
  psx_lobby_set_display_name("Ay");
  ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
  ASSERT_TRUE(pump_until([] { return g_lc.player_id[0] != 0; }));
  ASSERT_EQ(psx_lobby_create("A's room", "Zephrun", nullptr, "pw", nullptr, nullptr), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_is_host() == 1; }));
  // A writes only after B has a seat. A line sent earlier could reach the room before B does.
  ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }, 10000));
  ASSERT_EQ(psx_lobby_send_chat("hello B"), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_chat_count(1) > 0; }));
  EXPECT_STREQ(psx_lobby_chat_get(1, 0)->text, "everyone");
  ASSERT_TRUE(pump_until([] { return psx_lobby_all_ready() == 1; }));
  char token[16], refusal[192];
  uint32_t crc;
  // Neither process has set a BIOS offer, and the settlement still ends in "openbios", so the
  // start is not held up.
  EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, refusal, sizeof refusal), 0);
  EXPECT_STREQ(token, "openbios");
  PsxLobbyMatchCaps caps = psx_lobby_caps_cleared();
  caps.valid = 1;
  // Requested only after everyone is ready. The launch reaches A through the server as well, so
  // the host waits for it just like the guest.
  ASSERT_EQ(psx_lobby_request_start(&caps), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; }));
  int status = -1;
  waitpid(b, &status, 0);
  // Checks that the child ended by itself before its code is read: after a crash WEXITSTATUS has
  // no meaning.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<std::string> ops = s.ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "start"), ops.end());
  // The room is listed under this release (the default release text is the
  // record's own: copying it onto itself once emptied it).
  for (const std::string& l : s.lines()) {
    if (l.find("\"op\": \"create\"") == std::string::npos) continue;
    char version[16];
    // Reads the version out of the create message as the server received it, so a release text
    // lost on the way into the record would show here as empty.
    lj_get_str(lj_span(l.c_str()), "game_version", version, sizeof version);
    EXPECT_STREQ(version, "0.2.0") << l;
  }
  EXPECT_STREQ(psx_lobby_game_version(), "0.2.0");
}

// 64 hex digits, the only length the client stores. Both players use the same value, so their
// discs agree.
const char* kDiscFp = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Quick match end to end: both players see the ruleset, measure the probe,
// queue, accept what is found and land in the same new room.
int quick_match_player(const std::string& url, const char* name) {
  // Runs unchanged in both processes. The child has inherited the parent's client record through
  // the fork, so each starts from a reset one.
  psx_lobby_reset_for_tests();
  psx_lobby_set_display_name(name);
  psx_lobby_set_game_identity("Zephrun", "0.2.0");
  psx_lobby_set_disc_fp(kDiscFp);
  if (psx_lobby_connect(url.c_str()) != 0) return 10;
  if (!pump_until([] { return g_lc.player_id[0] != 0; })) return 11;
  psx_lobby_automatch_request_rulesets();
  if (!pump_until([] { return psx_lobby_automatch_available() == 1; })) return 12;
  // The round trip starts out negative and is waited for, so the probe has been answered before
  // the player queues.
  if (!pump_until([] { return psx_lobby_automatch_rtt_ms() >= 0; })) return 13;
  if (psx_lobby_automatch_queue("", 0, "") != 0) return 14;
  // State 2 means an opponent is on offer. The wait is longer here because it also depends on how
  // far the other process has come.
  if (!pump_until([] { return psx_lobby_automatch_state() == 2; }, 15000)) return 15;
  PsxLobbyAutomatchFound f;
  if (!psx_lobby_automatch_found_get(&f) || std::strcmp(f.ruleset_label, "Duel") != 0) return 16;
  if (psx_lobby_automatch_accept(1) != 0) return 17;
  // Bounded generously: on a loaded machine the other player's process may
  // accept and join seconds later.
  if (!pump_until([] { return psx_lobby_in_lobby() == 1 && psx_lobby_member_count() == 2; }, 30000)) return 18;
  // Success needs more than a shared room: the room must be known as a quick match, and the queue
  // must be back at 0, so no second offer can follow.
  return psx_lobby_automatch_room() == 1 && psx_lobby_automatch_state() == 0 ? 0 : 19;
}

TEST_F(LobbyClient, QuickMatchSeatsBothPlayersInOneRoom) {
  Server s("lobby", tmp("automatch"));
  ASSERT_GT(s.proc.port, 0);
  const std::string url = s.url();
  fflush(nullptr);
  const pid_t b = fork();
  if (b == 0) _exit(quick_match_player(url, "Bee"));
  ASSERT_GT(b, 0);
  // Started after the fork, so only A's messages are caught. They must include the line naming the
  // probe's address.
  testing::internal::CaptureStderr();
  EXPECT_EQ(quick_match_player(url, "Ay"), 0);
  // Copied before pumping on, since the join record may change while the other player finishes.
  const std::string lobby = psx_lobby_join_info()->lobby_id;
  // Both stay until the other is seated too.
  pump_until([] { return false; }, 300);
  int status = -1;
  waitpid(b, &status, 0);
  // Taken back before the assertions, so a failure can print the messages and the capture does not
  // stay on.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(err.find("psx_lobby: automatch probe 127.0.0.1:"), std::string::npos) << err;
  const std::vector<std::string> ops = s.ops();
  // One accept from each player. More would mean that a client answered the same offer twice.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "automatch_accept"), 2);
  EXPECT_FALSE(lobby.empty());
}

// The host's waiting-room probe answers on the room's port, so a player
// browsing the list sees the room's round trip.
TEST_F(LobbyClient, TheBrowserMeasuresTheRoomsRoundTrip) {
  Server s("lobby", tmp("rtt"));
  ASSERT_GT(s.proc.port, 0);
  const std::string url = s.url();
  // A free UDP port for the room.
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The zeroed address means all interfaces and port 0, so the system picks the port and
  // getsockname tells which. The socket is closed again so that the room can bind to that port.
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t alen = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &alen);
  const int port = ntohs(a.sin_port);
  close(probe);
  fflush(nullptr);
  const pid_t b = fork();
  if (b == 0) {
    psx_lobby_reset_for_tests();
    psx_lobby_set_game_identity("Zephrun", "0.2.0");
    if (psx_lobby_connect(url.c_str()) != 0) _exit(10);
    if (!pump_until([] { return g_lc.player_id[0] != 0; })) _exit(11);
    int step = 0;
    if (!pump_until([&] {
          if (++step % 100 == 0) psx_lobby_request_list(), psx_lobby_flush();
          // A listed room is not enough: its round trip stays negative until the host has answered
          // a probe. The list is asked for about every half second until then.
          return psx_lobby_list_count() > 0 && psx_lobby_list_get(0)->rtt_ms >= 0;
        }, 10000))
      _exit(12);
    _exit(0);
  }
  ASSERT_GT(b, 0);
  psx_lobby_set_game_identity("Zephrun", "0.2.0");
  ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
  ASSERT_TRUE(pump_until([] { return g_lc.player_id[0] != 0; }));
  const std::string bind_text = "0.0.0.0:" + std::to_string(port);
  ASSERT_EQ(psx_lobby_create("Timed", "Zephrun", nullptr, "", bind_text.c_str(), nullptr), 0);
  testing::internal::CaptureStderr();
  int status = -1;
  // Checks for the child without blocking, because the host has to keep pumping while the guest
  // measures. A plain waitpid would stop the host's side.
  pump_until([&] { return waitpid(b, &status, WNOHANG) == b; }, 12000);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

extern "C" int ae_np_relay_status(void*, char*, size_t);

// A host-relay room over ICE: the host's agent per guest and the guest's
// agent towards the host connect through the lobby's signals, the status
// lines say so, and at launch the connected agents are handed over.
int relay_over_ice_in_namespace() {
  // A new network namespace starts with its loopback down, and everything here runs over
  // 127.0.0.1. If it cannot be brought up, 77 lets the test be skipped.
  if (!rnet_test::ip_cmd("link set lo up")) return 77;
  // These settings are made before the server starts and before the fork, so the server and both
  // players inherit them.
  setenv("RNET_HOST_ICE_BIND", "127.0.0.1", 1);
  setenv("RNET_HOST_ICE_NO_STUN", "1", 1);
  setenv("LOBBY_LAUNCH_TRANSPORT", "host", 1);  // the host relays: its agents carry the match
  const std::string log = "/tmp/kelvane_lobby_ice_" + std::to_string(getpid()) + ".log";
  Server s("lobby", log);
  if (s.proc.port <= 0) return 20;
  const std::string url = s.url();
  g_lobby_ice_built_in = true;
  fflush(nullptr);
  const pid_t b = fork();
  // The guest waits for its own ICE connection before it readies. The host starts only when all
  // are ready, so the launch finds connected agents on both sides.
  if (b == 0) {
    psx_lobby_reset_for_tests();
    psx_lobby_set_game_identity("Zephrun", "0.2.0");
    if (const int rc = guest_until_a_room(url, 100)) _exit(rc);
    if (psx_lobby_join(psx_lobby_list_get(0)->lobby_id, "", nullptr) != 0) _exit(13);
    char line[200] = "";
    if (!pump_until([&] {
          ae_np_relay_status(nullptr, line, sizeof line);
          return std::strstr(line, "Connection to the host: connected") != nullptr;
        }, 60000))
      _exit(std::fprintf(stderr, "guest status: %s\n", line) > 0 ? 14 : 14);
    psx_lobby_set_ready(1);
    if (!pump_until([] { return psx_lobby_launch_pending() == 1; }, 10000)) _exit(15);
    // Taking the agent passes it to the caller, who must destroy it. Null here would mean that the
    // launch had nothing to hand over.
    RnetIceAgent* agent = psx_lobby_ice_take_guest_agent();
    if (!agent) _exit(16);
    psx_lobby_ice_destroy_agent(agent);
    _exit(0);
  }
  psx_lobby_set_game_identity("Zephrun", "0.2.0");
  if (psx_lobby_connect(url.c_str()) != 0) return 21;
  if (!pump_until([] { return g_lc.player_id[0] != 0; })) return 22;
  PsxLobbyMatchCaps caps = psx_lobby_caps_cleared();
  // The host relays for the guests, and ICE carries that relay. The same settings are sent again
  // with the start request.
  caps.valid = caps.relay_host = caps.relay_via_ice = 1;
  if (psx_lobby_create("Ice", "Zephrun", nullptr, "", "0.0.0.0:7790", &caps) != 0) return 23;
  char line[400] = "";
  // A first connection that does not complete is rebuilt by the hub after
  // about 20 s, so the wait allows for one rebuild.
  if (!pump_until([&] {
        // The status text counts seats from 1, so "Seat 2" is the guest in lobby seat 1, the
        // number checked again at the hand-over.
        ae_np_relay_status(nullptr, line, sizeof line);
        return std::strstr(line, "Seat 2: connected") != nullptr;
      }, 60000))
    return std::fprintf(stderr, "host status: %s\n", line), 24;
  if (!pump_until([] { return psx_lobby_all_ready() == 1; }, 10000)) return 25;
  if (psx_lobby_request_start(&caps) != 0) return 26;
  if (!pump_until([] { return psx_lobby_launch_pending() == 1; }, 10000))
    return std::fprintf(stderr, "launch: %s / %s\n", g_lc.join.error, psx_lobby_ice_launch_error()), 27;
  PsxLobbyIceHandover hub[8];
  // One guest means exactly one agent, marked with that guest's seat. The room for eight is only
  // the size of the array.
  const int n = psx_lobby_ice_take_hub(hub, 8);
  if (n != 1 || hub[0].lobby_seat != 1 || !hub[0].agent)
    return std::fprintf(stderr, "hand-over %d seat %d: %s\n", n, n > 0 ? hub[0].lobby_seat : -1, psx_lobby_ice_launch_error()), 28;
  psx_lobby_ice_destroy_agent(hub[0].agent);
  int status = -1;
  waitpid(b, &status, 0);
  psx_lobby_reset_for_tests();
  std::remove(log.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 30;
}

TEST_F(LobbyClient, AHostRelayRoomConnectsOverIceAndHandsTheAgentsOver) {
  const int rc = rnet_test::in_private_netns(relay_over_ice_in_namespace);
  if (rc == 77) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0);
}

// The waiting room's ICE round trip through Debian's coturn on loopback:
// the lobby hands out its TURN login, the room forces the relay, the two
// players' probes meet through it, and the host (the side that pings)
// measures the guest's seat and reports the path as relayed.
int turn_probe_in_namespace() {
  if (!rnet_test::ip_cmd("link set lo up")) return 77;
  const std::string dir = "/tmp/kelvane_lobby_turn_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  fflush(nullptr);
  const pid_t turn = fork();
  if (turn == 0) {
    // Sends coturn's output to /dev/null so that it does not mix with the test's own.
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execlp("turnserver", "turnserver", "-n", "--listening-ip", "127.0.0.1", "--relay-ip", "127.0.0.1",
           "--listening-port", "3478", "--lt-cred-mech", "--user", "kelvane:relay-secret", "--realm", "kelvane.test",
           "--allow-loopback-peers", "--no-cli", "--no-tls", "--no-dtls", "--no-stdout-log", "--log-file",
           (dir + "/turn.log").c_str(), "--pidfile", (dir + "/turn.pid").c_str(), "--db", (dir + "/turndb").c_str(),
           (char*)nullptr);
    // Reached only if turnserver could not be started. The parent then sees the child gone and
    // stops waiting for the port.
    _exit(127);
  }
  // coturn serves TCP on the port it serves UDP on: once that port takes a
  // connection it has read its settings (however long a loaded machine
  // takes), or it has gone.
  auto listening = [] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3478);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
  };
  bool turn_gone = false;
  // Up to 600 rounds of 50 ms, about 30 s in all. It ends early when the port answers or when the
  // process has exited.
  for (int i = 0; i < 600 && !listening() && !turn_gone; ++i) {
    // A successful waitpid also collects the process, so the flag keeps the end of this function
    // from signalling or waiting for an id that is no longer ours.
    turn_gone = waitpid(turn, nullptr, WNOHANG) == turn;
    usleep(50000);
  }
  setenv("LOBBY_TURN", "127.0.0.1:3478:kelvane:relay-secret", 1);
  // Failures are kept in rc instead of returned at once, so the guest is collected, coturn stopped
  // and the folder removed on each path below.
  int rc = 0;
  {
    Server s("lobby", dir + "/lobby.log");
    if (s.proc.port <= 0) rc = 20;
    const std::string url = s.url();
    fflush(nullptr);
    // No guest is forked if the server did not start. The -1 also keeps the later waitpid from
    // running.
    const pid_t b = rc ? -1 : fork();
    if (b == 0) {
      psx_lobby_reset_for_tests();
      psx_lobby_set_game_identity("Zephrun", "0.2.0");
      if (const int rc = guest_until_a_room(url, 100)) _exit(rc);
      if (psx_lobby_join(psx_lobby_list_get(0)->lobby_id, "", nullptr) != 0) _exit(13);
      // The guest's probe answers until the host closes the room.
      if (!pump_until([] { return psx_lobby_in_lobby() == 1; }, 10000)) _exit(14);
      // The guest stays seated and pumping for as long as the host measures, up to 40 s. It leaves
      // when the host's departure closes the room.
      if (!pump_until([] { return psx_lobby_in_lobby() == 0; }, 40000)) _exit(15);
      _exit(0);
    }
    if (!rc) {
      psx_lobby_set_game_identity("Zephrun", "0.2.0");
      PsxLobbyMatchCaps caps = psx_lobby_caps_cleared();
      // Forces the relay: on one machine the two players could otherwise reach each other
      // directly, and the reported path would not be "relay".
      caps.valid = caps.force_turn = 1;
      if (psx_lobby_connect(url.c_str()) != 0 || !pump_until([] { return g_lc.player_id[0] != 0; })) rc = 21;
      else if (psx_lobby_create("Turn", "Zephrun", nullptr, "", nullptr, &caps) != 0) rc = 22;
      else if (!pump_until([] { return psx_lobby_member_count() == 2 && lobby_ice_rtt_reported_path()[0] != 0; },
                           30000))
        rc = 23;
      else if (g_lc.latency[1] < 0)
        rc = 25;
      else if (std::strcmp(lobby_ice_rtt_reported_path(), "relay") != 0)
        rc = (std::fprintf(stderr, "reported path \"%s\"\n", lobby_ice_rtt_reported_path()), 24);
      // Leaving is what releases the waiting guest, so it is done after a failure too, and flushed
      // so that the message goes out before the host blocks in waitpid.
      psx_lobby_leave();
      psx_lobby_flush();
      int status = -1;
      if (b > 0) waitpid(b, &status, 0);
      // The guest's exit code counts only if the host had no failure of its own, so the first
      // cause is the one reported.
      if (!rc) rc = WIFEXITED(status) ? WEXITSTATUS(status) : 30;
    }
    psx_lobby_reset_for_tests();
  }
  if (!turn_gone) {
    kill(turn, SIGTERM);
    waitpid(turn, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
  return rc;
}

TEST_F(LobbyClient, TheWaitingRoomMeasuresTheRelayedPathThroughTurn) {
  // Asked before the namespace is made, so a machine without coturn skips the test instead of
  // waiting for a server that cannot start.
  if (std::system("command -v turnserver >/dev/null") != 0) GTEST_SKIP() << "coturn is not installed";
  const int rc = rnet_test::in_private_netns(turn_probe_in_namespace);
  if (rc == 77) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0);
}

}  // namespace
