// The LAN room's text protocol: one UDP datagram per message, ASCII lines
// ended by LF, the first "VRAX<version> <VERB>". Every message has its
// builder and its parser here; a parser reads at most AE_LAN_RECV_MAX bytes,
// checks every line it needs, cleans peer texts (control bytes dropped,
// names cut) and fills a record, so that a receiver applies a message only
// when it was whole. What a side does with a message is the transport's
// (and, for seats, lan_seats.h); the version a host sends is fixed here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/lobby/lan_state.h"
#include "net/lobby/lobby_match_caps.h"  // the launcher's match settings the beacon and START carry

constexpr size_t AE_LAN_RECV_MAX = 8447;
constexpr size_t AE_LAN_BEACON_RECV_MAX = 1023;
constexpr size_t AE_LAN_JOIN_CAP = 448;

// Whether a datagram is the message whose first line (with its LF) is
// `head`; PING and BROWSE match without their LF.
bool ae_np_lan_is(const char* data, size_t len, const char* head);
bool ae_np_lan_is_ping(const char* data, size_t len);
bool ae_np_lan_is_browse(const char* data, size_t len);
bool ae_np_lan_is_pong(const char* data, size_t len);

struct AeLanBeacon {
  std::string room_name, game_name, endpoint;
  int players = 0;
  int seats = 2;
  int password = 0;
  uint32_t session = 1;
  int delay = 6;
  int prediction = 10;
  int rollback = 1;
};
size_t ae_np_lan_build_beacon(const AeLanLobbyState& st, char* out, size_t cap);
bool ae_np_lan_parse_beacon(const char* data, size_t len, AeLanBeacon& out);

// JOIN version 3 with the local id, name and typed password and the BIOS
// and memory-card block.
size_t ae_np_lan_build_join(const char* id, const char* name, const char* password, char* out, size_t cap);
struct AeLanJoin {
  int version = 3;
  std::string id, name, password;
  bool bios_stored = false;  // else the seat's BIOS entry is cleared
  int prefer_openbios = 1, can_openbios = 1, can_scph1001 = 0;
  uint32_t retail_crc = 0;
  bool memcard_stored = false;  // else the seat's memory-card entry is cleared
  int has_card = 0, share = 0;
};
// `from_addr`/`from_port` (host byte order) give a version-1 joiner its id.
bool ae_np_lan_parse_join(const char* data, size_t len, uint32_t from_addr, uint16_t from_port, AeLanJoin& out);
// The seat's BIOS and memory-card entries from a JOIN.
void ae_np_lan_apply_join_tables(const AeLanJoin& j, int seat);

// "VRAX1 ERR\n<reason>\n" ("bad_password", "full").
size_t ae_np_lan_build_err(const char* reason, char* out, size_t cap);

// UPDATE versions 3, 4 and 5 of the host's room.
size_t ae_np_lan_build_update(int version, const AeLanLobbyState& st, char* out, size_t cap);
struct AeLanUpdate {
  int version = 0;
  int32_t slot_count = 2;
  int32_t host_slot = 0;
  bool started = false;
  uint32_t session_id = 1;
  bool guest_memcard = true;  // version 5
  std::string names[AE_LAN_MAX_SEATS], ids[AE_LAN_MAX_SEATS];
  AeLanSlotBios bios[AE_LAN_MAX_SEATS];
  AeLanSlotMemcard memcard[AE_LAN_MAX_SEATS];
};
// Versions 1 to 5; false (nothing to apply) for a cut or unknown message.
bool ae_np_lan_parse_update(const char* data, size_t len, AeLanUpdate& out);
// A guest takes a whole UPDATE: the remote record's seats and header, its
// own seat (by its player id), and for versions 4 and 5 the seat tables.
extern bool g_lnch_lan_guest_memcard_allowed;
void ae_np_lan_guest_apply_update(const AeLanUpdate& u);

// MODS version 6 (0 when the room carries no capabilities text).
size_t ae_np_lan_build_mods(const AeLanLobbyState& st, char* out, size_t cap);
bool ae_np_lan_parse_mods(const char* data, size_t len, uint32_t* session, std::string* caps_text);

size_t ae_np_lan_build_leave(const char* id, char* out, size_t cap);
// Version 3 gives the id, version 1 the name (empty: the lowest other seat).
bool ae_np_lan_parse_leave(const char* data, size_t len, int* version, std::string* id_or_name);
size_t ae_np_lan_build_kick(char* out, size_t cap);

struct AeLanStart {
  uint32_t session = 0;  // 0: keep the receiver's
  bool has_delay = false, has_prediction = false, has_rollback = false, has_memcard = false;
  int delay = 6, prediction = 10, rollback = 1, guest_memcard_active = 0;
  std::string bios = "openbios";
  uint32_t bios_crc = 0;
  std::string caps_text;  // version 6
};
// Version 1 carries the checksum text, version 6 the room's capabilities.
size_t ae_np_lan_build_start(int version, const AeLanStart& s, char* out, size_t cap);
// `negotiation`: this side negotiates content (else version 6 is ignored).
bool ae_np_lan_parse_start(const char* data, size_t len, bool negotiation, AeLanStart& out);

size_t ae_np_lan_build_chatreq(const char* id, const char* text, char* out, size_t cap);
bool ae_np_lan_parse_chatreq(const char* data, size_t len, std::string* id, std::string* text);
size_t ae_np_lan_build_chat(const char* id, const char* name, const char* text, char* out, size_t cap);
bool ae_np_lan_parse_chat(const char* data, size_t len, std::string* id, std::string* name, std::string* text);
size_t ae_np_lan_build_memcard(const char* id, int has_card, int share, char* out, size_t cap);
bool ae_np_lan_parse_memcard(const char* data, size_t len, std::string* id, int* has_card, int* share);

size_t ae_np_lan_build_seatmove(const char* id, int seat, char* out, size_t cap);
bool ae_np_lan_parse_seatmove(const char* data, size_t len, std::string* id, int* seat);
size_t ae_np_lan_build_swapask(const char* id, const char* name, int seat, char* out, size_t cap);
bool ae_np_lan_parse_swapask(const char* data, size_t len, std::string* id, std::string* name, int* seat);
size_t ae_np_lan_build_swapans(const char* responder, const char* asker, int accept, char* out, size_t cap);
bool ae_np_lan_parse_swapans(const char* data, size_t len, std::string* responder, std::string* asker, int* accept);
size_t ae_np_lan_build_swapres(int made, char* out, size_t cap);
bool ae_np_lan_parse_swapres(const char* data, size_t len, int* made);
