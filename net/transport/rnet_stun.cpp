// STUN Binding discovery and the response parser (see rnet_stun.h). One
// discovery owns one socket for its whole budget and closes it on every
// exit. Only a valid answer or the budget ends it: foreign and malformed
// datagrams are noted and waiting goes on.
#include "net/transport/rnet_stun.h"

#include <cstdio>
#include <cstring>

#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_os.h"

namespace {

char s_default_host[128];
uint16_t s_default_port = RNET_STUN_DEFAULT_PORT;
// Room for the longest default: 127 host characters, a colon, five port digits and the terminator
// take 134 bytes.
char s_default_text[136];

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Zero gives 750, 1500 gives 1000 and 40 stays 40, so the result is positive and converts to
// uint64_t without wrapping.
int clamp_budget(int ms) { return ms <= 0 ? 750 : ms > 1000 ? 1000 : ms; }

// Draws one transaction id, binds, then alternates between sending and waiting. addr and port are
// written only when the result is RNET_STUN_OK.
int discover(const RnetExternalIpv4Config* given, const char* bind, uint32_t* addr, uint16_t* port) {
  RnetExternalIpv4Config cfg;
  rnet_external_ipv4_config_init(&cfg);
  if (given) {
    // A caller's host comes with the caller's port; without one the default
    // server keeps its own.
    if (given->stun_host && *given->stun_host) {
      cfg.stun_host = given->stun_host;
      cfg.stun_port = given->stun_port ? given->stun_port : RNET_STUN_DEFAULT_PORT;
    }
    // Taken even when the caller names no host, so a config can change the budget and keep the
    // default server.
    cfg.timeout_ms = given->timeout_ms;
  }
  const int budget = clamp_budget(cfg.timeout_ms);
  if (!cfg.stun_host || !*cfg.stun_host) return RNET_STUN_NO_RESOLVE;
  RnetSockaddrIn server;
  // A literal "0.0.0.0" would be taken as the any-address: that is no server.
  if (std::strcmp(cfg.stun_host, "0.0.0.0") == 0 ||
      rnet_os_resolve_sockaddr(cfg.stun_host, cfg.stun_port, &server) != 0)
    return RNET_STUN_NO_RESOLVE;

  uint8_t txid[12];
  if (rnet_os_random_bytes(txid, sizeof txid) != 0) return RNET_STUN_NO_RANDOM;
  uint8_t req[RNET_STUN_REQUEST_LEN];
  rnet_stun_build_binding_request(txid, req);

  RnetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return RNET_STUN_SOCKET;
  // Declared once the socket has proved valid, so every return below, also from inside the loops,
  // destroys it.
  struct Closer {
    RnetSocket* s;
    ~Closer() { rnet_os_socket_destroy(s); }
  } closer{&s};
  rnet_os_setsockopt_reuseaddr(s, 1);
  // A datagram that poll announced can be gone by the time it is read; a blocking receive could
  // then hang past the budget.
  if (rnet_os_set_nonblocking(s) != 0) return RNET_STUN_SOCKET;
  RnetSockaddrIn local;
  if (!bind) {
    rnet_os_resolve_sockaddr(nullptr, 0, &local);
  } else {
    char host[128];
    uint16_t p = 0;
    // With port 0 the system would pick a port that the caller never learns.
    if (rnet_os_parse_hostport(bind, host, sizeof host, &p) != 0 || p == 0) return RNET_STUN_BAD_BIND;
    if (rnet_os_resolve_sockaddr(host, p, &local) != 0) return RNET_STUN_NO_RESOLVE;
  }
  if (rnet_os_bind(s, &local) != 0) return RNET_STUN_BIND_FAILED;

  const uint64_t start = rnet_os_monotonic_ms();
  uint64_t interval = 250;
  bool malformed = false;
  for (;;) {
    uint64_t now = rnet_os_monotonic_ms();
    if (now - start >= uint64_t(budget)) break;
    // Each resend carries the same transaction id, so a late answer to an earlier send still
    // matches.
    if (rnet_os_sendto(s, req, sizeof req, &server) != int(sizeof req)) return RNET_STUN_SOCKET;
    // The test above keeps now - start below the budget, so left is at least 1 and cannot wrap.
    const uint64_t left = uint64_t(budget) - (now - start);
    const uint64_t attempt_end = now + (interval < left ? interval : left);
    for (;;) {
      now = rnet_os_monotonic_ms();
      const int wait = now >= attempt_end ? 0 : int(attempt_end - now);
      const int ready = rnet_os_poll_recv(s, wait);
      if (ready < 0) return RNET_STUN_SOCKET;
      if (ready == 0) break;
      uint8_t buf[2048];
      RnetSockaddrIn from;
      int would_block = 0;
      const int n = rnet_os_recvfrom(s, buf, sizeof buf, &from, &would_block);
      if (n < 0) {
        if (would_block) break;
        return RNET_STUN_SOCKET;
      }
      // Checked before parsing, so a datagram from elsewhere cannot turn a timeout into
      // RNET_STUN_MALFORMED.
      if (from.addr != server.addr || from.port != server.port) continue;
      const int r = rnet_stun_parse_binding_response_ex(buf, size_t(n), txid, addr, port);
      if (r == 0) return RNET_STUN_OK;
      // A result of 1, an answer to another transaction, leaves the flag alone.
      if (r < 0) malformed = true;
      // This leaves only the inner loop; the test at the top of the outer one then ends the
      // discovery.
      if (rnet_os_monotonic_ms() - start >= uint64_t(budget)) break;
    }
    // With a budget of 1000 the intervals are 250, 500 and 1000, the last cut to the 250 ms left.
    // With 750 the second attempt already reaches the end, so there are two sends.
    interval = interval < uint64_t(budget) / 2 ? interval * 2 : uint64_t(budget);
  }
  return malformed ? RNET_STUN_MALFORMED : RNET_STUN_TIMEOUT;
}

}  // namespace

// The old default is cleared before text is read, so a refused text leaves no server. For the same
// reason text must not be the pointer from rnet_stun_default_server. "box" is stored as
// "box:19302".
int rnet_stun_set_default_server(const char* text) {
  s_default_host[0] = 0;
  s_default_text[0] = 0;
  s_default_port = RNET_STUN_DEFAULT_PORT;
  if (!text || !*text) return 0;
  uint16_t port = RNET_STUN_DEFAULT_PORT;
  if (std::strchr(text, ':')) {
    if (rnet_os_parse_hostport(text, s_default_host, sizeof s_default_host, &port) != 0 || port == 0 ||
        std::strcmp(s_default_host, "0.0.0.0") == 0) {
      // The host may already be filled in when the port is refused, and an empty host is what
      // marks "no server".
      s_default_host[0] = 0;
      return -1;
    }
  } else {
    if (std::strlen(text) >= sizeof s_default_host) return -1;
    std::snprintf(s_default_host, sizeof s_default_host, "%s", text);
  }
  s_default_port = port;
  std::snprintf(s_default_text, sizeof s_default_text, "%s:%u", s_default_host, unsigned(port));
  return 0;
}

const char* rnet_stun_default_server() { return s_default_text; }

void rnet_external_ipv4_config_init(RnetExternalIpv4Config* cfg) {
  if (!cfg) return;
  // Points at the static buffer, so a later rnet_stun_set_default_server changes the host under
  // this config but not its copied port.
  cfg->stun_host = s_default_host;
  cfg->stun_port = s_default_port;
  cfg->timeout_ms = 750;
}

int rnet_external_udp_endpoint_discover(const RnetExternalIpv4Config* cfg, const char* bind, char* out,
                                        size_t out_size) {
  // discover takes a null bind as "any local port", which would report a mapping unrelated to the
  // caller's port.
  if (!bind || !*bind || !out || out_size == 0) return -1;
  out[0] = 0;
  uint32_t a = 0;
  uint16_t p = 0;
  const int r = discover(cfg, bind, &a, &p);
  if (r != 0) return r;
  return rnet_ipv4_format(a, p, out, out_size) < 0 ? -1 : 0;
}

int rnet_external_ipv4_discover(const RnetExternalIpv4Config* cfg, char* out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = 0;
  uint32_t a = 0;
  uint16_t p = 0;
  const int r = discover(cfg, nullptr, &a, &p);
  if (r != 0) return r;
  // The learned port belonged to a socket that discover has already closed, so 0 is passed in its
  // place.
  return rnet_ipv4_format(a, 0, out, out_size) < 0 ? -1 : 0;
}

const char* rnet_stun_code_text(int code, const RnetExternalIpv4Config* cfg) {
  switch (code) {
    case RNET_STUN_OK:
      return "public endpoint learned";
    case RNET_STUN_BAD_BIND:
      return "the local address is not host:port with a port";
    case RNET_STUN_NO_RESOLVE: {
      // Falls back as discover does, so the sentence fits the failure only while the default is
      // unchanged since the call.
      const char* host = cfg && cfg->stun_host && *cfg->stun_host ? cfg->stun_host : s_default_host;
      return *host ? "the STUN server or the local address does not resolve" : "no STUN server is set";
    }
    case RNET_STUN_SOCKET:
      return "the UDP socket failed";
    case RNET_STUN_TIMEOUT:
      return "the STUN server did not answer";
    case RNET_STUN_MALFORMED:
      return "the STUN server answered with malformed messages";
    case RNET_STUN_NO_RANDOM:
      return "no random bytes for the request";
    case RNET_STUN_BIND_FAILED:
      return "the local address cannot be bound";
    default:
      return "unknown STUN failure";
  }
}

// Type 1, length 0 because no attributes follow, the magic cookie in network order, then the id in
// bytes 8 to 19.
void rnet_stun_build_binding_request(const uint8_t txid[12], uint8_t out[RNET_STUN_REQUEST_LEN]) {
  out[0] = 0x00;
  out[1] = 0x01;
  out[2] = 0;
  out[3] = 0;
  out[4] = 0x21;
  out[5] = 0x12;
  out[6] = 0xA4;
  out[7] = 0x42;
  std::memcpy(out + 8, txid, 12);
}

int rnet_stun_parse_binding_response_ex(const uint8_t* b, size_t len, const uint8_t txid[12], uint32_t* addr,
                                        uint16_t* port) {
  if (!b || !txid || len < 20 || be16(b) != 0x0101 || be32(b + 4) != RNET_STUN_MAGIC_COOKIE) return -1;
  if (std::memcmp(b + 8, txid, 12) != 0) return 1;
  const size_t msg_len = be16(b + 2);
  // The length excludes the 20-byte header. An answer with one IPv4 address has 4 + 8 bytes of
  // attribute, so length 12 in a 32-byte datagram.
  if (msg_len == 0 || msg_len % 4 != 0 || msg_len != len - 20) return -1;
  bool have_mapped = false, have_xor = false;
  uint32_t mapped_addr = 0, xor_addr = 0;
  uint16_t mapped_port = 0, xor_port = 0;
  size_t off = 20;
  while (off < len) {
    if (len - off < 4) return -1;
    const uint16_t type = be16(b + off);
    const size_t alen = be16(b + off + 2);
    const size_t left = len - off - 4;
    // Values are padded to four bytes: a length of 5 occupies 8. The padding must fit too, or off
    // would step past len.
    const size_t padded = (alen + 3) & ~size_t(3);
    if (alen > left || padded > left) return -1;
    const uint8_t* v = b + off + 4;
    if (type == 0x0001 || type == 0x0020) {
      // Eight bytes are a zero byte, the family (1 is IPv4), the port and the address. Another
      // family fails the whole message, while unknown attribute types are skipped.
      if (alen != 8 || v[0] != 0 || v[1] != 1) return -1;
      uint16_t p = be16(v + 2);
      uint32_t a = be32(v + 4);
      if (type == 0x0020) {
        // The port is masked with the cookie's upper half, 0x2112: 0x3326 on the wire becomes
        // 0x1234, port 4660.
        p ^= uint16_t(RNET_STUN_MAGIC_COOKIE >> 16);
        a ^= RNET_STUN_MAGIC_COOKIE;
      }
      const uint32_t first = a >> 24;
      // Refuses 0.x.x.x and everything from 224 up, multicast and reserved, since no peer could be
      // reached there.
      if (first < 1 || first > 223 || p == 0) return -1;
      if (type == 0x0020) {
        have_xor = true, xor_addr = a, xor_port = p;
      } else {
        have_mapped = true, mapped_addr = a, mapped_port = p;
      }
    }
    off += 4 + padded;
  }
  if (!have_xor && !have_mapped) return -1;
  // The masked form wins whatever the attribute order, because some NATs rewrite plain addresses
  // they find in a payload. Either output pointer may be null.
  if (addr) *addr = have_xor ? xor_addr : mapped_addr;
  if (port) *port = have_xor ? xor_port : mapped_port;
  return 0;
}

int rnet_stun_parse_binding_response(const uint8_t* bytes, size_t len, const uint8_t txid[12], uint32_t* addr) {
  return rnet_stun_parse_binding_response_ex(bytes, len, txid, addr, nullptr);
}
