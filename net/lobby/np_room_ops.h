// The launcher's room operations: create, join, leave, kick and start a
// room, its members and seat count, and the per-frame pump. A LAN room is
// driven here; an online room forwards to the lobby client (which answers
// "not connected" until it lands). A guest sharing the host's folder joins
// by writing itself into the state file; any other guest joins over the
// network. Launcher thread only; `join` blocks for at most 1.75 s.
#pragma once
#include <cstdint>
#include <string>

#include "net/lobby/np_entry_functions.h"

extern int32_t g_lnch_host_max_slots;
// The title's player count (2..4 for a netplay title).
extern int32_t g_lnch_game_players;
extern std::string g_lnch_netplay_game_name;
// The netplay fingerprint of the disc the player picked (64 lower-case hex
// digits, or empty when it has none): sent with online create, join and
// quick match. The launcher names the disc through session_disc_set.
extern std::string g_session_disc_fp;

// The room's last error text, which a refused start fills.
void ae_np_set_last_error(const char* text);
// The launcher's own LAN room as a browser entry; 1 when described.
int ae_np_read_lan_lobby(VantroCNetplayLobby* out);

// How long `join` waits for PONG and for the host's answer to JOIN (ms).
void ae_np_set_join_waits_for_tests(int ping_ms, int join_ms);
