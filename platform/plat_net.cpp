// Loopback TCP over POSIX sockets (see plat_net.h). IPv4 only: the services
// bind 127.0.0.1 and nothing else, so no other host can reach them.
#include "platform/plat_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

// A peer that goes away while we write must cost us an EPIPE, not the
// process: MSG_NOSIGNAL covers our sends, ignoring the signal covers any
// library that writes to a socket without it.
void ignore_sigpipe() {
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

}  // namespace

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
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      e = errno;
    } else {
      where = "listen";
      int fl = fcntl(fd, F_GETFL);
      if (listen(fd, backlog) != 0 || fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) e = errno;
    }
    if (e) close(fd);
  }
  if (err) *err = e;
  if (step) *step = e ? where : "";
  return e ? PLAT_SOCKET_INVALID : fd;
}

int plat_net_local_port(PlatSocket s) {
  sockaddr_in a = {};
  socklen_t n = sizeof a;
  if (s < 0 || getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET) return 0;
  return ntohs(a.sin_port);
}

int plat_net_wait_readable(PlatSocket s, int timeout_ms) {
  pollfd p = {s, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (r < 0) return errno == EINTR ? 0 : -errno;
  return r > 0 ? 1 : 0;
}

PlatSocket plat_net_accept(PlatSocket listener, int* err) {
  // accept4 hands the connection over blocking (the flags of the listener
  // are not inherited) and close-on-exec in one step.
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (err) *err = fd < 0 ? errno : 0;
  return fd < 0 ? PLAT_SOCKET_INVALID : fd;
}

long plat_net_recv(PlatSocket s, void* buf, size_t n) {
  for (;;) {
    ssize_t r = recv(s, buf, n, 0);
    if (r >= 0) return long(r);
    if (errno != EINTR) return -errno;
  }
}

long plat_net_send(PlatSocket s, const void* buf, size_t n) {
  for (;;) {
    ssize_t r = send(s, buf, n, MSG_NOSIGNAL);
    if (r >= 0) return long(r);
    if (errno != EINTR) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

int plat_net_set_send_timeout(PlatSocket s, int ms) {
  timeval tv = {ms / 1000, (ms % 1000) * 1000};
  return setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : -errno;
}

void plat_net_shutdown_write(PlatSocket s) {
  if (s >= 0) shutdown(s, SHUT_WR);
}

void plat_net_close(PlatSocket s) {
  if (s >= 0) close(s);
}

int plat_tcp_free_loopback_port() {
  PlatSocket s = plat_tcp_listen_loopback(0, 1, nullptr, nullptr);
  int port = plat_net_local_port(s);
  plat_net_close(s);
  return port;
}

PlatSocket plat_tcp_connect_loopback(int port, int* err) {
  ignore_sigpipe();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      if (err) *err = 0;
      return fd;
    }
  }
  int e = errno;
  if (fd >= 0) close(fd);
  if (err) *err = e;
  return PLAT_SOCKET_INVALID;
}
