// The inside of RnetSession, shared by the files of the session module
// (creation, pump and dispatch; handshake and liveness; input exchange;
// admission) and by tests that drive a session over a fake transport. The
// runtime sees only rnet_session.h.
#pragma once
#include <cstdint>

#include "net/transport/rnet_ice.h"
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
  RNET_PUMP_SWEEP_EVERY_MS = 16,
  RNET_AWAY_MS = 100,
  RNET_AWAY_LOG_MS = 500,
  RNET_DELAY_MIN = 2,
  RNET_DELAY_MAX = 20,
  RNET_HANDSHAKE_FLOOR_MS = 90000,
  RNET_PUMP_DATAGRAMS_XFER = 512,
  RNET_XFER_ROUNDS = 4,
  RNET_XFER_CHUNKS = (RNET_STATE_SIZE_MAX + RNET_CHUNK_MAX - 1) / RNET_CHUNK_MAX,  // 7,490
  RNET_RB_QUEUE_CAP = 32,
  RNET_RB_COMMIT_CAP = 256,
  RNET_SIO_QUEUE_CAP = 32,
  RNET_MODSET_ACK_AREA = RNET_MODSET_ACK_TEXT_MAX + 1,
};

// The one blob this session sends.
struct RnetXferSender {
  uint32_t active, complete;
  uint8_t kind, tag;
  uint32_t id, size, checksum;
  uint8_t* blob;  // the session's own copy
  uint32_t receivers;
  uint32_t acked[RNET_MAX_SEATS];
  uint64_t progress_ms[RNET_MAX_SEATS];
  uint32_t send_pos;
  uint64_t last_send_ms, last_begin_ms, last_log_ms;
  uint32_t last_logged_low, logged;
  uint64_t start_ms;
  uint32_t window, burst, timeout_ms;
  // What each receiver said it holds past its prefix, and the order in
  // which every chunk's latest copy went out: a chunk sent before one a
  // receiver has since reported is lost to it, and goes again at once
  // instead of after a stall; a go-back skips what every receiver holds.
  uint32_t send_seq;
  uint32_t high_seq[RNET_MAX_SEATS];
  uint32_t chunk_seq[RNET_XFER_CHUNKS];
  uint8_t held[RNET_MAX_SEATS][(RNET_XFER_CHUNKS + 7) / 8];
};

// One seat's blob coming in: the prefix is what is held without gaps, the
// bitmap which whole chunks are held.
struct RnetXferReceiver {
  uint32_t active, complete;
  uint8_t kind, tag;
  uint32_t id, size, checksum, prefix;
  uint8_t* buf;
  uint64_t last_ack_ms, start_ms;
  uint32_t ack_owed;  // a chunk arrived since the last acknowledgement
  uint8_t bitmap[(RNET_XFER_CHUNKS + 7) / 8];
};

// What a seat last sent us; it outlives the receiver so that a sender that
// repeats a finished transfer is answered instead of served again.
struct RnetXferLast {
  uint32_t valid;
  uint32_t id, size, checksum;
  uint8_t kind, tag;
  uint32_t finished;
  uint64_t last_reack_ms;
};

struct RnetProbe {
  uint32_t active, asker;
  uint8_t from;  // who asked (a received probe)
  uint32_t asked, replied, accepted;
  uint32_t reply_pending;
  uint8_t answer;
  uint8_t kind, tag;
  uint32_t size, value;
  uint64_t last_send_ms;
  uint32_t hold;
  // The last probe the host closed with every seat accepting.
  uint32_t done;
  uint8_t done_kind, done_tag;
  uint32_t done_size, done_value;
};

// A fixed ring of queued entries, oldest at head.
template <typename T, uint32_t N>
struct RnetQueue {
  T items[N];
  uint32_t head, count;
  T& at(uint32_t i) { return items[(head + i) % N]; }
  const T& at(uint32_t i) const { return items[(head + i) % N]; }
  void push(const T& v) { items[(head + count++) % N] = v; }
  void pop() {
    head = (head + 1) % N;
    --count;
  }
  void clear() { head = count = 0; }
};

struct RnetRbSyncEntry {
  uint8_t from;
  uint32_t a, b, c, d;
  uint8_t seat, kind, flags;
};
struct RnetRbSealEntry {
  uint8_t from;
  uint32_t epoch_id, seal_base, target, first_row;
  uint8_t seat;
  uint16_t count;
  RnetWireRow rows[RNET_SEAL_ROWS_MAX];
};
struct RnetRbBaselineEntry {
  uint8_t from;
  uint32_t epoch_id, b, c, ready, d, e;
};
struct RnetRbPostEntry {
  uint8_t from;
  uint32_t epoch_id, tip, b, c;
  uint8_t flag;
};
struct RnetRbCommitEntry {
  uint8_t from;
  uint32_t tick, value;
};
struct RnetRbResolvedEntry {
  uint8_t from;
  uint32_t tick;
};
struct RnetSioEntry {
  uint8_t a;
  uint32_t b;
  uint16_t c, d;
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

struct RnetIceHubBridge {
  RnetSession* session;
  int seat;
};

// The relay-fallback policy of one agent, read from the environment once
// per ICE start.
struct RnetIceFallback {
  uint32_t enabled;
  uint32_t window_ms, private_ms, dead_ms;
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
  // ICE: one agent (guest side, or adopted), or the hub's agents by seat
  // with the (session, seat) context each one's signals carry.
  RnetIceAgent* ice_agent;
  RnetIceAgent* hub_agents[RNET_MAX_SEATS];
  RnetIceHubBridge hub_bridge[RNET_MAX_SEATS];
  uint32_t hub_mask;
  uint64_t ice_start_ms, ice_connected_ms;
  uint32_t ice_rx_base;  // datagrams accepted when ICE (re)started
  RnetIceFallback fallback;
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
  uint32_t bind_echo;  // the challenge the host sent this seat (0: none yet)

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
  uint64_t pump_sweep_ms;  // the pump's last confirmation sweep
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
  uint64_t last_pump_ms;  // when this side last took in datagrams

  // state transfer and probes
  RnetXferSender sender;
  RnetXferReceiver receivers[RNET_MAX_SEATS];
  RnetXferLast last_xfer[RNET_MAX_SEATS];
  int32_t taken_index;  // 8: the own send; 0..7: a seat's receive; -1 none
  uint32_t xfer_pending;
  int64_t xfer_counter;  // the last id handed out
  uint32_t ice_window, ice_burst;  // learned over the session; 0 = none yet
  uint32_t xfer_checksum_passes;
  RnetProbe probe;
  int32_t rb_peer_slot;

  // rollback-control channel
  RnetQueue<RnetRbSyncEntry, RNET_RB_QUEUE_CAP> q_sync;
  RnetQueue<RnetRbSealEntry, RNET_RB_QUEUE_CAP> q_seal;
  RnetQueue<RnetRbBaselineEntry, RNET_RB_QUEUE_CAP> q_baseline;
  RnetQueue<RnetRbPostEntry, RNET_RB_QUEUE_CAP> q_post;
  RnetQueue<RnetRbCommitEntry, RNET_RB_COMMIT_CAP> q_commit;
  RnetQueue<RnetRbResolvedEntry, RNET_RB_QUEUE_CAP> q_resolved;
  int32_t last_taken_sender;
  uint32_t rb_dropped;

  // serial link and mod sets
  RnetQueue<RnetSioEntry, RNET_SIO_QUEUE_CAP> q_sio;
  char modset_text[RNET_MODSET_TEXT_MAX + 1];
  uint32_t modset_received;
  char modset_ack_text[RNET_MAX_SEATS][RNET_MODSET_ACK_AREA];
  uint8_t modset_ack_status[RNET_MAX_SEATS];
  uint32_t modset_ack_mask;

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
// A send, a receive or a probe in progress.
int rnet_session_transfer_active(const RnetSession* s);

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
// The confirmation sweep of the current tick's window: digests of rows that
// became complete go out, and those already sent go out again for peers
// that may have lost them. The pump runs it too, so a peer whose gate holds
// back (a starving delay-sync admit) still answers the peers that wait for
// its confirmation.
void rnet_session_sweep_confirms(RnetSession* s);
// A leaving peer's last word before its goodbye: the recent confirmations
// and inputs three times over, for a peer a tick behind that still needs
// them (this side answers no resend after it).
void rnet_session_send_parting(RnetSession* s);

// State transfer and probes (rnet_session_state.cpp).
void rnet_session_handle_state(RnetSession* s, const RnetDecoded* d);
// One drive of the send; the probe's resends.
void rnet_session_drive_sender(RnetSession* s);
void rnet_session_drive_probe(RnetSession* s);
// Sends the acknowledgements that the LAN pacing held back, once due.
void rnet_session_flush_acks(RnetSession* s);
// True while the send or a receive is active and not complete.
bool rnet_session_xfer_incomplete(const RnetSession* s);
// Frees every blob (destruction).
void rnet_session_free_transfers(RnetSession* s);
// 0: the same transfer; 1: newer; -1: older. Ids that both carry bit 30 (a
// guest's) compare modulo 2^24, others modulo 2^30.
int rnet_xfer_id_compare(uint32_t id, uint32_t last);

// ICE links (rnet_session_ice.cpp): the pump's first steps (polls, freezes,
// the relay fallback, phase 0 -> 1), the statistics' ICE fields, and the
// agents' end with the session.
void rnet_session_ice_pump(RnetSession* s);
void rnet_session_ice_stats(const RnetSession* s, RnetSessionStats* out);
void rnet_session_ice_release(RnetSession* s);

// Rollback control, serial link, mod sets (rnet_session_channels.cpp).
void rnet_session_handle_channel(RnetSession* s, const RnetDecoded* d);
void rnet_session_clear_rb_queues(RnetSession* s);
