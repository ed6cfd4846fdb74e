// Names inside a package (safe_archive_name) and the size-limited readers:
// which names may be joined to the package folder, and the readers' limit,
// their messages and the files they refuse to wait on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_files.h"
#include "mods/mod_rules.h"
#include "tests/scratch_dir.h"

using namespace KelvaneV4;


TEST(ModFiles, SafeArchiveNames) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"a/b.bin", true},
      {"a/../b.bin", true},  // b.bin
      {"a//b.bin", true},
      {"./a.bin", true},
      {"a\\b.bin", true},  // another system's separator
      {std::string(512, 'a'), true},
      {"", false},
      {"/x", false},
      {"\\x", false},
      {"C:x", false},
      {"z:", false},
      {"..", false},
      {"a/..", false},
      {"a/../..", false},
      {"a/", false},
      {"a\\", false},
      {"..\\..\\x", false},  // would climb out once '\' is a separator
      {"a\\..\\..\\x", false},
      {std::string(513, 'a'), false},
      {std::string("a\0b", 3), false},  // the file system would see "a"
      {"a\tb", false},
      {"a\x1f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << "\"" << c.name << "\"";
}

TEST(ModFiles, TheReadersShareTheLimitAndTheMessages) {
  ScratchDir dir;
  const std::filesystem::path small = dir.write("small.bin", "overlay payload\n");
  const std::filesystem::path empty = dir.write("empty.bin", "");
  const std::filesystem::path missing = dir.root() / "missing.bin";
  const std::filesystem::path fifo = dir.root() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  std::vector<uint8_t> bytes;
  std::string error, digest;
  uint64_t size = 99;
  ASSERT_TRUE(read_file(small, bytes, &error)) << error;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "overlay payload\n");
  ASSERT_TRUE(hash_file(small, digest, size, &error)) << error;
  EXPECT_EQ(digest, fingerprint_text(std::string_view("overlay payload\n")));
  EXPECT_EQ(size, 16u);
  ASSERT_TRUE(read_file(empty, bytes, &error)) << error;
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(hash_file(empty, digest, size, &error)) << error;
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(digest, fingerprint_text(std::string_view()));

  // A folder, a FIFO (which would block the open) and a missing file are
  // all files that cannot be opened.
  for (const std::filesystem::path& p : {missing, fifo, dir.root()}) {
    EXPECT_FALSE(read_file(p, bytes, &error));
    EXPECT_EQ(error, "cannot open " + p.string());
    EXPECT_FALSE(hash_file(p, digest, size, &error));
    EXPECT_EQ(error, "cannot open " + p.string());
  }
  EXPECT_FALSE(read_file(missing, bytes, nullptr));  // no place for the message
}

TEST(ModFiles, AFileOverTheLimitIsRefusedBeforeItIsRead) {
  ScratchDir dir;
  // A sparse file: nothing of it is written. (A payload at the limit itself
  // is read in the overlay tests.)
  const std::filesystem::path over = dir.write("over.bin", "");
  std::filesystem::resize_file(over, k_mod_file_limit + 1);
  std::string error, digest;
  uint64_t size = 0;
  const std::string said =
      "archive is too large: " + over.string() + " is 268435457 bytes, the limit is 268435456 bytes (256 MiB)";
  EXPECT_FALSE(hash_file(over, digest, size, &error));
  EXPECT_EQ(error, said);
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(read_file(over, bytes, &error));
  EXPECT_EQ(error, said);
  EXPECT_TRUE(bytes.empty());
}
