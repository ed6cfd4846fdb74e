// Freeze heartbeat: a watchdog thread that every 100 ms samples the
// emulation's progress counters into a ring of 64, rewrites
// "psx_freeze_heartbeat.json" in the diagnostics folder (through
// "psx_freeze_heartbeat.json.tmp" and a rename, so a hung or crashed process
// leaves its last whole picture), classifies from the 20 newest samples
// whether the emulation thread is wedged, and lets a dump policy decide when
// to write a freeze dump "psx_freeze_dump_<backend>_<epoch>_<n>.json". The
// fatal paths of the crash report write one last dump of kind "fatal".
//
// The heartbeat thread reads the emulation's counters without locks (relaxed
// atomic loads: a sample may mix two moments, never tear a value). A dump is
// guarded by one atomic flag so that the heartbeat thread and a fatal path
// never write one at the same time. Dumps are formatted with the signal-safe
// appender into static buffers and written with open, write and rename only,
// so the fatal dump can be written from the fault hook.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  FREEZE_RING = 64,
  FREEZE_WINDOW = 20,
  FREEZE_CALM_TO_CLOSE = 20,
  FREEZE_MAX_FAILURES = 3,
  FREEZE_DUMP_LIMIT = 2,
  FREEZE_TICK_MS = 100,
  FREEZE_DISTINCT_MAX = 9,
  FREEZE_STACK_FRAMES = 128,
};

enum FreezeWedgeKind : int {
  WEDGE_NONE = 0,
  WEDGE_HARD_FREEZE = 1,
  WEDGE_REENTRY_STORM = 2,
  WEDGE_SLOW_FRAMES = 3,
  WEDGE_FATAL = 4,
  WEDGE_SPIN_FREEZE = 5,
};

#define PSX_FREEZE_HEARTBEAT_FILE "psx_freeze_heartbeat.json"
#define PSX_FREEZE_HEARTBEAT_TMP "psx_freeze_heartbeat.json.tmp"

struct HeartbeatSample {
  uint64_t frame, cyc, exc_re, dirty_insns;
  uint32_t cur_fn, store_pc, i_stat;
  uint16_t sio_stat, sio_ctrl;
  uint8_t in_exc, mc_max;
  int64_t wall;
  uint64_t tcp_ms;
  uint16_t t1_count;
  uint64_t t1_irq_fired;
  uint64_t gcp_total;
};

struct WedgeWindowSample {
  uint64_t frame, exc_re, dirty_insns;
  uint32_t cur_fn, store_pc;
};

struct FreezeDumpPolicy {
  uint32_t written, failed, suppressed, calm, episode_kind, pending, fail_other, fail_hard, done_other, done_hard,
      in_episode;
};

struct FreezeDistinctSet {
  uint32_t values[FREEZE_DISTINCT_MAX];
  uint32_t count;
};

// Everything a tick and a dump read from the running machine. The default
// reader fills it from the diagnostics' own counters and the machine's
// getters (freeze_machine_read); tests put a reader of their own in place.
struct FreezeSources {
  int64_t wall;
  uint64_t frame, cyc, gcp_total, tcp_ms;
  uint32_t tcp_dropped;
  // psx_get_freeze_diag
  uint64_t total_checks, exc_entries, exc_re;
  uint32_t dispatch_count, in_exc, cooldown;
  uint32_t cur_fn, store_pc, i_stat, i_mask;
  // sio_get_freeze_diag and the serial port's counters
  int sio_irq_pending, sio_countdown, sio_card_active, tx_writes;
  uint16_t sio_stat, sio_ctrl;
  uint32_t mc_max;
  // dirty-RAM interpreter
  uint64_t dirty_blocks, dirty_insns, pump_max_gap, pump_count;
  // root counter 1
  uint16_t t1_count, t1_target;
  uint32_t t1_mode;
  uint64_t t1_fired;
  // bail ledger top entry, first bail, return-address tripwire
  uint32_t bail_top_site_ra, bail_top_wild_pc, bail_top_site_sp, bail_top_guest_sp, bail_unique;
  uint64_t bail_top_count;
  uint32_t bail_first_site_ra, bail_first_wild_pc, bail_first_frame, bail_first_in_exc;
  uint32_t ra_tw_latched, ra_tw_site, ra_tw_pc, ra_tw_prev_ra, ra_tw_frame, ra_tw_in_exc, ra_tw_sp;
  uint64_t vblank_raise, vblank_deliver, vblank_ack, irq_deliver;
  uint64_t bail_first, bail_resolved, bail_flattened, bail_anomaly;
  uint32_t present_slow_count;
  int present_vsync_disabled;
};
typedef void (*FreezeSourceReader)(FreezeSources* out);

// ---- pure functions -----------------------------------------------------------
const char* freeze_wedge_kind_name(int kind);
// 1 when a dump should be written now (suppress: a fatal reason exists).
int freeze_dump_policy_observe(FreezeDumpPolicy* p, int kind, int suppress);
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int success);
// "psx_freeze_dump_<backend>_<epoch>_<n>.json"; 1 when it fits, 0 on a null
// argument, a zero size or truncation.
int freeze_dump_format_path(char* buf, size_t size, const char* backend, int64_t epoch, uint32_t sequence);
// 0 when value is already held or was added as one of the first eight; 1 for
// the ninth distinct value and whenever the set already holds nine.
int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value);
typedef int (*FreezeSampleReader)(uint64_t seq, uint32_t* fn, uint32_t* in_exc);
// Distinct guest functions among profile samples [max(first, oldest), end)
// outside exception handlers: 1..8, 9 for more than eight, -1 for none.
int freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest, FreezeSampleReader read);
typedef int (*FreezeActivityProbe)(int frames);
int freeze_wedge_classify(const WedgeWindowSample* window, int n, int diversity, FreezeActivityProbe probe);
// One guest cycle profile sample: its function and whether it was taken
// inside an exception handler; 0 when the sample is gone.
int gcp_sample_fn(uint64_t seq, uint32_t* fn, uint32_t* in_exc);

// ---- the heartbeat ----------------------------------------------------------------
// Once per process: records the calling thread as the emulation thread and
// starts the heartbeat thread. 0 when started now, 1 when already started,
// -1 when the thread could not be created (a later call may try again).
int freeze_heartbeat_start(const char* backend);
int freeze_heartbeat_set_paused(int paused);
// From the emulation thread while it does known long work outside the
// guest (reading a large disc file): the next tick starts the window anew.
void freeze_heartbeat_beat();
int freeze_heartbeat_paused();
// Once per process: a dump of kind "fatal" from the current values. Safe in
// a fatal-signal handler.
void freeze_heartbeat_fatal_dump(const char* reason);

// One tick (what the thread does every 100 ms): sample, classify, maybe dump,
// rewrite the heartbeat file.
void freeze_heartbeat_tick();
// From the emulation thread at its check points (the interrupt checks'
// maintenance, every host frame, every turn of a held guest): when a tick
// is waiting, copies the sources and the CPU members for it. Costs one
// relaxed load otherwise.
void freeze_heartbeat_checkpoint();
// Whether ticks sample through those copies (on once the thread starts) or
// read the sources themselves on the calling thread (off: a test's ticks).
void freeze_heartbeat_sample_via_checkpoints(int on);
// A freeze dump of the current kind now; 1 when written.
int freeze_dump_write(const FreezeSources* src);

// ---- inspection and test seams --------------------------------------------------
const FreezeDumpPolicy* freeze_heartbeat_policy();
int freeze_heartbeat_last_kind();
uint32_t freeze_heartbeat_ring_count();
const char* freeze_heartbeat_backend();
// Full path of the last dump written ("" before one).
const char* freeze_heartbeat_last_dump_path();
// Text of the last heartbeat file.
const char* freeze_heartbeat_text(size_t* len);
void freeze_heartbeat_set_reader(FreezeSourceReader reader);  // null: the default
void freeze_heartbeat_set_probe(FreezeActivityProbe probe);   // null: the machine's movie probe

// What the heartbeat reads of the layers above, filled in by host/ at
// start-up: the machine's part of the sources (guest core, devices, serial
// port, host frame; the default reader adds the diagnostics' own counters),
// whether the movie decoder decoded within the last frames (a movie is no
// freeze), and the debug server's rings for the dump. A null member (or a
// null table) reads as nothing: zeros, no movie, no rings.
struct DiagStream;
struct FreezeMachine {
  FreezeSourceReader read;
  FreezeActivityProbe movie_active;
  void (*traces)(DiagStream& d);
};
void freeze_heartbeat_set_machine(const FreezeMachine* m);
// Forgets the ring, policy, sequence, fatal flag and start (not the thread).
void freeze_heartbeat_reset_for_tests();
