// Fuzz target: settings.toml and BIOS profile text of any shape load or are
// refused with a message, never crash, hang or read out of bounds; and the
// game.toml controller switch written into such text either refuses, leaving
// the file as it was, or leaves a file that still parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "config/config_loader.h"
#include "config/user_settings.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem;
  KelvaneV4::load_user_settings(fuzz::put("settings.toml", data, size), &problem);
  std::string err;
  KelvaneV4::try_load_bios_config(fuzz::put("bios.toml", data, size), &err);

  const std::string game = fuzz::put("game.toml", data, size);
  std::string why;
  const bool stored = KelvaneV4::upsert_game_toml_controller_bool(game, "multitap_analog", size & 1, &why);
  std::ifstream in(game, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!stored && after != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  if (stored && !KelvaneV4::toml_text_parses(game, after, &why)) std::abort();
  return 0;
}
