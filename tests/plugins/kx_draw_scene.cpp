// The draw plugins' scene (see kx_draw_scene.h) and its recorders.
#include "tests/plugins/kx_draw_scene.h"

#include <cstdio>

#include "host/host_mod_input.h"
#include "mods/mod_hooks.h"
#include "mods/mod_host_ops.h"
#include "mods/psx_mod_plugin.h"
#include "render/enhance/enhance_mod_services.h"
#include "runtime/core/psx_match.h"

namespace kxtest {

// Test input handed out by test_margin. activate leaves it alone, so a value set beforehand
// already holds while the plugins start; TearDown puts it back to 0.
int g_margin = 0;
std::map<uint32_t, int> g_tags;
// Keeps each call in order, repeats included, where g_tags holds just the last mode for a key.
std::vector<std::pair<uint32_t, int>> g_tag_log;
std::vector<std::string> g_aspects;
int g_netplay = 0;

int test_margin() { return g_margin; }
int test_tag(uint32_t key, int mode) {
  g_tags[key] = mode;
  g_tag_log.emplace_back(key, mode);
  return 1;
}

// The RAM size is chosen before memory_init, and the recorders are installed before the plugins
// start, so requests made during activation are logged too. A failed ASSERT leaves only this
// function, not the calling test.
void DrawScene::activate(const DrawPlugins& p, bool ram_8mb) {
  psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
  ASSERT_EQ(memory_init(nullptr), 0);
  memory_install_callbacks(&cpu);
  mod_hooks_reset_for_tests();
  kx_ws_set_display_for_tests(test_margin, test_tag);
  g_tags.clear();
  g_tag_log.clear();
  g_aspects.clear();
  std::string error;
  KelvaneV4::RuntimeMods* const mods = kx_empty_plan(dir, &error);
  ASSERT_TRUE(mods) << error;
  KelvaneV4::RuntimeMods& m = *mods;
  if (p.max_detail) {
    m.plan.plugins.push_back(kx_plugin("kx.maxdetail", "kx.enhancement.max-detail", "max-detail"));
    m.plan.selections["kx.enhancement.max-detail"].features["max-detail"].values = p.md_options;
  }
  if (p.widescreen) {
    m.plan.plugins.push_back(kx_plugin("kx.widescreen", "kx.enhancement.widescreen", "widescreen"));
    m.plan.selections["kx.enhancement.widescreen"].features["widescreen"].values = p.ws_options;
  }
  // Capture spans activation alone: out and err hold nothing that hooks print later in the test.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  mod_runtime_activate_plugins();
  std::fflush(stdout);
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
}

void DrawScene::TearDown() {
  mod_hooks_reset_for_tests();
  kx_ws_set_display_for_tests(nullptr, nullptr);
  // The runtime state outlives the fixture, so the plan is emptied here to keep this test's
  // plugins and options out of the next one.
  KelvaneV4::mod_runtime_state().initialized = false;
  KelvaneV4::mod_runtime_state().plan = KelvaneV4::ModResolution{};
  g_netplay = 0;
  g_margin = 0;
  // Only a scene that ran with 8 MB needs memory set up again, at the default size.
  if (psx_ram_8mb_active()) {
    psx_mod_set_main_ram_8mb(0);
    memory_init(nullptr);
  }
}

}  // namespace kxtest

// The host's aspect services, as the plugins see them: recorded, with the
// host's rule for a valid aspect; rumble and the rewind block are the host's
// own. The netplay switch is the test's, for the plugins and the mods alike;
// the render passes use the mod runtime as in the program.
namespace {

int record_fixed_aspect(unsigned num, unsigned den) {
  // The last test is num/den >= 4/3 in whole numbers: 16:9 gives 48 >= 36 and passes, 4:3 gives 12
  // >= 12 and passes, 5:4 gives 15 >= 16 and fails. The range checks come first, which keeps the
  // products small.
  const bool ok = num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
  kxtest::g_aspects.push_back(std::string(ok ? "fixed " : "rejected ") + std::to_string(num) + ":" +
                              std::to_string(den));
  return ok ? 1 : 0;
}
// Accepts any pair, 0:0 included.
int record_adaptive_aspect(unsigned num, unsigned den) {
  kxtest::g_aspects.push_back("adaptive " + std::to_string(num) + ":" + std::to_string(den));
  return 1;
}

// The variable exists for its initialiser, which installs the services during static
// initialisation, before a test body runs.
const bool s_host_ops = [] {
  ModHostOps ops = {};
  ops.set_fixed_display_aspect = record_fixed_aspect;
  ops.set_adaptive_display_aspect = record_adaptive_aspect;
  ops.set_host_rumble = host_mod_set_host_rumble;
  ops.set_rewind_blocked = host_mod_set_rewind_blocked;
  ops.allow_direct_shortcut = host_mod_allow_direct_shortcut;
  mod_host_ops_set(&ops);
  PsxMatchQueries match = {};
  // Reads the global at each query, so a test can switch netplay in mid-scene.
  match.active = [] { return kxtest::g_netplay; };
  psx_match_set(&match);
  // Filled by position, so the order must match the struct's fields.
  static const EnhanceModServices kMod = {mod_runtime_function_entry_context_save,
                                          mod_runtime_function_entry_context_restore,
                                          psx_mod_option_value,
                                          psx_mod_read_half,
                                          psx_mod_read_word,
                                          psx_mod_write_half,
                                          psx_mod_write_word};
  enhance_mod_services_set(&kMod);
  return true;
}();

}  // namespace

