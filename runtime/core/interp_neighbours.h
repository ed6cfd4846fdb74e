// Operations of other guest-machine modules that the interpreter calls.
#pragma once
#include <cstdint>

struct CPUState;

// Dispatch and the game tables, the BIOS backend's dispatch entries, the
// interrupt checks and exception escapes, system calls and traps.
#include "runtime/core/interrupts.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_syscall.h"
#include "runtime/core/traps.h"
#include "runtime/core/traps_neighbours.h"

