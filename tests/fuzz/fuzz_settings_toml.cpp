// Fuzz target: settings.toml and BIOS profile text of any shape load or are
// refused with a message, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config_loader.h"
#include "config/user_settings.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem;
  KelvaneV4::load_user_settings(fuzz::put("settings.toml", data, size), &problem);
  std::string err;
  KelvaneV4::try_load_bios_config(fuzz::put("bios.toml", data, size), &err);
  return 0;
}
