// GP1 commands, GPUSTAT, GPUREAD info latch, display geometry, vblank and the
// deferred present.
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu_internal.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

using Gp1 = GpuTest;

// State is changed away from its defaults first, so that the status word after the reset proves
// each part was restored while VRAM kept its contents.
TEST_F(Gp1, ResetKeepsVramAndRestartsBackend) {
  gpu_get_vram()[1234] = 0x4321;
  gpu_write_gp1(0x03000000);   // display on
  gpu_write_gp1(0x04000002);   // DMA direction 2
  gpu_write_gp0(0xE1000012);   // some draw mode
  g_rec_log.clear();
  gpu_write_gp1(0x00000000);
  EXPECT_EQ(gpu_get_vram()[1234], 0x4321);
  // The log was emptied just before the reset, so this one call belongs to the reset and not to
  // the fixture's own gpu_init.
  EXPECT_EQ(rec_calls("init").size(), 1u);
  EXPECT_EQ(gpu_peek_gpustat(), 0x14802000u);  // ready bits 26, 28, display off (23), no interlace (13)
  // The fixture empties this list after its gpu_init, so the single 0 (NTSC) comes from the reset.
  EXPECT_EQ(g_nb.timing_pal, (std::vector<int>{0}));
}

TEST_F(Gp1, CommandNumberIgnoresTopTwoBits) {
  // 0x48 & 0x3F = 0x08. The parameter 0x3F sets the low six mode bits and leaves bits 6 and 7
  // clear.
  gpu_write_gp1(0x48000000 | 0x3F);  // acts as 08
  uint32_t aliased = gpu_peek_gpustat();
  // The mode goes back to zero in between; otherwise the second command could do nothing and the
  // comparison would still pass.
  gpu_write_gp1(0x08000000);
  gpu_write_gp1(0x08000000 | 0x3F);
  EXPECT_EQ(aliased, gpu_peek_gpustat());
  // Mode bits 0-5 land in status bits 17-22, giving 0x007E0000. Mode bits 6 and 7 would show as
  // bits 16 and 14, which the mask includes and which must be clear.
  EXPECT_EQ(aliased & 0x007F4000u, 0x007E0000u);  // hres1, vres, pal, depth, interlace
  EXPECT_TRUE(g_nb.fatal.empty());

  gpu_write_gp1(0xC4000001);  // acts as 04
  EXPECT_EQ((gpu_peek_gpustat() >> 29) & 3, 1u);
}

TEST_F(Gp1, DisplayModeBitsReachGpustat) {
  struct Case { uint32_t bits; uint32_t stat_mask; };
  // The mapping is not one shift: bits 0-5 move up by 17, while bit 6 goes to 16 and bit 7 to 14.
  const Case cases[] = {
      {0x03, 3u << 17}, {0x04, 1u << 19}, {0x08, 1u << 20}, {0x10, 1u << 21},
      {0x20, 1u << 22}, {0x40, 1u << 16}, {0x80, 1u << 14},
  };
  for (const Case& c : cases) {
    gpu_write_gp1(0x08000000 | c.bits);
    // Each write replaces the whole mode, so the masked value must equal this row's bit alone,
    // with nothing left from the row before.
    EXPECT_EQ(gpu_peek_gpustat() & 0x007F4000u, c.stat_mask) << std::hex << c.bits;
  }
  // The last row had the PAL bit clear, so the timing code was last told 0. Mode bit 3 then has to
  // pass on a 1.
  EXPECT_EQ(g_nb.timing_pal.back(), 0);
  gpu_write_gp1(0x08000008);
  EXPECT_EQ(g_nb.timing_pal.back(), 1);
}

// GPUSTAT bit 25 follows the DMA direction: 0, the FIFO (1), bit 28 (ready
// for a block), bit 27 (VRAM ready to send).
TEST_F(Gp1, DmaRequestFollowsTheDirection) {
  // The GPU is idle here with nothing to send, so direction 3 requests nothing while directions 1
  // and 2 do.
  const uint32_t want[4] = {0, 1, 1, 0};
  for (uint32_t dir = 0; dir < 4; ++dir) {
    gpu_write_gp1(0x04000000 | dir);
    uint32_t s = gpu_peek_gpustat();
    EXPECT_EQ((s >> 29) & 3, dir);
    EXPECT_EQ((s >> 25) & 1, want[dir]) << dir;
    EXPECT_EQ(s & (1u << 26 | 1u << 28), 1u << 26 | 1u << 28);
  }
  // The loop leaves the direction at 3, and that is the one this read affects: with a word
  // waiting, the request bit turns on.
  for (uint32_t w : {0xC0000000u, 0u, 0x00010002u}) gpu_write_gp0(w);  // a VRAM read waits for GPUREAD
  EXPECT_EQ(gpu_peek_gpustat() >> 25 & 1, 1u);
  gpu_write_gp1(0x04000000);
}

// A drawing command keeps the GPU busy for its pixels, one per GPU clock
// (11/7 of a CPU cycle each): the ready bits read 0 until then, and a
// command sent meanwhile is drawn after it.
TEST_F(Gp1, DrawingClearsTheReadyBitsForItsPixels) {
  // Adds bits 26 and 28, so 2 means both ready and 0 means both busy.
  auto ready = [] { return (gpu_peek_gpustat() >> 26 & 1) + (gpu_peek_gpustat() >> 28 & 1); };
  auto fill = [](uint32_t w, uint32_t h) {
    for (uint32_t word : {0x02000000u, 0u, h << 16 | w}) gpu_write_gp0(word);
  };
  // The test drives the CPU's cycle counter by hand, since the busy time is measured against it.
  const uint64_t t0 = psx_cycle_count = 1000;
  // 4096 * 7 / 11 = 2606.5, rounded up to 2607.
  fill(64, 64);  // 4096 pixels: 2607 cycles
  EXPECT_EQ(ready(), 0u);
  gpu_write_gp1(0x04000002);
  EXPECT_EQ(gpu_peek_gpustat() >> 25 & 1, 0u) << "no block wanted while drawing";
  // Gives the cycle at which the ready bits will next change by themselves, so status reads before
  // it can be expected to agree.
  EXPECT_EQ(gpu_gpustat_steady_until(), t0 + 2607);
  // 256 * 7 / 11 = 162.9, rounded up to 163. It is added after the first fill's end, not counted
  // from now.
  fill(16, 16);  // 163 more
  // One cycle short of the end of the second fill, where the bits must still read 0.
  psx_cycle_count = t0 + 2607 + 162;
  EXPECT_EQ(ready(), 0u);
  psx_cycle_count = t0 + 2607 + 163;
  EXPECT_EQ(ready(), 2u);
  EXPECT_EQ(gpu_peek_gpustat() >> 25 & 1, 1u);
  // All ones means that the passing of time alone will change nothing.
  EXPECT_EQ(gpu_gpustat_steady_until(), ~0ull);

  // Cycles are the pixels times 7 / 11, rounded up: 50 pixels give 31.8, so 32. The copy is
  // dearer, its 64 pixels costing 82 cycles, the price of 128. A 0 stands for a word that draws
  // nothing.
  const struct {
    const char* what;
    std::vector<uint32_t> words;
    uint64_t cycles;
  } cases[] = {
      {"flat triangle of 50 pixels", {0x20000000u, 0u, 10u, 10u << 16}, 32},
      // Two triangles of 200 about the origin; bits 11-15 are not the coordinates'.
      {"flat quad of 400 pixels", {0x28000000u, 0xFFF6FFF6u, 0xFFF6F80Au, 0xF80AFFF6u, 0xF80AF80Au}, 255},
      // A crossed quad's triangles, 900 pixels each, counted apart.
      {"crossed shaded textured quad",
       {0x3C000000u, 0x500057ECu, 0u, 0u, 0x281E280Au, 0u, 0u, 0x8000800Au, 0u, 0u, 0xF81EFFECu, 0u},
       573},
      {"16 x 16 sprite", {0x7C000000u, 0u, 0u}, 163},
      {"20 x 10 rectangle", {0x60000000u, 0u, 10u << 16 | 20u}, 128},
      {"copy of 8 x 8", {0x80000000u, 0u, 0x00100010u, 0x00080008u}, 82},
      {"an environment word", {0xE1000000u}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Jumps far past the end of the previous row's drawing, so each row is timed from an idle GPU.
    psx_cycle_count += 100000;
    for (uint32_t w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(gpu_gpustat_steady_until(), c.cycles ? psx_cycle_count + c.cycles : ~0ull);
  }
  fill(64, 64);
  gpu_write_gp1(0x01000000);
  EXPECT_EQ(ready(), 2u) << "a command-buffer reset drops the drawing";
  // The direction and the cycle counter are put back, the counter being a global that the fixture
  // does not reset.
  gpu_write_gp1(0x04000000);
  psx_cycle_count = 0;
}

TEST_F(Gp1, DrawEnvironmentBitsInGpustat) {
  // The fields are chosen to differ from their neighbours: page x 5, page y 1, blending 2, depth
  // 1, dither 0 and draw-to-display 1. A field read from the wrong place is then likely to show.
  gpu_write_gp0(0xE1000000 | 0x5 | 1u << 4 | 2u << 5 | 1u << 7 | 1u << 10);
  gpu_write_gp0(0xE6000002);
  uint32_t s = gpu_peek_gpustat();
  EXPECT_EQ(s & 0xF, 5u);
  EXPECT_EQ((s >> 4) & 1, 1u);
  EXPECT_EQ((s >> 5) & 3, 2u);
  EXPECT_EQ((s >> 7) & 3, 1u);
  EXPECT_EQ((s >> 9) & 1, 0u);
  EXPECT_EQ((s >> 10) & 1, 1u);
  EXPECT_EQ((s >> 11) & 3, 2u);  // check mask only
  gpu_write_gp1(0x03000000);
  // The sense is inverted: parameter 0 turns the display on and clears bit 23, parameter 1 sets
  // it.
  EXPECT_EQ((gpu_peek_gpustat() >> 23) & 1, 0u);
  gpu_write_gp1(0x03000001);
  EXPECT_EQ((gpu_peek_gpustat() >> 23) & 1, 1u);
}

TEST_F(Gp1, InfoLatch) {
  gpu_write_gp0(0xE2012345);
  gpu_write_gp0(0xE3000000 | (17u << 10) | 33u);
  gpu_write_gp0(0xE4000000 | (400u << 10) | 600u);
  // -2 in 11 bits is 0x7FE. The latch returns the raw field, not the sign-extended number.
  gpu_write_gp0(0xE5000000 | (0x7FEu << 11) | 0x005u);  // (5, -2)
  struct Case { uint32_t sub; uint32_t latch; };
  const Case cases[] = {
      {2, 0x12345}, {3, 17u << 10 | 33u}, {4, 400u << 10 | 600u},
      {5, (0x7FEu << 11) | 5u}, {7, 2}, {8, 0},
  };
  for (const Case& c : cases) {
    gpu_write_gp1(0x10000000 | c.sub);
    EXPECT_EQ(gpu_read_gpuread(), c.latch) << c.sub;
  }
  // Loads the known value 2 so that the loop can show that these sub-commands leave the latch
  // alone. Without it, a stale value might look like an answer.
  gpu_write_gp1(0x10000007);
  for (uint32_t sub : {0u, 1u, 6u, 9u, 15u}) {
    gpu_write_gp1(0x10000000 | sub);
    EXPECT_EQ(gpu_read_gpuread(), 2u) << sub;
  }
  // 0x1F acts as 0x10 here, and sub-command 4 returns the bottom right corner set above.
  gpu_write_gp1(0x1F000004);
  EXPECT_EQ(gpu_read_gpuread(), 400u << 10 | 600u);
}

// GP1(09h) sets the texture-disable permission; the commands the GPU does
// not know change nothing and never stop the program.
TEST_F(Gp1, TextureDisablePermissionAndUnknownCommandsIgnored) {
  const uint32_t before = gpu_peek_gpustat();
  gpu_write_gp1(0x09000001);
  EXPECT_EQ(g_gpu.texture_disable_allowed, 1);
  // The words cover numbers 0A, 0F (from 4F, top bits dropped), 20 and 3F.
  for (uint32_t w : {0x0A000000u, 0x4F000000u, 0x20ABCDEFu, 0x3FFFFFFFu}) gpu_write_gp1(w);
  EXPECT_TRUE(g_nb.fatal.empty());
  EXPECT_EQ(gpu_peek_gpustat(), before);
  EXPECT_EQ(g_gpu.texture_disable_allowed, 1);
  gpu_write_gp1(0x09000000);
  EXPECT_EQ(g_gpu.texture_disable_allowed, 0);
  // The permission is turned on again first, so that the reset has something to clear.
  gpu_write_gp1(0x09000001);
  gpu_write_gp1(0x00000000);
  EXPECT_EQ(g_gpu.texture_disable_allowed, 0) << "a reset clears it";
}

TEST_F(Gp1, RangesAndDisplayStart) {
  // The display start holds y from bit 10 and x below it. The horizontal range on the next line
  // splits at bit 12 instead, and the vertical one at bit 10.
  gpu_write_gp1(0x05000000 | (100u << 10) | 320u);
  gpu_write_gp1(0x06000000 | (0xC60u << 12) | 0x260u);
  gpu_write_gp1(0x07000000 | (0x108u << 10) | 0x18u);
  int x1, x2, y1, y2, h1, h2;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
  EXPECT_EQ((std::vector<int>{x1, x2, y1, y2}), (std::vector<int>{0x260, 0xC60, 0x18, 0x108}));
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  EXPECT_EQ(d.x, 320u);
  EXPECT_EQ(d.y, 100u);
}

// One display setting and the geometry expected from it. The test writes the ranges as given,
// including reversed and empty ones.
struct DisplayRow {
  const char* what;
  uint32_t mode;  // GP1 08 bits
  int x1, x2, y1, y2;
  uint32_t width, visible, frame, pad, skip;
  int centre;
};

TEST_F(Gp1, DisplayGeometryRows) {
  // Interlaced heights are doubled and then capped: 252 lines become 504, cut to 480, and 288 PAL
  // lines become 576, cut to 512. An empty range falls back to the standard height, but a range
  // that lies wholly outside the picture shows 0 lines.
  const DisplayRow rows[] = {
      {"reset ntsc", 0x00, 0x200, 0xC00, 0x10, 0x100, 256, 240, 240, 0, 0, 0},
      {"320 wide", 0x01, 0x260, 0xC60, 0x10, 0x100, 320, 240, 240, 0, 0, 0},
      {"x2 <= x1 gives mode width", 0x03, 0xC00, 0x200, 0x10, 0x100, 640, 240, 240, 0, 0, 0},
      {"tiny range gives 4", 0x00, 0x200, 0x201, 0x10, 0x100, 4, 240, 240, 0, 0, 0},
      {"over 640 capped", 0x03, 0x000, 0xFFF, 0x10, 0x100, 640, 240, 240, 0, 0, 0},
      {"368 mode", 0x40, 0x200, 0xC00, 0x10, 0x100, 364, 240, 240, 0, 0, 0},
      {"empty vertical", 0x00, 0x200, 0xC00, 0x100, 0x100, 256, 240, 240, 0, 0, 0},
      {"empty vertical pal", 0x08, 0x200, 0xC00, 0x80, 0x10, 256, 240, 240, 0, 0, 0},
      {"empty vertical 480", 0x04, 0x200, 0xC00, 0x100, 0x10, 256, 480, 480, 0, 0, 0},
      {"pal", 0x08, 0x200, 0xC00, 35, 291, 256, 256, 256, 0, 0, 0},
      {"ntsc interlaced", 0x04, 0x200, 0xC00, 10, 262, 256, 480, 480, 0, 0, 0},
      {"pal interlaced capped", 0x0C, 0x200, 0xC00, 20, 308, 256, 512, 512, 0, 0, 2},
      {"offset centre", 0x00, 0x200, 0xC00, 40, 240, 256, 200, 200, 0, 0, 4},
      {"24-bit", 0x10, 0x200, 0xC00, 32, 256, 256, 224, 240, 16, 0, 8},
      {"24-bit above top", 0x10, 0x200, 0xC00, 10, 256, 256, 240, 240, 0, 6, 0},
      {"24-bit interlaced", 0x14, 0x200, 0xC00, 32, 256, 256, 448, 480, 32, 0, 16},
      {"below bottom", 0x00, 0x200, 0xC00, 300, 400, 256, 0, 0, 0, 0, 0},
      {"below bottom 24-bit", 0x10, 0x200, 0xC00, 300, 400, 256, 0, 240, 0, 0, 0},
      {"below bottom 24-bit 480", 0x14, 0x200, 0xC00, 300, 400, 256, 0, 480, 0, 0, 0},
      {"below bottom 480", 0x04, 0x200, 0xC00, 300, 400, 256, 0, 0, 0, 0, 0},
      {"above top", 0x00, 0x200, 0xC00, 2, 10, 256, 0, 0, 0, 0, 0},
  };
  for (const DisplayRow& r : rows) {
    // Each row writes all three registers, so its result does not depend on the row before.
    gpu_write_gp1(0x08000000 | r.mode);
    gpu_write_gp1(0x06000000 | uint32_t(r.x2) << 12 | uint32_t(r.x1));
    gpu_write_gp1(0x07000000 | uint32_t(r.y2) << 10 | uint32_t(r.y1));
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(d.width, r.width) << r.what;
    EXPECT_EQ(d.visible, r.visible) << r.what;
    EXPECT_EQ(d.frame_height, r.frame) << r.what;
    EXPECT_EQ(d.top_pad, r.pad) << r.what;
    EXPECT_EQ(d.top_skip, r.skip) << r.what;
    EXPECT_EQ(d.center, r.centre) << r.what;
    EXPECT_EQ(d.is_24bit, (r.mode >> 4) & 1) << r.what;
  }
}

TEST_F(Gp1, DisplayInfoCacheFollowsEpoch) {
  GpuDisplayInfo d;
  // Asks once before the change, so that a stored answer exists and would be returned again if the
  // epoch did not move.
  gpu_get_display_info(&d);
  uint64_t e0 = gpu_display_info_epoch();
  gpu_write_gp1(0x05000000 | 64u);
  EXPECT_GT(gpu_display_info_epoch(), e0);
  gpu_get_display_info(&d);
  EXPECT_EQ(d.x, 64u);
  // The fixture leaves the display as gpu_init sets it, which is off until GP1(03h) is sent.
  EXPECT_EQ(d.disabled, 1u);
  gpu_write_gp1(0x03000000);
  gpu_get_display_info(&d);
  EXPECT_EQ(d.disabled, 0u);
}

TEST_F(Gp1, VblankTogglesFieldAndRaisesInterrupt) {
  int calls = 0;
  // The callback lambda captures nothing, so it reaches the local counter through this static
  // pointer. SetUp removes the callback before the next test, when the counter no longer exists.
  static int* s_calls;
  s_calls = &calls;
  gpu_set_vblank_callback([] { ++*s_calls; });
  uint32_t lcf0 = gpu_peek_gpustat() >> 31;
  gpu_vblank_tick();
  EXPECT_EQ(gpu_peek_gpustat() >> 31, lcf0 ^ 1);
  EXPECT_EQ((gpu_peek_gpustat() >> 13) & 1, 1u);  // no interlace: bit 13 reads 1
  EXPECT_EQ(g_nb.irq_raised[0], 1);
  EXPECT_EQ(calls, 1);

  gpu_write_gp1(0x08000020);  // interlace on: field follows NOT lcf
  // Four ticks see both field values twice, so a bit 13 stuck at either value would fail.
  for (int i = 0; i < 4; ++i) {
    gpu_vblank_tick();
    uint32_t s = gpu_peek_gpustat();
    EXPECT_EQ((s >> 13) & 1, (s >> 31) ^ 1);
  }
  gpu_write_gp1(0x08000000);
  EXPECT_EQ((gpu_peek_gpustat() >> 13) & 1, 1u);
  // One tick without interlace and four with it; the mode changes raise nothing.
  EXPECT_EQ(g_nb.irq_raised[0], 5);
}

TEST_F(Gp1, PollShortcutOffByDefault) {
  // Polling the status many times must not bring on a vblank by itself.
  for (int i = 0; i < 2500; ++i) gpu_read_gpustat();
  EXPECT_EQ(g_nb.irq_raised[0], 0);
}

TEST_F(Gp1, NetplayDefersPresentToInterruptCheck) {
  static int calls, rearm;
  // The counters are static and so outlive the test body; they are set here so that a repeated run
  // starts afresh.
  calls = 0;
  rearm = 1;
  gpu_set_vblank_callback([] {
    ++calls;
    if (rearm-- > 0) gpu_vblank_arm_deferred_present();  // the host may arm once more
  });
  g_nb.netplay = 1;
  // In netplay the tick marks a present as pending and leaves the callback for the flush.
  gpu_vblank_tick();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(gpu_vblank_present_pending());

  // A flush during an exception neither presents nor drops the request, so the flush after it
  // still finds it pending.
  g_nb.in_exception = 1;
  gpu_vblank_flush_present();
  EXPECT_EQ(calls, 0);

  g_nb.in_exception = 0;
  gpu_vblank_flush_present();
  // The first call arms the present again while rearm is 1, and the same flush serves that too.
  // The second call finds rearm at 0 and stops, so two calls and nothing pending.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(gpu_vblank_present_pending());

  gpu_vblank_arm_deferred_present();
  // An armed present that is cleared is lost, and the flush after it has nothing to do.
  gpu_vblank_clear_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(calls, 2);
}

TEST_F(Gp1, NetplayPresentWaitsForCardAndResumePoints) {
  static int calls;
  calls = 0;
  gpu_set_vblank_callback([] { ++calls; });
  g_nb.netplay = 1;
  struct Case { int card; uint32_t resume, check; bool presents; };
  // A card hold, a resume PC or a check PC can each hold the present back. The check PC counts
  // when the resume PC is 0: the same 0x800768C8 holds the third row but not the fourth.
  const Case cases[] = {
      {1, 0, 0, false},
      {0, 0x8006CD54, 0, false},
      {0, 0, 0x800768C8, false},
      {0, 0x80010000, 0x800768C8, true},  // the resume PC wins over the check PC
      {0, 0, 0x80010000, true},
  };
  for (const Case& c : cases) {
    calls = 0;
    g_nb.card_hold = c.card;
    g_nb.resume_pc = c.resume;
    g_nb.irq_check_pc = c.check;
    // A row that was held leaves its present pending, so it is dropped before the next row arms
    // its own.
    gpu_vblank_clear_deferred_present();
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(calls, c.presents ? 1 : 0) << std::hex << c.resume << " " << c.check;
  }
  // Outside netplay neither holds the present.
  g_nb.netplay = 0;
  g_nb.card_hold = 1;
  calls = 0;
  gpu_vblank_arm_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(calls, 1);
}

}  // namespace

#include "runtime/gpu/gpu_internal.h"

namespace {

using Gp1State = GpuTest;

TEST_F(Gp1State, DisplayStartsKeepTheLastFourFramebuffers) {
  // The second 0 is already in the list and is not added or moved. The order is then 0, 320, 640,
  // 100, 200, and the fifth entry pushes out the oldest, the 0.
  for (uint32_t x : {0u, 320u, 0u, 640u, 100u, 200u}) gpu_write_gp1(0x05000000 | x);
  EXPECT_EQ(g_gpu.ws_fb_n, 4);
  EXPECT_EQ((std::vector<int>(g_gpu.ws_fb_base, g_gpu.ws_fb_base + 4)), (std::vector<int>{320, 640, 100, 200}));
}

TEST_F(Gp1State, MovieHeightChangeHoldsThePicture) {
  auto vrange = [](uint32_t y1, uint32_t y2) { gpu_write_gp1(0x07000000 | y2 << 10 | y1); };
  // Uploads a strip of 256 by 1 at x 512. Its 256 pixels take the 128 words of the loop, which
  // completes the transfer.
  auto upload_256 = [] {
    for (uint32_t w : {0xA0000000u, 0x00000000u | 512u, 0x00010100u}) gpu_write_gp0(w);
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0);
  };
  gpu_write_gp1(0x08000010);  // 24-bit
  vrange(16, 256);
  upload_256();
  EXPECT_EQ(g_gpu.d24_upload_x1, 768);  // x 512 + 256
  vrange(16, 256);                      // same height: no hold
  EXPECT_EQ(g_gpu.d24_present_hold, 0);
  // The height drops from 240 to 184 lines. That starts a hold of three vblanks and forgets how
  // far right the uploads had reached.
  vrange(16, 200);                      // new height
  EXPECT_EQ(g_gpu.d24_present_hold, 3);
  EXPECT_EQ(g_gpu.d24_upload_x1, 0);
  upload_256();
  EXPECT_EQ(g_gpu.d24_upload_x1, 0);  // not while held
  std::vector<int> skips;
  // Runs one tick more than the hold lasts, to see the skip flag fall back to 0.
  for (int i = 0; i < 4; ++i) {
    gpu_vblank_tick();
    skips.push_back(g_gpu.d24_present_skip);
  }
  EXPECT_EQ(skips, (std::vector<int>{1, 1, 1, 0}));
  vrange(300, 100);  // empty range while 24-bit also holds
  EXPECT_EQ(g_gpu.d24_present_hold, 3);
  gpu_write_gp1(0x08000000);  // depth change clears the reached edge
  EXPECT_EQ(g_gpu.d24_upload_x1, 0);
}

}  // namespace
