#include "launcher/kxl_png.h"

#include <cstdio>

#include "runtime/devices/psx_png.h"

namespace kxl {

bool write_png_rgba(const std::string& path, int w, int h, const uint8_t* rgba, std::string* error) {
  char err[512] = "";
  bool ok;
  if (w < 1 || h < 1) {
    std::snprintf(err, sizeof err, "cannot write %s: image of %d x %d pixels", path.c_str(), w, h);
    ok = false;
  } else {
    // Both sides fit 31 bits, so every count below is exact in 64 bits; the
    // writer refuses what PNG cannot hold.
    ok = png_write_channels(path.c_str(), rgba, uint32_t(w), uint32_t(h), 4, err, sizeof err) == 1;
  }
  if (!ok && error) *error = err;
  return ok;
}

}  // namespace kxl
