// Pure tables of a netplay match: which BIOS every peer boots, the sentences
// a match ends with, why a start failed, the ICE hub's seat map and the
// transport decision. None keeps state.
#pragma once
#include <cstddef>
#include <cstdint>

// One player's BIOS offer, in seat order.
struct NetplayBiosOffer {
  uint32_t present;
  uint32_t can_openbios;
  uint32_t has_retail;
  uint32_t prefers_openbios;
  uint32_t retail_crc;
  uint32_t is_host;
};

enum { NETPLAY_BIOS_OPENBIOS = 0, NETPLAY_BIOS_RETAIL = 1, NETPLAY_BIOS_REFUSED = 2 };

struct NetplayBiosResult {
  int kind;
  uint32_t retail_crc;  // kind 1 only
  int conflict_a;       // kind 2: the offers that conflict, -1 where none
  int conflict_b;
};

NetplayBiosResult* netplay_bios_settle(NetplayBiosResult* out, const NetplayBiosOffer* offers, int count);
const char* netplay_bios_token(int kind);
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
uint32_t netplay_bios_parse_crc(const char* text);
void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);
void netplay_bios_describe_refusal(const NetplayBiosResult* result, const NetplayBiosOffer* offers, int count,
                                   char* buf, size_t size);

// The sentence a match ends with for an exit key, or null for an unknown key.
const char* netplay_exit_reason_text(const char* key);

// What the start-up learned by probing the listen address after a failed
// start.
enum {
  NETPLAY_PROBE_NONE = 0,
  NETPLAY_PROBE_BIND_FAILED = 1,
  NETPLAY_PROBE_BAD_BIND_TEXT = 2,
  NETPLAY_PROBE_NO_SOCKET = 3,
  NETPLAY_PROBE_BAD_PEER = 4,
};
void netplay_start_failure_text(int result, int have_netplay, const char* bind, const char* peer, int verdict,
                                int sys_errno, const char* sys_text, char* buf, size_t size);

// 1 once a boot mismatch first seen at `first_ms` has lasted `limit_ms`.
int netplay_boot_mismatch_final(uint32_t first_ms, uint32_t now_ms, uint32_t limit_ms);

// Maps the lobby seats of the waiting room's ICE connections to session
// slots. Returns 0, or -1 with *err set (see psx_ice_hub_map_error_text).
int psx_ice_hub_map_seats(const int32_t* port_of_slot, int map_valid, int seats, int host_spectates,
                          const int32_t* lobby_seats, int count, int32_t* slots_out, int* err);
const char* psx_ice_hub_map_error_text(int err);

// 2 host relay over the lobby's ICE connections, 1 plain ICE, 0 LAN UDP,
// -1 refused.
int psx_transport_decide(int transport, int relay_via_ice, int host_relay, int force_input_relay, int lobby_launch,
                         int peer_given, int ice_available);
