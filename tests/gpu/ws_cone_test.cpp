// The aspect cone (its decision with visibility, hysteresis and the queue
// guard, over guest memory) and UI grouping.
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

constexpr uint32_t kSite = 0x80012000u, kSlti = 10u << 26 | 2u << 21 | 1u << 16 | 724u;
constexpr uint32_t kForward = 0x800A0000u, kCount0 = 0x800B0000u;
constexpr uint32_t kObject = 0x80100000u;  // type byte at +12
constexpr int32_t kDepth = 1000;

// Forward along +v with a 45-degree 4:3 half angle (cosine 724/1024): the
// 4:3 half width at depth 1000 is about 1000 units. With M = 73 (16:9 and 20
// guard pixels) the inner cone reaches about 1331, the widened one 1456 and
// the hysteresis band (32 pixels more) 1656.
class WsCone : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    gpu_write_gp1(0x08000001u);
    ASSERT_EQ(memory_init(nullptr), 0);
    put16(kForward, 0);
    put16(kForward + 2, 4096);
    put16(kForward + 4, 0);
    gpu_ws_set_full_2d(1);  // every frame is gameplay: widened, never native 4:3
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
    gpu_ws_set_cull_guard_pixels(20);
    ASSERT_EQ(psx_ws_x_margin(), 73);
    configure(1);
    s_frame_count = 100;
  }
  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    GpuTest::TearDown();
  }
  static void put16(uint32_t a, uint16_t v) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFFu), &v, 2); }
  static void put8(uint32_t a, uint8_t v) { memory_get_ram_ptr()[a & 0x1FFFFFu] = v; }
  static void configure(int queue_guard, int32_t threshold = 724) {
    const uint32_t addr[] = {kSite}, word[] = {kSlti};
    const int32_t thr[] = {threshold}, obj[] = {4}, xr[] = {8}, zr[] = {9}, yr[] = {10}, guard[] = {queue_guard};
    const uint32_t counts[] = {kCount0, 0, 0}, masks[] = {1u << 3, 1u << 4, 0};
    const int32_t caps[] = {32, 0, 0};
    gpu_ws_set_aspect_cone(addr, word, thr, obj, xr, zr, yr, guard, 1, kForward, 12, 32, 4, counts, caps, masks);
  }
  static int decide(uint32_t object, int32_t u, int plain = 1) {
    return psx_ws_aspect_cone_result(kSite, plain, object, u, kDepth, 0);
  }
  static GpuWsAspectConeSiteDebug site() {
    GpuWsAspectConeSiteDebug d{};
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, &d), 1);
    return d;
  }
};

TEST_F(WsCone, ContainsTest) {
  struct Case {
    int32_t u, v, w, c, m;
    int want;
  } cases[] = {
      {900, 1000, 0, 724, 0, 1},     {1100, 1000, 0, 724, 0, 0},  {1100, 1000, 0, 724, 53, 1},
      {-1300, 1000, 0, 724, 53, 1},  {1400, 1000, 0, 724, 53, 0}, {0, -1000, 0, 724, 53, 0},  // behind
      {0, 1000, 1100, 724, 53, 0},   // above the cone: not widened vertically
      {0, 1000, 0, 0, 53, 0},        {0, 1000, 0, 1024, 53, 0},  {0, 1000, 0, 724, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(psx_ws_aspect_cone_contains(c.u, c.v, c.w, 0, 4096, 0, c.c, c.m), c.want)
        << c.u << "," << c.v << "," << c.w << " c " << c.c << " m " << c.m;
  EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 0, 4096, 724, 0), 0);  // no horizontal forward
}

TEST_F(WsCone, GameKeepsAreNeverOverturnedAndInnerObjectsSkipTheQueue) {
  put8(kObject + 12, 3);
  put16(kCount0, 32);  // the queue is full
  EXPECT_EQ(decide(kObject, 5000, 0), 0);
  EXPECT_EQ(decide(kObject + 64, 900), 0);  // inside the 4:3 cone
  EXPECT_EQ(decide(kObject + 128, 1300), 0);  // inside the inner cone
  const GpuWsAspectConeSiteDebug d = site();
  EXPECT_EQ(d.address, kSite | 0x80000000u);
  EXPECT_EQ(d.calls, 3u);
  EXPECT_EQ(d.vanilla_keep, 1u);
  EXPECT_EQ(d.visible_keep, 2u);
  EXPECT_EQ(d.queue_reject, 0u);
}

TEST_F(WsCone, QueueCapacityAndReserve) {
  put8(kObject + 12, 3);  // queue 0: capacity 32, reserve 4
  put16(kCount0, 28);
  EXPECT_EQ(decide(kObject, 1400), 1);  // in the guard band, queue nearly full
  put16(kCount0, 27);
  EXPECT_EQ(decide(kObject, 1400), 0);
  put8(kObject + 12, 40);  // a type above 31 is never queue-rejected
  put16(kCount0, 32);
  EXPECT_EQ(decide(kObject + 64, 1400), 0);
  put8(kObject + 12, 5);  // a type no queue takes
  EXPECT_EQ(decide(kObject + 128, 1400), 0);
  EXPECT_EQ(decide(0, 1400), 1);  // no object: refused
  const GpuWsAspectConeSiteDebug d = site();
  EXPECT_EQ(d.queue_reject, 2u);
  EXPECT_EQ(d.guard_keep, 3u);
  GpuWsAspectConeStats st{};
  gpu_ws_get_aspect_cone_stats(&st);
  EXPECT_EQ(st.queue_highwater[0], 32u);
  EXPECT_EQ(st.calls, 5u);

  // Without the site's queue guard the band keeps whatever the queue holds.
  configure(0);
  put8(kObject + 12, 3);
  EXPECT_EQ(decide(kObject, 1400), 0);
}

TEST_F(WsCone, HysteresisKeepsWhatWasVisible) {
  put8(kObject + 12, 3);
  put16(kCount0, 0);
  EXPECT_EQ(decide(kObject, 1500), 1);  // never visible, outside: rejected
  EXPECT_EQ(decide(kObject, 1400), 0);  // now visible
  s_frame_count++;
  EXPECT_EQ(decide(kObject, 1500), 0);  // just outside, within the band
  EXPECT_EQ(decide(kObject, 1700), 1);  // past the band
  EXPECT_EQ(decide(kObject, 1500), 1);  // no longer visible
  const GpuWsAspectConeSiteDebug d = site();
  EXPECT_EQ(d.hysteresis_keep, 1u);
  EXPECT_EQ(d.outside_reject, 3u);

  // A decision without margin returns the game's answer and forgets every
  // object once: widening resumes with nothing visible.
  EXPECT_EQ(decide(kObject, 1400), 0);
  gpu_ws_configure(4, 3, 0, 0, WS_MODE_OFF);
  EXPECT_EQ(decide(kObject, 1400, 1), 1);
  EXPECT_EQ(decide(kObject, 1400, 0), 0);
  EXPECT_EQ(site().identity_43, 2u);
  gpu_ws_configure(16, 9, 0, 0, WS_MODE_PROJECTION);
  EXPECT_EQ(decide(kObject, 1500), 1);
}

TEST_F(WsCone, ThresholdsOutsideTheRangeFailEveryTest) {
  for (int32_t c : {0, 1024}) {
    configure(1, c);
    EXPECT_EQ(decide(kObject, 0), 1) << c;
  }
}

TEST_F(WsCone, InterpreterFormReadsTheSiteRegisters) {
  put8(kObject + 12, 3);
  uint32_t gpr[32] = {};
  gpr[4] = kObject;
  gpr[8] = 0xFFFF0000u | uint16_t(-900);  // low 16 bits, signed
  gpr[9] = kDepth;
  int out = -1;
  EXPECT_EQ(psx_ws_aspect_cone_site(gpr, kSite, kSlti, 1, &out), 1);
  EXPECT_EQ(out, 0);
  gpr[8] = 1800;
  EXPECT_EQ(psx_ws_aspect_cone_site(gpr, kSite, 0, 1, &out), 1);  // 0 matches the address only
  EXPECT_EQ(out, 1);
  EXPECT_EQ(psx_ws_aspect_cone_site(gpr, kSite, kSlti + 1, 1, &out), 0);
  EXPECT_EQ(psx_ws_aspect_cone_site(gpr, kSite + 4, kSlti, 1, &out), 0);
  EXPECT_EQ(psx_ws_aspect_cone_result(kSite + 4, 1, kObject, 0, kDepth, 0), 1);  // no site: the game's answer
}

TEST(WsUiGroup, JoiningAndAnchors) {
  // Equal keys 20 pixels apart join; 25 apart they do not.
  WsUiGroupBox near[] = {{1, 10, 30, 200, 10, 0, 0}, {1, 60, 30, 100, 10, 0, 0}};
  ws_ui_group_assign(near, 2, 320, 0, 0);
  EXPECT_EQ(near[1].root, 0);
  WsUiGroupBox far[] = {{1, 10, 30, 200, 10, 0, 0}, {1, 65, 30, 100, 10, 0, 0}};
  ws_ui_group_assign(far, 2, 320, 0, 0);
  EXPECT_EQ(far[1].root, 1);
  // Overlapping columns join when they touch vertically, even with other keys.
  WsUiGroupBox stack[] = {{1, 10, 30, 0, 10, 0, 0}, {2, 20, 30, 14, 10, 0, 0}, {3, 20, 30, 40, 10, 0, 0}};
  ws_ui_group_assign(stack, 3, 320, 0, 0);
  EXPECT_EQ(stack[1].root, 0);
  EXPECT_EQ(stack[2].root, 2);
  // Non-neighbours join only by key.
  WsUiGroupBox apart[] = {{5, 0, 10, 0, 10, 0, 0}, {6, 200, 10, 0, 10, 0, 0}, {5, 30, 10, 100, 10, 0, 0}};
  ws_ui_group_assign(apart, 3, 320, 0, 0);
  EXPECT_EQ(apart[2].root, 0);
  EXPECT_EQ(apart[1].root, 1);

  // Anchors by thirds of the group's extent: centred at 100, 160, 250.
  struct Case {
    int32_t x, w, want;
  } cases[] = {{90, 20, 0}, {150, 20, 160}, {240, 20, 320}};
  for (const Case& c : cases) {
    WsUiGroupBox b[] = {{0, c.x, c.w, 0, 10, -1, -1}};
    ws_ui_group_assign(b, 1, 320, 0, 0);
    EXPECT_EQ(b[0].anchor, c.want) << c.x;
    EXPECT_EQ(ws_ui_anchor_for_bounds(c.x, c.w, 320), c.want);
  }
  // A group's anchor comes from its whole extent; centre anchors and the
  // all-centre mode.
  WsUiGroupBox pair[] = {{1, 0, 10, 0, 10, 0, 0}, {1, 20, 40, 0, 10, 0, 0}};
  ws_ui_group_assign(pair, 2, 320, 0, 0);
  EXPECT_EQ(pair[0].anchor, 0);
  ws_ui_group_assign(pair, 2, 320, 0, 1);
  EXPECT_EQ(pair[0].anchor, 30);
  EXPECT_EQ(pair[1].anchor, 30);
  ws_ui_group_assign(pair, 2, 320, 1, 0);
  EXPECT_EQ(pair[1].root, 1);
  EXPECT_EQ(pair[1].anchor, 160);
  // Nothing happens without boxes or width.
  WsUiGroupBox untouched[] = {{0, 0, 10, 0, 10, 7, 7}};
  ws_ui_group_assign(untouched, 1, 0, 0, 0);
  EXPECT_EQ(untouched[0].anchor, 7);
}

}  // namespace
