// Local IPv4 addresses, ports and endpoint texts (see rnet_addr.h). The
// interface list and the default route come from platform/; every address
// an interface carries counts, since this system keeps no per-address
// duplicate-detection state to filter on.
#include "net/transport/rnet_addr.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_os.h"
#include "platform/plat_net.h"

namespace {

// Stands in for an empty adapter name, both when rows are read and when candidates are written, so
// an output row never has a blank name.
const char kUnnamed[] = "Unnamed interface";

// Compares only the top `bits` bits, which must be 1 to 32, since a shift by 32 is undefined. For
// 172.16/12 the shift is 20: 172.31.x.x gives 0xAC1 and matches, 172.32.x.x gives 0xAC2 and does
// not.
bool in_net(uint32_t addr, uint32_t net, int bits) { return (addr >> (32 - bits)) == (net >> (32 - bits)); }

// qsort is not stable, so the adapter name settles ties; the name kept for a duplicated address
// then does not depend on the input order.
int compare_entries(const void* pa, const void* pb) {
  const RnetIpv4Entry* a = static_cast<const RnetIpv4Entry*>(pa);
  const RnetIpv4Entry* b = static_cast<const RnetIpv4Entry*>(pb);
  if (a->preferred != b->preferred) return a->preferred ? -1 : 1;
  if (a->rank != b->rank) return a->rank < b->rank ? -1 : 1;
  if (a->addr != b->addr) return a->addr < b->addr ? -1 : 1;
  return std::strcmp(a->adapter, b->adapter);
}

}  // namespace

int rnet_ipv4_rank_class(uint32_t addr) {
  const uint32_t first = addr >> 24;
  if (first == 0 || first >= 224) return -1;
  if (in_net(addr, 0x0A000000u, 8) || in_net(addr, 0xAC100000u, 12) || in_net(addr, 0xC0A80000u, 16)) return 0;
  if (in_net(addr, 0x64400000u, 10)) return 1;
  if (in_net(addr, 0xA9FE0000u, 16)) return 3;
  if (in_net(addr, 0x7F000000u, 8)) return 4;
  return 2;
}

int rnet_ipv4_normalize_candidates(const RnetIpv4Entry* entries, size_t count, uint32_t preferred,
                                   RnetIpv4Candidate* out, int cap) {
  // Tested before the null check, because the enumeration passes null entries when it found no
  // interfaces.
  if (count == 0) return 0;
  if (!entries || count > size_t(INT_MAX)) return -1;
  // The sort needs a copy of its own, as the caller's entries are const.
  RnetIpv4Entry* work = static_cast<RnetIpv4Entry*>(std::malloc(count * sizeof *work));
  if (!work) return -1;
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    int rank = rnet_ipv4_rank_class(entries[i].addr);
    if (rank < 0) continue;
    RnetIpv4Entry& e = work[n++];
    e = entries[i];
    e.adapter[sizeof e.adapter - 1] = 0;
    e.rank = rank;
    // Overwrites whatever flag the caller left. The zero test keeps "no default route" from being
    // taken for an address.
    e.preferred = preferred != 0 && e.addr == preferred ? 1 : 0;
  }
  std::qsort(work, n, sizeof *work, compare_entries);
  int distinct = 0;
  for (size_t i = 0; i < n; ++i) {
    // Equal addresses share their class and preferred flag, so they sort
    // side by side and the first name wins.
    if (i > 0 && work[i].addr == work[i - 1].addr) continue;
    if (out && distinct < cap) {
      const uint32_t a = work[i].addr;
      std::snprintf(out[distinct].address, sizeof out[distinct].address, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255,
                    (a >> 8) & 255, a & 255);
      std::snprintf(out[distinct].adapter, sizeof out[distinct].adapter, "%s",
                    work[i].adapter[0] ? work[i].adapter : kUnnamed);
    }
    // Counts rows beyond cap too, so a caller can learn the size it needs.
    ++distinct;
  }
  std::free(work);
  return distinct;
}

int rnet_ipv4_enumerate(RnetIpv4Candidate* out, int cap) {
  if (cap > 0 && !out) return -1;
  if (cap < 0) cap = 0;
  // The interface list can change between two calls: ask again with room
  // for what the last call counted, three calls at most.
  int room = 16, found = -1;
  PlatInterfaceAddr4* rows = nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::free(rows);
    rows = static_cast<PlatInterfaceAddr4*>(std::malloc(size_t(room) * sizeof *rows));
    if (!rows) return -1;
    found = plat_net_interfaces4(rows, room);
    // With 20 addresses the first call has room for 16 and reports 20; the second asks with room
    // for 20 and stops here.
    if (found < 0 || found <= room) break;
    room = found;
  }
  // A list still too long after the last attempt is an error, not a partial result.
  if (found < 0 || found > room) {
    std::free(rows);
    return -1;
  }
  RnetIpv4Entry* entries = found ? static_cast<RnetIpv4Entry*>(std::calloc(size_t(found), sizeof *entries)) : nullptr;
  if (found && !entries) {
    std::free(rows);
    return -1;
  }
  for (int i = 0; i < found; ++i) {
    entries[i].addr = rows[i].addr;
    std::snprintf(entries[i].adapter, sizeof entries[i].adapter, "%s", rows[i].name[0] ? rows[i].name : kUnnamed);
  }
  std::free(rows);
  uint32_t preferred = 0;
  // A failed route query is not fatal: no entry is preferred, and class and address alone decide
  // the order.
  if (plat_net_default_route4(&preferred) != 0) preferred = 0;
  int n = rnet_ipv4_normalize_candidates(entries, size_t(found), preferred, out, cap);
  std::free(entries);
  return n;
}

int rnet_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  RnetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return 0;
  RnetSockaddrIn a;
  rnet_os_resolve_sockaddr(nullptr, uint16_t(port), &a);
  // The result is kept so that the socket is destroyed whether or not the bind worked.
  int ok = rnet_os_bind(s, &a) == 0 ? 1 : 0;
  rnet_os_socket_destroy(&s);
  return ok;
}

int rnet_udp_find_free_port(int first, int count) {
  if (first < 1 || first > 65535) first = 7777;
  if (count <= 0) count = 32;
  // From 65530 with a count of 32, only the six ports up to 65535 are tried.
  for (long p = first; p < long(first) + count && p <= 65535; ++p) {
    if (rnet_udp_port_available(int(p))) return int(p);
  }
  return -1;
}

int rnet_endpoint_set_port(char* endpoint, size_t cap, int port) {
  if (!endpoint || cap < 4 || port < 1 || port > 65535) return -1;
  char host[64] = "";
  uint16_t old_port = 0;
  const size_t len = strnlen(endpoint, cap);
  if (len == cap) return -1;  // not a terminated text
  if (rnet_os_parse_hostport(endpoint, host, sizeof host, &old_port) == 0 && host[0]) {
    // the parsed host
  } else if (len > 0 && endpoint[0] != ':') {
    // Reached when the text does not parse as host and port: "myhost:abc" keeps "myhost", and a
    // text without a colon is all host.
    const char* colon = std::strrchr(endpoint, ':');
    size_t n = colon ? size_t(colon - endpoint) : len;
    if (n > sizeof host - 1) n = sizeof host - 1;
    std::memcpy(host, endpoint, n);
    host[n] = 0;
  } else {
    std::strcpy(host, "0.0.0.0");
  }
  char result[96];
  int n = std::snprintf(result, sizeof result, "%s:%d", host, port);
  if (n < 0 || size_t(n) >= cap) return -1;
  std::memcpy(endpoint, result, size_t(n) + 1);
  return 0;
}

const char* rnet_ipv4_scan(const char* text, uint32_t* addr) {
  if (!text) return nullptr;
  uint32_t a = 0;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    int digits = 0;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) v = v * 10 + uint32_t(*p++ - '0'), ++digits;
    // The loop above reads up to four digits so that "1234" is rejected here, not taken as 123
    // with text left over. Leading zeros stay decimal: "010" is 10.
    if (digits == 0 || digits > 3 || v > 255) return nullptr;
    a = a << 8 | v;
    if (i < 3 && *p++ != '.') return nullptr;
  }
  // Written only once all four octets are valid, so a failed scan leaves the caller's value alone.
  if (addr) *addr = a;
  return p;
}

int rnet_ipv4_parse(const char* text, uint32_t* addr) {
  const char* end = rnet_ipv4_scan(text, addr);
  return end && !*end ? 1 : 0;
}

int rnet_ipv4_format(uint32_t a, uint16_t port, char* out, size_t cap) {
  if (!out || cap == 0) return -1;
  const int n = port ? std::snprintf(out, cap, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u,
                                     unsigned(port))
                     : std::snprintf(out, cap, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
  if (n < 0 || size_t(n) >= cap) {
    out[0] = 0;
    return -1;
  }
  return n;
}
