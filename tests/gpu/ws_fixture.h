// Widescreen tests on the recording backend: guest RAM holds GP0 packets as
// a game's ordering table would (a link word, then the command words), and
// send() feeds a packet's words to GP0 with their guest addresses, as the
// linked-list DMA does. A 320 x 240 display at VRAM (0, 0), drawn with the
// drawing area on it; frame(f) sets the host frame counter, the tag frame.
#pragma once
#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "tests/gpu/gpu_fixture.h"

class WsGpu : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_EQ(memory_init(nullptr), 0);
    reset_ws();
    for (uint32_t w : {0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);
    draw_area(0, 319);
    frame(100);
    g_rec_log.clear();
  }
  void TearDown() override {
    reset_ws();
    GpuTest::TearDown();
  }
  static void reset_ws() {
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_gte_game_mode(0);
    psx_mod_set_world_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_set_local_view_only(0);
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_hud_tag_rects(0);
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(0, 0);
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_render_projective(0);
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_set_clear_reveal(0);
    g_dbg_mode = 0;
    gpu_set_gp0_source(0xFFFFFFFFu);
  }
  // Native-wide at 16:9 (side offset 53, presented 426 wide); gameplay
  // unless a test says otherwise.
  static void native_wide(bool gameplay = true) {
    gpu_ws_set_full_2d(gameplay ? 1 : 0);
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
  }
  static void projection(bool gameplay = true) {
    gpu_ws_set_full_2d(gameplay ? 1 : 0);
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
  }
  static void frame(uint64_t f) { s_frame_count = f; }
  static void draw_area(int left, int right, int top = 0, int bottom = 239) {
    gp0({0xE3000000u | uint32_t(top) << 10 | uint32_t(left), 0xE4000000u | uint32_t(bottom) << 10 | uint32_t(right)});
  }
  static uint32_t* ram(uint32_t addr) { return reinterpret_cast<uint32_t*>(memory_get_ram_ptr() + (addr & 0x1FFFFCu)); }
  // A packet at `addr`: its link word (word count, end of list), then the words.
  static void packet(uint32_t addr, std::initializer_list<uint32_t> words) {
    uint32_t* p = ram(addr);
    p[0] = uint32_t(words.size()) << 24 | 0x00FFFFFFu;
    int i = 1;
    for (uint32_t w : words) p[i++] = w;
  }
  static void send(uint32_t addr) {
    const uint32_t n = ram(addr)[0] >> 24;
    for (uint32_t i = 0; i < n; ++i) {
      gpu_set_gp0_source(addr + 4 + 4 * i);
      gpu_write_gp0(ram(addr)[1 + i]);
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
  }
  static void packet_and_send(uint32_t addr, std::initializer_list<uint32_t> words) {
    packet(addr, words);
    send(addr);
  }
  static uint32_t xy(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }
  // The command being "executed" for the lookups: its words collected as GP0
  // would hold them (the lookups read the collector), with its address.
  static void as_current(uint32_t addr) {
    const uint32_t n = ram(addr)[0] >> 24;
    std::vector<uint32_t> w(ram(addr) + 1, ram(addr) + 1 + n);
    collect(addr + 4, w);
  }
  static void collect(uint32_t source, const std::vector<uint32_t>& words) {
    GpuGp0& c = g_gp0;
    for (size_t i = 0; i < words.size() && i < 16; ++i) c.cmd_buf[i] = words[i];
    c.words_needed = c.words_collected = int(words.size());
    c.cmd_source_addr = source;
  }
};
