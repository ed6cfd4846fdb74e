// What the netplay session's digests and self-check use of other subsystems:
// the netplay bridge's pad normalisation and session queries, the mod
// runtime's netplay profile, and (through a table the host fills) the lobby
// and the host's steps for a match.
#pragma once
#include <cstdint>

#include "mods/mod_netplay.h"
#include "net/session/netplay_bridge.h"

struct PsxNetPad;

// ---- lobby client -----------------------------------------------------------------
struct RnetIceAgent;

// The current room's join record, as the lobby client keeps it.
struct PsxLobbyJoinInfo {
  int valid;               // 1 after created/joined; 0 once a join failed or the room ended
  char lobby_id[40];
  int session_id;          // the server's session number for the room
  int local_slot;          // the local player's seat
  char host_endpoint[64];  // as the server reports them
  char guest_endpoint[64];
  char local_bind[64];     // what the match binds and reaches
  char peer_endpoint[64];
  int player_count;
  int max_slots;
  int local_is_spectator;
  int allow_spectators;
  int max_spectators;
  int spectator_count;
  int spectator_slot_base;  // 64 whenever not positive
  int spectator_relay_base;
  int host_spectates;  // the host watches instead of playing
  int transport_host;  // the launch runs over the host's relay
  int transport_ice;   // the room plays over ICE
  int ice_launch;      // this launch hands over the waiting room's agents
  char error[192];
};
// TURN credentials the lobby handed out (valid 0: none, or expired).
struct PsxLobbyTurnCredentials {
  int valid;
  char stun_host[128];
  int stun_port;
  char turn_host[128];
  int turn_port;
  char user[192];
  char pass[128];
  int lifetime;     // seconds the server grants them
  int64_t received; // seconds since the epoch
};
// One connected guest of the waiting room: its lobby seat and its agent.
struct PsxLobbyIceHandover {
  int32_t lobby_seat;
  char player_id[64];
  RnetIceAgent* agent;
};

// What the session asks of the lobby and the host, both above it: the host
// fills the table once at start-up (session_upper_set). Until then (and in a
// link of the session alone) there is no lobby connection or room, nothing
// to take or send, and the host's steps do nothing.
struct SessionUpper {
  // The lobby.
  int (*connected)();
  int (*in_lobby)();
  int (*is_host)();
  const PsxLobbyJoinInfo* (*join_info)();  // null outside a room
  int (*launch_pending)();
  const char* (*default_url)();
  void (*pump)();
  const PsxLobbyTurnCredentials* (*turn_credentials)();
  int (*request_turn_credentials)();  // -1 without a connection
  // Moves the connected agents out: the count, or -1 (the reason is kept as
  // the launch error).
  int (*ice_take_hub)(PsxLobbyIceHandover* out, int cap);
  RnetIceAgent* (*ice_take_guest_agent)();
  const char* (*ice_launch_error)();
  void (*ice_destroy_agent)(RnetIceAgent* agent);
  // The oldest queued incoming signal (text up to 2,047 characters): 1 when
  // one was taken.
  int (*poll_signal)(int* kind, int* flag, char* text, unsigned long size);
  int (*send_signal)(int kind, int flag, const char* text);  // -1 outside a room
  void (*set_last_error)(const char* text);
  // The host.
  // A match draws with the software rasteriser as the authority over VRAM
  // (OpenGL keeps drawing beside it), so every peer's VRAM is the same.
  void (*force_sw_gpu)();
  // After a rollback load: audio resynchronised, 24-bit presentation reset,
  // renderers restaged and their last presentation invalidated. The ports
  // keep the snapshot's pads: the replay's rows and the next admitted tick
  // put every seat's pad there alike on every peer, and a local pad written
  // into the loaded state would be this peer's alone.
  void (*on_rb_snap_loaded)();
};

extern SessionUpper g_session_upper;

// Copies the table (null entries answer as without a lobby); null clears it.
void session_upper_set(const SessionUpper* upper);

inline int session_lobby_connected() { return g_session_upper.connected ? g_session_upper.connected() : 0; }
inline int session_lobby_in_lobby() { return g_session_upper.in_lobby ? g_session_upper.in_lobby() : 0; }
inline int session_lobby_is_host() { return g_session_upper.is_host ? g_session_upper.is_host() : 0; }
inline const PsxLobbyJoinInfo* session_lobby_join_info() {
  return g_session_upper.join_info ? g_session_upper.join_info() : nullptr;
}
inline int session_lobby_launch_pending() {
  return g_session_upper.launch_pending ? g_session_upper.launch_pending() : 0;
}
inline const char* session_lobby_default_url() {
  return g_session_upper.default_url ? g_session_upper.default_url() : "";
}
inline void session_lobby_pump() {
  if (g_session_upper.pump) g_session_upper.pump();
}
inline const PsxLobbyTurnCredentials* session_lobby_turn_credentials() {
  return g_session_upper.turn_credentials ? g_session_upper.turn_credentials() : nullptr;
}
inline int session_lobby_request_turn_credentials() {
  return g_session_upper.request_turn_credentials ? g_session_upper.request_turn_credentials() : -1;
}
inline int session_lobby_ice_take_hub(PsxLobbyIceHandover* out, int cap) {
  return g_session_upper.ice_take_hub ? g_session_upper.ice_take_hub(out, cap) : -1;
}
inline RnetIceAgent* session_lobby_ice_take_guest_agent() {
  return g_session_upper.ice_take_guest_agent ? g_session_upper.ice_take_guest_agent() : nullptr;
}
inline const char* session_lobby_ice_launch_error() {
  return g_session_upper.ice_launch_error ? g_session_upper.ice_launch_error() : "no lobby";
}
inline void session_lobby_ice_destroy_agent(RnetIceAgent* agent) {
  if (g_session_upper.ice_destroy_agent) g_session_upper.ice_destroy_agent(agent);
}
inline int session_lobby_poll_signal(int* kind, int* flag, char* text, unsigned long size) {
  return g_session_upper.poll_signal ? g_session_upper.poll_signal(kind, flag, text, size) : 0;
}
inline int session_lobby_send_signal(int kind, int flag, const char* text) {
  return g_session_upper.send_signal ? g_session_upper.send_signal(kind, flag, text) : -1;
}
inline void session_lobby_set_last_error(const char* text) {
  if (g_session_upper.set_last_error) g_session_upper.set_last_error(text);
}
inline void session_host_force_sw_gpu() {
  if (g_session_upper.force_sw_gpu) g_session_upper.force_sw_gpu();
}
inline void session_host_on_rb_snap_loaded() {
  if (g_session_upper.on_rb_snap_loaded) g_session_upper.on_rb_snap_loaded();
}
