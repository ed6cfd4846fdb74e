// The host's mod plan and mod offer through a provider of the test's own,
// the title's aspect rule, and the local BIOS offer with a player's retail
// image registered.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lan_fixture.h"
#include "launcher/launcher_neighbours.h"
#include "launcher/api/vantro_netplay_api.h"
#include "mods/mod_netplay.h"
#include "mods/psx_mod_plugin.h"
#include "net/lobby/lobby_neighbours.h"
#include "mods/mod_netplay_commit.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/devices/psx_hash.h"

// Replaces the mod runtime's provider with callbacks that read one global table, so the lobby code
// builds its plan, its offer and its check of a room's mods from scripted packages. The fixture
// empties the table and wires the callbacks, a test fills the table and calls the lobby function,
// and the results are read from the match settings, the offer or the row details. The provider and
// fingerprint functions defined here are where the lobby code enters the fake. The last two tests
// leave the table empty and register a netplay profile and a BIOS image instead.
extern "C" int ae_np_lobby_mods_get(void*, int, VantroCNetplayLobbyMod*);
extern "C" int ae_np_lobby_mods_missing(void*);

namespace {

// The data behind the provider callbacks. A package's own version is its current one, while
// versions lists all installed ones; a feature points to its package by id.
struct FakeMods {
  struct Pkg {
    std::string id, version;
    bool removable;
    std::vector<std::string> versions;
    std::string notice = {};  // a warning: made for another game image
  };
  struct Feat {
    std::string id, package;
    bool enabled;
    std::vector<std::pair<std::string, std::string>> options;
  };
  std::vector<Pkg> pkgs;
  std::vector<Feat> feats;
  bool list_features = true;
  // Sixty-four characters, the length the plan test expects to find in the settings.
  std::string plan_fp = std::string(64, 'c');
};
// Global because the callbacks ignore their context pointer and have no other way to reach the
// data.
FakeMods g_mods;
VantroCModProvider g_provider;
bool g_have_provider = false;

int package_count(void*) { return int(g_mods.pkgs.size()); }
// An index out of range returns 0 and leaves the output untouched.
int package_get(void*, int i, VantroCModPackage* out) {
  if (i < 0 || i >= int(g_mods.pkgs.size())) return 0;
  const FakeMods::Pkg& p = g_mods.pkgs[size_t(i)];
  VANTRO_TEXT_SET(out->id, p.id.c_str());
  VANTRO_TEXT_SET(out->version, p.version.c_str());
  VANTRO_TEXT_SET(out->name, ("Package " + p.id).c_str());
  out->removable = p.removable;
  VANTRO_TEXT_SET(out->notice, p.notice.c_str());
  return 1;
}
int version_count(void*, const char* id) {
  for (const auto& p : g_mods.pkgs)
    if (p.id == id) return int(p.versions.size());
  return 0;
}
// Both the package id and the index must match; 0 covers an unknown package as well as the end of
// its list.
int version_get(void*, const char* id, int i, VantroCModVersion* out) {
  for (const auto& p : g_mods.pkgs)
    if (p.id == id && i >= 0 && i < int(p.versions.size())) {
      VANTRO_TEXT_SET(out->version, p.versions[size_t(i)].c_str());
      out->removable = 1;
      return 1;
    }
  return 0;
}
int feature_count(void*) { return g_mods.list_features ? int(g_mods.feats.size()) : 0; }
int feature_get(void*, int i, VantroCModFeature* out) {
  if (i < 0 || i >= int(g_mods.feats.size())) return 0;
  const FakeMods::Feat& f = g_mods.feats[size_t(i)];
  VANTRO_TEXT_SET(out->id, f.id.c_str());
  VANTRO_TEXT_SET(out->package_id, f.package.c_str());
  out->enabled = f.enabled;
  return 1;
}
// No option count is wired into the provider, so a return of 0 past the last option is what ends a
// walk. Features are matched by package and id together, since two packages may use the same
// feature id.
int feature_option_get(void*, const char* pkg, const char* feat, int i, VantroCModOption* out) {
  for (const auto& f : g_mods.feats)
    if (f.package == pkg && f.id == feat && i >= 0 && i < int(f.options.size())) {
      VANTRO_TEXT_SET(out->id, f.options[size_t(i)].first.c_str());
      VANTRO_TEXT_SET(out->value, f.options[size_t(i)].second.c_str());
      return 1;
    }
  return 0;
}

}  // namespace

// The test's provider and plan fingerprint in place of the mod runtime's.
VantroCModProvider* KelvaneV4::mod_runtime_launcher_provider() { return g_have_provider ? &g_provider : nullptr; }
std::string KelvaneV4::mod_runtime_plan_fingerprint_portable() { return g_mods.plan_fp; }

namespace {

class NpMods : public LanRoomTest {
 protected:
  void SetUp() override {
    LanRoomTest::SetUp();
    g_mods = FakeMods{};
    // Callbacks that are not assigned below stay null.
    g_provider = VantroCModProvider{};
    g_provider.package_count = package_count;
    g_provider.package_get = package_get;
    g_provider.version_count = version_count;
    g_provider.version_get = version_get;
    g_provider.feature_count = feature_count;
    g_provider.feature_get = feature_get;
    g_provider.feature_option_get = feature_option_get;
    g_have_provider = true;
  }
  void TearDown() override {
    g_have_provider = false;
    // A registered netplay profile is process-wide and would otherwise apply its rule to later
    // tests.
    psx_mod_netplay_reset_for_tests();
    LanRoomTest::TearDown();
  }
  // Starts from cleared settings each time, so nothing from an earlier plan can show through.
  // Success comes back through ok, and the reason for a refusal is in g_lnch_mod_plan_error.
  static PsxLobbyMatchCaps plan(bool* ok) {
    PsxLobbyMatchCaps c = psx_lobby_caps_cleared();
    c.valid = 1;
    *ok = ae_np_fill_caps_mod_plan(&c);
    return c;
  }
};

TEST_F(NpMods, EnabledFeaturesBecomeThePlan) {
  g_mods.pkgs = {{"wide", "2.0", true, {}}, {"off", "1", true, {}}};
  g_mods.feats = {{"ratio", "wide", true, {{"w", "21"}, {"", "skip"}, {"hud", "on"}}},
                  {"fast", "wide", true, {}},
                  {"idle", "off", false, {}}};
  bool ok = false;
  const PsxLobbyMatchCaps c = plan(&ok);
  ASSERT_TRUE(ok) << g_lnch_mod_plan_error;
  // The package "off" has only a disabled feature, so it stays out of the plan.
  ASSERT_EQ(c.mod_count, 1);
  EXPECT_STREQ(c.mods[0].id, "wide");
  // Features are joined by commas; options follow "=" as id~value pairs joined by "+". The option
  // with an empty id is dropped, and "fast", which has no options, appears without "=".
  EXPECT_STREQ(c.mods[0].feats, "ratio=w~21+hud~on,fast");
  EXPECT_EQ(c.mods[0].builtin, 0);
  EXPECT_EQ(std::strlen(c.mod_plan_fp), 64u);

  // The features are still enabled, so a missing fingerprint must fail the plan instead of
  // producing one that peers cannot compare.
  g_mods.plan_fp.clear();
  plan(&ok);
  EXPECT_FALSE(ok);
  EXPECT_STREQ(g_lnch_mod_plan_error, "enabled mods did not produce a portable netplay fingerprint");
}

TEST_F(NpMods, ThirteenPackagesAreTooManyAndOnePackageCapsItsFeatures) {
  for (int i = 0; i < 13; ++i) {
    g_mods.pkgs.push_back({"p" + std::to_string(i), "1", true, {}});
    g_mods.feats.push_back({"f", "p" + std::to_string(i), true, {}});
  }
  bool ok = true;
  plan(&ok);
  EXPECT_FALSE(ok);
  EXPECT_STREQ(g_lnch_mod_plan_error, "too many enabled mods for lobby caps");

  g_mods.pkgs = {{"one", "1", true, {}}};
  g_mods.feats.clear();
  // Each name has 8 + 30 = 38 characters, so twelve of them with eleven commas need 467, more than
  // the 383 that the field is checked for. One package with a long list is shortened and still
  // succeeds, unlike too many packages.
  for (int i = 0; i < 12; ++i) g_mods.feats.push_back({"feature-" + std::string(30, char('a' + i)), "one", true, {}});
  const PsxLobbyMatchCaps c = plan(&ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(c.mod_count, 1);
  EXPECT_LE(std::strlen(c.mods[0].feats), 383u);
  // rfind with position 0 is a prefix test: the list keeps its beginning when it is cut.
  EXPECT_EQ(std::string(c.mods[0].feats).rfind("feature-aaaa", 0), 0u);
}

TEST_F(NpMods, OfferListsEveryVersionAndRoomModsAreChecked) {
  g_netplay_content_negotiation = true;
  // "wide" yields two entries because its empty version is skipped. "solo" lists no versions, so
  // its own version "3" is offered, which makes three in all.
  g_mods.pkgs = {{"wide", "2.0", false, {"1.0", "", "2.0"}}, {"solo", "3", true, {}}};
  ae_np_refresh_mod_offer();
  const PsxLobbyModOffer* o = psx_lobby_mod_offer();
  ASSERT_EQ(o->count, 3);
  EXPECT_STREQ(o->pkgs[1].ver, "2.0");
  EXPECT_STREQ(o->pkgs[2].id, "solo");

  // Packages made for another game image: the provider's own text, or the
  // plain reason when that text is longer than a row holds.
  g_mods.pkgs.push_back({"elsewhere", "1", true, {}, "Made for another game (zz): it changes nothing here."});
  g_mods.pkgs.push_back({"far", "1", true, {}, std::string(120, 'x')});
  PsxLobbyMatchCaps room_caps = psx_lobby_caps_cleared();
  room_caps.valid = 1;
  // Row by row with the versions below: an installed version that is not the current one, a
  // version that is not there, an unknown package, and two packages with a notice.
  const char* ids[] = {"wide", "wide", "gone", "elsewhere", "far"};
  const char* vers[] = {"1.0", "9.9", "1", "1", ""};
  for (int i = 0; i < 5; ++i) {
    PsxLobbyModPkg& m = room_caps.mods[room_caps.mod_count++];
    m = {};
    std::strcpy(m.id, ids[i]);
    std::strcpy(m.ver, vers[i]);
  }
  psx_lobby_set_local_match_caps(&room_caps);
  const char* want[] = {"", "version mismatch", "not installed", "Made for another game (zz): it changes nothing here.",
                        "does not match your game image"};
  for (int i = 0; i < 5; ++i) {
    VantroCNetplayLobbyMod m = {};
    ASSERT_EQ(ae_np_lobby_mods_get(nullptr, i, &m), 1);
    EXPECT_STREQ(m.detail, want[i]) << i;
    // An empty detail means that the row is fine, so installed must be 1 exactly where no text is
    // expected.
    EXPECT_EQ(m.installed, *want[i] ? 0 : 1);
  }
  // Every row but the first counts as missing, including packages that are present but made for
  // another image.
  EXPECT_EQ(ae_np_lobby_mods_missing(nullptr), 4);
  // The fixture does not restore this flag.
  g_netplay_content_negotiation = false;
}

TEST_F(NpMods, TitleAspectRuleFollowsWhatTheProfileAllows) {
  static const PSXModNetplayProfile profile = {"race", "1.0", 1, 0, 0, 1u | 2u, nullptr, nullptr, 0,
                                                nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  struct Case {
    int num, den, want_num, want_den;
  } cases[] = {{16, 9, 16, 9}, {21, 9, 4, 3}, {4, 3, 4, 3}, {0, 0, 4, 3}};
  for (const Case& c : cases) {
    PsxLobbyMatchCaps caps = psx_lobby_caps_cleared();
    caps.aspect_num = c.num;
    caps.aspect_den = c.den;
    title_netplay_fix_caps_view(&caps);
    EXPECT_EQ(caps.aspect_num, c.want_num) << c.num << ":" << c.den;
    EXPECT_EQ(caps.aspect_den, c.want_den) << c.num << ":" << c.den;
  }
}

TEST_F(NpMods, BiosOfferKnowsAPlayersRetailImage) {
  const std::string path = dir_ + "/retail.bin";
  const std::string bytes(4096, '\x5a');
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // it is looked up.
  std::ofstream(path, std::ios::binary) << bytes;
  static PsxBiosImage image = {};
  image.size = uint32_t(bytes.size());
  // Computed from the same bytes that went into the file, so the file and the registered image
  // agree.
  image.crc32 = crc32_compute(bytes.data(), bytes.size());
  image.image_id = "test-retail";
  image.bundled = 0;
  static const PsxBiosBackend backend = {&image, nullptr, nullptr, nullptr, 0, nullptr, 0};
  ASSERT_EQ(psx_bios_register(&backend), 1);
  EXPECT_EQ(bios_backend_for_file(path.c_str()), &backend);
  ae_np_refresh_bios_offer(path.c_str());
  PsxLobbyBiosOffer o = psx_lobby_bios_offer();
  EXPECT_EQ(o.can_scph1001, 1);
  EXPECT_EQ(o.retail_crc, image.crc32);
  EXPECT_EQ(o.prefer_openbios, 0);  // the player chose the retail image
  ae_np_refresh_bios_offer(nullptr);  // no path and no bios.cfg: nothing retail is known
  EXPECT_EQ(psx_lobby_bios_offer().can_scph1001, 0);

  // A JOIN takes the image "bios.cfg" names.
  static std::string s_cached;
  s_cached = path;
  // The lookup ignores its arguments and returns the retail image's path for whatever name is
  // asked.
  static const AeNpHostPaths paths = {nullptr, [](const char*, const char*) { return s_cached; }, nullptr, nullptr};
  ae_np_set_host_paths(&paths, "");
  char join[AE_LAN_JOIN_CAP];
  g_lnch_memcard_offer = {};
  const size_t n = ae_np_lan_build_join("id", "Ann", "", join, sizeof join);
  o = psx_lobby_bios_offer();
  char crc[16];
  // Eight lower-case hex digits, padded with zeros, as the last line of the JOIN.
  std::snprintf(crc, sizeof crc, "%08x\n", image.crc32);
  // The OpenBIOS digit is taken from the offer because this test does not fix whether that image
  // is available. The other fields are spelled out, as their order is part of the message.
  EXPECT_EQ(std::string(join, n), std::string("VRAX3 JOIN\nid\nAnn\n\nscph1001\n") + (o.can_openbios ? "1" : "0") +
                                      "\n1\n0\n0\n" + crc);
  // Removes the path table, so later tests do not resolve files to this test's image.
  ae_np_set_host_paths(nullptr, nullptr);
}

}  // namespace
