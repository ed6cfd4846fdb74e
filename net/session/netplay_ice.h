// The netplay start's online paths: plain ICE (one agent towards the peer,
// signals carried by the lobby) and the host relay over the ICE connections
// the waiting room already made (the ICE stash), with the STUN and TURN
// resolution, the session's signal-out callback and the lobby signal drain.
// Main thread only; the bridge (netplay_bridge.cpp) calls in.
#pragma once
#include <cstdint>

#include "net/session/netplay_config.h"
#include "net/session/session_neighbours.h"

struct RnetSession;
struct RnetSignal;

// What the online start settled, for the bridge's state and diagnostics.
struct NpIceFacts {
  int plain_ice, ice_hub, have_turn, relay_only;
  char stun_host[128];
  uint16_t stun_port;
  char turn_host[128];
  uint16_t turn_port;
  char turn_user[192];
  char turn_pass[128];  // never logged
  char bind[64];
};

// The ICE stash: what the lobby handed over for this launch, owned here
// until a session adopts it.
struct PsxNetplayIceStash {
  int count;
  PsxLobbyIceHandover hub[8];
  RnetIceAgent* guest_agent;
  int host;
};

// Plain ICE on a created session (made with host_on_signal): resolves the
// servers, applies the relay-only and STUN-only rules and starts the agent.
// 0, or -4 with the reason logged (the caller destroys the session).
int np_ice_start_plain(RnetSession* s, const PsxNetplayConfig* cfg, int controlling, NpIceFacts* facts);
// The host relay over the waiting room's agents on a created session:
// 0; -5 refused (the stash's agents destroyed, the lobby's last error set);
// -6 the adoption failed. The caller destroys the session on failure.
int np_ice_start_host_relay(RnetSession* s, const PsxNetplayConfig* cfg, int seats, int slot,
                            const int32_t* port_of_slot, int map_valid, int host_spectates, NpIceFacts* facts);

// The session's signal-out callback: the signal's kind, flag and text to
// the lobby.
void host_on_signal(const RnetSignal* signal, void* user);
// The lobby's queued signals into the session (descriptions as remote
// descriptions, candidates as remote candidates); on the ICE-hub path they
// are taken and dropped. Bounded per call.
void drain_lobby_signals(RnetSession* s, int ice_hub);

int psx_netplay_ice_stash_from_lobby();
int psx_netplay_ice_stash_held();
void psx_netplay_ice_stash_discard();
