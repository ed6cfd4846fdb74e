// The rest of the launcher's netplay entries: the lobby server, names, the
// room browser (LAN rooms, and the online server's rooms while connected),
// the local addresses, both chats and the players online.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/lobby/lan_discovery.h"
#include "net/lobby/lan_proto.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lan_transport.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/lobby/np_host_helpers.h"
#include "net/lobby/np_connectivity.h"
#include "net/lobby/np_room_ops.h"
#include "mods/mod_netplay.h"
#include "net/transport/rnet_account.h"
#include "platform/plat_net.h"

namespace {

// Answers the launcher's netplay calls from one of two sources: the lobby client, or the LAN
// room's shared state. online_mode() chooses between them for room chat, while the room browser
// lays both lists end to end in one index space. Records found in either source are copied as
// bounded text into structs the caller owns. The player name and server address go to the lobby
// client and, when they differ from the copies kept here of what is on disk, to the settings file
// too. ae_np_start_identity has to run before the setters for that comparison to hold.
std::string s_lobby_url;
// The identity start-up read from settings.toml: what is on disk already.
std::string s_started_name, s_started_url;


// A null source becomes an empty text, and a long one is cut to size - 1 characters with its
// terminator kept. A null or zero-sized destination is left alone.
void copy_text(char* dst, size_t size, const char* s) {
  if (!dst || !size) return;
  std::snprintf(dst, size, "%s", s ? s : "");
}

// The launcher shows online rooms and chat while it is in no LAN room.
bool online_mode() { return !g_lnch_hosting_lan && !g_lnch_joined_lan; }

void chat_out(const PsxLobbyChatLine* l, VantroCNetplayChatMessage* out) {
  std::memset(out, 0, sizeof *out);
  copy_text(out->from, sizeof out->from, l->from);
  copy_text(out->mid, sizeof out->mid, l->mid);
  copy_text(out->from_account, sizeof out->from_account, l->from_account);
  copy_text(out->text, sizeof out->text, l->text);
  out->system = l->system;
  // The empty id is ruled out first: a line without a sender would otherwise compare equal to this
  // player's id while that is empty too.
  out->is_self = l->from_player_id[0] && std::strcmp(l->from_player_id, psx_lobby_player_id()) == 0;
  out->seq = int32_t(l->seq);
}

// The machine's IPv4 addresses a peer could reach: up, not loopback, once
// each, in the system's order.
int local_addresses(PlatInterfaceAddr4* out, int cap) {
  PlatInterfaceAddr4 all[32];
  // The count is held to the 32 entries the array has, so a machine with more interfaces cannot
  // lead the loop past its end.
  const int n = std::min(plat_net_interfaces4(all, 32), 32);
  int k = 0;
  for (int i = 0; i < n && k < cap; ++i) {
    if (all[i].addr == 0 || (all[i].addr >> 24) == 127) continue;
    bool seen = false;
    // Only the entries already kept are searched, so an address shared by two interfaces stays
    // under the name of the first.
    for (int j = 0; j < k; ++j) seen = seen || out[j].addr == all[i].addr;
    if (!seen) out[k++] = all[i];
  }
  return k;
}

// Takes the first octet from the top byte: 0xC0A80105 gives 192.168.1.5. The longest result is 15
// characters, so 16 bytes hold any address.
void dotted(uint32_t a, char* out, size_t size) {
  std::snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

}  // namespace

extern "C" {

// ---- the lobby server ----------------------------------------------------------
// No public server is built in: the address comes from PSX_NET_LOBBY_URL,
// settings.toml's lobby_url or the launcher's own choice.
const char* ae_np_default_url(void*) { return s_lobby_url.empty() ? psx_lobby_default_url() : s_lobby_url.c_str(); }
// A null or empty url clears the player's choice, and ae_np_default_url then falls back to the
// client's default. Clearing is not saved, so the address on disk stays as it was.
void ae_np_set_lobby_url(void*, const char* url) {
  s_lobby_url = url && *url ? url : "";
  psx_lobby_set_lobby_url(s_lobby_url.c_str());
  // The address is asked for again instead of using url, so that after clearing the account
  // follows the fallback server. This needs s_lobby_url to be set already.
  lobby_account_sync(ae_np_default_url(nullptr));
  // The player's server is kept for the next start.
  if (!s_lobby_url.empty() && s_lobby_url != s_started_url) {
    s_started_url = s_lobby_url;
    ae_np_save_identity(nullptr, s_lobby_url.c_str());
  }
}
int ae_np_connect(void*) {
  // A title's netplay profile names the version its matches need.
  psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), psx_mod_netplay_version(psx_lobby_game_version()));
  // Identity, fingerprint and player limit are handed over before the connect below, from the
  // globals as they stand now, so each attempt carries the current title and disc.
  psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
  psx_lobby_set_max_slots(g_lnch_game_players);
  np_address_echo_retry();
  const int r = psx_lobby_connect(ae_np_default_url(nullptr));
  // The client's text is copied to the launcher's error on a non-zero result only; a successful
  // connect leaves an earlier error text to its owner.
  if (r != 0) ae_np_set_last_error(psx_lobby_last_error());
  return r;
}
// The launcher names the disc the player picked and the fingerprint the
// host's disc check gave it (empty for a disc that cannot be used). It does
// so every frame of its Netplay page: only a change is taken and logged.
void ae_np_session_disc_set(void*, const char* disc_path, const char* fingerprint) {
  static std::string s_path;
  const std::string path = disc_path ? disc_path : "";
  // The client keeps only a well-formed fingerprint, in lower case.
  psx_lobby_set_disc_fp(fingerprint);
  // Read back from the client because the comparison must use the form it kept. Comparing the raw
  // text would see a change on every frame for an upper-case fingerprint, and log it each time.
  const std::string fp = psx_lobby_disc_fp();
  // Both have to match: two discs without a fingerprint differ only in their path, and picking the
  // second must still be logged. With no disc on the very first call nothing has changed, so
  // nothing is logged.
  if (fp == g_session_disc_fp && path == s_path) return;
  g_session_disc_fp = fp;
  s_path = path;
  if (path.empty())
    std::fprintf(stderr, "kelvane: netplay: no disc is picked\n");
  else if (fp.empty())
    std::fprintf(stderr, "kelvane: netplay: the disc %s has no netplay fingerprint\n", path.c_str());
  else
    std::fprintf(stderr, "kelvane: netplay: disc %s, fingerprint %s\n", path.c_str(), fp.c_str());
}
int ae_np_connected(void*) { return psx_lobby_connected(); }
int ae_np_connecting(void*) { return psx_lobby_connecting(); }

// ---- names ---------------------------------------------------------------------------
void ae_np_set_player_name(void*, const char* name) {
  // A name travels on its own line of every JOIN; a line break would end it.
  const std::string clean = name && ae_np_lan_text_enterable(name) ? ae_np_lan_clean_text(name, AE_LAN_NAME_MAX) : "";
  // A null, unenterable or emptied name is shown as Player, but the test below keeps that fallback
  // out of the settings file, so the stored name survives.
  psx_lobby_set_display_name(clean.empty() ? "Player" : clean.c_str());
  // The name is kept for the next start (the System page's player name is
  // the same value); the one start-up handed over is not written again.
  if (!clean.empty() && clean != s_started_name) {
    s_started_name = clean;
    ae_np_save_identity(clean.c_str(), nullptr);
  }
}

// The result is either the client's own pointer or a literal, so the caller must not free it.
const char* ae_np_player_name(void*) {
  const char* n = psx_lobby_display_name();
  return n && *n ? n : "Player";
}

// ---- the room browser ----------------------------------------------------------------
void ae_np_request_list(void*) {
  // The LAN scan is asked for with or without a server, so LAN rooms can be listed offline.
  ae_np_lan_rescan();
  if (psx_lobby_connected()) psx_lobby_request_list(), psx_lobby_flush();
}
// Online rooms first (while connected), then the LAN rooms found.
int ae_np_list_count(void*) { return (psx_lobby_connected() ? psx_lobby_list_count() : 0) + g_lnch_lan_discovered_n; }
int ae_np_list_get(void*, int index, VantroCNetplayLobby* out) {
  // The split between the two lists is worked out on each call. An index names the same room only
  // while the online count stays the same, for instance not across a disconnect.
  const int online = psx_lobby_connected() ? psx_lobby_list_count() : 0;
  if (out && index >= 0 && index < online) {
    const PsxLobbyListEntry* l = psx_lobby_list_get(index);
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, l->lobby_id);
    copy_text(out->name, sizeof out->name, l->name[0] ? l->name : "Lobby");
    copy_text(out->game_name, sizeof out->game_name, l->game_name);
    copy_text(out->game_version, sizeof out->game_version, l->game_version);
    out->player_count = l->player_count;
    out->max_slots = l->max_slots;
    out->has_password = l->has_password;
    out->rtt_ms = l->rtt_ms;
    copy_text(out->host_country, sizeof out->host_country, l->host_country);
    out->allow_spectators = l->allow_spectators;
    out->max_spectators = l->max_spectators;
    out->spectator_count = l->spectator_count;
    return 1;
  }
  // With 3 online rooms, index 4 becomes 1, the second LAN room. A negative index stays negative
  // and is refused by the next test, which also catches a null out that skipped the online branch.
  index -= online;
  if (!out || index < 0 || index >= g_lnch_lan_discovered_n) return 0;
  const AeLanRoomEntry& e = g_lnch_lan_discovered[index];
  // The version, country and spectator fields are not set for a LAN room and stay zero from here.
  std::memset(out, 0, sizeof *out);
  // The prefix marks the id as a LAN room's, and the rest is the endpoint found for it.
  std::snprintf(out->id, sizeof out->id, "lan:%s", e.endpoint);
  std::snprintf(out->name, sizeof out->name, "LAN - %s", e.room_name[0] ? e.room_name : "Lobby");
  copy_text(out->game_name, sizeof out->game_name, e.game_name[0] ? e.game_name : "PSX");
  out->player_count = e.players;
  // The limit shown matches the one the launch record puts on a LAN session: a room announcing 8
  // seats is listed with 4.
  out->max_slots = std::min(e.max_players, 4);
  out->has_password = e.has_password;
  out->rtt_ms = e.latency_ms;
  return 1;
}
// The scope is ignored, so the list keeps holding online and LAN rooms together whatever value is
// passed.
int ae_np_list_scope_set(void*, int) { return 0; }

// ---- addresses -------------------------------------------------------------------------
int ae_np_local_ip(void*, char* text, size_t size) {
  PlatInterfaceAddr4 a[1];
  // Room for one entry is enough, since the search stops at the first usable address. On failure
  // the text is still filled, so the launcher has something to show beside the 0.
  if (local_addresses(a, 1) < 1) {
    copy_text(text, size, "Unavailable");
    return 0;
  }
  if (text && size) dotted(a[0].addr, text, size);
  return 1;
}
int ae_np_local_address_get(void*, int index, VantroCNetplayLocalAddress* out) {
  PlatInterfaceAddr4 a[32];
  // The interfaces are read anew on each call, so an index can shift when an adapter comes up or
  // goes down between calls.
  const int n = local_addresses(a, 32);
  if (!out || index < 0 || index >= n) return 0;
  dotted(a[index].addr, out->address, sizeof out->address);
  copy_text(out->adapter, sizeof out->adapter, std::string(a[index].name).substr(0, 63).c_str());
  return 1;
}

// ---- chat ---------------------------------------------------------------------------------
int ae_np_chat_send(void*, const char* text) {
  if (!text || !*text) return -1;
  // Being in no LAN room is enough to take this path, connected or not; the client's own result
  // then tells whether the line was accepted.
  if (online_mode()) return psx_lobby_send_chat(text);
  const std::string& me = ae_np_lan_local_player_id();
  char m[768];
  if (g_lnch_hosting_lan) {
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(st)) return -1;
    // Cleaned once, before both uses, so the host's log and the message to the guests carry the
    // same text. A line that cleans to nothing is refused.
    std::string clean = ae_np_lan_clean_text(text, 255);
    if (clean.empty()) return -1;
    // A local slot outside the seats is pulled to the nearest one before indexing: -1 takes seat
    // 0's name instead of reading before the array.
    const std::string& name = st.slot_names[std::clamp(st.local_slot, 0, AE_LAN_MAX_SEATS - 1)];
    // The host logs its own line before building the message. The 0 returned below therefore means
    // the line was logged, not that a guest received it.
    ae_np_lan_chat_push(me.c_str(), name.c_str(), clean.c_str(), 0);
    const size_t n = ae_np_lan_build_chat(me.c_str(), name.c_str(), clean.c_str(), m, sizeof m);
    if (n) ae_np_lan_send_to_guests(m, n);
    return 0;
  }
  // A guest sends a request to the host and adds nothing to its own log here. A guest joined
  // without the remote flag has no such channel and gets -1.
  if (g_lnch_joined_lan && g_lnch_remote_lan) {
    const size_t n = ae_np_lan_build_chatreq(me.c_str(), ae_np_lan_clean_text(text, 255).c_str(), m, sizeof m);
    return n && ae_np_lan_send_to_host(m) ? 0 : -1;
  }
  return -1;
}
// Client channel 0 belongs to the room chat; the server chat entries further down use channel 1.
int ae_np_chat_count(void*) { return online_mode() ? psx_lobby_chat_count(0) : g_lnch_lan_chat_count; }
int ae_np_chat_get(void*, int index, VantroCNetplayChatMessage* out) {
  if (online_mode()) {
    const PsxLobbyChatLine* c = psx_lobby_chat_get(0, index);
    if (!out || !c) return 0;
    chat_out(c, out);
    return 1;
  }
  const AeLanChatLine* l = ae_np_lan_chat_line(index);
  if (!out || !l) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->from, sizeof out->from, l->sender_name);
  copy_text(out->text, sizeof out->text, l->text);
  // A LAN line without a sender's name counts as a system line even when its flag is not set.
  out->system = int32_t(l->system || !l->sender_name[0]);
  out->is_self = l->sender_id[0] && ae_np_lan_local_player_id() == l->sender_id;
  // The number is derived, not stored: base 40 and index 2 give 42. For a line to keep its number,
  // the base has to grow by one for each line dropped from the front.
  out->seq = g_lnch_lan_chat_seq_base + index;
  return 1;
}
int ae_np_chat_report(void*, const char* const* ids, int count, const char* reason, const char* note) {
  return psx_lobby_report_chat(ids, count, reason, note);
}
int ae_np_set_blocks(void*, const char* accounts) { return psx_lobby_set_blocks(accounts); }
int ae_np_server_chat_send(void*, const char* text) { return psx_lobby_send_server_chat(text); }
int ae_np_server_chat_count(void*) { return psx_lobby_chat_count(1); }
// Not tied to online_mode(), so the server chat can still be read from inside a LAN room.
int ae_np_server_chat_get(void*, int index, VantroCNetplayChatMessage* out) {
  const PsxLobbyChatLine* c = psx_lobby_chat_get(1, index);
  if (!out || !c) return 0;
  chat_out(c, out);
  return 1;
}
int ae_np_online_count(void*) { return psx_lobby_online_count(); }
int ae_np_online_get(void*, int index, VantroCNetplayOnlinePlayer* out) {
  const PsxLobbyOnlinePlayer* p = psx_lobby_online_get(index);
  if (!out || !p) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->name, sizeof out->name, p->display_name);
  copy_text(out->account, sizeof out->account, p->account);
  copy_text(out->country, sizeof out->country, p->country);
  copy_text(out->lobby_name, sizeof out->lobby_name, p->lobby_name);
  // Taken from the room's id, not its name, because a room's name can be empty.
  out->in_lobby = p->lobby_id[0] != 0;
  out->hosting = p->hosting;
  out->is_self = std::strcmp(p->display_name, psx_lobby_display_name()) == 0;
  return 1;
}

// ---- spectators (online rooms only) ---------------------------------------------------
int ae_np_allow_spectators_get(void*) { return psx_lobby_allow_spectators_pref(); }
int ae_np_allow_spectators_set(void*, int on) {
  // In a LAN room the preference is left unchanged and the launcher is told so with -1.
  if (!online_mode()) return -1;
  psx_lobby_set_allow_spectators(on);
  return 0;
}
// Guards the spectator entries below: outside an online room they answer 0, or -1 for a slot,
// without looking at the join info.
static bool online_room() { return online_mode() && psx_lobby_in_lobby(); }
int ae_np_lobby_allow_spectators(void*) { return online_room() && psx_lobby_join_info()->allow_spectators ? 1 : 0; }
int ae_np_lobby_max_spectators(void*) { return online_room() ? psx_lobby_join_info()->max_spectators : 0; }
int ae_np_lobby_spectator_count(void*) { return online_room() ? psx_lobby_join_info()->spectator_count : 0; }
int ae_np_local_is_spectator(void*) { return online_room() && psx_lobby_join_info()->local_is_spectator ? 1 : 0; }
int ae_np_spectator_slot(void*, int index) {
  if (!online_room() || index < 0 || index > 3) return -1;
  const int base = psx_lobby_join_info()->spectator_slot_base;
  // Without a positive base in the join info, numbering starts at 64: index 2 gives 66, while a
  // base of 8 and index 1 give 9.
  return (base > 0 ? base : 64) + index;
}

// ---- the account ----------------------------------------------------------------------------
int ae_np_account_available(void*) { return rnet_account_available(); }
int ae_np_account_login_begin(void*) { return rnet_account_login_begin(); }
int ae_np_account_state(void*) { return rnet_account_state(); }
const char* ae_np_account_handle(void*) { return rnet_account_handle(); }
const char* ae_np_account_username(void*) { return rnet_account_username(); }
const char* ae_np_account_error(void*) { return rnet_account_error(); }
int ae_np_account_sign_out(void*) { return rnet_account_sign_out(); }
int ae_np_account_set_handle(void*, const char* handle) { return rnet_account_set_handle(handle); }

}  // extern "C"

// Records what the settings file already holds, so that the setters find the same values unchanged
// and write nothing. An unusable name or empty address leaves the client's value alone.
void ae_np_start_identity(const char* name, const char* url) {
  const std::string clean = name && ae_np_lan_text_enterable(name) ? ae_np_lan_clean_text(name, AE_LAN_NAME_MAX) : "";
  if (!clean.empty()) {
    s_started_name = clean;
    psx_lobby_set_display_name(clean.c_str());
  }
  if (url && *url) {
    s_started_url = url;
    // s_lobby_url stays empty here, so ae_np_default_url goes on asking the client, which has just
    // been given this address.
    psx_lobby_set_lobby_url(url);
  }
}
