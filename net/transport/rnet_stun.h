// rnet_stun: the public UDP endpoint of a local port, learned from a STUN
// server with one Binding Request (IPv4, no authentication, no request
// attributes), resent at 0, 250, 750 ms inside a budget of at most 1000 ms.
// The strict response parser is shared with the host relay, which picks STUN
// answers out of its game socket's traffic. No server is built in: the
// program hands in settings.toml's [netplay] stun_server at start-up, and
// without one a discovery fails before it sends anything. Nothing here logs;
// the codes are the whole report.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t RNET_STUN_DEFAULT_PORT = 19302;
constexpr uint32_t RNET_STUN_MAGIC_COOKIE = 0x2112A442u;
constexpr int RNET_STUN_REQUEST_LEN = 20;

// Discovery codes.
enum : int {
  RNET_STUN_OK = 0,
  RNET_STUN_BAD_BIND = -1,     // bind text not "host:port", or port 0
  RNET_STUN_NO_RESOLVE = -2,   // no server set, or a host does not resolve
  RNET_STUN_SOCKET = -3,       // socket, send, poll or receive failed
  RNET_STUN_TIMEOUT = -4,      // no valid answer in the budget
  RNET_STUN_MALFORMED = -5,    // no valid answer, and a malformed one came
  RNET_STUN_NO_RANDOM = -6,    // no transaction id
  RNET_STUN_BIND_FAILED = -7,  // the local address cannot be bound
};

struct RnetExternalIpv4Config {
  const char* stun_host;  // null or empty: the program's default server
  uint16_t stun_port;     // 0: RNET_STUN_DEFAULT_PORT
  int timeout_ms;         // 0 or less: 750; above 1000: 1000
};

// The program's STUN server, "host" or "host:port" (empty: none). 0, or -1
// for a text with a bad port (the default is then none).
int rnet_stun_set_default_server(const char* text);
// The default as "host:port" ("" when none is set).
const char* rnet_stun_default_server();

void rnet_external_ipv4_config_init(RnetExternalIpv4Config* cfg);
// The public endpoint of the local `bind` ("host:port", required) written as
// "a.b.c.d:port": 0, a discovery code, or -1 for missing arguments or an
// answer that does not fit `out` (emptied then). Blocks for the budget at
// most, plus name resolution.
int rnet_external_udp_endpoint_discover(const RnetExternalIpv4Config* cfg, const char* bind, char* out,
                                        size_t out_size);
// The same from an ephemeral port, writing the dotted quad alone.
int rnet_external_ipv4_discover(const RnetExternalIpv4Config* cfg, char* out, size_t out_size);
// A sentence for a discovery code (the config tells "no server set" apart
// from "does not resolve").
const char* rnet_stun_code_text(int code, const RnetExternalIpv4Config* cfg);

// The 20-byte Binding Request for a transaction id.
void rnet_stun_build_binding_request(const uint8_t txid[12], uint8_t out[RNET_STUN_REQUEST_LEN]);
// 0 with the mapped endpoint (address in host order); 1 for a Binding
// Success Response of another transaction; -1 for anything else.
int rnet_stun_parse_binding_response_ex(const uint8_t* bytes, size_t len, const uint8_t txid[12], uint32_t* addr,
                                        uint16_t* port);
int rnet_stun_parse_binding_response(const uint8_t* bytes, size_t len, const uint8_t txid[12], uint32_t* addr);
