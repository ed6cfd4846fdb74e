// TCP on the loopback interface for the program's local services (the debug
// server) and their test clients, and IPv4 UDP for netplay. Sockets are plain
// descriptors; every call reports failure as a negative errno (or
// PLAT_SOCKET_INVALID with the errno beside it), never by raising a signal:
// SIGPIPE is ignored process-wide once a listener exists, and every send asks
// the kernel not to raise it.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int PlatSocket;
enum : int { PLAT_SOCKET_INVALID = -1 };

// A listening socket on 127.0.0.1:port (0: the system picks a free port):
// close-on-exec, SO_REUSEADDR, non-blocking, with the given backlog. On
// failure PLAT_SOCKET_INVALID, errno in *err and the step that failed
// ("socket", "bind" or "listen") in *step.
PlatSocket plat_tcp_listen_loopback(int port, int backlog, int* err, const char** step);
// The local port a socket is bound to; 0 when unknown.
int plat_net_local_port(PlatSocket s);
// Waits up to timeout_ms for the socket to have data, an end of stream or
// (listening) a connection: 1 ready, 0 not yet (also when interrupted), or
// -errno.
int plat_net_wait_readable(PlatSocket s, int timeout_ms);
// The same over n sockets at once: the count that became readable (each
// marked in ready[]), 0 on time-out, negative errno.
int plat_net_wait_any_readable(const PlatSocket* s, bool* ready, int n, int timeout_ms);
// One waiting connection, close-on-exec and blocking; PLAT_SOCKET_INVALID with
// errno in *err (EAGAIN when none waits).
PlatSocket plat_net_accept(PlatSocket listener, int* err);
// The same, with the peer's IPv4 address (network byte order; 0 for another
// family) in *peer_addr when given.
PlatSocket plat_net_accept_from(PlatSocket listener, int* err, uint32_t* peer_addr);
// Up to n bytes: the count, 0 when the peer has closed, or -errno (EINTR is
// retried).
long plat_net_recv(PlatSocket s, void* buf, size_t n);
// Up to n bytes that stay in the socket, without waiting: the count, 0 when
// the peer has closed, -EAGAIN when nothing waits, or -errno.
long plat_net_peek(PlatSocket s, void* buf, size_t n);
// Sends what one call can: the count or -errno (EINTR is retried). A peer
// that is gone gives -EPIPE or -ECONNRESET.
long plat_net_send(PlatSocket s, const void* buf, size_t n);
// Bounds how long one blocking send may wait for room (SO_SNDTIMEO); 0 or
// -errno. A send that waited that long gives -EAGAIN.
int plat_net_set_send_timeout(PlatSocket s, int ms);
// Ends our direction of the stream (the peer reads an end of stream).
void plat_net_shutdown_write(PlatSocket s);
void plat_net_close(PlatSocket s);

// A loopback port nobody listens on at this moment (the system's pick), for
// a caller that must name a port before someone else listens on it; 0 when
// none could be had.
int plat_tcp_free_loopback_port();

// Client side: a blocking connection to 127.0.0.1:port, close-on-exec, or
// PLAT_SOCKET_INVALID with errno in *err.
PlatSocket plat_tcp_connect_loopback(int port, int* err);

// ---- IPv4 UDP ---------------------------------------------------------------
// An IPv4 socket address laid out as the system's own (16 bytes: family, port
// and address in network byte order, eight zero bytes), so code above the
// platform keeps and compares addresses without the system's headers.
struct PlatInetAddr {
  uint16_t family;  // PLAT_AF_INET
  uint16_t port;    // network byte order
  uint32_t addr;    // network byte order
  uint8_t zero[8];
};
enum : uint16_t { PLAT_AF_INET = 2 };

// A close-on-exec IPv4 UDP socket, blocking until plat_net_set_nonblocking;
// PLAT_SOCKET_INVALID with errno in *err.
PlatSocket plat_udp_socket(int* err);
// Socket options; 0 or -errno.
int plat_net_set_reuseaddr(PlatSocket s, bool on);
int plat_net_set_broadcast(PlatSocket s, bool on);
int plat_net_set_recvbuf(PlatSocket s, int bytes);
int plat_net_set_nonblocking(PlatSocket s);
int plat_net_bind(PlatSocket s, const PlatInetAddr& addr);
// One datagram into buf (cut to n bytes when longer): its length, or -errno
// (-EAGAIN: none is waiting on a non-blocking socket; EINTR is retried). The
// sender's address goes to *from when given.
long plat_udp_recvfrom(PlatSocket s, void* buf, size_t n, PlatInetAddr* from);
// One datagram to `to`: the bytes sent or -errno.
long plat_udp_sendto(PlatSocket s, const void* buf, size_t n, const PlatInetAddr& to);

// A dotted quad ("192.168.1.5") to an address in network byte order, with no
// lookup; false for anything else.
bool plat_inet_parse4(const char* text, uint32_t* addr);
// The first IPv4 address a name resolves to (the system's resolver: hosts
// file, DNS), with the port; 0, or -1 when nothing resolves.
int plat_net_lookup4(const char* host, uint16_t port, PlatInetAddr* out);

// The IPv4 addresses of the interfaces that are up: address in host byte
// order and the interface's name. Returns how many there are (rows beyond
// `cap` are counted, not written), or -errno.
struct PlatInterfaceAddr4 {
  uint32_t addr;     // host byte order
  char name[128];    // interface name, NUL-terminated
};
int plat_net_interfaces4(PlatInterfaceAddr4* out, int cap);
// The local address (host byte order) the default route would send from:
// found by connecting a UDP socket to a public address (a connect sends
// nothing) and asking for its name. 0 on success, -errno when there is no
// route.
int plat_net_default_route4(uint32_t* addr);
// The local address (network byte order) that datagrams to `to` would leave
// from: a UDP socket is connected toward it (which sends nothing) and asked
// for its name. 0, or -errno when no route leads there.
int plat_udp_source_toward(const PlatInetAddr& to, uint32_t* addr);

// ---- IPv4 TCP clients that never block ---------------------------------------
// A close-on-exec, non-blocking TCP socket whose connection to `to` has been
// started (a connection still in progress counts as started);
// PLAT_SOCKET_INVALID with errno in *err otherwise. plat_net_send and
// plat_net_recv then answer -EAGAIN where a blocking socket would wait.
PlatSocket plat_tcp_connect_start(const PlatInetAddr& to, int* err);
// Where a started connection stands, without waiting: 1 connected, 0 still
// in progress, -errno when it failed.
int plat_tcp_connect_poll(PlatSocket s);

// ---- clients by name, waits, and socket modes ---------------------------------
// Resolves host (every IPv4 and IPv6 address the resolver gives, in its
// order) and connects to port: each address gets up to wait_ms, looked at
// every 100 ms, and the attempt stops early once cancelled() (may be null)
// says so. The socket comes back connected, close-on-exec and non-blocking;
// otherwise PLAT_SOCKET_INVALID with *err PLAT_NET_UNRESOLVED (the name gave
// no address) or PLAT_NET_UNREACHED (no address took the connection).
enum : int { PLAT_NET_UNRESOLVED = 1, PLAT_NET_UNREACHED = 2 };
PlatSocket plat_tcp_connect_name(const char* host, int port, int wait_ms, bool (*cancelled)(), int* err);
// A blocking, close-on-exec TCP connection to `to` whose connect, sends and
// receives each wait at most io_ms (SO_SNDTIMEO, SO_RCVTIMEO);
// PLAT_SOCKET_INVALID with errno in *err.
PlatSocket plat_tcp_connect_timed(const PlatInetAddr& to, int io_ms, int* err);
// Bounds how long one blocking receive may wait (SO_RCVTIMEO); 0 or -errno.
int plat_net_set_recv_timeout(PlatSocket s, int ms);
// Small writes leave at once (TCP_NODELAY); 0 or -errno.
int plat_net_set_nodelay(PlatSocket s);
// Back to blocking calls (the reverse of plat_net_set_nonblocking); 0 or -errno.
int plat_net_set_blocking(PlatSocket s);
// Waits up to timeout_ms for the socket to be readable (or, for_write, to
// have room): 1 ready, 0 on time-out, -errno (-EINTR when interrupted).
int plat_net_poll(PlatSocket s, bool for_write, int timeout_ms);
// Up to n bytes (a stream) or one datagram, without waiting: the count, 0
// when a stream's peer has closed, -EAGAIN when nothing waits, or -errno.
long plat_net_recv_nowait(PlatSocket s, void* buf, size_t n);
// The next datagram without taking it and without waiting: its length (cut
// to n), -EAGAIN when none waits, or -errno. The sender goes to *from when
// given (zeroed for a sender that is not IPv4).
long plat_udp_peekfrom(PlatSocket s, void* buf, size_t n, PlatInetAddr* from);
// The connected peer's address as text ("192.0.2.7", "2001:db8::1"); false
// (and "") when there is none.
bool plat_net_peer_text(PlatSocket s, char* buf, size_t n);
// Whether text is an IPv4 or IPv6 address literal (no lookup).
bool plat_inet_is_literal(const char* text);
