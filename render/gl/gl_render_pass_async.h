// Asynchronous render passes between the renderer's files: the pass record
// that ops 45 and 46 carry to the render thread, and what the executor
// (gl_rth_exec.cpp) calls. The main-thread calls are the renderer table's
// (render/enhance/render_pass.h).
#pragma once
#include <cstdint>

struct RenderPassAsyncEntry;
struct RenderPassAsyncCounters;

// 64 bytes, by value in the command's payload.
struct PassAsyncRecord {
  uint64_t epoch;       // present epoch at reservation
  uint64_t generation;  // reservation id: the generation the capture belongs to
  uint64_t seam_key;    // output index
  uint64_t first_ns;    // when the pass's image is shown (present clock)
  uint64_t deadline_ns; // at or after this it is dropped
  int32_t key;          // op 45: 0 presents image 0 at once; op 46: the images' key (alpha_q16)
  int32_t present;      // the end presents the images
  uint16_t x, y, w, h;  // pass rectangle
  int32_t arg;          // guest vblanks per guest frame
  int32_t reserved;
};
static_assert(sizeof(PassAsyncRecord) == 64);

int gl_renderer_pass_async_reserve(uint32_t span, uint64_t start_ns, uint64_t end_ns, int x, int y, int w, int h,
                                   RenderPassAsyncEntry* entries, int capacity);
int gl_renderer_pass_async_begin(const RenderPassAsyncEntry* entry);
int gl_renderer_pass_async_end(const RenderPassAsyncEntry* entry, int ok);
// A scene change: every older reservation goes stale.
void gl_renderer_pass_async_invalidate();
void gl_renderer_pass_async_stats(RenderPassAsyncCounters* out);
void gl_renderer_pass_async_reset();  // tests and renderer shutdown

// ---- render thread ----
void pass_async_exec_reserve(const PassAsyncRecord* record);  // op 45
void pass_async_exec_begin(const PassAsyncRecord* record);    // op 46
// Op 44 of an asynchronous pass: 1 when it was one (and is now ended).
int pass_async_exec_end(const int32_t* args);
// Before each command: kills a replaying pass whose epoch moved or whose
// deadline came.
void pass_async_expiry_poll(int op);
int pass_async_dead();
int pass_async_replaying();
// Whether a capture slot holds the generation of this epoch.
int pass_async_capture_holds(uint64_t generation, uint64_t epoch);
