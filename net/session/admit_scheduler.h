// The admit scheduler: the rollback engine's policy for admitting ticks.
// Before the guest simulates tick `sim`, the runtime asks it whether the
// tick may run at all (pre-admit), and for every remote seat whose input
// for the tick has not arrived whether to stall for the network or to
// invent the input now (hold the last input) and let a rollback repair it.
// It also paces the local simulation against the remote one (time
// synchronisation), proposes input-delay changes through the session,
// rebuilds the cushion of buffered remote input after every rollback
// episode, and writes its "rbe: " statistics lines to standard error.
//
// Ticks: `sim` is the tick to simulate, `wire` the tick of the input rows
// it consumes (rnet_sched_wire_for_sim). D is the input delay, P the
// prediction window, both in ticks. Times are milliseconds of the binding's
// clock (0 = unset). State is file-level; no allocation, no threads, no
// locks: the thread that runs the guest and the netplay pump only. Missing
// bindings, sessions or callbacks read as 0, false or no text.
#pragma once
#include <cstdint>

struct RnetSession;
struct RnetSessionStats;

// Copied whole by rnet_sched_bind.
struct RnetSchedBind {
  RnetSession** session;     // the runtime's session pointer; null or null session: none
  int* delay;                // D; written when the committed delay changes
  int* prediction;           // P
  int* local_slot;           // 0 is the session host
  int relay_only;            // relay-only candidates: a higher automatic-delay floor
  int* rollback_min_delay;   // set and non-zero: a committed delay of 2 is raised to 3
  void* ctx;                 // first argument of every callback
  uint32_t (*now_ms)(void* ctx);
  uint32_t (*rtt_ms)(void* ctx);  // 0 unknown
  bool (*episode_active)(void* ctx);
  bool (*tip_holding)(void* ctx);
  bool (*lockstep_no_invent)(void* ctx);
  const char* (*lockstep_stall_tag)(void* ctx);
  bool (*media_active)(void* ctx);
  bool (*desync_hold)(void* ctx);
  bool (*pre_admit_hold)(void* ctx, uint32_t sim, uint32_t wire, const char** tag);
  uint32_t (*episode_count)(void* ctx);
  uint64_t (*replay_ticks_total)(void* ctx);
};

// Resets the session state, then copies the binding (null unbinds).
void rnet_sched_bind(const RnetSchedBind* binding);
void rnet_sched_reset_session();
// Forgets what the process learnt about the link as well (the grace
// records, the miss memory, the automatic-delay proposals) and reads the
// environment switches again on next use; otherwise they are read once and
// kept for the process. For a fresh start on another link, and for tests.
void rnet_sched_reset_process();

// True in real-delay consumption (tick T plays wire T, the local sample is
// stored D ticks ahead); false in zero-delay mode (RBE_RB_ZERO_DELAY).
bool rnet_sched_real_delay_enabled();
uint32_t rnet_sched_wire_for_sim(uint32_t sim);
void rnet_sched_sync_delay_from_session();

// 1 holds the tick (ask again later), 0 goes on.
int rnet_sched_pre_admit(uint32_t sim, uint32_t wire, const RnetSessionStats* stats);
// A remote seat's input for `wire` is missing: 1 stalls, 0 invents now.
// `reason` (may be null) receives why; the text lives until the next call.
int rnet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RnetSessionStats* stats, int pred_limit,
                              const char** reason);
void rnet_sched_note_remote_hit();
void rnet_sched_post_admit(int invented);
// A misprediction found `age` ticks after its tick.
void rnet_sched_note_mispredict(uint32_t age);
// Both start a cushion rebuild.
void rnet_sched_note_episode_boundary();
void rnet_sched_timesync_on_episode_boundary();
// Allows inventing despite an absurd remote lead for 2500 ms.
void rnet_sched_arm_absurd_invent_catchup();

// Why the last admit stalled ("" when it was admitted); at most 79 characters.
void rnet_sched_set_admit_stall(const char* text);
void rnet_sched_clear_admit_stall();
const char* rnet_sched_admit_stall_tag();
