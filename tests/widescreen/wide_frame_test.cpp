// The native-wide picture, end to end: our guest program (ws_wide_frame)
// draws five world quads past both 4:3 edges and two HUD sprites through
// the DMA2 linked list; game.toml's widescreen table and the display aspect
// go through start-up's hand-over and the projection refresh; each vblank
// runs the host frame (headless) and then tags the sprites for the next
// frame as a mod would. The host frame's present shot and the scan-out show
// what the player sees.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "host/host_frame.h"
#include "host/host_widescreen.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/psx_png.h"
#include "runtime/gpu/gpu_scanout.h"
#include "runtime/gpu/gpu_wide_png.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/input/sio.h"
#include "tests/config/config_test_util.h"
#include "tests/guest_devices/gpu_machine.h"
#include "tests/widescreen/guest_symbols.h"

namespace {

const std::map<std::string, uint32_t>& syms() {
  static const std::map<std::string, uint32_t> s = guest_symbols("ws_wide_frame");
  return s;
}

struct Options {
  int num = 16, den = 9;
  bool full_2d = true;
  uint32_t gate_value = 2;  // the value the gate accepts; the program holds 2
  uint32_t frames = 4;
  bool depth24 = false;
  bool sprites = true;
};

struct Picture {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// The sprites' texels as the program uploads them.
uint32_t texel_argb(int x, int y) {
  const uint32_t t = uint32_t((x + 1) | (y + 1) << 5 | ((x ^ y) & 15) << 10);
  auto c = [](uint32_t v) { return (v << 3) | (v >> 2); };
  return 0xFF000000u | c(t & 31) << 16 | c((t >> 5) & 31) << 8 | c((t >> 10) & 31);
}

int s_vblanks = 0;
uint32_t s_shot_at = 0;
std::string s_shot_path;

void tag_sprites() {
  gpu_ws_tag_hud_prim(syms().at("ws_sprite_left"), -1);
  gpu_ws_tag_hud_prim(syms().at("ws_sprite_right"), 1);
}

// The host frame, then the mod's tags for the next frame; the shot of the
// last frame is asked for one vblank before it is presented.
void on_vblank() {
  sdl_vblank_present_body();
  tag_sprites();
  if (uint32_t(++s_vblanks) == s_shot_at && !s_shot_path.empty()) present_shot_request(s_shot_path.c_str());
}

class WideFrame : public GpuGuestMachine {
 protected:
  GameProject project_;

  void SetUp() override {
    GpuGuestMachine::SetUp();
    ASSERT_TRUE(syms().count("ws_sprite_left") && syms().count("ws_game_state"));
    sio_init();
    spu_init();
    HostFrameConfig fc;
    fc.headless = true;
    char err[256] = "";
    ASSERT_EQ(host_frame_open(fc, err, sizeof err), 0) << err;
    host_frame_reset_for_boot();
  }
  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    host_frame_close();
    host_ws_handover(KelvaneV4::GameConfig{}, &k_host_ws_receivers);
    host_ws_note_program_entered(0);
    host_ws_set_display_aspect(4, 3);
    refresh_widescreen_projection();
    GpuGuestMachine::TearDown();
  }

  static void poke(const char* name, uint32_t v) {
    std::memcpy(memory_get_ram_ptr() + (syms().at(name) & 0x1FFFFFu), &v, 4);
  }
  static std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%08X\"", v);
    return b;
  }

  Picture run(const Options& o, const std::string& shot = "") {
    gpu_init();
    s_frame_count = 0;
    const std::string table = "[widescreen]\nfull_2d = " + std::string(o.full_2d ? "true" : "false") +
                              "\ngameplay_state_addr = " + hex(syms().at("ws_game_state")) +
                              "\ngameplay_state_values = [\"" + std::to_string(o.gate_value) + "\"]\n";
    KelvaneV4::GameConfig cfg = project_.load(game_doc(table));
    host_ws_handover(cfg, &k_host_ws_receivers);
    host_ws_set_display_aspect(o.num, o.den);
    host_ws_note_program_entered(1);
    host_ws_frame_refresh();

    const std::string path = std::string(KELVANE_GUEST_DIR) + "/ws_wide_frame.exe";
    char err[256] = "";
    EXPECT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    poke("ws_frames", o.frames);
    poke("ws_depth24", o.depth24 ? 1 : 0);
    poke("ws_sprites", o.sprites ? 1 : 0);
    s_vblanks = 0;
    s_shot_at = o.frames - 1;
    s_shot_path = shot;
    tag_sprites();
    gpu_set_vblank_callback(on_vblank);
    EXPECT_EQ(psx_interp_run_until(&cpu, 60000000), PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
    EXPECT_EQ(uint32_t(s_vblanks), o.frames);
    gpu_set_vblank_callback(nullptr);
    Picture p;
    gpu_scanout_display_argb(nullptr, 0, &p.w, &p.h, 0);
    p.px.resize(size_t(p.w) * size_t(p.h));
    EXPECT_GT(gpu_scanout_display_argb(p.px.data(), int(p.px.size()), &p.w, &p.h, 0), 0);
    return p;
  }
};

// Width and height from a PNG file's header.
bool png_size(const std::string& path, int* w, int* h) {
  std::ifstream in(path, std::ios::binary);
  unsigned char b[24] = {};
  if (!in.read(reinterpret_cast<char*>(b), sizeof b)) return false;
  *w = b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19];
  *h = b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23];
  return true;
}

TEST_F(WideFrame, GameplayAtSixteenNineIsPresentedFourHundredTwentySixWide) {
  ScratchDir dir;
  const std::string shot = (dir.root() / "wide.png").string();
  const Picture wide = run(Options{}, shot);
  int sw = 0, sh = 0;
  ASSERT_TRUE(png_size(shot, &sw, &sh)) << "the present shot was not written";
  EXPECT_EQ(sw, 426);
  EXPECT_EQ(sh, 240);
  ASSERT_EQ(wide.w, 426);
  ASSERT_EQ(wide.h, 240);
  int n = 0, d = 0;
  host_ws_present_aspect(&n, &d);
  EXPECT_EQ(n * 9, d * 16);

  // The world reaches from wide X 13 to 412 on every quad row.
  for (int y = 20; y < 220; y += 7)
    for (int x = 0; x < 426; ++x) EXPECT_EQ(wide.at(x, y) != 0xFF000000u, x >= 13 && x <= 412) << x << "," << y;
  // Its 4:3 part is the 4:3 picture of the same world.
  Options flat;
  flat.num = 4, flat.den = 3, flat.sprites = false;
  const Picture plain = run(flat);
  ASSERT_EQ(plain.w, 320);
  int differ = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) differ += wide.at(x + 53, y) != plain.at(x, y);
  EXPECT_EQ(differ, 0);
  // The HUD sits at the wide edges, 16 x 16 and texel for texel.
  for (int y = 220; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      const bool left = x >= 8 && x < 24, right = x >= 402 && x < 418, row = y >= 224;
      const uint32_t want =
          row && left ? texel_argb(x - 8, y - 224) : row && right ? texel_argb(x - 402, y - 224) : 0xFF000000u;
      EXPECT_EQ(wide.at(x, y), want) << x << "," << y;
    }
}

TEST_F(WideFrame, TheWidePictureAsAPng) {
  ScratchDir dir;
  const std::string path = (dir.root() / "capture_wide.png").string();
  Options flat;
  flat.num = 4, flat.den = 3;
  run(flat);
  EXPECT_STREQ(write_wide_png(path.c_str(), nullptr, nullptr),
               "native-wide not engaged (extra=0; need a wide game frame)");
  EXPECT_FALSE(std::filesystem::exists(path));

  const Picture wide = run(Options{});
  int w = 0, h = 0;
  ASSERT_EQ(write_wide_png(path.c_str(), &w, &h), nullptr);
  EXPECT_EQ(w, 426);
  EXPECT_EQ(h, 240);
  int fw = 0, fh = 0;
  ASSERT_TRUE(png_size(path, &fw, &fh));
  EXPECT_EQ(fw, 426);
  EXPECT_EQ(fh, 240);
  EXPECT_EQ(std::filesystem::file_size(path), png_file_size(426, 240, 3));
  // The first row's pixels are the presented picture's, as RGB.
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t row0 = 8 + 25 + 8 + 2 + 5 + 1;  // signature, IHDR, IDAT head, zlib head, block head, filter
  const size_t row1 = row0 + 426 * 3 + 1;     // the second row, behind its filter byte
  for (int x = 0; x < 426; ++x) {
    const uint32_t want = wide.at(x, 1);
    ASSERT_EQ(png[row1 + 3 * size_t(x)], uint8_t(want >> 16)) << x;
    ASSERT_EQ(png[row1 + 3 * size_t(x) + 2], uint8_t(want)) << x;
  }
}

TEST_F(WideFrame, WithoutForcedTwoDTwoOverhangingFramesSwitchToWide) {
  Options o;
  o.full_2d = false;
  o.frames = 1;
  EXPECT_EQ(run(o).w, 320);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  o.frames = 2;
  run(o);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the second overhanging frame in a row widens";
  o.frames = 3;
  EXPECT_EQ(run(o).w, 426);
}

TEST_F(WideFrame, AMenuGateOrAMovieDisplayGivesTheFourThreePicture) {
  Options at43;
  at43.num = 4, at43.den = 3;
  const Picture plain = run(at43);
  Options menu;
  menu.gate_value = 3;  // the game's word says: not in play
  const Picture gated = run(menu);
  ASSERT_EQ(gated.w, 320);
  EXPECT_TRUE(gated.px == plain.px);
  at43.depth24 = true;
  const Picture movie43 = run(at43);
  Options movie;
  movie.depth24 = true;
  const Picture movie_wide = run(movie);
  EXPECT_EQ(movie_wide.w, movie43.w);
  EXPECT_TRUE(movie_wide.px == movie43.px);
}

}  // namespace
