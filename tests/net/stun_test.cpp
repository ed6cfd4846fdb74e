// STUN discovery: the strict parser by table, discovery against scripted
// servers on loopback (silent, foreign, malformed) and against Debian's
// coturn in STUN mode on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/rnet_os.h"
#include "net/transport/rnet_stun.h"
#include "tests/net/rnet_test_util.h"
#include "tests/scratch_dir.h"

namespace {

using rnet_test::loopback;

const uint8_t kTx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, uint16_t(x >> 16));
  put16(v, uint16_t(x));
}

struct Attr {
  uint16_t type;
  std::vector<uint8_t> value;
};

// An address attribute as a server writes it (XOR applied for 0x0020).
Attr addr_attr(uint16_t type, uint32_t addr, uint16_t port, uint8_t family = 1) {
  Attr a{type, {}};
  if (type == 0x0020) {
    port ^= 0x2112;
    addr ^= RNET_STUN_MAGIC_COOKIE;
  }
  a.value = {0, family};
  put16(a.value, port);
  put32(a.value, addr);
  return a;
}

std::vector<uint8_t> response(const std::vector<Attr>& attrs, const uint8_t* tx = kTx, uint16_t type = 0x0101) {
  std::vector<uint8_t> body;
  for (const Attr& a : attrs) {
    put16(body, a.type);
    put16(body, uint16_t(a.value.size()));
    body.insert(body.end(), a.value.begin(), a.value.end());
    while (body.size() % 4) body.push_back(0);
  }
  std::vector<uint8_t> m;
  put16(m, type);
  put16(m, uint16_t(body.size()));
  put32(m, RNET_STUN_MAGIC_COOKIE);
  m.insert(m.end(), tx, tx + 12);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

constexpr uint32_t kA = 0xC6336407u;  // 198.51.100.7
constexpr uint32_t kB = 0xCB007109u;  // 203.0.113.9

TEST(RnetStun, ParserTakesOnlyWellFormedAnswers) {
  const uint8_t other_tx[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  std::vector<uint8_t> length_past_end = response({addr_attr(0x0020, kA, 4000)});
  length_past_end[23] = 12;  // declared 12 bytes where 8 follow
  // A 5-byte attribute sent without its padding: 9 bytes of attributes.
  std::vector<uint8_t> odd_padding = response({Attr{0x8022, {'a', 'b', 'c', 'd', 'e'}}});
  odd_padding.resize(29);
  odd_padding[3] = 9;
  std::vector<uint8_t> length_not_received = response({addr_attr(0x0001, kA, 1)});
  length_not_received.push_back(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    uint32_t addr;
    uint16_t port;
  };
  const Case cases[] = {
      {"xor only", response({addr_attr(0x0020, kA, 4000)}), 0, kA, 4000},
      {"mapped only", response({addr_attr(0x0001, kB, 5000)}), 0, kB, 5000},
      {"mapped then xor", response({addr_attr(0x0001, kB, 5000), addr_attr(0x0020, kA, 4000)}), 0, kA, 4000},
      {"xor then mapped", response({addr_attr(0x0020, kA, 4000), addr_attr(0x0001, kB, 5000)}), 0, kA, 4000},
      {"unknown attribute skipped", response({Attr{0x8022, {'k', 'v', 'x'}}, addr_attr(0x0020, kA, 9)}), 0, kA, 9},
      {"later attribute replaces", response({addr_attr(0x0020, kB, 1), addr_attr(0x0020, kA, 2)}), 0, kA, 2},
      {"xor family 2 spoils all", response({addr_attr(0x0001, kB, 5000), addr_attr(0x0020, kA, 4000, 2)}), -1, 0, 0},
      {"address 0.x", response({addr_attr(0x0020, 0x00010203u, 4000)}), -1, 0, 0},
      {"address 224.x", response({addr_attr(0x0020, 0xE0000001u, 4000)}), -1, 0, 0},
      {"address 255.x", response({addr_attr(0x0001, 0xFFFFFFFFu, 4000)}), -1, 0, 0},
      {"port 0", response({addr_attr(0x0020, kA, 0)}), -1, 0, 0},
      {"no attributes", response({}), -1, 0, 0},
      {"other transaction", response({addr_attr(0x0020, kA, 4000)}, other_tx), 1, 0, 0},
      {"not a success response", response({addr_attr(0x0020, kA, 4000)}, kTx, 0x0111), -1, 0, 0},
      {"attribute length past the end", length_past_end, -1, 0, 0},
      {"padding past the end", odd_padding, -1, 0, 0},
      {"length differs from received", length_not_received, -1, 0, 0},
      {"short address attribute", response({Attr{0x0020, {0, 1, 0, 0}}}), -1, 0, 0},
      {"shorter than a header", std::vector<uint8_t>(19, 0), -1, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t addr = 0;
    uint16_t port = 0;
    // A copy of exactly the bytes, so that ASan sees any read past them.
    std::vector<uint8_t> exact(c.bytes);
    EXPECT_EQ(rnet_stun_parse_binding_response_ex(exact.data(), exact.size(), kTx, &addr, &port), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(addr, c.addr) << c.name;
      EXPECT_EQ(port, c.port) << c.name;
    }
  }
  std::vector<uint8_t> bad_cookie = response({addr_attr(0x0020, kA, 4000)});
  bad_cookie[4] ^= 1;
  EXPECT_EQ(rnet_stun_parse_binding_response(bad_cookie.data(), bad_cookie.size(), kTx, nullptr), -1);
}

// A scripted server on 127.0.0.1: records when requests arrive and answers
// each with what `reply` returns (nothing when it is empty), optionally from
// a second socket on another port.
struct ScriptedServer {
  RnetSocket sock = RNET_SOCKET_INVALID;
  RnetSocket other = RNET_SOCKET_INVALID;
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::vector<uint64_t> arrivals;
  std::thread th;
  std::function<std::vector<std::vector<uint8_t>>(const uint8_t* tx, bool* from_other)> reply;

  ScriptedServer() {
    sock = rnet_os_socket_create_dgram();
    other = rnet_os_socket_create_dgram();
    RnetSockaddrIn a = loopback(0);
    rnet_os_bind(sock, &a);
    rnet_os_bind(other, &a);
    rnet_os_set_nonblocking(sock);
    port = uint16_t(plat_net_local_port(PlatSocket(sock)));
  }
  void start() {
    th = std::thread([this] {
      // Once stopped, what is already queued is still read: a starved thread
      // must not lose the last request it was sent.
      for (;;) {
        const bool stopping = stop;
        if (rnet_os_poll_recv(sock, stopping ? 0 : 20) != 1) {
          if (stopping) break;
          continue;
        }
        uint8_t buf[2048];
        RnetSockaddrIn from;
        int n = rnet_os_recvfrom(sock, buf, sizeof buf, &from, nullptr);
        if (n != RNET_STUN_REQUEST_LEN) continue;
        arrivals.push_back(rnet_os_monotonic_ms());
        if (!reply) continue;
        bool from_other = false;
        for (const auto& m : reply(buf + 8, &from_other))
          rnet_os_sendto(from_other ? other : sock, m.data(), int(m.size()), &from);
      }
    });
  }
  ~ScriptedServer() {
    stop = true;
    if (th.joinable()) th.join();
    rnet_os_socket_destroy(&sock);
    rnet_os_socket_destroy(&other);
  }
  RnetExternalIpv4Config config(int budget) const {
    RnetExternalIpv4Config c;
    rnet_external_ipv4_config_init(&c);
    c.stun_host = "127.0.0.1";
    c.stun_port = port;
    c.timeout_ms = budget;
    return c;
  }
};

std::string bind_text() { return "127.0.0.1:" + std::to_string(rnet_test::RawPeer().port); }

TEST(RnetStun, SilentServerGetsRequestsOnTheDoublingSchedule) {
  struct Case {
    int budget;
    std::vector<uint64_t> at;  // earliest arrival offsets
  };
  const Case cases[] = {{750, {0, 250}}, {0, {0, 250}}, {1000, {0, 250, 750}}, {5000, {0, 250, 750}}};
  for (const Case& c : cases) {
    ScriptedServer srv;
    srv.start();
    RnetExternalIpv4Config cfg = srv.config(c.budget);
    char out[64] = "x";
    const uint64_t t0 = rnet_os_monotonic_ms();
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, bind_text().c_str(), out, sizeof out), RNET_STUN_TIMEOUT);
    const uint64_t took = rnet_os_monotonic_ms() - t0;
    srv.stop = true;
    srv.th.join();
    EXPECT_STREQ(out, "");
    ASSERT_EQ(srv.arrivals.size(), c.at.size()) << "budget " << c.budget;
    // Arrivals are when the server's thread woke to them: on a loaded
    // machine the first can be noted late, which shortens the gaps after it
    // by as much (a schedule that did not double would be 250 ms short).
    for (size_t i = 1; i < c.at.size(); ++i)
      EXPECT_GE(srv.arrivals[i] - srv.arrivals[0] + 30, c.at[i]) << "budget " << c.budget << " request " << i;
    // The budget is clamped to 1000 ms: a 5000 ms budget does not wait 5 s.
    EXPECT_GE(took + 5, c.at.size() == 3 ? 1000u : 750u);
    EXPECT_LT(took, 4000u) << "budget " << c.budget;
  }
}

TEST(RnetStun, ForeignAnswersAreIgnoredAndMalformedOnesNoted) {
  const uint8_t other_tx[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  {
    // The right answer from another port, and an older transaction's answer:
    // neither ends the wait nor counts as malformed.
    ScriptedServer srv;
    srv.reply = [&](const uint8_t* tx, bool* from_other) {
      static int turn = 0;
      *from_other = (turn++ % 2) == 0;
      return std::vector<std::vector<uint8_t>>{*from_other ? response({addr_attr(0x0020, kA, 4000)}, tx)
                                                           : response({addr_attr(0x0020, kA, 4000)}, other_tx)};
    };
    srv.start();
    RnetExternalIpv4Config cfg = srv.config(750);
    char out[64];
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, bind_text().c_str(), out, sizeof out), RNET_STUN_TIMEOUT);
  }
  {
    ScriptedServer srv;
    srv.reply = [&](const uint8_t* tx, bool*) {
      return std::vector<std::vector<uint8_t>>{response({addr_attr(0x0020, 0xE0000001u, 4000)}, tx)};
    };
    srv.start();
    RnetExternalIpv4Config cfg = srv.config(750);
    char out[64];
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, bind_text().c_str(), out, sizeof out), RNET_STUN_MALFORMED);
  }
  {
    // A malformed answer first does not end the discovery: the good one that
    // follows wins.
    ScriptedServer srv;
    srv.reply = [&](const uint8_t* tx, bool*) {
      return std::vector<std::vector<uint8_t>>{response({}, tx), response({addr_attr(0x0001, kB, 6000)}, tx)};
    };
    srv.start();
    RnetExternalIpv4Config cfg = srv.config(750);
    char out[64];
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, bind_text().c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "203.0.113.9:6000");
    char small[8];
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, bind_text().c_str(), small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    char quad[16];
    EXPECT_EQ(rnet_external_ipv4_discover(&cfg, quad, sizeof quad), 0);
    EXPECT_STREQ(quad, "203.0.113.9");
  }
}

TEST(RnetStun, RefusesBeforeSending) {
  ScriptedServer srv;
  srv.start();
  RnetExternalIpv4Config cfg = srv.config(750);
  char out[64];
  EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, "127.0.0.1:0", out, sizeof out), RNET_STUN_BAD_BIND);
  EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, "127.0.0.1", out, sizeof out), RNET_STUN_BAD_BIND);
  EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, "", out, sizeof out), -1);
  EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, nullptr, out, sizeof out), -1);

  // No server configured and none given: nothing to ask.
  ASSERT_EQ(rnet_stun_set_default_server(""), 0);
  RnetExternalIpv4Config none;
  rnet_external_ipv4_config_init(&none);
  EXPECT_EQ(rnet_external_udp_endpoint_discover(&none, bind_text().c_str(), out, sizeof out), RNET_STUN_NO_RESOLVE);
  EXPECT_EQ(rnet_external_udp_endpoint_discover(nullptr, bind_text().c_str(), out, sizeof out), RNET_STUN_NO_RESOLVE);
  EXPECT_STREQ(rnet_stun_code_text(RNET_STUN_NO_RESOLVE, &none), "no STUN server is set");
  srv.stop = true;
  srv.th.join();
  EXPECT_TRUE(srv.arrivals.empty());

  // The configured default: "host" takes the usual port, "host:port" its own.
  struct Case {
    const char* text;
    int result;
    const char* server;
  };
  const Case cases[] = {{"stun.example.test", 0, "stun.example.test:19302"},
                        {"10.1.2.3:3478", 0, "10.1.2.3:3478"},
                        {"10.1.2.3:0", -1, ""},
                        {"10.1.2.3:x", -1, ""},
                        {"", 0, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(rnet_stun_set_default_server(c.text), c.result) << c.text;
    EXPECT_STREQ(rnet_stun_default_server(), c.server) << c.text;
  }
}

// Debian's coturn in STUN-only mode on a free loopback port.
struct Coturn {
  pid_t pid = -1;
  uint16_t port = 0;
  ScratchDir dir;
  Coturn() {
    port = rnet_test::RawPeer().port;
    const std::string db = (dir.root() / "turndb").string();
    const std::string pidf = (dir.root() / "turn.pid").string();
    const std::string log = (dir.root() / "turn.log").string();
    const std::string portarg = std::to_string(port);
    pid = fork();
    if (pid == 0) {
      // Its start-up chatter (protocols this machine lacks) is not ours.
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execlp("turnserver", "turnserver", "-n", "--stun-only", "--listening-ip=127.0.0.1",
             ("--listening-port=" + portarg).c_str(), "--no-cli", "--no-tls", "--no-dtls", "--no-stdout-log",
             ("--log-file=" + log).c_str(), ("--pidfile=" + pidf).c_str(), ("--db=" + db).c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  ~Coturn() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(RnetStun, CoturnReportsTheBoundEndpoint) {
  Coturn turn;
  ASSERT_GT(turn.pid, 0);
  RnetExternalIpv4Config cfg;
  rnet_external_ipv4_config_init(&cfg);
  cfg.stun_host = "127.0.0.1";
  cfg.stun_port = turn.port;
  cfg.timeout_ms = 1000;
  const std::string bind = bind_text();
  char out[64] = "";
  int r = -4;
  // The server needs a moment to listen: a bounded number of discoveries.
  for (int i = 0; i < 10 && r != 0; ++i) {
    r = rnet_external_udp_endpoint_discover(&cfg, bind.c_str(), out, sizeof out);
    int status = 0;
    ASSERT_EQ(waitpid(turn.pid, &status, WNOHANG), 0) << "turnserver exited (is coturn installed?)";
  }
  ASSERT_EQ(r, 0) << rnet_stun_code_text(r, &cfg);
  EXPECT_EQ(std::string(out), bind);
}

}  // namespace
