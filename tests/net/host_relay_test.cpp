// The host relay against a router played inside a private network namespace
// (router_fixture.h): UPnP, NAT-PMP and STUN in turn, the checks that keep
// the opener on this LAN's router, the retry of a busy port, and the guest's
// reachability probe against a host's game socket. The lobby clock is
// scripted; sockets are real and never leave the namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/transport/rnet_host_relay.h"
#include "net/transport/rnet_lan.h"
#include "net/transport/rnet_os.h"
#include "net/transport/rnet_stun.h"
#include "tests/net/netns.h"
#include "tests/net/rnet_test_util.h"
#include "tests/net/router_fixture.h"

namespace {

using namespace rnet_test;

const char* kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
const char* kIp2 = "urn:schemas-upnp-org:service:WANIPConnection:2";

Clock g_clock;

// The lobby connection: records every operation, refuses the first
// `refuse` of them.
struct Lobby {
  std::vector<std::string> ops;
  int refuse = 0;
  static int send(const char* json, uintptr_t user) {
    Lobby* l = reinterpret_cast<Lobby*>(user);
    l->ops.push_back(json);
    return l->refuse-- > 0 ? -1 : 0;
  }
};

RnetHostRelayParams host_params(Lobby* lobby, uint16_t port = 7777, const char* stun = "10.77.0.1:3478") {
  RnetHostRelayParams p = {};
  p.enabled = 1;
  p.host = 1;
  p.port = port;
  p.stun_server = stun;
  p.send = Lobby::send;
  p.user = reinterpret_cast<uintptr_t>(lobby);
  return p;
}

RnetHostRelayStatus status_of(const RnetHostRelay* r) {
  RnetHostRelayStatus s;
  rnet_host_relay_status(r, &s);
  return s;
}

// Updates with the clock standing still until `done` holds (real time
// bounded: the fixtures answer within milliseconds).
template <class Done>
bool update_until(RnetHostRelay* r, const RnetHostRelayParams& p, Done done, int real_ms = 3000) {
  const uint64_t end = rnet_os_monotonic_ms() + uint64_t(real_ms);
  while (rnet_os_monotonic_ms() < end) {
    rnet_host_relay_update(r, &p);
    if (done()) return true;
    rnet_os_sleep_micros(2000);
  }
  return false;
}

// Lets the fixtures answer what was sent, pumping meanwhile.
void settle(RnetHostRelay* r, const RnetHostRelayParams& p, int real_ms = 60) {
  update_until(
      r, p, [] { return false; }, real_ms);
}

std::string description(const std::string& services) {
  return "<?xml version=\"1.0\"?><root><device><serviceList>" + services + "</serviceList></device></root>";
}
std::string service(const char* type, const std::string& ctl) {
  return "<service><serviceType>" + std::string(type) + "</serviceType><controlURL>" + ctl + "</controlURL></service>";
}
std::string ssdp_answer(const std::string& location) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nLOCATION: " + location + "\r\n\r\n";
}

// An IGD control endpoint: AddPortMapping, GetExternalIPAddress and
// DeletePortMapping answered as told.
std::string igd_answer(const std::string& req, const std::string& desc, const std::string& external) {
  if (req.rfind("GET ", 0) == 0) return http_ok(desc);
  if (req.find("#AddPortMapping\"") != std::string::npos) return http_ok("<ok/>");
  if (req.find("#GetExternalIPAddress\"") != std::string::npos)
    return http_ok("<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>" + external +
                   "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>");
  if (req.find("#DeletePortMapping\"") != std::string::npos) return http_ok("<ok/>");
  return http_ok("", 500);
}

std::vector<uint8_t> natpmp_address(const char* a, uint8_t result = 0) {
  in_addr ia;
  inet_pton(AF_INET, a, &ia);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&ia);
  return {0, 128, 0, result, 0, 0, 0, 9, b[0], b[1], b[2], b[3]};
}
std::vector<uint8_t> natpmp_mapping(uint16_t port, uint8_t result = 0) {
  return {0, 129, 0, result, 0, 0, 0, 9, 0x1E, 0x61, uint8_t(port >> 8), uint8_t(port), 0, 0, 0x1C, 0x20};
}

// A STUN Binding Success Response for the request's transaction.
std::vector<uint8_t> stun_success(const std::vector<uint8_t>& req, uint32_t addr, uint16_t port,
                                  bool other_tx = false) {
  std::vector<uint8_t> m = {1, 1, 0, 12, 0x21, 0x12, 0xA4, 0x42};
  m.insert(m.end(), req.begin() + 8, req.begin() + 20);
  if (other_tx) m[8] ^= 0xFF;
  const uint16_t xp = port ^ 0x2112;
  const uint32_t xa = addr ^ RNET_STUN_MAGIC_COOKIE;
  const uint8_t attr[12] = {0,
                            0x20,
                            0,
                            8,
                            0,
                            1,
                            uint8_t(xp >> 8),
                            uint8_t(xp),
                            uint8_t(xa >> 24),
                            uint8_t(xa >> 16),
                            uint8_t(xa >> 8),
                            uint8_t(xa)};
  m.insert(m.end(), attr, attr + 12);
  return m;
}

int run_in_router_lan(int (*scenario)()) { return in_private_netns(scenario); }

#define EXPECT_SCENARIO(fn)                                                                           \
  do {                                                                                                \
    const int r_ = run_in_router_lan(fn);                                                             \
    ASSERT_NE(r_, 77) << "no private network namespace could be made (unshare); this test needs one"; \
    EXPECT_EQ(r_, 0) << "see the check failures above";                                               \
  } while (0)

int setup_lan() {
  static const char* const extra[] = {"10.77.0.3/24", "203.0.113.1/24"};
  if (!netns_router_lan(extra, 2)) return 1;
  g_clock.now = 100000;
  rnet_lan_set_clock(clock_read, &g_clock);
  return 0;
}

// ---- UPnP -------------------------------------------------------------------

int upnp_maps_and_advertises_once() {
  if (setup_lan()) return 90;
  HttpServer igd, other_lan, outside;
  const std::string desc = description(service(kIp1, "ctl/IPConn1") + service(kIp2, "ctl/IPConn"));
  igd.handler = [&](const std::string& req) { return igd_answer(req, desc, "198.51.100.20"); };
  if (!igd.start("10.77.0.1") || !other_lan.start("10.77.0.3") || !outside.start("203.0.113.1")) return 91;
  SsdpResponder ssdp;
  // Answers that must be ignored come first: a LOCATION naming another
  // host than the answerer, and a public answerer naming itself.
  ssdp.replies = {{"10.77.0.3", ssdp_answer(igd.url("/other-host.xml"))},
                  {"203.0.113.1", ssdp_answer(outside.url("/rootDesc.xml"))},
                  {"10.77.0.1", ssdp_answer(igd.url("/rootDesc.xml"))}};
  if (!ssdp.start()) return 92;

  RnetHostRelay* relay = rnet_host_relay_create();
  Lobby lobby;
  lobby.refuse = 1;
  const RnetHostRelayParams p = host_params(&lobby);
  rnet_host_relay_update(relay, &p);
  NS_CHECK_STR(status_of(relay).port.message, "Opening UDP port 7777...");
  NS_CHECK_STR(status_of(relay).port.phase, "upnp");
  NS_CHECK(update_until(relay, p, [&] { return status_of(relay).port.done == 1; }));
  RnetHostRelayStatus s = status_of(relay);
  NS_CHECK_STR(s.port.endpoint, "198.51.100.20:7777");
  NS_CHECK_STR(s.port.method, "upnp");
  NS_CHECK_STR(s.port.phase, "done");
  NS_CHECK_STR(s.port.message, "Your router forwards UDP port 7777 (UPnP).");
  NS_CHECK(ssdp.searches >= 2);

  const std::vector<std::string> reqs = igd.seen();
  NS_CHECK(reqs.size() == 3);
  if (reqs.size() == 3) {
    NS_CHECK(reqs[0].rfind("GET /rootDesc.xml HTTP/1.1\r\n", 0) == 0);
    NS_CHECK(reqs[1].rfind("POST /ctl/IPConn HTTP/1.1\r\n", 0) == 0);
    NS_CHECK(reqs[1].find("SOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:2#AddPortMapping\"") !=
             std::string::npos);
    NS_CHECK(reqs[1].find("<NewExternalPort>7777</NewExternalPort>") != std::string::npos);
    // The address datagrams to the router leave from: in this one-namespace
    // LAN the router's address is itself local, so the kernel picks it.
    NS_CHECK(reqs[1].find("<NewInternalClient>10.77.0.1</NewInternalClient>") != std::string::npos);
    NS_CHECK(reqs[1].find("<NewPortMappingDescription>Zolta netplay host</NewPortMappingDescription>") !=
             std::string::npos);
    NS_CHECK(reqs[2].find("#GetExternalIPAddress\"") != std::string::npos);
  }
  NS_CHECK(other_lan.seen().empty());
  NS_CHECK(outside.seen().empty());

  // The refused operation is sent again; once accepted, never again.
  NS_CHECK(lobby.ops.size() == 1);
  rnet_host_relay_update(relay, &p);
  for (int i = 0; i < 5; ++i) rnet_host_relay_update(relay, &p);
  NS_CHECK(lobby.ops.size() == 2);
  if (lobby.ops.size() == 2) {
    NS_CHECK_STR(lobby.ops[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"198.51.100.20:7777\"}");
    NS_CHECK_STR(lobby.ops[1], lobby.ops[0]);
  }
  NS_CHECK_STR(status_of(relay).advertised_endpoint, "198.51.100.20:7777");

  // Leaving removes the mapping.
  rnet_host_relay_leave(relay);
  const std::vector<std::string> after = igd.seen();
  NS_CHECK(after.size() == 4);
  if (after.size() == 4) {
    NS_CHECK(after[3].find("#DeletePortMapping\"") != std::string::npos);
    NS_CHECK(after[3].find("<NewExternalPort>7777</NewExternalPort><NewProtocol>UDP</NewProtocol>") !=
             std::string::npos);
  }
  NS_CHECK(status_of(relay).role == 0 && status_of(relay).port.endpoint[0] == 0);
  rnet_host_relay_destroy(&relay);
  NS_CHECK(relay == nullptr);
  return g_failures ? 1 : 0;
}

TEST(RnetHostRelay, UpnpMapsTheGamePortAndAdvertisesItOnce) { EXPECT_SCENARIO(upnp_maps_and_advertises_once); }

// ---- NAT-PMP ----------------------------------------------------------------

int natpmp_from_the_gateway_only() {
  if (setup_lan()) return 90;
  char gw[16];
  NS_CHECK(rnet_hr_default_gateway(gw, sizeof gw) == 1);
  NS_CHECK_STR(gw, "10.77.0.1");

  HttpServer igd;
  igd.handler = [&](const std::string& req) {
    return igd_answer(req, description(service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3f")), "1.2.3.4");
  };
  if (!igd.start("10.77.0.1")) return 91;
  SsdpResponder ssdp;
  // A 2 KB answer whose LOCATION lies past the 2047 bytes read is no answer.
  ssdp.replies = {{"10.77.0.1", "HTTP/1.1 200 OK\r\nX-PAD: " + std::string(2100, 'p') +
                                    "\r\nLOCATION: " + igd.url("/late.xml") + "\r\n\r\n"},
                  {"10.77.0.1", ssdp_answer(igd.url("/rootDesc.xml"))}};
  if (!ssdp.start()) return 92;
  UdpResponder gateway;
  int spoof_gw = udp_bound("10.77.0.3", 5351);
  int spoof_port = udp_bound("10.77.0.1", 5352);
  gateway.handler = [&](const std::vector<uint8_t>& in, const sockaddr_in& from) {
    if (in.size() == 2) {
      // Spoofers and a short answer first; they must not count.
      gateway.reply(spoof_gw, natpmp_address("6.6.6.6"), from);
      gateway.reply(spoof_port, natpmp_address("6.6.6.7"), from);
      std::vector<uint8_t> short_answer = natpmp_address("6.6.6.8");
      short_answer.pop_back();
      gateway.reply(gateway.poller.fd, short_answer, from);
      gateway.reply(gateway.poller.fd, natpmp_address("198.51.100.30"), from);
    } else if (in.size() == 12 && in[1] == 1 && (in[10] | in[11]) != 0) {
      gateway.reply(spoof_gw, natpmp_mapping(6666), from);
      gateway.reply(gateway.poller.fd, natpmp_mapping(7790), from);
    }
  };
  if (!gateway.start("10.77.0.1", 5351)) return 93;

  RnetHostRelay* relay = rnet_host_relay_create();
  Lobby lobby;
  const RnetHostRelayParams p = host_params(&lobby);
  // The clock stands still: the description without a wanted service goes
  // to NAT-PMP at once, not at its phase's deadline.
  NS_CHECK(update_until(relay, p, [&] { return status_of(relay).port.done == 1; }));
  const RnetHostRelayStatus s = status_of(relay);
  NS_CHECK_STR(s.port.endpoint, "198.51.100.30:7790");
  NS_CHECK_STR(s.port.method, "nat-pmp");
  NS_CHECK_STR(s.port.message, "Your router forwards UDP port 7790 (NAT-PMP).");
  NS_CHECK(lobby.ops.size() == 1);
  for (const std::string& r : igd.seen()) NS_CHECK(r.find("/late.xml") == std::string::npos);
  NS_CHECK(igd.seen().size() == 1);

  // The mapping request asked for the game port for 7200 s; leaving sends
  // one with lifetime 0.
  const size_t before = gateway.count();
  rnet_host_relay_leave(relay);
  for (int i = 0; i < 100 && gateway.count() == before; ++i) rnet_os_sleep_micros(2000);
  {
    std::lock_guard<std::mutex> g(gateway.mu);
    NS_CHECK(gateway.received.size() == 3);
    if (gateway.received.size() == 3) {
      const std::vector<uint8_t> map = {0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x61, 0, 0, 0x1C, 0x20};
      const std::vector<uint8_t> unmap = {0, 1, 0, 0, 0x1E, 0x61, 0, 0, 0, 0, 0, 0};
      NS_CHECK(gateway.received[1] == map);
      NS_CHECK(gateway.received[2] == unmap);
    }
  }
  rnet_host_relay_destroy(&relay);
  close(spoof_gw);
  close(spoof_port);
  return g_failures ? 1 : 0;
}

TEST(RnetHostRelay, NatPmpCountsOnlyTheGatewaysAnswers) { EXPECT_SCENARIO(natpmp_from_the_gateway_only); }

// ---- Falling through to STUN ------------------------------------------------

int stun_after_every_router_failure() {
  if (setup_lan()) return 90;
  HttpServer igd, other_lan;
  // The control URL names another host: no SOAP request may go there.
  igd.handler = [&](const std::string& req) {
    return igd_answer(req, description(service(kIp1, other_lan.url("/ctl"))), "1.2.3.4");
  };
  if (!igd.start("10.77.0.1") || !other_lan.start("10.77.0.3")) return 91;
  SsdpResponder ssdp;
  ssdp.replies = {{"10.77.0.1", ssdp_answer(igd.url("/rootDesc.xml"))}};
  if (!ssdp.start()) return 92;
  UdpResponder gateway;
  gateway.handler = [&](const std::vector<uint8_t>& in, const sockaddr_in& from) {
    if (in.size() == 2) gateway.reply(gateway.poller.fd, natpmp_address("198.51.100.31"), from);
    if (in.size() == 12) gateway.reply(gateway.poller.fd, natpmp_mapping(7777, 2), from);  // not authorised
  };
  if (!gateway.start("10.77.0.1", 5351)) return 93;
  UdpResponder stun;
  stun.handler = [&](const std::vector<uint8_t>& in, const sockaddr_in& from) {
    if (in.size() == 20) stun.reply(stun.poller.fd, stun_success(in, 0xC6336428u, 40000, true), from);  // older tx
  };
  if (!stun.start("10.77.0.1", 3478)) return 94;

  RnetHostRelay* relay = rnet_host_relay_create();
  Lobby lobby;
  const RnetHostRelayParams p = host_params(&lobby);
  NS_CHECK(update_until(relay, p, [&] { return stun.count() == 1; }));
  NS_CHECK_STR(status_of(relay).port.phase, "stun");
  NS_CHECK(other_lan.seen().empty());
  NS_CHECK(igd.seen().size() == 1);
  // Requests at 0, 500 and 1000 ms; the verdict at 1500.
  const uint64_t t0 = g_clock.now;
  g_clock.now = t0 + 499;
  settle(relay, p);
  NS_CHECK(stun.count() == 1);
  g_clock.now = t0 + 500;
  settle(relay, p);
  NS_CHECK(stun.count() == 2);
  g_clock.now = t0 + 1000;
  settle(relay, p);
  NS_CHECK(stun.count() == 3);
  g_clock.now = t0 + 1499;
  settle(relay, p);
  NS_CHECK(status_of(relay).port.done == 0);
  g_clock.now = t0 + 1500;
  rnet_host_relay_update(relay, &p);
  const RnetHostRelayStatus s = status_of(relay);
  NS_CHECK(s.port.done == 1);
  NS_CHECK_STR(s.port.endpoint, "");
  NS_CHECK_STR(s.port.method, "");
  NS_CHECK_STR(s.port.message,
               "Could not find a public address for this machine: the lobby server will relay the match.");
  NS_CHECK(lobby.ops.empty());
  {
    // STUN goes out from the game socket.
    std::lock_guard<std::mutex> g(stun.mu);
    for (uint16_t port : stun.sources) NS_CHECK(port == 7777);
  }
  rnet_host_relay_destroy(&relay);
  return g_failures ? 1 : 0;
}

TEST(RnetHostRelay, EveryRouterFailureEndsInStunAndThenNothing) { EXPECT_SCENARIO(stun_after_every_router_failure); }

int stun_after_zero_address_and_silent_natpmp() {
  if (setup_lan()) return 90;
  HttpServer igd;
  igd.handler = [&](const std::string& req) {
    return igd_answer(req, description(service(kIp1, "/ctl/IPConn")), "0.0.0.0");
  };
  if (!igd.start("10.77.0.1")) return 91;
  SsdpResponder ssdp;
  ssdp.replies = {{"10.77.0.1", ssdp_answer(igd.url("/rootDesc.xml"))}};
  if (!ssdp.start()) return 92;
  UdpResponder gateway;  // hears, never answers
  if (!gateway.start("10.77.0.1", 5351)) return 93;
  UdpResponder stun;
  stun.handler = [&](const std::vector<uint8_t>& in, const sockaddr_in& from) {
    if (in.size() == 20) stun.reply(stun.poller.fd, stun_success(in, 0xC6336428u, 40000), from);
  };
  if (!stun.start("10.77.0.1", 3478)) return 94;

  RnetHostRelay* relay = rnet_host_relay_create();
  Lobby lobby;
  const RnetHostRelayParams p = host_params(&lobby);
  NS_CHECK(update_until(relay, p, [&] { return gateway.count() == 1; }));
  NS_CHECK_STR(status_of(relay).port.phase, "nat-pmp");
  NS_CHECK(igd.seen().size() == 3);
  g_clock.now += 799;
  settle(relay, p);
  NS_CHECK_STR(status_of(relay).port.phase, "nat-pmp");
  g_clock.now += 1;
  NS_CHECK(update_until(relay, p, [&] { return status_of(relay).port.done == 1; }));
  const RnetHostRelayStatus s = status_of(relay);
  NS_CHECK_STR(s.port.endpoint, "198.51.100.40:40000");
  NS_CHECK_STR(s.port.method, "stun");
  NS_CHECK_STR(s.port.message,
               "No UPnP or NAT-PMP router answered. Players reach you only if UDP port 7777 is forwarded to this "
               "machine; otherwise the lobby server relays the match.");
  NS_CHECK(lobby.ops.size() == 1);
  rnet_host_relay_destroy(&relay);
  return g_failures ? 1 : 0;
}

TEST(RnetHostRelay, ZeroExternalAddressAndSilentNatPmpFallToStun) {
  EXPECT_SCENARIO(stun_after_zero_address_and_silent_natpmp);
}

int oversized_description_is_cut() {
  if (setup_lan()) return 90;
  HttpServer igd;
  // 70,000 bytes of description: the exchange keeps 65,535 and judges them.
  const std::string desc = description(std::string(70000, ' ') + service(kIp1, "/ctl"));
  igd.handler = [&](const std::string& req) { return igd_answer(req, desc, "198.51.100.20"); };
  if (!igd.start("10.77.0.1")) return 91;
  SsdpResponder ssdp;
  ssdp.replies = {{"10.77.0.1", ssdp_answer(igd.url("/rootDesc.xml"))}};
  if (!ssdp.start()) return 92;
  RnetHostRelay* relay = rnet_host_relay_create();
  Lobby lobby;
  const RnetHostRelayParams p = host_params(&lobby, 7777, "");  // no STUN server: nothing found
  NS_CHECK(update_until(
      relay, p, [&] { return std::string(status_of(relay).port.phase) == "nat-pmp"; }, 5000));
  NS_CHECK(igd.seen().size() == 1);
  g_clock.now += 800;  // nobody answers NAT-PMP
  rnet_host_relay_update(relay, &p);
  NS_CHECK(status_of(relay).port.done == 1);
  NS_CHECK_STR(status_of(relay).port.endpoint, "");
  rnet_host_relay_destroy(&relay);
  return g_failures ? 1 : 0;
}

TEST(RnetHostRelay, OversizedDescriptionIsCutAndRefused) { EXPECT_SCENARIO(oversized_description_is_cut); }

// ---- Busy ports -------------------------------------------------------------

int busy_port_is_retried() {
  if (setup_lan()) return 90;
  setenv("RNET_HOST_RELAY_NO_ROUTER", "1", 1);
  int holders[32];
  for (int i = 0; i < 32; ++i) holders[i] = udp_bound("0.0.0.0", uint16_t(7777 + i));
  RnetHostRelay* relay = rnet_host_relay_create();
  Lobby lobby;
  RnetHostRelayParams p = host_params(&lobby, 7777, "");
  rnet_host_relay_update(relay, &p);
  NS_CHECK_STR(status_of(relay).port.message, "UDP port 7777 is in use; retrying.");
  NS_CHECK(status_of(relay).role == 1);
  close(holders[0]);
  holders[0] = -1;
  g_clock.now += 4999;
  rnet_host_relay_update(relay, &p);
  NS_CHECK_STR(status_of(relay).port.message, "UDP port 7777 is in use; retrying.");
  g_clock.now += 1;
  rnet_host_relay_update(relay, &p);
  RnetHostRelayStatus s = status_of(relay);
  NS_CHECK(s.port.port == 7777);
  NS_CHECK(s.port.done == 1);  // no router, no STUN server: done at once, with nothing
  NS_CHECK_STR(s.port.endpoint, "");
  NS_CHECK(lobby.ops.empty());
  rnet_host_relay_destroy(&relay);

  // With the whole range busy and no port named.
  holders[0] = udp_bound("0.0.0.0", 7777);
  relay = rnet_host_relay_create();
  p.port = 0;
  rnet_host_relay_update(relay, &p);
  NS_CHECK_STR(status_of(relay).port.message, "UDP ports 7777 to 7808 are in use; retrying.");
  close(holders[31]);
  holders[31] = -1;
  g_clock.now += 5000;
  rnet_host_relay_update(relay, &p);
  NS_CHECK(status_of(relay).port.port == 7808);
  rnet_host_relay_destroy(&relay);
  for (int fd : holders)
    if (fd >= 0) close(fd);
  unsetenv("RNET_HOST_RELAY_NO_ROUTER");
  return g_failures ? 1 : 0;
}

TEST(RnetHostRelay, BusyPortIsRetriedAfterFiveSeconds) { EXPECT_SCENARIO(busy_port_is_retried); }

// ---- Reachability probes ----------------------------------------------------

RnetHostRelayParams guest_params(Lobby* lobby, const char* target) {
  RnetHostRelayParams p = {};
  p.enabled = 1;
  p.probe_target = target;
  p.send = Lobby::send;
  p.user = reinterpret_cast<uintptr_t>(lobby);
  return p;
}

int probes_and_paths() {
  if (setup_lan()) return 90;
  setenv("RNET_HOST_RELAY_ENDPOINT", "10.77.0.2:7777", 1);
  RnetHostRelay* host = rnet_host_relay_create();
  RnetHostRelay* guest = rnet_host_relay_create();
  Lobby host_lobby, guest_lobby;
  const RnetHostRelayParams hp = host_params(&host_lobby);
  rnet_host_relay_update(host, &hp);
  NS_CHECK_STR(status_of(host).port.method, "env");
  NS_CHECK_STR(status_of(host).port.message, "Advertising RNET_HOST_RELAY_ENDPOINT (test override).");
  NS_CHECK(host_lobby.ops.size() == 1);

  // Raw probes against the game socket: only 18..251 bytes are answered.
  {
    RnetSocket raw = rnet_os_socket_create_dgram();
    RnetSockaddrIn any, to;
    rnet_os_resolve_sockaddr(nullptr, 0, &any);
    rnet_os_bind(raw, &any);
    rnet_os_set_nonblocking(raw);
    rnet_os_resolve_sockaddr("10.77.0.2", 7777, &to);
    const std::string prefix = RNET_HOST_PROBE_PREFIX;
    const std::string sizes[] = {prefix, prefix + std::string(252 - prefix.size(), '9'),
                                 prefix + std::string(251 - prefix.size(), '8')};
    for (const std::string& probe : sizes) rnet_os_sendto(raw, probe.data(), int(probe.size()), &to);
    rnet_os_sleep_micros(20000);
    rnet_host_relay_update(host, &hp);
    rnet_os_sleep_micros(20000);
    char buf[512];
    std::vector<std::string> got;
    for (int n; (n = rnet_os_recvfrom(raw, buf, sizeof buf, nullptr, nullptr)) >= 0;) got.emplace_back(buf, size_t(n));
    NS_CHECK(got.size() == 1);
    if (got.size() == 1) NS_CHECK_STR(got[0], RNET_HOST_PROBE_ACK_PREFIX + std::string(251 - prefix.size(), '8'));
    NS_CHECK(status_of(host).port.probe_answers == 1);
    rnet_os_socket_destroy(&raw);
  }

  // A guest probing the host: "direct", reported once, re-probed 45 s later.
  const RnetHostRelayParams gp = guest_params(&guest_lobby, "10.77.0.2:7777");
  rnet_host_relay_update(guest, &gp);
  NS_CHECK(status_of(guest).probing == 1 && status_of(guest).role == 2);
  const uint64_t end = rnet_os_monotonic_ms() + 2000;
  while (status_of(guest).probing && rnet_os_monotonic_ms() < end) {
    rnet_host_relay_update(guest, &gp);
    rnet_host_relay_update(host, &hp);
    rnet_os_sleep_micros(2000);
  }
  RnetHostRelayStatus gs = status_of(guest);
  NS_CHECK_STR(gs.path, "direct");
  NS_CHECK(gs.path_reports == 1);
  NS_CHECK(guest_lobby.ops.size() == 1 && guest_lobby.ops[0] == "{\"op\":\"path_report\",\"path\":\"direct\"}");
  NS_CHECK(status_of(host).port.probe_answers == 2);
  // A cleared path is probed again at once; otherwise not before 45 s.
  const uint64_t direct_at = g_clock.now;
  rnet_host_relay_path_cleared(guest);
  NS_CHECK_STR(status_of(guest).path, "");
  rnet_host_relay_update(guest, &gp);
  NS_CHECK(status_of(guest).probing == 1);
  while (status_of(guest).probing && rnet_os_monotonic_ms() < end + 2000) {
    rnet_host_relay_update(guest, &gp);
    rnet_host_relay_update(host, &hp);
    rnet_os_sleep_micros(2000);
  }
  NS_CHECK_STR(status_of(guest).path, "direct");
  NS_CHECK(status_of(guest).path_reports == 2);
  g_clock.now = direct_at + 44999;
  rnet_host_relay_update(guest, &gp);
  NS_CHECK(status_of(guest).probing == 0);
  g_clock.now += 1;
  rnet_host_relay_update(guest, &gp);
  NS_CHECK(status_of(guest).probing == 1);

  // A silent target: probes at 0, 400, ..., 2000 ms, "fail" at 2400 (the
  // lobby refuses the report: nothing is stored), the next try 20 s later.
  const RnetHostRelayParams silent = guest_params(&guest_lobby, "10.77.0.1:9");
  guest_lobby.refuse = 1;
  rnet_host_relay_update(guest, &silent);  // a new target: probing at once
  NS_CHECK_STR(status_of(guest).probe_target, "10.77.0.1:9");
  NS_CHECK_STR(status_of(guest).path, "");
  const uint64_t t0 = g_clock.now;
  for (uint64_t t = 0; t <= 2399; t += 100) {
    g_clock.now = t0 + t;
    rnet_host_relay_update(guest, &silent);
  }
  NS_CHECK(status_of(guest).probing == 1);
  g_clock.now = t0 + 2400;
  rnet_host_relay_update(guest, &silent);
  gs = status_of(guest);
  NS_CHECK(gs.probing == 0);
  NS_CHECK(guest_lobby.ops.size() == 3 && guest_lobby.ops.back() == "{\"op\":\"path_report\",\"path\":\"fail\"}");
  NS_CHECK_STR(gs.path, "");
  NS_CHECK(gs.path_reports == 2);
  g_clock.now = t0 + 2400 + 19999;
  rnet_host_relay_update(guest, &silent);
  NS_CHECK(status_of(guest).probing == 0);
  g_clock.now = t0 + 2400 + 20000;
  rnet_host_relay_update(guest, &silent);
  NS_CHECK(status_of(guest).probing == 1);

  // Releasing the port before a match frees the game port for the session
  // and keeps the status (and the router's mapping).
  rnet_host_relay_release_port(host);
  {
    const int fd = udp_bound("0.0.0.0", 7777);
    NS_CHECK(fd >= 0);
    if (fd >= 0) close(fd);
  }
  NS_CHECK_STR(status_of(host).advertised_endpoint, "10.77.0.2:7777");

  // Disabling stops all.
  RnetHostRelayParams off = {};
  rnet_host_relay_update(guest, &off);
  gs = status_of(guest);
  NS_CHECK(gs.role == 0 && gs.probing == 0 && gs.probe_target[0] == 0);
  rnet_host_relay_destroy(&guest);
  rnet_host_relay_destroy(&host);
  unsetenv("RNET_HOST_RELAY_ENDPOINT");
  return g_failures ? 1 : 0;
}

TEST(RnetHostRelay, GuestProbesReportPathsAndReprobe) { EXPECT_SCENARIO(probes_and_paths); }

TEST(RnetHostRelay, ProbeTargetsAndNullHandles) {
  RnetHostProbe* p = nullptr;
  for (const char* bad : {"10.0.0.1:0", "10.0.0.1", "", "0.0.0.0:7777"}) {
    EXPECT_EQ(rnet_host_probe_open(&p, bad, 0), -1) << bad;
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(rnet_host_probe_open(&p, nullptr, 0), -1);
  rnet_host_probe_close(&p);
  RnetHostRelayStatus s;
  std::memset(&s, 0x55, sizeof s);
  EXPECT_EQ(rnet_host_relay_status(nullptr, &s), 0);
  EXPECT_EQ(s.role, 0);
  RnetHostPortStatus ps;
  std::memset(&ps, 0x55, sizeof ps);
  rnet_host_port_status(nullptr, &ps);
  EXPECT_EQ(ps.done, 0);
  rnet_host_relay_update(nullptr, nullptr);
  RnetHostRelay* none = nullptr;
  rnet_host_relay_destroy(&none);
}

}  // namespace
