// A live OpenGL renderer for tests: SDL's offscreen driver (EGL on
// llvmpipe, no display server) unless SDL_VIDEODRIVER says otherwise, a
// hidden window made the way start-up makes it, a debug context whose error
// messages fail the test (KHR_debug: the log of context creation is read,
// then a callback catches everything after), and counters standing in for
// the renderer parts not in the tree yet (seam resets, the present
// thread's slot).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/gl/gl_internal.h"

struct SDL_Window;

// Calls the renderer made into the parts it does not own.
struct GlPartCalls {
  GLuint present_slot_fbo = 0;  // what the present thread's producer slot answers
};
extern GlPartCalls g_gl_calls;

// Opens SDL video and a hidden window (64 x 64 unless told) with the core
// attributes. False with the reason in *why.
bool gl_test_open_window(SDL_Window** window, std::string* why, int width = 64, int height = 64);
void gl_test_close_window(SDL_Window* window);

class GlRendererTest : public ::testing::Test {
 protected:
  // Brings the renderer up at `scale`; fails the test when it cannot.
  void StartRenderer(int scale);
  // Takes over a renderer already started: reads the errors its creation
  // logged and catches every later one.
  void AdoptRenderer();
  void StopRenderer();
  void ClearGlErrors();
  void SetUp() override;
  void TearDown() override;
  // GL errors reported since the renderer came up (and in its creation log).
  std::vector<std::string> gl_errors() const;

  // Reads a rectangle of s_hr_fbo: RGBA8 colour or 8-bit stencil.
  std::vector<uint8_t> ReadColour(int x, int y, int w, int h);
  std::vector<uint8_t> ReadStencil(int x, int y, int w, int h);

  SDL_Window* window_ = nullptr;
  bool started_ = false;
  // The window SetUp opens; fixtures that present set their own size.
  int window_w_ = 64, window_h_ = 64;
};

// The same on a VRAM of the test's own (zeroed, bound as the CPU copy
// before the renderer starts; fill it before starting), no GPU core.
class GlVramTest : public GlRendererTest {
 protected:
  void SetUp() override;
  std::vector<uint16_t> vram_;
};
