// STAND-IN: neutral answers until the owning module lands; weak, so the
// real definition replaces it at link time. Delete this file then.
// Owner: the render-pass store journal. Never reached while no render pass
// opens; a store that does arrive is dropped, as a pass would keep it apart.
#include "runtime/core/psx_neighbours.h"

__attribute__((weak)) void render_pass_store(uint32_t, uint32_t, unsigned) {}
