// Fuzz target: settings.toml and BIOS profile text of any shape load or are
// refused with a message, never crash, hang or read out of bounds (the
// unknown keys and the numbers out of range of such a settings file are
// listed without either, a number out of range replaced by one inside); and the
// game.toml controller switch written into such text either refuses, leaving
// the file as it was, or leaves a file that still parses; and a save of a few
// changed settings into such text, edited in place or written anew, reads
// back as the writer's own text for those settings does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "config/user_settings.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem;
  const std::string settings = fuzz::put("settings.toml", data, size);
  std::vector<KelvaneV4::SettingsRangeNote> notes;
  const KelvaneV4::UserSettings read = KelvaneV4::load_user_settings(settings, &problem, &notes);
  // A number out of range is noted with its line and what it takes, and the
  // value used lies inside it.
  for (const KelvaneV4::SettingsRangeNote& n : notes)
    if (n.line <= 0 || n.range.empty()) std::abort();
  if (read.volume_set && (read.volume < 0 || read.volume > 100)) std::abort();
  for (const KelvaneV4::SettingsUnknownKey& k : KelvaneV4::user_settings_unknown_keys(settings))
    if (k.line < 0) std::abort();
  std::string err;
  KelvaneV4::try_load_bios_config(fuzz::put("bios.toml", data, size), &err);

  const std::string game = fuzz::put("game.toml", data, size);
  std::string why;
  const bool stored = KelvaneV4::upsert_game_toml_controller_bool(game, "multitap_analog", size & 1, &why);
  std::ifstream in(game, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!stored && after != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  if (stored && !KelvaneV4::toml_text_parses(game, after, &why)) std::abort();

  const std::string file = fuzz::put("edited.toml", data, size);
  KelvaneV4::UserSettings s = KelvaneV4::load_user_settings(file);
  const uint8_t pick = size ? data[size - 1] : 0;
  if (pick & 1) s.volume_set = true, s.volume = pick % 101;
  if (pick & 2) s.vsync_set = !s.vsync_set, s.vsync = 0;
  if (pick & 4) s.pad_deadzone_set[0] = true, s.pad_deadzone[0] = 1234;
  if (pick & 8) s.player_name_set = !s.player_name_set, s.player_name = "p\"q";
  if (pick & 16) s.skip_launcher_set = true;
  if (KelvaneV4::save_user_settings(file, s)) {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const std::string want = KelvaneV4::user_settings_to_toml(
        KelvaneV4::load_user_settings_text(file, KelvaneV4::user_settings_to_toml(s, folder)), folder);
    if (KelvaneV4::user_settings_to_toml(KelvaneV4::load_user_settings(file), folder) != want) std::abort();
  }
  return 0;
}
