// Presenting tests: a renderer on a window of the test's size (GL holding
// the authority unless told), the composed window read back at composition
// time (through the HUD hook, so before the swap), and scripted stand-ins
// for the host's on-screen display, the rewind strip and interpolation,
// which the test binary defines in place of the renderer's weak ones.
#pragma once
#include <cstdint>
#include <vector>

#include "tests/gl/gl_parity.h"

// What the scripted neighbours answer; reset for every test.
struct PresentScript {
  int osd_needs_present = 0;
  int osd_done = 0;
  std::vector<uint32_t> image[4];  // OSD, volume, rewind strip, menu overlay (BGRA)
  int width[4] = {}, height[4] = {};
  float rewind_slide = 0.0f;
};
extern PresentScript g_script;

// One solid BGRA image for a layer.
void script_image(int layer, int w, int h, uint32_t bgra);

struct Rgb {
  int r, g, b;
};

class GlPresentTest : public GlParityTest {
 protected:
  GlPresentTest() { window_w_ = 640, window_h_ = 480; }
  void SetUp() override;
  void TearDown() override;
  // GL at `scale`, GL holding the authority (dual 0).
  void Start(int scale) { StartGl(scale, 0); }
  // A 320 x 240 display at (0, 0): red left half, blue right half.
  void Halves();

  // The composed window of the last composition, top row first.
  Rgb At(int x, int y) const;
  int composed_ = 0;
  std::vector<uint8_t> picture_;  // RGB, top-down
  int win_w_ = 0, win_h_ = 0;

 private:
  static void OnHud(int w, int h, void* self);
};

// Channel within `tol` of the expected colour.
::testing::AssertionResult Near(Rgb got, Rgb want, int tol = 10);
