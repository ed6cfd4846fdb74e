// STAND-INS. Texture replacement is not in the tree yet: no draw has a
// replacement image, so there is nothing to release, count or restage. Its
// strong definitions replace these at link time; delete them when it lands.
#include "render/gl/gl_neighbours.h"

#define KV_STANDIN __attribute__((weak))

KV_STANDIN int gpu_hd_textures_acquire_gl_draw(uint16_t, int, int, const int*, uint32_t, int, GpuHdTextureImage*) {
  return 0;
}
KV_STANDIN void gpu_hd_textures_release_image(GpuHdTextureImage*) {}
KV_STANDIN void gpu_hd_textures_note_applied() {}
KV_STANDIN void gpu_hd_textures_note_gl_cache(int) {}
KV_STANDIN void gpu_hd_textures_restage() {}
