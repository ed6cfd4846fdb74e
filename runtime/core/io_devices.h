// The device operations the I/O router, the vblank counter and the interrupt
// controller call: each device's own header (the five runtime folders are
// one layer), plus what lies above the machine.
#pragma once
#include <cstdint>

#include "runtime/core/psx_cycle_scale.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/sio.h"

// Render pass: may the pass read this device register?
int render_pass_mmio_read_allowed(uint32_t phys, int width);
