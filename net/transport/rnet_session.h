// RnetSession: the netplay session of one match. It owns the transport and
// the per-seat input rings, shakes hands (HELLO, READY, START), agrees the
// input delay and its changes (DELAY_SYNC), sends each seat's recent input
// redundantly with acknowledgements, and admits a tick in lockstep once
// every seat's input is there and every peer has confirmed the same input
// row. The runtime creates it with a configuration and a callback table,
// starts it on a transport, pumps it every frame and asks it whether the
// next tick may run.
//
// Seat 0 is the host: it decides the start and its delay is the one the
// others adopt. Ticks are u32 compared unsigned; times are milliseconds of
// the session's clock (the clock callback, else the library's monotonic
// clock); a stored time of 0 means unset. Results: 0/1 or a value, -1 or
// null for failure; nothing is reported through callbacks. Main thread
// only; the session never blocks except in rnet_session_wait_recv.
#pragma once
#include <cstdint>

#include "net/transport/rnet_input_ring.h"
#include "net/transport/rnet_input_row.h"

struct RnetSession;
struct RnetSignal;
struct RnetIceAgent;
struct RNetIceConfig;

// An agent the host's hub adopts, at its session seat (1..7).
struct RnetIceAdoptEntry {
  int32_t seat;
  RnetIceAgent* agent;
};

// Copied into the session at creation.
struct RnetSessionConfig {
  uint8_t slot_count;   // seats in the match, 2..8
  uint8_t local_slot;   // 0..slot_count-1; slot_count makes an observer
  uint8_t wire_id;      // sender byte written; 0 = the local slot (an
                        // observer's nonzero id must be >= slot_count)
  uint8_t input_delay;  // ticks between sampling and use, 0..20
  uint8_t redundancy;   // extra ticks repeated and tolerated (3)
  uint32_t session_id;  // both ends must hold the same value
  uint32_t magic;       // RNET_MAGIC for the runtime's sessions
  uint32_t slot_mask;   // bit i: seat i takes part; 0 = every seat
};

// The runtime's callbacks, copied at creation, in slot order.
struct RnetSessionCallbacks {
  // Required: fill the entry's length and data with the local input that
  // the tick + committed delay will use (the session sets tick and valid
  // and cuts the length to 32).
  void (*sample_local)(uint32_t tick, RnetInputEntry* out, void* user);
  // Required: once per admitted tick, one entry per seat (count = seats).
  void (*publish)(uint32_t tick, const RnetInputEntry* rows, uint8_t count, void* user);
  // Optional: the session's clock in milliseconds.
  uint64_t (*clock)(void* user);
  // Optional: an ICE agent's signal for the peer.
  void (*signal_out)(const RnetSignal* signal, void* user);
  void* user;
};

// Why rnet_session_try_admit could not admit (rnet_admit_stall_name).
enum RnetAdmitStall : uint32_t {
  RNET_ADMIT_OK = 0,
  RNET_ADMIT_NOT_RUNNING = 1,
  RNET_ADMIT_STATE_XFER = 2,
  RNET_ADMIT_SIM_MISMATCH = 3,
  RNET_ADMIT_DESYNC = 4,
  RNET_ADMIT_WAIT_LOCAL_INPUT = 5,
  RNET_ADMIT_WAIT_REMOTE_INPUT = 6,
  RNET_ADMIT_WAIT_CONFIRM = 7,
};

enum RnetSessionPhase : uint32_t {
  RNET_PHASE_CONNECTING = 0,
  RNET_PHASE_LINKING = 1,
  RNET_PHASE_LINKED = 2,
  RNET_PHASE_RUNNING = 3,
};

// Filled by rnet_session_get_stats (cleared first).
struct RnetSessionStats {
  uint32_t sim_tick;
  uint8_t committed_delay, local_slot, slot_count;
  uint32_t running, bye_received;
  uint32_t ms_since_last_datagram;  // 0 when none
  uint32_t highest_remote_tick;     // over participating remote seats
  uint32_t remote_lead;             // that tick minus the simulation tick
  uint32_t last_stall_reason, consecutive_stalls, admitted_ticks, stall_episodes;
  uint32_t stall_ms, longest_stall_ms;
  uint32_t desync, desync_tick, desync_local_digest, desync_remote_digest;
  uint32_t ice_state;
  // "lan" without an agent; hub: "hub" when every agent completed, else
  // "pending"; one agent: its path kind, "pending" before it connects,
  // "failed"
  char path[16];
  char local_addr[96], remote_addr[96];
  uint32_t ice_recv_drops;
  uint32_t xfer_active;
  uint8_t xfer_kind;
  uint32_t xfer_sending, xfer_total, xfer_done, xfer_receiver_mask, xfer_receivers_done_mask, xfer_inbound_mask;
  uint32_t probe_asked_mask, probe_replied_mask;
  // Checksum passes over received blobs: one per full pass of a transfer,
  // however its chunks arrive (a faulty sender costs no more).
  uint32_t xfer_checksum_passes;
  uint32_t datagrams_accepted, inputs_sent, gone_mask;
  int64_t rx_age_ms[8];  // -1: local seat, beyond the seats, never heard
};

// Null for a missing config or callback, no sample or publish function, a
// slot count outside 2..8, a local slot above the slot count, or an
// observer whose nonzero wire id is below the slot count.
RnetSession* rnet_session_create(const RnetSessionConfig* config, const RnetSessionCallbacks* callbacks);
void rnet_session_destroy(RnetSession* s);
// Start on a LAN socket bound to `bind` ("host:port"), to `peer` or
// learning it (null/empty), or as the host's hub. The first pump then sends
// HELLO. 0 or -1.
int rnet_session_start_lan(RnetSession* s, const char* bind, const char* peer);
int rnet_session_start_lan_hub(RnetSession* s, const char* bind);

// ICE. The guest side: one agent with `ice` and the signal bridge, the
// transport on it, gathering started; phase 0 until the agent completes,
// then the handshake. The host's hub: one agent per seat of `seat_mask`
// (bits 1..7 only, not empty). Adopting: agents that are already completed
// (the host's seats distinct, 1..7), frozen and installed at once; a refusal
// changes nothing and leaves the agents the caller's. Every start destroys
// the session's earlier agents; adopted agents become the session's. 0 or
// -1. While the single agent has TURN and is not relay-only, the pump
// restarts it relay-only once when direct paths fail or stall
// ("RNET_ICE_RELAY_FALLBACK_MS", "RNET_ICE_RELAY_PRIVATE_MS",
// "RNET_ICE_RELAY_DEAD_MS", off with "RNET_ICE_NO_RELAY_FALLBACK"; read at
// the start).
int rnet_session_start_ice(RnetSession* s, const RNetIceConfig* ice);
int rnet_session_start_ice_hub(RnetSession* s, const RNetIceConfig* ice, uint32_t seat_mask);
int rnet_session_start_ice_hub_adopt(RnetSession* s, const RnetIceAdoptEntry* entries, int count);
int rnet_session_adopt_ice_agent(RnetSession* s, RnetIceAgent* agent);
// A signal from the lobby for the single agent; for the hub agent of a seat
// (-1 when there is none).
int rnet_session_push_signal(RnetSession* s, const RnetSignal* signal);
int rnet_session_push_signal_from(RnetSession* s, int seat, const RnetSignal* signal);

// Receives and dispatches (at most 64 datagrams, 512 while a transfer
// runs), then sends what the handshake, a probe, a transfer (up to four
// rounds of sending and receiving), the input exchange and a pending delay
// change call for.
void rnet_session_pump(RnetSession* s);
// LAN: waits up to ms for a datagram, 1 when one is waiting. Otherwise
// sleeps ms and answers 0.
int rnet_session_wait_recv(RnetSession* s, int ms);

int rnet_session_local_slot(const RnetSession* s);  // -1 without session
int rnet_session_is_observer(const RnetSession* s);
uint32_t rnet_session_sim_tick(const RnetSession* s);
int rnet_session_is_running(const RnetSession* s);
uint8_t rnet_session_committed_delay(const RnetSession* s);
uint32_t rnet_session_phase(const RnetSession* s);
// The local port of a LAN session (0 without one): a session bound to port
// 0 learns here which port the system chose.
int rnet_session_local_port(const RnetSession* s);
void rnet_session_get_stats(const RnetSession* s, RnetSessionStats* out);
// One agent: its state. Hub: failed (5) when any agent failed, else the
// lowest state of the agents. 0 without agents (a LAN session).
int rnet_session_ice_state(const RnetSession* s);
// 0 when no peer announced another wire version, else that version (-1
// for version 0).
int rnet_session_peer_wire_version_mismatch(const RnetSession* s);
// Restricts whose transfer and rollback-control messages are accepted; -1
// clears it.
void rnet_session_set_rb_peer_slot(RnetSession* s, int seat);
// How long a hub's guest must be silent before another address may take its
// seat (a guest that came back on a new port). The runtime passes its
// liveness time-out, so a seat is never handed over while it still counts
// as present; 0 restores the default of 1500 ms. Applies at once, also to a
// running hub.
void rnet_session_set_hub_rebind_ms(RnetSession* s, uint32_t ms);

// ---- handshake, delay, leaving, liveness ------------------------------------
// While running: asks every peer to switch to `delay` (clamped to 2..20)
// from a tick far enough ahead; 1 when a DELAY_SYNC went out.
int rnet_session_request_delay_change(RnetSession* s, int delay);
// After a tick ran: the next tick (a due delay change takes effect).
void rnet_session_advance(RnetSession* s);
// After a load or rollback: sets the tick (a due delay change takes effect).
void rnet_session_set_sim_tick(RnetSession* s, uint32_t tick);
// A running session's recent confirmations and inputs three times, then
// BYE three times; -1 without a started transport.
int rnet_session_send_bye(RnetSession* s);
// The handshake limit for a timeout T is max(90 s, 60 T): how long a
// session that never heard anyone waits before it calls the peer gone.
int rnet_session_peer_disconnected(const RnetSession* s, uint32_t timeout_ms);
int rnet_session_peer_slot_disconnected(const RnetSession* s, int seat, uint32_t timeout_ms);
uint32_t rnet_session_disconnected_peers(const RnetSession* s, uint32_t timeout_ms);
int rnet_session_peer_gone(const RnetSession* s, int seat);
uint32_t rnet_session_peer_gone_mask(const RnetSession* s);
// Milliseconds since the seat was last heard, -1 when never (or not a
// remote seat).
int64_t rnet_session_peer_rx_age_ms(const RnetSession* s, int seat);
// After a local pause: counts every remote seat as heard now, so the pause
// is not taken for the peers' silence.
void rnet_session_touch_peer_liveness(RnetSession* s);

// ---- input exchange ---------------------------------------------------------
// At the simulation tick while running: makes sure the local ring holds
// tick..tick+delay (one sample fills the missing ones) and sends; 1, else 0.
int rnet_session_prepare_local_tip(RnetSession* s, uint32_t tick);
// Makes the local input of every tick from the simulation tick through
// `tick` final now (one sample fills the missing ones), so that a row this
// seat seals for a tick it has not reached is the input it sends for it; 1
// when the ring holds `tick`, 0 while not running, for a tick behind the
// simulation tick that the ring lacks, or one more than 64 ticks ahead.
int rnet_session_commit_local_through(RnetSession* s, uint32_t tick);
// After a load: `data` becomes the local input of every tick of the delay
// window, sending is turned on and the inputs go out at once.
int rnet_session_prime_delay_inputs(RnetSession* s, const void* data, int length);
void rnet_session_set_input_send_suppress(RnetSession* s, int on);
int rnet_session_peek_input(const RnetSession* s, int seat, uint32_t tick, RnetInputEntry* out);
// A seat outside the slot mask answers an empty input, so it never stalls.
int rnet_session_peek_remote_input(const RnetSession* s, int seat, uint32_t tick, RnetInputEntry* out);
int rnet_session_remote_tip(const RnetSession* s, int seat, uint32_t* out);
int64_t rnet_session_remote_arrival_age_ms(const RnetSession* s, int seat, uint32_t tick);
void rnet_session_clear_remote_inputs(RnetSession* s);
// Restarts the input stream after a state load: rings, confirmations and
// the desync record cleared, the epoch bumped (the old stream's messages
// are dropped on arrival), tick 0, sending off until the runtime seeds it.
void rnet_session_hard_resync(RnetSession* s);
uint16_t rnet_session_epoch(const RnetSession* s);

// ---- lockstep admission -----------------------------------------------------
// 1 when `tick` is admitted (publish has run), else 0 with the stall reason
// kept for the statistics.
int rnet_session_try_admit(RnetSession* s, uint32_t tick);
int rnet_session_input_desync(const RnetSession* s, uint32_t* tick, uint32_t* local_digest, uint32_t* remote_digest);
const char* rnet_admit_stall_name(uint32_t reason);
// FNV-1a-32 of a tick's input row as the peers confirm it: u32 tick, then
// per seat a length byte, a zero byte and the input's bytes.
uint32_t rnet_session_row_digest(uint32_t tick, const RnetInputEntry* rows, int count);

// ---- state transfer and probes ----------------------------------------------
// Blobs of 1..8,388,608 bytes move reliably from the host (kinds 0-4 and 6)
// to the guests, or from a guest to the host (kind 5), in 1,120-byte chunks
// under an acknowledged window. While one is sent or received, and until
// the runtime finishes a completed one, no INPUT goes out and admission
// answers state_xfer.
enum : uint32_t { RNET_XFER_KIND_MAX = 6, RNET_XFER_KIND_TO_HOST = 5 };

// Starts sending a copy of the blob to the kind's receivers; 0 or -1.
int rnet_session_state_begin(RnetSession* s, uint8_t kind, uint8_t tag, const void* blob, uint32_t size);
int rnet_session_state_busy(const RnetSession* s);
// A completed transfer (the own send first, then seats 0..7): 1 with its
// details; the blob stays the session's until finished.
int rnet_session_state_take_ready(RnetSession* s, uint8_t* kind, uint8_t* tag, const uint8_t** blob, uint32_t* size);
int rnet_session_state_take_ready_from(RnetSession* s, int* seat, uint8_t* kind, uint8_t* tag, const uint8_t** blob,
                                       uint32_t* size);
// Releases the taken transfer (else the completed send, else the first
// completed receive, else every receive); a nonzero resync then restarts
// the input stream (rnet_session_hard_resync).
void rnet_session_state_finish(RnetSession* s, int resync);
// Seat -1: every receive and the send; the local slot: the send; another
// seat: that seat's receive.
void rnet_session_state_finish_from(RnetSession* s, int seat, int resync);
// A seat that left: no longer waited for by the send or the own probe.
int rnet_session_state_drop_peer(RnetSession* s, int seat);
int rnet_session_state_progress(const RnetSession* s, int seat, uint32_t* acked, uint32_t* size);
uint32_t rnet_session_state_pending_receivers(const RnetSession* s);
uint32_t rnet_session_state_inbound_mask(const RnetSession* s);

// Host: asks the kind's receivers whether they take a transfer; 0 or -1.
int rnet_session_state_probe(RnetSession* s, uint8_t kind, uint8_t tag, uint32_t size, uint32_t value);
// 1 once every asked seat replied, with whether all accepted.
int rnet_session_state_probe_take_reply(const RnetSession* s, int* all_accepted);
int rnet_session_state_probe_take_reply_from(const RnetSession* s, int seat, int* accepted);
int rnet_session_state_probe_replies(const RnetSession* s, uint32_t* asked, uint32_t* replied, uint32_t* accepted);
// Guest: 1 while a received probe waits for the runtime's answer.
int rnet_session_state_probe_pending(const RnetSession* s, uint8_t* kind, uint8_t* tag, uint32_t* size,
                                     uint32_t* value);
int rnet_session_state_probe_reply(RnetSession* s, int accept);
void rnet_session_state_probe_finish(RnetSession* s);

// Where the session's blob memory comes from (the sender's copy, each
// receive buffer); the default is calloc/free. Process-wide, for tests that
// count what a transfer holds; set it before any session exists.
struct RnetBlobAllocator {
  void* (*alloc_zeroed)(uint32_t size, void* user);
  void (*release)(void* block, uint32_t size, void* user);
  void* user;
};
void rnet_session_set_blob_allocator(const RnetBlobAllocator* allocator);  // null: the default

// ---- rollback-control channel -----------------------------------------------
// Six message types the rollback host exchanges with its peers, each sent
// once, tagged with the session's epoch, and queued on arrival in a bounded
// queue of its own until the host takes it. Sends: 0, or -1 without a
// running session or when encoding fails (one over 1,200 bytes is not sent).
int rnet_session_send_rb_sync(RnetSession* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t seat,
                              uint8_t kind, uint8_t flags);
// Up to 24 rows (more are cut); -1 without rows.
int rnet_session_send_rb_seal_rows(RnetSession* s, uint32_t epoch_id, uint32_t seal_base, uint32_t target,
                                   uint8_t seat, uint32_t first_row, const RnetInputRow* rows, int count);
int rnet_session_send_rb_baseline(RnetSession* s, uint32_t epoch_id, uint32_t b, uint32_t c, uint32_t ready,
                                  uint32_t d, uint32_t e);
int rnet_session_send_rb_post(RnetSession* s, uint32_t epoch_id, uint32_t tip, uint32_t b, uint32_t c, uint8_t flag);
int rnet_session_send_rb_frame_commit(RnetSession* s, uint32_t tick, uint32_t value);
int rnet_session_send_rb_resolved(RnetSession* s, uint32_t tick);
// Takes: 1 with the oldest entry (any output may be null), 0 when empty.
int rnet_session_take_rb_sync(RnetSession* s, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint8_t* seat,
                              uint8_t* kind, uint8_t* flags);
// `rows` needs room for 24; row i's tick reads first_row + i.
int rnet_session_take_rb_seal_rows(RnetSession* s, uint32_t* epoch_id, uint32_t* seal_base, uint32_t* target,
                                   uint8_t* seat, uint32_t* first_row, RnetInputRow* rows, uint16_t* count);
int rnet_session_take_rb_baseline(RnetSession* s, uint32_t* epoch_id, uint32_t* b, uint32_t* c, uint32_t* ready,
                                  uint32_t* d, uint32_t* e);
int rnet_session_take_rb_post(RnetSession* s, uint32_t* epoch_id, uint32_t* tip, uint32_t* b, uint32_t* c,
                              uint8_t* flag);
int rnet_session_take_rb_frame_commit(RnetSession* s, uint32_t* tick, uint32_t* value);
int rnet_session_take_rb_resolved(RnetSession* s, uint32_t* tick);
// The sender seat of the entry last taken (-1 without session or none).
int rnet_session_rb_last_take_from(const RnetSession* s);
uint32_t rnet_session_rb_ctrl_dropped(const RnetSession* s);

// ---- serial link relay and mod set exchange ---------------------------------
// Linked or running: sends four opaque serial-link values twice; 0 or -1.
int rnet_session_send_sio_multi_xfer(RnetSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int rnet_session_poll_sio_multi_xfer(RnetSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d);
// Running: the host's mod set text (at most 1,023 bytes are sent); 0 or -1.
int rnet_session_send_modset(RnetSession* s, const char* text);
// 1 with the text and its terminator when it fits `capacity`; a text that
// does not fit is discarded (0). 0 when none arrived.
int rnet_session_take_modset(RnetSession* s, char* buffer, int capacity);
// Running: a guest's answer, a status byte and at most 95 bytes of text.
int rnet_session_send_modset_ack(RnetSession* s, uint8_t status, const char* text);
// The answer of the lowest seat with one waiting; the text is cut to fit.
int rnet_session_take_modset_ack(RnetSession* s, uint8_t* status, char* buffer, int capacity);
