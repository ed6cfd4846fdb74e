// Precise vertices end to end: our guest program (guest/programs/pgxp)
// projects its triangles with RTPT, drops the back-facing one by NCLIP,
// averages depths with AVSZ3, moves the screen positions into flat-triangle
// packets by SWC2 and by MFC2/ADDU/SW, and sends them by linked-list DMA to
// the GPU, all through the interpreter. With geometry correction armed (and
// CPU mode, which the ADDU needs) the software rasteriser at scale 4 must
// draw exactly what it draws when handed the GTE's own 16.16 positions; with
// it off, the integer picture. Both interpreter engines must leave the same
// shadows.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guest/programs/pgxp/scene.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "tests/guest_devices/gpu_machine.h"
#include "tests/interp/machine_after.h"
#include "tests/pgxp/pgxp_after.h"

namespace {

constexpr int kScale = 4;

struct Triangle {
  int32_t mac0;
  uint32_t otz;
  int x[3], y[3];        // the packet's integer vertices
  int32_t px[3], py[3];  // the GTE's 16.16 positions, moved as the program moves them
};

uint16_t colour15(uint32_t c) {
  return uint16_t(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

uint32_t vertex_word(int t, int j, int part) {
  const short* v = pgxp_scene_vertices[t][j];
  return part == 0 ? uint32_t(uint16_t(v[0])) | (uint32_t(uint16_t(v[1])) << 16) : uint32_t(uint16_t(v[2]));
}

// The scene as the host GTE computes it: RTPT, NCLIP and AVSZ3 for MAC0 and
// OTZ; each vertex's 16.16 screen position is IR1 * q + OFX, IR2 * q + OFY
// with q the GTE's reciprocal of its depth (what the cut to whole pixels
// starts from).
std::vector<Triangle> reference_scene() {
  CPUState c{};
  for (int k = 0; k < 32; ++k) gte_write_ctrl(&c, uint8_t(k), pgxp_scene_ctrl[k]);
  std::vector<Triangle> out;
  for (int t = 0; t < PGXP_SCENE_TRIS; ++t) {
    Triangle tri{};
    for (int j = 0; j < 3; ++j) {
      gte_write_data(&c, uint8_t(2 * j), vertex_word(t, j, 0));
      gte_write_data(&c, uint8_t(2 * j + 1), vertex_word(t, j, 1));
    }
    psx_hle_gte_execute(&c, 0x00080030u);  // RTPT
    psx_hle_gte_execute(&c, 0x00000006u);  // NCLIP
    tri.mac0 = int32_t(c.cop2d[24]);
    psx_hle_gte_execute(&c, 0x0000002Du);  // AVSZ3
    tri.otz = c.cop2d[7];
    const uint32_t sxy[3] = {c.cop2d[12], c.cop2d[13], c.cop2d[14]};
    CPUState one = c;
    for (int j = 0; j < 3; ++j) {
      gte_write_data(&one, 0, vertex_word(t, j, 0));
      gte_write_data(&one, 1, vertex_word(t, j, 1));
      psx_hle_gte_execute(&one, 0x00080001u);  // RTPS of this vertex alone
      const uint32_t q = Kelvane::GTE::gte_divide(pgxp_scene_ctrl[26], uint16_t(one.cop2d[19]));
      const int64_t x = int64_t(int16_t(one.cop2d[9])) * q + int32_t(pgxp_scene_ctrl[24]);
      const int64_t y = int64_t(int16_t(one.cop2d[10])) * q + int32_t(pgxp_scene_ctrl[25]);
      EXPECT_EQ(one.cop2d[14], sxy[j]) << "triangle " << t << " vertex " << j;
      EXPECT_EQ(x >> 16, int16_t(sxy[j])) << "no clamp, no saturation";
      const int dx = (t & 1) ? PGXP_SCENE_DX : 0;
      tri.x[j] = int16_t(sxy[j]) + dx;
      tri.y[j] = int16_t(sxy[j] >> 16);
      tri.px[j] = int32_t(x) + (dx << 16);
      tri.py[j] = int32_t(y);
    }
    out.push_back(tri);
  }
  return out;
}

class PreciseFrame : public GpuGuestMachine {
 protected:
  void SetUp() override {
    for (const char* v :
         {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE", "PSX_PGXP_CULLING"})
      unsetenv(v);
    fresh();
  }
  void TearDown() override {
    psx_pgxp_session_reset();
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    pgxp_test_reset();
    sw_renderer_set_scale(1);
    g_interp_blocks_enabled = -1;
    GpuGuestMachine::TearDown();
  }
  void fresh() {
    GpuGuestMachine::TearDown();
    GpuGuestMachine::SetUp();
    pgxp_test_reset();
    ASSERT_NE(sw_renderer_set_scale(kScale), 0);
  }

  // The screen area of the scale-4 surface.
  static std::vector<uint16_t> picture() {
    int w = 0, h = 0;
    const uint16_t* p = sw_shadow_pixels(&w, &h);
    EXPECT_TRUE(p);
    std::vector<uint16_t> out;
    if (!p) return out;
    for (int y = 0; y < 240 * kScale; ++y) out.insert(out.end(), p + size_t(y) * w, p + size_t(y) * w + 320 * kScale);
    return out;
  }

  // One frame of the program on a fresh machine; its picture.
  std::vector<uint16_t> run(int correction, int blocks, int poll_skip = 1, uint32_t frames = 1) {
    fresh();
    PgxpSessionSettings s{};
    s.geometry_correction = correction;
    s.cpu_mode = 1;
    PgxpSessionState st{};
    psx_pgxp_session_arm(&st, &s, nullptr);
    machine_prepare_run(blocks, poll_skip);
    const std::string path = std::string(KELVANE_GUEST_DIR) + "/pgxp_tris.exe";
    char err[256] = "";
    EXPECT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    psx_host_write_word(PGXP_SCENE_FRAMES, frames);
    last_ = machine_run(&cpu, 20000000);
    EXPECT_EQ(last_.end, PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
    return picture();
  }
  MachineAfter last_{};

  // The same frame drawn straight through the renderer: integer vertices,
  // and with precise ones the given 16.16 positions.
  std::vector<uint16_t> draw(const std::vector<Triangle>& scene, bool precise) {
    fresh();
    for (uint32_t w : {0xE1000400u, 0xE3000000u, 0xE403BD3Fu, 0xE5000000u, 0x02000000u | PGXP_SCENE_BACKDROP, 0u,
                       (240u << 16) | 320u})
      gpu_write_gp0(w);
    for (int t = 0; t < PGXP_SCENE_TRIS; ++t) {
      const Triangle& c = scene[size_t(t)];
      if (c.mac0 <= 0) continue;
      gr_set_semi_transparency(0, 0);
      gr_set_precise_triangle(precise, c.px[0], c.py[0], c.px[1], c.py[1], c.px[2], c.py[2]);
      gr_draw_flat_triangle(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], colour15(pgxp_scene_colour[t]));
    }
    return picture();
  }
};

TEST_F(PreciseFrame, ArmedCorrectionDrawsTheGtesOwnPositions) {
  const std::vector<Triangle> scene = reference_scene();
  ASSERT_LE(scene[PGXP_SCENE_BACKFACING].mac0, 0);
  int drawn = 0;
  for (const Triangle& t : scene) drawn += t.mac0 > 0;
  ASSERT_EQ(drawn, PGXP_SCENE_TRIS - 1);
  const std::vector<uint16_t> precise = draw(scene, true);
  const std::vector<uint16_t> integer = draw(scene, false);
  ASSERT_NE(precise, integer) << "the scene has no sub-pixel positions to show";

  const std::vector<uint16_t> armed = run(1, 1);
  PgxpStats s{};
  pgxp_get_stats(&s);
  EXPECT_EQ(s.lookups, uint64_t(3 * drawn));
  EXPECT_EQ(s.dataflow_hit, uint64_t(3 * drawn)) << "every vertex must be a shadow hit";
  EXPECT_EQ(s.native, 0u);
  EXPECT_EQ(s.tri_precise, uint64_t(drawn));
  const uint8_t* ram = memory_get_ram_ptr();
  for (int t = 0; t < PGXP_SCENE_TRIS; ++t) {
    uint32_t mac0, otz;
    std::memcpy(&mac0, ram + (PGXP_SCENE_OUT & 0x1FFFFF) + 8 * t, 4);
    std::memcpy(&otz, ram + (PGXP_SCENE_OUT & 0x1FFFFF) + 8 * t + 4, 4);
    EXPECT_EQ(int32_t(mac0), scene[size_t(t)].mac0) << "NCLIP of triangle " << t;
    if (scene[size_t(t)].mac0 > 0) {
      EXPECT_EQ(otz, scene[size_t(t)].otz) << "AVSZ3 of triangle " << t;
    }
  }
  EXPECT_TRUE(armed == precise) << "not the GTE's 16.16 positions";
  EXPECT_FALSE(armed == integer);

  EXPECT_TRUE(run(0, 1) == integer) << "without correction: the integer picture";
}

TEST_F(PreciseFrame, BothInterpreterEnginesLeaveTheSameShadows) {
  const std::vector<uint16_t> with_blocks = run(1, 1);
  const MachineAfter fast = last_;
  const PgxpAfter fast_shadows = pgxp_after();
  const std::vector<uint16_t> executor = run(1, 0);
  const MachineAfter slow = last_;
  const PgxpAfter slow_shadows = pgxp_after();
  EXPECT_TRUE(with_blocks == executor);
  expect_same_machine(fast, slow, "pgxp_tris");
  expect_same_shadows(fast_shadows, slow_shadows, "pgxp_tris");
  EXPECT_FALSE(fast_shadows.ram.empty());
}

// Its waits for the DMA and the vblank are polling loops: with correction
// armed the skip makes their passes over three frames and leaves what
// running them leaves.
TEST_F(PreciseFrame, ThePollSkipUnderCorrectionLeavesWhatRunningThePassesLeaves) {
  const std::vector<uint16_t> passes = run(1, 1, 0, 3);
  const MachineAfter slow = last_;
  const PgxpAfter slow_shadows = pgxp_after();
  InterpBlockStats before, after;
  interp_blocks_stats(&before);
  const std::vector<uint16_t> skipped = run(1, 1, 1, 3);
  interp_blocks_stats(&after);
  const PgxpAfter fast_shadows = pgxp_after();
  g_interp_poll_skip = -1;
  EXPECT_TRUE(skipped == passes);
  expect_same_machine(last_, slow, "pgxp_tris");
  expect_same_shadows(fast_shadows, slow_shadows, "pgxp_tris");
  EXPECT_GT(slow_shadows.triangle_seq, 0u);
  EXPECT_GT(after.poll_skips, before.poll_skips);
}

}  // namespace
