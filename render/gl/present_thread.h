// The present thread's slot and queue engine. It knows nothing of OpenGL: it
// moves opaque 64-bit payloads (the renderer's fences) between one producer
// and the present thread, and calls three callbacks (context, present,
// dispose). The producer renders into its slot, submits it (at once, or at
// a chosen time) and takes the next free slot together with whatever the
// last present of that slot handed back. Slots: 0 free, 1 producer (exactly
// one while running), 2 queued, 3 presenting. All times are pt_clock_ns.
#pragma once
#include <cstdint>

// A timed present's schedule (the names are the present trace's columns).
// Epoch 0 is an immediate present; any other must equal the current epoch
// both when submitted and when it reaches the head of the queue.
struct PsxPtTiming {
  uint64_t epoch;
  uint64_t deadline_ns;  // not presented before this
  uint64_t expires_ns;   // at or after this, dropped instead
  uint64_t generation;   // the caller's frame generation (traced only)
  uint64_t index;        // the frame's index within it (traced only)
  uint32_t alpha_q16;    // its position between two guest frames (traced only)
};

struct PsxPtConfig {
  int32_t slots;  // 2..8
  int32_t (*ctx)(void* user, int32_t on);  // present thread: 1 before the loop, 0 after
  uint64_t (*present)(void* user, uint32_t slot, uint64_t payload, uint64_t now_ns);  // returns the payload handed back
  void (*dispose)(void* user, uint64_t payload);  // may be null
  void* user;
};

struct PsxPtStats {
  uint64_t submits, presents, waits, wait_ns;
  uint64_t present_ns_total, present_ns_max;
  uint64_t gap_ns_max, gaps_over_25ms;
  uint64_t timed_dropped, timed_refused;
  int32_t slots, queued_high;
};

// How many slots of width x height x bytes_per_pixel fit the budget: 0 for
// a zero size, an overflowing product, room for one slot or less, or a
// request of 1 or less; else min(requested, 8, room).
uint32_t pt_budget_slots(int32_t requested, uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                         uint64_t budget_bytes);
int pt_start(const PsxPtConfig* cfg);
void pt_stop();
int pt_running();
int pt_current();
// Queues the producer slot for an immediate present and blocks until another
// slot is free; the new producer slot, or -1 when not running.
int pt_submit(uint64_t payload, uint64_t* out_returned, uint64_t* out_wait_ns);
// Queues a timed present in deadline order; never blocks. The new producer
// slot, -1 when not running, -2 when refused.
int pt_try_submit_at(uint64_t payload, const PsxPtTiming* timing, uint64_t* out_returned);
void pt_set_epoch(uint64_t epoch);
void pt_drain();
int pt_present_timing(uint32_t slot, PsxPtTiming* out);
void pt_get_stats(PsxPtStats* out);
uint64_t pt_clock_ns();
