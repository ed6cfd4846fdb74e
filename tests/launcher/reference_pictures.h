// Pictures of whole launcher frames against references kept in data/:
// text edges move a little between Mesa versions, so a picture matches its
// reference when at most 0.5 % of its pixels differ by more than 8 in some
// channel. KXL_UPDATE_REFERENCES=1 writes the references anew (compressed)
// instead of comparing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/kxl_skin_values.h"
#include "tests/launcher/window_fixture.h"

namespace ui_test {

// The bytes a colour leaves over an opaque pixel below it, as the UI's
// renderer blends it (source alpha over, each product rounded to 8 bits
// before the sum, as the GL's 8-bit blending does).
std::vector<uint8_t> over(const kxl::Color& colour, const std::vector<uint8_t>& under);
// The bytes of the colour drawn opaque.
std::vector<uint8_t> opaque(const kxl::Color& colour);

// The share of pixels (0..1) off by more than `tolerance`, or 1 when the
// sizes differ.
double share_off(const Image& a, const Image& b, int tolerance = 8);
// Compares the PNG at `path` with data/<name>; with KXL_UPDATE_REFERENCES
// set, stores it there instead.
void expect_like_reference(const std::string& path, const char* name);

}  // namespace ui_test
