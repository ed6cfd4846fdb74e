// Guest stores while a render pass runs. A pass re-runs guest drawing code
// and must leave the machine as it found it, so every store the write
// accessors see while g_psx_render_pass_active is set comes here instead of
// going through the memory map: the render pass's store routing writes RAM
// and the scratchpad of a view over guest memory (the pass's checkpoint
// undoes those), forwards the few device registers a pass may program and
// drops the rest, counted by device class. Main thread.
#pragma once
#include <cstdint>

// Stores dropped during passes, by class: spu, cd, timer, dma, gpu, other.
extern uint64_t g_render_pass_dropped_writes[6];

// The redirected store (width 1, 2 or 4; value already cut to the width).
void render_pass_store(uint32_t addr, uint32_t value, unsigned width);
// The device write a pass may make: to the I/O router at its width.
void render_pass_mmio_write(uint32_t phys, uint32_t value, unsigned width);
