// The socket calls the lobby, the address echo and ICE go through: named TCP
// clients, waits, non-blocking reads and datagram peeks, all on loopback.
#include "platform/plat_net.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

PlatInetAddr loopback(int port) {
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  a.port = uint16_t((port >> 8 & 0xFF) | (port & 0xFF) << 8);
  EXPECT_TRUE(plat_inet_parse4("127.0.0.1", &a.addr));
  return a;
}

// Listens on a port the system picks. The port is read from s, so s must stay declared first.
// take() waits up to five seconds for a client, and the caller closes the socket it returns; the
// destructor closes only the listening one.
struct Listener {
  PlatSocket s = plat_tcp_listen_loopback(0, 4, nullptr, nullptr);
  int port = plat_net_local_port(s);
  ~Listener() { plat_net_close(s); }
  PlatSocket take() {
    EXPECT_EQ(plat_net_wait_readable(s, 5000), 1);
    return plat_net_accept(s, nullptr);
  }
};

bool never() { return false; }
bool always() { return true; }

TEST(PlatTcpConnectName, ConnectsByNameAndSaysWhyItDidNot) {
  Listener l;
  ASSERT_GE(l.s, 0);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    int why = -1;
    const PlatSocket c = plat_tcp_connect_name(host, l.port, 3000, never, &why);
    ASSERT_GE(c, 0);
    EXPECT_EQ(why, 0);
    const PlatSocket peer = l.take();
    ASSERT_GE(peer, 0);
    char buf[8];
    EXPECT_EQ(plat_net_recv(c, buf, sizeof buf), -EAGAIN) << "handed back non-blocking";
    char text[64];
    EXPECT_TRUE(plat_net_peer_text(c, text, sizeof text));
    EXPECT_STREQ(text, "127.0.0.1");
    plat_net_close(peer);
    plat_net_close(c);
  }
  // Nothing listens on this port, so connecting to it is refused. The cancelled case below uses
  // the live listener's port instead, so only the callback can make it fail.
  const int closed = plat_tcp_free_loopback_port();
  const struct {
    const char* host;
    int port;
    bool (*cancelled)();
    int why;
  } fails[] = {
      {nullptr, l.port, never, PLAT_NET_UNRESOLVED},
      {"", l.port, never, PLAT_NET_UNRESOLVED},
      {"127.0.0.1", closed, never, PLAT_NET_UNREACHED},
      {"127.0.0.1", l.port, always, PLAT_NET_UNREACHED},  // cancelled before the first address
  };
  for (const auto& f : fails) {
    SCOPED_TRACE(std::string(f.host ? f.host : "(null)") + ":" + std::to_string(f.port));
    int why = 0;
    EXPECT_EQ(plat_tcp_connect_name(f.host, f.port, 3000, f.cancelled, &why), PLAT_SOCKET_INVALID);
    EXPECT_EQ(why, f.why);
  }
}

// A timed connection blocks, its reads end at the time limit, and the
// socket's modes and waits switch as the lobby switches them.
TEST(PlatTcpConnectTimed, BlockingWithLimitsAndModesThatSwitch) {
  Listener l;
  int err = -1;
  const PlatSocket c = plat_tcp_connect_timed(loopback(l.port), 200, &err);
  ASSERT_GE(c, 0);
  EXPECT_EQ(err, 0);
  const PlatSocket peer = l.take();
  ASSERT_GE(peer, 0);
  char buf[8];
  // Nothing has been sent, so this read blocks until the 200 ms given to the connect call runs
  // out.
  EXPECT_EQ(plat_net_recv(c, buf, sizeof buf), -EAGAIN) << "the receive limit ends the wait";
  EXPECT_EQ(plat_net_recv_nowait(c, buf, sizeof buf), -EAGAIN);
  EXPECT_EQ(plat_net_poll(c, true, 0), 1) << "room to send";
  EXPECT_EQ(plat_net_poll(c, false, 0), 0) << "nothing to read";
  EXPECT_EQ(plat_net_set_nodelay(c), 0);
  EXPECT_EQ(plat_net_set_recv_timeout(c, 0), 0);  // no limit
  ASSERT_EQ(plat_net_send(peer, "hi", 2), 2);
  EXPECT_EQ(plat_net_poll(c, false, 5000), 1);
  EXPECT_EQ(plat_net_recv_nowait(c, buf, sizeof buf), 2);
  EXPECT_EQ(std::memcmp(buf, "hi", 2), 0);
  EXPECT_EQ(plat_net_set_nonblocking(c), 0);
  EXPECT_EQ(plat_net_recv(c, buf, sizeof buf), -EAGAIN);
  EXPECT_EQ(plat_net_set_blocking(c), 0);
  // The receive limit was lifted above, so the last read would wait forever if the peer were still
  // open and silent. Closing it first makes that read return 0.
  plat_net_close(peer);
  EXPECT_EQ(plat_net_recv(c, buf, sizeof buf), 0) << "blocking again: it waits for the end of the stream";
  plat_net_close(c);

  const int closed = plat_tcp_free_loopback_port();
  EXPECT_EQ(plat_tcp_connect_timed(loopback(closed), 200, &err), PLAT_SOCKET_INVALID);
  // The successful connect left 0 here, so the refusal must have been written by this call. It is
  // a positive errno value, unlike the negated codes the reads return.
  EXPECT_EQ(err, ECONNREFUSED);
}

// A peek leaves the datagram and names its sender; the read without
// waiting then takes it.
TEST(PlatUdpPeek, LeavesTheDatagramAndNamesItsSender) {
  const PlatSocket a = plat_udp_socket(nullptr), b = plat_udp_socket(nullptr);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The sender is bound too, so its port is known before it sends and can be compared with the one
  // the peek reports.
  ASSERT_EQ(plat_net_bind(a, loopback(0)), 0);
  ASSERT_EQ(plat_net_bind(b, loopback(0)), 0);
  const int a_port = plat_net_local_port(a);
  char buf[16];
  PlatInetAddr from = {};
  EXPECT_EQ(plat_udp_peekfrom(b, buf, sizeof buf, &from), -EAGAIN);
  ASSERT_EQ(plat_udp_sendto(a, "datagram", 8, loopback(plat_net_local_port(b))), 8);
  ASSERT_EQ(plat_net_wait_readable(b, 5000), 1);
  // The second round succeeds only if the first peek left the datagram queued. Refilling the
  // address with 0xAA keeps the first round's answer from passing for the second's.
  for (int i = 0; i < 2; ++i) {
    std::memset(&from, 0xAA, sizeof from);
    EXPECT_EQ(plat_udp_peekfrom(b, buf, 4, &from), 4) << "cut to the buffer";
    EXPECT_EQ(from.family, PLAT_AF_INET);
    EXPECT_EQ(from.port, loopback(a_port).port);
    EXPECT_EQ(from.addr, loopback(0).addr);
  }
  // All 8 bytes are still there although both peeks were cut to 4. The next read finds the queue
  // empty, so this one removed the datagram.
  EXPECT_EQ(plat_net_recv_nowait(b, buf, sizeof buf), 8);
  EXPECT_EQ(std::memcmp(buf, "datagram", 8), 0);
  EXPECT_EQ(plat_net_recv_nowait(b, buf, sizeof buf), -EAGAIN);
  plat_net_close(a);
  plat_net_close(b);
}

TEST(PlatInetLiteral, AddressesButNeverNames) {
  // localhost usually resolves, and some parsers take 1.2.3 as a short IPv4 form, yet neither
  // counts as a literal. Null is a valid argument and gives false.
  const struct {
    const char* text;
    bool literal;
  } cases[] = {{"127.0.0.1", true}, {"::1", true},   {"2001:db8::7", true}, {"localhost", false},
               {"1.2.3", false},    {"", false},     {nullptr, false},      {"lobby.example", false}};
  for (const auto& c : cases) EXPECT_EQ(plat_inet_is_literal(c.text), c.literal) << (c.text ? c.text : "(null)");
}

}  // namespace
