// The lobby client's path work around the connection: the host relay and
// host ICE managers, the host endpoint it advertises, the LAN beacon of an
// online room, lobby signals and TURN credentials, the hand-over of
// connected ICE agents at launch (lobby_relay.cpp); the round-trip probes of
// the room list, the waiting room and the ICE path (lobby_rtt.cpp); and
// quick match (lobby_automatch.cpp). All of it runs in the lobby pump or
// in the server-message handler, on the main thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/lobby/lobby_json_read.h"
#include "net/session/session_neighbours.h"

struct RnetHostRelayStatus;
struct RnetHostIceStatus;

// ---- the pump ----------------------------------------------------------------
// Before the connection's own work: the automatch probe, host relay, host ICE.
void lobby_steps_before_ws();
// After it, while the upgrade is done: advertisement, beacon, probes.
void lobby_steps_after_ws();

// ---- room events (from the message handler) -------------------------------------
void lobby_steps_room_created();  // the server confirmed our room
void lobby_steps_room_entered();  // created or joined: held agents go
void lobby_steps_room_gone();     // left, closed or kicked
// An accepted launch: 0, or -1 when an ICE launch has no agents to hand over
// (the reason is the ICE launch error).
int lobby_steps_launch_accepted(int ice_launch);
// A received `signal`, routed by type.
void lobby_steps_on_signal(LjSpan m);
// A `turn_credentials` message.
void lobby_steps_on_turn_credentials(LjSpan m);

// ---- relay and ICE (lobby_relay.cpp) ----------------------------------------------
void psx_lobby_set_relay_host_pref(int on);
int psx_lobby_relay_host_pref();
void psx_lobby_set_relay_via_ice_pref(int on);
int psx_lobby_relay_via_ice_pref();
int psx_lobby_ice_available();
int psx_lobby_host_relay_status(RnetHostRelayStatus* out);
void psx_lobby_host_relay_release_port();
int psx_lobby_host_ice_status(RnetHostIceStatus* out);
void psx_lobby_clear_signals();
void psx_lobby_set_ice_signal_accept(int on);
void psx_lobby_ice_discard();
// "a.b.c.d:port" with a port of 1..65535 and a public unicast address.
int endpoint_is_public_ipv4(const char* text);
int using_server_input_relay();
// The match's local bind and peer endpoint from the join record.
void fill_peer_bind_from_join();
// Sends a `signal` to one player (empty: the whole room).
int host_ice_send_signal(const char* player_id, int type, int flag, const char* text, intptr_t user);
int host_relay_send(const char* json, intptr_t user);
// The host endpoint advertisement: 0 idle, 1 pending, 2 done.
int lobby_advert_state();
// A clock for the credentials' lifetime (seconds since the epoch; null:
// the system clock), for tests.
void psx_lobby_set_epoch_clock(int64_t (*now)());
int64_t lobby_epoch_now();
// Whether the LAN beacon of the room is being published.
int lobby_beacon_active();
// The endpoint a loopback text names: kept as it is without discovery.
int lobby_endpoint_is_loopback(const char* ep);

// ---- probes (lobby_rtt.cpp) --------------------------------------------------------
struct PsxLobbyListEntry;
// The endpoints a room is pinged at, in order: the beacon's, LAN endpoints in
// one of the local private /24s, other private LAN endpoints, the host
// endpoint; each once, with a port, at most 5.
int lobby_list_candidates(const PsxLobbyListEntry* l, const char* beacon, const uint32_t* locals, int nlocal,
                          char (*out)[64]);
void lobby_list_rtt_start(int all);
void lobby_rtt_ensure();
void lobby_rtt_store_for_peer(const char* player_id, int ms);
int lobby_ice_rtt_close();
void lobby_rtt_close_all();
void lobby_rtt_pump();
int lobby_list_sweep_pending();  // pings in flight, for tests
int lobby_list_sweep_sent();     // pings the last sweep sent
// The waiting room's RTT is off while a match runs.
int lobby_rtt_suspended();
void lobby_rtt_set_suspended(int on);
// Whether the ICE RTT probe is open, and the path it last reported.
int lobby_ice_rtt_open();
const char* lobby_ice_rtt_reported_path();
// One path kind for the report ("direct", "relay", "fail" or null), and
// the rule of sending it (a change, or 10 s since the last), for tests.
const char* lobby_path_kind(uint32_t state, const char* selected);
void lobby_ice_rtt_path_step(uint32_t state, const char* selected, uint64_t now);
// The ICE RTT signal type mapping: 1 → 2, 3 → 4.
int lobby_ice_rtt_incoming_type(int type);

// ---- automatch (lobby_automatch.cpp) ---------------------------------------------
// 1 when the op was an automatch op.
int lobby_automatch_handle_op(const char* op, LjSpan m);
// A server error while automatch waits: 1 when it ended automatch.
int lobby_automatch_on_error(const char* code, LjSpan m);
void lobby_automatch_on_welcome();
void lobby_automatch_on_joined();
void lobby_automatch_on_room_gone();
void lobby_automatch_pump_probe();

// ---- tests ------------------------------------------------------------------------
void lobby_relay_reset_for_tests();
void lobby_rtt_reset_for_tests();
void lobby_ice_hold_for_tests(int hub, const PsxLobbyIceHandover* entries, int count);
