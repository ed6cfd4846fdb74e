// A frame of the software rasteriser's primitives drawn by a guest program
// of ours (programs/raster/draw.c: textures uploaded by block DMA, one
// ordering table through linked-list DMA) on the interpreter with the real
// DMA controller and GPU core, so the rasteriser's fast paths run as a game
// drives them: the one-command linked-list nodes, quads drawn as one,
// sprites, the specialised row kernels. The GP0 and GP1 words are recorded
// as the GPU receives them and replayed into the kept reference rasteriser;
// the two VRAMs (and shadows at scale 2) must be equal, at each SIMD level
// and with banded workers.
//
// The recording sits in front of the GPU's ports: this program is linked
// with --wrap for gpu_write_gp0, gpu_write_gp0_block and gpu_write_gp1, so
// the calls the DMA controller and the I/O bus make go through the
// recorders below and then on to the GPU unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "guest/guest_result.h"
#include "guest/programs/raster/raster_frame.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/gpu/gpu_sw.h"
#include "tests/guest_devices/gpu_machine.h"
#include "tests/raster/reference/sw_reference.h"
#include "tests/raster/surface_diff.h"
#include "tests/widescreen/guest_symbols.h"
#include "textures/hd_textures.h"

namespace {

struct PortWord {
  uint32_t word;
  bool gp1;
};

bool s_recording = false;
std::vector<PortWord> s_words;
size_t s_blocks = 0;  // gpu_write_gp0_block calls of two words or more

}  // namespace

// The GPU's own entry points, under the names --wrap gives them.
extern "C" void __real__Z13gpu_write_gp0j(uint32_t word);
extern "C" void __real__Z13gpu_write_gp1j(uint32_t word);
extern "C" void __real__Z19gpu_write_gp0_blockPKjmj(const uint32_t* words, size_t n, uint32_t source);

extern "C" void __wrap__Z13gpu_write_gp0j(uint32_t word) {
  if (s_recording) s_words.push_back({word, false});
  __real__Z13gpu_write_gp0j(word);
}
extern "C" void __wrap__Z13gpu_write_gp1j(uint32_t word) {
  if (s_recording) s_words.push_back({word, true});
  __real__Z13gpu_write_gp1j(word);
}
extern "C" void __wrap__Z19gpu_write_gp0_blockPKjmj(const uint32_t* words, size_t n, uint32_t source) {
  if (s_recording) {
    for (size_t i = 0; i < n; ++i) s_words.push_back({words[i], false});
    s_blocks += n >= 2;
  }
  __real__Z19gpu_write_gp0_blockPKjmj(words, n, source);
}

namespace {

struct Picture {
  std::vector<uint16_t> vram, shadow;
};

Picture capture(const GpuRenderBackend& b, const uint16_t* (*shadow)(int*, int*)) {
  Picture p;
  p.vram.resize(size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT);
  b.vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, p.vram.data());
  int w = 0, h = 0;
  if (const uint16_t* s = shadow(&w, &h)) p.shadow.assign(s, s + size_t(w) * size_t(h));
  return p;
}

// The recorded words through the GPU core into a reference rasteriser, from
// a GPU as the fixture left it before the program ran.
Picture replay(const SwReferenceApi& api, int scale) {
  gr_install_backend(api.backend, GR_BACKEND_SOFTWARE);
  gpu_init();
  gr_set_scale(scale);
  for (const PortWord& w : s_words) (w.gp1 ? gpu_write_gp1 : gpu_write_gp0)(w.word);
  Picture p = capture(*api.backend, api.shadow);
  api.backend->set_scale(1);
  gr_install_backend(nullptr, GR_BACKEND_SOFTWARE);
  return p;
}

size_t compare(const Picture& a, const Picture& b, int scale, std::string* listing) {
  return raster_differences("VRAM", a.vram, b.vram, GPU_VRAM_WIDTH, listing) +
         raster_differences("shadow", a.shadow, b.shadow, GPU_VRAM_WIDTH * scale, listing);
}

struct Setting {
  const char* name;
  int simd;  // SW_SIMD_BEST: the level chosen at start-up
  int scale, threads;
};
void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

class RasterGuestMachine : public GpuGuestMachine {
 protected:
  void TearDown() override {
    s_recording = false;
    gr_set_scale(1);
    sw_raster_set_simd(SW_SIMD_BEST);
    sw_raster_set_threads(0);
    GpuGuestMachine::TearDown();
  }

  // Runs the program on the software rasteriser at the setting, recording
  // what reaches the GPU; the VRAM (and shadow) it drew.
  Picture run(const Setting& s) {
    sw_raster_set_simd(s.simd);
    sw_raster_set_threads(s.threads);
    gr_set_scale(s.scale);
    s_words.clear();
    s_blocks = 0;
    std::string path = std::string(KELVANE_GUEST_DIR) + "/raster_draw.exe";
    char err[256] = "";
    EXPECT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    s_recording = true;
    EXPECT_EQ(psx_interp_run_until(&cpu, 200000000), PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
    s_recording = false;
    guest_result::Block b{};
    EXPECT_TRUE(guest_result::read(memory_get_ram_ptr(), g_psx_ram_size, &b)) << "no result block";
    EXPECT_TRUE(guest_result::passed(b)) << "pass " << b.pass << " fail " << b.fail << " first failing case "
                                         << b.first_fail << " done " << b.done;
    return capture(SW_BACKEND, sw_shadow_pixels);
  }
};

class RasterGuest : public RasterGuestMachine, public ::testing::WithParamInterface<Setting> {
 protected:
  // The same frame fed again to a fresh GPU node by node, from the guest's
  // ordering table in RAM: the words before the list as recorded, then
  // each node of the table as one block (the one-command node entry).
  Picture by_nodes(const Setting& s) {
    const uint8_t* ram = memory_get_ram_ptr();
    auto word_at = [&](uint32_t a) {
      uint32_t w;
      std::memcpy(&w, ram + (a & (g_psx_ram_size - 1) & ~3u), 4);
      return w;
    };
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> nodes;
    size_t list_words = 0;
    uint32_t a = guest_symbols("raster_draw").at("ot") + 4 * (RF_OT_LEN - 1);
    for (int guard = 0; guard < 4096; ++guard) {
      const uint32_t header = word_at(a);
      std::vector<uint32_t> words;
      for (uint32_t k = 1; k <= header >> 24; ++k) words.push_back(word_at(a + 4 * k));
      list_words += words.size();
      if (!words.empty()) nodes.emplace_back(a + 4, std::move(words));
      if ((header & 0xFFFFFFu) == 0xFFFFFFu) break;
      a = header & 0xFFFFFFu;
    }
    // The list is the last thing the program sends.
    EXPECT_LT(list_words, s_words.size());
    const size_t before = s_words.size() - list_words;
    gpu_init();
    gr_set_scale(s.scale);
    for (size_t i = 0; i < before; ++i) (s_words[i].gp1 ? gpu_write_gp1 : gpu_write_gp0)(s_words[i].word);
    size_t at = before;
    for (const auto& [source, words] : nodes) {
      for (size_t k = 0; k < words.size(); ++k)
        EXPECT_EQ(words[k], s_words[at + k].word) << "node at 0x" << std::hex << source << " word " << k;
      at += words.size();
      gpu_write_gp0_block(words.data(), words.size(), source);
    }
    EXPECT_GT(nodes.size(), size_t(150));
    return capture(SW_BACKEND, sw_shadow_pixels);
  }
};

TEST_P(RasterGuest, FrameEqualsTheReferenceRasteriser) {
  const Setting s = GetParam();
  if (s.simd != SW_SIMD_BEST && sw_raster_set_simd(s.simd) != s.simd) GTEST_SKIP() << "no such SIMD level here";
  const Picture fast = run(s);
  ASSERT_GT(s_words.size(), 2000u);
  // The CPU is held while the list walks, so the walk goes a node at a time
  // and each node of two words or more reaches GP0 as one block.
  EXPECT_GT(s_blocks, size_t(150)) << "linked-list nodes reached GP0 word by word";
  const Picture nodes = by_nodes(s);

  const Picture exact = replay(SW_EXACT, s.scale);
  std::string listing;
  EXPECT_EQ(compare(fast, exact, s.scale, &listing), 0u)
      << s.name << ": the fast rasteriser against the reference with exact arithmetic\n"
      << listing;
  listing.clear();
  EXPECT_EQ(compare(nodes, exact, s.scale, &listing), 0u)
      << s.name << ": fed by nodes, against the reference with exact arithmetic\n"
      << listing;

  // The float reference differs only where float rounding put a value on the
  // wrong side of a whole number: a few pixels, listed.
  const Picture old = replay(SW_REFERENCE, s.scale);
  listing.clear();
  const size_t changed = compare(fast, old, s.scale, &listing);
  if (changed) std::printf("%s: %zu pixels differ from the float reference (rounding):\n%s", s.name, changed,
                           listing.c_str());
  EXPECT_LT(changed, size_t(200)) << s.name;
}

const Setting kSettings[] = {
    {"default", SW_SIMD_BEST, 1, 1},  {"scalar", SW_SIMD_SCALAR, 1, 1},
    {"sse41", SW_SIMD_SSE41, 1, 1},   {"avx2", SW_SIMD_AVX2, 1, 1},
    {"avx512", SW_SIMD_AVX512, 1, 1},
    {"scale2_bands", SW_SIMD_BEST, 2, 4},
};
INSTANTIATE_TEST_SUITE_P(Settings, RasterGuest, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting>& i) { return std::string(i.param.name); });

// A few pixels by value, at the default level: what the comparison above
// cannot tell, since both rasterisers could be wrong the same way.
class RasterGuestPixels : public RasterGuestMachine {};

TEST_F(RasterGuestPixels, TransparentBlendedMaskedAndClippedPixels) {
  run({"default", SW_SIMD_BEST, 1, 1});
  auto px = [](int x, int y) { return gpu_vram_peek(x, y); };
  // Background where nothing drew.
  EXPECT_EQ(px(RF_AREA_RIGHT, RF_AREA_BOTTOM), RF_BG15);
  // The probe sprite: texel 0 leaves the background, the flagged red texel
  // averages with it (and keeps its flag), the unflagged green one is opaque.
  EXPECT_EQ(px(RF_PROBE_X, RF_PROBE_Y), RF_BG15);
  const uint16_t bg_r = RF_BG15 & 31, bg_g = (RF_BG15 >> 5) & 31, bg_b = (RF_BG15 >> 10) & 31;
  const uint16_t semi_r = RF_TEXEL_SEMI & 31;
  const uint16_t blended = uint16_t(0x8000 | (bg_r + semi_r) / 2 | (bg_g / 2) << 5 | (bg_b / 2) << 10);
  EXPECT_EQ(px(RF_PROBE_X + 1, RF_PROBE_Y), blended);
  EXPECT_EQ(px(RF_PROBE_X + 2, RF_PROBE_Y), RF_TEXEL_OPAQUE);
  // The red rectangle drawn with the mask bit set stays under the green one
  // drawn with the mask checked; the green one covers the rest.
  EXPECT_EQ(px(RF_MASK_X, RF_MASK_Y), 0x801Fu);
  EXPECT_EQ(px(RF_MASK_X + 7, RF_MASK_Y + 7), 0x801Fu);
  EXPECT_EQ(px(RF_MASK_X - 4, RF_MASK_Y - 4), 0x03E0u);
  EXPECT_EQ(px(RF_MASK_X + 8, RF_MASK_Y + 8), 0x03E0u);
  // The quad across the drawing area's right edge drew up to it, not past.
  int drawn = 0;
  for (int x = RF_CLIP_X0; x <= RF_AREA_RIGHT; ++x) drawn += px(x, RF_CLIP_Y + 6) != RF_BG15;
  EXPECT_GT(drawn, 4);
  EXPECT_EQ(px(RF_AREA_RIGHT + 1, RF_CLIP_Y + 6), 0u);
  EXPECT_EQ(px(RF_AREA_RIGHT + 10, RF_CLIP_Y + 6), 0u);
}

// Dump mode on the software renderer: the GPU core observes every textured
// draw, and the paletted textures the frame draws are written out under the
// names a replacement for them takes, with the palette range each used.
TEST_F(RasterGuestPixels, DumpsItsPalettedTexturesWithTheirPaletteRanges) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(testing::TempDir()) / "raster_dump_pack";
  fs::remove_all(root);
  fs::create_directories(root);
  std::ofstream(root / "config.yaml") << "DumpTextureWidthThreshold: 1\nDumpTextureHeightThreshold: 1\n";
  char err[512] = "";
  hd_textures_wire_gpu();  // the session sees the GPU's draws and VRAM, as the host wires it
  ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 0, 1, err, sizeof err), 1) << err;
  run({"default", SW_SIMD_BEST, 1, 1});
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  EXPECT_GT(d.draw_queries, 0u);
  EXPECT_GT(d.dumped_textures, 0u);
  gpu_hd_textures_shutdown();  // writes what is queued
  int p4 = 0, p8 = 0;
  for (const auto& e : fs::directory_iterator(root / "dumps")) {
    const std::string name = e.path().filename().string();
    const size_t range = name.rfind("-P");
    ASSERT_NE(range, std::string::npos) << name;
    unsigned lo = 0, hi = 0;
    ASSERT_EQ(std::sscanf(name.c_str() + range, "-P%u-%u.png", &lo, &hi), 2) << name;
    EXPECT_LE(lo, hi) << name;
    // "ST" before the format: a semi-transparent draw's texture.
    auto is = [&](const char* format) {
      return name.rfind(std::string("texupload-") + format, 0) == 0 ||
             name.rfind(std::string("texupload-ST") + format, 0) == 0;
    };
    if (is("P4-")) {
      ++p4;
      EXPECT_LE(hi, 15u) << name;
    }
    p8 += is("P8-");
  }
  EXPECT_GT(p4, 0);
  EXPECT_GT(p8, 0);
  fs::remove_all(root);
}

}  // namespace
