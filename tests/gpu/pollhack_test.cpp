// The vblank poll shortcut with its switch on.
#include <cstdlib>

#include "tests/gpu/gpu_fixture.h"

namespace {

using PollShortcut = GpuTest;

TEST_F(PollShortcut, ThousandthReadWithinAVblankRaisesVblank) {
  setenv("PSX_POLLHACK_VBLANK", "1", 1);
  uint32_t lcf = gpu_peek_gpustat() >> 31;
  for (int i = 0; i < 999; ++i) gpu_read_gpustat();
  EXPECT_EQ(g_nb.irq_raised[0], 0);
  gpu_read_gpustat();
  EXPECT_EQ(g_nb.irq_raised[0], 1);
  EXPECT_EQ(gpu_peek_gpustat() >> 31, lcf ^ 1);

  // A vblank starts the count over.
  for (int i = 0; i < 500; ++i) gpu_read_gpustat();
  gpu_vblank_tick();
  for (int i = 0; i < 999; ++i) gpu_read_gpustat();
  EXPECT_EQ(g_nb.irq_raised[0], 2);  // only the real vblank
}

}  // namespace
