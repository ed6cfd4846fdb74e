// Room operations for the launcher (see np_room_ops.h).
#include "net/lobby/np_room_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_netplay.h"
#include "net/lobby/lan_discovery.h"
#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_seats.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lan_transport.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/lobby/np_launch.h"
#include "net/lobby/np_host_helpers.h"
#include "net/session/netplay_tables.h"
#include "net/transport/rnet_account.h"
#include "platform/plat_time.h"

// Creates, joins, starts and leaves a room along one of two paths. While the hosting or joined LAN
// flag is set, the room lives in a shared state record and its guests are reached by datagrams;
// with both flags clear, calls go to the lobby client. Changes to the LAN record are made in
// lambdas passed to ae_np_lan_modify, which return false to decline. A LAN start settles BIOS,
// memory card and match caps first, then stores the new session, and sends START last.
// lan_reset_mode brings the process back to having no LAN room, and ae_np_pump must be called
// repeatedly to keep sockets, account and readiness moving.
extern bool g_netplay_content_negotiation;

// ae_np_create sets this to 2..4. A value of 1 or less means no size is known, and
// ae_np_lobby_max_slots then answers 0.
int32_t g_lnch_host_max_slots = 0;
int32_t g_lnch_game_players = 4;
std::string g_lnch_netplay_game_name;
std::string g_session_disc_fp;

// ae_np_last_error hands out a pointer into this string, so a caller must copy the text if it
// needs it beyond the next set or clear.
static std::string s_last_error;
// Milliseconds. Together they make up the 1.75 s that `join` may block, so raising either one
// raises that bound.
static int s_ping_wait_ms = 750, s_join_wait_ms = 1000;

// The text is copied, and a null pointer is stored as an empty string, which reads as "no error".
void ae_np_set_last_error(const char* text) { s_last_error = text ? text : ""; }
void ae_np_set_join_waits_for_tests(int ping_ms, int join_ms) {
  s_ping_wait_ms = ping_ms;
  s_join_wait_ms = join_ms;
}

// Used both for the name sent in JOIN and for finding that name in the host's answer, so both
// places must pass the same fallback.
static const char* display_name(const char* fallback) {
  const char* n = psx_lobby_display_name();
  return n && *n ? n : fallback;
}

// A seat counts as taken when its name is not empty: names "A", "", "B" give 2. The clamp keeps a
// larger slot_count from reading past the seat arrays.
static int occupied(const AeLanLobbyState& st) {
  int n = 0;
  for (int i = 0; i < std::min(st.slot_count, AE_LAN_MAX_SEATS); ++i) n += !st.slot_names[i].empty();
  return n;
}

// Cuts text that is too long and always terminates it: a 32-byte field keeps 31 bytes. `size` must
// be at least 1, because size - 1 would wrap at 0.
static void copy_text(char* dst, size_t size, const std::string& s) {
  const size_t n = std::min(s.size(), size - 1);
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

// Resets everything a LAN room keeps in this process.
static void lan_reset_mode() {
  // Only this process's side is cleared. Whoever has guests or a host to tell must do so before
  // the call, while the socket and flags still stand, as ae_np_leave does.
  ae_np_lan_udp_close();
  g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
  g_lnch_remote_lan_state = AeLanLobbyState{};
  g_lnch_lan_my_slot = -1;
  g_lnch_lan_endpoint.clear();
}

// Tests the port by binding a throwaway UDP socket on all interfaces and closing it at once. The
// port is not held afterwards, so ae_np_lan_udp_ensure still has to take it and its result is
// checked as well.
static bool port_free(int port) {
  int err = 0;
  PlatSocket s = plat_udp_socket(&err);
  if (s == PLAT_SOCKET_INVALID) return false;
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  // The address wants the port in network byte order: 7777 is 0x1E61 and is stored as 0x611E.
  a.port = __builtin_bswap16(uint16_t(port));
  const bool ok = plat_net_bind(s, a) == 0;
  plat_net_close(s);
  return ok;
}

// ---- create --------------------------------------------------------------------

extern "C" int ae_np_create(void*, const char* name, char* bind, const char* password, const VantroCSettings* settings,
                            int lan_only, int seats) {
  const int players = std::clamp(g_lnch_game_players, 2, 4);
  // A request for 0 or 1 seats becomes 2, and a larger one is capped by the title's player count:
  // with 3 players, asking for 4 seats gives 3.
  g_lnch_host_max_slots = seats <= 1 ? 2 : std::min(seats, players);
  // At most 95 characters are kept, so that the text and its terminator fit the 96 bytes written
  // back to `bind` at the end. A LAN caller must therefore pass a buffer of at least 96 bytes.
  std::string bind_text = bind && *bind ? std::string(bind).substr(0, 95) : "0.0.0.0:7777";
  if (!lan_only) {
    if (!psx_lobby_connected()) {
      ae_np_set_last_error("Connect to a lobby server first.");
      return -1;
    }
    // A player is in a LAN room or an online one, not both. Seat limit and disc fingerprint are
    // set on the client ahead of psx_lobby_create, which takes neither as an argument.
    lan_reset_mode();
    psx_lobby_set_max_slots(g_lnch_host_max_slots);
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    const PsxLobbyMatchCaps caps = ae_np_caps_from_settings(settings);
    return psx_lobby_create(name, g_lnch_netplay_game_name.c_str(), nullptr, password, bind_text.c_str(),
                            caps.valid ? &caps : nullptr);
  }
  // These refusals come before lan_reset_mode, so a create turned down here leaves the current LAN
  // state as it was.
  if (g_lnch_mod_plan_error[0]) return -1;
  if (password && *password && !ae_np_lan_text_enterable(password)) return -1;
  lan_reset_mode();
  // The host takes seat 0, which is also the local_slot written to the room file. In that file
  // local_slot means the host's seat.
  g_lnch_lan_my_slot = 0;
  AeLanLobbyState st;
  st.room_name = name && *name ? ae_np_lan_clean_text(name, AE_LAN_NAME_MAX) : "LAN Lobby";
  st.game_name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
  st.host_endpoint = bind_text;
  st.slot_names[0] = ae_np_lan_clean_text(display_name("Host"), AE_LAN_NAME_MAX);
  st.slot_ids[0] = ae_np_lan_local_player_id();
  if (password && *password) {
    st.password = ae_np_lan_password_protect(password);
    if (st.password.empty()) return -1;  // no salt to be had: never store it in the clear
  }
  st.local_slot = 0;
  st.slot_count = g_lnch_host_max_slots;
  // Sessions count up from here; each LAN start moves to the next number.
  st.session_id = 1;
  const int port = ae_np_lan_endpoint_port(bind_text.c_str());
  // The room file is written only once the port is ours, so a busy port
  // leaves no room behind for a file guest to find.
  if (!port_free(port) || !ae_np_lan_udp_ensure(true, port) || !ae_np_write_lan_state(st)) {
    // Any of the three steps may have failed, so the socket is closed whether or not it was
    // opened, and the seat taken above is given back. The code -4 sets this apart from the -1
    // refusals.
    ae_np_lan_udp_close();
    g_lnch_lan_my_slot = -1;
    return -4;
  }
  g_lnch_hosting_lan = true;
  g_lnch_joined_lan = false;
  g_lnch_lan_endpoint = st.host_endpoint;
  // The tables are reset before the host's own BIOS entry is filled in; the other way round the
  // entry would be lost. The session token is emptied so none from an earlier match carries over.
  ae_np_lan_reset_slot_tables();
  ae_np_set_session_bios_token("", 0);
  ae_np_lan_sync_local_slot_bios();
  static bool registered = false;
  // The cleanup is registered once per process however many rooms are created. If atexit refuses,
  // the flag stays false and the next create tries again.
  if (!registered) registered = std::atexit(ae_np_lan_atexit_cleanup) == 0;
  ae_np_push_match_caps(settings);
  // Hands the caller the endpoint really in use, which matters when an empty bind was replaced by
  // the default.
  if (bind) std::snprintf(bind, 96, "%s", bind_text.c_str());
  return 0;
}

// ---- join --------------------------------------------------------------------------

// Reads `s` until `take` decides (returns a code other than 1) or `ms` pass;
// only datagrams from `host` count. 1 when the time ran out.
template <class F>
static int await_host(PlatSocket s, const PlatInetAddr& host, int ms, size_t max, F&& take) {
  // The extra byte holds the terminator written after each datagram, so `max` must not exceed
  // AE_LAN_RECV_MAX. The buffer is static: `take` must copy what it wants to keep.
  static char buf[AE_LAN_RECV_MAX + 1];
  const uint64_t end = plat_mono_ms() + uint64_t(ms);
  // The test sits at the end, so datagrams already waiting are read even when `ms` is 0. The inner
  // loop drains the socket and relies on it being non-blocking; otherwise the deadline would not
  // be honoured.
  do {
    PlatInetAddr from = {};
    long n;
    while ((n = plat_udp_recvfrom(s, buf, max, &from)) >= 0) {
      buf[n] = 0;
      if (!ae_np_lan_same_addr(from, host)) continue;
      const int r = take(buf, size_t(n));
      if (r != 1) return r;
    }
    // A 5 ms pause between passes keeps the wait from spinning. A 750 ms wait makes at most about
    // 150 passes.
    plat_sleep_ns(5000000);
  } while (plat_mono_ms() < end);
  return 1;
}

// Asks over a temporary socket, so the room's own socket is untouched. The answer is 0 for a PONG
// from the host and -3 for everything else, including a socket that could not be opened.
static int lan_ping(const PlatInetAddr& host) {
  int err = 0;
  PlatSocket s = plat_udp_socket(&err);
  if (s == PLAT_SOCKET_INVALID) return -3;
  int r = -3;
  if (plat_net_set_nonblocking(s) == 0 && plat_udp_sendto(s, "VRAX1 PING\n", 11, host) == 11)
    r = await_host(s, host, s_ping_wait_ms, 64, [](const char* d, size_t n) {
      return ae_np_lan_is_pong(d, n) ? 0 : 1;
    }) == 0 ? 0 : -3;
  plat_net_close(s);
  return r;
}

static int lan_file_join(const AeLanLobbyState& file_room, const char* password) {
  // A missing password is compared as an empty one. The check runs before the file is changed, so
  // a wrong password takes no seat.
  if (!ae_np_lan_password_matches(file_room.password, password ? password : "")) return -2;
  int seat = -1;
  const bool ok = ae_np_lan_modify([&](AeLanLobbyState& st) {
    // The room was read earlier and may have been replaced since. The endpoint is compared again
    // inside the update, so a guest is not seated in a different room.
    if (st.host_endpoint != file_room.host_endpoint) return false;
    seat = ae_np_lan_seat_guest(st, ae_np_lan_local_player_id().c_str(), display_name("Player"));
    if (seat < 0) return false;
    ae_np_lan_sync_legacy_names(st);
    return true;
  });
  if (!ok || seat < 0) return -1;
  // The flags change only after the seat has been written, so a failed file join leaves the mode
  // as it was.
  g_lnch_remote_lan_state = AeLanLobbyState{};
  g_lnch_hosting_lan = false;
  g_lnch_joined_lan = true;
  g_lnch_lan_my_slot = seat;
  g_lnch_lan_endpoint = file_room.host_endpoint;
  return 0;
}

static int lan_network_join(const std::string& endpoint, const PlatInetAddr& host, const char* password) {
  ae_np_lan_udp_close();
  AeLanLobbyState st;
  // A local draft. Nothing reaches g_lnch_remote_lan_state from it until the host has granted a
  // seat.
  st.room_name = "Direct";
  st.game_name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
  st.host_endpoint = endpoint;
  st.password = password ? password : "";
  if (!ae_np_lan_udp_ensure(false, 0)) return -3;
  char m[AE_LAN_JOIN_CAP];
  const std::string& me = ae_np_lan_local_player_id();
  const size_t n = ae_np_lan_build_join(me.c_str(), display_name("Player"), st.password.c_str(), m, sizeof m);
  if (!n || plat_udp_sendto(g_lnch_lan_udp, m, n, host) != long(n)) return -3;
  int seat = -1;
  // The codes of the lambda are 0 for seated, -2 for a wrong password, -1 for another refusal or
  // an update without a seat for this player, and 1 to keep waiting. A timeout also comes back as
  // 1 and is turned into -3 below.
  const int r = await_host(g_lnch_lan_udp, host, s_join_wait_ms, 2559, [&](const char* d, size_t len) {
    // The reason starts right after the 10-byte header. await_host terminates the buffer, so
    // strncmp stops properly even when no reason follows.
    if (ae_np_lan_is(d, len, "VRAX1 ERR\n")) return std::strncmp(d + 10, "bad_password", 12) == 0 ? -2 : -1;
    AeLanUpdate u;
    // Other traffic from the host and updates above version 3 are passed over rather than ending
    // the join.
    if (!ae_np_lan_parse_update(d, len, u) || u.version > 3) return 1;
    // The player id is the sure match and is tried first.
    for (int i = 0; i < std::min(u.slot_count, AE_LAN_MAX_SEATS) && seat < 0; ++i)
      if (u.ids[i] == me) seat = i;
    const std::string name = display_name("Player");
    // Below version 3 a seat may also be found by name. The seat's text only has to begin with
    // this player's name, so "Ann" also matches "Ann 2"; the host's seat is left out because host
    // and guest may have the same name.
    for (int i = 0; i < std::min(u.slot_count, AE_LAN_MAX_SEATS) && seat < 0 && u.version < 3; ++i)
      if (i != u.host_slot && u.names[i].compare(0, name.size(), name) == 0) seat = i;
    if (seat < 0) return -1;
    ae_np_lan_guest_apply_update(u);
    g_lnch_lan_remote_host_seat = u.host_slot;
    return 0;
  });
  if (r != 0) return r == 1 ? -3 : r;
  const std::string typed = st.password;
  // Sets what the guest itself knows, on top of the update applied above. Here local_slot is this
  // guest's own seat, unlike in the room file, so the host's seat is kept in
  // g_lnch_lan_remote_host_seat.
  AeLanLobbyState& room = g_lnch_remote_lan_state;
  room.room_name = st.room_name;
  room.game_name = st.game_name;
  room.host_endpoint = endpoint;
  room.password = typed;  // the guest repeats what it typed in every JOIN
  room.local_slot = seat;
  ae_np_lan_sync_legacy_names(room);
  g_lnch_remote_lan = true;
  g_lnch_hosting_lan = false;
  g_lnch_joined_lan = true;
  g_lnch_lan_my_slot = seat;
  g_lnch_lan_endpoint = endpoint;
  g_lnch_lan_join_pulse_ms = ae_np_lan_now_ms();
  return 0;
}

extern "C" int ae_np_join(void*, const char* target, const char* password, char* bind) {
  if (bind) {
    // A bind without a usable port gets the default: text ending in ":" or ":0" is replaced, text
    // ending in ":7780" is kept. The buffer must hold at least 64 bytes.
    const char* colon = std::strrchr(bind, ':');
    if (!colon || !colon[1] || std::atoi(colon + 1) == 0) std::snprintf(bind, 64, "%s", "0.0.0.0:7778");
  }
  // A target without the "lan:" prefix is an online room id. LAN mode is dropped before the
  // connection is checked, so a failed online join also ends it.
  if (!target || std::strncmp(target, "lan:", 4) != 0) {
    lan_reset_mode();
    if (!target || !*target || !psx_lobby_connected()) {
      ae_np_set_last_error("Connect to a lobby server first.");
      return -1;
    }
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_join(target, password, bind);
  }
  const std::string endpoint = target + 4;
  if (endpoint.empty()) return -1;
  // A room found by discovery brings its host's delay, prediction and rollback settings, which
  // replace the local ones. For an endpoint typed by hand that is not in the list, the current
  // values stay.
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (endpoint == g_lnch_lan_discovered[i].endpoint) {
      g_lnch_lobby_input_delay = g_lnch_lan_discovered[i].input_delay;
      g_lnch_lobby_input_prediction = g_lnch_lan_discovered[i].input_prediction;
      g_lnch_rollback = g_lnch_lan_discovered[i].rollback;
    }
  // The room file (and a list row taken from it) names the host by its
  // bind text: an unspecified address is this machine, reached on loopback.
  const std::string reach = ae_np_lan_reachable_endpoint(endpoint);
  PlatInetAddr host;
  if (std::strchr(endpoint.c_str(), ':') == nullptr || !ae_np_lan_endpoint_addr(reach.c_str(), &host)) return -3;
  // ae_np_create refuses such a password, so no room made there can have it; the join is answered
  // as a wrong password without asking the host.
  if (password && *password && !ae_np_lan_text_enterable(password)) return -2;
  // The host must answer before the room file is even looked at, so a file whose host is gone does
  // not get a guest.
  if (lan_ping(host) != 0) return -3;
  AeLanLobbyState file_room;
  const bool remote = g_lnch_remote_lan;
  // With the flag set, the read would give the remote room's copy. It is lowered for this one call
  // to reach the file and then restored.
  g_lnch_remote_lan = false;
  const bool have_file = ae_np_read_lan_state(file_room);
  g_lnch_remote_lan = remote;
  // Compared with the text as given, not with `reach`, because the file holds the host's bind
  // text. The network path needs the reachable form instead.
  if (have_file && !g_lnch_hosting_lan && file_room.host_endpoint == endpoint)
    return lan_file_join(file_room, password);
  const int r = lan_network_join(reach, host, password);
  // lan_network_join closes the old socket and opens a new one before it can fail, so a failure
  // clears the LAN state.
  if (r != 0) lan_reset_mode();
  return r;
}

// ---- leave, kick -------------------------------------------------------------------

extern "C" void ae_np_leave(void*) {
  ae_np_forget_held_launch();
  // Checked while the LAN flags still stand: in a LAN room the lobby client has nothing to leave.
  if (!g_lnch_hosting_lan && !g_lnch_joined_lan && psx_lobby_in_lobby()) psx_lobby_leave();
  // Takes back the caps that a start or a push gave to the lobby client, so they do not outlive
  // the LAN room.
  if (g_netplay_content_negotiation && (g_lnch_hosting_lan || g_lnch_joined_lan)) psx_lobby_set_local_match_caps(nullptr);
  if (g_lnch_hosting_lan) {
    // Guests are told first, then the room file is removed so that nobody can join through it.
    ae_np_lan_send_to_guests("VRAX1 KICK\n", 11);
    std::remove(ae_np_lan_file().c_str());
  } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
    char m[128];
    if (ae_np_lan_build_leave(ae_np_lan_local_player_id().c_str(), m, sizeof m)) ae_np_lan_send_to_host(m);
  } else if (g_lnch_joined_lan) {
    ae_np_lan_modify([](AeLanLobbyState& st) {
      int seat = ae_np_lan_find_slot_by_id(st, ae_np_lan_local_player_id().c_str());
      // When the id is not found, the remembered seat is used if it is in range. The host's seat
      // is excluded in both tests, so a leaving guest cannot empty it.
      if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < st.slot_count && g_lnch_lan_my_slot != st.local_slot)
        seat = g_lnch_lan_my_slot;
      if (seat >= 0 && seat != st.local_slot) {
        st.slot_names[seat].clear();
        st.slot_ids[seat].clear();
      }
      st.started = false;
      ae_np_lan_sync_legacy_names(st);
      return true;
    });
  }
  // Has to come last: the messages above need the open socket, and the branches read the flags
  // cleared here.
  lan_reset_mode();
}

extern "C" int ae_np_kick_member(void*, int seat) {
  // Without a LAN room the lobby client decides. A LAN guest cannot kick.
  if (!g_lnch_hosting_lan) return g_lnch_joined_lan ? -1 : psx_lobby_kick(seat);
  std::string name;
  AeLanLobbyState out;
  const bool ok = ae_np_lan_modify([&](AeLanLobbyState& st) {
    // The range tests stand before the name lookup, which would otherwise index outside the array.
    // The host cannot kick itself, and an empty seat is refused.
    if (seat < 0 || seat >= st.slot_count || seat == st.local_slot || st.slot_names[seat].empty()) return false;
    name = st.slot_names[seat];
    st.slot_names[seat].clear();
    st.slot_ids[seat].clear();
    st.started = false;
    ae_np_lan_sync_legacy_names(st);
    // Keeps the state as stored, so the update sent after the change shows the guests the same
    // seats.
    out = st;
    return true;
  });
  if (!ok) return -1;
  if (seat < AE_LAN_MAX_SEATS) {
    g_lnch_lan_slot_bios[seat] = AE_LAN_BIOS_CLEARED;
    g_lnch_lan_slot_memcard[seat] = {};
    // KICK goes out while the seat's address still counts as valid; the flags are dropped after
    // it, and the remaining players then get the new seating.
    if (g_lnch_lan_peer_ok[seat]) ae_np_lan_send_to(g_lnch_lan_peers[seat], "VRAX1 KICK\n", 11);
    g_lnch_lan_peer_ok[seat] = g_lnch_lan_peer_awaited[seat] = false;
  }
  ae_np_lan_send_update_to_peers(out);
  if (!name.empty()) ae_np_lan_chat_announce(name.c_str(), "was kicked.");
  return 0;
}

// ---- in a room, members ------------------------------------------------------------

extern "C" int ae_np_in_lobby(void*) {
  // For a guest sharing the folder this query also does upkeep. It rereads the file, follows its
  // own seat, and when the seat or file is gone it drops the joined flag. This is how such a guest
  // notices a kick or a closed room.
  if (g_lnch_joined_lan && !g_lnch_remote_lan) {
    AeLanLobbyState st;
    int seat = -1;
    if (ae_np_read_lan_state(st)) {
      seat = ae_np_lan_find_slot_by_id(st, ae_np_lan_local_player_id().c_str());
      // A match on the host's seat does not count as this guest's seat. The remembered seat is
      // tried next, and only if it still has a name.
      if (seat == st.local_slot) seat = -1;
      if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < st.slot_count &&
          g_lnch_lan_my_slot != st.local_slot && !st.slot_names[g_lnch_lan_my_slot].empty())
        seat = g_lnch_lan_my_slot;
    }
    if (seat >= 0) {
      g_lnch_lan_my_slot = seat;
      return 1;
    }
    g_lnch_joined_lan = false;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
    return psx_lobby_in_lobby();
  }
  // A host counts as being in the room as long as its state can be read.
  if (g_lnch_hosting_lan) {
    AeLanLobbyState st;
    return ae_np_read_lan_state(st) ? 1 : 0;
  }
  if (g_lnch_joined_lan) return 1;
  return psx_lobby_in_lobby();
}

extern "C" int ae_np_is_host(void*) {
  if (g_lnch_hosting_lan) return 1;
  if (g_lnch_joined_lan) return 0;
  return psx_lobby_is_host();
}

extern "C" int ae_np_member_count(void*) {
  if (!g_lnch_hosting_lan && !g_lnch_joined_lan) return psx_lobby_member_count();
  AeLanLobbyState st;
  return ae_np_read_lan_state(st) ? occupied(st) : 0;
}

static int online_member_get(int index, VantroCNetplayMember* out) {
  PsxLobbyMember m;
  if (!out || !psx_lobby_member_get(index, &m)) return 0;
  // Clears the record first, so fields not filled below read as zero.
  std::memset(out, 0, sizeof *out);
  out->seat = m.slot;
  copy_text(out->name, sizeof out->name, m.display_name);
  copy_text(out->account, sizeof out->account, m.account);
  out->ready = m.ready;
  // An empty id is ruled out first: two empty ids would compare equal and mark a member as host,
  // or as self below.
  out->is_host = m.player_id[0] && std::strcmp(m.player_id, psx_lobby_host_player_id()) == 0;
  out->ping_ms = psx_lobby_member_latency_ms(m.slot);
  out->is_self = m.player_id[0] && std::strcmp(m.player_id, psx_lobby_player_id()) == 0;
  out->bios_offer_set = m.bios_offer_set;
  out->can_scph1001 = m.can_scph1001;
  out->prefer_openbios = m.prefer_openbios;
  out->spectator = m.spectator;
  out->memcard_offer_set = m.memcard_offer_set;
  out->has_card = m.has_card;
  out->share = m.share;
  return 1;
}

// A LAN host's guest back from a match is not ready until heard on the
// room's reopened socket (a START before that would never reach it): the
// host's Start waits the moment it takes, where a press would fail. A
// guest sharing this folder, never heard at all, stays ready: the press
// says why it cannot start.
static bool lan_seat_ready(int i) { return !g_lnch_hosting_lan || !g_lnch_lan_peer_awaited[i]; }

static bool lan_all_ready(const AeLanLobbyState& st) {
  for (int i = 0; i < std::min(st.slot_count, AE_LAN_MAX_SEATS); ++i)
    if (!st.slot_names[i].empty() && !lan_seat_ready(i)) return false;
  return true;
}

extern "C" int ae_np_member_get(void*, int index, VantroCNetplayMember* out) {
  if (!g_lnch_hosting_lan && !g_lnch_joined_lan) return online_member_get(index, out);
  if (!out) return 0;
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st)) return 0;
  // In the host's state local_slot is its own seat; a guest goes by the seat it was given.
  const int mine = g_lnch_hosting_lan ? st.local_slot : g_lnch_lan_my_slot;
  for (int i = 0, k = 0; i < std::min(st.slot_count, AE_LAN_MAX_SEATS); ++i) {
    // `index` counts taken seats, not seat numbers. With names "A", "", "B", index 1 gives seat 2:
    // the empty seat is skipped before k is raised.
    if (st.slot_names[i].empty() || k++ != index) continue;
    if (i == mine) {
      // The player's own row is brought up to date before the offers are copied out below.
      ae_np_lan_sync_local_slot_bios();
      ae_np_lan_sync_local_slot_memcard();
    }
    out->seat = i;
    copy_text(out->name, sizeof out->name, st.slot_names[i]);
    out->ready = lan_seat_ready(i);
    // A network guest's copy has the guest's own seat in local_slot, so the host's seat comes from
    // its own variable there. In the file, local_slot is the host.
    out->is_host = i == (g_lnch_remote_lan ? g_lnch_lan_remote_host_seat : st.local_slot);
    out->ping_ms = -1;
    out->is_self = i == mine;
    out->bios_offer_set = g_lnch_lan_slot_bios[i].valid;
    out->can_scph1001 = g_lnch_lan_slot_bios[i].can_scph1001;
    out->prefer_openbios = g_lnch_lan_slot_bios[i].prefer_openbios;
    out->memcard_offer_set = g_lnch_lan_slot_memcard[i].valid;
    out->has_card = g_lnch_lan_slot_memcard[i].has_card;
    out->share = g_lnch_lan_slot_memcard[i].share;
    return 1;
  }
  return 0;
}

extern "C" int ae_np_lobby_max_slots(void*) {
  AeLanLobbyState st;
  // The room's own count wins when there is one. Otherwise the size last set for hosting is used,
  // or 0 when none is known.
  if ((g_lnch_hosting_lan || g_lnch_joined_lan) && ae_np_read_lan_state(st) && st.slot_count > 1) return st.slot_count;
  return g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : 0;
}

int ae_np_read_lan_lobby(VantroCNetplayLobby* out) {
  AeLanLobbyState st;
  if (!out || !ae_np_read_lan_state(st)) return 0;
  // The id has the form ae_np_join accepts as a target, so a browser row can be passed on as it
  // is.
  copy_text(out->id, sizeof out->id, "lan:" + st.host_endpoint);
  copy_text(out->name, sizeof out->name, "LAN - " + (st.room_name.empty() ? std::string("Lobby") : st.room_name));
  copy_text(out->game_name, sizeof out->game_name, st.game_name.empty() ? "PSX" : st.game_name);
  out->player_count = occupied(st);
  out->max_slots = std::min(st.slot_count, 4);
  out->has_password = !st.password.empty();
  out->rtt_ms = g_lnch_hosting_lan ? 0 : g_lnch_lan_latency_ms;
  return 1;
}

// ---- ready and start ---------------------------------------------------------------

extern "C" int ae_np_set_ready(void*, int ready) {
  // Offers are refreshed before the ready goes out, so the server does not act on old ones.
  // Un-readying needs no refresh.
  if (ready) {
    ae_np_refresh_bios_offer(nullptr);
    ae_np_refresh_mod_offer();
  }
  return psx_lobby_set_ready(ready);
}
// LAN rooms have no ready step of their own, so the local player counts as ready there.
extern "C" int ae_np_local_ready(void*) { return g_lnch_hosting_lan || g_lnch_joined_lan ? 1 : psx_lobby_local_ready(); }
extern "C" int ae_np_all_ready(void*) {
  if (g_lnch_hosting_lan) {
    AeLanLobbyState st;
    // A room's match needs a guest: a host alone has nobody to start with.
    return ae_np_read_lan_state(st) && occupied(st) >= 2 && lan_all_ready(st) ? 1 : 0;
  }
  return g_lnch_joined_lan ? 1 : psx_lobby_all_ready();
}

static bool settle_bios(const AeLanLobbyState& st) {
  NetplayBiosOffer offers[AE_LAN_MAX_SEATS] = {};
  int n = 0;
  // A host seat outside the array is taken as seat 0.
  const int host = st.local_slot >= AE_LAN_MAX_SEATS ? 0 : st.local_slot;
  for (int i = 0; i < std::min(st.slot_count, AE_LAN_MAX_SEATS); ++i) {
    // Empty seats leave no gaps: seats 0 and 2 become offers 0 and 1, and n is the number of
    // players.
    if (st.slot_names[i].empty()) continue;
    const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
    offers[n++] = {uint32_t(b.valid), uint32_t(b.can_openbios), uint32_t(b.can_scph1001), uint32_t(b.prefer_openbios),
                   b.retail_crc, uint32_t(i == host)};
  }
  NetplayBiosResult r = {};
  netplay_bios_settle(&r, offers, n);
  // The reason goes to the launcher's error text, and the token is emptied so a start that was
  // refused leaves no earlier choice behind.
  if (r.kind == NETPLAY_BIOS_REFUSED) {
    char why[192];
    netplay_bios_describe_refusal(&r, offers, n, why, sizeof why);
    std::printf("kelvane: LAN start refused: %s\n", why);
    ae_np_set_last_error(why);
    ae_np_set_session_bios_token("", 0);
    return false;
  }
  const char* token = netplay_bios_token(r.kind);
  ae_np_set_session_bios_token(token && *token ? token : "openbios", r.retail_crc);
  ae_np_log_settled_bios("LAN");
  return true;
}

// Only a host can start. The LAN path runs its checks and settles its choices before storing the
// session, so a refusal up to that point returns -1 with the room not marked as started.
extern "C" int ae_np_request_start(void*, const VantroCSettings* settings) {
  // A title whose matches need texture banks plays them with OpenGL only.
  const int kind = settings && std::strcmp(settings->renderer_id, "opengl") == 0 ? 1 : 0;
  if (!psx_mod_netplay_renderer_allowed(kind)) {
    ae_np_set_last_error("this game's online matches need the OpenGL renderer (choose it in Graphics)");
    return -1;
  }
  if (!g_lnch_hosting_lan) {
    if (g_lnch_joined_lan || !psx_lobby_is_host()) return -1;
    ae_np_refresh_bios_offer(nullptr);
    PsxLobbyMatchCaps caps = ae_np_caps_from_settings(settings);
    const int r = psx_lobby_request_start(caps.valid ? &caps : nullptr);
    // The lobby's reason is copied only when it has one, so an empty text does not wipe an earlier
    // message.
    if (r != 0 && psx_lobby_join_info()->error[0]) ae_np_set_last_error(psx_lobby_join_info()->error);
    return r;
  }
  ae_np_push_match_caps(settings);
  // Read after the push, and again after the caps are built below, so a mod plan error that either
  // step turns up stops the start.
  if (g_lnch_mod_plan_error[0]) return -1;
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st) || occupied(st) < 2) return -1;
  // The START goes to the guests' addresses: a seated player without one
  // (a guest sharing this folder, or one not heard from since the socket
  // reopened) would never start, and the match would wait for it.
  for (int i = 0; i < std::min(st.slot_count, AE_LAN_MAX_SEATS); ++i)
    if (i != st.local_slot && !st.slot_names[i].empty() && !g_lnch_lan_peer_ok[i]) {
      ae_np_set_last_error((st.slot_names[i] + " cannot be reached over the network").c_str());
      return -1;
    }
  ae_np_refresh_bios_offer(nullptr);
  ae_np_lan_sync_local_slot_bios();
  // Reads the seating again so the BIOS is settled for the players seated now. If the state cannot
  // be read, the session falls back to OpenBIOS.
  if (ae_np_read_lan_state(st)) {
    if (!settle_bios(st)) return -1;
  } else {
    ae_np_set_session_bios_token("openbios", 0);
  }
  ae_np_lan_sync_local_slot_memcard();
  const AeLanSlotMemcard& c1 = g_lnch_lan_slot_memcard[1];
  // Only seat 1 can bring its card as slot 2, and only if the host's setting is on, the seat is
  // taken, and the offer is valid, has a card and shares it. A card present but not shared gives
  // false.
  g_lnch_lan_guest_memcard_active = g_lnch_guest_memcard && st.slot_count > 1 &&
                                    (!st.slot_names[1].empty() || !st.slot_ids[1].empty()) && c1.valid &&
                                    c1.has_card && c1.share;
  std::string caps_text;
  if (g_netplay_content_negotiation) {
    // Built after the BIOS and the card are settled, since the caps carry both results. Text that
    // cannot be encoded stops the start before the state is changed.
    PsxLobbyMatchCaps caps = ae_np_caps_from_settings(settings);
    std::snprintf(caps.session_bios, sizeof caps.session_bios, "%s", g_lnch_session_bios);
    caps.session_bios_crc = g_lnch_session_bios_crc;
    caps.guest_memcard_active = g_lnch_lan_guest_memcard_active;
    if (g_lnch_mod_plan_error[0]) return -1;
    static char text[8193];
    if (psx_lobby_encode_match_caps(text, sizeof text, &caps) <= 0) return -1;
    caps_text = text;
    psx_lobby_set_local_match_caps(&caps);
  }
  uint32_t session = 0;
  const bool wrote = ae_np_lan_modify([&](AeLanLobbyState& r) {
    if (!caps_text.empty()) r.match_caps_text = caps_text;
    r.started = true;
    // Skips 0 when the counter wraps: 41 becomes 42, while the highest unsigned value becomes 1.
    r.session_id = r.session_id + 1 ? r.session_id + 1 : 1;
    session = r.session_id;
    // From here `st` is the state just stored, so the update and the START describe the same
    // session.
    st = r;
    return true;
  });
  if (!wrote) return -1;
  g_lnch_lan_session_id = session;
  ae_np_lan_send_update_to_peers(st);
  std::printf("kelvane: LAN guest memcard (P2 card as slot 2) = %s\n", g_lnch_lan_guest_memcard_active ? "on" : "off");
  std::printf("kelvane: LAN match started (session %u)\n", unsigned(session));
  AeLanStart s;
  s.session = session;
  s.has_delay = s.has_prediction = s.has_rollback = s.has_memcard = true;
  // The host's values are forced into range on sending: a delay of 0 goes out as 2, a delay of 25
  // as 20.
  s.delay = std::clamp(g_lnch_lobby_input_delay, 2, 20);
  s.prediction = std::clamp(g_lnch_lobby_input_prediction, 2, 16);
  s.rollback = g_lnch_rollback ? 1 : 0;
  s.bios = g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios";
  s.bios_crc = g_lnch_session_bios_crc;
  s.guest_memcard_active = g_lnch_lan_guest_memcard_active;
  s.caps_text = st.match_caps_text;
  static char m[AE_LAN_RECV_MAX + 1];
  const size_t n = ae_np_lan_build_start(g_netplay_content_negotiation ? 6 : 1, s, m, sizeof m);
  if (n) ae_np_lan_send_to_guests(m, n);
  return 0;
}

// ---- errors and the pump -----------------------------------------------------------

extern "C" const char* ae_np_last_error(void*) { return s_last_error.c_str(); }
extern "C" void ae_np_clear_last_error(void*) { s_last_error.clear(); }

// Keeps the server's view of the player's readiness and offers current in an
// online room: a changed offer goes out at once, and a ready the server lost
// is repeated each second. What is repeated is the player's own choice, so
// un-readying sticks.
static void online_auto_ready() {
  static PsxLobbyBiosOffer s_last_offer;
  static PsxLobbyMemcardOffer s_last_mc;
  static PsxLobbyModOffer s_last_mods;
  static bool s_sent = false;
  static uint64_t s_ready_sent_ms = 0;
  // Clearing s_sent on leaving makes the next online room begin with fresh offers and an immediate
  // send.
  if (g_lnch_hosting_lan || g_lnch_joined_lan || !psx_lobby_in_lobby() || !psx_lobby_connected()) {
    s_sent = false;
    return;
  }
  // Refreshing reads and checksums the BIOS file: once a second, not every frame.
  static uint64_t s_refreshed_ms = 0;
  const uint64_t now = plat_mono_ms();
  if (!s_sent || now - s_refreshed_ms > 1000) {
    s_refreshed_ms = now;
    ae_np_refresh_bios_offer(nullptr);
    ae_np_refresh_mod_offer();
  }
  const PsxLobbyBiosOffer bios = psx_lobby_bios_offer();
  const PsxLobbyMemcardOffer mc = *psx_lobby_memcard_offer();
  const PsxLobbyModOffer* mods = psx_lobby_mod_offer();
  // The first send and an invalid BIOS offer also count as a change. Card fields are compared only
  // while the card offer is valid, and mods only under content negotiation.
  const bool changed = !s_sent || !bios.valid || bios.prefer_openbios != s_last_offer.prefer_openbios ||
                       bios.can_openbios != s_last_offer.can_openbios ||
                       bios.can_scph1001 != s_last_offer.can_scph1001 ||
                       (mc.valid && (mc.has_card != s_last_mc.has_card || mc.share != s_last_mc.share)) ||
                       (g_netplay_content_negotiation && mods && std::memcmp(mods, &s_last_mods, sizeof s_last_mods) != 0);
  const int wanted = psx_lobby_ready_wanted();
  // Without a change, a send happens only when the server disagrees and a second has passed: 400
  // ms after the last send it waits, at 1000 ms it repeats.
  if (!changed && (psx_lobby_local_ready() == wanted || now - s_ready_sent_ms <= 999)) return;
  // A failed send records nothing, so the next pump sees the same change and tries again.
  if (psx_lobby_set_ready(wanted) != 0) return;
  s_sent = true;
  s_ready_sent_ms = now;
  s_last_offer = bios;
  s_last_mc = mc;
  if (mods) s_last_mods = *mods;
}

extern "C" const char* ae_np_default_url(void*);

// The account follows the lobby in use, and a signed-in account's handle
// is the name the others see.
static void account_step() {
  // The handle is compared with the current name before it is set, so the name is sent on a change
  // and not on every pump.
  lobby_account_sync(ae_np_default_url(nullptr));
  rnet_account_pump();
  const char* handle = rnet_account_handle();
  if (rnet_account_state() == RNET_ACCOUNT_SIGNED_IN && handle && *handle &&
      std::strcmp(handle, psx_lobby_display_name()) != 0)
    psx_lobby_set_display_name(handle);
}

// A connection that failed on its way (unreachable, a refused certificate)
// tells the Netplay screen why instead of just going back to offline.
static void report_connection_failure() {
  static int seen = 0;
  // Goes by the failure count, not the text, so the same failure happening twice is reported twice
  // and one failure only once.
  if (const int n = psx_lobby_failure_count(); n != seen) {
    seen = n;
    if (*psx_lobby_last_error()) ae_np_set_last_error(psx_lobby_last_error());
  }
}

extern "C" void ae_np_pump(void*) {
  account_step();
  psx_lobby_pump();
  // Comes after the client's pump, so a failure that shows up in this call is reported in the same
  // frame.
  report_connection_failure();
  if (g_lan_browse_sock != PLAT_SOCKET_INVALID) {
    ae_np_lan_browse_pump();
  } else if (g_lan_browse_file_pending) {
    // One-shot: the flag is lowered first, so the rooms from the file are promoted once when no
    // browse socket is open. Inside a LAN room the request is dropped.
    g_lan_browse_file_pending = false;
    if (!g_lnch_hosting_lan && !g_lnch_joined_lan) ae_np_lan_file_promote_without_rtt();
  }
  // A held start owns the room's port until the match takes it: the socket
  // stays closed (a reopened one would keep the session from binding).
  if (!ae_np_held_launch().enabled) ae_np_lan_udp_pump();
  // Runs last, so it works with the lobby state that this call has just received.
  online_auto_ready();
}
