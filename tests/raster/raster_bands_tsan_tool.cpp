// The banded shadow under ThreadSanitizer: draws seeded random streams
// straight through the backend at scales 2-4, on the drawing thread alone
// and with 2, 3 and 8 shadow workers, and compares VRAM, the shadow and the
// wide surfaces byte for byte. Built with -fsanitize=thread from the
// rasteriser's own sources and run by raster_test; a race ends it with
// status 66, a difference with status 1.
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "tests/raster/raster_streams.h"

extern "C" const char* __tsan_default_options() { return "halt_on_error=1:exitcode=66:report_signal_unsafe=0"; }

// The rasteriser alone, without the GPU core: the backdrop answer and
// stretch settings are this program's.
namespace {
int s_backdrop = 0;
}  // namespace
void raster_set_backdrop(int on) { s_backdrop = on; }
int psx_ws_prim_in_backdrop() { return s_backdrop; }
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

namespace {

uint16_t s_vram[1024 * 512];

std::vector<uint16_t> draw(int scale, uint32_t seed, int threads) {
  sw_raster_set_threads(threads);
  std::memset(s_vram, 0, sizeof s_vram);
  SW_BACKEND.init(s_vram);
  SW_BACKEND.set_scale(scale);
  SW_BACKEND.wide_configure(0, 0);
  SW_BACKEND.set_texture_filter(0);
  raster_direct_stream(SW_BACKEND, seed, 220);
  std::vector<uint16_t> out(1024 * 512);
  SW_BACKEND.vram_transfer_out(0, 0, 1024, 512, out.data());
  int w = 0, h = 0;
  if (const uint16_t* hr = sw_shadow_pixels(&w, &h)) out.insert(out.end(), hr, hr + size_t(w) * size_t(h));
  for (int base : {0, 400})
    if (const uint16_t* ws = sw_wide_pixels(base, &w, &h)) out.insert(out.end(), ws, ws + size_t(w) * size_t(h));
  SW_BACKEND.wide_configure(0, 0);
  SW_BACKEND.set_scale(1);
  return out;
}

}  // namespace

int main() {
  int failures = 0;
  for (int scale = 2; scale <= 4; ++scale)
    for (uint32_t seed = 21; seed <= 22; ++seed) {
      const std::vector<uint16_t> serial = draw(scale, seed, 1);
      for (int threads : {2, 3, 8}) {
        if (draw(scale, seed, threads) == serial) continue;
        std::printf("scale %d seed %u: %d workers drew other bytes than one thread\n", scale, unsigned(seed), threads);
        ++failures;
      }
    }
  std::printf("%s\n", failures ? "DIFFERENT" : "same");
  return failures ? 1 : 0;
}
