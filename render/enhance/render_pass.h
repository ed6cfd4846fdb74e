// Render transactions: a span of guest drawing code re-run inside one guest
// frame so that the GPU draws an extra picture (an in-between frame, a
// stereo eye, the local player's view in a split-screen match). Everything
// the guest can observe is checkpointed before the plugin's callback runs and
// put back after it; only the picture the renderer captured survives. A
// transaction that cannot prove it restored everything counts a fault, and
// eight faults switch passes off for the session.
//
// The renderer's side (status, planning, the VRAM backup and the pass
// images) is reached through a table the renderer installs, so this layer
// never calls up into it; without a table every pass is "not capable".
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/enhance/render_pass_plan.h"

struct CPUState;
struct GpuReplay;
struct GpuReplaySource;

// Why a pass cannot run now.
enum PsxRenderPassStatus : uint32_t {
  PSX_RENDER_PASS_AVAILABLE = 0,
  PSX_RENDER_PASS_NOT_CAPABLE = 1,  // renderer not capable
  PSX_RENDER_PASS_REFUSED = 2,      // refused by the renderer
  PSX_RENDER_PASS_DISABLED = 3,     // disabled for this session after faults
  PSX_RENDER_PASS_BUSY = 4,         // netplay, resimulation, rewind screen, lockstep shadow
  PSX_RENDER_PASS_FAST_FORWARD = 5, // fast forward, or netplay sheds the local view
  PSX_RENDER_PASS_UNSAFE = 6,       // nested, frozen, in an exception, linked-list DMA, no source image
};

enum TransactionKind : int { TRANSACTION_PASS = 0, TRANSACTION_EYE = 1, TRANSACTION_LOCAL_VIEW = 2 };
// Modes of render_transaction.
enum : int { RENDER_MODE_PASS = -1, RENDER_MODE_LOCAL_VIEW = -2, RENDER_MODE_EYE_LEFT = 0, RENDER_MODE_EYE_RIGHT = 1 };

// The plugin's request (16 bytes, little-endian).
struct PSXModRenderPass {
  uint32_t size;       // at least 16
  uint32_t alpha_q16;  // position between two guest frames, 1..65535 for plain passes
  uint16_t x, y, w, h; // pass rectangle in VRAM pixels; w, h non-zero
};
static_assert(sizeof(PSXModRenderPass) == 16);

// One guest frame's passes (20 bytes).
struct PSXModRenderPassFrame {
  uint32_t size;    // at least 20
  uint32_t span;    // source intervals one guest frame lasts, 1..8
  uint32_t offset;  // source intervals from the last source time to the window, 0..8
  uint16_t x, y, w, h;
};
static_assert(sizeof(PSXModRenderPassFrame) == 20);

// A render pose a plugin may install inside a pass (176 bytes).
struct PSXModRenderView {
  uint32_t size;  // at least 176
  int32_t rotation[9];     // 4.12, each -4096..4096
  int32_t translation[3];  // each -65536..65536
  uint32_t projection_override;  // 0 or 1
  uint32_t projection_distance;  // 0..65535
  int32_t projection_w, projection_h;  // positive with the override
  int32_t extra[2];                    // carried unchecked
  uint32_t camera_kind;                // 0 fixed-point pose, 1 floating camera
  double basis[9];     // floating camera: unit vectors, |c| <= 1.001
  double position[3];  // floating camera: |c| <= 65536
};
static_assert(sizeof(PSXModRenderView) == 176);

typedef int (*PsxRenderPassCallback)(CPUState* cpu, void* user, uint32_t alpha_q16);

// What the renderer told about a begin that it refused (or accepted).
struct RenderPassGlDiag {
  const char* reason;    // null when the begin went through
  const char* resource;  // the stage that failed
  uint32_t status;
  int active, open_generation, slot, valid, promoted;
  int internal_scale, output_scale, source_path, wide;
  int req_w, req_h, cap_w, cap_h;
  int gen_x, gen_y, gen_w, gen_h;
  uint32_t fbo_status, gl_error_before, gl_error_after;
};

// What the renderer's last plan weighed (milliseconds) and chose.
struct RenderPassPlanDiag {
  uint64_t plans, frame, zero_credit_refusals;
  double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
  uint32_t wanted, planned;
};

// One reserved output of an asynchronous pass: when the present thread
// shows it, the pass rectangle it redraws and the guest frame's span in
// vblanks.
struct RenderPassAsyncEntry {
  RenderPassOutput output;
  uint16_t x, y, w, h;
  uint32_t span;
};

// The renderer's asynchronous counters (refusals on the main thread, the
// render thread's replay checks, timed presents and the time sums in ns).
struct RenderPassAsyncCounters {
  uint64_t unavailable, stale, late, duplicate, ring_full, render_stale, render_late, render_expired, resource,
      unsupported, capture, submitted, presented_to_queue, resource_scale, resource_epoch, resource_wide,
      resource_alloc, resource_acquire, resource_hd, epoch_acquire, epoch_hd, present_calls, present_invalid,
      present_expired, present_mismatch, present_unready, present_refused, reserve_ns, enter_ns, replay_ns,
      finish_ns, replay_count, flush_ns, capture_ns, rollback_ns, compose_ns;
};

// The renderer's side, installed by the renderer at start-up.
struct RenderPassGlOps {
  uint32_t (*pass_status)();
  uint32_t (*local_view_status)();
  uint32_t (*plan)(uint32_t span, uint32_t offset, uint32_t* phases, uint32_t capacity, uint32_t* wanted);
  int (*pass_begin)(int x, int y, int w, int h, int open_generation, int period, int reuse);
  int (*pass_end)(uint32_t alpha_q16, int ok);
  int (*local_view_begin)(int x, int y, int w, int h);
  int (*local_view_end)(int commit);
  uint64_t (*leaks)();
  int (*verify_vram)();
  void (*note_cost)(uint64_t ticks);
  void (*service_presents)();
  int (*queued)();
  int (*set_flip_shown)(int flag);
  void (*begin_diag)(RenderPassGlDiag* out);
  // Asynchronous passes (replays of a captured GPU command list).
  int (*async_reserve)(uint32_t span, uint64_t start_ns, uint64_t end_ns, int x, int y, int w, int h,
                       struct RenderPassAsyncEntry* entries, int capacity);
  int (*async_begin)(const struct RenderPassAsyncEntry* entry);
  int (*async_end)(const struct RenderPassAsyncEntry* entry, int ok);
};
void render_pass_set_gl_ops(const RenderPassGlOps* ops);

// Frame interpolation's setters of the host frame loop, which the plugin
// interface switches over to in-between frames from passes: the presents
// per second (0 the display's refresh), the blend (1 motion-adaptive, 2
// hold) and the source (1 guest frame flips). Installed by the host, with
// the match's answer whether this peer, behind the others, presents the
// shared frame instead of its own view (the local-view pass then waits).
struct RenderPassHostOps {
  int (*set_rate)(int rate);
  int (*set_blend)(int mode);
  int (*set_source)(int source, int unused);
  int (*local_view_shed)();
};
void render_pass_set_host_ops(const RenderPassHostOps* ops);
extern const RenderPassHostOps* g_render_pass_host;

// What a failed attempt looked like.
struct RenderPassAttempt {
  const char* reason;
  uint64_t attempt, plan_serial, cycle;
  uint32_t status, alpha_q16, size;
  int x, y, w, h;
  RenderPassGlDiag gl;
};

struct PsxRenderPassStats {
  uint64_t plans, planned, wanted, refused;
  uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
  uint64_t passes, local_views, local_attempts;
  uint64_t aborted, discarded, watchdog, vram_leaks, device_reads;
  uint32_t last_device_read, last_device_read_width;
  uint64_t nesting_repairs;
  char last_abort_detail[192];
  uint64_t verify_checks, verify_mismatch;
  uint64_t dropped_spu, dropped_cd, dropped_timer, dropped_dma, dropped_gpu, dropped_other;
  double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
  uint64_t guest_cycles_last;
  uint32_t disabled;
  uint64_t spans, span_failures;
  uint64_t async_attempts, async_admitted, async_status_refused, async_checkpoint_refused, async_replay_refused;
  const char* async_last_replay_error;
  uint64_t budget_shed, rests;
  double cost_ms;
  uint64_t checkpoint_saves, checkpoint_ram_bytes, checkpoint_reuses;
  RenderPassAttempt last_failure;
};

// ---- transactions ----------------------------------------------------------------------
// 1 when the extra image was drawn, captured and everything was restored and
// verified; 0 otherwise. Never leaves guest state changed.
int render_transaction(CPUState* cpu, const PSXModRenderPass* request, PsxRenderPassCallback callback, void* user,
                       int mode);
uint32_t transaction_status(int kind);
void note_fault(const char* reason);
void watchdog_overrun(uint64_t limit);
uint64_t state_hash(const CPUState* cpu);
int render_pass_verification_enabled();
int render_pass_netplay_enabled();
void render_pass_reset_session();
void render_pass_get_stats(PsxRenderPassStats* out);
// The watchdog's budget in guest cycles (8,000,000 unless lowered).
uint64_t render_pass_watchdog_budget();
// PSX_RENDER_PASS_WATCHDOG's text to a budget: 1000 to 7,999,999 lowers
// it, anything else keeps 8,000,000.
uint64_t render_pass_watchdog_parse(const char* text);
// The plan serial and the open-generation flag that planning hands to the
// next pass (the plugin interface's planner sets them).
uint64_t render_pass_plan_serial();
void render_pass_plan_opened(uint32_t period);
void render_pass_close_generation();
// Counters the plugin interface adds to.
PsxRenderPassStats* render_pass_stats_live();
const RenderPassGlOps* render_pass_gl_ops();
// Records a refused call with its reason and status as the last failure.
void render_pass_note_refusal(const char* reason, uint32_t status, const PSXModRenderPass* request);

// ---- asynchronous passes (render_pass_async.cpp) -----------------------------------------
// Reserves up to `capacity` (at most 16) display outputs for the guest frame
// that lasted [source_start_ns, source_end_ns) on the present clock: the
// count filled, 0 when passes cannot run now.
int render_pass_async_reserve(uint32_t span, uint64_t source_start_ns, uint64_t source_end_ns, int x, int y, int w,
                              int h, RenderPassAsyncEntry* entries, int capacity);
// Replays `replay` (its words from `source`) for one reserved output under
// a GPU checkpoint while the renderer records it: 1 when recorded and
// committed. Guest state is never touched.
int render_pass_async_admit(const RenderPassAsyncEntry* entry, GpuReplay* replay, const GpuReplaySource* source);

// ---- device reads and the scope flags (render_pass_guard.cpp) --------------------------
// Every device read goes through this: 1 allowed, 0 refused (inside a pass:
// pads and cards, CD-ROM, MDEC, SPU).
int render_pass_mmio_read_allowed(uint32_t address, int width);
// Whether the current pass runs in the local-view scope.
int psx_mod_local_view_scope();
// While a transaction runs its callback: what a refused read calls (does not
// return when the abort is armed).
extern void (*g_render_pass_read_refused)(uint32_t address, int width);
extern int g_render_pass_open;
extern int g_render_pass_local_scope;
extern int g_render_pass_netplay;  // passes allowed during netplay
extern const RenderPassGlOps* g_render_pass_gl;

// ---- the plugin interface (render_pass_plugin.cpp) -------------------------------------
extern "C" {
uint32_t psx_mod_render_pass_status(void);
uint32_t psx_mod_render_pass_plan(uint32_t span, uint32_t offset, uint32_t* phases, uint32_t capacity);
int psx_mod_render_pass(CPUState* cpu, const PSXModRenderPass* request, PsxRenderPassCallback callback, void* user);
int psx_mod_render_pass_frame(CPUState* cpu, const PSXModRenderPassFrame* frame, PsxRenderPassCallback callback,
                              void* user);
int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option, int flip);
int psx_mod_set_render_pass_flip(int flip);
int psx_mod_set_render_pass_netplay(int allow);
int psx_mod_render_local_view(CPUState* cpu, const PSXModRenderPass* request, PsxRenderPassCallback callback,
                              void* user);
uint32_t psx_mod_render_local_view_status(void);
int psx_mod_render_view(const PSXModRenderView* view);
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t end);
void psx_mod_frame_trace_stage_begin(uint32_t index);
void psx_mod_frame_trace_stage_end(uint32_t index);
void psx_mod_frame_trace_note(const char* text);
}

// The pure rules behind the interface, for tests.
int render_pass_view_valid(const PSXModRenderView* view);
// The option text to a presents-per-second rate: 0 for "display", a missing
// or non-numeric text; the number otherwise.
int render_pass_rate_from_option(const char* text);
// The queued presenter's backoff: judged once per plan that ran.
struct RenderPassBackoff {
  uint64_t mark;  // pacer wait ticks at the last plan
  int ran_last, low_streak, good_streak, rest, length;
};
void render_pass_backoff_reset(RenderPassBackoff* b);
// 1 when the plan may run passes; wait_now in performance ticks, freq its rate.
int render_pass_backoff_plan(RenderPassBackoff* b, int has_passes, uint64_t wait_now, uint64_t freq,
                             PsxRenderPassStats* stats, uint32_t wanted);
