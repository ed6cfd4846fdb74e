// The canonical plan text line by line, its escaping of control bytes, and
// the write-overlap rules.
#include <gtest/gtest.h>

#include "mods/mod_plan.h"
#include "mods/mod_rules.h"
#include "tests/mods/mod_plan_util.h"

using namespace plan_test;

namespace {

using Write = ModResolution::Write;

// Rebuilds the plan text from a resolution's parts. The disc is passed in separately, so the text
// matches the fingerprint just when it is the same disc that was given to run, as with "d" in the
// first test.
std::string text_of(const Catalogue& c, const ModResolution& r, const std::string& disc = "d") {
  return canonical_resolution(r.packages, r.selections, r.writes, r.overlays, r.derived_discs, r.plugins, r.resources,
                              disc);
}

}  // namespace

// The first half goes through resolve and ties the fingerprint to the text; the second hands
// records straight to canonical_resolution to fix the form of each line kind.
TEST(ModPlanText, ExampleLines) {
  Catalogue c;
  ModPackage& a = c.add("a");
  a.options = {int_opt("f", "o", "3")};
  ModResolution r = c.run("d");
  ASSERT_TRUE(r.ok);
  // Nothing was chosen, so the feature is on by its default and the option shows its default of 3.
  EXPECT_EQ(text_of(c, r), "source_disc=d\na@1.0.0\nfeature:f=enabled\nfeature:f:o=3\n");
  EXPECT_EQ(r.fingerprint, fingerprint_text(text_of(c, r)));
  c.choose("a", "f", false).values = {{"o", "5"}};
  // A disabled package is not planned; its lines appear only when it is.
  r = c.run("d");
  EXPECT_EQ(text_of(c, r), "source_disc=d\n");
  EXPECT_EQ(r.fingerprint, fingerprint_text(std::string("source_disc=d\n")));
  // Handing the package over directly shows how a disabled feature is written: it is marked
  // disabled, and its stored value 5 is still listed.
  EXPECT_EQ(canonical_resolution({&a}, c.m.selections, {}, {}, {}, {}, {}, "d"),
            "source_disc=d\na@1.0.0\nfeature:f=disabled\nfeature:f:o=5\n");

  // Offsets are printed in hex without a prefix, followed by the expected bytes, ">" and the
  // replacement.
  const Write plain{ModPatchTarget::main_exe, 0x80010000, {0, 0, 0, 0}, {1, 2, 3, 4}, {}, "pkg", "feat"};
  // A sparse write has a guard over its whole span and replaces parts of it. Each part is printed
  // as its offset, "=" and its bytes, with a comma even after the last: 4 with {0xa, 0xff} becomes
  // "4=0aff,".
  const Write sparse{ModPatchTarget::disc_raw, 0, {0, 0, 0, 0, 0, 0}, {}, {{0, {9}}, {4, {0xa, 0xff}}}, "pkg", "feat"};
  // The second hash is empty here, which leaves the two colons side by side in the line. The byte
  // list {1} does not show in it.
  const ModResolution::Overlay overlay{ModPatchTarget::disc_user, 0x10, {1}, std::string(64, 'a'), "", "pkg", "feat"};
  const ModResolution::DerivedDisc disc{"vcdiff", "x.vcdiff", std::string(64, 'b'), 4096, std::string(64, 'c'), "pkg"};
  const ModResolution::Plugin plugin{"kx.plugin", "pkg", "feat", true, false, false};
  auto media = std::make_shared<const std::vector<uint8_t>>(3, 0);
  // A resource with a hash is identified by format, size and hash, so its path stays out of the
  // text and the same media elsewhere gives the same plan. The folder below has no hash and is
  // listed by its path.
  const ModResolution::Resource verified{"pkg", "feat", "disc", "/one/place.iso", "psx-disc", std::string(64, 'd'), media};
  const ModResolution::Resource folder{"pkg", "feat", "pack", "/some/folder", "directory", "", nullptr};
  EXPECT_EQ(canonical_resolution({}, {}, {plain, sparse}, {overlay}, {disc}, {plugin}, {verified, folder}, "d"),
            "source_disc=d\n"
            "main_exe@80010000:00000000>01020304:pkg:feat\n"
            "sparse_disc_raw@0:guard=000000000000:owned=0=09,4=0aff,:pkg:feat\n"
            "disc_user_overlay@10:" + std::string(64, 'a') + "::pkg:feat\n"
            "derived_disc:vcdiff:" + std::string(64, 'b') + ":4096:" + std::string(64, 'c') + ":pkg\n"
            "plugin:kx.plugin:pkg:feat\n"
            "resource:pkg:feat:disc=psx-disc:3:" + std::string(64, 'd') + "\n"
            "resource:pkg:feat:pack=/some/folder\n");
  EXPECT_EQ(hex_bytes({}), "");
  EXPECT_EQ(hex_bytes({0x0a, 0xff}), "0aff");
}

TEST(ModPlanText, ControlBytesInValuesCannotForgeLines) {
  // A stored value of a disabled feature is not checked, so it may hold
  // anything; a line feed in it must not be able to pose as another line.
  Catalogue c;
  ModPackage& a = c.add("a");
  a.features.push_back(feat("g", false));
  a.options = {int_opt("f", "o", "1"), int_opt("g", "p", "1")};
  // The text after the line feed reads exactly like the line of another option. Written raw, it
  // would claim that o of feature f is 2 while the plan uses 1.
  c.m.selections["a"].features["g"].values = {{"p", "1\nfeature:f:o=2"}};
  const ModResolution forged = c.run();
  ASSERT_TRUE(forged.ok) << ::testing::PrintToString(forged.errors);
  EXPECT_NE(text_of(c, forged).find("feature:g:p=1%0Afeature:f:o=2\n"), std::string::npos) << text_of(c, forged);
  // The percent sign is escaped as well. Otherwise a value holding the literal characters %0A
  // would read the same as an escaped line feed.
  c.m.selections["a"].features["g"].values = {{"p", "100%"}};
  EXPECT_NE(text_of(c, c.run()).find("feature:g:p=100%25\n"), std::string::npos);
  c.m.selections["a"].features["g"].values = {{"p", "1"}};
  const ModResolution honest = c.run();
  EXPECT_NE(honest.fingerprint, forged.fingerprint);
  // A path with a line feed.
  const ModResolution::Resource r{"p", "f", "r", "/a\nb", "directory", "", nullptr};
  // An empty disc still gets its line, so the text keeps its first line in place.
  EXPECT_EQ(canonical_resolution({}, {}, {}, {}, {}, {}, {r}, ""), "source_disc=\nresource:p:f:r=/a%0Ab\n");
}

TEST(ModPlanOverlap, SpansAndMismatches) {
  using T = ModPatchTarget;
  // A write with no sparse parts, where the replacement covers one run of bytes from its offset.
  auto plain = [](T t, int64_t off, std::vector<uint8_t> exp, std::vector<uint8_t> rep) {
    return Write{t, off, exp, rep, {}, "p", "f"};
  };
  // The address in "at" is where the two writes first disagree. It is compared just for cases that
  // expect a mismatch.
  struct Case {
    const char* what;
    Write a, b;
    bool overlap;
    bool mismatch;
    uint64_t at;
  };
  // The guard spans 0x2000 to 0x200b, but the bytes written are 0x2000 to 0x2003 and 0x2008 to
  // 0x200b. A write to the four bytes between them does not overlap. The later case agrees on the
  // first part and on 0x2008, then differs at 0x2009, where 2 meets 9.
  const Write sparse12{T::main_exe, 0x2000, std::vector<uint8_t>(12, 0), {}, {{0, {1, 1, 1, 1}}, {8, {2, 2, 2, 2}}}, "p", "f"};
  const Case cases[] = {
      {"adjacent", plain(T::main_exe, 0x1000, {0, 0, 0, 0}, {1, 1, 1, 1}), plain(T::main_exe, 0x1004, {0, 0, 0, 0}, {1, 1, 1, 1}),
       false, false, 0},
      {"one byte shared, same bytes", plain(T::main_exe, 0x1000, {0, 0, 0, 0}, {1, 1, 1, 1}),
       plain(T::main_exe, 0x1003, {0, 0}, {1, 1}), true, false, 0},
      {"other disc targets", plain(T::disc_raw, 0x10, {0}, {1}), plain(T::disc_user, 0x10, {0}, {2}), false, false, 0},
      {"sparse fields around a middle write", sparse12, plain(T::main_exe, 0x2004, {0, 0, 0, 0}, {3, 3, 3, 3}), false,
       false, 0},
      {"differing guard byte", plain(T::main_exe, 0x7e, {0, 0}, {1, 1}), plain(T::main_exe, 0x7f, {5}, {1}), true, true,
       0x7f},
      {"a later span differs", sparse12, plain(T::main_exe, 0x2000, std::vector<uint8_t>(12, 0),
                                               {1, 1, 1, 1, 0, 0, 0, 0, 2, 9, 2, 2}),
       true, true, 0x2009},
      // The guard is shorter than what is written: an address outside it
      // is a difference, never a read past the guard.
      {"written past its guard", plain(T::main_exe, 0x10, {0}, {1, 1, 1}), plain(T::main_exe, 0x10, {0, 0, 0}, {1, 1, 1}),
       true, true, 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(writes_overlap(c.a, c.b), c.overlap);
    uint64_t at = 0;
    // Offsets in different targets count different things, so equal numbers there say nothing and
    // the byte comparison is left out.
    if (c.a.target == c.b.target) {
      EXPECT_EQ(write_overlap_mismatch(c.a, c.b, at), c.mismatch);
      if (c.mismatch) EXPECT_EQ(at, c.at);
    }
  }
  // The resource name covers one byte as a range whose end is exclusive, so 0x7f gives 0x7f-0x80.
  EXPECT_EQ(overlap_resource(T::disc_user, 0), "disc_user:0x0-0x1");
  EXPECT_EQ(overlap_resource(T::main_exe, 0x7f), "main_exe:0x7f-0x80");
}
