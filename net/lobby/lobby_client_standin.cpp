// STAND-INS (weak) for the lobby client, which is not built yet: the netplay
// bridge and the LAN room ask whether a lobby connection and room exist and
// forward online seat actions, and without the client the answer is always
// "not connected, no id, refused": no room, no credentials, no agents to
// hand over, no signals either way. The client's strong definitions replace
// these; delete them then.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/lobby/lobby_neighbours.h"

#include "net/session/session_neighbours.h"
#include "net/transport/rnet_ice.h"

#define WEAK __attribute__((weak))

WEAK int psx_lobby_connected() { return 0; }
WEAK int psx_lobby_in_lobby() { return 0; }
WEAK int psx_lobby_is_host() { return 0; }
WEAK const char* psx_lobby_player_id() { return ""; }
// The display name is the lobby client's; it is kept here meanwhile so
// that the LAN room can use the name the player typed.
static std::string s_display_name;
WEAK const char* psx_lobby_display_name() { return s_display_name.c_str(); }
WEAK void psx_lobby_set_display_name(const char* name) { s_display_name = name ? name : ""; }
WEAK int psx_lobby_move_member(int, int) { return -1; }
WEAK int psx_lobby_seat_move_self(int) { return -1; }
WEAK int psx_lobby_seat_swap_request(int) { return -1; }
WEAK int psx_lobby_seat_swap_respond(int) { return -1; }
WEAK int psx_lobby_seat_swap_incoming(char*, size_t, int*) { return 0; }
WEAK int psx_lobby_seat_swap_outgoing() { return 0; }
WEAK void psx_lobby_seat_swap_clear() {}
WEAK int psx_lobby_set_ready(int) { return -1; }
struct PsxLobbyMemcardOffer;
WEAK void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer*) {}

struct PsxLobbyMatchCaps;
WEAK int psx_lobby_set_match_caps(const PsxLobbyMatchCaps*) { return -1; }
WEAK const PsxLobbyJoinInfo* psx_lobby_join_info() { return nullptr; }
WEAK int psx_lobby_launch_pending() { return 0; }
WEAK const char* psx_lobby_default_url() { return ""; }
WEAK void psx_lobby_pump() {}
WEAK const PsxLobbyTurnCredentials* psx_lobby_turn_credentials() { return nullptr; }
WEAK int psx_lobby_request_turn_credentials() { return -1; }
WEAK int psx_lobby_ice_take_hub(PsxLobbyIceHandover*, int) { return -1; }
WEAK RnetIceAgent* psx_lobby_ice_take_guest_agent() { return nullptr; }
WEAK const char* psx_lobby_ice_launch_error() { return "not connected"; }
WEAK void psx_lobby_ice_destroy_agent(RnetIceAgent* agent) { rnet_ice_agent_destroy(agent); }
WEAK int psx_lobby_poll_signal(int*, int*, char*, unsigned long) { return 0; }
WEAK int psx_lobby_send_signal(int, int, const char*) { return -1; }
WEAK void psx_lobby_set_last_error(const char*) {}
WEAK int psx_lobby_member_count() { return 0; }
WEAK int psx_lobby_member_get(int, PsxLobbyMember*) { return 0; }
WEAK const char* psx_lobby_host_player_id() { return ""; }
WEAK int psx_lobby_local_wire_slot() { return -1; }
WEAK void psx_lobby_clear_launch_pending() {}
WEAK void psx_lobby_resume_waiting_room_rtt() {}
WEAK void psx_lobby_leave() {}
WEAK int psx_lobby_room_from_automatch() { return 0; }
WEAK int psx_lobby_handoff_active() { return 0; }
static int no_lobby(char* error, size_t size) {
  if (error && size) std::snprintf(error, size, "%s", "online lobby is not built into this program");
  return -1;
}
WEAK int psx_lobby_replay_room(const char*, char* error, size_t size) { return no_lobby(error, size); }
WEAK int psx_lobby_ingest_record(const char*, char* error, size_t size) { return no_lobby(error, size); }
WEAK int psx_lobby_ready_message(int, char*, size_t) { return -1; }
WEAK int psx_lobby_start_message(const PsxLobbyMatchCaps*, char*, size_t) { return -1; }
WEAK int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal, size_t size) {
  if (!token || token_size <= 8) return -1;
  if (crc) *crc = 0;
  std::snprintf(token, token_size, "%s", "openbios");
  if (refusal && size) refusal[0] = 0;
  return 0;
}
