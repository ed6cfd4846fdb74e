// Fuzz target: a kind-2 pack's config.yaml of any shape opens the pack with
// notes, never a crash, a hang or a read out of bounds; aliases that climb
// out of the replacement folder never become entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/fuzz/fuzz_util.h"
#include "textures/kind2_texture_pack_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    std::filesystem::path r = fuzz::scratch() / "pack";
    std::filesystem::create_directories(r / "replacements/sub");
    fuzz::put("pack/replacements/sub/img.png", nullptr, 0);
    fuzz::put("pack/replacements/texupload-C16-00000000000000F1-16x16-0-0-16x16.png", nullptr, 0);
    return r;
  }();
  fuzz::put("pack/config.yaml", data, size);
  Kind2TexturePack* pack = nullptr;
  char err[256];
  if (!kind2_pack_create(root.c_str(), &pack, err, sizeof err)) std::abort();  // config problems are notes
  const std::string inside = pack->replacements_dir.string() + "/";
  for (const Kind2TextureEntry& e : pack->entries)
    if (e.path.compare(0, inside.size(), inside) != 0) std::abort();
  kind2_pack_destroy(pack);
  return 0;
}
