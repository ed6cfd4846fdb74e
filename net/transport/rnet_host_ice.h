// The lobby's ICE connections while a room forms, driven by the lobby
// client on every pump (main thread):
// - the host ICE hub (rnet_host_ice_*): on the host one agent per guest (at
//   most 8), on a guest one agent towards the host. It routes the lobby's
//   ICE signals (types 131 description, 133 candidate, 135 end of
//   candidates; the flag is the guest's ICE generation) to the right agent,
//   holds signals for players it does not know yet, rebuilds a guest's
//   failed connection with a new generation, measures each path's round
//   trip with RNETHP1 datagrams, reports the guest's path to the lobby
//   ("path_report") and at match start hands the connected agents over by
//   player, so the session adopts them without reconnecting;
// - the signal hold (rnet_sig_hold_*): up to 24 signals for each of 8
//   players, kept 30 s from the entry's creation;
// - the ICE round-trip probe (rnet_ice_rtt_*): one agent towards one lobby
//   peer, RNETIR2 pings every 250 ms from the controlling side, the
//   smallest round trip kept, one relay-only restart when a TURN server
//   exists and nothing connected within 3.5 s.
// A room that forces the TURN relay gives the hub the lobby's TURN login:
// its agents then connect relay-only, and a change of those settings
// rebuilds every connection (a guest's with the next generation).
// Where no STUN server is given the program's configured default serves
// (rnet_stun_default_server; empty: none). "RNET_HOST_ICE_BIND" (a bind
// address when the lobby gives none) and "RNET_HOST_ICE_NO_STUN" (1: host
// candidates only) are read when the hub is made. Times are milliseconds of
// the hub's clock (the monotonic clock unless one is set).
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/rnet_ice.h"

enum : uint32_t {
  RNET_HOST_ICE_SLOTS = 8,
  RNET_SIG_HOLD_PLAYERS = 8,
  RNET_SIG_HOLD_PER_PLAYER = 24,
  RNET_SIG_HOLD_MAX_AGE_MS = 30000,
  RNET_HOST_ICE_FAIL_MS = 25000,     // a guest's agent not completed by then failed
  RNET_HOST_ICE_REBUILD_MS = 20000,  // from the "fail" report to the rebuild
  RNET_HOST_ICE_REPORT_MS = 45000,   // a "direct" report is repeated this often
  RNET_HOST_ICE_PING_MS = 1000,
  RNET_ICE_RTT_PING_MS = 250,
  RNET_ICE_RTT_FALLBACK_MS = 3500,
  RNET_RTT_PONG_WINDOW_MS = 59999,
};

enum RnetHostIceSigType : int {
  RNET_HOST_ICE_SIG_DESC = 131,
  RNET_HOST_ICE_SIG_CAND = 133,
  RNET_HOST_ICE_SIG_END = 135,
};

struct RnetHostIcePeer {
  const char* player_id;
  int seat;
};

// Sends one ICE signal to a player through the lobby.
typedef int (*RnetHostIceSignalFn)(const char* player_id, int type, int flag, const char* text, intptr_t user);
// Sends a lobby operation (JSON); 0 when the lobby accepted it.
typedef int (*RnetHostIceLobbyOpFn)(const char* json, intptr_t user);

struct RnetHostIceParams {
  int enabled;   // 0 tears everything down
  int host;      // this machine hosts; 0: a guest
  int own_seat;  // this player's seat; on a guest a change rebuilds
  const RnetHostIcePeer* peers;  // host: the guests; guest: the host first
  int peer_count;                // only the first 8 are used
  const char* stun_host;         // null: the configured default; "": none
  uint16_t stun_port;            // 0: 3478
  const char* bind_addr;         // null or empty: any ("RNET_HOST_ICE_BIND")
  // A room that forces the TURN relay: the agents gather and accept relay
  // candidates only, through this server. Without it (or without a
  // complete login) no TURN is used, as in every other room.
  int force_relay;
  const char* turn_host;
  uint16_t turn_port;  // 0: 3478
  const char* turn_user;
  const char* turn_pass;
  RnetHostIceSignalFn signal_send;
  RnetHostIceLobbyOpFn lobby_op;
  intptr_t user;
};

struct RnetHostIceStatusPeer {
  char player_id[64];
  int seat;
  int ice_state;
  char path[8];  // the agent's path kind once completed, else empty
  int generation;
};

struct RnetHostIceStatus {
  int role;  // 0 idle, 1 host, 2 guest
  int peers_in_use;
  int peers_completed;
  RnetHostIceStatusPeer peers[RNET_HOST_ICE_SLOTS];
  int hold_dropped;
  int rejected;
  int path_reports;
  char last_path[8];
};

struct RnetHeldSignal {
  RnetSignal signal;
  int seat;
};

struct RnetSigHoldEntry {
  char player_id[64];
  RnetHeldSignal* held;  // null: the entry is free
  int count;
  uint64_t created_ms;
};

struct RnetSigHold {
  RnetSigHoldEntry entries[RNET_SIG_HOLD_PLAYERS];
  int dropped;
};

struct RnetHostIce;
struct RnetIceRtt;

// ---- hub -------------------------------------------------------------------
int rnet_host_ice_available();
RnetHostIce* rnet_host_ice_create();
void rnet_host_ice_update(RnetHostIce* hub, const RnetHostIceParams* params);
// 0 when delivered, ignored or held; -1 when rejected or the hold is full.
// A text longer than a signal holds (2,047 characters) is rejected, never cut.
int rnet_host_ice_push_signal(RnetHostIce* hub, const char* player_id, int seat, int type, int flag, const char* text);
int rnet_host_ice_sig_is_ours(int type);
void rnet_host_ice_status(const RnetHostIce* hub, RnetHostIceStatus* out);
int rnet_host_ice_peer_rtt_ms(const RnetHostIce* hub, int seat);
int rnet_host_ice_peer_completed(const RnetHostIce* hub, const char* player_id);
int rnet_host_ice_held_count(const RnetHostIce* hub, const char* player_id);
// The completed agent of that player, detached (no emit, frozen) and now the
// caller's; null otherwise.
RnetIceAgent* rnet_host_ice_take_completed(RnetHostIce* hub, const char* player_id);
void rnet_host_ice_destroy_agent(RnetIceAgent* agent);
void rnet_host_ice_destroy(RnetHostIce** hub);
// The STUN server the hub's agents use, "" for none.
const char* rnet_host_ice_stun_host(const RnetHostIce* hub);
// A clock for the hub's timers (null: the monotonic clock).
void rnet_host_ice_set_clock(RnetHostIce* hub, uint64_t (*clock)(void* user), void* user);

// ---- signal hold -------------------------------------------------------------
int rnet_sig_hold_push(RnetSigHold* hold, const char* player_id, int seat, const RnetSignal* signal, uint64_t now);
int rnet_sig_hold_count(const RnetSigHold* hold, const char* player_id);
const RnetHeldSignal* rnet_sig_hold_get(const RnetSigHold* hold, const char* player_id, int index);
void rnet_sig_hold_drop(RnetSigHold* hold, const char* player_id);
void rnet_sig_hold_clear(RnetSigHold* hold);
void rnet_sig_hold_expire(RnetSigHold* hold, uint64_t now, uint64_t max_age);

// ---- round-trip datagrams ----------------------------------------------------
// "<magic><P|Q><stamp> <hold>", at most 48 bytes. Parse: 1 with the fields
// for a datagram of that magic, else 0.
int rnet_rtt_format(char* out, size_t cap, const char* magic, char kind, uint64_t stamp, uint32_t hold);
int rnet_rtt_parse(const void* bytes, size_t length, const char* magic, char* kind, uint64_t* stamp, uint32_t* hold);
// A pong that arrived at `arrival`: 1 with the sample (arrival - stamp, less
// the responder's hold; 0 when the hold is not smaller) when it arrived
// after its stamp and within 59,999 ms of it, else 0.
int rnet_rtt_pong_sample(uint64_t arrival, uint64_t stamp, uint32_t hold, int* sample);
// The hub's smoothing: the sample alone when nothing was known (-1), else
// (3 * sample + old + 2) / 4, so that a path that got faster shows it within
// a ping or two (100 then 60 gives 70).
int rnet_rtt_smooth(int old_ms, int sample_ms);

// ---- ICE round-trip probe ----------------------------------------------------
int rnet_ice_rtt_open(RnetIceRtt** out, const RNetIceConfig* config, RnetIceEmitFn emit, void* user);
void rnet_ice_rtt_push_signal(RnetIceRtt* probe, const RnetSignal* signal);
void rnet_ice_rtt_pump(RnetIceRtt* probe);
uint32_t rnet_ice_rtt_state(const RnetIceRtt* probe);
int rnet_ice_rtt_ms(const RnetIceRtt* probe);
int rnet_ice_rtt_samples(const RnetIceRtt* probe);
void rnet_ice_rtt_selected_path(const RnetIceRtt* probe, char* out, size_t cap);
int rnet_ice_rtt_fallback_attempted(const RnetIceRtt* probe);
void rnet_ice_rtt_close(RnetIceRtt** probe);
