// The internal scale a context comes up with: the clamp by the GPU's
// texture limit and the memory budget, the high-resolution window choice,
// and the budget variable's reading. Pure functions, no GL.
#include <gtest/gtest.h>

#include <string>

#include "render/gl/gl_internal.h"

namespace {

// Two tables drive the checks: one feeds request, limits and window setting to gl_scale_decide and
// compares the decision and its log line, the other feeds text to gl_parse_vram_budget. Neither
// needs a context or a fixture.
constexpr uint64_t kMiB = 1ull << 20;

struct ScaleCase {
  const char* what;
  int req, max_dim;
  // In bytes; 0 here, like a max_dim of 0, sets no limit, so a request of 32 passes whole and 40
  // stops only at the ceiling.
  uint64_t budget;
  const char* hires;
  // When the window is chosen (hiw 1), hr drops to 1 while out keeps the displayed scale. Reasons
  // combine as bits: 1 texture, 2 memory, so 3 is both; 4 is the ceiling.
  int out, hr, reason, hiw;
  const char* message;  // a part of the logged line; "" when none is due
};

// With 16x asked and an 8192 texture, "0" rules the window out and gives 8x, while nullptr lets it
// reach 16x.
const ScaleCase kScaleCases[] = {
    {"texture limit", 16, 8192, 2048 * kMiB, "0", 8, 8, 1, 0,
     "kelvane: GL internal scale 16x clamped to 8x (texture limit ; GPU max texture 8192, budget 2048 MiB)\n"},
    {"memory budget", 16, 16384, 512 * kMiB, "0", 11, 11, 2, 0,
     "kelvane: GL internal scale 16x clamped to 11x (memory budget ; GPU max texture 16384, budget 512 MiB)\n"},
    {"both limits", 16, 4096, 64 * kMiB, "0", 4, 4, 3, 0, "(texture limit memory budget ; GPU max texture 4096"},
    {"ceiling", 40, 0, 0, "0", 32, 32, 4, 0, "clamped to 32x (ceiling ; GPU max texture 0, budget 0 MiB)\n"},
    {"window reaches further", 16, 8192, 2048 * kMiB, nullptr, 16, 1, 0, 1,
     "kelvane: GL internal scale 16x: the full-VRAM surface stops at 8x here (GPU max texture 8192, budget 2048 "
     "MiB); keeping VRAM at 1x and the displayed area at 16x (high-resolution window)\n"},
    {"window forced although the surface fits", 4, 16384, 2048 * kMiB, "1", 4, 1, 0, 1,
     "the full-VRAM surface stops at 4x here"},
    {"window limited too", 32, 8192, 2048 * kMiB, "", 16, 1, 1, 1, "keeping VRAM at 1x and the displayed area at 16x"},
    {"window not better", 8, 8192, 2048 * kMiB, nullptr, 8, 8, 0, 0, ""},
    {"window forced but no room", 2, 640, 0, "1", 1, 1, 1, 0, "clamped to 1x (texture limit "},
    {"no limits", 32, 0, 0, nullptr, 32, 32, 0, 0, ""},
    {"one", 1, 8192, 2048 * kMiB, "1", 1, 1, 0, 0, ""},
};

TEST(GlScale, DecisionTable) {
  for (const ScaleCase& c : kScaleCases) {
    SCOPED_TRACE(c.what);
    // Left unset on purpose: rows expecting "" also prove that the call terminates the buffer when
    // it has nothing to log.
    char message[512];
    GlScaleDecision d = gl_scale_decide(c.req, c.max_dim, c.budget, c.hires, message, sizeof message);
    EXPECT_EQ(d.out_scale, c.out);
    EXPECT_EQ(d.hr_scale, c.hr);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.hiw, c.hiw);
    // An empty string is found in any text, so silence needs its own exact comparison.
    if (c.message[0])
      EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
    else
      EXPECT_STREQ(message, "");
  }
}

TEST(GlScale, BudgetVariable) {
  const struct {
    const char* value;
    // The text counts MiB, the result bytes. "0" is a real value, whereas malformed text yields
    // the same 2048 MiB as an unset variable.
    uint64_t bytes;
  } cases[] = {
      {nullptr, 2048 * kMiB},         {"", 2048 * kMiB},         {"0", 0},
      {"512", 512 * kMiB},            {"0512", 512 * kMiB},      {"12a", 2048 * kMiB},
      {"abc", 2048 * kMiB},           {" 512", 2048 * kMiB},     {"-1", 2048 * kMiB},
      {"16777216", 16777216ull * kMiB}, {"16777217", 16777217ull * kMiB},
      // Reading stops once the value passes 16,777,216: digits left over make
      // the variable count as absent.
      {"167772160", 167772160ull * kMiB}, {"1677721600", 2048 * kMiB},
      {"99999999999999999999999", 2048 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(gl_parse_vram_budget(c.value), c.bytes);
  }
}

}  // namespace
