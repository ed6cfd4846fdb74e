// HD textures in the running program: packs made here from the demo's
// sprite, recoloured at 4x, replace it on OpenGL with the render thread off
// and on (kind 1, kind 2, and kind 2 as two halves that the session
// composes), while everything else matches the stock picture; the software
// renderer draws the stock picture; the debug command reports and switches
// the session; dumps written by either renderer replace the sprite once
// moved into the pack; bad packs and bad requests leave the run going.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "guest/demo/demo_frame.h"
#include "platform/plat_time.h"
#include "runtime/devices/psx_png.h"
#include "tests/host/host_run.h"
#include "textures/kind2_texture_pack.h"

namespace {

namespace fs = std::filesystem;

// Where the demo draws its sprite (64 x 64 at (128, 88)), less the marker
// drawn over its middle.
constexpr int kSpriteX = 128, kSpriteY = 88, kSize = 64;
const uint8_t kRecolour[3] = {255, 0, 255};

std::vector<uint16_t> sprite_words() {
  std::vector<uint16_t> w(size_t(kSize) * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) w[size_t(y) * kSize + x] = demo_texel(unsigned(x), unsigned(y));
  return w;
}

// A w x h image of the recolour, opaque.
void write_image(const fs::path& path, uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = kRecolour[0];
    px[i + 1] = kRecolour[1];
    px[i + 2] = kRecolour[2];
    px[i + 3] = 255;
  }
  fs::create_directories(path.parent_path());
  char err[256] = "";
  ASSERT_EQ(png_write_channels(path.string().c_str(), px.data(), w, h, 4, err, sizeof err), 1) << err;
}

std::string kind1_name() {
  const std::vector<uint16_t> w = sprite_words();
  std::vector<uint8_t> bytes;
  for (uint16_t v : w) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
  }
  char name[64];
  std::snprintf(name, sizeof name, "%08X-00000000.png", uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))));
  return name;
}

// The kind-2 name of the sprite's upload, or of the part of it from texel
// column x0, w wide.
std::string kind2_name(uint16_t x0, uint16_t w) {
  const std::vector<uint16_t> words = sprite_words();
  Kind2TextureKey k{};
  k.kind = KIND2_TEXUPLOAD;
  k.format = KIND2_C16;
  k.hash = kind2_hash_words_le(words.data(), words.size());
  k.source_width = kSize;
  k.source_height = kSize;
  k.offset_x = x0;
  k.width = w;
  k.height = kSize;
  char name[200] = "";
  EXPECT_EQ(kind2_format_name(&k, name, sizeof name), 1);
  return std::string(name) + ".png";
}

enum class Pack { Kind1, Kind2, Kind2Halves };

fs::path make_pack(const fs::path& dir, Pack kind) {
  switch (kind) {
    case Pack::Kind1: {
      const fs::path root = dir / "sprite-texture-replacements";
      write_image(root / kind1_name(), 4 * kSize, 4 * kSize);
      return root;
    }
    case Pack::Kind2:
      write_image(dir / "pack" / "replacements" / kind2_name(0, kSize), 4 * kSize, 4 * kSize);
      return dir / "pack";
    case Pack::Kind2Halves:
      write_image(dir / "pack" / "replacements" / kind2_name(0, kSize / 2), 2 * kSize, 4 * kSize);
      write_image(dir / "pack" / "replacements" / kind2_name(kSize / 2, kSize / 2), 2 * kSize, 4 * kSize);
      return dir / "pack";
  }
  return {};
}

struct DemoRun {
  HostRun result;
  HostPicture shot;
  std::string hd;  // the hd_textures reply read while it ran
};

// The demo for `frames` frames (a shot of the last), asking hd_textures
// once `request` after the 60th frame (the sprite is on screen by then) when a request is given.
// `cards` (the cards and save slots) defaults to one of the run's own.
DemoRun run_demo(const fs::path& dir, const std::string& renderer, bool render_thread, const fs::path& root,
             const std::string& request = "", int frames = 150, const std::vector<std::string>& more_env = {},
             const fs::path& cards = {}) {
  fs::create_directories(dir);
  if (render_thread) host_write_file(dir / "config" / "settings.toml", "[video]\nrender_thread = true\n");
  std::vector<std::string> args = {"--no-launcher", "--disc", std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue",
                                   "--memcard-dir", (cards.empty() ? dir / "cards" : cards).string(), "--renderer",
                                   renderer};
  if (renderer == "opengl") args.push_back("--headless-opengl");
  // The picture stays the same once the sprite is up, so a run that is asked
  // something runs longer: on a busy machine the request after frame 60 must
  // still find the program running.
  const int run_frames = request.empty() ? frames : std::max(frames, 480);
  std::vector<std::string> env = {"KELVANE_EXIT_AFTER_FRAMES=" + std::to_string(run_frames),
                                  "KELVANE_EXIT_SHOT=" + (dir / "shot.png").string(), "SDL_AUDIODRIVER=dummy",
                                  "SDL_VIDEODRIVER=offscreen", "ASAN_OPTIONS=detect_leaks=0",
                                  "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
  if (!root.empty()) env.push_back("KELVANE_HD_TEXTURE_ROOT=" + root.string());
  env.insert(env.end(), more_env.begin(), more_env.end());
  DemoRun r;
  if (request.empty()) {
    r.result = host_run_program(args, dir, env, renderer != "opengl");
  } else {
    const int port = host_free_port();
    args.insert(args.end(), {"--debug-port", std::to_string(port)});
    auto running = host_start_program(args, dir, env, renderer != "opengl");
    const std::string token =
        host_debug_token(dir / "runtime" / "kelvane" / ("debug-" + std::to_string(port) + ".token"), 120000);
    EXPECT_EQ(token.size(), 32u);
    const std::string frame = "{\"cmd\":\"frame\",\"id\":1,\"token\":\"" + token + "\"}\n";
    for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end; plat_sleep_ns(20000000)) {
      const std::string reply = host_debug_request(port, frame);
      const size_t at = reply.find("\"frame\":");
      if (at != std::string::npos && std::stol(reply.substr(at + 8)) >= 60) break;
    }
    std::string line = "{\"cmd\":\"hd_textures\",\"id\":2,\"token\":\"" + token + "\"";
    if (request != "{}") line += "," + request.substr(1, request.size() - 2);
    r.hd = host_debug_request(port, line + "}\n");
    r.result = host_wait_program(running, 0);
  }
  r.shot = host_load_png(dir / "shot.png");
  return r;
}

bool in_sprite(int x, int y) {
  const bool sprite = x >= kSpriteX && x < kSpriteX + kSize && y >= kSpriteY && y < kSpriteY + kSize;
  const bool marker = x >= DEMO_MARKER_X0 && x < DEMO_MARKER_X0 + DEMO_MARKER_SIZE && y >= DEMO_MARKER_Y0 &&
                      y < DEMO_MARKER_Y0 + DEMO_MARKER_SIZE;
  return sprite && !marker;
}

// Pixels of the sprite's area that show the recolour, and pixels outside
// it that differ from the stock picture.
void compare(const HostPicture& got, const HostPicture& stock, int* recoloured, int* outside) {
  *recoloured = *outside = 0;
  ASSERT_EQ(got.w, stock.w);
  ASSERT_EQ(got.h, stock.h);
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x) {
      const uint8_t* a = got.at(x, y);
      if (in_sprite(x, y)) {
        *recoloured += a[0] >= 248 && a[1] <= 8 && a[2] >= 248;
      } else if (x < kSpriteX || x >= kSpriteX + kSize || y < kSpriteY || y >= kSpriteY + kSize) {
        const uint8_t* b = stock.at(x, y);
        *outside += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
      }
    }
}

constexpr int kSpritePixels = kSize * kSize - DEMO_MARKER_SIZE * DEMO_MARKER_SIZE;

// Each test runs in a process of its own, next to the others: each makes its
// own stock picture, in a folder named for it, so none clears another's.
const HostPicture& stock_gl() {
  static HostPicture shot;
  if (shot.w == 0) {
    const std::string name =
        std::string("hd_run_stock_gl_") + testing::UnitTest::GetInstance()->current_test_info()->name();
    DemoRun r = run_demo(host_test_scratch(name.c_str()), "opengl", false, {});
    EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
    shot = r.shot;
  }
  return shot;
}

uint64_t reply_number(const std::string& reply, const std::string& key) {
  const size_t at = reply.find("\"" + key + "\":");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(reply.substr(at + key.size() + 3));
}

TEST(HdTexturesRun, EachPackKindReplacesTheSpriteOnOpenGlWithAndWithoutTheRenderThread) {
  const struct {
    const char* name;
    Pack pack;
    int format;
    bool composed;
  } cases[] = {{"kind1", Pack::Kind1, 1, false}, {"kind2", Pack::Kind2, 2, false}, {"halves", Pack::Kind2Halves, 2, true}};
  const HostPicture& stock = stock_gl();
  for (const auto& c : cases) {
    // A pack's direct and threaded runs are independent: side by side.
    DemoRun runs[2];
    fs::path roots[2];
    auto run = [&](bool threaded) {
      const fs::path dir = host_test_scratch((std::string("hd_run_") + c.name + (threaded ? "_rt" : "")).c_str());
      roots[threaded] = make_pack(dir, c.pack);
      runs[threaded] = run_demo(dir, "opengl", threaded, roots[threaded], "{}");
    };
    std::thread direct(run, false);
    run(true);
    direct.join();
    for (bool threaded : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (threaded ? " threaded" : " direct"));
      const DemoRun& r = runs[threaded];
      const fs::path& root = roots[threaded];
      ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
      EXPECT_NE(r.result.output.find("kelvane: texture pack '" + root.string() +
                                     "': " + (c.composed ? "2" : "1") + " replacements, 0 ambiguous, 0 ignored"),
                std::string::npos)
          << r.result.output;
      int recoloured = 0, outside = 0;
      compare(r.shot, stock, &recoloured, &outside);
      EXPECT_EQ(recoloured, kSpritePixels);
      EXPECT_EQ(outside, 0);
      EXPECT_EQ(r.hd.rfind("{\"id\":2,\"ok\":true,\"root\":\"" + root.string() + "\",\"active\":true", 0), 0u) << r.hd;
      EXPECT_EQ(reply_number(r.hd, "format"), uint64_t(c.format)) << r.hd;
      EXPECT_NE(r.hd.find("\"backend\":\"opengl\",\"replacement_backend_supported\":true"), std::string::npos);
      EXPECT_GT(reply_number(r.hd, "applied_draws"), 0u) << r.hd;
      EXPECT_EQ(reply_number(r.hd, "composition_builds") > 0, c.composed) << r.hd;
    }
  }
}

TEST(HdTexturesRun, TheSoftwareRendererDrawsTheStockSprite) {
  const fs::path dir = host_test_scratch("hd_run_software");
  DemoRun stock = run_demo(dir / "stock", "software", false, {});
  DemoRun r = run_demo(dir / "pack", "software", false, make_pack(dir, Pack::Kind2), "{}");
  ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
  EXPECT_TRUE(r.shot.px == stock.shot.px);
  EXPECT_NE(r.hd.find("\"backend\":\"software\",\"replacement_backend_supported\":false"), std::string::npos) << r.hd;
}

// Dumping switched on over the debug port writes the sprite as the game
// uploaded it; moved into the pack, the dump replaces the sprite.
TEST(HdTexturesRun, BothRenderersDumpTheSpriteAndTheDumpReplacesIt) {
  const std::vector<uint16_t> words = sprite_words();
  for (const char* renderer : {"software", "opengl"}) {
    SCOPED_TRACE(renderer);
    const fs::path dir = host_test_scratch((std::string("hd_run_dump_") + renderer).c_str());
    const fs::path root = dir / "pack";
    host_write_file(root / "config.yaml", "DumpC16Textures: true\n");
    fs::create_directories(root / "replacements");
    DemoRun r = run_demo(dir / "first", renderer, false, root, "{\"dump\":1}");
    ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
    EXPECT_NE(r.hd.find("\"dump\":true"), std::string::npos) << r.hd;
    const fs::path dump = root / "dumps" / kind2_name(0, kSize);
    ASSERT_TRUE(fs::is_regular_file(dump)) << r.result.output;
    const HostPicture img = host_load_png(dump);
    ASSERT_EQ(img.w, kSize);
    ASSERT_EQ(img.h, kSize);
    int wrong = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const uint16_t t = words[size_t(y) * kSize + x];
        const uint8_t* p = img.at(x, y);
        wrong += p[0] != ((t & 31) * 255 + 15) / 31 || p[1] != (((t >> 5) & 31) * 255 + 15) / 31 ||
                 p[2] != (((t >> 10) & 31) * 255 + 15) / 31;
      }
    EXPECT_EQ(wrong, 0) << "the sprite's texels, converted";
    if (std::string(renderer) != "opengl") continue;
    // Recoloured in place and moved into the pack.
    write_image(dump, kSize, kSize);
    fs::rename(dump, root / "replacements" / dump.filename());
    DemoRun again = run_demo(dir / "again", renderer, false, root);
    ASSERT_EQ(again.result.exit_code, 0) << again.result.output;
    int recoloured = 0, outside = 0;
    compare(again.shot, stock_gl(), &recoloured, &outside);
    EXPECT_EQ(recoloured, kSpritePixels);
    EXPECT_EQ(outside, 0);
  }
}

TEST(HdTexturesRun, BadPacksAndRequestsLeaveTheRunGoing) {
  const fs::path dir = host_test_scratch("hd_run_bad");
  // A damaged image: the stock sprite.
  const fs::path root = dir / "pack";
  host_write_file(root / "replacements" / kind2_name(0, kSize), "\x89PNG\r\n\x1a\nbroken");
  DemoRun damaged = run_demo(dir / "damaged", "opengl", false, root, "{\"replacements\":2}");
  ASSERT_EQ(damaged.result.exit_code, 0) << damaged.result.output;
  EXPECT_EQ(damaged.hd, "{\"id\":2,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}\n");
  int recoloured = 0, outside = 0;
  compare(damaged.shot, stock_gl(), &recoloured, &outside);
  EXPECT_EQ(recoloured, 0);
  EXPECT_EQ(outside, 0);
  // No session: reload has nothing to reload.
  DemoRun none = run_demo(dir / "none", "opengl", false, {}, "{\"reload\":1}");
  ASSERT_EQ(none.result.exit_code, 0) << none.result.output;
  EXPECT_EQ(none.hd,
            "{\"id\":2,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}\n");
  // A pack that cannot be opened is reported, and the run goes on.
  fs::create_directories(dir / "empty-texture-replacements");
  DemoRun empty = run_demo(dir / "empty", "opengl", false, dir / "empty-texture-replacements");
  ASSERT_EQ(empty.result.exit_code, 0) << empty.result.output;
  EXPECT_NE(empty.result.output.find("kelvane: HD textures: "), std::string::npos) << empty.result.output;
  // A root that is a file is no folder: no session, the run goes on.
  host_write_file(dir / "file_root", "x");
  DemoRun file = run_demo(dir / "file", "opengl", false, dir / "file_root");
  ASSERT_EQ(file.result.exit_code, 0) << file.result.output;
  EXPECT_EQ(file.result.output.find("kelvane: texture pack '"), std::string::npos) << file.result.output;
}

// The save slot's residency file in the running program: saved while the
// sprite is replaced, loaded by another run before the demo uploads its
// sprite, it alone brings the replacement back; under another pack it is
// refused and the sprite stays stock.
fs::path residency_file(const fs::path& cards) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cards / "savestates" / "openbios", ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 11 && name.compare(name.size() - 11, 11, "_slot00.pst") == 0) {
      fs::path p = e.path();
      return p.replace_extension("hdres");
    }
  }
  return cards / "no-slot-yet.hdres";
}

int recoloured_pixels(const HostPicture& shot) {
  int n = 0;
  for (int y = 0; y < shot.h; ++y)
    for (int x = 0; x < shot.w; ++x) {
      const uint8_t* a = shot.at(x, y);
      n += in_sprite(x, y) && a[0] >= 248 && a[1] <= 8 && a[2] >= 248;
    }
  return n;
}

TEST(HdTexturesRun, AKind1SlotBringsItsReplacementsBackInAnotherRun) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "direct");
    const fs::path dir = host_test_scratch(threaded ? "hd_run_slot_rt" : "hd_run_slot");
    const fs::path cards = dir / "cards";
    const fs::path root = make_pack(dir, Pack::Kind1);
    DemoRun saved = run_demo(dir / "save", "opengl", threaded, root, "", 150, {"KELVANE_SAVE_SLOT_AT=1@120"}, cards);
    ASSERT_EQ(saved.result.exit_code, 0) << saved.result.output;
    ASSERT_NE(saved.result.output.find("savestate: SAVED slot 1"), std::string::npos) << saved.result.output;
    EXPECT_EQ(recoloured_pixels(saved.shot), kSpritePixels);
    const fs::path hdres = residency_file(cards);
    ASSERT_TRUE(fs::is_regular_file(hdres)) << hdres;
    EXPECT_GT(fs::file_size(hdres), 40u) << "the sprite's upload is in it";
    const auto bytes = host_read_file(hdres);

    const std::vector<std::string> load = {"KELVANE_LOAD_SLOT_AT=1@10"};
    DemoRun loaded = run_demo(dir / "load", "opengl", threaded, root, "", 60, load, cards);
    ASSERT_EQ(loaded.result.exit_code, 0) << loaded.result.output;
    ASSERT_NE(loaded.result.output.find("savestate: LOADED slot 1"), std::string::npos) << loaded.result.output;
    EXPECT_EQ(loaded.result.output.find("HD texture residency not restored"), std::string::npos)
        << loaded.result.output;
    EXPECT_EQ(recoloured_pixels(loaded.shot), kSpritePixels);

    fs::remove(hdres);
    DemoRun bare = run_demo(dir / "bare", "opengl", threaded, root, "", 60, load, cards);
    ASSERT_EQ(bare.result.exit_code, 0) << bare.result.output;
    ASSERT_NE(bare.result.output.find("savestate: LOADED slot 1"), std::string::npos) << bare.result.output;
    EXPECT_EQ(recoloured_pixels(bare.shot), 0) << "without the file the sprite waits for an upload that never comes";

    host_write_file(hdres, bytes);
    write_image(root / "12345678-00000000.png", 8, 8);  // another pack: another identity
    DemoRun other = run_demo(dir / "other", "opengl", threaded, root, "", 60, load, cards);
    ASSERT_EQ(other.result.exit_code, 0) << other.result.output;
    EXPECT_NE(other.result.output.find("savestate: slot 1 HD texture residency not restored (different pack or "
                                       "VRAM); replacements resume on new uploads\n"),
              std::string::npos)
        << other.result.output;
    EXPECT_EQ(recoloured_pixels(other.shot), 0);
  }
}

}  // namespace
