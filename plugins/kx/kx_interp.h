// Frame interpolation for the race (the "kx.framerate" plugin's engine).
// The game draws one frame every second vblank; an extra frame between two
// guest frames re-runs the game's own drawing routines against guest memory
// into which the cars and the camera were written at the frame's position
// alpha (1/65536 of the interval). Two entry hooks on the game's main loop
// sample it (the loop head) and decide, capture and draw (the pass point).
// Extra frames run inline, inside render passes on the guest machine, or on
// draw workers in private draw contexts whose GPU words the rendering layer
// replays into asynchronous passes presented at their planned times.
//
// Main thread: the hooks, activation, submission, collection and admission.
// Worker threads: kx_pass in their own draw context, on a shared read-only
// decision.
#pragma once
#include <cstdint>

#include "render/enhance/render_pass.h"

struct CPUState;
struct PsxCtx;
struct DrawModsCapture;

enum : uint32_t {
  KX_LOOP_HEAD = 0x80093418,  // the ordering-table clear, called first in the loop
  KX_LOOP_HEAD_RA = 0x8001e764,
  KX_PASS_POINT = 0x8008b330,  // the vsync wait, called with a0 = 0 after the frame
  KX_PASS_POINT_RA = 0x8001e7e4,
  KX_PASS_RETURN = 0x8001e7e8,  // the return address of every guest call of a pass
  KX_INHIBIT = 0x800f4e18,
  KX_STATE_MAIN = 0x800f4e1a,
  KX_STATE_SUB = 0x800f3bd6,
  KX_STATE_TABLES = 0x8009ebcc,
  KX_FRAME_GATE = 0x800ac794,  // 0x180 while a frame may be interpolated
  KX_RACE_PHASE = 0x800ff860,
  KX_DEMO_FLAG = 0x800accd0,
  KX_FRAME_COUNT = 0x800f2f94,
  KX_DEMO_COUNT = 0x800accc4,
  KX_DEMO_EXTRA = 0x800acccc,
  KX_TITLE_EXTRA = 0x800ac824,
  KX_BUFFER_WORD = 0x800ac064,
  KX_LOOP_HALF = 0x800ac788,
  KX_LOOP_WORD = 0x800ac760,
  KX_BUFFER0 = 0x800adca0,
  KX_BUFFER_STRIDE = 0x22778,
};

enum : int {
  KX_CAR_SLOTS = 16,
  KX_CAR_FIELDS = 21,
  KX_CAPTURE_WORDS = 376,
  // Word positions in a capture.
  KX_CAP_ADDR = KX_CAR_SLOTS * KX_CAR_FIELDS,  // 336
  KX_CAP_CAMERA = KX_CAP_ADDR + KX_CAR_SLOTS,  // 352
  KX_CAP_2P_ANGLE = KX_CAP_CAMERA + 6,         // 358
  KX_CAP_2P_POS = KX_CAP_2P_ANGLE + 6,         // 364
  KX_CAP_2P_ANGLE_W = KX_CAP_2P_POS + 6,       // 370
  KX_CAP_2P_POS_W = KX_CAP_2P_ANGLE_W + 2,     // 372
  KX_CAP_H = KX_CAP_2P_POS_W + 2,              // 374
  KX_CAP_EXTRA = KX_CAP_H + 1,                 // 375
};

struct KXInterpField {
  uint16_t offset;
  uint8_t kind;  // 0 linear word, 1 angle word, 2 signed halfword angle
  uint8_t skip;  // not part of the snap test
  uint32_t limit;
};
extern const KXInterpField KX_INTERP_CAR_FIELDS[KX_CAR_FIELDS];
extern const KXInterpField KX_INTERP_CAMERA_FIELDS[6];

struct KXInterpCapture {
  uint32_t w[KX_CAPTURE_WORDS];
};
static_assert(sizeof(KXInterpCapture) == 376 * 4);

struct KXInterpDecision {
  KXInterpCapture prev, cur;
  uint8_t car_snap[KX_CAR_SLOTS];
  uint8_t car_match[KX_CAR_SLOTS];
  uint8_t camera_snap, split_snap[2];
  uint32_t mode;    // 0 for local views
  uint32_t buffer;  // the buffer an extra frame draws into
  int16_t loop_half;
  uint32_t loop_word;
  // Where the pass's packets start (taken on the main thread, so a worker
  // never reads another plugin's state).
  uint32_t heap_start;
  PsxRenderPassCallback local_draw;
  void* local_user;
};

// ---- the hooks and their state (main thread) -------------------------------------------
void kx_loop_head(CPUState* cpu, uint32_t pc);
void kx_pass_point(CPUState* cpu, uint32_t pc);
int kx_interp_register_hooks();
void kx_interp_activate(int on);

struct KXInterpState {
  uint32_t active, in_pass, loop_seen, state_function;
  uint8_t inhibit;
  int16_t loop_half;
  uint32_t loop_word;
  uint32_t have_prev, prev_mode, prev_frame, prev_demo;
  KXInterpCapture prev, cur;
};
const KXInterpState* kx_interp_state();
// The mode a state function runs (1..5), 0 when it is not one of the game's
// frame loops or its code differs.
uint32_t kx_interp_mode_of(uint32_t state_function);

// ---- capture, decision, application, the pass --------------------------------------------
void kx_capture(CPUState* cpu, KXInterpCapture* capture);
void kx_decide_snaps(KXInterpDecision* decision);
void kx_apply(const KXInterpDecision* decision, uint32_t alpha);
int kx_pass(CPUState* cpu, const KXInterpDecision* decision, uint32_t alpha);
// The interpolated value of one field (d wrapped for angle kinds); current
// when |d| exceeds the limit.
uint32_t kx_interp_value(uint32_t prev, uint32_t cur, uint8_t kind, uint32_t limit, uint32_t alpha);
// The pass rectangle of the buffer being drawn.
PSXModRenderPass kx_interp_pass_rect(uint32_t alpha);

// ---- local views (the link battle's per-seat views) ---------------------------------------
uint32_t kx_interp_local_begin(CPUState* cpu, uint32_t tag);
void kx_interp_local_camera();
void kx_interp_local_end(CPUState* cpu, const PSXModRenderPass* pass, PsxRenderPassCallback draw, void* user,
                         int enabled);

// ---- draw workers ----------------------------------------------------------------------------
struct KXWorkerCounters {
  uint64_t submitted, admitted, dropped, failures, draw_ns, executed, captures, capture_ns;
  // Extra pictures the reservations asked for, and of those dropped: the
  // ones whose output had begun (late), the ones no worker was free for and
  // those of a pacing that started over (stale); submitted jobs the pool
  // gave back without running them (unrun).
  uint64_t planned, late, busy, stale, unrun;
  int64_t lead_min, lead_max;
  uint32_t started, contexts, in_flight;
  uint64_t epoch, next_deadline, period_remainder;
};
const KXWorkerCounters* kx_workers_counters();
// The worker count KX_DRAW_WORKERS asks for with `cpus` logical processors:
// 0 for the inline path ("0"), else at least 1 (not yet capped at 8).
int kx_workers_wanted(const char* env, int cpus);
// One frame's pacing: the deadline of this frame's outputs and its period,
// with the next deadline and the period remainder carried in place.
void kx_workers_pace(uint64_t now, uint32_t vblank_cycles, uint64_t* next_deadline, uint64_t* remainder,
                     uint64_t* deadline, uint64_t* period);
void kx_workers_shutdown();
void kx_workers_poll();
// The replay source's guest read (exposed for tests): 1, or 0 when refused.
int kx_worker_read_allowed(uint32_t address, int size);

// Tests: replaces the pool's submission/collection clock (null: the present clock).
void kx_workers_set_clock_for_tests(uint64_t (*clock)());

// The frame-rate plugin (kx_frame_rate_plugin.cpp): the last activation's
// result, and whether both loop hooks were registered.
int kx_frame_rate_active();
int kx_frame_rate_hooks_ready();
