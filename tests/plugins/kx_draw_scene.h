// The draw plugins' scene: the widescreen and maximum-detail plugins
// activated through the real registry over real guest RAM, with the GPU's
// margin and HUD tags, the host's aspect requests and netplay replaced by
// recorders the test reads.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "plugins/kx/kx_max_detail_plugin.h"
#include "plugins/kx/kx_widescreen_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "tests/plugins/kx_race_scene.h"

namespace kxtest {

// What the recorders saw (defined in kx_draw_scene.cpp).
extern int g_margin;
extern std::map<uint32_t, int> g_tags;  // key -> last anchor given
extern std::vector<std::pair<uint32_t, int>> g_tag_log;
extern std::vector<std::string> g_aspects;  // "fixed 16:9", "adaptive 0:0"
extern int g_netplay;

int test_margin();
int test_tag(uint32_t key, int mode);

struct DrawPlugins {
  bool widescreen = false, max_detail = false;
  std::map<std::string, std::string> ws_options, md_options;
};

class DrawScene : public testing::Test {
 protected:
  CPUState cpu{};
  ScratchDir dir;
  std::string out, err;

  void activate(const DrawPlugins& p, bool ram_8mb = false);
  void TearDown() override;
  void enter(uint32_t pc) { psx_mod_function_entry(&cpu, pc); }
  void call(uint32_t pc, uint32_t ra, uint32_t a0 = 0) {
    cpu.gpr[31] = ra;
    cpu.gpr[4] = a0;
    enter(pc);
  }
  void vblanks(int n) {
    for (int i = 0; i < n; ++i) mod_runtime_on_vblank();
  }
  // Packets from `at` on: each is {tag word with n in its top byte, words}.
  uint32_t put_packet(uint32_t at, const std::vector<uint32_t>& words) {
    w32(at, uint32_t(words.size()) << 24);
    for (size_t i = 0; i < words.size(); ++i) w32(at + 4 + 4 * uint32_t(i), words[i]);
    return at + 4 + 4 * uint32_t(words.size());
  }
  // The producer at pc opens a range at the heap pointer `start` of buffer b.
  void produce(uint32_t pc, int buffer, uint32_t start) {
    w32(0x800acdcc, buffer ? 0x800d0418u : 0x800adca0u);
    w32(0x1f800000, start);
    enter(pc);
  }
  void close_at(uint32_t heap) {
    w32(0x1f800000, heap);
    enter(0x80020a98);
  }
  void draw_main(int buffer) { call(0x80093520, 0, buffer ? 0x800d0f84u : 0x800ae80cu); }
  void clear_ot(int buffer) { call(0x80093418, 0x8001e764, buffer ? 0x800d0488u : 0x800add10u); }
};

}  // namespace kxtest
