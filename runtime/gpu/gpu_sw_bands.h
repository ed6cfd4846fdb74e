// The shadow surface's workers: at scale 2-4, with two or more workers, the
// rasteriser hands every shadow draw to a pool as a command. The shadow is
// cut into as many bands of rows as there are workers; a free worker takes
// a band with commands left and draws them clipped to it, in submission
// order. A command may name the rows it draws: a band owning none of them
// passes it by without reading it. The result is bit for bit the serial
// one: a pixel belongs to exactly one band, one worker at a time draws a
// band, and within a band the commands run in order.
//
// The 1x VRAM stays the guest thread's: workers only read it (texels), so
// the drawer calls sw_bands_before_write before writing a VRAM rectangle,
// and the pool waits for workers still reading texels there (each command
// registers the VRAM it reads with sw_bands_reads). Everything that reads
// the shadow, or writes it outside a command, fences the pool first.
//
// Commands live in a ring; the drawer copies each in (sw_bands_submit), and
// they are published to the workers in batches. Workers sleep when there is
// nothing to do. One thread drives the pool at a time (the rasteriser's).
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gpu/gpu_sw_internal.h"

// Runs one command: payload as pushed, the shadow target band given.
struct SwBand {
  int32_t shift, count, index;
};
typedef void (*SwCmdFn)(const void* payload, const SwBand& band);

enum : int { SW_CMD_BYTES = 1024 - 16, SW_BAND_SHIFT = 4, SW_MAX_WORKERS = 16 };
// The serial band: every row.
constexpr SwBand SW_BAND_ALL = {0, 1, 0};

// Applies a band to a target built for the whole surface.
static inline SwDrawTarget sw_band_target(SwDrawTarget t, const SwBand& b) {
  t.band_shift = b.shift;
  t.band_count = b.count;
  t.band_index = b.index;
  return t;
}

// Sets the worker count (2 or more: a pool; 1: the drawer draws the
// shadow itself). Fences and stops the old pool first.
void sw_bands_configure(int workers);
int sw_bands_workers();
// Whether shadow draws go to the workers now (scale above 1, a pool).
bool sw_bands_active();

// Submits a command: fn(copy of payload, band) runs on every worker.
// bytes is at most SW_CMD_BYTES; waits when the ring is full.
void sw_bands_submit(SwCmdFn fn, const void* payload, size_t bytes);
// The same for a command that draws shadow rows y0 .. y1 - 1 at most.
void sw_bands_submit_rows(SwCmdFn fn, const void* payload, size_t bytes, int y0, int y1);
// The last submitted command reads VRAM texels in (x0, y0)..(x1, y1),
// inclusive and inside VRAM.
void sw_bands_reads(int x0, int y0, int x1, int y1);
// Before the drawer writes VRAM (x0, y0)..(x1, y1): waits for every worker
// when a submitted command reads texels there.
void sw_bands_before_write(int x0, int y0, int x1, int y1);
// Whether a submitted command since the last fence reads VRAM texels (no
// write can then need sw_bands_before_write's wait).
extern bool g_sw_bands_reads_any;
// Commands submitted so far, and waiting until the workers have run the
// first n of them.
uint64_t sw_bands_submitted();
void sw_bands_wait(uint64_t n);
// Waits until everything submitted has been drawn.
void sw_bands_fence();
