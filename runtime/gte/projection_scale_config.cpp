// The field-of-view scale from the game configuration file ([video]
// fov_scale), read once at start-up. A value that cannot be used is reported
// in one line and the console's own projection (1.0) applies.
#include <cmath>
#include <cstdio>
#include <string>

#include "config/config_loader.h"
#include "runtime/gte/pgxp.h"

double psx_projection_scale_load_config(const std::filesystem::path& file) {
  double v = 1.0;
  std::string why;
  const int r = KelvaneV4::read_toml_number(file, "video", "fov_scale", &v, &why);
  if (r == 0) return 1.0;
  if (r > 0 && !(std::isfinite(v) && v > 0.0 && v <= 8.0))
    why = "must be > 0 and <= 8";
  else if (r > 0)
    return v;
  std::fprintf(stderr, "kelvane: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", why.c_str());
  return 1.0;
}
