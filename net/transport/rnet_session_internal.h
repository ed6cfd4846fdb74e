// The inside of RnetSession, shared by the files of the session module
// (creation, pump and dispatch; handshake and liveness; input exchange;
// admission) and by tests that drive a session over a fake transport. The
// runtime sees only rnet_session.h.
#pragma once
#include <cstdint>

#include "net/transport/rnet_input_ring.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_transport.h"

enum : uint32_t {
  RNET_PUMP_DATAGRAMS = 64,
  RNET_TICK_NONE = 0xFFFFFFFFu,
  RNET_HISTORY_TICKS = 64,
  RNET_HELLO_EVERY_MS = 100,
  RNET_KEEPALIVE_EVERY_MS = 250,
  RNET_DELAY_SYNC_EVERY_MS = 50,
  RNET_BURST_REPEAT_MS = 8,
  RNET_CONFIRM_REPEAT_MS = 4,
  RNET_DELAY_MIN = 2,
  RNET_DELAY_MAX = 20,
  RNET_HANDSHAKE_FLOOR_MS = 90000,
};

struct RnetArrival {
  uint32_t tick;
  uint64_t ms;  // 0: none
};

struct RnetConfirm {
  uint32_t tick;
  uint32_t digest;
  uint8_t set;  // own: computed; remote: known
};

struct RnetSession {
  // identity
  RnetSessionConfig cfg;
  RnetSessionCallbacks cb;
  uint8_t wire_id;
  uint32_t host;
  uint32_t observer;
  uint32_t seat_mask;  // participating seats, within the slot count

  // links
  RnetTransport transport;
  uint32_t hub_rebind_ms;  // a hub's seat silence before its address may move
  uint32_t phase;

  // handshake and delay
  uint8_t ready[RNET_MAX_SEATS];
  uint32_t start_sent;
  uint64_t last_hello_ms, last_ready_ms;
  uint32_t ready_sent_once;
  uint8_t committed_delay;
  uint32_t sim_tick;
  uint32_t delay_pending;
  uint8_t pending_delay;
  uint32_t pending_tick;
  uint64_t last_delay_sync_ms;
  uint8_t peer_wire_version;

  // input exchange
  RnetInputRing local_ring;
  RnetInputRing seat_rings[RNET_MAX_SEATS];
  uint32_t peer_ack_tick;
  uint32_t contiguous_tip[RNET_MAX_SEATS];
  uint32_t acked_by_peer[RNET_MAX_SEATS];
  uint8_t acked_known[RNET_MAX_SEATS];
  uint32_t burst_newest;
  uint32_t burst_sent;
  uint64_t burst_ms;
  uint32_t input_suppress;
  uint16_t epoch;
  RnetArrival arrival[RNET_MAX_SEATS][RNET_RING_TICKS];

  // admission
  RnetConfirm own_confirm[RNET_RING_TICKS];
  uint64_t confirm_sent_ms[RNET_RING_TICKS];
  RnetConfirm remote_confirm[RNET_MAX_SEATS][RNET_RING_TICKS];
  uint32_t desync, desync_tick, desync_local, desync_remote;
  uint32_t last_stall, consecutive_stalls, admitted_ticks, stall_episodes;
  uint64_t stall_start_ms;
  uint32_t stall_ms, longest_stall_ms;

  // liveness
  uint64_t last_datagram_ms;
  uint64_t created_ms;
  uint32_t bye;
  uint64_t seat_rx_ms[RNET_MAX_SEATS];
  uint32_t gone_mask;

  // state transfer (no transfer machinery yet: never pending)
  uint32_t xfer_pending;
  int32_t rb_peer_slot;
  int32_t last_taken_sender;
  int32_t taken_index;

  // counters
  uint32_t datagrams_accepted;
  uint32_t inputs_sent;
};

// Time stamps: the session's clock; a reading of 0 is stored as 1 where 0
// means unset.
uint64_t rnet_session_now(const RnetSession* s);
static inline uint64_t rnet_stamp(uint64_t now) { return now ? now : 1; }
static inline int rnet_session_seat_takes_part(const RnetSession* s, int seat) {
  return seat >= 0 && seat < int(RNET_MAX_SEATS) && ((s->seat_mask >> seat) & 1u);
}
// A transfer or probe still running (none exists yet).
static inline int rnet_session_transfer_active(const RnetSession*) { return 0; }

// The send step: rollback-control types get the epoch tag (one that would
// pass 1200 bytes is not sent); everything else goes out as it is.
int rnet_session_send_datagram(RnetSession* s, uint8_t* buf, int length, int cap);

// Handshake (rnet_session_handshake.cpp).
void rnet_session_handshake_sends(RnetSession* s);
void rnet_session_keepalive_and_delay_sends(RnetSession* s);
void rnet_session_fill_delay_prefix(RnetSession* s);
void rnet_session_handle_hello(RnetSession* s, const RnetDecoded* d);
void rnet_session_handle_ready(RnetSession* s, const RnetDecoded* d);
void rnet_session_handle_start(RnetSession* s, const RnetDecoded* d);
void rnet_session_handle_delay_sync(RnetSession* s, const RnetDecoded* d);
void rnet_session_handle_bye(RnetSession* s, const RnetDecoded* d);
// Enters phase 3 at `tick` with the delay prefix filled and sends inputs.
void rnet_session_enter_running(RnetSession* s, uint32_t tick);

// Input exchange (rnet_session_input.cpp). `force` sends even while a
// transfer is pending.
void rnet_session_send_input_bundle(RnetSession* s, bool force);
void rnet_session_handle_input(RnetSession* s, const RnetDecoded* d);

// Admission (rnet_session_admit.cpp).
void rnet_session_handle_input_confirm(RnetSession* s, const RnetDecoded* d);
void rnet_session_clear_confirmations(RnetSession* s);
