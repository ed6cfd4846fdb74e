// The mod archive check: archives made by Debian's zip (stored, deflated,
// streamed to a pipe, wrong names), hand-made ones for the central
// directory's edge cases, and files that are no archive at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/kxl_mods.h"
#include "tests/scratch_dir.h"

namespace {

std::string fixture(const char* name) { return std::string(KXL_ZIP_FIXTURES) + "/" + name; }

TEST(ZipManifest, ArchivesMadeByZip) {
  const struct {
    const char* file;
    bool found;
  } cases[] = {
      {"stored.zip", true},     {"deflated.zip", true}, {"nested.zip", true},  // mod/manifest.toml
      {"streamed.zip", true},    // only the central directory can reach the second entry
      {"upper.zip", false},      // Manifest.toml
      {"backslash.zip", false},  // mod\manifest.toml: a backslash is no folder separator
      {"none.zip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string err = "untouched";
    EXPECT_EQ(kxl::zip_has_manifest(fixture(c.file), &err), c.found);
    EXPECT_EQ(err, c.found ? "untouched" : "The archive has no manifest.toml");
  }
}

// Little-endian writers and a small archive builder: stored entries, a
// central directory, and an end record that tests can damage.
void put16(std::string& s, uint32_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8 & 0xFF));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

struct Entry {
  std::string name;
  std::string data;
  uint16_t flags = 0;
};

struct Built {
  std::string bytes;
  size_t dir_at = 0, end_at = 0;
};

Built build(const std::vector<Entry>& entries, const std::string& comment = "") {
  Built b;
  std::vector<uint32_t> offsets;
  for (const Entry& e : entries) {
    offsets.push_back(uint32_t(b.bytes.size()));
    put32(b.bytes, 0x04034B50);
    put16(b.bytes, 20);
    put16(b.bytes, e.flags);
    put16(b.bytes, 0);  // stored
    put32(b.bytes, 0);  // time, date
    put32(b.bytes, 0);  // crc
    // A streamed entry carries no sizes in its local header.
    put32(b.bytes, e.flags & 8 ? 0 : uint32_t(e.data.size()));
    put32(b.bytes, e.flags & 8 ? 0 : uint32_t(e.data.size()));
    put16(b.bytes, uint32_t(e.name.size()));
    put16(b.bytes, 0);
    b.bytes += e.name + e.data;
    if (e.flags & 8) {
      put32(b.bytes, 0x08074B50);
      put32(b.bytes, 0);
      put32(b.bytes, uint32_t(e.data.size()));
      put32(b.bytes, uint32_t(e.data.size()));
    }
  }
  b.dir_at = b.bytes.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    put32(b.bytes, 0x02014B50);
    put16(b.bytes, 20);
    put16(b.bytes, 20);
    put16(b.bytes, e.flags);
    put16(b.bytes, 0);
    put32(b.bytes, 0);
    put32(b.bytes, 0);
    put32(b.bytes, uint32_t(e.data.size()));
    put32(b.bytes, uint32_t(e.data.size()));
    put16(b.bytes, uint32_t(e.name.size()));
    put16(b.bytes, 0);  // extra
    put16(b.bytes, 0);  // comment
    put16(b.bytes, 0);
    put16(b.bytes, 0);
    put32(b.bytes, 0);
    put32(b.bytes, offsets[i]);
    b.bytes += e.name;
  }
  b.end_at = b.bytes.size();
  put32(b.bytes, 0x06054B50);
  put32(b.bytes, 0);
  put16(b.bytes, uint32_t(entries.size()));
  put16(b.bytes, uint32_t(entries.size()));
  put32(b.bytes, uint32_t(b.end_at - b.dir_at));
  put32(b.bytes, uint32_t(b.dir_at));
  put16(b.bytes, uint32_t(comment.size()));
  b.bytes += comment;
  return b;
}

int find_in(const std::string& bytes) {
  kxl::ZipSource src{bytes.size(),
                     [](void* ctx, uint64_t off, void* out, size_t n) {
                       const std::string& s = *static_cast<const std::string*>(ctx);
                       if (off > s.size() || n > s.size() - off) return false;
                       std::memcpy(out, s.data() + off, n);
                       return true;
                     },
                     const_cast<std::string*>(&bytes)};
  return kxl::zip_find_manifest(src);
}

void set32(std::string& s, size_t at, uint32_t v) {
  std::string w;
  put32(w, v);
  s.replace(at, 4, w);
}

TEST(ZipManifest, NamesAndTheCentralDirectory) {
  const Entry readme{"readme.txt", "hello"};
  const Entry streamed{"readme.txt", "hello", 8};
  const Entry manifest{"manifest.toml", "id = 1"};
  const struct {
    const char* name;
    std::vector<Entry> entries;
    int want;
  } cases[] = {
      {"at the root", {readme, manifest}, 1},
      {"one folder down", {readme, {"mod/manifest.toml", "x"}}, 1},
      {"exactly /manifest.toml", {{"/manifest.toml", "x"}}, 0},
      {"a longer name ending in it", {{"mymanifest.toml", "x"}}, 0},
      {"after a streamed entry", {streamed, manifest}, 1},
      {"empty archive: no local header first", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_in(build(c.entries).bytes), c.want);
  }

  // An end record with a comment, and one whose comment runs past the end.
  EXPECT_EQ(find_in(build({streamed, manifest}, "made by a test").bytes), 1);
  Built b = build({streamed, manifest}, "c");
  b.bytes.pop_back();
  EXPECT_EQ(find_in(b.bytes), 0);  // no end record that fits: the walk stops at the streamed entry

  // A directory that does not read falls back to the local headers.
  Built walkable = build({readme, manifest});
  Built damaged = walkable;
  set32(damaged.bytes, damaged.end_at + 16, uint32_t(damaged.bytes.size()));  // directory beyond the end record
  EXPECT_EQ(find_in(damaged.bytes), 1);
  damaged = walkable;
  set32(damaged.bytes, damaged.dir_at, 0x12345678);  // not a central header
  EXPECT_EQ(find_in(damaged.bytes), 1);
  damaged = build({streamed, manifest});
  set32(damaged.bytes, damaged.end_at + 16, 0xFFFFFFFF);  // a ZIP64 marker
  EXPECT_EQ(find_in(damaged.bytes), 0);
  // A directory that claims more entries than it holds.
  damaged = build({readme});
  damaged.bytes[damaged.end_at + 10] = char(0xFF);
  damaged.bytes[damaged.end_at + 11] = char(0xFF);
  EXPECT_EQ(find_in(damaged.bytes), 0);

  // Not an archive.
  EXPECT_EQ(find_in(""), -1);
  EXPECT_EQ(find_in("PK\3"), -1);
  EXPECT_EQ(find_in("xx" + walkable.bytes), -1);
}

TEST(ZipManifest, FilesThatAreNoArchive) {
  ScratchDir dir;
  const std::string three = dir.write("three.zip", "PK\3").string();
  const std::string text = dir.write("mod.psxmod", "[package]\nid = 1\n").string();
  const std::string missing = (dir.root() / "missing.zip").string();
  const std::string fifo = (dir.root() / "pipe.zip").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: their size is all they hold.
  const std::string huge = dir.write("huge.zip", "PK\3\4").string(), over = dir.write("over.zip", "PK\3\4").string();
  fs::resize_file(huge, 10ull << 30);
  fs::resize_file(over, VANTRO_MOD_ARCHIVE_MAX_BYTES + 1ull);
  const struct {
    std::string path;
    std::string err;
  } cases[] = {
      {huge, "The archive is 10.0 GiB; a mod archive may be at most 256 MiB"},
      {over, "The archive is 256.1 MiB; a mod archive may be at most 256 MiB"},
      {three, "Not a mod archive (expected a .zip / .psxmod file)"},
      {text, "Not a mod archive (expected a .zip / .psxmod file)"},
      {missing, "Cannot open " + missing},
      {dir.root().string(), "Cannot open " + dir.root().string()},
      {fifo, "Cannot open " + fifo},  // never opened, so nothing blocks
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(kxl::zip_has_manifest(c.path, &err)) << c.path;
    EXPECT_EQ(err, c.err);
  }
  EXPECT_FALSE(kxl::zip_has_manifest(three, nullptr));
}

}  // namespace
