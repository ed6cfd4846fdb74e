// The context benchmark (psx_exec_ctx_bench.cpp) and the ordering-table
// hints (vq_intro_ot.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/cpu_state.h"

// Runs `calls` ("address[:a0,a1,a2,a3];...", up to 64) after `writes`
// ("address=value;...", up to 64) in contexts from one snapshot of the
// machine: once on the calling thread, then on `threads` (1..15) threads
// at once, `reps` times each. Writes JSON members (no braces) into out.
// 1 when the serial run succeeded, every parallel run matched it and no
// full reference was asked for. Guest thread only. `dump_path`, when set,
// is a plain file name in the diagnostics folder for the serial run's
// words ("%08X %08X" word, source).
int psx_ctx_bench_json(const CPUState* cpu, const char* calls, const char* writes, int threads, int reps, int full,
                       uint32_t sp, uint32_t ra, const char* dump_path, char* out, size_t size);

// Guest ordering-table addresses noted for later passes; only word-aligned
// addresses in 0x800F0000..0x800F7FFF are taken.
void psx_vq_note_wood_batch_ot(uint32_t address);
void psx_vq_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
uint32_t psx_vq_wood_batch_ot();
void psx_vq_note_sibling_ot_hint(uint32_t address);
uint32_t psx_vq_sibling_ot_hint();
