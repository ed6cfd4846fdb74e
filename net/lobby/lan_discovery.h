// Finding LAN rooms: a short search window that broadcasts BROWSE to every
// port a host may use and collects the BEACON answers, the room of this
// machine's own state file (another process may host it), and pruning of
// rooms that stopped answering. Launcher thread only; nothing here waits.
#pragma once
#include <cstdint>

#include "platform/plat_net.h"

constexpr int AE_LAN_ROOMS_MAX = 16;
constexpr int AE_LAN_BROWSE_FIRST_PORT = 7777;
constexpr int AE_LAN_BROWSE_PORTS = 32;
constexpr uint32_t AE_LAN_ROOM_STALE_MS = 8000;

struct AeLanRoomEntry {
  char endpoint[64];  // where the room answers; the list's key
  char room_name[64];
  char game_name[64];
  int32_t players;
  int32_t max_players;  // 2..8
  int32_t has_password;
  int32_t latency_ms;  // 0: our own room; -1: unknown
  int32_t input_delay, input_prediction, rollback;
  uint32_t session_id;
  uint32_t last_seen_ms;
};

extern AeLanRoomEntry g_lnch_lan_discovered[AE_LAN_ROOMS_MAX];
extern int g_lnch_lan_discovered_n;
extern PlatSocket g_lan_browse_sock;
extern uint32_t g_lan_browse_t0, g_lan_browse_deadline;
extern bool g_lan_browse_file_pending;
extern int g_lnch_lan_latency_ms;

void ae_np_lan_rescan();
void ae_np_lan_browse_start(unsigned window_ms);
void ae_np_lan_browse_pump();
void ae_np_lan_file_promote_without_rtt();
bool ae_np_lan_list_visible();

// One answer as the search takes it: `from` is where it came from, `now`
// its arrival tick (test seam for the list rules).
void ae_np_lan_browse_take(const char* data, size_t len, const PlatInetAddr& from, uint32_t now);
void ae_np_lan_room_insert(const AeLanRoomEntry& e);
// Removes the rooms last seen more than 8 s before `now`.
void ae_np_lan_rooms_prune(uint32_t now);

// Test seam: where BROWSE goes (null: 255.255.255.255), the list emptied.
void ae_np_lan_set_browse_target_for_tests(uint32_t addr_host_order);
void ae_np_lan_discovery_reset_for_tests();
