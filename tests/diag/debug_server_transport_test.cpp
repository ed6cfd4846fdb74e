// The debug server over real loopback sockets, with a thread standing in
// for the emulation: the wire format and its edge cases, the token, the
// handoff (busy, withdrawn and abandoned requests), the bounds on requests
// and replies, hostile clients, the rate limit, and the shut-down from a
// command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "render/enhance/frame_pacing.h"
#include "tests/diag/debug_client.h"
#include "tests/diag/mini_json.h"

// The mod runtime's console as the mod commands see it: one command that
// echoes its arguments with characters the reply must escape, and two
// counters, one whose name holds characters that are left out.
extern "C" int psx_mod_run_command(const char* name, const char* args, char* out, int size) {
  if (!out || size <= 0) return -1;
  out[0] = '\0';
  if (!name || std::string(name) != "echo") return -1;
  std::snprintf(out, size_t(size), "%s \"q\" a\\b\nend\x01", args);
  return 7;
}
extern "C" int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last, int max,
                                         uint64_t* overflow) {
  static const char* const k_names[] = {"plain", "quo\"ted\\slashed\n"};
  for (int i = 0; i < 2 && i < max; ++i) {
    names[i] = k_names[i];
    counts[i] = i ? 1 : 3;
    last[i] = i ? 2 : 9;
  }
  if (overflow) *overflow = 4;
  return 2;
}

namespace {

namespace fs = std::filesystem;

std::atomic<int> g_runs{0};
std::atomic<bool> g_release{false};
std::atomic<int> g_seen_connected{-1};

// The tests' own command, "test", doing what its "what" key says.
void test_command(int id, const char* request) {
  char what[32] = "";
  json_get_str(request, "what", what, sizeof what);
  std::string w = what;
  if (w == "count") {
    int n = ++g_runs;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"runs\":%d}", id, n);
  } else if (w == "block") {
    ++g_runs;
    uint64_t until = plat_mono_ms() + uint64_t(json_get_int(request, "ms", 1000));
    while (!g_release.load() && plat_mono_ms() < until) plat_sleep_ns(1000000);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"late\":true}", id);
  } else if (w == "big") {
    // `lines` lines of `width` bytes (line feed included).
    int lines = json_get_int(request, "lines", 1), width = json_get_int(request, "width", 1 << 20);
    std::string line(size_t(width - 1), 'x');
    for (int i = 0; i < lines; ++i) debug_server_send_line(line.c_str());
  } else if (w == "quit") {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    debug_server_shutdown();
    debug_server_send_line("after the shut-down");
  } else if (w == "connected") {
    g_seen_connected = debug_server_is_connected();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
  } else if (w == "nested") {
    debug_server_poll();  // a handler that lets the emulation run comes back here
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
  }
}

std::string runtime_dir() { return std::string(KELVANE_TEST_HOME) + "/runtime"; }

class DebugServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(runtime_dir());
    setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);
  }

  // The emulation gets 10 s to take a request up (a 64 MiB reply under the
  // sanitizers on a loaded machine takes a good part of one); the tests of
  // a busy emulation restart with a short wait.
  void SetUp() override { start({10000, 400, 100000, 100000}); }
  void restart(DebugServerLimits limits) {
    TearDown();
    start(limits);
  }

  void start(DebugServerLimits limits) {
    g_runs = 0;
    g_release = false;
    debug_server_set_limits(&limits);
    debug_server_set_test_command("test", test_command);
    ASSERT_EQ(debug_server_init(DEBUG_SERVER_ANY_PORT), 0);
    port = debug_port();
    ASSERT_GT(port, 0);
    emu.running = true;
    emu.start();
  }

  void TearDown() override {
    emu.stop();
    debug_server_shutdown();
    debug_server_set_test_command(nullptr, nullptr);
    debug_server_set_limits(nullptr);
  }

  std::string ask(const std::string& json) { return debug_exchange(port, debug_line(json)); }
  static uint32_t io_waiting() {
    DebugServerIoStats st{};
    debug_server_get_io_stats(&st);
    return st.waiting;
  }

  int port = 0;
  FakeEmulation emu;
};

// Every reply carries the request's id.
std::string pong(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"pong\":true,\"io_thread\":true}\n"; }
std::string busy(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"err\":\"emu busy or frozen\"}\n"; }

std::string error_line(int id, const char* why) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + why + "\"}\n";
}

TEST_F(DebugServer, WireFormat) {
  s_frame_count = 41;
  const std::string tok = debug_token();
  ASSERT_EQ(tok.size(), 32u);
  struct Case {
    std::string sent, reply;
  } cases[] = {
      {"{\"cmd\":\"ping\",\"id\":5}\n", pong(5)},
      {"{\"cmd\":\"ping\",\"id\":5,\"token\":\"wrong\"}\n", pong(5)},
      {"{\"cmd\":\"p\\u0069ng\"}\n", pong(0)},
      {debug_line(R"({"cmd":"frame","id":7})"), "{\"id\":7,\"ok\":true,\"frame\":41}\n"},
      {debug_line(R"({"cmd":"frame"})"), "{\"id\":0,\"ok\":true,\"frame\":41}\n"},
      {debug_line(R"({"cmd":"frame","id":"0x1F"})"), "{\"id\":31,\"ok\":true,\"frame\":41}\n"},
      {debug_line(R"({"cmd":"frame","id":-4})"), "{\"id\":-4,\"ok\":true,\"frame\":41}\n"},
      {with_token(R"({"cmd":"frame","id":8})") + "\r\n", "{\"id\":8,\"ok\":true,\"frame\":41}\n"},
      // Text that merely holds "ping", or an id inside a string, changes nothing.
      {debug_line(R"({"cmd":"frame","note":"\"ping\"","id":6})"), "{\"id\":6,\"ok\":true,\"frame\":41}\n"},
      {debug_line(R"({"note":"\"id\":9","id":2,"cmd":"frame"})"), "{\"id\":2,\"ok\":true,\"frame\":41}\n"},
      {debug_line(R"({"cmd":"no_such","id":3})"), error_line(3, "unknown command")},
      {debug_line(R"({"cmd":"Frame","id":3})"), error_line(3, "unknown command")},
      {debug_line(R"({"cmd":"ws_margin","id":4})"), error_line(4, "missing value (>=0 to force, -1 to clear)")},
      // Every request but the pings needs the session's token.
      {"{\"cmd\":\"frame\",\"id\":2}\n", error_line(2, "bad token")},
      {"{\"cmd\":\"frame\",\"id\":2,\"token\":\"" + tok.substr(0, 31) + "\"}\n", error_line(2, "bad token")},
      {"{\"cmd\":\"frame\",\"id\":2,\"token\":\"" + tok + "0\"}\n", error_line(2, "bad token")},
      {"{\"cmd\":\"frame\",\"id\":2,\"token\":\"" + std::string(32, '0') + "\"}\n", error_line(2, "bad token")},
      {"{\"cmd\":\"frame\",\"id\":2,\"x\":{\"token\":\"" + tok + "\"}}\n", error_line(2, "bad token")},
      {"{\"cmd\":\"frame\",\"id\":2,\"x\":\"\\\"token\\\":\\\"" + tok + "\\\"\"}\n", error_line(2, "bad token")},
      // A line that is not one JSON object runs nothing, a good token or not.
      {"\n", error_line(0, "malformed request")},
      {with_token(R"({"cmd":"frame","id":3})") + "x\n", error_line(3, "malformed request")},
      {with_token(R"({"cmd":"frame","id":3})") + "{}\n", error_line(3, "malformed request")},
      {"frame " + with_token(R"({"cmd":"frame"})") + "\n", error_line(0, "malformed request")},
      {"{\"cmd\":\"frame\",\"id\":3,\"token\":\"" + tok + "\"\n", error_line(3, "malformed request")},
      {"{\"cmd\":\"frame\",\"id\":3,\"token\":\"" + tok + "\",}\n", error_line(3, "malformed request")},
      {"{\"cmd\" \"frame\",\"id\":3,\"token\":\"" + tok + "\"}\n", error_line(0, "malformed request")},
      {"{\"cmd\":\"frame\",\"id\":3,\"x\":[1,{\"y\":2}],\"token\":\"" + tok + "\"}\n",
       "{\"id\":3,\"ok\":true,\"frame\":41}\n"},
      {"{\"cmd\":\"frame\",\"id\":3,\"x\":[1,{\"y\":2],\"token\":\"" + tok + "\"}\n",
       error_line(3, "malformed request")},
      // A NUL ends no line: what came before it does not run on its own.
      {with_token(R"({"cmd":"frame","id":3})") + std::string(1, '\0') + "x\n", error_line(3, "malformed request")},
      {"{\"cmd\":\"frame\",\"id\":3,\"note\":\"a" + std::string(1, '\0') + "b\",\"token\":\"" + tok + "\"}\n",
       error_line(3, "malformed request")},
      {std::string(1, '\0') + "\n", error_line(0, "malformed request")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(debug_exchange(port, c.sent), c.reply);
  }
  // The bare line ping is the emulation thread's liveness check: no token,
  // answered by the ping command there.
  std::string bare = debug_exchange(port, "ping\n");
  JVal v;
  std::string err;
  ASSERT_TRUE(json_parse(bare, &v, &err)) << bare;
  EXPECT_EQ(v["id"].num, 0);
  EXPECT_TRUE(v["ok"].b);
  EXPECT_EQ(v["frame"].num, 41);
  EXPECT_TRUE(v.has("dispatch_miss_total") && v.has("dispatch_miss_unique") && v.has("segment_miss_total"));
  s_frame_count = 42;
  EXPECT_EQ(ask(R"({"cmd":"frame","id":1})"), "{\"id\":1,\"ok\":true,\"frame\":42}\n");
}

TEST_F(DebugServer, RefusedRequestsNeverRun) {
  for (const std::string& line : {std::string("{\"cmd\":\"test\",\"what\":\"count\"}\n"),
                                  std::string("{\"cmd\":\"test\",\"what\":\"count\",\"token\":\"\"}\n"),
                                  std::string("test\n")})
    EXPECT_EQ(debug_exchange(port, line), error_line(0, line[0] == '{' ? "bad token" : "malformed request"));
  EXPECT_EQ(g_runs.load(), 0);
  EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":1})"), "{\"id\":1,\"ok\":true,\"runs\":1}\n");
}

TEST_F(DebugServer, PingAnswersWhileTheEmulationIsBlocked) {
  restart({400, 400, 100000, 100000});
  emu.polling = false;
  EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"ping\",\"id\":5}\n"), pong(5)) << "the network thread answers";
  // Whatever needs the emulation waits for it, then gives up; the request
  // is withdrawn and never runs, even once the emulation polls again.
  EXPECT_EQ(debug_exchange(port, "ping\n"), busy(0));
  EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":3})"), busy(3));
  emu.polling = true;
  plat_sleep_ns(50000000);
  EXPECT_EQ(g_runs.load(), 0);
  EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":4})"), "{\"id\":4,\"ok\":true,\"runs\":1}\n");
}

TEST_F(DebugServer, NoClientGetsAnothersReply) {
  // A's command outlives A's wait (400 ms): A hears "busy"; B, right behind
  // it, waits until A's command has ended and gets its own reply, not A's.
  restart({400, 400, 100000, 100000});
  std::string a;
  std::thread client_a([&] { a = ask(R"({"cmd":"test","what":"block","ms":700,"id":1})"); });
  while (g_runs.load() == 0) plat_sleep_ns(1000000);
  std::string b = ask(R"({"cmd":"test","what":"count","id":2})");
  client_a.join();
  EXPECT_EQ(a, busy(1));
  EXPECT_EQ(b, "{\"id\":2,\"ok\":true,\"runs\":2}\n");
  EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":3})"), "{\"id\":3,\"ok\":true,\"runs\":3}\n");
}

TEST_F(DebugServer, RequestLength) {
  // The longest request: 8,191 bytes before the line feed.
  std::string pad_open = R"({"cmd":"test","what":"count","id":9,"token":")" + debug_token() + R"(","pad":")";
  std::string longest = pad_open + std::string(8191 - pad_open.size() - 2, 'p') + "\"}";
  ASSERT_EQ(longest.size(), 8191u);
  EXPECT_EQ(debug_exchange(port, longest + "\n"), "{\"id\":9,\"ok\":true,\"runs\":1}\n");
  // A carriage return before the line feed is one of those bytes.
  std::string shorter = longest.substr(0, longest.size() - 3) + "\"}";
  EXPECT_EQ(debug_exchange(port, shorter + "\r\n"), "{\"id\":9,\"ok\":true,\"runs\":2}\n");
  EXPECT_EQ(debug_exchange(port, longest + "\r\n"), error_line(9, "request too long"));
  // One byte more is refused whole; nothing of it runs.
  std::string over = pad_open + std::string(8192 - pad_open.size() - 2, 'p') + "\"}";
  EXPECT_EQ(debug_exchange(port, over + "\n"), error_line(9, "request too long"));
  EXPECT_EQ(debug_exchange(port, over + std::string(100000, 'q') + "\n"), error_line(9, "request too long"));
  EXPECT_EQ(g_runs.load(), 2);
}

TEST_F(DebugServer, HostileClients) {
  // Half a line, then gone: no answer, and the next client is served.
  {
    int err = 0;
    PlatSocket s = plat_tcp_connect_loopback(port, &err);
    ASSERT_NE(s, PLAT_SOCKET_INVALID);
    plat_net_send(s, "{\"cmd\":\"fr", 10);
    plat_net_close(s);
  }
  EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":1})"), "{\"id\":1,\"ok\":true,\"runs\":1}\n");

  // A silent client holds up nobody: the one behind it is served while it
  // waits, and it is closed once its line is overdue (4 s here, which a
  // loaded machine's request behind it does not outlast).
  restart({10000, 4000, 100000, 100000});
  EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":1})"), "{\"id\":1,\"ok\":true,\"runs\":1}\n");
  int err = 0;
  PlatSocket silent = plat_tcp_connect_loopback(port, &err);
  ASSERT_NE(silent, PLAT_SOCKET_INVALID);
  for (int i = 0; i < 3000 && io_waiting() == 0; ++i) plat_sleep_ns(10000000);  // the server has taken it
  ASSERT_EQ(io_waiting(), 1u);
  std::string queued = ask(R"({"cmd":"test","what":"count","id":2})");
  EXPECT_EQ(queued, "{\"id\":2,\"ok\":true,\"runs\":2}\n");
  EXPECT_EQ(plat_net_wait_readable(silent, 0), 0) << "the silent one is still open, unanswered";
  char c;
  ASSERT_EQ(plat_net_wait_readable(silent, 30000), 1);
  EXPECT_EQ(plat_net_recv(silent, &c, 1), 0) << "closed without an answer";
  plat_net_close(silent);

  // Gone in the middle of a 64 MiB reply: the server (no SIGPIPE) and the
  // emulation's polls go on.
  PlatSocket reader = plat_tcp_connect_loopback(port, &err);
  ASSERT_NE(reader, PLAT_SOCKET_INVALID);
  std::string big = debug_line(R"({"cmd":"test","what":"big","lines":63,"id":3})");
  plat_net_send(reader, big.data(), big.size());
  std::vector<char> buf(1 << 20);
  size_t got = 0;
  while (got < (1u << 20) && plat_net_wait_readable(reader, 5000) == 1) {
    long k = plat_net_recv(reader, buf.data(), buf.size());
    if (k <= 0) break;
    got += size_t(k);
  }
  EXPECT_GE(got, 1u << 20);
  uint64_t polls = emu.polls.load();
  plat_net_close(reader);
  EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":4})"), "{\"id\":4,\"ok\":true,\"runs\":3}\n");
  EXPECT_GT(emu.polls.load(), polls);
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  EXPECT_EQ(listening, 1);
}

// Another client holding 64 connections without a line holds up nobody:
// every request of a working client is taken up by the emulation in the
// frame its line was read, while the 64 stay open. From one address at
// most 128 wait; the next is refused with a line saying so.
TEST_F(DebugServer, IdleConnectionsHoldUpNobody) {
  restart({10000, 60000, 100000, 100000});
  std::vector<PlatSocket> idle;
  auto open_idle = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      int err = 0;
      PlatSocket s = plat_tcp_connect_loopback(port, &err);
      ASSERT_NE(s, PLAT_SOCKET_INVALID);
      if (i % 2) plat_net_send(s, "{\"cmd\":", 7);  // half a line, or nothing at all
      idle.push_back(s);
    }
  };
  auto wait_for = [](const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) plat_sleep_ns(10000000);
    return done();
  };
  open_idle(64);
  ASSERT_TRUE(wait_for([&] { return io_waiting() == 64; })) << io_waiting();
  for (int i = 0; i < 20; ++i) {
    s_frame_count = 1000 + uint64_t(i);  // a frame for each request
    EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":)" + std::to_string(i) + "}"),
              "{\"id\":" + std::to_string(i) + ",\"ok\":true,\"runs\":" + std::to_string(i + 1) + "}\n");
  }
  DebugServerIoStats st{};
  debug_server_get_io_stats(&st);
  EXPECT_EQ(st.posted, 20u);
  EXPECT_EQ(st.taken_in_read_frame, 20u);
  EXPECT_EQ(st.most_frames_waited, 0u);
  EXPECT_TRUE(wait_for([&] { return io_waiting() == 64; })) << io_waiting();
  for (PlatSocket s : idle) EXPECT_EQ(plat_net_wait_readable(s, 0), 0) << "an idle connection was answered or closed";

  open_idle(64);
  ASSERT_TRUE(wait_for([&] { return io_waiting() == 128; })) << io_waiting();
  EXPECT_EQ(debug_exchange(port, debug_line(R"({"cmd":"test","what":"count","id":99})")),
            "{\"id\":0,\"ok\":false,\"error\":\"too many connections from this address (at most 128 wait at once)\"}\n");
  debug_server_get_io_stats(&st);
  EXPECT_EQ(st.refused_connections, 1u);
  EXPECT_EQ(debug_server_get_tcp_drops(), 1);
  EXPECT_EQ(st.waiting_most, 128u);
  // Once some go, there is room again.
  for (size_t i = 0; i < 8; ++i) plat_net_close(idle[i]);
  idle.erase(idle.begin(), idle.begin() + 8);
  ASSERT_TRUE(wait_for([&] { return io_waiting() == 120; })) << io_waiting();
  EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":7})"), "{\"id\":7,\"ok\":true,\"runs\":21}\n");
  for (PlatSocket s : idle) plat_net_close(s);
}

TEST_F(DebugServer, RepliesUpTo64MiB) {
  // 64 lines of 1 MiB fill the 64 MiB but for its terminating byte: too large.
  EXPECT_EQ(ask(R"({"cmd":"test","what":"big","lines":64,"id":5})"), error_line(5, "response too large"));
  // One line that, with its line feed and terminating byte, is exactly
  // 64 MiB fits and arrives whole.
  std::string r = ask(R"({"cmd":"test","what":"big","lines":1,"width":67108863,"id":6})");
  EXPECT_EQ(r.size(), 67108863u);
  EXPECT_EQ(r.find_first_not_of('x'), r.size() - 1);
  EXPECT_EQ(r.back(), '\n');
}

TEST_F(DebugServer, RateLimit) {
  TearDown();
  start({400, 400, 5, 3});
  std::vector<std::string> replies;
  for (int i = 1; i <= 6; ++i) replies.push_back(ask(R"({"cmd":"test","what":"count","id":)" + std::to_string(i) + "}"));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(replies[i - 1], "{\"id\":" + std::to_string(i) + ",\"ok\":true,\"runs\":" + std::to_string(i) + "}\n");
  for (int i = 4; i <= 6; ++i) EXPECT_EQ(replies[i - 1], error_line(i, "rate limited"));
  EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"ping\",\"id\":1}\n"), error_line(1, "rate limited"));
  plat_sleep_ns(450000000);  // two more tokens by now
  EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":7})"), "{\"id\":7,\"ok\":true,\"runs\":4}\n");
  EXPECT_EQ(g_runs.load(), 4);
}

TEST_F(DebugServer, ManyClientsEachGetTheirOwnReply) {
  TearDown();
  start({30000, 5000, 500, 100});
  std::atomic<int> served{0}, limited{0}, wrong{0};
  std::vector<std::thread> clients;
  const std::string tok = debug_token();
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 20; ++i) {
        int id = c * 100 + i;
        std::string line = "{\"cmd\":\"test\",\"what\":\"count\",\"id\":" + std::to_string(id) + ",\"token\":\"" +
                           tok + "\"}\n";
        std::string r = debug_exchange(port, line);
        std::string own = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"runs\":";
        if (r.rfind(own, 0) == 0) ++served;
        else if (r == error_line(id, "rate limited")) ++limited;
        else ++wrong;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(served.load() + limited.load(), 64 * 20);
  EXPECT_EQ(g_runs.load(), served.load());
  EXPECT_GE(served.load(), 100);
}

TEST_F(DebugServer, ShutdownFromACommandSendsItsReplyFirst) {
  std::string path = debug_server_token_path();
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(ask(R"({"cmd":"test","what":"quit","id":12})"), "{\"id\":12,\"ok\":true}\n");
  // Stopped from inside the command: the emulation thread is back from it
  // only once the reply went out and the server has closed.
  for (int i = 0; i < 100 && fs::exists(path); ++i) plat_sleep_ns(10000000);
  int listening = 1;
  debug_server_get_status(&listening, nullptr, nullptr);
  EXPECT_EQ(listening, 0);
  EXPECT_FALSE(fs::exists(path)) << "the token file goes with the server";
  EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"ping\"}\n"), "<connect failed>") << "nothing listens any more";
}

TEST_F(DebugServer, ConnectedWhileServingAndNestedPolls) {
  EXPECT_EQ(debug_server_is_connected(), 0);
  EXPECT_EQ(ask(R"({"cmd":"test","what":"connected","id":1})"), "{\"id\":1,\"ok\":true}\n");
  EXPECT_EQ(g_seen_connected.load(), 1);
  EXPECT_EQ(ask(R"({"cmd":"test","what":"nested","id":2})"), "{\"id\":2,\"ok\":true}\n");
}

TEST_F(DebugServer, TokenFileAndStatus) {
  int listening = 0, port_now = 0, err = -1;
  debug_server_get_status(&listening, &port_now, &err);
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(port_now, port);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(debug_server_init(DEBUG_SERVER_ANY_PORT), -1) << "a second start is refused";

  std::string path = debug_server_token_path();
  EXPECT_EQ(path, runtime_dir() + "/kelvane/debug-" + std::to_string(port) + ".token");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((runtime_dir() + "/kelvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the folder is the user's alone";
  std::ifstream f(path);
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(content.size(), 33u);
  EXPECT_EQ(content.find_first_not_of("0123456789abcdef"), 32u);
  EXPECT_EQ(content.back(), '\n');

  // Started again on the same port over a stale file that is a link to
  // someone else's file: the link is replaced, its target untouched, and the
  // log names the file but never the token.
  emu.stop();
  debug_server_shutdown();
  EXPECT_FALSE(fs::exists(path));
  std::string victim = runtime_dir() + "/victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, path);
  testing::internal::CaptureStdout();
  int rc = debug_server_init(port);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << log;
  std::string token = debug_token();
  EXPECT_NE(log.find("kelvane: debug server LISTENING on 127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_NE(log.find(path), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << "the token is never logged";
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::ifstream v(victim);
  std::string kept;
  std::getline(v, kept);
  EXPECT_EQ(kept, "keep");
  EXPECT_NE(token, content.substr(0, 32)) << "a new session, a new token";
  emu.running = true;
  emu.start();
  EXPECT_EQ(ask(R"({"cmd":"frame","id":1})").rfind("{\"id\":1,\"ok\":true", 0), 0u);
}

// Quit asks the host to end the run; here the test stands in for the host.
std::atomic<int> g_quits{0};
void count_quit(const char* origin) {
  if (std::string(origin) == "tcp_quit") ++g_quits;
}

TEST_F(DebugServer, ModCommandsAndCountersAreFramedAndEscaped) {
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"cmd":"mod_cmd","id":5,"name":"echo","args":"hi"})",
       R"({"id":5,"ok":true,"result":7,"reply":"hi \"q\" a\\b\nend"})"},
      {R"({"cmd":"mod_cmd","id":6,"name":"nobody"})", R"({"id":6,"ok":false,"error":"unknown mod command"})"},
      {R"({"cmd":"mod_cmd","id":7})", R"({"id":7,"ok":false,"error":"name required"})"},
      {R"({"cmd":"mod_counters","id":8})",
       R"({"id":8,"ok":true,"frame":12,"counters":[{"name":"plain","count":3,"last_frame":9},)"
       R"({"name":"quotedslashed","count":1,"last_frame":2}],"overflow":4})"},
  };
  s_frame_count = 12;
  for (const Case& c : cases) {
    std::string line = with_token(c.request);
    size_t n = 0;
    const char* r = debug_server_serve_line(line.data(), line.size(), &n);
    std::string reply(r, n);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    EXPECT_EQ(reply, c.reply) << c.request;
  }
}

// The resident documents: tried in growing buffers until they fit, the
// events object's fields placed after id and ok, the frame window and count
// read as the request gives them.
std::vector<uint32_t> g_resident_sizes;
uint64_t g_events_lo = 0, g_events_hi = 0;
uint32_t g_events_max = 0;
int resident_status_17k(char* dst, uint32_t size) {
  g_resident_sizes.push_back(size);
  const std::string text = "[\"" + std::string(17000, 'r') + "\"]";
  if (text.size() >= size) return 0;
  std::memcpy(dst, text.c_str(), text.size() + 1);
  return 1;
}
int resident_status_never(char*, uint32_t size) {
  g_resident_sizes.push_back(size);
  return 0;
}
int resident_events_small(char* dst, uint32_t size, uint64_t lo, uint64_t hi, uint32_t max) {
  g_events_lo = lo;
  g_events_hi = hi;
  g_events_max = max;
  const char* text = "{\"total\":5,\"capacity\":8192,\"entries\":[]}";
  if (std::strlen(text) >= size) return 0;
  std::strcpy(dst, text);
  return 1;
}

TEST_F(DebugServer, ResidentDocumentsGrowTheirBuffersAndReadTheirWindow) {
  auto serve = [](const std::string& json) {
    std::string line = with_token(json);
    size_t n = 0;
    const char* r = debug_server_serve_line(line.data(), line.size(), &n);
    std::string reply(r, n);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  };
  debug_server_set_resident_reports(resident_status_17k, resident_events_small);
  g_resident_sizes.clear();
  const std::string status = serve(R"({"cmd":"resident_status","id":3})");
  EXPECT_EQ(status.substr(0, 30), R"({"id":3,"ok":true,"packs":["rr)");
  EXPECT_EQ(g_resident_sizes, (std::vector<uint32_t>{4096, 16384, 65536}));
  EXPECT_EQ(serve(R"({"cmd":"resident_events","id":4,"frame_lo":-3})"),
            R"({"id":4,"ok":true,"total":5,"capacity":8192,"entries":[]})");
  EXPECT_EQ(g_events_lo, 0u);
  EXPECT_EQ(g_events_hi, UINT64_MAX);
  EXPECT_EQ(g_events_max, 4096u);
  serve(R"({"cmd":"resident_events","id":5,"frame_lo":7,"frame_hi":9,"count":2})");
  EXPECT_EQ(g_events_lo, 7u);
  EXPECT_EQ(g_events_hi, 9u);
  EXPECT_EQ(g_events_max, 2u);
  EXPECT_EQ(serve(R"({"cmd":"resident_events","id":6,"count":0})"),
            R"({"id":6,"ok":false,"error":"count must be positive"})");
  debug_server_set_resident_reports(resident_status_never, resident_events_small);
  g_resident_sizes.clear();
  EXPECT_EQ(serve(R"({"cmd":"resident_status","id":7})"), R"({"id":7,"ok":false,"error":"resident status too large"})");
  EXPECT_EQ(g_resident_sizes.size(), 6u);
  EXPECT_EQ(g_resident_sizes.back(), 4194304u);
  debug_server_set_resident_reports(nullptr, nullptr);
  EXPECT_EQ(serve(R"({"cmd":"resident_status","id":8})"), R"({"id":8,"ok":true,"packs":[]})");
}

TEST_F(DebugServer, EveryCommandAnswersOneJsonLine) {
  // What a built command answers without its required keys (or, with no
  // machine bound, without one); every other built command answers ok.
  const std::map<std::string, std::string> refusals = {
      {"get_frame", "missing frame"},          {"frame_range", "missing start/end"},
      {"frame_timeseries", "missing start/end"}, {"read_frame_ram", "missing frame"},
      {"set_snapshot", "invalid slot (0-3)"},  {"savestate", "missing slot"},
      {"read_ram", "missing addr"},            {"dump_ram", "missing addr"},
      {"write_ram", "missing addr"},           {"mem_words", "missing addr"},
      {"get_registers", "no cpu"},             {"fntrace_arm", "missing target"},
      {"evcb_snapshot", "no cpu ptr"},        {"dynres_force", "need scale (0 releases)"},
      {"dynres_check", "need seq"},            {"mod_cmd", "name required"},
      {"restore_trace_window", "missing byte_seq"}, {"watch", "missing addr"},
      {"unwatch", "missing addr"},             {"wtrace_arm", "missing lo"},
      {"wtrace_add", "missing lo"},            {"wtrace_range", "missing lo"},
      {"wtrace_disarm", "invalid slot"},       {"wtrace_del", "invalid slot"},
      {"rtrace_arm", "missing lo"},            {"cyc_watch", "cyc_watch requires pc"},
      {"dirty_break_range", "missing lo"},
      {"overlay_static_entries", "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)"},
      {"overlay_native_event_granularity", "missing mode (conservative|normal)"},
      {"pc_probe_arm", "pc_probe_arm needs pcs=... and/or nd_intro=1..5"},
      // The diagnostics alone: no translation module linked.
      {"xlate", "translation report unavailable"},
      {"set_input", "missing buttons"},        {"press", "missing buttons"},
      {"input_route_append", "frames must be positive"}, {"input_route_start", "input route is empty"},
      {"menu_host", "no menu host"},             {"sio_pc_window", "missing byte_seq"},
      {"sio_trace_window", "missing seq"},       {"sio_irq_window", "missing byte_seq"},
      {"sio_ctrl_reg_window", "missing byte_seq"}, {"card_buffer_dump", "slot empty or read failed"},
      {"display_aspect", "invalid display aspect (4:3 or wider, terms 1..99)"},
      {"window_size", "need a window and 64<=w,h<=16384"},
      {"gl_fbo_peek", "GL pipeline inactive or rect out of range"},  // no renderer linked
      {"ws_aspect_cone_site", "missing address"}, {"ws_census", "missing start/end (or action on|off)"},
      {"ws_hud_mode", "missing tag_rects (0|1)"}, {"ws_margin", "missing value (>=0 to force, -1 to clear)"},
      {"ws_aspect", "need num>0 den>0 (4 3 = squash off)"}, {"gte_state", "no cpu"},
      {"pgxp_store_ring", "pgxp store ring not allocated (engine never armed)"},
      {"gpu_frame_dump", "missing frame"},     {"display_ring_get", "missing frame"},
      {"display_ring_aux", "missing frame"},
      {"video_set", "video_set needs internal_resolution and/or supersample"},
      {"present_image_ring_get", "need frame or sequence and path"},
      {"frame_perf", "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)"},
      {"gl_vram_diff", "GL pipeline inactive"}, {"render_pass_dump", "missing path"},
      {"stereo_dump", "missing path"},
      // No display, VRAM, wide surface or on-screen display in this machine.
      {"screenshot", "display disabled"}, {"screenshot_file", "display disabled"},
      {"screenshot_hires", "display disabled"}, {"screenshot_wide_hires", "display disabled"},
      {"dump_buffer", "no VRAM"}, {"host_osd_shot", "need path"},
      {"wide_shot", "active backend has no wide compositor"},
      {"wide_full", "no wide surface (SW backend? native-wide engaged?)"},
  };
  debug_server_set_quit_hook(count_quit);
  for (const DebugCommand* c = s_commands; c->name; ++c) {
    SCOPED_TRACE(c->name);
    std::string line = with_token("{\"cmd\":\"" + std::string(c->name) + "\",\"id\":77}");
    size_t n = 0;
    const char* r = debug_server_serve_line(line.data(), line.size(), &n);
    std::string reply(r, n);
    const std::string name = c->name;
    if (name == "synth_recurse") {  // kept for old clients: answers nothing
      EXPECT_EQ(reply, "");
      continue;
    }
    JVal v;
    std::string err;
    ASSERT_TRUE(json_parse(reply, &v, &err)) << reply << err;
    if (name == "ping") {  // {"cmd":"ping"} is the network thread's
      EXPECT_EQ(reply, pong(77));
      continue;
    }
    EXPECT_EQ(v["id"].num, 77);
    if (c->handler == handle_not_implemented)
      EXPECT_EQ(v["error"].str, "not implemented");
    else if (name == "ctx_draw")  // needs a machine and its calls
      EXPECT_TRUE(v["error"].str == "no cpu" || v["error"].str == "missing calls") << reply;
    else if (name == "pause" || name == "continue" || name == "step" || name == "run_to_frame")
      EXPECT_NE(v["error"].str.find(name + " is removed"), std::string::npos) << reply;
    else if (refusals.count(name))
      EXPECT_EQ(v["error"].str, refusals.at(name)) << reply;
    else if (name == "host_key" || name == "host_button" || name == "host_mouse")  // no host event queue
      EXPECT_EQ(reply, "{\"id\":77,\"ok\":false}\n");
    else if (name == "debug_key")  // no key named: nothing toggles
      EXPECT_EQ(reply, "{\"id\":77,\"ok\":false,\"state\":\"\"}\n");
    else if (std::string(c->family) == "overlays" && name != "data_shards" &&
             name != "overlay_dump")  // the diagnostics alone: no overlay loader linked
      EXPECT_EQ(v["error"].str, "not implemented") << reply;
    else if (std::string(c->family) == "cdrom" || std::string(c->family) == "audio" ||
             std::string(c->family) == "irq_dma" || name == "runtime_menu")  // the host serves these
      EXPECT_EQ(v["error"].str, "not implemented") << reply;
    else
      EXPECT_TRUE(v["ok"].b) << reply;
  }
  EXPECT_EQ(g_quits.load(), 1) << "quit handed the end to the host";
  debug_server_set_quit_hook(nullptr);
}

// A command that changes the machine waits for a safe point: the polls made
// inside a guest access leave it posted, the next safe point runs it; a
// command that only reads is served from any poll.
std::atomic<int> g_where{-1};
void where_command(int id, const char*) {
  g_where = debug_server_at_safe_point();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

TEST_F(DebugServer, FlaggedCommandsWaitForASafePoint) {
  emu.stop();
  for (unsigned flags : {unsigned(DEBUG_CMD_SAFE_POINT), 0u}) {
    SCOPED_TRACE(flags);
    debug_server_set_test_command("where", where_command, flags);
    g_where = -1;
    std::atomic<bool> in_access{true}, done{false};
    std::thread guest([&] {
      // The guest reading a serial register: the in-access poll only, until
      // the test lets the next safe point come.
      while (!done.load()) {
        if (in_access.load())
          debug_server_poll();
        else
          debug_server_poll_safe_point();
        plat_sleep_ns(100000);
      }
    });
    std::string reply;
    std::thread client([&] { reply = ask(R"({"cmd":"where","id":9})"); });
    plat_sleep_ns(300000000);
    if (flags) {
      EXPECT_EQ(g_where.load(), -1) << "posted, not run, through 300 ms of in-access polls";
    }
    in_access = false;
    client.join();
    done = true;
    guest.join();
    EXPECT_EQ(reply, "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(g_where.load(), flags ? 1 : 0);
  }
  debug_server_set_test_command("test", test_command);
  emu.running = true;
  emu.start();
}

TEST_F(DebugServer, AnEmulationWaitingInTheFramePacerStillAnswers) {
  // Frames of 2 s, nearly all of it spent in the pacer's wait: a request
  // does not wait for the frame to end (the bound leaves a loaded machine
  // most of a frame).
  emu.stop();
  std::atomic<bool> pacing{true};
  std::thread paced([&] {
    FramePacer pacer = {};
    while (pacing.load()) frame_pacer_wait(&pacer, 2000.0);
  });
  plat_sleep_ns(100000000);
  for (int i = 0; i < 3; ++i) {
    uint64_t t0 = plat_mono_ms();
    EXPECT_EQ(ask(R"({"cmd":"test","what":"count","id":1})"), "{\"id\":1,\"ok\":true,\"runs\":" + std::to_string(i + 1) + "}\n");
    EXPECT_LT(plat_mono_ms() - t0, 1500u);
    plat_sleep_ns(450000000);
  }
  pacing = false;
  paced.join();
}

TEST(DebugServerOff, NothingRunsUntilStarted) {
  int listening = 1;
  debug_server_get_status(&listening, nullptr, nullptr);
  EXPECT_EQ(listening, 0);
  debug_server_poll();  // nothing posted, nothing to do
  debug_server_send_line("dropped outside a command");
  EXPECT_EQ(debug_server_send_fmt("%s", "dropped"), 0);
  EXPECT_STREQ(debug_server_token_path(), "");
  debug_server_shutdown();  // harmless when never started
}

}  // namespace

namespace {

void watch_command(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Threads carrying the name (a new thread names itself: waited for up to 2 s).
int threads_named(const char* name) {
  for (int tries = 0; tries < 100; ++tries) {
    int n = 0;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(t.path() / "comm");
      std::string got;
      std::getline(comm, got);
      n += got == name;
    }
    if (n) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

TEST_F(DebugServer, WatchpointLinesOnlyDuringACommand) {
  // This test's memory map peeks each word as its own physical address:
  // the byte at 0x80000104 is 0x04, at 0x80000105 0x01.
  s_watchpoints[0] = {0x80000104, 0x00, 1, 0};
  s_watchpoints[1] = {0x80000105, 0x01, 1, 0};  // unchanged
  s_frame_count = 9;
  debug_server_check_watchpoints();  // no command runs: nothing goes out and the change stays
  debug_server_set_test_command("wp", watch_command);
  // The poll compares before each command it serves; the line leads the reply.
  EXPECT_EQ(ask(R"({"cmd":"wp","id":3})"),
            "{\"event\":\"watchpoint\",\"addr\":\"0x80000104\",\"old\":\"0x00\",\"new\":\"0x04\",\"frame\":9}\n"
            "{\"id\":3,\"ok\":true}\n");
  EXPECT_EQ(s_watchpoints[0].old, 0x04);
  EXPECT_EQ(ask(R"({"cmd":"wp","id":4})"), "{\"id\":4,\"ok\":true}\n") << "reported once";
  s_watchpoints[0].active = s_watchpoints[1].active = 0;
  s_frame_count = 0;
}

TEST_F(DebugServer, ARestartKeepsOneSamplerAndTheStorage) {
  EXPECT_EQ(threads_named("psx-phase"), 1);
  EXPECT_EQ(debug_server_storage_ready(), 1);
  // Asked as the server started, the sampler backs the trace tables with
  // memory on its own thread (the machine's rings are linked in here).
  for (uint64_t end = plat_mono_ms() + 5000; !phase_sampler_populated() && plat_mono_ms() < end;)
    plat_sleep_ns(10000000);
  EXPECT_GT(phase_sampler_populated(), size_t(1) << 20);
  s_watchpoints[3].active = 1;
  restart({10000, 400, 100000, 100000});
  EXPECT_EQ(threads_named("psx-phase"), 1) << "the sampler is started once per process";
  EXPECT_EQ(s_watchpoints[3].active, 0) << "a restart resets what the rings and tables hold";
  // The sampler counts while the server runs: every sample is in some phase
  // bucket, here all "other" (nothing runs the guest).
  JVal v;
  std::string err, reply;
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end; plat_sleep_ns(100000000)) {
    reply = ask(R"({"cmd":"phase_profile","id":8,"window":62})");
    ASSERT_TRUE(json_parse(reply, &v, &err)) << reply;
    if (v["samples_total"].num > 100) break;
  }
  EXPECT_GT(v["samples_total"].num, 100) << reply;
}

}  // namespace
