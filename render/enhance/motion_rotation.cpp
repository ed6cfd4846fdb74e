// The rotation rules of motion blending: the orthonormal test, proper
// rotations, quaternions and slerp on 4.12 matrices. Pure arithmetic, shared
// by motion sets and projection replay.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/enhance/motion_blend.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A rotation as a unit quaternion. q and -q describe the same rotation, which the code below has
// to allow for when comparing two of them.
struct Quat {
  double w, x, y, z;
};

int32_t round_i32(double v) {
  const double r = std::nearbyint(v);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return (int32_t)r;
}

// Clamps to the int16 range before narrowing, so an excessive value saturates instead of changing
// sign.
int16_t sat16(double v) {
  const double r = std::nearbyint(v);
  if (r > 32767.0) return 32767;
  if (r < -32768.0) return -32768;
  return (int16_t)r;
}

// Callers use only the sign: negative means the matrix contains a reflection. For an orthonormal
// 4.12 matrix the magnitude is about 4096^3, or 6.9e10, beyond 32 bits, hence the doubles.
double det3(const int16_t m[9]) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Negates the third row, which flips the sign of the determinant. Applying it twice restores the
// matrix, and psx_motion_blend_rotation relies on that to put the reflection back.
void make_proper(int16_t m[9]) {
  for (int k = 6; k < 9; ++k) m[k] = (int16_t)-m[k];
}

// Expects a proper rotation. Each branch divides by four times a component known to be large, so
// the divisor stays away from zero. Identity has trace 3, s = 4 and gives (1, 0, 0, 0); a half
// turn about x has trace -1 and takes the second branch with x = 1.
Quat quat_of(const int16_t r[9]) {
  double m[9];
  for (int k = 0; k < 9; ++k) m[k] = r[k] / 4096.0;
  const double trace = m[0] + m[4] + m[8];
  Quat q;
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2.0;  // 4w
    q = {s / 4.0, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
  } else if (m[0] > m[4] && m[0] > m[8]) {
    const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2.0;
    q = {(m[7] - m[5]) / s, s / 4.0, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
  } else if (m[4] > m[8]) {
    const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2.0;
    q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, s / 4.0, (m[5] + m[7]) / s};
  } else {
    const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2.0;
    q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, s / 4.0};
  }
  // The orthonormal test leaves some tolerance, so the raw result is only roughly of unit length.
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
  return q;
}

// Inverse of quat_of; q must have unit length, or the matrix comes out scaled or skewed.
void rotation_of(const Quat& q, int16_t out[9]) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                       2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                       2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  for (int k = 0; k < 9; ++k) out[k] = sat16(m[k] * 4096.0);
}

double quat_dot(const Quat& a, const Quat& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

double lerp(int32_t a, int32_t b, double t) { return (double)a + ((double)b - (double)a) * t; }

// 4096 is 1.0 in 4.12, so no element may change by more than one whole unit.
int elements_close(const int16_t a[9], const int16_t b[9]) {
  for (int k = 0; k < 9; ++k)
    if (std::abs((int)a[k] - (int)b[k]) > 4096) return 0;
  return 1;
}

}  // namespace

// The rotation pairing rule of prepare: both orthonormal (one reflection only
// with a 2 pi limit, else the angle between the proper rotations), or every
// element within 4096.
int psx_motion_rotation_plausible(const int16_t from[9], const int16_t to[9], double max_angle) {
  // Matrices with scale or shear have no quaternion, so they are compared element by element and
  // max_angle plays no part.
  if (!psx_motion_orthonormal(from) || !psx_motion_orthonormal(to)) return elements_close(from, to);
  int16_t a[9], b[9];
  std::memcpy(a, from, sizeof a);
  std::memcpy(b, to, sizeof b);
  const int ra = det3(a) < 0, rb = det3(b) < 0;
  if (ra != rb) return max_angle >= 2 * kPi;
  if (ra) make_proper(a), make_proper(b);
  // The absolute value treats q and -q as equal. Rounding can lift the dot product just above 1,
  // where acos would return NaN. The angle between quaternions is half the rotation angle: for a
  // quarter turn the dot is 0.7071, acos gives pi/4, doubled to pi/2.
  const double dot = std::min(1.0, std::fabs(quat_dot(quat_of(a), quat_of(b))));
  return 2 * std::acos(dot) <= (max_angle > 0 ? max_angle : kPi);
}


int psx_motion_orthonormal(const int16_t m[9]) {
  for (int r = 0; r < 3; ++r) {
    const double len = std::sqrt((double)m[3 * r] * m[3 * r] + (double)m[3 * r + 1] * m[3 * r + 1] +
                                 (double)m[3 * r + 2] * m[3 * r + 2]);
    if (std::fabs(len - 4096.0) > 163.84) return 0;
  }
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) {
      const double dot = (double)m[3 * a] * m[3 * b] + (double)m[3 * a + 1] * m[3 * b + 1] +
                         (double)m[3 * a + 2] * m[3 * b + 2];
      if (std::fabs(dot) > 671088.64) return 0;
    }
  return 1;
}

int psx_motion_blend_rotation(const int16_t from[9], const int16_t to[9], double t, double max_angle,
                              int16_t out[9]) {
  // Every refusal below relies on out already holding to. It is written before from is read, so
  // out must not share storage with from.
  std::memcpy(out, to, sizeof(int16_t) * 9);
  if (!psx_motion_orthonormal(from) || !psx_motion_orthonormal(to)) {
    if (!elements_close(from, to)) return 0;
    for (int k = 0; k < 9; ++k) out[k] = sat16(lerp(from[k], to[k], t));
    return 1;
  }
  int16_t a[9], b[9];
  std::memcpy(a, from, sizeof a);
  std::memcpy(b, to, sizeof b);
  const int ra = det3(a) < 0, rb = det3(b) < 0;
  if (ra != rb) return 0;
  if (ra) make_proper(a), make_proper(b);
  const Quat qa = quat_of(a);
  Quat qb = quat_of(b);
  double dot = quat_dot(qa, qb);
  // Picks the shorter arc by negating one quaternion, which leaves its rotation unchanged;
  // otherwise the blend could turn the long way round. With dot at least 0 the rotation angle is
  // at most pi.
  if (dot < 0) qb = {-qb.w, -qb.x, -qb.y, -qb.z}, dot = -dot;
  const double angle = std::acos(std::min(1.0, dot));
  if (2 * angle > (max_angle > 0 ? max_angle : kPi)) return 0;
  double wa = 1 - t, wb = t;
  // Slerp weights. For nearly equal rotations sin(angle) approaches zero, so the linear weights
  // set above are kept. For a quarter turn at t = 0.5 both weights are 0.5412.
  if (angle > 1e-6) {
    wa = std::sin((1 - t) * angle) / std::sin(angle);
    wb = std::sin(t * angle) / std::sin(angle);
  }
  Quat q = {qa.w * wa + qb.w * wb, qa.x * wa + qb.x * wb, qa.y * wa + qb.y * wb, qa.z * wa + qb.z * wb};
  const double n = std::sqrt(quat_dot(q, q));
  if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
  rotation_of(q, out);
  // Undoes the row flip made on both inputs, so two reflected matrices blend into a reflected one.
  if (ra) make_proper(out);
  return 1;
}

// Works in a local copy, so out may be the same object as from or to. If the rotation cannot be
// blended the translation is not either: out becomes to as a whole and 0 is returned.
int psx_motion_blend_matrix(const PsxTransform* from, const PsxTransform* to, double t, double max_angle,
                            PsxTransform* out) {
  PsxTransform r = *to;
  const int ok = psx_motion_blend_rotation(from->m, to->m, t, max_angle, r.m);
  if (ok)
    for (int k = 0; k < 3; ++k) r.t[k] = round_i32(lerp(from->t[k], to->t[k], t));
  *out = r;
  return ok;
}
