// The input sample through the program's own activation, in process: a
// boot whose mods turn on the controller source, the session keys and the
// mouse policy has all three; the next boot's activation, with the sample
// switched off, has none of them left, and a boot that turns one of them on
// again gets that one only.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/host_apply_config.h"
#include "mods/mod_runtime.h"
#include "runtime/input/keybinds.h"
#include "runtime/input/local_mouse.h"
#include "runtime/input/mod_pad.h"
#include "tests/host/host_run.h"

namespace {

std::string features(bool source, bool keys, bool mouse) {
  std::string s = "format_version = 2\n";
  const std::pair<const char*, bool> rows[] = {
      {"controller-source", source}, {"session-keys", keys}, {"mouse-policy", mouse}};
  for (const auto& [id, on] : rows)
    s += std::string("[[feature]]\npackage_id = \"dev.input\"\nid = \"") + id + "\"\nenabled = " +
         (on ? "true" : "false") + "\n";
  return s;
}

struct Left {
  bool source, keys, mouse;
};

// Commits the orbit disc's mods under `state` and runs the boot's activation;
// what of the input sample it left in place.
Left activate(const std::filesystem::path& dir, const std::string& state) {
  host_write_file(dir / "mods/state.toml", state);
  std::string error;
  KelvaneV4::mod_runtime_set_manifest_cache({});
  EXPECT_TRUE(KelvaneV4::mod_runtime_initialize(dir / "mods", "kelvane-orbit", 0x80010000u, {}, &error,
                                                std::filesystem::path(KELVANE_BUNDLED_MODS_SOURCE)))
      << error;
  const std::string disc = std::string(KELVANE_ORBIT_DISC_DIR) + "/orbit.cue";
  EXPECT_TRUE(KelvaneV4::mod_runtime_commit(disc, &error, true)) << error;
  EXPECT_TRUE(host_config_begin_mod_activation(false));
  // With every key held, the session's bindings (Cross on F alone) give
  // Cross and nothing else; the player's own give many buttons.
  uint8_t keys[512];
  std::memset(keys, 1, sizeof keys);
  const bool session = psx_keybinds_pad_word(keys, 1) == 0xBFFF;
  return {mod_controller_source_present(0), session, psx_local_mouse_installed()};
}

TEST(DevInputActivation, SwitchingTheSampleOffLeavesNoSourceBindingOrMousePolicy) {
  psx_keybinds_reset_all();
  mod_pad_clear_all();
  const std::filesystem::path dir = host_test_scratch("dev_input_activation");
  struct Case {
    const char* what;
    bool source, keys, mouse;
  };
  const Case cases[] = {{"all three on", true, true, true},
                        {"switched off", false, false, false},
                        {"the keys alone again", false, true, false},
                        {"the source alone", true, false, false},
                        {"the mouse alone", false, false, true},
                        {"off once more", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Left left = activate(dir, features(c.source, c.keys, c.mouse));
    EXPECT_EQ(left.source, c.source);
    EXPECT_EQ(left.keys, c.keys);
    EXPECT_EQ(left.mouse, c.mouse);
  }
  mod_pad_clear_all();
  psx_keybinds_reset_all();
}

}  // namespace
