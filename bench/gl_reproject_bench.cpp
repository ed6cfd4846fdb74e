// Frame generation by depth reprojection: the warp and resolve of one
// 320 x 240 frame (a turning grid captured twice, fitted, both pictures
// kept) at internal scale 1 and 4, with the category images already built
// as they are for every generated frame after the first between two real
// frames. One grid cell per native pixel keeps the warp's cost nearly
// independent of the scale (goal: at scale 4 at most 1.3 x scale 1, same
// run). The category pass's time is printed beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/gl_bench_frame.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_rth_ring.h"
#include "render/gl/gl_settings.h"
#include "runtime/gpu/gpu_render.h"

namespace {

void run(int op, const std::vector<uint32_t>& w) {
  const PsxRenderCmd c{uint32_t(16 + 4 * w.size()), uint16_t(op), 0, uint32_t(4 * w.size()), 0};
  gl_rth_exec_impl(nullptr, &c, w.data());
}

void area(int b) { run(20, {0, uint32_t(256 * b), 319, uint32_t(256 * b + 239)}); }

// A 17 x 13 grid of keyed triangles filling the display, turning about
// its centre 350 units ahead.
void grid(int b, double angle) {
  const int NX = 17, NY = 13;
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<int32_t> vx(NX * NY), vy(NX * NY), vz(NX * NY), sx(NX * NY), sy(NX * NY);
  for (int j = 0; j < NY; ++j)
    for (int i = 0; i < NX; ++i) {
      const double mx = (i - 8) * 30.0, my = (j - 6) * 30.0, mz = (j - 6) * 8.0;
      const double x = c * mx + s * mz, z = -s * mx + c * mz + 350;
      const int k = j * NX + i;
      vx[k] = int32_t(std::lrint(x));
      vy[k] = int32_t(std::lrint(my));
      vz[k] = int32_t(std::lrint(z));
      sx[k] = int32_t(std::lrint(160 + x * 300 / z));
      sy[k] = int32_t(std::lrint(120 + my * 300 / z)) + 256 * b;
    }
  area(b);
  for (int j = 0; j + 1 < NY; ++j)
    for (int i = 0; i + 1 < NX; ++i)
      for (int half = 0; half < 2; ++half) {
        const int q = j * NX + i;
        const int v[3] = {q, half ? q + NX + 1 : q + 1, half ? q + NX : q + NX + 1};
        std::vector<uint32_t> w(21);
        for (int k = 0; k < 3; ++k) {
          w[k] = uint32_t(1000 + v[k]);
          w[3 + 2 * k] = uint32_t(sx[v[k]]);
          w[4 + 2 * k] = uint32_t(sy[v[k]]);
          w[9 + 3 * k] = uint32_t(vx[v[k]]);
          w[10 + 3 * k] = uint32_t(vy[v[k]]);
          w[11 + 3 * k] = uint32_t(vz[v[k]]);
          w[18 + k] = 300;
        }
        run(38, w);
        run(9, {uint32_t(sx[v[0]]), uint32_t(sy[v[0]]), uint32_t(sx[v[1]]), uint32_t(sy[v[1]]), uint32_t(sx[v[2]]),
                uint32_t(sy[v[2]]), uint32_t((i * 5 + j * 3 + half * 11) % 31) | 12u << 10});
      }
}

void BM_RpWarp(benchmark::State& state) {
  const int S = int(state.range(0));
  if (!gl_bench_up(S)) {
    state.SkipWithError("no OpenGL 3.3 context at this scale");
    return;
  }
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  s_fg_on = 1;
  s_fg_reproject = 1;
  fg_capture_reset();
  s_fg_nbuf = 2;
  const int32_t bufs[2][4] = {{0, 0, 320, 240}, {0, 256, 320, 240}};
  std::memcpy(s_fg_buf, bufs, sizeof bufs);
  // A draw into the other buffer first opens each frame's list.
  const auto dot = [](int b) {
    area(b);
    run(9, {10, uint32_t(256 * b + 20), 50, uint32_t(256 * b + 20), 10, uint32_t(256 * b + 60), 0x1F});
  };
  dot(1);
  grid(0, 0.10);
  grid(1, 0.14);
  dot(0);
  gl_flush_batches(0);
  FgCaptureList* older = &s_fg_l[s_fg_older];
  FgCaptureList* newer = &s_fg_l[s_fg_newer];
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  cfg.partial = cfg.mode = 1;
  cfg.min_inlier_frac = 0.3f;
  std::vector<FgVertexLabel> labels(size_t(newer->prims.count) * 3);
  s_fg_verts = labels.data();
  s_fg_verts_n = uint32_t(labels.size());
  const bool fitted = newer->complete && older->complete &&
                      fg_cam_fit(&older->prims, &newer->prims, &cfg, &s_fg_fit, s_fg_verts);
  const char* why = fitted ? "the warp was refused" : s_fg_fit.reason ? s_fg_fit.reason : "the lists are incomplete";
  const bool ok = fitted && rp_snapshot(s_fg_older, s_hr_fbo, 0, 0, 320, 240, S) &&
                  rp_snapshot(s_fg_newer, s_hr_fbo, 0, 256, 320, 240, S) &&
                  fg_reproject(newer, older, 0.5, s_hr_fbo, 0, 256, 320, 240, 0, S) == 1;
  const double z_ms = s_rp_t_z;
  glFinish();
  if (ok)
    for (auto _ : state) {
      fg_reproject(newer, older, 0.5, s_hr_fbo, 0, 256, 320, 240, 0, S);
      glFinish();
    }
  s_fg_verts = nullptr;
  s_fg_verts_n = 0;
  s_fg_fit = FgCamFit{};
  rp_free();
  s_fg_reproject = 0;
  s_fg_on = 0;
  fg_capture_reset();
  gl_renderer_shutdown();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  if (!ok) {
    state.SkipWithError(why);
    return;
  }
  state.counters["warp_fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["category_ms"] = z_ms;
}
// The present hook's planning (flips, buffers, safety rails, the plan
// count; the camera fit is measured apart) for the turning grid presented
// frame after frame with the redraw method: its 99th percentile as a
// fraction of a 60 Hz frame (goal <= 0.006), and the fit's beside it.
void BM_FgPlanP99(benchmark::State& state) {
  if (!gl_bench_up(1)) {
    state.SkipWithError("no OpenGL 3.3 context");
    return;
  }
  gr_set_backend(GR_BACKEND_OPENGL);
  gpu_init();
  s_fg_on = 1;
  s_fg_force = 1;  // a plan at every present, whatever the rails say
  s_fg_reproject = 0;
  fg_capture_reset();
  s_fg_nbuf = 2;
  const int32_t bufs[2][4] = {{0, 0, 320, 240}, {0, 256, 320, 240}};
  std::memcpy(s_fg_buf, bufs, sizeof bufs);
  std::vector<uint32_t> p(20, 0);
  std::vector<double> plan, fit;
  int i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 40; ++k, ++i) {
      const int b = i & 1;
      grid(b, 0.002 * (i % 100));
      p[11] = 0;
      p[12] = uint32_t(256 * b);
      p[13] = 320;
      p[14] = 240;
      s_fg_plan_ns = 0;
      fg_on_present(31, p.data(), uint32_t(p.size() * 4), 0);
      if (s_fg_plan_ns) {
        plan.push_back(double(s_fg_plan_ns));
        fit.push_back(double(s_fg_fit_ns));
      }
      s_fg_pending = 0;
      s_fg_real_kept = 0;
    }
  }
  s_fg_on = 0;
  s_fg_force = 0;
  fg_capture_reset();
  gl_renderer_shutdown();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  if (plan.size() < 20) {
    state.SkipWithError("too few presents were planned");
    return;
  }
  std::sort(plan.begin(), plan.end());
  std::sort(fit.begin(), fit.end());
  state.counters["fit_p99_of_60hz"] = fit[fit.size() * 99 / 100] / (1e9 / 60);
  state.counters["plans"] = double(plan.size());
  state.counters["p99_of_60hz"] = plan[plan.size() * 99 / 100] / (1e9 / 60);
  state.counters["median_of_60hz"] = plan[plan.size() / 2] / (1e9 / 60);
}
BENCHMARK(BM_FgPlanP99)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RpWarp)->ArgNames({"scale"})->Arg(1)->Arg(4)->Iterations(12)->Unit(benchmark::kMillisecond);

const int k_figures = bench_figure({"reprojection warp of a 320x240 frame at scale 4", "x scale 1",
                                    "BM_RpWarp/scale:4/iterations:12", "BM_RpWarp/scale:1/iterations:12", "scale 1",
                                    "warp_fps", "BM_RpWarp/scale:1/iterations:12", 1.3, true});

}  // namespace
