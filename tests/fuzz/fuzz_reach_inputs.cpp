// Fuzz target: what finding a way in reads from the network. The first byte
// picks the reader: a STUN Binding answer (both parsers agree, an accepted
// endpoint is a unicast address with a port), a LAN beacon announcement (an
// accepted room has an id and a private endpoint), an SSDP answer, a device
// description (a control URL found is absolute), an HTTP response, NAT-PMP
// answers, or a route table. Each gets a heap copy of exactly its bytes so
// that ASan catches a read past them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_host_relay.h"
#include "net/transport/rnet_lan.h"
#include "net/transport/rnet_stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 7;
  std::vector<uint8_t> in(data + 1, data + size);
  const char* text = reinterpret_cast<const char*>(in.data());
  const size_t n = in.size();
  if (pick == 0) {
    // The transaction id is the request's own bytes 8..19 when present.
    uint8_t tx[12] = {};
    if (n >= 20) std::memcpy(tx, in.data() + 8, 12);
    uint32_t a = 0, b = 0;
    uint16_t port = 0;
    const int r = rnet_stun_parse_binding_response_ex(in.data(), n, tx, &a, &port);
    if (r != rnet_stun_parse_binding_response(in.data(), n, tx, &b)) std::abort();
    if (r == 0 && (a != b || port == 0 || (a >> 24) == 0 || (a >> 24) > 223)) std::abort();
  } else if (pick == 1) {
    static RnetLanBeacon* listener = nullptr;
    // Fed by injection only: any free port will do for its socket.
    if (!listener && rnet_lan_beacon_listen_open(&listener, uint16_t(rnet_udp_find_free_port(49152, 1000))) != 0)
      return 0;
    if (rnet_lan_beacon_listen_inject(listener, in.data(), n) == 1) {
      RnetLanRoom r;
      for (int i = 0; rnet_lan_beacon_get(listener, i, &r); ++i)
        if (!r.room_id[0] || !rnet_lan_private_endpoint(r.endpoint) || !std::memchr(r.text3, 0, sizeof r.text3))
          std::abort();
    }
  } else if (pick == 2) {
    char loc[512];
    if (rnet_hr_ssdp_location(text, n, loc, sizeof loc) && (!loc[0] || std::strlen(loc) > 511)) std::abort();
  } else if (pick == 3) {
    char url[512], svc[96];
    if (rnet_hr_igd_control_url(text, n, "http://10.0.0.1:5000/rootDesc.xml", url, sizeof url, svc, sizeof svc) &&
        !std::strstr(url, "://"))
      std::abort();
    char ip[64];
    rnet_hr_xml_text(text, n, "NewExternalIPAddress", ip, sizeof ip);
  } else if (pick == 4) {
    int status = 0;
    size_t off = 0, len = 0;
    if (rnet_hr_http_split(text, n, &status, &off, &len) && off + len != n) std::abort();
  } else if (pick == 5) {
    char ext[16];
    rnet_hr_natpmp_parse_address(in.data(), n, ext, sizeof ext);
    int result = 0;
    uint16_t mapped = 0;
    rnet_hr_natpmp_parse_mapping(in.data(), n, &result, &mapped);
  } else {
    std::vector<char> table(in.begin(), in.end());
    table.push_back(0);
    char gw[16];
    if (rnet_hr_gateway_from_route(table.data(), gw, sizeof gw) && !rnet_ipv4_parse(gw, nullptr)) std::abort();
  }
  return 0;
}
