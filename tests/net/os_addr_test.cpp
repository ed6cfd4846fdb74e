// rnet_os texts and addresses, the local-address ranking, free ports (in a
// network namespace of the test's own, where no other program holds a
// port) and endpoint port rewriting.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_os.h"
#include "tests/net/netns.h"

namespace {

TEST(RnetOs, ParsesHostPortTexts) {
  struct Case {
    const char* text;
    size_t cap;
    int result;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"192.168.1.5:7777", 64, 0, "192.168.1.5", 7777},
      {":7777", 64, 0, "0.0.0.0", 7777},
      {"host.example:0", 64, 0, "host.example", 0},
      {"a:b:65535", 64, 0, "a:b", 65535},
      {"10.0.0.1:", 64, -1, nullptr, 0},
      {"10.0.0.1:77a7", 64, -1, nullptr, 0},
      {"10.0.0.1:65536", 64, -1, nullptr, 0},
      {"10.0.0.1:-1", 64, -1, nullptr, 0},
      {"no-colon", 64, -1, nullptr, 0},
      {"abcdefgh:1", 8, -1, nullptr, 0},  // host part as long as the buffer
      {"abcdefg:1", 8, 0, "abcdefg", 1},
  };
  for (const Case& c : cases) {
    // The outputs start with values no good row expects, so a call that returns 0 without writing
    // them is caught. After a refusal they are not compared, so nothing here fixes what a failed
    // parse leaves behind.
    char host[64] = "untouched";
    uint16_t port = 1234;
    EXPECT_EQ(rnet_os_parse_hostport(c.text, host, c.cap, &port), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_STREQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  uint16_t port = 0;
  // A caller that wants only the port may pass no host buffer, but the port pointer is required.
  EXPECT_EQ(rnet_os_parse_hostport("x:9", nullptr, 0, &port), 0);
  EXPECT_EQ(port, 9);
  EXPECT_EQ(rnet_os_parse_hostport("x:9", nullptr, 0, nullptr), -1);
}

TEST(RnetOs, ResolvesWithoutLookupWhereItCan) {
  RnetSockaddrIn a;
  for (const char* any : {"", "0.0.0.0"}) {
    ASSERT_EQ(rnet_os_resolve_sockaddr(any, 7777, &a), 0);
    EXPECT_EQ(a.family, PLAT_AF_INET);
    EXPECT_EQ(a.addr, 0u);
    // The socket address keeps its port and address in network byte order, so both go through the
    // order helpers before being compared with plain numbers.
    EXPECT_EQ(rnet_os_order16(a.port), 7777);
  }
  ASSERT_EQ(rnet_os_resolve_sockaddr(nullptr, 1, &a), 0);
  EXPECT_EQ(a.addr, 0u);
  ASSERT_EQ(rnet_os_resolve_sockaddr("192.168.1.5", 80, &a), 0);
  EXPECT_EQ(rnet_os_order32(a.addr), 0xC0A80105u);
  // "localhost" comes from the hosts file: a lookup that needs no network.
  ASSERT_EQ(rnet_os_resolve_sockaddr("localhost", 5, &a), 0);
  // Only the first octet is compared, since a hosts file may map the name to another 127.x.x.x
  // address.
  EXPECT_EQ(rnet_os_order32(a.addr) >> 24, 127u);
  EXPECT_EQ(rnet_os_order16(a.port), 5);
  // The .invalid top-level domain is reserved and never resolves, so the failure does not depend
  // on the network.
  EXPECT_EQ(rnet_os_resolve_sockaddr("no-such-host.invalid", 5, &a), -1);
}

TEST(RnetOs, ClockSleepRandomAndStartup) {
  // Other code in this process may already have done the start-up, so the first answer can be 0 or
  // 1; after it, only 1 is right.
  const int first = rnet_os_startup();
  EXPECT_TRUE(first == 0 || first == 1);
  EXPECT_EQ(rnet_os_startup(), 1);
  const uint64_t t0 = rnet_os_monotonic_ms();
  rnet_os_sleep_micros(0);
  rnet_os_sleep_micros(3000);
  // Only the lower bound is checked, because a busy machine may sleep longer.
  EXPECT_GE(rnet_os_monotonic_ms() - t0, 3u);
  EXPECT_GT(rnet_os_wall_ms(), 1600000000000ull);  // after 2020
  uint8_t a[32] = {}, b[32] = {};
  EXPECT_EQ(rnet_os_random_bytes(a, sizeof a), 0);
  EXPECT_EQ(rnet_os_random_bytes(b, sizeof b), 0);
  EXPECT_NE(0, std::memcmp(a, b, sizeof a));
  EXPECT_EQ(rnet_os_random_bytes(a, 0), 0);
  EXPECT_EQ(rnet_os_random_bytes(nullptr, 4), -1);
  RnetSocket s = rnet_os_socket_create_dgram();
  ASSERT_TRUE(rnet_os_socket_valid(s));
  // Nothing has been sent to this socket. A negative wait must come back with 0, not block without
  // end as a negative time-out does in poll().
  EXPECT_EQ(rnet_os_poll_recv(s, -5), 0);
  uint8_t buf[4];
  int would_block = 0;
  // This has to come before the receive: on a blocking socket with nothing queued, recvfrom would
  // hang the test. would_block then tells an empty queue from a real error, as both return -1.
  ASSERT_EQ(rnet_os_set_nonblocking(s), 0);
  EXPECT_EQ(rnet_os_recvfrom(s, buf, sizeof buf, nullptr, &would_block), -1);
  EXPECT_EQ(would_block, 1);
  rnet_os_socket_destroy(&s);
  EXPECT_EQ(s, RNET_SOCKET_INVALID);
  // The first destroy reset the handle to RNET_SOCKET_INVALID, so a second one, like a null
  // pointer, has to be accepted quietly.
  rnet_os_socket_destroy(&s);
  rnet_os_socket_destroy(nullptr);
  EXPECT_EQ(rnet_os_poll_recv(RNET_SOCKET_INVALID, 0), -1);
}

RnetIpv4Entry entry(uint32_t addr, const char* adapter) {
  RnetIpv4Entry e = {};
  e.addr = addr;
  std::snprintf(e.adapter, sizeof e.adapter, "%s", adapter);
  return e;
}

// The first octet goes in the high byte, so ip(192, 168, 1, 10) is 0xC0A8010A. Unsigned parameters
// keep the shift by 24 defined for octets of 128 and up.
constexpr uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// Keep cap at 16 or less, the size of the output table. The result n counts all distinct addresses
// and may exceed cap, so the loop stops at whichever is smaller.
std::vector<std::string> ranked(const std::vector<RnetIpv4Entry>& in, uint32_t preferred, int cap = 16,
                                int* total = nullptr) {
  std::vector<RnetIpv4Candidate> out(16);
  int n = rnet_ipv4_normalize_candidates(in.data(), in.size(), preferred, out.data(), cap);
  if (total) *total = n;
  std::vector<std::string> r;
  for (int i = 0; i < n && i < cap; ++i) r.push_back(std::string(out[i].address) + " " + out[i].adapter);
  return r;
}

TEST(RnetAddr, RanksCandidates) {
  const std::vector<RnetIpv4Entry> home = {entry(ip(10, 0, 0, 5), "eth1"), entry(ip(169, 254, 3, 3), "eth2"),
                                           entry(ip(192, 168, 1, 10), "eth0")};
  using V = std::vector<std::string>;
  EXPECT_EQ(ranked(home, ip(192, 168, 1, 10)), (V{"192.168.1.10 eth0", "10.0.0.5 eth1", "169.254.3.3 eth2"}));
  EXPECT_EQ(ranked(home, 0), (V{"10.0.0.5 eth1", "192.168.1.10 eth0", "169.254.3.3 eth2"}));

  // Every class in its place; non-candidates dropped; one row per address,
  // named after the adapter that sorts first; an empty name replaced.
  const std::vector<RnetIpv4Entry> mixed = {
      entry(ip(127, 0, 0, 1), "lo"),        entry(ip(203, 0, 113, 7), "wan"),  entry(ip(100, 64, 1, 1), "cgn"),
      entry(ip(169, 254, 9, 9), "ll"),      entry(ip(172, 20, 0, 1), "vpn-b"), entry(ip(172, 20, 0, 1), "vpn-a"),
      entry(ip(0, 1, 2, 3), "zero"),        entry(ip(224, 0, 0, 1), "mcast"),  entry(ip(255, 255, 255, 255), "bcast"),
      entry(ip(172, 32, 0, 1), ""),
  };
  int total = 0;
  EXPECT_EQ(ranked(mixed, 0, 16, &total),
            (V{"172.20.0.1 vpn-a", "100.64.1.1 cgn", "172.32.0.1 Unnamed interface", "203.0.113.7 wan",
               "169.254.9.9 ll", "127.0.0.1 lo"}));
  EXPECT_EQ(total, 6);
  // The count covers every distinct address even when fewer rows fit.
  EXPECT_EQ(ranked(mixed, 0, 2, &total), (V{"172.20.0.1 vpn-a", "100.64.1.1 cgn"}));
  EXPECT_EQ(total, 6);
  EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 3, 0, nullptr, 0), -1);
  // The list really has three entries, so this count must be refused before any entry is read.
  EXPECT_EQ(rnet_ipv4_normalize_candidates(home.data(), size_t(1) << 31, 0, nullptr, 0), -1);
}

TEST(RnetAddr, EnumeratesThisMachine) {
  // The lobby asks with 8 and 16 rows; loopback is up everywhere and ranks
  // last.
  RnetIpv4Candidate rows[16];
  const int n = rnet_ipv4_enumerate(rows, 16);
  ASSERT_GE(n, 1);
  bool loopback = false;
  for (int i = 0; i < n && i < 16; ++i) loopback |= std::string(rows[i].address).rfind("127.", 0) == 0;
  EXPECT_TRUE(loopback);
  // With more than 16 addresses, rows[n - 1] would lie outside the table.
  if (n <= 16) {
    EXPECT_EQ(std::string(rows[n - 1].address).rfind("127.", 0), 0u);
  }
  RnetIpv4Candidate eight[8];
  EXPECT_EQ(rnet_ipv4_enumerate(eight, 8), n);
  EXPECT_EQ(rnet_ipv4_enumerate(nullptr, 0), n);
  EXPECT_EQ(rnet_ipv4_enumerate(nullptr, 4), -1);
}

// Holds every port of [from, to] but `free_port` (0 for none).
struct Holder {
  // These sockets keep their ports taken until the Holder goes out of scope, so the blocks in
  // free_port_cases decide which ports are busy for each check.
  std::vector<RnetSocket> held;
  Holder(int from, int to, int free_port) {
    for (int p = from; p <= to; ++p) {
      if (p == free_port) continue;
      RnetSocket s = rnet_os_socket_create_dgram();
      RnetSockaddrIn a;
      rnet_os_resolve_sockaddr(nullptr, uint16_t(p), &a);
      if (rnet_os_bind(s, &a) == 0) held.push_back(s);
    }
  }
  ~Holder() {
    for (RnetSocket& s : held) rnet_os_socket_destroy(&s);
  }
};

// Returns 0 or 1 rather than using test macros, which keeps its result distinct from the 77 that
// FindsFreePorts reads as no namespace.
int free_port_cases() {
  int failures = 0;
  auto check = [&](bool ok) { failures += ok ? 0 : 1; };
  check(rnet_udp_find_free_port(0, 0) == 7777);
  check(rnet_udp_port_available(7777) == 1);
  check(rnet_udp_port_available(0) == 0 && rnet_udp_port_available(65536) == 0);
  {
    // With 7777..7807 held the default search ends at its 32nd port; with
    // 7808 held too it finds nothing.
    Holder h(7777, 7807, 0);
    check(rnet_udp_port_available(7777) == 0);
    check(rnet_udp_find_free_port(0, 0) == 7808);
    // Negative arguments select the same defaults as zeros: start at 7777 and try 32 ports, 7777
    // to 7808.
    check(rnet_udp_find_free_port(-3, -1) == 7808);
    Holder h2(7808, 7808, 0);
    check(rnet_udp_find_free_port(0, 0) == -1);
    // One more port than the default reaches 7777 + 32 = 7809, the first one not held.
    check(rnet_udp_find_free_port(7777, 33) == 7809);
  }
  {
    // The search never passes 65535.
    Holder h(65530, 65535, 0);
    check(rnet_udp_find_free_port(65530, 32) == -1);
  }
  {
    Holder h(65530, 65535, 65535);
    // Port 65535 itself is still tried. The Holder of the block before must be gone by now, or
    // this port would be taken too.
    check(rnet_udp_find_free_port(65530, 32) == 65535);
  }
  return failures == 0 ? 0 : 1;
}

TEST(RnetAddr, FindsFreePorts) {
  const int r = rnet_test::in_private_netns(free_port_cases);
  ASSERT_NE(r, 77) << "no private network namespace could be made (unshare); this test needs one";
  EXPECT_EQ(r, 0);
}

// Whatever follows the colon is replaced, even if it is no number, and a missing host becomes
// 0.0.0.0. A refused call must leave the text as it was.
TEST(RnetAddr, RewritesEndpointPorts) {
  struct Case {
    const char* in;
    size_t cap;
    int port;
    int result;
    const char* out;
  };
  const Case cases[] = {
      {"10.0.0.2:7777", 64, 7790, 0, "10.0.0.2:7790"},
      {"10.0.0.2", 64, 7790, 0, "10.0.0.2:7790"},
      {"", 64, 7790, 0, "0.0.0.0:7790"},
      {":7777", 64, 7790, 0, "0.0.0.0:7790"},
      {"host:bad", 64, 7790, 0, "host:7790"},
      {"10.0.0.2:7777", 64, 0, -1, "10.0.0.2:7777"},
      {"10.0.0.2:7777", 64, 65536, -1, "10.0.0.2:7777"},
      {"10.0.0.2:7777", 3, 7790, -1, "10.0.0.2:7777"},
      {"10.0.0.2:7777", 13, 7790, -1, "10.0.0.2:7777"},  // 14 bytes needed
      {"10.0.0.2:7777", 14, 7790, 0, "10.0.0.2:7790"},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    // The buffer always has 64 bytes and only the stated cap shrinks, so the short-buffer rows can
    // be checked without a real overrun.
    EXPECT_EQ(rnet_endpoint_set_port(buf, c.cap, c.port), c.result) << c.in << " cap " << c.cap;
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // A host longer than 63 bytes is cut to 63.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s", std::string(80, 'h').c_str());
  ASSERT_EQ(rnet_endpoint_set_port(buf, sizeof buf, 1), 0);
  EXPECT_EQ(std::string(buf), std::string(63, 'h') + ":1");
  EXPECT_EQ(rnet_endpoint_set_port(nullptr, 64, 1), -1);
}

}  // namespace
