// The built-in mods and the host's side of the running mods, in the
// program's own link set (the built-ins registered by their constructors):
// each built-in's request from its feature's options under the shipped
// packages, the host's checks of those requests, the in-game menu's mod
// changes applied the way the host frame applies them, and a plugin's disc
// request served through the disc tray on a roster of our images.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "diag/fntrace.h"
#include "host/host_disc_tray.h"
#include "host/host_menus.h"
#include "host/host_menu_mail.h"
#include "host/host_mod_bridge.h"
#include "host/host_mod_requests.h"
#include "host/host_startup.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/devices/cdrom.h"
#include "runtime/gte/pgxp.h"
#include "state/state_overlay_toast.h"
#include "tests/scratch_dir.h"
#include "textures/hd_textures.h"

using namespace KelvaneV4;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
namespace fs = std::filesystem;

extern "C" {
// The activation callbacks of the built-ins, declared here so a case can run one directly. C
// linkage has to match their definitions or the link fails.
int builtin_cd_speed_activate();
int builtin_fast_loading_activate();
int builtin_pgxp_activate();
int builtin_bezel_activate();
int builtin_8mb_ram_activate();
int builtin_hd_textures_activate();
}

namespace {

// A reference to the state the whole program shares, so what a case writes through it stays until
// TearDown clears it.
RuntimeMods& M() { return mod_runtime_state(); }

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so
// the searches in it fail and no error is thrown.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A fixture package: "cam" served by a plugin that takes live changes,
// "plain" by one that does not.
const char kFixture[] =
    "format_version = 10\nid = \"kx.fixture\"\nversion = \"1.0.0\"\nname = \"Fixture\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"cam\"\nname = \"Cam\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"plain\"\nname = \"Plain\"\ndefault_enabled = true\n"
    "[[option]]\nfeature = \"cam\"\nid = \"fov\"\nlabel = \"FOV\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 5\n"
    "[[option]]\nfeature = \"plain\"\nid = \"depth\"\nlabel = \"D\"\ntype = \"integer\"\nmin = 0\nmax = 10\n"
    "default = 1\n"
    "[[plugin]]\nfeature = \"cam\"\nid = \"test.bridge-live\"\n"
    "[[plugin]]\nfeature = \"plain\"\nid = \"test.bridge-plain\"\n";

// Holds the latest change only, as "option=value"; empty means the plugin has not been called
// since it was cleared.
std::string g_live_seen;
int live_changed(const char* option, const char* value) {
  g_live_seen = std::string(option) + "=" + value;
  return 1;
}

class ModBridge : public testing::Test {
 protected:
  ScratchDir dir;
  // The fixture's manifest has to be in place before the runtime initializes, as that is when the
  // installed packages are looked up. The bundled packages are given too, so the built-ins find
  // their shipped options.
  void SetUp() override {
    menu_mail_reset();
    mod_runtime_set_manifest_cache({});
    dir.write("mods/installed/kx.fixture/1.0.0/manifest.toml", kFixture);
    std::string error;
    CaptureStdout();
    CaptureStderr();
    const bool ok = mod_runtime_initialize(dir.root() / "mods", "zephrun", 0x80010000u, {}, &error,
                                           fs::path(KELVANE_BUNDLED_MODS_DIR));
    // Both captures end before the assertion can leave SetUp: GoogleTest allows one capture per
    // stream at a time, and one left open would break the next.
    GetCapturedStdout();
    GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    // The plan is marked good by hand and not resolved; each case then fills in just the plugins,
    // options and resources it needs.
    M().plan.ok = true;
    M().plan.fingerprint = "fp";
    host_mod_requests_reset();
  }
  void TearDown() override {
    // The pointer goes into the plan's plugin list, so it is cleared before the plan is replaced
    // and its target destroyed.
    M().current_plugin = nullptr;
    M().initialized = false;
    M().plan = ModResolution{};
  }
  // The plan has the built-in under its package and feature, with these
  // option values; the built-in's callback runs as it does at activation.
  template <typename Fn>
  int activate(const char* id, const char* package, const char* feature,
               const std::map<std::string, std::string>& values, Fn fn) {
    // The plugin list is assigned before the pointer to its first entry is taken, since the
    // assignment may move the storage. Selections are cleared, so no option survives from an
    // earlier call, but resources are left alone: a case that needs one sets it before calling
    // this.
    ModResolution::Plugin p;
    p.id = id;
    p.package = package;
    p.feature = feature;
    M().plan.plugins = {p};
    M().plan.selections.clear();
    M().plan.selections[package].features[feature].values = values;
    M().current_plugin = &M().plan.plugins[0];
    const int r = fn();
    // Cleared as soon as the callback returns, so later calls are not taken as coming from this
    // plugin.
    M().current_plugin = nullptr;
    return r;
  }
};

// Constructors register the built-ins, and nothing has to call them by name. If the link dropped
// one of their object files, the mod would vanish silently; this case notices.
TEST_F(ModBridge, TheSixBuiltInsAreRegisteredBeforeMain) {
  for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel", "psx.8mb-ram", "psx.hd-textures"})
    EXPECT_TRUE(mod_plugin_registered(id)) << id;
}

TEST_F(ModBridge, DiscSpeedAndLoadAccelerationFallBackToTheirDefaults) {
  const char* cd = "psx.enhancement.cd-speed";
  // The option texts and what must come of them. A missing or malformed multiplier ("8x") gives 4,
  // while a leading space and plus sign are accepted. Instant mode sets the multiplier to 0 and
  // turns a budget of 0 into 32. Only lower-case "true" switches it on, so "TRUE" leaves the
  // multiplier of 2 in charge.
  struct Case {
    std::map<std::string, std::string> values;
    uint32_t multiplier, budget;
  } cd_cases[] = {
      {{}, 4, 0},
      {{{"multiplier", "8"}}, 8, 0},
      {{{"multiplier", "8x"}}, 4, 0},
      {{{"multiplier", " +16"}}, 16, 0},
      {{{"instant", "true"}, {"instant_budget", "0"}}, 0, 32},
      {{{"instant", "true"}, {"instant_budget", "64"}}, 0, 64},
      {{{"instant", "TRUE"}, {"multiplier", "2"}}, 2, 0},
  };
  for (const Case& c : cd_cases) {
    // Without the reset, a row whose request was never made would pass on the previous row's flag.
    host_mod_requests_reset();
    EXPECT_EQ(activate("psx.cd-speed", cd, "cd-speed", c.values, builtin_cd_speed_activate), 1);
    EXPECT_EQ(host_mod_requests().disc_speed_set, 1);
    EXPECT_EQ(host_mod_requests().disc_multiplier, c.multiplier);
    EXPECT_EQ(host_mod_requests().instant_budget, c.budget);
  }
  host_mod_requests_reset();
  CaptureStderr();
  // A multiplier that parses but is out of range is refused and not replaced by the default: the
  // callback answers 0 and no request is recorded.
  EXPECT_EQ(activate("psx.cd-speed", cd, "cd-speed", {{"multiplier", "2000"}}, builtin_cd_speed_activate), 0);
  EXPECT_EQ(GetCapturedStderr(), "kelvane: mod rejected disc speed (divisor 2000, instant budget 0)\n");
  EXPECT_EQ(host_mod_requests().disc_speed_set, 0);

  const char* fl = "psx.enhancement.fast-loading";
  EXPECT_EQ(activate("psx.fast-loading", fl, "fast-loading", {{"uncapped", "false"}}, builtin_fast_loading_activate), 1);
  EXPECT_EQ(host_mod_requests().load_multiplier, 4u);
  EXPECT_EQ(activate("psx.fast-loading", fl, "fast-loading", {{"uncapped", "true"}}, builtin_fast_loading_activate), 1);
  // Zero stands for no cap, so it must not be read as a missing multiplier.
  EXPECT_EQ(host_mod_requests().load_multiplier, 0u);
  CaptureStderr();
  // Each call breaks one limit: 1025 is too large a multiplier, and 61 too many release frames
  // beside a valid 4.
  EXPECT_EQ(psx_mod_set_load_acceleration(1025, 0), 0);
  EXPECT_EQ(psx_mod_set_load_acceleration(4, 61), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "kelvane: mod rejected load acceleration (multiplier 1025, release frames 0)\n"
            "kelvane: mod rejected load acceleration (multiplier 4, release frames 61)\n");
  // The largest values accepted: 1024 for the multiplier and 256 for the instant budget. One more
  // on the budget, 257, is refused below.
  EXPECT_EQ(psx_mod_set_disc_speed(1024, 0), 1);
  EXPECT_EQ(psx_mod_set_disc_speed(0, 256), 1);
  CaptureStderr();
  EXPECT_EQ(psx_mod_set_disc_speed(0, 257), 0);
  GetCapturedStderr();
}

TEST_F(ModBridge, AcceleratedLoadsRunUnpacedButOneFrameInEachMultiplier) {
  // With a multiplier of 3, two frames run unpaced and the third is paced, so six loading frames
  // give "uupuup". The two release frames go on with "uu" after loading has ended, and the ninth
  // frame is paced.
  psx_mod_set_load_acceleration(3, 2);
  std::string pattern;
  for (bool loading : {true, true, true, true, true, true, false, false, false})
    pattern += host_mod_load_accel_frame(loading) ? 'u' : 'p';
  EXPECT_EQ(pattern, "uupuupuup") << "two release frames after the load, then paced";
  // With no request recorded, a loading frame is paced like any other.
  host_mod_requests_reset();
  EXPECT_FALSE(host_mod_load_accel_frame(true));
}

TEST_F(ModBridge, PrecisionRamAndTexturePackRequests) {
  // Starting at -1 shows that the take really wrote both values, since 0 and 1 are both valid
  // answers.
  int cpu = -1, cull = -1;
  activate("psx.pgxp", "psx.enhancement.pgxp", "pgxp", {}, builtin_pgxp_activate);
  EXPECT_EQ(pgxp_mod_request_take(&cpu, &cull), 1);
  EXPECT_EQ(cpu, 0);
  EXPECT_EQ(cull, 1) << "the shipped default";
  // The second activation must replace the first request, so both values are the opposite of the
  // defaults.
  activate("psx.pgxp", "psx.enhancement.pgxp", "pgxp", {{"cpu_mode", "true"}, {"culling", "false"}},
           builtin_pgxp_activate);
  EXPECT_EQ(pgxp_mod_request_take(&cpu, &cull), 1);
  EXPECT_EQ(cpu, 1);
  EXPECT_EQ(cull, 0);

  // Clears any size asked for earlier and builds memory afresh, so that the 8 MiB seen below can
  // only come from this mod.
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);
  EXPECT_EQ(activate("psx.8mb-ram", "psx.enhancement.8mb-ram", "8mb-ram", {}, builtin_8mb_ram_activate), 1);
  CaptureStderr();
  // Activation only records the wish; the host carries it out here, which is why the message is
  // expected from this call. 0x800000 bytes is 8 * 1024 * 1024.
  host_mod_requests_apply();
  EXPECT_EQ(GetCapturedStderr(), "kelvane: main RAM: 8 MiB for this boot\n");
  EXPECT_EQ(memory_get_ram_bytes(), 0x800000u);
  // Main RAM is global, so it is rebuilt without the request for the cases that follow.
  psx_ram_reset_size_request();
  ASSERT_EQ(memory_init(nullptr), 0);

  // Neither option set: replacing, not dumping, on the folder chosen.
  const fs::path pack = dir.mkdir("pack");
  // The mod finds its folder by package, feature and resource name together, so all three have to
  // match what the built-in asks for.
  ModResolution::Resource r;
  r.package = "psx.enhancement.hd-textures";
  r.feature = "hd-textures";
  r.resource = "pack";
  r.path = pack;
  M().plan.resources = {r};
  CaptureStdout();
  EXPECT_EQ(activate("psx.hd-textures", r.package.c_str(), "hd-textures", {}, builtin_hd_textures_activate), 1);
  const std::string said = GetCapturedStdout();
  EXPECT_NE(said.find("kelvane: HD textures: " + pack.string() + " (replacements on, dumping off)\n"), std::string::npos)
      << said;
  EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 1) << "a session is open now";
  // Ends the texture session opened on the scratch folder, so that it does not outlive the folder.
  gpu_hd_textures_shutdown();
}

TEST_F(ModBridge, ABezelNeedsAnImageThatIsAPng) {
  CaptureStdout();
  // With no image chosen the callback answers 0 and records nothing, so the host has no path to
  // open later.
  EXPECT_EQ(activate("psx.bezel", "psx.enhancement.bezel", "bezel", {}, builtin_bezel_activate), 0);
  EXPECT_EQ(GetCapturedStdout(), "kelvane: bezel artwork enabled with no image selected\n");
  EXPECT_EQ(host_mod_requests().bezel_set, 0);

  // The name says PNG but the content starts like a GIF, so a check of the extension alone would
  // let it through.
  const fs::path fake = dir.write("bezel.png", "GIF89a not a png at all");
  ModResolution::Resource r;
  r.package = "psx.enhancement.bezel";
  r.feature = "bezel";
  r.resource = "artwork";
  r.path = fake;
  M().plan.resources = {r};
  CaptureStdout();
  // Activation accepts the path without looking into the file. The content is checked when the
  // host applies the request, and then it costs only a message and the bezel.
  EXPECT_EQ(activate("psx.bezel", r.package.c_str(), "bezel", {}, builtin_bezel_activate), 1);
  EXPECT_EQ(GetCapturedStdout(), "kelvane: mod selected bezel artwork " + fake.string() + "\n");
  CaptureStderr();
  host_mod_requests_apply();
  EXPECT_EQ(GetCapturedStderr(), "kelvane: bezel artwork " + fake.string() + " is not a PNG image; no bezel is shown\n");
  CaptureStderr();
  EXPECT_EQ(psx_mod_set_bezel_artwork(""), 0);
  EXPECT_EQ(psx_mod_set_bezel_artwork(std::string(2000, 'a').c_str()), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "kelvane: mod rejected empty bezel artwork path\n"
            "kelvane: mod rejected bezel artwork path longer than 1023 bytes\n");
}

TEST_F(ModBridge, MenuChangesApplyLiveOrAwaitARestartAndAreSaved) {
  // Only this plugin gets a callback for changed options; that is what lets "cam" change live
  // while "plain" has to wait for a restart.
  psx_mod_register_option_changed_plugin("test.bridge-live", live_changed);
  ModResolution::Plugin live, plain;
  live.id = "test.bridge-live";
  live.package = plain.package = "kx.fixture";
  live.feature = "cam";
  plain.id = "test.bridge-plain";
  plain.feature = "plain";
  M().plan.plugins = {live, plain};
  g_live_seen.clear();
  EXPECT_EQ(g_menu_host.mod_set("kx.fixture", "cam", "fov", "7"), 1) << "applies in the running game";
  EXPECT_EQ(g_menu_host.mod_set("kx.fixture", "plain", "depth", "9"), 0) << "needs a restart";
  // A null option name means the feature itself, so "false" switches all of "plain" off, as
  // checked further down.
  EXPECT_EQ(g_menu_host.mod_set("kx.fixture", "plain", nullptr, "false"), 0);
  // All three are queued, though two answered 0. That 0 means "after a restart" here, so the count
  // of pending changes is what tells it from a refusal.
  EXPECT_EQ(host_mod_menu_pending(), 3);
  EXPECT_TRUE(g_live_seen.empty()) << "nothing before the host frame serves the pause";
  // The plugin's callback runs inside this call, on the host's side, and not when the menu sets
  // the value.
  EXPECT_EQ(host_mod_menu_apply(), 3);
  EXPECT_EQ(g_live_seen, "fov=7");
  char value[8];
  EXPECT_EQ(psx_mod_option_value("kx.fixture", "cam", "fov", value, sizeof value), 1);
  EXPECT_STREQ(value, "7");
  // Both kinds of change are saved, so the one waiting for a restart is found at the next start.
  const std::string state = slurp(dir.root() / "mods/state.toml");
  EXPECT_NE(state.find("\"fov\" = \"7\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"depth\" = \"9\""), std::string::npos) << state;
  EXPECT_FALSE(M().manager.feature_enabled("kx.fixture", "plain"));
  EXPECT_EQ(host_mod_menu_apply(), 0) << "the queue is empty";

  // During a match the menu's changes are refused and nothing is queued.
  menu_mail_set_netplay_probe([] { return 1; });
  // The same 0 as for a restart, but here nothing was queued, as the pending count shows.
  EXPECT_EQ(g_menu_host.mod_set("kx.fixture", "cam", "fov", "2"), 0);
  menu_mail_set_netplay_probe(nullptr);
  EXPECT_EQ(host_mod_menu_pending(), 0);
}

// ---- the disc request through the tray ----------------------------------------

int g_wanted = 0;
// Answers with the disc number in g_wanted, so a case changes the request by changing that
// variable.
int provider(int* now) {
  *now = 1;
  return g_wanted;
}
void register_provider() { psx_mod_set_disc_request_provider(provider); }

TEST_F(ModBridge, ADiscRequestChangesDiscsOnceThroughTheTray) {
  static CPUState cpu;
  const std::string cue = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
  const std::string iso = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso";
  // A proper roster entry whose file does not exist: the number passes the range check and the
  // failure comes from opening the image.
  const std::string missing = (dir.root() / "gone.cue").string();
  host_machine_init(&cpu, cue.c_str());
  const char* roster[] = {cue.c_str(), iso.c_str(), missing.c_str()};
  cdrom_disc_roster_set(roster, 3, 1);
  psx_disc_tray_reset_log();
  // Comes after the roster is set; from here on the mods' question about the mounted disc is
  // answered.
  host_mod_begin_boot();
  EXPECT_EQ(psx_mod_mounted_disc(), 1) << "the roster's hooks";

  ModResolution::Plugin p;
  p.id = "test.disc-request";
  p.package = "kx.fixture";
  p.feature = "cam";
  M().plan.plugins = {p};
  M().current_plugin = &M().plan.plugins[0];
  // Naming the current plugin is not enough: the provider is accepted only while activation is
  // open, so a plugin cannot install one in the middle of a game.
  EXPECT_EQ(psx_mod_set_disc_request_provider(provider), 0) << "outside activation";
  M().activation_open = true;
  EXPECT_EQ(psx_mod_set_disc_request_provider(provider), 1);
  M().activation_open = false;
  M().current_plugin = nullptr;

  g_wanted = 2;
  fntrace_restore_game_started(0);
  // The provider already wants disc 2, but the request is left alone until the game has started,
  // and not even a refusal is logged.
  host_mod_disc_request_frame();
  const PsxDiscTrayEvent* ring = nullptr;
  EXPECT_EQ(psx_disc_tray_log(&ring), 0u) << "not before the game has started";
  fntrace_restore_game_started(1);
  // Two frames with the same answer make one swap. Without that memory the tray would be cycled on
  // every frame for as long as the provider kept asking.
  host_mod_disc_request_frame();
  host_mod_disc_request_frame();
  ASSERT_EQ(psx_disc_tray_log(&ring), 1u) << "once per distinct request";
  EXPECT_EQ(ring[0].origin, DISC_TRAY_AUTO);
  EXPECT_EQ(ring[0].to, 2);
  EXPECT_EQ(psx_mod_mounted_disc(), 2);

  // A different number counts as a new request. This one fails to open, so it is logged as the
  // second event, and the player is told on screen, since no menu is open to show the error.
  g_wanted = 3;
  host_mod_disc_request_frame();
  ASSERT_EQ(psx_disc_tray_log(&ring), 2u);
  EXPECT_EQ(ring[1].result, DISC_TRAY_OPEN_FAILED);
  ASSERT_NE(ovl_toast_text(), nullptr);
  EXPECT_STREQ(ovl_toast_text(), "Disc unavailable: choose another under Disc setup (Escape)");
  psx_mod_set_disc_request_provider(nullptr);
  // The started flag is global and would let a later case's requests through too early.
  fntrace_restore_game_started(0);
}

}  // namespace
