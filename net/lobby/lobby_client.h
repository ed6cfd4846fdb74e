// The online lobby client: one WebSocket connection to a lobby server that
// carries JSON messages, the room the player is in (members, seats, ready,
// swaps, latency), the room list and the players online, both chats, and
// the match start with its hand-off record. One static record, `g_lc`, and
// free functions; everything runs on the main thread except the connect
// worker, which resolves, connects, runs the TLS handshake of a wss://
// server and sends the upgrade request, then hands its socket (and TLS
// stream) back through an ordered set of words.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/lobby/lobby_json_read.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/session/session_neighbours.h"

enum : int {
  PSX_LOBBY_LIST_MAX = 32,
  PSX_LOBBY_ONLINE_MAX = 64,
  PSX_LOBBY_MEMBERS_MAX = 12,
  PSX_LOBBY_CHAT_MAX = 64,
  PSX_LOBBY_SEND_SLOTS = 8,
  PSX_LOBBY_SEND_MAX = 8192,
  PSX_LOBBY_SIGNALS_MAX = 32,
  PSX_LOBBY_BLOCKS_MAX = 64,
  // The largest server frame payload taken; a larger one ends the connection.
  PSX_LOBBY_FRAME_MAX = 65536,
};

struct PsxLobbyListEntry {
  char lobby_id[40];
  char name[64];
  char game_name[64];
  char game_version[64];
  int player_count;
  int max_slots;
  int has_password;
  char host_country[4];
  int allow_spectators;
  int max_spectators;
  int spectator_count;
  char host_endpoint[64];
  char lan_endpoints[4][64];
  int lan_endpoint_count;
  int rtt_ms;  // measured round trip to the room, -1 unknown
};

struct PsxLobbyOnlinePlayer {
  char display_name[64];
  char country[4];
  char lobby_id[40];
  char lobby_name[64];
  int hosting;
  char tag[12];
  char account[40];
  char game_name[64];
};

struct PsxLobbyChatLine {
  uint32_t seq;
  char from_player_id[40];
  char from[64];
  char text[256];
  char mid[40];
  char from_account[40];
  int system;
};

struct PsxLobbyChatRing {
  PsxLobbyChatLine lines[PSX_LOBBY_CHAT_MAX];
  int head;  // the oldest line
  int count;
  uint32_t seq;
};

struct PsxLobbySignal {
  int kind;
  int flag;
  char from_player_id[40];
  char text[2048];
};

struct PsxLobbyClient {
  int ws_socket;
  int connected;
  int ws_open;
  int tls;  // the URL was wss://: the connection runs over TLS
  char player_id[40];
  char display_name[64];
  char host[128];
  int port;
  char peer_ip[64];
  char path[128];
  char upgrade_key[32];
  char handshake[4096];
  size_t handshake_len;
  unsigned char rx[PSX_LOBBY_FRAME_MAX + 16];
  size_t rx_len;
  // A message arriving in fragments: its kind (0 none, 1 text, 2 binary)
  // while its final frame is still to come, and the text so far.
  int message_kind;
  size_t message_len;
  char message[PSX_LOBBY_FRAME_MAX + 1];
  PsxLobbyListEntry lobbies[PSX_LOBBY_LIST_MAX];
  int lobby_count;
  PsxLobbyOnlinePlayer players[PSX_LOBBY_ONLINE_MAX];
  int player_count;
  int in_lobby, is_host;
  char host_player_id[40];
  char bind_endpoint[64];
  char game_name[64];
  char game_version[64];
  char disc_fp[65];
  char server_ip[64];  // the lobby's address a hand-off record names
  PsxLobbyJoinInfo join;
  PsxLobbyMember members[PSX_LOBBY_MEMBERS_MAX];
  int member_count;
  int local_ready, all_ready, launch_pending;
  int ready_wanted;  // the player's own ready choice, which auto-ready resends
  int swap_incoming;
  char asker_player_id[40];
  char asker_name[64];
  int asker_from_slot;
  int swap_outgoing;  // 0 none, 1 pending, 2 accepted, -1 declined
  PsxLobbyChatRing room_chat, server_chat;
  char blocks[PSX_LOBBY_BLOCKS_MAX][40];
  int block_count;
  char send_queue[PSX_LOBBY_SEND_SLOTS][PSX_LOBBY_SEND_MAX];
  int send_count;
  PsxLobbySignal signals[PSX_LOBBY_SIGNALS_MAX];
  int signal_head, signal_count;
  int signal_accept;  // received signals are queued only while this is on
  PsxLobbyTurnCredentials turn;
  int turn_requested;
  int latency[12];
  char relay_endpoint[64];
  char transport[16];
  int from_automatch;
};

extern PsxLobbyClient g_lc;

// ---- connection ----------------------------------------------------------
// The server URL's parts: "ws://" or "wss://" or none, host (IPv6 in
// brackets), optional port (8765), optional path ("/"). 0, or -1 for text
// that names no host.
struct PsxLobbyUrl {
  int tls;
  char host[128];
  int port;
  char path[128];
};
int psx_lobby_parse_url(const char* url, PsxLobbyUrl* out);
// 0: attempt started, or already connected or connecting; -1 no server is
// set or the URL is refused (the reason in the last error); -3 no thread.
int psx_lobby_connect(const char* url);
int psx_lobby_connecting();
void psx_lobby_disconnect();
void psx_lobby_set_lobby_url(const char* url);  // the settings' or the launcher's choice
// A certificate authority file trusted for wss:// beside the system's (for
// a lobby with its own authority); PSX_NET_LOBBY_CA_FILE wins over it.
void psx_lobby_set_ca_file(const char* path);
const char* psx_lobby_last_error();
// Counts attempts that failed after psx_lobby_connect started them (the
// worker's connect, the TLS handshake, the upgrade): a change means the
// last error holds a new reason for the player.
int psx_lobby_failure_count();
void psx_lobby_set_game_identity(const char* game_name, const char* version);
const char* psx_lobby_game_version();
void psx_lobby_set_disc_fp(const char* fp);
const char* psx_lobby_disc_fp();
// Queues one message (at most 8191 bytes); 0, or -1 when the queue is full
// (logged) or the text too long.
int psx_lobby_queue_send(const char* text);
// Writes the queue out when the upgrade is done.
void psx_lobby_flush();
// The session token goes only where nobody on the way can read it.
int psx_lobby_token_allowed();

// ---- messages (lobby_client_room.cpp) ---------------------------------------
// Handles one server message (the connection's frames and hand-off records).
void psx_lobby_handle_server_json(const char* json, size_t len);
// JSON string escaping for the client's messages: appends the escaped text
// of `s` to out (NUL kept, cut at a character boundary); the new length.
size_t psx_lobby_json_escape(char* out, size_t cap, size_t len, const char* s);
void psx_lobby_reset_room();
void psx_lobby_send_hello();
int psx_lobby_request_list();

// ---- room operations --------------------------------------------------------
void psx_lobby_set_max_slots(int n);
int psx_lobby_set_allow_spectators(int flag);
int psx_lobby_allow_spectators_pref();
int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
int psx_lobby_kick(int slot);
int psx_lobby_seat_valid(int slot);
int psx_lobby_member_latency_ms(int slot);
int psx_lobby_local_ready();
int psx_lobby_all_ready();
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer();
// The player's own ready choice in the room (1 until they un-ready).
int psx_lobby_ready_wanted();

// ---- list, players, chat ----------------------------------------------------
int psx_lobby_list_count();
const PsxLobbyListEntry* psx_lobby_list_get(int i);
int psx_lobby_online_count();
const PsxLobbyOnlinePlayer* psx_lobby_online_get(int i);
int psx_lobby_send_chat(const char* text);
int psx_lobby_send_server_chat(const char* text);
int psx_lobby_chat_count(int server);
const PsxLobbyChatLine* psx_lobby_chat_get(int server, int i);  // oldest first
int psx_lobby_set_blocks(const char* accounts);                 // comma or newline separated
int psx_lobby_is_blocked(const char* account);
int psx_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note);
// Asks the list probes to start afresh for every room with the next list.
void psx_lobby_list_restart_probes();

// Tests: the whole record back to its start-up state, the connection closed.
void psx_lobby_reset_for_tests();
// Bytes from the server taken as the receive path takes them, for callers
// without a socket (tests, the fuzz target): framed, reassembled and handled.
// 1 while the connection stays open, 0 once it ended (refused or closed).
int psx_lobby_take_server_bytes(const void* bytes, size_t n);
