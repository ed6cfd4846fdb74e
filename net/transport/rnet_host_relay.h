// rnet_host_relay: making a hosted room reachable and telling the lobby.
// - The port opener binds the game's UDP port (7777..7808 unless one is
//   named), asks the home router to forward it (UPnP IGD: SSDP, description,
//   SOAP AddPortMapping and GetExternalIPAddress; then NAT-PMP), and finally
//   learns the public endpoint by STUN from the game socket itself. Its game
//   socket answers ZOLTA_HOSTPROBE1 reachability probes in every phase.
// - The guest's probe sends a few probes to the host's advertised endpoint
//   and waits for the echo.
// - The relay runs one of them per lobby pump by role and hands the lobby
//   "set_host_endpoint" and "path_report" operations through a send function.
// Every step returns at once (the HTTP exchanges are non-blocking state
// machines on poll) except removing a UPnP mapping, bounded by 600 ms. Only
// routers on this machine's LAN are talked to: a LOCATION must be the SSDP
// answerer's own private or link-local address, a control URL must stay on
// that host and port, and NAT-PMP answers count only from the default
// gateway's port 5351. Times are ms of the lobby clock (rnet_lan_now_ms).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t RNET_HOST_PORT_FIRST = 7777;
constexpr uint16_t RNET_HOST_PORT_LAST = 7808;
constexpr uint16_t RNET_NATPMP_PORT = 5351;
constexpr int RNET_HR_HTTP_MAX = 65535;
#define RNET_HOST_PROBE_PREFIX "ZOLTA_HOSTPROBE1 "
#define RNET_HOST_PROBE_ACK_PREFIX "ZOLTA_HOSTPROBE1_ACK "

struct RnetHostRelayParams {
  uint32_t enabled;
  uint32_t host;                                  // 1: port opener; 0: guest probe
  uint16_t port;                                  // 0: first free of 7777..7808
  const char* probe_target;                       // guest: "host:port"; null or empty stops probing
  const char* stun_server;                        // "host:port"; null or empty: the program's default
  int (*send)(const char* json, uintptr_t user);  // 0: accepted
  uintptr_t user;
};

struct RnetHostPortStatus {
  int done;
  char endpoint[64];
  char method[12];  // "upnp", "nat-pmp", "stun", "env" or ""
  char phase[32];   // "upnp", "nat-pmp", "stun" or "done"
  char message[200];
  uint16_t port;
  int probe_answers;
};

struct RnetHostRelayStatus {
  int role;  // 0 idle, 1 host, 2 guest
  RnetHostPortStatus port;
  char advertised_endpoint[64];
  int probing;
  char probe_target[64];
  char path[8];  // "direct" or "fail"
  int path_reports;
};

struct RnetHostRelay;
struct RnetHostPort;
struct RnetHostProbe;

RnetHostRelay* rnet_host_relay_create();
void rnet_host_relay_update(RnetHostRelay* r, const RnetHostRelayParams* p);
// 1 when the role is not idle; zeros for a null relay.
int rnet_host_relay_status(const RnetHostRelay* r, RnetHostRelayStatus* out);
void rnet_host_relay_release_port(RnetHostRelay* r);
void rnet_host_relay_leave(RnetHostRelay* r);
void rnet_host_relay_destroy(RnetHostRelay** r);
void rnet_host_relay_path_cleared(RnetHostRelay* r);

// 0, -1 for no handle or memory, -2 when no port binds.
int rnet_host_port_open(RnetHostPort** out, uint16_t port, const char* stun_server, int router_allowed);
void rnet_host_port_pump(RnetHostPort* hp);
void rnet_host_port_status(const RnetHostPort* hp, RnetHostPortStatus* out);
void rnet_host_port_release(RnetHostPort** hp);
void rnet_host_port_unmap_release(RnetHostRelay* r);

// 0, or -1 (bad target, port 0, no socket, no random bytes). tries <= 0: 6.
int rnet_host_probe_open(RnetHostProbe** out, const char* target, int tries);
// 1 acknowledged, 0 waiting, -1 every try went unanswered.
int rnet_host_probe_pump(RnetHostProbe* p);
void rnet_host_probe_close(RnetHostProbe** p);

// ---- The steps on their own (each returns 1 for a result, 0 for none) ----
int rnet_hr_ssdp_location(const char* answer, size_t len, char* out, size_t cap);
int rnet_hr_xml_text(const char* doc, size_t len, const char* local_name, char* out, size_t cap);
// The control URL (absolute) and service type of the first wanted service.
int rnet_hr_igd_control_url(const char* doc, size_t len, const char* location, char* url, size_t url_cap, char* service,
                            size_t service_cap);
int rnet_hr_absolute_url(const char* base, const char* rel, char* out, size_t cap);
// "http://host[:port]/path" split; the host is not looked up.
int rnet_hr_url_split(const char* url, char* host, size_t host_cap, uint16_t* port, char* path, size_t path_cap);
int rnet_hr_soap_body(const char* action, const char* service, const char* const* names, const char* const* values,
                      int count, char* out, size_t cap);
void rnet_hr_natpmp_mapping_request(uint16_t internal_port, uint16_t external_port, uint32_t lifetime, uint8_t out[12]);
int rnet_hr_natpmp_parse_address(const uint8_t* b, size_t len, char* out, size_t cap);
// 1 for a mapping answer (version 0, opcode 129, 16 bytes or more) with its
// result code and mapped external port; 0 for anything else.
int rnet_hr_natpmp_parse_mapping(const uint8_t* b, size_t len, int* result, uint16_t* mapped_port);
int rnet_hr_default_gateway(char* out, size_t cap);
int rnet_hr_gateway_from_route(const char* text, char* out, size_t cap);
int rnet_hr_http_split(const char* resp, size_t len, int* status, size_t* body_off, size_t* body_len);
// 1 for 10/8, 172.16/12, 192.168/16 and 169.254/16.
int rnet_hr_lan_address(uint32_t addr);

// The non-blocking HTTP/1.1 client of the UPnP exchanges: one request per
// exchange, "Connection: close", at most 65,535 response bytes kept.
struct RnetHrHttp;
RnetHrHttp* rnet_hr_http_create();
void rnet_hr_http_destroy(RnetHrHttp** h);
// GET when body is null, else POST with the SOAP action. 0 started, -1 for
// a URL that is not http://dotted-quad[:port]/path or a failed connect.
int rnet_hr_http_start(RnetHrHttp* h, const char* url, const char* soap_action, const char* body, int timeout_ms,
                       uint64_t now);
// One step: 0 running, 1 complete (status and body ready), -1 failed.
int rnet_hr_http_pump(RnetHrHttp* h, uint64_t now);
void rnet_hr_http_close(RnetHrHttp* h);
int rnet_hr_http_status(const RnetHrHttp* h);
const char* rnet_hr_http_body(const RnetHrHttp* h, size_t* len);
