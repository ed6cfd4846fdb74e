// Local addresses for netplay: this machine's usable IPv4 addresses in a
// fixed order of preference (the lobby takes the first as its own address
// for ICE and LAN rooms), free UDP ports, and rewriting the port of an
// endpoint text. Built on rnet_os; nothing here logs.
#pragma once
#include <cstddef>
#include <cstdint>

// One output row of rnet_ipv4_enumerate.
struct RnetIpv4Candidate {
  char address[16];   // dotted quad, NUL-terminated
  char adapter[128];  // interface name, NUL-terminated UTF-8
};

// A working entry of the ranking: address in host byte order, the adapter
// that carries it; preferred and rank are set by the ranking.
struct RnetIpv4Entry {
  uint32_t addr;
  char adapter[128];
  int preferred;  // 1: the address the default route uses
  int rank;       // class, lower is better (rnet_ipv4_rank_class)
};

// Rank classes: 0 private (10/8, 172.16/12, 192.168/16), 1 shared address
// space (100.64/10), 2 every other unicast address, 3 link-local
// (169.254/16), 4 loopback (127/8); -1 for addresses that are never
// candidates (first octet 0, or 224 and above).
int rnet_ipv4_rank_class(uint32_t addr);

// The distinct usable addresses of the interfaces that are up, best first:
// the count found (it may exceed cap; only the rows that fit are written),
// or -1 (rows asked for without an array, no memory, the query failing).
int rnet_ipv4_enumerate(RnetIpv4Candidate* out, int cap);
// The ranking step on its own: drops non-candidates, sorts preferred first,
// then by class, address and adapter name, and writes one row per distinct
// address (the first adapter name that sorted). `preferred` is the default
// route's address in host order, 0 for none. Returns the distinct count, 0
// for no entries, -1 for entries missing where count says there are some,
// a count above 2,147,483,647, or no memory.
int rnet_ipv4_normalize_candidates(const RnetIpv4Entry* entries, size_t count, uint32_t preferred,
                                   RnetIpv4Candidate* out, int cap);

// Dotted quads, strictly: four decimal octets of at most three digits, each
// at most 255. The scan returns the text after the quad (null when none
// begins the text); the parse wants nothing after it. Addresses in host order.
const char* rnet_ipv4_scan(const char* text, uint32_t* addr);
int rnet_ipv4_parse(const char* text, uint32_t* addr);
// "a.b.c.d", or "a.b.c.d:port" when port is not 0: the length, or -1 when it
// does not fit (the buffer is then emptied).
int rnet_ipv4_format(uint32_t addr, uint16_t port, char* out, size_t cap);

// 1 when a UDP socket can bind 0.0.0.0:port right now (closed again at
// once); 0 otherwise and for ports outside 1..65535.
int rnet_udp_port_available(int port);
// The first port from `first` upward that binds (closed again at once), at
// most `count` tried and never past 65535; -1 when none. A first port
// outside 1..65535 means 7777, a count of 0 or less means 32.
int rnet_udp_find_free_port(int first, int count);
// Rewrites an endpoint text in place as "host:port" with the new port. The
// host is that of a valid "host:port", else the text before its last ':'
// (or the whole text without one), at most 63 bytes; an empty text or one
// that begins with ':' gives "0.0.0.0". -1 for a null buffer, a capacity
// under 4, a port outside 1..65535 or a result that does not fit (the
// buffer is then unchanged).
int rnet_endpoint_set_port(char* endpoint, size_t cap, int port);
