// The host relay's router vocabulary on its own: SSDP answers, description
// texts, URL resolution, SOAP bodies, NAT-PMP datagrams, the route table,
// HTTP responses. Each reader gets exactly the bytes of its case, so ASan
// sees any read past them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/transport/rnet_host_relay.h"

namespace {

std::string ssdp_location(const std::string& answer) {
  std::vector<char> exact(answer.begin(), answer.end());
  char out[512] = "x";
  return rnet_hr_ssdp_location(exact.data(), exact.size(), out, sizeof out) ? out : "<none>";
}

TEST(RnetHostRelaySteps, SsdpLocation) {
  struct Case {
    std::string answer;
    std::string location;
  };
  // The header name matches in any case but must be the whole name with the colon right behind it.
  // Blanks around the value are trimmed, a bare LF or the end of the text also ends the line, and
  // a value of blanks alone counts as none. A value too long for the buffer is cut, here 600
  // characters to 511 plus the NUL.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1:5000/rootDesc.xml\r\n\r\n", "http://10.0.0.1:5000/rootDesc.xml"},
      {"HTTP/1.1 200 OK\r\nlocation:\t http://10.0.0.1/d.xml \t\r\n", "http://10.0.0.1/d.xml"},
      {"HTTP/1.1 200 OK\nLoCaTiOn:http://10.0.0.1/x", "http://10.0.0.1/x"},
      {"HTTP/1.1 200 OK\r\nLOCATION : http://10.0.0.1/x\r\n", "<none>"},
      {"HTTP/1.1 200 OK\r\nXLOCATION: http://10.0.0.1/x\r\n", "<none>"},
      {"HTTP/1.1 200 OK\r\nLOCATION:   \r\n", "<none>"},
      {"LOCATION", "<none>"},
      {"", "<none>"},
      {"LOCATION: " + std::string(600, 'a'), std::string(511, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(ssdp_location(c.answer), c.location) << c.answer;
}

// Three services for the choice below: one of a type that is not wanted, a usable :1 with a
// relative URL, and a :2 whose URL is empty.
const char* kDescription = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><device><serviceList>
<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType><controlURL>/l3f</controlURL></service>
<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>ctl/IPConn</controlURL></service>
<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType><controlURL></controlURL></service>
</serviceList></device></root>)";

std::string control_url(const std::string& doc, const char* location, std::string* service = nullptr) {
  std::vector<char> exact(doc.begin(), doc.end());
  char url[512], svc[96] = "";
  if (!rnet_hr_igd_control_url(exact.data(), exact.size(), location, url, sizeof url, svc, sizeof svc)) return "<none>";
  if (service) *service = svc;
  return url;
}

// Builds a lone service element. The reader is given these without a root element around them, so
// it must find services in loose text.
std::string service(const char* type, const char* ctl) {
  return std::string("<service><serviceType>") + type + "</serviceType><controlURL>" + ctl + "</controlURL></service>";
}

TEST(RnetHostRelaySteps, ControlUrlPrefersTheNewestService) {
  const char* ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
  const char* ip2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
  const char* ppp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
  const char* loc = "http://10.0.0.1:5000/rootDesc.xml";
  std::string svc;
  // An empty controlURL does not count: the :1 service is used.
  EXPECT_EQ(control_url(kDescription, loc, &svc), "http://10.0.0.1:5000/ctl/IPConn");
  EXPECT_EQ(svc, ip1);
  // :2 wins in either order.
  EXPECT_EQ(control_url(service(ip1, "/one") + service(ip2, "/two"), loc, &svc), "http://10.0.0.1:5000/two");
  EXPECT_EQ(svc, ip2);
  EXPECT_EQ(control_url(service(ip2, "/two") + service(ip1, "/one"), loc), "http://10.0.0.1:5000/two");
  // The PPP service stands first and still loses to the IP one, so the type decides and not the
  // position.
  EXPECT_EQ(control_url(service(ppp, "/ppp") + service(ip1, "/one"), loc), "http://10.0.0.1:5000/one");
  EXPECT_EQ(control_url(service(ppp, "/ppp"), loc, &svc), "http://10.0.0.1:5000/ppp");
  EXPECT_EQ(svc, ppp);
  // A service of an unknown type is not taken even when it is the only one.
  EXPECT_EQ(control_url(service("urn:other", "/x"), loc), "<none>");
  // Prefixed tags and attributes; URLBase replaces the LOCATION as base.
  EXPECT_EQ(control_url("<d:service a=\"1\"><d:serviceType> " + std::string(ip1) +
                            " </d:serviceType><d:controlURL>/p</d:controlURL></d:service>",
                        loc),
            "http://10.0.0.1:5000/p");
  // The base ends in a slash, so its whole path stays and "c" is added: /base/ gives /base/c, on
  // the base's port 6000 and not the location's 5000.
  EXPECT_EQ(control_url("<URLBase>http://10.0.0.1:6000/base/</URLBase>" + service(ip1, "c"), loc),
            "http://10.0.0.1:6000/base/c");
  // Unterminated elements end the search without reading past the text.
  EXPECT_EQ(control_url("<service><serviceType>" + std::string(ip1), loc), "<none>");
  EXPECT_EQ(control_url("<service", loc), "<none>");
  EXPECT_EQ(control_url("<", loc), "<none>");
}

TEST(RnetHostRelaySteps, AbsoluteUrlsAndUrlSplits) {
  struct Case {
    const char* base;
    const char* rel;
    const char* out;
  };
  // A relative path replaces what follows the base's last slash, so /a/b/desc.xml and "c" give
  // /a/b/c. One with a leading slash keeps just the scheme, host and port. A base without a path
  // gets a slash first, and a full URL passes through unchanged.
  const Case cases[] = {
      {"http://10.0.0.1:5000/rootDesc.xml", "ctl/IPConn", "http://10.0.0.1:5000/ctl/IPConn"},
      {"http://10.0.0.1:5000/rootDesc.xml", "/ctl/IPConn", "http://10.0.0.1:5000/ctl/IPConn"},
      {"http://10.0.0.1:5000/a/b/desc.xml", "c", "http://10.0.0.1:5000/a/b/c"},
      {"http://10.0.0.1:5000/a/b/desc.xml", "/c", "http://10.0.0.1:5000/c"},
      {"http://10.0.0.1:5000", "c", "http://10.0.0.1:5000/c"},
      {"http://10.0.0.1:5000/a", "http://10.0.0.9/x", "http://10.0.0.9/x"},
  };
  for (const Case& c : cases) {
    char out[512];
    ASSERT_EQ(rnet_hr_absolute_url(c.base, c.rel, out, sizeof out), 1) << c.rel;
    EXPECT_STREQ(out, c.out) << c.base << " + " << c.rel;
  }
  // The joined URL would need 19 characters and the NUL. It is refused, not cut as a long SSDP
  // location is.
  char tiny[8];
  EXPECT_EQ(rnet_hr_absolute_url("http://10.0.0.1/", "abc", tiny, sizeof tiny), 0);
  EXPECT_EQ(rnet_hr_absolute_url("no-scheme", "abc", tiny, sizeof tiny), 0);

  struct Split {
    const char* url;
    int ok;
    const char* host;
    uint16_t port;
    const char* path;
  };
  // A missing port means 80 and a missing path means "/". Port 0, a port above 65535, a port with
  // a letter in it, an empty host and any scheme but http in these rows are refused; the other
  // columns of such rows are not compared.
  const Split splits[] = {
      {"http://10.0.0.1:5000/ctl", 1, "10.0.0.1", 5000, "/ctl"},
      {"http://10.0.0.1/", 1, "10.0.0.1", 80, "/"},
      {"http://10.0.0.1", 1, "10.0.0.1", 80, "/"},
      {"http://10.0.0.1:0/", 0, "", 0, ""},
      {"http://10.0.0.1:70000/", 0, "", 0, ""},
      {"http://10.0.0.1:12x/", 0, "", 0, ""},
      {"http:///x", 0, "", 0, ""},
      {"https://10.0.0.1/", 0, "", 0, ""},
  };
  for (const Split& s : splits) {
    char host[128] = "", path[512] = "";
    uint16_t port = 0;
    EXPECT_EQ(rnet_hr_url_split(s.url, host, sizeof host, &port, path, sizeof path), s.ok) << s.url;
    if (!s.ok) continue;
    EXPECT_STREQ(host, s.host);
    EXPECT_EQ(port, s.port);
    EXPECT_STREQ(path, s.path);
  }
  // The host buffer has 256 bytes, so a name of 128 is refused by a limit of the function's own
  // and not for lack of room.
  const std::string long_host = "http://" + std::string(128, 'h') + "/";
  char host[256], path[512];
  uint16_t port = 0;
  EXPECT_EQ(rnet_hr_url_split(long_host.c_str(), host, sizeof host, &port, path, sizeof path), 0);
}

TEST(RnetHostRelaySteps, SoapBodiesAndXmlTexts) {
  // Names and values are parallel arrays, and the body keeps their order. An empty value still
  // gets its pair of tags.
  const char* names[] = {"NewRemoteHost", "NewExternalPort", "NewProtocol"};
  const char* values[] = {"", "7777", "UDP"};
  char body[1024];
  ASSERT_EQ(rnet_hr_soap_body("DeletePortMapping", "urn:schemas-upnp-org:service:WANIPConnection:1", names, values, 3,
                              body, sizeof body),
            1);
  EXPECT_STREQ(body,
               "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:DeletePortMapping "
               "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
               "<NewExternalPort>7777</NewExternalPort><NewProtocol>UDP</NewProtocol></u:DeletePortMapping>"
               "</s:Body></s:Envelope>\r\n");
  // The size passed is 64, although the array is larger, so the body does not fit. The array still
  // held the previous body, so the empty string shows that a refusal clears it.
  EXPECT_EQ(rnet_hr_soap_body("GetExternalIPAddress", "urn:x", nullptr, nullptr, 0, body, 64), 0);
  EXPECT_STREQ(body, "");

  const std::string answer =
      "<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress> 198.51.100.20 "
      "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
  char text[64];
  ASSERT_EQ(rnet_hr_xml_text(answer.data(), answer.size(), "NewExternalIPAddress", text, sizeof text), 1);
  EXPECT_STREQ(text, "198.51.100.20");
  // "Body" finds <s:Body>, so the prefix is ignored. The size of 8 leaves 7 characters and the
  // NUL.
  ASSERT_EQ(rnet_hr_xml_text(answer.data(), answer.size(), "Body", text, 8), 1);  // cut to the buffer
  EXPECT_EQ(std::strlen(text), 7u);
  EXPECT_EQ(rnet_hr_xml_text(answer.data(), answer.size(), "Missing", text, sizeof text), 0);
  // A self-closing element is found and has an empty text, which the return value keeps apart from
  // a missing one.
  const std::string empty = "<a><NewExternalIPAddress/></a>";
  ASSERT_EQ(rnet_hr_xml_text(empty.data(), empty.size(), "NewExternalIPAddress", text, sizeof text), 1);
  EXPECT_STREQ(text, "");
}

TEST(RnetHostRelaySteps, NatPmpDatagrams) {
  uint8_t req[12];
  rnet_hr_natpmp_mapping_request(7777, 7778, 7200, req);
  // Version 0 and opcode 1 for UDP, two reserved bytes, then big-endian fields: 7777 is 0x1E61,
  // 7778 is 0x1E62 and the lifetime 7200 is 0x1C20.
  const uint8_t want[12] = {0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20};
  EXPECT_EQ(std::memcmp(req, want, 12), 0);

  const std::vector<uint8_t> address = {0, 128, 0, 0, 0, 0, 0, 1, 198, 51, 100, 7};
  char ext[16];
  std::vector<uint8_t> exact(address);
  ASSERT_EQ(rnet_hr_natpmp_parse_address(exact.data(), exact.size(), ext, sizeof ext), 1);
  EXPECT_STREQ(ext, "198.51.100.7");
  std::vector<uint8_t> short_addr(address.begin(), address.end() - 1);
  EXPECT_EQ(rnet_hr_natpmp_parse_address(short_addr.data(), short_addr.size(), ext, sizeof ext), 0);
  std::vector<uint8_t> failed(address);
  // Byte 3 is the low half of the result code. With a code other than 0 the address reader returns
  // 0, even though the datagram has its full length.
  failed[3] = 3;
  EXPECT_EQ(rnet_hr_natpmp_parse_address(failed.data(), failed.size(), ext, sizeof ext), 0);

  const std::vector<uint8_t> mapping = {0, 129, 0, 2, 0, 0, 0, 1, 0x1E, 0x61, 0x1E, 0x63, 0, 0, 0x1C, 0x20};
  exact = mapping;
  int result = -1;
  uint16_t mapped = 0;
  // Here a failed result still parses: the return value speaks for the datagram's form, and the
  // caller must look at `result` as well. The mapped port, 0x1E63 or 7779, need not be the one
  // asked for.
  ASSERT_EQ(rnet_hr_natpmp_parse_mapping(exact.data(), exact.size(), &result, &mapped), 1);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(mapped, 7779);
  std::vector<uint8_t> short_map(mapping.begin(), mapping.end() - 1);
  EXPECT_EQ(rnet_hr_natpmp_parse_mapping(short_map.data(), short_map.size(), &result, &mapped), 0);
}

TEST(RnetHostRelaySteps, GatewayFromTheRouteTable) {
  const char* header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    std::string rows;
    const char* gateway;
  };
  // The table prints addresses as hex with the bytes reversed, so 01004D0A is 0A.4D.00.01, or
  // 10.77.0.1. A row counts when its destination is 0 and it has a gateway: the second case passes
  // over a default row without one, and the third has a gateway but is no default route.
  const Case cases[] = {
      {"eth0\t00004D0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
       "eth0\t00000000\t01004D0A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       "10.77.0.1"},
      {"eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       "192.168.1.1"},
      {"eth0\t00004D0A\t01004D0A\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"eth0\t00000000\tZZZZZZZZ\t0003\n", ""},
      {"eth0\t00000000", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char gw[16] = "x";
    const std::string text = header + c.rows;
    EXPECT_EQ(rnet_hr_gateway_from_route(text.c_str(), gw, sizeof gw), c.gateway[0] ? 1 : 0) << c.rows;
    if (c.gateway[0]) EXPECT_STREQ(gw, c.gateway);
  }
  char gw[16];
  // The first line is taken as the header, so a text of one line has no rows to search.
  EXPECT_EQ(rnet_hr_gateway_from_route("no header line", gw, sizeof gw), 0);
}

TEST(RnetHostRelaySteps, HttpResponses) {
  struct Case {
    std::string resp;
    int ok;
    int status;
    std::string body;
  };
  // The body starts after the first blank line, with CRLF or bare LF, and is empty when there is
  // none. The status must be a number behind the version, and 12 bytes is the shortest answer
  // accepted.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 1, 200, "hi"},
      {"HTTP/1.0 500 Internal\n\nbody", 1, 500, "body"},
      {"HTTP/1.1 204 No Content", 1, 204, ""},
      {"HTTP/1.1 OK\r\n\r\n", 0, 0, ""},
      {"HTTP/1.1 200", 1, 200, ""},  // 12 bytes with a status count
      {"HTTP/1.1 20", 0, 0, ""},
      {"HTTX/1.1 200 OK\r\n\r\n", 0, 0, ""},
      {"short", 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> exact(c.resp.begin(), c.resp.end());
    int status = 0;
    size_t off = 0, len = 0;
    const int ok = rnet_hr_http_split(exact.data(), exact.size(), &status, &off, &len);
    EXPECT_EQ(ok, c.ok) << c.resp;
    if (!c.ok) continue;
    EXPECT_EQ(status, c.status) << c.resp;
    // The body comes back as an offset and a length into the caller's bytes, so those must still
    // be there when it is read.
    EXPECT_EQ(std::string(exact.data() + off, len), c.body) << c.resp;
  }
}

}  // namespace
