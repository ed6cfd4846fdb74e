// The device operations the I/O router, the vblank counter and the interrupt
// controller call: each device's own header (the five runtime folders are
// one layer).
#pragma once
#include <cstdint>

#include "runtime/core/psx_cycle_scale.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/sio.h"
