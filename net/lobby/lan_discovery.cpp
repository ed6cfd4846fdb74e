// LAN room discovery (see lan_discovery.h).
#include "net/lobby/lan_discovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lan_transport.h"

// Collects LAN rooms from two sources: beacons answering a timed broadcast, and the room in the
// local state file. ae_np_lan_rescan opens the search and returns; later calls of
// ae_np_lan_browse_pump drain the socket and, once the deadline has passed, close it, prune the
// list and run the file fallback. Both sources end in ae_np_lan_room_insert, which keeps one entry
// per endpoint. An open g_lan_browse_sock is what marks a search as running.
AeLanRoomEntry g_lnch_lan_discovered[AE_LAN_ROOMS_MAX] = {};
int g_lnch_lan_discovered_n = 0;
PlatSocket g_lan_browse_sock = PLAT_SOCKET_INVALID;
uint32_t g_lan_browse_t0 = 0, g_lan_browse_deadline = 0;
bool g_lan_browse_file_pending = false;
int g_lnch_lan_latency_ms = -1;

static uint32_t s_browse_to = 0xffffffffu;

static void copy63(char* dst, const std::string& s) {
  const size_t n = std::min<size_t>(s.size(), 63);
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

// A known endpoint is overwritten in place, so a room that answers twice keeps its position. In a
// full list a new room replaces the one seen longest ago.
void ae_np_lan_room_insert(const AeLanRoomEntry& e) {
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (std::strcmp(g_lnch_lan_discovered[i].endpoint, e.endpoint) == 0) {
      g_lnch_lan_discovered[i] = e;
      return;
    }
  if (g_lnch_lan_discovered_n < AE_LAN_ROOMS_MAX) {
    g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = e;
    return;
  }
  int oldest = 0;
  for (int i = 1; i < AE_LAN_ROOMS_MAX; ++i)
    if (g_lnch_lan_discovered[i].last_seen_ms < g_lnch_lan_discovered[oldest].last_seen_ms) oldest = i;
  g_lnch_lan_discovered[oldest] = e;
}

// Compacts in place: keep never passes i, so no entry is lost before it is read. The unsigned
// difference survives a tick wrap: seen at 0xFFFFFF00, now 0x100, age 512.
void ae_np_lan_rooms_prune(uint32_t now) {
  int keep = 0;
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (now - g_lnch_lan_discovered[i].last_seen_ms <= AE_LAN_ROOM_STALE_MS)
      g_lnch_lan_discovered[keep++] = g_lnch_lan_discovered[i];
  g_lnch_lan_discovered_n = keep;
}

void ae_np_lan_browse_take(const char* data, size_t len, const PlatInetAddr& from, uint32_t now) {
  AeLanBeacon b;
  if (len > AE_LAN_BEACON_RECV_MAX || !ae_np_lan_parse_beacon(data, len, b)) return;
  AeLanRoomEntry e = {};
  // The sender's address, not the one the beacon claims: a host behind
  // several interfaces names one that may not reach us.
  const std::string ep = ae_np_lan_addr_text(from) + ":" + std::to_string(ae_np_lan_endpoint_port(b.endpoint.c_str()));
  copy63(e.endpoint, ep);
  copy63(e.room_name, b.room_name);
  copy63(e.game_name, b.game_name);
  e.players = b.players;
  e.max_players = std::clamp(b.seats, 2, AE_LAN_MAX_SEATS);
  e.has_password = b.password != 0;
  e.session_id = b.session ? b.session : 1;
  e.input_delay = std::clamp(b.delay, 2, 20);
  e.input_prediction = std::clamp(b.prediction, 2, 16);
  e.rollback = b.rollback;
  // Counted from the BROWSE, so it includes the wait until a pump read the answer.
  e.latency_ms = int32_t(now - g_lan_browse_t0);
  e.last_seen_ms = now;
  ae_np_lan_room_insert(e);
}

static void close_browse() {
  if (g_lan_browse_sock != PLAT_SOCKET_INVALID) plat_net_close(g_lan_browse_sock);
  g_lan_browse_sock = PLAT_SOCKET_INVALID;
}

// A running search keeps its own deadline. On failure the socket stays invalid, which is how
// ae_np_lan_rescan sees that nothing started.
void ae_np_lan_browse_start(unsigned window_ms) {
  if (g_lan_browse_sock != PLAT_SOCKET_INVALID) return;
  int err = 0;
  PlatSocket s = plat_udp_socket(&err);
  if (s == PLAT_SOCKET_INVALID) return;
  PlatInetAddr any = {};
  any.family = PLAT_AF_INET;
  // Nonblocking mode lets the pump's receive loop end on an empty queue. The zeroed address leaves
  // the choice of port to the system.
  if (plat_net_set_nonblocking(s) != 0 || plat_net_set_broadcast(s, true) != 0 || plat_net_bind(s, any) != 0) {
    plat_net_close(s);
    return;
  }
  PlatInetAddr to = {};
  to.family = PLAT_AF_INET;
  to.addr = __builtin_bswap32(s_browse_to);
  // Ports 7777 to 7808; a failed send does not stop the others.
  for (int p = AE_LAN_BROWSE_FIRST_PORT; p < AE_LAN_BROWSE_FIRST_PORT + AE_LAN_BROWSE_PORTS; ++p) {
    to.port = __builtin_bswap16(uint16_t(p));
    plat_udp_sendto(s, "VRAX1 BROWSE\n", 13, to);
  }
  g_lan_browse_sock = s;
  g_lan_browse_t0 = ae_np_lan_now_ms();
  g_lan_browse_deadline = g_lan_browse_t0 + window_ms;
}

void ae_np_lan_browse_pump() {
  if (g_lan_browse_sock == PLAT_SOCKET_INVALID) return;
  // The extra byte holds the terminator written at buf[n].
  char buf[AE_LAN_BEACON_RECV_MAX + 1];
  PlatInetAddr from = {};
  long n;
  while ((n = plat_udp_recvfrom(g_lan_browse_sock, buf, AE_LAN_BEACON_RECV_MAX, &from)) >= 0) {
    buf[n] = 0;
    ae_np_lan_browse_take(buf, size_t(n), from, ae_np_lan_now_ms());
  }
  const uint32_t now = ae_np_lan_now_ms();
  // The signed difference works across a tick wrap: deadline 0x10 at now 0xFFFFFFF0 leaves 32 ms.
  if (int32_t(g_lan_browse_deadline - now) > 0) return;
  close_browse();
  g_lan_browse_deadline = g_lan_browse_t0 = 0;
  // Pruning comes after the drain, so rooms that answered this search are already refreshed.
  ae_np_lan_rooms_prune(now);
  if (g_lan_browse_file_pending) {
    g_lan_browse_file_pending = false;
    // The role is checked again because the player may have hosted or joined while the window was
    // open.
    if (!g_lnch_hosting_lan && !g_lnch_joined_lan) ae_np_lan_file_promote_without_rtt();
  }
}

// The state file's room, whatever a guest holds in memory.
static bool read_file_room(AeLanLobbyState& st) {
  const bool remote = g_lnch_remote_lan;
  // Cleared for this one read and restored whether or not it succeeds.
  g_lnch_remote_lan = false;
  const bool ok = ae_np_read_lan_state(st);
  g_lnch_remote_lan = remote;
  return ok;
}

// The input settings come from this process's globals, not from the state record.
static AeLanRoomEntry entry_of(const AeLanLobbyState& st, int latency) {
  AeLanRoomEntry e = {};
  copy63(e.endpoint, st.host_endpoint);
  copy63(e.room_name, st.room_name.empty() ? "LAN Lobby" : st.room_name);
  copy63(e.game_name, st.game_name.empty() ? "PSX" : st.game_name);
  for (int i = 0; i < std::min(st.slot_count, AE_LAN_MAX_SEATS); ++i) e.players += !st.slot_names[i].empty();
  e.max_players = std::max(st.slot_count, 2);
  e.has_password = !st.password.empty();
  e.input_delay = g_lnch_lobby_input_delay;
  e.input_prediction = g_lnch_lobby_input_prediction;
  e.rollback = g_lnch_rollback;
  e.session_id = st.session_id ? st.session_id : 1;
  e.latency_ms = latency;
  e.last_seen_ms = ae_np_lan_now_ms();
  return e;
}

// An endpoint already listed is left alone, so a latency measured from a beacon is not replaced by
// -1.
void ae_np_lan_file_promote_without_rtt() {
  AeLanLobbyState st;
  const bool ok = read_file_room(st);
  g_lnch_lan_latency_ms = -1;
  if (!ok || st.started || st.host_endpoint.empty()) return;
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (st.host_endpoint == g_lnch_lan_discovered[i].endpoint) return;
  ae_np_lan_room_insert(entry_of(st, -1));
}

bool ae_np_lan_list_visible() {
  AeLanLobbyState st;
  return read_file_room(st) && !st.started;
}

void ae_np_lan_rescan() {
  if (g_lnch_joined_lan) return;
  if (!g_lnch_hosting_lan) {
    // Set before the search starts; if no socket opens, the fallback runs at once instead of at
    // the window's end.
    g_lan_browse_file_pending = true;
    ae_np_lan_browse_start(300);
    if (g_lan_browse_sock == PLAT_SOCKET_INVALID) {
      g_lan_browse_file_pending = false;
      ae_np_lan_file_promote_without_rtt();
      return;
    }
    ae_np_lan_browse_pump();
    return;
  }
  // A host lists its own room directly, so the pending file fallback is not needed here.
  g_lnch_lan_latency_ms = 0;
  ae_np_lan_browse_start(200);
  AeLanLobbyState st;
  if (read_file_room(st) && !st.started) ae_np_lan_room_insert(entry_of(st, 0));
}

void ae_np_lan_set_browse_target_for_tests(uint32_t addr) { s_browse_to = addr ? addr : 0xffffffffu; }

void ae_np_lan_discovery_reset_for_tests() {
  close_browse();
  std::memset(g_lnch_lan_discovered, 0, sizeof g_lnch_lan_discovered);
  g_lnch_lan_discovered_n = 0;
  g_lan_browse_t0 = g_lan_browse_deadline = 0;
  g_lan_browse_file_pending = false;
  g_lnch_lan_latency_ms = -1;
  s_browse_to = 0xffffffffu;
}
