// The slot table of the execution contexts, shared by the context module
// (which claims and frees slots) and the per-slot accessors (which read
// their own entry without a lock: it does not change while its context
// lives).
#pragma once
#include <atomic>

#include "runtime/gte/psx_exec_ctx.h"

extern std::atomic<PsxCtx*> g_psx_ctx_slots[PSX_CTX_SLOTS];
