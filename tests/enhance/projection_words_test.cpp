// The vertex words a replayed frame hands to the GPU, against a CPU model of
// the same transform: two frames captured from the game's RTPT, a render
// pass that re-runs the newest with projection replay at a phase, the
// screen positions stored into a flat-triangle packet and the packet fed to
// the GPU. The model blends the two poses itself (the turn and the move at
// the phase, no turn past 1.2 radians) and projects as the console does (a
// 44-bit sum per row, IR saturation, the depth clamp, the reciprocal table's
// division and its overflow, the screen clamp at -1024 and 1023), so a word
// the replay, the GTE or the packing got wrong shows as a differing word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/enhance/projection_replay.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/gte.h"

namespace {

constexpr uint32_t kRtpt = 0x0280030u;
constexpr uint32_t kSite = 0x80012340u;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kOfx = 160 << 16, kOfy = 120 << 16;

struct Pose {
  double degrees;  // about the view axis
  int32_t tx, ty, tz;
};

struct Vertex {
  int16_t x, y, z;
};

// ---- the CPU model ----------------------------------------------------------

struct ModelRt {
  int16_t m[9];
  int32_t t[3];
};

int16_t q12(double v) {
  // A case whose entry sits near a rounding tie would make the model and
  // any correct blend disagree by one; the table keeps clear of them.
  const double x = v * 4096.0, frac = x - std::floor(x);
  EXPECT_GT(std::fabs(frac - 0.5), 0.02) << "an entry at a rounding tie: " << x;
  return int16_t(std::lround(x));
}

ModelRt rt_of(double degrees, int32_t tx, int32_t ty, int32_t tz) {
  const double a = degrees * kPi / 180.0;
  const int16_t c = q12(std::cos(a)), s = q12(std::sin(a));
  return ModelRt{{c, int16_t(-s), 0, s, c, 0, 0, 0, 4096}, {tx, ty, tz}};
}

// The transform at `phase` (16.16, past 1.0 counting as 1.0) between two
// frames; the newest frame's own when they turn apart more than 1.2 rad.
ModelRt blended(const Pose& a, const Pose& b, uint32_t phase) {
  const double t = std::min(1.0, phase / 65536.0);
  if (std::fabs(b.degrees - a.degrees) * kPi / 180.0 > 1.2) return rt_of(b.degrees, b.tx, b.ty, b.tz);
  auto mix = [t](int32_t p, int32_t q) {
    const double v = p + (double(q) - p) * t;
    EXPECT_EQ(v, std::floor(v)) << "the table's moves blend to whole units";
    return int32_t(v);
  };
  return rt_of(a.degrees + (b.degrees - a.degrees) * t, mix(a.tx, b.tx), mix(a.ty, b.ty), mix(a.tz, b.tz));
}

int64_t wrap44(int64_t v) { return int64_t(uint64_t(v) << 20) >> 20; }

uint32_t reciprocal(uint32_t h, uint16_t sz) {
  int z = 0;
  while (!(sz & (0x8000u >> z))) ++z;
  const uint64_t n = uint64_t(h) << z;
  const int64_t d0 = int64_t(uint32_t(sz) << z);
  const int i = int((d0 - 0x7FC0) >> 7);
  const int64_t u = std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101) + 0x101;
  int64_t d = (0x2000080 - d0 * u) >> 8;
  d = (0x80 + d * u) >> 8;
  return uint32_t(std::min<uint64_t>(0x1FFFF, (n * uint64_t(d) + 0x8000) >> 16));
}

int32_t clamp(int64_t v, int64_t lo, int64_t hi) { return int32_t(v < lo ? lo : v > hi ? hi : v); }

uint32_t model_word(const ModelRt& r, const Vertex& v, uint16_t h) {
  int64_t row[3];
  for (int i = 0; i < 3; ++i) {
    int64_t s = wrap44(int64_t(r.t[i]) * 4096 + int64_t(r.m[3 * i]) * v.x);
    s = wrap44(s + int64_t(r.m[3 * i + 1]) * v.y);
    row[i] = wrap44(s + int64_t(r.m[3 * i + 2]) * v.z) >> 12;
  }
  const int32_t ir1 = clamp(row[0], -0x8000, 0x7FFF), ir2 = clamp(row[1], -0x8000, 0x7FFF);
  const uint16_t sz = uint16_t(clamp(row[2], 0, 0xFFFF));
  const uint32_t q = (sz == 0 || h >= 2u * sz) ? 0x1FFFFu : reciprocal(h, sz);
  const int32_t sx = clamp((int64_t(ir1) * q + kOfx) >> 16, -0x400, 0x3FF);
  const int32_t sy = clamp((int64_t(ir2) * q + kOfy) >> 16, -0x400, 0x3FF);
  return uint32_t(uint16_t(sx)) | uint32_t(uint16_t(sy)) << 16;
}

// The console draws a polygon only when its vertices span fewer than 1024
// columns and 512 rows and it touches the drawing area (here all of VRAM).
bool gpu_draws(const uint32_t w[3]) {
  int xs[3], ys[3];
  for (int k = 0; k < 3; ++k) xs[k] = int16_t(w[k] & 0xFFFF), ys[k] = int16_t(w[k] >> 16);
  const int lx = *std::min_element(xs, xs + 3), hx = *std::max_element(xs, xs + 3);
  const int ly = *std::min_element(ys, ys + 3), hy = *std::max_element(ys, ys + 3);
  return hx - lx <= 1023 && hy - ly <= 511 && hx >= 0 && hy >= 0 && lx <= 1023 && ly <= 511;
}

// ---- what the GPU was handed ------------------------------------------------

std::vector<int> s_drawn;  // x0, y0, x1, y1, x2, y2 of each flat triangle drawn
void record_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t) {
  s_drawn.insert(s_drawn.end(), {x0, y0, x1, y1, x2, y2});
}

class ProjectionWords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memory_init(nullptr), 0);
    psx_machine_cpu_init(&cpu_);
    g_psx_render_pass_active = 0;
    psx_projection_reset_session();
    recorder_ = GR_NULL_BACKEND;
    recorder_.draw_flat_triangle = record_triangle;
    gr_install_backend(&recorder_, GR_BACKEND_SOFTWARE);
    gpu_init();
    gpu_write_gp0(0xE3000000u);                         // drawing area: all of VRAM
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
    gpu_write_gp0(0xE5000000u);                         // no drawing offset
    s_drawn.clear();
  }
  void TearDown() override {
    g_psx_render_pass_active = 0;
    psx_projection_reset_session();
    gr_install_backend(nullptr, 0);
  }

  // The game's frame: its RT and TR, then RTPT of three vertices.
  void load(const Pose& p, const Vertex (&v)[3], uint16_t h) {
    const ModelRt r = rt_of(p.degrees, p.tx, p.ty, p.tz);
    auto pair = [](int16_t lo, int16_t hi) { return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16; };
    gte_write_ctrl(&cpu_, 0, pair(r.m[0], r.m[1]));
    gte_write_ctrl(&cpu_, 1, pair(r.m[2], r.m[3]));
    gte_write_ctrl(&cpu_, 2, pair(r.m[4], r.m[5]));
    gte_write_ctrl(&cpu_, 3, pair(r.m[6], r.m[7]));
    gte_write_ctrl(&cpu_, 4, uint16_t(r.m[8]));
    for (int i = 0; i < 3; ++i) gte_write_ctrl(&cpu_, uint8_t(5 + i), uint32_t(r.t[i]));
    gte_write_ctrl(&cpu_, 24, uint32_t(kOfx));
    gte_write_ctrl(&cpu_, 25, uint32_t(kOfy));
    gte_write_ctrl(&cpu_, 26, h);
    for (int k = 0; k < 3; ++k) {
      gte_write_data(&cpu_, uint8_t(2 * k), pair(v[k].x, v[k].y));
      gte_write_data(&cpu_, uint8_t(2 * k + 1), uint16_t(v[k].z));
    }
  }
  void rtpt() {
    cpu_.gpr[31] = kSite;
    gte_execute(&cpu_, kRtpt);
  }

  CPUState cpu_{};
  GpuRenderBackend recorder_{};
};

TEST_F(ProjectionWords, ReplayedVertexWordsEqualTheCpuModelsOfTheBlendedTransform) {
  struct Case {
    const char* what;
    Pose older, newer;
    uint32_t phase;
    Vertex v[3];
    uint16_t h;
  };
  const Case cases[] = {
      {"half of a 30-degree turn", {0, 0, 0, 1000}, {30, 0, 0, 1000}, 32768,
       {{100, 0, 0}, {0, 100, 0}, {-100, -50, 0}}, 200},
      {"a quarter of the way, turning and moving left", {10, 0, 0, 1000}, {50, -400, 0, 1000}, 16384,
       {{120, 40, 0}, {-60, 90, 10}, {30, -110, -20}}, 240},
      {"negative screen positions in both halves", {5, -300, -200, 800}, {25, -500, -260, 800}, 32768,
       {{-40, -30, 0}, {10, -60, 0}, {-70, 20, 0}}, 300},
      {"clamped at the screen's edges", {0, 3000, -3000, 500}, {20, 5000, -5000, 500}, 32768,
       {{0, 0, 0}, {200, 0, 0}, {0, 200, 0}}, 200},
      {"IR saturated on a far transform", {0, 40000, 0, 60000}, {10, 40020, 0, 60000}, 32768,
       {{0, 0, 0}, {50, 0, 0}, {0, 50, 0}}, 200},
      {"at the near plane: the division overflows", {0, 0, 0, 60}, {20, 0, 0, 80}, 32768,
       {{10, 0, 0}, {0, 10, 0}, {-10, -10, 0}}, 200},
      {"behind the viewer: a depth of 0", {0, 0, 0, -100}, {20, 40, 0, -140}, 32768,
       {{10, 0, 0}, {0, 10, 0}, {-10, -10, 0}}, 200},
      {"the row sum wraps at 44 bits", {0, 0x7FFFFF00, 0, 1000}, {10, 0x7FFFFFF0, 0, 1000}, 32768,
       {{1000, 0, 0}, {0, 100, 0}, {-1000, 0, 0}}, 200},
      {"a turn past 1.2 radians is not blended", {0, 0, 0, 1000}, {80, 100, 0, 1000}, 32768,
       {{100, 0, 0}, {0, 100, 0}, {-100, -50, 0}}, 200},
      {"a phase past the newest frame is the newest", {0, 0, 0, 1000}, {30, 200, 0, 1000}, 70000,
       {{100, 0, 0}, {0, 100, 0}, {-100, -50, 0}}, 200},
      {"phase 0 is the older frame", {0, -100, 50, 1000}, {40, 300, 50, 1000}, 0,
       {{100, 0, 0}, {0, 100, 0}, {-100, -50, 0}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    psx_projection_reset_session();
    PsxProjectionHistory* h = psx_projection_create(64);
    ASSERT_NE(h, nullptr);
    for (const Pose& p : {c.older, c.newer}) {
      psx_projection_capture_begin(h);
      load(p, c.v, c.h);
      rtpt();
      psx_projection_capture_end(h, 1, 0);
    }
    // The pass: the newest frame's code again, its transforms replayed.
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, c.phase);
    load(c.newer, c.v, c.h);
    rtpt();
    uint32_t packet[4] = {0x20FFFFFFu, gte_read_data(&cpu_, 12), gte_read_data(&cpu_, 13), gte_read_data(&cpu_, 14)};
    psx_projection_replay_end(h);
    g_psx_render_pass_active = 0;
    PsxProjectionStats st{};
    psx_projection_stats(h, &st);
    EXPECT_EQ(st.replayed, std::fabs(c.newer.degrees - c.older.degrees) * kPi / 180.0 > 1.2 ? 0u : 1u);
    s_drawn.clear();
    for (uint32_t w : packet) gpu_write_gp0(w);

    const ModelRt want_rt = blended(c.older, c.newer, c.phase);
    uint32_t want[3];
    for (int k = 0; k < 3; ++k) {
      want[k] = model_word(want_rt, c.v[k], c.h);
      EXPECT_EQ(packet[1 + k], want[k]) << "vertex " << k << std::hex << ": 0x" << packet[1 + k] << " against 0x"
                                        << want[k];
    }
    if (gpu_draws(want)) {
      ASSERT_EQ(s_drawn.size(), 6u) << "the GPU drew no triangle";
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s_drawn[2 * k], int16_t(want[k] & 0xFFFF)) << "x of vertex " << k;
        EXPECT_EQ(s_drawn[2 * k + 1], int16_t(want[k] >> 16)) << "y of vertex " << k;
      }
    } else {
      EXPECT_TRUE(s_drawn.empty()) << "the console drops this triangle";
    }
    // The game's own RT and TR are back after the command.
    const ModelRt game = rt_of(c.newer.degrees, c.newer.tx, c.newer.ty, c.newer.tz);
    EXPECT_EQ(int32_t(gte_read_ctrl(&cpu_, 5)), game.t[0]);
    EXPECT_EQ(int16_t(gte_read_ctrl(&cpu_, 0) & 0xFFFF), game.m[0]);
    psx_projection_destroy(h);
  }
}

}  // namespace
