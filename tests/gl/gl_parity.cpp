#include "tests/gl/gl_parity.h"

#include <cstdio>

#include "render/gl/gl_backend_slots.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_scanout.h"

void GlParityTest::StartGl(int scale, int dual) {
  gl_renderer_set_cpu_auth_dual(dual);
  gl_renderer_set_dithering(0);
  gl_renderer_set_accurate_blending(1);
  StartRenderer(scale);
  if (HasFatalFailure()) return;
  testing::internal::CaptureStdout();
  gr_set_backend(GR_BACKEND_OPENGL);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(gr_backend(), GR_BACKEND_OPENGL);
  gpu_init();
  draw_area(0, 0, 1023, 511);
}

void GlParityTest::TearDown() {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  gl_renderer_set_cpu_auth_dual(0);
  gl_renderer_set_dithering(1);
  GlRendererTest::TearDown();
}

void GlParityTest::gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

// A stream in one block, as a DMA transfer hands it over.
void GlParityTest::gp0(const std::vector<uint32_t>& words) { gpu_write_gp0_block(words.data(), words.size(), 0xFFFFFFFFu); }

void GlParityTest::fill(int x, int y, int w, int h, uint32_t rgb) {
  gp0({0x02000000u | (rgb & 0xFFFFFF), gp0w::xy(x, y), gp0w::xy(w, h)});
}

void GlParityTest::copy(int sx, int sy, int dx, int dy, int w, int h) {
  gp0({0x80000000u, gp0w::xy(sx, sy), gp0w::xy(dx, dy), gp0w::xy(w, h)});
}

void GlParityTest::upload(int x, int y, int w, int h, const std::vector<uint16_t>& px) {
  gp0({0xA0000000u, gp0w::xy(x, y), gp0w::xy(w, h)});
  const size_t n = size_t(w) * size_t(h);
  for (size_t i = 0; i < n; i += 2) gpu_write_gp0(uint32_t(px[i]) | (i + 1 < n ? uint32_t(px[i + 1]) << 16 : 0));
}

void GlParityTest::draw_area(int x0, int y0, int x1, int y1) {
  gp0({gp0w::area_tl(x0, y0), gp0w::area_br(x1, y1), gp0w::offset(0, 0)});
}

void GlParityTest::upload_noise(int x, int y, int w, int h, uint32_t seed, int mask_one_in) {
  TestRng r(seed);
  std::vector<uint16_t> px(size_t(w) * size_t(h));
  for (uint16_t& p : px) {
    p = uint16_t(r.next() & 0x7FFF);
    if (mask_one_in && r.below(mask_one_in) == 0) p |= 0x8000;
    if (p == 0) p = 1;
  }
  upload(x, y, w, h, px);
}

std::vector<uint16_t> GlParityTest::PeekGl() {
  std::vector<uint16_t> out(1024 * 512);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, out.data()), 1);
  return out;
}

const uint16_t* GlParityTest::Cpu() { return gpu_get_vram(); }

static uint32_t argb15(uint16_t p) {
  uint32_t r = p & 31u, g = (p >> 5) & 31u, b = (p >> 10) & 31u;
  return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

void GlParityTest::SavePictures(const std::string& name, const uint16_t* cpu, const uint16_t* gl, int x, int y,
                                int w, int h) {
  std::vector<uint32_t> a(size_t(w) * h), b(a.size()), d(a.size());
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const size_t s = size_t(y + j) * 1024 + size_t(x + i), o = size_t(j) * w + i;
      a[o] = argb15(cpu[s]);
      b[o] = argb15(gl[s]);
      d[o] = cpu[s] == gl[s] ? 0xFF000000u : 0xFFFFFFFFu;
    }
  char err[256];
  const std::string base = std::string(GL_PNG_DIR) + "/" + name;
  gpu_png_write_argb((base + "_cpu.png").c_str(), a.data(), w, h, w * 4, err, sizeof err);
  gpu_png_write_argb((base + "_gl.png").c_str(), b.data(), w, h, w * 4, err, sizeof err);
  gpu_png_write_argb((base + "_diff.png").c_str(), d.data(), w, h, w * 4, err, sizeof err);
}

::testing::AssertionResult GlParityTest::SameAsCpu(const std::string& name, int x, int y, int w, int h) {
  const std::vector<uint16_t> gl = PeekGl();
  const uint16_t* cpu = Cpu();
  int bad = 0, fx = -1, fy = -1;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i)
      if (cpu[j * 1024 + i] != gl[j * 1024 + i]) {
        if (!bad) fx = i, fy = j;
        ++bad;
      }
  if (!bad) return ::testing::AssertionSuccess();
  SavePictures(name, cpu, gl.data(), x, y, w, h);
  char msg[256];
  std::snprintf(msg, sizeof msg, "%d pixels differ; first at (%d, %d): cpu 0x%04X gl 0x%04X (pictures %s_*.png)", bad,
                fx, fy, cpu[fy * 1024 + fx], gl[fy * 1024 + fx], name.c_str());
  return ::testing::AssertionFailure() << msg;
}
