// The texture-replacement session over real pack folders and a VRAM array
// of the test's own: opening, closing and refusing roots; kind-1 draws over
// an upload that wraps at the VRAM edge, the hooks' size rules and the
// restage after a reset; kind-2 pieces composed over the draw's own texels,
// compared with a composer written here from the formulas; the renderer's
// mode and cache calls; and a dump flush that fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/gl/gl_neighbours.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "tests/scratch_dir.h"
#include "tests/textures/image_codecs.h"
#include "textures/hd_texture_pack.h"
#include "textures/hd_textures.h"
#include "textures/hd_textures_gl.h"
#include "textures/kind2_texture_pack.h"

// The renderer as these tests see it: its mode, its cache clears, and the
// replacement textures it says it holds.
namespace {
int s_gl_mode = -1, s_gl_clears = 0;
std::vector<std::string> s_gl_syncs;  // the render-thread holds asked for
uint64_t s_gl_cached_key = 0, s_gl_cached_generation = 0;
}  // namespace
void gl_renderer_set_hd_texture_mode(int on) { s_gl_mode = on; }
void gl_renderer_clear_hd_texture_cache() { ++s_gl_clears; }
void gl_renderer_render_thread_sync(const char* reason) { s_gl_syncs.push_back(reason); }
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* w, int* h) {
  if (key != s_gl_cached_key || generation != s_gl_cached_generation) return 0;
  *w = 7;
  *h = 9;
  return 1;
}
// The session reaches its renderer through its table; these are that renderer.
static const bool s_renderer_wired = [] {
  static const HdTextureRenderer kFake = {gl_renderer_set_hd_texture_mode, gl_renderer_clear_hd_texture_cache,
                                          gl_renderer_hd_texture_cached, gl_renderer_render_thread_sync};
  hd_textures_set_renderer(&kFake);
  return true;
}();

namespace {

constexpr uint16_t kPage15Bit = 0x100;  // colour mode 2

void write_png(const fs::path& p, const codecs::Bytes& rgba, uint32_t w, uint32_t h) {
  fs::create_directories(p.parent_path());
  const codecs::Bytes b = codecs::png_encode(rgba, w, h, codecs::PngForm{});
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

codecs::Bytes solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  codecs::Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  return px;
}

struct HdSession : testing::Test {
  ScratchDir dir;
  std::vector<uint16_t> vram = std::vector<uint16_t>(0x80000);
  char err[512] = "";

  void SetUp() override { gpu_hd_textures_set_vram(vram.data()); }
  void TearDown() override {
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
  }
  uint16_t& at(int x, int y) { return vram[size_t(y & 511) * 1024 + size_t(x & 1023)]; }
  // Lands words made from the seed (never 0) and reports the upload.
  std::vector<uint16_t> upload(int x, int y, int w, int h, uint32_t seed) {
    std::vector<uint16_t> words(size_t(w) * h);
    gpu_hd_textures_begin_upload(x, y, w, h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const uint16_t v = uint16_t(((seed * 2654435761u + uint32_t(r * 977 + c * 31)) & 0x7FFF) | 1);
        words[size_t(r) * w + c] = at(x + c, y + r) = v;
      }
    gpu_hd_textures_track_upload(x, y, w, h, words.data());
    return words;
  }
  std::string diag_root() {
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    return d.root;
  }
  GpuHdTextureDiag diag() {
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    return d;
  }
};

TEST_F(HdSession, RootsAreOpenedClosedAndRefused) {
  const fs::path kind2 = dir.root() / "pack";
  fs::create_directories(kind2);
  dir.write("plain_file", "x");
  fs::create_directories(dir.root() / "empty-texture-replacements");

  EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, err, sizeof err), 1) << "nothing to close is fine";
  EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
  EXPECT_STREQ(err, "No texture-pack session is active.");
  ASSERT_EQ(gpu_hd_textures_configure(kind2.c_str(), 1, 0, err, sizeof err), 1) << err;
  EXPECT_EQ(s_gl_mode, 1);
  EXPECT_TRUE(fs::is_directory(kind2 / "replacements") && fs::is_directory(kind2 / "dumps"));
  EXPECT_EQ(diag().format, 2);

  // Refusals leave the open session as it was.
  struct {
    const char* root;
    int replacements, dump;
    const char* error;  // null: any text
  } refused[] = {
      {"", 1, 0, "Select an external texture-pack directory."},
      {"", 0, 1, "Select an external texture-pack directory."},
      {"plain_file", 1, 0, nullptr},
      {"empty-texture-replacements", 1, 0, nullptr},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.root);
    const std::string root = *c.root ? (dir.root() / c.root).string() : "";
    EXPECT_EQ(gpu_hd_textures_configure(root.c_str(), c.replacements, c.dump, err, sizeof err), 0);
    if (c.error)
      EXPECT_STREQ(err, c.error);
    else
      EXPECT_STRNE(err, "");
    EXPECT_EQ(diag_root(), kind2.string());
  }

  // The diagnostic text is handed out once while it stays the same.
  EXPECT_EQ(diag().diagnostic, diag().diagnostic);

  // Every configure and every shutdown moves the renderer's token.
  uint64_t token = gpu_hd_textures_tracking_generation();
  EXPECT_EQ(gpu_hd_textures_tracking_generation(), token);
  ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
  EXPECT_NE(gpu_hd_textures_tracking_generation(), token);
  token = gpu_hd_textures_tracking_generation();
  EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, err, sizeof err), 1);
  EXPECT_EQ(s_gl_mode, 0);
  EXPECT_EQ(diag_root(), "");
  EXPECT_EQ(gpu_hd_textures_active(), 0);
  EXPECT_NE(gpu_hd_textures_tracking_generation(), token);

  // A kind-2 root given as its "replacements" folder: the folders go beside
  // it, in its parent; dumping alone still puts the renderer in its mode.
  const fs::path nested = dir.root() / "other" / "replacements";
  ASSERT_EQ(gpu_hd_textures_configure(nested.c_str(), 0, 1, err, sizeof err), 1) << err;
  EXPECT_TRUE(fs::is_directory(dir.root() / "other" / "dumps"));
  EXPECT_FALSE(fs::exists(nested / "dumps"));
  EXPECT_EQ(s_gl_mode, 1);
}

// A kind-1 pack and a 64 x 32 upload at x 1000: it wraps to x 0..39, and
// draws on either side find it with the origin of their first texel.
struct HdKind1 : HdSession {
  uint32_t key = 0;
  void open(int x, int y) {
    const fs::path root = dir.root() / "sprites-texture-replacements";
    std::vector<uint16_t> words = upload(x, y, 64, 32, 5);  // before the session: not tracked
    key = hd_texture_crc32_words_le(words.data(), words.size());
    char name[32];
    std::snprintf(name, sizeof name, "%08X-00000000.png", key);
    write_png(root / name, solid(128, 64, 9, 8, 7), 128, 64);
    ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err), 1) << err;
    EXPECT_EQ(diag().format, 1);
  }
  int draw(uint16_t page, int u0, int u1, int v0, int v1, GpuHdTextureImage* img) {
    const int bounds[4] = {u0, v0, u1, v1};
    return gpu_hd_textures_acquire_draw(page, 0, 0, bounds, 0, 0, img);
  }
  // 1 when the draw over both sides of the edge finds the image.
  int found() {
    GpuHdTextureImage img{};
    const int r = draw(kPage15Bit | 15, 40, 63, 10, 41, &img);
    gpu_hd_textures_release_image(&img);
    return r;
  }
};

TEST_F(HdKind1, AWrappedUploadIsFoundOnBothSidesOfTheEdge) {
  open(1000, 10);
  EXPECT_EQ(found(), 0) << "uploaded before the session";
  upload(1000, 10, 64, 32, 5);
  GpuHdTextureImage img{};
  ASSERT_EQ(draw(kPage15Bit | 15, 40, 63, 10, 41, &img), 1);  // words 1000..1023
  EXPECT_EQ(img.kind, 1);
  EXPECT_EQ(img.key, uint64_t(key) << 32);
  EXPECT_EQ(img.width, 128);
  EXPECT_EQ(img.covered_w, 64);
  EXPECT_EQ(img.covered_h, 32);
  EXPECT_EQ(img.origin_u, 40);
  EXPECT_EQ(img.origin_v, 10);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(img.pixels[0], 9);
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(img.owner, nullptr);
  ASSERT_EQ(draw(kPage15Bit | 0, 0, 39, 12, 20, &img), 1);  // words 0..39: upload columns 24..63
  EXPECT_EQ(img.origin_u, -24);
  EXPECT_EQ(img.origin_v, 10);
  gpu_hd_textures_release_image(&img);
  const GpuHdTextureDiag d = diag();
  EXPECT_EQ(d.draw_queries, 3u);
  EXPECT_EQ(d.matched_draws, 2u);
  EXPECT_EQ(d.ready_draws, 2u);
}

TEST_F(HdKind1, HookSizesAndRestage) {
  open(1000, 10);
  upload(1000, 10, 64, 32, 5);
  ASSERT_EQ(found(), 1);
  gpu_hd_textures_invalidate(1000, 10, 0, 5);
  gpu_hd_textures_begin_upload(1000, 10, 5, 0);
  EXPECT_EQ(found(), 1) << "an empty rectangle changes nothing";
  gpu_hd_textures_track_upload(0, 0, 2000, 4, nullptr);
  EXPECT_EQ(found(), 1) << "an oversized upload is not tracked";
  EXPECT_EQ(gpu_hd_textures_invalidation_changes(0, 0, 2000, 1), 1);
  EXPECT_EQ(gpu_hd_textures_invalidation_changes(500, 300, 8, 8), 0);
  EXPECT_EQ(gpu_hd_textures_invalidation_changes(1020, 12, 8, 8), 1);
  gpu_hd_textures_invalidate(0, 0, 2000, 4);
  EXPECT_EQ(found(), 0) << "an oversized write resets tracking";

  // Restage re-finds the remembered upload in the VRAM as it stands.
  upload(1000, 10, 64, 32, 5);
  upload(1000, 10, 64, 32, 5);  // the same rectangle is remembered once
  gpu_hd_textures_reset_tracking();
  EXPECT_EQ(found(), 0);
  gpu_hd_textures_restage();
  EXPECT_EQ(found(), 1);
  at(1001, 11) ^= 1;  // changed behind tracking's back: no longer that texture
  gpu_hd_textures_restage();
  EXPECT_EQ(found(), 0);

  // A full-VRAM upload resets instead of tracking.
  at(1001, 11) ^= 1;
  upload(1000, 10, 64, 32, 5);
  ASSERT_EQ(found(), 1);
  gpu_hd_textures_track_upload(0, 0, 1024, 512, nullptr);
  EXPECT_EQ(found(), 0);
}

// ---- kind-2 pieces ------------------------------------------------------------

// The composer of the formulas, nearest sampling: the draw's own texels,
// then each ready piece over its covered texels.
struct RefPiece {
  int region_u, region_v, region_w, region_h, covered_u, covered_v, covered_w, covered_h;
  const codecs::Bytes* px;  // null: not ready
  uint32_t w, h;
};

std::vector<uint8_t> reference(const std::vector<uint16_t>& vram, int page_x, int u0, int u1, int v0, int v1,
                               const std::vector<RefPiece>& pieces, uint32_t* out_w, uint32_t* out_h) {
  double sx = 1, sy = 1;
  for (const RefPiece& p : pieces)
    if (p.px) {
      sx = std::max(sx, double(p.w) / p.region_w);
      sy = std::max(sy, double(p.h) / p.region_h);
    }
  const int U = u1 - u0 + 1, V = v1 - v0 + 1;
  const uint32_t W = uint32_t(std::ceil(sx * U)), H = uint32_t(std::ceil(sy * V));
  std::vector<uint8_t> out(size_t(W) * H * 4);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      const int u = u0 + int((2 * x + 1) * U / (2 * W)), v = v0 + int((2 * y + 1) * V / (2 * H));
      const uint16_t c = vram[size_t(v) * 1024 + size_t(page_x + u)];
      uint8_t* o = &out[(size_t(y) * W + x) * 4];
      o[0] = uint8_t(((c & 31) * 255 + 15) / 31);
      o[1] = uint8_t((((c >> 5) & 31) * 255 + 15) / 31);
      o[2] = uint8_t((((c >> 10) & 31) * 255 + 15) / 31);
      o[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
    }
  for (const RefPiece& p : pieces) {
    if (!p.px) continue;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        const double pu = (x + 0.5) * U / W + u0, pv = v0 + (y + 0.5) * V / H;
        if (pu < p.covered_u || pu >= p.covered_u + p.covered_w || pv < p.covered_v || pv >= p.covered_v + p.covered_h)
          continue;
        const int col = std::clamp(int(std::floor((pu - p.region_u) * p.w / p.region_w)), 0, int(p.w) - 1);
        const int row = std::clamp(int(std::floor((pv - p.region_v) * p.h / p.region_h)), 0, int(p.h) - 1);
        const uint8_t* s = &(*p.px)[(size_t(row) * p.w + size_t(col)) * 4];
        uint8_t* o = &out[(size_t(y) * W + x) * 4];
        if (s[3] < 128) {
          std::memset(o, 0, 4);
        } else {
          std::memcpy(o, s, 3);
          o[3] = 255;
        }
      }
  }
  *out_w = W;
  *out_h = H;
  return out;
}

struct HdKind2 : HdSession {
  fs::path root = dir.root() / "pack";
  std::vector<uint16_t> words;

  // A 64 x 64 15-bit texture at (640, 0) with some transparent texels.
  void land() {
    words = upload(640, 0, 64, 64, 3);
    for (int i = 0; i < 64; ++i) at(640 + i, 40) = 0;
  }
  std::string name(uint16_t x0, uint16_t w) {
    Kind2TextureKey k{};
    k.kind = KIND2_TEXUPLOAD;
    k.format = KIND2_C16;
    k.hash = kind2_hash_words_le(words.data(), words.size());
    k.source_width = 64;
    k.source_height = 64;
    k.offset_x = x0;
    k.width = w;
    k.height = 64;
    char buf[200] = "";
    EXPECT_EQ(kind2_format_name(&k, buf, sizeof buf), 1);
    return std::string(buf) + ".png";
  }
  int draw(GpuHdTextureImage* img, int u0 = 0, int u1 = 63, int v0 = 0, int v1 = 63) {
    const int bounds[4] = {u0, v0, u1, v1};
    return gpu_hd_textures_acquire_draw(kPage15Bit | 10, 0, 0, bounds, 0, 0, img);
  }
};

TEST_F(HdKind2, TwoHalvesAreComposedAsTheFormulasSay) {
  // Words captured before the session opens name the pieces; the upload
  // lands again once it is open.
  words = std::vector<uint16_t>(64 * 64);
  land();
  const codecs::Bytes left = codecs::picture(64, 128, 1), right = codecs::picture(96, 192, 2);
  write_png(root / "replacements" / name(0, 32), left, 64, 128);
  write_png(root / "replacements" / name(32, 32), right, 96, 192);
  ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err), 1) << err;
  land();

  const struct {
    int u0, u1, v0, v1;
  } draws[] = {{0, 63, 0, 63}, {10, 50, 5, 44}};
  for (const auto& d : draws) {
    SCOPED_TRACE(d.u0);
    GpuHdTextureImage img{};
    ASSERT_EQ(draw(&img, d.u0, d.u1, d.v0, d.v1), 1);
    EXPECT_EQ(img.kind, 4);
    EXPECT_EQ(img.origin_u, d.u0);
    EXPECT_EQ(img.origin_v, d.v0);
    EXPECT_EQ(img.covered_w, d.u1 - d.u0 + 1);
    EXPECT_NE(img.key & 0x8000000000000000ull, 0u);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> want =
        reference(vram, 640, d.u0, d.u1, d.v0, d.v1,
                  {{0, 0, 32, 64, 0, 0, 32, 64, &left, 64, 128}, {32, 0, 32, 64, 32, 0, 32, 64, &right, 96, 192}},
                  &w, &h);
    ASSERT_EQ(uint32_t(img.width), w);
    ASSERT_EQ(uint32_t(img.height), h);
    EXPECT_EQ(0, std::memcmp(img.pixels, want.data(), want.size()));
    gpu_hd_textures_release_image(&img);
  }
  // The same draws again are served from the cache.
  GpuHdTextureImage a{}, b{};
  ASSERT_EQ(draw(&a), 1);
  ASSERT_EQ(draw(&b), 1);
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.pixels, b.pixels);
  const std::vector<uint8_t> held(a.pixels, a.pixels + size_t(a.width) * a.height * 4);
  gpu_hd_textures_release_image(&a);
  const GpuHdTextureDiag before = diag();
  EXPECT_EQ(before.composition_builds, 2u);
  EXPECT_EQ(before.composition_hits, 2u);
  EXPECT_EQ(before.composition_pixels, uint64_t(192 * 192 + 123 * 120)) << "both at three times the texels";
  // A reset drops the cache, and the image still held keeps its pixels.
  gpu_hd_textures_reset_tracking();
  EXPECT_EQ(0, std::memcmp(b.pixels, held.data(), held.size()));
  gpu_hd_textures_release_image(&b);
}

TEST_F(HdKind2, APieceThatNeverDecodesLeavesTheGamesTexels) {
  words = std::vector<uint16_t>(64 * 64);
  land();
  const codecs::Bytes left = codecs::picture(32, 64, 4);
  write_png(root / "replacements" / name(0, 32), left, 32, 64);
  dir.write("pack/replacements/" + name(32, 32), "\x89PNG\r\n\x1a\ndamaged");
  ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err), 1) << err;
  land();
  GpuHdTextureImage img{};
  ASSERT_EQ(draw(&img), 1);
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> want =
      reference(vram, 640, 0, 63, 0, 63, {{0, 0, 32, 64, 0, 0, 32, 64, &left, 32, 64}, {}}, &w, &h);
  ASSERT_EQ(uint32_t(img.width), w);
  EXPECT_EQ(0, std::memcmp(img.pixels, want.data(), want.size()));
  EXPECT_EQ(img.pixels[(size_t(40) * w + 50) * 4 + 3], 0) << "texel 0 is transparent";
  gpu_hd_textures_release_image(&img);
}

TEST_F(HdKind2, OneCoveringPieceAndTheRenderersCache) {
  words = std::vector<uint16_t>(64 * 64);
  land();
  write_png(root / "replacements" / name(0, 64), solid(128, 128, 1, 2, 3), 128, 128);
  ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err), 1) << err;
  land();
  GpuHdTextureImage img{};
  ASSERT_EQ(draw(&img, 8, 40, 8, 40), 1);
  EXPECT_EQ(img.kind, 2);
  EXPECT_EQ(img.key, 1u) << "the entry number";
  EXPECT_EQ(img.origin_u, 0);
  EXPECT_EQ(img.covered_w, 64);
  EXPECT_EQ(img.width, 128);
  ASSERT_NE(img.pixels, nullptr);
  const uint64_t generation = img.generation;
  gpu_hd_textures_release_image(&img);
  // The OpenGL entry skips the decode when the renderer holds the image.
  s_gl_cached_key = 1;
  s_gl_cached_generation = generation;
  const int bounds[4] = {8, 8, 40, 40};
  ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(kPage15Bit | 10, 0, 0, bounds, 0, 0, &img), 1);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 7);
  EXPECT_EQ(img.stride, 28);
  gpu_hd_textures_release_image(&img);
  s_gl_cached_key = 0;
  // A window that folds u: the draw reads only texels 0..15 of 0..63.
  const int all[4] = {0, 0, 63, 15};
  ASSERT_EQ(gpu_hd_textures_acquire_draw(kPage15Bit | 10, 0, 0, all, 0x6, 0, &img), 1);
  gpu_hd_textures_release_image(&img);
  // Refused queries: colour mode 3, bounds past the page.
  const int past[4] = {0, 0, 256, 10};
  EXPECT_EQ(gpu_hd_textures_acquire_draw(0x180 | 10, 0, 0, bounds, 0, 0, &img), 0);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15Bit | 10, 0, 0, past, 0, 0, &img), 0);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15Bit | 10, 0, 0, nullptr, 0, 0, &img), 0);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15Bit | 10, 0, 0, bounds, 0, 0, nullptr), 0);
  // Replacements off: nothing.
  ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 0, 1, err, sizeof err), 1) << err;
  EXPECT_EQ(gpu_hd_textures_acquire_draw(kPage15Bit | 10, 0, 0, bounds, 0, 0, &img), 0);
}

// Dumping that cannot write: the switch stays on, the diagnostics show it
// off with the reason, and the next draw is not dumped.
TEST_F(HdKind2, AFailedDumpFlushKeepsTheSwitchAndShowsTheReason) {
  dir.write("pack/config.yaml", "DumpC16Textures: true\n");
  ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 0, 1, err, sizeof err), 1) << err;
  words = std::vector<uint16_t>(64 * 64);
  land();
  gpu_hd_textures_observe_draw(kPage15Bit | 10, 0, 0, GpuHdUvBox{0, 0, 63, 63}, 0, 0);
  EXPECT_EQ(diag().dumped_textures, 1u);
  fs::remove_all(root / "dumps");
  dir.write("pack/dumps", "not a folder");
  gpu_hd_textures_set_dump_enabled(0);
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
  const GpuHdTextureDiag d = diag();
  EXPECT_EQ(d.dump, 0);
  EXPECT_STRNE(d.diagnostic, "");
  land();
  gpu_hd_textures_observe_draw(kPage15Bit | 10, 0, 0, GpuHdUvBox{0, 0, 63, 63}, 0, 0);
  EXPECT_EQ(diag().dumped_textures, 1u);
  // Closing still writes nothing and does not hang.
  gpu_hd_textures_shutdown();
  EXPECT_EQ(diag_root(), "");
}

// ---- residency and reloads --------------------------------------------------

struct Block {
  std::vector<uint8_t> bytes;
  int saved = 0;
};

Block residency() {
  Block b;
  uint8_t* p = nullptr;
  size_t n = 0;
  b.saved = gpu_hd_textures_residency_save(&p, &n);
  if (p) b.bytes.assign(p, p + n);
  std::free(p);
  return b;
}

int restore(const std::vector<uint8_t>& b) { return gpu_hd_textures_residency_load(b.data(), b.size()); }

TEST_F(HdKind1, TheResidencyBlockRestoresTrackingOnlyOverItsPackAndItsVram) {
  EXPECT_EQ(residency().saved, 0) << "no session";
  open(1000, 10);
  const Block empty = residency();
  ASSERT_EQ(empty.saved, 1);
  EXPECT_EQ(empty.bytes.size(), 40u);
  EXPECT_EQ(std::memcmp(empty.bytes.data(), "PHDR", 4), 0);
  upload(1000, 10, 64, 32, 5);
  s_gl_syncs.clear();
  const Block full = residency();
  ASSERT_EQ(full.saved, 1);
  EXPECT_EQ(s_gl_syncs, std::vector<std::string>{"hd_residency_save"}) << "the render thread is held first";
  EXPECT_EQ(restore(empty.bytes), 1);
  EXPECT_EQ(found(), 0) << "the empty block's tracking replaced what was there";
  s_gl_syncs.clear();
  ASSERT_EQ(restore(full.bytes), 1);
  EXPECT_EQ(s_gl_syncs, std::vector<std::string>{"hd_residency_load"});
  EXPECT_EQ(found(), 1) << "restored without a new upload";

  // Refused blocks leave tracking as it is.
  const std::vector<uint8_t> header(full.bytes.begin(), full.bytes.begin() + 16);
  EXPECT_EQ(restore(header), 0) << "a 16-byte block has no tracking state";
  EXPECT_EQ(gpu_hd_textures_residency_load(nullptr, 40), 0);
  gpu_hd_textures_reset_tracking();
  at(500, 300) ^= 1;
  EXPECT_EQ(restore(full.bytes), 0) << "one VRAM word differs";
  at(500, 300) ^= 1;
  std::vector<uint8_t> version = full.bytes;
  version[4] = 3;
  EXPECT_EQ(restore(version), 0);
  EXPECT_EQ(found(), 0);

  // Another pack (one more file: another identity) over the same VRAM.
  const fs::path other = dir.root() / "other-texture-replacements";
  fs::copy(dir.root() / "sprites-texture-replacements", other);
  write_png(other / "12345678-00000000.png", solid(4, 4, 1, 2, 3), 4, 4);
  ASSERT_EQ(gpu_hd_textures_configure(other.c_str(), 1, 0, err, sizeof err), 1) << err;
  upload(1000, 10, 64, 32, 5);
  EXPECT_EQ(restore(full.bytes), 0);
  EXPECT_EQ(found(), 1) << "tracking unchanged";
  // A kind-2 session keeps no block.
  fs::create_directories(dir.root() / "k2");
  ASSERT_EQ(gpu_hd_textures_configure((dir.root() / "k2").c_str(), 1, 0, err, sizeof err), 1) << err;
  EXPECT_EQ(residency().saved, 0);
  EXPECT_EQ(restore(full.bytes), 0);
}

TEST_F(HdKind1, AReloadOfTheSameRootKeepsTrackingAndAnotherRootDropsIt) {
  open(1000, 10);
  gpu_hd_textures_set_dump_enabled(1);
  upload(1000, 10, 64, 32, 5);
  upload(200, 200, 16, 16, 6);  // no replacement: tracked, not remembered
  const uint64_t token = gpu_hd_textures_tracking_generation();
  ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
  EXPECT_NE(gpu_hd_textures_tracking_generation(), token);
  EXPECT_EQ(found(), 1) << "kept with no new upload";
  EXPECT_EQ(gpu_hd_textures_invalidation_changes(200, 200, 1, 1), 1) << "both packs' tracking came along";
  // The restage list came along too.
  gpu_hd_textures_reset_tracking();
  gpu_hd_textures_restage();
  EXPECT_EQ(found(), 1);
  EXPECT_EQ(gpu_hd_textures_invalidation_changes(200, 200, 1, 1), 0);

  const fs::path other = dir.root() / "other-texture-replacements";
  fs::copy(dir.root() / "sprites-texture-replacements", other);
  ASSERT_EQ(gpu_hd_textures_configure(other.c_str(), 1, 1, err, sizeof err), 1) << err;
  EXPECT_EQ(found(), 0) << "another root starts from nothing";
  gpu_hd_textures_restage();
  EXPECT_EQ(found(), 0) << "nor does it restage the old root's rectangles";
}

TEST_F(HdKind1, AFailedCarryOverKeepsTheOldSession) {
  open(1000, 10);
  upload(1000, 10, 64, 32, 5);
  // 8193 uploads are more than a tracking state holds: neither a slot
  // block nor a reload can keep them.
  for (int i = 0; i < 8193; ++i) upload(i % 512, 100 + i / 512, 1, 1, uint32_t(i + 10));
  EXPECT_EQ(residency().saved, 0);
  EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
  EXPECT_STREQ(err, "Could not save kind-1 texture-upload tracking during reload.");
  EXPECT_EQ(found(), 1);
  EXPECT_EQ(diag().format, 1);
}

TEST_F(HdSession, AKind2ReloadOverItsSnapshotBudgetFailsAndKeepsTheOldSession) {
  const fs::path root = dir.root() / "pack";
  fs::create_directories(root);
  ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err), 1) << err;
  upload(100, 100, 32, 32, 3);
  ASSERT_EQ(gpu_hd_textures_invalidation_changes(110, 110, 1, 1), 1);
  dir.write("pack/config.yaml", "MaxHashCacheVRAMUsageMB: 0\n");
  EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
  EXPECT_STREQ(err, "Could not preserve texture-upload tracking during reload.");
  EXPECT_EQ(diag_root(), root.string());
  EXPECT_EQ(gpu_hd_textures_invalidation_changes(110, 110, 1, 1), 1) << "the old session's tracking stays";
  dir.write("pack/config.yaml", "MaxHashCacheVRAMUsageMB: 1\n");
  ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
  EXPECT_EQ(gpu_hd_textures_invalidation_changes(110, 110, 1, 1), 1);
}

// The restage list keeps each rectangle once and drops the oldest past
// 256 entries or half of VRAM's words.
TEST_F(HdSession, TheRestageListKeepsTheNewestRectanglesOnce) {
  const fs::path root = dir.root() / "many-texture-replacements";
  std::vector<std::vector<uint16_t>> words;
  // 300 textures of 8 x 8 words, each with an image.
  for (int i = 0; i < 300; ++i) {
    std::vector<uint16_t> w = upload((i % 64) * 16, (i / 64) * 16, 8, 8, uint32_t(i + 1));
    char name[32];
    std::snprintf(name, sizeof name, "%08X-00000000.png", hd_texture_crc32_words_le(w.data(), w.size()));
    write_png(root / name, solid(8, 8, 1, 1, 1), 8, 8);
    words.push_back(std::move(w));
  }
  ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err), 1) << err;
  for (int i = 0; i < 300; ++i) upload((i % 64) * 16, (i / 64) * 16, 8, 8, uint32_t(i + 1));
  for (int i = 0; i < 3; ++i) upload((299 % 64) * 16, (299 / 64) * 16, 8, 8, 300);  // listed once
  gpu_hd_textures_reset_tracking();
  gpu_hd_textures_restage();
  // The newest 256 rectangles are 44..299; the older ones were trimmed.
  int tracked = 0;
  for (int i = 0; i < 300; ++i) {
    const int hit = gpu_hd_textures_invalidation_changes((i % 64) * 16, (i / 64) * 16, 1, 1);
    EXPECT_EQ(hit, i >= 44 ? 1 : 0) << i;
    tracked += hit;
  }
  EXPECT_EQ(tracked, 256);
}

}  // namespace
