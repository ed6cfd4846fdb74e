// Guest stores while a render pass runs. A pass re-runs guest drawing code
// and must leave the machine as it found it, so every store the write
// accessors see while g_psx_render_pass_active is set comes here instead of
// going through the memory map: the render pass's store routing writes RAM
// and the scratchpad of a view over guest memory (the pass's checkpoint
// undoes those), forwards the few device registers a pass may program and
// drops the rest, counted by device class. Main thread.
#pragma once
#include <cstdint>

// Why a store was dropped: indexes the dropped-write counters.
enum RenderPassDropClass : int {
  kRenderPassDropSpu = 0,
  kRenderPassDropCd = 1,
  kRenderPassDropTimer = 2,
  kRenderPassDropDma = 3,
  kRenderPassDropGpu = 4,
  kRenderPassDropOther = 5,
  kRenderPassDropClasses = 6,
};

// The memory a pass's stores land in. RAM's size is a power of two (the
// stores mirror into it); the scratchpad is 1 KiB. cache_isolated: the CPU
// status register isolates the cache, so guest memory already sent the
// store there and nothing else is written.
struct RenderPassStoreView {
  uint8_t* ram;
  uint32_t ram_size;
  uint8_t* scratchpad;
  uint32_t scratchpad_size;
  int cache_isolated;
  void (*device_write)(uint32_t address, uint32_t value, unsigned width, void* extra);
  void* extra;
};

// What the render pass decides about the accesses it sees: whether it may
// read a device register (1 allowed, 0 refused), and where a store goes
// (-1 done: stored in the view or passed to its device; else the drop
// class). The pass owns the rules; the host hands them over once at
// start-up. Unset, a pass reads every register and drops every store as
// kRenderPassDropOther: without its rules the machine changes nothing.
struct RenderPassRouting {
  int (*mmio_read_allowed)(uint32_t phys, int width);
  int (*store_to)(const RenderPassStoreView* view, uint32_t address, uint32_t value, unsigned width);
};
extern RenderPassRouting g_render_pass_routing;
// Copies the table (null entries take the defaults above); null clears it.
void render_pass_routing_set(const RenderPassRouting* routing);

inline int render_pass_read_allowed(uint32_t phys, int width) {
  return g_render_pass_routing.mmio_read_allowed ? g_render_pass_routing.mmio_read_allowed(phys, width) : 1;
}

// Stores dropped during passes, by class: spu, cd, timer, dma, gpu, other.
extern uint64_t g_render_pass_dropped_writes[6];

// The redirected store (width 1, 2 or 4; value already cut to the width).
void render_pass_store(uint32_t addr, uint32_t value, unsigned width);
// The device write a pass may make: to the I/O router at its width.
void render_pass_mmio_write(uint32_t phys, uint32_t value, unsigned width);
