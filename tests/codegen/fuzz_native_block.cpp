// Fuzz target: the native-block list from its switch's text (an
// environment value, outside input): whatever the text, the list holds at
// most 64 distinct nonzero physical addresses and the message fits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "codegen/overlay_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  overlay_loader_native_block_clear();
  const int added = overlay_loader_native_block_seed(text.c_str());
  uint32_t list[OVERLAY_NATIVE_BLOCK_CAP + 1];
  const int n = overlay_loader_native_block_list(list, OVERLAY_NATIVE_BLOCK_CAP + 1);
  if (n < 0 || n > (int)OVERLAY_NATIVE_BLOCK_CAP || added != n) std::abort();
  std::set<uint32_t> seen;
  for (int i = 0; i < n; i++)
    if (!list[i] || list[i] > 0x1FFFFFFFu || !seen.insert(list[i]).second) std::abort();
  if (std::strlen(overlay_loader_last_msg()) >= OVERLAY_MSG_BYTES) std::abort();
  return 0;
}
