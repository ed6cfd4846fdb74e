// Context memory: the memory map of an execution context, its sixteen
// per-slot accessor sets, the modelled registers (interrupt controller,
// DMA, root counters, GPUSTAT), the GPU word capture and the linked-list
// DMA records, and the reads of a context's results.
//
// Nothing here reaches a real device. GPU words written to the ports or
// sent by DMA are appended to the capture; DMA completion only records its
// flag in the context's DICR and I_STAT. Anything not modelled faults the
// running call (psx_dctx_fault), so the slow paths may only run inside a
// call on the context's own thread.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/gte/pgxp_ctx.h"
#include "runtime/gte/psx_dctx_unit.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "runtime/gte/psx_exec_ctx_slots.h"

namespace {

// Every growth of the record arrays goes through this pointer, which psx_ctx_test_set_realloc can
// swap. It is one unsynchronised global for all contexts, so change it only while none is running.
void* (*s_realloc)(void*, size_t) = std::realloc;

constexpr uint64_t kFirstWordCapacity = 65536;
constexpr uint64_t kFirstListCapacity = 256;

// ---- growth of the records -------------------------------------------------------------------

void grow_words(PsxCtx* ctx) {
  // The limit is tested before the capacity, so a full capture faults even if the array has room.
  // The code below relies on psx_dctx_fault not returning.
  if (ctx->word_count >= PSX_CTX_CAPTURE_LIMIT) psx_dctx_fault(&ctx->cpu, PSX_CTX_RUNAWAY, 0, "capture limit");
  if (ctx->word_count < ctx->word_capacity) return;
  const uint64_t cap = ctx->word_capacity ? ctx->word_capacity * 2 : kFirstWordCapacity;
  void* p = s_realloc(ctx->words, size_t(cap) * sizeof(PsxCtxGpuWord));
  if (!p) psx_dctx_fault(&ctx->cpu, PSX_CTX_RUNAWAY, 0, "capture allocation");
  // Stored only after success: when realloc fails the old block is still valid, stays owned by the
  // context and is released by psx_ctx_mem_free.
  ctx->words = static_cast<PsxCtxGpuWord*>(p);
  ctx->word_capacity = cap;
}

// Makes room for `need` records in one of the list arrays.
template <typename T>
void grow_list(PsxCtx* ctx, T*& data, uint64_t& capacity, uint64_t need) {
  if (need <= capacity) return;
  int64_t cap = capacity ? int64_t(capacity) : int64_t(kFirstListCapacity);
  while (uint64_t(cap) < need) {
    // Capacity doubles until it covers `need`: 256 records with a need of 257 become 512. Doubling
    // 2^62 turns the signed value negative, which ends the loop with a fault instead of letting it
    // wrap to 0 and spin.
    cap = int64_t(uint64_t(cap) * 2);
    if (cap <= 0) psx_dctx_fault(&ctx->cpu, PSX_CTX_RUNAWAY, 0, "DMA receipt capacity");
  }
  if (uint64_t(cap) > SIZE_MAX / sizeof(T)) psx_dctx_fault(&ctx->cpu, PSX_CTX_RUNAWAY, 0, "DMA receipt size");
  void* p = s_realloc(data, size_t(cap) * sizeof(T));
  if (!p) psx_dctx_fault(&ctx->cpu, PSX_CTX_RUNAWAY, 0, "DMA receipt allocation");
  data = static_cast<T*>(p);
  capacity = uint64_t(cap);
}

// Appends one GPU word with its origin: a RAM offset for DMA, or a PSX_CTX_SRC_ marker for a port
// write. Port words have no RAM address to look a vertex up by, so 0xFFFFFFFF is passed instead.
void capture(PsxCtx* ctx, uint32_t word, uint32_t source) {
  grow_words(ctx);
  PsxCtxGpuWord& w = ctx->words[ctx->word_count++];
  std::memset(&w, 0, sizeof w);
  w.word = word;
  w.source = source;
  const bool port = source == PSX_CTX_SRC_GP0 || source == PSX_CTX_SRC_GP1;
  pgxp_ctx_capture_vertex(ctx->pgxp, port ? 0xFFFFFFFFu : source, word, &w.vertex);
  ctx->stats.gpu_words++;
}

// Keeps the value a list word had at transfer time, so psx_ctx_gpu_list_read can still return it
// after the guest has reused that RAM.
void add_copy(PsxCtx* ctx, uint32_t offset, uint32_t value) {
  if (ctx->copy_count >= PSX_CTX_COPY_LIMIT) psx_dctx_fault(&ctx->cpu, PSX_CTX_RUNAWAY, 0, "capture limit");
  grow_list(ctx, ctx->copies, ctx->copy_capacity, ctx->copy_count + 1);
  ctx->copies[ctx->copy_count++] = PsxCtxListCopy{offset, value};
}

// The mask wraps any offset into RAM and drops the two low bits, so a stray list pointer still
// reads an aligned word inside the buffer.
uint32_t ram_word(const PsxCtx* ctx, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, ctx->ram + (offset & ctx->ram_mask & ~3u), 4);
  return v;
}

// ---- DMA ---------------------------------------------------------------------------------------

void walk_list(PsxCtx* ctx, uint32_t a) {
  grow_list(ctx, ctx->receipts, ctx->receipt_capacity, ctx->receipt_count + 1);
  const uint64_t receipt = ctx->receipt_count++;
  PsxCtxDmaReceipt& r0 = ctx->receipts[receipt];
  // Start and end fields are half-open ranges into the word, node and copy arrays. The starts are
  // taken before the first node is read, the ends once the walk is over.
  r0 = PsxCtxDmaReceipt{ctx->word_count, 0, ctx->node_count, 0, ctx->copy_count, 0, a};
  for (uint64_t n = 1;; ++n) {
    const uint32_t header = ram_word(ctx, a);
    grow_list(ctx, ctx->nodes, ctx->node_capacity, ctx->node_count + 1);
    ctx->nodes[ctx->node_count++] = PsxCtxListNode{ctx->word_count, a, header};
    add_copy(ctx, a & ctx->ram_mask, header);
    uint32_t p = a;
    // The top byte of a header is its count of payload words and the low 24 bits link to the next
    // node. Header 0x02001000 at 0x2000 sends the words at 0x2004 and 0x2008, then continues at
    // 0x1000.
    for (uint32_t k = header >> 24; k; --k) {
      p += 4;
      const uint32_t o = p & ctx->ram_mask & 0xFFFFFCu;
      const uint32_t w = ram_word(ctx, o);
      add_copy(ctx, o, w);
      capture(ctx, w, o);
    }
    // Bit 23 marks the end of the list, as in the usual 0xFFFFFF terminator. It is tested after
    // the payload, so the last node's words are sent too.
    if (header & 0x800000u) break;
    a = header & 0xFFFFFCu;
    // A list that loops back on itself would never end; this limit turns it into a fault.
    if (n == PSX_CTX_LIST_NODE_LIMIT) psx_dctx_fault(&ctx->cpu, PSX_CTX_RUNAWAY, a, "GPU linked list");
  }
  PsxCtxDmaReceipt& r = ctx->receipts[receipt];  // the arrays may have moved
  r.end_word = ctx->word_count;
  r.end_node = ctx->node_count;
  r.end_copy = ctx->copy_count;
  // Sorted by offset for the binary search in psx_ctx_gpu_list_read. A word visited twice appears
  // twice, but the walk stores nothing to RAM, so both copies hold the same value and their order
  // does not matter.
  std::sort(ctx->copies + r.first_copy, ctx->copies + r.end_copy,
            [](const PsxCtxListCopy& x, const PsxCtxListCopy& y) { return x.offset < y.offset; });
}

// Runs a whole transfer inside the register write that started it, so the guest's next read of
// CHCR already shows the channel idle. It needs the start bit (24) and the channel's enable bit in
// DPCR, which is bit 11 for channel 2 and bit 27 for channel 6.
void start_channel(PsxCtx* ctx, uint32_t c) {
  uint32_t& chcr = ctx->dma_chcr[c];
  if (!(chcr & (1u << 24)) || !(ctx->dma_dpcr & (1u << (4 * c + 3)))) return;
  chcr &= ~(1u << 28);
  if (c == 2) {
    if (!(chcr & 1u)) psx_dctx_fault(&ctx->cpu, PSX_CTX_DMA, chcr, "GPU DMA to RAM (VRAM readback)");
    ctx->stats.dma_gpu++;
    uint32_t a = ctx->dma_madr[2] & 0xFFFFFCu;
    const uint32_t sync = (chcr >> 9) & 3u, bcr = ctx->dma_bcr[2];
    if (sync == 2) {
      walk_list(ctx, a);
      ctx->dma_madr[2] = 0xFFFFFFu;
    } else {
      // Sync mode 0 takes a plain word count in which 0 means 0x10000. Otherwise the count is
      // block size times block count, so BCR 0x00040010 gives 16 x 4 = 64 words; the product is
      // 64-bit so it cannot overflow.
      uint64_t n = sync == 0 ? ((bcr & 0xFFFFu) ? (bcr & 0xFFFFu) : 0x10000u) : uint64_t(bcr & 0xFFFFu) * (bcr >> 16);
      // CHCR bit 1 selects descending addresses. Adding uint32_t(-4) wraps to a subtraction, and
      // the 24-bit mask below trims the result.
      const uint32_t step = (chcr & 2u) ? uint32_t(-4) : 4u;
      for (; n; --n) {
        const uint32_t o = a & ctx->ram_mask;
        capture(ctx, ram_word(ctx, o), o);
        a = (a + step) & 0xFFFFFCu;
      }
    }
  } else if (c == 6) {
    ctx->stats.dma_otc++;
    const uint32_t n = (ctx->dma_bcr[6] & 0xFFFFu) ? (ctx->dma_bcr[6] & 0xFFFFu) : 0x10000u;
    uint32_t a = ctx->dma_madr[6] & 0xFFFFFCu;
    for (uint32_t i = 0; i < n; ++i) {
      // Builds an empty ordering table downwards, each entry linking to the one below. With MADR
      // 0x1000 and four entries, 0x1000 holds 0xFFC, 0xFFC holds 0xFF8, 0xFF8 holds 0xFF4, and
      // 0xFF4 holds the terminator 0xFFFFFF.
      const uint32_t v = i == n - 1 ? 0xFFFFFFu : (a - 4) & 0xFFFFFFu;
      std::memcpy(ctx->ram + (a & ctx->ram_mask), &v, 4);
      // This store bypasses the accessors, so the precise data tied to the old word has to be
      // dropped here.
      if (ctx->pgxp_active) pgxp_ctx_invalidate_word(ctx->pgxp, (a & ctx->ram_mask) | 0x80000000u);
      a = (a - 4) & 0xFFFFFCu;
    }
  } else {
    psx_dctx_fault(&ctx->cpu, PSX_CTX_DMA, c, "DMA channel");
  }
  chcr &= ~((1u << 24) | (1u << 28));
  // Completion is flagged only if the master enable (bit 23) and the channel's own enable are set;
  // channel 2 uses enable bit 18 and flag bit 26. I_STAT bit 3 is raised only when the master flag
  // goes from 0 to 1, so a flag still pending, or the force bit 15, suppresses a second interrupt.
  if ((ctx->dma_dicr & (1u << 23)) && (ctx->dma_dicr & (1u << (16 + c)))) {
    const bool before = (ctx->dma_dicr & 0x7F000000u) || (ctx->dma_dicr & 0x8000u);
    ctx->dma_dicr |= 1u << (24 + c);
    if (!before) ctx->i_stat |= 8u;
  }
}

// ---- registers -----------------------------------------------------------------------------------

uint32_t dicr_read(const PsxCtx* ctx) {
  const uint32_t d = ctx->dma_dicr;
  // Bit 31 is worked out on each read and never stored, so it cannot disagree with the flags it
  // summarises.
  const bool master = (d & 0x8000u) || ((d & (1u << 23)) && (d & 0x7F000000u));
  return d | (master ? 0x80000000u : 0u);
}

uint32_t read_register(PsxCtx* ctx, uint32_t address, uint32_t phys, uint32_t size) {
  CPUState* cpu = &ctx->cpu;
  // Registers are handled as whole words and the wanted bytes are shifted down at the end. A byte
  // read at 0x1F801072 selects 0x1F801070 with a shift of 16.
  const uint32_t r = phys & 0x1FFFFFFCu, s = 8 * (address & 3u);
  uint32_t v;
  if (r == 0x1F801070u) {
    v = ctx->i_stat;
  } else if (r == 0x1F801074u) {
    v = ctx->i_mask;
  } else if (r >= 0x1F801080u && r < 0x1F8010F0u) {
    const uint32_t c = (r - 0x1F801080u) / 16, k = (r - 0x1F801080u) % 16;
    v = k == 0 ? ctx->dma_madr[c] : k == 4 ? ctx->dma_bcr[c] : k == 8 ? ctx->dma_chcr[c] : 0u;
  } else if (r == 0x1F8010F0u) {
    v = ctx->dma_dpcr;
  } else if (r == 0x1F8010F4u) {
    v = dicr_read(ctx);
  } else if (r >= 0x1F801100u && r < 0x1F801130u) {
    const uint32_t n = (r - 0x1F801100u) / 16, k = (r - 0x1F801100u) % 16;
    if (k == 0) {
      // The counter moves on by one for every 64 reads, not with host time. A guest loop polling
      // it makes progress, and equal runs see equal values: from 100, the first 64 reads give 100
      // and the next 64 give 101.
      v = (ctx->counter_value[n] + ctx->counter_reads[n] / 64) & 0xFFFFu;
      ctx->counter_reads[n]++;
    } else if (k == 4) {
      v = ctx->counter_mode[n];
      // Reading the mode clears its two reached flags, after `v` has taken the old value. A narrow
      // read clears them as well.
      ctx->counter_mode[n] &= ~((1u << 11) | (1u << 12));
    } else if (k == 8) {
      v = ctx->counter_target[n];
    } else {
      psx_dctx_fault(cpu, PSX_CTX_DEVICE_READ, r, "device register");
    }
  } else if (r == 0x1F801814u) {
    // Bits 25, 27, 29 and 30 of the snapshot are replaced. The ready bits 26 and 28 always read 1,
    // so a guest waiting for the GPU does not hang, while bit 27 stays 0 because VRAM cannot be
    // read back. The direction goes to bits 29 and 30, and any non-zero direction sets bit 25.
    v = (ctx->gpustat & 0x95FFFFFFu) | ((ctx->gpu_dma_dir << 29) & 0x60000000u) | 0x14000000u |
        (ctx->gpu_dma_dir ? 0x02000000u : 0u);
  } else if (r == 0x1F801810u) {
    psx_dctx_fault(cpu, PSX_CTX_DEVICE_READ, r, "GPUREAD");
  } else {
    psx_dctx_fault(cpu, PSX_CTX_DEVICE_READ, r, "device register");
  }
  v >>= s;
  // Size 4 is kept apart because shifting a 32-bit 1 by 32 is undefined.
  return size == 4 ? v : v & ((1u << (8 * size)) - 1);
}

void merge(uint32_t& reg, uint32_t v, uint32_t lanes) { reg = (v & lanes) | (reg & ~lanes); }

void write_register(PsxCtx* ctx, uint32_t address, uint32_t phys, uint32_t value, uint32_t size) {
  const uint32_t r = phys & 0x1FFFFFFCu, s = 8 * (address & 3u);
  // `lanes` marks the bits this access covers, so narrow writes leave the other bytes alone.
  // Writing byte 0x12 to 0x1F8010F6 gives lanes 0x00FF0000 and v 0x00120000. GP0 and GP1 take full
  // words only; a narrower write to them ends up counted as dropped.
  const uint32_t lanes = (size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1)) << s;
  const uint32_t v = value << s;
  if (r == 0x1F801810u && size == 4) {
    capture(ctx, value, PSX_CTX_SRC_GP0);
    ctx->stats.gp0_port++;
  } else if (r == 0x1F801814u && size == 4) {
    capture(ctx, value, PSX_CTX_SRC_GP1);
    ctx->stats.gp1++;
    // GP1 command 4 sets the DMA direction, which later GPUSTAT reads report.
    if ((value >> 24) == 4) ctx->gpu_dma_dir = value & 3u;
  } else if (r == 0x1F801070u) {
    // Writing 0 acknowledges an interrupt and writing 1 keeps it: 0xFFFFFFF7 clears only bit 3.
    // OR-ing in ~lanes protects the bytes that were not written.
    ctx->i_stat &= v | ~lanes;
  } else if (r == 0x1F801074u) {
    merge(ctx->i_mask, v, lanes);
  } else if (r >= 0x1F801080u && r < 0x1F8010F0u) {
    const uint32_t c = (r - 0x1F801080u) / 16, k = (r - 0x1F801080u) % 16;
    if (k == 0) {
      merge(ctx->dma_madr[c], v, lanes);
    } else if (k == 4) {
      merge(ctx->dma_bcr[c], v, lanes);
    } else if (k == 8) {
      merge(ctx->dma_chcr[c], v, lanes);
      // Only a write that covers the byte holding the start bit can start a transfer. The merge
      // comes first because start_channel works from the stored register.
      if (lanes & (1u << 24)) start_channel(ctx, c);
    }
  } else if (r == 0x1F8010F0u) {
    merge(ctx->dma_dpcr, v, lanes);
  } else if (r == 0x1F8010F4u) {
    const uint32_t keep = lanes & 0x00FF803Fu;
    // Bits 0-5 and 15-23 are plain storage, while flags 24-30 are cleared by writing 1. With
    // 0x04840000 stored, writing the same value back leaves 0x00840000: the enables stay and
    // channel 2's flag is gone.
    ctx->dma_dicr = ((ctx->dma_dicr & ~keep) | (v & keep)) & ~(v & lanes & 0x7F000000u);
  } else {
    ctx->stats.dropped_writes++;
  }
}

// ---- the per-slot accessors ----------------------------------------------------------------------

template <int N>
uint32_t ctx_read(uint32_t a, uint32_t size) {
  // The CPU's accessor pointers take no context argument, so the slot number compiled into each
  // instance is what finds the context.
  PsxCtx* ctx = g_psx_ctx_slots[N].load(std::memory_order_relaxed);
  return psx_dctx_load(&ctx->cpu, a, size);
}
template <int N>
void ctx_write(uint32_t a, uint32_t v, uint32_t size) {
  PsxCtx* ctx = g_psx_ctx_slots[N].load(std::memory_order_relaxed);
  psx_dctx_store(&ctx->cpu, a, v, size);
}
template <int N> uint32_t ctx_rw(uint32_t a) { return ctx_read<N>(a, 4); }
template <int N> uint32_t ctx_rh(uint32_t a) { return ctx_read<N>(a, 2); }
template <int N> uint32_t ctx_rb(uint32_t a) { return ctx_read<N>(a, 1); }
template <int N> void ctx_ww(uint32_t a, uint32_t v) { ctx_write<N>(a, v, 4); }
template <int N> void ctx_wh(uint32_t a, uint32_t v) { ctx_write<N>(a, v & 0xFFFFu, 2); }
template <int N> void ctx_wb(uint32_t a, uint32_t v) { ctx_write<N>(a, v & 0xFFu, 1); }

struct Thunks {
  uint32_t (*rw)(uint32_t);
  uint32_t (*rh)(uint32_t);
  uint32_t (*rb)(uint32_t);
  void (*ww)(uint32_t, uint32_t);
  void (*wh)(uint32_t, uint32_t);
  void (*wb)(uint32_t, uint32_t);
};
// The order must match the fields of Thunks. The three readers share one type, as do the three
// writers, so a swapped pair would still compile.
#define CTX_THUNKS(n) {ctx_rw<n>, ctx_rh<n>, ctx_rb<n>, ctx_ww<n>, ctx_wh<n>, ctx_wb<n>}
const Thunks s_thunks[PSX_CTX_SLOTS] = {CTX_THUNKS(0),  CTX_THUNKS(1),  CTX_THUNKS(2),  CTX_THUNKS(3),
                                        CTX_THUNKS(4),  CTX_THUNKS(5),  CTX_THUNKS(6),  CTX_THUNKS(7),
                                        CTX_THUNKS(8),  CTX_THUNKS(9),  CTX_THUNKS(10), CTX_THUNKS(11),
                                        CTX_THUNKS(12), CTX_THUNKS(13), CTX_THUNKS(14), CTX_THUNKS(15)};
#undef CTX_THUNKS

}  // namespace

// ctx->slot must already be a valid index, and that slot's table entry must point to this context
// before any installed accessor is called.
void psx_ctx_install_accessors(PsxCtx* ctx) {
  const Thunks& t = s_thunks[ctx->slot];
  ctx->cpu.read_word = t.rw;
  ctx->cpu.write_word = t.ww;
  ctx->cpu.read_half = t.rh;
  ctx->cpu.write_half = t.wh;
  ctx->cpu.read_byte = t.rb;
  ctx->cpu.write_byte = t.wb;
}

// ---- slow paths ------------------------------------------------------------------------------------

uint32_t psx_dctx_read_slow(CPUState* cpu, uint32_t address, uint32_t size) {
  PsxCtx* ctx = cpu->owner;
  if (const uint8_t* p = psx_dctx_fast_ptr(ctx, address)) {
    uint32_t v = 0;
    std::memcpy(&v, p, size);
    return v;
  }
  // Tested before the address is folded to a physical one; otherwise 0xDF801070 would alias the
  // interrupt register at 0x1F801070.
  if (address > 0xBFFFFFFFu) psx_dctx_fault(cpu, PSX_CTX_DEVICE_READ, address, "unmapped or unmodelled read");
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys >= 0x1F801000u && phys <= 0x1F802FFFu) return read_register(ctx, address, phys, size);
  if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu) {
    const uint8_t* rom = memory_get_bios_rom_ptr();
    uint32_t v = 0;
    // Without a loaded BIOS image, ROM reads give 0 instead of a fault.
    if (rom) std::memcpy(&v, rom + (phys - 0x1FC00000u), size);
    return v;
  }
  psx_dctx_fault(cpu, PSX_CTX_DEVICE_READ, address, "unmapped or unmodelled read");
}

void psx_dctx_write_slow(CPUState* cpu, uint32_t address, uint32_t value, uint32_t size) {
  PsxCtx* ctx = cpu->owner;
  const bool isolated = psx_dctx_isolated(cpu);
  if (uint8_t* p = psx_dctx_fast_ptr(ctx, address)) {
    if (isolated)
      ctx->stats.isolated_writes++;
    else
      std::memcpy(p, &value, size);
    return;
  }
  // With the cache isolated, stores must not reach registers either, so this test comes before all
  // device decoding.
  if (isolated) {
    ctx->stats.isolated_writes++;
    return;
  }
  // Unlike a read, a write up here needs no answer, so it is counted and dropped; the cache
  // control register at 0xFFFE0130 is one such address.
  if (address > 0xBFFFFFFFu) {
    ctx->stats.dropped_writes++;
    return;
  }
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys >= 0x1F801000u && phys <= 0x1F802FFFu) {
    write_register(ctx, address, phys, value, size);
  } else if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu) {
    // ROM: ignored, not counted
  } else if (phys >= 0x1F000000u && phys <= 0x1F7FFFFFu) {
    ctx->stats.dropped_writes++;
  } else {
    psx_dctx_fault(cpu, PSX_CTX_UNSUPPORTED, address, "unmapped write");
  }
}

// ---- begin and destroy --------------------------------------------------------------------------------

void psx_ctx_mem_begin(PsxCtx* ctx, const PsxCtxSnapshot* snap) {
  ctx->gpustat = snap->gpustat;
  // The direction is held apart from gpustat because GP1 command 4 changes it during the run.
  ctx->gpu_dma_dir = (snap->gpustat >> 29) & 3u;
  std::memcpy(ctx->dma_madr, snap->dma_madr, sizeof ctx->dma_madr);
  std::memcpy(ctx->dma_bcr, snap->dma_bcr, sizeof ctx->dma_bcr);
  std::memcpy(ctx->dma_chcr, snap->dma_chcr, sizeof ctx->dma_chcr);
  ctx->dma_dpcr = snap->dma_dpcr;
  // Bit 31 is stripped because dicr_read derives it.
  ctx->dma_dicr = snap->dma_dicr & 0x7FFFFFFFu;
  ctx->i_stat = snap->i_stat;
  ctx->i_mask = snap->i_mask;
  std::memcpy(ctx->counter_value, snap->counter_value, sizeof ctx->counter_value);
  std::memcpy(ctx->counter_mode, snap->counter_mode, sizeof ctx->counter_mode);
  std::memcpy(ctx->counter_target, snap->counter_target, sizeof ctx->counter_target);
  // Restarting the read counts makes repeated runs from one snapshot see the same counter
  // sequence.
  std::memset(ctx->counter_reads, 0, sizeof ctx->counter_reads);
  // Only the counts are reset. The arrays and capacities stay for the next run, which overwrites
  // the previous results.
  ctx->word_count = ctx->node_count = ctx->copy_count = ctx->receipt_count = 0;
}

// The pointers and counts are left as they were, so the context must not be used or freed again
// after this.
void psx_ctx_mem_free(PsxCtx* ctx) {
  std::free(ctx->words);
  std::free(ctx->nodes);
  std::free(ctx->copies);
  std::free(ctx->receipts);
}

// Null restores std::realloc. Blocks from a replacement must be acceptable to std::free, which
// psx_ctx_mem_free uses.
void psx_ctx_test_set_realloc(void* (*fn)(void*, size_t)) { s_realloc = fn ? fn : std::realloc; }

// ---- results ---------------------------------------------------------------------------------------------

uint32_t psx_ctx_read32(PsxCtx* ctx, uint32_t address) {
  if (!ctx || !ctx->ram) return 0;
  // Uses only the direct memory lookup, never the slow path, so it cannot fault or trigger a
  // register's read effects. An address without direct memory gives 0, just like a stored 0.
  const uint8_t* p = psx_dctx_fast_ptr(ctx, address & ~3u);
  if (!p) return 0;
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void psx_ctx_write32(PsxCtx* ctx, uint32_t address, uint32_t value) {
  if (!ctx || !ctx->ram) return;
  uint8_t* p = psx_dctx_fast_ptr(ctx, address & ~3u);
  if (!p) return;
  std::memcpy(p, &value, 4);
  // Drops the precise data of the overwritten word, so it is not paired with the new value.
  if (ctx->pgxp_active) pgxp_ctx_invalidate_word(ctx->pgxp, address & ~3u);
}

// The array belongs to the context. Later captures may move it and psx_ctx_mem_begin restarts it,
// so read it between runs.
const PsxCtxGpuWord* psx_ctx_gpu_words(PsxCtx* ctx, uint64_t* count) {
  if (count) *count = ctx ? ctx->word_count : 0;
  return ctx ? ctx->words : nullptr;
}

const PsxCtxDmaReceipt* psx_ctx_gpu_receipts(const PsxCtx* ctx, uint64_t* count) {
  if (count) *count = ctx ? ctx->receipt_count : 0;
  return ctx ? ctx->receipts : nullptr;
}

const PsxCtxListNode* psx_ctx_gpu_nodes(const PsxCtx* ctx, uint64_t* count) {
  if (count) *count = ctx ? ctx->node_count : 0;
  return ctx ? ctx->nodes : nullptr;
}

int psx_ctx_gpu_list_read(PsxCtx* ctx, uint64_t receipt, uint32_t address, uint32_t size, uint32_t* out) {
  if (!ctx || !out || receipt >= ctx->receipt_count) return 0;
  // The access must stay inside one word: two bytes at offset 2 pass, two bytes at offset 3 are
  // refused.
  if ((size != 1 && size != 2 && size != 4) || (address & 3u) + size > 4) return 0;
  const PsxCtxDmaReceipt& r = ctx->receipts[receipt];
  // Masked the same way as the offsets stored by walk_list, so any mirror of a RAM address finds
  // its copy.
  const uint32_t key = address & ctx->ram_mask & ~3u;
  const PsxCtxListCopy* first = ctx->copies + r.first_copy;
  const PsxCtxListCopy* last = ctx->copies + r.end_copy;
  const PsxCtxListCopy* it =
      std::lower_bound(first, last, key, [](const PsxCtxListCopy& c, uint32_t k) { return c.offset < k; });
  if (it == last || it->offset != key) return 0;
  const uint32_t v = it->value >> (8 * (address & 3u));
  *out = size == 4 ? v : v & ((1u << (8 * size)) - 1);
  return 1;
}

// Gives the precise position only if the record's own coordinates equal x and y; otherwise x and y
// are returned as 16.16 fixed point with a depth of 0. A result of 0 covers that fallback and also
// null arguments, where the outputs are not written.
uint16_t psx_ctx_precise_vertex(const PsxCtx* ctx, const PsxCtxGpuWord* record, int32_t x, int32_t y, int32_t* px,
                                int32_t* py, int16_t* pz) {
  if (!ctx || !record || !px || !py || !pz) return 0;
  // Each coordinate is a signed 11-bit field, and shifting up then down by 21 extends its sign.
  // Word 0x001007FF gives x = -1 and y = 16.
  const int32_t wx = int32_t(record->word << 21) >> 21, wy = int32_t((record->word >> 16) << 21) >> 21;
  if (wx == x && wy == y) {
    *px = record->vertex.x;
    *py = record->vertex.y;
    *pz = int16_t(record->vertex.z);
    return record->vertex.source;
  }
  *px = int32_t(uint32_t(x) << 16);
  *py = int32_t(uint32_t(y) << 16);
  *pz = 0;
  return 0;
}
