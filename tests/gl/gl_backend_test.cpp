// The two backend tables slot by slot, the textured-batching policy, and
// the inert Vulkan stub.
#include <gtest/gtest.h>

#include <cstring>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_render.h"

namespace {

TEST(GlBackend, SlotMap) {
  EXPECT_STREQ(GL_BACKEND.name, "opengl");
  EXPECT_STREQ(GL_RT_BACKEND.name, "opengl");
#define EXPECT_SLOT(P, ret, name, params, args)                                        \
  EXPECT_EQ(reinterpret_cast<void*>(GL_BACKEND.name), reinterpret_cast<void*>(glb_##name)) << #name; \
  EXPECT_EQ(reinterpret_cast<void*>(GL_RT_BACKEND.name), reinterpret_cast<void*>(rtb_##name)) << #name;
  GL_BACKEND_SLOTS(EXPECT_SLOT, _)
#undef EXPECT_SLOT
  // Slots 42 and 43 annotate a command stream: only the recording table has them.
  EXPECT_EQ(GL_BACKEND.hd_texture_note, nullptr);
  EXPECT_EQ(GL_BACKEND.vram_upload_open, nullptr);
  EXPECT_EQ(GL_RT_BACKEND.hd_texture_note, &rtb_hd_texture_note);
  EXPECT_EQ(GL_RT_BACKEND.vram_upload_open, &rtb_vram_upload_open);
  EXPECT_EQ(GL_BACKEND.wide_feedback_rect, &glb_wide_feedback_rect);
  EXPECT_EQ(GL_RT_BACKEND.wide_feedback_rect, &rtb_wide_feedback_rect);
  EXPECT_EQ(GL_BACKEND.settle_cpu_vram, &glb_settle_cpu_vram);
  EXPECT_EQ(GL_RT_BACKEND.settle_cpu_vram, &rtb_settle_cpu_vram);
  // Every slot but 42, 43 and 45 (quads come as two triangles) is filled:
  // the GPU core calls most unchecked.
  using Slot = void (*)();
  const Slot* slots = reinterpret_cast<const Slot*>(&GL_BACKEND.init);
  for (int i = 0; i < 44; ++i)
    if (i != 41 && i != 42) {
      EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    }
  static_assert(sizeof(GpuRenderBackend) == sizeof(void*) * 48);
}

TEST(GlBackend, NoTableWithoutAContext) { EXPECT_EQ(gl_backend_get(), nullptr); }

TEST(GlBackend, SelectingOpenGLWithoutAContextFallsBack) {
  testing::internal::CaptureStdout();
  gr_set_backend(GR_BACKEND_OPENGL);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvane: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n");
  EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
  EXPECT_EQ(gr_current_backend(), &SW_BACKEND);
}

TEST(GlBackend, BatchClassification) {
  const struct {
    int semi, check, bank, cls, brk;
  } cases[] = {
      {0, 0, 1, 4, 0},  {1, 0, 1, 4, 0}, {3, 0, 1, 4, 0},  // dual-source modes gather in class 4
      {2, 0, 1, 2, 0},                                    // subtractive keeps its own equation
      {0, 1, 1, 0, 0},  {1, 1, 1, 1, 0}, {3, 1, 1, 3, 0},  // mask checking keeps modes apart
      {0, 0, 0, 4, 1},  {2, 1, 0, 2, 1},                   // an unbatchable bank breaks the batch
      {-1, 0, 0, -1, 0}, {-1, 1, 1, -1, 0},                // opaque never breaks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "semi " << c.semi << " check " << c.check << " bank " << c.bank);
    GlBatchClass r = gl_batch_classify(c.semi, c.check, c.bank);
    EXPECT_EQ(r.cls, c.cls);
    EXPECT_EQ(r.brk, c.brk);
  }
  // The other policy never breaks the dual-source class.
  EXPECT_EQ(gl_batch_policy_hle(0, 0, 0).cls, 4);
  EXPECT_EQ(gl_batch_policy_hle(0, 0, 0).brk, 0);
  EXPECT_EQ(gl_batch_policy_hle(2, 0, 0).brk, 1);
  EXPECT_EQ(gl_batch_policy_hle(-1, 0, 0).cls, 4);
  EXPECT_STREQ(gl_batch_policy_name(), "LLE");
}

TEST(GlBackend, VulkanIsAnInertStub) {
  EXPECT_EQ(vk_backend_get(), nullptr);
  EXPECT_EQ(vk_renderer_init_context(nullptr), 0);
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240), 0);
  EXPECT_EQ(vk_renderer_present_wide(0, 0, 320, 240), 0);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(vk_perf_json(buffer, 2), 0);
  EXPECT_EQ(std::memcmp(buffer, "xxxx", 4), 0) << "nothing written when it does not fit";
  EXPECT_EQ(vk_perf_json(buffer, 3), 2);
  EXPECT_STREQ(buffer, "[]");
  EXPECT_EQ(vk_perf_json(nullptr, 16), 0);
  testing::internal::CaptureStdout();
  gr_set_backend(GR_BACKEND_VULKAN);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvane: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n");
  EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
}

}  // namespace
