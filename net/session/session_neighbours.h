// What the netplay session's digests and self-check call in subsystems that
// land separately or sit above it: the netplay bridge's pad normalisation
// and session queries, the mod runtime's netplay profile and the host's
// follow-up after a rollback load. Each has a weak stand-in
// (session_standins.cpp) that the owner's strong definition replaces.
#pragma once
#include <cstdint>

#include "mods/mod_netplay.h"
#include "net/session/netplay_bridge.h"

struct PsxNetPad;

// ---- netplay bridge ---------------------------------------------------------------
int psx_netplay_active();
// Valid byte 1; a type above 3 becomes digital; a digital pad's four axes
// centre (0x80); an analog or Dialux pad's axes snap to 0x80 inside
// 105..151; a Twistar snaps only its twist axis (the first) the same way.

// ---- mod runtime ------------------------------------------------------------------
// Whether the active netplay profile supplies a state digest, and that digest.
// Whether the title's netplay profile allows rollback, and save states (1
// without a profile).
int psx_mod_netplay_savestates_supported();

// The title's netplay profile (null without one), whether the start-up
// committed it, the session id it mixes, and the content identity it
// derives from the runtime's (1 with the text in `out`, at least 65 bytes;
// empty: no content agreement).
int psx_mod_netplay_is_active();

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

int psx_lobby_connected();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
const PsxLobbyJoinInfo* psx_lobby_join_info();  // null outside a room
int psx_lobby_launch_pending();
const char* psx_lobby_default_url();
void psx_lobby_pump();
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials();
int psx_lobby_request_turn_credentials();  // -1 without a connection
// Moves the connected agents out: the count, or -1 (the reason is kept as
// the launch error).
int psx_lobby_ice_take_hub(PsxLobbyIceHandover* out, int cap);
RnetIceAgent* psx_lobby_ice_take_guest_agent();
const char* psx_lobby_ice_launch_error();
void psx_lobby_ice_destroy_agent(RnetIceAgent* agent);
// The oldest queued incoming signal (text up to 2,047 characters): 1 when
// one was taken.
int psx_lobby_poll_signal(int* kind, int* flag, char* text, unsigned long size);
int psx_lobby_send_signal(int kind, int flag, const char* text);  // -1 outside a room
void psx_lobby_set_last_error(const char* text);

// ---- host -------------------------------------------------------------------------
// A match draws with the software rasteriser as the authority over VRAM
// (OpenGL keeps drawing beside it), so every peer's VRAM is the same.
void psx_frontend_netplay_force_sw_gpu();
// After a rollback load: audio resynchronised, 24-bit presentation reset,
// renderers restaged and their last presentation invalidated. The ports
// keep the snapshot's pads: the replay's rows and the next admitted tick
// put every seat's pad there alike on every peer, and a local pad written
// into the loaded state would be this peer's alone.
void psx_frontend_on_rb_snap_loaded();
