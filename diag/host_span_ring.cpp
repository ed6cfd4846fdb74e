// Host spans and frame stamps (see host_span_ring.h). Units: host
// microseconds since the clock's first reading. Each slot carries a busy
// word (a try-lock shared by writer and reader) and the stamp sequence + 1
// of the record it holds, 0 while empty. The rings are static and cost no
// resident memory until written.
#include "diag/host_span_ring.h"

#include <atomic>

#include "platform/plat_process.h"
#include "platform/plat_thread.h"
#include "platform/plat_time.h"

namespace {

struct SpanSlot {
  std::atomic<uint32_t> busy;
  uint64_t stamp;
  uint64_t start_us;
  uint32_t dur_us, frame, arg;
  uint16_t kind, on_emu;
};

struct StampSlot {
  std::atomic<uint32_t> busy;
  uint64_t stamp;
  uint64_t t_us;
  uint32_t frame, a, b, page_faults, read_kib;
};

// Constant-initialized: their atomic members would otherwise get a start-up
// loop that writes every slot, making all 8.5 MiB resident before the first
// span.
constinit SpanSlot s_spans[HOST_SPAN_RING_SIZE] = {};
constinit StampSlot s_frames[HOST_FRAME_STAMP_RING_SIZE] = {};
std::atomic<uint64_t> s_span_seq{0};
std::atomic<uint64_t> s_frame_seq{0};
std::atomic<uint64_t> s_origin_us{0};  // 0: not read yet
std::atomic<uint32_t> s_cur_frame{0};
std::atomic<uint64_t> s_emu_tid{0};

// The process counters cost two system calls (microseconds: the kernel walks
// every thread), more than the rest of a fast frame's stamp: they are read
// again once this long has passed since the last reading, so every frame of
// a 60 Hz run and every slow frame gets its own, and the frames of an
// unpaced run share one reading in 8 ms. Written by the stamping thread only.
constexpr uint64_t kCounterPeriodUs = 8000;
uint64_t s_counters_us = 0;
bool s_counters_read = false;
uint32_t s_page_faults = 0, s_read_kib = 0;

const char* const k_kind_names[] = {
    "none",          "autocapture_tick", "provider_poll",      "publish_commit",   "loader_rescan",  "dll_register",
    "lazy_load",     "capture_on_dma",   "capture_before_dma", "ac_request",       "ac_done_join",   "ac_prepare_image",
    "ac_child",      "overlay_dispatch", "mod_work",           "frame_present",    "disc_read",
};

// The thread id is a system call; each thread asks once.
uint64_t this_thread_id() {
  static thread_local uint64_t id = 0;
  if (!id) id = uint64_t(plat_thread_self_id());
  return id;
}

bool try_lock(std::atomic<uint32_t>& busy) {
  uint32_t free = 0;
  return busy.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
}
void unlock(std::atomic<uint32_t>& busy) { busy.store(0, std::memory_order_release); }

// Still held: handed out, and not yet overwritten by a later lap.
bool retained(uint64_t seq, uint64_t total, uint64_t capacity) { return seq < total && total - seq <= capacity; }

}  // namespace

uint64_t host_clock_us() {
  const uint64_t now = plat_mono_us();
  uint64_t origin = s_origin_us.load(std::memory_order_acquire);
  if (!origin) {
    // The first reader fixes the origin; 0 is kept for "not set".
    const uint64_t mine = now ? now : 1;
    origin = s_origin_us.compare_exchange_strong(origin, mine, std::memory_order_acq_rel) ? mine : origin;
  }
  return now < origin ? 0 : now - origin;
}

uint64_t host_span_begin() { return host_clock_us(); }

// Returns 1 when recorded on the emulation thread, else 0.
static int record_span(uint16_t kind, uint64_t start_us, uint64_t dur_us, uint32_t arg) {
  if (dur_us < HOST_SPAN_MIN_US) return 0;
  const uint64_t n = s_span_seq.fetch_add(1, std::memory_order_relaxed);
  SpanSlot& s = s_spans[n % HOST_SPAN_RING_SIZE];
  if (!try_lock(s.busy)) return 0;  // the number stays used
  int on_emu = 0;
  // An empty slot holds stamp 0, which every number may take.
  if (s.stamp <= n + 1) {
    on_emu = this_thread_id() == s_emu_tid.load(std::memory_order_relaxed);
    s.start_us = start_us;
    s.dur_us = dur_us > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(dur_us);
    s.frame = s_cur_frame.load(std::memory_order_relaxed);
    s.arg = arg;
    s.kind = kind;
    s.on_emu = uint16_t(on_emu);
    s.stamp = n + 1;
  }
  unlock(s.busy);
  return on_emu;
}

int host_span_end(uint16_t kind, uint64_t start_us, uint32_t arg) {
  const uint64_t now = host_clock_us();
  if (now < start_us) return 0;
  return record_span(kind, start_us, now - start_us, arg);
}

void host_span_record(uint16_t kind, uint64_t start_us, uint64_t dur_us, uint32_t arg) {
  record_span(kind, start_us, dur_us, arg);
}

uint64_t host_span_total() { return s_span_seq.load(std::memory_order_acquire); }

int host_span_get(uint64_t seq, HostSpanRecord* out) {
  if (!out || !retained(seq, host_span_total(), HOST_SPAN_RING_SIZE)) return 0;
  SpanSlot& s = s_spans[seq % HOST_SPAN_RING_SIZE];
  if (!try_lock(s.busy)) return 0;
  const bool held = s.stamp == seq + 1;
  if (held) *out = {s.start_us, s.dur_us, s.frame, s.arg, s.kind, s.on_emu};
  unlock(s.busy);
  return held;
}

const char* host_span_kind_name(uint32_t kind) {
  return kind < sizeof k_kind_names / sizeof k_kind_names[0] ? k_kind_names[kind] : "?";
}

uint64_t host_frame_stamp(uint32_t frame, uint32_t a, uint32_t b) {
  s_emu_tid.store(this_thread_id(), std::memory_order_relaxed);
  s_cur_frame.store(frame, std::memory_order_relaxed);
  const uint64_t n = s_frame_seq.fetch_add(1, std::memory_order_relaxed);
  StampSlot& s = s_frames[n % HOST_FRAME_STAMP_RING_SIZE];
  if (!try_lock(s.busy)) return 1;
  if (s.stamp > n + 1) {
    unlock(s.busy);
    return 0;
  }
  s.t_us = host_clock_us();
  s.frame = frame;
  s.a = a;
  s.b = b;
  if (!s_counters_read || s.t_us - s_counters_us >= kCounterPeriodUs) {
    s_page_faults = uint32_t(plat_process_page_faults());
    s_read_kib = uint32_t(plat_process_read_bytes() / 1024);
    s_counters_us = s.t_us;
    s_counters_read = true;
  }
  s.page_faults = s_page_faults;
  s.read_kib = s_read_kib;
  s.stamp = n + 1;
  unlock(s.busy);
  return n + 1;
}

uint64_t host_frame_stamp_total() { return s_frame_seq.load(std::memory_order_acquire); }

int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* t_us, uint32_t* a, uint32_t* b,
                         uint32_t* page_faults, uint32_t* read_kib) {
  if (!retained(seq, host_frame_stamp_total(), HOST_FRAME_STAMP_RING_SIZE)) return 0;
  StampSlot& s = s_frames[seq % HOST_FRAME_STAMP_RING_SIZE];
  if (!try_lock(s.busy)) return 0;
  const bool held = s.stamp == seq + 1;
  if (held) {
    if (frame) *frame = s.frame;
    if (t_us) *t_us = s.t_us;
    if (a) *a = s.a;
    if (b) *b = s.b;
    if (page_faults) *page_faults = s.page_faults;
    if (read_kib) *read_kib = s.read_kib;
  }
  unlock(s.busy);
  return held;
}
