// The services plugins call from their callbacks, on a scratch mods folder
// whose plan is set up in the runtime's record: option reads and live
// changes with the option-changed registry, the in-game edits and their
// save, the current feature's resources and texture pack, and the
// internal-resolution request.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "tests/mods/mod_store_util.h"
#include "tests/scratch_dir.h"

using namespace KelvaneV4;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
namespace fs = std::filesystem;

namespace {

RuntimeMods& M() { return mod_runtime_state(); }

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// `cam` is on by default and `other` is not. `fov` allows 0 to 10 and starts at 5. The two boolean
// defaults are written differently, one as text and one as a TOML boolean, and the manifest reader
// takes both.
const char kOptions[] =
    "[[feature]]\nid = \"cam\"\nname = \"Camera\"\ndefault_enabled = true\n"
    "[[feature]]\nid = \"other\"\nname = \"Other\"\n"
    "[[option]]\nfeature = \"cam\"\nid = \"fov\"\nlabel = \"FOV\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 5\n"
    "[[option]]\nfeature = \"cam\"\nid = \"smooth\"\nlabel = \"Smooth\"\ntype = \"boolean\"\ndefault = \"true\"\n"
    "[[option]]\nfeature = \"other\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndefault = false\n";

// A plan entry as the resolver would leave it, tied to the one package with features; only the id
// and the feature vary.
ModResolution::Plugin plugin(const std::string& id, const std::string& feature = "cam") {
  ModResolution::Plugin p;
  p.id = id;
  p.package = "kx.opts";
  p.feature = feature;
  return p;
}

// What option-changed callbacks saw, and what they answer.
std::vector<std::string> g_calls;
int g_accept_a = 0, g_accept_b = 0;
// Reads the id through `current_plugin`, so the runtime must have set that pointer before it calls
// back; a null pointer here would crash the test.
int live_a(const char* option, const char* value) {
  g_calls.push_back(std::string("a:") + option + "=" + value + " as " + M().current_plugin->id);
  return g_accept_a;
}
int live_b(const char* option, const char* value) {
  g_calls.push_back(std::string("b:") + option + "=" + value);
  return g_accept_b;
}

// Each test gets a fresh mods folder and an initialised runtime with a plan filled in by hand.
// Because the runtime record is global, what a test changes in it has to be undone or set again
// between tests.
class ModServices : public testing::Test {
 protected:
  ScratchDir dir;
  void SetUp() override {
    // Emptied before initialisation scans the folder, so that the manifests written below are what
    // the scan has to go by.
    mod_runtime_set_manifest_cache({});
    dir.write("mods/installed/kx.opts/1.0.0/manifest.toml", store_test::manifest("kx.opts", "1.0.0", kOptions));
    dir.write("mods/installed/old.pkg/1.0.0/manifest.toml",
              store_test::manifest("old.pkg", "1.0.0",
                                   "[[option]]\nid = \"v\"\nlabel = \"V\"\ntype = \"boolean\"\ndefault = false\n"));
    std::string error;
    // The log output is of no interest here. Both captures end before the assertion, which returns
    // from SetUp on failure and would leave them open for the next test.
    CaptureStdout();
    CaptureStderr();
    const bool ok = mod_runtime_initialize(dir.root() / "mods", "zephrun", 0x80010000u, {}, &error);
    GetCapturedStdout();
    GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    // Initialisation clears the plan, so the plan can be filled in only after it.
    M().plan.ok = true;
    M().plan.fingerprint = "fp";
    M().plan.plugins = {plugin("test.live-a"), plugin("test.live-b"), plugin("test.plain", "other")};
    // Callbacks are registered by plugin id. "test.plain" gets none, and as the only plugin of
    // `other` it makes that feature unable to take live changes.
    psx_mod_register_option_changed_plugin("test.live-a", live_a);
    psx_mod_register_option_changed_plugin("test.live-b", live_b);
    g_calls.clear();
    g_accept_a = g_accept_b = 0;
  }
  void TearDown() override {
    // Cleared before the plan is replaced, because the pointer may aim at an element of
    // `plan.plugins`.
    M().current_plugin = nullptr;
    M().initialized = false;
    M().plan = ModResolution{};
  }
  // Turns a read into text the tests can compare. The buffer starts full of 'x', so a refused read
  // gives "<0>" only if the service cleared the first byte itself, and "<dirty>" if it left the
  // buffer alone.
  static std::string read(const char* pkg, const char* feat, const char* opt, uint32_t size = 64) {
    std::vector<char> buf(size + 1, 'x');
    const int r = psx_mod_option_value(pkg, feat, opt, buf.data(), size);
    return r ? std::string(buf.data()) : (buf[0] == 0 ? "<0>" : "<dirty>");
  }
};

TEST_F(ModServices, OverrideKeysKeepTheirPartsApart) {
  // Joined with dots, both sides would read "a.b.c.d" and share one override. The separator has to
  // be a character that sets the three parts apart.
  EXPECT_NE(live_option_key("a", "b.c", "d"), live_option_key("a.b", "c", "d"));
  // The literal is split after each \x1f because a hex escape takes in all the hex digits that
  // follow, and 'f' is one: "\x1ff" would be a single escape.
  EXPECT_EQ(live_option_key("p", "f", "o"), std::string("p\x1f" "f\x1f" "o"));
}

TEST_F(ModServices, ValuesFitTheBufferWithTheirTerminatorOrReadAsNothing) {
  EXPECT_EQ(read("kx.opts", "cam", "fov"), "5");
  EXPECT_EQ(read("kx.opts", "cam", "smooth", 5), "true") << "length + 1 bytes";
  EXPECT_EQ(read("kx.opts", "cam", "smooth", 4), "<0>") << "one byte less: nothing, and the buffer cleared";
  EXPECT_EQ(read("kx.opts", "cam", "nope"), "<0>") << "an unknown option is empty";
  EXPECT_EQ(read("kx.missing", "cam", "fov"), "<0>");
  // No plugin is current here, so the service cannot tell whose option is meant; it answers 0 and
  // still clears the buffer.
  char buf[8] = "x";
  EXPECT_EQ(psx_mod_current_option_value("fov", buf, sizeof buf), 0) << "outside a callback";
  EXPECT_EQ(buf[0], 0);
  M().plan.ok = false;
  EXPECT_EQ(read("kx.opts", "cam", "fov"), "<0>") << "no plan, no values";
}

TEST_F(ModServices, ALiveChangeHoldsWhenOnePluginTakesItAndIsPutBackWhenNone) {
  EXPECT_EQ(psx_mod_option_live_capable("kx.opts", "cam"), 1);
  EXPECT_EQ(psx_mod_option_live_capable("kx.opts", "other"), 0) << "its plugin takes no live changes";
  EXPECT_EQ(psx_mod_option_live_capable("kx.none", "cam"), 0) << "not in the plan";

  // Only b accepts. a is called first and answers 0, which neither stops the round nor undoes the
  // change: one acceptance is enough.
  g_accept_b = 1;
  EXPECT_EQ(psx_mod_set_option_live("kx.opts", "cam", "fov", "7"), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:fov=7 as test.live-a", "b:fov=7"})) << "both are called";
  EXPECT_EQ(read("kx.opts", "cam", "fov"), "7");

  // Now no plugin accepts. Putting back means the value before this call, the override 7, and not
  // the plan's 5. For `smooth`, which had no override, it means removing the new one.
  g_accept_b = 0;
  EXPECT_EQ(psx_mod_set_option_live("kx.opts", "cam", "fov", "9"), 0);
  EXPECT_EQ(read("kx.opts", "cam", "fov"), "7") << "the earlier override is back";
  EXPECT_EQ(psx_mod_set_option_live("kx.opts", "cam", "smooth", "false"), 0);
  EXPECT_EQ(read("kx.opts", "cam", "smooth"), "true") << "no override left behind";

  mod_runtime_reset_live_overrides();
  EXPECT_EQ(read("kx.opts", "cam", "fov"), "5") << "a new plan: the plan's value again";
}

TEST_F(ModServices, ALiveValueTheOptionDoesNotAllowIsRefusedBeforeAnyPluginSeesIt) {
  // Both plugins would accept whatever they are given, so a 0 below can come only from the check
  // that runs before them.
  g_accept_a = g_accept_b = 1;
  // With a range of 0 to 10, the first two lie just outside it, "5x" has text after the number and
  // the empty string has no number at all.
  for (const char* bad : {"11", "-1", "5x", ""}) {
    EXPECT_EQ(psx_mod_set_option_live("kx.opts", "cam", "fov", bad), 0) << bad;
  }
  EXPECT_EQ(psx_mod_set_option_live("kx.opts", "cam", "smooth", "yes"), 0);
  EXPECT_EQ(psx_mod_set_option_live("kx.opts", "cam", "unknown", "1"), 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(read("kx.opts", "cam", "fov"), "5");
}

TEST_F(ModServices, MenuEditsChangeTheSelectionsAndReachStateToml) {
  EXPECT_EQ(psx_mod_feature_set_option("kx.opts", "cam", "fov", "3"), 1);
  EXPECT_EQ(M().manager.feature_option_value("kx.opts", "cam", "fov"), "3");
  // 30 is above the maximum of 10. The refusal leaves its message in `last_error`, and the next
  // edit that succeeds clears it.
  EXPECT_EQ(psx_mod_feature_set_option("kx.opts", "cam", "fov", "30"), 0);
  EXPECT_FALSE(M().last_error.empty()) << "the manager's message is kept";
  EXPECT_EQ(psx_mod_feature_enable("kx.opts", "other", 1), 1);
  EXPECT_TRUE(M().last_error.empty());
  EXPECT_TRUE(M().manager.feature_enabled("kx.opts", "other"));
  // A package without features switches as a whole through its legacy feature.
  EXPECT_EQ(psx_mod_feature_enable("old.pkg", "legacy", 1), 1);
  EXPECT_TRUE(M().manager.selections["old.pkg"].enabled);
  EXPECT_EQ(psx_mod_save_selection(), 1);
  const std::string state = slurp(dir.root() / "mods/state.toml");
  // The value is written as quoted text although the option is an integer.
  EXPECT_NE(state.find("\"fov\" = \"3\""), std::string::npos) << state;
  EXPECT_NE(state.find("old.pkg"), std::string::npos) << state;
  EXPECT_EQ(psx_mod_feature_enable(nullptr, "cam", 1), 0);
}

// ---- resources and texture packs ----------------------------------------------

TEST_F(ModServices, ResourcesAnswerForTheCurrentPluginsFeatureOnly) {
  // Three resources of one package: `art` has a path only, `donor` has bytes in memory as well,
  // and `elsewhere` belongs to the other feature. Only the feature sets the last one apart, so a
  // lookup by package alone would wrongly find it.
  ModResolution::Resource art;
  art.package = "kx.opts";
  art.feature = "cam";
  art.resource = "art";
  art.path = "/a/b";
  ModResolution::Resource donor = art;
  donor.resource = "donor";
  donor.bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  ModResolution::Resource elsewhere = art;
  elsewhere.feature = "other";
  elsewhere.resource = "theirs";
  M().plan.resources = {art, donor, elsewhere};
  char out[16] = "x";
  // Both start at 7, so the zeros expected after a refusal show that the service wrote them.
  uint64_t data = 7, size = 7;
  EXPECT_EQ(psx_mod_current_resource_path("art", out, sizeof out), 0) << "outside a callback";
  // Points into the plan's own vector, so the plugin list must not be changed or replaced while
  // the pointer is in use.
  M().current_plugin = &M().plan.plugins[0];
  EXPECT_EQ(psx_mod_current_resource_path("art", out, 4), 0) << "\"/a/b\" and its NUL need 5 bytes";
  EXPECT_STREQ(out, "");
  EXPECT_EQ(psx_mod_current_resource_path("art", out, 5), 1);
  EXPECT_STREQ(out, "/a/b");
  EXPECT_EQ(psx_mod_current_resource_path("theirs", out, sizeof out), 0) << "another feature's resource";
  EXPECT_STREQ(out, "");
  EXPECT_EQ(psx_mod_current_resource_bytes("art", &data, &size), 0) << "a file without donor bytes";
  EXPECT_EQ(data, 0u);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(psx_mod_current_resource_bytes("donor", &data, &size), 1);
  EXPECT_EQ(size, 3u);
  // The address travels as a 64-bit integer and is turned back into a pointer here. Index 2 is the
  // last of the three bytes.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(uintptr_t(data))[2], 3);
}

TEST_F(ModServices, TexturePackRequestsWithoutAFolderOrSessionAreRefused) {
  M().current_plugin = &M().plan.plugins[0];
  CaptureStderr();
  // An empty id and an id the plan has no resource for end the same way, with one message each, so
  // the expected log holds the line twice.
  EXPECT_EQ(psx_mod_set_hd_texture_pack("", 1, 0), 0);
  EXPECT_EQ(psx_mod_set_hd_texture_pack("pack", 1, 0), 0) << "no resource chosen";
  EXPECT_EQ(GetCapturedStderr(), std::string() +
                                     "kelvane: HD textures require a selected pack folder\n"
                                     "kelvane: HD textures require a selected pack folder\n");
  EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0) << "no session";
}

// Needs no mods folder or plan, hence no fixture. 119 and 8193 are refused, 8192 is still
// accepted, and 0 is accepted too although it lies below the range. The request is global, so the
// last lines bring it back to 0.
TEST(ModInternalResolution, RequestsOutsideTheRangeLeaveTheLastOne) {
  EXPECT_EQ(psx_mod_set_internal_resolution(720), 1);
  EXPECT_EQ(psx_mod_set_internal_resolution(119), 0);
  EXPECT_EQ(psx_mod_internal_resolution_request(), 720u);
  EXPECT_EQ(psx_mod_set_internal_resolution(8193), 0);
  EXPECT_EQ(psx_mod_set_internal_resolution(8192), 1);
  EXPECT_EQ(psx_mod_set_internal_resolution(0), 1);
  EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
  psx_mod_set_internal_resolution(120);
  psx_mod_internal_resolution_reset();
  EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
}

}  // namespace
