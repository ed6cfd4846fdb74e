// Stick conversion, in double precision: movement outside the radial
// deadzone is rescaled so that it starts at the anti-deadzone magnitude and
// reaches full scale at the rim, keeping the direction. Pure; any thread.
#include "runtime/input/stick.h"

#include <cmath>

int32_t controller_anti_deadzone = 0;

extern "C" void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x,
                                       uint8_t* out_y) {
  uint8_t ox = 0x80, oy = 0x80;
  double fx = double(int16_t(x)), fy = double(int16_t(y));
  if (deadzone <= 32766) {
    double dz = deadzone < 0 ? 0.0 : double(deadzone);
    double m = std::sqrt(fx * fx + fy * fy);
    if (m > dz) {
      double t = (std::fmin(m, 32767.0) - dz) / (32767.0 - dz);
      t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
      double a = anti_deadzone < 0 ? 0.0 : (anti_deadzone > 32767 ? 32767.0 : double(anti_deadzone));
      double scale = (a + (32767.0 - a) * t) / m;
      double X = std::round(fx * scale), Y = std::round(fy * scale);  // half away from zero
      X = X < -32768.0 ? -32768.0 : (X > 32767.0 ? 32767.0 : X);
      Y = Y < -32768.0 ? -32768.0 : (Y > 32767.0 ? 32767.0 : Y);
      ox = uint8_t((int(X) + 32768) / 256);
      oy = uint8_t((int(Y) + 32768) / 256);
    }
  }
  if (out_x) *out_x = ox;
  if (out_y) *out_y = oy;
}
