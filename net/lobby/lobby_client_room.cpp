// The lobby's messages: what each server message does to the room, the
// list, the chats and the start; the client's operations; the hand-off
// record that starts a second instance straight into a match.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_automatch.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_steps.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/session/netplay_tables.h"
#include "net/transport/rnet_account.h"
#include "net/transport/rnet_chat.h"
#include "net/transport/rnet_ice.h"
#include "platform/plat_text.h"

namespace {

// Host-side choices for the next room. They are kept outside g_lc, so on_room_gone() leaves them
// as they are, and g_lobby_max_slots also stands in when a "created" message carries no max_slots.
int g_lobby_max_slots = 2;
int g_allow_spectators_pref = 0;
// Set by psx_lobby_ingest_record() once a replayed launch is pending. Leaving the room does not
// clear it.
int g_handoff_active = 0;

// Cuts to size - 1 bytes and turns null into an empty text. The source must not overlap dst,
// because snprintf formats straight into it.
void copy(char* dst, size_t size, const char* s) { std::snprintf(dst, size, "%s", s ? s : ""); }

// The number of bytes psx_lobby_json_escape() writes for `s` when nothing is cut: two for an
// escaped character, none for other control bytes, one for the rest. The text a, quote, newline
// gives 1 + 2 + 2 = 5. The two functions must agree byte for byte, since Msg::str() takes a
// difference as an overflow.
size_t escaped_length(const char* s) {
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
    n += (*p == '"' || *p == '\\' || *p == '\n' || *p == '\r' || *p == '\t') ? 2 : *p < 32 ? 0 : 1;
  return n;
}

// A message under construction: `add_*` append `,"key":value`.
struct Msg {
  // Borrowed from the caller, who reads the finished text from it; `cap` counts the closing NUL.
  char* buf;
  size_t cap, len = 0;
  // Sticky: once a piece did not fit, later pieces may still be appended, but end() refuses the
  // whole message, so a text with a hole in it is not sent.
  bool overflow = false;
  Msg(char* b, size_t c, const char* op) : buf(b), cap(c) {
    buf[0] = 0;
    raw("{\"op\":\"");
    raw(op);
    raw("\"");
  }
  // Appends all of `s` or nothing, and keeps the buffer terminated. Nothing is escaped here, so it
  // is for keys, punctuation and ready-made JSON; outside text goes through str().
  void raw(const char* s) {
    const size_t n = std::strlen(s);
    if (len + n + 1 > cap) {
      overflow = true;
      return;
    }
    std::memcpy(buf + len, s, n + 1);
    len += n;
  }
  void key(const char* k) {
    raw(",\"");
    raw(k);
    raw("\":");
  }
  void str(const char* k, const char* v) {
    key(k);
    raw("\"");
    // The closing quote and the NUL still have to fit after the opening quote.
    if (len + 2 >= cap) overflow = true;
    const size_t before = len;
    // The escape gets cap - 1, which holds back one byte for the closing quote.
    len = psx_lobby_json_escape(buf, cap - 1, len, v ? v : "");
    // Escaping stops short when the buffer is full: that is an overflow.
    if (len - before != escaped_length(v ? v : "")) overflow = true;
    raw("\"");
  }
  void num(const char* k, long v) {
    char t[24];
    std::snprintf(t, sizeof t, "%ld", v);
    key(k);
    raw(t);
  }
  void boolean(const char* k, bool v) {
    key(k);
    raw(v ? "true" : "false");
  }
  // Closes the object, so it is called once, as the last step. Null means some part did not fit.
  const char* end() {
    raw("}");
    return overflow ? nullptr : buf;
  }
};

// Finishes, queues and tries to write a message. -1 means it did not fit its buffer or the queue
// refused it; 0 means queued, not delivered, as the flush writes only after the upgrade.
int send_msg(Msg& m) {
  const char* t = m.end();
  if (!t) return -1;
  const int r = psx_lobby_queue_send(t);
  psx_lobby_flush();
  return r;
}

// Both halves are needed: a room replayed from a hand-off record sets in_lobby without any
// connection, and a connection exists before any room is entered.
bool in_room_connected() { return psx_lobby_connected() && g_lc.in_lobby; }

// `seq` runs on, so line numbers do not repeat from one room to the next; psx_lobby_reset_room()
// is what starts them again at zero.
void chat_clear(PsxLobbyChatRing& r) { r.head = r.count = 0; }

// Adds one server message to a ring. The block check comes before a sequence number is taken, so a
// blocked line leaves no gap, and a line without an account cannot be matched against the blocks.
void chat_push(PsxLobbyChatRing& r, LjSpan m, bool system) {
  PsxLobbyChatLine line{};
  lj_get_str(m, "from_account", line.from_account, sizeof line.from_account);
  if (line.from_account[0] && psx_lobby_is_blocked(line.from_account)) return;
  lj_get_str(m, "text", line.text, sizeof line.text);
  lj_get_str(m, "from_player_id", line.from_player_id, sizeof line.from_player_id);
  lj_get_str(m, "from", line.from, sizeof line.from);
  lj_get_str(m, "mid", line.mid, sizeof line.mid);
  line.system = system ? 1 : 0;
  // Lines flagged as system messages keep their text as sent; players' lines pass the chat filter
  // before they are stored.
  if (!line.system) rnet_chat_filter_apply(line.text, sizeof line.text);
  line.seq = ++r.seq;
  // In a full ring the new line replaces the oldest one and the head moves on: with head 0 and 64
  // lines, it lands in lines[0] and lines[1] becomes the oldest. Before that, head stays 0 and
  // lines are added at the end.
  if (r.count == PSX_LOBBY_CHAT_MAX) {
    r.lines[r.head] = line;
    r.head = (r.head + 1) % PSX_LOBBY_CHAT_MAX;
  } else {
    r.lines[(r.head + r.count++) % PSX_LOBBY_CHAT_MAX] = line;
  }
}

// Spectator seats are numbered from this base; 64 holds until the server has named a positive one.
int spectator_base() { return g_lc.join.spectator_slot_base > 0 ? g_lc.join.spectator_slot_base : 64; }

// Maps a seat number to its place in g_lc.latency, and so also decides which seats are valid.
// Players 0 to 7 map to themselves and the four spectator seats follow: with base 64, seat 66
// gives 8 + 66 - 64 = 10, while seat 68 gives -1.
int latency_index(int slot) {
  if (slot >= 0 && slot < 8) return slot;
  const int b = spectator_base();
  return slot >= b && slot < b + 4 ? 8 + slot - b : -1;
}

// Fills one member from its JSON object. When that member is the local player it also updates
// local_ready, local_slot and the spectator flag in g_lc, so g_lc.player_id has to be known before
// any member list is parsed.
void parse_member(LjSpan o, int position, bool spectator, PsxLobbyMember* m) {
  *m = PsxLobbyMember{};
  // A seat without a number takes its position in the list being built, counted across players and
  // spectators.
  m->slot = lj_get_int(o, "slot", position);
  lj_get_str(o, "player_id", m->player_id, sizeof m->player_id);
  lj_get_str(o, "path", m->path, sizeof m->path);
  m->path_fresh = lj_get_bool(o, "path_fresh", false);
  lj_get_str(o, "display_name", m->display_name, sizeof m->display_name);
  m->ready = lj_get_bool(o, "ready", false);
  m->spectator = spectator;
  const LjSpan bios = lj_get(o, "bios_offer");
  if (lj_is_object(bios)) {
    // Keeps "made no offer" apart from an offer whose flags are all false;
    // psx_lobby_settle_session_bios() hands this on with each member.
    m->bios_offer_set = 1;
    char crc[16];
    lj_get_str(bios, "retail_crc", crc, sizeof crc);
    m->retail_crc = netplay_bios_parse_crc(crc);
    // An offer that does not mention openbios counts as able to run it, whereas the retail BIOS
    // has to be claimed outright.
    m->can_openbios = lj_get_bool(bios, "can_openbios", true);
    m->can_scph1001 = lj_get_bool(bios, "can_scph1001", false);
    char prefer[16];
    lj_get_str(bios, "prefer", prefer, sizeof prefer);
    m->prefer_openbios = std::strcmp(prefer, "openbios") == 0;
  }
  lj_get_str(o, "country", m->country, sizeof m->country);
  lj_get_str(o, "account", m->account, sizeof m->account);
  const LjSpan card = lj_get(o, "memcard_offer");
  if (lj_is_object(card)) {
    m->memcard_offer_set = 1;
    m->has_card = lj_get_bool(card, "has_card", false);
    m->share = lj_get_bool(card, "share", false);
  }
  if (g_lc.player_id[0] && std::strcmp(g_lc.player_id, m->player_id) == 0) {
    g_lc.local_ready = m->ready;
    g_lc.join.local_is_spectator = spectator;
    g_lc.join.local_slot = m->slot;
  }
}

// Rebuilds the member list from a room message instead of merging into it, so anyone the message
// does not name is gone afterwards. The local player's ready and spectator flags start cleared and
// come back only if parse_member() finds the player; the spectator settings keep their old values
// where the message is silent.
void parse_seat_keys(LjSpan m) {
  PsxLobbyJoinInfo& j = g_lc.join;
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  j.local_is_spectator = 0;
  j.allow_spectators = lj_get_bool(m, "allow_spectators", j.allow_spectators != 0);
  j.max_spectators = lj_get_int(m, "max_spectators", j.max_spectators);
  j.spectator_count = lj_get_int(m, "spectator_count", j.spectator_count);
  j.spectator_relay_base = lj_get_int(m, "spectator_relay_base", j.spectator_relay_base);
  j.host_spectates = lj_get_bool(m, "host_spectates", false);
  // An absent key keeps the base in force, so 32 stays 32, while a zero or negative value from the
  // server falls back to 64. The base ends up positive, as the seat arithmetic expects.
  j.spectator_slot_base = lj_get_int(m, "spectator_slot_base", spectator_base());
  if (j.spectator_slot_base <= 0) j.spectator_slot_base = 64;
  int n = 0;
  // Players come first, so they have first claim on the 12 places both lists share. The second
  // letter of the key, 'p' against 'l', tells spectators from slots.
  for (const char* key : {"slots", "spectators"}) {
    const LjSpan arr = lj_get(m, key);
    size_t pos = 0;
    LjSpan e;
    while (n < PSX_LOBBY_MEMBERS_MAX && lj_array_next(arr, &pos, &e))
      if (lj_is_object(e)) parse_member(e, n, key[1] == 'p', &g_lc.members[n]), ++n;
  }
  g_lc.member_count = n;
}

// Takes the match settings out of a message. A message without them, or with an object of 4096
// bytes or more, leaves the current ones in force.
void read_caps(LjSpan m) {
  const LjSpan c = lj_get(m, "match_caps");
  if (!lj_is_object(c)) return;
  char text[4096];
  if (c.n >= sizeof text) return;
  // A span has no terminator of its own and the parser takes a plain string, hence the copy.
  std::memcpy(text, c.p, c.n);
  text[c.n] = 0;
  // Parsing starts from a cleared record, not from the settings in force, so a key left out of
  // this message does not inherit its earlier value.
  PsxLobbyMatchCaps caps = psx_lobby_caps_cleared();
  psx_lobby_caps_parse_object(text, &caps);
  psx_lobby_set_local_match_caps(&caps);
}

bool private4(const char* h) {
  unsigned a, b, c, d;
  if (std::sscanf(h, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
  return a == 10 || (a == 172 && b >= 16 && b < 32) || (a == 192 && b == 168);
}
bool loopback_name(const char* h) {
  return std::strncmp(h, "127.", 4) == 0 || std::strcmp(h, "::1") == 0 || plat_text_icase_compare(h, "localhost") == 0;
}
// The last colon is the one before the port, so "[::1]:7777" gives 7777. 0 stands for no usable
// port, and the callers test for that.
int endpoint_port(const char* ep) {
  const char* c = std::strrchr(ep, ':');
  return c ? std::atoi(c + 1) : 0;
}

// A relay endpoint the server names by an address only it can use (its own
// loopback, or a public name behind the same router) is rewritten to the
// address this client reached the server at.
void rewrite_relay_endpoint() {
  char* ep = g_lc.relay_endpoint;
  const char* colon = std::strrchr(ep, ':');
  if (!colon) return;
  char host[64];
  std::snprintf(host, sizeof host, "%.*s", int(colon - ep), ep);
  // An instance started from a hand-off record may have no socket and so no peer address; the
  // server address named by the record therefore goes first.
  const char* server = g_lc.server_ip[0] ? g_lc.server_ip : g_lc.peer_ip;
  const char* to = nullptr;
  if (private4(host)) return;
  if (server[0] && (private4(server) || loopback_name(server))) to = server;
  else if (loopback_name(host) && g_lc.host[0] && !loopback_name(g_lc.host)) to = g_lc.host;
  if (!to || std::strcmp(to, host) == 0) return;
  // Built in a second buffer because `colon` points into the text that is about to be replaced.
  char next[64];
  const int n = std::snprintf(next, sizeof next, "%s%s", to, colon);
  // A result over 63 characters would lose part of its port, so the endpoint then stays as it was.
  if (n <= 0 || n > 63) return;
  std::fprintf(stderr, "psx_lobby: relay_endpoint %s \xe2\x86\x92 %s (WS peer/host)\n", ep, next);
  copy(ep, 64, next);
}

// Turns the server's launch into a pending match or a refusal. Endpoints, transport and settings
// are brought up to date first and stay so even if the launch is refused; only then is it checked
// that this side has the addresses its transport needs. The outcome is read from launch_pending
// and join.error.
void on_launch(LjSpan m) {
  PsxLobbyJoinInfo& j = g_lc.join;
  lj_get_str(m, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  lj_get_str(m, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  lj_get_str(m, "relay_endpoint", g_lc.relay_endpoint, sizeof g_lc.relay_endpoint);
  lj_get_str(m, "transport", g_lc.transport, sizeof g_lc.transport);
  j.transport_host = std::strcmp(g_lc.transport, "host") == 0;
  j.transport_ice = std::strcmp(g_lc.transport, "ice") == 0;
  j.player_count = lj_get_int(m, "player_count", j.player_count);
  j.max_slots = lj_get_int(m, "max_slots", j.max_slots);
  j.session_id = lj_get_int(m, "session_id", j.session_id);
  read_caps(m);
  // Copied after read_caps(), so the relay choices below are laid over the settings this very
  // message brought.
  PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
  char via[12];
  lj_get_str(m, "relay_via", via, sizeof via);
  caps.relay_via_ice = std::strcmp(via, "ice") == 0;
  if (caps.relay_via_ice) caps.valid = 1;
  // Set only when the relay runs over ICE and the transport is "host"; it selects the separate
  // acceptance check further down.
  j.ice_launch = caps.relay_via_ice ? j.transport_host : 0;
  // The server's relay counts only with a real port, and not for transport "ice", where the
  // players connect to each other.
  const bool server_relay = !j.transport_ice && g_lc.relay_endpoint[0] && endpoint_port(g_lc.relay_endpoint) != 0;
  if (server_relay) {
    rewrite_relay_endpoint();
    // Through a relay both sides send to the same address. This has to be done before
    // fill_peer_bind_from_join(), so that the peer is worked out from the final endpoints.
    copy(j.host_endpoint, sizeof j.host_endpoint, g_lc.relay_endpoint);
    copy(j.guest_endpoint, sizeof j.guest_endpoint, g_lc.relay_endpoint);
    caps.valid = 1;
    caps.force_input_relay = 1;
  } else if (caps.valid) {
    // Without the server relay, a forced relay left in the settings from before must not carry
    // over into this match.
    caps.force_input_relay = 0;
  }
  psx_lobby_set_local_match_caps(&caps);
  fill_peer_bind_from_join();
  parse_seat_keys(m);
  const char* fail = nullptr;
  if (j.ice_launch) {
    // This call both asks for and reports the acceptance of an ICE launch, which is why the
    // success path below makes its own call only for the other launches.
    if (lobby_steps_launch_accepted(1) != 0) fail = "ice_not_connected";
  } else {
    const bool relay = !j.transport_host && server_relay;
    const bool peer_port = j.peer_endpoint[0] && endpoint_port(j.peer_endpoint) != 0;
    // A player count below two is not trusted as a match size and the room size is used: 1 player
    // in a room of 4 counts as 4, so the host is then not asked for a guest endpoint.
    const int count = j.player_count < 2 ? j.max_slots : j.player_count;
    // What each transport needs: "ice_p2p" the server relay and a peer port, "ice" no endpoint at
    // all, any other relayed match a peer port. A direct match needs the host's endpoint, then a
    // peer port on a guest, or the guest's endpoint on the host when two play.
    if (std::strcmp(g_lc.transport, "ice_p2p") == 0) {
      if (!relay) {
        std::fprintf(stderr, "psx_lobby: launch transport=ice_p2p refused - online rooms need the server relay\n");
        fail = "sfu_required";
      } else if (!peer_port) {
        fail = "missing_endpoints";
      }
    } else if (std::strcmp(g_lc.transport, "ice") == 0) {
      std::fprintf(stderr, "psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)\n");
    } else if (relay) {
      if (!peer_port) fail = "missing_endpoints";
    } else if (!j.host_endpoint[0]) {
      fail = "missing_endpoints";
    } else if (!g_lc.is_host) {
      if (!peer_port) fail = "missing_endpoints";
    } else if (count <= 2 && !j.guest_endpoint[0]) {
      fail = "missing_endpoints";
    }
  }
  if (fail) {
    // The code stays in join.error, where psx_lobby_ingest_record() picks it up for its own
    // message. The player remains in the room.
    copy(j.error, sizeof j.error, fail);
    g_lc.launch_pending = 0;
    std::fprintf(stderr, "psx_lobby: launch refused - %s\n", fail);
    return;
  }
  j.error[0] = 0;
  g_lc.launch_pending = 1;
  if (!j.ice_launch) lobby_steps_launch_accepted(0);
  // The match's own signals start now; the waiting room's probes rest.
  lobby_rtt_set_suspended(1);
  lobby_rtt_close_all();
  // Emptied before accepting is switched on, so the match starts with no signal left over from the
  // waiting room.
  psx_lobby_clear_signals();
  psx_lobby_set_ice_signal_accept(1);
}

// Clears what belongs to one room; the server chat, the list and the player's own identity stay.
// It can run twice for one departure, from psx_lobby_leave() and again when the server's "left"
// arrives, so each step must bear repeating.
void on_room_gone() {
  chat_clear(g_lc.room_chat);
  g_lc.swap_incoming = g_lc.swap_outgoing = 0;
  g_lc.member_count = g_lc.local_ready = g_lc.all_ready = g_lc.launch_pending = 0;
  g_lc.ready_wanted = 0;
  g_lc.in_lobby = g_lc.is_host = 0;
  g_lc.host_player_id[0] = 0;
  // This also wipes join.error, so a reason worth showing has to be read, or set, outside this
  // call.
  g_lc.join = PsxLobbyJoinInfo{};
  g_lc.transport[0] = 0;
  psx_lobby_set_local_match_caps(nullptr);
  lobby_steps_room_gone();
  lobby_automatch_on_room_gone();
  for (int& l : g_lc.latency) l = -1;
}

// Puts the record into its state for a freshly entered room. It has to run before the settings and
// members of the same message are read, as those are laid over the values set here.
void on_room_start(LjSpan m, bool host) {
  PsxLobbyJoinInfo& j = g_lc.join;
  chat_clear(g_lc.room_chat);
  for (int& l : g_lc.latency) l = -1;
  j.ice_launch = 0;
  g_lc.transport[0] = 0;
  lobby_steps_room_entered();
  g_lc.in_lobby = 1;
  g_lc.is_host = host;
  j.valid = 1;
  g_lc.all_ready = g_lc.launch_pending = 0;
  // A player in a new room is ready unless they say otherwise.
  g_lc.ready_wanted = 1;
  lj_get_str(m, "lobby_id", j.lobby_id, sizeof j.lobby_id);
  j.session_id = lj_get_int(m, "session_id", 1);
  // Only a first guess, seat 0 for a host and 1 for a guest; parse_member() corrects it as soon as
  // the member list names the local player.
  j.local_slot = lj_get_int(m, "local_slot", host ? 0 : 1);
  lj_get_str(m, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  lj_get_str(m, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  j.player_count = host ? 1 : lj_get_int(m, "player_count", 2);
  j.max_slots = lj_get_int(m, "max_slots", host ? g_lobby_max_slots : 2);
  j.error[0] = 0;
  // A host knows its own id without being told, but a host id in the message, read next, wins over
  // it.
  if (host && g_lc.player_id[0]) copy(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
  char hp[40];
  lj_get_str(m, "host_player_id", hp, sizeof hp);
  if (hp[0]) copy(g_lc.host_player_id, sizeof g_lc.host_player_id, hp);
}

// Records a server error and decides whether the join it may belong to is over. Automatch gets it
// first; an error it takes goes no further, leaving join.valid and the needed mods alone.
void on_error(LjSpan m) {
  char code[64];
  lj_get_str(m, "code", code, sizeof code);
  copy(g_lc.join.error, sizeof g_lc.join.error, code);
  if (lobby_automatch_on_error(code, m)) return;
  if (std::strcmp(code, "need_mods") == 0) {
    static char text[PSX_LOBBY_FRAME_MAX + 1];
    // The array parser takes a terminated string, so the whole message is copied out; the buffer
    // matches the largest frame and is static because 64 KB is much for a stack.
    std::snprintf(text, sizeof text, "%.*s", int(m.n), m.p);
    PsxLobbyModPkg pkgs[PSX_LOBBY_MODS_MAX];
    const int n = psx_lobby_parse_mod_array(text, "need_mods", pkgs, PSX_LOBBY_MODS_MAX);
    psx_lobby_set_need_mods(pkgs, n);
  } else {
    // Any other error drops the mod list of an earlier refusal, so it cannot be shown beside the
    // wrong reason.
    psx_lobby_set_need_mods(nullptr, 0);
  }
  static const char* const k_join_enders[] = {"bad_password", "full", "gone", "already_in_lobby", "lobby_limit",
                                              "version_mismatch", "game_mismatch", "disc_mismatch", "need_mods"};
  // Outside a room any error ends the join. Inside one only the listed codes do, so a refused room
  // operation does not invalidate the room the player is in.
  bool ends = !g_lc.in_lobby;
  for (const char* c : k_join_enders) ends = ends || std::strcmp(code, c) == 0;
  if (ends) g_lc.join.valid = 0;
  std::fprintf(stderr, "psx_lobby: server error %s\n", code);
}

// One-shot: set by psx_lobby_list_restart_probes() and used up by the next list.
int g_list_restart = 0;

// A round trip was measured to particular addresses, so the same id is not enough: the host
// endpoint and the LAN endpoints, in their order, must be equal too. A room without an id matches
// nothing.
bool same_room(const PsxLobbyListEntry& a, const PsxLobbyListEntry& b) {
  if (!a.lobby_id[0] || std::strcmp(a.lobby_id, b.lobby_id) != 0 || std::strcmp(a.host_endpoint, b.host_endpoint) != 0 ||
      a.lan_endpoint_count != b.lan_endpoint_count)
    return false;
  for (int i = 0; i < a.lan_endpoint_count; ++i)
    if (std::strcmp(a.lan_endpoints[i], b.lan_endpoints[i]) != 0) return false;
  return true;
}

// Replaces both the room list and the players online. Rooms that are skipped take up no place, so
// the limit of 32 counts only those the browser will show.
void on_list(LjSpan m) {
  // Measurements of rooms that stayed where they were carry over, unless
  // the player asked for the list afresh.
  static PsxLobbyListEntry old[PSX_LOBBY_LIST_MAX];
  const int old_n = g_lc.lobby_count;
  // The old entries are saved before the new ones are written over them, since the measured times
  // are looked up in them below.
  std::memcpy(old, g_lc.lobbies, sizeof old);
  const int restart = g_list_restart;
  g_list_restart = 0;
  g_lc.lobby_count = g_lc.player_count = 0;
  size_t pos = 0;
  LjSpan e;
  const LjSpan lobbies = lj_get(m, "lobbies");
  while (g_lc.lobby_count < PSX_LOBBY_LIST_MAX && lj_array_next(lobbies, &pos, &e)) {
    if (!lj_is_object(e)) continue;
    PsxLobbyListEntry l{};
    lj_get_str(e, "lobby_id", l.lobby_id, sizeof l.lobby_id);
    lj_get_str(e, "name", l.name, sizeof l.name);
    lj_get_str(e, "game_name", l.game_name, sizeof l.game_name);
    lj_get_str(e, "game_version", l.game_version, sizeof l.game_version);
    // A room of another release cannot be joined: the browser leaves it out.
    if (l.game_version[0] && std::strcmp(l.game_version, psx_lobby_game_version()) != 0) continue;
    l.player_count = lj_get_int(e, "player_count", 0);
    l.max_slots = lj_get_int(e, "max_slots", 2);
    l.has_password = lj_get_bool(e, "has_password", false);
    lj_get_str(e, "host_country", l.host_country, sizeof l.host_country);
    l.allow_spectators = lj_get_bool(e, "allow_spectators", false);
    l.max_spectators = lj_get_int(e, "max_spectators", 0);
    l.spectator_count = lj_get_int(e, "spectator_count", 0);
    lj_get_str(e, "host_endpoint", l.host_endpoint, sizeof l.host_endpoint);
    size_t p2 = 0;
    LjSpan s;
    const LjSpan lan = lj_get(e, "lan_endpoints");
    // An empty address is not counted, and the next one is written over it, so the first
    // lan_endpoint_count entries are all filled.
    while (l.lan_endpoint_count < 4 && lj_array_next(lan, &p2, &s))
      if (lj_str(s, l.lan_endpoints[l.lan_endpoint_count], 64) && l.lan_endpoints[l.lan_endpoint_count][0])
        ++l.lan_endpoint_count;
    if (!l.lobby_id[0]) continue;
    // -1 is "not measured yet"; it stays unless the previous list held the same room and no
    // restart was asked for.
    l.rtt_ms = -1;
    for (int k = 0; k < old_n && !restart; ++k)
      if (same_room(old[k], l)) {
        l.rtt_ms = old[k].rtt_ms;
        break;
      }
    g_lc.lobbies[g_lc.lobby_count++] = l;
  }
  // Started only when the room list is complete, so the probes see the new entries and the times
  // carried over to them.
  lobby_list_rtt_start(restart);
  pos = 0;
  const LjSpan players = lj_get(m, "players");
  while (g_lc.player_count < PSX_LOBBY_ONLINE_MAX && lj_array_next(players, &pos, &e)) {
    if (!lj_is_object(e)) continue;
    PsxLobbyOnlinePlayer& p = g_lc.players[g_lc.player_count++];
    p = PsxLobbyOnlinePlayer{};
    lj_get_str(e, "display_name", p.display_name, sizeof p.display_name);
    lj_get_str(e, "country", p.country, sizeof p.country);
    lj_get_str(e, "lobby_id", p.lobby_id, sizeof p.lobby_id);
    lj_get_str(e, "lobby_name", p.lobby_name, sizeof p.lobby_name);
    p.hosting = lj_get_bool(e, "hosting", false);
    lj_get_str(e, "tag", p.tag, sizeof p.tag);
    lj_get_str(e, "account", p.account, sizeof p.account);
    lj_get_str(e, "game_name", p.game_name, sizeof p.game_name);
  }
}

}  // namespace

// ---- writing --------------------------------------------------------------------

size_t psx_lobby_json_escape(char* out, size_t cap, size_t len, const char* s) {
  // Appends to `out` from `len` on and returns the new length. A cut is not reported as such; a
  // caller that cares compares the length with what it expected, as Msg::str() does.
  if (!out || cap == 0) return 0;
  // Keeps the write position inside the buffer, with the last byte left for the terminator.
  if (len >= cap) len = cap - 1;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p; ++p) {
    char e[3] = {0, 0, 0};
    size_t n = 1;
    switch (*p) {
      case '"': e[0] = '\\', e[1] = '"', n = 2; break;
      case '\\': e[0] = '\\', e[1] = '\\', n = 2; break;
      case '\n': e[0] = '\\', e[1] = 'n', n = 2; break;
      case '\r': e[0] = '\\', e[1] = 'r', n = 2; break;
      case '\t': e[0] = '\\', e[1] = 't', n = 2; break;
      default:
        // Control characters without a short escape are dropped, since JSON does not allow them
        // raw inside a string.
        if (*p < 32) n = 0;
        else e[0] = char(*p);
    }
    if (n == 0) continue;
    // A multi-byte character goes whole or not at all.
    size_t whole = n;
    if (*p >= 0xC0) {
      whole = *p >= 0xF0 ? 4 : *p >= 0xE0 ? 3 : 2;
      if (len + whole + 1 > cap) break;
      for (size_t k = 0; k < whole && p[k]; ++k) out[len++] = char(p[k]);
      p += whole - 1;
      continue;
    }
    // An escape pair is written whole or not at all: at length 6 of 8, a quote would need two
    // bytes and the NUL, 9 in all, so the loop ends there. Half a pair would swallow the closing
    // quote.
    if (len + n + 1 > cap) break;
    std::memcpy(out + len, e, n);
    len += n;
  }
  out[len] = 0;
  return len;
}

// ---- the server's messages ---------------------------------------------------------

void psx_lobby_handle_server_json(const char* json, size_t len) {
  // The single entry for server messages, whether they come from the connection or from a hand-off
  // record, so no branch may rely on a live socket. An op that no branch knows is ignored.
  const LjSpan m{json, len};
  if (!lj_is_whole_object(m)) {
    // Said a few times only: a broken server must not flood the log.
    static int told = 0;
    // The counter stops at 8 because the first test then fails before the increment; the eighth
    // report is the one that announces the silence.
    if (told < 8 && ++told)
      std::fprintf(stderr, "psx_lobby: a server message that is no JSON object was ignored%s\n",
                   told == 8 ? " (further ones are not reported)" : "");
    return;
  }
  char op[32];
  const LjSpan opv = lj_get(m, "op");
  // An over-long name is dropped, not cut, as a cut one could be mistaken for another op.
  if (!lj_is_string(opv) || opv.n > 33) return;
  lj_str(opv, op, sizeof op);
  if (std::strcmp(op, "welcome") == 0) {
    // The id is stored first: it is how the later member lists and the host check recognise this
    // player.
    lj_get_str(m, "player_id", g_lc.player_id, sizeof g_lc.player_id);
    lobby_automatch_on_welcome();
    psx_lobby_send_hello();
    std::fprintf(stderr, "psx_lobby: welcome as %s (game %s)\n", g_lc.display_name,
                 g_lc.game_name[0] ? g_lc.game_name : "(none)");
    psx_lobby_request_list();
    if (psx_lobby_connected()) {
      char tb[64];
      Msg t(tb, sizeof tb, "get_turn_credentials");
      // Queued without a flush of its own, as is the list request just before it; both go out with
      // the next psx_lobby_flush().
      if (const char* text = t.end()) psx_lobby_queue_send(text);
      g_lc.turn_requested = 1;
    }
  } else if (std::strcmp(op, "turn_credentials") == 0) {
    lobby_steps_on_turn_credentials(m);
  } else if (std::strcmp(op, "lobby_list") == 0) {
    on_list(m);
  } else if (std::strcmp(op, "created") == 0 || std::strcmp(op, "joined") == 0) {
    const bool host = op[0] == 'c';
    // The order matters: the room's fresh state, then the settings, the peer address, and the
    // members last. The hooks at the end therefore see a complete room.
    on_room_start(m, host);
    read_caps(m);
    fill_peer_bind_from_join();
    parse_seat_keys(m);
    // A "created" message may come without any seats. The host is then entered as the only member,
    // so that the room is not shown empty until the first update.
    if (host && g_lc.member_count == 0) {
      PsxLobbyMember& me = g_lc.members[0];
      me = PsxLobbyMember{};
      copy(me.player_id, sizeof me.player_id, g_lc.player_id);
      copy(me.display_name, sizeof me.display_name, g_lc.display_name);
      g_lc.member_count = 1;
    }
    if (host) lobby_steps_room_created();
    else lobby_automatch_on_joined();
  } else if (std::strcmp(op, "lobby_update") == 0) {
    PsxLobbyJoinInfo& j = g_lc.join;
    // An update is enough to be in the room.
    g_lc.in_lobby = 1;
    lj_get_str(m, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    lj_get_str(m, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    j.player_count = lj_get_int(m, "player_count", j.player_count);
    j.max_slots = lj_get_int(m, "max_slots", j.max_slots);
    j.session_id = lj_get_int(m, "session_id", j.session_id);
    g_lc.all_ready = lj_get_bool(m, "all_ready", false);
    char hp[40];
    lj_get_str(m, "host_player_id", hp, sizeof hp);
    if (hp[0]) copy(g_lc.host_player_id, sizeof g_lc.host_player_id, hp);
    // Worked out anew with each update, so the role follows when the server names another host.
    // While either id is unknown the role stays as it was.
    if (g_lc.host_player_id[0] && g_lc.player_id[0]) g_lc.is_host = std::strcmp(g_lc.host_player_id, g_lc.player_id) == 0;
    read_caps(m);
    fill_peer_bind_from_join();
    parse_seat_keys(m);
  } else if (std::strcmp(op, "launch") == 0) {
    on_launch(m);
  } else if (std::strcmp(op, "seat_swap_ask") == 0) {
    // One ask is held at a time; a newer one takes the place of an unanswered one.
    g_lc.swap_incoming = 1;
    lj_get_str(m, "asker_player_id", g_lc.asker_player_id, sizeof g_lc.asker_player_id);
    lj_get_str(m, "asker_name", g_lc.asker_name, sizeof g_lc.asker_name);
    g_lc.asker_from_slot = lj_get_int(m, "from_slot", -1);
  } else if (std::strcmp(op, "seat_swap_result") == 0) {
    // The answer stays readable until psx_lobby_seat_swap_clear(), a new request or the end of the
    // room.
    g_lc.swap_outgoing = lj_get_bool(m, "accept", false) ? 2 : -1;
  } else if (std::strcmp(op, "server_chat") == 0) {
    chat_push(g_lc.server_chat, m, false);
  } else if (std::strcmp(op, "chat") == 0) {
    chat_push(g_lc.room_chat, m, lj_get_bool(m, "system", false));
  } else if (std::strcmp(op, "signal") == 0) {
    lobby_steps_on_signal(m);
  } else if (lobby_automatch_handle_op(op, m)) {
  } else if (std::strcmp(op, "error") == 0) {
    on_error(m);
  } else if (std::strcmp(op, "lobby_closed") == 0 || std::strcmp(op, "left") == 0 || std::strcmp(op, "kicked") == 0) {
    on_room_gone();
  }
}

void psx_lobby_reset_room() {
  // Empties both chats and restarts their numbering. The room's own state is cleared by
  // on_room_gone(), not here.
  chat_clear(g_lc.room_chat);
  chat_clear(g_lc.server_chat);
  g_lc.room_chat.seq = g_lc.server_chat.seq = 0;
}

// ---- the client's messages -----------------------------------------------------------

void psx_lobby_send_hello() {
  char buf[2600];
  Msg m(buf, sizeof buf, "hello");
  m.str("display_name", g_lc.display_name);
  m.str("game_name", g_lc.game_name);
  // The account's session proves who the player is: it goes only over an
  // encrypted connection or to a server on this machine.
  const char* session = rnet_account_session();
  if (session && *session && psx_lobby_token_allowed()) m.str("session", session);
  send_msg(m);
}

void psx_lobby_list_restart_probes() { g_list_restart = 1; }

// Asks for a list and has its rooms measured afresh. Times are therefore carried over only for
// lists that arrive without a request from here.
int psx_lobby_request_list() {
  if (!psx_lobby_connected()) return -1;
  psx_lobby_list_restart_probes();
  char buf[512];
  Msg m(buf, sizeof buf, "list");
  const char* v = psx_lobby_game_version();
  // A release build sends its name and version; a "dev" build or one without a version sends the
  // game name alone, if it has one.
  if (v[0] && std::strcmp(v, "dev") != 0) {
    m.str("game_name", g_lc.game_name);
    m.str("game_version", v);
  } else if (g_lc.game_name[0]) {
    m.str("game_name", g_lc.game_name);
  }
  const char* t = m.end();
  return t ? psx_lobby_queue_send(t) : -1;
}

// The upper limit matches the eight player seats that latency_index() knows.
void psx_lobby_set_max_slots(int n) { g_lobby_max_slots = std::clamp(n, 2, 8); }
int psx_lobby_set_allow_spectators(int flag) { return g_allow_spectators_pref = flag ? 1 : 0; }
int psx_lobby_allow_spectators_pref() { return g_allow_spectators_pref; }

int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps) {
  if (!psx_lobby_connected()) return -1;
  const bool given = game_name && *game_name;
  if (given) copy(g_lc.game_name, sizeof g_lc.game_name, game_name);
  const char* game = g_lc.game_name[0] ? g_lc.game_name : "Game";
  // The release is copied out first: the default is the record's own text,
  // and copying a text onto itself empties it.
  char version[64];
  copy(version, sizeof version, game_version && *game_version ? game_version : psx_lobby_game_version());
  if (given) copy(g_lc.game_version, sizeof g_lc.game_version, version[0] ? version : "0.2.0");
  // Kept in the record as well as sent, because the other players will send to the port announced
  // here.
  copy(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, host_bind && *host_bind ? host_bind : "0.0.0.0:7777");
  g_lc.join.error[0] = 0;
  psx_lobby_set_need_mods(nullptr, 0);
  // Static for its size, as is `member` below, so the function must not be entered twice at once;
  // the main-thread rule sees to that.
  static char buf[PSX_LOBBY_SEND_MAX];
  Msg m(buf, sizeof buf, "create");
  m.str("name", name && *name ? name : "Lobby");
  m.str("game_name", game);
  m.str("game_version", version);
  m.str("password", password);
  m.num("max_slots", g_lobby_max_slots);
  m.boolean("allow_spectators", g_allow_spectators_pref);
  m.str("host_bind", g_lc.bind_endpoint);
  m.str("display_name", g_lc.display_name[0] ? g_lc.display_name : "Host");
  m.str("disc_fp", g_lc.disc_fp);
  if (caps && caps->valid) {
    psx_lobby_set_local_match_caps(caps);
    static char member[PSX_LOBBY_SEND_MAX];
    member[0] = 0;
    psx_lobby_caps_member_json(caps, member, sizeof member);
    // Ready-made JSON that brings its own leading comma, so it is appended raw right after the
    // last value.
    m.raw(member);
  }
  return send_msg(m);
}

int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
  if (!psx_lobby_connected() || !lobby_id) return -1;
  copy(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, guest_bind && *guest_bind ? guest_bind : "0.0.0.0:7778");
  g_lc.join.error[0] = 0;
  psx_lobby_set_need_mods(nullptr, 0);
  static char buf[PSX_LOBBY_SEND_MAX];
  Msg m(buf, sizeof buf, "join");
  m.str("lobby_id", lobby_id);
  m.str("password", password);
  m.str("guest_bind", g_lc.bind_endpoint);
  m.str("display_name", g_lc.display_name[0] ? g_lc.display_name : "Guest");
  m.str("game_name", g_lc.game_name);
  m.str("game_version", psx_lobby_game_version());
  m.str("disc_fp", g_lc.disc_fp);
  return send_msg(m);
}

// Leaves at once, without waiting for the server's "left". The message has to go first, because
// on_room_gone() clears the in_lobby flag it depends on.
void psx_lobby_leave() {
  if (psx_lobby_connected() && g_lc.in_lobby) {
    char buf[32];
    Msg m(buf, sizeof buf, "leave");
    send_msg(m);
  }
  on_room_gone();
}

int psx_lobby_seat_valid(int slot) { return latency_index(slot) >= 0; }

static int host_op_ok() { return in_room_connected() && g_lc.is_host; }

int psx_lobby_kick(int slot) {
  if (!host_op_ok() || !psx_lobby_seat_valid(slot)) return -1;
  char buf[64];
  Msg m(buf, sizeof buf, "kick");
  m.num("slot", slot);
  return send_msg(m);
}
int psx_lobby_move_member(int from, int to) {
  if (!host_op_ok() || !psx_lobby_seat_valid(from) || !psx_lobby_seat_valid(to) || from == to) return -1;
  char buf[64];
  Msg m(buf, sizeof buf, "move");
  m.num("from_slot", from);
  m.num("to_slot", to);
  return send_msg(m);
}
int psx_lobby_seat_move_self(int to) {
  if (!in_room_connected() || !psx_lobby_seat_valid(to)) return -1;
  char buf[64];
  Msg m(buf, sizeof buf, "seat_move");
  m.num("to_slot", to);
  return send_msg(m);
}
int psx_lobby_seat_swap_request(int target) {
  // A request still waiting for its answer blocks a second one, as there is a single outcome field
  // for both.
  if (!in_room_connected() || !psx_lobby_seat_valid(target) || g_lc.swap_outgoing == 1) return -1;
  char buf[64];
  Msg m(buf, sizeof buf, "seat_swap_request");
  m.num("target_slot", target);
  g_lc.swap_outgoing = 1;
  return send_msg(m);
}
// Only looks: the ask stays until psx_lobby_seat_swap_respond() takes it. Either output may be
// null.
int psx_lobby_seat_swap_incoming(char* name, size_t size, int* seat) {
  if (!g_lc.swap_incoming) return 0;
  if (name && size) copy(name, size, g_lc.asker_name);
  if (seat) *seat = g_lc.asker_from_slot;
  return 1;
}
int psx_lobby_seat_swap_respond(int accept) {
  if (!g_lc.swap_incoming) return -1;
  // The ask counts as answered from here on, even if the connection has gone and no answer can be
  // sent.
  g_lc.swap_incoming = 0;
  if (!in_room_connected()) return -1;
  char buf[160];
  Msg m(buf, sizeof buf, "seat_swap_answer");
  m.boolean("accept", accept != 0);
  m.str("asker_player_id", g_lc.asker_player_id);
  return send_msg(m);
}
int psx_lobby_seat_swap_outgoing() { return g_lc.swap_outgoing; }
void psx_lobby_seat_swap_clear() {
  // Clears an outcome that has been shown, but leaves a request that is still waiting.
  if (g_lc.swap_outgoing != 1) g_lc.swap_outgoing = 0;
}

int psx_lobby_connected_in_room() { return in_room_connected(); }
int psx_lobby_in_lobby() { return g_lc.in_lobby; }
int psx_lobby_is_host() { return g_lc.is_host; }
const char* psx_lobby_host_player_id() { return g_lc.host_player_id; }
const PsxLobbyJoinInfo* psx_lobby_join_info() { return &g_lc.join; }
void psx_lobby_set_last_error(const char* text) { copy(g_lc.join.error, sizeof g_lc.join.error, text); }
int psx_lobby_member_count() { return g_lc.member_count; }
int psx_lobby_member_get(int i, PsxLobbyMember* out) {
  if (!out || i < 0 || i >= g_lc.member_count) return 0;
  *out = g_lc.members[i];
  return 1;
}
// -1 for an invalid seat, for the player's own seat while in a room, and for a seat not measured
// yet.
int psx_lobby_member_latency_ms(int slot) {
  const int idx = latency_index(slot);
  if (idx < 0 || (g_lc.in_lobby && slot == g_lc.join.local_slot)) return -1;
  return g_lc.latency[idx];
}
int psx_lobby_local_ready() { return g_lc.local_ready; }
// The server's flag alone is not enough: a host waiting alone is not reported as all ready.
int psx_lobby_all_ready() { return g_lc.all_ready && g_lc.in_lobby && g_lc.join.player_count > 1; }
// The spectator's seat counted from the relay base instead of the seat base: with relay base 4 and
// seat base 64, seat 66 gives 4 + 2 = 6. -1 for a player, or when the server named no relay base.
int psx_lobby_local_wire_slot() {
  const PsxLobbyJoinInfo& j = g_lc.join;
  const int b = spectator_base();
  if (!j.local_is_spectator || j.spectator_relay_base <= 0 || j.local_slot < b || j.local_slot >= b + 4) return -1;
  return j.spectator_relay_base + (j.local_slot - b);
}

// ---- ready, offers, start -----------------------------------------------------------------

static PsxLobbyMemcardOffer s_memcard_offer;
// Null withdraws the offer. It belongs to the player, not the room, so it survives leaving and
// goes out with the next ready message.
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer) { s_memcard_offer = offer ? *offer : PsxLobbyMemcardOffer{}; }
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer() { return &s_memcard_offer; }
int psx_lobby_ready_wanted() { return g_lc.ready_wanted; }

// Builds the message without sending it or changing the ready state; the BIOS and memory card
// offers ride along only when they are valid.
int psx_lobby_ready_message(int ready, char* out, size_t size) {
  if (!out || size == 0) return -1;
  Msg m(out, size, "set_ready");
  m.boolean("ready", ready != 0);
  const PsxLobbyBiosOffer b = psx_lobby_bios_offer();
  if (b.valid) {
    char crc[12] = "";
    // Eight hex digits with leading zeros, so 0x1234 is sent as "00001234". It stays empty when
    // the retail BIOS cannot be used or its checksum is 0.
    if (b.can_scph1001 && b.retail_crc) std::snprintf(crc, sizeof crc, "%08x", b.retail_crc);
    char obj[200];
    std::snprintf(obj, sizeof obj,
                  ",\"bios_offer\":{\"v\":1,\"prefer\":\"%s\",\"can_openbios\":%s,\"can_scph1001\":%s,\"retail_crc\":\"%s\"}",
                  b.prefer_openbios ? "openbios" : "scph1001", b.can_openbios ? "true" : "false",
                  b.can_scph1001 ? "true" : "false", crc);
    m.raw(obj);
  }
  if (s_memcard_offer.valid) {
    char obj[96];
    std::snprintf(obj, sizeof obj, ",\"memcard_offer\":{\"v\":1,\"has_card\":%s,\"share\":%s}",
                  s_memcard_offer.has_card ? "true" : "false", s_memcard_offer.share ? "true" : "false");
    m.raw(obj);
  }
  return m.end() ? 0 : -1;
}

int psx_lobby_set_ready(int ready) {
  if (!in_room_connected()) return -1;
  char buf[512];
  if (psx_lobby_ready_message(ready, buf, sizeof buf) != 0) return -1;
  // Records the wish once the message is known to fit. local_ready is not touched; it follows the
  // next member list from the server.
  g_lc.ready_wanted = ready ? 1 : 0;
  const int r = psx_lobby_queue_send(buf);
  psx_lobby_flush();
  return r;
}

int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* out, size_t size) {
  if (!out || size == 0) return -1;
  Msg m(out, size, "start");
  if (caps && caps->valid) {
    static char member[PSX_LOBBY_SEND_MAX];
    member[0] = 0;
    psx_lobby_caps_member_json(caps, member, sizeof member);
    m.raw(member);
  }
  return m.end() ? 0 : -1;
}

// Settles one BIOS for the session from everybody's offers. 0 with the token written, and for a
// retail BIOS its checksum; 1 when the offers do not agree, with the reason in `refusal`; -1 when
// the token buffer is too small.
int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal, size_t refusal_size) {
  // Either token has 8 characters, so with the NUL at least 9 bytes are needed.
  if (!token || token_size <= 8) return -1;
  token[0] = 0;
  if (crc) *crc = 0;
  if (refusal && refusal_size) refusal[0] = 0;
  // One place more than the member list can hold, for the local offer added after the loop.
  NetplayBiosOffer offers[PSX_LOBBY_MEMBERS_MAX + 1] = {};
  int n = 0;
  const PsxLobbyBiosOffer local = psx_lobby_bios_offer();
  auto from_member = [](const PsxLobbyMember& m, bool host) {
    return NetplayBiosOffer{uint32_t(m.bios_offer_set), uint32_t(m.can_openbios), uint32_t(m.can_scph1001),
                            uint32_t(m.prefer_openbios), m.retail_crc, uint32_t(host)};
  };
  for (int i = 0; i < g_lc.member_count && n < PSX_LOBBY_MEMBERS_MAX; ++i) {
    const PsxLobbyMember& m = g_lc.members[i];
    // The player's own offer is added below from its current state; counting the server's copy too
    // would enter the same player twice.
    if (local.valid && g_lc.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) == 0) continue;
    if (!m.player_id[0] && !m.display_name[0]) continue;
    // Without a local offer the host is found by id; with one, the host mark comes from is_host on
    // the local entry instead.
    const bool host = !local.valid && m.player_id[0] && g_lc.host_player_id[0] &&
                      std::strcmp(m.player_id, g_lc.host_player_id) == 0;
    offers[n++] = from_member(m, host);
  }
  if (local.valid)
    offers[n++] = NetplayBiosOffer{1, uint32_t(local.can_openbios), uint32_t(local.can_scph1001),
                                   uint32_t(local.prefer_openbios), local.retail_crc, uint32_t(g_lc.is_host)};
  NetplayBiosResult r = {};
  netplay_bios_settle(&r, offers, n);
  if (r.kind == NETPLAY_BIOS_REFUSED) {
    if (refusal && refusal_size) netplay_bios_describe_refusal(&r, offers, n, refusal, refusal_size);
    return 1;
  }
  copy(token, token_size, r.kind == NETPLAY_BIOS_RETAIL ? "scph1001" : "openbios");
  if (crc && r.kind == NETPLAY_BIOS_RETAIL) *crc = r.retail_crc;
  return 0;
}

// Host only. Settings without a BIOS get one settled here, before anything is sent, so a
// disagreement stops the start with its reason in join.error. Without valid settings a bare start
// message goes out.
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps) {
  if (!host_op_ok()) return -1;
  PsxLobbyMatchCaps copy_caps{};
  if (caps && caps->valid) {
    copy_caps = *caps;
    // A BIOS the caller has already chosen is kept, along with its checksum.
    if (!copy_caps.session_bios[0]) {
      char refusal[192];
      uint32_t crc = 0;
      const int r = psx_lobby_settle_session_bios(copy_caps.session_bios, sizeof copy_caps.session_bios, &crc,
                                                  refusal, sizeof refusal);
      if (r != 0) {
        psx_lobby_set_last_error(r == 1 ? refusal : "the session BIOS could not be settled");
        return -1;
      }
      copy_caps.session_bios_crc = crc;
    }
    psx_lobby_set_local_match_caps(&copy_caps);
  }
  static char buf[6144];
  if (psx_lobby_start_message(caps && caps->valid ? &copy_caps : nullptr, buf, sizeof buf) != 0) return -1;
  const int r = psx_lobby_queue_send(buf);
  psx_lobby_flush();
  return r;
}

// Only sends: the settings in force here change when a server message brings them back through
// read_caps(). Unlike create and start, this gives up when the settings cannot be written, as they
// are the whole message.
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps) {
  if (!host_op_ok() || !caps) return -1;
  static char buf[PSX_LOBBY_SEND_MAX];
  Msg m(buf, sizeof buf, "set_match_caps");
  static char member[PSX_LOBBY_SEND_MAX];
  member[0] = 0;
  if (!psx_lobby_caps_member_json(caps, member, sizeof member)) return -1;
  m.raw(member);
  return send_msg(m);
}

int psx_lobby_launch_pending() { return g_lc.launch_pending; }
int psx_lobby_room_from_automatch() { return psx_lobby_automatch_room(); }
int psx_lobby_handoff_active() { return g_handoff_active; }

// ---- list, players, chat ------------------------------------------------------------------

int psx_lobby_list_count() { return g_lc.lobby_count; }
// Points into the live record, which on_list() refills in place, so the pointer must not be kept
// across a server message. The same goes for the players below.
const PsxLobbyListEntry* psx_lobby_list_get(int i) { return i >= 0 && i < g_lc.lobby_count ? &g_lc.lobbies[i] : nullptr; }
int psx_lobby_online_count() { return g_lc.player_count; }
const PsxLobbyOnlinePlayer* psx_lobby_online_get(int i) {
  return i >= 0 && i < g_lc.player_count ? &g_lc.players[i] : nullptr;
}

int psx_lobby_send_chat(const char* text) {
  if (!in_room_connected() || !text || !*text) return -1;
  char clean[256];
  copy(clean, sizeof clean, text);
  // Large enough for the worst case: 255 characters that all need escaping make 510 bytes, and
  // with the rest of the message and the NUL 534. Nothing is added to the chat here; the ring is
  // filled from server messages.
  char buf[640];
  Msg m(buf, sizeof buf, "chat");
  m.str("text", clean);
  return send_msg(m);
}
int psx_lobby_send_server_chat(const char* text) {
  if (!psx_lobby_connected() || !text || !*text) return -1;
  char clean[256];
  copy(clean, sizeof clean, text);
  // The game name comes on top here: at most 126 bytes escaped, which with 510 of text and the
  // framing makes 682.
  char buf[800];
  Msg m(buf, sizeof buf, "server_chat");
  m.str("game_name", g_lc.game_name);
  m.str("text", clean);
  return send_msg(m);
}
int psx_lobby_chat_count(int server) { return (server ? g_lc.server_chat : g_lc.room_chat).count; }
const PsxLobbyChatLine* psx_lobby_chat_get(int server, int i) {
  const PsxLobbyChatRing& r = server ? g_lc.server_chat : g_lc.room_chat;
  return i >= 0 && i < r.count ? &r.lines[(r.head + i) % PSX_LOBBY_CHAT_MAX] : nullptr;
}

// Replaces the whole block list, both for chat_push() here and on the server. "a1,,b2" gives two
// entries, as empty names are skipped; names beyond the 64th are ignored.
int psx_lobby_set_blocks(const char* accounts) {
  g_lc.block_count = 0;
  static char buf[PSX_LOBBY_SEND_MAX];
  Msg m(buf, sizeof buf, "set_blocks");
  m.key("accounts");
  m.raw("[");
  const char* p = accounts ? accounts : "";
  while (*p && g_lc.block_count < PSX_LOBBY_BLOCKS_MAX) {
    const size_t n = std::strcspn(p, ",\n");
    char name[40];
    std::snprintf(name, sizeof name, "%.*s", int(std::min<size_t>(n, 39)), p);
    // Steps over the separator too, except at the end of the text, where that would pass the NUL.
    p += n + (p[n] ? 1 : 0);
    if (!name[0]) continue;
    char esc[100];
    psx_lobby_json_escape(esc, sizeof esc, 0, name);
    // Stops while there is still room for the quotes, the comma and the closing brackets, so a
    // long list is shortened instead of failing as a whole. This name is then not blocked locally
    // either, which keeps both lists the same.
    if (m.len + std::strlen(esc) + 8 >= PSX_LOBBY_SEND_MAX - 8) break;
    if (g_lc.block_count) m.raw(",");
    m.raw("\"");
    m.raw(esc);
    m.raw("\"");
    copy(g_lc.blocks[g_lc.block_count++], 40, name);
  }
  m.raw("]");
  // Offline this is still a success, since the local list is already in force.
  if (!psx_lobby_connected()) return 0;
  return send_msg(m);
}
int psx_lobby_is_blocked(const char* account) {
  for (int i = 0; account && *account && i < g_lc.block_count; ++i)
    if (plat_text_icase_compare(g_lc.blocks[i], account) == 0) return 1;
  return 0;
}
int psx_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note) {
  if (!psx_lobby_connected()) return -1;
  char buf[2048];
  // Points into g_lc instead of copying, so it serves only for the call below. The room id is
  // given only while the player is in a room.
  const RnetChatReportContext ctx{g_lc.game_name, psx_lobby_game_version(), "psx", g_lc.host,
                                  g_lc.in_lobby ? g_lc.join.lobby_id : "", g_lc.in_lobby ? "lobby" : "server"};
  const size_t n = rnet_chat_report_build(buf, sizeof buf, mids, count, reason, note, &ctx);
  if (n == 0) return -1;
  const int r = psx_lobby_queue_send(buf);
  psx_lobby_flush();
  return r;
}

// ---- the hand-off record --------------------------------------------------------------------

int psx_lobby_replay_room(const char* record, char* error, size_t size) {
  // Writes the reason if the caller gave a buffer and yields the -1 to return.
  auto fail = [&](const char* why) {
    if (error && size) copy(error, size, why);
    return -1;
  };
  const LjSpan r = lj_span(record);
  char id[40];
  lj_get_str(r, "handoff_player_id", id, sizeof id);
  if (!lj_is_object(r) || !id[0]) return fail("the launch record names no player");
  // Must be in place before the messages are replayed: the local seat and the host role are found
  // by comparing ids with it.
  copy(g_lc.player_id, sizeof g_lc.player_id, id);
  char url[256];
  lj_get_str(r, "handoff_lobby_url", url, sizeof url);
  PsxLobbyUrl u;
  // Optional: a missing or refused URL leaves the server as it was. No connection is made here;
  // the host name serves to rewrite a loopback relay address.
  if (url[0] && psx_lobby_parse_url(url, &u) == 0) {
    copy(g_lc.host, sizeof g_lc.host, u.host);
    g_lc.port = u.port;
    g_lc.tls = u.tls;
  }
  lj_get_str(r, "handoff_server_ip", g_lc.server_ip, sizeof g_lc.server_ip);
  // The bind the negotiating instance announced with its create or join:
  // the others send to that port, so this instance must take it over.
  char bind[64];
  lj_get_str(r, "handoff_bind", bind, sizeof bind);
  if (const int port = endpoint_port(bind); bind[0] && std::strchr(bind, ':') && port > 0 && port < 65536)
    copy(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, bind);
  else if (!g_lc.bind_endpoint[0])
    copy(g_lc.bind_endpoint, sizeof g_lc.bind_endpoint, "0.0.0.0:7778");  // what a join without a bind takes
  const LjSpan seat = lj_get(r, "handoff_seat");
  if (!lj_is_object(seat)) return fail("the launch record has no seat");
  // The recorded messages go through the same handler as live ones. The seat comes first as it
  // resets the room, then the later room state, if there is one, is laid over it.
  psx_lobby_handle_server_json(seat.p, seat.n);
  const LjSpan room = lj_get(r, "handoff_room");
  if (lj_is_object(room)) psx_lobby_handle_server_json(room.p, room.n);
  return 0;
}

// Replays the room and then the launch, in that order, because on_launch() judges the endpoints by
// the role and join details the room messages set.
int psx_lobby_ingest_record(const char* record, char* error, size_t size) {
  if (psx_lobby_replay_room(record, error, size) != 0) return -1;
  const LjSpan launch = lj_get(lj_span(record), "handoff_launch");
  if (!lj_is_object(launch)) {
    if (error && size) copy(error, size, "the launch record has no launch");
    return -1;
  }
  psx_lobby_handle_server_json(launch.p, launch.n);
  // The handler returns nothing, so launch_pending tells whether the launch was accepted. If not,
  // join.error holds the code on_launch() gave.
  if (g_lc.launch_pending) {
    g_handoff_active = 1;
    return 0;
  }
  if (error && size) {
    if (g_lc.join.error[0]) std::snprintf(error, size, "the match could not be joined: %s", g_lc.join.error);
    else copy(error, size, "the launch was refused");
  }
  return -1;
}
