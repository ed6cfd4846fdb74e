// STAND-INS (weak) for the lobby client, which is not built yet: the netplay
// bridge and the LAN room ask whether a lobby connection and room exist and
// forward online seat actions, and without the client the answer is always
// "not connected, no id, refused": no room, no credentials, no agents to
// hand over, no signals either way. The client's strong definitions replace
// these; delete them then.
#include <cstddef>

#include "net/session/session_neighbours.h"
#include "net/transport/rnet_ice.h"

#define WEAK __attribute__((weak))

WEAK int psx_lobby_connected() { return 0; }
WEAK int psx_lobby_in_lobby() { return 0; }
WEAK int psx_lobby_is_host() { return 0; }
WEAK const char* psx_lobby_player_id() { return ""; }
WEAK const char* psx_lobby_display_name() { return ""; }
WEAK int psx_lobby_move_member(int, int) { return -1; }
WEAK int psx_lobby_seat_move_self(int) { return -1; }
WEAK int psx_lobby_seat_swap_request(int) { return -1; }
WEAK int psx_lobby_seat_swap_respond(int) { return -1; }
WEAK int psx_lobby_seat_swap_incoming(char*, size_t, int*) { return 0; }
WEAK int psx_lobby_seat_swap_outgoing() { return 0; }
WEAK void psx_lobby_seat_swap_clear() {}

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
