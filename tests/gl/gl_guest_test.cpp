// Our guest programs through the interpreter with the OpenGL renderer: the
// DMA program (an ordering table sent in linked-list mode: a fill and a
// flat triangle) and the demo disc's program with its disc in the drive
// (display set-up, the sprite read from the disc and uploaded by DMA, its
// card save, then Gouraud triangles, the sprite, the run counter and the
// marker every frame through an ordering table). With dual raster
// the CPU copy must be what a software run leaves, the GL copy within the
// rasterisers' bounds of it; with GL holding the authority a sync brings
// the CPU copy to the GL copy.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "guest/demo/demo_frame.h"
#include "guest/guest_result.h"
#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth_ring.h"
#include "runtime/core/interrupt_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/input/memcard.h"
#include "runtime/input/sio.h"
#include "tests/gl/gl_fixture.h"
#include "tests/scratch_dir.h"
#include "tests/interp/interp_fixture.h"

namespace {

// kGlRenderThread: GL authority, with the render thread running from the
// start and a frame boundary at every vblank, as the host calls it.
enum Renderer { kSoftware, kDual, kGlAuthority, kGlRenderThread };

class GlGuest : public InterpMachine {
 protected:
  void TearDown() override {
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    if (s_ctx) {
      glFinish();
      gl_renderer_shutdown();
    }
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_dithering(1);
    if (window_) gl_test_close_window(window_);
    window_ = nullptr;
    psx_irq_set_cause_ptr(nullptr);
    InterpMachine::TearDown();
  }

  // Runs `exe` for up to `budget` instructions on a fresh machine with the
  // renderer of `run`; returns the whole VRAM of the CPU copy and, with GL,
  // of the GL copy.
  void RunProgram(const char* exe, Renderer run, uint64_t budget, std::vector<uint16_t>* cpu_copy,
                  std::vector<uint16_t>* gl, const char* disc = nullptr) {
    InterpMachine::TearDown();
    InterpMachine::SetUp();
    if (run != kSoftware && !s_ctx) {
      std::string why;
      if (!window_) {
        ASSERT_TRUE(gl_test_open_window(&window_, &why)) << why;
      }
      gl_renderer_set_cpu_auth_dual(run == kDual);
      gl_renderer_set_dithering(0);
      ASSERT_EQ(gl_renderer_init_context(window_), 1);
    }
    testing::internal::CaptureStdout();
    gr_set_backend(run == kSoftware ? GR_BACKEND_SOFTWARE : GR_BACKEND_OPENGL);
    testing::internal::GetCapturedStdout();
    gpu_init();
    dma_init();
    sio_init();
    spu_init();
    cdrom_init(disc ? disc : "");
    // Fresh cards each run: the demo draws differently once it finds a save.
    const fs::path cards = scratch_.root() / std::to_string(++runs_);
    fs::create_directories(cards);
    memcard_init(cards.string().c_str());
    timers_init();
    interrupts_init();
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    const std::string path = std::string(KELVANE_GUEST_DIR) + "/" + exe;
    char err[256] = "";
    ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    if (run == kGlRenderThread) {
      ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
      ASSERT_EQ(gr_current_backend(), &GL_RT_BACKEND);
    }
    if (run == kSoftware || run == kDual) {
      psx_interp_run_until(&cpu, budget);
    } else {
      // Slices, so that every vblank has its frame boundary (the direct run
      // slices alike, which makes the two runs the same guest run).
      uint64_t vblanks = g_vblank_raise_count;
      for (uint64_t done = 0; done < budget; done += kSlice) {
        const PsxInterpRunEnd end = psx_interp_run_until(&cpu, std::min(kSlice, budget - done));
        if (end != PSX_RUN_BUDGET) break;
        if (g_vblank_raise_count != vblanks) {
          vblanks = g_vblank_raise_count;
          gl_renderer_render_thread_frame_boundary();
        }
      }
    }
    if (run == kGlRenderThread) rt_get_stats(&rt_stats_);
    if (run == kGlAuthority || run == kGlRenderThread) gl_renderer_sync_cpu();
    cpu_copy->assign(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    if (gl) {
      gl->assign(1024 * 512, 0);
      ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, gl->data()), 1);
    }
  }

  static int differing(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
  }

  static constexpr uint64_t kSlice = 20000;
  SDL_Window* window_ = nullptr;
  PsxRtStats rt_stats_{};
  ScratchDir scratch_;
  int runs_ = 0;
};

TEST_F(GlGuest, DmaProgramOnDualRasterAndUnderGlAuthority) {
  std::vector<uint16_t> sw, cpu_copy, gl;
  RunProgram("acc_dma.exe", kSoftware, 50000000, &sw, nullptr);
  ASSERT_EQ(sw[40 * 1024 + 70] & 0x7FFF, 0x001F) << "the software run drew the fill";
  RunProgram("acc_dma.exe", kDual, 50000000, &cpu_copy, &gl);
  EXPECT_EQ(differing(cpu_copy, sw), 0) << "dual raster: the CPU copy is the software rasteriser's";
  // The fill is exact; the triangle may differ only along its edges.
  EXPECT_LT(differing(gl, sw), 60);
  for (int y = 32; y < 48; ++y)
    for (int x = 64; x < 96; ++x) EXPECT_EQ(gl[size_t(y) * 1024 + x], sw[size_t(y) * 1024 + x]);
  gl_renderer_shutdown();
  RunProgram("acc_dma.exe", kGlAuthority, 50000000, &cpu_copy, &gl);
  EXPECT_EQ(differing(cpu_copy, gl), 0) << "after a sync the CPU copy is the GL copy";
  guest_result::Block b{};
  ASSERT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b));
  EXPECT_TRUE(guest_result::passed(b)) << "the program's own checks read back what GL drew";
}

// A few frames of the demo (its set-up, with the card save, takes most of
// the budget). Its fill and sprite are exact on GL; its
// Gouraud triangles are within the colour bound (about 2 steps here) except
// along their edges.
TEST_F(GlGuest, DemoProgramOnDualRasterAndUnderGlAuthority) {
  std::vector<uint16_t> sw, cpu_copy, gl;
  const uint64_t budget = 12000000;
  const std::string disc = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  RunProgram("demo.exe", kSoftware, budget, &sw, nullptr, disc.c_str());
  const uint32_t* status = reinterpret_cast<const uint32_t*>(memory_get_ram_ptr() + 0xF80);
  ASSERT_EQ(status[0], 0x4F4D4544u) << "the demo finished its set-up";
  ASSERT_EQ(status[2], 1u) << "with the sprite from the disc";
  ASSERT_GE(status[3], 2u) << "and drew frames";
  RunProgram("demo.exe", kDual, budget, &cpu_copy, &gl, disc.c_str());
  EXPECT_EQ(differing(cpu_copy, sw), 0);
  int far = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint16_t a = sw[size_t(y) * 1024 + x], b = gl[size_t(y) * 1024 + x];
      int d = 0;
      for (int ch = 0; ch < 3; ++ch) d = std::max(d, std::abs(int((a >> (5 * ch)) & 31) - int((b >> (5 * ch)) & 31)));
      far += d > 2;
    }
  EXPECT_LT(far, 320 * 240 / 200) << "beyond the colour bound only along edges";
  for (int y = 88; y < 88 + DEMO_SPRITE_SIZE; ++y)
    for (int x = 128; x < 128 + DEMO_SPRITE_SIZE; ++x)
      ASSERT_EQ(gl[size_t(y) * 1024 + x], sw[size_t(y) * 1024 + x]) << "the sprite";
  gl_renderer_shutdown();
  RunProgram("demo.exe", kGlAuthority, budget, &cpu_copy, &gl, disc.c_str());
  EXPECT_EQ(differing(cpu_copy, gl), 0);
}

// The demo through the render thread: after its set-up (which takes the
// context: the GPU's reset, then its VRAM reads) every frame boundary hands
// the context back and the frames are recorded. (The DMA program ends
// before its first vblank, so it never leaves the context's first taking.)
TEST_F(GlGuest, DemoThroughTheRenderThreadDrawsAsDirectly) {
  const uint64_t budget = 12000000;
  const std::string disc = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  std::vector<uint16_t> direct_cpu, direct, rt_cpu, recorded;
  RunProgram("demo.exe", kGlAuthority, budget, &direct_cpu, &direct, disc.c_str());
  gl_renderer_shutdown();
  RunProgram("demo.exe", kGlRenderThread, budget, &rt_cpu, &recorded, disc.c_str());
  EXPECT_GT(rt_stats_.records, 10000u) << "the demo's frames went through the ring";
  EXPECT_GT(rt_stats_.frames_produced, 100u);
  EXPECT_GT(rt_stats_.releases, 0u) << "a frame boundary handed the context back";
  EXPECT_EQ(differing(direct, recorded), 0) << "the GL copy";
  EXPECT_EQ(differing(direct_cpu, rt_cpu), 0) << "the CPU copy after a sync";
}

}  // namespace
