// The interpreter's block engine (see interp_blocks.h).
//
// Every operation here must leave exactly what the instruction executor
// (stub_interpreter.cpp) leaves for the same instruction; the guest program
// tests run each program both ways and compare the whole machine.
#include "runtime/core/interp_blocks.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interp_neighbours.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_idle_skip.h"
#include "runtime/core/psx_irq_quiet.h"
#include "runtime/core/memory.h"
#include "runtime/core/memory_plain_store.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_draw_distance.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_mod_immediate.h"
#include "runtime/core/psx_timed_loads.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/core/stub_interpreter.h"
#include "runtime/core/interp_ws.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/pgxp_steps.h"

int g_interp_blocks_enabled = -1;
int g_interp_poll_skip = -1;

namespace {

// The scoreboard: load_countdown[33], load_active, load_prev, load_pending,
// one byte of padding and load_latency, contiguous in the CPU record.
constexpr size_t kSbOff = offsetof(CPUState, load_countdown);
constexpr size_t kSbBytes = 40;
static_assert(offsetof(CPUState, load_latency) == kSbOff + 36, "scoreboard layout");

#define INTERP_BLOCK_KINDS(X)                                                                       \
  X(NOP) X(SLL) X(SRL) X(SRA) X(SLLV) X(SRLV) X(SRAV) X(ADD) X(ADDU) X(SUB) X(SUBU) X(AND) X(OR) X(XOR)   \
  X(NOR) X(SLT) X(SLTU) X(MFHI) X(MFLO) X(MTHI) X(MTLO) X(MULT) X(MULTU) X(DIV) X(DIVU) X(ADDI) X(ADDIU) \
  X(SLTI) X(SLTIU) X(ANDI) X(ORI) X(XORI) X(LUI) X(LB) X(LBU) X(LH) X(LHU) X(LW) X(LWL) X(LWR) X(SB)     \
  X(SH) X(SW) X(SWL) X(SWR) X(BEQ) X(BNE) X(BLEZ) X(BGTZ) X(BLTZ) X(BGEZ) X(BLTZAL) X(BGEZAL) X(J)       \
  X(JAL) X(JR) X(JALR) X(LSP) X(LIO) X(SITE) X(CROSS) X(END) X(ENDX)

// K_NOP is timing only; K_BEQ.. K_JALR end a block with their delay slot
// after them; K_LSP and K_LIO are loads seen to read the scratchpad or an
// I/O register (their own kind in Block::sp_kind); K_SITE is an ALU
// instruction at a code site, timed as decoded and done by the executor's
// site step; K_CROSS dispatches the first operation of a continued
// segment (the transfer into it is made there, then the operation's own
// kind runs); K_END follows the last operation (K_ENDX where the block has
// segments: their crossings' put-off work is done there first).
#define INTERP_BLOCK_ENUM(k) K_##k,
enum Kind : uint8_t { INTERP_BLOCK_KINDS(INTERP_BLOCK_ENUM) };
#undef INTERP_BLOCK_ENUM

// How the executor times an instruction.
enum Timing : uint8_t { T_STEP, T_LOAD_RAM, T_LOAD_BYTE, T_LOAD_SCRATCH, T_LOAD_IO };

struct Op {
  uint8_t disp;  // the label run: the kind, or K_CROSS where a segment begins
  uint8_t kind, rs, rt, rd;
  uint8_t seg;  // the segment of the operation
  uint8_t pre;  // at a segment's start: the operation before it (its charges fold the batch there)
  uint32_t imm;  // sign-extended immediate, zero-extended for logic ops, shift amount, or branch target
};

// A block continues through a J, a JAL whose callee is walked into, a JR
// $ra back to a call it made itself and a conditional branch the way it is
// expected to go (a backward one taken, a forward one not): each stretch
// of consecutive words is a segment, with its own words, exec bits and
// call memo.
constexpr uint32_t kMaxSegs = 6;
enum : uint8_t { X_J, X_JAL, X_JR, X_COND, X_FAR = 4 };

// A call whose callee the call-out found without native code and walked
// into, under this epoch, native code, dirty pages and entry hooks.
struct CallMemo {
  uint32_t target, epoch, native_gen, code_gen, hook_gen;
};

struct Seg {
  uint32_t va, off;
  uint8_t first, len;  // its operations [first, first + len)
  uint32_t exec_word, exec_m0, exec_m1;  // its executed-word bitmap bits
  uint32_t page;
  uint32_t noted_epoch;  // its executed bits noted in this epoch
  uint32_t dirty_gen;    // found on a dirty page as of this code generation (continued segments)
  uint8_t pred;          // a conditional branch ending it goes on to the next segment when taken (1) or not (0)
  // Of a continued segment: what a fast crossing into it checks, the
  // branch's kind (X_*) plus X_FAR when it is on another page than the
  // branch (its dirty page is checked too), and the pred of the segment
  // before.
  uint8_t xgate, xpred;
  CallMemo call;         // of the JAL ending it
  // Of a continued segment, the transfer into it: the branch's kind (X_*),
  // the instructions the segment before counts, the run loop's count
  // through the slot, whether the branch is on the segment's page, and a
  // JAL's return address.
  uint8_t xkind, xsame_page;
  uint8_t xinsns, xcounted;
  uint32_t xret;
  // Of a segment a forward branch expected not taken leads to: when that
  // branch's target lies inside it (it jumps over a few words of it, as an
  // if without else does), the words jumped over; 0 otherwise.
  uint8_t xover;
};

// The timing of a block from one entry state: the scoreboard and which of
// its words miss the instruction cache.
struct Memo {
  uint8_t key[kSbBytes];
  uint8_t exit[kSbBytes];
  uint32_t miss;                         // bit k: word k misses
  uint32_t prefix[PSX_BLOCK_MAX_INSNS];  // batch charges through each instruction
  uint32_t pre[PSX_BLOCK_MAX_INSNS];     // the same before the instruction's own timing, after its refill
  int8_t ld_on;
  uint8_t valid;
  uint8_t fixed;  // exit == key: the block leaves the scoreboard as it found it
  uint32_t gen;   // bumped whenever the entry is worked out anew
  // The last hand-back: where (stop + 1, 0 none), with how many fetches,
  // the scoreboard and the charges there.
  uint8_t back_at, back_refills;
  uint32_t back_charged;
  uint8_t back_sb[kSbBytes];
  // The scoreboard after each continued segment's branch and slot, worked
  // out when a run leaves there (bit s of cross_valid).
  uint8_t cross_valid;
  uint8_t cross_sb[kMaxSegs - 1][kSbBytes];
  // Whether the words a taken branch jumps over at segment s's start leave
  // the scoreboard as they found it (bit s of over_same), worked out once
  // (bit s of over_valid): then the words after them run with the same
  // timing either way, and the block holds both ways of the branch.
  uint8_t over_valid, over_same;
  // The blocks that followed last time, by the way this one left (0 fell
  // through or not taken, 1 taken), each with the memo it ran with, entered
  // with this memo's exit scoreboard. Taken again with nothing looked up
  // while the epoch (no code written), the cache and that memo are as they
  // were then: a transfer is a load and a compare.
  struct Succ {
    uint32_t va, epoch, icache_gen, memo_gen;
    struct Block* block;
    Memo* memo;
  } succ[2];
  // The same for the block ending with a continued segment's branch (the
  // transfer the chain did not follow there), by segment.
  Succ xsucc[kMaxSegs - 1];
  // Of a block ending in a call: the block the callee's return (JR $ra to
  // the word after the call's slot) led to last time. Entered with the
  // scoreboard of whichever block returned, so it is taken only when its
  // memo was worked out for the scoreboard the return leaves.
  Succ ret;
};

// Each block starts on a cache line: where its operations and memos fall
// against the CPU record and guest RAM otherwise moves with every field
// added, and one such layout cost the CPU-bound loop a fifth of its speed.
struct alignas(64) Block {
  uint32_t va;  // 0: empty slot
  uint32_t off;
  uint8_t n;     // 0: the first instruction is the executor's
  uint8_t term;  // ops[n - 2] is a branch, ops[n - 1] its slot
  // That branch, when taken, goes to the block's start (1), or it is a
  // return to the call that led to the start (2), or it falls through to
  // the start when not taken (3: a loop whose last segment lies just
  // before its first).
  uint8_t self_loop;
  uint8_t rebuild;        // a hint changed: decode again before the next run
  uint32_t page;      // RAM page of the words
  uint32_t scratch_hint;  // loads (by index) seen reading the scratchpad, kept across rebuilds
  uint32_t io_hint;       // loads seen reading an I/O register, kept across rebuilds
  uint8_t poll;           // a loop of this block alone that only loads and branches (polling)
  uint8_t io_loads;       // K_LIO operations
  uint8_t memo_next;
  uint8_t memo_last;
  uint32_t poll_writes;   // of a polling loop: the registers it writes (bit per register)
  uint32_t page_bits;     // bit p % 32 set for the page p of each segment
  uint32_t checked_epoch;  // words compared and executed bits noted in this epoch
  uint32_t cached_gen;     // all words cached as of this instruction-cache generation
  uint8_t nseg;      // segments (1: the words from va on)
  uint8_t branches;  // branches with their slots (the run loop counts each pair as one)
  uint8_t last_first;  // the first operation of the last segment
  // Of a polling loop that counts its passes in a register (an ADDIU of it
  // to itself, which nothing else writes or reads but branches): 1 + that
  // ADDIU's index; 0 for a loop that leaves every register as it found it.
  uint8_t poll_count;
  Seg seg[kMaxSegs];
  uint32_t pcs[PSX_BLOCK_MAX_INSNS];  // the address of each operation
  uint8_t segi[PSX_BLOCK_MAX_INSNS];  // the segment of each operation
  // The native code on offer when the block was decoded: it ends before
  // any word that is a native function's entry, so that the run loop can
  // offer that entry.
  uint32_t native_gen;
  // The code-site generation its instructions were classified under, and
  // the code generation too while a classifier reads the code around them
  // (0 otherwise): it ends before any site instruction.
  uint32_t site_gen, site_code_gen;
  uint32_t words[PSX_BLOCK_MAX_INSNS];
  uint32_t tags[PSX_BLOCK_MAX_INSNS];  // the instruction-cache tag of each word when cached
  uint32_t tmask[PSX_BLOCK_MAX_INSNS];
  uint8_t timing[PSX_BLOCK_MAX_INSNS];
  uint8_t sp_kind[PSX_BLOCK_MAX_INSNS];  // the load kind behind a K_LSP or K_LIO
  uint32_t io_addr[PSX_BLOCK_MAX_INSNS];  // the physical register a K_LIO reads (its cost follows from it)
  Op ops[PSX_BLOCK_MAX_INSNS + 1];
  Memo memo[2];
};

constexpr uint32_t kSlots = 4096;
Block s_blocks[kSlots];
InterpBlockStats s_stats;

// An epoch is a stretch in which nothing but the blocks themselves runs: a
// chain of blocks (no device is serviced inside one, stores to I/O end it).
// A block's words and its executed bits, once checked in an epoch, stay as
// they were unless a store reaches a page with executed code, which starts
// a new epoch.
uint32_t s_epoch = 1;

inline uint32_t R(uint32_t r) { return 1u << r; }

inline int blocks_on() {
  if (__builtin_expect(g_interp_blocks_enabled < 0, 0))
    g_interp_blocks_enabled = psx_env_on_by_default("PSX_INTERP_BLOCKS");
  return g_interp_blocks_enabled;
}

#ifndef NDEBUG
// A mode changed without its bit in the unusual-mode word following it.
[[noreturn]] __attribute__((cold, noinline)) void unusual_word_stale(uint32_t word, uint32_t derived) {
  std::fprintf(stderr, "kelvane: unusual-mode word 0x%08X, its modes say 0x%08X\n", word, derived);
  std::abort();
}
#endif

// Everything under which a charge simply adds to the batch and RAM is read
// directly, as the remembered timing assumes: no unusual mode, inside the
// interpreter's run (charges gather in the batch), not servicing devices,
// the cache not isolated, no kernel load pending. The unusual modes the
// blocks run under are the load/store shadow's recording alone (their loads
// note what they read as the read path would, their stores take the full
// path the recording sees anyway; a replay feeds the reads: the
// executor's) and a RAM write observer (the plain store refuses while one
// is installed, so their stores take the full path that tells it; I/O
// reads, which the I/O observer sees, go back to the executor). A render
// pass's frozen guest time too: its stores take the full path, which
// routes them to the pass; its I/O reads, which it filters, go back to the
// executor; its deadlines come as the devices' do, a block during which one
// falls being left to the executor, and its interrupt checks do nothing,
// so that no chain passes one.
inline int machine_allows(const CPUState* cpu) {
#ifndef NDEBUG
  if (g_psx_unusual != psx_unusual_derive()) unusual_word_stale(g_psx_unusual, psx_unusual_derive());
#endif
  constexpr uint32_t kPass = PSX_UNUSUAL_RENDER_PASS | PSX_UNUSUAL_TIME_FROZEN;
  const uint32_t w = g_psx_unusual & ~(uint32_t(PSX_UNUSUAL_AT_SITES) | PSX_UNUSUAL_CYCLE_SCALE |
                                       PSX_UNUSUAL_RAM_WRITE_OBSERVER | (g_psx_render_pass_active ? kPass : 0u));
  return (!w || (w == PSX_UNUSUAL_LS_SHADOW && g_ls_mode == 1)) && !psx_in_device_service &&
         g_psx_cyc_bb_defer > 0 && !(cpu->cop0[PSX_COP0_SR] & 0x10000u) && g_psx_icache_active >= 0 &&
         g_psx_cyc_batch < 0x40000000u && !dirty_ram_ld_delay_armed();
}

// ---- decode -------------------------------------------------------------------------

// Whether the executor must run the instruction itself because a mode
// answers there (the modes of sites, bits PSX_UNUSUAL_AT_SITES): a
// selected immediate patch changes the word, a clamp lowers a register
// first, a widescreen predicate substitutes a result, the block watch
// looks at the address. The lookups are the executor's own, made once when
// the block is built. 0 no site, 1 a site, 2 a watched address, where the
// interpreter's loop must be (the block ends before it).
int site_at(uint32_t sites, uint32_t pc, uint32_t w) {
  if ((sites & PSX_UNUSUAL_BLOCK_WATCH) && g_debug_block_watch && g_diag_probes.block_watch_at(pc)) return 2;
  return interp_site_at(sites, pc, w);
}

// A site instruction the block can make its own step of: one the executor's
// site step takes whose result no more than the registers decide, and not
// an addition the backdrop rewrite may take over (that one reads memory).
inline int site_step_ok(uint32_t w) {
  if (!interp_site_step_ok(w)) return 0;
  const uint32_t op = w >> 26, f = w & 63u;
  const int adds = op == 0x09 || (op == 0 && (f == 0x21 || f == 0x25));
  return !(adds && (g_psx_unusual & PSX_UNUSUAL_WIDESCREEN) && gpu_ws_backdrop_preload_possible());
}

// A site step the block answers itself (in its op's otherwise unused imm):
// an SLTU that only the screen-x band table lists, whose executor answer is
// the band test of its two registers and nothing else.
enum : uint32_t { kSiteExecutor = 0, kSiteSltuScreenX = 1 };
constexpr uint32_t kSiteAnswerModes = PSX_UNUSUAL_WIDESCREEN | PSX_UNUSUAL_MOD_IMMEDIATE | PSX_UNUSUAL_DRAW_DISTANCE;

inline uint32_t site_answer(uint32_t sites, uint32_t pc, uint32_t w) {
  if ((sites & kSiteAnswerModes) != PSX_UNUSUAL_WIDESCREEN || (w >> 26) != 0 || (w & 63u) != 0x2Bu)
    return kSiteExecutor;
  unsigned kinds = 0;
  if (!interp_ws_site_cached(pc, w, &kinds)) return kSiteExecutor;
  const bool band = (kinds & INTERP_WS_SLT_SCREEN_X) && !(kinds & (INTERP_WS_SLT_SCALE | INTERP_WS_SLT_KEEP));
  return band ? kSiteSltuScreenX : kSiteExecutor;
}

inline uint32_t site_code_gen_now() {
  return (g_psx_unusual & PSX_UNUSUAL_WIDESCREEN) && interp_ws_window_classifiers_on() ? g_dirty_ram_code_gen : 0;
}

// The classification a block was built under no longer holds.
inline int sites_moved(const Block* b) {
  return b->site_gen != g_psx_code_site_gen || (b->site_code_gen && b->site_code_gen != g_dirty_ram_code_gen);
}

enum Class { C_NO, C_PLAIN, C_BRANCH };

struct Decoded {
  Op op;
  uint32_t tmask;
  uint8_t timing;
};

// Mirrors the executor's decode: the same masks for the step, the same
// cases. C_NO for anything the executor keeps for itself.
Class decode(uint32_t pc, uint32_t w, Decoded* d) {
  uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u, sa = (w >> 6) & 31u;
  uint32_t imm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu), uimm = w & 0xFFFFu;
  d->op = {K_NOP, K_NOP, (uint8_t)rs, (uint8_t)rt, (uint8_t)rd, 0, imm};
  d->timing = T_STEP;
  auto set = [&](uint8_t kind, uint32_t mask, uint32_t value) {
    d->op.kind = kind;
    d->op.imm = value;
    d->tmask = mask;
  };
  // A result to r0 is timing only; ADD/ADDI/SUB keep their overflow check.
  auto alu = [&](uint8_t kind, uint32_t dst, uint32_t mask, uint32_t value) {
    set(dst == 0 && kind != K_ADD && kind != K_SUB && kind != K_ADDI ? (uint8_t)K_NOP : kind, mask, value);
    return C_PLAIN;
  };
  switch (op) {
    case 0x00: {
      uint32_t m3 = R(rs) | R(rt) | R(rd);
      switch (w & 63u) {
        case 0x00: return alu(K_SLL, rd, R(rt) | R(rd), sa);
        case 0x02: return alu(K_SRL, rd, R(rt) | R(rd), sa);
        case 0x03: return alu(K_SRA, rd, R(rt) | R(rd), sa);
        case 0x04: return alu(K_SLLV, rd, m3, 0);
        case 0x06: return alu(K_SRLV, rd, m3, 0);
        case 0x07: return alu(K_SRAV, rd, m3, 0);
        case 0x08: set(K_JR, R(rs) | R(rd), 0); return C_BRANCH;
        case 0x09: set(K_JALR, R(rs) | R(rd), 0); return C_BRANCH;
        case 0x0C: case 0x0D: return C_NO;  // SYSCALL, BREAK
        case 0x10: set(K_MFHI, R(rd), 0); return C_PLAIN;
        case 0x11: set(K_MTHI, R(rs), 0); return C_PLAIN;
        case 0x12: set(K_MFLO, R(rd), 0); return C_PLAIN;
        case 0x13: set(K_MTLO, R(rs), 0); return C_PLAIN;
        case 0x18: set(K_MULT, R(rs) | R(rt), 0); return C_PLAIN;
        case 0x19: set(K_MULTU, R(rs) | R(rt), 0); return C_PLAIN;
        case 0x1A: set(K_DIV, R(rs) | R(rt), 0); return C_PLAIN;
        case 0x1B: set(K_DIVU, R(rs) | R(rt), 0); return C_PLAIN;
        case 0x20: return alu(K_ADD, rd, m3, 0);
        case 0x21: return alu(K_ADDU, rd, m3, 0);
        case 0x22: return alu(K_SUB, rd, m3, 0);
        case 0x23: return alu(K_SUBU, rd, m3, 0);
        case 0x24: return alu(K_AND, rd, m3, 0);
        case 0x25: return alu(K_OR, rd, m3, 0);
        case 0x26: return alu(K_XOR, rd, m3, 0);
        case 0x27: return alu(K_NOR, rd, m3, 0);
        case 0x2A: return alu(K_SLT, rd, m3, 0);
        case 0x2B: return alu(K_SLTU, rd, m3, 0);
        default: set(K_NOP, 0, 0); return C_PLAIN;  // the unused functions do nothing
      }
    }
    case 0x01: {
      uint32_t target = pc + 4 + (imm << 2);
      switch (rt) {
        case 0: set(K_BLTZ, R(rs), target); return C_BRANCH;
        case 1: set(K_BGEZ, R(rs), target); return C_BRANCH;
        case 16: set(K_BLTZAL, R(rs) | R(31), target); return C_BRANCH;
        case 17: set(K_BGEZAL, R(rs) | R(31), target); return C_BRANCH;
        default: return C_NO;
      }
    }
    case 0x02: set(K_J, 0, ((w & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u)); return C_BRANCH;
    case 0x03: set(K_JAL, R(31), ((w & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u)); return C_BRANCH;
    case 0x04: set(K_BEQ, R(rs) | R(rt), pc + 4 + (imm << 2)); return C_BRANCH;
    case 0x05: set(K_BNE, R(rs) | R(rt), pc + 4 + (imm << 2)); return C_BRANCH;
    case 0x06: set(K_BLEZ, R(rs), pc + 4 + (imm << 2)); return C_BRANCH;
    case 0x07: set(K_BGTZ, R(rs), pc + 4 + (imm << 2)); return C_BRANCH;
    case 0x08: return alu(K_ADDI, rt, R(rs) | R(rt), imm);
    case 0x09: return alu(K_ADDIU, rt, R(rs) | R(rt), imm);
    case 0x0A: return alu(K_SLTI, rt, R(rs) | R(rt), imm);
    case 0x0B: return alu(K_SLTIU, rt, R(rs) | R(rt), imm);
    case 0x0C: return alu(K_ANDI, rt, R(rs) | R(rt), uimm);
    case 0x0D: return alu(K_ORI, rt, R(rs) | R(rt), uimm);
    case 0x0E: return alu(K_XORI, rt, R(rs) | R(rt), uimm);
    case 0x0F: return alu(K_LUI, rt, R(rt), uimm << 16);
    case 0x20: set(K_LB, R(rs), imm); d->timing = T_LOAD_BYTE; return C_PLAIN;
    case 0x24: set(K_LBU, R(rs), imm); d->timing = T_LOAD_BYTE; return C_PLAIN;
    case 0x21: set(K_LH, R(rs), imm); d->timing = T_LOAD_RAM; return C_PLAIN;
    case 0x25: set(K_LHU, R(rs), imm); d->timing = T_LOAD_RAM; return C_PLAIN;
    case 0x23: set(K_LW, R(rs), imm); d->timing = T_LOAD_RAM; return C_PLAIN;
    case 0x22: set(K_LWL, R(rs), imm); d->timing = T_LOAD_RAM; return C_PLAIN;
    case 0x26: set(K_LWR, R(rs), imm); d->timing = T_LOAD_RAM; return C_PLAIN;
    case 0x28: set(K_SB, R(rs) | R(rt), imm); return C_PLAIN;
    case 0x29: set(K_SH, R(rs) | R(rt), imm); return C_PLAIN;
    case 0x2B: set(K_SW, R(rs) | R(rt), imm); return C_PLAIN;
    case 0x2A: set(K_SWL, R(rs) | R(rt), imm); return C_PLAIN;
    case 0x2E: set(K_SWR, R(rs) | R(rt), imm); return C_PLAIN;
    default: return C_NO;  // COP0, COP2, LWC2, SWC2 and what the executor refuses
  }
}

// Where a segment may continue after the branch and slot ending at ops
// [n - 2, n - 1] of b: the target of a J, of a JAL (the run checks that the
// call-out walks into the callee) or of a JR $ra returning to a call made
// earlier in the block (the run checks $ra). 0: the block ends there.
uint32_t continuation(const Block* b, uint32_t n, uint32_t* calls, uint32_t* ncalls, uint8_t* pred,
                      uint32_t* expected) {
  const Op& br = b->ops[n - 2];
  const uint32_t bpc = b->pcs[n - 2];
  uint32_t t;
  *pred = 1;
  *expected = 0;
  if (br.kind == K_J || br.kind == K_JAL) {
    t = br.imm;
    if (br.kind == K_JAL && *ncalls < kMaxSegs) calls[(*ncalls)++] = bpc + 8;
  } else if (br.kind == K_JR && br.rs == 31 && *ncalls) {
    t = calls[--*ncalls];
    *expected = t;
  } else if (br.kind >= K_BEQ && br.kind <= K_BGEZ) {
    // Decided by the word alone (BEQ r, r; BGEZ r0 ...), else a backward
    // branch is expected taken and a forward one not.
    const int same = br.kind <= K_BNE ? br.rs == br.rt : br.rs == 0;
    if (same) *pred = br.kind == K_BEQ || br.kind == K_BLEZ || br.kind == K_BGEZ;
    else *pred = br.imm <= bpc;
    t = *pred ? br.imm : bpc + 8;
  } else {
    return 0;
  }
  // A loop stays a loop: only a callee may be entered twice.
  if (br.kind != K_JAL)
    for (uint32_t k = 0; k < n; k++)
      if (b->pcs[k] == t) return 0;
  // Cached RAM above the kernel area, in the segment of the block's start;
  // a loop back to the start stays a loop of one block.
  const uint32_t phys = t & 0x1FFFFFFFu;
  if (t == b->va || (t & 3u) || t > 0x9FFFFFFFu || b->va > 0x9FFFFFFFu || ((t ^ b->va) & 0xE0000000u) ||
      phys < 0x10000u || phys >= 0x00800000u)
    return 0;
  return t;
}

// The registers an operation of a polling loop writes and reads (its
// plain kinds only).
inline uint32_t op_writes(const Op& op) {
  const uint8_t kd = op.kind;
  if (kd >= K_SLL && kd <= K_SLTU) return R(op.rd);
  if ((kd >= K_ADDI && kd <= K_LWR) || kd == K_LSP || kd == K_LIO) return R(op.rt);
  return 0;
}
inline uint32_t op_reads(const Op& op) {
  const uint8_t kd = op.kind;
  if (kd >= K_SLL && kd <= K_SRA) return R(op.rt);
  if ((kd >= K_SLLV && kd <= K_SLTU) || kd == K_BEQ || kd == K_BNE) return R(op.rs) | R(op.rt);
  if (kd == K_LUI) return 0;
  if (kd == K_LWL || kd == K_LWR || kd == K_LSP) return R(op.rs) | R(op.rt);  // a merge reads its target
  if ((kd >= K_ADDI && kd <= K_LWR) || kd == K_LIO || (kd >= K_BLEZ && kd <= K_BGEZ)) return R(op.rs);
  return 0;
}

// Of a polling loop's n operations: 1 + the index of the ADDIU that counts
// its passes, when one register is written by that ADDIU alone (adding a
// non-zero step to itself) and read by nothing else but branches, and a
// branch comparing it with another register compares it with one the
// loop does not write. 0 otherwise.
uint8_t counter_of(const Block* b) {
  for (uint32_t a = 0; a < b->n; a++) {
    const Op& add = b->ops[a];
    if (add.kind != K_ADDIU || add.rt != add.rs || add.rt == 0 || add.imm == 0) continue;
    const uint32_t c = R(add.rt);
    int ok = 1;
    for (uint32_t k = 0; k < b->n && ok; k++) {
      if (k == a) continue;
      const Op& op = b->ops[k];
      if (op_writes(op) & c) ok = 0;
      if (!(op_reads(op) & c)) continue;
      if (op.kind >= K_BLEZ && op.kind <= K_BGEZ) continue;
      if (op.kind == K_BEQ || op.kind == K_BNE) {
        const uint32_t other = op.rs == add.rt ? op.rt : op.rs;
        if (other == add.rt || (R(other) & b->poll_writes & ~1u)) ok = 0;
        continue;
      }
      ok = 0;
    }
    if (ok) return (uint8_t)(a + 1);
  }
  return 0;
}

void build(Block* b, uint32_t va, uint32_t off) {
  s_stats.builds++;
  const int same = b->va == va && b->off == off;
  const uint32_t hint = same ? b->scratch_hint : 0, io_hint = same ? b->io_hint : 0;
  uint32_t io_addr[PSX_BLOCK_MAX_INSNS];
  if (io_hint) std::memcpy(io_addr, b->io_addr, sizeof io_addr);
  std::memset(b, 0, offsetof(Block, memo));
  b->scratch_hint = hint;
  b->io_hint = io_hint;
  if (io_hint) std::memcpy(b->io_addr, io_addr, sizeof io_addr);
  for (Memo& m : b->memo) {
    m.valid = 0;
    m.gen++;
    m.succ[0].va = m.succ[1].va = m.ret.va = 0;
    for (Memo::Succ& x : m.xsucc) x.va = 0;
  }
  b->checked_epoch = s_epoch;
  b->cached_gen = g_psx_icache_gen - 1u;
  b->va = va;
  b->off = off;
  b->native_gen = g_psx_native_gen;
  b->site_gen = g_psx_code_site_gen;
  b->site_code_gen = site_code_gen_now();
  const uint32_t sites = g_psx_unusual & PSX_UNUSUAL_AT_SITES;
  // The instruction-cache lines of a block's words are its own: a word
  // whose line another word of the block holds under another address ends
  // it, so that no refill of the block evicts another of its words.
  uint32_t calls[kMaxSegs], ncalls = 0;
  uint32_t n = 0, seg_va = va, seg_off = off;
  for (;;) {
    Seg& sg = b->seg[b->nseg];
    sg.va = seg_va;
    sg.off = seg_off;
    sg.first = (uint8_t)n;
    const uint32_t page_end = (seg_off | 0xFFFu) + 1u;
    uint32_t i = 0, next_va = 0;
    int ended_branch = 0;
    auto add = [&](uint32_t pc, uint32_t w, const Decoded& d) {
      b->pcs[n] = pc, b->segi[n] = b->nseg;
      b->words[n] = w, b->ops[n] = d.op, b->tmask[n] = d.tmask, b->timing[n] = d.timing;
      n++, i++;
    };
    auto line_taken = [&](uint32_t pc) {
      for (uint32_t k = 0; k < n; k++)
        if (!((b->pcs[k] ^ pc) & 0xFF0u) && ((b->pcs[k] ^ pc) & ~0xFFFu)) return true;
      return false;
    };
    while (n < PSX_BLOCK_MAX_INSNS && seg_off + 4 * i < page_end) {
      uint32_t pc = seg_va + 4 * i, w;
      if (__builtin_expect(overlay_entry_bit(pc), 0)) break;
      // A plugin watches this instruction: the executor runs it.
      if (__builtin_expect(g_psx_mod_instruction_hooks != 0, 0) && g_psx_guest_hooks.instruction_hooked(pc)) break;
      if (line_taken(pc)) break;
      std::memcpy(&w, g_psx_ram + seg_off + 4 * i, 4);
      // A site: an ALU instruction is its own step, anything else the
      // executor's (the block ends before it).
      const int site = __builtin_expect(sites != 0, 0) ? site_at(sites, pc, w) : 0;
      if (site && (site == 2 || !site_step_ok(w))) break;
      Decoded d;
      Class c = decode(pc, w, &d);
      if (c == C_NO) break;
      if (site) d.op.kind = K_SITE, d.op.imm = site_answer(sites, pc, w);
      if (c == C_BRANCH) {
        // The slot must be a plain instruction on the same page within the
        // limit, and one no plugin watches.
        if (n + 2 > PSX_BLOCK_MAX_INSNS || seg_off + 4 * i + 4 >= page_end) break;
        if (__builtin_expect(g_psx_mod_instruction_hooks != 0, 0) && g_psx_guest_hooks.instruction_hooked(pc + 4)) break;
        if (line_taken(pc + 4)) break;
        uint32_t sw;
        std::memcpy(&sw, g_psx_ram + seg_off + 4 * i + 4, 4);
        const int slot_site = __builtin_expect(sites != 0, 0) ? site_at(sites, pc + 4, sw) : 0;
        if (slot_site && (slot_site == 2 || !site_step_ok(sw))) break;
        Decoded ds;
        if (decode(pc + 4, sw, &ds) != C_PLAIN) break;
        if (slot_site) ds.op.kind = K_SITE, ds.op.imm = site_answer(sites, pc + 4, sw);
        add(pc, w, d);
        add(pc + 4, sw, ds);
        b->branches++;
        ended_branch = 1;
        uint32_t ret_to = 0;
        if (n < PSX_BLOCK_MAX_INSNS && b->nseg + 1u < kMaxSegs)
          next_va = continuation(b, n, calls, &ncalls, &sg.pred, &ret_to);
        if (!next_va) {
          b->term = 1;
          // A return to the call that led to the block's start (a block
          // that began at a return site): a loop of one block too.
          b->self_loop = ret_to == va ? 2 : 0;
        }
        break;
      }
      add(pc, w, d);
    }
    sg.len = (uint8_t)i;
    if (b->nseg && !ended_branch) {
      // A segment the branch led to ends only with a branch of its own
      // (the chain goes on after one), otherwise the block ends with that
      // branch.
      n -= i;
      b->term = 1;
      break;
    }
    b->nseg++;
    if (!next_va) break;
    seg_va = next_va;
    seg_off = (next_va & 0x1FFFFFFFu) & g_psx_ram_mask;
  }
  if (n == 0) std::memcpy(&b->words[0], g_psx_ram + off, 4);  // remembered so the refusal is cheap
  b->n = (uint8_t)n;
  b->ops[n].kind = K_END;
  b->last_first = b->seg[b->nseg ? b->nseg - 1 : 0].first;
  for (uint32_t k = 0; k < n; k++) {
    b->tags[k] = b->pcs[k];
    // Loads, stores and the calls that link $ra carry their index in the
    // unused rd field (their pc, their charges, their scratchpad hint).
    Op& op = b->ops[k];
    if ((op.kind >= K_SB && op.kind <= K_SWR) || (op.kind >= K_LB && op.kind <= K_LWR) || op.kind == K_SITE ||
        op.kind == K_JAL || op.kind == K_BLTZAL || op.kind == K_BGEZAL)
      op.rd = (uint8_t)k;
    if (op.kind >= K_LB && op.kind <= K_LWR && ((hint >> k) & 1u)) {
      b->sp_kind[k] = op.kind;
      op.kind = K_LSP;
      b->timing[k] = T_LOAD_SCRATCH;
    } else if (op.kind >= K_LB && op.kind <= K_LW && ((io_hint >> k) & 1u)) {
      b->sp_kind[k] = op.kind;
      op.kind = K_LIO;
      b->timing[k] = T_LOAD_IO;
      b->io_loads++;
    }
  }
  for (uint32_t k = 0; k <= n; k++) {
    b->ops[k].disp = b->ops[k].kind;
    b->ops[k].seg = k < n ? b->segi[k] : 0;
  }
  for (uint32_t s = 1; s < b->nseg; s++) {
    b->ops[b->seg[s].first].disp = K_CROSS;
    b->ops[b->seg[s].first].pre = (uint8_t)(b->seg[s].first - 1u);
  }
  if (b->nseg > 1) b->ops[n].disp = K_ENDX;
  b->page = off >> 12;
  // A conditional branch back to the block's own start: a loop of one
  // block; so is one whose fall-through is the start.
  if (b->term) {
    const Op& br = b->ops[n - 2];
    if (br.kind >= K_BEQ && br.kind <= K_J && br.imm == va) b->self_loop = 1;
    else if (!b->self_loop && br.kind >= K_BEQ && br.kind <= K_BGEZ && b->pcs[n - 2] + 8u == va) b->self_loop = 3;
  }
  // A polling loop: nothing but register arithmetic, loads and the
  // branches, so a pass changes nothing when it leaves the registers as it
  // found them and its loads read what they read before; or as it found
  // them but for a counter, which moves by the same step each pass.
  b->poll_writes = 0;
  if (b->self_loop) {
    b->poll = 1;
    for (uint32_t k = 0; k < n; k++) {
      const uint8_t kd = b->ops[k].kind;
      const int plain = kd == K_NOP || (kd >= K_SLL && kd <= K_SLTU) || (kd >= K_ADDI && kd <= K_LWR) ||
                        kd == K_LSP || kd == K_LIO || (kd >= K_BEQ && kd <= K_BGEZ) || kd == K_J;
      if (!plain) b->poll = 0;
      b->poll_writes |= op_writes(b->ops[k]);
    }
    b->poll_writes &= ~1u;
    if (b->poll) b->poll_count = counter_of(b);
  }
  for (uint32_t s = 1; s < b->nseg; s++) {
    Seg& sg = b->seg[s];
    const uint32_t j = sg.first - 2u;
    const uint8_t kd = b->ops[j].kind;
    sg.xkind = kd == K_J ? X_J : kd == K_JAL ? X_JAL : kd == K_JR ? X_JR : X_COND;
    sg.xsame_page = !((sg.va ^ b->pcs[j]) & 0x1FFFF000u);
    sg.xgate = (uint8_t)(sg.xkind + (sg.xsame_page ? 0 : X_FAR));
    sg.xpred = b->seg[s - 1].pred;
    sg.xinsns = (uint8_t)(sg.first - b->seg[s - 1].first);
    sg.xcounted = (uint8_t)(sg.first - s);
    sg.xret = b->pcs[j] + 8;
    // A target past the segment's start and before its branch (not into
    // its slot): the taken branch goes on inside this segment.
    const uint32_t t = b->ops[j].imm;
    const int same = kd <= K_BNE ? b->ops[j].rs == b->ops[j].rt : b->ops[j].rs == 0;
    sg.xover = 0;
    if (sg.xkind == X_COND && !b->seg[s - 1].pred && !same && t > sg.va && !(t & 3u) &&
        (t - sg.va) / 4u + 2u <= sg.len)
      sg.xover = (uint8_t)((t - sg.va) / 4u);
  }
  for (uint32_t s = 0; s < b->nseg; s++) {
    Seg& sg = b->seg[s];
    const uint64_t bits = ((1ull << sg.len) - 1) << ((sg.off >> 2) & 31u);
    sg.exec_word = sg.off >> 7;
    sg.exec_m0 = (uint32_t)bits;
    sg.exec_m1 = (uint32_t)(bits >> 32);
    sg.page = sg.off >> 12;
    sg.noted_epoch = 0;
    b->page_bits |= 1u << (sg.page & 31u);
  }
}

// ---- timing -------------------------------------------------------------------------

inline unsigned load_width(uint8_t kind) { return kind == K_LW ? 4 : (kind == K_LH || kind == K_LHU) ? 2 : 1; }

// The executor's timing of instructions [0, count) applied to cpu's
// scoreboard, with the batch (zero on entry) collecting the charges; the
// refills of the missing words among [0, refills) come at their places.
void replay_timing(CPUState* cpu, const Block* b, uint32_t count, uint32_t refills, int ld_on, uint32_t miss,
                   Memo* m) {
  const uint32_t end = count > refills ? count : refills;
  for (uint32_t i = 0; i < end; i++) {
    if (i < refills && ((miss >> i) & 1u)) {
      // As psx_icache_fetch does it, its cost folded with the batch.
      cpu->load_countdown[cpu->load_active] = 0;
      cpu->load_active = 0;
      g_psx_cyc_batch += psx_icache_miss_cost(b->pcs[i]);
    }
    if (i >= count) continue;
    if (m) m->pre[i] = g_psx_cyc_batch;
    switch (b->timing[i]) {
      case T_STEP: psx_cyc_step(cpu, b->tmask[i]); break;
      case T_LOAD_RAM:
        if (ld_on) psx_cyc_ram_load_timing(cpu, b->ops[i].rt, b->tmask[i]);
        break;
      case T_LOAD_BYTE:
        if (ld_on) psx_cyc_load_byte_timing_only(cpu, 0x80000000u, b->ops[i].rt, b->tmask[i]);
        break;
      case T_LOAD_SCRATCH:  // any width: no cost, no latency
        if (ld_on) psx_cyc_load_word_timing_only(cpu, 0x1F800000u, b->ops[i].rt, b->tmask[i]);
        break;
      case T_LOAD_IO:
        if (ld_on) psx_cyc_load_timing_only(cpu, b->io_addr[i], b->ops[i].rt, b->tmask[i], load_width(b->sp_kind[i]));
        break;
    }
    if (m) m->prefix[i] = g_psx_cyc_batch;
  }
}

// Scoreboard (and with m the charges) from the scoreboard `from` after
// count instructions and `refills` fetches, worked out on a scratch record.
// Returns the cycles charged.
uint32_t simulate(const Block* b, const uint8_t* from, uint32_t count, uint32_t refills, int ld_on, uint32_t miss,
                  uint8_t* to, Memo* m) {
  alignas(CPUState) unsigned char raw[sizeof(CPUState)] = {};
  CPUState* scratch = reinterpret_cast<CPUState*>(raw);
  std::memcpy(raw + kSbOff, from, kSbBytes);
  // The charges unscaled: the run scales their sums (scaled_charges).
  const uint32_t saved = g_psx_cyc_batch, saved_f = g_psx_gcs_recip_q16, saved_frac = g_psx_gcs_frac;
  g_psx_cyc_batch = 0;
  g_psx_gcs_recip_q16 = 0x10000u;
  replay_timing(scratch, b, count, refills, ld_on, miss, m);
  const uint32_t charged = g_psx_cyc_batch;
  g_psx_cyc_batch = saved;
  g_psx_gcs_recip_q16 = saved_f;
  g_psx_gcs_frac = saved_frac;
  std::memcpy(to, raw + kSbOff, kSbBytes);
  return charged;
}

inline int same_scoreboard(const uint8_t* a, const uint8_t* b) {
  uint64_t x = 0;
  for (size_t k = 0; k < kSbBytes; k += 8) {
    uint64_t u, v;
    std::memcpy(&u, a + k, 8);
    std::memcpy(&v, b + k, 8);
    x |= u ^ v;
  }
  return x == 0;
}

inline int memo_matches(const Memo* m, const uint8_t* key, int ld_on, uint32_t miss) {
  return m->valid && m->ld_on == ld_on && m->miss == miss && same_scoreboard(m->key, key);
}

Memo* memo_for(Block* b, const uint8_t* key, int ld_on, uint32_t miss) {
  Memo* last = &b->memo[b->memo_last];
  if (memo_matches(last, key, ld_on, miss)) return last;
  Memo* other = &b->memo[b->memo_last ^ 1u];
  if (memo_matches(other, key, ld_on, miss)) {
    b->memo_last ^= 1u;
    return other;
  }
  s_stats.memo_misses++;
  Memo& m = b->memo[b->memo_next];
  b->memo_last = b->memo_next;
  b->memo_next ^= 1u;
  std::memcpy(m.key, key, kSbBytes);
  m.ld_on = (int8_t)ld_on;
  m.miss = miss;
  m.gen++;
  m.succ[0].va = m.succ[1].va = m.ret.va = 0;
  for (Memo::Succ& x : m.xsucc) x.va = 0;
  m.back_at = 0;
  m.cross_valid = 0;
  m.over_valid = m.over_same = 0;
  simulate(b, key, b->n, b->n, ld_on, miss, m.exit, &m);
  m.fixed = std::memcmp(m.exit, m.key, kSbBytes) == 0;
  m.valid = 1;
  return &m;
}

// ---- running ------------------------------------------------------------------------

// Under a cycle scale each charge is scaled with the fraction carried from
// the one before, so the charges through an instruction come to the scaled
// sum of their unscaled total, with the fraction that sum leaves: the block
// keeps its unscaled sums and scales them where it brings the batch up to
// date. frac0 is the fraction at the block's origin (its start, a pass's
// start, or the last point where something else scaled with the fraction:
// the multiply unit's latency), org the unscaled total there.
inline uint32_t scaled_sum(uint32_t total, uint32_t f, uint32_t frac0) {
  return (uint32_t)(((uint64_t)total * f + frac0) >> 16);
}
inline uint32_t scaled_charges(uint32_t total, uint32_t f, uint32_t frac0) {
  const uint64_t v = (uint64_t)total * f + frac0;
  g_psx_gcs_frac = (uint32_t)(v & 0xFFFFu);
  return (uint32_t)(v >> 16);
}

// Nonzero when any of the n words at p differs from want.
inline uint32_t words_differ(const uint8_t* p, const uint32_t* want, uint32_t n) {
  __m128i acc = _mm_setzero_si128();
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4)
    acc = _mm_or_si128(acc, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(want + k))));
  uint32_t d = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi32(acc, _mm_setzero_si128())) ^ 0xFFFFu;
  for (; k < n; k++) {
    uint32_t w;
    std::memcpy(&w, p + 4 * k, 4);
    d |= w ^ want[k];
  }
  return d;
}

// Bit k set when tag word k differs from want[k] (n <= 32).
inline uint32_t tags_missing(const uint32_t* tv, const uint32_t* want, uint32_t n) {
  uint32_t eq = 0, k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tv + k)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(want + k)));
    eq |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(c)) << k;
  }
  for (; k < n; k++) eq |= (uint32_t)(tv[k] == want[k]) << k;
  return ~eq & (n >= 32 ? ~0u : (1u << n) - 1u);
}

// Which words of the block miss the instruction cache on this run, as the
// executor's fetches would find them: a cached miss refills the rest of
// its line, so later words of that line hit.
// A segment's refill of a line fills it from the missing word on, and no
// two words of a block share a line under different addresses, so a word
// of a later segment hits when an earlier refill of its line reached it.
inline uint32_t fetch_misses(const Block* b) {
  if (!g_psx_icache_active) return 0;
  uint32_t raw = 0;
  for (uint32_t s = 0; s < b->nseg; s++) {
    const Seg& sg = b->seg[s];
    raw |= tags_missing(g_psx_icache_tv + ((sg.va >> 2) & 0x3FFu), b->tags + sg.first, sg.len) << sg.first;
  }
  if (!raw) return 0;
  uint32_t miss = 0;
  for (uint32_t k = 0; k < b->n; k++) {
    if (!((raw >> k) & 1u)) continue;
    const uint32_t pc = b->pcs[k];
    int filled = 0;
    if (pc <= 0x9FFFFFFFu) {
      for (uint32_t e = miss; e && !filled; e &= e - 1u) {
        const uint32_t q = b->pcs[__builtin_ctz(e)];
        filled = (q & ~15u) == (pc & ~15u) && q <= pc;
      }
    }
    if (!filled) miss |= 1u << k;
  }
  return miss;
}

inline void note_executed(const Seg& sg) {
  const uint32_t* bm = g_dirty_ram_exec_pc_bitmap + sg.exec_word;
  if ((bm[0] & sg.exec_m0) == sg.exec_m0 && (!sg.exec_m1 || (bm[1] & sg.exec_m1) == sg.exec_m1)) return;
  for (uint32_t k = 0; k < sg.len; k++) dirty_ram_note_exec(sg.off + 4 * k);
}

// Any word of the block's segments changed.
inline uint32_t segs_differ(const Block* b) {
  if (!b->n) return words_differ(g_psx_ram + b->off, b->words, 1);
  uint32_t d = 0;
  for (uint32_t s = 0; s < b->nseg; s++) {
    const Seg& sg = b->seg[s];
    d |= words_differ(g_psx_ram + sg.off, b->words + sg.first, sg.len);
  }
  return d;
}

// Execution would fall through to ret inside a segment (past its first
// word, before its branch).
inline int ret_inside(const Block* b, uint32_t ret) {
  for (uint32_t s = 0; s < b->nseg; s++) {
    const Seg& sg = b->seg[s];
    const uint32_t ends_branch = s + 1 < b->nseg || b->term;
    const uint32_t inner = sg.len - (ends_branch ? 2u : 1u);
    if (ret - (sg.va + 4) < 4 * inner) return 1;
  }
  return 0;
}

// A continued segment starts at ret: the transfer into it ends the run.
inline int ret_at_segment(const Block* b, uint32_t ret) {
  for (uint32_t s = 1; s < b->nseg; s++)
    if (b->seg[s].va == ret) return 1;
  return 0;
}

// The interrupt check's next `count` fast exits all come before its
// periodic polls.
inline int polls_not_due_within(uint32_t count) {
  const uint32_t r = (g_psx_irq_diag.fast_maintenance + 1u) & PSX_IRQ_MAINTENANCE_MASK;
  return r && r + count - 1u <= PSX_IRQ_MAINTENANCE_MASK;
}

// A store into a page holding words of the block.
inline int on_pages(const Block* b, uint32_t page) {
  if (__builtin_expect(!((b->page_bits >> (page & 31u)) & 1u), 1)) return 0;
  for (uint32_t s = 0; s < b->nseg; s++)
    if (b->seg[s].page == page) return 1;
  return 0;
}

// Byte loads take the RAM path only inside the RAM window proper.
inline int byte_ram(uint32_t a) { return a <= 0xBFFFFFFFu && (a & 0x1F800000u) == 0; }

inline int scratch_addr(uint32_t a) { return a <= 0xBFFFFFFFu && (a & 0x1FFFFC00u) == 0x1F800000u; }
inline int io_addr(uint32_t a) {
  const uint32_t p = a & 0x1FFFFFFFu;
  return a <= 0xBFFFFFFFu && p >= 0x1F801000u && p < 0x1F804000u;
}

// Load k of the block (of the given kind; hinted: decoded from a hint) read
// address a, which its decoding did not expect: the next decoding takes it
// as a scratchpad load, an I/O load of that register, or a RAM load.
void note_elsewhere(Block* b, uint32_t k, uint32_t kind, int hinted, uint32_t a) {
  const uint32_t bit = 1u << k;
  b->scratch_hint &= ~bit;
  b->io_hint &= ~bit;
  if (scratch_addr(a)) {
    b->scratch_hint |= bit;
  } else if (io_addr(a) && kind != K_LWL && kind != K_LWR) {
    b->io_hint |= bit;
    b->io_addr[k] = a & 0x1FFFFFFFu;
  } else if (!hinted) {
    return;  // nothing to learn: memory the executor alone reads (ROM, arenas)
  }
  b->rebuild = 1;
  b->checked_epoch = 0;
}

// ---- polling loops ---------------------------------------------------------------------

inline int poll_skip_on() {
  if (__builtin_expect(g_interp_poll_skip < 0, 0)) g_interp_poll_skip = psx_env_on_by_default("PSX_POLL_SKIP");
  return g_interp_poll_skip;
}

// What a pass of a polling loop adds to, as it stands at a pass's end:
// guest time, the instruction counts, the interrupt check's counts, the
// engine's and the chain's counts.
struct PollMarks {
  uint64_t cycle, insns_run, entry, fast_sr, fast_none, runs, chained, crossed, returns;
  uint32_t maintenance, insns, total;
};

struct PollSnap {
  int valid;
  uint32_t gpr[32];
  // With precision tracking: whether it ran, its generation, its count of
  // memory shadows loads repaired and its statistics after the pass, and
  // the shadows and scalars of the registers the loop writes.
  int32_t pgxp;
  uint32_t pgxp_gen;
  uint64_t pgxp_repairs;
  PgxpStats pgxp_stats;
  uint64_t pgxp_bumped[sizeof(PgxpStats) / 8];  // what the last steady pass added to each statistic
  int pgxp_bumps;                               // it added something
  PGXPValue shadow[32];
  PGXPScalar scalar[32];
  // For a loop whose passes are measured (one of segments, or counted):
  // the counts as the pass left them.
  PollMarks at;
};

// The tracker's part of a pass's end, kept for the next pass to compare.
void poll_snap_pgxp(const Block* b, PollSnap* snap) {
  const PgxpEngine& e = g_pgxp_main;
  snap->pgxp = g_pgxp_active;
  if (!snap->pgxp) return;
  snap->pgxp_gen = e.gen;
  snap->pgxp_repairs = e.load_repairs;
  snap->pgxp_stats = e.stats;
  for (uint32_t w = b->poll_writes; w; w &= w - 1u) {
    const uint32_t r = (uint32_t)__builtin_ctz(w);
    snap->shadow[r] = e.gpr[r];
    snap->scalar[r] = e.gpr_s[r];
  }
}

// With tracking on, the pass repeats the previous one for the tracker too
// when it started from the same shadows: those of the registers it writes
// came out as the previous pass left them (value, precision, liveness, as
// its generation stands), it changed no memory shadow (so every load saw
// what the previous pass's saw) and the generation held. Then every later
// pass does exactly what this one did, its statistics included.
// (A counted loop's counter, register c, is the loop's one exception: its
// ADDIU's rule is replayed, see counter_rule_apart.)
bool poll_pgxp_steady(const Block* b, const PollSnap* snap, uint32_t c = 0) {
  if (snap->pgxp != g_pgxp_active) return false;
  if (!g_pgxp_active) return true;
  const PgxpEngine& e = g_pgxp_main;
  if (e.gen != snap->pgxp_gen || e.load_repairs != snap->pgxp_repairs) return false;
  for (uint32_t w = b->poll_writes & ~R(c); w; w &= w - 1u) {
    const uint32_t r = (uint32_t)__builtin_ctz(w);
    if (std::memcmp(&snap->shadow[r], &e.gpr[r], sizeof(PGXPValue)) != 0 ||
        std::memcmp(&snap->scalar[r], &e.gpr_s[r], sizeof(PGXPScalar)) != 0)
      return false;
  }
  return true;
}

// What a steady pass added to the statistics, kept for its skipped
// successors; the snapshot then holds the statistics as they stand.
void poll_pgxp_note_bumps(PollSnap* snap) {
  const PgxpStats& now = g_pgxp_main.stats;
  snap->pgxp_bumps = std::memcmp(&now, &snap->pgxp_stats, sizeof now) != 0;
  if (!snap->pgxp_bumps) return;
  uint64_t c[sizeof now / 8], p[sizeof now / 8];
  std::memcpy(c, &now, sizeof now);
  std::memcpy(p, &snap->pgxp_stats, sizeof now);
  for (size_t i = 0; i < sizeof now / 8; i++) snap->pgxp_bumped[i] = c[i] - p[i];
  snap->pgxp_stats = now;
}

// The statistics of k skipped passes.
void poll_pgxp_advance(PollSnap* snap, uint64_t k) {
  if (!snap->pgxp_bumps) return;
  PgxpStats& now = g_pgxp_main.stats;
  uint64_t c[sizeof now / 8];
  std::memcpy(c, &now, sizeof now);
  for (size_t i = 0; i < sizeof now / 8; i++) c[i] += k * snap->pgxp_bumped[i];
  std::memcpy(&now, c, sizeof now);
  snap->pgxp_stats = now;
}

// A counted loop under tracking: the counter's rule (its ADDIU's, the
// only one that reads or writes its shadow) depends on the counter's value,
// so the skipped passes replay it (counter_rule_passes) and the rest of a
// pass adds what the rest of the last one added. Works out that rest by
// replaying the last pass's ADDIU from the counter's shadow before it (the
// snapshot's) and taking what it added away from the pass's statistics;
// false, with nothing changed, when the replay does not leave the shadow
// the pass left.
bool counter_rule_apart(PollSnap* snap, uint32_t c, uint32_t d, uint32_t value) {
  PgxpEngine& e = g_pgxp_main;
  const PGXPValue sh = e.gpr[c];
  const PGXPScalar sc = e.gpr_s[c];
  const PgxpStats st = e.stats;
  e.gpr[c] = snap->shadow[c];
  e.gpr_s[c] = snap->scalar[c];
  Kelvane::PGXP::step_addi(c, c, (int32_t)d, value, value - d);
  const bool same = std::memcmp(&e.gpr[c], &sh, sizeof sh) == 0 && std::memcmp(&e.gpr_s[c], &sc, sizeof sc) == 0;
  uint64_t before[sizeof st / 8], after[sizeof st / 8];
  std::memcpy(before, &st, sizeof st);
  std::memcpy(after, &e.stats, sizeof st);
  e.gpr[c] = sh;
  e.gpr_s[c] = sc;
  e.stats = st;
  if (!same) return false;
  if (!snap->pgxp_bumps) std::memset(snap->pgxp_bumped, 0, sizeof snap->pgxp_bumped);
  int any = 0;
  for (size_t i = 0; i < sizeof st / 8; i++) {
    snap->pgxp_bumped[i] -= after[i] - before[i];
    any |= snap->pgxp_bumped[i] != 0;
  }
  snap->pgxp_bumps = any;
  return true;
}

// The counter's rule for k passes from value on, as each ADDIU makes it.
void counter_rule_passes(uint32_t c, uint32_t d, uint32_t value, uint64_t k) {
  for (uint64_t j = 0; j < k; j++, value += d) Kelvane::PGXP::step_addi(c, c, (int32_t)d, value + d, value);
}

// The most passes of q cycles each that end within dist cycles from now;
// under a cycle scale (f, the fraction carried) the passes' charges are
// scaled one after another: k passes cost the scaled sum of k * q.
inline uint64_t passes_within(uint64_t dist, uint64_t q, uint32_t f, uint32_t frac) {
  if (f == 0x10000u) return dist / q;
  if (dist > (1ull << 40)) dist = 1ull << 40;
  return (((dist + 1) << 16) - frac - 1) / (q * f);
}

// How many passes of a polling loop (q cycles, per_pass counted
// instructions and `checks` interrupt checks each) may be made at once
// from here: those ending below the device deadline and before any of its
// reads may read something else, with the pass after them inside the
// run's budget and the checks' periodic polls due in none of them, so
// that whatever comes next comes at the same pass as without the skip.
uint64_t passes_allowed(const Block* b, uint64_t q, uint32_t f, uint32_t frac, uint64_t per_pass, uint32_t total,
                        const InterpBlockRun* run, uint64_t checks) {
  const uint64_t c = psx_cycle_count, deadline = psx_next_service_cycle;
  if (deadline <= c) return 0;
  uint64_t k = passes_within(deadline - c - 1, q, f, frac);  // passes that end below the deadline
  if (k < 1) return 0;
  const uint64_t left = run->budget > total ? (run->budget - total) / per_pass : 0;
  if (left < 1) return 0;
  if (left - 1 < k) k = left - 1;
  const uint32_t r0 = (g_psx_irq_diag.fast_maintenance + 1u) & PSX_IRQ_MAINTENANCE_MASK;
  if (!r0) return 0;
  if (checks && (PSX_IRQ_MAINTENANCE_MASK + 1u - r0) / checks < k) k = (PSX_IRQ_MAINTENANCE_MASK + 1u - r0) / checks;
  for (uint32_t i = 0; i < b->n && k; i++) {
    if (b->ops[i].kind != K_LIO) continue;
    uint64_t until;
    const uint64_t reads = psx_io_read_repeats(b->io_addr[i], (int)load_width(b->sp_kind[i]), &until) / b->io_loads;
    if (reads < k) k = reads;
    if (until != ~0ull) {
      const uint64_t by_time = until > c ? passes_within(until - c, q, f, frac) : 0;
      if (by_time < k) k = by_time;
    }
  }
  return k;
}

// The skipped passes' reads, counted as the router counts them.
void count_poll_reads(const Block* b, uint64_t k) {
  for (uint32_t i = 0; i < b->n; i++)
    if (b->ops[i].kind == K_LIO) psx_io_count_repeated_reads(b->io_addr[i], (int)load_width(b->sp_kind[i]), k);
}

void note_poll_skip(uint32_t pc, uint64_t k, uint64_t cycles, uint32_t quantum) {
  s_stats.poll_skips++;
  s_stats.poll_passes += k;
  g_idle_skip_count++;
  g_idle_skip_cycles += cycles;
  g_idle_skip_last_quantum = quantum;
  g_idle_skip_last_pc = pc;
}

// Of a branch on a loop's counter: the passes from the next one on in which
// it goes the way it went in the last, the counter reading s there in the
// next pass and d more in each pass after (the other side of a BEQ or BNE
// holding w). ~0: every pass.
uint64_t counter_passes_same(uint8_t kind, uint32_t s, int32_t d, uint32_t w) {
  const uint32_t ud = (uint32_t)d;
  if (kind == K_BEQ || kind == K_BNE) {
    if (s - ud == w) return 0;  // equal in the last pass, so not in the next
    // The first i >= 0 with s + i * d == w (mod 2^32): with d = 2^t * u (u
    // odd), i = ((w - s) / 2^t) * u^-1 (mod 2^(32 - t)), when 2^t divides w - s.
    const uint32_t diff = w - s;
    const int t = __builtin_ctz(ud);
    if (diff & ((1u << t) - 1u)) return ~0ull;
    const uint32_t u = ud >> t;
    uint32_t inv = u;
    for (int i = 0; i < 5; i++) inv *= 2u - u * inv;
    return ((diff >> t) * inv) & (0xFFFFFFFFu >> t);
  }
  // BLTZ and BGEZ test v < 0, BLEZ and BGTZ v < 1; a step past the 32-bit
  // range wraps to the other side.
  const int64_t lim = kind == K_BLEZ || kind == K_BGTZ ? 1 : 0;
  const int64_t x = (int32_t)s, prev = (int32_t)(s - ud);
  if ((prev < lim) != (x < lim)) return 0;
  if (d > 0) return (uint64_t)(x < lim ? (lim - x + d - 1) / d : (INT32_MAX - x) / d + 1);
  const int64_t e = -(int64_t)d;
  return (uint64_t)(x >= lim ? (x - lim + e) / e : (x - INT32_MIN) / e + 1);
}

// The passes from the next one on in which every branch on the counter of
// a counted polling loop goes as in the last pass (registers as it left them).
uint64_t counter_passes(const Block* b, const uint32_t* g) {
  const uint32_t a = b->poll_count - 1u, c = b->ops[a].rt;
  const int32_t d = (int32_t)b->ops[a].imm;
  uint64_t k = ~0ull;
  for (uint32_t i = 0; i < b->n; i++) {
    const Op& op = b->ops[i];
    if (i == a || !(op_reads(op) & R(c))) continue;  // (only branches read it)
    const uint32_t s = g[c] + (a < i ? (uint32_t)d : 0u);
    const uint32_t w = op.kind == K_BEQ || op.kind == K_BNE ? g[op.rs == c ? op.rt : op.rs] : 0u;
    const uint64_t same = counter_passes_same(op.kind, s, d, w);
    if (same < k) k = same;
  }
  return k;
}

PollMarks poll_marks(uint64_t crossed, uint64_t returns, uint32_t insns, uint32_t total) {
  const PsxIrqDiag& d = g_psx_irq_diag;
  return {psx_cycle_count, g_dirty_ram_insns_run, d.path_entry, d.path_fast_sr, d.path_fast_none,
          s_stats.runs,    s_stats.chained,       crossed,      returns,         d.fast_maintenance,
          insns,           total};
}

// A polling loop of segments, or one counting its passes: when the pass
// left the registers as the previous one left them (the counter moved by
// its step), its reads all repeat and nothing could make it take another
// way (no check found made at its cycle, no cycle scale),
// every further pass adds what this one added (precision tracking's
// statistics too, its shadows repeating: poll_pgxp_steady), up to where the
// reads, the deadline, the budget, the checks' polls or a branch on the
// counter say otherwise. The passes up to there are made at once.
void poll_pass_measured(const Block* b, CPUState* cpu, uint32_t pc, const InterpBlockRun* run, uint32_t* total,
                        uint32_t* insns, int pure, PollSnap* snap, uint64_t* crossed, uint64_t* returns) {
  const PollMarks now = poll_marks(*crossed, *returns, *insns, *total);
  const uint32_t c = b->poll_count ? b->ops[b->poll_count - 1u].rt : 0u;
  const uint32_t d = b->poll_count ? b->ops[b->poll_count - 1u].imm : 0u;
  const uint64_t lc = g_psx_irq.last_check_cycle;
  int steady = snap->valid && pure && g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_batch &&
               (lc == ~0ull || lc <= snap->at.cycle);
  if (steady) {
    uint32_t expect[32];
    std::memcpy(expect, snap->gpr, sizeof expect);
    expect[c] += d;
    steady = std::memcmp(expect, cpu->gpr, sizeof expect) == 0 && poll_pgxp_steady(b, snap, c);
  }
  if (steady && snap->pgxp) {
    poll_pgxp_note_bumps(snap);
    if (c && !counter_rule_apart(snap, c, d, cpu->gpr[c])) steady = 0;
  }
  // What the pass added, which each further pass adds too.
  PollMarks step{};
  uint64_t k = 0;
  if (steady) {
    const PollMarks& p = snap->at;
    step = {now.cycle - p.cycle,     now.insns_run - p.insns_run, now.entry - p.entry,
            now.fast_sr - p.fast_sr, now.fast_none - p.fast_none, now.runs - p.runs,
            now.chained - p.chained, now.crossed - p.crossed,     now.returns - p.returns,
            now.maintenance - p.maintenance, now.insns - p.insns, now.total - p.total};
    if (step.cycle && step.total)
      k = passes_allowed(b, step.cycle, 0x10000u, 0, step.total, *total, run, step.maintenance);
    if (b->poll_count && k) {
      const uint64_t same = counter_passes(b, cpu->gpr);
      if (same < k) k = same;
    }
  }
  if (k >= 2) {
    psx_cycle_count += k * step.cycle;
    g_dirty_ram_insns_run += k * step.insns_run;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    PsxIrqDiag& dg = g_psx_irq_diag;
    dg.path_entry += k * step.entry;
    dg.path_fast_sr += k * step.fast_sr;
    dg.path_fast_none += k * step.fast_none;
    dg.fast_maintenance += (uint32_t)(k * step.maintenance);
    s_stats.runs += k * step.runs;
    s_stats.chained += k * step.chained;
    *crossed += k * step.crossed;
    *returns += k * step.returns;
    *insns += (uint32_t)(k * step.insns);
    *total += (uint32_t)(k * step.total);
    if (snap->pgxp) {
      poll_pgxp_advance(snap, k);
      if (c) counter_rule_passes(c, d, cpu->gpr[c], k);
    }
    cpu->gpr[c] += (uint32_t)k * d;
    cpu->gpr[0] = 0;
    count_poll_reads(b, k);
    note_poll_skip(pc, k, k * step.cycle, (uint32_t)step.cycle);
  }
  std::memcpy(snap->gpr, cpu->gpr, sizeof snap->gpr);
  poll_snap_pgxp(b, snap);
  snap->at = poll_marks(*crossed, *returns, *insns, *total);
  snap->valid = 1;
}

// After a pass of a polling loop (its check counted on path, null when the
// loop made none): when the pass left the registers as the previous one
// left them and its loads all read registers whose reads repeat, every
// further pass does the same until something changes, and nothing can
// change before the device deadline (no store, no service, the reads
// repeat). So the passes up to there are made at once: guest time, the
// counts of instructions, checks and reads as they would have run, and
// nothing else (passes_allowed says how many). Loops of segments and
// counted ones measure their passes instead (poll_pass_measured).
void poll_pass(const Block* b, const Memo* m, CPUState* cpu, uint32_t pc, const InterpBlockRun* run, uint32_t* total,
               uint32_t* insns, uint32_t per_pass, uint64_t* path, int pure, PollSnap* snap, uint64_t* crossed,
               uint64_t* returns) {
  if (b->nseg > 1 || b->poll_count) {
    poll_pass_measured(b, cpu, pc, run, total, insns, pure, snap, crossed, returns);
    return;
  }
  const uint32_t n = b->n, q = m->prefix[n - 1];
  const int steady = snap->valid && pure && path && q && std::memcmp(snap->gpr, cpu->gpr, sizeof snap->gpr) == 0 &&
                     poll_pgxp_steady(b, snap);
  if (!steady) {
    std::memcpy(snap->gpr, cpu->gpr, sizeof snap->gpr);
    poll_snap_pgxp(b, snap);
    snap->valid = 1;
    return;
  }
  if (snap->pgxp) poll_pgxp_note_bumps(snap);
  const uint32_t f = g_psx_gcs_recip_q16, frac = g_psx_gcs_frac;
  const int scaled = f != 0x10000u;
  const uint64_t k = passes_allowed(b, q, f, frac, per_pass, *total, run, 1);
  if (k < 2) return;
  uint64_t cycles = k * q;
  if (scaled) {
    const uint64_t v = cycles * f + frac;
    cycles = v >> 16;
    g_psx_gcs_frac = (uint32_t)(v & 0xFFFFu);
  }
  psx_cycle_count += cycles;
  g_dirty_ram_insns_run += k * n;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  g_psx_irq_diag.path_entry += k;
  *path += k;
  g_psx_irq_diag.fast_maintenance += (uint32_t)k;
  count_poll_reads(b, k);
  *total += (uint32_t)(k * per_pass);
  *insns += (uint32_t)(k * n);
  s_stats.runs += k;
  s_stats.chained += k;
  if (snap->pgxp) poll_pgxp_advance(snap, k);
  note_poll_skip(pc, k, cycles, scaled ? (uint32_t)(cycles / k) : q);
}

// The scoreboard after the branch and slot ending segment s, worked out
// once per memo, put in the CPU record.
void cross_sb(const Block* b, Memo* m, const uint8_t* key, uint32_t s, int ld_on, uint32_t miss, CPUState* cpu) {
  if (!((m->cross_valid >> s) & 1u)) {
    const uint32_t upto = b->seg[s + 1].first;
    simulate(b, key, upto, upto, ld_on, miss, m->cross_sb[s], nullptr);
    m->cross_valid |= (uint8_t)(1u << s);
  }
  std::memcpy(reinterpret_cast<uint8_t*>(cpu) + kSbOff, m->cross_sb[s], kSbBytes);
}

// Whether the words the taken branch into segment s jumps over leave the
// scoreboard as they found it (worked out once per memo).
int over_same(const Block* b, Memo* m, const uint8_t* key, uint32_t s, int ld_on, uint32_t miss) {
  if (!((m->over_valid >> s) & 1u)) {
    const uint32_t from = b->seg[s].first, to = from + b->seg[s].xover;
    uint8_t a[kSbBytes], z[kSbBytes];
    simulate(b, key, from, from, ld_on, miss, a, nullptr);
    simulate(b, key, to, to, ld_on, miss, z, nullptr);
    m->over_valid |= (uint8_t)(1u << s);
    if (same_scoreboard(a, z)) m->over_same |= (uint8_t)(1u << s);
  }
  return (m->over_same >> s) & 1u;
}

// Whether the tracking a block_run copy was chosen for (its kPg below)
// still holds.
template <int kPg>
inline bool pg_holds() {
  return !kPg || (g_pgxp_active && g_pgxp_main.cpu_mode == (kPg == 2 ? 1u : 0u));
}

// interp_block_run for the modes fixed while a chain runs: precision
// tracking on (kPg: 1, or 2 in CPU mode; the copies without it are
// block_run_plain below) and a guest cycle scale (kScaled). Each operation
// of a run without them does neither test; a run with tracking looks at the
// switch and the mode after each operation that ran code outside the block
// (only such code can change them) and ends after it when they changed.
// The polling loops' snapshot lies in the caller's frame: the address
// sanitizer marks every address-taken local of this function live again at
// each operation's label (any of them is a jump target), and for this one,
// 2.3 KiB, that was a library call on every operation run.
// Every copy starts on a 64-byte line: where its operations fall against
// the lines moved the loops' speed by a few per cent from build to build
// as code before it grew or shrank.
// Every copy has its registers allocated over the whole function as one
// region: the dispatch joins every label to every other, with no loops for
// the allocator's regions to follow (with its regions the plain copies'
// loops ran 2 to 5 % slower, the tracking copies' ALU loop about 2 %).
// (A copy's options go in one optimize attribute: split over two, GCC
// built the plain copies otherwise.)
template <int kPg, bool kScaled>
__attribute__((optimize("ira-region=one"), aligned(64))) int block_run(CPUState* cpu, uint32_t pc,
                                                                       const InterpBlockRun* run, InterpBlockExit* out,
                                                                       PollSnap& poll_snap) {
  constexpr int kPgCpu = kPg == 2 ? 1 : 0;
#include "runtime/core/interp_block_run.inc"
}

// The copies without precision tracking, built without global common
// subexpression elimination, as GCC advises for a computed-goto
// dispatch: with it the values it keeps live across every operation's
// label are spilled and reloaded at the segment crossings and pass ends
// (with it the call-heavy loop ran about 4 % slower and the straight-line
// loop about 2 % faster: the one against the other fell 6 %). The tracking
// copies keep it: their rules run slower without it.
template <bool kScaled>
__attribute__((optimize("no-gcse", "ira-region=one"), aligned(64))) int block_run_plain(
    CPUState* cpu, uint32_t pc, const InterpBlockRun* run, InterpBlockExit* out, PollSnap& poll_snap) {
  constexpr int kPg = 0, kPgCpu = 0;
#include "runtime/core/interp_block_run.inc"
}

}  // namespace

int interp_block_run(CPUState* cpu, uint32_t pc, const InterpBlockRun* run, InterpBlockExit* out) {
  const bool scaled = g_psx_gcs_recip_q16 != 0x10000u;
  PollSnap snap;
  if (__builtin_expect(g_pgxp_active != 0, 0)) {
    if (g_pgxp_main.cpu_mode)
      return scaled ? block_run<2, true>(cpu, pc, run, out, snap) : block_run<2, false>(cpu, pc, run, out, snap);
    return scaled ? block_run<1, true>(cpu, pc, run, out, snap) : block_run<1, false>(cpu, pc, run, out, snap);
  }
  return scaled ? block_run_plain<true>(cpu, pc, run, out, snap) : block_run_plain<false>(cpu, pc, run, out, snap);
}

void interp_blocks_flush() {
  std::memset(s_blocks, 0, sizeof s_blocks);
}

void interp_blocks_stats(InterpBlockStats* out) {
  if (out) *out = s_stats;
}
