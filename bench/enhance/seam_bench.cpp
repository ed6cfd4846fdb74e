// PGXP seam snapping on one jittered frame of 10,082 triangles (a rotated
// grid whose neighbours disagree on shared vertices, as the seam tests draw
// it) through the flat batching path at internal scale 4 with PGXP depth:
// seams "fine" (measure, widen, seam fill) beside the same frame with seams
// off. Printed as fractions of a 60 Hz frame (goal: snapping <= 0.25), with
// the allocations this binary's counting operator new saw per triangle
// (goal 0). The batch is emptied in place of its GL flush, whose cost is
// not what is measured here. Then the measure alone, per triangle: taking
// the pushes prepared on the seam-prep thread beside snapping live on the
// same frame (goal: prepared <= 0.2x live).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench/bench_record.h"
#include "platform/plat_time.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_seam_prep.h"
#include "render/gl/gl_seam_snap.h"
#include "render/gl/present_thread.h"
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

void side_channel(const SeamMeshTri& t) {
  for (int i = 0; i < 3; ++i) {
    s_pc_x[i] = float(t.px[i]) / 65536.0f;
    s_pc_y[i] = float(t.py[i]) / 65536.0f;
    s_pz[i] = t.sz[i];
  }
  s_pc_valid = s_pz_valid = 1;
}

// The frame's measures from an empty table; nanoseconds. With `prepared`
// the frame's record is collected, prepared and adopted first (untimed).
uint64_t measure_frame(const std::vector<SeamMeshTri>& frame, bool prepared, uint64_t key) {
  seam_table_empty(seam_table_get());
  if (prepared) {
    seam_prep_collect_begin();
    const uint32_t semi[2] = {0, 0};
    pgxp_rth_seam_stream_feed(SEAM_KIND_SEMI, semi, 2);
    for (const SeamMeshTri& t : frame) {
      const uint32_t p[7] = {1,         uint32_t(t.px[0]), uint32_t(t.py[0]), uint32_t(t.px[1]),
                             uint32_t(t.py[1]), uint32_t(t.px[2]), uint32_t(t.py[2])};
      uint32_t d[4] = {1, 0, 0, 0};
      std::memcpy(d + 1, t.sz, 12);
      const uint32_t f[7] = {uint32_t(t.ix[0]), uint32_t(t.iy[0]), uint32_t(t.ix[1]), uint32_t(t.iy[1]),
                             uint32_t(t.ix[2]), uint32_t(t.iy[2]), 0};
      pgxp_rth_seam_stream_feed(SEAM_KIND_PRECISE, p, 7);
      pgxp_rth_seam_stream_feed(SEAM_KIND_DEPTH, d, 4);
      pgxp_rth_seam_stream_feed(SEAM_KIND_FLAT, f, 7);
    }
    const uint64_t due = pt_clock_ns() + 10000000000ull;
    seam_prep_collect_end(1, 1, 1, key, due);
    const int area[4] = {0, 0, 1023, 511};
    seam_prep_publish_baseline(0, nullptr, 1, 1, area);
    if (!seam_prep_adopt(seam_prep_take_ready(1, 1, key), 1, s_snap, due)) std::printf("seam bench: not adopted\n");
  }
  const uint64_t t0 = plat_mono_ns();
  for (const SeamMeshTri& t : frame) {
    side_channel(t);
    seam_snap_measure(t.ix, t.iy);
  }
  const uint64_t ns = plat_mono_ns() - t0;
  if (prepared && !seam_prep_finish()) std::printf("seam bench: the prepared frame was not consumed whole\n");
  return ns;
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
  // The same path with the snapping core switched off: what widening and
  // the measure's own checks cost around it.
  s_snap_force = 0;
  const double widen_ms = median_ms(frame, 21);
  s_snap_force = 1;

  std::printf("seam snapping: %zu-triangle jittered frame, seams off %.3f ms (%.4f of a 60 Hz frame)\n", frame.size(),
              off_ms, off_ms / period_ms);
  std::printf("seam snapping: same frame, seams fine at scale 4 %.3f ms (%.4f of a 60 Hz frame, goal <= 0.25)%s, "
              "%.2fx seams off, %.1f seam-fill triangles a frame\n",
              fine_ms, fine_ms / period_ms, bench_mark("seam snapping at scale 4", fine_ms / period_ms, "of a 60 Hz frame", true, 0.25),
              off_ms > 0 ? fine_ms / off_ms : 0.0, double(s_snap_strip_tris - strips0) / 21.0);
  std::printf("seam snapping: same frame, seams fine with the snapping switched off %.3f ms (%.4f of a 60 Hz frame)\n",
              widen_ms, widen_ms / period_ms);
  std::printf("seam snapping: %.4f allocations per triangle (goal 0)%s\n", per_tri,
              bench_mark("seam snapping, allocations per triangle", per_tri, "", true, 0));

  // The measure alone, live and prepared, medians of 15 frames.
  std::vector<uint64_t> live(15), prep(15);
  for (size_t r = 0; r < live.size(); ++r) {
    live[r] = measure_frame(frame, false, 0);
    prep[r] = measure_frame(frame, true, r + 1);
  }
  std::sort(live.begin(), live.end());
  std::sort(prep.begin(), prep.end());
  const double live_ns = double(live[7]) / double(frame.size()), prep_ns = double(prep[7]) / double(frame.size());
  const double ratio = live_ns > 0 ? prep_ns / live_ns : 0.0;
  std::printf("seam snapping: measure per triangle live %.1f ns, prepared %.1f ns (%.3fx live, goal <= 0.2)%s\n",
              live_ns, prep_ns, ratio, bench_mark("seam snapping, prepared measure", ratio, "x live", true, 0.2));
  seam_prep_stop();
  return 0;
}
