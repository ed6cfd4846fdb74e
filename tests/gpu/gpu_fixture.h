// Test fixture for the GPU core: a recording backend whose every slot logs
// its call as "name a,b,c" (VRAM slots also act on the bound VRAM), and
// controllable neighbours: the core's functions the test binary replaces
// (interrupts, video timing, exception state, precision data) and fakes
// installed in the GPU's tables for the layers above it (a match, texture
// replacement's observer, the OpenGL renderer's operations, the mods'
// packets). Texture replacement's and the renderer's switches are the GPU's
// own flags (g_gpu_hd, g_gpu_renderer_flags): a test sets them there.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gpu/gpu_render.h"

struct PrecisionRecord {
  int32_t x = 0, y = 0;  // 16.16
  uint16_t z = 0;
  float unclamped = 0;
};

struct NeighbourState {
  int irq_raised[16] = {};
  int netplay = 0;
  std::vector<int> timing_pal;
  int gl_available = 0;
  std::vector<std::string> hd_calls;
  int geometry_correction = 0;
  // Precision data by (key, word).
  std::map<std::pair<uint32_t, uint32_t>, PrecisionRecord> precision;
  std::vector<std::string> fatal;
  int in_exception = 0;
  uint32_t resume_pc = 0, irq_check_pc = 0;
  int card_hold = 0;
  std::map<uint32_t, std::vector<GteFgSource>> fg_sources;  // by vertex word
  std::vector<GpuFgTriangle> fg_reported;
  int fg_switch = -1;
  int packet_bank = 0, bank_accept = 0;
  std::vector<int> bank_selects;
  // The bank packet's precision block: perspective values then positions,
  // handed out in full (1) or, with its result 0, partly written.
  int bank_precision_ok = 0;
  float bank_precision[9] = {};
  std::vector<int> pgxp_enable_calls, projection_tracking_calls;
  int scope_accept = 1, scopes_open = 0;
  // Projective drawing on the OpenGL side: support, the projection records
  // by (key, word), the triangles drawn and the mod counters.
  int projective = 0, projection_tracking = 0;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<float>> projections;
  struct ProjectedTriangle {
    double v[24];
    uint16_t texpage, clut_x, clut_y;
    int raw, semi, flag;
  };
  std::vector<ProjectedTriangle> projected;
  std::map<std::string, int> counters;
  std::vector<int> wide_recovery;
  int mdec_recent = 0;
};
extern NeighbourState g_nb;

// The recording backend and its log.
extern const GpuRenderBackend REC_BACKEND;
extern std::vector<std::string> g_rec_log;
std::vector<std::string> rec_calls(const char* name);  // log lines of one slot
extern int g_rec_area[4];

// Fresh GPU on the recording backend with every neighbour reset.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  }
};
