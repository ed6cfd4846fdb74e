// Backdrops and 2D background streaming: widened backdrop preloads and X
// positions at backdrop sites with their decision ring, the host packet
// arena, and the direct refill of a 2D layer's tile ring from the game's
// map, driven as a plugin would on layer records, map and ring in guest RAM.
#include <cstring>
#include <string>
#include <vector>

#include "tests/gpu/ws_fixture.h"

namespace {

class WsBg2d : public WsGpu {
 protected:
  void TearDown() override {
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_adaptive_backdrop_preload(0);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_bg2d_configure(0, 0, 0, 0, 0, 0, 0, 0);
    gpu_ws_nemb_set_freshfix(0);
    psx_ws_set_backdrop_sites(nullptr, 0);
    WsGpu::TearDown();
  }
  static std::string ring_json() {
    std::vector<char> buf(200000);
    psx_ws_backdrop_ring_json(buf.data(), int(buf.size()));
    return buf.data();
  }
  static void put16(uint32_t a, uint16_t v) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFF), &v, 2); }
  static void put8(uint32_t a, uint8_t v) { memory_get_ram_ptr()[a & 0x1FFFFF] = v; }
  static uint16_t get16(uint32_t a) {
    uint16_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (a & 0x1FFFFF), 2);
    return v;
  }
};

TEST_F(WsBg2d, AdaptivePreloadWidensBothSidesWithinTheirLimits) {
  native_wide();
  ASSERT_EQ(psx_ws_x_margin(), 53);
  const int32_t before_hooks = int32_t(psx_ws_backdrop_value(500, 0, 640));
  EXPECT_EQ(before_hooks, 500) << "automatic backdrop hooks off";
  gpu_ws_set_auto_hooks(0, 1);
  gpu_ws_set_adaptive_backdrop_preload(1);
  struct Case {
    int32_t value;
    int right;
    int32_t extent, want;
  } cases[] = {{500, 0, 640, 394}, {500, 1, 640, 606}, {500, 0, -640, 394},
               {50, 0, 640, 0},    {0x7FF0, 1, 640, 0x7FFF}, {500, 1, 0, 500}};
  for (const Case& c : cases)
    EXPECT_EQ(int32_t(psx_ws_backdrop_value(c.value, c.right, c.extent)), c.want) << c.value << " " << c.right;
  // Each answer noted a decision, unless the interpreter asked (it notes its own).
  const std::string j = ring_json();
  EXPECT_NE(j.find("\"k\":2,\"wc\":640,\"o\":500,\"fin\":606"), std::string::npos) << j.substr(0, 300);
  const std::string seq = j.substr(0, j.find(','));
  g_ws_bd_from_interp = 1;
  EXPECT_EQ(int32_t(psx_ws_backdrop_value(500, 1, 640)), 606);
  EXPECT_EQ(g_ws_bd_from_interp, 0);
  EXPECT_EQ(ring_json().substr(0, j.find(',')), seq);
  // Shown as native 4:3 nothing is widened.
  native_wide(false);
  EXPECT_EQ(int32_t(psx_ws_backdrop_value(500, 1, 640)), 500);
}

TEST_F(WsBg2d, SitesAndBackdropX) {
  std::vector<uint32_t> sites;
  for (uint32_t i = 0; i < 17; ++i) sites.push_back(0x80010000u + 4 * i);
  EXPECT_EQ(psx_ws_set_backdrop_sites(sites.data(), 17), 17);
  EXPECT_EQ(psx_ws_is_backdrop_site(0x00010000u), 1) << "KUSEG alias of the first";
  EXPECT_EQ(psx_ws_is_backdrop_site(0xA001003Cu), 1) << "KSEG1 alias of the 16th";
  EXPECT_EQ(psx_ws_is_backdrop_site(0x80010040u), 0) << "the 17th is not kept";

  EXPECT_EQ(int32_t(psx_ws_backdrop_x(100)), 100) << "no widening";
  native_wide();
  EXPECT_EQ(int32_t(psx_ws_backdrop_x(160)), 160);
  EXPECT_EQ(int32_t(psx_ws_backdrop_x(0)), -53);
  EXPECT_EQ(int32_t(psx_ws_backdrop_x(320)), 373);
  EXPECT_EQ(int32_t(psx_ws_backdrop_x(0x10000)), -53) << "only the low 16 bits count";
  projection();
  EXPECT_EQ(int32_t(psx_ws_backdrop_x(0)), 40);  // squeezed about the centre
}

TEST_F(WsBg2d, TheRingKeepsTheLast512OldestFirst) {
  for (int i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(0x80010000u, 1, 0, i, i, 0, 0, 0, 0, 0);
  const std::string j = ring_json();
  unsigned seq = 0;
  int n = 0;
  ASSERT_EQ(std::sscanf(j.c_str(), "\"seq\":%u,\"n\":%d", &seq, &n), 2);
  EXPECT_EQ(n, 512);
  const size_t first = j.find("\"o\":");
  const size_t last = j.rfind("\"o\":");
  int o_first = -1, o_last = -1;
  std::sscanf(j.c_str() + first, "\"o\":%d", &o_first);
  std::sscanf(j.c_str() + last, "\"o\":%d", &o_last);
  EXPECT_EQ(o_last - o_first, 511);
  EXPECT_EQ(o_last, 599);
  EXPECT_EQ(j.back(), ']');
  // A short buffer still ends the list and never runs past its size.
  std::vector<char> small(700, '#');
  const int len = psx_ws_backdrop_ring_json(small.data(), 600);
  EXPECT_LT(len, 600);
  EXPECT_EQ(small[size_t(len - 1)], ']');
  EXPECT_EQ(small[600], '#');
}

TEST_F(WsBg2d, HostArenaAndPackets) {
  native_wide();
  const uint32_t base = 0x00140000u;
  struct Case {
    uint32_t base, size;
    bool on;
  } arenas[] = {{base, 31, false}, {base + 16, 64, false}, {0x80000000u | base, 64, true}};
  for (const Case& c : arenas) {
    gpu_ws_bg2d_set_host_arena(c.base, c.size);
    EXPECT_EQ(ws_bg2d_host_arena(), c.on ? 1 : 0) << c.base << " " << c.size;
  }
  // The second slot holds a 16-bit position packet, marker with bit 31 set.
  *ram(base + 32 + 28) = 0x80000000u | 0x51374248u;
  *ram(base + 28) = 0x51374247u;
  collect(base + 32 + 4, {0x7C808080u, 0, 0});
  EXPECT_EQ(ws_bg2d_host_packet(), 2);
  collect(base + 4, {0x7C808080u, 0, 0});
  EXPECT_EQ(ws_bg2d_host_packet(), 1);
  collect(base + 8, {0x7C808080u, 0, 0});
  EXPECT_EQ(ws_bg2d_host_packet(), 0) << "not at a slot boundary";
  collect(base + 64 + 4, {0x7C808080u, 0, 0});
  EXPECT_EQ(ws_bg2d_host_packet(), 0) << "past the arena";
  // With an arena the streaming hooks leave the engine's values alone.
  EXPECT_EQ(psx_ws_bg2d_cols(20), 20);
}

TEST_F(WsBg2d, DirectRefillWritesTheRevealedColumnsFromTheMap) {
  native_wide();
  // One independent layer four screens wide, scrolled to 300, 32.
  const uint32_t layer = 0x00150000u, ring = 0x00151000u, map = 0x00160000u, tiles = 0x00170000u;
  const uint32_t map_w = 0x00150200u, stride = 0x00150204u;
  put16(layer + 10, 300);
  put16(layer + 14, 32);
  put8(layer + 77, 0);
  put8(layer + 78, 3);
  put8(layer + 82, 0x80);
  put8(map_w, 4);
  put16(stride, 0);
  for (uint32_t s = 0; s < 8; ++s) put8(map + s, uint8_t(s + 1));  // screen rows 0 and 1
  for (uint32_t s = 1; s <= 8; ++s)
    for (uint32_t t = 0; t < 256; ++t) put16(tiles + s * 512 + 2 * t, uint16_t(s << 8 | t));
  uint32_t* pad = reinterpret_cast<uint32_t*>(memory_get_scratchpad_ptr());
  pad[1] = 0x80000000u | map;
  pad[2] = 0x80000000u | tiles;
  gpu_ws_bg2d_configure(layer, ring, map_w, stride, 64, 1, 0x60, 2000);

  EXPECT_EQ(psx_ws_nemb_bg_cols(20), 20 + 4 + 4) << "four more columns on each side";
  int differing = -1;
  const int cells = gpu_ws_nemb_validate(&differing);
  EXPECT_EQ(cells, 20 * 18);
  EXPECT_GT(differing, 0) << "the ring is empty before a refill";

  gpu_ws_nemb_set_freshfix(1);
  frame(101);  // the per-frame step refills once per frame
  psx_ws_nemb_bg_cols(20);
  EXPECT_EQ(gpu_ws_nemb_refill_cols(), 28);
  EXPECT_EQ(gpu_ws_nemb_validate(&differing), 20 * 18);
  EXPECT_EQ(differing, 0);
  // A revealed column left of the native ones: pixel X 300 - 64 = 236,
  // screen 0, tile column 14, tile row 1 (Y 16) at ring row 1.
  EXPECT_EQ(get16(ring + 1 * 64 * 2 + (236 / 16) * 2), uint16_t(1 << 8 | (1 * 16 + 14)));
}

}  // namespace
