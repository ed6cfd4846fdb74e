// The mod content of netplay matches: the room's offer filled by the
// lobby's own builder from the host's selections, applied by host and guest
// alike (one fingerprint), refused for another disc or a missing version,
// the player's selections parked and given back untouched; the own-view
// plan and the title profile's settings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "mods/mod_netplay.h"
#include "mods/mod_netplay_commit.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "net/lobby/lobby_match_caps.h"
#include "tests/mods/mod_store_util.h"

// Both globals belong to the lobby's offer builder and are declared here by hand. The flag
// outlives a test, so `host_offer` raises it just before building and `TearDown` lowers it again;
// the text is only printed when the builder refuses.
extern bool g_netplay_content_negotiation;
extern char g_lnch_mod_plan_error[];

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;

namespace {

// Two packages: "hud" with a scale option and "extra", which the host has
// on and the guest does not; "solo" that only the guest has on.
std::string hud_package() {
  // The tests set n to 2, 4, 6 and 9 and expect 99 to be refused, so a change to the option's
  // range has to keep both sides true.
  return feature("scale", false, "") + int_option("scale", "n", 1) + feature("tint");
}

// Every test works on one process-wide runtime, so the fixture clears what a match leaves behind
// before and after each test. Packages go into the scratch folder first and `init` runs later,
// from the test body, which lets a test install more packages before the runtime looks at the
// folder.
class NetplayMods : public testing::Test {
 protected:
  ScratchDir dir;
  // Both discs are 4096 bytes long and differ only in name and content, so a refusal of the second
  // one cannot come from its size.
  fs::path disc_a, disc_b;

  void SetUp() override {
    disc_a = dir.write("a.bin", std::string(4096, 'a'));
    disc_b = dir.write("b.bin", std::string(4096, 'b'));
    put_installed(dir, "hud", "1.0.0", hud_package());
    put_installed(dir, "solo", "1.0.0", feature("on"));
    // The session fingerprint lives outside the fixture; several tests expect it to be empty after
    // a refusal, which would mean nothing if an earlier test had left one.
    mod_runtime_set_session_plan_fp("");
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    // Ends a match that a test left open, such as the direct match, which finishes with its
    // selections still parked.
    mod_runtime_end_netplay();
    testing::internal::GetCapturedStdout();
    g_netplay_content_negotiation = false;
  }

  // The captures are closed before the assertion, so a failed start does not leave output
  // swallowed. A failing ASSERT here returns from this helper only: the calling test is marked
  // failed but runs on.
  void init() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error;
    const bool ok = mod_runtime_initialize(dir.root(), "zephrun", 0x80010000u, {}, &error, dir.root() / "bundled");
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
  }

  void select(const std::string& package, const std::string& feature, bool on) {
    std::string error;
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled(package, feature, on, &error)) << error;
  }
  // The value is set whether or not the feature is on: the guest below sets 9 with scale switched
  // off and still gets 9 back.
  void option(const std::string& value) {
    std::string error;
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_option("hud", "scale", "n", value, &error)) << error;
  }

  // The host's offer as the lobby builds it, for the disc it plays.
  PsxLobbyMatchCaps host_offer(const fs::path& disc) {
    std::string error;
    // The builder takes no disc, so the plan for this disc has to be committed first and the
    // builder works from the runtime's state. EXPECT is used because ASSERT cannot leave a
    // function that returns a value.
    EXPECT_TRUE(mod_runtime_commit(disc, &error, true)) << error;
    g_netplay_content_negotiation = true;
    PsxLobbyMatchCaps caps = {};
    caps.valid = 1;
    EXPECT_TRUE(ae_np_fill_caps_mod_plan(&caps)) << g_lnch_mod_plan_error;
    return caps;
  }

  // Hands back the result and error text without judging them, so that accepted and refused offers
  // go through the same call.
  bool join(const PsxLobbyMatchCaps& caps, const fs::path& disc, std::string* error) {
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit_netplay_caps(&caps, disc.string(), error);
    testing::internal::GetCapturedStdout();
    return ok;
  }
};

}  // namespace

// One runtime plays both sides in turn: it builds the offer as host, applies it, ends that match,
// then takes a guest's selections and applies the same offer twice before ending again.
TEST_F(NetplayMods, HostAndGuestOfOneRoomAgreeOnOneFingerprint) {
  init();
  select("hud", "scale", true);
  option("4");
  const PsxLobbyMatchCaps caps = host_offer(disc_a);
  // solo is installed but off on the host, so only hud is offered. A feature's options follow its
  // name after '=', each as name~value, which makes scale with n at 4 read "scale=n~4".
  ASSERT_EQ(caps.mod_count, 1);
  EXPECT_STREQ(caps.mods[0].id, "hud");
  EXPECT_STREQ(caps.mods[0].feats, "scale=n~4");
  ASSERT_EQ(std::strlen(caps.mod_plan_fp), 64u);
  // A missing file reads as an empty text, so "absent before and after" also compares equal. The
  // check at the end then shows that neither the match nor the selections made below reached the
  // file.
  const std::string state_before = fs::exists(dir.root() / "state.toml") ? slurp(dir.root() / "state.toml") : "";

  // The host applies its own offer.
  std::string error;
  ASSERT_TRUE(join(caps, disc_a, &error)) << error;
  EXPECT_EQ(mod_runtime_session_plan_fp(), std::string(caps.mod_plan_fp));
  EXPECT_EQ(mod_runtime_state().plan.fingerprint, std::string(caps.mod_plan_fp));
  // Without this the guest's selections below would be made while the host's match is still on,
  // and the parked ones would replace them at its end.
  mod_runtime_end_netplay();

  // A guest with its own, different selections ends with the same plan.
  select("hud", "scale", false);
  // Scale off, tint on, solo on and n at 9 all differ from the offer, so an equal fingerprint can
  // only come from the offer standing in for the guest's own selections.
  select("hud", "tint", true);
  select("solo", "on", true);
  option("9");
  ASSERT_TRUE(join(caps, disc_a, &error)) << error;
  EXPECT_EQ(mod_runtime_state().plan.fingerprint, std::string(caps.mod_plan_fp));
  EXPECT_FALSE(mod_runtime_state().manager.feature_enabled("solo", "on"));  // not offered: off for the match
  EXPECT_EQ(mod_runtime_state().manager.feature_option_value("hud", "scale", "n"), "4");
  // A rematch keeps the selections parked by the first commit.
  ASSERT_TRUE(join(caps, disc_a, &error)) << error;

  testing::internal::CaptureStdout();
  mod_runtime_end_netplay();
  testing::internal::GetCapturedStdout();
  // Had the rematch parked the selections then in force, solo and tint would come back off, scale
  // on and n at 4. The values here are those from before the first join.
  const ModPackageManager& mgr = mod_runtime_state().manager;
  EXPECT_TRUE(mgr.feature_enabled("solo", "on"));
  EXPECT_TRUE(mgr.feature_enabled("hud", "tint"));
  EXPECT_FALSE(mgr.feature_enabled("hud", "scale"));
  EXPECT_EQ(mgr.feature_option_value("hud", "scale", "n"), "9");
  EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
  EXPECT_FALSE(mod_runtime_parked_manager().has_value());
  EXPECT_EQ(fs::exists(dir.root() / "state.toml") ? slurp(dir.root() / "state.toml") : "", state_before);
}

// The offer itself is sound and its package is installed; only the disc differs, which is enough
// to change the fingerprint this machine works out.
TEST_F(NetplayMods, AnotherDiscIsRefusedWithBothFingerprints) {
  init();
  select("hud", "scale", true);
  const PsxLobbyMatchCaps caps = host_offer(disc_a);
  // Switched on after the offer was built, so it is no part of the offer and its return shows that
  // the refusal restored the player's selections.
  select("solo", "on", true);
  std::string error;
  EXPECT_FALSE(join(caps, disc_b, &error));
  // rfind with position 0 only matches at the start, so this is a prefix test. The message carries
  // just the first 16 characters of the host's fingerprint, followed by this machine's.
  EXPECT_EQ(error.rfind("this machine resolves the session's mods differently from the host (host ", 0), 0u) << error;
  EXPECT_NE(error.find(std::string(caps.mod_plan_fp).substr(0, 16) + ", here "), std::string::npos) << error;
  // Everything is put back as it was.
  EXPECT_TRUE(mod_runtime_state().manager.feature_enabled("solo", "on"));
  EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
  EXPECT_FALSE(mod_runtime_parked_manager().has_value());
}

// All cases run on the same runtime without a new start, so selections left behind by one refused
// offer would show in that case's checks after it. solo on and scale off are the player's state
// throughout.
TEST_F(NetplayMods, OffersThatCannotBeAppliedChangeNothing) {
  init();
  select("solo", "on", true);
  struct Case {
    const char* what;
    const char* id;
    const char* ver;
    const char* feats;
    const char* fp;
    const char* message;
  };
  // Must outlive the table, which keeps pointers into it. It has the length of a real fingerprint,
  // so the cases that use it are refused for their package, feature or option and not for a
  // missing fingerprint.
  const std::string fp(64, 'a');
  const Case cases[] = {
      {"a version not installed", "hud", "2.0.0", "scale", fp.c_str(), "hud 2.0.0 is not installed"},
      {"a package not installed", "gone", "", "x", fp.c_str(), "gone is not installed"},
      {"an unknown feature", "hud", "1.0.0", "scale,wings", fp.c_str(), "hud: unknown netplay feature wings"},
      {"a malformed option", "hud", "1.0.0", "scale=n", fp.c_str(), "hud/scale: malformed option in netplay mod plan"},
      {"an option out of range", "hud", "1.0.0", "scale=n~99", fp.c_str(), ""},
      {"no fingerprint", "hud", "1.0.0", "scale", "", "Netplay mod plan is missing its fingerprint."},
  };
  for (const Case& c : cases) {
    PsxLobbyMatchCaps caps = {};
    caps.valid = 1;
    caps.mod_count = 1;
    std::snprintf(caps.mods[0].id, sizeof caps.mods[0].id, "%s", c.id);
    std::snprintf(caps.mods[0].ver, sizeof caps.mods[0].ver, "%s", c.ver);
    std::snprintf(caps.mods[0].feats, sizeof caps.mods[0].feats, "%s", c.feats);
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", c.fp);
    std::string error;
    EXPECT_FALSE(join(caps, disc_a, &error)) << c.what;
    // An empty message in the table means the wording is left open; the refusal must still give
    // some reason.
    if (*c.message) EXPECT_EQ(error, c.message) << c.what;
    else EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(mod_runtime_state().manager.feature_enabled("solo", "on")) << c.what;
    EXPECT_FALSE(mod_runtime_state().manager.feature_enabled("hud", "scale")) << c.what;
    EXPECT_TRUE(mod_runtime_session_plan_fp().empty()) << c.what;
  }
}

// The lobby record comes from another machine, so neither a terminator nor a sensible count can be
// relied on.
TEST_F(NetplayMods, TextsOfAPeerAreReadOnlyWithinTheirArrays) {
  init();
  PsxLobbyMatchCaps caps = {};
  caps.valid = 1;
  caps.mod_count = 1;
  std::memset(caps.mods[0].id, 'h', sizeof caps.mods[0].id);  // no terminator before `ver`
  std::snprintf(caps.mods[0].ver, sizeof caps.mods[0].ver, "1.0.0");
  std::memset(caps.mod_plan_fp, 'a', sizeof caps.mod_plan_fp);
  std::string error;
  EXPECT_FALSE(join(caps, disc_a, &error));
  // The id array holds 96 characters. Reading on to the next terminator would add the version's
  // text to the name, giving "1.0.0" twice in the message.
  EXPECT_EQ(error, std::string(96, 'h') + " 1.0.0 is not installed");
  caps.mod_count = 1000;  // more packages than the record holds
  EXPECT_FALSE(join(caps, disc_a, &error));
}

// The old error text and the old session fingerprint are planted on purpose: a vanilla commit has
// to clear both, not just leave them alone.
TEST_F(NetplayMods, AnOfferWithoutPackagesIsAVanillaMatch) {
  init();
  select("solo", "on", true);
  PsxLobbyMatchCaps caps = {};
  caps.valid = 1;
  std::string error = "stale";
  mod_runtime_set_session_plan_fp(std::string(64, 'b'));
  ASSERT_TRUE(join(caps, disc_a, &error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
  EXPECT_FALSE(mod_runtime_state().plan.ok);
  // With no usable plan, this flag is what tells a match settled as vanilla from one where nothing
  // has been committed yet.
  EXPECT_TRUE(mod_runtime_state().plan_installed);
  EXPECT_TRUE(mod_runtime_state().manager.feature_enabled("solo", "on"));
}

// There is no offer to compare with here, so the session fingerprint is simply that of the plan
// resolved from the player's selections. The match is left open for `TearDown` to end.
TEST_F(NetplayMods, ADirectMatchFingerprintsThePlayersOwnPlan) {
  init();
  select("hud", "scale", true);
  std::string error;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_for_direct_netplay(disc_a.string(), &error)) << error;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mod_runtime_session_plan_fp(), mod_runtime_state().plan.fingerprint);
  EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
  EXPECT_TRUE(mod_runtime_parked_manager().has_value());
}

// A feature passes when each of its plugins has at least one of the three roles and it brings no
// other content. h/both passes with a different role on each plugin and is listed once; h/mixed
// fails because its second plugin has none.
TEST(NetplayViewFeatures, OnlyFeaturesWhosePluginsAllHaveARoleAndNoContent) {
  ModResolution plan;
  auto plugin = [&](const char* pkg, const char* feat, bool view, bool input, bool host_output) {
    ModResolution::Plugin p;
    p.id = std::string(pkg) + "." + feat;
    p.package = pkg;
    p.feature = feat;
    p.netplay_local_view = view;
    p.netplay_input = input;
    p.netplay_host_output = host_output;
    plan.plugins.push_back(p);
  };
  plugin("b", "a", true, false, false);
  plugin("a", "z", false, true, false);
  plugin("w", "patched", true, false, false);
  plugin("h", "mixed", false, false, true);
  plugin("h", "mixed", false, false, false);
  plugin("h", "both", false, false, true);
  plugin("h", "both", true, false, false);
  plugin("d", "f", true, false, false);
  // w/patched has a view plugin, yet a single write to the game rules it out.
  ModResolution::Write w;
  w.package = "w";
  w.feature = "patched";
  plan.writes.push_back(w);
  // The derived disc names only its package, and that alone drops d/f.
  ModResolution::DerivedDisc d;
  d.package = "d";
  plan.derived_discs.push_back(d);
  // The result is sorted by name: a/z comes first although b/a was added before it.
  EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"a/z", "b/a", "h/both"}));
}

TEST(NetplayFeatureLists, TokensAndOptionPairs) {
  std::string name, rest;
  feat_token_split("hud=scale~2+color~amber", name, rest);
  EXPECT_EQ(name, "hud");
  EXPECT_EQ(rest, "scale~2+color~amber");
  // `rest` still holds the options of the call before, so a token without '=' has to empty it.
  feat_token_split("mirror", name, rest);
  EXPECT_EQ(name, "mirror");
  EXPECT_EQ(rest, "");
  EXPECT_EQ(feat_csv_wants("hud=scale~2+color~amber,mirror", "mirror"), 1);
  // scale is an option inside hud's token, not a feature of the list, so only whole feature names
  // count.
  EXPECT_EQ(feat_csv_wants("hud=scale~2+color~amber,mirror", "scale"), 0);
  EXPECT_EQ(feat_csv_wants("", "hud"), 0);
}

// Going vanilla is a success, not an error: the call returns true, empties the old error text and
// leaves the player's selection on, while the plan stays unusable.
TEST_F(NetplayMods, TheLauncherCommitGoesVanillaWithoutNegotiation) {
  init();
  select("hud", "scale", true);
  mod_runtime_set_netplay_content_negotiation(false);
  std::string error = "stale";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_netplay_for_launcher(disc_a.string(), &error));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvane: mods cleared for netplay (vanilla session)"), std::string::npos);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(mod_runtime_state().plan.ok);
  EXPECT_TRUE(mod_runtime_state().manager.feature_enabled("hud", "scale"));
}

namespace {

// Only the registered id matters to these tests, so the callback has nothing to do.
void noop_plugin() {}

// The static local runs the registrations once per process, however many tests call this and in
// whatever order, and later calls get the remembered result.
bool registered_once() {
  static const bool done = psx_mod_register_activation_plugin("kx.view", noop_plugin) &&
                           psx_mod_register_activation_plugin("kx.sim", noop_plugin) &&
                           psx_mod_register_activation_plugin("kx.game", noop_plugin);
  return done;
}

// An empty role leaves the netplay line out altogether, which is how a plugin without any role is
// declared.
std::string plugin(const std::string& feature, const std::string& id, const std::string& role) {
  return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n" +
         (role.empty() ? "" : "netplay = \"" + role + "\"\n");
}

}  // namespace

// Three features are on: one with a view plugin, one whose plugin has no role and one without
// plugins. The commit resolves a plan from the first alone, without touching the selections it was
// picked from.
TEST_F(NetplayMods, OwnViewKeepsOnlyViewFeaturesAndElseGoesVanilla) {
  ASSERT_TRUE(registered_once());
  put_installed(dir, "view", "1.0.0", feature("wide") + plugin("wide", "kx.view", "local_view") + feature("game") +
                                          plugin("game", "kx.game", ""));
  init();
  select("view", "wide", true);
  select("view", "game", true);
  select("solo", "on", true);
  std::string error = "stale";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_netplay_view(disc_a.string(), &error));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("kelvane: netplay keeps view/wide for this player's own view only"), std::string::npos) << out;
  const RuntimeMods& m = mod_runtime_state();
  ASSERT_TRUE(m.plan.ok);
  ASSERT_EQ(m.plan.plugins.size(), 1u);
  EXPECT_EQ(m.plan.plugins[0].id, "kx.view");
  EXPECT_TRUE(m.local_view_plan);
  EXPECT_TRUE(mod_runtime_netplay_view_active());
  // kx.view declares only the view role, so the input side must stay off.
  EXPECT_FALSE(mod_runtime_netplay_input_active());
  // The player's selections are as they were.
  EXPECT_TRUE(m.manager.feature_enabled("view", "game"));
  EXPECT_TRUE(m.manager.feature_enabled("solo", "on"));

  // Nothing of the player's is view content: a vanilla match.
  select("view", "wide", false);
  testing::internal::CaptureStdout();
  // This second commit follows a successful one without ending it, so it must also drop the
  // earlier view plan. view/game and solo/on are still selected but do not qualify.
  ASSERT_TRUE(mod_runtime_commit_netplay_view(disc_a.string(), &error));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(mod_runtime_state().plan.ok);
  EXPECT_FALSE(mod_runtime_state().local_view_plan);
}

TEST_F(NetplayMods, AnOwnViewPlanThatStillChangesTheGameIsRefused) {
  ASSERT_TRUE(registered_once());
  // "wide" needs "game" of its own package, which brings a plugin without a
  // role: the second resolution switches it on again.
  put_installed(dir, "view", "1.0.0",
                feature("wide") + plugin("wide", "kx.view", "local_view") + feature("game") +
                    plugin("game", "kx.game", "") + requires_feature("wide", "game"));
  init();
  select("view", "wide", true);
  std::string error = "stale";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Falling back to vanilla still returns true with an empty error; the reason is written to
  // stderr only.
  ASSERT_TRUE(mod_runtime_commit_netplay_view(disc_a.string(), &error));
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "");
  EXPECT_FALSE(mod_runtime_state().plan.ok);
  EXPECT_FALSE(mod_runtime_state().local_view_plan);
  EXPECT_NE(err.find("kelvane: netplay own-view mods unavailable ("), std::string::npos) << err;
}

// The profile ties plugin kx.sim to the settings in hud/scale. The host's value travels in the
// offer, and the guest's plan is built from it while the guest's own stored value stays as it was.
TEST_F(NetplayMods, TheTitleProfileSharesOnlyItsSettings) {
  ASSERT_TRUE(registered_once());
  static const PSXModNetplayProfile profile = {"kx.sim", "race-1", 1, 0, 0, 1, nullptr, nullptr, 0,
                                               "hud",    "scale",  nullptr, nullptr};
  // Profile registration is process-wide, so anything registered earlier is cleared before this
  // one is added.
  psx_mod_netplay_reset_for_tests();
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  init();
  // Only the value is set; scale is never switched on, and the offer carries it all the same
  // because the profile names it.
  option("6");
  // Static so that the lambda given as the caps source can reach it without a capture; later edits
  // to the record are then seen by the next commit.
  static PsxLobbyMatchCaps caps;
  caps = host_offer(disc_a);
  ASSERT_EQ(caps.mod_count, 1) << g_lnch_mod_plan_error;
  EXPECT_STREQ(caps.mods[0].feats, "scale=n~6");
  mod_runtime_set_match_caps_source([] { return static_cast<const PsxLobbyMatchCaps*>(&caps); });

  option("2");  // a guest's own value does not count
  std::string error;
  testing::internal::CaptureStdout();
  const bool ok = mod_runtime_commit_netplay(disc_a.string(), &error);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << error;
  EXPECT_NE(out.find("kelvane: title netplay profile race-1 (kx.sim)"), std::string::npos);
  const RuntimeMods& m = mod_runtime_state();
  ASSERT_EQ(m.plan.plugins.size(), 1u);
  EXPECT_EQ(m.plan.plugins[0].id, "kx.sim");
  // The host's 6 is in the plan although the manager holds the guest's 2.
  EXPECT_EQ(m.plan.selections.at("hud").features.at("scale").values.at("n"), "6");
  EXPECT_EQ(m.plan.fingerprint.size(), 64u);
  EXPECT_TRUE(psx_mod_netplay_is_active());
  EXPECT_EQ(m.manager.feature_option_value("hud", "scale", "n"), "2");

  // An offer whose fingerprint is not its settings' is refused.
  caps.mod_plan_fp[0] = caps.mod_plan_fp[0] == 'a' ? 'b' : 'a';
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mod_runtime_commit_netplay(disc_a.string(), &error));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
  // Another package in the offer.
  std::snprintf(caps.mods[0].id, sizeof caps.mods[0].id, "solo");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mod_runtime_commit_netplay(disc_a.string(), &error));
  testing::internal::GetCapturedStdout();
  // The fingerprint is still the altered one from the step before, so this message also shows that
  // the package is checked first.
  EXPECT_EQ(error, "Title netplay profile accepts only its declared settings package");

  // `TearDown` touches neither the caps source nor the profile, so both are removed here before
  // another test builds or applies an offer.
  mod_runtime_set_match_caps_source(nullptr);
  psx_mod_netplay_reset_for_tests();
}
