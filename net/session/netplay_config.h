// The netplay request: whether and how this process joins a match. The host
// start-up fills it in layers (defaults, environment, command line, the
// launcher's agreed launch record) and hands it to the start, which clamps
// and interprets it; nothing else reads it. A plain value: the start copies
// what it needs and keeps no pointer.
#pragma once
#include <cstdint>

struct PsxNetplayConfig {
  int32_t enabled;          // a session is requested
  int32_t local_slot;       // this peer's seat; slot 0 hosts
  int32_t spectator;        // watches only, contributes no input
  int32_t relay_slot;       // a spectator's observer slot on the wire (1..255)
  int32_t host_spectates;   // the host keeps seat 0 with a muted pad
  int32_t port_map_valid;   // port_of_slot is given
  int32_t port_of_slot[9];  // console pad port of each slot; -1 none
  int32_t slot_count;       // seats in the session
  int32_t player_count;     // human players, for diagnostics
  uint32_t occupied_mask;   // seats a connected player holds; 0 = all
  int32_t input_player;     // local input device (0..3) feeding the seat
  int32_t input_delay;      // frames
  int32_t prediction;       // rollback prediction window, frames
  int32_t force_input_relay;
  int32_t host_relay;
  int32_t relay_via_ice;
  int32_t force_turn;
  int32_t transport;  // 0 automatic, 1 ICE, 2 LAN UDP
  int32_t rollback;   // 1 rollback, 0 delay-sync
  int32_t guest_memcard;
  char options_identity[68];  // empty or 64 hex digits (padded to 4 bytes)
  uint32_t session_id;
  char bind[64];  // "host:port" to listen on
  char peer[64];  // "host:port" to dial; empty waits for the others
};

enum { PSX_NET_TRANSPORT_AUTO = 0, PSX_NET_TRANSPORT_ICE = 1, PSX_NET_TRANSPORT_LAN = 2 };

void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// The "PSX_NET*" environment over the record, then rollback off when the
// title's netplay profile does not support it.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// One command-line option ("--netplay", "--net-slot", ...) with its value
// (null for "--netplay" or when the value is missing). Returns 1 when the
// name is a netplay option (a value option without its value is ignored),
// 0 when it is not.
int psx_netplay_apply_option(PsxNetplayConfig* cfg, const char* name, const char* value);
// Whether `name` is a netplay option and whether it takes a value.
int psx_netplay_option_takes_value(const char* name, int* takes_value);
