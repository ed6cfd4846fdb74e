// Opening kind-1 packs on temporary trees: which layout a root has, which
// files and folders qualify, duplicate keys, the Hashes.ini name table, the
// identity, and every failure's message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/scratch_dir.h"
#include "textures/hd_texture_pack.h"

namespace {

using PackPtr = std::unique_ptr<HdTexturePack, void (*)(HdTexturePack*)>;

// Result of one open attempt. The unique_ptr frees the pack through hd_texture_pack_destroy, so a
// test can assign a new Opened over an old one and the earlier pack is released.
struct Opened {
  PackPtr pack{nullptr, hd_texture_pack_destroy};
  std::string error;
  HdTexturePackInfo info{};
};

Opened open(const fs::path& root) {
  Opened o;
  // Both outputs start with wrong values, a non-null pointer and the text "x". The checks below
  // therefore hold only if create itself writes them: null plus a message on failure, a pack plus
  // an empty message on success.
  HdTexturePack* p = reinterpret_cast<HdTexturePack*>(1);
  char err[256] = "x";
  const int rc = hd_texture_pack_create(root.c_str(), &p, err, sizeof err);
  o.pack.reset(p);
  o.error = err;
  EXPECT_EQ(rc == 1, p != nullptr);
  EXPECT_EQ(rc == 1, o.error.empty()) << o.error;
  // Runs after a failed open too, with p null; the last test checks that this call then clears the
  // info.
  hd_texture_pack_get_info(p, &o.info);
  return o;
}

// Expected identity: 32-bit FNV-1a over the keys in the given order, each fed as eight bytes,
// lowest first. A zero key still multiplies eight times, so it changes the hash.
uint32_t fnv_of(std::initializer_list<uint64_t> keys) {
  uint32_t h = 0x811C9DC5u;
  for (uint64_t k : keys)
    for (int i = 0; i < 8; ++i) h = (h ^ uint8_t(k >> (8 * i))) * 0x01000193u;
  return h;
}

// A numeric PNG directly in the root settles the flat layout, so the image inside the nested
// folder is neither counted nor found.
TEST(HdPackLayout, FlatRootIgnoresReplacementFolder) {
  ScratchDir d;
  d.write("pack/0000ABCD-00000001.png", "x");
  d.write("pack/x-texture-replacements/00000002-00000003.png", "x");
  const Opened o = open(d.root() / "pack");
  ASSERT_TRUE(o.pack);
  EXPECT_EQ(std::string(o.info.replacement_dir), (d.root() / "pack").string());
  EXPECT_EQ(o.info.png_files, 1u);
  // File names are hexadecimal and leading zeros don't matter, so 0000ABCD-00000001 answers to
  // (0xABCD, 1). Lookup returns 1 for one image, 0 for none, 2 for an ambiguous key and -1 without
  // a pack.
  EXPECT_EQ(hd_texture_pack_lookup(o.pack.get(), 0xABCD, 1, nullptr), 1);
  EXPECT_EQ(hd_texture_pack_lookup(o.pack.get(), 2, 3, nullptr), 0);
}

TEST(HdPackLayout, FlatRootTakesNamesFromParent) {
  ScratchDir d;
  d.write("Hashes.ini", "abc-1 = parent\n");
  d.write("reps/abc-1.png", "x");
  // The trailing "/./" must be normalised away before the parent is taken, and the reported root
  // comes back as plain "reps".
  Opened o = open(d.root() / "reps/./");
  ASSERT_TRUE(o.pack);
  EXPECT_EQ(std::string(o.info.root), (d.root() / "reps").string());
  EXPECT_EQ(o.info.hashes_ini_entries, 1u);
  HdTextureEntryInfo e{};
  ASSERT_EQ(hd_texture_pack_lookup(o.pack.get(), 0xABC, 1, &e), 1);
  EXPECT_STREQ(e.name, "parent");
  EXPECT_EQ(std::string(e.image_path), (d.root() / "reps/abc-1.png").string());

  // The root's own table wins over the parent's.
  d.write("reps/Hashes.ini", "abc-1=own\n");
  // The table is read while opening, so the edit needs a new pack. e still holds the first pack's
  // answer until the lookup is repeated.
  o = open(d.root() / "reps");
  ASSERT_EQ(hd_texture_pack_lookup(o.pack.get(), 0xABC, 1, &e), 1);
  EXPECT_STREQ(e.name, "own");

  // With no table in the root or its parent the pack still opens, just without names.
  ScratchDir bare;
  bare.write("reps/1-2.png", "x");
  o = open(bare.root() / "reps");
  ASSERT_TRUE(o.pack);
  EXPECT_EQ(o.info.hashes_ini_entries, 0u);
}

// The suffix is matched without regard to case, must end the folder's name and may be the whole
// name. Exactly one such folder is accepted.
TEST(HdPackLayout, FolderLayoutSuffixes) {
  struct Case {
    std::vector<std::string> folders;
    bool opens;
  } cases[] = {
      {{"Foo-Texture-Replacements"}, true},
      {{"-texture-replacements"}, true},
      {{"foo-texture-replacements-old"}, false},
      {{"a-texture-replacements", "b-texture-replacements"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    // The table at the root is what selects the folder layout. Without it a lone replacement
    // folder gets the other message, as the "nohashes" case below shows.
    d.write("Hashes.ini", "1-2=one\n");
    for (const std::string& f : c.folders) d.write(f + "/1-2.png", "x");
    const Opened o = open(d.root());
    // The case without folders has no first element, so the failure text must not index it.
    EXPECT_EQ(bool(o.pack), c.opens) << (c.folders.empty() ? "" : c.folders[0]);
    if (!c.opens) {
      EXPECT_EQ(o.error, "pack root must contain exactly one *-texture-replacements directory");
      continue;
    }
    HdTextureEntryInfo e{};
    ASSERT_EQ(hd_texture_pack_lookup(o.pack.get(), 1, 2, &e), 1);
    EXPECT_STREQ(e.name, "one");
    EXPECT_EQ(std::string(o.info.replacement_dir), (d.root() / c.folders[0]).string());
  }
}

TEST(HdPackLayout, FailureMessages) {
  ScratchDir d;
  d.write("nohashes/x-texture-replacements/1-2.png", "x");
  // An empty table is enough to select the folder layout, so this root fails later, on the folder
  // that holds only a text file.
  d.write("empty/Hashes.ini", "");
  d.mkdir("empty/x-texture-replacements");
  d.write("empty/x-texture-replacements/notes.txt", "x");
  d.write("afile", "x");
  struct Case {
    fs::path root;
    const char* message;
  } cases[] = {
      {d.root() / "nohashes", "no numeric PNGs or Hashes.ini + replacement directory found"},
      {d.root() / "empty", "replacement directory has no numeric PNGs"},
      {d.root() / "afile", "HD asset root is not a directory"},
      {d.root() / "missing", "HD asset root is not a directory"},
  };
  // open() also checks for each root that the failure left a null pack.
  for (const Case& c : cases) EXPECT_EQ(open(c.root).error, c.message) << c.root;

  char err[256];
  // This root holds no pack either, so the message shows that the null output is reported ahead of
  // the root's own fault.
  EXPECT_EQ(hd_texture_pack_create(d.root().c_str(), nullptr, err, sizeof err), 0);
  EXPECT_STREQ(err, "out_pack is null");

  // The environment stands in for a missing root; unset, the message says so.
  const char* saved = std::getenv("KELVANE_HD_TEXTURE_ROOT");
  // Copied because changing the environment may invalidate the pointer from getenv; afterwards
  // saved serves only as a flag for whether to restore or unset.
  const std::string keep = saved ? saved : "";
  unsetenv("KELVANE_HD_TEXTURE_ROOT");
  HdTexturePack* p = nullptr;
  EXPECT_EQ(hd_texture_pack_create(nullptr, &p, err, sizeof err), 0);
  EXPECT_STREQ(err, "HD asset root is unset (KELVANE_HD_TEXTURE_ROOT)");
  d.write("env/5-6.png", "x");
  setenv("KELVANE_HD_TEXTURE_ROOT", (d.root() / "env").c_str(), 1);
  // An empty root string falls back to the variable just as a null one does.
  EXPECT_EQ(hd_texture_pack_create("", &p, err, sizeof err), 1);
  EXPECT_EQ(hd_texture_pack_lookup(p, 5, 6, nullptr), 1);
  hd_texture_pack_destroy(p);
  if (saved) setenv("KELVANE_HD_TEXTURE_ROOT", keep.c_str(), 1);
  else unsetenv("KELVANE_HD_TEXTURE_ROOT");

  // A short buffer holds the message's start.
  char small[8];
  EXPECT_EQ(hd_texture_pack_create((d.root() / "afile").c_str(), &p, small, sizeof small), 0);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(small, "HD asse");
}

TEST(HdPackIndex, NamesAndAmbiguity) {
  ScratchDir d;
  // The first three names spell one key, (0xABC, 1), and 7-0 is the fourth file counted. The rest
  // fail on nine digits, a third part, an empty half, a 0x prefix, another extension, no name at
  // all or a space.
  for (const char* name : {"abc-1.png", "00000ABC-00000001.PNG", "abc-0001.png", "7-0.png", "123456789-0.png",
                           "12-34-56.png", "-12.png", "12-.png", "0x12-34.png", "12-34.jpg", ".png", "1 -2.png"})
    d.write(std::string("p/") + name, "x");
  d.mkdir("p/8-0.png");  // a folder with an image's name is no image
  const Opened o = open(d.root() / "p");
  ASSERT_TRUE(o.pack);
  EXPECT_EQ(o.info.png_files, 4u);
  EXPECT_EQ(o.info.ambiguous, 1u);  // counted once for three files
  EXPECT_EQ(o.info.replacements, 1u);
  HdTextureEntryInfo e{};
  EXPECT_EQ(hd_texture_pack_lookup(o.pack.get(), 0xABC, 1, &e), 2);
  EXPECT_EQ(e.image_path, nullptr);
  // has_texture looks at the first half of the key alone, and an ambiguous key still counts.
  EXPECT_EQ(hd_texture_pack_has_texture(o.pack.get(), 0xABC), 1);
  EXPECT_EQ(hd_texture_pack_lookup(o.pack.get(), 7, 0, &e), 1);
  EXPECT_EQ(hd_texture_pack_has_texture(o.pack.get(), 8), 0);
  EXPECT_EQ(hd_texture_pack_has_texture(o.pack.get(), 0x12), 0);
  // A key packs its first half into the upper 32 bits. The identity takes each distinct key once,
  // the ambiguous one included, here in ascending order.
  EXPECT_EQ(hd_texture_pack_identity(o.pack.get()), fnv_of({7ull << 32, 0xABCull << 32 | 1}));
}

TEST(HdPackIndex, HashesIniRules) {
  ScratchDir d;
  d.write("p/abc-1.png", "x");
  // Two entries count: ABC-1, and 5-5 once despite its repeat and its lack of an image. An empty
  // name, a comment, a line without an equals sign and a 0x key add nothing.
  d.write("p/Hashes.ini",
          "[section]\r\n"
          "  ABC-1 = stage1 = b  \r\n"
          "abc-2=\n"
          "# abc-3=x\n"
          "no equals\n"
          "0x4-1=bad key\n"
          "5-5=five\n"
          "5-5=again\n");
  const Opened o = open(d.root() / "p");
  ASSERT_TRUE(o.pack);
  EXPECT_EQ(o.info.hashes_ini_entries, 2u);
  HdTextureEntryInfo e{};
  ASSERT_EQ(hd_texture_pack_lookup(o.pack.get(), 0xABC, 1, &e), 1);
  // The line splits at its first equals sign, and the spaces and carriage return around the name
  // are trimmed.
  EXPECT_STREQ(e.name, "stage1 = b");

  // For a repeated key the last line wins.
  d.write("p/Hashes.ini", "abc-1=x\nabc-1=y\n");
  const Opened again = open(d.root() / "p");
  ASSERT_EQ(hd_texture_pack_lookup(again.pack.get(), 0xABC, 1, &e), 1);
  EXPECT_STREQ(e.name, "y");
}

// A table above its limit is never read (a sparse file: no memory is spent
// on it), a name above its own is skipped; the pack opens and says so.
TEST(HdPackIndex, HashesIniAndItsNamesAreCapped) {
  ScratchDir d;
  d.write("p/abc-1.png", "x");
  d.write("p/5-5.png", "x");
  // The first name is exactly at the limit and is kept; the second is one byte over and is the one
  // the note counts.
  const fs::path table = d.write("p/Hashes.ini", "abc-1=" + std::string(kHashesIniMaxName, 'n') + "\n5-5=" +
                                                    std::string(kHashesIniMaxName + 1, 'n') + "\n");
  Opened o = open(d.root() / "p");
  ASSERT_TRUE(o.pack);
  EXPECT_EQ(o.info.hashes_ini_entries, 1u);
  EXPECT_EQ(std::string(o.info.notes), table.string() + ": 1 names longer than 1024 bytes skipped");

  // Growing the file pads it with zero bytes to 4 x 1048576 + 1 = 4194305, the size quoted in the
  // note.
  fs::resize_file(table, uint64_t(kHashesIniMaxBytes) + 1);
  o = open(d.root() / "p");
  ASSERT_TRUE(o.pack);
  EXPECT_EQ(o.info.hashes_ini_entries, 0u);
  EXPECT_EQ(std::string(o.info.notes),
            table.string() + ": 4194305 bytes, above the limit of 4 MiB for Hashes.ini; no names are read");
  // At the limit itself the table is read.
  d.write("p/Hashes.ini", "abc-1=x\n");
  // The zero padding after the first line holds no equals sign, so it adds neither an entry nor a
  // note about a long name.
  fs::resize_file(table, kHashesIniMaxBytes);
  o = open(d.root() / "p");
  EXPECT_STREQ(o.info.notes, "");
  EXPECT_EQ(o.info.hashes_ini_entries, 1u);
}

// A FIFO where the table belongs must not block the open.
TEST(HdPackIndex, HashesIniFifoIsSkipped) {
  ScratchDir d;
  // The pipe sits in the parent, where a flat root looks for names. Nothing opens its writing end,
  // so an ordinary blocking open for reading would hang the test here.
  ASSERT_EQ(mkfifo((d.root() / "Hashes.ini").c_str(), 0600), 0);
  d.write("reps/1-2.png", "x");
  const Opened o = open(d.root() / "reps");
  ASSERT_TRUE(o.pack);
  EXPECT_EQ(o.info.hashes_ini_entries, 0u);
}

TEST(HdPackIndex, IdentityOfKeyZeroAndNulls) {
  ScratchDir d;
  d.write("p/0-0.png", "x");
  const Opened o = open(d.root() / "p");
  EXPECT_EQ(hd_texture_pack_identity(o.pack.get()), fnv_of({0}));
  // A pack whose only key is zero must stay distinct from the 0 that a null pack gives.
  EXPECT_NE(hd_texture_pack_identity(o.pack.get()), 0u);
  EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
  HdTexturePackInfo info;
  // Filled with ones so that the null and zero checked below can only come from the call.
  std::memset(&info, 0xFF, sizeof info);
  hd_texture_pack_get_info(nullptr, &info);
  EXPECT_EQ(info.root, nullptr);
  EXPECT_EQ(info.png_files, 0u);
  // This call and the next return nothing to check; they pass by not crashing.
  hd_texture_pack_get_info(o.pack.get(), nullptr);
  hd_texture_pack_destroy(nullptr);
  EXPECT_EQ(hd_texture_pack_lookup(nullptr, 0, 0, nullptr), -1);
  EXPECT_EQ(hd_texture_pack_has_texture(nullptr, 0), 0);
}

}  // namespace
