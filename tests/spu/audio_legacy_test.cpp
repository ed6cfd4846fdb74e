// Push mode (KELVANE_AUDIO_LEGACY=1): the pump queues the SPU's frames
// unchanged and skips a pump while more than 200 ms are already queued.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/devices/psx_sdl_audio.h"
#include "tests/spu/spu_test_env.h"

[[maybe_unused]] static const int g_legacy_on = setenv("KELVANE_AUDIO_LEGACY", "1", 1);

TEST(HostAudioLegacy, QueuesFramesAndSkipsWhenFarAhead) {
  ASSERT_TRUE(audio_legacy_mode());
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  g_test_cycles = 10000000;
  spu_init();
  spu_catch_up();
  ASSERT_EQ(psx_audio_start(44100, 180), 1);
  psx_sdl_audio_set_paused(0, 1);  // nothing drains the queue
  psx_sdl_audio_clear(0);
  for (int i = 0; i < 5; i++) {
    spu_run_frames(2048);
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(0), (uint32_t)(i + 1) * 2048 * 4);
  }
  spu_run_frames(2048);  // 40,960 bytes queued: more than 35,280
  sdl_audio_pump(false);
  EXPECT_EQ(psx_sdl_audio_queued_size(0), 5u * 2048 * 4);
  EXPECT_EQ(spu_output_available(), 0u);  // the skipped frames are still drained

  double fill = 0, target = 1;
  int legacy = 0;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, nullptr, nullptr, nullptr, &legacy, nullptr), 1);
  EXPECT_EQ(legacy, 1);
  EXPECT_EQ(target, 0);
  EXPECT_NEAR(fill, 5.0 * 2048 * 4 / 176400 * 1000, 1e-9);

  g_audio_cycle_resync = 1;  // a resync in push mode clears the device queue
  sdl_audio_pump(false);
  EXPECT_EQ(psx_sdl_audio_queued_size(0), 0u);
  psx_audio_stop();
}
