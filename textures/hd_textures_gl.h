// What the texture-replacement session asks of the renderer above it: its
// replacement-texture mode, its cache of replacement textures and the stop
// of its render thread before the session changes. The session owns this
// table; the OpenGL renderer fills it (gl_renderer_wire_hd_textures) when the
// host wires the layers at start-up. Until then there is no renderer:
// nothing cached, nothing to stop.
#pragma once
#include <cstdint>

struct HdTextureRenderer {
  void (*set_mode)(int on);
  void (*clear_cache)();
  // 1 with the size when the pair of keys has a texture in the cache.
  int (*cached)(uint64_t key_a, uint64_t key_b, int* out_w, int* out_h);
  void (*render_thread_sync)(const char* reason);
};

extern HdTextureRenderer g_hd_texture_renderer;
// Puts *r in place (null entries, or null: no renderer).
void hd_textures_set_renderer(const HdTextureRenderer* r);
