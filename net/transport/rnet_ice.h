// RnetIceAgent: one ICE connection (RFC 5245 with trickled candidates) over
// libnice, for online matches between players behind routers. The agent
// exchanges RnetSignal records with its peer (the lobby carries them): a
// description that holds only the credentials, then one record per local
// candidate, then the end of candidates. It can run relay-only (only TURN
// relay candidates are signalled or accepted), restart itself in that mode
// when direct paths fail, classifies the remote candidates as private or
// public, and reports the selected path's kind.
//
// Threads: libnice runs on one process-wide GLib main-loop thread with its
// own context. Its callbacks only fill the agent's locked rings (datagrams,
// local candidates) and flags; the owner thread (the main thread) drains
// them in rnet_ice_agent_poll and rnet_ice_agent_recv and makes every call
// of the emit function with the lock released. Once a direct path has
// completed, the owner reads its socket itself, and libnice's reading of it
// (STUN, other senders) runs on the owner thread inside rnet_ice_agent_recv,
// in a context of the agent's own. libnice agents are created
// and destroyed on the GLib thread (the caller waits), TURN allocations are
// closed before the agent goes, so no callback outlives an agent.
//
// STUN and TURN servers are resolved to IPv4 literals here (rnet_os); a
// host-name remote candidate is neither resolved nor applied. Results: 0/1
// or a value, -1 or null for failure; nothing is reported by callback.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  RNET_SIGNAL_TEXT = 2050,  // at most 2047 characters are written
  RNET_SIGNAL_TEXT_MAX = 2047,
  RNET_ICE_RECV_SLOTS = 256,
  RNET_ICE_RECV_BYTES = 2048,
  RNET_ICE_CAND_SLOTS = 32,
  RNET_ICE_CAND_BYTES = 280,
  RNET_ICE_REMOTE_CAND_MAX = 64,  // remote candidates applied per connection
};

enum RnetSignalKind : uint32_t {
  RNET_SIG_LOCAL_DESC = 1,
  RNET_SIG_REMOTE_DESC = 2,
  RNET_SIG_LOCAL_CAND = 3,
  RNET_SIG_REMOTE_CAND = 4,
  RNET_SIG_END_OF_CANDS = 5,
  RNET_SIG_PERMISSION = 6,
};

enum RnetIceState : uint32_t {
  RNET_ICE_IDLE = 0,
  RNET_ICE_GATHERING = 1,
  RNET_ICE_CONNECTING = 2,
  RNET_ICE_CONNECTED = 3,
  RNET_ICE_COMPLETED = 4,
  RNET_ICE_FAILED = 5,
};

struct RnetSignal {
  uint32_t kind;
  uint8_t flag;  // kind 6: 1 allows gathering; else free for the carrier
  uint8_t seat;  // 255 from the agent
  char text[RNET_SIGNAL_TEXT];
};

// Caller-owned; copied at creation.
struct RNetIceConfig {
  const char* stun_host;  // null or empty: no STUN
  uint16_t stun_port;     // 0: 3478
  const char* turn_host;  // used when non-empty and user and password are given
  uint16_t turn_port;     // 0: 3478
  const char* turn_user;
  const char* turn_pass;
  const char* bind_addr;  // local IPv4 for host candidates; null/empty: any
  uint16_t local_port;    // non-zero: the only local UDP port used
  uint8_t controlling;    // gathers and describes itself at once
  uint8_t force_relay;    // relay-only
};

struct RnetIceAgent;
typedef void (*RnetIceEmitFn)(const RnetSignal* signal, void* user);

// Null without a config, without memory, or when libnice refuses. Does not
// gather yet.
RnetIceAgent* rnet_ice_agent_create(const RNetIceConfig* config, RnetIceEmitFn emit, void* user);
void rnet_ice_agent_destroy(RnetIceAgent* a);
// Not controlling and no remote description yet: marks gathering pending
// and answers 0. Otherwise gathers once and emits the description; 0 or -1.
int rnet_ice_agent_start_gathering(RnetIceAgent* a);
// Owner thread: emits the queued local candidates, then the end of
// candidates once gathering finished.
void rnet_ice_agent_poll(RnetIceAgent* a);
// Applies one received signal (kinds 2, 4, 5, 6; others are ignored).
void rnet_ice_agent_push_signal(RnetIceAgent* a, const RnetSignal* signal);
void rnet_ice_agent_set_emit(RnetIceAgent* a, RnetIceEmitFn emit, void* user);
// A frozen agent ignores received descriptions and candidates.
void rnet_ice_agent_freeze(RnetIceAgent* a);
int rnet_ice_agent_is_frozen(const RnetIceAgent* a);
uint32_t rnet_ice_agent_state(const RnetIceAgent* a);
// The length sent, or -1 unless connected or completed.
int rnet_ice_agent_send(RnetIceAgent* a, const void* bytes, int length);
// The oldest queued datagram: 0 with its length (cut to the capacity), -1
// when none waits.
int rnet_ice_agent_recv(RnetIceAgent* a, void* buf, size_t cap, size_t* length);
int rnet_ice_agent_recv_at(RnetIceAgent* a, void* buf, size_t cap, size_t* length, uint64_t* arrival_ms);
uint32_t rnet_ice_agent_recv_drops(const RnetIceAgent* a);
// 1 once the owner reads the completed direct path's socket itself (its
// first reading with the ring empty takes it over from the GLib thread).
int rnet_ice_agent_owner_reads(const RnetIceAgent* a);
// The path kind ("host", "srflx", "prflx", "relay", "unknown") and the
// selected local and remote "address:port"; each buffer may be null.
void rnet_ice_agent_selected_info(RnetIceAgent* a, char* kind, size_t kind_cap, char* local, size_t local_cap,
                                  char* remote, size_t remote_cap);
int rnet_ice_agent_has_turn(const RnetIceAgent* a);
int rnet_ice_agent_is_force_relay(const RnetIceAgent* a);
// 1 when remote candidates arrived and none had a public IPv4 address.
int rnet_ice_agent_remote_only_private(const RnetIceAgent* a);
int rnet_ice_agent_relay_fallback_done(const RnetIceAgent* a);
void rnet_ice_agent_mark_relay_fallback_done(RnetIceAgent* a);
// Restarts in relay-only mode; -1 without TURN, after an earlier fallback,
// or when libnice fails.
int rnet_ice_agent_restart_force_relay(RnetIceAgent* a);
const char* rnet_ice_state_name(uint32_t state);
// Tests: the process's GLib thread runs nothing else for `ms` milliseconds,
// as on a machine too busy to schedule it; returns once that has begun.
void rnet_ice_hold_loop_for_test(uint32_t ms);

// The path kind of a selected pair from its two candidate lines (either may
// be null): "relay" when either end is relay, else the remote end's kind,
// else the local end's; "unknown" without a pair.
const char* rnet_ice_path_kind(const char* local_line, const char* remote_line);

// Counts of the remote candidates: applied to libnice; ignored (over the
// limit, host names, unparsable).
int rnet_ice_agent_remote_candidates(const RnetIceAgent* a);
int rnet_ice_agent_remote_ignored(const RnetIceAgent* a);

// Copies an SDP text line by line (each line ending in one line feed),
// leaving out candidate lines that are not " typ relay". 0, or -1 when the
// result does not fit in `cap` bytes.
int rnet_ice_strip_non_relay(const char* sdp, char* out, size_t cap);
// The path kind named by a candidate line: "relay", "srflx", "prflx",
// "host" or "unknown".
const char* rnet_ice_candidate_kind(const char* line);
// 1 when `addr` is a dotted IPv4 address outside the private, loopback and
// link-local ranges; 0 for those; -1 when it is no IPv4 address at all.
int rnet_ice_address_is_public(const char* addr);
