// VRAM coherence between the GPU core's 1x copy and the GL copy: the upload
// list and its merges, the wrap split of guest transfers, the coherence
// event ring, peeks, read-backs of the dirty rectangle, the authority
// modes (GL, dual raster, HD texture), the 24-bit display band, texture
// banks, and guest downloads against a software run.
#include <cstring>
#include <vector>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_sources.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/gl/gl_parity.h"

// The mod runtime's texture bank 5: a 256 x 256 15-bit image whose texel
// (u, v) is u ^ v << 5 | 1 (never 0). Every other bank has no pixels.
static std::vector<uint16_t> s_bank5;
static const uint16_t* bank_pixels(int id, uint32_t* w, uint32_t* h) {
  if (id != 5) {
    *w = *h = 0;
    return nullptr;
  }
  if (s_bank5.empty())
    for (int v = 0; v < 256; ++v)
      for (int u = 0; u < 256; ++u) s_bank5.push_back(uint16_t(((u ^ v) & 31) | (v & 31) << 5 | 1));
  *w = *h = 256;
  return s_bank5.data();
}
static const bool s_bank_source = [] {
  GlSources sources = {};
  sources.bank_pixels = bank_pixels;
  gl_sources_set(&sources);
  return true;
}();

namespace {

using namespace gp0w;

// A renderer on a VRAM of the test's own, no GPU core.
class GlCoherence : public GlVramTest {
 protected:
  void TearDown() override {
    gl_renderer_set_cpu_auth_dual(0);
    if (s_hd_native_authority) gl_renderer_set_hd_texture_mode(0);
    glb_set_draw_area(0, 0, 1023, 511);
    GlRendererTest::TearDown();
  }
  static GlCohEvent last_event() {
    GlCohEvent e{};
    EXPECT_EQ(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &e), 1);
    return e;
  }
};

void expect_rect(const int* e, int x0, int y0, int x1, int y1) {
  EXPECT_EQ(e[0], x0);
  EXPECT_EQ(e[1], y0);
  EXPECT_EQ(e[2], x1);
  EXPECT_EQ(e[3], y1);
}

TEST_F(GlCoherence, UploadListMergesCollapsesAndFlushes) {
  // Before GL exists a full list collapses into one bounding rectangle.
  s_up_nrects = 0;
  for (int i = 0; i < 17; ++i) up_add(10 * i, 3 * i, 10 * i, 3 * i);
  ASSERT_EQ(s_up_nrects, 1);
  expect_rect(s_up_rects[0], 0, 0, 160, 48);

  StartRenderer(1);
  ASSERT_EQ(s_up_nrects, 1) << "context creation queues the whole VRAM";
  expect_rect(s_up_rects[0], 0, 0, 1023, 511);
  flush_cpu_upload();
  ASSERT_EQ(s_up_nrects, 0);
  // With GL live the 17th flushes the first 16 and starts a new list.
  const uint64_t events = gl_renderer_coh_total();
  for (int i = 0; i < 17; ++i) up_add(10 * i, 3 * i, 10 * i, 3 * i);
  EXPECT_EQ(s_up_nrects, 1);
  expect_rect(s_up_rects[0], 160, 48, 160, 48);
  EXPECT_EQ(gl_renderer_coh_total() - events, 16u);
  flush_cpu_upload();

  up_add(0, 5, 9, 5);
  up_add(10, 5, 19, 5);  // touching on the same row: widened
  ASSERT_EQ(s_up_nrects, 1);
  expect_rect(s_up_rects[0], 0, 5, 19, 5);
  up_add(10, 6, 19, 6);  // another row, other columns: a new entry
  ASSERT_EQ(s_up_nrects, 2);
  up_add(10, 7, 19, 9);  // same columns, touching rows: heightened
  ASSERT_EQ(s_up_nrects, 2);
  expect_rect(s_up_rects[1], 10, 6, 19, 9);
  up_add(2, 5, 3, 5);  // inside: nothing
  up_add(0, 0, 30, 30);  // contains the first: replaces it
  ASSERT_EQ(s_up_nrects, 2);
  expect_rect(s_up_rects[0], 0, 0, 30, 30);
  up_add(1020, 510, 2000, 900);  // clamped to VRAM
  expect_rect(s_up_rects[2], 1020, 510, 1023, 511);
}

TEST_F(GlCoherence, GuestTransfersSplitAtTheVramEdges) {
  StartRenderer(1);
  flush_cpu_upload();
  up_add_transfer(1000, 500, 100, 20);
  ASSERT_EQ(s_up_nrects, 4);
  expect_rect(s_up_rects[0], 1000, 500, 1023, 511);
  expect_rect(s_up_rects[1], 0, 500, 75, 511);
  expect_rect(s_up_rects[2], 1000, 0, 1023, 7);
  expect_rect(s_up_rects[3], 0, 0, 75, 7);
  flush_cpu_upload();
  up_add_transfer(5, 5, 0, 3);  // empty
  up_add_transfer(2048 + 5, 1024 + 6, 3000, 2);  // masked, clamped to 1024: the two pieces touch
  ASSERT_EQ(s_up_nrects, 1);
  expect_rect(s_up_rects[0], 0, 6, 1023, 7);
}

TEST_F(GlCoherence, EventRingKeepsTheLast65536) {
  StartRenderer(1);
  const uint64_t base = gl_renderer_coh_total();
  for (int i = 0; i < 70000; ++i) coh_record(GL_COH_PEEK, i & 1023, 1, 1099, -3);
  const uint64_t total = gl_renderer_coh_total();
  ASSERT_EQ(total - base, 70000u);
  uint8_t raw[16];
  EXPECT_EQ(gl_renderer_coh_get(total - 65536, raw), 1);
  EXPECT_EQ(gl_renderer_coh_get(total - 65537, raw), 0) << "overwritten";
  EXPECT_EQ(gl_renderer_coh_get(total, raw), 0) << "not written yet";
  ASSERT_EQ(gl_renderer_coh_get(total - 1, raw), 1);
  GlCohEvent e;
  std::memcpy(&e, raw, 16);
  EXPECT_EQ(e.kind, GL_COH_PEEK);
  EXPECT_EQ(e.x0, (69999 & 1023));
  EXPECT_EQ(e.x1, 1099) << "as given, not clamped";
  EXPECT_EQ(e.y1, -3);
  EXPECT_EQ(raw[5] | raw[14] | raw[15], 0);
}

TEST_F(GlCoherence, PeekBoundsAndFillEvent) {
  std::vector<uint16_t> buf(1024 * 512);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, buf.data()), 0) << "no context";
  StartRenderer(1);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, buf.data()), 1);
  EXPECT_EQ(gl_renderer_fbo_peek(1, 0, 1024, 1, buf.data()), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 511, 1, 2, buf.data()), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 2, 1, buf.data()), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, buf.data()), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, nullptr), 0);
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, buf.data()), 1);
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 1025, 1, buf.data()), 0);

  glb_fill_rect(1000, 0, 100, 10, 0x7FFF);
  GlCohEvent e = last_event();
  EXPECT_EQ(e.kind, GL_COH_FILL);
  EXPECT_EQ(e.x0, 1000);
  EXPECT_EQ(e.x1, 1099);
  EXPECT_EQ(e.y1, 9);
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 10, buf.data()), 1);
  EXPECT_EQ(buf[9 * 1024 + 75], 0x7FFF) << "the wrapped part";
  EXPECT_EQ(buf[9 * 1024 + 76], 0);
  EXPECT_EQ(buf[1023], 0x7FFF);
  EXPECT_EQ(s_present_dirty[0] & 0x1F, 0x1Fu) << "the wrapped part is displayed there too";
}

TEST_F(GlCoherence, AGuestReadTakesTheWholeDirtyRectangleBack) {
  StartRenderer(1);
  glb_draw_flat_rect(0, 0, 640, 480, 0x1234);
  EXPECT_EQ(s_gpu_dirty, 1);
  ASSERT_EQ(s_cpu_dirty.valid, 1);
  EXPECT_EQ(s_cpu_dirty.x1, 639);
  EXPECT_EQ(s_cpu_dirty.y1, 479);
  EXPECT_EQ(vram_[5 * 1024 + 5], 0) << "the CPU copy waits";
  EXPECT_EQ(glb_vram_read(5, 5), 0x1234);
  EXPECT_EQ(vram_[479 * 1024 + 639], 0x1234) << "read back whole";
  EXPECT_EQ(vram_[480 * 1024 + 639], 0);
  EXPECT_EQ(s_gpu_dirty, 0);
  GlCohEvent e = last_event();
  EXPECT_EQ(e.kind, GL_COH_READBACK);
  EXPECT_EQ(e.x1, 639);
  EXPECT_EQ(e.y1, 479);
  // A guest rectangle download reads back first as well.
  glb_draw_flat_rect(700, 10, 4, 4, 0x0042);
  uint16_t out[16];
  glb_vram_transfer_out(700, 10, 4, 4, out);
  for (uint16_t p : out) EXPECT_EQ(p, 0x0042);
}

TEST_F(GlCoherence, DualRasterNeverReadsBack) {
  StartRenderer(1);
  glb_draw_flat_rect(0, 0, 16, 16, 0x1234);
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(s_gpu_dirty, 0) << "the debt is dropped";
  EXPECT_EQ(s_cpu_dirty.valid, 0);
  glb_draw_flat_rect(20, 0, 16, 16, 0x4321);  // drawn by both rasterisers now
  EXPECT_EQ(s_gpu_dirty, 0);
  EXPECT_EQ(glb_vram_read(25, 5), 0x4321);
  EXPECT_EQ(glb_vram_read(5, 5), 0) << "what GL alone drew never comes down";
}

TEST_F(GlCoherence, HdAuthorityTurnsOnOnceAndRestagesWhenOff) {
  StartRenderer(1);
  glb_draw_flat_rect(0, 0, 8, 8, 0x0101);
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(s_hd_native_authority, 1);
  EXPECT_EQ(vram_[0], 0x0101) << "read back before the CPU copy becomes the truth";
  const uint64_t events = gl_renderer_coh_total();
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(gl_renderer_coh_total(), events) << "the second request does nothing";
  vram_[5] = 0x7C00;  // a change the CPU copy alone knows
  gl_renderer_set_hd_texture_mode(0);
  EXPECT_EQ(s_hd_native_authority, 0);
  GlCohEvent e{};
  bool restaged = false;
  for (uint64_t i = events; i < gl_renderer_coh_total(); ++i)
    if (gl_renderer_coh_get(i, &e) && e.kind == GL_COH_UPLOAD && e.x1 == 1023 && e.y1 == 511) restaged = true;
  EXPECT_TRUE(restaged);
  std::vector<uint16_t> buf(8);
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 8, 1, buf.data()), 1);
  EXPECT_EQ(buf[5], 0x7C00);
}

TEST_F(GlCoherence, TextureBanks) {
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1) << "deselecting needs no renderer";
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
  StartRenderer(1);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(6), 0) << "no pixels";
  ASSERT_EQ(gl_renderer_select_texture_bank(5), 1);
  EXPECT_NE(s_selected_bank_tex, 0u);
  // A 15-bit page at (0, 0) read from the bank, not from VRAM.
  glb_set_color_modulation(128, 128, 128, 1);
  glb_draw_textured_rect(100, 100, 16, 16, 3, 4, 0, 0, uint16_t(2 << 7));
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
  EXPECT_EQ(s_selected_bank_tex, 0u);
  std::vector<uint16_t> buf(16 * 16);
  ASSERT_EQ(gl_renderer_fbo_peek(100, 100, 16, 16, buf.data()), 1);
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[j * 16 + i], s_bank5[(4 + j) * 256 + 3 + i]) << i << "," << j;
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(gl_renderer_select_texture_bank(5), 0) << "refused under HD authority";
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
  gl_renderer_set_hd_texture_mode(0);
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0) << "dual raster without a mod session";
}

// With the GPU core in front.
class GlCoherenceGpu : public GlParityTest {};

TEST_F(GlCoherenceGpu, UnderGlAuthoritySyncMakesTheCpuCopyTheGlCopy) {
  StartGl(2, 0);
  upload_noise(0, 0, 256, 256, 3, 4);
  gp0({draw_mode(0, 0, 1, 2)});
  for (int i = 0; i < 40; ++i) {
    gp0({0x30000000u | uint32_t(i * 0x050301), xy(300 + i * 7, 10), 0x00FF00u, xy(320 + i * 5, 200), 0xFF0000u,
         xy(260 + i * 9, 120)});
    gp0({0x26808080u, xy(10 + i * 3, 300), uv(i, 0), xy(200, 310 + i), page_word(0, 0, 1, 2) << 16 | uv(100, 30),
         xy(60, 420), uv(10, 100)});
  }
  copy(0, 300, 512, 300, 256, 200);
  EXPECT_EQ(s_gpu_dirty, 1);
  gl_renderer_sync_cpu();
  EXPECT_EQ(s_gpu_dirty, 0);
  EXPECT_TRUE(SameAsCpu("sync_gl_authority"));
}

TEST_F(GlCoherenceGpu, DownloadsUnderGlAuthorityMatchASoftwareRun) {
  auto stream = [&] {
    gpu_init();
    draw_area(0, 0, 1023, 511);
    upload_noise(0, 0, 320, 240, 5, 3);
    gp0({draw_mode(0, 0, 2, 2), mask(1, 0)});
    gp0({0x62304050u, xy(20, 20), xy(100, 80)});
    gp0({0x64808080u, xy(150, 30), uv(0, 0), xy(64, 64)});
    copy(0, 0, 400, 100, 160, 120);
    fill(512, 256, 64, 32, 0x102030);
  };
  gr_set_backend(GR_BACKEND_SOFTWARE);
  stream();
  std::vector<uint16_t> expected(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  StartGl(1, 0);
  stream();
  // The guest reads the picture back through GP0 C0 and GPUREAD.
  gp0({0xC0000000u, xy(380, 90), xy(200, 240)});
  for (int j = 0; j < 240; ++j)
    for (int i = 0; i < 200; i += 2) {
      const uint32_t w = gpu_read_gpuread();
      ASSERT_EQ(w & 0xFFFF, expected[size_t(90 + j) * 1024 + 380 + i]) << i << "," << j;
      ASSERT_EQ(w >> 16, expected[size_t(90 + j) * 1024 + 381 + i]) << i + 1 << "," << j;
    }
  gp0({0xC0000000u, xy(500, 250), xy(80, 40)});
  for (int j = 0; j < 40; ++j)
    for (int i = 0; i < 80; i += 2) {
      const uint32_t w = gpu_read_gpuread();
      ASSERT_EQ(w & 0xFFFF, expected[size_t(250 + j) * 1024 + 500 + i]);
    }
}

// Under HD-texture authority the CPU copy is drawn late: whatever reads it
// mid-frame (GPUREAD, the array that savestates and the netplay digest take
// through gpu_get_vram, a copy's source, a texture drawn from the frame)
// sees exactly what drawing at once gave, and a frame's clear drops the
// previous frame's queued drawing.
TEST_F(GlCoherenceGpu, LateCpuCopySeesWhatEagerDrawingGave) {
  struct Seen {
    std::vector<uint32_t> gpuread;
    std::vector<std::vector<uint16_t>> arrays;
  };
  auto frame = [](int f, bool mid_read, Seen* seen) {
    fill(0, 0, 320, 240, 0x101010u * uint32_t(f + 1));
    gp0({draw_mode(0, 0, 1, 2), mask(0, 0)});
    for (int i = 0; i < 6; ++i)  // blended Gouraud over the clear
      gp0({0x32000000u | uint32_t(0x203040 + i * 0x010203), xy(10 + i * 30, 5 + f), 0x00FF00u, xy(200, 40 + i * 20),
           0xFF0000u, xy(30 + i * 9, 200)});
    gp0({mask(1, 0), 0x60304050u, xy(40, 40), xy(50, 30)});   // opaque, sets the mask bit
    gp0({mask(0, 1), 0x62800000u, xy(30, 30), xy(100, 100)});  // blended, the mask test keeps those
    // Drawn into a page at (640, 0) and then sampled from it.
    gp0({mask(0, 0), 0x60000000u | uint32_t(0x0000FF + f), xy(640, 0), xy(64, 64)});
    gp0({draw_mode(10, 0, 0, 2), 0x64808080u, xy(200, 150), uv(0, 0), xy(64, 64)});
    copy(0, 0, 400, 0, 120, 90);  // reads the frame mid-way
    if (mid_read) {
      gp0({0xC0000000u, xy(0, 0), xy(64, 32)});
      for (int k = 0; k < 64 * 32 / 2; ++k) seen->gpuread.push_back(gpu_read_gpuread());
      const uint16_t* v = gpu_get_vram();
      seen->arrays.emplace_back(v, v + 1024 * 512);
    }
    gp0({0x2C808080u, xy(250, 10), uv(0, 0), xy(310, 20), page_word(10, 0, 0, 2) << 16 | uv(63, 0), xy(260, 70),
         uv(0, 63), xy(320, 80), uv(63, 63)});  // a textured quad after the read
  };
  auto run = [&](bool eager) {
    gl_twin_set_eager(eager ? 1 : 0);
    StartGl(1, 0);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_hd_native_authority, 1);
    upload_noise(640, 256, 64, 64, 7, 4);
    Seen seen;
    for (int f = 0; f < 4; ++f) frame(f, f == 1 || f == 3, &seen);
    const uint16_t* v = gpu_get_vram();
    seen.arrays.emplace_back(v, v + 1024 * 512);
    gl_renderer_set_hd_texture_mode(0);
    gl_twin_set_eager(0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    StopRenderer();
    return seen;
  };
  GlTwinStats before{}, after{};
  const Seen eager = run(true);
  gl_twin_get_stats(&before);
  const Seen late = run(false);
  gl_twin_get_stats(&after);
  EXPECT_GT(after.queued, before.queued);
  EXPECT_GT(after.dropped, before.dropped) << "each clear drops what the frame before it drew there";
  ASSERT_EQ(late.gpuread.size(), eager.gpuread.size());
  for (size_t i = 0; i < eager.gpuread.size(); ++i) ASSERT_EQ(late.gpuread[i], eager.gpuread[i]) << "GPUREAD word " << i;
  ASSERT_EQ(late.arrays.size(), 3u);
  for (size_t a = 0; a < eager.arrays.size(); ++a)
    for (size_t i = 0; i < eager.arrays[a].size(); ++i)
      ASSERT_EQ(late.arrays[a][i], eager.arrays[a][i]) << "array " << a << " at " << i % 1024 << "," << i / 1024;
}

// A 24-bit display of 320 x 240 at (0, 0): the band is 480 x 240 VRAM pixels.
TEST_F(GlCoherenceGpu, TwentyFourBitFramesStayOutOfTheGlCopy) {
  StartGl(1, 0);
  gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
  glb_vram_read(0, 0);         // the first operation in 24-bit mode
  ASSERT_EQ(s_depth24_skip_up, 1);
  flush_cpu_upload();
  upload_noise(0, 0, 480, 240, 9);
  EXPECT_EQ(s_up_nrects, 0) << "a movie frame is kept out";
  ASSERT_EQ(s_d24_skip_fb.valid, 1);
  EXPECT_EQ(s_d24_skip_fb.x1, 479);
  EXPECT_EQ(s_d24_skip_fb.y1, 239);
  upload_noise(600, 300, 16, 16, 10);
  EXPECT_EQ(s_up_nrects, 1) << "a small upload is queued as usual";
  s_d24_skip_fb.valid = 0;
  std::vector<uint16_t> whole(1024 * 512, 0x0421);
  glb_vram_transfer_in(0, 0, 1024, 512, whole.data());
  EXPECT_EQ(s_d24_skip_fb.valid, 1) << "a whole-VRAM transfer is queued and marks the band again";
  EXPECT_EQ(s_up_rects[s_up_nrects - 1][2], 1023);
  flush_cpu_upload();
  upload_noise(0, 0, 480, 240, 11);  // the next movie frame
  EXPECT_EQ(s_up_nrects, 0);

  // Leaving: the band becomes black in the GL copy and in the CPU copy at
  // the next read-back.
  gpu_write_gp1(0x08000001u);
  glb_vram_write(1000, 500, 0x7FFF);
  EXPECT_EQ(s_depth24_skip_up, 0);
  EXPECT_EQ(s_d24_skip_fb.valid, 0);
  EXPECT_NE(gpu_get_vram()[100 * 1024 + 100], 0) << "until the read-back";
  gl_renderer_sync_cpu();
  EXPECT_EQ(gpu_get_vram()[100 * 1024 + 100], 0);
  EXPECT_EQ(gpu_get_vram()[239 * 1024 + 479], 0);
  EXPECT_EQ(gpu_get_vram()[240 * 1024 + 479], 0x0421);
  EXPECT_EQ(gpu_get_vram()[500 * 1024 + 1000], 0x7FFF);
}

}  // namespace
