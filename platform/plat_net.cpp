// Loopback TCP and IPv4 UDP over POSIX sockets (see plat_net.h). The TCP
// services bind 127.0.0.1 and nothing else, so no other host can reach them;
// the UDP sockets bind where netplay asks.
#include "platform/plat_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

// Wraps POSIX sockets so that a failure's errno leaves as a negative return value or through an
// err pointer. IPv4 addresses travel as PlatInetAddr, copied bytewise to and from sockaddr_in,
// with port and address in network order. A TCP client can block in connect_ipv4, start with
// plat_tcp_connect_start and ask plat_tcp_connect_poll until it settles, or give a name to
// plat_tcp_connect_name, which waits in cancellable slices. The paths that create TCP sockets call
// ignore_sigpipe first, which changes the signal's handling for the whole process.
static_assert(sizeof(PlatInetAddr) == sizeof(sockaddr_in), "PlatInetAddr mirrors sockaddr_in");
// to_sys and the receive calls memcpy between the two types, so a field at another offset would
// silently yield wrong ports or addresses.
static_assert(offsetof(PlatInetAddr, port) == offsetof(sockaddr_in, sin_port), "port offset");
static_assert(offsetof(PlatInetAddr, addr) == offsetof(sockaddr_in, sin_addr), "address offset");
static_assert(PLAT_AF_INET == AF_INET, "family value");

namespace {

// A peer that goes away while we write must cost us an EPIPE, not the
// process: MSG_NOSIGNAL covers our sends, ignoring the signal covers any
// library that writes to a socket without it.
void ignore_sigpipe() {
  // Any thread may open the first socket; call_once makes the others wait until the handler is in
  // place.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  });
}

sockaddr_in loopback(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Declared ahead because plat_tcp_connect_loopback uses it before its definition further down.
PlatSocket connect_ipv4(const sockaddr_in& a, int io_ms, int* err);

}  // namespace

// Port 0 lets the kernel pick a free port, which plat_net_local_port then reads back. On failure
// *step names the stage that failed, on success it is an empty string. The listener is
// non-blocking, so an accept with no connection waiting returns at once.
PlatSocket plat_tcp_listen_loopback(int port, int backlog, int* err, const char** step) {
  int e = 0;
  const char* where = "socket";
  ignore_sigpipe();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    e = errno;
  } else {
    int one = 1;
    sockaddr_in a = loopback(port);
    where = "bind";
    // SO_REUSEADDR lets a restarted service bind again while connections of its previous run
    // linger in TIME_WAIT. A failure to set it is reported under the step "bind".
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      e = errno;
    } else {
      where = "listen";
      int fl = fcntl(fd, F_GETFL);
      if (listen(fd, backlog) != 0 || fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) e = errno;
    }
    // The reason already sits in e, since close may overwrite errno.
    if (e) close(fd);
  }
  if (err) *err = e;
  if (step) *step = e ? where : "";
  return e ? PLAT_SOCKET_INVALID : fd;
}

// 0 stands for failure: a bound IPv4 socket has a non-zero port.
int plat_net_local_port(PlatSocket s) {
  sockaddr_in a = {};
  socklen_t n = sizeof a;
  if (s < 0 || getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET) return 0;
  return ntohs(a.sin_port);
}

// A negative timeout is treated as 0, so this call cannot wait forever, unlike plat_net_poll. An
// interrupted wait returns 0 early, as if nothing had arrived; a caller that needs the full time
// has to call again.
int plat_net_wait_readable(PlatSocket s, int timeout_ms) {
  pollfd p = {s, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (r < 0) return errno == EINTR ? 0 : -errno;
  return r > 0 ? 1 : 0;
}

// Fills ready[0..n) even when poll fails, then with false throughout. With n of 0 or less there is
// nothing to watch and the call merely sleeps for the timeout.
int plat_net_wait_any_readable(const PlatSocket* s, bool* ready, int n, int timeout_ms) {
  std::vector<pollfd> p(size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) p[size_t(i)] = {s[i], POLLIN, 0};
  int r = poll(p.data(), nfds_t(p.size()), timeout_ms < 0 ? 0 : timeout_ms);
  // Hang-up and error count as ready because a receive then returns at once, with the end of the
  // stream or the error.
  for (int i = 0; i < n; ++i) ready[i] = r > 0 && (p[size_t(i)].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (r < 0) return errno == EINTR ? 0 : -errno;
  return r;
}

PlatSocket plat_net_accept(PlatSocket listener, int* err) { return plat_net_accept_from(listener, err, nullptr); }

// *peer_addr is in network order, and 0 when the accept failed or the peer is not IPv4.
PlatSocket plat_net_accept_from(PlatSocket listener, int* err, uint32_t* peer_addr) {
  // accept4 hands the connection over blocking (the flags of the listener
  // are not inherited) and close-on-exec in one step.
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
  if (err) *err = fd < 0 ? errno : 0;
  if (peer_addr)
    *peer_addr = fd >= 0 && from.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr : 0;
  return fd < 0 ? PLAT_SOCKET_INVALID : fd;
}

// 0 means the peer ended its stream (or n was 0). A receive timeout set on the socket surfaces as
// a negative errno; only an interrupted call is retried.
long plat_net_recv(PlatSocket s, void* buf, size_t n) {
  for (;;) {
    ssize_t r = recv(s, buf, n, 0);
    if (r >= 0) return long(r);
    if (errno != EINTR) return -errno;
  }
}

// The bytes stay queued for the next plat_net_recv. MSG_DONTWAIT affects this call alone, so a
// blocking socket remains blocking; -EAGAIN says nothing is there yet, 0 that the stream has
// ended.
long plat_net_peek(PlatSocket s, void* buf, size_t n) {
  for (;;) {
    ssize_t r = recv(s, buf, n, MSG_PEEK | MSG_DONTWAIT);
    if (r >= 0) return long(r);
    if (errno != EINTR) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

// May accept fewer than n bytes; the caller has to send the rest from buf plus the returned count.
// -EAGAIN means a non-blocking socket is full or the send timeout ran out.
long plat_net_send(PlatSocket s, const void* buf, size_t n) {
  for (;;) {
    ssize_t r = send(s, buf, n, MSG_NOSIGNAL);
    if (r >= 0) return long(r);
    if (errno != EINTR) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

int plat_net_set_send_timeout(PlatSocket s, int ms) {
  // 1500 ms becomes 1 s and 500000 µs. 0 ms means no timeout at all.
  timeval tv = {ms / 1000, (ms % 1000) * 1000};
  return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : -errno;
}

// Half-closes: the peer reads end of stream but can still send its answer here. The descriptor
// stays open until plat_net_close.
void plat_net_shutdown_write(PlatSocket s) {
  if (s >= 0) shutdown(s, SHUT_WR);
}

void plat_net_close(PlatSocket s) {
  if (s >= 0) close(s);
}

// Binds to port 0, notes the kernel's choice and lets it go again. The number is not reserved
// afterwards, so the caller must still handle a bind that fails.
int plat_tcp_free_loopback_port() {
  PlatSocket s = plat_tcp_listen_loopback(0, 1, nullptr, nullptr);
  int port = plat_net_local_port(s);
  plat_net_close(s);
  return port;
}

// An io_ms of 0 leaves sends and receives without a timeout.
PlatSocket plat_tcp_connect_loopback(int port, int* err) { return connect_ipv4(loopback(port), 0, err); }

// ---- IPv4 UDP ---------------------------------------------------------------

namespace {

int setopt_int(PlatSocket s, int level, int name, int value) {
  return setsockopt(s, level, name, &value, sizeof value) == 0 ? 0 : -errno;
}

sockaddr_in to_sys(const PlatInetAddr& a) {
  sockaddr_in out;
  std::memcpy(&out, &a, sizeof out);
  return out;
}

}  // namespace

PlatSocket plat_udp_socket(int* err) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (err) *err = fd < 0 ? errno : 0;
  return fd < 0 ? PLAT_SOCKET_INVALID : fd;
}

int plat_net_set_reuseaddr(PlatSocket s, bool on) { return setopt_int(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int plat_net_set_broadcast(PlatSocket s, bool on) { return setopt_int(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
int plat_net_set_recvbuf(PlatSocket s, int bytes) { return setopt_int(s, SOL_SOCKET, SO_RCVBUF, bytes); }

// F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
int plat_net_set_nonblocking(PlatSocket s) {
  int fl = fcntl(s, F_GETFL);
  if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) return -errno;
  return 0;
}

int plat_net_bind(PlatSocket s, const PlatInetAddr& addr) {
  sockaddr_in a = to_sys(addr);
  return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : -errno;
}

// Returns one datagram per call. One longer than n is cut and its remainder lost, and 0 is an
// empty datagram, not an end of stream.
long plat_udp_recvfrom(PlatSocket s, void* buf, size_t n, PlatInetAddr* from) {
  for (;;) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    ssize_t r = recvfrom(s, buf, n, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (r >= 0) {
      if (from) {
        // A sender that is not IPv4 is handed back as all zeros rather than as misread bytes.
        if (a.sin_family != AF_INET) std::memset(&a, 0, sizeof a);
        std::memcpy(from, &a, sizeof *from);
      }
      return long(r);
    }
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

long plat_udp_sendto(PlatSocket s, const void* buf, size_t n, const PlatInetAddr& to) {
  sockaddr_in a = to_sys(to);
  for (;;) {
    ssize_t r = sendto(s, buf, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r >= 0) return long(r);
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

// inet_pton takes only the full four-part form, so "127.1" is refused. *addr is in network order
// and untouched on failure; a null addr just checks the text.
bool plat_inet_parse4(const char* text, uint32_t* addr) {
  in_addr a;
  if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
  if (addr) *addr = a.s_addr;
  return true;
}

// Blocks while the resolver works, then takes the first IPv4 result. On -1 *out is left as it was.
int plat_net_lookup4(const char* host, uint16_t port, PlatInetAddr* out) {
  if (!host || !out) return -1;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  char service[8];
  std::snprintf(service, sizeof service, "%u", unsigned(port));
  addrinfo* res = nullptr;
  if (getaddrinfo(host, service, &hints, &res) != 0) return -1;
  int rc = -1;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(out, ai->ai_addr, sizeof *out);
      rc = 0;
      break;
    }
  }
  freeaddrinfo(res);
  return rc;
}

// Returns how many addresses exist, not how many were stored: with cap 2 and three addresses it
// fills two and returns 3, so a null out serves to size the array. An interface with several IPv4
// addresses appears once for each. Addresses here are in host order.
int plat_net_interfaces4(PlatInterfaceAddr4* out, int cap) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -errno;
  int n = 0;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // getifaddrs lists interfaces without an address too, with a null ifa_addr.
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !(ifa->ifa_flags & IFF_UP)) continue;
    if (out && n < cap) {
      sockaddr_in a;
      std::memcpy(&a, ifa->ifa_addr, sizeof a);
      out[n].addr = ntohl(a.sin_addr.s_addr);
      std::snprintf(out[n].name, sizeof out[n].name, "%s", ifa->ifa_name ? ifa->ifa_name : "");
    }
    ++n;
  }
  freeifaddrs(list);
  return n;
}

// Connecting a UDP socket sends nothing; it makes the kernel choose a route and with it the local
// address, which getsockname reads. *addr is in network order.
int plat_udp_source_toward(const PlatInetAddr& to, uint32_t* addr) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return -errno;
  sockaddr_in a = to_sys(to);
  int rc = 0;
  sockaddr_in me = {};
  socklen_t len = sizeof me;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) {
    rc = -errno;
  } else if (me.sin_family != AF_INET || me.sin_addr.s_addr == 0) {
    rc = -ENETUNREACH;
  } else if (addr) {
    *addr = me.sin_addr.s_addr;
  }
  close(fd);
  return rc;
}

int plat_net_default_route4(uint32_t* addr) {
  // Any routable public address serves: a UDP connect only picks the route.
  PlatInetAddr to = {};
  to.family = PLAT_AF_INET;
  to.port = htons(53);
  to.addr = htonl(0x08080808u);
  uint32_t a = 0;
  int rc = plat_udp_source_toward(to, &a);
  // Converted to host order, matching plat_net_interfaces4 and not plat_udp_source_toward.
  if (rc == 0 && addr) *addr = ntohl(a);
  return rc;
}

namespace {

// A connect's last step: the socket when it connected (or started to), else
// closed, with errno handed back as the reason.
PlatSocket connect_end(int fd, bool ok, int* err) {
  if (ok) {
    if (err) *err = 0;
    return fd;
  }
  const int e = errno;
  if (fd >= 0) close(fd);
  if (err) *err = e;
  return PLAT_SOCKET_INVALID;
}

}  // namespace

PlatSocket plat_tcp_connect_start(const PlatInetAddr& to, int* err) {
  ignore_sigpipe();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) {
    sockaddr_in a = to_sys(to);
    // EINPROGRESS means the handshake is under way, so the caller gets the socket with *err 0 and
    // must learn the outcome from plat_tcp_connect_poll.
    const bool started = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS;
    return connect_end(fd, started, err);
  }
  return connect_end(fd, false, err);
}

// Never waits: 0 while the connect is pending, 1 once connected, otherwise a negative errno. The
// caller still owns the socket after a failure and has to close it.
int plat_tcp_connect_poll(PlatSocket s) {
  pollfd p = {s, POLLOUT, 0};
  int r = poll(&p, 1, 0);
  if (r < 0) return errno == EINTR ? 0 : -errno;
  if (r == 0) return 0;
  int e = 0;
  socklen_t len = sizeof e;
  // poll also wakes for a failed connect, so only SO_ERROR tells the outcome. Reading it clears
  // it, so the first error returned should be taken as final.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return -errno;
  if (e) return -e;
  return (p.revents & POLLOUT) ? 1 : -ECONNREFUSED;
}

// ---- clients by name, waits, and socket modes ---------------------------------

namespace {

// Waits until a non-blocking connect has finished: true when it connected.
bool connected_within(int fd, int wait_ms, bool (*cancelled)()) {
  pollfd p{fd, POLLOUT, 0};
  // Waits in slices of 100 ms so that cancelled is asked between them. Slices are counted, not
  // time: a wait_ms of 250 allows three, up to 300 ms, and an interrupted poll uses up a whole
  // one. With wait_ms of 0 or less the answer is false at once.
  for (int waited = 0; waited < wait_ms && !(cancelled && cancelled()); waited += 100) {
    const int r = poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) return false;
    if (r > 0) {
      int e = 0;
      socklen_t len = sizeof e;
      return getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) == 0 && e == 0;
    }
  }
  return false;
}

int set_timeout(PlatSocket s, int name, int ms) {
  timeval tv = {ms / 1000, (ms % 1000) * 1000};
  return setsockopt(s, SOL_SOCKET, name, &tv, sizeof tv) == 0 ? 0 : -errno;
}


// A blocking IPv4 TCP connect; io_ms > 0 bounds each send and receive.
PlatSocket connect_ipv4(const sockaddr_in& a, int io_ms, int* err) {
  ignore_sigpipe();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // Set before connecting because on Linux the send timeout bounds connect as well.
    if (io_ms > 0) {
      set_timeout(fd, SO_SNDTIMEO, io_ms);
      set_timeout(fd, SO_RCVTIMEO, io_ms);
    }
    return connect_end(fd, connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0, err);
  }
  return connect_end(fd, false, err);
}

}  // namespace

// Tries the resolver's IPv4 and IPv6 addresses in turn until one connects. wait_ms applies to each
// address, so two silent ones at 3000 ms take about 6 s, besides the lookup, which cannot be
// cancelled. A cancelled attempt reports PLAT_NET_UNREACHED. The socket comes back non-blocking;
// plat_net_set_blocking changes that.
PlatSocket plat_tcp_connect_name(const char* host, int port, int wait_ms, bool (*cancelled)(), int* err) {
  ignore_sigpipe();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo* list = nullptr;
  if (!host || getaddrinfo(host, service, &hints, &list) != 0) {
    if (err) *err = PLAT_NET_UNRESOLVED;
    return PLAT_SOCKET_INVALID;
  }
  int fd = -1;
  for (addrinfo* a = list; a && fd < 0 && !(cancelled && cancelled()); a = a->ai_next) {
    const int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    const int r = connect(s, a->ai_addr, a->ai_addrlen);
    if (r == 0 || ((errno == EINPROGRESS || errno == EWOULDBLOCK) && connected_within(s, wait_ms, cancelled)))
      fd = s;
    else
      close(s);
  }
  freeaddrinfo(list);
  if (err) *err = fd < 0 ? PLAT_NET_UNREACHED : 0;
  return fd < 0 ? PLAT_SOCKET_INVALID : fd;
}

PlatSocket plat_tcp_connect_timed(const PlatInetAddr& to, int io_ms, int* err) {
  return connect_ipv4(to_sys(to), io_ms, err);
}

int plat_net_set_recv_timeout(PlatSocket s, int ms) { return set_timeout(s, SO_RCVTIMEO, ms); }
int plat_net_set_nodelay(PlatSocket s) { return setopt_int(s, IPPROTO_TCP, TCP_NODELAY, 1); }

int plat_net_set_blocking(PlatSocket s) {
  const int fl = fcntl(s, F_GETFL);
  if (fl < 0) return -errno;
  return fcntl(s, F_SETFL, fl & ~O_NONBLOCK) == 0 ? 0 : -errno;
}

// A negative timeout waits without limit, and an interrupted wait returns -EINTR. 1 can also mean
// an error or hang-up, which the following send or receive then reports.
int plat_net_poll(PlatSocket s, bool for_write, int timeout_ms) {
  pollfd p{s, short(for_write ? POLLOUT : POLLIN), 0};
  const int r = poll(&p, 1, timeout_ms);
  return r < 0 ? -errno : r > 0 ? 1 : 0;
}

// Makes a single attempt, so -EINTR can reach the caller here, unlike with plat_net_recv.
long plat_net_recv_nowait(PlatSocket s, void* buf, size_t n) {
  const ssize_t r = recv(s, buf, n, MSG_DONTWAIT);
  if (r >= 0) return long(r);
  return errno == EWOULDBLOCK ? -EAGAIN : -errno;
}

// Leaves the datagram queued, so the next plat_udp_recvfrom returns the same one; this lets a
// caller look at the sender or first bytes before taking it.
long plat_udp_peekfrom(PlatSocket s, void* buf, size_t n, PlatInetAddr* from) {
  sockaddr_in a = {};
  socklen_t len = sizeof a;
  const ssize_t r = recvfrom(s, buf, n, MSG_PEEK | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
  if (r < 0) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  if (from) {
    if (a.sin_family != AF_INET) std::memset(&a, 0, sizeof a);
    std::memcpy(from, &a, sizeof *from);
  }
  return long(r);
}

bool plat_net_peer_text(PlatSocket s, char* buf, size_t n) {
  if (!buf || !n) return false;
  // Emptied first, so a failed lookup or another address family leaves an empty string, which the
  // last line turns into false.
  buf[0] = 0;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  const socklen_t cap = socklen_t(n);
  if (peer.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, buf, cap);
  else if (peer.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, buf, cap);
  return buf[0] != 0;
}

// 16 bytes hold an IPv6 address, the larger of the two results; the parsed value is dropped. Host
// names and IPv6 text with a zone suffix such as %eth0 are not literals here.
bool plat_inet_is_literal(const char* text) {
  unsigned char b[16];
  return text && (inet_pton(AF_INET, text, b) == 1 || inet_pton(AF_INET6, text, b) == 1);
}
