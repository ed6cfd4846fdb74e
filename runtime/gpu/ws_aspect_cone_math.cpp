// Geometry of the widened view: whether a camera-space position lies inside
// the view cone widened by a margin, and the half view angle that covers a
// widened picture. Pure functions in double precision; the margin is in
// guest screen pixels per side of the 320-pixel frame, so the half width of
// the view grows by (margin + 160) / 160.
#include <cmath>

#include "runtime/gpu/gpu_ws.h"

// u, v: the two horizontal components, w: the vertical one; the forward
// vector is Q12 (a unit vector has length 4096); c is the cosine of the 4:3
// half angle in Q10.
int psx_ws_aspect_cone_contains(int32_t u, int32_t v, int32_t w, int32_t fu, int32_t fv, int32_t fw,
                                int32_t cosine_q10, int32_t margin) {
  if (cosine_q10 < 1 || cosine_q10 > 1023 || margin < 0) return 0;
  const double du = u, dv = v, dw = w, f_u = fu, f_v = fv, f_w = fw;
  const double o = std::hypot(f_u, f_v);
  if (o < 1.0) return 0;
  const double depth = (f_u * du + f_v * dv + dw * f_w) / 4096.0;
  if (depth <= 0.0) return 0;
  const double k = cosine_q10 / 1024.0;
  const double t = std::sqrt((1.0 - k * k) / (k * k)) * depth;
  const double vertical = (f_u * f_w * du - o * o * dw + f_w * f_v * dv) / (4096.0 * o);
  if (std::fabs(vertical) > t) return 0;
  const double lateral = (f_v * du - dv * f_u) / o;
  return (margin + 160.0) / 160.0 * t >= std::fabs(lateral) ? 1 : 0;
}

int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin) {
  if (margin <= 0 || angle == 0) return angle;
  if (uint32_t(angle) > 1023u) return 1023;
  const double two_pi = 6.283185307179586476925286766559;
  const double widened = std::atan((margin + 160.0) / 160.0 * std::tan(angle * two_pi / 4096.0)) * 4096.0 / two_pi;
  const long r = std::lround(widened);
  return r < 1 ? 1 : r > 1023 ? 1023 : int32_t(r);
}
