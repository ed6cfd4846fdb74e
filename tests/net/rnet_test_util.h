// Helpers of the netplay tests: a raw loopback socket that plays a peer
// (sends encoded datagrams, reads and decodes what it is sent), an
// environment variable set for one scope, and a scripted clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/transport/rnet_os.h"
#include "net/transport/rnet_proto.h"

namespace rnet_test {

constexpr uint32_t kSid = 0x5E551011u;

struct Clock {
  uint64_t now = 5000;
};
inline uint64_t clock_read(void* user) { return static_cast<Clock*>(user)->now; }

inline RnetSockaddrIn loopback(uint16_t port) {
  RnetSockaddrIn a;
  rnet_os_resolve_sockaddr("127.0.0.1", port, &a);
  return a;
}

// A bound, non-blocking UDP socket on 127.0.0.1 standing in for a peer or
// a hostile sender.
struct RawPeer {
  RnetSocket sock = RNET_SOCKET_INVALID;
  uint16_t port = 0;
  RawPeer() {
    sock = rnet_os_socket_create_dgram();
    RnetSockaddrIn a = loopback(0);
    rnet_os_setsockopt_recvbuf(sock, 1 << 20);
    EXPECT_EQ(rnet_os_bind(sock, &a), 0);
    rnet_os_set_nonblocking(sock);
    port = uint16_t(plat_net_local_port(PlatSocket(sock)));
  }
  ~RawPeer() { rnet_os_socket_destroy(&sock); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  void send_to(uint16_t to, const uint8_t* bytes, int n) const {
    RnetSockaddrIn a = loopback(to);
    ASSERT_EQ(rnet_os_sendto(sock, bytes, n, &a), n);
  }
  // Every datagram waiting, decoded with the runtime's magic (refused ones
  // come back with type 0).
  std::vector<RnetDecoded> drain() const {
    std::vector<RnetDecoded> out;
    uint8_t buf[RNET_DATAGRAM_MAX];
    for (;;) {
      int n = rnet_os_recvfrom(sock, buf, sizeof buf, nullptr, nullptr);
      if (n < 0) break;
      out.emplace_back();
      rnet_proto_decode(buf, n, RNET_MAGIC, &out.back());
    }
    return out;
  }
  int pending() const {
    int n = 0;
    uint8_t buf[RNET_DATAGRAM_MAX];
    while (rnet_os_recvfrom(sock, buf, sizeof buf, nullptr, nullptr) >= 0) ++n;
    return n;
  }
};

inline std::vector<RnetDecoded> of_type(const std::vector<RnetDecoded>& all, uint16_t type) {
  std::vector<RnetDecoded> out;
  for (const RnetDecoded& d : all)
    if (d.type == type) out.push_back(d);
  return out;
}

struct ScopedEnv {
  std::string name;
  ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~ScopedEnv() { unsetenv(name.c_str()); }
};

}  // namespace rnet_test
