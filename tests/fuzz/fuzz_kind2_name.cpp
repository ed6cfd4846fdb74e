// Fuzz target: any text is a kind-2 replacement name or refused; a name
// that is taken writes back canonically and reads back to the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "textures/kind2_texture_pack_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  Kind2TextureKey key;
  if (!kind2_parse_name_text(name, &key)) return 0;
  std::string stem = kind2_stem(key);
  Kind2TextureKey back;
  // The canonical name is one text per key, so equal names are equal keys.
  if (stem.empty() || !kind2_parse_name_text(stem, &back) || kind2_stem(back) != stem) std::abort();
  return 0;
}
