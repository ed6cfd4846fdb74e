// Guest stores during a render pass (see render_pass_store.h): the view
// over live RAM and scratchpad, cache isolation as the memory map does it,
// and the count of what the routing drops.
#include "runtime/core/render_pass_store.h"

#include "runtime/core/memory.h"
#include "runtime/core/mod_arena.h"
#include "runtime/core/psx_io.h"

uint64_t g_render_pass_dropped_writes[6] = {};
RenderPassRouting g_render_pass_routing = {};

void render_pass_routing_set(const RenderPassRouting* routing) {
  g_render_pass_routing = routing ? *routing : RenderPassRouting{};
}
static_assert(kRenderPassDropClasses == 6, "one counter per drop class");

void render_pass_mmio_write(uint32_t phys, uint32_t value, unsigned width) {
  if (width == 4)
    mmio_write32(phys, value);
  else if (width == 2)
    mmio_write16(phys, uint16_t(value));
  else
    mmio_write8(phys, uint8_t(value));
}

static void device_write(uint32_t phys, uint32_t value, unsigned width, void*) {
  render_pass_mmio_write(phys, value, width);
}

void render_pass_store(uint32_t addr, uint32_t value, unsigned width) {
  // Arena stores land in the arenas themselves, journalled so the pass's
  // owner can roll them back.
  if (render_pass_arena_store(addr, value, width)) return;
  RenderPassStoreView view = {memory_get_ram_ptr(), g_psx_ram_mask + 1, memory_get_scratchpad_ptr(),
                              PSX_SCRATCHPAD_BYTES, 0, device_write, nullptr};
  if (memory_cache_isolated()) {
    // As outside a pass: the store goes to the cache and nowhere else.
    view.cache_isolated = 1;
    memory_isolated_store(addr, value, width);
  }
  // A pass's RAM store writes the array directly.
  if (addr <= 0xBFFFFFFFu && (addr & 0x1FFFFFFFu) < 0x00800000u)
    memory_note_ram_written((addr & 0x1FFFFFFFu) & g_psx_ram_mask, width);
  int drop = g_render_pass_routing.store_to ? g_render_pass_routing.store_to(&view, addr, value, width)
                                            : int(kRenderPassDropOther);
  if (drop >= 0 && drop < kRenderPassDropClasses) g_render_pass_dropped_writes[drop]++;
  // The RAM write observer sees a pass's stores as it sees any guest store:
  // draw isolation inside a pass counts those between its spans as public.
  if (drop < 0 && !view.cache_isolated && g_psx_ram_write_observer) psx_observe_guest_store(addr, int(width));
}
