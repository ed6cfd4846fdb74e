// LAN UDP and agent transports (see rnet_transport.h). Raw receives take one
// datagram at a time from the socket or the agent, each counted against the
// read budget; the direct link and the hub discard what is not theirs and
// read on. The simulator sits between the raw receive and the caller, so a
// hub forwards its guests' datagrams before its own simulated delay, as the
// real link would carry them.
#include "net/transport/rnet_transport.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "net/transport/rnet_addr.h"
#include "net/transport/rnet_hash.h"
#include "net/transport/rnet_proto.h"

namespace {

constexpr int kHeaderBytes = 13;

uint64_t now_ms(const RnetTransport* t) { return t->clock ? t->clock(t->clock_user) : rnet_os_monotonic_ms(); }

void forget_links(RnetTransport* t) {
  t->mode = RNET_TRANSPORT_NONE;
  std::memset(&t->peer, 0, sizeof t->peer);
  std::memset(&t->pending, 0, sizeof t->pending);
  t->peer_known = t->pending_valid = t->learn_peer = t->hub = 0;
  std::memset(t->slot_known, 0, sizeof t->slot_known);
  std::memset(t->slot_addr, 0, sizeof t->slot_addr);
  std::memset(t->slot_heard_ms, 0, sizeof t->slot_heard_ms);
  t->send_fn = nullptr;
  t->recv_fn = nullptr;
  t->agent = nullptr;
  std::memset(t->hub_agents, 0, sizeof t->hub_agents);
  t->rotation = 0;
  std::memset(t->challenged, 0, sizeof t->challenged);
  std::memset(t->challenged_ms, 0, sizeof t->challenged_ms);
  t->refused_count = 0;
}

// The socket of a LAN start: parsed, resolved, reusable, a 256 KiB receive
// buffer, bound and non-blocking.
int bind_lan(RnetTransport* t, const char* bind) {
  rnet_os_startup();
  char host[129];
  uint16_t port = 0;
  RnetSockaddrIn addr;
  if (!bind || rnet_os_parse_hostport(bind, host, sizeof host, &port) != 0 ||
      rnet_os_resolve_sockaddr(host, port, &addr) != 0) {
    return -1;
  }
  RnetSocket s = rnet_os_socket_create_dgram();
  if (!rnet_os_socket_valid(s)) return -1;
  if (rnet_os_setsockopt_reuseaddr(s, 1) != 0 || rnet_os_setsockopt_recvbuf(s, int(RNET_LAN_RECV_BUFFER)) != 0 ||
      rnet_os_bind(s, &addr) != 0 || rnet_os_set_nonblocking(s) != 0) {
    rnet_os_socket_destroy(&s);
    return -1;
  }
  t->socket = s;
  t->mode = RNET_TRANSPORT_LAN;
  if (rnet_os_random_bytes(t->bind_secret, sizeof t->bind_secret) != 0) {
    // Without the system's randomness the challenges still differ per run.
    const uint64_t mix[2] = {rnet_os_wall_ms(), rnet_os_monotonic_ms() ^ uint64_t(uintptr_t(t))};
    std::memcpy(t->bind_secret, mix, sizeof t->bind_secret);
  }
  return 0;
}

void format_addr(const RnetSockaddrIn* a, char* out, size_t cap) {
  rnet_ipv4_format(rnet_os_order32(a->addr), rnet_os_order16(a->port), out, cap);
}

// Whether a learning transport binds its guests by challenge.
bool binds(const RnetTransport* t) { return t->guard_set && t->mode == RNET_TRANSPORT_LAN && (t->hub || t->learn_peer); }

// Answers an unknown sender for `seat` with its challenge, at most every
// 20 ms for the same address (a flood gets no flood back). A sender whose
// datagram carried the seat's seal gets it sealed as that seat's program
// reads the host (it drops whatever else comes from the host's address).
void send_challenge(RnetTransport* t, int seat, const RnetSockaddrIn* from, bool sealed) {
  const uint64_t now = now_ms(t);
  if (rnet_transport_same_addr(&t->challenged[seat], from) && t->challenged_ms[seat] && now >= t->challenged_ms[seat] &&
      now - t->challenged_ms[seat] < 20)
    return;
  uint8_t b[32 + RNET_SEAL_MAX];
  const int n = rnet_proto_encode_hello_bind(b, sizeof b, t->guard.magic, t->guard.session_id, 0, t->guard.slot_count,
                                             0, rnet_transport_bind_challenge(t, seat, from), 0);
  const int k = sealed && n > 0 ? rnet_seal_close(&t->seal, seat, b, n, sizeof b) : n;
  if (k > 0) rnet_os_sendto(t->socket, b, k, from);
  t->challenged[seat] = *from;
  t->challenged_ms[seat] = now ? now : 1;
}

bool proves(const RnetTransport* t, const RnetDecoded& d, int seat, const RnetSockaddrIn* from) {
  return (d.type == RNET_MSG_HELLO || d.type == RNET_MSG_READY) && d.bind_echo &&
         d.bind_echo == rnet_transport_bind_challenge(t, seat, from);
}

void log_bound(int seat, const RnetSockaddrIn* at) {
  char a[32];
  format_addr(at, a, sizeof a);
  std::fprintf(stderr, "vantro-net: seat %d bound to %s\n", seat, a);
}

// A sender for a seat that another address holds.
void refuse_second_sender(RnetTransport* t, int seat, const RnetSockaddrIn* holder, const RnetSockaddrIn* from) {
  ++t->second_senders;
  for (uint32_t i = 0; i < t->refused_count; ++i)
    if (rnet_transport_same_addr(&t->refused[i], from)) return;
  if (t->refused_count < sizeof t->refused / sizeof t->refused[0]) t->refused[t->refused_count++] = *from;
  char a[32], b[32];
  format_addr(holder, a, sizeof a);
  format_addr(from, b, sizeof b);
  std::fprintf(stderr, "vantro-net: seat %d is taken by %s — refusing a second sender from %s\n", seat, a, b);
}

int fail_start(RnetTransport* t) {
  rnet_os_socket_destroy(&t->socket);
  forget_links(t);
  return -1;
}

int seat_of_addr(const RnetTransport* t, const RnetSockaddrIn* from) {
  for (int i = 1; i < int(RNET_MAX_SEATS); ++i) {
    if (t->slot_known[i] && rnet_transport_same_addr(&t->slot_addr[i], from)) return i;
  }
  return -1;
}

// Our KEY to `peer` when it is due: before anything sealed first goes to a
// peer, and again until it proves it holds it.
void offer_key(RnetTransport* t, int peer, const RnetSockaddrIn* to, void* agent) {
  uint8_t key[RNET_SEAL_KEY_BYTES];
  if (!rnet_seal_key_due(&t->seal, peer, now_ms(t), key)) return;
  if (to) rnet_os_sendto(t->socket, key, sizeof key, to);
  else t->send_fn(agent, key, sizeof key);
}

// `bytes` sealed for `peer` into `out` (room for the tag); the length.
int sealed_for(RnetTransport* t, int peer, const void* bytes, int length, uint8_t* out, int cap) {
  if (length > cap - int(RNET_SEAL_MAX)) return -1;
  std::memcpy(out, bytes, size_t(length));
  return rnet_seal_close(&t->seal, peer, out, length, cap);
}

void hub_forward(RnetTransport* t, const void* bytes, int length, int from_seat, const RnetSockaddrIn* from) {
  uint8_t out[RNET_DATAGRAM_MAX + RNET_SEAL_MAX];
  for (int i = 1; i < int(RNET_MAX_SEATS); ++i) {
    if (i == from_seat || !t->slot_known[i] || rnet_transport_same_addr(&t->slot_addr[i], from)) continue;
    offer_key(t, i, &t->slot_addr[i], nullptr);
    const int n = sealed_for(t, i, bytes, length, out, sizeof out);
    if (n > 0) rnet_os_sendto(t->socket, out, n, &t->slot_addr[i]);
  }
}

// A hub's look at one datagram from `from`: learns and forwards it when it
// belongs to the session and comes from the seat it names; true when the
// hub's own session should see it too. `sealed`: it came from an address no
// seat holds with the seal of the seat it names.
bool hub_take(RnetTransport* t, const uint8_t* buf, int length, const RnetSockaddrIn* from, bool sealed) {
  if (!t->guard_set) return true;  // nothing to check against: relay nothing
  RnetDecoded d;
  if (rnet_proto_decode(buf, length, t->guard.magic, &d) != 0 || d.session_id != t->guard.session_id) {
    ++t->hub_refused;
    return false;
  }
  int seat = seat_of_addr(t, from);
  if (d.type == RNET_MSG_START || d.type == RNET_MSG_DELAY_SYNC) {
    // No sender byte to check: these are the host's own, so they pass only
    // from an address the hub already knows, and teach it nothing.
    if (seat < 0) {
      ++t->hub_refused;
      return false;
    }
    hub_forward(t, buf, length, seat, from);
    return true;
  }
  const int sender = d.sender;
  const uint64_t now = now_ms(t);
  if ((d.type == RNET_MSG_HELLO || d.type == RNET_MSG_READY) && sender >= 1 && sender < t->guard.slot_count &&
      seat < 0) {
    const bool silent = !t->slot_known[sender] || now - t->slot_heard_ms[sender] >= t->guard.rebind_ms;
    if (!silent) {
      refuse_second_sender(t, sender, &t->slot_addr[sender], from);
    } else if (!proves(t, d, sender, from)) {
      send_challenge(t, sender, from, sealed);
    } else {
      t->slot_addr[sender] = *from;
      t->slot_known[sender] = 1;
      t->peer_known = 1;
      seat = sender;
      log_bound(seat, from);
    }
  }
  if (seat < 0 || seat != sender) {
    ++t->hub_refused;
    return false;
  }
  t->slot_heard_ms[seat] = now;
  hub_forward(t, buf, length, seat, from);
  return true;
}

// Whether the ICE hub takes a guest's datagram that came over `seat`'s agent.
bool ice_hub_accepts(RnetTransport* t, const uint8_t* buf, int length, int seat) {
  if (length <= kHeaderBytes) return false;  // a header alone carries nothing
  if (!t->guard_set) return true;
  RnetDecoded d;
  if (rnet_proto_decode(buf, length, t->guard.magic, &d) != 0 || d.session_id != t->guard.session_id) return false;
  // START and DELAY_SYNC carry no sender byte; every other kind must name
  // the seat whose agent carried it, so no guest speaks for another.
  return d.type == RNET_MSG_START || d.type == RNET_MSG_DELAY_SYNC || d.sender == seat;
}

// Mode 3: one datagram from the seats in turn, starting at the rotation, so
// that a busy guest cannot starve the others.
int ice_hub_recv(RnetTransport* t, uint8_t* buf, int cap) {
  for (uint32_t visit = 0; visit < RNET_MAX_SEATS; ++visit) {
    const int seat = int((t->rotation + visit) % RNET_MAX_SEATS);
    if (seat == 0 || !t->hub_agents[seat]) continue;
    for (;;) {
      if (t->read_budget == 0) return 0;
      --t->read_budget;
      int n = t->recv_fn(t->hub_agents[seat], buf, cap);
      if (n <= 0) break;
      ++t->raw_reads;
      if (n > cap) return -1;
      n = rnet_seal_open(&t->seal, seat, buf, n, now_ms(t));
      if (n == 0) continue;
      if (!ice_hub_accepts(t, buf, n, seat)) {
        ++t->hub_refused;
        continue;
      }
      t->slot_known[seat] = 1;
      t->peer_known = 1;
      uint8_t out[RNET_DATAGRAM_MAX + RNET_SEAL_MAX];
      for (int i = 1; i < int(RNET_MAX_SEATS); ++i) {
        if (i == seat || !t->hub_agents[i]) continue;
        offer_key(t, i, nullptr, t->hub_agents[i]);
        const int k = sealed_for(t, i, buf, n, out, sizeof out);
        if (k > 0) t->send_fn(t->hub_agents[i], out, k);
      }
      t->rotation = uint32_t(seat + 1) % RNET_MAX_SEATS;
      return n;
    }
  }
  return 0;
}

// The seal's peer a LAN datagram from `from` belongs to: the direct link's
// peer, a hub's seat, or -1 for an address no peer holds yet.
int peer_of_addr(const RnetTransport* t, const RnetSockaddrIn* from) {
  if (t->hub) return seat_of_addr(t, from);
  return t->peer_known && rnet_transport_same_addr(&t->peer, from) ? int(RNET_SEAL_DIRECT) : -1;
}

// A hub's datagram from an address no seat holds: when it is a HELLO or
// READY sealed by the seat it names (that seat's program, moved to another
// address), its length without the tag, else `length` as it came.
int unseal_mover(const RnetTransport* t, const uint8_t* buf, int length) {
  if (!t->guard_set) return length;
  for (int seal : {int(RNET_SEAL_MAX), int(RNET_SEAL_TAG)}) {
    RnetDecoded d;
    if (length <= seal || rnet_proto_decode(buf, length - seal, t->guard.magic, &d) != 0) continue;
    const bool claim = (d.type == RNET_MSG_HELLO || d.type == RNET_MSG_READY) && d.sender >= 1 &&
                       d.sender < int(RNET_MAX_SEATS) && rnet_seal_opens(&t->seal, d.sender, buf, length) == length - seal;
    return claim ? length - seal : length;
  }
  return length;
}

// A direct link learning its peer: true when the datagram is a proven
// HELLO or READY of a guest seat, which binds the peer; an unproven one is
// answered with a challenge, and everything else waits for the binding.
bool direct_bind(RnetTransport* t, const uint8_t* buf, int length, const RnetSockaddrIn* from) {
  RnetDecoded d;
  if (rnet_proto_decode(buf, length, t->guard.magic, &d) != 0 || d.session_id != t->guard.session_id) return false;
  if ((d.type != RNET_MSG_HELLO && d.type != RNET_MSG_READY) || d.sender < 1 || d.sender >= t->guard.slot_count)
    return false;
  if (!proves(t, d, d.sender, from)) {
    send_challenge(t, d.sender, from, false);
    return false;
  }
  t->peer = *from;
  t->peer_known = 1;
  log_bound(d.sender, from);
  return true;
}

// A direct link's datagram from an address that is not its peer's: when it
// is one of this session's, a second sender for the seat the peer holds.
void direct_stranger(RnetTransport* t, const uint8_t* buf, int length, const RnetSockaddrIn* from) {
  RnetDecoded d;
  if (rnet_proto_decode(buf, length, t->guard.magic, &d) != 0 || d.session_id != t->guard.session_id) return;
  refuse_second_sender(t, d.type == RNET_MSG_START || d.type == RNET_MSG_DELAY_SYNC ? 0 : d.sender, &t->peer, from);
}

// One datagram from the socket or the agent: its length, 0 when nothing
// (more) may be read, -1 on an error. `from` is zeroed for agents.
int raw_recv(RnetTransport* t, uint8_t* buf, int cap, RnetSockaddrIn* from) {
  std::memset(from, 0, sizeof *from);
  for (;;) {
    if (t->read_budget == 0) return 0;
    --t->read_budget;
    if (t->mode == RNET_TRANSPORT_AGENT) {
      ++t->raw_reads;
      int n = t->recv_fn(t->agent, buf, cap);
      if (n > cap) return -1;
      if (n > 0 && (n = rnet_seal_open(&t->seal, RNET_SEAL_DIRECT, buf, n, now_ms(t))) == 0) continue;
      return n;
    }
    if (!rnet_os_socket_valid(t->socket)) return -1;
    int would_block = 0;
    int n = rnet_os_recvfrom(t->socket, buf, cap, from, &would_block);
    if (n < 0) return would_block ? 0 : -1;
    ++t->raw_reads;
    if (n == 0) continue;  // an empty datagram carries nothing
    const int peer = peer_of_addr(t, from);
    if (peer < 0 && rnet_seal_hold_key(&t->seal, from, buf, n)) continue;
    rnet_seal_take_held(&t->seal, peer, from);
    const int came = n;
    n = peer < 0 && t->hub ? unseal_mover(t, buf, n) : rnet_seal_open(&t->seal, peer, buf, n, now_ms(t));
    if (n == 0) continue;  // refused, or a KEY taken
    if (t->hub) {
      if (!hub_take(t, buf, n, from, n != came && peer < 0)) continue;
    } else if (t->peer_known && !rnet_transport_same_addr(&t->peer, from)) {
      if (t->guard_set) direct_stranger(t, buf, n, from);
      continue;
    } else if (!t->peer_known && binds(t) && !direct_bind(t, buf, n, from)) {
      continue;
    }
    return n;
  }
}

void note_source(RnetTransport* t, const RnetSockaddrIn* from) {
  if (t->mode == RNET_TRANSPORT_LAN && !t->hub && t->learn_peer && !t->peer_known && from->family == PLAT_AF_INET) {
    t->pending = *from;
    t->pending_valid = 1;
  }
}

}  // namespace

int rnet_transport_same_addr(const RnetSockaddrIn* a, const RnetSockaddrIn* b) {
  return a && b && a->family == b->family && a->port == b->port && a->addr == b->addr;
}

void rnet_transport_init(RnetTransport* t) {
  if (!t) return;
  std::memset(t, 0, sizeof *t);
  t->socket = RNET_SOCKET_INVALID;
  t->read_budget = UINT32_MAX;
}

void rnet_transport_shutdown(RnetTransport* t) {
  if (!t) return;
  rnet_os_socket_destroy(&t->socket);
  forget_links(t);
  rnet_seal_reset(&t->seal);
  if (t->sim) rnet_netsim_destroy(t->sim);
  t->sim = nullptr;
  t->sim_tried = 0;
}

void rnet_transport_set_clock(RnetTransport* t, RnetClockFn clock, void* user) {
  if (!t) return;
  t->clock = clock;
  t->clock_user = user;
}

void rnet_transport_set_hub_guard(RnetTransport* t, const RnetHubGuard* guard) {
  if (!t) return;
  if (guard) t->guard = *guard;
  t->guard_set = guard ? 1 : 0;
}

void rnet_transport_set_read_budget(RnetTransport* t, uint32_t reads) {
  if (t) t->read_budget = reads;
}

int rnet_transport_start_lan(RnetTransport* t, const char* bind, const char* peer) {
  if (!t) return -1;
  rnet_transport_shutdown(t);
  if (bind_lan(t, bind) != 0) return fail_start(t);
  if (!peer || !*peer) {
    t->learn_peer = 1;
    return 0;
  }
  char host[129];
  uint16_t port = 0;
  if (rnet_os_parse_hostport(peer, host, sizeof host, &port) != 0 || port == 0 ||
      rnet_os_resolve_sockaddr(host, port, &t->peer) != 0) {
    return fail_start(t);
  }
  t->peer_known = 1;
  return 0;
}

int rnet_transport_start_lan_hub(RnetTransport* t, const char* bind) {
  if (!t) return -1;
  rnet_transport_shutdown(t);
  if (bind_lan(t, bind) != 0) return fail_start(t);
  t->hub = 1;
  return 0;
}

int rnet_transport_start_agent(RnetTransport* t, RnetTransportSendFn send, RnetTransportRecvFn recv, void* agent) {
  if (!t || !send || !recv) return -1;
  rnet_transport_shutdown(t);
  t->mode = RNET_TRANSPORT_AGENT;
  t->send_fn = send;
  t->recv_fn = recv;
  t->agent = agent;
  return 0;
}

int rnet_transport_start_ice_hub(RnetTransport* t, RnetTransportSendFn send, RnetTransportRecvFn recv,
                                 void* const agents[RNET_MAX_SEATS]) {
  if (!t) return -1;
  rnet_transport_shutdown(t);
  if (!send || !recv || !agents) return -1;
  int any = 0;
  for (int i = 1; i < int(RNET_MAX_SEATS); ++i) {
    t->hub_agents[i] = agents[i];
    any |= agents[i] != nullptr;
  }
  if (!any) {
    forget_links(t);
    return -1;
  }
  t->mode = RNET_TRANSPORT_ICE_HUB;
  t->hub = 1;
  t->send_fn = send;
  t->recv_fn = recv;
  return 0;
}

int rnet_transport_send(RnetTransport* t, const void* bytes, int length) {
  if (!t || !bytes || length <= 0) return -1;
  uint8_t out[RNET_DATAGRAM_MAX + RNET_SEAL_MAX];
  switch (t->mode) {
    case RNET_TRANSPORT_LAN: {
      if (!rnet_os_socket_valid(t->socket)) return -1;
      if (!t->hub) {
        if (!t->peer_known) return -1;
        offer_key(t, RNET_SEAL_DIRECT, &t->peer, nullptr);
        const int n = sealed_for(t, RNET_SEAL_DIRECT, bytes, length, out, sizeof out);
        return n < 0 || rnet_os_sendto(t->socket, out, n, &t->peer) < 0 ? -1 : length;
      }
      int last = 0;
      for (int i = 1; i < int(RNET_MAX_SEATS); ++i) {
        if (!t->slot_known[i]) continue;
        offer_key(t, i, &t->slot_addr[i], nullptr);
        const int n = sealed_for(t, i, bytes, length, out, sizeof out);
        if (n >= 0 && rnet_os_sendto(t->socket, out, n, &t->slot_addr[i]) >= 0) last = length;
      }
      return last;
    }
    case RNET_TRANSPORT_AGENT: {
      offer_key(t, RNET_SEAL_DIRECT, nullptr, t->agent);
      const int n = sealed_for(t, RNET_SEAL_DIRECT, bytes, length, out, sizeof out);
      return n < 0 || t->send_fn(t->agent, out, n) < 0 ? -1 : length;
    }
    case RNET_TRANSPORT_ICE_HUB: {
      int last = 0;
      for (int i = 1; i < int(RNET_MAX_SEATS); ++i) {
        if (!t->hub_agents[i]) continue;
        offer_key(t, i, nullptr, t->hub_agents[i]);
        const int n = sealed_for(t, i, bytes, length, out, sizeof out);
        if (n >= 0 && t->send_fn(t->hub_agents[i], out, n) >= 0) last = length;
      }
      return last;
    }
    default:
      return -1;
  }
}

void rnet_transport_seal_pump(RnetTransport* t, uint32_t magic, uint32_t session_id, uint8_t wire_id) {
  if (!t || t->mode == RNET_TRANSPORT_NONE || rnet_seal_start(&t->seal, magic, session_id, wire_id) != 0) return;
  switch (t->mode) {
    case RNET_TRANSPORT_LAN:
      if (!rnet_os_socket_valid(t->socket)) return;
      if (!t->hub) {
        if (!t->peer_known) return;
        rnet_seal_take_held(&t->seal, RNET_SEAL_DIRECT, &t->peer);
        offer_key(t, RNET_SEAL_DIRECT, &t->peer, nullptr);
        return;
      }
      for (int i = 1; i < int(RNET_MAX_SEATS); ++i) {
        if (!t->slot_known[i]) continue;
        rnet_seal_take_held(&t->seal, i, &t->slot_addr[i]);
        offer_key(t, i, &t->slot_addr[i], nullptr);
      }
      return;
    case RNET_TRANSPORT_AGENT:
      offer_key(t, RNET_SEAL_DIRECT, nullptr, t->agent);
      return;
    case RNET_TRANSPORT_ICE_HUB:
      for (int i = 1; i < int(RNET_MAX_SEATS); ++i)
        if (t->hub_agents[i]) offer_key(t, i, nullptr, t->hub_agents[i]);
      return;
    default:
      return;
  }
}

int rnet_transport_recv(RnetTransport* t, void* out, int cap) {
  if (!t || !out || cap <= 0) return -1;
  if (t->mode == RNET_TRANSPORT_ICE_HUB) return ice_hub_recv(t, static_cast<uint8_t*>(out), cap);
  if (t->mode != RNET_TRANSPORT_LAN && t->mode != RNET_TRANSPORT_AGENT) return -1;
  RnetSockaddrIn from;
  if (!t->sim_tried) {
    t->sim = rnet_netsim_create(now_ms(t));
    t->sim_tried = 1;
  }
  if (!t->sim) {
    int n = raw_recv(t, static_cast<uint8_t*>(out), cap, &from);
    if (n > 0) note_source(t, &from);
    return n;
  }
  const uint64_t now = now_ms(t);
  rnet_netsim_heartbeat(t->sim, now);
  uint8_t buf[RNET_DATAGRAM_MAX];
  for (;;) {
    int n = raw_recv(t, buf, sizeof buf, &from);
    if (n > 0) {
      if (rnet_netsim_hold(t->sim, buf, size_t(n), &from, now)) continue;
      if (n <= cap) {
        std::memcpy(out, buf, size_t(n));
        note_source(t, &from);
        return n;
      }
    }
    int due = rnet_netsim_due(t->sim, out, size_t(cap), &from, now);
    if (due > 0) {
      note_source(t, &from);
      return due;
    }
    return n < 0 ? -1 : 0;
  }
}

uint32_t rnet_transport_bind_challenge(const RnetTransport* t, int seat, const RnetSockaddrIn* from) {
  if (!t || !from) return 0;
  uint8_t m[sizeof t->bind_secret + 7];
  std::memcpy(m, t->bind_secret, sizeof t->bind_secret);
  m[16] = uint8_t(seat);
  std::memcpy(m + 17, &from->addr, 4);
  std::memcpy(m + 21, &from->port, 2);
  uint8_t h[32];
  rnet_sha256_compute(m, sizeof m, h);
  const uint32_t v = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
  return v ? v : 1;
}

void rnet_transport_accept_pending_peer(RnetTransport* t) {
  if (!t || t->mode != RNET_TRANSPORT_LAN || t->hub || !t->learn_peer || t->peer_known || !t->pending_valid) return;
  if (t->guard_set) return;  // bound by its challenge
  t->peer = t->pending;
  t->peer_known = 1;
  t->pending_valid = 0;
}

int rnet_transport_local_port(const RnetTransport* t) {
  if (!t || t->mode != RNET_TRANSPORT_LAN || !rnet_os_socket_valid(t->socket)) return 0;
  return plat_net_local_port(PlatSocket(t->socket));
}
