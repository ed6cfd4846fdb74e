/*
 * Computes expected pixel bytes in integer arithmetic and checks launcher screenshots through
 * share_off, which reduces two decoded pictures to one fraction that the gtest check limits.
 */
#include "tests/launcher/reference_pictures.h"

#include <cstdlib>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace ui_test {
namespace {

// x * y / 255, rounded.
int mul8(int x, int y) {
  // Avoids a division: 100 * 128 gives t = 12928, then (12928 + 50) >> 8 = 50, for 50.2 exactly.
  const int t = x * y + 128;
  return (t + (t >> 8)) >> 8;
}

}  // namespace

std::vector<uint8_t> over(const kxl::Color& c, const std::vector<uint8_t>& under) {
  const ImU32 u = ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a));
  const int a = int(u >> 24);
  // Alpha stays 255, since the pixel below is opaque.
  std::vector<uint8_t> out(4, 255);
  for (int i = 0; i < 3; ++i)
    out[size_t(i)] = uint8_t(mul8(int((u >> (8 * i)) & 0xFF), a) + mul8(under[size_t(i)], 255 - a));
  return out;
}

std::vector<uint8_t> opaque(const kxl::Color& c) { return over(kxl::Color{c.r, c.g, c.b, 1}, {0, 0, 0, 255}); }

double share_off(const Image& a, const Image& b, int tolerance) {
  // Empty pictures count as wholly different, which also keeps the division below from being by
  // zero.
  if (a.w != b.w || a.h != b.h || a.px.empty()) return 1;
  size_t off = 0;
  for (size_t i = 0; i < a.px.size(); i += 4)
    for (int c = 0; c < 4; ++c)
      if (std::abs(int(a.px[i + c]) - int(b.px[i + c])) > tolerance) {
        ++off;
        // A pixel counts once, however many channels differ.
        break;
      }
  return double(off) / double(a.px.size() / 4);
}

void expect_like_reference(const std::string& path, const char* name) {
  const std::string ref = std::string(KELVANE_LAUNCHER_REFERENCES) + "/" + name;
  const Image img = read_png(path);
  // Any value switches to writing, even an empty one or 0.
  if (std::getenv("KXL_UPDATE_REFERENCES")) {
    ASSERT_TRUE(stbi_write_png(ref.c_str(), img.w, img.h, 4, img.px.data(), img.w * 4)) << ref;
    return;
  }
  ASSERT_TRUE(fs::exists(ref)) << ref << " is missing (KXL_UPDATE_REFERENCES=1 writes it)";
  EXPECT_LE(share_off(img, read_png(ref)), 0.005) << path << " against " << ref;
}

}  // namespace ui_test
