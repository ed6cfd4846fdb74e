// rnet_os over platform/ (see rnet_os.h). Socket words hold the platform's
// descriptors; the last error is the errno of this thread's last failure,
// kept here because a later successful call may overwrite errno.
#include "net/transport/rnet_os.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/plat_file.h"
#include "platform/plat_random.h"
#include "platform/plat_time.h"

namespace {

// Failures write this and successes leave it alone. A call refused for a bad argument returns -1
// without touching it, so after such a -1 it may still hold an older error.
thread_local int s_last_error = 0;

// Words above INT_MAX give -1 and are not cut to an int: 0x100000003 would otherwise become
// descriptor 3, which may belong to something else.
inline int fd_of(RnetSocket s) { return s == RNET_SOCKET_INVALID || s > 0x7FFFFFFFu ? -1 : int(s); }

// Keeps the error of a platform result (-errno) and answers 0 or -1.
inline int result(long r) {
  if (r >= 0) return 0;
  s_last_error = int(-r);
  return -1;
}

}  // namespace

int rnet_os_startup() {
  static std::once_flag once;
  int r = 1;
  // call_once runs the lambda for one caller only, which sees 0; the others keep the 1. Neither
  // value is a failure.
  std::call_once(once, [&] { r = 0; });
  return r;
}

int rnet_os_socket_valid(RnetSocket s) { return fd_of(s) >= 0 ? 1 : 0; }

RnetSocket rnet_os_socket_create_dgram() {
  rnet_os_startup();
  int err = 0;
  PlatSocket fd = plat_udp_socket(&err);
  if (fd < 0) {
    s_last_error = err;
    return RNET_SOCKET_INVALID;
  }
  return RnetSocket(fd);
}

void rnet_os_socket_destroy(RnetSocket* s) {
  // A repeated call on the same word does nothing, since the first stored the invalid value.
  // Copies of the word are not updated and would still name the closed descriptor, whose number
  // the system may hand out again.
  if (!s || !rnet_os_socket_valid(*s)) return;
  plat_net_close(fd_of(*s));
  *s = RNET_SOCKET_INVALID;
}

int rnet_os_setsockopt_reuseaddr(RnetSocket s, int flag) { return result(plat_net_set_reuseaddr(fd_of(s), flag != 0)); }
int rnet_os_setsockopt_broadcast(RnetSocket s, int flag) { return result(plat_net_set_broadcast(fd_of(s), flag != 0)); }
int rnet_os_setsockopt_recvbuf(RnetSocket s, int bytes) { return result(plat_net_set_recvbuf(fd_of(s), bytes)); }

int rnet_os_bind(RnetSocket s, const RnetSockaddrIn* addr) {
  if (!addr) return -1;
  return result(plat_net_bind(fd_of(s), *addr));
}

int rnet_os_set_nonblocking(RnetSocket s) { return result(plat_net_set_nonblocking(fd_of(s))); }

int rnet_os_recvfrom(RnetSocket s, void* buf, int cap, RnetSockaddrIn* from, int* would_block) {
  if (would_block) *would_block = 0;
  if (!buf || cap < 0) return -1;
  long r = plat_udp_recvfrom(fd_of(s), buf, size_t(cap), from);
  // Zero is a length here, not an error: UDP allows empty datagrams.
  if (r >= 0) return int(r);
  s_last_error = int(-r);
  // The last error is set in this case too, so test *would_block before treating -1 as a failure.
  if (would_block && r == -EAGAIN) *would_block = 1;
  return -1;
}

int rnet_os_sendto(RnetSocket s, const void* bytes, int len, const RnetSockaddrIn* to) {
  if (!bytes || len < 0 || !to) return -1;
  long r = plat_udp_sendto(fd_of(s), bytes, size_t(len), *to);
  if (r >= 0) return int(r);
  s_last_error = int(-r);
  return -1;
}

int rnet_os_poll_recv(RnetSocket s, int timeout_ms) {
  if (!rnet_os_socket_valid(s)) return -1;
  int r = plat_net_wait_readable(fd_of(s), timeout_ms < 0 ? 0 : timeout_ms);
  if (r < 0) {
    s_last_error = -r;
    return -1;
  }
  return r;
}

int rnet_os_udp_source_toward(const RnetSockaddrIn* to, uint32_t* addr) {
  if (!to || !addr) return -1;
  return result(plat_udp_source_toward(*to, addr));
}

RnetSocket rnet_os_tcp_connect_start(const RnetSockaddrIn* to) {
  if (!to) return RNET_SOCKET_INVALID;
  int err = 0;
  PlatSocket fd = plat_tcp_connect_start(*to, &err);
  if (fd < 0) {
    s_last_error = err;
    return RNET_SOCKET_INVALID;
  }
  return RnetSocket(fd);
}

int rnet_os_tcp_connect_poll(RnetSocket s) {
  if (!rnet_os_socket_valid(s)) return -1;
  int r = plat_tcp_connect_poll(fd_of(s));
  if (r < 0) {
    s_last_error = -r;
    return -1;
  }
  return r;
}

namespace {

// Sets *would_block but never clears it. Both callers clear it before their own argument checks,
// so a refused argument cannot leave an old 1 behind.
int stream_result(long r, int* would_block) {
  if (r >= 0) return int(r);
  s_last_error = int(-r);
  if (would_block && r == -EAGAIN) *would_block = 1;
  return -1;
}

}  // namespace

int rnet_os_tcp_send(RnetSocket s, const void* bytes, int len, int* would_block) {
  if (would_block) *would_block = 0;
  if (!bytes || len < 0 || !rnet_os_socket_valid(s)) return -1;
  return stream_result(plat_net_send(fd_of(s), bytes, size_t(len)), would_block);
}

int rnet_os_tcp_recv(RnetSocket s, void* buf, int cap, int* would_block) {
  if (would_block) *would_block = 0;
  if (!buf || cap < 0 || !rnet_os_socket_valid(s)) return -1;
  long r = plat_net_recv(fd_of(s), buf, size_t(cap));
  // POSIX lets the two codes differ, and stream_result tests only for EAGAIN.
  if (r == -EWOULDBLOCK) r = -EAGAIN;
  return stream_result(r, would_block);
}

int rnet_os_read_route_table(char* buf, size_t cap) {
  if (!buf || cap == 0) return -1;
  // A failed read below still leaves the caller an empty string.
  buf[0] = 0;
  void* data = nullptr;
  size_t len = 0;
  const int r = plat_file_read_all("/proc/net/route", &data, &len, 1u << 20, nullptr, 0);
  if (r != 0) {
    s_last_error = -r;
    return -1;
  }
  // One byte is kept for the NUL: with cap 16 and a 128-byte table, 15 bytes are copied and 15 is
  // returned. The check for cap 0 above keeps cap - 1 from wrapping.
  const size_t n = len < cap - 1 ? len : cap - 1;
  std::memcpy(buf, data, n);
  buf[n] = 0;
  plat_file_free(data);
  return int(n);
}

int rnet_os_last_error() { return s_last_error; }

uint64_t rnet_os_monotonic_ms() { return plat_mono_ms(); }
uint64_t rnet_os_wall_ms() { return plat_wall_ms(); }

void rnet_os_sleep_micros(uint32_t us) {
  // Widened before the multiplication: 5000000 us is 5000000000 ns, more than 32 bits hold.
  if (us) plat_sleep_ns(uint64_t(us) * 1000u);
}

int rnet_os_random_bytes(void* buf, size_t n) {
  if (!buf) return -1;
  return n == 0 || plat_random_bytes(buf, n) ? 0 : -1;
}

int rnet_os_parse_hostport(const char* text, char* host, size_t host_cap, uint16_t* port) {
  if (!text || !port) return -1;
  const char* colon = std::strrchr(text, ':');
  if (!colon) return -1;
  // Without a host buffer the host part is neither measured nor copied. With one, it is written
  // before the port is checked, so it may be filled although the call fails.
  if (host && host_cap > 0) {
    size_t n = size_t(colon - text);
    if (n >= host_cap) return -1;
    if (n == 0) {
      if (host_cap < sizeof "0.0.0.0") return -1;
      std::memcpy(host, "0.0.0.0", sizeof "0.0.0.0");
    } else {
      std::memcpy(host, text, n);
      host[n] = 0;
    }
  }
  const char* p = colon + 1;
  if (!*p) return -1;
  uint32_t v = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + uint32_t(*p - '0');
    // Checked after each digit, so v never passes 655359 and cannot wrap, however long the text
    // is.
    if (v > 65535) return -1;
  }
  *port = uint16_t(v);
  return 0;
}

int rnet_os_resolve_sockaddr(const char* host, uint16_t port, RnetSockaddrIn* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  out->family = PLAT_AF_INET;
  const uint16_t port_be = rnet_os_order16(port);
  out->port = port_be;
  if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) return 0;
  uint32_t a = 0;
  if (plat_inet_parse4(host, &a)) {
    out->addr = a;
    return 0;
  }
  rnet_os_startup();
  RnetSockaddrIn found;
  // On failure *out keeps the any-address and the port set above, so only the return value tells
  // that nothing was found.
  if (plat_net_lookup4(host, port, &found) != 0) return -1;
  *out = found;
  out->port = port_be;
  return 0;
}
