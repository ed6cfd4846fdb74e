// The interpreter's instruction executor: runs one R3000 instruction at a
// time from guest memory with the same cycle accounting, load scoreboard,
// instruction-cache timing and GTE access as translated code, takes
// address-error exceptions precisely into the guest's own handler, gives
// loads at kernel addresses their architectural delay slot, and makes the
// nested calls by which interpreted code calls translated code or the BIOS.
//
// Driven by the dirty-RAM interpreter (dirty_ram_interp.h). Guest cycles;
// addresses are guest virtual unless named physical. Main thread only.
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/core/memory.h"

struct CPUState;

extern int g_mixed_depth;  // translated-code calls nested inside interpreted code

// Latch of the last refused instruction ("primary opcode", "REGIMM rt",
// "COP0 op", "COP2 op", "control-transfer in delay slot", "fetch outside
// memory").
extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc, g_unsupported_insn;
extern const char* g_unsupported_reason;

// Stand-alone runs (tests, the demo) set g_interp_break_stop: a BREAK then
// latches its address and code and ends the run instead of ending the
// program.
extern int g_interp_break_stop;
extern int g_interp_break_hit;
extern uint32_t g_interp_break_pc, g_interp_break_code;

// Reads the instruction word at pc through the memory map: RAM (folded by
// the RAM mask), BIOS ROM, the allocated part of a mod arena, or the I/O
// registers that answer a fetch (psx_fetch_reads_io). 0 for any other
// address ("fetch outside memory").
int interp_fetch_slow(uint32_t pc, uint32_t* word);
static inline int interp_fetch(uint32_t pc, uint32_t* word) {
  if (pc <= 0xBFFFFFFFu && (pc & 0x1F800003u) == 0) {
    std::memcpy(word, g_psx_ram + (pc & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    return 1;
  }
  return interp_fetch_slow(pc, word);
}

// 0: fall through to *next (pc + 4 unless a call-out changed it).
// 1: control transfer, execution continues at cpu->pc.
int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next);
// exec_one_fetched as the run loop calls it: the common operations from a
// decode made once per address (and made again when the word there
// changes), with the same effects in the same order. PSX_INTERP_PREDECODE=0
// (g_interp_predecode 0) sends every instruction to exec_one_fetched.
int interp_exec(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next);
extern int g_interp_predecode;  // -1: from the environment at first use
// interp_exec, and then the instructions after it that the run loop would
// run with nothing of its own in between: up to `limit` more (*extra of
// them, each but the last counted in g_dirty_ram_insns_run as the run loop
// counts it), each the next word on the same page, not `ret`, no native
// entry, decoded, not an address error. With `follow` set, a transfer to
// the run loop's page whose transfer work would only fold the batch and
// take the interrupt check's fast exit is followed, as long as fewer than
// `follow` instructions have run (the run loop's next debug-server poll).
struct InterpExecRun {
  uint32_t limit, ret;
  uint32_t follow;  // 0: stop at every transfer
  uint32_t page;    // the run loop's page (physical address >> 12)
};
int interp_exec_run(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, const InterpExecRun* run,
                    uint32_t* extra);
void exec_delay_slot(CPUState* cpu, uint32_t slot_pc);
// The effect of one instruction at a code site with everything the
// executor does there (the selected immediate, the clamp, the widescreen
// substitution, the precision hook) and none of its timing: no fetch, no
// cycle step, no executed-word note. The block engine times such an
// instruction as it times the rest of its block and asks here for the
// rest. Only for shifts, register ALU operations without an overflow trap
// and immediate ALU operations other than ADDI (interp_site_step_ok).
void exec_site_effect(CPUState* cpu, uint32_t pc, uint32_t word);
int interp_site_step_ok(uint32_t word);
// Whether a mode of `modes` (among the widescreen, immediate-patch and
// clamp bits) answers at the instruction: a selected patch changes the
// word, a clamp lowers a register first, a widescreen predicate
// substitutes a result. The block engine and the decoded executor both
// leave such an instruction to the full executor; the answer holds until
// g_psx_code_site_gen moves (and, while a widescreen classifier reads the
// code around it, the code generation).
int interp_site_at(uint32_t modes, uint32_t pc, uint32_t word);
int interp_enter_compiled(CPUState* cpu, uint32_t target);
// The nested call itself, without the checks: the compiled dispatch with
// the execution phase at 3.
int interp_call_compiled(CPUState* cpu, uint32_t target);
// A call from interpreted code (JAL, JALR to r31) after its delay slot: into
// translated code, the BIOS, or on in the interpreter. 0: the callee
// returned and execution falls through to *next; 1: continue at cpu->pc.
// *nested: the callee ran inside the call (else only the PC moved).
int interp_call_out(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t link, uint32_t* next, int jalr,
                    int* nested);
// Whether interp_call_out, outside precise slicing, shadow replay and span
// runs, only moves the PC to the callee, because the callee has no native
// code at all and can be interpreted. The answer holds while the native
// code on offer (g_psx_native_gen), the dirty pages (g_dirty_ram_code_gen)
// and the callee's first word stay as they are.
int interp_callee_walks_in(uint32_t target, int jalr);
// Whether the call at pc is one the call-return watch notes (a JALR inside
// its window): such a call always goes through interp_call_out.
int interp_call_watched(uint32_t pc, int jalr);
// A branch whose condition, target and link write are done: runs its delay
// slot and then transfers (call: as JAL/JALR to r31 do), as the branch
// instruction itself would. Returns as exec_one_fetched.
int interp_finish_branch(CPUState* cpu, uint32_t branch_pc, int taken, uint32_t target, int call, int jalr,
                         uint32_t* next);
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t link, uint32_t* next);
int dirty_ram_pump_boundary(CPUState* cpu, uint32_t pc, int site);
int psx_call_contract(CPUState* cpu, uint32_t link, uint32_t sp_before);
int dirty_ram_word_looks_decodable(uint32_t word);

// Guest-visible exception entry: pushes the SR mode stack, sets the CAUSE
// code (and the branch-delay bit with EPC on the branch when raised in a
// delay slot), EPC, and continues at the vector (0xBFC00180 with BEV,
// else 0x80000080).
void psx_interp_exception(CPUState* cpu, uint32_t code, uint32_t epc);
// Instruction fetches from the scratchpad, the interrupt registers and the
// MDEC are bus errors; the raise sets EPC on the fetched address (on the
// branch, with CAUSE.BD, for a delay slot run by the executor) and
// continues at the exception vector. The other I/O registers answer a fetch
// as they answer a word load, and what they hold runs.
enum : uint32_t { PSX_FETCH_IO_LO = 0x1F800000u, PSX_FETCH_IO_HI = 0x1F802000u };
static inline int psx_fetch_bus_error(uint32_t pc) {
  const uint32_t p = (pc & 0x1FFFFFFFu) - PSX_FETCH_IO_LO;
  if (pc > 0xBFFFFFFFu || p >= PSX_FETCH_IO_HI - PSX_FETCH_IO_LO) return 0;
  return p < 0x1000u || (p & ~0xFu) == 0x1070u || (p & ~0xFu) == 0x1820u;
}
// A fetch the I/O registers answer (in the window, not a bus error).
static inline int psx_fetch_reads_io(uint32_t pc) {
  const uint32_t p = (pc & 0x1FFFFFFFu) - PSX_FETCH_IO_LO;
  return pc <= 0xBFFFFFFFu && p - 0x1000u < PSX_FETCH_IO_HI - PSX_FETCH_IO_LO - 0x1000u && !psx_fetch_bus_error(pc);
}
void psx_raise_fetch_bus_error(CPUState* cpu, uint32_t pc);

// The one pending kernel load.
struct DirtyRamLdDelay {
  uint32_t rt, value;
  int32_t age, armed;
};
void dirty_ram_ld_delay_save(DirtyRamLdDelay* out);
void dirty_ram_ld_delay_restore(const DirtyRamLdDelay* in);
void dirty_ram_ld_delay_discard();
uint32_t dirty_ram_ld_delay_flush(uint32_t gpr[32]);
extern int g_interp_ld_pend_armed;
static inline int dirty_ram_ld_delay_armed() { return g_interp_ld_pend_armed; }
