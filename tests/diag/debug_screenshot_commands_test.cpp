// The screenshot commands on a display of the test's own: the display area
// handed to the PNG encoder through the colour table (cut to 640 x 512),
// the fixed buffer window whose rows wrap at 512, the high-resolution
// fall-through to the native scan-out, the wide surface's alpha as grey,
// and the refusals that must leave no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat_paths.h"
#include "runtime/gpu/gpu.h"
#include "tests/diag/command_machine.h"

namespace fs = std::filesystem;

// The picture commands' test supplies the VRAM and a recording encoder.
extern std::vector<uint8_t> g_test_encoded_rgb;
extern uint32_t g_test_encoded_w, g_test_encoded_h;
uint16_t* gpu_get_vram();

namespace {

GpuDisplayInfo s_display{};
int s_native_calls = 0;
// A width of 0 means there is no wide surface, which the refusal test relies on, so a test that
// sets a size puts both back to 0.
int s_wide_w = 0, s_wide_h = 0;

fs::path out_dir() { return fs::path(plat_diag_dir()) / "diag_out"; }

// Starts from a zeroed struct, so a flag that a test set by hand, such as is_24bit, does not carry
// over into the next display.
void show(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t disabled = 0) {
  s_display = GpuDisplayInfo{};
  s_display.x = x, s_display.y = y, s_display.width = w, s_display.visible = h, s_display.disabled = disabled;
}

// The diagnostics' colour expansion of the 15-bit word at (x, y).
std::vector<uint8_t> rgb_of(uint16_t p) {
  // Red sits in the low five bits. The shift leaves the low three bits of each byte at zero, so
  // full white 0x7FFF becomes 248, 248, 248 and not 255; bit 15 is ignored.
  return {uint8_t((p & 31) << 3), uint8_t(((p >> 5) & 31) << 3), uint8_t(((p >> 10) & 31) << 3)};
}

}  // namespace

void gpu_get_display_info(GpuDisplayInfo* out) { *out = s_display; }
// Paints one flat colour whose three bytes differ, so a caller that swaps red and blue shows up,
// and counts its calls to prove which path was taken.
int gr_render_display(uint32_t* out, int, int, int, int w, int h) {
  ++s_native_calls;
  for (int i = 0; i < w * h; ++i) out[i] = 0x00102030u;
  return w * h;
}
// Returns 0 and leaves the size untouched when there is no surface or it exceeds the capacity.
// Every pixel is white with its own index as alpha, so alpha read as grey cannot be mistaken for
// the colour.
int gr_wide_dump_full(uint32_t* out, int capacity, int* w, int* h, int) {
  if (!s_wide_w || s_wide_w * s_wide_h > capacity) return 0;
  for (int i = 0; i < s_wide_w * s_wide_h; ++i) out[i] = uint32_t(i & 0xFF) << 24 | 0x00FFFFFFu;
  *w = s_wide_w, *h = s_wide_h;
  return s_wide_w * s_wide_h;
}

TEST(ScreenshotCommands, ScreenshotFileWritesTheDisplayAreaCutTo640) {
  machine_reset();
  // A picture left by an earlier run would satisfy the existence check below.
  fs::remove_all(out_dir());
  uint16_t* vram = gpu_get_vram();
  // One column to the right adds 37, which moves red by 5, and one row down adds 5 to blue modulo
  // 32, so a picture read from a neighbouring column or row does not match.
  for (int i = 0; i < 512 * 1024; ++i) vram[i] = uint16_t(i * 37) & 0x7FFF;
  show(16, 8, 704, 240);
  JVal v = run_json(R"({"cmd":"screenshot","id":1})");  // native-wide off: the plain shot, its default name
  ASSERT_TRUE(v["ok"].b) << v["error"].str;
  EXPECT_EQ(v["width"].num, 640);
  EXPECT_EQ(v["height"].num, 240);
  EXPECT_TRUE(fs::exists(out_dir() / "psx_screenshot.png"));
  ASSERT_EQ(g_test_encoded_w, 640u);
  ASSERT_EQ(g_test_encoded_rgb.size(), 640u * 240 * 3);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{639, 0}, std::pair{5, 239}}) {
    // The area starts at column 16, row 8: picture pixel (639, 0) must come from VRAM column 655,
    // row 8, and (5, 239) from column 21, row 247.
    const std::vector<uint8_t> want = rgb_of(vram[(8 + y) * 1024 + 16 + x]);
    const uint8_t* got = &g_test_encoded_rgb[(size_t(y) * 640 + x) * 3];
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), want) << x << "," << y;
  }
}

TEST(ScreenshotCommands, RefusalsLeaveNoFile) {
  machine_reset();
  fs::remove_all(out_dir());
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"cmd":"screenshot_file","id":1,"path":"off.png"})", "display disabled"},
      {R"({"cmd":"screenshot_hires","id":1,"path":"off.png"})", "display disabled"},
      {R"({"cmd":"screenshot_wide_hires","id":1,"path":"off.png"})", "display disabled"},
      {R"({"cmd":"wide_full","id":1,"path":"off.png"})", "no wide surface (SW backend? native-wide engaged?)"},
      {R"({"cmd":"wide_shot","id":1,"path":"off.png"})", "active backend has no wide compositor"},
      {R"({"cmd":"host_osd_shot","id":1})", "need path"},
      {R"({"cmd":"host_osd_shot","id":1,"path":"off.png"})", "no host OSD text image"},
  };
  // Only the first three requests are refused for the disabled display; wide_full still reports
  // its missing surface, because s_wide_w is 0.
  show(0, 0, 320, 240, 1);
  for (const Case& c : cases) {
    JVal v = run_json(c.request);
    EXPECT_FALSE(v["ok"].b) << c.request;
    EXPECT_EQ(v["error"].str, c.error) << c.request;
  }
  // One path climbs out of the output directory and the other is absolute; just the refusal is
  // checked, not its wording.
  for (const char* bad : {"../x.png", "/tmp/x.png"})
    EXPECT_FALSE(run_json(std::string(R"({"cmd":"dump_buffer","id":1,"path":")") + bad + "\"}")["ok"].b) << bad;
  EXPECT_FALSE(fs::exists(out_dir() / "off.png"));
}

TEST(ScreenshotCommands, DumpBufferWrapsRowsAt512) {
  machine_reset();
  fs::remove_all(out_dir());
  uint16_t* vram = gpu_get_vram();
  // The row number fills red and the low bits of green, the column goes into blue, so each row has
  // its own colour: row 400 at column 3 is red 16, green 12, blue 3.
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t(y | (x & 7) << 10);
  JVal v = run_json(R"({"cmd":"dump_buffer","id":2,"y":400,"path":"b.png"})");
  ASSERT_TRUE(v["ok"].b) << v["error"].str;
  EXPECT_EQ(v["y"].num, 400);
  ASSERT_EQ(g_test_encoded_w, 512u);
  ASSERT_EQ(g_test_encoded_h, 240u);
  // Starting at row 400, picture row 111 is the last one before the wrap (511), row 112 reads VRAM
  // row 0 and row 239 reads 639 - 512 = 127. The samples are taken at column 3.
  for (auto [row, vram_row] : {std::pair{0, 400}, std::pair{111, 511}, std::pair{112, 0}, std::pair{239, 127}}) {
    const uint8_t* got = &g_test_encoded_rgb[size_t(row) * 512 * 3 + 3 * 3];
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), rgb_of(vram[vram_row * 1024 + 3])) << row;
  }
}

TEST(ScreenshotCommands, HiresFallsBackToTheNativeScanOutAtScale1) {
  machine_reset();
  show(0, 0, 320, 240);
  s_native_calls = 0;
  JVal v = run_json(R"({"cmd":"screenshot_hires","id":3})");
  ASSERT_TRUE(v["ok"].b) << v["error"].str;
  EXPECT_EQ(v["scale"].num, 1);
  EXPECT_EQ(v["width"].num, 320);
  EXPECT_EQ(s_native_calls, 1);
  EXPECT_EQ(g_test_encoded_rgb[0], 0x10);
  EXPECT_EQ(g_test_encoded_rgb[2], 0x30);
  // Set on the display already shown, so the 24-bit flag is the one difference from the request
  // that just succeeded.
  s_display.is_24bit = 1;
  EXPECT_EQ(run_json(R"({"cmd":"screenshot_hires","id":3})")["error"].str, "24bpp scanout (unsupported)");
}

TEST(ScreenshotCommands, WideFullWritesAlphaAsGreyAndTheBandOfTheDisplay) {
  machine_reset();
  // With 128 pixels the index fits in the alpha byte without wrapping, so pixel 5 has alpha 5 and
  // must come out as grey 5, where its colour would give 255.
  s_wide_w = 16, s_wide_h = 8;
  JVal full = run_json(R"({"cmd":"wide_full","id":4,"alpha":1})");
  ASSERT_TRUE(full["ok"].b) << full["error"].str;
  EXPECT_EQ(full["width"].num, 16);
  EXPECT_EQ(g_test_encoded_rgb[3 * 5], 5);
  EXPECT_EQ(g_test_encoded_rgb[3 * 5 + 2], 5);
  // The surface's last row is 7, so two of the four rows remain: 8 - 6 = 2.
  show(0, 6, 16, 4);  // rows 6..9 asked, the surface ends at 8
  JVal band = run_json(R"({"cmd":"screenshot_wide_hires","id":5})");
  ASSERT_TRUE(band["ok"].b) << band["error"].str;
  EXPECT_EQ(band["height"].num, 2);
  // Row 9 lies past the surface altogether; with no row left to cut down to, the request is
  // refused.
  show(0, 9, 16, 4);
  EXPECT_EQ(run_json(R"({"cmd":"screenshot_wide_hires","id":6})")["error"].str, "display band outside the surface");
  s_wide_w = s_wide_h = 0;
}

TEST(ScreenshotCommands, PresentShotStagesInsideDiagOut) {
  machine_reset();
  JVal v = run_json(R"({"cmd":"present_shot","id":7,"path":"p.png"})");
  ASSERT_TRUE(v["ok"].b) << v["error"].str;
  EXPECT_TRUE(v["staged"].b);
  EXPECT_NE(v["path"].str.find("diag_out/p.png"), std::string::npos);
  EXPECT_FALSE(run_json(R"({"cmd":"present_shot","id":7,"path":"../p.png"})")["ok"].b);
  // Accepting the request only staged it, and nothing is presented in this test, so the sequence
  // number and the written flag still read 0.
  JVal s = run_json(R"({"cmd":"present_shot_seq","id":8})");
  EXPECT_EQ(s["seq"].num, 0);
  EXPECT_EQ(s["wrote"].num, 0);
}
