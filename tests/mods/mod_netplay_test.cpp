// The title netplay profile: registration rules, the queries before and
// after activation, aspects, the session id, the options identity and the
// content identity checked against an independent SHA-256.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>

#include "mods/mod_netplay.h"

namespace {

// A fixed nonzero result, so a test can tell a call that reached this callback from the 0 the
// module reports while the profile is inactive.
uint32_t digest_value() { return 0xC0FFEE11u; }

// The smallest record registration accepts. Value-initialising leaves every other field at zero or
// null: no aspects, no rollback, no savestates, no renderer plugin and no settings package. Tests
// switch on what they need before registering.
PSXModNetplayProfile base_profile() {
  PSXModNetplayProfile p{};
  p.simulation_plugin = "kx.sim";
  p.version = "zr-1.4";
  return p;
}

// The module keeps its profile, active flag, aspect and options identity between calls, so a reset
// on both sides of a test stops one case from refusing the next one's profile. Registration holds
// on to the caller's pointer, which is why the tests declare their records static.
class ModNetplay : public testing::Test {
 protected:
  void SetUp() override { psx_mod_netplay_reset_for_tests(); }
  void TearDown() override { psx_mod_netplay_reset_for_tests(); }
};

// Sixteen digits four times over make the 64 hex digits of a SHA-256. Upper case lets the tests
// see whether the module folds case.
const std::string kHexUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
std::string lower(std::string s) {
  // The cast keeps std::tolower defined where char is signed, since it may not be given a negative
  // value other than EOF.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string identity(const char* base) {
  // The buffer holds 64 digits and the terminator. It starts as "x" so that a call which reports
  // success but writes nothing cannot pass for an empty identity.
  char out[65] = "x";
  if (psx_mod_netplay_content_identity(base, out, sizeof out) != 1) return "refused";
  return out;
}

// The byte string the content identity hashes, built here from the list of
// terms rather than from the module's code.
std::string expected_identity(const PSXModNetplayProfile& p, const std::string& base, uint32_t aspect,
                              const std::string& options) {
  // The tag and its zero byte come first, so that this hash input cannot be confused with one that
  // starts with other text.
  std::string m = "kelvane.title-netplay.content1";
  m.push_back(0);
  // Each text ends in a zero byte, which keeps neighbours apart: "ab","c" and "a","bc" give
  // different bytes. A null pointer adds just the zero, so null and "" hash alike.
  auto text = [&](const char* s) {
    if (s) m += s;
    m.push_back(0);
  };
  text(base.c_str());
  text(p.simulation_plugin);
  text(p.version);
  const uint8_t a = uint8_t(p.aspects);
  m.push_back(char(a));
  // When the profile allows no aspect this byte is 0 whatever the caller passes. With mask 3 and
  // aspect 1 the two bytes are 3 and 1.
  m.push_back(char(a ? aspect : 0));
  m.push_back(char(p.rollback != 0));
  m.push_back(char(p.savestates != 0));
  m.push_back(char(p.bios_plan != 0));
  m.push_back(char(p.requires_texture_banks != 0));
  // At aspect 0 the renderer plugin leaves a lone zero byte here, so it has no influence on this
  // part until another aspect is chosen.
  text(aspect ? p.renderer_plugin : nullptr);
  // Without a settings package this block adds nothing at all, not even terminators. With one, the
  // renderer plugin is hashed here at every aspect, unlike in the line above.
  if (p.settings_package) {
    text(p.settings_package);
    text(p.settings_feature);
    text(options.c_str());
    text(p.renderer_plugin);
    text(p.renderer_option);
    text(p.renderer_option_value);
  }
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(m.data()), m.size(), d);
  char hex[65];
  // Each step writes two digits and a terminator that the next step overwrites. The last one
  // starts at 62 and puts its terminator at 64, hence the 65 bytes.
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// Each case spoils one thing in an acceptable record, and the profile query must still give null
// afterwards, so a refusal leaves nothing behind. The end of the test covers a second record
// arriving while one is held.
TEST_F(ModNetplay, RegistrationRefusesBrokenRecordsAndKeepsTheFirst) {
  struct Case {
    const char* what;
    void (*edit)(PSXModNetplayProfile*);
  };
  // The lambdas capture nothing, so they convert to the plain function pointers of Case. Aspects 8
  // sets bit 3, above the three bits that stand for aspects 0 to 2.
  const Case broken[] = {
      {"no simulation plugin", [](PSXModNetplayProfile* p) { p->simulation_plugin = nullptr; }},
      {"empty simulation plugin", [](PSXModNetplayProfile* p) { p->simulation_plugin = ""; }},
      {"no version", [](PSXModNetplayProfile* p) { p->version = nullptr; }},
      {"empty version", [](PSXModNetplayProfile* p) { p->version = ""; }},
      {"64-character version",
       [](PSXModNetplayProfile* p) { p->version = "0123456789012345678901234567890123456789012345678901234567890123"; }},
      {"aspects 8", [](PSXModNetplayProfile* p) { p->aspects = 8; }},
      {"empty renderer plugin", [](PSXModNetplayProfile* p) { p->renderer_plugin = ""; }},
      {"package without feature", [](PSXModNetplayProfile* p) { p->settings_package = "pkg"; }},
      {"empty feature", [](PSXModNetplayProfile* p) { p->settings_package = "pkg", p->settings_feature = ""; }},
      {"option without value",
       [](PSXModNetplayProfile* p) {
         // Plugin, package and feature are all filled in, so the missing value is the one thing
         // left to refuse. The two option cases after this leave out the plugin and then the
         // package in the same way.
         p->renderer_plugin = "kx.r", p->settings_package = "pkg", p->settings_feature = "f";
         p->renderer_option = "ratio";
       }},
      {"option without renderer plugin",
       [](PSXModNetplayProfile* p) {
         p->settings_package = "pkg", p->settings_feature = "f", p->renderer_option = "ratio";
         p->renderer_option_value = "wide";
       }},
      {"option without package",
       [](PSXModNetplayProfile* p) {
         p->renderer_plugin = "kx.r", p->renderer_option = "ratio", p->renderer_option_value = "wide";
       }},
      {"empty option value",
       [](PSXModNetplayProfile* p) {
         p->renderer_plugin = "kx.r", p->settings_package = "pkg", p->settings_feature = "f";
         p->renderer_option = "ratio", p->renderer_option_value = "";
       }},
  };
  EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
  for (const Case& c : broken) {
    static PSXModNetplayProfile p;
    // The static record is reused, so it is rebuilt on each pass; otherwise the faults of earlier
    // cases would pile up and hide which one was refused.
    p = base_profile();
    c.edit(&p);
    EXPECT_EQ(psx_mod_register_netplay_profile(&p), 0) << c.what;
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr) << c.what;
  }

  static PSXModNetplayProfile first = base_profile(), second = base_profile();
  first.renderer_plugin = "kx.r", first.settings_package = "pkg", first.settings_feature = "f";
  first.renderer_option = "ratio", first.renderer_option_value = "wide";
  EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
  // A different record is refused while the first is held, even though it is well formed.
  // Registering the first again by the same address succeeds and changes nothing.
  EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
  EXPECT_EQ(psx_mod_netplay_profile(), &first);
  EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
  EXPECT_STREQ(psx_mod_netplay_version("fallback"), "zr-1.4");
}

TEST_F(ModNetplay, WithoutAProfileEveryQueryTakesItsUnrestrictedAnswer) {
  EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  // Activation needs a profile to act on, so the flag stays 0 here and the queries below keep
  // their unrestricted answers.
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_EQ(psx_mod_netplay_session_id(0x12345678u), 0x12345678u);
  EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
  EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
  for (int kind : {0, 1, 2}) EXPECT_EQ(psx_mod_netplay_renderer_allowed(kind), 1);
  // Options identities need a profile with a settings package; clearing
  // always works.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(kHexUpper.c_str()), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  // Null is refused, whereas the empty string is the request to clear.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
  // With no profile the content identity is the base itself in lower case, not a hash, and a null
  // or empty base gives an empty identity.
  EXPECT_EQ(identity(kHexUpper.c_str()), lower(kHexUpper));
  EXPECT_EQ(identity(nullptr), "");
  EXPECT_EQ(identity(""), "");
}

TEST_F(ModNetplay, SavestatesAndDigestFollowActivationRollbackDoesNot) {
  static PSXModNetplayProfile p = base_profile();
  p.savestates = 0;
  p.rollback = 0;
  p.state_digest = digest_value;
  p.requires_texture_banks = 1;
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  // A profile without savestates restricts them from activation on, while one without rollback
  // does so as soon as it is registered. The digest callback is likewise ignored until activation.
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0xC0FFEE11u);
  EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
  // Once a profile that needs texture banks is active, kind 1 is the one renderer kind of the
  // three that is allowed.
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);
  psx_mod_netplay_set_active(0);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
}

// The aspects field is a bit mask in which bit a allows aspect a. Mask 6 is binary 110, so the
// start is aspect 1 and aspect 0 cannot be set. Mask 0 reports aspect 0 but lets none be set.
TEST_F(ModNetplay, AspectsStartAtTheLowestAllowedAndOnlyAllowedOnesSet) {
  struct Case {
    uint32_t aspects, start;
    bool settable[3];
  };
  const Case cases[] = {
      {0, 0, {false, false, false}}, {1, 0, {true, false, false}}, {6, 1, {false, true, true}},
      {4, 2, {false, false, true}},  {7, 0, {true, true, true}},
  };
  for (const Case& c : cases) {
    // The fixture resets once per test, not per case, so the profile and aspect of the previous
    // pass have to be dropped here.
    psx_mod_netplay_reset_for_tests();
    static PSXModNetplayProfile p;
    p = base_profile();
    p.aspects = c.aspects;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), c.start) << c.aspects;
    for (uint32_t a = 0; a < 3; ++a) {
      EXPECT_EQ(psx_mod_netplay_set_aspect(a), c.settable[a] ? 1 : 0) << c.aspects << " " << a;
      if (c.settable[a]) EXPECT_EQ(psx_mod_netplay_aspect(), a);
    }
    EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
  }
}

TEST_F(ModNetplay, SessionIdIsFnvOfTheVersionAndTheAspectWhenAspectsAreAllowed) {
  // The 32-bit FNV-1a hash, which xors each byte in before multiplying. Swapping the two steps
  // would give a different hash.
  auto fnv = [](const char* s) {
    uint32_t h = 0x811C9DC5u;
    for (; *s; ++s) h = (h ^ uint8_t(*s)) * 16777619u;
    return h;
  };
  static PSXModNetplayProfile p = base_profile();
  p.aspects = 0;
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  // No aspect allowed: the aspect takes no part.
  EXPECT_EQ(psx_mod_netplay_session_id(7), 7u ^ fnv("zr-1.4"));

  // The first profile is still held and would make registration refuse the second.
  psx_mod_netplay_reset_for_tests();
  static PSXModNetplayProfile q = base_profile();
  q.aspects = 3;
  ASSERT_EQ(psx_mod_register_netplay_profile(&q), 1);
  const uint32_t at0 = psx_mod_netplay_session_id(7);
  // The aspect goes in as one more FNV step after the version. Even aspect 0 adds a
  // multiplication, so a profile with aspects does not share the id of one without.
  EXPECT_EQ(at0, 7u ^ ((fnv("zr-1.4") ^ 0u) * 16777619u));
  ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
  const uint32_t at1 = psx_mod_netplay_session_id(7);
  EXPECT_NE(at0, at1);
  EXPECT_EQ(at1, 7u ^ ((fnv("zr-1.4") ^ 1u) * 16777619u));
}

TEST_F(ModNetplay, OptionsIdentityIsStoredLowercaseOnlyForASettingsPackage) {
  static PSXModNetplayProfile plain = base_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(kHexUpper.c_str()), 0);

  psx_mod_netplay_reset_for_tests();
  static PSXModNetplayProfile p = base_profile();
  p.settings_package = "pkg.race";
  p.settings_feature = "options";
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  // Kept for the end of the test, where clearing the options must bring back exactly this
  // identity.
  const std::string empty_options = identity("");
  EXPECT_EQ(empty_options, expected_identity(p, "", 0, ""));
  ASSERT_EQ(psx_mod_netplay_set_options_identity(kHexUpper.c_str()), 1);
  EXPECT_EQ(identity(""), expected_identity(p, "", 0, lower(kHexUpper)));
  // Refusals keep what is stored.
  for (const std::string& bad : {kHexUpper.substr(0, 63), kHexUpper + "0", kHexUpper.substr(0, 63) + "g"})
    EXPECT_EQ(psx_mod_netplay_set_options_identity(bad.c_str()), 0) << bad;
  // The refused texts had 63 digits, 65 digits, and 64 characters with a "g" at the end. None of
  // them may replace or clear the stored identity.
  EXPECT_EQ(identity(""), expected_identity(p, "", 0, lower(kHexUpper)));
  EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  EXPECT_EQ(identity(""), empty_options);
}

TEST_F(ModNetplay, ContentIdentityIsTheSha256OfTheProfilesTerms) {
  static PSXModNetplayProfile p = base_profile();
  p.rollback = 1;
  p.bios_plan = 1;
  p.requires_texture_banks = 1;
  p.aspects = 3;
  p.renderer_plugin = "kx.wide";
  p.settings_package = "pkg.race";
  p.settings_feature = "options";
  p.renderer_option = "ratio";
  p.renderer_option_value = "21:9";
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  const std::string base = lower(kHexUpper);
  // The base is folded to lower case before hashing, so both spellings of one hash give peers the
  // same identity.
  EXPECT_EQ(identity(kHexUpper.c_str()), expected_identity(p, base, 0, ""));
  EXPECT_EQ(identity(kHexUpper.c_str()), identity(base.c_str()));
  EXPECT_EQ(identity(nullptr), identity(""));
  EXPECT_NE(identity(""), identity(base.c_str()));
  // The wide aspect brings the renderer plugin into the first part.
  ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
  // Aspect 1 alters two terms at once: the aspect byte, and the renderer plugin text that was
  // empty at aspect 0.
  EXPECT_EQ(identity(base.c_str()), expected_identity(p, base, 1, ""));

  for (const char* bad : {"0123456789", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg",
                          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"})
    EXPECT_EQ(identity(bad), "refused") << bad;
  // One byte short: 64 digits fit, but their terminator does not, and the call refuses rather than
  // cutting the result.
  char small[64];
  EXPECT_EQ(psx_mod_netplay_content_identity("", small, sizeof small), 0);
  EXPECT_EQ(psx_mod_netplay_content_identity("", nullptr, 65), 0);
}

}  // namespace
