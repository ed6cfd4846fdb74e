// Frame generation's CPU work per real frame: the camera fit of two
// captured frames with 2,000 vertex pairs in 4 views (a tenth of them
// moving by themselves), and one placement of
// the fitted frame's vertices, each printed as a fraction of a 60 Hz frame
// (goals <= 0.05 and <= 0.02) with the machine's load. The median of 31
// runs of each, so one busy moment does not decide the figure, after a
// quarter of a second of untimed runs: the whole program takes a few
// tens of milliseconds, and an idle machine's core is still slow then.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_record.h"
#include "platform/plat_time.h"
#include "render/enhance/frame_gen_fit.h"

namespace {

std::string machine_load() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(f >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen + " (1, 5, 15 min)";
}

// n triangles per view in 4 views, every vertex keyed; B is A turned by
// `angle` about the vertical axis and moved a little.
void scene(FgPrimList* l, int n, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  for (int view = 0; view < 4; ++view) {
    const uint32_t rect[4] = {uint32_t(80 * view), 0, uint32_t(80 * view + 79), 239};
    for (int i = 0; i < n; ++i) {
      FgPrim p{};
      p.view_key = fg_hash(0x811C9DC5u, rect, 4);
      p.draw_hash = fg_hash(3, rect, 4);
      for (int k = 0; k < 4; ++k) p.rect[k] = float(rect[k]);
      for (int k = 0; k < 3; ++k) {
        const int v = i * 3 + k;
        const double x = (v * 37) % 300 - 150.0, y = (v * 53) % 200 - 100.0, z = 300.0 + (v * 29) % 300;
        // One vertex in ten of B moved by itself: the fit's outliers.
        const double own = angle != 0 && v % 10 == 0 ? 12 : 0;
        const double bx = c * x + s * z + 4 + own, bz = -s * x + c * z;
        p.key[k] = uint32_t(view * 100000 + v + 1);
        p.pos[k][0] = float(bx);
        p.pos[k][1] = float(y);
        p.pos[k][2] = float(bz);
        p.h[k] = 300;
        p.sx[k] = float(bx * 300 / bz + 160);
        p.sy[k] = float(y * 300 / bz + 120);
      }
      fg_prims_add(l, &p);
    }
  }
}

template <class F>
double median_ns(int runs, F f) {
  const uint64_t warm_until = plat_mono_ns() + 250000000ull;
  while (plat_mono_ns() < warm_until) f();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const uint64_t t0 = plat_mono_ns();
    f();
    t.push_back(double(plat_mono_ns() - t0));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  const double frame_ns = 1e9 / 60.0;
  FgPrimList a{}, b{};
  const int per_view = 167;  // 501 vertices a view: 2,004 pairs
  scene(&a, per_view, 0.0);
  scene(&b, per_view, 0.05);
  FgCamConfig cfg;
  fg_cam_defaults(&cfg);
  std::vector<FgVertexLabel> labels(size_t(b.count) * 3);
  FgCamFit fit{};
  const double fit_ns = median_ns(31, [&] { fg_cam_fit(&a, &b, &cfg, &fit, labels.data()); });
  uint32_t pairs = 0;
  for (uint32_t v = 0; v < fit.views; ++v) pairs += fit.view[v].pairs;
  std::vector<float> x(size_t(b.count) * 3), y(size_t(b.count) * 3);
  float gaps[4][4];
  const double place_ns = median_ns(31, [&] { fg_cam_place(&b, &fit, labels.data(), 0.5, x.data(), y.data(), gaps); });
  std::printf("machine load %s\n", machine_load().c_str());
  std::printf(
      "frame generation camera fit, %u pairs in %u views (ok %u): %.4f of a 60 Hz frame (%.1f us) (goal <= 0.05)%s\n",
      pairs, fit.views, fit.ok, fit_ns / frame_ns, fit_ns / 1e3, bench_mark("frame generation camera fit", fit_ns / frame_ns, "of a 60 Hz frame", true, 0.05));
  std::printf("frame generation placement, %u vertices: %.4f of a 60 Hz frame (%.1f us) (goal <= 0.02)%s\n",
              b.count * 3, place_ns / frame_ns, place_ns / 1e3, bench_mark("frame generation placement", place_ns / frame_ns, "of a 60 Hz frame", true, 0.02));
  fg_prims_free(&a);
  fg_prims_free(&b);
  return 0;
}
