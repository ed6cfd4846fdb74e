// PGXP seam snapping on one jittered frame of 10,082 triangles (a rotated
// grid whose neighbours disagree on shared vertices, as the seam tests draw
// it) through the flat batching path at internal scale 4 with PGXP depth:
// seams "fine" (measure, widen, seam fill) beside the same frame with seams
// off. Printed as fractions of a 60 Hz frame (goal: snapping <= 0.25), with
// the allocations this binary's counting operator new saw per triangle
// (goal 0). The batch is emptied in place of its GL flush, whose cost is
// not what is measured here.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/plat_time.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_seam_snap.h"
#include "tests/gl/seam_mesh.h"

static std::atomic<long> g_allocations{0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-declarations"
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

long g_frame_allocations = 0;  // seen while frames were drawn

// One frame through the batching path; nanoseconds.
uint64_t draw_frame(const std::vector<SeamMeshTri>& frame) {
  const long a0 = g_allocations.load();
  const uint64_t t0 = plat_mono_ns();
  for (const SeamMeshTri& t : frame) {
    if (s_fb_n > GL_FB_MAX - 30 || s_fbs_n > GL_FB_MAX - 60) s_fb_n = s_fbs_n = 0;
    GlFlatVertex v[3];
    for (int i = 0; i < 3; ++i) {
      s_pc_x[i] = float(t.px[i]) / 65536.0f;
      s_pc_y[i] = float(t.py[i]) / 65536.0f;
      s_pz[i] = t.sz[i];
      v[i] = GlFlatVertex{s_pc_x[i], s_pc_y[i], 0.5f, 0.5f, 0.5f, gl_flat_depth_code(t.sz[i], 0, 0, 0)};
    }
    s_pc_valid = s_pz_valid = 1;
    batch_flat_triangle(v, -1, 0, pgxp_tri_depth_mode(-1), 0, t.ix, t.iy);
  }
  s_fb_n = s_fbs_n = 0;
  seam_snapshot_reset();  // as presentation does
  const uint64_t ns = plat_mono_ns() - t0;
  g_frame_allocations += g_allocations.load() - a0;
  return ns;
}

// The median of `runs` frames, milliseconds.
double median_ms(const std::vector<SeamMeshTri>& frame, int runs) {
  std::vector<uint64_t> ns(size_t(runs), 0);  // sized first: the timed frames alone may allocate
  for (int r = 0; r < runs; ++r) ns[size_t(r)] = draw_frame(frame);
  std::sort(ns.begin(), ns.end());
  return double(ns[ns.size() / 2]) / 1e6;
}

}  // namespace

int main() {
  const std::vector<SeamMeshTri> frame = seam_mesh(SeamMesh{71, 150.0, 10.0, 5.0, 0.30}, 0.3, 7);
  s_pgxp_depth = 1;
  s_out_scale = 4;
  s_snap_force = 1;
  const double period_ms = 1000.0 / 60.0;

  s_pgxp_seam = 0;
  draw_frame(frame);
  const double off_ms = median_ms(frame, 21);

  s_pgxp_seam = 1;
  draw_frame(frame);  // the table's one allocation
  const uint64_t strips0 = s_snap_strip_tris;
  g_frame_allocations = 0;
  const double fine_ms = median_ms(frame, 21);
  const long allocs = g_frame_allocations;
  const double per_tri = double(allocs) / (21.0 * double(frame.size()));

  std::printf("seam snapping: %zu-triangle jittered frame, seams off %.3f ms (%.4f of a 60 Hz frame)\n", frame.size(),
              off_ms, off_ms / period_ms);
  std::printf("seam snapping: same frame, seams fine at scale 4 %.3f ms (%.4f of a 60 Hz frame, goal <= 0.25)%s, "
              "%.2fx seams off, %.1f seam-fill triangles a frame\n",
              fine_ms, fine_ms / period_ms, fine_ms / period_ms <= 0.25 ? "" : "  [MISSED]",
              off_ms > 0 ? fine_ms / off_ms : 0.0, double(s_snap_strip_tris - strips0) / 21.0);
  std::printf("seam snapping: %.4f allocations per triangle (goal 0)%s\n", per_tri, allocs ? "  [MISSED]" : "");
  return 0;
}
