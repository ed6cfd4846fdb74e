// The interpreter's block engine: straight-line runs of guest code in RAM
// decoded once into compact operations and replayed with the executor's
// exact effects (registers, memory, cycle charges, the load scoreboard,
// instruction-cache refills, interrupt checks).
//
// A block starts at the address the run loop reaches and ends with a branch
// and its delay slot (a J, a JAL into a callee that is walked into and a
// JR $ra back to a call of the block's own continue it: the block is then
// a chain of segments, the transfer between them checked as the run loop
// checks one, and the block ends with that branch when the check does not
// let it go on or $ra is not the call's return), before an instruction the engine leaves to the
// executor (COP0/COP2, SYSCALL, BREAK, anything at kernel addresses), at a
// 4 KiB page end or after PSX_BLOCK_MAX_INSNS. Blocks are checked against
// the words in RAM once per epoch (a chain of blocks during which nothing
// but the blocks runs; a store into a page holding executed code starts a
// new one), so no writer (CPU stores, DMA, loaders, save states) has to
// tell the engine.
//
// Timing: no device is serviced inside a block (a block during which a
// deadline falls is left to the executor), so a block's charges and its
// final scoreboard depend only on the scoreboard it starts from and on
// which of its words miss the instruction cache. The engine works them out
// once per such entry state by running the contract's own step functions on
// a scratch record, remembers the result, and applies it in one go,
// bringing the batch up to date before every access that can observe time.
// When an instruction cannot take the fast way (a load from an I/O register
// that needs the devices brought up to now, a store to I/O or into the
// block's page, an address error, an overflow, a multiply result not ready)
// the engine rebuilds the scoreboard at that instruction and hands it to
// the executor. Loads are decoded for RAM, or for the scratchpad or an I/O
// register once they were seen reading it; I/O reads that need no device
// catch-up (psx_io_block_read) stay in the block.
//
// Between blocks the engine makes the run loop's interrupt check itself
// when that check can only take a fast exit, so a chain of blocks (and a
// block looping on itself) runs without going back to the loop. Each
// block's memo links the blocks that followed it, so that within a chain a
// transfer looks nothing up; a call site remembers a callee without native
// code. Modes under which none of this holds are the unusual-mode word's
// (psx_unusual.h): with any bit set no block runs, except two kinds. Under
// the load/store shadow's recording alone the blocks note every load they
// make as the executor's read path notes it (their stores take that path
// anyway), keep I/O reads for the executor and make every polling pass.
// Under the modes answered at certain instructions (widescreen sites,
// immediate patches, draw-distance clamps, the debug server's block watch)
// each instruction is classified once, when its block is built, against
// the tables as they stand; a block ends before a site instruction, which
// the executor runs, and is built again when a table changes (the
// code-site generation) or, while a classifier reads the code around an
// instruction, when the code generation moves. Under a guest cycle scale
// the blocks keep their unscaled charge sums and scale them, with the
// carried fraction, wherever the batch is brought up to date; a block that
// reads guest time (the multiply unit, I/O loads), refills the instruction
// cache or stores outside RAM is left to the executor then.
//
// Polling loops: a block looping on itself that only computes in
// registers, loads and branches, and whose pass leaves the registers as the
// previous pass left them with loads that repeat (psx_io_read_repeats),
// would make the same pass again until a device event; the passes up to
// the next device deadline are then made at once, guest time and every
// count as they would have run. So is a loop that also counts its passes
// in a register (`while (!(STAT & 2) && --n)`: one ADDIU of the register
// to itself, read only by branches), up to the pass where a branch on the
// counter would go the other way, the counter advanced by the passes made.
//
// Main thread only.
#pragma once
#include <cstdint>

struct CPUState;

enum : uint32_t { PSX_BLOCK_MAX_INSNS = 32 };

// 1 unless PSX_INTERP_BLOCKS begins with "0"; tests flip it to compare the
// block engine with the instruction executor.
extern int g_interp_blocks_enabled;
// Polling loops (a block looping on itself that only computes in registers,
// loads and branches) made many passes at once up to the next device
// deadline, with the machine left as the passes leave it (precision
// tracking's shadows and statistics included): 1 unless PSX_POLL_SKIP
// begins with "0"; counted in the idle-skip statistics.
extern int g_interp_poll_skip;

struct InterpBlockExit {
  uint32_t insns;    // guest instructions retired (a branch and its slot count two)
  uint32_t counted;  // the same as the run loop counts them (branch and slot as one)
  // 0 fall through to next; 1 control transfer to cpu->pc; 2 the executor
  // runs next; 3 transfer to next already checked as the loop checks one.
  int transfer;
  uint32_t next;
  uint32_t executor_run;  // when nothing ran: instructions to leave to the executor (0: one)
  int nested;             // other guest code ran (a call, the executor's delay slot)
};

struct InterpBlockRun {
  uint32_t ret;            // the run's return address, 0 none
  uint64_t budget;         // instructions the run may still count before its guard
  uint64_t chain_budget;   // go back to the loop once this many are counted
  int may_chain;           // the loop would go on after a transfer (not a kernel or span run)
};

// Runs the block at pc, and the blocks its branches reach while the
// interrupt check between them can only exit fast. 0: nothing ran, execute
// pc with the executor.
int interp_block_run(CPUState* cpu, uint32_t pc, const InterpBlockRun* run, InterpBlockExit* out);

// Forgets every decoded block (tests; the entry checks make it unnecessary
// for correctness).
void interp_blocks_flush();

// Counters for the bench and diagnostics.
struct InterpBlockStats {
  uint64_t runs, builds, memo_misses, handbacks, chained;
  uint64_t linked;  // blocks entered through the previous block's link
  uint64_t returns_linked;  // returns entered through their caller's link or run on inside a block
  uint64_t crossed;         // transfers a block ran on through (J, JAL, JR $ra into a segment of its own)
  uint64_t jumped_over;     // of those, taken branches that went on inside the next segment, past its first words
  uint64_t poll_skips, poll_passes;  // polling loops skipped, and the passes they stood for
};
void interp_blocks_stats(InterpBlockStats* out);
