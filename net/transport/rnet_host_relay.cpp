// Host relay (see rnet_host_relay.h): the port opener's phases, the guest's
// reachability probe and the relay that drives them by role.
//
// Opener phases: 0 SSDP discovery, 1 description, 2 AddPortMapping,
// 3 GetExternalIPAddress, 4 NAT-PMP address, 5 NAT-PMP mapping, 6 STUN,
// 7 done. A router that answers wrongly or slowly costs only its phase's
// deadline; every failure moves on to the next method, and the opener always
// ends in phase 7, with an endpoint or without one (the lobby server then
// relays the match). The game socket stays open after that and keeps
// answering probes until the opener is released.
#include "net/transport/rnet_host_relay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_lan.h"
#include "net/transport/rnet_os.h"
#include "net/transport/rnet_stun.h"

namespace {

// Both targets are searched in one go, because a router may answer for its gateway device or for
// its WAN connection service; the first usable answer from either decides.
constexpr const char* kSsdpTargets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                        "urn:schemas-upnp-org:service:WANIPConnection:1"};
// With a silent router and frequent pumps the opener spends 2500 ms here, 800 ms on the NAT-PMP
// address and 3 x 500 ms on STUN, so it is done after about 4.8 s.
constexpr uint64_t kSsdpDeadlineMs = 2500;
// Longer than kHttpTimeoutMs, so the HTTP client's own timeout normally ends an exchange first and
// this deadline is only the backstop. It starts afresh for each of the three UPnP exchanges.
constexpr uint64_t kHttpPhaseMs = 4500;
constexpr int kHttpTimeoutMs = 4000;
constexpr uint64_t kNatPmpMs = 800;
constexpr uint64_t kStunSpacingMs = 500;
constexpr int kStunTries = 3;
// Used for the NAT-PMP lease. The UPnP lease is the literal "7200" in start_add_mapping, so a
// change has to be made in both places.
constexpr uint32_t kLeaseSeconds = 7200;
constexpr uint64_t kOpenRetryMs = 5000;
constexpr uint64_t kProbeSpacingMs = 400;
// A guest that got through checks again after 45 s, one that failed after 20 s, so a host that
// becomes reachable later is noticed sooner.
constexpr uint64_t kReprobeDirectMs = 45000;
constexpr uint64_t kReprobeFailMs = 20000;
constexpr size_t kProbePrefixLen = sizeof RNET_HOST_PROBE_PREFIX - 1;  // 17
constexpr size_t kAckPrefixLen = sizeof RNET_HOST_PROBE_ACK_PREFIX - 1;
// Longest datagram answered as a probe. The acknowledgement prefix is 21 bytes against 17, so an
// answer is 4 bytes longer than its probe: 255 at most, within the 259-byte buffer of
// read_game_socket.
constexpr int kProbeMaxLen = 251;

// The status text is coarser than these values: the description, mapping and external address
// phases all keep showing "upnp", and both NAT-PMP phases show "nat-pmp".
enum Phase { PH_SSDP, PH_DESCRIPTION, PH_MAPPING, PH_EXTERNAL, PH_NATPMP_ADDR, PH_NATPMP_MAP, PH_STUN, PH_DONE };

// Cuts instead of failing and always terminates: with cap 4, "abcdef" becomes "abc". A null src
// gives an empty string. cap must be at least 1, since the terminator is written regardless.
void copy_text(char* dst, size_t cap, const char* src) {
  size_t i = 0;
  for (; src && src[i] && i + 1 < cap; ++i) dst[i] = src[i];
  dst[i] = 0;
}

}  // namespace

// One hosting attempt. It owns its three sockets and the HTTP client; the game socket lives until
// release, while the other two sockets serve only their own phases.
struct RnetHostPort {
  RnetSocket game;
  RnetSocket ssdp;
  RnetSocket natpmp;
  RnetHrHttp* http;
  int phase;
  // When false, both UPnP and NAT-PMP are skipped and the opener goes straight to STUN.
  bool router;
  // Limit of the current SSDP, HTTP or NAT-PMP phase, renewed on each change of phase. STUN is
  // paced by stun_next and stun_sent instead.
  uint64_t deadline;
  // STUN from the game socket.
  uint64_t stun_next;
  int stun_sent;
  // Shared by all STUN tries, so a late answer to the first request still counts after the third
  // was sent.
  uint8_t txid[12];
  RnetSockaddrIn stun_addr;
  char stun_server[128];
  // UPnP.
  char location[512];
  // Kept with location_port to hold the later control URL to the same device.
  uint32_t location_addr;  // host order: the SSDP answerer
  uint16_t location_port;
  char control_url[512];
  char service[96];
  char internal_client[16];
  // NAT-PMP.
  char gateway[16];
  RnetSockaddrIn gateway_addr;
  // The NAT-PMP address arrives one answer before the mapping, so it waits here until the endpoint
  // can be put together.
  char external[16];
  // Non-zero once a router has accepted a mapping. It outlives finish, because
  // rnet_host_port_unmap_release needs it to know what to remove; natpmp_mapped then tells by
  // which protocol.
  uint16_t mapped_port;
  bool natpmp_mapped;
  RnetHostPortStatus st;
};

// One round of reachability tries. The probe and the exact answer expected are both built at
// opening, so pumping only sends and compares.
struct RnetHostProbe {
  RnetSocket sock;
  RnetSockaddrIn target;
  char probe[64];
  int probe_len;
  char ack[64];
  int ack_len;
  int tries;
  int sent;
  uint64_t next;
};

// At most one of opener and probe is set after an enabled update, as each role closes the other's.
struct RnetHostRelay {
  RnetHostPort* opener;
  RnetHostProbe* probe;
  // 0 means no wait is pending; otherwise the earliest time for another attempt to open the port.
  uint64_t retry_open_ms;
  uint64_t next_probe_ms;
  // More than a report: probe_target and advertised_endpoint are compared on later updates to
  // decide whether to probe anew or tell the lobby again.
  RnetHostRelayStatus st;
};

namespace {

// fmt must hold exactly one unsigned conversion, for the port.
void set_message(RnetHostPort* hp, const char* fmt, unsigned port) {
  std::snprintf(hp->st.message, sizeof hp->st.message, fmt, port);
}

// The only way into PH_DONE. It closes the HTTP client without destroying it, so the unmapping
// step can use it once more, and leaves the game socket open for probes and play.
void finish(RnetHostPort* hp, const char* endpoint, const char* method, const char* message) {
  copy_text(hp->st.endpoint, sizeof hp->st.endpoint, endpoint);
  copy_text(hp->st.method, sizeof hp->st.method, method);
  copy_text(hp->st.message, sizeof hp->st.message, message);
  copy_text(hp->st.phase, sizeof hp->st.phase, "done");
  hp->st.done = 1;
  hp->phase = PH_DONE;
  rnet_os_socket_destroy(&hp->ssdp);
  rnet_os_socket_destroy(&hp->natpmp);
  rnet_hr_http_close(hp->http);
}

void finish_nothing(RnetHostPort* hp) {
  finish(hp, "", "", "Could not find a public address for this machine: the lobby server will relay the match.");
}

// Last method in the chain, entered from any earlier phase, so it first drops whatever that phase
// left open. Failing here ends the opener, as nothing is left to try.
void begin_stun(RnetHostPort* hp, uint64_t now) {
  rnet_os_socket_destroy(&hp->ssdp);
  rnet_os_socket_destroy(&hp->natpmp);
  rnet_hr_http_close(hp->http);
  hp->phase = PH_STUN;
  copy_text(hp->st.phase, sizeof hp->st.phase, "stun");
  char host[128];
  uint16_t port = 0;
  // No server set means no STUN phase: nothing is sent anywhere.
  if (!hp->stun_server[0] || rnet_os_parse_hostport(hp->stun_server, host, sizeof host, &port) != 0 || port == 0 ||
      std::strcmp(host, "0.0.0.0") == 0 || rnet_os_resolve_sockaddr(host, port, &hp->stun_addr) != 0 ||
      rnet_os_random_bytes(hp->txid, sizeof hp->txid) != 0) {
    finish_nothing(hp);
    return;
  }
  hp->stun_sent = 0;
  // Due at once, so the next pump sends the first request.
  hp->stun_next = now;
}

// Fallback for every UPnP failure. It gives way to STUN when the router is off limits, no gateway
// is found or the first request cannot be sent.
void begin_natpmp(RnetHostPort* hp, uint64_t now) {
  rnet_os_socket_destroy(&hp->ssdp);
  rnet_hr_http_close(hp->http);
  if (!hp->router || !rnet_hr_default_gateway(hp->gateway, sizeof hp->gateway) ||
      rnet_os_resolve_sockaddr(hp->gateway, RNET_NATPMP_PORT, &hp->gateway_addr) != 0) {
    begin_stun(hp, now);
    return;
  }
  hp->natpmp = rnet_os_socket_create_dgram();
  RnetSockaddrIn any;
  rnet_os_resolve_sockaddr(nullptr, 0, &any);
  // Version 0, opcode 0: the NAT-PMP request for the router's public address.
  const uint8_t req[2] = {0, 0};
  if (!rnet_os_socket_valid(hp->natpmp) || rnet_os_set_nonblocking(hp->natpmp) != 0 ||
      rnet_os_bind(hp->natpmp, &any) != 0 || rnet_os_sendto(hp->natpmp, req, 2, &hp->gateway_addr) != 2) {
    begin_stun(hp, now);
    return;
  }
  hp->phase = PH_NATPMP_ADDR;
  copy_text(hp->st.phase, sizeof hp->st.phase, "nat-pmp");
  hp->deadline = now + kNatPmpMs;
}

// Start of the chain. The phase is set only after both searches went out; any failure before that
// goes to NAT-PMP, which closes the socket.
void begin_ssdp(RnetHostPort* hp, uint64_t now) {
  if (!hp->router) {
    begin_stun(hp, now);
    return;
  }
  hp->ssdp = rnet_os_socket_create_dgram();
  RnetSockaddrIn any, group;
  rnet_os_resolve_sockaddr(nullptr, 0, &any);
  rnet_os_resolve_sockaddr("239.255.255.250", 1900, &group);
  bool ok =
      rnet_os_socket_valid(hp->ssdp) && rnet_os_set_nonblocking(hp->ssdp) == 0 && rnet_os_bind(hp->ssdp, &any) == 0;
  for (const char* st : kSsdpTargets) {
    if (!ok) break;
    char req[256];
    const int n = std::snprintf(req, sizeof req,
                                "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                "MX: 2\r\nST: %s\r\n\r\n",
                                st);
    ok = rnet_os_sendto(hp->ssdp, req, n, &group) == n;
  }
  if (!ok) {
    begin_natpmp(hp, now);
    return;
  }
  hp->phase = PH_SSDP;
  copy_text(hp->st.phase, sizeof hp->st.phase, "upnp");
  hp->deadline = now + kSsdpDeadlineMs;
}

// A LOCATION is fetched only from the device that answered, on this LAN:
// otherwise any machine on the network could make us send requests to any
// address it likes.
bool usable_location(const char* location, uint32_t answerer, uint32_t* host_addr, uint16_t* port) {
  // The host has to be a dotted quad, since a name fails rnet_ipv4_parse. *host_addr is written
  // only when every test passes, but *port may already be filled in on failure, so callers must
  // ignore both then.
  char host[128], path[512];
  uint32_t a = 0;
  return rnet_hr_url_split(location, host, sizeof host, port, path, sizeof path) && rnet_ipv4_parse(host, &a) &&
         a == answerer && rnet_hr_lan_address(a) && (*host_addr = a, true);
}

// Reads all waiting answers and skips unusable ones, so a bad reply does not end the search. The
// deadline is checked after reading, which lets an answer that is already queued win over it.
void step_ssdp(RnetHostPort* hp, uint64_t now) {
  for (;;) {
    char buf[2048];
    RnetSockaddrIn from;
    // One byte less than the buffer, leaving room for the terminator written below.
    const int n = rnet_os_recvfrom(hp->ssdp, buf, 2047, &from, nullptr);
    if (n < 0) break;
    buf[n] = 0;
    char loc[512];
    uint32_t a = 0;
    uint16_t port = 0;
    // The sender's address arrives in network order, while the parsed LOCATION is in host order.
    if (!rnet_hr_ssdp_location(buf, size_t(n), loc, sizeof loc) ||
        !usable_location(loc, rnet_os_order32(from.addr), &a, &port))
      continue;
    // Stored and not just fetched: start_add_mapping later needs it as the base for a relative
    // control URL.
    copy_text(hp->location, sizeof hp->location, loc);
    hp->location_addr = a;
    hp->location_port = port;
    rnet_os_socket_destroy(&hp->ssdp);
    if (rnet_hr_http_start(hp->http, hp->location, nullptr, nullptr, kHttpTimeoutMs, now) != 0) {
      begin_natpmp(hp, now);
      return;
    }
    hp->phase = PH_DESCRIPTION;
    hp->deadline = now + kHttpPhaseMs;
    return;
  }
  if (now >= hp->deadline) begin_natpmp(hp, now);
}

// Starts one SOAP request on the shared HTTP client and returns without waiting; step_http picks
// up the result. False means the body did not fit or the request could not start.
bool post_soap(RnetHostPort* hp, const char* action, const char* const* names, const char* const* values, int n,
               int timeout_ms, uint64_t now) {
  char body[2048], soap_action[160];
  std::snprintf(soap_action, sizeof soap_action, "%s#%s", hp->service, action);
  return rnet_hr_soap_body(action, hp->service, names, values, n, body, sizeof body) &&
         rnet_hr_http_start(hp->http, hp->control_url, soap_action, body, timeout_ms, now) == 0;
}

// The control URL must stay on the device that sent the description.
bool control_url_on_location(const RnetHostPort* hp) {
  char host[128], path[512];
  uint16_t port = 0;
  uint32_t a = 0;
  return rnet_hr_url_split(hp->control_url, host, sizeof host, &port, path, sizeof path) && rnet_ipv4_parse(host, &a) &&
         a == hp->location_addr && port == hp->location_port;
}

// Turns the downloaded description into the mapping request. The description belongs to the HTTP
// client, so everything needed from it is copied into hp before post_soap starts the next exchange
// on that client.
bool start_add_mapping(RnetHostPort* hp, uint64_t now) {
  size_t len = 0;
  const char* body = rnet_hr_http_body(hp->http, &len);
  if (!rnet_hr_igd_control_url(body, len, hp->location, hp->control_url, sizeof hp->control_url, hp->service,
                               sizeof hp->service) ||
      std::strncmp(hp->control_url, "http://", 7) != 0 || !control_url_on_location(hp))
    return false;
  // Asks the system which local address it would use toward the router. On a machine with several
  // interfaces this picks the one the router can forward to.
  RnetSockaddrIn ctl = {};
  ctl.family = PLAT_AF_INET;
  ctl.port = rnet_os_order16(9);
  ctl.addr = rnet_os_order32(hp->location_addr);
  uint32_t local = 0;
  if (rnet_os_udp_source_toward(&ctl, &local) != 0) return false;
  const uint32_t l = rnet_os_order32(local);
  rnet_ipv4_format(l, 0, hp->internal_client, sizeof hp->internal_client);
  char port[8];
  std::snprintf(port, sizeof port, "%u", unsigned(hp->st.port));
  const char* names[] = {
      "NewRemoteHost", "NewExternalPort",           "NewProtocol",     "NewInternalPort", "NewInternalClient",
      "NewEnabled",    "NewPortMappingDescription", "NewLeaseDuration"};
  // Same order as names, and the count passed below must match both. External and internal port
  // are equal, which is why the UPnP endpoint can be built from st.port.
  const char* values[] = {"", port, "UDP", port, hp->internal_client, "1", "Zolta netplay host", "7200"};
  return post_soap(hp, "AddPortMapping", names, values, 8, kHttpTimeoutMs, now);
}

// Shared by the three UPnP exchanges: one completed with status 200 starts the next, and anything
// else, a passed deadline included, falls back to NAT-PMP.
void step_http(RnetHostPort* hp, uint64_t now) {
  const int r = rnet_hr_http_pump(hp->http, now);
  if (r == 0 && now < hp->deadline) return;
  if (r != 1 || rnet_hr_http_status(hp->http) != 200) {
    begin_natpmp(hp, now);
    return;
  }
  if (hp->phase == PH_DESCRIPTION) {
    if (!start_add_mapping(hp, now)) {
      begin_natpmp(hp, now);
      return;
    }
    hp->phase = PH_MAPPING;
    hp->deadline = now + kHttpPhaseMs;
  } else if (hp->phase == PH_MAPPING) {
    // Recorded as soon as the router accepts, before the address is known, so the mapping can be
    // removed on leaving even if the next request fails.
    hp->mapped_port = hp->st.port;
    if (!post_soap(hp, "GetExternalIPAddress", nullptr, nullptr, 0, kHttpTimeoutMs, now)) {
      begin_natpmp(hp, now);
      return;
    }
    hp->phase = PH_EXTERNAL;
    hp->deadline = now + kHttpPhaseMs;
  } else {
    size_t len = 0;
    const char* body = rnet_hr_http_body(hp->http, &len);
    char ip[64];
    uint32_t a = 0;
    if (!rnet_hr_xml_text(body, len, "NewExternalIPAddress", ip, sizeof ip) || !ip[0] ||
        std::strcmp(ip, "0.0.0.0") == 0 || !rnet_ipv4_parse(ip, &a)) {
      begin_natpmp(hp, now);
      return;
    }
    char ep[96], msg[200];
    std::snprintf(ep, sizeof ep, "%s:%u", ip, unsigned(hp->st.port));
    std::snprintf(msg, sizeof msg, "Your router forwards UDP port %u (UPnP).", unsigned(hp->st.port));
    finish(hp, ep, "upnp", msg);
  }
}

// Handles both NAT-PMP phases on one socket. An unusable answer to the address request is skipped
// until the deadline, while a refused mapping moves to STUN at once.
void step_natpmp(RnetHostPort* hp, uint64_t now) {
  for (;;) {
    uint8_t buf[64];
    RnetSockaddrIn from;
    const int n = rnet_os_recvfrom(hp->natpmp, buf, sizeof buf, &from, nullptr);
    if (n < 0) break;
    // Only the gateway speaks for the router: anyone else on the LAN could
    // otherwise choose the endpoint we advertise.
    if (from.addr != hp->gateway_addr.addr || from.port != hp->gateway_addr.port) continue;
    if (hp->phase == PH_NATPMP_ADDR) {
      if (!rnet_hr_natpmp_parse_address(buf, size_t(n), hp->external, sizeof hp->external)) continue;
      uint8_t req[12];
      // Asks for the same port outside as inside, but the router may grant another; the endpoint
      // therefore uses the mapped port from the answer.
      rnet_hr_natpmp_mapping_request(hp->st.port, hp->st.port, kLeaseSeconds, req);
      if (rnet_os_sendto(hp->natpmp, req, 12, &hp->gateway_addr) != 12) {
        begin_stun(hp, now);
        return;
      }
      hp->phase = PH_NATPMP_MAP;
      hp->deadline = now + kNatPmpMs;
      continue;
    }
    int result = -1;
    uint16_t mapped = 0;
    if (!rnet_hr_natpmp_parse_mapping(buf, size_t(n), &result, &mapped) || result != 0 || mapped == 0) {
      begin_stun(hp, now);
      return;
    }
    hp->natpmp_mapped = true;
    hp->mapped_port = mapped;
    char ep[96], msg[200];
    std::snprintf(ep, sizeof ep, "%s:%u", hp->external, unsigned(mapped));
    std::snprintf(msg, sizeof msg, "Your router forwards UDP port %u (NAT-PMP).", unsigned(mapped));
    finish(hp, ep, "nat-pmp", msg);
    return;
  }
  if (now >= hp->deadline) begin_stun(hp, now);
}

// Sends at 0, 500 and 1000 ms and gives up at 1500 ms, so the last request gets the same wait as
// the others. Answers are read in read_game_socket.
void step_stun(RnetHostPort* hp, uint64_t now) {
  if (now < hp->stun_next) return;
  if (hp->stun_sent >= kStunTries) {
    finish_nothing(hp);
    return;
  }
  uint8_t req[RNET_STUN_REQUEST_LEN];
  rnet_stun_build_binding_request(hp->txid, req);
  // Sent from the game socket because a NAT assigns the public port per local port: another socket
  // would learn an endpoint that does not lead to the game.
  rnet_os_sendto(hp->game, req, sizeof req, &hp->stun_addr);
  ++hp->stun_sent;
  hp->stun_next = now + kStunSpacingMs;
}

// Probes are answered in every phase; in the STUN phase the rest may be the
// server's answer.
void read_game_socket(RnetHostPort* hp) {
  for (;;) {
    uint8_t buf[1500];
    RnetSockaddrIn from;
    const int n = rnet_os_recvfrom(hp->game, buf, sizeof buf, &from, nullptr);
    if (n < 0) break;
    // Something must follow the prefix: that tail is the guest's nonce, copied back unchanged so
    // the guest can recognise its own probe.
    if (n > int(kProbePrefixLen) && n <= kProbeMaxLen &&
        std::memcmp(buf, RNET_HOST_PROBE_PREFIX, kProbePrefixLen) == 0) {
      uint8_t ack[kProbeMaxLen + 8];
      std::memcpy(ack, RNET_HOST_PROBE_ACK_PREFIX, kAckPrefixLen);
      std::memcpy(ack + kAckPrefixLen, buf + kProbePrefixLen, size_t(n) - kProbePrefixLen);
      const int m = int(kAckPrefixLen + size_t(n) - kProbePrefixLen);
      if (rnet_os_sendto(hp->game, ack, m, &from) == m) ++hp->st.probe_answers;
      continue;
    }
    // Both sides are in network order, so they compare without conversion. After finish the phase
    // is PH_DONE, and repeated STUN answers in the same loop are dropped here.
    if (hp->phase != PH_STUN || from.addr != hp->stun_addr.addr || from.port != hp->stun_addr.port) continue;
    uint32_t a = 0;
    uint16_t p = 0;
    if (rnet_stun_parse_binding_response_ex(buf, size_t(n), hp->txid, &a, &p) != 0 || p == 0) continue;
    char ep[96], msg[200];
    rnet_ipv4_format(a, p, ep, sizeof ep);
    std::snprintf(msg, sizeof msg,
                  "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this "
                  "machine; otherwise the lobby server relays the match.",
                  unsigned(hp->st.port));
    finish(hp, ep, "stun", msg);
  }
}

// Takes the named port or nothing; with port 0 it takes the first free one, so with 7777 and 7778
// in use it returns 7779.
RnetSocket bind_game_port(uint16_t port, uint16_t* bound) {
  const uint16_t first = port ? port : RNET_HOST_PORT_FIRST;
  const uint16_t last = port ? port : RNET_HOST_PORT_LAST;
  // Wider than a port on purpose: with last at 65535 a 16-bit counter would wrap to 0 and the loop
  // would never end.
  for (uint32_t p = first; p <= last; ++p) {
    RnetSocket s = rnet_os_socket_create_dgram();
    // Without a socket the other ports would fare no better, so the search stops; a failed bind
    // only moves on to the next port.
    if (!rnet_os_socket_valid(s)) return RNET_SOCKET_INVALID;
    RnetSockaddrIn a;
    rnet_os_resolve_sockaddr(nullptr, uint16_t(p), &a);
    if (rnet_os_bind(s, &a) == 0 && rnet_os_set_nonblocking(s) == 0) {
      *bound = uint16_t(p);
      return s;
    }
    rnet_os_socket_destroy(&s);
  }
  return RNET_SOCKET_INVALID;
}

// Forgets the target as well, so the same target given later counts as new and is probed at once.
void probe_clear(RnetHostRelay* r) {
  rnet_host_probe_close(&r->probe);
  r->st.probing = 0;
  r->st.probe_target[0] = 0;
  r->st.path[0] = 0;
  r->next_probe_ms = 0;
}

// Expects probe_target to be set and no probe open, because rnet_host_probe_open overwrites the
// handle. A target that cannot be opened is tried again after 20 s.
void probe_start(RnetHostRelay* r, uint64_t now) {
  if (rnet_host_probe_open(&r->probe, r->st.probe_target, 6) != 0) {
    r->next_probe_ms = now + kReprobeFailMs;
    return;
  }
  r->st.probing = 1;
}

// Opens the port if needed, pumps it and announces the endpoint once. Port and STUN server are
// read only at opening, so changing them has no effect while an opener exists.
void update_host(RnetHostRelay* r, const RnetHostRelayParams* p, uint64_t now) {
  r->st.role = 1;
  probe_clear(r);
  if (!r->opener) {
    if (r->retry_open_ms && now < r->retry_open_ms) return;
    const int rc = rnet_host_port_open(&r->opener, p->port, p->stun_server, 1);
    if (rc != 0) {
      r->retry_open_ms = now + kOpenRetryMs;
      std::memset(&r->st.port, 0, sizeof r->st.port);
      if (p->port)
        std::snprintf(r->st.port.message, sizeof r->st.port.message, "UDP port %u is in use; retrying.",
                      unsigned(p->port));
      else
        std::snprintf(r->st.port.message, sizeof r->st.port.message, "UDP ports %u to %u are in use; retrying.",
                      unsigned(RNET_HOST_PORT_FIRST), unsigned(RNET_HOST_PORT_LAST));
      return;
    }
    r->retry_open_ms = 0;
  }
  rnet_host_port_pump(r->opener);
  rnet_host_port_status(r->opener, &r->st.port);
  const RnetHostPortStatus& ps = r->st.port;
  // Nothing is sent before the opener is done, when it found no endpoint, or when the lobby has
  // already accepted this one.
  if (!ps.done || !ps.endpoint[0] || std::strcmp(ps.endpoint, r->st.advertised_endpoint) == 0) return;
  char json[160];
  std::snprintf(json, sizeof json, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", ps.endpoint);
  // Remembered only after the send was accepted, so a refused message is sent again on the next
  // update.
  if (p->send && p->send(json, p->user) == 0)
    copy_text(r->st.advertised_endpoint, sizeof r->st.advertised_endpoint, ps.endpoint);
}

// A new target is probed at once; an unchanged one runs its round to the end, reports, then waits
// for next_probe_ms.
void update_guest(RnetHostRelay* r, const RnetHostRelayParams* p, uint64_t now) {
  r->st.role = 2;
  rnet_host_port_release(&r->opener);
  r->st.advertised_endpoint[0] = 0;
  const char* target = p->probe_target ? p->probe_target : "";
  if (!*target) {
    probe_clear(r);
    return;
  }
  // Cut to the size of the stored copy before comparing. Otherwise a target of 64 characters or
  // more would never match, and each update would restart the probe.
  char cut[64];
  copy_text(cut, sizeof cut, target);
  if (std::strcmp(cut, r->st.probe_target) != 0) {
    rnet_host_probe_close(&r->probe);
    r->st.probing = 0;
    r->st.path[0] = 0;
    copy_text(r->st.probe_target, sizeof r->st.probe_target, cut);
    probe_start(r, now);
    return;
  }
  if (!r->probe) {
    if (now >= r->next_probe_ms) probe_start(r, now);
    return;
  }
  const int pr = rnet_host_probe_pump(r->probe);
  if (pr == 0) return;
  rnet_host_probe_close(&r->probe);
  r->st.probing = 0;
  const char* path = pr == 1 ? "direct" : "fail";
  char json[96];
  std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
  if (p->send && p->send(json, p->user) == 0) {
    copy_text(r->st.path, sizeof r->st.path, path);
    ++r->st.path_reports;
  }
  // Set whether or not the report was accepted: after a refused one, the next report comes from
  // the next round.
  r->next_probe_ms = now + (pr == 1 ? kReprobeDirectMs : kReprobeFailMs);
}

}  // namespace

// ---- Port opener ------------------------------------------------------------

int rnet_host_port_open(RnetHostPort** out, uint16_t port, const char* stun_server, int router_allowed) {
  if (!out) return -1;
  *out = nullptr;
  RnetHostPort* hp = static_cast<RnetHostPort*>(std::calloc(1, sizeof(RnetHostPort)));
  RnetHrHttp* http = hp ? rnet_hr_http_create() : nullptr;
  if (!hp || !http) {
    std::free(hp);
    return -1;
  }
  hp->http = http;
  // calloc leaves 0, which can be a real descriptor on POSIX systems. finish and the begin steps
  // destroy these sockets even if they were never created, so they must start out invalid.
  hp->ssdp = hp->natpmp = RNET_SOCKET_INVALID;
  uint16_t bound = 0;
  hp->game = bind_game_port(port, &bound);
  if (!rnet_os_socket_valid(hp->game)) {
    rnet_hr_http_destroy(&hp->http);
    std::free(hp);
    return -2;
  }
  hp->st.port = bound;
  const char* no_router = std::getenv("RNET_HOST_RELAY_NO_ROUTER");
  hp->router = router_allowed && !(no_router && no_router[0] == '1');
  copy_text(hp->stun_server, sizeof hp->stun_server,
            stun_server && *stun_server ? stun_server : rnet_stun_default_server());
  set_message(hp, "Opening UDP port %u...", bound);
  const uint64_t now = rnet_lan_now_ms();
  // A set endpoint ends the search before any router or STUN traffic, yet the port is already
  // bound and probes are still answered.
  const char* env = std::getenv("RNET_HOST_RELAY_ENDPOINT");
  if (env && *env)
    finish(hp, env, "env", "Advertising RNET_HOST_RELAY_ENDPOINT (test override).");
  else
    begin_ssdp(hp, now);
  *out = hp;
  return 0;
}

void rnet_host_port_pump(RnetHostPort* hp) {
  if (!hp) return;
  // Before the phase step, so a STUN answer already waiting is taken before step_stun can give up.
  // In PH_DONE this is all a pump does.
  read_game_socket(hp);
  const uint64_t now = rnet_lan_now_ms();
  switch (hp->phase) {
    case PH_SSDP:
      step_ssdp(hp, now);
      break;
    case PH_DESCRIPTION:
    case PH_MAPPING:
    case PH_EXTERNAL:
      step_http(hp, now);
      break;
    case PH_NATPMP_ADDR:
    case PH_NATPMP_MAP:
      step_natpmp(hp, now);
      break;
    case PH_STUN:
      step_stun(hp, now);
      break;
    default:
      break;
  }
}

void rnet_host_port_status(const RnetHostPort* hp, RnetHostPortStatus* out) {
  if (!out) return;
  if (!hp) {
    std::memset(out, 0, sizeof *out);
    return;
  }
  *out = hp->st;
}

// Frees only what this machine holds and returns at once. Asking the router to drop its forwarding
// is left to rnet_host_port_unmap_release.
void rnet_host_port_release(RnetHostPort** hp) {
  if (!hp || !*hp) return;
  RnetHostPort* o = *hp;
  rnet_os_socket_destroy(&o->game);
  rnet_os_socket_destroy(&o->ssdp);
  rnet_os_socket_destroy(&o->natpmp);
  rnet_hr_http_destroy(&o->http);
  std::free(o);
  *hp = nullptr;
}

void rnet_host_port_unmap_release(RnetHostRelay* r) {
  if (!r || !r->opener) return;
  RnetHostPort* hp = r->opener;
  if (hp->mapped_port && hp->control_url[0] && !hp->natpmp_mapped) {
    char port[8];
    std::snprintf(port, sizeof port, "%u", unsigned(hp->mapped_port));
    const char* names[] = {"NewRemoteHost", "NewExternalPort", "NewProtocol"};
    const char* values[] = {"", port, "UDP"};
    // Real time here: this is the one step that waits, 600 ms at most.
    const uint64_t start = rnet_os_monotonic_ms();
    if (post_soap(hp, "DeletePortMapping", names, values, 3, 600, start)) {
      for (;;) {
        const uint64_t now = rnet_os_monotonic_ms();
        // Any result ends the wait, failure included, as the port is released in either case.
        if (rnet_hr_http_pump(hp->http, now) != 0 || now - start >= 600) break;
        rnet_os_sleep_micros(10000);
      }
    }
  } else if (hp->natpmp_mapped && hp->gateway[0] && hp->mapped_port) {
    // A new socket, as finish has closed the phase's own. One datagram is sent and no answer
    // awaited, so this branch does not wait.
    RnetSocket s = rnet_os_socket_create_dgram();
    if (rnet_os_socket_valid(s)) {
      uint8_t req[12];
      // In NAT-PMP a lifetime of 0 with external port 0 asks the router to delete the mapping of
      // this internal port.
      rnet_hr_natpmp_mapping_request(hp->st.port, 0, 0, req);
      rnet_os_sendto(s, req, 12, &hp->gateway_addr);
      rnet_os_socket_destroy(&s);
    }
  }
  rnet_host_port_release(&r->opener);
}

// ---- Guest probe ------------------------------------------------------------

int rnet_host_probe_open(RnetHostProbe** out, const char* target, int tries) {
  if (!out) return -1;
  *out = nullptr;
  char host[128];
  uint16_t port = 0;
  RnetSockaddrIn to;
  if (!target || rnet_os_parse_hostport(target, host, sizeof host, &port) != 0 || port == 0 ||
      rnet_os_resolve_sockaddr(host, port, &to) != 0 || to.addr == 0)
    return -1;
  // Ties answers to this round: a late acknowledgement from an earlier round carries another
  // number and does not match.
  uint32_t nonce = 0;
  if (rnet_os_random_bytes(&nonce, sizeof nonce) != 0) return -1;
  RnetSocket s = rnet_os_socket_create_dgram();
  RnetSockaddrIn any;
  rnet_os_resolve_sockaddr(nullptr, 0, &any);
  if (!rnet_os_socket_valid(s) || rnet_os_set_nonblocking(s) != 0 || rnet_os_bind(s, &any) != 0) {
    rnet_os_socket_destroy(&s);
    return -1;
  }
  RnetHostProbe* p = static_cast<RnetHostProbe*>(std::calloc(1, sizeof(RnetHostProbe)));
  if (!p) {
    rnet_os_socket_destroy(&s);
    return -1;
  }
  p->sock = s;
  p->target = to;
  p->probe_len = std::snprintf(p->probe, sizeof p->probe, "%s%u", RNET_HOST_PROBE_PREFIX, nonce);
  p->ack_len = std::snprintf(p->ack, sizeof p->ack, "%s%u", RNET_HOST_PROBE_ACK_PREFIX, nonce);
  p->tries = tries > 0 ? tries : 6;
  p->next = rnet_lan_now_ms();
  *out = p;
  return 0;
}

// Reads before looking at the clock, so an answer that came in time counts even if the pump is
// late. With 6 tries, probes leave at 0, 400, ... 2000 ms and failure is reported at 2400 ms.
int rnet_host_probe_pump(RnetHostProbe* p) {
  if (!p) return -1;
  for (;;) {
    char buf[256];
    const int n = rnet_os_recvfrom(p->sock, buf, sizeof buf, nullptr, nullptr);
    if (n < 0) break;
    if (n == p->ack_len && std::memcmp(buf, p->ack, size_t(n)) == 0) return 1;
  }
  const uint64_t now = rnet_lan_now_ms();
  if (now < p->next) return 0;
  if (p->sent >= p->tries) return -1;
  rnet_os_sendto(p->sock, p->probe, p->probe_len, &p->target);
  ++p->sent;
  p->next = now + kProbeSpacingMs;
  return 0;
}

void rnet_host_probe_close(RnetHostProbe** p) {
  if (!p || !*p) return;
  rnet_os_socket_destroy(&(*p)->sock);
  std::free(*p);
  *p = nullptr;
}

// ---- Relay ------------------------------------------------------------------

RnetHostRelay* rnet_host_relay_create() { return static_cast<RnetHostRelay*>(std::calloc(1, sizeof(RnetHostRelay))); }

// Called repeatedly, as each call advances the current role by one step. A change of role needs no
// extra call: the new role's update closes what the old one had open.
void rnet_host_relay_update(RnetHostRelay* r, const RnetHostRelayParams* p) {
  if (!r || !p) return;
  const uint64_t now = rnet_lan_now_ms();
  if (!p->enabled) {
    rnet_host_port_release(&r->opener);
    probe_clear(r);
    r->st.role = 0;
    return;
  }
  if (p->host)
    update_host(r, p, now);
  else
    update_guest(r, p, now);
}

int rnet_host_relay_status(const RnetHostRelay* r, RnetHostRelayStatus* out) {
  if (!out) return 0;
  if (!r) {
    std::memset(out, 0, sizeof *out);
    return 0;
  }
  *out = r->st;
  return r->st.role != 0 ? 1 : 0;
}

// Gives up the sockets but keeps role, target and advertised endpoint. A later enabled update
// opens them again, and an unchanged endpoint is not announced twice.
void rnet_host_relay_release_port(RnetHostRelay* r) {
  if (!r) return;
  rnet_host_port_release(&r->opener);
  rnet_host_probe_close(&r->probe);
  r->st.probing = 0;
}

// Unmapping comes first, while the opener still knows its mapping. Clearing the status also
// forgets the advertised endpoint, so the next room is told even if it is the same.
void rnet_host_relay_leave(RnetHostRelay* r) {
  if (!r) return;
  rnet_host_port_unmap_release(r);
  rnet_host_probe_close(&r->probe);
  std::memset(&r->st, 0, sizeof r->st);
  r->retry_open_ms = 0;
  r->next_probe_ms = 0;
}

// Goes through leave, so it too can wait for the router to remove a UPnP mapping.
void rnet_host_relay_destroy(RnetHostRelay** r) {
  if (!r || !*r) return;
  rnet_host_relay_leave(*r);
  std::free(*r);
  *r = nullptr;
}

// Drops the last result and makes the next probe due now instead of after the 45 or 20 s pause.
// Ignored while a round is running, since that one will report anyway.
void rnet_host_relay_path_cleared(RnetHostRelay* r) {
  if (!r || r->st.role != 2 || !r->st.path[0] || r->probe) return;
  r->st.path[0] = 0;
  r->next_probe_ms = rnet_lan_now_ms();
}
