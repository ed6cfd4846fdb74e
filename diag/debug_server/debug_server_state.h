// The debug server's shared state: what the runtime calls (pad and host
// overrides, the once-per-frame record, the watch hooks, the savestate-load
// notice, the capture mark) and the rings and tables its commands read. All
// of it lives on the emulation thread; the command families read it there.
//
// Storage: every ring is a static array, resident only where written (the
// diag ring scheme); debug_server_init resets the counters and hands the
// pages of what it clears back to the system, so a restart neither grows
// nor keeps stale records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diag/debug_server/debug_server.h"

struct GpuDisplayInfo;

enum : uint32_t {
  DEBUG_HISTORY_FRAMES = 3600,  // one minute at 60 Hz: what a listing or a freeze dump reads
  DEBUG_SNAPSHOT_SLOTS = 4,
  DEBUG_SNAPSHOT_BYTES = 128,
  DEBUG_DISPLAY_RING = 64,
  DEBUG_FP_RING = 4096,  // a frame each: the last minute or so
  DEBUG_WATCHPOINTS = 8,
  DEBUG_ROUTE_STEPS = 4096,
  DEBUG_CYC_WATCH_RING = 1024,
  DEBUG_CYC_WATCH_MAX_HITS = 1024,
  DEBUG_PC_PROBES = 16,
  DEBUG_PC_PROBE_SAMPLES = 64,
  DEBUG_WTRACE_RANGES = 64,
  DEBUG_WTRACE_DEFAULT_RANGES = 22,
  DEBUG_WTRACE_ENV_MAX = 8,
  DEBUG_MMIO_READ_RANGES = 8,
  DEBUG_VRAM_WORDS = 1024 * 512,
};

// ---- pad and host overrides ---------------------------------------------------------
// Each getter is one pad poll; the counting ones use up a poll of their override.
// Port 1: the input route's step when it plays, else the override; -1 none.
int debug_server_get_input_override();
int debug_server_get_input_override_port2();
int debug_server_get_axis_override(uint32_t* axes);
int debug_server_get_host_pad(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override();
int debug_server_get_pad_connected_override(unsigned port);
int debug_server_get_trigger_override(int* lt, int* rt);
int debug_server_turbo_enabled();

struct DebugRouteStep {
  uint32_t frames;  // polls the step holds; 0 = no limit
  uint16_t buttons;
};
struct DebugPadOverrides {
  int input_override = -1, input_frames = 0;
  int input_override_p2 = -1, input_frames_p2 = 0;
  int axis_override = 0;
  uint32_t axis_st = 0x80808080u;
  int pad_type_override = -1;
  int pad_connected_override[2] = {-1, -1};
  int host_layer = 0;
  uint16_t host_buttons = 0xFFFF;
  uint32_t host_axes = 0x80808080u;
  uint8_t host_lt = 0, host_rt = 0;
  int trigger_override = 0, trigger_lt = 0, trigger_rt = 0;
  int turbo_enabled = 0;
  // The scripted route for port 1.
  DebugRouteStep route[DEBUG_ROUTE_STEPS] = {};
  uint32_t route_count = 0, route_index = 0, route_remaining = 0;
  int route_active = 0;
  uint64_t route_start_frame = 0;
  int route_on_load = -1;  // >= 0: start that many frames after the next savestate load
};
// The one instance; the pad commands change it.
extern DebugPadOverrides s_pad;
// Puts a route in place (cut to DEBUG_ROUTE_STEPS) and starts it at `start_frame`.
void debug_route_set(const DebugRouteStep* steps, uint32_t count, uint64_t start_frame);

// ---- the once-per-frame record ------------------------------------------------------
struct DebugFrameEntry {
  uint32_t frame;
  int32_t verify_pass;  // always -1
  int32_t diff_count;   // always 0
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t cop0_sr, cop0_cause, cop0_epc;
  uint32_t i_stat, i_mask;
  uint16_t disp_x, disp_y, disp_w, disp_h;
  uint8_t disp_disabled;
  uint16_t pad_buttons;
  uint16_t sio_stat, sio_ctrl;
  uint32_t dispatch_count;  // always 0
  uint64_t total_dispatches;
  char last_func[32];
  uint32_t snapshot_addrs[DEBUG_SNAPSHOT_SLOTS];
  uint8_t snapshot_bytes[DEBUG_SNAPSHOT_SLOTS][DEBUG_SNAPSHOT_BYTES];
};
extern DebugFrameEntry (&s_frame_history)[DEBUG_HISTORY_FRAMES];
// One more than the newest recorded frame number.
extern uint64_t s_history_count;
// The entry of frame f, or null when it is not held (or holds another frame).
const DebugFrameEntry* debug_history_get(uint64_t f);

extern uint32_t s_snapshot_addrs[DEBUG_SNAPSHOT_SLOTS];
extern int s_snapshot_active[DEBUG_SNAPSHOT_SLOTS];

// The display ring (debug_display_ring.cpp): slot = frame mod 64. A slot's
// picture is either in its own block (pixels) or, when vram_capture is set,
// rebuilt from the band store; read it with debug_display_ring_read.
struct DebugDisplaySlot {
  uint32_t frame;
  uint8_t valid;
  uint32_t info[10];  // the GPU's display information record
  uint16_t* pixels;   // the slot's own block, DEBUG_VRAM_WORDS
  uint64_t vram_capture;  // > 0: the capture of the emulated VRAM it shows
};
extern DebugDisplaySlot s_disp_ring[DEBUG_DISPLAY_RING];
// 1 once the ring made its first capture; the commands answer "display
// ring not started" before.
int debug_display_ring_started();
// Makes the ring's storage ahead of its first capture (the server does as
// it starts listening): 1 when made now, 0 when the ring is off or has it.
// Then debug_display_ring_populate, on another thread, backs what the
// first capture writes with memory; it returns the bytes populated.
int debug_display_ring_prepare();
size_t debug_display_ring_populate();
// The VRAM (1024 x 512 words) the ring holds for `frame` into out: 1, or 0
// when the ring does not hold that frame. A renderer's picture is read back
// on the render thread: the caller waits for it first.
int debug_display_ring_read(uint32_t frame, uint16_t* out);
// The frame record's capture of frame f shown with display d.
void debug_display_ring_capture(uint64_t f, const GpuDisplayInfo& d);
// Captures of the emulated VRAM so far (a capture that took the renderer's
// picture, or none, leaves it). When a capture raised it by one, the
// emulated VRAM differs from what it held at the capture before in no
// band outside debug_display_ring_changed_bands() (bands[r] bit b: columns
// 64b .. 64b + 63 of row r), until the GPU next writes; null before the
// first capture.
uint64_t debug_display_ring_vram_captures();
const uint16_t* debug_display_ring_changed_bands();

// The frame fingerprint, folded by the runtime (its commands come later).
struct DebugFingerprint {
  uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
extern DebugFingerprint s_fp;
extern const DebugFingerprint kFingerprintStart;
struct DebugFpEntry {
  uint32_t frame;
  DebugFingerprint fp;
  uint64_t cycles;
};
extern DebugFpEntry s_fp_ring[DEBUG_FP_RING];
extern uint32_t s_fp_head;
extern uint64_t s_fp_total;
extern int s_fp_reset_on_load;

// Records the presented frame (history, display ring, fingerprint). While
// the host frame counts frames itself (debug_server_frame_counter_owned)
// the record takes the host's number and does not advance it.
void debug_server_record_frame();
void debug_server_frame_counter_owned(int owned);
// The movie quiet switch: while set, frames are only counted.
int debug_server_set_fmv_quiet(int playing);
int debug_server_fmv_quiet();

// ---- watch hooks ----------------------------------------------------------------------
struct DebugWatchpoint {
  uint32_t addr;
  uint8_t old;
  int active;
  int device_reads;  // a device register is read (with its effects) only when asked
};
extern DebugWatchpoint s_watchpoints[DEBUG_WATCHPOINTS];
// Sends a watchpoint line for every watched byte that changed since it was
// last seen (inside a command: the lines lead its reply). The poll calls it
// before each command it serves while a watchpoint is active.
int debug_server_check_watchpoints();
int debug_server_watchpoints_active();

// Read-watch state (debug_server.cpp).
extern int64_t s_rec_frame;
extern int s_rec_on_load;

struct CycWatchHit {
  uint32_t hit_index, pc;
  uint64_t cycles;
};
struct DebugCycWatch {
  uint32_t anchor_raw, anchor_phys, end_raw, end_phys;
  uint32_t max_hits = 16, hits;
  int in_region;
  uint64_t region_start;
  uint32_t last_phys;
  uint64_t last_cycle;
  int armed;
  CycWatchHit ring[DEBUG_CYC_WATCH_RING];
};
extern DebugCycWatch s_cyc_watch;
// Clears the hits and arms the watch (end 0: point mode); the limit is clamped to 1..1024.
void debug_cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits);
void debug_cyc_watch_disarm();

struct DebugDirtyBreak {
  int active;
  uint32_t lo, hi;  // [lo, hi)
  uint32_t hits, target, ra, a0, a1, a2, a3, sp, frame;
};
extern DebugDirtyBreak s_dirty_break;
void debug_dirty_break_arm(uint32_t lo, uint32_t hi);
// The cycle watch and the dirty-RAM break are fed through
// debug_server_dirty_break_maybe_pause (debug_server.h) while the probes'
// g_debug_block_watch is set.
// Recomputes g_debug_block_watch from the watches that want it.
void debug_block_watch_refresh();

// Re-anchors frame-relative requests after a savestate load; non-zero when
// the fingerprints were reset.
int debug_server_note_savestate_loaded();

// ---- capture mark ---------------------------------------------------------------------
extern int s_capture_frozen;
extern uint64_t s_capture_mark_count, s_capture_mark_frame;
extern char s_capture_wide_path[512];
extern int s_capture_wide_ok;
// Freezes the diagnostic rings at this frame and saves the wide picture;
// 1 at once when a capture is already frozen, else 0.
int debug_server_capture_mark();

// ---- recorders (debug_trace_recorder.cpp) -------------------------------------------------
// The recorders run only while the server runs (debug_server_init turns
// them on, debug_server_shutdown off); test seam to turn them on alone.
void debug_trace_set_live(int on);
int debug_trace_live();
// The device-register rings record only once a command of their family
// (rtrace_*, mmio_*) has come in; debug_server_init disarms them again.
void debug_trace_mmio_arm(int on);
// Re-reads what the store recorder needs after a range change: the store
// watch bit is raised only while the server runs and some ring has a range.
void debug_trace_recorder_refresh();
// The interpreter's and the dispatcher's probe compare is switched on only
// while the probe table is armed.
void debug_pc_probe_refresh();
// Feeds the armed PC probes with an arrival at addr.
void debug_pc_probe_hit(uint32_t addr, const CPUState* cpu);
// Whether an armed probe sits at the address (the blocks end before it).
int debug_pc_probe_at(uint32_t addr);
// The name of a thread-trace kind ("unknown" for any other value).
const char* thread_kind_name(uint32_t kind);

// ---- rings kept for later commands (reset by debug_server_init) -------------------------
struct WtraceRange {
  uint32_t lo, hi;  // physical, [lo, hi)
};
extern WtraceRange s_wtrace_ranges[DEBUG_WTRACE_RANGES];
extern int s_wtrace_range_count;
extern int s_wtrace_boot_range_count, s_wtrace_trans_range_count;
extern int s_wtrace_env_ranges;
extern char s_wtrace_env_error[96];
extern const WtraceRange kWtraceDefaultRanges[DEBUG_WTRACE_DEFAULT_RANGES];
// The boot and transition rings' own range (the first of their ranges; the
// ones PSX_WTRACE_BOOT_RANGES adds follow).
extern const WtraceRange kWtraceBootDefaultRange;
extern WtraceRange s_wtrace_env_range[DEBUG_WTRACE_ENV_MAX];
// Parses a boot range list ("lo-hi, lo-hi", hexadecimal): the count, or -1
// with the refusal in err.
int debug_wtrace_parse_boot_ranges(const char* text, WtraceRange* out, int max, char* err, size_t err_len);

struct MmioRange {
  uint32_t lo, hi;
};
extern MmioRange s_mmio_rtrace_ranges[DEBUG_MMIO_READ_RANGES];
extern int s_mmio_rtrace_range_count;

// Function-entry filter (PSX_FN_FILTER, the fn_filter command).
extern uint32_t s_fn_trace_filter_lo, s_fn_trace_filter_hi;
// Reads "lo <sep> hi" (sep one of : ; , -, blanks around it); 1 with lo < hi.
int debug_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi);
// Empties the function-entry and exit rings (their pages handed back) and
// zeroes the trace's counters and depth stack; the filter stays as it is.
void debug_server_fn_trace_clear();

struct PcProbeSlot {
  uint32_t pc;
  uint64_t count;
  uint32_t last_t0, last_fp, last_v0;
  uint32_t last_mode, last_depth, last_ot_base, last_ot_index;
  uint32_t last_frame;
  uint32_t t0_zero, t0_nonzero;
};
struct PcProbeSample {
  uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
extern PcProbeSlot s_pc_probe[DEBUG_PC_PROBES];
extern int s_pc_probe_n, s_pc_probe_armed;
extern PcProbeSample s_pc_probe_samples[DEBUG_PC_PROBE_SAMPLES];
extern uint32_t s_pc_probe_sample_n, s_pc_probe_sample_max;
void pc_probe_clear();
// Adds a physical PC unless present or the table is full.
void pc_probe_add_pc(uint32_t pc);
void pc_probe_parse_list(const char* text);
// The preset list a PSX_ND_INTRO_PROBE / "nd_intro" value selects.
void pc_probe_add_preset(long value);

// A log line of the server on standard output (flushed at once).
void debug_server_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Start-up: the environment it reads first and the ring table it resets last.
void debug_server_read_start_env();
void debug_server_reset_storage();
// Bytes the ring table reserves (all of it virtual until written).
size_t debug_server_storage_bytes();
// 1 once debug_server_init has set the storage up (the frame record needs it).
int debug_server_storage_ready();
