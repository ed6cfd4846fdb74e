// What a render pass may write, and undoing it. A pass re-runs guest drawing
// code to render an extra picture and must leave the machine as it found
// it: guest stores during a pass go through render_pass_store_to, which
// writes RAM and the scratchpad of the view (the transaction's checkpoint
// undoes those), forwards the few device registers a pass may write
// (interrupt registers, the GPU and OT-clear DMA channels, GP0 words, GP1
// DMA-direction and information commands) and drops the rest by device
// class; VRAM writes outside the pass's own rectangle are refused or
// journalled, and the journal writes VRAM back at the pass's end. Pure
// functions over their arguments; guest thread.
#pragma once
#include <cstdint>

// The drop classes and the view over guest memory are the machine's.
#include "runtime/core/render_pass_store.h"

// -1 when a device store at this address may go through during a pass, or
// the class it is dropped as.
int render_pass_mmio_class(uint32_t address, uint32_t value, unsigned width);
// Routes one guest store (width 1, 2 or 4): -1 when done (stored or passed
// to the device), or the drop class. Every byte stays inside the view.
int render_pass_store_to(const RenderPassStoreView* view, uint32_t address, uint32_t value, unsigned width);

constexpr int kRenderPassVramWidth = 1024;
constexpr int kRenderPassVramHeight = 512;
constexpr int kRenderPassJournalEntries = 64;

// VRAM rectangles saved during a pass; buffers are kept between passes.
struct RenderPassJournal {
  int32_t count;
  int32_t x[kRenderPassJournalEntries], y[kRenderPassJournalEntries];
  int32_t w[kRenderPassJournalEntries], h[kRenderPassJournalEntries];
  uint16_t* pixels[kRenderPassJournalEntries];
  uint32_t capacity[kRenderPassJournalEntries];  // in pixels
};

enum RenderPassVramDecision : int { kRenderPassVramAllow = 0, kRenderPassVramJournal = 1, kRenderPassVramRefuse = 2 };
// What a VRAM write of the rectangle (clipped in place to the VRAM) may do
// during a pass whose own rectangle is pass_*: allowed inside the pass
// rectangle or an already journalled one; journalled first while journaling
// and the journal has room (the last entry widens to the whole VRAM);
// otherwise refused.
int render_pass_vram_policy(const RenderPassJournal* journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int journaling, int* x, int* y, int* w, int* h);
// Saves a rectangle of VRAM (16-bit pixels, rows `stride` pixels apart):
// its entry index, or -1 for an empty rectangle, one outside the 1024 x 512
// VRAM, a full journal or a failed allocation.
int render_pass_journal_add(RenderPassJournal* journal, const uint16_t* vram, int stride, int x, int y, int w, int h);
// Writes every entry back, newest first, and empties the journal.
void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* vram, int stride);
// Releases the buffers and empties the journal.
void render_pass_journal_free(RenderPassJournal* journal);
