// The GPU timeline (see gpu_timeline.h). Each slot holds its event number
// + 1 (0 empty, ~0 being written); the fields are stored and loaded as
// relaxed atomics between the two marks, so a reader racing a writer on
// another thread sees either the old event, the new one, or a refusal.
// A note costs one atomic add and a handful of plain moves.
#include "diag/gpu_timeline.h"

#include <atomic>

#include "diag/diag_machine.h"
#include "diag/diag_marks.h"
#include "diag/diag_ring.h"
#include "platform/plat_memory.h"

namespace {

struct Slot {
  uint64_t stamp;  // event number + 1
  uint64_t cycle;
  uint32_t frame, a, b, kind;
};

Slot (&s_ring)[GPU_TIMELINE_SIZE] = plat_mem_table<Slot[GPU_TIMELINE_SIZE]>("the GPU timeline", PLAT_TABLE_TRACE);
std::atomic<uint64_t> s_total{0};
std::atomic<uint32_t> s_frozen{0};
// The emulation thread's newest note, for notes from other threads.
std::atomic<uint64_t> s_moment_cycle{0};
std::atomic<uint32_t> s_moment_frame{0};

constexpr uint64_t kWriting = ~0ull;

template <class T>
void put(T& field, T v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}
template <class T>
T take(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

const char* const k_names[] = {"?",       "vblank",       "disp_start",  "draw_area", "ll_start",
                               "ll_end",  "present",      "present_skip", "disp_capture", "fill"};

}  // namespace

static void note(int kind, uint32_t a, uint32_t b, uint64_t cycle, uint32_t frame) {
  if (!diag_server_rings_on()) return;
  const uint64_t n = s_total.fetch_add(1, std::memory_order_relaxed);
  Slot& s = s_ring[n % GPU_TIMELINE_SIZE];
  std::atomic_ref<uint64_t> stamp(s.stamp);
  stamp.store(kWriting, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  put(s.cycle, cycle);
  put(s.frame, frame);
  put(s.a, a);
  put(s.b, b);
  put(s.kind, uint32_t(kind & 0xFF));
  stamp.store(n + 1, std::memory_order_release);
}

void gpu_timeline_note(int kind, uint32_t a, uint32_t b) {
  if (s_frozen.load(std::memory_order_relaxed)) return;
  const uint64_t cycle = diag_cycles();
  const uint32_t frame = uint32_t(s_frame_count);
  s_moment_cycle.store(cycle, std::memory_order_relaxed);
  s_moment_frame.store(frame, std::memory_order_relaxed);
  note(kind, a, b, cycle, frame);
}

void gpu_timeline_note_off_thread(int kind, uint32_t a, uint32_t b) {
  if (s_frozen.load(std::memory_order_relaxed)) return;
  note(kind, a, b, s_moment_cycle.load(std::memory_order_relaxed), s_moment_frame.load(std::memory_order_relaxed));
}

uint64_t gpu_timeline_total() { return s_total.load(std::memory_order_acquire); }

int gpu_timeline_get(uint64_t n, GpuTimelineEntry* out) {
  const uint64_t total = gpu_timeline_total();
  if (!out || n >= total || total - n > GPU_TIMELINE_SIZE) return 0;
  Slot& s = s_ring[n % GPU_TIMELINE_SIZE];
  std::atomic_ref<uint64_t> stamp(s.stamp);
  if (stamp.load(std::memory_order_acquire) != n + 1) return 0;
  GpuTimelineEntry e;
  e.cycle = take(s.cycle);
  e.frame = take(s.frame);
  e.a = take(s.a);
  e.b = take(s.b);
  e.kind = uint8_t(take(s.kind));
  std::atomic_thread_fence(std::memory_order_acquire);
  if (stamp.load(std::memory_order_relaxed) != n + 1) return 0;
  *out = e;
  return 1;
}

void gpu_timeline_set_frozen(int frozen) { s_frozen.store(frozen ? 1 : 0, std::memory_order_relaxed); }
int gpu_timeline_frozen() { return int(s_frozen.load(std::memory_order_relaxed)); }

const char* gpu_timeline_kind_name(int kind) {
  const unsigned k = unsigned(kind) & 0xFFu;
  return k < sizeof k_names / sizeof k_names[0] ? k_names[k] : "?";
}
