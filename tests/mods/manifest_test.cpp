// The manifest reader's package keys, targets, dependencies and conflicts:
// what a good manifest fills in, every refusal with its path prefix and the
// order in which the checks decide, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_rules.h"
#include "tests/mods/manifest_test_util.h"

using namespace KelvaneV4;
using manifest_test::Outcome;

namespace {

// The smallest target that is accepted. It follows the head in the cases, since its header ends
// the package's top-level keys; link, dependency and further tables may stand before or after it.
const char kTarget[] = "[[target]]\ngame_id = \"zephrun\"\n";

// A package head: format_version 6, id, version and name, with the keys
// given replacing those values (an empty value drops the key) or added.
std::string head(std::initializer_list<std::pair<std::string, std::string>> keys) {
  // Values are raw TOML, so strings bring their own quotes and 6 stays an integer. With format 6
  // as the base, a case that wants an accepted prepare key has to raise the version to 9 or more.
  std::vector<std::pair<std::string, std::string>> lines = {
      {"format_version", "6"}, {"id", "\"pkg\""}, {"version", "\"1.0.0\""}, {"name", "\"Pkg\""}};
  // Replacing in place keeps each key to one line, as TOML refuses a key defined twice. If a key
  // is given twice, the later value wins.
  for (const auto& kv : keys) {
    // The search is repeated for each key because push_back may move the vector's storage and
    // leave an older iterator dangling.
    auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == kv.first; });
    if (it != lines.end()) it->second = kv.second;
    else lines.push_back(kv);
  }
  std::string out;
  // An empty value means no line at all: {"id", ""} leaves the manifest without an id. To write an
  // empty TOML string, pass the two quotes, "\"\"", as the empty name case does.
  for (const auto& [k, v] : lines)
    if (!v.empty()) out += k + " = " + v + "\n";
  return out;
}

// Nothing is escaped, so the text must not hold quotes or backslashes.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// The sizes are checked with ASSERT_EQ before an element is indexed, so a short list ends the test
// instead of being read past its end.
TEST(ManifestPackage, AGoodManifestFillsTheRecord) {
  Outcome r = manifest_test::read_fixture("features.toml");
  ASSERT_TRUE(r.ok) << r.error;
  const ModPackage& p = r.package;
  EXPECT_EQ(p.format_version, 6);
  EXPECT_EQ(p.id, "kx.widescreen");
  EXPECT_EQ(p.version, "1.2.0-rc.1");
  EXPECT_EQ(p.name, "Widescreen");
  EXPECT_EQ(p.author, "Kelvane team");
  ASSERT_EQ(p.author_links.size(), 2u);
  EXPECT_EQ(p.author_links[1], (ModAuthorLink{"Mirror", "http://example.invalid/"}));
  EXPECT_EQ(p.license, "MIT");
  EXPECT_EQ(p.source_name, "Project page");
  EXPECT_EQ(p.resolver, "builtin:widescreen");
  EXPECT_EQ(p.save_compatibility, "isolated");
  EXPECT_EQ(p.channel, ModChannel::experimental);
  EXPECT_EQ(p.prepare, "");  // written as an integer: treated as absent
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  // The directory does not come from the manifest's text: it is the folder that holds the file.
  EXPECT_EQ(p.directory, r.path.parent_path());
  ASSERT_EQ(p.targets.size(), 2u);
  EXPECT_EQ(p.targets[0].game_id, "zephrun");
  EXPECT_EQ(p.targets[0].exe_sha256.size(), 64u);
  // The second target matches by "*" and gives no hash, so its other two fields stay empty.
  EXPECT_EQ(p.targets[1], (ModTarget{"*", "", ""}));
  EXPECT_EQ(p.dependencies,
            (std::vector<ModRequirement>{{"kx.core", "^1.0.0"}, {"kx.hud", "*"}}));  // no version: any
  EXPECT_EQ(p.conflicts, (std::vector<std::string>{"kx.narrow", "kx.old-wide"}));
}

// An array of tables can be written in TOML with repeated double-bracket headers or as one inline
// array of inline tables. Both spellings have to give equal packages, so the reader must not
// depend on the notation.
TEST(ManifestPackage, HeadersAndInlineArraysReadAlike) {
  Outcome headers = manifest_test::read_fixture("features.toml");
  Outcome inline_arrays = manifest_test::read_fixture("features_inline.toml");
  ASSERT_TRUE(headers.ok) << headers.error;
  ASSERT_TRUE(inline_arrays.ok) << inline_arrays.error;
  EXPECT_EQ(headers.package, inline_arrays.package);
}

// Many cases carry a second fault to fix which check speaks first. With format_version 42 and
// channel "beta", the channel message is expected, because the channel is converted while the keys
// are read and the version range is tested afterwards. With a bad id and a bad version together,
// the id is reported.
TEST(ManifestPackage, PackageKeyChecksAndTheirMessages) {
  // Accepted formats run from 1 to 10. A version needs exactly three numeric parts; a dash may
  // follow, even with nothing after it, while a plus suffix is refused and a leading zero is let
  // through. Ids may have up to 96 bytes, with dots inside but not at either end. An empty source
  // URL is not held to the http or https rule.
  const manifest_test::MessageCase cases[] = {
      {"format_version 10", head({{"format_version", "10"}}) + kTarget, nullptr},
      {"format_version 1", head({{"format_version", "1"}}) + kTarget, nullptr},
      {"format_version 11", head({{"format_version", "11"}}) + kTarget, "unsupported format_version"},
      {"format_version 0", head({{"format_version", "0"}}) + kTarget, "unsupported format_version"},
      {"format_version -1", head({{"format_version", "-1"}}) + kTarget, "unsupported format_version"},
      // 2^32 + 1 would narrow to 1.
      {"format_version 2^32+1", head({{"format_version", "4294967297"}}) + kTarget, "unsupported format_version"},
      {"format_version huge", head({{"format_version", "9223372036854775807"}}) + kTarget,
       "unsupported format_version"},
      // Converted while read: the channel and the links come before the version range.
      {"bad channel before format_version", head({{"format_version", "42"}, {"channel", "\"beta\""}}) + kTarget,
       "channel must be stable, experimental or developer"},
      {"channel in capitals", head({{"channel", "\"Stable\""}}) + kTarget,
       "channel must be stable, experimental or developer"},
      {"bad link before format_version",
       head({{"format_version", "42"}}) + "[[author_link]]\nname = \"x\"\nurl = \"ftp://x\"\n" + kTarget,
       "author link URL must use http or https"},
      {"bad source before format_version", head({{"format_version", "42"}, {"source_url", "\"ftp://x\""}}) + kTarget,
       "source URL must use http or https"},
      {"source in capitals", head({{"source_url", "\"HTTPS://example.invalid\""}}) + kTarget,
       "source URL must use http or https"},
      {"empty source url", head({{"source_url", "\"\""}, {"source_name", "\"Kept\""}}) + kTarget, nullptr},
      {"id of 96 bytes", head({{"id", quoted(std::string(96, 'a'))}}) + kTarget, nullptr},
      {"id of 97 bytes", head({{"id", quoted(std::string(97, 'a'))}}) + kTarget, "invalid package id"},
      {"id with an inner dot", head({{"id", "\"a.b\""}}) + kTarget, nullptr},
      {"id with a leading dot", head({{"id", "\".ab\""}}) + kTarget, "invalid package id"},
      {"id with a trailing dot", head({{"id", "\"ab.\""}}) + kTarget, "invalid package id"},
      {"id in upper case", head({{"id", "\"Pkg\""}}) + kTarget, "invalid package id"},
      {"version with pre-release", head({{"version", "\"1.0.0-beta.2\""}}) + kTarget, nullptr},
      {"version with a bare dash", head({{"version", "\"1.0.0-\""}}) + kTarget, nullptr},
      {"version with a leading zero", head({{"version", "\"01.0.0\""}}) + kTarget, nullptr},
      {"version of two parts", head({{"version", "\"1.0\""}}) + kTarget, "invalid semantic version"},
      {"version of four parts", head({{"version", "\"1.0.0.0\""}}) + kTarget, "invalid semantic version"},
      {"version with an empty part", head({{"version", "\"1..0\""}}) + kTarget, "invalid semantic version"},
      {"version with a letter", head({{"version", "\"v1.0.0\""}}) + kTarget, "invalid semantic version"},
      {"version with a build suffix", head({{"version", "\"1.0.0+build\""}}) + kTarget, "invalid semantic version"},
      {"empty name", head({{"name", "\"\""}}) + kTarget, "package name is empty"},
      {"bad id before bad version", head({{"id", "\"A\""}, {"version", "\"1\""}}) + kTarget, "invalid package id"},
      {"builtin resolver without id", head({{"resolver", "\"builtin:\""}}) + kTarget, nullptr},
      {"unknown resolver", head({{"resolver", "\"custom\""}}) + kTarget,
       "resolver must be declarative or builtin:<id>"},
      {"isolated saves", head({{"save_compatibility", "\"isolated\""}}) + kTarget, nullptr},
      {"unknown save compatibility", head({{"save_compatibility", "\"none\""}}) + kTarget,
       "save_compatibility must be shared or isolated"},
      {"prepare as an integer", head({{"prepare", "5"}}) + kTarget, nullptr},
      {"prepare at format 9", head({{"format_version", "9"}, {"prepare", "\"prep\""}}) + kTarget, nullptr},
      {"prepare below format 9", head({{"format_version", "8"}, {"prepare", "\"prep\""}}) + kTarget,
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare with a bad id", head({{"format_version", "9"}, {"prepare", "\"Prep\""}}) + kTarget,
       "media preparation requires format_version 9 and a valid provider id"},
      // prepare is checked before the targets are looked at.
      {"prepare before targets", head({{"prepare", "\"prep\""}}),
       "media preparation requires format_version 9 and a valid provider id"},
  };
  // An integer prepare passes even at format 6, since it is treated as absent and never reaches
  // the version gate. The text "prep" at the same format is refused, and in the last case that
  // happens although the missing target is a fault too.
  manifest_test::expect_messages(cases);
}

// Link names have to be unique, but two links may share a URL. A missing target key and an empty
// target array get the same message. The version text of a dependency is not checked on reading,
// so "soon" passes. In the conflict list "a" is valid and "B" is not, which shows that the check
// goes on past the first entry.
TEST(ManifestPackage, TablesOfLinksTargetsDependenciesAndConflicts) {
  const std::string link = "[[author_link]]\nname = \"a\"\nurl = \"https://a.invalid\"\n";
  const manifest_test::MessageCase cases[] = {
      {"same url twice", head({}) + link + "[[author_link]]\nname = \"b\"\nurl = \"https://a.invalid\"\n" + kTarget,
       nullptr},
      {"same name twice", head({}) + link + "[[author_link]]\nname = \"a\"\nurl = \"https://b.invalid\"\n" + kTarget,
       "empty or duplicate author link name"},
      {"empty link name", head({}) + "[[author_link]]\nname = \"\"\nurl = \"https://a.invalid\"\n" + kTarget,
       "empty or duplicate author link name"},
      {"no target", head({}), "package has no [[target]] entries"},
      {"empty target array", head({{"target", "[]"}}), "package has no [[target]] entries"},
      {"empty game id", head({}) + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
      {"bad dependency id", head({}) + kTarget + "[[dependency]]\nid = \"Core\"\n", "invalid dependency id"},
      {"any dependency version text", head({}) + kTarget + "[[dependency]]\nid = \"core\"\nversion = \"soon\"\n",
       nullptr},
      {"bad conflict id", head({{"conflicts", "[\"a\", \"B\"]"}}) + kTarget, "invalid conflict id"},
      {"no conflicts", head({{"conflicts", "[]"}}) + kTarget, nullptr},
  };
  manifest_test::expect_messages(cases);
}

// Each expected text is a fragment that the error has to contain. In the cut UTF-8 case the byte
// E8 opens a three-byte sequence, but 26 follows where a continuation byte from 80 to BF is
// needed. The deep case opens 200 arrays, well over the limit of 64 levels.
TEST(ManifestPackage, TomlErrorsKeepTheLibraryWordingAfterThePath) {
  const manifest_test::LibraryCase cases[] = {
      {"author as an integer", head({{"author", "5"}}) + kTarget, "bad_cast to string"},
      {"format_version as text", head({{"format_version", "\"6\""}}) + kTarget, "bad_cast to integer"},
      {"no id", head({{"id", ""}}) + kTarget, "\"id\" not found"},
      {"target not a table", head({{"target", "[1]"}}), "bad_cast to table"},
      {"target not an array", head({{"target", "\"zephrun\""}}), "bad_cast to array"},
      {"target without game id", head({}) + "[[target]]\nexe_sha256 = \"\"\n", "\"game_id\" not found"},
      {"conflicts not an array", head({{"conflicts", "\"a\""}}) + kTarget, "bad_cast to array"},
      {"conflicts of integers", head({{"conflicts", "[1]"}}) + kTarget, "bad_cast to string"},
      {"link without url", head({}) + "[[author_link]]\nname = \"a\"\n" + kTarget, "\"url\" not found"},
      {"syntax error", head({}) + "[[target]\n", "[error]"},
      {"cut UTF-8 in a literal", "\x27\xE8\x26\x27", "TOML syntax error: line 1 is not valid UTF-8 text"},
      {"bad UTF-8 further down", head({}) + kTarget + "description = \"\xFF\"\n", "is not valid UTF-8 text"},
      {"nested too deep", head({{"x", std::string(200, '[') + std::string(200, ']')}}) + kTarget,
       "nested deeper than 64 levels"},
  };
  manifest_test::expect_library_errors(cases);

  // A file that cannot be read at all, and a folder in its place.
  ScratchDir dir;
  // These calls go to the reader directly, since the helpers write or find a real file first and
  // could not name an absent one.
  ModPackage p;
  std::string error;
  EXPECT_FALSE(ModPackageManager::read_manifest(dir.root() / "absent.toml", p, &error));
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // error begins with the path and a colon.
  EXPECT_EQ(error.rfind((dir.root() / "absent.toml").string() + ": ", 0), 0u) << error;
  EXPECT_FALSE(ModPackageManager::read_manifest(dir.mkdir("folder.toml"), p, &error));
  EXPECT_EQ(error.rfind((dir.root() / "folder.toml").string() + ": ", 0), 0u) << error;
  // The error pointer is optional: a failing read with null must still just return false.
  EXPECT_FALSE(ModPackageManager::read_manifest(dir.root() / "absent.toml", p, nullptr));
}

// The unclosed array makes the text fail as TOML, before there are any values to take over. A
// caller's record then keeps the name it had.
TEST(ManifestPackage, AFailedParseLeavesTheRecordAsItWas) {
  ScratchDir dir;
  ModPackage p;
  p.name = "kept";
  std::string error;
  EXPECT_FALSE(ModPackageManager::read_manifest(dir.write("manifest.toml", "id = [\n"), p, &error));
  EXPECT_EQ(p.name, "kept");
}

TEST(ManifestPackage, TruncatedAndRandomFilesAreRefusedWithThePath) {
  ScratchDir dir;
  // The ASSERT inside returns from the lambda only, not from the test, and it needs the lambda to
  // return void.
  auto check_prefixes = [&](const std::string& text, const std::vector<size_t>& lengths) {
    // Before the first target's game_id the package cannot be complete.
    const size_t first_target = text.find("game_id");
    // Without this, a fixture lacking the key would give npos, and then every length would count
    // as lying before the first target.
    ASSERT_NE(first_target, std::string::npos);
    for (size_t len : lengths) {
      Outcome r = manifest_test::read_text(dir, text.substr(0, len));
      // Past this point a cut can happen to leave a complete, valid manifest, for example when it
      // falls between two tables. So refusal is demanded only for shorter cuts; for longer ones
      // either result will do.
      if (len < first_target) {
        EXPECT_FALSE(r.ok) << len;
      }
      // Wherever the cut falls, a refusal has to start with the file's path.
      if (!r.ok) {
        EXPECT_EQ(r.error.rfind(r.path.string() + ": ", 0), 0u) << len << ": " << r.error;
      }
    }
  };
  // The small package cut at every byte, the large one at every line.
  const std::string legacy = manifest_test::fixture_text("legacy.toml");
  std::vector<size_t> every_byte;
  // Lengths run from 0, an empty file, to one byte short of the whole text.
  for (size_t len = 0; len < legacy.size(); len++) every_byte.push_back(len);
  check_prefixes(legacy, every_byte);
  const std::string features = manifest_test::fixture_text("features.toml");
  std::vector<size_t> every_line;
  // Each newline gives two cuts, one just before it and one just after: in "ab\ncd\n" the lengths
  // are 2, 3, 5 and 6. The text thus ends both with and without its final line break.
  for (size_t at = features.find('\n'); at != std::string::npos; at = features.find('\n', at + 1)) {
    every_line.push_back(at);
    every_line.push_back(at + 1);
  }
  check_prefixes(features, every_line);

  // The fixed seed makes the run repeatable, as the standard defines the numbers this generator
  // yields. A failure can be reproduced by running the test again.
  std::mt19937 rng(79);
  for (int i = 0; i < 200; i++) {
    // The length is between 0 and 511 bytes, so an empty file may come up; it is refused like the
    // rest because the required keys are absent.
    std::string junk(rng() % 512, '\0');
    // The cast keeps the low eight bits of each number, so zero bytes, control characters and
    // broken UTF-8 all can occur.
    for (char& c : junk) c = static_cast<char>(rng());
    Outcome r = manifest_test::read_text(dir, junk);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind(r.path.string() + ": ", 0), 0u) << r.error;
  }
}
