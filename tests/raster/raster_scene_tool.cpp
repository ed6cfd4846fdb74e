// Renders the test scene at the scale given as the first argument and
// prints its hash; built at two optimisation levels to show that every build
// draws the same picture.
#include <cstdio>
#include <cstdlib>

#include "tests/raster/raster_scene.h"

static uint16_t s_vram[1024 * 512];

// The rasteriser alone, without the GPU core: nothing belongs to the
// stretched backdrop.
int psx_ws_prim_in_backdrop() { return 0; }
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

int main(int argc, char** argv) {
  const int scale = argc > 1 ? std::atoi(argv[1]) : 1;
  raster_scene_draw(s_vram, scale);
  std::printf("%016llx\n", static_cast<unsigned long long>(raster_scene_hash(s_vram)));
  return 0;
}
