// The runtime's side of a netplay match: start and shutdown, the per-frame
// pump and pad exchange, the admission gate with its content agreement and
// starvation guard, and the queries the rest of the program asks. One match
// per process at a time; everything runs on the main thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct PsxNetplayConfig;
struct PsxNetPad;
struct CPUState;

// What the content identity mixes in beside the build and the options: peers
// that booted another disc, BIOS, mod plan or text translation must not run
// a match together. The host start-up sets them before the start; null or
// empty texts stand for "none".
struct PsxNetplayContentParts {
  const char* disc_toc_fingerprint;
  const char* disc_serial;
  const char* bios_identity;
  const char* mod_plan_fingerprint;
  const char* text_translation_digest;
};
void psx_netplay_set_content_parts(const PsxNetplayContentParts* parts);
// The build's identity digest (64 hex digits), fixed when it was configured.
const char* psx_netplay_build_identity();

// 0 on success; -1 not requested or refused, -2 no session, -3 the LAN
// transport failed, -4 the online start failed, -5 bad identity, -6 a
// handed-over connection could not be adopted.
int psx_netplay_start(const PsxNetplayConfig* cfg);
void psx_netplay_shutdown();
void psx_netplay_cold_reset();
void psx_netplay_bind_cpu(CPUState* cpu);

// Per frame.
void psx_netplay_pump();
void psx_netplay_stage_local(const PsxNetPad* pad);
int psx_netplay_needs_local_sample();
int psx_netplay_live_pad_buttons(uint16_t* out);
void psx_netplay_finish_frame();
int psx_netplay_poll_admit();
void psx_netplay_release_pads();
int psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* sim_tick, int32_t* lead);
// One line on the link for a match that is not up yet: "ice=%s path=%s
// local=%s remote=%s rx=%u recv_drops=%u rx_age_ms=%llu" ("-" for an empty
// text; a LAN link names the addresses it binds and dials), or "inactive"
// without a match. Returns 1 with a match, else 0.
int psx_netplay_link_diag(char* buf, size_t size);
int psx_netplay_catchup_budget();
int psx_netplay_catchup_consume_frame();
// Valid byte 1; a type above 3 becomes digital; a digital pad's axes
// centre; an analog or Dialux pad's axes snap to the centre inside
// 105..151; a Twistar snaps only its twist axis.
void psx_netplay_normalize_pad(PsxNetPad* pad);
int psx_netplay_content_note(uint32_t magic, uint32_t w0, uint32_t w1, uint32_t agreed_mask, uint8_t slot,
                             uint8_t kind, uint8_t part);
// The content identity the match compares, as the eight words it sends:
// 1, or 0 when the match compares none.
int psx_netplay_content_words(uint32_t out[8]);

// ---- rollback paths -------------------------------------------------------------------
// The rollback host's per-slot apply and its history publish (the binding's
// last two slots).
void np_rb_apply_frame_slot(int slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y,
                            uint8_t pad_type, uint8_t aux0, uint8_t aux1);
int np_publish_hist_sio(uint32_t tick);
// After every pump of a running rollback match: late remote inputs against
// the predictions of the last 64 ticks.
void np_rollback_reconcile_wire();
void np_scrub_ahead_predicted(int slot, uint32_t from, const struct RnetInputRow* wire);
void np_rb_produce_local_tip_for_sim(uint32_t tick);
// The finished tick's state digest to the peers and the hash confirmation
// (nothing while a rollback tip is held, or a movie frame shows).
void np_emit_frame_commit(uint32_t tick);
// The rollback host loaded the snapshot of `tick` (every load, ring or pin).
void np_rb_note_snapshot_loaded(uint32_t tick);
int psx_netplay_is_resimulating();
// The guest's interrupt check: snapshots and resumes of a rollback match.
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);
uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu);
int psx_netplay_live_realign_admit();
int psx_netplay_hash_confirm_through(uint32_t tick);
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
// The match's input history (rollback mode) and hash confirmation, for
// tests and diagnostics.
struct RnetInputHist* psx_netplay_input_history();
struct RnetHashConfirm* psx_netplay_hash_confirm();

// Local view that split-screen game code publishes.
uint32_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void psx_netplay_local_view_clear();
int psx_netplay_local_view(uint32_t disp_w, uint32_t disp_h, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h);
// Whether this peer, behind its peers by 4 ticks or more past the input
// delay, presents the shared frame instead of its own view (until it is
// less than 2 behind, at least 60 ticks later); the host asks once a frame,
// the local-view render pass on each transaction. No own view is given
// out meanwhile.
int psx_netplay_local_view_shed();

// Queries (neutral values without an active session).
int psx_netplay_active();
int psx_netplay_is_running();
int psx_netplay_is_host();
int psx_netplay_is_spectator();
int psx_netplay_host_spectates();
int psx_netplay_local_slot();
int psx_netplay_local_port();
int psx_netplay_input_player();
uint32_t psx_netplay_sim_tick();
// The rollback prediction window (2..16; 0 without a match).
int psx_netplay_prediction_window();
int psx_netplay_seat_count();
uint32_t psx_netplay_peer_seats();
int psx_netplay_sim_pad(int seat, PsxNetPad* out);
int psx_netplay_rollback_mode();
uint32_t psx_netplay_resolved_through();
int psx_netplay_remote_lead();
int psx_netplay_input_delay();
// The session's input desync, else the match's state desync (below): what
// the debug server's status reports as the match's desync.
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_digest, uint32_t* remote_digest);
// 1 when a participating peer has left or been silent past `timeout_ms`
// (0: only a goodbye or a transport verdict counts).
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
// The participating remote seats that said goodbye or, with a timeout, have
// been silent for it: each seat by its own last datagram, so one silent seat
// of three is seen while the others talk.
uint32_t psx_netplay_disconnected_peers(uint32_t timeout_ms);
// A rollback match that stops at a frame limit stops every seat on the same
// final state. Given the limit (the number of live ticks), a seat admits no
// live tick at or past it, no episode replays past its last tick, and a
// seat that reached it (perhaps first, on guesses of the others' pads)
// still follows the others' episodes, corrections and loads below it.
// 1 when a limit is held (a rollback match); the host gives it every frame.
int psx_netplay_set_tick_limit(uint32_t limit);
// 1 once this seat may end at its tick limit: its last tick (limit - 1) ran
// on every seat's real pads, nothing here is about to run it again, and
// every other seat reported the same digest of it or said goodbye. While
// its own tick is final it repeats that digest (a seat behind needs it);
// `waiting` gets the remote seats still waited for (0 while the own tick
// is not final yet).
int psx_netplay_limit_settled(uint32_t* waiting);
// The host of three or more seats relays its guests' inputs and
// confirmations to each other: when it reaches the match's end first (a
// frame limit), a guest a few ticks behind still needs the other guests'
// last words through it. It keeps pumping until every guest said goodbye or
// went silent past the liveness time, at most `cap_ms`; the milliseconds
// waited (0 for a two-seat match, a guest or no match).
uint32_t psx_netplay_hub_linger(uint32_t cap_ms);
// Which of `mask`'s seats left and how ("seat 2 silent for 1503 ms", "seat
// 0 said goodbye", joined by ", "), cut to the buffer; 0 for none.
int psx_netplay_departure_text(uint32_t mask, char* buf, size_t size);
// The match's desync verdict: 1 once the peers' confirmed states differ
// beyond repair, with the tick, both digests and what found it (a lockstep
// frame digest, or a rollback correction that could never be applied). The
// host ends the match on it.
int psx_netplay_state_desync(uint32_t* tick, uint32_t* local_digest, uint32_t* peer_digest, const char** why);
// Records that verdict (the first one stands).
void psx_netplay_report_state_desync(uint32_t tick, uint32_t local_digest, uint32_t peer_digest, const char* why);
// An episode that loads the session host's keyframe for a fork at `tick`
// (a state resync): the divergence is logged when this peer's digest of
// that tick is known to differ from the host's.
void psx_netplay_note_state_resync(uint32_t tick);
void psx_netplay_touch_peer_liveness();
int psx_netplay_wait_recv(int ms);
uint32_t psx_netplay_running_liveness_timeout_ms();
const char* psx_netplay_transport_name();  // "none", "ice_hub", "ice", "lan"
// 1 when a plain-ICE match's connection failed.
int psx_netplay_ice_failed();
int psx_netplay_diag_snapshot(char* arch, size_t size, int* seats, int* players);
uint32_t psx_netplay_stall_count();
// Test seam: a program playing a match's role without one (state and
// self-check tests) answers "in a match" and "the host" through its own
// functions (null: no override; the other queries keep their neutral
// answers).
void psx_netplay_test_override(int (*active_fn)(), int (*host_fn)());
// The match's network session (null outside one), for diagnostics and tests.
struct RnetSession* psx_netplay_session();
// What the connection log reports of the match beyond the session's
// statistics. The texts live as long as the match. 0 outside a match.
struct PsxNetplayDiagFacts {
  int slot, is_host, input_delay, force_input_relay, ice, turn_configured;
  uint32_t session_id, generation, stun_port, turn_port;
  uint64_t frames_finished;
  const char *match, *lobby_server, *lobby_id, *bind, *peer, *stun_host, *turn_host, *transport;
};
int psx_netplay_diag_facts(PsxNetplayDiagFacts* out);
