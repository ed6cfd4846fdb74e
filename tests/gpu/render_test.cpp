// Backend selection and the forwarding layer's texture-replacement notes.
#include "runtime/gpu/gpu_sw.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

using Log = std::vector<std::string>;

TEST(GrSelection, ByIdAndByName) {
  struct Case { int id; int gl_available; const char* out; int effective; };
  const Case cases[] = {
      {0, 1, "", 0},
      {2, 1, "kelvane: renderer = vulkan requested but unavailable — falling back to software\n", 0},
      {1, 0, "kelvane: renderer = opengl requested but unavailable — falling back to software\n", 0},
      {1, 1, "kelvane: renderer = opengl (gl-test)\n", 1},
      {7, 1, "", 0},
  };
  for (const Case& c : cases) {
    g_nb.gl_available = c.gl_available;
    testing::internal::CaptureStdout();
    gr_set_backend(c.id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.id;
    EXPECT_EQ(gr_backend(), c.effective) << c.id;
    EXPECT_STREQ(gr_current_backend()->name, c.effective ? "gl-test" : "software");
  }
  EXPECT_EQ(gr_backend_id_from_name("software"), 0);
  EXPECT_EQ(gr_backend_id_from_name("opengl"), 1);
  EXPECT_EQ(gr_backend_id_from_name("vulkan"), 2);
  EXPECT_EQ(gr_backend_id_from_name("metal"), -1);
  EXPECT_EQ(gr_backend_id_from_name(nullptr), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gr_set_backend_by_name("metal"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown renderer \"metal\""), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(gr_set_backend_by_name("opengl"), 1);
  testing::internal::GetCapturedStdout();
  gr_install_backend(nullptr, 0);
  g_nb.gl_available = 0;
}

TEST(GrSelection, SoftwareBackendKeepsTransfersExact) {
  gr_install_backend(nullptr, 0);
  gpu_set_fatal_hook(nullptr);
  gpu_init();
  for (uint32_t w : {0xA0000000u, 0x00050005u, 0x00010003u, 0x22221111u, 0x00003333u}) gpu_write_gp0(w);
  for (uint32_t w : {0x80000000u, 0x00050005u, 0x00060005u, 0x00010003u}) gpu_write_gp0(w);
  for (uint32_t w : {0xC0000000u, 0x00060005u, 0x00010003u}) gpu_write_gp0(w);
  EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
  EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);
  EXPECT_EQ(gpu_vram_peek(7, 6), 0x3333);
  EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
}

// The layer leaves out blend settings the software backend already holds;
// while another table is installed, that backend's state can change behind
// the layer (the OpenGL renderer drives its software copy directly), so a
// table switch must make the next setting reach it again.
TEST(GrSelection, SoftwareBackendTakesTheBlendAgainAfterAnotherTable) {
  gr_install_backend(nullptr, 0);
  gpu_set_fatal_hook(nullptr);
  gpu_init();
  auto blended_red = [] {
    // Red 8 under an additive flat triangle of red 8 (E1 mode 1).
    for (uint32_t w : {0xE3000000u, 0xE4018C63u, 0xE5000000u, 0xE1000020u, 0x02000040u, 0u, 0x00100010u,
                       0x22000040u, 0u, 15u, 15u << 16})
      gpu_write_gp0(w);
    return gpu_vram_peek(2, 2) & 0x1F;
  };
  EXPECT_EQ(blended_red(), 16);
  gr_install_backend(&REC_BACKEND, 0);
  sw_set_semi_transparency(0, 0);
  gr_install_backend(nullptr, 0);
  EXPECT_EQ(blended_red(), 16);
}

class GrNotes : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    g_gpu_hd.active = 1;
    gr_set_draw_area(0, 0, 99, 99);
    g_nb.hd_calls.clear();
  }
};

TEST_F(GrNotes, DrawsReportTheirClippedBox) {
  gr_draw_flat_rect(10, 10, 0, 5, 0);
  gr_draw_flat_rect(10, 10, -3, 5, 0);
  EXPECT_TRUE(g_nb.hd_calls.empty());
  EXPECT_EQ(rec_calls("draw_flat_rect").size(), 2u);  // still passed to the backend

  gr_draw_flat_triangle(200, 200, 210, 200, 200, 210, 0);  // wholly outside the area
  EXPECT_TRUE(g_nb.hd_calls.empty());

  gr_draw_flat_triangle(90, 5, 120, 5, 95, 20, 0);
  gr_draw_line(-5, 50, 10, 40, 0);
  gr_fill_rect(500, 500, 16, 2, 0);  // fills are not clipped
  EXPECT_EQ(g_nb.hd_calls, (Log{"invalidate 90,5,10,16", "invalidate 0,40,11,11", "invalidate 500,500,16,2"}));
}

TEST_F(GrNotes, CopiesAndUploadsAreBracketed) {
  gr_copy_rect(1, 2, 3, 4, 5, 6);
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0x00200010);
  gpu_write_gp0(0x00010002);
  gpu_write_gp0(0x12345678);
  EXPECT_EQ(g_nb.hd_calls, (Log{"begin_copy 1,2,3,4,5,6", "end_copy", "begin_upload 16,32,2,1", "upload 16,32,2,1"}));
  g_gpu_hd.active = 0;
  g_nb.hd_calls.clear();
  gr_copy_rect(1, 2, 3, 4, 5, 6);
  EXPECT_TRUE(g_nb.hd_calls.empty());
  EXPECT_EQ(rec_calls("copy_rect").size(), 2u);
}

TEST_F(GrNotes, DumpModeObservesSampledTexels) {
  g_gpu_hd.dump = 1;
  gr_set_semi_transparency(1, 0);
  gr_set_texture_window(0xABCDE);
  g_nb.hd_calls.clear();
  struct Case { int u0, v0, u1, v1; const char* box; };
  const Case cases[] = {
      {0, 0, 16, 16, "{0,0,15,15}"},       // far edge not sampled
      {16, 0, 0, 16, "{1,0,16,15}"},       // mirrored: (u1, u0]
      {250, 0, 260, 4, "{0,0,255,3}"},     // crosses a 256 span
      {300, 10, 310, 10, "{44,10,53,10}"}, // one span above 256, zero height
  };
  for (const Case& c : cases) {
    g_nb.hd_calls.clear();
    gr_draw_textured_rect_scaled(0, 0, 8, 8, c.u0, c.v0, c.u1, c.v1, 32, 64, 0x9);
    ASSERT_FALSE(g_nb.hd_calls.empty());
    EXPECT_EQ(g_nb.hd_calls[0], std::string("observe 0x9,32,64,") + c.box + ",0xabcde,1") << c.u0;
  }
  // A flipped rectangle samples columns u + 1 down to u + 2 - w and rows v
  // down to v + 1 - h; the flip bits stay out of the page it reports.
  struct Flipped { uint16_t flips; const char* box; };
  const Flipped flipped[] = {
      {GR_TEXPAGE_FLIP_X, "{6,20,13,27}"}, {GR_TEXPAGE_FLIP_Y, "{12,13,19,20}"}, {0x3000, "{6,13,13,20}"}};
  for (const Flipped& f : flipped) {
    g_nb.hd_calls.clear();
    gr_draw_textured_rect(0, 0, 8, 8, 12, 20, 32, 64, uint16_t(0x9 | f.flips));
    ASSERT_FALSE(g_nb.hd_calls.empty());
    EXPECT_EQ(g_nb.hd_calls[0], std::string("observe 0x9,32,64,") + f.box + ",0xabcde,1") << f.flips;
  }
  // A triangle whose U runs over two 256-texel spans reports the whole span.
  g_nb.hd_calls.clear();
  gr_draw_textured_triangle(0, 0, 200, 0, 50, 0, 300, 0, 0, 50, 200, 40, 0, 0, 0x9);
  EXPECT_EQ(g_nb.hd_calls[0], "observe 0x9,0,0,{0,0,255,39},0xabcde,1");
  // Unrotated triangle: the far edge of the growing axis is trimmed.
  g_nb.hd_calls.clear();
  gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 0x9);
  EXPECT_EQ(g_nb.hd_calls[0], "observe 0x9,0,0,{0,0,15,15},0xabcde,1");
  // Perspective-correct triangles are reported untrimmed.
  g_nb.hd_calls.clear();
  gr_set_perspective_triangle(1, 1, 1, 1);
  gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 0x9);
  gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 0x9);
  EXPECT_EQ(g_nb.hd_calls[0], "observe 0x9,0,0,{0,0,16,16},0xabcde,1");
  EXPECT_EQ(g_nb.hd_calls[2], "observe 0x9,0,0,{0,0,15,15},0xabcde,1");  // flag lived for one triangle
}

// A backend with its own note slot gets the notes instead of texture
// replacement being called directly.
std::vector<std::string> g_notes;
void note_slot(int kind, int x, int y, int w, int h, int sx, int sy) {
  g_notes.push_back(std::to_string(kind) + ":" + std::to_string(x) + "," + std::to_string(y) + "," +
                    std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(sx) + "," + std::to_string(sy));
}

TEST_F(GrNotes, NoteSlotReplacesDirectCalls) {
  static GpuRenderBackend with_notes = REC_BACKEND;
  with_notes.hd_texture_note = note_slot;
  gr_install_backend(&with_notes, GR_BACKEND_OPENGL);
  g_notes.clear();
  gr_copy_rect(1, 2, 3, 4, 5, 6);
  gr_fill_rect(7, 8, 16, 1, 0);
  gr_vram_upload_begin(9, 10, 2, 2);
  const uint16_t pixels[4] = {};
  gr_vram_upload_commit(9, 10, 2, 2, pixels);
  gr_draw_flat_rect(1, 1, 4, 4, 0);
  EXPECT_EQ(g_notes, (Log{"3:3,4,5,6,1,2", "4:0,0,0,0,0,0", "0:7,8,16,1,0,0", "2:9,10,2,2,0,0", "1:9,10,2,2,0,0",
                          "0:1,1,4,4,0,0"}));
  EXPECT_TRUE(g_nb.hd_calls.empty());
}

TEST_F(GrNotes, EmptyOptionalSlotsAreSafe) {
  gr_wide_configure(400, 40);
  gr_wide_clear(0, 0, 10, 0);
  gr_wide_feedback_rect(0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, -1);
  int w = -1, h = -1;
  EXPECT_EQ(gr_render_wide_display(nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(gr_wide_dump_full(nullptr, 0, &w, &h, 0), 0);
  EXPECT_EQ(gr_wide_supported(), 0);
}

}  // namespace
