// What the hand-written translations of our guest programs share: the
// translation contract's steps as short macros, and the declarations that
// kelvane-game-tables reads to check each translation against the built
// program and to write its dispatch tables.
//
// A translation follows the contract as generated code does: one cycle step
// per instruction with the registers it touches (a load's step is its load
// routine's), an instruction fetch at each block start and cache line, the
// slicing call and the lockstep leader hook at each block, a batch flush and
// an interrupt check at each block end, and every call, return and jump out
// of the function leaving through the pc field to the dispatch loop.
// Registers are named by number as the interpreter names them (v0 = 2, ...).
//
// Declarations (one line each, read by the build, empty in C++):
//   KT_FUNC(entry, function)        a translated function, its guest entry
//   KT_RANGE(start, bytes, crc32)   one code range it was translated from
//   KT_LABEL(address)               a resume label (a call's return point)
// The ranges and labels follow their function. A range whose bytes in the
// built program do not have that CRC-32 fails the build, naming the function.
#pragma once
#include <cstdint>

#include "config/game_options.h"
#include "diag/psx_diag.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/precise_slice.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_game_unit.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/traps.h"
#include "runtime/gpu/gpu_ws.h"

#define KT_FUNC(entry, fn)
#define KT_RANGE(start, bytes, crc)
#define KT_LABEL(address)

#define B(r) (1u << (r))
#define R cpu->gpr

// Entry (the nesting count and the entry marker) and the exit path.
#define KT_ENTRY(entry)   \
  g_psx_cyc_bb_defer++; \
  g_psx_last_fn_entry = (entry)
#define KT_EXIT()  \
  kt_exit:         \
  psx_cyc_bb_defer_end()

// A block of n instructions at addr: precise slicing may run it elsewhere
// (the function then leaves with pc where that stopped), and the lockstep
// checks see its leader.
#define KT_BLOCK(addr, n)                                                            \
  do {                                                                               \
    if (g_psx_precise_slice && psx_slice_block_impl(cpu, (addr), (n), 0)) goto kt_exit; \
    if (g_ls_leader_hooks) ls_at_leader((addr) & 0x1FFFFFFFu, cpu);                 \
    psx_icache_fetch(cpu, (addr));                                                   \
  } while (0)

#define KT_FETCH(addr) psx_icache_fetch(cpu, (addr))
#define KT_STEP(mask) psx_cyc_step(cpu, (mask))

// Loads and stores at pc: base register plus offset, aligned or a trap.
#define KT_ADDR(pc, base, off, align)                     \
  const uint32_t a_ = R[base] + (uint32_t)(int32_t)(off); \
  if (a_ & ((align) - 1u)) {                              \
    psx_unaligned_access(cpu, a_, (pc));                  \
    goto kt_exit;                                         \
  }
#define KT_LW(pc, rt, base, off)                           \
  do {                                                     \
    KT_ADDR(pc, base, off, 4)                              \
    R[rt] = psx_cyc_load_word(cpu, a_, (rt), B(base));     \
  } while (0)
#define KT_LBU(pc, rt, base, off)                          \
  do {                                                     \
    KT_ADDR(pc, base, off, 1)                              \
    R[rt] = psx_cyc_load_byte(cpu, a_, (rt), B(base));     \
  } while (0)
#define KT_LHU(pc, rt, base, off)                          \
  do {                                                     \
    KT_ADDR(pc, base, off, 2)                              \
    R[rt] = psx_cyc_load_half(cpu, a_, (rt), B(base));     \
  } while (0)
#define KT_LH(pc, rt, base, off)                                               \
  do {                                                                         \
    KT_ADDR(pc, base, off, 2)                                                  \
    R[rt] = (uint32_t)(int32_t)(int16_t)psx_cyc_load_half(cpu, a_, (rt), B(base)); \
  } while (0)
#define KT_STORE(pc, rt, base, off, align, write, value) \
  do {                                                   \
    KT_STEP(B(base) | B(rt));                            \
    KT_ADDR(pc, base, off, align)                        \
    g_debug_last_store_pc = (pc);                        \
    cpu->write(a_, (value));                             \
  } while (0)
#define KT_SW(pc, rt, base, off) KT_STORE(pc, rt, base, off, 4, write_word, R[rt])
#define KT_SH(pc, rt, base, off) KT_STORE(pc, rt, base, off, 2, write_half, R[rt] & 0xFFFFu)
#define KT_SB(pc, rt, base, off) KT_STORE(pc, rt, base, off, 1, write_byte, R[rt] & 0xFFu)

// Block ends: the batch folded and interrupts checked where execution goes
// on; inside the function it continues at a label, anywhere else through pc.
#define KT_CHECK(target)                  \
  do {                                    \
    psx_cyc_batch_flush();                \
    psx_check_interrupts_at(cpu, (target)); \
  } while (0)
#define KT_LEAVE(target_value)         \
  do {                                 \
    const uint32_t t_ = (target_value); \
    KT_CHECK(t_);                      \
    cpu->pc = t_;                      \
    goto kt_exit;                      \
  } while (0)
