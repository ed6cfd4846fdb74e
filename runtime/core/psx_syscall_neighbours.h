// What system calls and BIOS threads call in modules that are written
// elsewhere: the data-shard recorder's switch note and exception delivery's
// landing point. Weak stand-ins in psx_syscall_standin.cpp give
// the neutral answer until the owners' definitions replace them at link time.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/interrupts.h"

// The data-shard recorder hears of every fiber thread switch.
// Jumps to the innermost exception delivery's landing point with value (the
// owner fiber completing an escape handed over from another fiber).
