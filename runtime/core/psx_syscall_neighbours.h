// What system calls and BIOS threads call in modules that are written
// elsewhere: the overlay loader's veto of native thread switches and its
// escape fix-up, the data-shard recorder's switch note, and exception
// delivery's landing point. Weak stand-ins in psx_syscall_standin.cpp give
// the neutral answer until the owners' definitions replace them at link time.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/interrupts.h"

// Nonzero while the overlay loader cannot let a BIOS thread switch unwind
// its native module frames.
int overlay_loader_shadow_native_thread_switch_bail();
// The overlay loader's bookkeeping before a jump to a delivery's landing
// point armed at epoch.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
// The data-shard recorder hears of every fiber thread switch.
// Jumps to the innermost exception delivery's landing point with value (the
// owner fiber completing an escape handed over from another fiber).
