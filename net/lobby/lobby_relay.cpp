// The paths of a room before its match: the host relay (a host that carries
// the match opens and maps a UDP port), the host ICE manager (one agent per
// guest on the host, one towards the host on a guest, negotiated through
// lobby signals), the host endpoint the room advertises, the LAN beacon of
// an online room, the signal queue, the TURN credential cache, and the
// hand-over of connected agents to the session at launch.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_steps.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/transport/rnet_host_ice.h"
#include "net/transport/rnet_host_relay.h"
#include "net/transport/rnet_lan.h"
#include "net/transport/rnet_stun.h"

namespace {

// Created on the first pump by step_host_relay and kept from room to room: lobby_steps_room_gone
// makes it leave the room but does not destroy it. g_hub is created lazily in the same way by
// step_host_ice.
RnetHostRelay* g_relay = nullptr;
RnetHostIce* g_hub = nullptr;
RnetLanBeacon* g_beacon = nullptr;
char g_beacon_text[200];  // what is published, so an unchanged room is not set again
// 0 is idle, 1 means an advertisement is waiting for step_advertise, 2 means that step has settled
// for this room. lobby_steps_room_created sets 1; a launch or leaving the room sets 0 again.
int g_advert_state = 0;
// In rnet_lan_now_ms time: until then step_advertise waits for credentials, which can bring a STUN
// host.
uint64_t g_advert_deadline = 0;
int64_t (*g_epoch_clock)() = nullptr;

// The agents an accepted ICE launch took from the manager.
struct IceHold {
  // Set as the last step of an accepted ICE launch. Both take functions refuse while it is 0, so a
  // partly filled hold cannot be taken.
  int pending;
  // Nonzero when this client hosts and `entries` holds one agent per guest; 0 when it is a guest
  // and `guest` holds its agent towards the host.
  int hub;
  int count;
  PsxLobbyIceHandover entries[RNET_HOST_ICE_SLOTS];
  RnetIceAgent* guest;
  uint64_t prepared_ms;
  // Outlives the agents: destroy_held carries it over, so the reason for a failed launch can still
  // be read through psx_lobby_ice_launch_error.
  char error[200];
};
IceHold g_hold;

void copy(char* dst, size_t size, const char* s) { std::snprintf(dst, size, "%s", s ? s : ""); }

// The port after the last colon, or 0 when it is missing, has trailing characters or lies outside
// 1..65535. "host:7777" gives 7777, while "host:", "host:70000" and "host:77x" give 0, so callers
// use 0 as "no usable endpoint".
int port_of(const char* ep) {
  const char* c = ep ? std::strrchr(ep, ':') : nullptr;
  if (!c || !c[1]) return 0;
  char* end = nullptr;
  const long p = std::strtol(c + 1, &end, 10);
  return *end || p < 1 || p > 65535 ? 0 : int(p);
}

// Both flags must match exactly, so (true, false) and (true, true) cannot hold for the same caps.
// That keeps the plain relay and the ICE manager from being enabled together; without valid caps
// neither is.
bool caps_say(bool relay_host, bool via_ice) {
  const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
  return c && c->valid && (c->relay_host != 0) == relay_host && (c->relay_via_ice != 0) == via_ice;
}

// The own id must be non-empty before comparing, otherwise a member with an empty id would pass
// for the local player.
int local_seat() {
  for (int i = 0; i < g_lc.member_count; ++i)
    if (g_lc.player_id[0] && std::strcmp(g_lc.members[i].player_id, g_lc.player_id) == 0) return g_lc.members[i].slot;
  return -1;
}

const PsxLobbyMember* member_by_id(const char* id) {
  for (int i = 0; id && *id && i < g_lc.member_count; ++i)
    if (std::strcmp(g_lc.members[i].player_id, id) == 0) return &g_lc.members[i];
  return nullptr;
}

bool in_room_ws() { return g_lc.connected && g_lc.ws_socket >= 0 && g_lc.in_lobby; }

void beacon_close() {
  if (g_beacon) rnet_lan_beacon_close(&g_beacon);
  g_beacon_text[0] = 0;
}

// The beacon announces a room at a private LAN address only.
void beacon_update() {
  if (!g_lc.in_lobby || !g_lc.is_host || g_lc.launch_pending || !rnet_lan_private_endpoint(g_lc.bind_endpoint)) {
    beacon_close();
    return;
  }
  char text[200];
  std::snprintf(text, sizeof text, "%s|%s|%s", g_lc.join.lobby_id, g_lc.bind_endpoint, g_lc.game_name);
  // The pump and the room events can come here repeatedly, so an open beacon is set again only
  // when the room id, endpoint or game name has changed.
  if (g_beacon && std::strcmp(text, g_beacon_text) == 0) return;
  if (!g_beacon && rnet_lan_beacon_publish_open(&g_beacon, RNET_LAN_BEACON_PORT) != 0) {
    g_beacon = nullptr;
    return;
  }
  // A failed set closes the beacon and clears the remembered text, so the next call starts with a
  // fresh open rather than taking the room as already published.
  if (rnet_lan_beacon_publish_set(g_beacon, g_lc.join.lobby_id, g_lc.bind_endpoint, g_lc.game_name) != 0) {
    beacon_close();
    return;
  }
  copy(g_beacon_text, sizeof g_beacon_text, text);
  std::fprintf(stderr, "psx_lobby: LAN beacon publish %s \xe2\x86\x92 %s\n", g_lc.join.lobby_id, g_lc.bind_endpoint);
}

// ---- the host relay and the host ICE manager ---------------------------------------

void step_host_relay() {
  if (!g_relay) g_relay = rnet_host_relay_create();
  if (!g_relay) return;
  // A host without a usable port in its bind endpoint has nothing to relay on, so the condition
  // below keeps it disabled. A guest needs no port of its own there.
  const int port = port_of(g_lc.bind_endpoint);
  const bool enabled = in_room_ws() && caps_say(true, false) && !g_lc.launch_pending && !g_lc.join.local_is_spectator &&
                       (!g_lc.is_host || port != 0);
  RnetHostRelayParams p{};
  p.enabled = enabled ? 1 : 0;
  p.host = g_lc.is_host ? 1 : 0;
  p.port = uint16_t(port);
  p.probe_target = g_lc.is_host ? nullptr : g_lc.join.host_endpoint;
  const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
  char stun[160] = "";
  if (t && t->stun_host[0]) std::snprintf(stun, sizeof stun, "%s:%d", t->stun_host, t->stun_port > 0 ? t->stun_port : 3478);
  // `stun` is a local buffer, so this pointer is good only until the step returns. It is an empty
  // string when no STUN host is known.
  p.stun_server = stun;
  p.send = [](const char* json, uintptr_t) { return host_relay_send(json, 0); };
  // Called on each pump even when disabled, because `enabled` = 0 is how the manager learns that
  // the room, its caps or the launch state no longer allow it.
  rnet_host_relay_update(g_relay, &p);
}

void step_host_ice() {
  if (!g_hub) g_hub = rnet_host_ice_create();
  if (!g_hub) return;
  // Agents held for a launch that nobody has taken within 60 seconds are destroyed, so an
  // abandoned launch does not keep its connections open.
  if (g_hold.pending && rnet_lan_now_ms() - g_hold.prepared_ms > 60000) psx_lobby_ice_discard();
  const int seat = local_seat();
  bool enabled = in_room_ws() && seat >= 0 && !g_lc.launch_pending && !lobby_rtt_suspended() &&
                 !g_lc.join.local_is_spectator && caps_say(true, true);
  RnetHostIcePeer peers[RNET_HOST_ICE_SLOTS];
  int n = 0;
  if (g_lc.is_host) {
    // The host lists its seated players, leaving out itself, spectators and entries without an id,
    // up to the slot limit. A guest lists one peer, the host.
    for (int i = 0; i < g_lc.member_count && n < int(RNET_HOST_ICE_SLOTS); ++i) {
      const PsxLobbyMember& m = g_lc.members[i];
      if (!m.player_id[0] || m.spectator || std::strcmp(m.player_id, g_lc.player_id) == 0) continue;
      peers[n++] = RnetHostIcePeer{m.player_id, m.slot};
    }
  } else {
    const PsxLobbyMember* h = member_by_id(g_lc.host_player_id);
    // The member list may not contain the host yet, or may show it without a seat. The manager
    // then stays disabled for this pump and the next one looks again.
    if (!h || h->slot < 0) enabled = false;
    else peers[n++] = RnetHostIcePeer{h->player_id, h->slot};
  }
  RnetHostIceParams p{};
  p.enabled = enabled ? 1 : 0;
  p.host = g_lc.is_host ? 1 : 0;
  p.own_seat = seat;
  p.peers = peers;
  p.peer_count = enabled ? n : 0;
  const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
  if (t && t->stun_host[0]) {
    p.stun_host = t->stun_host;
    p.stun_port = uint16_t(t->stun_port > 0 ? t->stun_port : 3478);
  }
  // A room that forces the TURN relay connects its players through the
  // lobby's relay only; until the login is here the hub makes no agent.
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  p.force_relay = caps && caps->valid && caps->force_turn ? 1 : 0;
  if (p.force_relay && t) {
    p.turn_host = t->turn_host;
    p.turn_port = uint16_t(t->turn_port > 0 ? t->turn_port : 3478);
    p.turn_user = t->user;
    p.turn_pass = t->pass;
  } else if (p.force_relay && enabled && !g_lc.turn_requested) {
    // turn_requested keeps this to one request rather than one per pump. An accepted answer or an
    // expiry clears it; a refusal leaves it set.
    psx_lobby_request_turn_credentials();
  }
  p.signal_send = host_ice_send_signal;
  p.lobby_op = host_relay_send;
  rnet_host_ice_update(g_hub, &p);
}

// ---- the host endpoint advertisement -----------------------------------------------------

void send_host_endpoint(const char* ep) {
  char esc[160];
  psx_lobby_json_escape(esc, sizeof esc, 0, ep);
  char buf[256];
  std::snprintf(buf, sizeof buf, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", esc);
  psx_lobby_queue_send(buf);
  if (g_lc.ws_open) psx_lobby_flush();
}

// Runs on each pump but acts once per created room: it finds the host's public endpoint, starts
// the beacon and sends the endpoint to the lobby. The result is stored in join.host_endpoint.
void step_advertise() {
  if (g_advert_state != 1) return;
  if (!g_lc.in_lobby || !g_lc.is_host || g_lc.launch_pending) {
    g_advert_state = 0;
    return;
  }
  // With the server relaying the input, the players do not connect to the host's endpoint, so the
  // step settles without discovery and without sending anything.
  if (using_server_input_relay()) {
    g_advert_state = 2;
    return;
  }
  // The credentials name the STUN host that the first two attempts prefer. When they have not come
  // by the deadline, discovery goes on with the default configuration.
  if (!psx_lobby_turn_credentials() && rnet_lan_now_ms() < g_advert_deadline) return;
  PsxLobbyJoinInfo& j = g_lc.join;
  if (!g_lc.bind_endpoint[0]) {
    g_advert_state = 2;
    return;
  }
  if (!lobby_endpoint_is_loopback(j.host_endpoint)) {
    lobby_ice_rtt_close();
    const int port = port_of(g_lc.bind_endpoint) ? port_of(g_lc.bind_endpoint) : 7777;
    const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    int last = -1;
    bool found = false;
    // Attempts 0 and 1 use the room's STUN host if there is one, 2 and 3 the default. Within each
    // pair the even attempt binds to the configured endpoint and the odd one to the same port on
    // all interfaces. The first public result ends the loop.
    for (int attempt = 0; attempt < 4 && !found; ++attempt) {
      RnetExternalIpv4Config cfg;
      rnet_external_ipv4_config_init(&cfg);
      char stun_text[160] = "(default)";
      if (attempt < 2 && t && t->stun_host[0]) {
        cfg.stun_host = t->stun_host;
        cfg.stun_port = uint16_t(t->stun_port > 0 ? t->stun_port : 3478);
        std::snprintf(stun_text, sizeof stun_text, "%s:%d", t->stun_host, int(cfg.stun_port));
      }
      char bind[80];
      if (attempt & 1) std::snprintf(bind, sizeof bind, "0.0.0.0:%d", port);
      else copy(bind, sizeof bind, g_lc.bind_endpoint);
      char mapped[80] = "";
      const int rc = rnet_external_udp_endpoint_discover(&cfg, bind, mapped, sizeof mapped);
      // A successful call that mapped a non-public address still counts as a failed attempt, so it
      // is recorded as -1 for the message below.
      last = rc == 0 ? -1 : rc;
      if (rc == 0 && endpoint_is_public_ipv4(mapped)) {
        copy(j.host_endpoint, sizeof j.host_endpoint, mapped);
        found = true;
      } else if (rc == 0) {
        std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) \xe2\x80\x94 retrying\n", mapped, bind,
                     stun_text);
      }
    }
    if (!found)
      std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) \xe2\x80\x94 keeping %s%s\n", last,
                   j.host_endpoint[0] ? j.host_endpoint : "(none)",
                   endpoint_is_public_ipv4(j.host_endpoint) ? "" : " (use LAN beacon for local list RTT)");
    lobby_rtt_ensure();
  }
  beacon_update();
  g_advert_state = 2;
  // Also reached when discovery failed: the endpoint the room already had is then sent unchanged,
  // and an empty one is not sent at all.
  if (j.host_endpoint[0]) {
    send_host_endpoint(j.host_endpoint);
    std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", j.host_endpoint);
  }
}

// Destroys the agents still owned by the hold and clears it, keeping the error text. It must not
// run after a hand-over has copied the agents out, which is why the take functions reset g_hold
// directly.
void destroy_held() {
  for (int i = 0; i < g_hold.count; ++i) rnet_host_ice_destroy_agent(g_hold.entries[i].agent);
  rnet_host_ice_destroy_agent(g_hold.guest);
  const IceHold empty{};
  char error[200];
  copy(error, sizeof error, g_hold.error);
  g_hold = empty;
  copy(g_hold.error, sizeof g_hold.error, error);
}

}  // namespace

// ---- preferences and status -------------------------------------------------------------

void psx_lobby_set_relay_host_pref(int on) { g_relay_host_pref = on ? 1 : 0; }
int psx_lobby_relay_host_pref() { return g_relay_host_pref; }
void psx_lobby_set_relay_via_ice_pref(int on) { g_relay_via_ice_pref = on ? 1 : 0; }
int psx_lobby_relay_via_ice_pref() { return g_relay_via_ice_pref; }
int psx_lobby_ice_available() { return rnet_host_ice_available(); }
int psx_lobby_host_relay_status(RnetHostRelayStatus* out) {
  if (!out) return 0;
  return rnet_host_relay_status(g_relay, out);
}
void psx_lobby_host_relay_release_port() { rnet_host_relay_release_port(g_relay); }
// `out` is zeroed before the manager is looked at, so a caller that ignores the result still reads
// an empty status when no manager exists.
int psx_lobby_host_ice_status(RnetHostIceStatus* out) {
  if (!out) return 0;
  *out = RnetHostIceStatus{};
  if (!g_hub) return 0;
  rnet_host_ice_status(g_hub, out);
  return out->role != 0;
}
int lobby_advert_state() { return g_advert_state; }
int lobby_beacon_active() { return g_beacon != nullptr; }
void psx_lobby_set_epoch_clock(int64_t (*now)()) { g_epoch_clock = now; }
int64_t lobby_epoch_now() { return g_epoch_clock ? g_epoch_clock() : int64_t(std::time(nullptr)); }

// An empty endpoint is not loopback, so step_advertise still tries to discover an address for it.
int lobby_endpoint_is_loopback(const char* ep) {
  if (!ep || !*ep) return 0;
  return std::strncmp(ep, "127.", 4) == 0 || std::strncmp(ep, "::1:", 4) == 0 || std::strcmp(ep, "::1") == 0 ||
         std::strncmp(ep, "localhost:", 10) == 0 || std::strcmp(ep, "localhost") == 0;
}

int endpoint_is_public_ipv4(const char* text) {
  if (!text) return 0;
  const char* colon = std::strrchr(text, ':');
  if (!colon || colon == text || colon - text > 127) return 0;
  if (port_of(text) == 0) return 0;
  // port_of relies on strtol, which accepts a leading sign or space. This loop refuses those, so
  // ":+80" does not pass although its port reads as 80.
  for (const char* c = colon + 1; *c; ++c)
    if (*c < '0' || *c > '9') return 0;
  unsigned part[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9') return 0;
    unsigned v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) v = v * 10 + unsigned(*p++ - '0'), ++digits;
    if (v > 255 || (*p >= '0' && *p <= '9')) return 0;
    part[i] = v;
    if (i < 3 && *p++ != '.') return 0;
  }
  if (p != colon) return 0;
  // Leaves out 0.x and everything from 224 up, which is multicast and reserved space. The next
  // test removes private, loopback and link-local ranges: 172.16 to 172.31 is refused, 172.32 is
  // accepted.
  if (part[0] < 1 || part[0] > 223) return 0;
  if (part[0] == 10 || part[0] == 127 || (part[0] == 169 && part[1] == 254) ||
      (part[0] == 172 && part[1] >= 16 && part[1] <= 31) || (part[0] == 192 && part[1] == 168))
    return 0;
  return 1;
}

// Valid caps decide, but a direct transport ("ice" or "host") overrides force_input_relay. Without
// valid caps the endpoints decide: the same address for both sides, different from our own bind,
// means that both are sent to a server.
int using_server_input_relay() {
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  const bool direct = std::strcmp(g_lc.transport, "ice") == 0 || std::strcmp(g_lc.transport, "host") == 0;
  if (caps && caps->valid) return direct ? 0 : caps->force_input_relay ? 1 : 0;
  if (direct) return 0;
  const PsxLobbyJoinInfo& j = g_lc.join;
  return port_of(j.host_endpoint) && port_of(j.guest_endpoint) && std::strcmp(j.host_endpoint, j.guest_endpoint) == 0 &&
                 (!g_lc.bind_endpoint[0] || std::strcmp(j.host_endpoint, g_lc.bind_endpoint) != 0)
             ? 1
             : 0;
}

void fill_peer_bind_from_join() {
  PsxLobbyJoinInfo& j = g_lc.join;
  // A quick-match room was never asked for with a bind of ours (the server
  // seated us), so a match there had nothing to listen on: the port the
  // server reports for our side is the one the other player sends to.
  if (psx_lobby_automatch_room()) {
    const char* ours = g_lc.is_host ? j.host_endpoint : j.guest_endpoint;
    const int port = port_of(ours) ? port_of(ours) : g_lc.is_host ? 7777 : 7778;
    std::snprintf(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, "0.0.0.0:%d", port);
  }
  const bool server_relay = !j.transport_host && using_server_input_relay();
  // A count below 2 is not a real match size yet, so the room's capacity stands in: one player in
  // a room of four slots is treated as 4.
  const int players = j.player_count < 2 ? j.max_slots : j.player_count;
  // Cleared first because some branches leave peer_endpoint unset, as for an ICE launch or a host
  // with more than two players. Otherwise the peer of an earlier match would remain.
  j.local_bind[0] = j.peer_endpoint[0] = 0;
  if (j.ice_launch) {
    copy(j.local_bind, sizeof j.local_bind, "0.0.0.0:0");
  } else if (server_relay) {
    copy(j.local_bind, sizeof j.local_bind, "0.0.0.0:0");
    // Either endpoint will do here, the host's first; the guest's is used when the host's has no
    // valid port.
    if (port_of(j.host_endpoint)) copy(j.peer_endpoint, sizeof j.peer_endpoint, j.host_endpoint);
    else if (port_of(j.guest_endpoint)) copy(j.peer_endpoint, sizeof j.peer_endpoint, j.guest_endpoint);
  } else if (g_lc.is_host) {
    copy(j.local_bind, sizeof j.local_bind, g_lc.bind_endpoint);
    if (!j.transport_host && players <= 2 && port_of(j.guest_endpoint))
      copy(j.peer_endpoint, sizeof j.peer_endpoint, j.guest_endpoint);
  } else {
    // In a match of two the guest must listen on its known port, since the host sends to it. In a
    // larger one the guests bind port 0, a free port picked by the system, and send to the host
    // first.
    copy(j.local_bind, sizeof j.local_bind, players <= 2 ? g_lc.bind_endpoint : "0.0.0.0:0");
    copy(j.peer_endpoint, sizeof j.peer_endpoint, j.host_endpoint);
  }
}

// ---- sending ------------------------------------------------------------------------------

int host_relay_send(const char* json, intptr_t) {
  if (!json || !psx_lobby_connected()) return -1;
  return psx_lobby_queue_send(json);
}

int host_ice_send_signal(const char* player_id, int type, int flag, const char* text, intptr_t) {
  if (!in_room_ws()) return -1;
  // Static, so the function is not reentrant: a second call overwrites the message built by the
  // first.
  static char buf[PSX_LOBBY_SEND_MAX];
  char id[100], lobby[100];
  psx_lobby_json_escape(id, sizeof id, 0, player_id ? player_id : "");
  psx_lobby_json_escape(lobby, sizeof lobby, 0, g_lc.join.lobby_id);
  int n = std::snprintf(buf, sizeof buf, "{\"op\":\"signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%d,"
                        "\"flag\":%d,\"text\":\"", lobby, id, type, flag);
  if (n <= 0 || size_t(n) >= sizeof buf) return -1;
  // The text's own limit is 4,095 escaped characters.
  const size_t cap = std::min(sizeof buf - 3, size_t(n) + 4096);
  size_t len = psx_lobby_json_escape(buf, cap, size_t(n), text ? text : "");
  std::memcpy(buf + len, "\"}", 3);
  const int r = psx_lobby_queue_send(buf);
  // Sent at once when the socket is open, rather than waiting for the flush at the end of the
  // pump, since the ICE negotiation runs through these messages.
  if (g_lc.ws_open) psx_lobby_flush();
  return r;
}

int psx_lobby_send_signal(int kind, int flag, const char* text) { return host_ice_send_signal("", kind, flag, text, 0); }

// ---- the signal queue -------------------------------------------------------------------------

void psx_lobby_clear_signals() { g_lc.signal_head = g_lc.signal_count = 0; }
void psx_lobby_set_ice_signal_accept(int on) { g_lc.signal_accept = on ? 1 : 0; }

// Takes the oldest entry from the ring. Null outputs are skipped but the entry is consumed all the
// same, and a text longer than `size` is cut and terminated.
int psx_lobby_poll_signal(int* kind, int* flag, char* text, unsigned long size) {
  if (g_lc.signal_count == 0) return 0;
  const PsxLobbySignal& s = g_lc.signals[g_lc.signal_head];
  if (kind) *kind = s.kind;
  if (flag) *flag = s.flag;
  if (text && size) copy(text, size, s.text);
  g_lc.signal_head = (g_lc.signal_head + 1) % PSX_LOBBY_SIGNALS_MAX;
  --g_lc.signal_count;
  return 1;
}

// Sorts an incoming signal by kind: some are dropped, the ICE manager's own go to it, kind 102
// carries a round-trip time, and the rest are queued for psx_lobby_poll_signal if accepting is
// switched on.
void lobby_steps_on_signal(LjSpan m) {
  const int kind = lj_get_int(m, "type", 0);
  char from[40];
  lj_get_str(m, "from_player_id", from, sizeof from);
  if (kind == 100 || kind == 101) return;
  if (rnet_host_ice_sig_is_ours(kind)) {
    // The seat comes from our own member list and not from the message, so a signal is passed on
    // only for a sender who is seated in this room.
    const PsxLobbyMember* who = member_by_id(from);
    if (!who || who->spectator || who->slot < 0 || !g_hub) {
      std::fprintf(stderr, "psx_lobby: host-ice signal from \"%s\" refused (not a seated player)\n", from);
      return;
    }
    static char text[RNET_SIGNAL_TEXT];
    lj_get_str(m, "text", text, sizeof text);
    rnet_host_ice_push_signal(g_hub, from, who->slot, kind, lj_get_int(m, "flag", 0), text);
    return;
  }
  if (kind == 102) {
    char text[32];
    lj_get_str(m, "text", text, sizeof text);
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // The text must be a whole number from 0 to 60000 milliseconds: "250" is stored as 250, while
    // an empty text or "250ms" is ignored.
    if (!text[0] || *end || ms < 0 || ms > 60000) return;
    lobby_rtt_store_for_peer(from, int(ms));
    return;
  }
  if (!g_lc.signal_accept) return;
  // A full ring gives up its oldest entry, so the newest signal is kept and the count stays at the
  // maximum.
  if (g_lc.signal_count == PSX_LOBBY_SIGNALS_MAX) {
    g_lc.signal_head = (g_lc.signal_head + 1) % PSX_LOBBY_SIGNALS_MAX;
    --g_lc.signal_count;
  }
  // The old count is the offset from the head, so with two entries waiting the new one goes two
  // places after the head, wrapped at the ring's size.
  PsxLobbySignal& s = g_lc.signals[(g_lc.signal_head + g_lc.signal_count++) % PSX_LOBBY_SIGNALS_MAX];
  s.kind = kind;
  s.flag = lj_get_int(m, "flag", 0);
  copy(s.from_player_id, sizeof s.from_player_id, from);
  lj_get_str(m, "text", s.text, sizeof s.text);
}

// ---- TURN credentials ----------------------------------------------------------------------------

void lobby_steps_on_turn_credentials(LjSpan m) {
  PsxLobbyTurnCredentials t{};
  // A refusal returns before g_lc.turn is touched, so credentials received earlier stay in use
  // until they expire.
  if (!lj_get_bool(m, "ok", false)) {
    char why[64];
    lj_get_str(m, "error", why, sizeof why);
    std::fprintf(stderr, "psx_lobby: no TURN credentials (%s)\n", why[0] ? why : "refused");
    return;
  }
  const long ttl = lj_get_int(m, "ttl_secs", 86400);
  // A lifetime of nothing would ask again every pump; one of decades would
  // outlive any allocation the server keeps.
  if (ttl <= 0) {
    std::fprintf(stderr, "psx_lobby: TURN credentials with lifetime %ld ignored\n", ttl);
    return;
  }
  lj_get_str(m, "stun_host", t.stun_host, sizeof t.stun_host);
  lj_get_str(m, "turn_host", t.turn_host, sizeof t.turn_host);
  lj_get_str(m, "username", t.user, sizeof t.user);
  lj_get_str(m, "password", t.pass, sizeof t.pass);
  t.stun_port = lj_get_int(m, "stun_port", 3478);
  t.turn_port = lj_get_int(m, "turn_port", 3478);
  if (t.stun_port < 1 || t.stun_port > 65535) t.stun_port = 3478;
  if (t.turn_port < 1 || t.turn_port > 65535) t.turn_port = 3478;
  t.lifetime = int(ttl > 7 * 86400 ? 7 * 86400 : ttl);
  t.received = lobby_epoch_now();
  t.valid = 1;
  // Stored as a whole after the checks and defaults, so readers do not see a half-filled record.
  g_lc.turn = t;
  g_lc.turn_requested = 0;
}

// Expiry is checked on reading: once `lifetime` seconds have passed the record is wiped, and
// clearing turn_requested lets step_host_ice ask again. The pointer refers to the shared cache, so
// fetch it anew on each use.
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials() {
  PsxLobbyTurnCredentials& t = g_lc.turn;
  if (!t.valid) return nullptr;
  const int64_t now = lobby_epoch_now();
  if (now - t.received >= t.lifetime) {
    t = PsxLobbyTurnCredentials{};
    g_lc.turn_requested = 0;
    return nullptr;
  }
  return &t;
}

int psx_lobby_request_turn_credentials() {
  if (!psx_lobby_connected()) return -1;
  const PsxLobbyTurnCredentials& t = g_lc.turn;
  const int64_t now = lobby_epoch_now();
  // Credentials with more than 60 seconds left are reused and 0 is returned without sending. With
  // a lifetime of 600, an age of 539 is still good and 540 asks again. A clock set back behind
  // `received` also leads to a new request.
  if (t.valid && t.received > 0 && t.lifetime > 0 && now >= t.received && now - t.received + 60 < t.lifetime) return 0;
  g_lc.turn_requested = 1;
  return psx_lobby_queue_send("{\"op\":\"get_turn_credentials\"}");
}

// ---- the ICE hand-over -------------------------------------------------------------------------------

void psx_lobby_ice_discard() {
  destroy_held();
}
void psx_lobby_ice_destroy_agent(RnetIceAgent* agent) { rnet_host_ice_destroy_agent(agent); }
const char* psx_lobby_ice_launch_error() { return g_hold.error; }

// On success the caller owns the agents and has to destroy them. With too small an array the hold
// is left as it was, so the call can be repeated with a larger one.
int psx_lobby_ice_take_hub(PsxLobbyIceHandover* out, int cap) {
  if (!out || cap <= 0) return -1;
  if (!g_hold.pending || !g_hold.hub) {
    // An error already recorded says more about why the launch failed, so the general text fills
    // in only when there is none.
    if (!g_hold.error[0]) copy(g_hold.error, sizeof g_hold.error, "no ICE hub handover is pending");
    return -1;
  }
  if (cap < g_hold.count) {
    std::snprintf(g_hold.error, sizeof g_hold.error, "output array too small for %d seats", g_hold.count);
    return -1;
  }
  const int n = g_hold.count;
  for (int i = 0; i < n; ++i) out[i] = g_hold.entries[i];
  // Plain reset without destroying: the agents now belong to the caller.
  g_hold = IceHold{};
  return n;
}

// The guest's counterpart of psx_lobby_ice_take_hub: it refuses a hub hold, and on success the
// returned agent belongs to the caller.
RnetIceAgent* psx_lobby_ice_take_guest_agent() {
  if (!g_hold.pending || g_hold.hub || !g_hold.guest) {
    if (!g_hold.error[0]) copy(g_hold.error, sizeof g_hold.error, "no ICE guest handover is pending");
    return nullptr;
  }
  RnetIceAgent* a = g_hold.guest;
  g_hold = IceHold{};
  return a;
}

// For tests: hands the hold an agent as an accepted launch would.
void lobby_ice_hold_for_tests(int hub, const PsxLobbyIceHandover* entries, int count) {
  destroy_held();
  g_hold.pending = 1;
  g_hold.hub = hub;
  g_hold.count = count;
  for (int i = 0; i < count && i < int(RNET_HOST_ICE_SLOTS); ++i) g_hold.entries[i] = entries[i];
  g_hold.prepared_ms = rnet_lan_now_ms();
  g_hold.error[0] = 0;
}

// Ends the waiting room's port use, beacon and advertisement for any launch, then for an ICE
// launch moves the connected agents from the manager into g_hold. Returns -1 with the reason in
// g_hold.error when a needed agent is missing.
int lobby_steps_launch_accepted(int ice_launch) {
  // The relay was given the port of bind_endpoint, the same endpoint that fill_peer_bind_from_join
  // can choose as the match's local bind, so it lets go of it here.
  psx_lobby_host_relay_release_port();
  beacon_close();
  g_advert_state = 0;
  if (!ice_launch) return 0;
  destroy_held();
  g_hold.hub = g_lc.is_host;
  g_hold.error[0] = 0;
  g_hold.prepared_ms = rnet_lan_now_ms();
  auto fail = [](const char* text) {
    copy(g_hold.error, sizeof g_hold.error, text);
    return -1;
  };
  int rc = 0;
  if (!g_hub) {
    rc = fail("no ICE agents exist (this build cannot run ICE, or the room was not seated)");
  } else if (g_lc.is_host) {
    // Stops at the first member that cannot be served. Agents taken before that are already
    // counted in g_hold, so destroy_held below releases them too.
    for (int i = 0; i < g_lc.member_count && rc == 0; ++i) {
      const PsxLobbyMember& m = g_lc.members[i];
      if (!m.player_id[0] || std::strcmp(m.player_id, g_lc.player_id) == 0) continue;
      char text[200];
      // step_host_ice leaves spectators out of its peers, so no agent exists for them, and a
      // single one in the room makes the whole ICE launch fail.
      if (m.spectator) {
        std::snprintf(text, sizeof text, "\"%s\" is a spectator; spectators are not on the ICE host-relay path",
                      m.display_name[0] ? m.display_name : m.player_id);
        rc = fail(text);
      } else if (g_hold.count == int(RNET_HOST_ICE_SLOTS)) {
        rc = fail("too many guests for the ICE hub");
      } else if (RnetIceAgent* a = rnet_host_ice_take_completed(g_hub, m.player_id)) {
        PsxLobbyIceHandover& e = g_hold.entries[g_hold.count++];
        e.lobby_seat = m.slot;
        copy(e.player_id, sizeof e.player_id, m.player_id);
        e.agent = a;
      } else {
        std::snprintf(text, sizeof text, "\"%s\" (seat %d) is not connected over ICE",
                      m.display_name[0] ? m.display_name : m.player_id, m.slot);
        rc = fail(text);
      }
    }
    // With no other member in the room the loop passes without an error, so the empty hub is
    // caught here.
    if (rc == 0 && g_hold.count == 0) rc = fail("no guest is seated");
  } else {
    g_hold.guest = rnet_host_ice_take_completed(g_hub, g_lc.host_player_id);
    if (!g_hold.guest) rc = fail("this client is not connected to the host over ICE");
  }
  // All or nothing: a launch with some of the guests connected is not handed over. destroy_held
  // keeps the error, which is why it can still be printed afterwards.
  if (rc != 0) {
    destroy_held();
    std::fprintf(stderr, "psx_lobby: ICE hand-over failed: %s\n", g_hold.error);
    return -1;
  }
  g_hold.pending = 1;
  return 0;
}

// ---- room events and the pump --------------------------------------------------------------------------

void lobby_steps_room_created() {
  g_advert_state = 1;
  // Gives the TURN credentials half a second to arrive before step_advertise goes ahead without
  // them.
  g_advert_deadline = rnet_lan_now_ms() + 500;
  beacon_update();
}

// Agents, launch error and round-trip probes of an earlier room must not carry over, as they
// belong to other members.
void lobby_steps_room_entered() {
  psx_lobby_ice_discard();
  g_hold.error[0] = 0;
  lobby_rtt_close_all();
}

void lobby_steps_room_gone() {
  if (g_relay) rnet_host_relay_leave(g_relay);
  psx_lobby_ice_discard();
  beacon_close();
  g_advert_state = 0;
  lobby_rtt_close_all();
}

// Both steps run without a connection too: in_room_ws then fails and the managers are told to be
// disabled.
void lobby_steps_before_ws() {
  lobby_automatch_pump_probe();
  step_host_relay();
  step_host_ice();
}

void lobby_steps_after_ws() {
  if (!g_lc.ws_open) return;
  step_advertise();
  if (g_beacon) {
    // step_advertise returns early once it has settled, so a launch or a change of host after that
    // is noticed here.
    if (!g_lc.in_lobby || !g_lc.is_host || g_lc.launch_pending) beacon_close();
    else rnet_lan_beacon_publish_tick(g_beacon);
  }
  lobby_rtt_pump();
  // Sends what the steps above have queued in this same pump.
  if (g_lc.send_count) psx_lobby_flush();
}

// For tests: the managers and the beacon go, as at the end of the process.
void lobby_relay_reset_for_tests() {
  destroy_held();
  // destroy_held deliberately keeps the error text, so this second reset is what clears it between
  // tests.
  g_hold = IceHold{};
  if (g_relay) rnet_host_relay_destroy(&g_relay);
  if (g_hub) rnet_host_ice_destroy(&g_hub);
  beacon_close();
  g_advert_state = 0;
  g_epoch_clock = nullptr;
}
