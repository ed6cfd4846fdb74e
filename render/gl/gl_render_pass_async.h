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

// ---- render thread ----
void pass_async_exec_reserve(const PassAsyncRecord* record);  // op 45
void pass_async_exec_begin(const PassAsyncRecord* record);    // op 46
// Op 44 of an asynchronous pass: 1 when it was one (and is now ended).
int pass_async_exec_end(const int32_t* args);
// Before each command: kills a replaying pass whose epoch moved or whose
// deadline came.
void pass_async_expiry_poll(int op);
int pass_async_dead();
// The renderer's surfaces were remade: every capture taken before is stale.
void pass_async_resources_changed();
// While a replay runs: a copy onto itself without mask bits is skipped; any
// other must read inside the pass rectangle (what
// lies outside is the live frame's, not the captured one's), a wide
// feedback must start at the pass x and lie within its rows. 0 refuses the
// command, counts it unsupported and keeps the pass's image from the screen.
int pass_async_copy_allowed(int sx, int sy, int dx, int dy, int w, int h);
int pass_async_feedback_allowed(int x, int y, int h);
// A texture-tracking note while a replay runs with texture replacement on:
// 1 to apply it as usual, 0 when the replay keeps it from the tracking.
int pass_async_hd_note_allowed(int kind, int w, int h);
int pass_async_replaying();
// Whether a capture slot holds the generation of this epoch.
int pass_async_capture_holds(uint64_t generation, uint64_t epoch);

// ---- the asynchronous branches of the pass code (gl_render_pass.cpp) ----
struct PsxPtTiming;
extern int s_pass_async;  // a replay runs: the live native surface and s_vram are neither backed up nor restored
// A native (R16UI) or internal-resolution (RGBA8 with depth-stencil) image
// of w x h, made or kept; 1 when it exists.
int pass_async_fbo(uint32_t* tex, uint32_t* rb, uint32_t* fbo, int* sw, int* sh, int w, int h, int raw);
// 1:1 nearest blit; internal-resolution copies (hr) carry stencil and
// depth (depth left out while the depth checkpoint is off).
void pass_async_copy(uint32_t src, uint32_t dst, int sx, int sy, int dx, int dy, int w, int h, int hr);
// Opens a generation for an asynchronous frame with the pass rectangle as it
// is now as image 0 (a transaction begun and ended at once): its slot or -1.
int pass_async_generation_open(int x, int y, int w, int h, int period, uint64_t id, uint64_t epoch);
int pass_gen_async_find(uint64_t id, uint64_t epoch);
// The native-wide surface whose base is x (-1 none).
int pass_wide_index(int x);
void pass_gen_set_write(int g);
// Writes generation g's image `key` to the armed pass dump (one of its count).
void pass_dump_image(int g, uint32_t key);
uint64_t pass_leak_count();
// The pass end (capture when key and keep, then the restore).
int pass_async_end_now(uint32_t key, int keep);
enum : int {
  PASS_ASYNC_PRESENT_QUEUED = 1,
  PASS_ASYNC_PRESENT_INVALID = -1,
  PASS_ASYNC_PRESENT_EXPIRED = -2,
  PASS_ASYNC_PRESENT_MISMATCH = -3,
  PASS_ASYNC_PRESENT_REFUSED = -4,
  PASS_ASYNC_PRESENT_UNREADY = -5,
};
// Presents image i of generation g alone as a timed present.
int pass_gen_async_present(int g, uint32_t i, const PsxPtTiming* timing);
// The end of a replay puts the live native surface and s_vram back (called
// by the pass end between its capture and its restore).
void pass_async_unbind();
// Frees the capture slots (renderer shutdown).
void pass_async_free();
