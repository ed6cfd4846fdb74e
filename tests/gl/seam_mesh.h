// A rotated grid mesh of flat triangles whose neighbours disagree on the
// precise positions of the vertices they share, as the seam tests and the
// seam bench draw it: some vertices of some triangles keep their integer
// position (as when a precise value is missing), the others lie at their
// true sub-pixel position plus an optional jitter. Two triangles a cell.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

struct SeamMeshTri {
  int ix[3], iy[3];  // integer positions
  int px[3], py[3];  // precise positions, 16.16
  float sz[3];       // depth
};

struct SeamMesh {
  int cells;
  double ox, oy, step, angle;  // origin, cell size and rotation
};

inline void seam_mesh_point(const SeamMesh& m, int i, int j, double* x, double* y) {
  *x = m.ox + m.step * (i * std::cos(m.angle) - j * std::sin(m.angle));
  *y = m.oy + m.step * (i * std::sin(m.angle) + j * std::cos(m.angle));
}

inline uint32_t seam_mesh_mix(uint32_t a) {
  a ^= a >> 16;
  a *= 0x7FEB352Du;
  a ^= a >> 15;
  a *= 0x846CA68Bu;
  return a ^ (a >> 16);
}

// jitter: the largest offset added to each axis of a precise position
// (native pixels). Row by row, as a game draws a strip of terrain.
inline std::vector<SeamMeshTri> seam_mesh(const SeamMesh& m, double jitter, uint32_t seed) {
  std::vector<SeamMeshTri> out;
  out.reserve(size_t(2 * m.cells * m.cells));
  int tri = 0;
  for (int j = 0; j < m.cells; ++j)
    for (int i = 0; i < m.cells; ++i) {
      const int corner[2][3][2] = {{{i, j}, {i + 1, j}, {i, j + 1}}, {{i + 1, j}, {i + 1, j + 1}, {i, j + 1}}};
      for (int h = 0; h < 2; ++h, ++tri) {
        SeamMeshTri t{};
        for (int k = 0; k < 3; ++k) {
          double x, y;
          seam_mesh_point(m, corner[h][k][0], corner[h][k][1], &x, &y);
          t.ix[k] = int(std::lround(x));
          t.iy[k] = int(std::lround(y));
          const uint32_t r = seam_mesh_mix(seed * 7919u + uint32_t(tri) * 3u + uint32_t(k));
          if (r % 3 == 0) {
            x = t.ix[k];
            y = t.iy[k];
          } else if (jitter > 0) {
            x += jitter * (double(r >> 8 & 0xFFF) / 2047.5 - 1.0);
            y += jitter * (double(r >> 20 & 0xFFF) / 2047.5 - 1.0);
          }
          t.px[k] = int(std::lround(x * 65536.0));
          t.py[k] = int(std::lround(y * 65536.0));
          t.sz[k] = 2000.0f + float(tri % 512);
        }
        out.push_back(t);
      }
    }
  return out;
}
