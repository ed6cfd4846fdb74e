// rnet_os: the netplay library's only way to the operating system. IPv4 UDP
// sockets, readiness polling, the program's monotonic millisecond clock (the
// same CLOCK_MONOTONIC that psx_host_mono_ms reads, so stamps taken here and
// in the runtime compare), wall time, sleeps, random bytes, and "host:port"
// texts. Every function answers by value: 0 for success and -1 for failure
// unless its comment says otherwise; nothing here logs. Only IPv4 exists in
// this library: every address is a 16-byte RnetSockaddrIn.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/plat_net.h"

// A socket kept in a 64-bit word; all ones is the invalid socket.
typedef uint64_t RnetSocket;
constexpr RnetSocket RNET_SOCKET_INVALID = ~uint64_t(0);

// Family PLAT_AF_INET, port and address in network byte order.
typedef PlatInetAddr RnetSockaddrIn;

// Network byte order for ports and addresses (the host's order in, the
// wire's out, and back: the swap is its own inverse).
static inline uint16_t rnet_os_order16(uint16_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap16(v);
#else
  return v;
#endif
}
static inline uint32_t rnet_os_order32(uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap32(v);
#else
  return v;
#endif
}

// Nothing to start on this system: 0 the first time, 1 afterwards.
int rnet_os_startup();
int rnet_os_socket_valid(RnetSocket s);
// A new IPv4 UDP socket, or RNET_SOCKET_INVALID.
RnetSocket rnet_os_socket_create_dgram();
// Closes a valid socket and stores the invalid value; null or invalid does
// nothing.
void rnet_os_socket_destroy(RnetSocket* s);
int rnet_os_setsockopt_reuseaddr(RnetSocket s, int flag);
int rnet_os_setsockopt_broadcast(RnetSocket s, int flag);
int rnet_os_setsockopt_recvbuf(RnetSocket s, int bytes);
int rnet_os_bind(RnetSocket s, const RnetSockaddrIn* addr);
// Non-blocking for good: there is no way back.
int rnet_os_set_nonblocking(RnetSocket s);
// One datagram: its length, or -1. *would_block (cleared first) is 1 when
// the error is only that nothing is waiting.
int rnet_os_recvfrom(RnetSocket s, void* buf, int cap, RnetSockaddrIn* from, int* would_block);
// Bytes sent, or -1.
int rnet_os_sendto(RnetSocket s, const void* bytes, int len, const RnetSockaddrIn* to);
// Waits up to timeout_ms (negative counts as 0): 1 readable (or a hang-up
// or error to collect), 0 time-out, -1 invalid socket or poll failure.
int rnet_os_poll_recv(RnetSocket s, int timeout_ms);
// The local address (network order) that datagrams to `to` would leave
// from; nothing is sent.
int rnet_os_udp_source_toward(const RnetSockaddrIn* to, uint32_t* addr);

// TCP clients that never block: a socket whose connection has been started,
// or RNET_SOCKET_INVALID (close it with rnet_os_socket_destroy).
RnetSocket rnet_os_tcp_connect_start(const RnetSockaddrIn* to);
// 1 connected, 0 still connecting, -1 failed.
int rnet_os_tcp_connect_poll(RnetSocket s);
// Bytes moved, or -1; *would_block (cleared first) is 1 when the socket is
// only not ready. A receive of 0 means the peer closed the stream.
int rnet_os_tcp_send(RnetSocket s, const void* bytes, int len, int* would_block);
int rnet_os_tcp_recv(RnetSocket s, void* buf, int cap, int* would_block);

// The kernel's IPv4 route table as text (a header line, then rows of
// interface, hexadecimal destination and gateway, ...), NUL-terminated and
// cut to the buffer: its length, or -1 when it cannot be read.
int rnet_os_read_route_table(char* buf, size_t cap);

// The system's error code of the last failed call on this thread.
int rnet_os_last_error();

uint64_t rnet_os_monotonic_ms();
// Milliseconds since 1970-01-01 UTC.
uint64_t rnet_os_wall_ms();
// Sleeps at least about `us` microseconds; 0 returns at once.
void rnet_os_sleep_micros(uint32_t us);
// Cryptographic random bytes; 0 (also for n = 0), -1 for a null buffer or a
// generator failure.
int rnet_os_random_bytes(void* buf, size_t n);

// Splits "host:port" at the last ':'. With a host buffer (cap > 0) the host
// part must be shorter than cap; an empty host part is written as
// "0.0.0.0". The port must be decimal digits to the end, at most 65535 (0
// is accepted: callers refuse it where it matters).
int rnet_os_parse_hostport(const char* text, char* host, size_t host_cap, uint16_t* port);
// Fills an IPv4 address with the port: null, "" and "0.0.0.0" give the
// any-address and a dotted quad converts directly (no lookup); anything
// else is looked up. -1 when nothing resolves.
int rnet_os_resolve_sockaddr(const char* host, uint16_t port, RnetSockaddrIn* out);
