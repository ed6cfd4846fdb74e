// Round trips the lobby measures from its pump: the room list's sweep
// (every listed room pinged at its LAN beacon, its LAN endpoints near this
// machine and its host endpoint; the first answer wins), the waiting room's
// probe towards the peer on the match port, and an RTT-only ICE agent that
// measures the path a match would take and reports its kind. Nothing here
// waits for an answer; each step reads what has arrived.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_steps.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/transport/rnet_host_ice.h"
#include "net/transport/rnet_lan.h"
#include "net/transport/rnet_stun.h"
#include "platform/plat_net.h"

namespace {

// Upper bound on pings in flight over all slots, counting those an earlier sweep still waits for.
// When the bound is hit the sweep stops, even between two endpoints of one room, and the remaining
// rooms are left as they were.
constexpr int kSweepMax = 160;

// One probe socket per room being measured, named by the room's id: pings
// sent within one millisecond carry the same stamp, so the socket an answer
// arrives on names its room, and a list that arrives again while the room's
// pings are out keeps waiting for them instead of pinging anew.
struct SweepSlot {
  // A non-null probe is what marks the slot as taken; every scan of g_slots tests it.
  RnetRttProbe* probe;
  char lobby_id[40];
  // Sized for the five endpoints lobby_list_candidates can return; only the first `count` entries
  // mean anything.
  uint64_t stamps[5];
  int count;
  // Absolute time on the rnet_lan_now_ms clock.
  uint64_t deadline;
};
// Slots are not parallel to the room list: the list can be replaced while pings are out, so a slot
// finds its room again by id.
SweepSlot g_slots[PSX_LOBBY_LIST_MAX];
int g_sweep_sent = 0;
// Opened on first need by the sweep or the pump and then kept, so beacons heard between sweeps can
// still be looked up.
RnetLanBeacon* g_listener = nullptr;

RnetRttProbe* g_room_probe = nullptr;
// The endpoint the probe was last set to; it is compared with the join record so the peer is set
// again only on a change.
char g_room_peer[64];
uint64_t g_next_ping = 0;

RnetIceRtt* g_ice = nullptr;
char g_ice_peer[40];
int g_ice_force = 0;
uint64_t g_ice_log_ms = 0;
// Kind and time of the last path report sent; together they decide in lobby_ice_rtt_path_step
// whether another is due.
char g_ice_path[16];
uint64_t g_ice_path_ms = 0;
// Last RTT a guest signalled from the ICE agent, so an unchanged value is not sent on every pump.
int g_ice_reported_rtt = -1;
int g_suspended = 0;

void copy(char* dst, size_t size, const char* s) { std::snprintf(dst, size, "%s", s ? s : ""); }

// 0 stands for no usable port: null, no colon, or text after the colon that is not a number.
int port_of(const char* ep) {
  const char* c = ep ? std::strrchr(ep, ':') : nullptr;
  return c ? std::atoi(c + 1) : 0;
}

// The address of "a.b.c.d:port" (host order) when it is private, else 0.
uint32_t private_host(const char* ep) {
  unsigned a, b, c, d;
  char tail;
  // Five conversions are needed because %c must pick up the colon; an address without a port
  // yields only four and is refused.
  if (std::sscanf(ep, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 5 || tail != ':' || a > 255 || b > 255 || c > 255 ||
      d > 255)
    return 0;
  const uint32_t v = (a << 24) | (b << 16) | (c << 8) | d;
  const bool priv = a == 10 || (a == 172 && b >= 16 && b < 32) || (a == 192 && b == 168);
  return priv ? v : 0;
}

bool is_private4(uint32_t a) {
  // Each shift leaves just the network prefix. For the 172.16/12 block, 172.20.x.x shifted by 20
  // gives 0xAC1, the same as (172 << 4) | 1.
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168);
}

void slot_close(SweepSlot& s) {
  if (s.probe) rnet_rtt_probe_close(&s.probe);
  // Resetting the whole slot also zeroes count, which the next use appends from.
  s = SweepSlot{};
}

void sweep_close() {
  for (SweepSlot& s : g_slots) slot_close(s);
}

bool sweep_active() {
  for (const SweepSlot& s : g_slots)
    if (s.probe) return true;
  return false;
}

int sweep_pings_out() {
  int n = 0;
  for (const SweepSlot& s : g_slots) n += s.probe ? s.count : 0;
  return n;
}

int room_index(const char* id) {
  for (int i = 0; i < g_lc.lobby_count; ++i)
    if (std::strcmp(g_lc.lobbies[i].lobby_id, id) == 0) return i;
  return -1;
}

void sweep_pump() {
  const uint64_t now = rnet_lan_now_ms();
  for (SweepSlot& s : g_slots) {
    if (!s.probe) continue;
    int rtt = 0;
    uint64_t stamp = 0;
    // The probe is tested again each round because slot_close below clears it in the middle of the
    // loop.
    while (s.probe && rnet_rtt_probe_pump_ex(s.probe, &rtt, &stamp) == 1) {
      bool ours = false;
      // An answer counts only when it echoes a stamp this slot sent; any other is dropped and the
      // next one read.
      for (int k = 0; k < s.count; ++k) ours = ours || s.stamps[k] == stamp;
      if (!ours) continue;
      // The first answer wins; the room's other pings are forgotten.
      const int r = room_index(s.lobby_id);
      // The room may have left the list since the ping, and a value already measured is not
      // overwritten.
      if (r >= 0 && g_lc.lobbies[r].rtt_ms < 0) g_lc.lobbies[r].rtt_ms = rtt;
      slot_close(s);
    }
    // Checked after the answers are drained, so one that has already arrived still counts. A room
    // that times out keeps rtt_ms at -1 and can be tried by a later sweep.
    if (s.probe && now >= s.deadline) slot_close(s);
  }
}

void room_probe_close() {
  if (g_room_probe) rnet_rtt_probe_close(&g_room_probe);
  // With the peer forgotten, lobby_rtt_ensure has to set it on the next socket; the zero time
  // makes that socket ping at once.
  g_room_peer[0] = 0;
  g_next_ping = 0;
}

// The first member with an id other than ours. The pointer leads into g_lc.members, so it must not
// be kept across a change of the member list.
const char* first_peer_id() {
  for (int i = 0; i < g_lc.member_count; ++i) {
    const PsxLobbyMember& m = g_lc.members[i];
    if (m.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) != 0) return m.player_id;
  }
  return nullptr;
}

void room_probe_pump() {
  // Runs first because it may open, retarget or close the probe used below.
  lobby_rtt_ensure();
  if (!g_room_probe) return;
  int rtt = 0;
  while (rnet_rtt_probe_pump(g_room_probe, &rtt) == 1) {
    const char* peer = first_peer_id();
    // Without a peer the answer is dropped, but the loop goes on so that nothing stale stays
    // queued.
    if (!peer) continue;
    lobby_rtt_store_for_peer(peer, rtt);
    // A guest passes its measurement on as signal 102 with the milliseconds as text; the host only
    // stores its own.
    if (!g_lc.is_host) {
      char t[16];
      std::snprintf(t, sizeof t, "%d", rtt);
      psx_lobby_send_signal(102, 0, t);
    }
  }
  const uint64_t now = rnet_lan_now_ms();
  if (rnet_rtt_probe_peer_known(g_room_probe) && now >= g_next_ping) {
    rnet_rtt_probe_ping(g_room_probe);
    g_next_ping = now + 2500;
  }
}

// The agent's outgoing signals keep their type here; the receiving side renumbers them through
// lobby_ice_rtt_incoming_type.
void ice_emit(const RnetSignal* s, void*) {
  if (s) psx_lobby_send_signal(int(s->kind), s->flag, s->text);
}

void send_path_report(const char* path) {
  char buf[96];
  // The path goes into the JSON unescaped, so callers must pass one of the fixed words of
  // lobby_path_kind.
  std::snprintf(buf, sizeof buf, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
  psx_lobby_queue_send(buf);
  std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", path);
}

// Runs one step per pump. Whenever something is missing (room, credentials, peer, relay) it
// returns, and the next pump tries again from the top.
void ice_probe_pump() {
  const bool room_ok = g_lc.in_lobby && g_lc.member_count >= 2 && !g_lc.launch_pending && !g_suspended;
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  const bool caps_valid = caps && caps->valid;
  // No RTT agent runs while the match caps select a host relay over ICE; one already open is
  // closed.
  if (!room_ok || (caps_valid && caps->relay_host && caps->relay_via_ice)) {
    if (g_ice) lobby_ice_rtt_close();
    return;
  }
  const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
  if (!t) {
    // turn_requested keeps this from asking again on every pump while the answer is on its way.
    if (!g_lc.turn_requested && psx_lobby_connected()) psx_lobby_request_turn_credentials();
    return;
  }
  const int force = caps_valid ? caps->force_turn : 0;
  const char* peer = first_peer_id();
  if (!peer) {
    if (g_ice) lobby_ice_rtt_close();
    return;
  }
  // Signals must be accepted before an agent opens, since the loop below feeds it from that queue.
  // lobby_ice_rtt_close switches this off again unless a launch holds it.
  psx_lobby_set_ice_signal_accept(1);
  // An agent is bound to one peer and one relay mode. Signals still queued belong to the old
  // exchange and would otherwise be pushed into the new agent.
  if (g_ice && (std::strcmp(peer, g_ice_peer) != 0 || force != g_ice_force)) {
    rnet_ice_rtt_close(&g_ice);
    psx_lobby_clear_signals();
  }
  if (!g_ice) {
    RNetIceConfig cfg{};
    char stun_host[128];
    uint16_t stun_port = RNET_STUN_DEFAULT_PORT;
    // The server named with the credentials comes first; a port of 0 or less there becomes 3478.
    if (t->stun_host[0]) {
      copy(stun_host, sizeof stun_host, t->stun_host);
      stun_port = uint16_t(t->stun_port > 0 ? t->stun_port : 3478);
    } else {
      // The configured server; without one, host and relay candidates only.
      const char* def = rnet_stun_default_server();
      copy(stun_host, sizeof stun_host, def);
      // Splits "host:port" in place: the port is read first, then the colon is overwritten so only
      // the host remains. Without a colon the default port stands.
      if (char* c = std::strrchr(stun_host, ':')) {
        stun_port = uint16_t(std::atoi(c + 1));
        *c = 0;
      }
    }
    cfg.stun_host = stun_host[0] ? stun_host : nullptr;
    cfg.stun_port = stun_port;
    const bool turn = t->turn_host[0] && t->user[0] && t->pass[0];
    // Forced relay needs a complete TURN login, so no agent is opened without one.
    if (force && !turn) return;
    if (turn) {
      cfg.turn_host = t->turn_host;
      cfg.turn_port = uint16_t(t->turn_port > 0 ? t->turn_port : 3478);
      cfg.turn_user = t->user;
      cfg.turn_pass = t->pass;
    }
    char bind[32] = "";
    PlatInterfaceAddr4 a[4];
    const int n = plat_net_interfaces4(a, 4);
    // Takes the first interface with a non-zero address; bind turning non-empty ends the loop.
    // With none found, bind_addr stays null.
    for (int i = 0; i < n && !bind[0]; ++i)
      if (a[i].addr)
        std::snprintf(bind, sizeof bind, "%u.%u.%u.%u", a[i].addr >> 24, (a[i].addr >> 16) & 255,
                      (a[i].addr >> 8) & 255, a[i].addr & 255);
    cfg.bind_addr = bind[0] ? bind : nullptr;
    // ICE needs one controlling side, and the host takes that role.
    cfg.controlling = g_lc.is_host ? 1 : 0;
    cfg.force_relay = uint8_t(force ? 1 : 0);
    if (rnet_ice_rtt_open(&g_ice, &cfg, ice_emit, nullptr) != 0) {
      g_ice = nullptr;
      return;
    }
    copy(g_ice_peer, sizeof g_ice_peer, peer);
    g_ice_force = force;
    std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", int(cfg.controlling),
                 force);
  }
  static RnetSignal sig;
  int kind = 0, flag = 0;
  // Everything received is pushed before the agent is pumped, so it can act on it in this same
  // pass.
  while (psx_lobby_poll_signal(&kind, &flag, sig.text, sizeof sig.text) == 1) {
    sig.kind = uint32_t(lobby_ice_rtt_incoming_type(kind));
    sig.flag = uint8_t(flag);
    sig.seat = 255;
    rnet_ice_rtt_push_signal(g_ice, &sig);
  }
  rnet_ice_rtt_pump(g_ice);
  const int rtt = rnet_ice_rtt_ms(g_ice);
  if (rtt >= 0) {
    lobby_rtt_store_for_peer(g_ice_peer, rtt);
    // Only guests report, and only when the value differs from the last one sent.
    if (!g_lc.is_host && rtt != g_ice_reported_rtt && g_lc.in_lobby && psx_lobby_connected()) {
      char text[16];
      std::snprintf(text, sizeof text, "%d", rtt);
      psx_lobby_send_signal(102, 0, text);
      g_ice_reported_rtt = rtt;
    }
  }
  const uint64_t now = rnet_lan_now_ms();
  char path[16];
  rnet_ice_rtt_selected_path(g_ice, path, sizeof path);
  const uint32_t state = rnet_ice_rtt_state(g_ice);
  // Limits the log to one line in 3 s; closing the agent zeroes the time, so a new agent normally
  // logs on its first pass.
  if (now - g_ice_log_ms >= 3000) {
    g_ice_log_ms = now;
    std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n", rnet_ice_state_name(state), path, rtt);
  }
  lobby_ice_rtt_path_step(state, path, now);
}

}  // namespace

int lobby_list_candidates(const PsxLobbyListEntry* l, const char* beacon, const uint32_t* locals, int nlocal,
                          char (*out)[64]) {
  int nc = 0;
  auto add = [&](const char* ep) {
    // With five slots and duplicates compared as exact text, the order of the add calls decides
    // which endpoints survive. `out` must have room for five rows.
    if (nc >= 5 || !ep || !ep[0] || port_of(ep) == 0) return;
    for (int k = 0; k < nc; ++k)
      if (std::strcmp(out[k], ep) == 0) return;
    copy(out[nc++], 64, ep);
  };
  add(beacon);
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < l->lan_endpoint_count && k < 4; ++k) {
      const uint32_t h = private_host(l->lan_endpoints[k]);
      // Public or malformed entries in the LAN list are skipped in both passes.
      if (!h) continue;
      bool near = false;
      for (int j = 0; j < nlocal; ++j) near = near || (locals[j] >> 8) == (h >> 8);
      if (near == (pass == 0)) add(l->lan_endpoints[k]);
    }
  }
  // Last in line, and not limited to private addresses.
  add(l->host_endpoint);
  return nc;
}

// Types other than 1 and 3 pass through unchanged.
int lobby_ice_rtt_incoming_type(int type) { return type == 1 ? 2 : type == 3 ? 4 : type; }

const char* lobby_path_kind(uint32_t state, const char* selected) {
  if (state == RNET_ICE_FAILED) return "fail";
  // Until the agent is connected or completed its selected path is not reported; null tells the
  // caller to send nothing.
  if (state != RNET_ICE_CONNECTED && state != RNET_ICE_COMPLETED) return nullptr;
  if (!selected) return nullptr;
  if (!std::strcmp(selected, "host") || !std::strcmp(selected, "srflx") || !std::strcmp(selected, "prflx"))
    return "direct";
  if (!std::strcmp(selected, "relay")) return "relay";
  return nullptr;
}

void lobby_ice_rtt_path_step(uint32_t state, const char* selected, uint64_t now) {
  const char* kind = lobby_path_kind(state, selected);
  // Reports are sent only for a room of exactly two.
  if (!kind || g_lc.member_count != 2) return;
  // A change goes out at once, a repeat only after 10 s: with "direct" sent at 5000, another
  // "direct" at 14000 is dropped and one at 15000 is sent, while "relay" at 6000 goes straight
  // out.
  if (std::strcmp(kind, g_ice_path) == 0 && now - g_ice_path_ms < 10000) return;
  copy(g_ice_path, sizeof g_ice_path, kind);
  g_ice_path_ms = now;
  send_path_report(kind);
}

const char* lobby_ice_rtt_reported_path() { return g_ice_path; }
int lobby_ice_rtt_open() { return g_ice != nullptr; }

void lobby_rtt_store_for_peer(const char* player_id, int ms) {
  if (!player_id || !*player_id || ms < 0) return;
  for (int i = 0; i < g_lc.member_count; ++i) {
    const PsxLobbyMember& m = g_lc.members[i];
    if (std::strcmp(m.player_id, player_id) != 0) continue;
    const int s = m.slot;
    if (s < 0) return;
    // latency holds seats 0 to 7 first and four spectators at 8 to 11. With the default base of
    // 64, slot 65 maps to index 9; slots outside both ranges are ignored.
    int idx = -1;
    if (s < 8) {
      idx = s;
    } else {
      const int base = g_lc.join.spectator_slot_base > 0 ? g_lc.join.spectator_slot_base : 64;
      if (s >= base && s <= base + 3) idx = 8 + (s - base);
    }
    // Only a larger value is stored: 40 ms after 55 ms leaves 55.
    if (idx >= 0 && ms > g_lc.latency[idx]) g_lc.latency[idx] = ms;
    return;
  }
}

void lobby_list_rtt_start(int all) {
  g_sweep_sent = 0;
  // Rooms no longer listed (or all of them, for a fresh start) stop waiting.
  for (SweepSlot& s : g_slots)
    if (s.probe && (all || room_index(s.lobby_id) < 0)) slot_close(s);
  // Returning only now matters: slots of rooms that vanished have been closed even when the list
  // is empty.
  if (g_lc.lobby_count == 0) return;
  if (!g_listener && rnet_lan_beacon_listen_open(&g_listener, RNET_LAN_BEACON_PORT) != 0) g_listener = nullptr;
  // Takes in the beacons that have arrived, so the lookups below can find them.
  if (g_listener) rnet_lan_beacon_listen_pump(g_listener);
  // The machine's private addresses, read once a room needs pinging.
  uint32_t locals[8];
  int nlocal = -1;
  // Pings still out from an earlier sweep count against kSweepMax too.
  int out = sweep_pings_out();
  const uint64_t now = rnet_lan_now_ms();
  for (int r = 0; r < g_lc.lobby_count && out < kSweepMax; ++r) {
    PsxLobbyListEntry& l = g_lc.lobbies[r];
    if (all) l.rtt_ms = -1;
    else if (l.rtt_ms >= 0) continue;
    bool waiting = false;
    // A room whose pings are out keeps its slot and is not pinged twice.
    for (const SweepSlot& s : g_slots) waiting = waiting || (s.probe && std::strcmp(s.lobby_id, l.lobby_id) == 0);
    if (waiting) continue;
    SweepSlot* slot = nullptr;
    for (SweepSlot& s : g_slots)
      if (!s.probe) {
        slot = &s;
        break;
      }
    // All slots are waiting, so no further room can be served in this call.
    if (!slot) break;
    if (nlocal < 0) {
      PlatInterfaceAddr4 ifs[16];
      const int nif = plat_net_interfaces4(ifs, 16);
      nlocal = 0;
      for (int i = 0; i < nif && i < 16 && nlocal < 8; ++i)
        if (is_private4(ifs[i].addr)) locals[nlocal++] = ifs[i].addr;
    }
    char cand[5][64];
    char heard[64] = "";
    // Emptied when the lookup fails, so that the candidate list skips the beacon.
    if (!g_listener || !rnet_lan_beacon_lookup(g_listener, l.lobby_id, heard, sizeof heard)) heard[0] = 0;
    const int nc = lobby_list_candidates(&l, heard, locals, nlocal, cand);
    if (nc == 0 || rnet_rtt_probe_open(&slot->probe, nullptr) != 0) {
      slot->probe = nullptr;
      continue;
    }
    copy(slot->lobby_id, sizeof slot->lobby_id, l.lobby_id);
    slot->deadline = now + 1500;
    for (int k = 0; k < nc && out < kSweepMax; ++k) {
      uint64_t stamp = 0;
      // One socket serves all candidates: the peer is switched before each ping, and an endpoint
      // that fails is passed over.
      if (rnet_rtt_probe_set_peer(slot->probe, cand[k]) != 0 || rnet_rtt_probe_ping_ts(slot->probe, &stamp) != 0)
        continue;
      slot->stamps[slot->count++] = stamp;
      ++out;
      ++g_sweep_sent;
    }
    // With nothing sent no answer can come, so the slot is freed now instead of at its deadline.
    if (slot->count == 0) slot_close(*slot);
  }
}

int lobby_list_sweep_pending() { return sweep_pings_out(); }
int lobby_list_sweep_sent() { return g_sweep_sent; }

void lobby_rtt_ensure() {
  // Any of these conditions closes the socket, which also gives up the bound port.
  const bool active = g_lc.in_lobby && !g_lc.launch_pending && !g_suspended && !using_server_input_relay();
  if (!active) {
    room_probe_close();
    return;
  }
  if (!g_room_probe) {
    const char* bind = g_lc.bind_endpoint;
    const int seats = g_lc.join.max_slots;
    // The configured bind endpoint is used by the host, or by a guest when the room has at most
    // two seats; other guests measure from any port.
    const bool fixed = bind[0] && (g_lc.is_host || seats <= 2);
    if (rnet_rtt_probe_open(&g_room_probe, fixed ? bind : nullptr) != 0) {
      // The match port may be held by the host relay: measure from any port.
      if (!fixed || rnet_rtt_probe_open(&g_room_probe, nullptr) != 0) {
        g_room_probe = nullptr;
        return;
      }
    }
  }
  const PsxLobbyJoinInfo& j = g_lc.join;
  // The join record's peer endpoint is preferred. A guest falls back to the host endpoint, while a
  // host without a peer endpoint has nothing to ping yet.
  const char* peer = port_of(j.peer_endpoint) ? j.peer_endpoint
                     : (!g_lc.is_host && port_of(j.host_endpoint)) ? j.host_endpoint
                                                                    : "";
  // g_room_peer changes only when the probe accepted the endpoint, so a refused one is tried again
  // on the next call.
  if (peer[0] && std::strcmp(peer, g_room_peer) != 0 && rnet_rtt_probe_set_peer(g_room_probe, peer) == 0) {
    copy(g_room_peer, sizeof g_room_peer, peer);
    g_next_ping = 0;
  }
}

int lobby_ice_rtt_close() {
  if (g_ice) rnet_ice_rtt_close(&g_ice);
  g_ice_peer[0] = 0;
  g_ice_force = 0;
  g_ice_log_ms = 0;
  g_ice_path[0] = 0;
  g_ice_path_ms = 0;
  g_ice_reported_rtt = -1;
  // During a launch or a match, signal acceptance is left on although the probe goes away. The
  // return value tells the caller that it was.
  const int held = g_lc.launch_pending || g_suspended;
  if (!held) psx_lobby_set_ice_signal_accept(0);
  return held;
}

void lobby_rtt_close_all() {
  lobby_ice_rtt_close();
  room_probe_close();
}

int lobby_rtt_suspended() { return g_suspended; }
void lobby_rtt_set_suspended(int on) { g_suspended = on ? 1 : 0; }

void psx_lobby_resume_waiting_room_rtt() {
  // Cleared before closing, because lobby_ice_rtt_close reads it to decide whether signal
  // acceptance is switched off.
  g_suspended = 0;
  lobby_rtt_close_all();
}

void psx_lobby_clear_launch_pending() {
  // Same order as above: with the flag still set, closing would leave signals accepted.
  g_lc.launch_pending = 0;
  lobby_rtt_close_all();
}

void lobby_rtt_pump() {
  sweep_pump();
  // A host inside its own room does not listen for beacons.
  if (!g_lc.is_host || !g_lc.in_lobby) {
    if (!g_listener && rnet_lan_beacon_listen_open(&g_listener, RNET_LAN_BEACON_PORT) != 0) g_listener = nullptr;
    // Fresh beacons can give unmeasured rooms a new endpoint, so those are swept again, but not
    // while an earlier sweep still waits.
    if (g_listener && rnet_lan_beacon_listen_pump(g_listener) > 0 && g_lc.lobby_count && !sweep_active()) {
      bool missing = false;
      for (int i = 0; i < g_lc.lobby_count; ++i) missing = missing || g_lc.lobbies[i].rtt_ms < 0;
      if (missing) lobby_list_rtt_start(0);
    }
  }
  if (g_lc.in_lobby) {
    room_probe_pump();
    ice_probe_pump();
  } else {
    // Runs on every pump outside a room; closing again is harmless because null probes are
    // skipped.
    lobby_rtt_close_all();
  }
}

// For tests: every probe and the listener closed.
void lobby_rtt_reset_for_tests() {
  sweep_close();
  g_sweep_sent = 0;
  if (g_listener) rnet_lan_beacon_close(&g_listener);
  lobby_rtt_close_all();
  g_suspended = 0;
}
