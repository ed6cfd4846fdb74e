// The manifest's resources: what they fill in, the lenient keys, verified
// media and its limits, safe defaults, source bindings and their version
// gate, and the order in which the checks decide.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_packages.h"
#include "tests/mods/manifest_test_util.h"

using namespace KelvaneV4;
using manifest_test::Outcome;
using manifest_test::package_text;

namespace {

// Serves the cases that leave out or mistype the size but still need a digest of the accepted
// form, 64 lower-case hex digits.
const std::string kSha(64, 'a');
// Two features are declared so that one id can be tried in both, while a name such as "x" stays
// unknown. The text ends in a newline because the resource tables are appended straight after it.
const char kFeatures[] = "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n";

// A feature-style package with features f and g and the resources given,
// and the top-level keys `top` (by default, from format_version 9 on, a
// media preparer).
std::string with(const std::string& resources, int format_version = 10, const char* top = nullptr) {
  // A null top and an empty one differ: null takes the default, while "" asks for no top-level
  // keys at all, which is how a format 10 case goes without a preparer. Below format 9 the default
  // is empty, because a prepare key there is refused with a message of its own and would hide the
  // one under test.
  std::string keys = top ? top : format_version >= 9 ? "prepare = \"prep\"\n" : "";
  // The keys travel apart from the tables because TOML gives a key written after a table header to
  // that table, not to the package.
  return package_text(format_version, kFeatures + resources, keys);
}

// A resource of feature f with id r and label R, plus `extra` keys.
std::string res(const std::string& extra = "", const std::string& feature = "f", const std::string& id = "r") {
  // The extra lines go last and so belong to this same table. They have to end in a newline, or a
  // second resource appended after them would run into their last line.
  return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"R\"\n" + extra;
}

// The size is taken as text and written unquoted, so a case can put any integer literal in the
// manifest, such as -1 or 536870913.
std::string media(const std::string& size, const std::string& sha = std::string(64, 'a')) {
  return "size = " + size + "\nsha256 = \"" + sha + "\"\n";
}

}  // namespace

// The expected records are written by position, so a field added or moved in ModResource shifts
// the values here.
TEST(ManifestResources, ResourcesFillTheirRecords) {
  ScratchDir dir;
  Outcome r = manifest_test::read_fixture_package(dir, "tables.toml");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& rs = r.package.resources;
  ASSERT_EQ(rs.size(), 3u);
  // A shared source is accepted on input resources only, so the record naming "donor-disc" also
  // has its input flag set.
  EXPECT_EQ(rs[0], (ModResource{"donor", "image", "Donor image", "", "", "", "psx-disc", true, 1048576,
                                std::string(64, '2'), "donor-disc", true, false, ""}));
  EXPECT_EQ(rs[1], (ModResource{"view", "table", "Table file", "", "*.bin", "", "file", false, 4096,
                                std::string(64, '3'), "", false, false, ""}));
  // Without verified media the size stays 0 and the digest empty. This is also the one resource of
  // the three with a default, which verified media and inputs may not have.
  EXPECT_EQ(rs[2], (ModResource{"view", "art", "Art folder", "", "", "", "folder", false, 0, "", "", false, true,
                                "art/hd"}));
}

// A value of the wrong type counts as an absent key here instead of failing the read: required =
// "yes" gives false, not true, and format = 5 gives "file". The label, size and sha256 keys are
// strict, as the last test shows.
TEST(ManifestResources, LenientKeysOfAnotherTypeGiveTheirDefaults) {
  ScratchDir dir;
  Outcome r = manifest_test::read_text(
      dir, with(res("description = 1\nfile_patterns = 2\nformat = 5\nrequired = \"yes\"\ninput_only = 1\nhidden = "
                    "\"x\"\nshared_source = 3\ndefault = 4\n")));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.package.resources[0], (ModResource{"f", "r", "R", "", "", "", "file", false, 0, "", "", false, false, ""}));
}

// No feature table is declared here and "nowhere" names nothing, yet the read succeeds. At format
// 10 an unknown feature name is refused.
TEST(ManifestResources, ALegacyPackageOwnsItsResources) {
  ScratchDir dir;
  // The feature key is not read: the resource belongs to "legacy".
  Outcome r = manifest_test::read_text(dir, package_text(5, res("", "nowhere")));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.package.resources[0].feature, "legacy");
}

// A null message marks a manifest that must be accepted. Cases with two faults pin the order of
// the checks: "psx-disc at format 7" has no size either, but the version gate answers before the
// missing key is noticed. A tape format with media fails as media at once, whereas without media
// the unknown feature is reported ahead of the format.
TEST(ManifestResources, ResourceChecksAndTheirMessages) {
  // The size limit is inclusive: 536870912 is 512 * 1024 * 1024 bytes and passes, one more fails.
  // The upper-case digest has the right length, 63 + 1 digits, so it is the letter case alone that
  // fails it. The backslash default stands in single quotes, a TOML literal string, where no
  // escape is processed. Ids need to be unique within their feature only, so "r" may occur in both
  // f and g.
  const manifest_test::MessageCase cases[] = {
      {"a plain file", with(res()), nullptr},
      {"format 4, empty array", with("", 4, "resource = []\n"), "resources require format_version 5"},
      {"format 4, one entry", with(res(), 4, ""), "resources require format_version 5"},
      {"format 5, plain", with(res(), 5, ""), nullptr},
      // Verified media.
      {"psx-disc at format 7", with(res("format = \"psx-disc\"\n"), 7), "verified media requires format_version 8"},
      {"size at format 7", with(res(media("5")), 7), "verified media requires format_version 8"},
      {"largest size", with(res(media("536870912"))), nullptr},
      {"a byte more", with(res(media("536870913"))), "invalid verified media identity or format"},
      {"size 0", with(res(media("0"))), "invalid verified media identity or format"},
      {"size -1", with(res(media("-1"))), "invalid verified media identity or format"},
      {"upper-case digit", with(res(media("5", std::string(63, 'a') + "A"))), "invalid verified media identity or format"},
      {"63 digits", with(res(media("5", std::string(63, 'a')))), "invalid verified media identity or format"},
      {"n64-rom", with(res("format = \"n64-rom\"\n" + media("5"))), nullptr},
      {"a verified directory", with(res("format = \"directory\"\n" + media("5"))),
       "invalid verified media identity or format"},
      {"verified, odd format", with(res("format = \"tape\"\n" + media("5"))), "invalid verified media identity or format"},
      // Only after feature and id: an odd format without media.
      {"odd format", with(res("format = \"tape\"\n")), "unsupported resource format"},
      {"odd format, unknown feature", with(res("format = \"tape\"\n", "x")), "resource references unknown feature"},
      // Defaults.
      {"default in a subfolder", with(res("default = \"sub/file.bin\"\n")), nullptr},
      {"default folder", with(res("format = \"directory\"\ndefault = \"art\"\n")), nullptr},
      {"default climbs out", with(res("default = \"../x\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default from the root", with(res("default = \"/x\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default from a backslash", with(res("default = '\\x'\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default on a drive", with(res("default = \"C:x\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default ending in a slash", with(res("default = \"dir/\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default on verified media", with(res(media("5") + "default = \"x.bin\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default on an input", with(res("input_only = true\ndefault = \"x.bin\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default on a donor", with(res("format = \"psx-disc\"\n" + media("5") + "default = \"x.bin\"\n")),
       "resource default must be a safe package-relative file or folder"},
      // Source bindings.
      {"hidden at format 8", with(res("hidden = true\n"), 8), "source bindings require format_version 9"},
      {"shared source at format 8", with(res("shared_source = \"d\"\n"), 8), "source bindings require format_version 9"},
      {"shared source of a plain resource", with(res("shared_source = \"d\"\n")),
       "shared_source requires an input resource and valid id"},
      {"shared source with a bad id", with(res("input_only = true\nshared_source = \"D\"\n")),
       "shared_source requires an input resource and valid id"},
      {"input with a shared source", with(res("input_only = true\nshared_source = \"d\"\n")), nullptr},
      {"input without a preparer", with(res("input_only = true\n"), 10, ""), "source inputs require a trusted preparer"},
      // Identity.
      {"unknown feature", with(res("", "x")), "resource references unknown feature"},
      {"same id twice", with(res() + res()), "invalid or duplicate resource id"},
      {"same id in two features", with(res() + res("", "g")), nullptr},
      {"bad id", with(res("", "f", "R")), "invalid or duplicate resource id"},
      {"empty label", with("[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n"), "resource label is empty"},
  };
  manifest_test::expect_messages(cases);
}

// Either size or sha256 makes a resource verified media, and so does the psx-disc format; from
// then on both keys are required. These failures come from the TOML lookup itself, so the cases
// expect just the name of the key concerned.
TEST(ManifestResources, MissingAndMistypedKeysFailWithTheLibrarysWords) {
  const manifest_test::LibraryCase cases[] = {
      {"psx-disc without size", with(res("format = \"psx-disc\"\nsha256 = \"" + kSha + "\"\n")), "size"},
      {"size without sha256", with(res("size = 5\n")), "sha256"},
      {"size as text", with(res("size = \"5\"\nsha256 = \"" + kSha + "\"\n")), "size"},
      {"no label", with("[[resource]]\nfeature = \"f\"\nid = \"r\"\n"), "label"},
  };
  manifest_test::expect_library_errors(cases);
}
