// Render-pass store routing, VRAM policy and journal (see
// render_pass_journal.h).
#include "render/enhance/render_pass_journal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Decides what happens to a guest store or VRAM write during a pass, and undoes the VRAM part.
// render_pass_store_to sorts an address into RAM, scratchpad or device space and asks
// render_pass_mmio_class about the last. render_pass_vram_policy clips a rectangle in place; when
// it answers journal, that clipped rectangle has to reach render_pass_journal_add before its
// pixels change, since the rollback can only return what was saved.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kScratchpadBase = 0x1F800000u;
constexpr uint32_t kIoFirst = 0x1F801000u, kIoLast = 0x1F803FFFu;
constexpr uint32_t kGp0 = 0x1F801810u, kGp1 = 0x1F801814u;

inline bool in(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }
inline bool power_of_two(uint32_t n) { return n && !(n & (n - 1)); }

// Whether [x, x+w) x [y, y+h) lies inside the other rectangle.
inline bool inside(int x, int y, int w, int h, int ox, int oy, int ow, int oh) {
  // The sums are 64-bit so that an edge near the int limit cannot wrap and pass the test.
  return ow > 0 && oh > 0 && x >= ox && y >= oy && int64_t(x) + w <= int64_t(ox) + ow &&
         int64_t(y) + h <= int64_t(oy) + oh;
}

}  // namespace

int render_pass_mmio_class(uint32_t address, uint32_t value, unsigned width) {
  const uint32_t a = address & kPhysMask;
  // Only a whole word at the exact port address gets through; a narrower store, or one inside the
  // port, is dropped.
  if (in(a, kGp0, kGp0 + 3)) return a == kGp0 && width == 4 ? -1 : kRenderPassDropGpu;
  if (in(a, kGp1, kGp1 + 3)) {
    const uint32_t command = value >> 24;
    return a == kGp1 && width == 4 && (command == 0x04 || command == 0x10) ? -1 : kRenderPassDropGpu;
  }
  // Interrupt status and mask, the GPU DMA channel, the OT-clear channel
  // with DMA control and interrupt: what drawing code itself programs.
  if (in(a, 0x1F801070u, 0x1F801077u) || in(a, 0x1F8010A0u, 0x1F8010AFu) || in(a, 0x1F8010E0u, 0x1F8010F7u))
    return -1;
  // The GPU and OT-clear channels and the control registers lie in this range too, so the test
  // above must come first.
  if (in(a, 0x1F801080u, 0x1F8010FFu)) return kRenderPassDropDma;
  if (in(a, 0x1F801C00u, 0x1F801FFFu)) return kRenderPassDropSpu;
  if (in(a, 0x1F801800u, 0x1F801803u)) return kRenderPassDropCd;
  if (in(a, 0x1F801100u, 0x1F80112Fu)) return kRenderPassDropTimer;
  return kRenderPassDropOther;
}

int render_pass_store_to(const RenderPassStoreView* view, uint32_t address, uint32_t value, unsigned width) {
  if (!view || address > 0xBFFFFFFFu || (width != 1 && width != 2 && width != 4)) return kRenderPassDropOther;
  // With the cache isolated the store is reported as done, yet neither memory nor a device
  // changes.
  if (view->cache_isolated) return -1;
  const uint32_t phys = address & kPhysMask;
  if ((phys & 0x1F800000u) == 0) {
    if (!view->ram || !power_of_two(view->ram_size)) return kRenderPassDropOther;
    // Each byte is mirrored on its own, so a store crossing the end of
    // RAM wraps inside it.
    const uint32_t mask = view->ram_size - 1;
    for (unsigned i = 0; i < width; ++i) view->ram[(phys + i) & mask] = uint8_t(value >> (8 * i));
    return -1;
  }
  // Keeps the unsigned subtraction below from wrapping for addresses under the scratchpad.
  if (phys < kScratchpadBase) return kRenderPassDropOther;
  if (phys - kScratchpadBase < view->scratchpad_size) {
    if (!view->scratchpad) return kRenderPassDropOther;
    const uint32_t off = phys - kScratchpadBase;
    for (unsigned i = 0; i < width; ++i) {
      // A power-of-two scratchpad wraps like RAM: with 1024 bytes, a word at offset 1022 fills
      // 1022, 1023, 0 and 1. Any other size loses the bytes past its end.
      uint32_t o = power_of_two(view->scratchpad_size) ? (off + i) & (view->scratchpad_size - 1) : off + i;
      if (o < view->scratchpad_size) view->scratchpad[o] = uint8_t(value >> (8 * i));
    }
    return -1;
  }
  if (!in(phys, kIoFirst, kIoLast)) return kRenderPassDropOther;
  const int drop = render_pass_mmio_class(phys, value, width);
  if (drop >= 0) return drop;
  if (view->device_write) view->device_write(phys, value, width, view->extra);
  return -1;
}

int render_pass_vram_policy(const RenderPassJournal* journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int journaling, int* x, int* y, int* w, int* h) {
  if (!x || !y || !w || !h) return kRenderPassVramRefuse;
  if (*w <= 0 || *h <= 0) return kRenderPassVramAllow;
  int64_t rx = *x, ry = *y, rw = *w, rh = *h;
  // Moving the edge to 0 costs the same width: x = -8, w = 20 becomes x = 0, w = 12.
  if (rx < 0) rw += rx, rx = 0;
  if (ry < 0) rh += ry, ry = 0;
  if (rx + rw > vram_w) rw = vram_w - rx;
  if (ry + rh > vram_h) rh = vram_h - ry;
  // Nothing of the rectangle is in VRAM, so there is nothing to save and the write passes with
  // zero size.
  if (rw <= 0 || rh <= 0) {
    *x = int(rx < 0 ? 0 : rx), *y = int(ry < 0 ? 0 : ry), *w = 0, *h = 0;
    return kRenderPassVramAllow;
  }
  *x = int(rx), *y = int(ry), *w = int(rw), *h = int(rh);
  if (inside(*x, *y, *w, *h, pass_x, pass_y, pass_w, pass_h)) return kRenderPassVramAllow;
  if (!journaling || !journal) return kRenderPassVramRefuse;
  const int n = journal->count < kRenderPassJournalEntries ? journal->count : kRenderPassJournalEntries;
  for (int i = 0; i < n; ++i)
    if (inside(*x, *y, *w, *h, journal->x[i], journal->y[i], journal->w[i], journal->h[i])) return kRenderPassVramAllow;
  if (journal->count >= kRenderPassJournalEntries) return kRenderPassVramRefuse;
  // The last free entry saves the whole VRAM, so later writes are found inside it and need no more
  // room.
  if (journal->count == kRenderPassJournalEntries - 1) *x = 0, *y = 0, *w = vram_w, *h = vram_h;
  return kRenderPassVramJournal;
}

int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h) {
  if (!j || !vram || j->count < 0 || j->count >= kRenderPassJournalEntries) return -1;
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x > kRenderPassVramWidth - w || y > kRenderPassVramHeight - h ||
      stride < x + w)
    return -1;
  const int e = j->count;
  const uint32_t need = uint32_t(w) * uint32_t(h);
  // A buffer left from an earlier pass is reused when large enough. A new one is allocated before
  // the old is freed, so a failure leaves the entry and the count as they were.
  if (j->capacity[e] < need || !j->pixels[e]) {
    uint16_t* p = static_cast<uint16_t*>(std::malloc(size_t(need) * sizeof(uint16_t)));
    if (!p) return -1;
    std::free(j->pixels[e]);
    j->pixels[e] = p;
    j->capacity[e] = need;
  }
  uint16_t* dst = j->pixels[e];
  const uint16_t* src = vram + size_t(y) * stride + x;
  if (w == stride) {
    std::memcpy(dst, src, size_t(need) * sizeof(uint16_t));
  } else {
    for (int r = 0; r < h; ++r) std::memcpy(dst + size_t(r) * w, src + size_t(r) * stride, size_t(w) * sizeof(uint16_t));
  }
  j->x[e] = x, j->y[e] = y, j->w[e] = w, j->h[e] = h;
  j->count = e + 1;
  return e;
}

void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride) {
  if (!j) return;
  // Entries can overlap, and a later one may hold pixels the pass had already drawn. Going from
  // newest to oldest lets the earliest save land last.
  for (int e = (j->count < kRenderPassJournalEntries ? j->count : kRenderPassJournalEntries) - 1; e >= 0 && vram; --e) {
    const int x = j->x[e], y = j->y[e], w = j->w[e], h = j->h[e];
    if (!j->pixels[e] || w <= 0 || h <= 0 || x < 0 || y < 0 || stride < x + w) continue;
    uint16_t* dst = vram + size_t(y) * stride + x;
    if (w == stride) {
      std::memcpy(dst, j->pixels[e], size_t(w) * h * sizeof(uint16_t));
    } else {
      for (int r = 0; r < h; ++r)
        std::memcpy(dst + size_t(r) * stride, j->pixels[e] + size_t(r) * w, size_t(w) * sizeof(uint16_t));
    }
  }
  j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
  if (!j) return;
  for (int e = 0; e < kRenderPassJournalEntries; ++e) {
    std::free(j->pixels[e]);
    // With pointer and capacity cleared, the next add allocates afresh and a second free does
    // nothing.
    j->pixels[e] = nullptr;
    j->capacity[e] = 0;
  }
  j->count = 0;
}
