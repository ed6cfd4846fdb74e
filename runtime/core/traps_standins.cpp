// STAND-INS for traps_standins.h: weak, replaced by the owners' definitions
// at link time. The registry holds one active backend and forwards to it;
// the crash note writes its file and halts; leaving a handler without the
// delivery module in the build can only halt.
#include "runtime/core/traps_standins.h"

#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/core/bios_hle.h"

#define TRAPS_STANDIN __attribute__((weak))


TRAPS_STANDIN int g_exec_phase = 0;
