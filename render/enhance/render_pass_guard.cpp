// The device-read guard, the scope and permission flags of render passes
// and the renderer's table. Guest memory asks the guard before every device
// read and the renderer installs its table here; both live apart from the
// transaction so that the memory map and the renderer link without the
// whole pass machinery.
#include <cstdint>

#include "render/enhance/render_pass.h"
#include "render/enhance/render_pass_journal.h"
#include "runtime/core/render_pass_store.h"

void (*g_render_pass_read_refused)(uint32_t address, int width) = nullptr;
int g_render_pass_open = 0;
int g_render_pass_local_scope = 0;
int g_render_pass_netplay = 0;
const RenderPassGlOps* g_render_pass_gl = nullptr;
const RenderPassHostOps* g_render_pass_host = nullptr;

namespace {

// Devices whose state a pass cannot checkpoint: reading them would consume
// data (a pad's reply, a sector byte, a decoded block) or advance them.
bool uncheckpointed(uint32_t a) {
  return (a >= 0x1F801040u && a <= 0x1F80105Fu) ||  // serial pads and cards
         (a >= 0x1F801800u && a <= 0x1F801803u) ||  // CD-ROM
         (a >= 0x1F801820u && a <= 0x1F801827u) ||  // MDEC
         (a >= 0x1F801C00u && a <= 0x1F801FFFu);    // SPU
}

}  // namespace

int render_pass_mmio_read_allowed(uint32_t address, int width) {
  if (!g_render_pass_open) return 1;
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (!uncheckpointed(phys)) return 1;
  if (void (*refused)(uint32_t, int) = g_render_pass_read_refused) refused(phys, width);
  return 0;
}

int psx_mod_local_view_scope() { return g_render_pass_local_scope; }

void render_pass_set_gl_ops(const RenderPassGlOps* ops) { g_render_pass_gl = ops; }
const RenderPassGlOps* render_pass_gl_ops() { return g_render_pass_gl; }
// Whoever hands the pass its host runs passes: the machine's reads and
// stores during one follow the pass's rules from then on.
void render_pass_set_host_ops(const RenderPassHostOps* ops) {
  g_render_pass_host = ops;
  static const RenderPassRouting kRouting = {render_pass_mmio_read_allowed, render_pass_store_to};
  render_pass_routing_set(&kRouting);
}

extern "C" int psx_mod_set_render_pass_netplay(int allow) {
  g_render_pass_netplay = allow ? 1 : 0;
  return 1;
}
int render_pass_netplay_enabled() { return g_render_pass_netplay; }
