// Host spans and frame stamps: where the host's own wall-clock time goes,
// without a profiler. Two lock-free rings timed by one microsecond clock:
// the span ring holds every host operation of interest that took at least
// 50 us (tagged with a kind), the frame-stamp ring one stamp per host frame
// with the process's page faults and disc input so far.
//
// Writers on any thread take a number with one atomic add and the slot with
// a compare-and-swap try-lock; a writer that finds its slot busy drops its
// record rather than wait, and a slot already holding a newer record is
// never overwritten by an older one. Readers take the same try-lock for the
// copy, so a record read is always whole; a busy slot reads as absent.
//
// Read by the debug server's host profiling commands (host_span_ring,
// frame_wall_ring) and the freeze watchdog.
#pragma once
#include <cstdint>

enum : uint32_t {
  HOST_SPAN_RING_SIZE = 65536,
  HOST_FRAME_STAMP_RING_SIZE = 16384,  // four and a half minutes of 60 Hz frames
  HOST_SPAN_MIN_US = 50,  // shorter spans are not recorded and take no number
};

enum HostSpanKind : uint16_t {
  HOST_SPAN_NONE = 0,
  HOST_SPAN_AUTOCAPTURE_TICK = 1,  // the host frame's overlay capture tick
  HOST_SPAN_PROVIDER_POLL = 2,     // the host frame's native-code provider poll
  HOST_SPAN_PUBLISH_COMMIT = 3,    // 3..12: native code provisioning's steps
  HOST_SPAN_LOADER_RESCAN = 4,
  HOST_SPAN_DLL_REGISTER = 5,
  HOST_SPAN_LAZY_LOAD = 6,
  HOST_SPAN_CAPTURE_ON_DMA = 7,
  HOST_SPAN_CAPTURE_BEFORE_DMA = 8,
  HOST_SPAN_AC_REQUEST = 9,
  HOST_SPAN_AC_DONE_JOIN = 10,
  HOST_SPAN_AC_PREPARE_IMAGE = 11,
  HOST_SPAN_AC_CHILD = 12,
  HOST_SPAN_OVERLAY_DISPATCH = 13,
  HOST_SPAN_MOD_WORK = 14,
  HOST_SPAN_FRAME_PRESENT = 15,
  HOST_SPAN_DISC_READ = 16,  // arg: the sector (LBA)
};

struct HostSpanRecord {
  uint64_t start_us;  // host_clock_us at the start
  uint32_t dur_us;    // capped at 0xFFFFFFFF
  uint32_t frame;     // the host frame of the last stamp when recorded
  uint32_t arg;       // the caller's value
  uint16_t kind;      // HostSpanKind
  uint16_t on_emu;    // 1 when recorded on the thread that stamps frames
};

// Microseconds since the first call (which returns 0 or close to it), on the
// monotonic clock; never goes backwards. Any thread.
uint64_t host_clock_us();

// host_span_begin before the work, host_span_end after it: records the span
// when it lasted at least 50 us; returns 1 when it was recorded on the
// emulation thread, else 0. A clock reading below start records nothing.
uint64_t host_span_begin();
int host_span_end(uint16_t kind, uint64_t start_us, uint32_t arg);
// Records a span of a given duration (the same 50 us floor).
void host_span_record(uint16_t kind, uint64_t start_us, uint64_t dur_us, uint32_t arg);
// Spans handed out so far; span n (from 0) lives in slot n mod 65,536.
uint64_t host_span_total();
// 1 and a copy when slot seq mod 65,536 holds span seq; 0 when seq is not
// handed out yet, older than the last 65,536, the slot is busy or holds
// another span, or out is null.
int host_span_get(uint64_t seq, HostSpanRecord* out);
// The kind's name ("disc_read"), "?" above 16.
const char* host_span_kind_name(uint32_t kind);

// One stamp for host frame `frame` (the host frame passes its interpreter
// instruction count as a and the rollback ticks it replayed as b), with the clock, the page faults and
// the KiB read so far (read again when 8 ms have passed since the last reading; stamps closer
// together repeat it). Marks the calling thread as the emulation thread.
// Returns the stamp's sequence number + 1; 0 when a newer stamp already
// holds the slot; 1 when the slot was busy (nothing recorded).
uint64_t host_frame_stamp(uint32_t frame, uint32_t a, uint32_t b);
uint64_t host_frame_stamp_total();
// 1 with the values when slot seq mod 131,072 holds stamp seq, else 0 (as
// for spans). Every out-pointer may be null.
int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* t_us, uint32_t* a, uint32_t* b,
                         uint32_t* page_faults, uint32_t* read_kib);
