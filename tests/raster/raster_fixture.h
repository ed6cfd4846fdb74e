// Fixture for the software rasteriser: a VRAM of the test's own bound with
// sw_renderer_init at scale 1, no wide surface, no one-shot data; helpers to
// read pixels, collect the pixels a draw changed and save an area as a PNG
// in the build folder for a person to look at.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "runtime/gpu/gpu_sw.h"

extern uint16_t g_test_vram[1024 * 512];

class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static uint16_t& px(int x, int y) { return g_test_vram[(y & 511) * 1024 + (x & 1023)]; }
  // Coordinates of every pixel that differs from value in the rectangle.
  static std::set<std::pair<int, int>> changed(int x0, int y0, int w, int h, uint16_t value = 0);
  // Saves VRAM (x, y, w, h) magnified zoom times as <name>.png.
  static void save_png(const std::string& name, int x, int y, int w, int h, int zoom = 1);
};

using PixelSet = std::set<std::pair<int, int>>;

static inline uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }
