// What the LAN room and the match settings use of their neighbours: the
// online lobby client's state (player id, room, the BIOS offer both kinds of
// room share), the host start-up's switches and path helpers (handed over
// as a table, since start-up sits above this layer), and the mod runtime's
// netplay commits. The lobby client's own interface is lobby_client.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/session/session_neighbours.h"

// What the session asks of the lobby (its table, SessionUpper, is filled with
// these by the host), beside psx_lobby_connected/in_lobby/is_host.
const PsxLobbyJoinInfo* psx_lobby_join_info();  // null outside a room
int psx_lobby_launch_pending();
const char* psx_lobby_default_url();
void psx_lobby_pump();
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials();
int psx_lobby_request_turn_credentials();  // -1 without a connection
// Moves the connected agents out: the count, or -1 (the reason is kept as
// the launch error).
int psx_lobby_ice_take_hub(PsxLobbyIceHandover* out, int cap);
RnetIceAgent* psx_lobby_ice_take_guest_agent();
const char* psx_lobby_ice_launch_error();
void psx_lobby_ice_destroy_agent(RnetIceAgent* agent);
// The oldest queued incoming signal (text up to 2,047 characters): 1 when
// one was taken.
int psx_lobby_poll_signal(int* kind, int* flag, char* text, unsigned long size);
int psx_lobby_send_signal(int kind, int flag, const char* text);  // -1 outside a room
void psx_lobby_set_last_error(const char* text);

// ---- the online lobby client -----------------------------------------------
const char* psx_lobby_player_id();
const char* psx_lobby_display_name();
void psx_lobby_set_display_name(const char* name);
int psx_lobby_connected();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
int psx_lobby_move_member(int from, int to);
int psx_lobby_seat_move_self(int seat);
int psx_lobby_seat_swap_request(int seat);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_seat_swap_incoming(char* name, size_t size, int* seat);
int psx_lobby_seat_swap_outgoing();
void psx_lobby_seat_swap_clear();
int psx_lobby_set_ready(int ready);
struct PsxLobbyMemcardOffer {
  int32_t valid;
  int32_t has_card;
  int32_t share;
};
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer);

// One seated player or spectator of the online room.
struct PsxLobbyMember {
  int32_t slot;  // 0..7 for players; spectators count from the room's spectator base
  char player_id[40];
  char display_name[64];
  int32_t ready;
  int32_t spectator;
  int32_t bios_offer_set;
  int32_t can_openbios;
  int32_t can_scph1001;
  int32_t prefer_openbios;
  uint32_t retail_crc;
  int32_t memcard_offer_set;
  int32_t has_card;
  int32_t share;
  char country[4];
  char account[40];
  char path[8];
  int32_t path_fresh;
};
int psx_lobby_member_count();
int psx_lobby_member_get(int index, PsxLobbyMember* out);  // 0 for a null out or an index out of range
const char* psx_lobby_host_player_id();
// A watcher's slot on the host's relay path, -1 when it has none.
int psx_lobby_local_wire_slot();

// ---- the online start and its hand-off record ------------------------------
void psx_lobby_clear_launch_pending();
// After a match: the waiting room's round-trip probes start afresh.
void psx_lobby_resume_waiting_room_rtt();
void psx_lobby_leave();
// The room came from automatch (no host to play again with).
int psx_lobby_room_from_automatch();
// The current match came from a hand-off record.
int psx_lobby_handoff_active();
// A hand-off record: identity, seat and room only (replay), or those and
// its launch (ingest). 0 done, -1 with the reason in `error`.
int psx_lobby_replay_room(const char* record, char* error, size_t size);
int psx_lobby_ingest_record(const char* record, char* error, size_t size);
// The operation texts a ready and a start would send (0 written, -1 when
// the buffer is missing or too small).
int psx_lobby_ready_message(int ready, char* out, size_t size);
struct PsxLobbyMatchCaps;
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* out, size_t size);
// The session BIOS the room's offers settle on: 0 with the token (and the
// retail CRC), 1 refused with the reason, -1 for a token buffer too small.
int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal, size_t refusal_size);
// The string value of a top-level key of a JSON text: 1 when there is one.
int psx_lobby_json_str(const char* json, const char* key, char* out, size_t size);

// The local player's BIOS offer, the same for online and LAN rooms
// (lobby_bios_offer.cpp).
struct PsxLobbyBiosOffer {
  int32_t valid;
  int32_t can_openbios;
  int32_t can_scph1001;
  int32_t prefer_openbios;
  uint32_t retail_crc;
};
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
PsxLobbyBiosOffer psx_lobby_bios_offer();

// ---- host start-up ----------------------------------------------------------
// The path helpers the local BIOS offer looks through; start-up installs
// them (ae_np_set_host_paths). Each takes the program's first argument.
struct AeNpHostPaths {
  // The file a configured BIOS path names (relative: beside the program).
  std::string (*resolve_bios_path)(const char* configured, const char* argv0);
  // The path in a one-line file such as "bios.cfg", "" when none.
  std::string (*read_cached_path)(const char* argv0, const char* name);
  // A retail BIOS found near the program ("" when none).
  std::string (*discover_retail_bios_near)(const char* argv0);
  // This game allows the built-in open BIOS.
  bool (*openbios_allowed)();
  // Checks a disc image as the launcher's disc check does (1 when `out`
  // was filled); null: no disc can be checked.
  int (*disc_verify)(const char* path, struct VantroCDiscVerify* out);
};
// The table start-up installed (every member null before).
const AeNpHostPaths& ae_np_host_paths();
void ae_np_set_host_paths(const AeNpHostPaths* paths, const char* argv0);
extern const char* g_lnch_argv0;

// Refreshes the local BIOS offer from `path` (the launcher's BIOS path, or
// null) and hands it to the lobby client.
void ae_np_refresh_bios_offer(const char* path);
// Appends the BIOS and memory-card lines of a LAN JOIN to `buf` (448 bytes),
// advancing *len by each piece's full length.
void ae_np_append_lan_bios_join(char* buf, size_t cap, size_t* len);
