/*
 * Moves guest time by hand and checks when the vblank interrupt is raised, held back or predicted,
 * and how PAL and NTSC change the frame and line lengths. Most tests pass cycles to
 * interrupts_advance_cycles, which adds to the count since the last vblank. Code that works from
 * absolute time reads psx_cycle_count, which that call does not move, so tests set it themselves
 * and put it back to 0.
 */
#include "runtime/core/interrupt_diag.h"
#include "tests/interrupts/machine.h"

namespace {

using Vblank = IrqMachine;

int g_pumps = 0;
// The pump is a plain function pointer with no context argument, so its count has to be a global.
void count_pump() { g_pumps++; }

TEST_F(Vblank, TwoFramesInOneAdvanceLeaveTheRemainder) {
  struct Case {
    int pal;
    uint32_t frame;
  } cases[] = {{0, 564480}, {1, 0xA5600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pal ? "PAL" : "NTSC");
    psx_video_timing_set_pal(c.pal);
    interrupts_init();
    g_fake.vblank_ticks = 0;
    ASSERT_EQ(g_psx_vblank_cycles, c.frame);
    interrupts_advance_cycles(c.frame - 1);
    EXPECT_EQ(g_fake.vblank_ticks, 0);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
    // Together with the first advance this is 2 * frame + 5 cycles: two vblanks, with 5 cycles
    // carried into the next frame.
    interrupts_advance_cycles(c.frame + 6);
    EXPECT_EQ(g_fake.vblank_ticks, 2) << "every accumulated frame raises its own vblank";
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
    EXPECT_EQ(g_vblank_raise_count, 2u);
    EXPECT_EQ(i_stat() & 1u, 1u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), c.frame - 5);
  }
}

TEST_F(Vblank, RaisesLineZeroAndTheCpuBitWhenEnabled) {
  i_mask() = 1;
  psx_irq_refresh_cause_ip2();
  EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u);
  interrupts_advance_cycles(g_psx_vblank_cycles);
  EXPECT_EQ(cause() & PSX_CAUSE_IP2, PSX_CAUSE_IP2);
  psx_set_midframe_audio_pump(count_pump);
  g_pumps = 0;
  interrupts_advance_cycles(g_psx_vblank_cycles);
  EXPECT_EQ(g_pumps, 1) << "the mid-frame pump also runs after each vblank";
}

TEST_F(Vblank, HeldWhileAHandlerRuns) {
  g_psx_irq.in_exception = 1;
  interrupts_advance_cycles(g_psx_vblank_cycles + 10);
  EXPECT_EQ(g_fake.vblank_ticks, 0);
  // The count keeps growing past a whole frame while the vblank is held, and the distance stays at
  // 0 instead of wrapping below it.
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), g_psx_vblank_cycles + 10);
  EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
  g_psx_irq.in_exception = 0;
  // No cycles are added here: servicing alone delivers the held vblank and takes one frame off the
  // count, leaving 10.
  interrupts_service_scheduled_events();
  EXPECT_EQ(g_fake.vblank_ticks, 1);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 10u);
}

TEST_F(Vblank, CardSequenceHoldsAtMostTenQuietFrames) {
  g_fake.card_protocol = 1;
  // The port last made progress at cycle 0; the counter is 9 frames later.
  psx_cycle_count = 9ull * g_psx_vblank_cycles;
  interrupts_advance_cycles(g_psx_vblank_cycles);
  EXPECT_EQ(g_fake.vblank_ticks, 0) << "held: the card sequence is still running";
  psx_cycle_count = 10ull * g_psx_vblank_cycles;
  interrupts_service_scheduled_events();
  EXPECT_EQ(g_fake.vblank_ticks, 1) << "after ten quiet frames it is raised anyway";
  // Progress on the port restarts the quiet time.
  g_fake.sio_seq = 7;
  // The changed sequence number is noticed here and stamped with the current cycle, frame 10. No
  // quiet frames have passed since then, so this vblank is held.
  interrupts_advance_cycles(g_psx_vblank_cycles);
  EXPECT_EQ(g_fake.vblank_ticks, 1);
  EXPECT_EQ(interrupts_last_sio_progress_cycle(), 10ull * g_psx_vblank_cycles);
  psx_cycle_count = 0;
}

TEST_F(Vblank, SpuSampleEventsNeedSwitchPumpAndEnable) {
  struct Case {
    int on;
    bool pump;
    uint16_t ctrl;
    uint64_t cycle;
    uint32_t distance;
    int pumped;
  } cases[] = {
      {1, true, 0x40, 768 * 3, 768, 1},  // on a boundary: the whole period to the next, and a pump now
      {1, true, 0x40, 768 * 3 + 100, 668, 0},
      {0, true, 0x40, 768, 0xFFFFFFFF, 0},
      {1, false, 0x40, 768, 0xFFFFFFFF, 0},
      {1, true, 0x00, 768, 0xFFFFFFFF, 0},
  };
  // The period is 768 cycles. At 768 * 3 + 100 the position within it is 100, which leaves 668 to
  // the next event; 0xFFFFFFFF means no event is due.
  for (const Case& c : cases) {
    g_psx_spu_sample_events = c.on;
    psx_set_midframe_audio_pump(c.pump ? count_pump : nullptr);
    g_fake.spu_ctrl = c.ctrl;
    psx_cycle_count = c.cycle;
    g_pumps = 0;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), c.distance) << c.cycle;
    psx_spu_sample_event_service();
    EXPECT_EQ(g_pumps, c.pumped) << c.cycle;
  }
  psx_cycle_count = 0;
}

TEST_F(Vblank, NextEventFollowsTheEnabledLines) {
  EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu) << "nothing enabled";
  timers_write(0x1F801104, 0x58);
  timers_write(0x1F801108, 500);
  i_mask() = 0x10;
  EXPECT_EQ(cycles_to_next_event(), 500u);
  // Puts the vblank 200 cycles away, nearer than the timer's 500, so the result shows whether the
  // mask is respected.
  interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - 200);
  EXPECT_EQ(cycles_to_next_event(), 500u) << "vblank counts only when line 0 is enabled";
  i_mask() = 0x11;
  EXPECT_EQ(cycles_to_next_event(), 200u);
}

}  // namespace

namespace {

using VideoTiming = IrqMachine;

// Uses no fixture, so the values seen are those from program start and not ones a SetUp has put in
// place.
TEST(VideoTimingStart, NtscAtStartChangesNothing) {
  if (psx_video_timing_generation() != 0) GTEST_SKIP() << "needs a fresh process (ctest runs each test in one)";
  EXPECT_EQ(psx_video_timing_is_pal(), 0);
  EXPECT_EQ(psx_video_timing_set_pal(0), 0);
  EXPECT_EQ(psx_video_timing_generation(), 0u);
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
  EXPECT_EQ(g_psx_hblank_cycles, 2146u);
  EXPECT_EQ(g_psx_lines_per_frame, 263u);
}

TEST_F(VideoTiming, SwitchSetsFrameLineAndLineCount) {
  // The generation lasts for the whole process and earlier tests may have raised it, so the checks
  // are relative to this value.
  uint32_t gen = psx_video_timing_generation();
  EXPECT_EQ(psx_video_timing_set_pal(1), 1);
  EXPECT_EQ(psx_video_timing_set_pal(7), 0) << "already PAL (any non-zero is PAL)";
  EXPECT_EQ(psx_video_timing_is_pal(), 1);
  EXPECT_EQ(g_psx_vblank_cycles, 0xA5600u);
  EXPECT_EQ(g_psx_hblank_cycles, 2157u);
  EXPECT_EQ(g_psx_lines_per_frame, 314u);
  EXPECT_EQ(psx_video_timing_generation(), gen + 1) << "one step for two requests";
  EXPECT_EQ(g_psx_video_timing_gen, gen + 1);
  // Counter 1 on scan lines follows the new line length.
  timers_write(0x1F801114, 0x150);
  timers_write(0x1F801118, 1);
  // Mask 0x20 selects counter 1's line. Its target is one scan line away, so the distance is
  // exactly one PAL line.
  EXPECT_EQ(timers_cycles_to_irq(0x20), 2157u);
  EXPECT_EQ(psx_video_timing_set_pal(0), 1);
  EXPECT_EQ(psx_video_timing_is_pal(), 0);
  EXPECT_EQ(psx_video_timing_generation(), gen + 2);
  EXPECT_EQ(g_psx_hblank_cycles, 2146u);
  EXPECT_EQ(g_psx_lines_per_frame, 263u);
}

}  // namespace
