// What the LAN room and the match settings use of their neighbours: the
// online lobby client's state (player id, room, the BIOS offer both kinds of
// room share), the host start-up's switches and path helpers (handed over
// as a table, since start-up sits above this layer), and the mod runtime's
// netplay commits. Until the lobby client lands, weak stand-ins in
// lobby_client_standin.cpp answer "not connected, no id".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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

// The local player's BIOS offer, the same for online and LAN rooms. Kept
// here (lobby_bios_offer.cpp) until the lobby client takes it over.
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
};
void ae_np_set_host_paths(const AeNpHostPaths* paths, const char* argv0);
extern const char* g_lnch_argv0;

// Refreshes the local BIOS offer from `path` (the launcher's BIOS path, or
// null) and hands it to the lobby client.
void ae_np_refresh_bios_offer(const char* path);
// Appends the BIOS and memory-card lines of a LAN JOIN to `buf` (448 bytes),
// advancing *len by each piece's full length.
void ae_np_append_lan_bios_join(char* buf, size_t cap, size_t* len);
