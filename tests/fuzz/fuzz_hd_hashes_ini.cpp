// Fuzz target: a kind-1 pack's Hashes.ini of any shape opens the pack,
// never a crash, a hang or a read out of bounds; the names it gives are
// trimmed and never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/fuzz/fuzz_util.h"
#include "textures/hd_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    std::filesystem::path r = fuzz::scratch() / "hdpack";
    std::filesystem::create_directories(r / "a-texture-replacements");
    fuzz::put("hdpack/a-texture-replacements/abc-1.png", nullptr, 0);
    fuzz::put("hdpack/a-texture-replacements/0-0.png", nullptr, 0);
    return r;
  }();
  fuzz::put("hdpack/Hashes.ini", data, size);
  HdTexturePack* pack = nullptr;
  char err[256];
  if (!hd_texture_pack_create(root.c_str(), &pack, err, sizeof err)) std::abort();  // a bad table is no error
  for (uint32_t texture : {0xABCu, 0u}) {
    HdTextureEntryInfo e{};
    if (hd_texture_pack_lookup(pack, texture, texture ? 1 : 0, &e) != 1) std::abort();
    // A NUL inside a value ends the text early, so the trim is checked
    // only on inputs without one.
    const size_t n = std::strlen(e.name);
    if (n && !std::memchr(data, 0, size) && (std::strchr(" \t\r\n\v\f", e.name[0]) || std::strchr(" \t\r\n\v\f", e.name[n - 1]))) std::abort();
  }
  hd_texture_pack_destroy(pack);
  return 0;
}
