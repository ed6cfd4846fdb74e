// What render transactions read, save and put back in other subsystems:
// the guest core's counters and nesting levels, the devices' snapshots, the
// GPU and GTE checkpoints, the mod runtime's hook context, netplay, rewind
// and the host's fast forward. Each lives with its owner; the program links
// them all.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codegen/overlay_loader.h"
#include "diag/diag_marks.h"
#include "render/enhance/frame_pacing.h"
#include "render/link/host_render_services.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/input/sio.h"
#include "state/rewind.h"
#include "runtime/core/native_code.h"

struct CPUState;
struct PsxMemRegs;

// GPU and GTE.
// The GPU's projective scope around a stereo eye (0: it could not open).
struct GpuReplay;
struct GpuReplaySource;

// Mod runtime: the plugin hook context (entry count, owner, completion) is
// the machine's record (psx_loop_neighbours.h).
// (What a pass asks of the mod runtime: enhance_mod_services.h.)

// Netplay, self-check, rewind, fast forward.
// (The match itself: runtime/core/psx_match.h; rewind: state/rewind.h.)
// Fast-forward presentation is on (the host's presentation flag).

