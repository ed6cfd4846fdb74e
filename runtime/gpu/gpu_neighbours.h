// What the GPU uses of its neighbours in the machine (memory reads,
// interrupts, timing, exception state, the geometry engine's precision
// records, memory cards) and of diagnostics, each from its owner's header;
// what it asks of the layers above it (the renderer, texture replacement,
// the mods, a running match) goes through the tables of gpu_wiring.h and
// runtime/core/psx_match.h.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"
#include "runtime/core/mod_arena.h"  // psx_mod_gpu_dma_resolve_address
#include "runtime/core/psx_match.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gpu/gpu_wiring.h"

// Frame-generation source map (GteFgSource, gte_fg_source_set,
// gte_fg_source_lookup) comes from the GTE's header.

// The triangle detail record handed to the precision diagnostics. Bytes 0-7,
// 17 and 80-83 belong to the receiver (sequence number, checkpoint flag,
// guest frame).
struct GpuTriangleDetail {
  uint64_t seq;
  uint32_t packet;
  uint8_t opcode;
  uint8_t precise_mask;  // bit k: vertex k had precise data
  uint8_t depth_ok;      // all three depths known
  uint8_t backend;
  uint8_t pass;          // 0 the main picture, 1 a render pass, 2 a replayed list
  uint8_t checkpoint_open;
  uint16_t word_index;   // bits 4k..4k+3: vertex k's word within the packet
  int32_t x[3], y[3];    // final integer vertices
  int32_t px[3], py[3];  // precise positions, 16.16
  float z[3];
  uint32_t frame;
  uint32_t words[3];     // the packet's vertex words as the guest wrote them
};
static_assert(sizeof(GpuTriangleDetail) == 96);

// Diagnostics: the GPU timeline (gpu_timeline_note: 1 vblank, 2 display
// start, 3 drawing area, 9 fill).
#include "diag/gpu_timeline.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/input/sio.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/precise_slice.h"

