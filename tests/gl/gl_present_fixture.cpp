/*
 * Feeds the presenting tests from one global script and captures what the renderer composes. SetUp
 * resets the script and installs a HUD callback; at composition that callback reads framebuffer 0
 * and stores it as top-down RGB together with its size and a running count. Tests then probe the
 * stored copy through At and Near, so a skipped present leaves both picture and count as they
 * were.
 */
#include "tests/gl/gl_present_fixture.h"

#include <cstdlib>

#include "render/link/host_render_services.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_neighbours.h"
#include "render/gl/gl_sources.h"

PresentScript g_script;

void script_image(int layer, int w, int h, uint32_t bgra) {
  g_script.image[layer].assign(size_t(w) * size_t(h), bgra);
  g_script.width[layer] = w;
  g_script.height[layer] = h;
}

static int scripted(int layer, const uint32_t** px, int* w, int* h) {
  // A layer is on while it holds pixels; otherwise it answers null and 0 x 0.
  const bool on = !g_script.image[layer].empty();
  *px = on ? g_script.image[layer].data() : nullptr;
  *w = on ? g_script.width[layer] : 0;
  *h = on ? g_script.height[layer] : 0;
  return on;
}

// The host's on-screen display and the rewind panel, as scripted.
static const bool s_rewind_source = [] {
  // Registered once at static initialisation. The callbacks read g_script when called, so
  // resetting the script needs no new registration.
  GlSources sources = {};
  sources.rewind_overlay_image = [](const uint32_t** p, int* w, int* h) { return scripted(2, p, w, h); };
  sources.rewind_slide = [] { return g_script.rewind_slide; };
  gl_sources_set(&sources);
  return true;
}();

static const HostOsdSource kScriptedOsd = {
    [] { return g_script.osd_needs_present; },
    [] { return ++g_script.osd_done; },
    [](const uint32_t** p, int* w, int* h) { return scripted(0, p, w, h); },
    [](const uint32_t** p, int* w, int* h) { return scripted(1, p, w, h); },
    [](const uint32_t** p, int* w, int* h) { return scripted(3, p, w, h); },
};

void GlPresentTest::SetUp() {
  g_script = PresentScript{};
  host_osd_set_source(&kScriptedOsd);
  s_interp_enabled = 0;
  GlParityTest::SetUp();
  // The hook holds this fixture's pointer, so TearDown must clear it before the fixture is
  // destroyed.
  psx_host_set_hud_draw_cb(OnHud, this);
}

void GlPresentTest::TearDown() {
  s_interp_enabled = 0;
  g_script = PresentScript{};
  host_osd_set_source(nullptr);
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  GlParityTest::TearDown();
}

void GlPresentTest::OnHud(int w, int h, void* self) {
  auto* t = static_cast<GlPresentTest*>(self);
  std::vector<uint8_t> rows(size_t(w) * size_t(h) * 3);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Rows are packed tight here: at alignment 4 a row of 5 RGB pixels would take 16 bytes, not 15,
  // and overrun the vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  t->picture_.resize(rows.size());
  const size_t stride = size_t(w) * 3;
  // GL returns the bottom row first; with h 480, picture row 0 comes from row 479.
  for (int y = 0; y < h; ++y)
    std::copy(rows.begin() + long(size_t(h - 1 - y) * stride), rows.begin() + long(size_t(h - y) * stride),
              t->picture_.begin() + long(size_t(y) * stride));
  t->win_w_ = w;
  t->win_h_ = h;
  ++t->composed_;
}

void GlPresentTest::Halves() {
  fill(0, 0, 160, 240, 0x0000FF);
  fill(160, 0, 160, 240, 0xFF0000);
}

Rgb GlPresentTest::At(int x, int y) const {
  // Before the first composition the window is 0 x 0, so any probe ends here.
  if (x < 0 || y < 0 || x >= win_w_ || y >= win_h_) return Rgb{-1, -1, -1};
  const uint8_t* p = &picture_[(size_t(y) * size_t(win_w_) + size_t(x)) * 3];
  return Rgb{p[0], p[1], p[2]};
}

::testing::AssertionResult Near(Rgb got, Rgb want, int tol) {
  if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << "), want ("
                                       << want.r << ", " << want.g << ", " << want.b << ")";
}
