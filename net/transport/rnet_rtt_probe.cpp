// Round-trip probe "RNETDJ1" (see rnet_lan.h). A probe answers every ping it
// reads, adopts its first pinger as its peer when it has none, and turns a
// pong's echoed stamp into a round-trip time on the lobby clock. A pong
// stamped later than the clock reads is not ours to measure and is skipped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_lan.h"
#include "net/transport/rnet_os.h"

// The peer field means something only while peer_known is true. It is set by
// rnet_rtt_probe_set_peer or by the first ping that the pump reads.
struct RnetRttProbe {
  RnetSocket sock;
  RnetSockaddrIn peer;
  bool peer_known;
};

namespace {

// Takes decimal digits alone: an empty string, a sign, a space or an overflow gives false and
// leaves *out unwritten.
bool parse_u64(const char* s, uint64_t* out) {
  if (!s || !*s) return false;
  uint64_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    const uint64_t d = uint64_t(*s - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a next digit of 5
    // just fits (UINT64_MAX), while 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

}  // namespace

// Without a bind text the socket asks for port 0, which lets the system choose; a given text must
// name a nonzero port. *out stays null on failure.
int rnet_rtt_probe_open(RnetRttProbe** out, const char* bind) {
  if (!out) return -1;
  *out = nullptr;
  RnetSockaddrIn a;
  if (bind && *bind) {
    char host[128];
    uint16_t port = 0;
    if (rnet_os_parse_hostport(bind, host, sizeof host, &port) != 0 || port == 0 ||
        rnet_os_resolve_sockaddr(host, port, &a) != 0)
      return -1;
  } else {
    rnet_os_resolve_sockaddr(nullptr, 0, &a);
  }
  RnetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return -1;
  // The pump reads until the socket would block, so a blocking socket would hang it once the queue
  // is empty.
  if (rnet_os_setsockopt_reuseaddr(s, 1) != 0 || rnet_os_set_nonblocking(s) != 0 || rnet_os_bind(s, &a) != 0) {
    rnet_os_socket_destroy(&s);
    return -1;
  }
  RnetRttProbe* p = static_cast<RnetRttProbe*>(std::calloc(1, sizeof(RnetRttProbe)));
  if (!p) {
    rnet_os_socket_destroy(&s);
    return -1;
  }
  p->sock = s;
  *out = p;
  return 0;
}

int rnet_rtt_probe_set_peer(RnetRttProbe* p, const char* peer) {
  if (!p) return -1;
  // The old peer is forgotten first: after an empty or bad address the probe has none, and the
  // next ping read supplies one.
  p->peer_known = false;
  std::memset(&p->peer, 0, sizeof p->peer);
  if (!peer || !*peer) return 0;
  char host[128];
  uint16_t port = 0;
  if (rnet_os_parse_hostport(peer, host, sizeof host, &port) != 0 || port == 0 || peer[0] == ':') return -1;
  RnetSockaddrIn a;
  if (rnet_os_resolve_sockaddr(host, port, &a) != 0) return -1;
  p->peer = a;
  p->peer_known = true;
  return 0;
}

int rnet_rtt_probe_peer_known(const RnetRttProbe* p) { return p && p->peer_known ? 1 : 0; }

int rnet_rtt_probe_ping_ts(RnetRttProbe* p, uint64_t* stamp) {
  if (!p || !p->peer_known) return -1;
  // The stamp travels in the ping and returns in the pong, so no list of outstanding pings is
  // kept.
  const uint64_t now = rnet_lan_now_ms();
  char buf[RNET_RTT_PROBE_MAX];
  const int n = std::snprintf(buf, sizeof buf, "RNETDJ1\nPING\n%llu\n", static_cast<unsigned long long>(now));
  if (rnet_os_sendto(p->sock, buf, n, &p->peer) != n) return -1;
  if (stamp) *stamp = now;
  return 0;
}

int rnet_rtt_probe_ping(RnetRttProbe* p) { return rnet_rtt_probe_ping_ts(p, nullptr); }

// Returns 1 at the first measured pong, leaving later datagrams queued, 0 once the queue is
// drained and -1 on a socket error. With a null rtt_ms it drains everything, and *stamp ends as
// the last pong's.
int rnet_rtt_probe_pump_ex(RnetRttProbe* p, int* rtt_ms, uint64_t* stamp) {
  if (!p || !rnet_os_socket_valid(p->sock)) return -1;
  for (;;) {
    char buf[RNET_RTT_PROBE_MAX + 1];
    RnetSockaddrIn from;
    int would_block = 0;
    const int n = rnet_os_recvfrom(p->sock, buf, RNET_RTT_PROBE_MAX, &from, &would_block);
    if (n < 0) return would_block ? 0 : -1;
    if (n == 0) continue;
    buf[n] = 0;
    char lines[3][512];
    const int count = rnet_lan_split_lines(buf, size_t(n), lines, 3);
    if (count < 2 || std::strcmp(lines[0], "RNETDJ1") != 0) continue;
    if (std::strcmp(lines[1], "PING") == 0) {
      char pong[RNET_RTT_PROBE_MAX + 1];
      // The stamp is echoed as text, unparsed, since only the asker's clock gives it meaning.
      const int m = std::snprintf(pong, sizeof pong, "RNETDJ1\nPONG\n%s\n", count > 2 ? lines[2] : "0");
      if (m > 0 && m <= RNET_RTT_PROBE_MAX) rnet_os_sendto(p->sock, pong, m, &from);
      if (!p->peer_known) {
        p->peer = from;
        p->peer_known = true;
      }
      continue;
    }
    if (std::strcmp(lines[1], "PONG") != 0) continue;
    uint64_t ts = 0;
    if (count < 3 || !parse_u64(lines[2], &ts)) continue;
    // Written before the clock check, so *stamp may change even when the call returns 0.
    if (stamp) *stamp = ts;
    if (!rtt_ms) continue;
    const uint64_t now = rnet_lan_now_ms();
    if (now < ts) continue;
    // The cap is applied in 64 bits, before narrowing to int.
    const uint64_t d = now - ts;
    *rtt_ms = d > uint64_t(RNET_RTT_MAX_MS) ? RNET_RTT_MAX_MS : int(d);
    return 1;
  }
}

int rnet_rtt_probe_pump(RnetRttProbe* p, int* rtt_ms) { return rnet_rtt_probe_pump_ex(p, rtt_ms, nullptr); }

int rnet_rtt_probe_once(const char* peer, int wait_ms, int* rtt_ms) {
  RnetRttProbe* p = nullptr;
  int result = 0;
  // An empty peer text makes set_peer succeed without a peer, hence the separate peer_known test.
  if (rnet_rtt_probe_open(&p, nullptr) == 0 && rnet_rtt_probe_set_peer(p, peer) == 0 && p->peer_known &&
      rnet_rtt_probe_ping(p) == 0) {
    // The wait is wall time on the monotonic clock even when the lobby clock
    // is scripted: this call sleeps in poll.
    const uint64_t end = rnet_os_monotonic_ms() + uint64_t(wait_ms < 1 ? 1 : wait_ms);
    for (;;) {
      int rtt = 0;
      if (rnet_rtt_probe_pump(p, &rtt) == 1) {
        if (rtt_ms) *rtt_ms = rtt;
        result = 1;
        break;
      }
      const uint64_t now = rnet_os_monotonic_ms();
      if (now >= end) break;
      const uint64_t left = end - now;
      // Sleeps in slices of at most 5 ms: a 12 ms wait that hears nothing polls about 5, 5 and 2,
      // then pumps once more before giving up.
      rnet_os_poll_recv(p->sock, int(left < 5 ? left : 5));
    }
  }
  // Also reached when opening failed; p is then null and the close does nothing.
  rnet_rtt_probe_close(&p);
  return result;
}

void rnet_rtt_probe_close(RnetRttProbe** p) {
  if (!p || !*p) return;
  rnet_os_socket_destroy(&(*p)->sock);
  std::free(*p);
  *p = nullptr;
}
