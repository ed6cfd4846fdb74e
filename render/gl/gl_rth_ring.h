// The render thread's transport: a single-producer, single-consumer byte
// ring of commands from the main thread (the producer, which runs the guest
// and the GPU core) to a render thread that owns the GL context and executes
// them in order; the limit on whole frames in flight; asynchronous batches
// that land whole or not at all; lending the context back to the main
// thread; the render thread's idle loop with its tick callback; statistics.
// It knows nothing of GL or of what an op means: callers hand it callbacks.
// Every function that changes the ring or the context's owner belongs to the
// producer thread; rt_tick_at belongs to the render thread; the queries may
// be called from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// One command: a 16-byte header, then the payload. Every record's size is a
// multiple of 16, so every record starts on a 16-byte boundary. Op 0 is no
// command: a filler to the end of the ring, or (flags bit 15) the end of a
// guest frame.
struct PsxRenderCmd {
  uint32_t size;           // whole record: 16 + payload rounded up to 16
  uint16_t op;
  uint16_t flags;          // passed through untouched
  uint32_t payload_bytes;  // as the recorder asked (before rounding)
  uint32_t seq;            // one counter over commands and frame ends; fillers 0
};
static_assert(sizeof(PsxRenderCmd) == 16, "command headers are 16 bytes");
enum : uint16_t { RT_FLAG_FRAME_END = 0x8000 };

struct PsxRtConfig {
  uint64_t ring_bytes;     // a power of two, at least 1 MiB
  int32_t max_frames_ahead;  // 0 or less: 1
  void (*exec)(void* user, const PsxRenderCmd* cmd, const void* payload);
  void (*bind_context)(void* user, int bind);  // bind (1) or release (0) on the calling thread
  void* user;
  uint64_t (*tick)(void* user, uint64_t now_ns);  // optional: next due time, 0 for none
};

struct PsxRtStats {
  uint64_t records, bytes;  // commands in the ring (fillers and frame ends not counted)
  uint64_t frames_produced, frames_consumed;
  uint64_t acquires, releases;
  uint64_t oversize;  // commands refused for exceeding half the ring
  uint64_t backpressure_waits, ring_full_waits;
  uint64_t backpressure_ns, ring_full_ns, acquire_ns;
  uint64_t render_busy_ns, render_idle_ns;
  uint64_t ring_high_water;
  int32_t max_frames, running, held;
};

struct PsxRtAcquireEvent {
  uint64_t frame;    // frames produced at the time
  uint64_t wait_ns;  // how long the acquire took
  const char* reason;
};

int rt_start(const PsxRtConfig* cfg);
void rt_stop();
int rt_running();
// Inline: every recorder asks both before each call it records.
extern constinit thread_local int t_rt_render;
extern std::atomic<int32_t> g_rt_held;
inline int rt_on_render_thread() { return t_rt_render; }
inline int rt_held() { return g_rt_held.load(std::memory_order_relaxed); }
// Reserves one command and returns its 16-byte aligned payload, or null (not
// running, a command already open, op 0, or a record above half the ring).
// Write exactly the payload, then rt_cmd_commit; nothing else in between.
void* rt_cmd_begin(uint16_t op, uint16_t flags, uint32_t payload_bytes);
void rt_cmd_commit();
// Commits the open command with a payload of `payload_bytes`, at most what
// rt_cmd_begin reserved: a record that grows while it is written (what
// follows it starts where it ends). Nothing else may touch the ring while a
// command is open: no other command, frame end, acquire, batch or stop.
void rt_cmd_commit_bytes(uint32_t payload_bytes);
// rt_cmd_begin, a copy of the payload and rt_cmd_commit in one call; 0 when
// rt_cmd_begin would have refused the command.
int rt_cmd_push(uint16_t op, uint16_t flags, const void* payload, uint32_t payload_bytes);
int rt_batch_begin();
int rt_batch_active();
int rt_batch_try_commit();
void rt_batch_discard();
void rt_frame_end();
int64_t rt_frames_ahead();
void rt_drain();
void rt_acquire(const char* reason);
void rt_release();
void rt_tick_at(uint64_t due_ns);
uint64_t rt_now_ns();
uint64_t rt_render_idle_ns();
uint64_t rt_backpressure_events();
void rt_get_stats(PsxRtStats* out);
// Up to min(max, 64, total) entries, newest first.
int rt_acquire_events(PsxRtAcquireEvent* out, int max);

// The record size of a payload, in 64 bits: 16 plus the payload rounded up
// to 16 (a 32-bit sum would wrap for payloads near 4 GiB).
static inline uint64_t rt_record_size(uint64_t payload_bytes) { return (payload_bytes + 31) & ~uint64_t(15); }
