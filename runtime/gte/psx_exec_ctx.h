// Execution contexts: private copies of the guest machine in which the
// draw copy of the game's drawing code (generated functions registered as
// a draw table) runs again, off the guest thread. A context owns a CPU
// record, a RAM copy, the scratchpad, the few device registers drawing
// code touches, a GTE context and a PGXP engine; it never reaches a real
// device. GPU words are captured (with the precise vertex the context's
// PGXP engine knows for each), linked-list DMA is recorded node by node
// with a copy of every word it read, BIOS memory calls are served
// privately, and anything not modelled stops the call with a fault: a
// status, a value and a constant message.
//
// Threads: the guest thread captures snapshots; any thread may then create
// a context, begin it from a snapshot and run calls on it. One thread uses
// a context at a time. At most 16 contexts live at once: each holds one of
// 16 slots whose memory accessors know their slot, because the CPU
// record's callbacks take no context argument.
//
// Faults leave the generated frames by a jump to the escape point that
// each call sets on its own stack; the generated frames in between hold
// nothing that needs releasing.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "runtime/core/cpu_state.h"
#include "runtime/gte/pgxp_ctx.h"

struct GteCtx;
class PgxpCtxEngine;
struct PgxpMainExport;

enum PsxCtxStatus : uint32_t {
  PSX_CTX_OK = 0,
  PSX_CTX_MISS = 1,
  PSX_CTX_TEXT = 2,
  PSX_CTX_DEVICE_READ = 3,
  PSX_CTX_DMA = 4,
  PSX_CTX_UNSUPPORTED = 5,
  PSX_CTX_EXCEPTION = 6,
  PSX_CTX_RUNAWAY = 7,
  PSX_CTX_NO_TABLE = 8,
  PSX_CTX_BAD_ARG = 9,
};

enum : uint32_t {
  PSX_CTX_SLOTS = 16,
  PSX_CTX_MAX_HOOKS = 64,
  PSX_CTX_TRAIL = 16,
  PSX_CTX_STOP_PC = 0xFFFFFFF0u,  // stop address of a call without a return address
  PSX_CTX_SNAPSHOT_PGXP = 1u,     // psx_ctx_snapshot_capture: include the main PGXP state
};
constexpr uint64_t PSX_CTX_DEFAULT_BUDGET = 50000000ull;
// Most GPU words captured per begin; list copies may add the headers of
// one list of the longest permitted length. A looping display list or a
// runaway block transfer stops here instead of exhausting memory.
constexpr uint64_t PSX_CTX_CAPTURE_LIMIT = 4194304ull;
constexpr uint64_t PSX_CTX_LIST_NODE_LIMIT = 0x400001ull;
constexpr uint64_t PSX_CTX_COPY_LIMIT = PSX_CTX_CAPTURE_LIMIT + PSX_CTX_LIST_NODE_LIMIT;

struct PsxCtxStats {
  uint64_t dispatches;
  uint64_t gpu_words;
  uint64_t gp0_port;
  uint64_t gp1;
  uint64_t dma_gpu;
  uint64_t dma_otc;
  uint64_t dropped_writes;
  uint64_t hooks_fired;
  uint64_t hooks_stripped;
  uint64_t isolated_writes;
  // The BIOS calls the context answered (psx_dctx_bios.cpp): A0 calls by the
  // built-in kernel's path, by a ROM's handlers, and SYSCALL 1 and 2.
  uint64_t bios_kernel;
  uint64_t bios_rom;
  uint64_t syscalls;
};

// One captured GPU word: its source is the RAM offset it was read from by
// DMA, PSX_CTX_SRC_GP0 or PSX_CTX_SRC_GP1 for a port write.
enum : uint32_t { PSX_CTX_SRC_GP0 = 0xFFFFFFFFu, PSX_CTX_SRC_GP1 = 0xFFFFFFFEu };
struct PsxCtxGpuWord {
  uint32_t word;
  uint32_t source;
  PgxpCapturedVertex vertex;
};
static_assert(sizeof(PsxCtxGpuWord) == 60);

struct PsxCtxDmaReceipt {
  uint64_t first_word, end_word;
  uint64_t first_node, end_node;
  uint64_t first_copy, end_copy;
  uint32_t start;  // MADR AND 0xFFFFFC
};
struct PsxCtxListNode {
  uint64_t word_index;  // index of the node's first payload word in the capture
  uint32_t address;     // AND 0xFFFFFC, not masked to RAM
  uint32_t header;
};
struct PsxCtxListCopy {
  uint32_t offset;  // word-aligned RAM offset
  uint32_t value;
};

struct PsxCtxSnapshot {
  CPUState cpu;  // owner cleared; its callbacks are the main machine's and are never used
  uint8_t* ram;
  uint32_t ram_size;
  uint32_t ram_mask;
  uint8_t scratchpad[1024];
  PgxpMainExport* pgxp_export;  // null unless requested
  GteCtx* gte;
  int32_t ws_x_margin;
  uint32_t draw_distance_clamp;
  uint32_t gpustat;
  uint32_t dma_madr[7], dma_bcr[7], dma_chcr[7];
  uint32_t dma_dpcr, dma_dicr;
  uint32_t i_stat, i_mask;
  uint32_t counter_value[3], counter_mode[3], counter_target[3];
};

struct PsxCtx {
  uint8_t* ram;
  uint32_t ram_mask;
  int32_t ws_x_margin;
  uint32_t draw_distance_clamp;
  uint32_t pgxp_active;
  uint32_t hook_count;
  uint64_t blocks_left;
  PgxpCtxEngine* pgxp;
  GteCtx* gte;
  uint8_t scratchpad[1024];
  CPUState cpu;
  int32_t slot;
  const PsxCtxSnapshot* snapshot;  // non-null once a begin succeeded
  uint32_t status;
  uint32_t fault_value;
  uint32_t fault_ra;
  uint32_t trail[PSX_CTX_TRAIL];
  uint32_t trail_count;
  const char* fault_message;
  std::jmp_buf* escape;  // the running call's escape point, on that call's stack
  uint32_t running;

  // GPU capture and display-list records (psx_exec_ctx_mem.cpp).
  PsxCtxGpuWord* words;
  uint64_t word_count, word_capacity;
  PsxCtxListNode* nodes;
  uint64_t node_count, node_capacity;
  PsxCtxListCopy* copies;
  uint64_t copy_count, copy_capacity;
  PsxCtxDmaReceipt* receipts;
  uint64_t receipt_count, receipt_capacity;

  // Modelled device registers.
  uint32_t gpu_dma_dir;
  uint32_t gpustat;
  uint32_t dma_madr[7], dma_bcr[7], dma_chcr[7];
  uint32_t dma_dpcr, dma_dicr;
  uint32_t i_stat, i_mask;
  uint32_t counter_value[3], counter_mode[3], counter_target[3];
  uint32_t counter_reads[3];

  uint8_t* text_cache;  // per draw-table row: 0 not checked, 1 matches, 2 differs
  uint64_t text_cache_size;
  uint64_t dispatch_budget;
  uint64_t block_budget;
  PsxCtxStats stats;
};

// ---- the draw table ----------------------------------------------------------------
// Generated with the draw copy and registered once at start-up.
typedef void (*PsxDctxFunc)(CPUState*);
struct PsxDctxRow {
  uint32_t address;      // full KSEG0 address a request must match
  uint32_t resume;       // 0 for a function entry, the address for a resume label
  uint32_t first_range;  // the containing function's code ranges
  uint32_t range_count;
  PsxDctxFunc fn;
};
static_assert(sizeof(PsxDctxRow) == 24);
struct PsxDctxRange {
  uint32_t start;
  uint32_t length;
};
struct PsxDctxTable {
  const char* name;  // the game's boot file name
  const PsxDctxRow* rows;  // ascending by address, no duplicates
  uint32_t row_count;
  const PsxDctxRange* ranges;
  uint32_t range_count;
  const uint32_t* roots;  // entries the copy was generated from; informational
  uint32_t root_count;
};

typedef int (*PsxCtxEntryHook)(CPUState* cpu, uint32_t entry, uint64_t user);

void psx_dctx_register_table(const PsxDctxTable* table);
int psx_ctx_available();

// A draw copy the game unit carries: its table, the CRC-32 of each of the
// table's code ranges as the copy was made from them, and the bounds of the
// code it covers. Offered from the unit's start-up constructor; after a
// boot the host registers the table of the offer whose every range holds
// exactly those bytes in main RAM, so a program that differs in one byte
// gets no table and draws without contexts. At most 8 offers are kept.
struct PsxDctxOffer {
  const PsxDctxTable* table;
  const uint32_t* range_crcs;
  uint32_t text_lo, text_hi;  // KSEG0 addresses
  const uint32_t* image;      // the code words the copy was made from, text_lo to text_hi
};
void psx_dctx_offer(const PsxDctxOffer* offer);
// The code a table's functions are checked against in a context: the copy's
// own image (kept by pointer), from lo (KSEG0) for size bytes; null for
// the main program's text image (dirty-RAM tracking), the default.
void psx_dctx_register_text(uint32_t lo, const void* image, uint32_t size);
int psx_dctx_offer_matches(const PsxDctxOffer* offer);
const PsxDctxOffer* psx_dctx_offer_match();
int psx_ctx_draw_function(uint32_t address);
int psx_ctx_register_entry_hook(uint32_t address, PsxCtxEntryHook hook, uint64_t user);
void psx_ctx_clear_entry_hooks();

// ---- snapshots (guest thread) -------------------------------------------------------
PsxCtxSnapshot* psx_ctx_snapshot_capture(const CPUState* cpu, uint32_t flags);
void psx_ctx_snapshot_release(PsxCtxSnapshot* snap);
const uint8_t* psx_ctx_snapshot_ram(const PsxCtxSnapshot* snap, uint32_t* size);

// ---- contexts -----------------------------------------------------------------------
PsxCtx* psx_ctx_create();
void psx_ctx_destroy(PsxCtx* ctx);
int psx_ctx_begin(PsxCtx* ctx, const PsxCtxSnapshot* snap);
PsxCtxStatus psx_ctx_call(PsxCtx* ctx, uint32_t entry, const uint32_t* args, uint32_t nargs, uint32_t return_pc,
                          uint32_t* result);
CPUState* psx_ctx_cpu(PsxCtx* ctx);
void psx_ctx_set_budget(PsxCtx* ctx, uint64_t dispatches, uint64_t blocks);
PsxCtxStatus psx_ctx_status(const PsxCtx* ctx, uint32_t* value, const char** message);
int psx_ctx_trail(const PsxCtx* ctx, uint32_t* out, int max, uint32_t* fault_ra);
const PsxCtxStats* psx_ctx_stats(const PsxCtx* ctx);
const char* psx_ctx_status_name(PsxCtxStatus status);

// ---- results of a context (the thread that owns it, after a call) --------------------
uint32_t psx_ctx_read32(PsxCtx* ctx, uint32_t address);
void psx_ctx_write32(PsxCtx* ctx, uint32_t address, uint32_t value);
const PsxCtxGpuWord* psx_ctx_gpu_words(PsxCtx* ctx, uint64_t* count);
int psx_ctx_gpu_list_read(PsxCtx* ctx, uint64_t receipt, uint32_t address, uint32_t size, uint32_t* out);
uint16_t psx_ctx_precise_vertex(const PsxCtx* ctx, const PsxCtxGpuWord* record, int32_t x, int32_t y, int32_t* px,
                                int32_t* py, int16_t* pz);
// The receipts of the linked-list transfers of this begin, and their
// records (null and 0 for a null context).
const PsxCtxDmaReceipt* psx_ctx_gpu_receipts(const PsxCtx* ctx, uint64_t* count);
const PsxCtxListNode* psx_ctx_gpu_nodes(const PsxCtx* ctx, uint64_t* count);

// ---- called by generated draw code (inside a running call) --------------------------
[[noreturn]] void psx_dctx_fault(CPUState* cpu, PsxCtxStatus status, uint32_t value, const char* message);
int psx_dctx_entry_hook(CPUState* cpu, uint32_t entry);
void psx_dctx_note_stripped_hook(CPUState* cpu);
int psx_dctx_text_ok(CPUState* cpu, uint32_t address);
uint32_t psx_dctx_read_slow(CPUState* cpu, uint32_t address, uint32_t size);
void psx_dctx_write_slow(CPUState* cpu, uint32_t address, uint32_t value, uint32_t size);
int psx_dctx_bios_call(CPUState* cpu, uint32_t pc);
int psx_dctx_syscall(CPUState* cpu);

// The context of a CPU record that belongs to one (generated code reaches
// its RAM, budget and engines through it).
static inline PsxCtx* psx_dctx_of(CPUState* cpu) { return cpu->owner; }

// ---- inside the context modules ----------------------------------------------------------
// The six accessors of a slot, in the CPU record's callback order.
void psx_ctx_install_accessors(PsxCtx* ctx);
// Capture state reset by a begin (psx_exec_ctx_mem.cpp); frees the records at destroy.
void psx_ctx_mem_begin(PsxCtx* ctx, const PsxCtxSnapshot* snap);
void psx_ctx_mem_free(PsxCtx* ctx);
// Tests: the allocator the capture and list records grow with (null restores realloc).
void psx_ctx_test_set_realloc(void* (*fn)(void*, size_t));
