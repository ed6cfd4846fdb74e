// The Vulkan renderer exists only as an inert stub: there is no table, so
// selecting it falls back to software, and every entry point does nothing.
#include <cstring>

#include "render/gl/gl_renderer.h"

const GpuRenderBackend* vk_backend_get() { return nullptr; }
int vk_renderer_init_context(SDL_Window*) { return 0; }
void vk_renderer_shutdown() {}
int vk_renderer_present_vram(int, int, int, int) { return 0; }
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_present_cpu() {}
void vk_renderer_present_blank() {}
void vk_renderer_sync_cpu() {}
void vk_renderer_restage_vram_after_savestate() {}
void vk_renderer_set_present_mode(int) {}
void vk_renderer_set_display_aspect(int, int) {}

// An empty JSON array when it fits with its terminating zero.
int vk_perf_json(char* buffer, size_t capacity) {
  if (!buffer || capacity <= 2) return 0;
  std::memcpy(buffer, "[]", 3);
  return 2;
}
