/*
 * Rebuilds the demo's expected results and reads back actual ones, so that the two can be
 * compared. The picture comes from feeding the frame's packets to the software GPU, whose state is
 * shared by the whole process, so building a reference disturbs any picture already there. The
 * card functions work on plain byte vectors and leave their input unchanged.
 */
#include "tests/host/demo_expect.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_scanout.h"

DemoPicture demo_reference(unsigned runs_before, int mx, int my, int screen_kind) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  for (uint32_t w : demo_gp1_setup) gpu_write_gp1(w);
  // GP0 command A0h starts a copy into VRAM: position, size, then two 16-bit texels a word, the
  // left one in the low half.
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(DEMO_TEX_Y << 16 | DEMO_TEX_X);
  gpu_write_gp0(DEMO_SPRITE_SIZE << 16 | DEMO_SPRITE_SIZE);
  for (unsigned y = 0; y < DEMO_SPRITE_SIZE; ++y)
    for (unsigned x = 0; x < DEMO_SPRITE_SIZE; x += 2)
      gpu_write_gp0(demo_texel(x, y) | uint32_t(demo_texel(x + 1, y)) << 16);
  // The ordering table draws deeper packets first and, within one depth,
  // the packet linked last first.
  DemoPacket packets[DEMO_MAX_PACKETS];
  const unsigned n = demo_build_frame(packets, runs_before, mx, my);
  std::vector<unsigned> order(n);
  // Starting from reversed indices lets the stable sort keep later packets first within a depth:
  // depths 5, 9, 5 give the order 1, 2, 0.
  for (unsigned i = 0; i < n; ++i) order[i] = n - 1 - i;
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return packets[a].z > packets[b].z; });
  for (int frame = 0; frame < 2; ++frame)
    for (unsigned i : order)
      for (unsigned k = 0; k < packets[i].n; ++k) gpu_write_gp0(packets[i].w[k]);
  DemoPicture p;
  p.argb.resize(1024 * 512);
  gpu_set_screen_kind(screen_kind);
  int got = gpu_scanout_display_colour(p.argb.data(), int(p.argb.size()), &p.w, &p.h, 0, 0);
  gpu_set_screen_kind(0);
  // A failed scanout leaves no pixels, so check argb before calling at().
  p.argb.resize(got > 0 ? size_t(got) : 0);
  return p;
}

DemoPicture demo_load_png(const std::filesystem::path& path) {
  DemoPicture p;
  int comp = 0;
  unsigned char* px = stbi_load(path.string().c_str(), &p.w, &p.h, &comp, 4);
  if (!px) return p;
  p.argb.resize(size_t(p.w) * size_t(p.h));
  for (size_t i = 0; i < p.argb.size(); ++i)
    p.argb[i] = 0xFF000000u | uint32_t(px[i * 4]) << 16 | uint32_t(px[i * 4 + 1]) << 8 | px[i * 4 + 2];
  stbi_image_free(px);
  return p;
}

size_t demo_differing(const DemoPicture& a, const DemoPicture& b) {
  size_t d = 0;
  // Compares only the common length, so an empty picture differs in 0 pixels; check the sizes
  // first.
  for (size_t i = 0; i < a.argb.size() && i < b.argb.size(); ++i) d += (a.argb[i] & 0xFFFFFF) != (b.argb[i] & 0xFFFFFF);
  return d;
}

DemoCard demo_card_after(const DemoCard& before, unsigned runs, unsigned writes) {
  DemoCard out = before;
  if (out.size() < 131072) return out;
  uint8_t block[8192], dir[128];
  demo_save_block(block, runs);
  demo_dir_frame(dir);
  for (unsigned k = 0; k < writes && k < DEMO_CARD_WRITES; ++k) {
    const unsigned f = demo_card_write_frame(k);
    const uint8_t* src = f == DEMO_CARD_DIR_FRAME ? dir : block + (f - DEMO_CARD_BLOCK_FRAME) * 128;
    std::memcpy(out.data() + size_t(f) * 128, src, 128);
  }
  return out;
}

unsigned demo_card_runs(const DemoCard& card) {
  if (card.size() < 131072) return 0;
  const uint8_t* s = card.data() + DEMO_CARD_DATA_FRAME * 128;
  if (std::memcmp(s, DEMO_CARD_MAGIC, 8) != 0) return 0;
  // The counter is little-endian; the cast keeps a top byte of 0x80 or more from overflowing int.
  return s[8] | s[9] << 8 | s[10] << 16 | unsigned(s[11]) << 24;
}

uint32_t demo_symbol(const std::string& name) {
  std::ifstream in(std::string(KELVANE_GUEST_DIR) + "/demo.sym");
  std::string addr, type, sym;
  // The first match wins, and the cast keeps an address's low 32 bits: ffffffff80010000 gives
  // 0x80010000.
  while (in >> addr >> type >> sym)
    if (sym == name) return uint32_t(std::stoull(addr, nullptr, 16));
  return 0;
}
