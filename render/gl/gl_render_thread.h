// The OpenGL renderer's render thread and present thread, as the host and
// the diagnostics see them. The host asks for the render thread once per run
// (gl_renderer_set_present_thread, then gl_renderer_render_thread_start),
// calls the frame boundary after every present and stops the thread before
// the renderer shuts down. Main thread unless noted.
#pragma once
#include <cstddef>
#include <cstdint>

// Whether the render thread may run now: OpenGL selected with a live
// renderer, no dual or 24-bit authority, no 24-bit display, no netplay or
// OpenXR session, and interpolation only with a present thread.
int gl_rth_eligible();
// Starts the render thread with frames_ahead (clamped to 1..8) frames in
// flight, and the present thread first when it was requested; non-zero on
// success, 1 when already running.
int gl_renderer_render_thread_start(int frames_ahead);
void gl_renderer_render_thread_stop();
int gl_renderer_render_thread_active();  // any thread
// Ends one guest frame: a borrowed context goes back when the thread is
// eligible again, then the frame's marker (and the wait when too many
// frames are in flight).
void gl_renderer_render_thread_frame_boundary();
// Takes the GL context for the caller until the next frame boundary.
void gl_renderer_render_thread_sync(const char* reason);
// The ring's bind_context callback: binds (1) or releases (0) the
// renderer's context on the calling thread.
void gl_rth_ctx(void* user, int bind);
// Per-frame cost measurement on the render thread; returns the old value.
int gl_renderer_render_thread_measure(int on);
struct GlRthCosts {
  uint64_t frames, cost_ns, cpu_ns, gpu_ns, gpu_frames, dropped;
};
void gl_renderer_render_thread_costs(GlRthCosts* out);  // any thread
// The statistics as the body of a JSON object (no braces), the present
// thread's fragment last; the length written (stops at the first piece
// that does not fit).
int gl_renderer_render_thread_json(char* buf, size_t size);

// The present thread: requested (slots clamped to 2..8) for the next
// render-thread start; running; its JSON fragment ("present_thread":{...}),
// snprintf's answer.
void gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_present_thread_active();
int gl_renderer_present_thread_json(char* buf, size_t size);
