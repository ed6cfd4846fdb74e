// rnet_lan: two small UDP text protocols of the lobby client, both lines of
// ASCII ending in a line feed.
// - The LAN room beacon "RNETBC1": a host announces its room's lobby id,
//   private LAN endpoint and game name once a second by broadcast on the
//   beacon port (48777); listeners keep a 32-slot table of rooms heard, a
//   room being fresh for 5000 ms after it was last heard. Only endpoints in
//   10/8, 172.16/12 and 192.168/16 are announced or accepted.
// - The round-trip probe "RNETDJ1": a PING carries the sender's monotonic
//   millisecond stamp, the PONG echoes it, the sender's clock minus the stamp
//   is the round-trip time (clamped to 60000 ms). Every probe answers pings.
// Handles are driven from the lobby's pump on the main thread; nothing here
// blocks (except rnet_rtt_probe_once, bounded by its wait) or logs.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t RNET_LAN_BEACON_PORT = 48777;
constexpr int RNET_LAN_BEACON_ROOMS = 32;
constexpr uint64_t RNET_LAN_BEACON_FRESH_MS = 5000;
constexpr int RNET_LAN_BEACON_MAX = 512;
constexpr int RNET_RTT_PROBE_MAX = 256;
constexpr int RNET_RTT_MAX_MS = 60000;

struct RnetLanRoom {
  char room_id[40];
  char endpoint[64];
  char game_name[64];
  char text2[32];
  char text3[64];
  int password;
  int players;
  int max_players;
  int started;
};

struct RnetLanBeacon;
struct RnetRttProbe;

// The clock of the beacon, the probes and the host relay (null: the
// monotonic clock); tests script time through it.
void rnet_lan_set_clock(uint64_t (*now)(void* user), void* user);
uint64_t rnet_lan_now_ms();

// 1 when `text` is exactly "a.b.c.d:port" with octets <= 255, a port of
// 1..65535 and the address in 10/8, 172.16/12 or 192.168/16.
int rnet_lan_private_endpoint(const char* text);

// Splits a datagram (already NUL-terminated, at most its length) into at
// most `max` lines at line feeds, each with a trailing CR or LF removed and
// cut to its cap; returns the number of lines present.
int rnet_lan_split_lines(const char* text, size_t len, char (*lines)[512], int max);

int rnet_lan_beacon_publish_open(RnetLanBeacon** out, uint16_t port);
int rnet_lan_beacon_publish_set(RnetLanBeacon* b, const char* room_id, const char* endpoint, const char* game_name);
int rnet_lan_beacon_publish_set_room(RnetLanBeacon* b, const RnetLanRoom* room);
int rnet_lan_beacon_publish_tick(RnetLanBeacon* b);
int rnet_lan_beacon_format_announce(const RnetLanRoom* room, char* buf, size_t size);

int rnet_lan_beacon_listen_open(RnetLanBeacon** out, uint16_t port);
int rnet_lan_beacon_listen_pump(RnetLanBeacon* b);
int rnet_lan_beacon_listen_inject(RnetLanBeacon* b, const void* bytes, size_t len);
int rnet_lan_beacon_lookup(RnetLanBeacon* b, const char* room_id, char* endpoint, size_t cap);
int rnet_lan_beacon_count(RnetLanBeacon* b);
int rnet_lan_beacon_get(RnetLanBeacon* b, int index, RnetLanRoom* out);
void rnet_lan_beacon_close(RnetLanBeacon** b);

int rnet_rtt_probe_open(RnetRttProbe** out, const char* bind);
int rnet_rtt_probe_set_peer(RnetRttProbe* p, const char* peer);
int rnet_rtt_probe_peer_known(const RnetRttProbe* p);
int rnet_rtt_probe_ping_ts(RnetRttProbe* p, uint64_t* stamp);
int rnet_rtt_probe_ping(RnetRttProbe* p);
int rnet_rtt_probe_pump_ex(RnetRttProbe* p, int* rtt_ms, uint64_t* stamp);
int rnet_rtt_probe_pump(RnetRttProbe* p, int* rtt_ms);
int rnet_rtt_probe_once(const char* peer, int wait_ms, int* rtt_ms);
void rnet_rtt_probe_close(RnetRttProbe** p);
