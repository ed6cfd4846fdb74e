// Opening kind-2 packs made in temporary folders: which files are taken and
// in what order duplicates are decided (files are made in the reverse of
// that order, so the listing order cannot decide), the root's rules, the
// scan's limits, config.yaml options and aliases, and the notes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"
#include "textures/kind2_texture_pack_internal.h"

namespace {

using PackPtr = std::unique_ptr<Kind2TexturePack, void (*)(Kind2TexturePack*)>;

// The outcome of one attempt: `pack` owns the opened pack and destroys it when the struct goes out
// of scope, or `error` holds the message.
struct Opened {
  PackPtr pack{nullptr, kind2_pack_destroy};
  std::string error;
};

// Opens a pack and turns the C-style result into an owner or a message. The buffer starts as
// "untouched", so a failure that writes no message shows up in the tests that compare the error
// text.
Opened open(const fs::path& root) {
  Opened o;
  Kind2TexturePack* p = nullptr;
  char err[256] = "untouched";
  if (kind2_pack_create(root.c_str(), &p, err, sizeof err))
    o.pack.reset(p);
  else
    o.error = err;
  // After a failure the out pointer has to be null, otherwise a caller could use or destroy a pack
  // that does not exist.
  if (!o.pack) {
    EXPECT_EQ(p, nullptr);
  }
  return o;
}

// A C16 texupload name of 16 x 16 texels.
std::string c16(uint64_t hash, const char* ext = ".png", bool lower_hex = false) {
  char buf[96];
  // The hash is padded to the sixteen digits that the name grammar demands. Lower-case hex gives a
  // second spelling of the same key, which the duplicate test needs.
  std::snprintf(buf, sizeof buf, lower_hex ? "texupload-C16-%016llx-16x16-0-0-16x16%s" : "texupload-C16-%016llX-16x16-0-0-16x16%s",
                static_cast<unsigned long long>(hash), ext);
  return buf;
}

// Writes the files in reverse order of the list (each a one-byte stand-in:
// opening a pack reads no image).
void make_files(const ScratchDir& dir, const std::vector<std::string>& rel) {
  for (auto it = rel.rbegin(); it != rel.rend(); ++it) dir.write(*it, "x");
}

// Works on the text of the paths alone and does not follow links, so the result shows the path as
// the pack stored it.
std::string tail(const std::string& path, const fs::path& base) { return fs::path(path).lexically_relative(base).string(); }

// Three spellings of the key 0xAB differ in hex case or extension and share one canonical stem, so
// they compete for one entry. The key is counted as ambiguous once, however many extra files there
// are.
TEST(Kind2Pack, DuplicatesKeepTheFirstPathAndCountOnce) {
  ScratchDir d;
  make_files(d, {"replacements/" + c16(0xAB, ".JPG"), "replacements/" + c16(0xAB, ".png"),
                 "replacements/" + c16(0xAB, ".webp", true), "replacements/" + c16(0xCD)});
  Opened o = open(d.root());
  ASSERT_TRUE(o.pack) << o.error;
  const Kind2TexturePack& p = *o.pack;
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.ambiguous, 1u) << "a third duplicate is not counted again";
  EXPECT_EQ(p.ignored, 0u);
  // The index is keyed by the canonical stem, upper-case and without extension, so it finds the
  // entry whichever spelling won.
  const Kind2TextureEntry& first = p.entries[p.stem_index.at(c16(0xAB, ""))];
  EXPECT_EQ(first.ambiguous, 1);
  EXPECT_EQ(tail(first.path, p.replacements_dir), c16(0xAB, ".JPG")) << "'J' and 'A' sort before 'p' and 'a'";
  EXPECT_EQ(p.entries[p.stem_index.at(c16(0xCD, ""))].ambiguous, 0);
}

// Checks that the winner does not depend on listing order or on plain byte order. In the second
// pair the bytes F0 and EF would put U+1F600 last, while the UTF-16 units D83D and FF5E put it
// first.
TEST(Kind2Pack, ThePathOrderIsByComponentsInUtf16) {
  // Each pair names one replacement twice; the winner is the path that sorts
  // first by components in UTF-16 units, which a plain byte order would
  // get wrong in the first two pairs.
  struct Case {
    // Folder prefixes below replacements; an empty one puts the file directly in that folder.
    std::string first, second;
  } cases[] = {
      {"a/", "a-b/"},                            // "a" is a prefix of "a-b"; '-' < '/' in bytes
      {"\xF0\x9F\x98\x80/", "\xEF\xBD\x9E/"},    // U+1F600 is D83D in UTF-16, U+FF5E is not
      {"z/", "\xFF/"},                           // not UTF-8: by bytes
      {"sub/", ""},                              // "sub" < "texupload-…"
  };
  // A hash of its own for each pair keeps the pairs from competing with one another.
  uint64_t hash = 1;
  std::vector<std::string> files;
  for (const Case& c : cases) {
    files.push_back("replacements/" + c.first + c16(hash));
    files.push_back("replacements/" + c.second + c16(hash));
    ++hash;
  }
  ScratchDir d;
  make_files(d, files);
  Opened o = open(d.root());
  ASSERT_TRUE(o.pack) << o.error;
  // Starts again at 1 so that each case meets the hash its files were written with.
  hash = 1;
  for (const Case& c : cases) {
    const Kind2TextureEntry& e = o.pack->entries[o.pack->stem_index.at(c16(hash, ""))];
    EXPECT_EQ(tail(e.path, o.pack->replacements_dir), c.first + c16(hash));
    EXPECT_EQ(e.ambiguous, 1);
    ++hash;
  }
  EXPECT_EQ(o.pack->ambiguous, 4u);
}

// Of the six files one is taken, two are noted and three are passed over without a word. The
// folder named like a texpage image is no candidate itself, but its content is still scanned.
TEST(Kind2Pack, TakesOnlyNamedImages) {
  ScratchDir d;
  const std::string stem = c16(0x11, "");
  make_files(d, {"replacements/vram-write-0123456789ABCDEF-64x64-0-0-64x64.png", "replacements/" + stem + ".png.txt",
                 "replacements/" + stem + ".b.png", "replacements/readme.txt", "replacements/notes-texupload-.png",
                 "replacements/texpage-folder.png/inner.txt"});
  Opened o = open(d.root());
  ASSERT_TRUE(o.pack) << o.error;
  ASSERT_EQ(o.pack->entries.size(), 1u);
  EXPECT_EQ(tail(o.pack->entries[0].path, o.pack->replacements_dir), stem + ".b.png");
  // Notes are joined by "; ", and `ignored` counts them. The files skipped silently appear in
  // neither.
  EXPECT_EQ(o.pack->notes, "unsupported replacement image format; invalid or unsupported replacement filename");
  EXPECT_EQ(o.pack->ignored, 2u);
}

// The limit applies to folders and not to files: d16 is still entered and its file taken, while
// d17 inside it is not.
TEST(Kind2Pack, FoldersSixteenDeepAreNotedAndNotEntered) {
  ScratchDir d;
  std::string deep = "replacements/";
  // Builds replacements/d1/ down to d16/, so the next folder, d17, is the seventeenth level.
  for (int i = 1; i <= 16; ++i) deep += "d" + std::to_string(i) + "/";
  make_files(d, {deep + c16(16), deep + "d17/" + c16(17), "replacements/d1/" + c16(1)});
  Opened o = open(d.root());
  ASSERT_TRUE(o.pack) << o.error;
  EXPECT_EQ(o.pack->entries.size(), 2u);
  EXPECT_TRUE(o.pack->stem_index.count(c16(16, ""))) << "a file 16 folders down is still taken";
  EXPECT_FALSE(o.pack->stem_index.count(c16(17, "")));
  // The exact text is compared, so the number of times the note appears for the single folder d17
  // is part of what is tested.
  EXPECT_EQ(o.pack->notes, "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
}

// The root may be the pack folder or its replacements folder, in which case the parent becomes the
// pack root. A missing root or a replacements path that is a plain file still opens, as an empty
// pack. An empty string, a root that is a file and a failure to inspect the folder are errors.
TEST(Kind2Pack, RootRules) {
  ScratchDir d;
  make_files(d, {"pack/replacements/" + c16(1), "mixed/RePlAcEmEnTs/" + c16(2), "file.txt", "filerepl/replacements",
                 "loop/x"});
  // The link's relative target is its own name, so following it never ends and the system reports
  // a link loop. This stands for a folder that exists but cannot be inspected, as opposed to one
  // that is missing.
  fs::create_directory_symlink("replacements", d.root() / "loop/replacements");
  struct Case {
    std::string root;
    const char* error;  // null: opens
    size_t entries;
    // The root expected after cleaning up the path. There is no folder pack/x on disk, so
    // "pack/x/../" only works if the ".." is resolved in the text of the path.
    std::string pack_root;
  } cases[] = {
      {(d.root() / "pack").string(), nullptr, 1, (d.root() / "pack").string()},
      {(d.root() / "mixed/RePlAcEmEnTs").string(), nullptr, 1, (d.root() / "mixed").string()},
      {(d.root() / "mixed").string(), nullptr, 1, (d.root() / "mixed").string()},  // the folder in another case
      {(d.root() / "pack/replacements/").string(), nullptr, 1, (d.root() / "pack").string()},
      {(d.root() / "pack/x/../").string(), nullptr, 1, (d.root() / "pack").string()},
      {(d.root() / "missing").string(), nullptr, 0, (d.root() / "missing").string()},
      {(d.root() / "filerepl").string(), nullptr, 0, (d.root() / "filerepl").string()},  // replacements is a file
      {(d.root() / "file.txt").string(), "texture pack root is not a directory", 0, ""},
      {(d.root() / "loop").string(), "cannot inspect replacement directory: Too many levels of symbolic links", 0, ""},
      {"", "texture pack root is unset", 0, ""},
  };
  for (const Case& c : cases) {
    Opened o = open(c.root);
    if (c.error) {
      EXPECT_FALSE(o.pack) << c.root;
      EXPECT_EQ(o.error, c.error) << c.root;
      continue;
    }
    ASSERT_TRUE(o.pack) << c.root << ": " << o.error;
    EXPECT_EQ(o.pack->entries.size(), c.entries) << c.root;
    EXPECT_EQ(o.pack->root, c.pack_root) << c.root;
    // The dumps path is derived from the root and set even though no such folder was created.
    EXPECT_EQ(o.pack->dumps_dir, fs::path(c.pack_root) / "dumps");
    EXPECT_EQ(o.pack->notes, "") << c.root;
    EXPECT_EQ(o.pack->ignored, 0u) << c.root;
  }
  Kind2TexturePack* p = nullptr;
  char err[64] = "";
  // A null root is reported just like an empty one.
  EXPECT_EQ(kind2_pack_create(nullptr, &p, err, sizeof err), 0);
  EXPECT_STREQ(err, "texture pack root is unset");
  EXPECT_EQ(kind2_pack_create(d.root().c_str(), nullptr, err, sizeof err), 0);
  EXPECT_EQ(kind2_pack_create("", &p, nullptr, 0), 0) << "no buffer is no problem";
  char small[8] = "xxxxxxx";
  // Eight bytes hold seven characters and the terminating zero, so "texture pack root is unset" is
  // cut to "texture".
  EXPECT_EQ(kind2_pack_create("", &p, small, sizeof small), 0);
  EXPECT_STREQ(small, "texture") << "the message is cut to the buffer";
  // Destroying null must be harmless, as with free and delete.
  kind2_pack_destroy(nullptr);
}

// A link to a file is taken like the file itself. A linked folder is not entered, so the key 2
// behind it must not appear, and a dangling link is skipped without a note.
TEST(Kind2Pack, LinksToFilesCountLinksToFoldersAreNotEntered) {
  ScratchDir d;
  make_files(d, {"elsewhere/" + c16(1), "elsewhere/dir/" + c16(2), "pack/replacements/keep"});
  fs::create_symlink(d.root() / "elsewhere" / c16(1), d.root() / "pack/replacements" / c16(1));
  fs::create_directory_symlink(d.root() / "elsewhere/dir", d.root() / "pack/replacements/linked");
  fs::create_symlink(d.root() / "nothing", d.root() / "pack/replacements" / c16(3));  // dangling
  Opened o = open(d.root() / "pack");
  ASSERT_TRUE(o.pack) << o.error;
  ASSERT_EQ(o.pack->entries.size(), 1u);
  // The entry is the linked file; key 3, whose link points nowhere, would show up here or in the
  // count above.
  EXPECT_EQ(o.pack->entries[0].key.hash, 1u);
  EXPECT_EQ(o.pack->ignored, 0u);
}

// Runs `body` where permissions apply: as an unprivileged user in a child
// process when the tests run as root. Returns what the body returns.
int without_privileges(const std::function<int()>& body) {
  // Root bypasses folder permissions, so the denied folder would be readable and the test would
  // prove nothing.
  if (geteuid() != 0) return body();
  pid_t pid = fork();
  if (pid == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // call setgid.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(101);
    // _exit ends the child without running exit handlers or flushing output buffers copied from
    // the parent. Only the exit code gets back, so `body` must report through its return value and
    // not through test expectations.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 102 means the child did not exit normally, for example because of a signal, and 101 that it
  // could not change its user. Neither can be mistaken for the body's own results.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

// One folder without access must not make the whole pack fail: the open folder's file is still
// taken, and the closed one adds no note.
TEST(Kind2Pack, FoldersThatDenyAccessAreSkipped) {
  ScratchDir d;
  make_files(d, {"replacements/open/" + c16(1), "replacements/closed/" + c16(2)});
  // The child runs as another user, so the folders on the way down must be readable and enterable
  // for others. Otherwise the open would fail for the wrong reason.
  for (const char* dir : {"", "replacements", "replacements/open", "replacements/closed"})
    fs::permissions(d.root() / dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  // Comes after the files are written and the general permissions are set, since the loop above
  // covers this folder as well.
  fs::permissions(d.root() / "replacements/closed", fs::perms::none);
  // The results are plain numbers because this may run in the child: 50 means the pack did not
  // open, 51 that its content was wrong.
  int result = without_privileges([&] {
    Kind2TexturePack* p = nullptr;
    char err[256];
    if (!kind2_pack_create(d.root().c_str(), &p, err, sizeof err)) return 50;
    int r = p->entries.size() == 1 && p->entries[0].key.hash == 1 && p->ignored == 0 ? 0 : 51;
    kind2_pack_destroy(p);
    return r;
  });
  // Gives access back before the check, so that the scratch folder can be removed even when the
  // tests do not run as root.
  fs::permissions(d.root() / "replacements/closed", fs::perms::owner_all);
  EXPECT_EQ(result, 0);
}

// The limits are inclusive: a count equal to the limit opens and one more fails. Unlike bad files
// or options, which only leave a note, a crossed limit makes the whole open fail.
TEST(Kind2Pack, ScanLimits) {
  struct Case {
    Kind2PackLimits limits;
    // Null selects the config with the alias and "" an empty config. The alias adds an entry but
    // no file, so three files make four entries.
    const char* config;
    const char* error;
  } cases[] = {
      // 3 files and 1 folder are 4 visited entries.
      {{.visited = 3}, "", "texture replacement directory scan limit exceeded"},
      {{.visited = 4}, "", nullptr},
      {{.files = 2}, "", "texture replacement file limit (2) exceeded"},
      {{.files = 3}, "", nullptr},
      {{.entries = 3}, "", nullptr},
      {{.entries = 3}, nullptr, "texture replacement entry limit (3) exceeded"},  // the alias is one more
      {{.entries = 4}, nullptr, nullptr},
  };
  ScratchDir d;
  make_files(d, {"replacements/" + c16(1), "replacements/" + c16(2), "replacements/sub/" + c16(3)});
  const std::string alias = "Aliases:\n  " + c16(4, "") + ": sub/" + c16(3) + "\n";
  for (const Case& c : cases) {
    // Written again for every case, so no config is left over from the case before.
    d.write("config.yaml", c.config ? c.config : alias);
    // The limits are set outside any single pack and stay in force for later opens. They are put
    // back to the defaults right after this one, before the checks, so that neither later cases
    // nor other tests inherit them.
    kind2_pack_set_limits(&c.limits);
    Opened o = open(d.root());
    kind2_pack_set_limits(nullptr);
    if (c.error) {
      EXPECT_FALSE(o.pack);
      EXPECT_EQ(o.error, c.error);
    } else {
      EXPECT_TRUE(o.pack) << o.error;
    }
  }
}

// Uploads are found by format and content hash, pages by format, placement and then hash. The
// names are chosen to collide in one part only: AA in two formats, BB at two placements, and BB
// and CC at the same placement.
TEST(Kind2Pack, IndexesByFormatHashAndPlacement) {
  ScratchDir d;
  const char* names[] = {
      "texupload-P4-00000000000000AA-0000000000000001-16x16-0-0-64x16-P0-15.png",
      "texupload-P8-00000000000000AA-0000000000000001-16x16-0-0-32x16-P0-255.png",
      "texpage-C16-00000000000000BB-256x256-0-0-16x16.png",
      "texpage-C16-00000000000000BB-256x256-16-0-16x16.png",
      "texpage-C16-00000000000000CC-256x256-16-0-16x16.png",
  };
  std::vector<std::string> files;
  for (const char* n : names) files.push_back(std::string("replacements/") + n);
  make_files(d, files);
  Opened o = open(d.root());
  ASSERT_TRUE(o.pack) << o.error;
  const Kind2TexturePack& p = *o.pack;
  ASSERT_EQ(p.entries.size(), 5u);
  // Drops the four characters of ".png" to get the stem that the index uses.
  auto index_of = [&](const char* name) { return p.stem_index.at(std::string(name, std::strlen(name) - 4)); };
  EXPECT_EQ(p.upload_index[KIND2_P4].at(0xAA), Kind2EntryList{index_of(names[0])});
  EXPECT_EQ(p.upload_index[KIND2_P8].at(0xAA), Kind2EntryList{index_of(names[1])});
  EXPECT_TRUE(p.upload_index[KIND2_C16].empty());
  // Three pages make two placements, since the last two share x 16 and the size 16x16.
  ASSERT_EQ(p.page_index[KIND2_C16].size(), 2u);
  // The placement is packed into one 64-bit number, with the x offset in the top 16 bits and the
  // size, 16x16, in the low 32. The cast is needed because shifting a 32-bit int by 48 is
  // undefined. At x 0 the top part vanishes, which gives the shorter number used in the last
  // check.
  const Kind2PagePlacement& at16 = p.page_index[KIND2_C16].at(uint64_t(16) << 48 | 16 << 16 | 16);
  EXPECT_EQ(at16.offset_x, 16u);
  EXPECT_EQ(at16.width, 16u);
  EXPECT_EQ(at16.by_hash.at(0xBB), Kind2EntryList{index_of(names[3])});
  EXPECT_EQ(at16.by_hash.at(0xCC), Kind2EntryList{index_of(names[4])});
  EXPECT_EQ(p.page_index[KIND2_C16].at(16 << 16 | 16).by_hash.at(0xBB), Kind2EntryList{index_of(names[2])});
}

// An empty replacements folder without config.yaml opens without error. The values here are also
// what an option falls back to when its value is refused, as the config tests check.
TEST(Kind2Pack, DefaultsWithoutConfig) {
  ScratchDir d;
  d.mkdir("replacements");
  Opened o = open(d.root());
  ASSERT_TRUE(o.pack) << o.error;
  const Kind2TexturePack& p = *o.pack;
  const Kind2TextureConfig& c = p.config;
  EXPECT_EQ(c.max_vram_write_splits + c.max_vram_write_coalesce_width + c.max_vram_write_coalesce_height, 0);
  EXPECT_EQ(c.dump_texture_width_threshold, 16);
  EXPECT_EQ(c.dump_texture_height_threshold, 16);
  EXPECT_EQ(c.dump_vram_write_width_threshold, 128);
  EXPECT_EQ(c.dump_vram_write_height_threshold, 128);
  EXPECT_FALSE(c.dump_texture_pages || c.dump_full_texture_pages || c.dump_texture_force_alpha_channel ||
               c.dump_c16_textures || c.convert_copies_to_writes || c.replacement_scale_linear_filter);
  EXPECT_TRUE(c.dump_vram_write_force_alpha_channel && c.reduce_palette_range);
  EXPECT_EQ(p.hash_cache_limit, 256u);
  // Budgets are kept in bytes: 64 << 20 is 64 MiB, while the config options give them in MiB.
  EXPECT_EQ(p.snapshot_budget, 64u << 20);
  EXPECT_EQ(p.decode_budget, 64u << 20);
  EXPECT_EQ(p.revision, 1u);
  EXPECT_EQ(p.tracking_generation, 1u);
}

using Check = std::function<bool(const Kind2TexturePack&)>;

// A number that can be read but is too large is lowered to the limit without a note, as with
// 100000 entries becoming 4096. One that does not fit its type, such as 4294967296, is refused
// with a note and the default stays. Names are matched with their exact case, and an indented
// option is treated as nested and not applied.
TEST(Kind2Config, OptionsValuesAndNotes) {
  // The name with its colon and space takes 21 characters, the zeros 4096 - 24 and "123" the last
  // 3, which makes 4096, the longest line accepted. One more character and the line is dropped
  // whole, so the default of 256 remains.
  const std::string long_value = "MaxHashCacheEntries: " + std::string(4096 - 24, '0') + "123";
  ASSERT_EQ(long_value.size(), 4096u);
  struct Case {
    std::string text;
    // Null where a case is only about its notes.
    Check check;
    const char* notes;
  } cases[] = {
      {"MaxHashCacheEntries: 100000", [](auto& p) { return p.hash_cache_limit == 4096; }, ""},
      {"MaxHashCacheEntries: 12", [](auto& p) { return p.hash_cache_limit == 12; }, ""},
      {"MaxHashCacheVRAMUsageMB: 0", [](auto& p) { return p.snapshot_budget == 0; }, ""},
      {"MaxReplacementCacheVRAMUsage: 65", [](auto& p) { return p.decode_budget == 64u << 20; }, ""},
      {"MaxReplacementCacheVRAMUsage: 3", [](auto& p) { return p.decode_budget == 3u << 20; }, ""},
      {"MaxReplacementCacheVRAMUsage: 4294967296", [](auto& p) { return p.decode_budget == 64u << 20; },
       "invalid config.yaml cache limit: MaxReplacementCacheVRAMUsage"},
      {"DumpTextureWidthThreshold: 65536", [](auto& p) { return p.config.dump_texture_width_threshold == 16; },
       "invalid config.yaml integer: DumpTextureWidthThreshold"},
      {"DumpTextureWidthThreshold: -1", [](auto& p) { return p.config.dump_texture_width_threshold == 16; },
       "invalid config.yaml integer: DumpTextureWidthThreshold"},
      {"DumpTextureWidthThreshold: 007", [](auto& p) { return p.config.dump_texture_width_threshold == 7; }, ""},
      {"MaxVRAMWriteSplits: 3\r\nMaxVRAMWriteCoalesceWidth: 16\r\n",
       [](auto& p) { return p.config.max_vram_write_splits == 3 && p.config.max_vram_write_coalesce_width == 16; }, ""},
      {"DumpTexturePages: On", [](auto& p) { return p.config.dump_texture_pages; }, ""},
      {"DumpTexturePages: maybe", [](auto& p) { return !p.config.dump_texture_pages; },
       "invalid config.yaml boolean: DumpTexturePages"},
      {"dumptexturepages: true", [](auto& p) { return !p.config.dump_texture_pages; },
       "unsupported config.yaml option: dumptexturepages"},
      {"ReducePaletteRange: 'false'", [](auto& p) { return !p.config.reduce_palette_range; }, ""},
      {"DumpC16Textures: yes # for authors", [](auto& p) { return p.config.dump_c16_textures; }, ""},
      {"\"ConvertCopiesToWrites\": \"1\"", [](auto& p) { return p.config.convert_copies_to_writes; }, ""},
      {"DumpVRAMWriteForceAlphaChannel: off\nReplacementScaleLinearFilter: TRUE",
       [](auto& p) { return !p.config.dump_vram_write_force_alpha_channel && p.config.replacement_scale_linear_filter; },
       ""},
      {"  DumpC16Textures: true", [](auto& p) { return !p.config.dump_c16_textures; },
       "unsupported nested config.yaml option: DumpC16Textures"},
      {"no colon here\n# a comment\n\n   \n#x: y", nullptr, "unsupported config.yaml syntax"},
      {long_value, [](auto& p) { return p.hash_cache_limit == 123; }, ""},
      {long_value + "0", [](auto& p) { return p.hash_cache_limit == 256; }, "oversized config.yaml line"},
      {"# " + std::string(5000, 'c'), nullptr, ""},  // a comment is skipped before its length counts
  };
  for (const Case& c : cases) {
    // A new folder for every case, so nothing carries over from one config to the next.
    ScratchDir d;
    d.write("config.yaml", c.text);
    Opened o = open(d.root());
    ASSERT_TRUE(o.pack) << o.error;
    if (c.check) {
      EXPECT_TRUE(c.check(*o.pack)) << c.text.substr(0, 80);
    }
    // Compared in full, so an unexpected extra note fails the case even when the option was
    // applied correctly.
    EXPECT_EQ(o.pack->notes, c.notes) << c.text.substr(0, 80);
  }
}

// A config that is too large or is no regular file does not stop the pack from opening. It is
// ignored as a whole and leaves one note, with the same text in the three refused cases.
TEST(Kind2Config, FilesThatAreNotReadWhole) {
  ScratchDir d;
  // Exactly 1 MiB is read; one byte more is not read at all.
  std::string mib = "DumpC16Textures: true\n";
  while (mib.size() < (1u << 20)) mib += "#";
  mib.resize(1u << 20);
  d.write("a/config.yaml", mib);
  // The option stands in the first line, so applying it here would show that the start of an
  // oversized file had been used.
  d.write("b/config.yaml", mib + "\n");
  d.mkdir("c/config.yaml");
  d.mkdir("d");
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
  // plain open would hang the test.
  ASSERT_EQ(mkfifo((d.root() / "d/config.yaml").c_str(), 0600), 0);
  struct Case {
    const char* root;
    bool applied;
    const char* notes;
  } cases[] = {
      {"a", true, ""},
      {"b", false, "config.yaml exceeds 1 MiB"},
      {"c", false, "config.yaml exceeds 1 MiB"},
      {"d", false, "config.yaml exceeds 1 MiB"},  // a FIFO: refused at once, not waited on
  };
  for (const Case& c : cases) {
    Opened o = open(d.root() / c.root);
    ASSERT_TRUE(o.pack) << o.error;
    EXPECT_EQ(o.pack->config.dump_c16_textures, c.applied) << c.root;
    EXPECT_EQ(o.pack->notes, c.notes) << c.root;
  }
}

// An alias gives an image below replacements a second, valid name. Targets are cleaned of
// backslashes, "./" and doubled slashes, while absolute paths, drive letters and ".." that leaves
// the folder are refused. A block value needs deeper indentation than its key. An unindented
// option, known or not, ends the Aliases section, so later indented lines count as nested options.
TEST(Kind2Config, Aliases) {
  // `a` exists only as an alias, while `f` is also the name of a real file, which an alias must
  // not replace.
  const std::string a = c16(0xA1, ""), f = c16(0xF1, "");
  struct Case {
    std::string text;
    const char* target;  // the alias entry's path below replacements, or null for none
    std::string notes;
  } cases[] = {
      {"Aliases:\n  " + a + ": sub/img.png", "sub/img.png", ""},
      {"Aliases:\n\t" + a + ".png: 'sub/img.png'", "sub/img.png", ""},
      {"Aliases:\n  " + a + ": sub\\img.png", "sub/img.png", ""},
      {"Aliases:\n  " + a + ": ./sub//img.png", "sub/img.png", ""},
      {"Aliases:\n  " + a + ": |\n    sub/img.png\n", "sub/img.png", ""},
      {"Aliases:\n  " + a + ": >-\n\t\t\t\tsub/img.png", "sub/img.png", ""},
      {"Aliases:\n  " + a + ": |-\n  sub/img.png\n", nullptr, "unsupported alias block"},
      {"Aliases:\n  " + a + ": >", nullptr, "unsupported alias block"},
      {"Aliases:\n  " + a + ": ../img.png", nullptr, "unsupported alias path"},
      {"Aliases:\n  " + a + ": sub/../../img.png", nullptr, "unsupported alias path"},
      {"Aliases:\n  " + a + ": ..\\img.png", nullptr, "unsupported alias path"},
      {"Aliases:\n  " + a + ": /abs/img.png", nullptr, "unsupported alias path"},
      {"Aliases:\n  " + a + ": \\img.png", nullptr, "unsupported alias path"},
      {"Aliases:\n  " + a + ": C:\\img.png", nullptr, "unsupported alias path"},
      {"Aliases:\n  " + a + ": c:img.png", nullptr, "unsupported alias path"},
      {"Aliases:\n  " + a + ": sub/img.txt", nullptr, "unsupported alias path"},
      {"Aliases:\n  " + a + ":", nullptr, "unsupported alias path"},
      {"Aliases:\n  " + a + ": sub/none.png", nullptr, "alias target missing"},
      {"Aliases:\n  " + a + ": sub", nullptr, "unsupported alias path"},
      {"Aliases:\n  not-a-name: sub/img.png", nullptr, "invalid alias key"},
      {"Aliases:\n  " + f + ": sub/img.png", nullptr, ""},  // the file keeps its name
      {"Aliases:\n  " + a + ": sub/img.png\n  " + a + ": sub/other.png", "sub/img.png", ""},
      {"Aliases: ignored\n  " + a + ": sub/img.png", "sub/img.png", ""},
      {"Aliases:\nDumpC16Textures: true\n  " + a + ": sub/img.png", nullptr,
       "unsupported nested config.yaml option: " + a},
      {"Aliases:\nFoo: 1\n  " + a + ": sub/img.png", nullptr,
       "unsupported config.yaml option: Foo; unsupported nested config.yaml option: " + a},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    // The two images below sub have no replacement names of their own. They become entries only
    // through an alias, and without one they leave no note.
    make_files(d, {"replacements/" + f + ".png", "replacements/sub/img.png", "replacements/sub/other.png"});
    d.write("config.yaml", c.text);
    Opened o = open(d.root());
    ASSERT_TRUE(o.pack) << o.error;
    const Kind2TexturePack& p = *o.pack;
    EXPECT_EQ(p.notes, c.notes) << c.text;
    // An alias that repeats a file's name or an earlier alias is dropped, not counted as a
    // duplicate.
    EXPECT_EQ(p.ambiguous, 0u) << c.text;
    // Whatever the alias text says, the real file must keep its entry and its path.
    EXPECT_EQ(tail(p.entries[p.stem_index.at(f)].path, p.replacements_dir), f + ".png") << c.text;
    auto alias = p.stem_index.find(a);
    if (!c.target) {
      EXPECT_EQ(alias, p.stem_index.end()) << c.text;
      // A refused alias leaves no half-made entry behind, just the one for `f`.
      EXPECT_EQ(p.entries.size(), 1u) << c.text;
      continue;
    }
    ASSERT_NE(alias, p.stem_index.end()) << c.text;
    EXPECT_EQ(p.entries.size(), 2u) << c.text;
    EXPECT_EQ(tail(p.entries[alias->second].path, p.replacements_dir), c.target) << c.text;
  }
}

// Caps the stored text so a broken config cannot make it grow without bound, while `ignored` still
// gives the true number.
TEST(Kind2Config, NotesStopGrowingButEveryOneIsCounted) {
  ScratchDir d;
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line without a colon\n";
  d.write("config.yaml", text);
  Opened o = open(d.root());
  ASSERT_TRUE(o.pack) << o.error;
  const std::string& notes = o.pack->notes;
  const std::string one = "unsupported config.yaml syntax";
  EXPECT_EQ(o.pack->ignored, 500u);
  // A note is 30 characters and its separator 2, so 64 notes take 64 * 32 - 2 = 2046, still below
  // the mark. The 65th is therefore stored and brings the text to 2078, under the upper bound of
  // 2048 + 32 = 2080. The remaining 435 are only counted.
  EXPECT_GE(notes.size(), 2048u);
  EXPECT_LT(notes.size(), 2048u + one.size() + 2) << "no note is stored once the text is long";
  EXPECT_EQ(notes.substr(notes.size() - one.size()), one) << "the note that crosses the mark is stored whole";
  // Notes dropped after the mark must not leave empty separators in the text.
  EXPECT_EQ(notes.find(one + ";;"), std::string::npos);
}

}  // namespace
