// Fuzz target: game.toml text of any shape must load or be refused with a
// message, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    KelvaneV4::load_game_config_text("/nonexistent-kelvane-fuzz/game.toml", text);
  } catch (const std::runtime_error&) {
    // Refusals are the expected outcome for most inputs.
  }
  return 0;
}
