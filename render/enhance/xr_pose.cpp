// Headset poses in the game's camera terms. OpenXR is right-handed with y up
// and -z forward; the game looks down +z with y down, so every pose is seen
// through F = diag(1, -1, -1).
#include <cmath>

#include "render/enhance/openxr.h"

namespace {

// Converts headset quaternions and positions in metres into the game's axes and units. Both public
// conversions build rotation matrices first, then combine them through the two flipped helpers,
// but in opposite directions: one gives the head's pose seen from the reference, the other takes
// reference space into the eye's view. There is no shared state, and outputs are written only once
// the checks have passed, so a 0 leaves the caller's data alone.
constexpr double kF[3] = {1.0, -1.0, -1.0};

bool finite_all(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

bool units_ok(double u) { return std::isfinite(u) && u >= 1.0 && u <= 65536.0; }

// F (Aᵀ B) F, row-major.
void flipped_relative(const double a[9], const double b[9], double out[9]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a[k * 3 + r] * b[k * 3 + c];
      out[r * 3 + c] = kF[r] * s * kF[c];
    }
}

// units × F Aᵀ d; false when a component leaves ±65536.
bool flipped_offset(const double a[9], const double d[3], double units, double out[3]) {
  double t[3];
  for (int r = 0; r < 3; ++r) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += a[k * 3 + r] * d[k];
    t[r] = units * kF[r] * s;
    if (!std::isfinite(t[r]) || std::fabs(t[r]) > 65536.0) return false;
  }
  for (int r = 0; r < 3; ++r) out[r] = t[r];
  return true;
}

}  // namespace

// Takes the quaternion as x, y, z, w and fills a row-major matrix. Null is rejected here, so the
// callers need not test their quaternions.
int matrix(const double q[4], double m[9]) {
  if (!q || !m || !finite_all(q, 4)) return 0;
  const double s = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // Tolerates drift in length and divides it out below, but refuses values far from unit length.
  // That includes all zeros, which would divide by zero.
  if (s < 0.5 || s > 1.5) return 0;
  const double n = std::sqrt(s);
  const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
  m[0] = 1 - 2 * (y * y + z * z);
  m[1] = 2 * (x * y - z * w);
  m[2] = 2 * (x * z + y * w);
  m[3] = 2 * (x * y + z * w);
  m[4] = 1 - 2 * (x * x + z * z);
  m[5] = 2 * (y * z - x * w);
  m[6] = 2 * (x * z - y * w);
  m[7] = 2 * (y * z + x * w);
  m[8] = 1 - 2 * (x * x + y * y);
  return 1;
}

int vr_pose_to_transform(const double q_head[4], const double p_head[3], const double q_ref[4],
                         const double p_ref[3], double units_per_m, double rotation[9], double translation[3]) {
  if (!rotation || !translation || !p_head || !p_ref) return 0;
  double h[9], r[9];
  if (!matrix(q_head, h) || !matrix(q_ref, r)) return 0;
  if (!units_ok(units_per_m) || !finite_all(p_head, 3) || !finite_all(p_ref, 3)) return 0;
  const double d[3] = {p_head[0] - p_ref[0], p_head[1] - p_ref[1], p_head[2] - p_ref[2]};
  double t[3];
  if (!flipped_offset(r, d, units_per_m, t)) return 0;
  flipped_relative(r, h, rotation);
  for (int i = 0; i < 3; ++i) translation[i] = t[i];
  return 1;
}

int vr_pose_to_view(const double q_eye[4], const double p_eye[3], const double q_ref[4], const double p_ref[3],
                    const double fov[4], double units_per_m, int width, int height, PSXModRenderView* out) {
  if (!out || !p_eye || !p_ref || !fov) return 0;
  double e[9], r[9];
  if (!matrix(q_eye, e) || !matrix(q_ref, r)) return 0;
  if (!units_ok(units_per_m) || height < 1 || height > 512 || width < 1 || width > 1024) return 0;
  if (!finite_all(p_eye, 3) || !finite_all(p_ref, 3)) return 0;
  // Angles are radians in the order left, right, up, down. The limit sits just under a quarter
  // turn (about 1.571), where the tangent runs off to infinity.
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= 1.56) return 0;
  const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
  // Demands a real opening, right of left and up above down, which keeps the divisions below
  // positive and bounded.
  if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;
  double m[9], t[3];
  // The eye comes first here, and d runs from the eye to the reference: this is the inverse of the
  // head transform, as a view matrix needs.
  flipped_relative(e, r, m);
  const double d[3] = {p_ref[0] - p_eye[0], p_ref[1] - p_eye[1], p_ref[2] - p_eye[2]};
  if (!flipped_offset(e, d, units_per_m, t)) return 0;
  const double fx = width / (tr - tl), fy = height / (tu - td);
  // The offset of the optical axis from the image centre. For width 320 and tangents -1.25 and
  // 0.75, fx is 160 and cx is 200 - 160 = 40; a symmetric view gives 0.
  const double cx = -tl * fx - width / 2.0, cy = tu * fy - height / 2.0;
  if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(cx) || !std::isfinite(cy)) return 0;
  // Keeps the 16.16 values below inside int32: 65536 x 32767 still fits. The focal lengths fit
  // too, being at most 1024 / 0.05 = 20480.
  if (std::fabs(cx) > 32767.0 || std::fabs(cy) > 32767.0) return 0;
  PSXModRenderView v{};
  v.size = sizeof(PSXModRenderView);
  for (int i = 0; i < 9; ++i) v.rotation[i] = int32_t(std::lround(4096.0 * m[i]));
  for (int i = 0; i < 3; ++i) v.translation[i] = int32_t(std::lround(t[i]));
  v.projection_override = 1;
  v.projection_distance = 0;
  v.projection_w = int32_t(std::llround(65536.0 * fx));
  v.projection_h = int32_t(std::llround(65536.0 * fy));
  v.extra[0] = int32_t(std::llround(65536.0 * cx));
  v.extra[1] = int32_t(std::llround(65536.0 * cy));
  v.camera_kind = 1;
  // The same pose again, unrounded: an offset of 49.6 is 50 in translation but stays 49.6 in
  // position.
  for (int i = 0; i < 9; ++i) v.basis[i] = m[i];
  for (int i = 0; i < 3; ++i) v.position[i] = t[i];
  *out = v;
  return 1;
}
