// The host relay's router vocabulary (see rnet_host_relay.h): SSDP answers,
// the few XML texts of an IGD description, URL resolution, SOAP bodies,
// NAT-PMP datagrams, the default gateway from the kernel's route table, and
// the non-blocking HTTP client the UPnP exchanges run on. Every reader is
// bounded by the length it is given; none looks a name up.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_host_relay.h"
#include "net/transport/rnet_os.h"

namespace {

// Copies n bytes as a text cut to cap-1; false when it had to be cut.
bool copy_n(char* out, size_t cap, const char* src, size_t n) {
  if (!out || cap == 0) return false;
  // The strict comparison leaves room for the terminator: with cap 4, three bytes fit whole, while
  // four are cut to three and reported as false.
  const bool fits = n < cap;
  if (!fits) n = cap - 1;
  std::memcpy(out, src, n);
  out[n] = 0;
  return fits;
}

const char* find_n(const char* hay, size_t len, const char* needle) {
  const size_t m = std::strlen(needle);
  if (m == 0 || len < m) return nullptr;
  // The sum i + m stays within len, so the hay needs no terminating NUL and the comparison never
  // reads beyond it.
  for (size_t i = 0; i + m <= len; ++i)
    if (hay[i] == needle[0] && std::memcmp(hay + i, needle, m) == 0) return hay + i;
  return nullptr;
}

// As find_n, but only the hay is folded to lower case, so the needle must already be given in
// lower case.
const char* find_n_nocase(const char* hay, size_t len, const char* needle) {
  const size_t m = std::strlen(needle);
  if (m == 0 || len < m) return nullptr;
  for (size_t i = 0; i + m <= len; ++i) {
    size_t k = 0;
    while (k < m && std::tolower(static_cast<unsigned char>(hay[i + k])) == needle[k]) ++k;
    if (k == m) return hay + i;
  }
  return nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The element (start tag to matching end tag of the same local name) that
// begins at or after `from`: its content range. Tags may carry a namespace
// prefix and attributes.
bool next_element(const char* doc, size_t len, size_t from, const char* local, size_t* open_at, size_t* content,
                  size_t* content_end, size_t* after) {
  const size_t lname = std::strlen(local);
  for (size_t i = from; i < len; ++i) {
    // End tags, processing instructions, comments and declarations cannot open an element, so they
    // are passed over here.
    if (doc[i] != '<' || i + 1 >= len || doc[i + 1] == '/' || doc[i + 1] == '?' || doc[i + 1] == '!') continue;
    size_t j = i + 1, name_start = j;
    while (j < len && !is_blank(doc[j]) && doc[j] != '>' && doc[j] != '/') {
      // Moving the start past the colon drops the prefix: for "<s:service>" only "service" is
      // compared.
      if (doc[j] == ':') name_start = j + 1;
      ++j;
    }
    // Comparing the length first keeps "serviceType" from matching "service".
    if (j - name_start != lname || std::memcmp(doc + name_start, local, lname) != 0) continue;
    const char* gt = static_cast<const char*>(std::memchr(doc + j, '>', len - j));
    if (!gt) return false;
    const size_t c = size_t(gt - doc) + 1;
    if (gt > doc + j && gt[-1] == '/') {  // <name/>: empty
      *open_at = i, *content = c, *content_end = c, *after = c;
      return true;
    }
    // The end tag: "</" then an optional prefix, the name and '>'.
    for (size_t k = c; k + 2 < len; ++k) {
      if (doc[k] != '<' || doc[k + 1] != '/') continue;
      size_t e = k + 2, ns = e;
      while (e < len && doc[e] != '>' && !is_blank(doc[e])) {
        if (doc[e] == ':') ns = e + 1;
        ++e;
      }
      // The first end tag with this local name closes the element, whatever its prefix. Here k is
      // the '<' of that tag, so the content range excludes it.
      if (e - ns == lname && std::memcmp(doc + ns, local, lname) == 0) {
        const char* egt = static_cast<const char*>(std::memchr(doc + e, '>', len - e));
        *open_at = i, *content = c, *content_end = k, *after = egt ? size_t(egt - doc) + 1 : len;
        return true;
      }
    }
    // An element that is never closed ends the search with false; later start tags are not tried.
    return false;
  }
  return false;
}

// Scheme and authority of an absolute URL ("http://host:port"), its length.
size_t authority_len(const char* url) {
  const char* s = std::strstr(url, "://");
  if (!s) return 0;
  const char* slash = std::strchr(s + 3, '/');
  return slash ? size_t(slash - url) : std::strlen(url);
}

}  // namespace

int rnet_hr_lan_address(uint32_t a) {
  // The address goes to the ranking as a plain number; of its classes only 0 and 3 count as local
  // here.
  const int c = rnet_ipv4_rank_class(a);
  return c == 0 || c == 3 ? 1 : 0;  // private or link-local
}

int rnet_hr_ssdp_location(const char* answer, size_t len, char* out, size_t cap) {
  if (!answer || !out || cap == 0) return 0;
  out[0] = 0;
  size_t i = 0;
  while (i < len) {
    size_t end = i;
    while (end < len && answer[end] != '\n') ++end;
    // "location" has eight letters, so the colon must stand at index 8 of the line. The length
    // test keeps that index inside the line, and a status line such as "HTTP/1.1 200 OK" drops out
    // because it has a space there.
    if (end - i > 8 && answer[i + 8] == ':') {
      bool match = true;
      for (int k = 0; k < 8 && match; ++k)
        match = std::tolower(static_cast<unsigned char>(answer[i + k])) == "location"[k];
      if (match) {
        size_t v = i + 9, e = end;
        while (v < e && (answer[v] == ' ' || answer[v] == '\t')) ++v;
        while (e > v && (answer[e - 1] == ' ' || answer[e - 1] == '\t' || answer[e - 1] == '\r')) --e;
        // An empty value ends the search; a later line with the same header name is not looked at.
        if (e == v) return 0;
        copy_n(out, cap < 512 ? cap : 512, answer + v, e - v);
        // A value that begins with a NUL byte is no text at all.
        return out[0] ? 1 : 0;
      }
    }
    // Steps over the newline. After a last line without one, i becomes len + 1, which also ends
    // the loop.
    i = end + 1;
  }
  return 0;
}

// Finds the first element of that name at any depth and copies its trimmed content. An empty
// element still returns 1 with an empty text, so callers that need a value also test the first
// character, as rnet_hr_igd_control_url does. Content longer than the buffer is cut and still
// returns 1.
int rnet_hr_xml_text(const char* doc, size_t len, const char* local_name, char* out, size_t cap) {
  if (!doc || !local_name || !out || cap == 0) return 0;
  out[0] = 0;
  size_t open_at, c, ce, after;
  if (!next_element(doc, len, 0, local_name, &open_at, &c, &ce, &after)) return 0;
  while (c < ce && is_blank(doc[c])) ++c;
  while (ce > c && is_blank(doc[ce - 1])) --ce;
  copy_n(out, cap, doc + c, ce - c);
  return 1;
}

int rnet_hr_absolute_url(const char* base, const char* rel, char* out, size_t cap) {
  if (!base || !rel || !out || cap == 0) return 0;
  out[0] = 0;
  int n;
  // A reference with its own scheme replaces the base entirely.
  if (std::strstr(rel, "://")) {
    n = std::snprintf(out, cap, "%s", rel);
  } else {
    const size_t auth = authority_len(base);
    if (auth == 0) return 0;
    if (rel[0] == '/') {
      n = std::snprintf(out, cap, "%.*s%s", int(auth), base, rel);
    } else {
      // The base's path up to and including its last '/' (just "/" when the
      // base names no path).
      const char* path = base + auth;
      // Searching from the end of the authority keeps the slashes of "://" from being taken for
      // the path's last one.
      const char* last = std::strrchr(path, '/');
      if (!last) {
        n = std::snprintf(out, cap, "%.*s/%s", int(auth), base, rel);
      } else {
        n = std::snprintf(out, cap, "%.*s%s", int(last - base + 1), base, rel);
      }
    }
  }
  // snprintf returns the length the full text needs, so this catches a cut URL. It is refused and
  // emptied, since a shortened address would name something else.
  if (n < 0 || size_t(n) >= cap) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int rnet_hr_igd_control_url(const char* doc, size_t len, const char* location, char* url, size_t url_cap, char* service,
                            size_t service_cap) {
  static const char* const kWanted[] = {"urn:schemas-upnp-org:service:WANIPConnection:2",
                                        "urn:schemas-upnp-org:service:WANIPConnection:1",
                                        "urn:schemas-upnp-org:service:WANPPPConnection:1"};
  if (!doc || !location || !url || url_cap == 0) return 0;
  url[0] = 0;
  char base[512];
  // URLBase belongs to the device, not to a service: read it outside the
  // service list so a service's own texts never stand in for it.
  if (!rnet_hr_xml_text(doc, len, "URLBase", base, sizeof base) || !base[0])
    std::snprintf(base, sizeof base, "%s", location);
  // The wanted types form the outer loop, so their order in the table decides: a WANIPConnection:2
  // listed last in the document still wins over a WANPPPConnection:1 listed first. The document is
  // searched anew for each type.
  for (const char* want : kWanted) {
    size_t from = 0, open_at, c, ce, after;
    while (next_element(doc, len, from, "service", &open_at, &c, &ce, &after)) {
      // Continues behind this service, so every pass moves forward and the loop ends.
      from = after > open_at ? after : open_at + 1;
      const size_t n = ce - c > 2047 ? 2047 : ce - c;
      char type[96], ctl[512];
      // The type must match exactly, version included. A text too long for the buffer is cut to 95
      // characters, longer than any wanted type, and so cannot match.
      if (!rnet_hr_xml_text(doc + c, n, "serviceType", type, sizeof type) || std::strcmp(type, want) != 0) continue;
      if (!rnet_hr_xml_text(doc + c, n, "controlURL", ctl, sizeof ctl) || !ctl[0]) continue;
      // Once a service of the wanted type has a control URL, failing to resolve it ends the whole
      // search; less preferred types are not tried.
      if (!rnet_hr_absolute_url(base, ctl, url, url_cap)) return 0;
      if (service && service_cap) std::snprintf(service, service_cap, "%s", want);
      return 1;
    }
  }
  return 0;
}

int rnet_hr_url_split(const char* url, char* host, size_t host_cap, uint16_t* port, char* path, size_t path_cap) {
  if (!url || std::strncmp(url, "http://", 7) != 0) return 0;
  const char* h = url + 7;
  size_t hl = std::strcspn(h, "/:");
  // 127 characters plus the terminator just fill the 128-byte host buffer in rnet_hr_http_start.
  if (hl == 0 || hl > 127 || hl >= host_cap) return 0;
  copy_n(host, host_cap, h, hl);
  const char* p = h + hl;
  uint32_t pv = 80;
  if (*p == ':') {
    ++p;
    pv = 0;
    // Reading at most six digits keeps the value below 1,000,000, so it cannot overflow, yet
    // "65536" is still seen as too large. A seventh digit stays unread and fails the check that
    // only '/' or the end may follow.
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 6) pv = pv * 10 + uint32_t(*p++ - '0'), ++digits;
    if (digits == 0 || pv == 0 || pv > 65535 || (*p && *p != '/')) return 0;
  }
  if (port) *port = uint16_t(pv);
  // A URL without a path asks for the root, as a request line cannot have an empty target.
  const char* pa = *p == '/' ? p : "/";
  if (std::strlen(pa) > 511) return 0;
  if (path && path_cap && !copy_n(path, path_cap, pa, std::strlen(pa))) return 0;
  return 1;
}

int rnet_hr_soap_body(const char* action, const char* service, const char* const* names, const char* const* values,
                      int count, char* out, size_t cap) {
  if (!action || !service || !out || cap == 0 || count < 0 || (count > 0 && (!names || !values))) return 0;
  size_t at = 0;
  // Takes the result of each snprintf and advances only when the piece fitted with its terminator.
  // So at stays below cap, and cap - at is at least 1 for the next piece.
  auto put = [&](int n) {
    if (n < 0 || at + size_t(n) >= cap) return false;
    at += size_t(n);
    return true;
  };
  bool ok =
      put(std::snprintf(out + at, cap - at,
                        "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:%s xmlns:u=\"%s\">",
                        action, service));
  for (int i = 0; ok && i < count; ++i)
    ok = put(std::snprintf(out + at, cap - at, "<%s>%s</%s>", names[i], values[i] ? values[i] : "", names[i]));
  ok = ok && put(std::snprintf(out + at, cap - at, "</u:%s></s:Body></s:Envelope>\r\n", action));
  // A body that did not fit, or could not be formatted, is emptied so that no partial envelope is
  // left to send.
  if (!ok) out[0] = 0;
  return ok ? 1 : 0;
}

void rnet_hr_natpmp_mapping_request(uint16_t internal_port, uint16_t external_port, uint32_t lifetime,
                                    uint8_t out[12]) {
  out[0] = 0;  // version
  out[1] = 1;  // map UDP
  out[2] = out[3] = 0;
  // Multi-byte fields go out high byte first: port 5000 is 0x1388 and becomes 0x13, 0x88.
  out[4] = uint8_t(internal_port >> 8), out[5] = uint8_t(internal_port);
  out[6] = uint8_t(external_port >> 8), out[7] = uint8_t(external_port);
  // A lifetime of 3600 seconds is 0x0E10 and becomes 0, 0, 0x0E, 0x10.
  out[8] = uint8_t(lifetime >> 24), out[9] = uint8_t(lifetime >> 16), out[10] = uint8_t(lifetime >> 8);
  out[11] = uint8_t(lifetime);
}

int rnet_hr_natpmp_parse_address(const uint8_t* b, size_t len, char* out, size_t cap) {
  // 128 marks the answer to an address request. Bytes 2 and 3 are the result code, and anything
  // but zero is refused here because no address is then to be had.
  if (!b || len < 12 || b[0] != 0 || b[1] != 128 || b[2] != 0 || b[3] != 0 || !out || cap == 0) return 0;
  const int n = std::snprintf(out, cap, "%u.%u.%u.%u", b[8], b[9], b[10], b[11]);
  return n > 0 && size_t(n) < cap ? 1 : 0;
}

// Unlike the address reader, this returns 1 for an answer that reports an error too: 1 means only
// that the datagram is a mapping answer. The caller must look at the result before using the port.
int rnet_hr_natpmp_parse_mapping(const uint8_t* b, size_t len, int* result, uint16_t* mapped_port) {
  if (!b || len < 16 || b[0] != 0 || b[1] != 129) return 0;
  if (result) *result = b[2] << 8 | b[3];
  if (mapped_port) *mapped_port = uint16_t(b[10] << 8 | b[11]);
  return 1;
}

int rnet_hr_gateway_from_route(const char* text, char* out, size_t cap) {
  if (!text || !out || cap == 0) return 0;
  out[0] = 0;
  // The search for the next line starts at the header's newline, so the column titles are never
  // parsed; a text without a newline yields 0.
  const char* line = std::strchr(text, '\n');  // the header
  while (line) {
    ++line;
    char iface[64], dest[16], gw[16];
    // An all-zero destination is the default route. One with a zero gateway leads straight onto
    // the link and names no router, so the search goes on. The demand for exactly eight hex digits
    // ensures that the value fits in 32 bits.
    if (std::sscanf(line, "%63s %15s %15s", iface, dest, gw) == 3 && std::strcmp(dest, "00000000") == 0 &&
        std::strcmp(gw, "00000000") != 0 && std::strlen(gw) == 8 && std::strspn(gw, "0123456789abcdefABCDEF") == 8) {
      // "0101A8C0" becomes 0x0101A8C0; printed from the lowest byte up, that is 192.168.1.1.
      const uint32_t v = uint32_t(std::strtoul(gw, nullptr, 16));
      // The kernel prints the address's bytes as one little-endian word.
      const int n = std::snprintf(out, cap, "%u.%u.%u.%u", v & 255u, (v >> 8) & 255u, (v >> 16) & 255u, v >> 24);
      if (n > 0 && size_t(n) < cap) return 1;
      out[0] = 0;
      return 0;
    }
    line = std::strchr(line, '\n');
  }
  return 0;
}

int rnet_hr_default_gateway(char* out, size_t cap) {
  char table[16384];
  // When the table cannot be read, out is left as it was; once it is read, the parser clears out
  // before searching.
  if (rnet_os_read_route_table(table, sizeof table) < 0) return 0;
  return rnet_hr_gateway_from_route(table, out, cap);
}

int rnet_hr_http_split(const char* resp, size_t len, int* status, size_t* body_off, size_t* body_len) {
  // Twelve bytes is the shortest answer with a full status code: "HTTP/1.1 200".
  if (!resp || len < 12 || std::strncmp(resp, "HTTP/", 5) != 0) return 0;
  const char* sp = static_cast<const char*>(std::memchr(resp, ' ', len));
  if (!sp || size_t(sp - resp) + 1 >= len) return 0;
  const char* d = sp + 1;
  const char* end = resp + len;
  int code = 0, digits = 0;
  while (d < end && *d >= '0' && *d <= '9' && digits < 4) code = code * 10 + (*d++ - '0'), ++digits;
  if (digits == 0) return 0;
  // Without a blank line everything counts as header: the body offset is len and its length 0, but
  // the status is still reported.
  size_t off = len;
  // The standard CRLF form is tried first; bare newlines are accepted only when no such blank line
  // exists.
  if (const char* e = find_n(resp, len, "\r\n\r\n")) {
    off = size_t(e - resp) + 4;
  } else if (const char* e2 = find_n(resp, len, "\n\n")) {
    off = size_t(e2 - resp) + 2;
  }
  if (status) *status = code;
  if (body_off) *body_off = off;
  if (body_len) *body_len = len - off;
  return 1;
}

// ---- HTTP exchange ----------------------------------------------------------

enum { HTTP_IDLE, HTTP_CONNECTING, HTTP_SENDING, HTTP_RECEIVING, HTTP_COMPLETE, HTTP_FAILED };

// One exchange and its buffers in a single block. The state runs from connecting through sending
// and receiving to complete or failed, and a new start resets it. It is allocated with calloc and
// released with free, so its members must stay plain data without constructors.
struct RnetHrHttp {
  int state;
  RnetSocket sock;
  char request[4096];
  int request_len;
  int sent;
  // The extra byte holds the NUL that http_finish writes at response[received], which may be the
  // index RNET_HR_HTTP_MAX.
  char response[RNET_HR_HTTP_MAX + 1];
  int received;
  int header_len;  // 0 until the blank line arrived
  int content_length;
  // Tells a declared length of 0, where the answer ends with its headers, from a missing header,
  // where the end comes with the server's close.
  bool has_content_length;
  // A point on the same clock as the now given to start and pump. It covers the whole exchange and
  // is not extended by progress.
  uint64_t deadline;
  int status;
  size_t body_off;
  size_t body_len;
};

RnetHrHttp* rnet_hr_http_create() {
  RnetHrHttp* h = static_cast<RnetHrHttp*>(std::calloc(1, sizeof(RnetHrHttp)));
  // The zeroed memory would leave 0 in the handle, and rnet_hr_http_close hands whatever is there
  // to the socket destroy call.
  if (h) h->sock = RNET_SOCKET_INVALID;
  return h;
}

void rnet_hr_http_close(RnetHrHttp* h) {
  if (!h) return;
  rnet_os_socket_destroy(&h->sock);
  h->state = HTTP_IDLE;
  h->request_len = h->sent = h->received = h->header_len = h->content_length = h->status = 0;
  h->has_content_length = false;
}

void rnet_hr_http_destroy(RnetHrHttp** h) {
  if (!h || !*h) return;
  rnet_hr_http_close(*h);
  std::free(*h);
  *h = nullptr;
}

int rnet_hr_http_start(RnetHrHttp* h, const char* url, const char* soap_action, const char* body, int timeout_ms,
                       uint64_t now) {
  if (!h) return -1;
  // Ends any earlier exchange first, so one object can be reused without leaking its socket; this
  // also invalidates the previous body.
  rnet_hr_http_close(h);
  char host[128], path[512];
  uint16_t port = 0;
  uint32_t a = 0;
  // Routers are named by address; a name would need a blocking lookup.
  if (!rnet_hr_url_split(url, host, sizeof host, &port, path, sizeof path) || !rnet_ipv4_parse(host, &a)) {
    h->state = HTTP_FAILED;
    return -1;
  }
  int n;
  // The presence of a body chooses the method: null sends a GET, anything else, even an empty
  // text, a POST.
  if (!body) {
    n = std::snprintf(h->request, sizeof h->request,
                      "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: vantro-net\r\nAccept: text/xml\r\n"
                      "Connection: close\r\n\r\n",
                      path, host, unsigned(port));
  } else {
    n = std::snprintf(h->request, sizeof h->request,
                      "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: vantro-net\r\n"
                      "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\n"
                      "Connection: close\r\n\r\n%s",
                      path, host, unsigned(port), soap_action ? soap_action : "", unsigned(std::strlen(body)), body);
  }
  // The POST body shares this buffer with the headers, so a large one can fail here. The request
  // is then refused before a connection is opened.
  if (n < 0 || size_t(n) >= sizeof h->request) {
    h->state = HTTP_FAILED;
    return -1;
  }
  h->request_len = n;
  RnetSockaddrIn to = {};
  to.family = PLAT_AF_INET;
  to.port = rnet_os_order16(port);
  to.addr = rnet_os_order32(a);
  h->sock = rnet_os_tcp_connect_start(&to);
  if (!rnet_os_socket_valid(h->sock)) {
    h->state = HTTP_FAILED;
    return -1;
  }
  // With now at 10000 and a timeout of 3000 the deadline is 13000. A negative timeout counts as 0,
  // so the first pump that does not finish the exchange gives up.
  h->deadline = now + uint64_t(timeout_ms > 0 ? timeout_ms : 0);
  h->state = HTTP_CONNECTING;
  return 0;
}

namespace {

// Ends the exchange with whatever has been received. It still fails when those bytes hold no
// readable status line, as when the server closes without answering.
int http_finish(RnetHrHttp* h) {
  rnet_os_socket_destroy(&h->sock);
  h->response[h->received] = 0;
  if (!rnet_hr_http_split(h->response, size_t(h->received), &h->status, &h->body_off, &h->body_len)) {
    h->state = HTTP_FAILED;
    return -1;
  }
  h->state = HTTP_COMPLETE;
  return 1;
}

int http_fail(RnetHrHttp* h) {
  rnet_os_socket_destroy(&h->sock);
  h->state = HTTP_FAILED;
  return -1;
}

void http_scan_headers(RnetHrHttp* h) {
  // A header length already found stays fixed, so body bytes that look like headers cannot change
  // it.
  if (h->header_len) return;
  // Searches from the start of the response each time, so a blank line split between two receives
  // is still found.
  const char* e = find_n(h->response, size_t(h->received), "\r\n\r\n");
  if (!e) return;
  h->header_len = int(e - h->response) + 4;
  // The search stops at the header's end, which keeps a "content-length:" in the body from being
  // used.
  const char* cl = find_n_nocase(h->response, size_t(h->header_len), "content-length:");
  if (cl) {
    // 15 is the length of "content-length:". The blank line that ends the header also stops the
    // loops that follow.
    const char* p = cl + 15;
    while (*p == ' ' || *p == '\t') ++p;
    long v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 7) v = v * 10 + (*p++ - '0'), ++digits;
    if (digits) {
      // The clamp keeps the later sum with header_len small. An answer declared larger than the
      // buffer therefore ends when the buffer is full.
      h->content_length = int(v > RNET_HR_HTTP_MAX ? RNET_HR_HTTP_MAX : v);
      h->has_content_length = true;
    }
  }
}

}  // namespace

// Advances the exchange as far as the socket allows: 0 means call again, 1 complete, -1 failed or
// never started. The stages follow one another without returning, so one call can go from
// connected to finished. Final states repeat their result.
int rnet_hr_http_pump(RnetHrHttp* h, uint64_t now) {
  if (!h || h->state == HTTP_IDLE || h->state == HTTP_FAILED) return -1;
  if (h->state == HTTP_COMPLETE) return 1;
  if (h->state == HTTP_CONNECTING) {
    const int c = rnet_os_tcp_connect_poll(h->sock);
    if (c < 0) return http_fail(h);
    if (c == 1) h->state = HTTP_SENDING;
  }
  if (h->state == HTTP_SENDING) {
    while (h->sent < h->request_len) {
      int wb = 0;
      // A send may take only part of the request; sent remembers the place across calls, and the
      // state changes only after the last byte.
      const int n = rnet_os_tcp_send(h->sock, h->request + h->sent, h->request_len - h->sent, &wb);
      if (n < 0) {
        if (wb) break;
        return http_fail(h);
      }
      h->sent += n;
    }
    if (h->sent == h->request_len) h->state = HTTP_RECEIVING;
  }
  if (h->state == HTTP_RECEIVING) {
    for (;;) {
      // A full buffer ends the exchange, since asking to receive 0 bytes could not be told from
      // the server's close.
      if (h->received >= RNET_HR_HTTP_MAX) return http_finish(h);
      int wb = 0;
      const int n = rnet_os_tcp_recv(h->sock, h->response + h->received, RNET_HR_HTTP_MAX - h->received, &wb);
      if (n == 0) return http_finish(h);
      if (n < 0) {
        if (wb) break;
        // A broken connection after complete headers still yields what arrived; before that there
        // is nothing usable.
        return h->header_len ? http_finish(h) : http_fail(h);
      }
      h->received += n;
      // Must run before the length test below, because the same receive may bring both the
      // header's end and the whole body. With a 120-byte header and a declared length of 300, the
      // exchange is complete at 420 bytes.
      http_scan_headers(h);
      // Without a Content-Length the body ends where the server closes.
      if (h->header_len && h->has_content_length && h->received >= h->header_len + h->content_length)
        return http_finish(h);
    }
  }
  // Checked after the socket work, so an answer already waiting is taken even when the pump comes
  // late. Past the deadline, complete headers are enough to finish, possibly with a body shorter
  // than declared.
  if (now >= h->deadline) return h->state == HTTP_RECEIVING && h->header_len ? http_finish(h) : http_fail(h);
  return 0;
}

int rnet_hr_http_status(const RnetHrHttp* h) { return h && h->state == HTTP_COMPLETE ? h->status : 0; }

// The result is never null. It points into the exchange's own buffer, so it must be used or copied
// before the next start, close or destroy. The body is followed by the NUL from http_finish, but
// len is the measure if it contains zero bytes.
const char* rnet_hr_http_body(const RnetHrHttp* h, size_t* len) {
  if (!h || h->state != HTTP_COMPLETE) {
    if (len) *len = 0;
    return "";
  }
  if (len) *len = h->body_len;
  return h->response + h->body_off;
}
