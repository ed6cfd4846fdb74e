// The manifest's overlays, plugins and derived discs: what they fill in,
// payload files read and checked against their digests (short, empty,
// missing, at the size limit and past it), resource slices at their end,
// the rule on the targets' disc digests, netplay roles, and the delta file
// a derived disc needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_files.h"
#include "mods/mod_packages.h"
#include "mods/mod_rules.h"
#include "runtime/devices/psx_hash.h"
#include "tests/mods/manifest_test_util.h"

using namespace KelvaneV4;
using manifest_test::k_payload;
using manifest_test::k_payload_sha256;
using manifest_test::Outcome;
using manifest_test::package_text;

namespace {

// Sixty-four equal lowercase digits have the form of a SHA-256 digest, and that form is what the
// manifest's digest keys need. kDisc goes into the targets and kStock into the stock digest of an
// overlay. Since their digits differ, a record that mixed up two digest keys would not compare
// equal.
const std::string kDisc(64, '1');
const std::string kStock(64, '4');

// Features f and g; in f a verified file resource "table" of 4,096 bytes,
// an input, a folder and an unverified file.
const char kTables[] =
    "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n"
    "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n"
    "[[resource]]\nfeature = \"f\"\nid = \"table\"\nlabel = \"T\"\nsize = 4096\nsha256 = "
    "\"3333333333333333333333333333333333333333333333333333333333333333\"\n"
    "[[resource]]\nfeature = \"f\"\nid = \"input\"\nlabel = \"I\"\nsize = 4096\ninput_only = true\nsha256 = "
    "\"3333333333333333333333333333333333333333333333333333333333333333\"\n"
    "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"directory\"\n"
    "[[resource]]\nfeature = \"f\"\nid = \"plain\"\nlabel = \"P\"\n";

// An empty argument leaves the disc_sha256 line out altogether instead of writing an empty value,
// which is how a case gets a target without a digest. Results can be joined: target(kDisc) +
// target("") declares two targets, the second of them without one.
std::string target(const std::string& disc_sha256) {
  std::string t = "[[target]]\ngame_id = \"zephrun\"\n";
  return disc_sha256.empty() ? t : t + "disc_sha256 = \"" + disc_sha256 + "\"\n";
}

// The package above at format 10 (from 9 on it names a preparer) with the
// tables given after it, and one target with an exact disc digest unless
// others are given.
std::string with(const std::string& tables, int format_version = 10, const std::string& targets = "") {
  // Below format 5 the shared tables are cut at the first [[resource]] header, which leaves both
  // features and the option "on". The cases at formats 3 and 4 then hold no resource tables, and
  // the message they expect concerns the overlay or plugin itself. The cut relies on kTables
  // listing its resources last.
  const std::string head = format_version >= 5 ? kTables : std::string(kTables, std::string(kTables).find("[[resource]]"));
  // The pieces are joined as plain text, so each table string has to end with a newline or the
  // next header would run into its last line. An empty targets string selects one target(kDisc).
  return package_text(format_version, head + tables, format_version >= 9 ? "prepare = \"prep\"\n" : "",
                      targets.empty() ? target(kDisc) : targets);
}

// By default this is a valid overlay: payload.bin with its real digest. A case changes one
// argument and leaves the rest good, so that the refusal can be put down to that argument.
std::string file_overlay(const std::string& file = "payload.bin", const std::string& sha = k_payload_sha256,
                         const std::string& extra = "") {
  // No new header follows sha256, so the text in extra still belongs to this [[overlay]] table.
  // Cases use it to add expected_sha256, a condition, or a second source such as resource =
  // "table". The size is not written, because a file overlay takes it from the file.
  return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 2048\nfile = \"" + file + "\"\nsha256 = \"" +
         sha + "\"\n" + extra;
}

// The slice is passed as raw TOML lines, so a case can drop a key or give it an impossible value.
// An empty expected removes the expected_sha256 line, which a resource overlay must have.
std::string resource_overlay(const std::string& resource, const std::string& slice,
                             const std::string& expected = "expected_sha256 = \"" + std::string(64, '4') + "\"\n") {
  // Without resource_offset the slice starts at 0, as the accepted case with just "size = 64"
  // shows. The sha256 of all fives is checked for its form here: the manifest declares the
  // resource by size and digest, and the cases supply no file for it.
  return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"" + resource + "\"\n" + slice +
         "sha256 = \"" + std::string(64, '5') + "\"\n" + expected;
}

// The defaults make a valid plugin of feature f. As extra comes last in the table, it can carry
// further keys such as netplay, while the feature and id arguments replace values that would
// otherwise appear twice.
std::string plugin(const std::string& extra = "", const char* feature = "f", const char* id = "kx.cam") {
  return std::string("[[plugin]]\nfeature = \"") + feature + "\"\nid = \"" + id + "\"\n" + extra;
}

// A package without features: a choice option and the derived discs given.
std::string legacy(const std::string& tables) {
  // With no [[feature]] table the package counts as legacy, the one style in which derived discs
  // are allowed. The choice option gives their conditions something to name: "fr" is a declared
  // value, "de" is not.
  return package_text(3,
                      "[[option]]\nid = \"language\"\nlabel = \"Language\"\ntype = \"choice\"\ndefault = \"en\"\n"
                      "choice = [{ value = \"en\", label = \"English\" }, { value = \"fr\", label = \"French\" }]\n" +
                          tables);
}

// output_size is text and not a number, so that a case can write "0" as easily as "1024". The
// extra lines stay inside the [[derived_disc]] table because no header comes before them.
std::string derived(const std::string& patch = "delta.vcdiff", const std::string& extra = "",
                    const std::string& output_size = "1024") {
  // The patch digest of all sevens is not that of the three bytes in delta.vcdiff, yet the plain
  // case is expected to pass. These tests therefore rely on the manifest reader checking the
  // digest's form and the file's presence, not its contents.
  return "[[derived_disc]]\npatch = \"" + patch + "\"\npatch_sha256 = \"" + std::string(64, '7') +
         "\"\noutput_size = " + output_size + "\noutput_sha256 = \"" + std::string(64, '8') + "\"\n" + extra;
}

// The files every case's package folder holds.
const manifest_test::PackageFiles kFiles = {
    {"payload.bin", k_payload},
    {"short.bin", std::string(k_payload, sizeof k_payload - 2)},  // one byte short
    {"empty.bin", ""},
    {"delta.vcdiff", "VCD"},
    {"art/readme.txt", "a folder of the package"},
};

}  // namespace

// Whole records are compared, not single members. Each expected record starts from a default one
// and sets what the fixture gives, so a member left alone below is expected to hold its default.
TEST(ManifestOverlays, OverlaysAndPluginsFillTheirRecords) {
  ScratchDir dir;
  Outcome r = manifest_test::read_fixture_package(dir, "tables.toml");
  ASSERT_TRUE(r.ok) << r.error;
  const ModPackage& p = r.package;
  // The count is asserted and not just expected, since a shorter list would make the indexing
  // below read past its end.
  ASSERT_EQ(p.overlays.size(), 2u);
  ModOverlay file;
  file.feature = "view";
  file.target = ModPatchTarget::disc_user;
  file.offset = 2048;
  // The manifest names its payload relative to its own folder, and the record holds the joined
  // path. Code that uses the overlay later does not need to know where the manifest was.
  file.file = r.path.parent_path() / "payload.bin";
  file.sha256 = k_payload_sha256;
  file.expected_sha256 = kStock;
  file.size = 16;  // the file's length
  EXPECT_EQ(p.overlays[0], file);
  ModOverlay slice;
  slice.feature = "view";
  slice.target = ModPatchTarget::disc_raw;
  slice.offset = 4704;
  slice.resource = "table";
  // The two offsets are independent: offset is the place on the disc, resource_offset the start
  // inside the resource. This slice covers bytes 16 to 79 of the resource, 64 in all.
  slice.resource_offset = 16;
  slice.size = 64;
  slice.sha256 = std::string(64, '5');
  slice.expected_sha256 = std::string(64, '6');
  // A separate flag is needed because when_feature_enabled = false is a real condition, met when
  // the other feature is off. Without the flag it could not be told from an overlay that has no
  // condition.
  slice.has_when_feature = true;
  slice.when_feature_package = "kx.core";
  slice.when_feature_feature = "base";
  slice.when_feature_enabled = false;
  slice.order = 1;  // its position
  EXPECT_EQ(p.overlays[1], slice);

  ASSERT_EQ(p.plugins.size(), 2u);
  EXPECT_EQ(p.plugins[0], (ModPlugin{"view", "kx.view-camera", {}, 0, true, false, false}));
  // netplay written as an integer: no role.
  EXPECT_EQ(p.plugins[1], (ModPlugin{"donor", "kx.donor", {{"hud", "true"}}, -3, false, false, false}));
}

TEST(ManifestOverlays, ADerivedDiscFillsItsRecord) {
  ScratchDir dir;
  Outcome r = manifest_test::read_fixture_package(dir, "legacy_disc.toml");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.package.derived_discs.size(), 1u);
  // The path is again joined to the manifest's folder. The condition is held twice, once as a
  // single option and value and once as a list of pairs, and both must name language and fr. The
  // output size of 734003200 bytes is 700 MiB.
  EXPECT_EQ(r.package.derived_discs[0],
            (ModDerivedDisc{"vcdiff", r.path.parent_path() / "delta.vcdiff", std::string(64, '7'), 734003200,
                            std::string(64, '8'), "language", "fr", {{"language", "fr"}}}));
}

// A null message means the manifest must be accepted, otherwise the text is the refusal expected.
// The accepted neighbours matter as much as the refusals, as they show that the limit sits exactly
// where it should.
TEST(ManifestOverlays, OverlayChecksAndTheirMessages) {
  // For the 4,096-byte table, 4032 + 64 = 4096 fits and 4033 + 64 = 4097 does not. Two values of
  // 2^63 - 1 add up past the signed range, where a wrapped sum would be -2 and look in bounds, so
  // the check must not depend on that sum. The backslash path is escaped twice, for C++ and for
  // TOML, and reaches the reader as art\..\..\payload.bin. The upper-case digest names a missing
  // file on purpose: the digest's form has to be refused before the file is opened.
  const manifest_test::MessageCase cases[] = {
      {"a file overlay", with(file_overlay()), nullptr},
      {"in a subfolder", with(file_overlay("art/readme.txt", fingerprint_text(std::string_view("a folder of the package")))),
       nullptr},
      {"legacy package", package_text(10, file_overlay(), "", target(kDisc)),
       "disc overlays require explicit [[feature]] ownership"},
      {"unknown feature", with("[[overlay]]\nfeature = \"x\"\ntarget = \"disc\"\noffset = 0\n"),
       "overlay references unknown feature"},
      {"target disc", with("[[overlay]]\nfeature = \"f\"\ntarget = \"disc\"\noffset = 0\n"),
       "overlay target must be disc_raw or disc_user"},
      {"target main_exe", with("[[overlay]]\nfeature = \"f\"\ntarget = \"main_exe\"\noffset = 0\n"),
       "overlay target must be disc_raw or disc_user"},
      {"negative offset", with("[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = -1\n"),
       "overlay offset is negative"},
      {"neither file nor resource",
       with("[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nsha256 = \"" + kStock + "\"\n"),
       "overlay requires exactly one file or resource"},
      {"both", with(file_overlay("payload.bin", k_payload_sha256, "resource = \"table\"\n")),
       "overlay requires exactly one file or resource"},
      // Payload files.
      {"unsafe file", with(file_overlay("../payload.bin")), "overlay file path is unsafe"},
      {"unsafe with backslashes", with(file_overlay("art\\\\..\\\\..\\\\payload.bin")), "overlay file path is unsafe"},
      {"upper-case digest, before the file", with(file_overlay("missing.bin", std::string(63, 'a') + "A")),
       "overlay hashes must be lowercase SHA-256"},
      {"bad stock digest", with(file_overlay("payload.bin", k_payload_sha256, "expected_sha256 = \"abc\"\n")),
       "overlay hashes must be lowercase SHA-256"},
      {"one byte short", with(file_overlay("short.bin")), "overlay payload checksum failed"},
      {"empty", with(file_overlay("empty.bin", fingerprint_text(std::string_view()))), "overlay payload is empty"},
      // Resource slices.
      {"resource at format 9", with(resource_overlay("table", "size = 64\n"), 9),
       "resource overlays require format_version 10"},
      {"a slice", with(resource_overlay("table", "size = 64\n")), nullptr},
      {"the slice at the end", with(resource_overlay("table", "resource_offset = 4032\nsize = 64\n")), nullptr},
      {"a byte past the end", with(resource_overlay("table", "resource_offset = 4033\nsize = 64\n")),
       "overlay resource slice is out of bounds"},
      {"size 0", with(resource_overlay("table", "size = 0\n")), "overlay resource slice is out of bounds"},
      {"negative start", with(resource_overlay("table", "resource_offset = -1\nsize = 1\n")),
       "overlay resource slice is out of bounds"},
      {"a sum past 2^63", with(resource_overlay("table", "resource_offset = 9223372036854775807\nsize = 9223372036854775807\n")),
       "overlay resource slice is out of bounds"},
      {"an input", with(resource_overlay("input", "size = 1\n")), "overlay requires a verified same-feature file resource"},
      {"a folder", with(resource_overlay("dir", "size = 1\n")), "overlay requires a verified same-feature file resource"},
      {"unverified", with(resource_overlay("plain", "size = 1\n")), "overlay requires a verified same-feature file resource"},
      {"missing", with(resource_overlay("zz", "size = 1\n")), "overlay requires a verified same-feature file resource"},
      {"no stock digest", with(resource_overlay("table", "size = 1\n", "")), "resource overlay requires expected_sha256"},
      // when_feature.
      {"when_feature at format 3", with(file_overlay("payload.bin", k_payload_sha256,
                                                     "when_feature = { package = \"a\", feature = \"b\", enabled = true }\n"),
                                        3),
       "overlay when_feature requires format_version 4"},
      {"a package not installed", with(file_overlay("payload.bin", k_payload_sha256,
                                                    "when_feature = { package = \"a\", feature = \"b\", enabled = true }\n")),
       nullptr},
      {"an unknown key", with(file_overlay("payload.bin", k_payload_sha256,
                                           "when_feature = { package = \"a\", feature = \"b\", enabled = true, v = 1 }\n")),
       "overlay when_feature has unknown field: v"},
      {"an invalid id", with(file_overlay("payload.bin", k_payload_sha256,
                                          "when_feature = { package = \"A\", feature = \"b\", enabled = true }\n")),
       "overlay when_feature references an invalid id"},
      {"a condition", with(file_overlay("payload.bin", k_payload_sha256, "when = { on = \"maybe\" }\n")),
       "overlay condition has invalid option value"},
      // The targets' disc digests.
      {"a target without a digest", with(file_overlay(), 10, target(kDisc) + target("")),
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
      {"an upper-case target digest", with(file_overlay(), 10, target(std::string(63, '1') + "A")),
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
      {"no overlay, no digest", with(plugin(), 10, target(kDisc) + target("")), nullptr},
  };
  // The files go along because file overlays are read while the manifest is. short.bin holds 15 of
  // the payload's 16 bytes, as sizeof also counts the terminating zero, and so fails against the
  // full payload's digest.
  manifest_test::expect_messages(cases, kFiles);
  // These faults are a required key left out. The expected text is just the key's name, where the
  // cases above give the manifest's own full sentence.
  const manifest_test::LibraryCase library[] = {
      {"a resource slice without size", with(resource_overlay("table", "")), "size"},
      {"when_feature without enabled",
       with(resource_overlay("table", "size = 1\n") + "when_feature = { package = \"a\", feature = \"b\" }\n"),
       "enabled"},
  };
  manifest_test::expect_library_errors(library);
}

// The expected messages contain the scratch folder's path, which is known only at run time. These
// cases are therefore built here and not in a table of constant messages.
TEST(ManifestOverlays, PayloadsUpToTheFileLimitAreReadAndAMissingOneIsNamed) {
  ScratchDir dir;
  const std::filesystem::path folder = dir.mkdir("pkg/1.0.0");
  // Sparse files: the limit is read whole, a byte more is refused unread.
  std::filesystem::resize_file(dir.write("pkg/1.0.0/limit.bin", ""), k_mod_file_limit);
  // This file is one byte past the limit, 268435457 bytes, the number the message further down
  // spells out.
  std::filesystem::resize_file(dir.write("pkg/1.0.0/over.bin", ""), k_mod_file_limit + 1);
  // The vector's bytes start as zero, the same as what a file extended by resize_file reads back.
  // One buffer of 1 MiB can thus stand for the whole file without holding 256 MiB in memory.
  std::vector<uint8_t> zeros(1u << 20), digest(32);
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  // The limit of 268435456 bytes divided by 1048576 gives 256 rounds with nothing left over. If
  // the limit were changed to something that is not a multiple of the buffer, the division would
  // drop the rest and the digest would be that of a shorter file.
  for (uint64_t i = 0; i < k_mod_file_limit / zeros.size(); i++) psx_sha256_update(&ctx, zeros.data(), zeros.size());
  psx_sha256_final(&ctx, digest.data());
  const std::string zeros_sha256 = hex_bytes(digest);

  Outcome at_limit = manifest_test::read_text(dir, with(file_overlay("limit.bin", zeros_sha256)));
  ASSERT_TRUE(at_limit.ok) << at_limit.error;
  // The recorded size must equal the limit itself, so the limit is inclusive and the large length
  // has survived the conversion into the record.
  EXPECT_EQ(uint64_t(at_limit.package.overlays[0].size), k_mod_file_limit);
  // The byte counts and "256 MiB" are written out as text while the files are sized from
  // k_mod_file_limit. A change of the constant has to be followed here by hand.
  const std::string too_large = "archive is too large: " + (folder / "over.bin").string() +
                                " is 268435457 bytes, the limit is 268435456 bytes (256 MiB)";
  // The digest given belongs to a file one byte shorter. The message must still be about the size,
  // which fits with the length being checked before anything is hashed.
  manifest_test::expect_outcome(manifest_test::read_text(dir, with(file_overlay("over.bin", zeros_sha256))),
                                too_large.c_str(), "a byte more");
  const std::string missing = "cannot open " + (folder / "missing.bin").string();
  // The overlay keeps a well-formed digest, so the check of its form passes and the failure comes
  // from opening the file.
  manifest_test::expect_outcome(manifest_test::read_text(dir, with(file_overlay("missing.bin"))), missing.c_str(),
                                "missing");
}

// Several payload files are hashed ahead of the entries, several at once;
// each overlay still gets its own file's length, and of several faults the
// first entry's is the one reported, whatever was hashed first.
TEST(ManifestOverlays, SeveralPayloadsReadInOrderAndReportTheFirstFault) {
  const std::string readme_sha256 = fingerprint_text(std::string_view("a folder of the package"));
  // This entry has two faults, a target that overlays do not accept and no sha256 key. The target
  // is expected to be the one reported.
  const std::string bad_target = "[[overlay]]\nfeature = \"f\"\ntarget = \"disc\"\noffset = 0\nfile = \"short.bin\"\n";
  {
    ScratchDir dir;
    manifest_test::write_files(dir, kFiles);
    // payload.bin appears twice, so one file serves two entries, and the resource slice at the end
    // has no file to hash. Results matched to entries by a plain running count of distinct files
    // would come out wrong here.
    Outcome r = manifest_test::read_text(
        dir, with(file_overlay() + file_overlay("art/readme.txt", readme_sha256) + file_overlay("payload.bin") +
                  resource_overlay("table", "size = 64\n")));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.package.overlays.size(), 4u);
    EXPECT_EQ(r.package.overlays[0].size, 16);
    // The readme text is 23 characters long, unlike the 16 of the payload on either side. Swapped
    // results would therefore show in the sizes.
    EXPECT_EQ(r.package.overlays[1].size, 23);
    EXPECT_EQ(r.package.overlays[1].file, r.path.parent_path() / "art/readme.txt");
    EXPECT_EQ(r.package.overlays[2].size, 16);
    // This is the size of the slice, not the 4,096 bytes of the resource it is cut from.
    EXPECT_EQ(r.package.overlays[3].size, 64);
  }
  // Each case begins with a good overlay, so the fault is never in the first entry. In the second
  // case the bad target must win over the later short file, although that file may already have
  // been hashed by then.
  const manifest_test::MessageCase cases[] = {
      {"a short file before a missing one", with(file_overlay() + file_overlay("short.bin") + file_overlay("missing.bin")),
       "overlay payload checksum failed"},
      {"an entry's own fault before a later payload's",
       with(file_overlay() + bad_target + file_overlay("short.bin")), "overlay target must be disc_raw or disc_user"},
      {"an unsafe name among files", with(file_overlay() + file_overlay("../payload.bin") + file_overlay("short.bin")),
       "overlay file path is unsafe"},
      {"an empty file after good ones",
       with(file_overlay() + file_overlay("art/readme.txt", readme_sha256) +
            file_overlay("empty.bin", fingerprint_text(std::string_view()))),
       "overlay payload is empty"},
  };
  manifest_test::expect_messages(cases, kFiles);
  ScratchDir dir;
  manifest_test::write_files(dir, kFiles);
  const std::string missing = "cannot open " + (dir.root() / "pkg/1.0.0/missing.bin").string();
  // This turns round the first case above, where the short file came first. With both orders
  // tested, the report has to follow the entries' order and cannot come from ranking one kind of
  // fault above another.
  manifest_test::expect_outcome(
      manifest_test::read_text(dir, with(file_overlay("missing.bin") + file_overlay("short.bin"))), missing.c_str(),
      "a missing file before a short one");
}

TEST(ManifestOverlays, PluginChecksAndTheirMessages) {
  // The format 4 case loses its resource tables in with(), so the plugin is what gets refused.
  // "Input" shows that role names are case-sensitive. An empty role is accepted and means none,
  // like the integer in the fixture.
  const manifest_test::MessageCase cases[] = {
      {"a plugin", with(plugin()), nullptr},
      {"legacy package", package_text(5, plugin()), "plugins require explicit [[feature]] ownership"},
      {"format 4", with(plugin(), 4), "plugins require format_version 5"},
      {"unknown feature", with(plugin("", "x")), "plugin references unknown feature"},
      {"invalid id", with(plugin("", "f", "Kx.cam")), "invalid plugin id"},
      {"capitalised role", with(plugin("netplay = \"Input\"\n")),
       "plugin netplay must be \"local_view\", \"input\" or \"host_output\""},
      {"empty role", with(plugin("netplay = \"\"\n")), nullptr},
  };
  manifest_test::expect_messages(cases);
  // Each row pairs a role's name with the three flags it should give, exactly one of them true. A
  // role that also set a neighbour's flag would fail.
  struct Role {
    const char* netplay;
    bool local_view, input, host_output;
  } roles[] = {{"local_view", true, false, false}, {"input", false, true, false}, {"host_output", false, false, true}};
  for (const Role& role : roles) {
    ScratchDir dir;
    // The inner quotes make netplay a TOML string, as a role must be. The scratch folder is new on
    // each pass, so no manifest from an earlier role is left in it.
    Outcome r = manifest_test::read_text(dir, with(plugin(std::string("netplay = \"") + role.netplay + "\"\n")));
    ASSERT_TRUE(r.ok) << r.error;
    const ModPlugin& p = r.package.plugins[0];
    EXPECT_EQ(p.netplay_local_view, role.local_view) << role.netplay;
    EXPECT_EQ(p.netplay_input, role.input) << role.netplay;
    EXPECT_EQ(p.netplay_host_output, role.host_output) << role.netplay;
    // No order key is written, so the plugin gets its position in the list, which is 0 for the
    // first.
    EXPECT_EQ(p.order, 0);
  }
}

TEST(ManifestOverlays, DerivedDiscChecksAndTheirMessages) {
  // A kind that is not a string is treated as absent, so the integer 3 passes where "xdelta" is
  // refused. "art" exists but is a folder, and is reported as missing because the patch has to be
  // a file. "sub/../gone.vcdiff" stays inside the package, so it passes the path check and fails
  // on the file. The message repeats the path as the manifest wrote it, not a shortened form.
  const manifest_test::MessageCase cases[] = {
      {"a derived disc", legacy(derived()), nullptr},
      {"in a feature package", with(derived()),
       "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
      {"kind vcdiff", legacy(derived("delta.vcdiff", "kind = \"vcdiff\"\n")), nullptr},
      {"another kind", legacy(derived("delta.vcdiff", "kind = \"xdelta\"\n")), "derived_disc kind must be vcdiff"},
      {"kind as an integer", legacy(derived("delta.vcdiff", "kind = 3\n")), nullptr},
      {"unsafe patch", legacy(derived("../delta.vcdiff")), "derived_disc patch path is unsafe"},
      {"bad digest", legacy("[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'A') +
                            "\"\noutput_size = 1\noutput_sha256 = \"" + std::string(64, '8') + "\"\n"),
       "derived_disc hashes must be lowercase SHA-256"},
      {"size 0", legacy(derived("delta.vcdiff", "", "0")), "derived_disc output_size must be positive"},
      {"a condition of legacy", legacy(derived("delta.vcdiff", "when = { language = \"fr\" }\n")), nullptr},
      {"an undeclared value", legacy(derived("delta.vcdiff", "when = { language = \"de\" }\n")),
       "derived_disc condition has invalid option value"},
      {"a folder of the package", legacy(derived("art")), "derived_disc patch asset is missing: art"},
      {"a missing file", legacy(derived("sub/../gone.vcdiff")), "derived_disc patch asset is missing: sub/../gone.vcdiff"},
  };
  manifest_test::expect_messages(cases, kFiles);
}
