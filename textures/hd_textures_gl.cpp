// The session's renderer table (hd_textures_gl.h) and its "no renderer"
// answers.
#include "textures/hd_textures_gl.h"

namespace {
void no_mode(int) {}
void no_clear() {}
int not_cached(uint64_t, uint64_t, int*, int*) { return 0; }
void no_sync(const char*) {}
constexpr HdTextureRenderer kNone = {no_mode, no_clear, not_cached, no_sync};
}  // namespace

// Constant-initialised, so its entries can be called even during other units' static construction.
HdTextureRenderer g_hd_texture_renderer = kNone;

void hd_textures_set_renderer(const HdTextureRenderer* r) {
  HdTextureRenderer& t = g_hd_texture_renderer;
  // Reset first, so an entry left null in r gets its do-nothing answer, not the previous
  // renderer's function; no entry is ever left null.
  t = kNone;
  if (!r) return;
  if (r->set_mode) t.set_mode = r->set_mode;
  if (r->clear_cache) t.clear_cache = r->clear_cache;
  if (r->cached) t.cached = r->cached;
  if (r->render_thread_sync) t.render_thread_sync = r->render_thread_sync;
}
