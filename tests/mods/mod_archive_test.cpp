// Mod archives: our DEFLATE decoder against zlib's encoder and the RFC's
// corner cases, and installation from ZIP files built here byte by byte
// (so each fault sits exactly where the test puts it), with nothing ever
// written outside root/.staging before the publishing rename.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "launcher/launcher_neighbours.h"
#include "mods/mod_inflate.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"
#include "platform/plat_file.h"
#include "tests/mods/mod_store_util.h"

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes raw_deflate(const Bytes& in, int level) {
  z_stream z = {};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, uLong(in.size())) + 16);
  z.next_in = const_cast<Bytes::value_type*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes text_like(size_t n, uint32_t seed) {
  static const char* words[] = {"lap ", "boost ", "track ", "shift ", "drift\n", "checkpoint ", "= 1\n", "[[x]]\n"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 8];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

// A little-endian writer for hand-made streams and archives.
struct Writer {
  Bytes b;
  void u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void bytes(const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
  void text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
};

// Bits least significant first, as DEFLATE packs them.
struct BitWriter {
  Bytes b;
  int used = 8;
  void put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (used == 8) {
        b.push_back(0);
        used = 0;
      }
      b.back() |= uint8_t(((value >> i) & 1u) << used++);
    }
  }
  // A Huffman code, most significant bit first.
  void code(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) put((value >> i) & 1u, 1);
  }
};

struct Entry {
  std::string name;
  Bytes data;
  uint16_t method = 8;
  uint16_t flags = 0;
  int64_t declared = -1;  // uncompressed size in the directory; -1: the data's
  int64_t compressed = -1;
};

Bytes zip(const std::vector<Entry>& entries, const std::string& comment = "", int64_t count = -1) {
  Writer w, dir;
  for (const Entry& e : entries) {
    const Bytes payload = e.method == 8 ? raw_deflate(e.data, 6) : e.data;
    const uint32_t offset = uint32_t(w.b.size());
    const uint32_t crc = uint32_t(crc32(0, e.data.data(), uInt(e.data.size())));
    w.u32(0x04034B50);
    w.u16(20);
    w.u16(e.flags);
    w.u16(e.method);
    w.u32(0);
    w.u32(crc);
    w.u32(uint32_t(payload.size()));
    w.u32(uint32_t(e.data.size()));
    w.u16(uint16_t(e.name.size()));
    w.u16(0);
    w.text(e.name);
    w.bytes(payload);
    dir.u32(0x02014B50);
    dir.u16(20);
    dir.u16(20);
    dir.u16(e.flags);
    dir.u16(e.method);
    dir.u32(0);
    dir.u32(crc);
    dir.u32(uint32_t(e.compressed >= 0 ? e.compressed : int64_t(payload.size())));
    dir.u32(uint32_t(e.declared >= 0 ? e.declared : int64_t(e.data.size())));
    dir.u16(uint16_t(e.name.size()));
    dir.u16(0);
    dir.u16(0);
    dir.u16(0);
    dir.u16(0);
    dir.u32(0);
    dir.u32(offset);
    dir.text(e.name);
  }
  const uint32_t dir_offset = uint32_t(w.b.size());
  w.bytes(dir.b);
  w.u32(0x06054B50);
  w.u16(0);
  w.u16(0);
  const uint32_t n = uint32_t(count >= 0 ? count : int64_t(entries.size()));
  w.u16(n);
  w.u16(n);
  w.u32(uint32_t(dir.b.size()));
  w.u32(dir_offset);
  w.u16(uint16_t(comment.size()));
  w.text(comment);
  return w.b;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Entry manifest_entry(const std::string& id = "new.pkg", const std::string& version = "1.0.0") {
  return Entry{"manifest.toml", bytes_of(manifest(id, version, feature("f", true)))};
}

// Every file below `root` except what lies in root/.staging.
std::vector<std::string> outside_staging(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    if (*rel.begin() == ".staging" || rel == "archive.zip") {
      if (*rel.begin() == ".staging") it.disable_recursion_pending();
      continue;
    }
    out.push_back(rel.generic_string());
  }
  return out;
}

class Archive : public testing::Test {
 protected:
  ScratchDir dir;
  ModPackageManager mgr{dir.root()};
  std::string error;

  bool install(const Bytes& archive, std::string* id = nullptr, std::string* version = nullptr) {
    const fs::path file = dir.root() / "archive.zip";
    dir.write("archive.zip", std::string(archive.begin(), archive.end()));
    error.clear();
    return mgr.install_archive(file, id, version, &error);
  }
};

}  // namespace

TEST(Inflate, MatchesZlibOnTextAndRandomDataAtEveryLevel) {
  const Bytes inputs[] = {text_like(70000, 1), random_bytes(20000, 2), Bytes(100000, 0x00), Bytes{}, Bytes{'x'}};
  for (const Bytes& in : inputs)
    for (int level = 0; level <= 9; ++level) {
      const Bytes packed = raw_deflate(in, level);
      Bytes out;
      ASSERT_TRUE(inflate_deflate(packed.data(), packed.size(), in.size(), out)) << in.size() << " level " << level;
      EXPECT_EQ(out, in) << "level " << level;
      // One byte more or less than what the stream makes fails.
      EXPECT_FALSE(inflate_deflate(packed.data(), packed.size(), in.size() + 1, out));
      if (!in.empty()) EXPECT_FALSE(inflate_deflate(packed.data(), packed.size(), in.size() - 1, out));
      EXPECT_TRUE(out.empty());
      // A cut stream fails.
      if (packed.size() > 1) EXPECT_FALSE(inflate_deflate(packed.data(), packed.size() - 1, in.size(), out));
    }
}

TEST(Inflate, HuffmanCodesRefuseOverSubscriptionAndHolesFailToDecode) {
  DeflateHuffman code;
  EXPECT_FALSE(build_huffman({1, 1, 1}, code));
  EXPECT_FALSE(build_huffman({0, 0, 0}, code));
  EXPECT_FALSE(build_huffman({16, 1}, code));
  ASSERT_TRUE(build_huffman({1, 2}, code));  // incomplete: "11" is a hole
  const uint8_t bits[] = {0b00000010u};      // 0 -> symbol 0, then 1,0 -> symbol 1, then 0 -> symbol 0
  DeflateBits in{bits, bits + 1};
  uint16_t s = 9;
  ASSERT_TRUE(decode_symbol(in, code, s));
  EXPECT_EQ(s, 0);
  ASSERT_TRUE(decode_symbol(in, code, s));
  EXPECT_EQ(s, 1);
  const uint8_t hole[] = {0b11u};
  DeflateBits h{hole, hole + 1};
  EXPECT_FALSE(decode_symbol(h, code, s));
}

TEST(Inflate, RfcCornerCases) {
  Bytes out;
  // Stored block: NLEN must be the complement of LEN.
  const Bytes stored_ok = {0x01, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i'};
  ASSERT_TRUE(inflate_deflate(stored_ok.data(), stored_ok.size(), 2, out));
  EXPECT_EQ(out, bytes_of("hi"));
  const Bytes stored_bad = {0x01, 0x02, 0x00, 0x02, 0x00, 'h', 'i'};
  EXPECT_FALSE(inflate_deflate(stored_bad.data(), stored_bad.size(), 2, out));
  // Block type 3.
  const Bytes reserved = {0x07};
  EXPECT_FALSE(inflate_deflate(reserved.data(), reserved.size(), 0, out));

  // Fixed block: literal 'a', then length 10 at distance 1, then end.
  {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    w.code(0x30 + 'a', 8);  // literals 0-143: 00110000 + value
    w.code(264 - 256, 7);   // length 10: symbol 264, no extra bits
    w.code(0, 5);           // distance 1
    w.code(0, 7);           // end of block
    ASSERT_TRUE(inflate_deflate(w.b.data(), w.b.size(), 11, out));
    EXPECT_EQ(out, Bytes(11, 'a'));
    // The same match right at the start reaches before the output.
    BitWriter v;
    v.put(1, 1);
    v.put(1, 2);
    v.code(264 - 256, 7);
    v.code(0, 5);
    v.code(0, 7);
    EXPECT_FALSE(inflate_deflate(v.b.data(), v.b.size(), 10, out));
  }

  // Dynamic blocks with HLIT 257, HDIST 1 and a code-length code giving
  // symbols 0, 1, 16 and 18 two bits each: 0=00, 1=01, 16=10, 18=11.
  auto dynamic = [](BitWriter& w) {
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);
    w.put(0, 5);
    w.put(15, 4);
    const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (uint8_t sym : order) w.put(sym == 0 || sym == 1 || sym == 16 || sym == 18 ? 2 : 0, 3);
  };
  {
    // A sequence that starts with repeat 16 has nothing to repeat.
    BitWriter w;
    dynamic(w);
    w.code(0b10, 2);
    w.put(0, 2);
    EXPECT_FALSE(inflate_deflate(w.b.data(), w.b.size(), 0, out));
  }
  // Literal 0 and end-of-block one bit each, then one distance length:
  // zero (an empty distance code) fails although no match follows.
  for (uint32_t distance_length : {0u, 1u}) {
    BitWriter w;
    dynamic(w);
    w.code(0b01, 2);  // literal 0: length 1
    w.code(0b11, 2);  // 18: 11 + 127 = 138 zeros
    w.put(127, 7);
    w.code(0b11, 2);  // 18: 11 + 106 = 117 zeros (255 in all)
    w.put(106, 7);
    w.code(0b01, 2);  // end of block: length 1
    w.code(distance_length ? 0b01 : 0b00, 2);
    w.code(0, 1);  // literal 0
    w.code(1, 1);  // end
    EXPECT_EQ(inflate_deflate(w.b.data(), w.b.size(), 1, out), distance_length == 1) << distance_length;
    if (distance_length) EXPECT_EQ(out, Bytes{0});
  }
}

TEST_F(Archive, InstallsAndPublishesUnderInstalledWithTheRecordReadThere) {
  const Bytes a = zip({manifest_entry(), Entry{"data\\patch.bin", Bytes(300, 7)}, Entry{"dir/", {}, 0},
                       Entry{"empty.txt", {}, 0}});
  std::string id, version;
  ASSERT_TRUE(install(a, &id, &version)) << error;
  EXPECT_EQ(id, "new.pkg");
  EXPECT_EQ(version, "1.0.0");
  const fs::path dest = dir.root() / "installed/new.pkg/1.0.0";
  EXPECT_EQ(slurp(dest / "data/patch.bin"), std::string(300, 7));  // backslashes are folders
  EXPECT_TRUE(fs::is_directory(dest / "dir"));
  EXPECT_TRUE(fs::is_regular_file(dest / "empty.txt"));
  EXPECT_EQ(fs::file_size(dest / "empty.txt"), 0u);
  const ModPackage& p = mgr.catalogue.at("new.pkg").at("1.0.0");
  EXPECT_EQ(p.directory, dest);
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  EXPECT_TRUE(fs::is_empty(dir.root() / ".staging"));
  // The same archive again: the staging folder is free, the version is not.
  EXPECT_FALSE(install(a));
  EXPECT_EQ(error, "package version is already installed");
  EXPECT_TRUE(fs::is_empty(dir.root() / ".staging"));
}

TEST_F(Archive, RefusedArchivesWriteNothingOutsideStaging) {
  const Entry m = manifest_entry();
  Entry encrypted = m;
  encrypted.flags = 1;
  Entry method12 = m;
  method12.method = 12;
  Entry long_by_one = m, short_by_one = m;
  long_by_one.declared = int64_t(m.data.size()) + 1;
  short_by_one.declared = int64_t(m.data.size()) - 1;
  Entry stored_mismatch{"x.bin", Bytes(10, 1), 0};
  stored_mismatch.declared = 11;
  Entry bomb{"big.bin", Bytes(200000, 0)};
  bomb.declared = 300000000;  // over the total limit too, but the ratio check is what a smaller lie meets
  Entry ratio{"big.bin", Bytes(1, 0)};
  ratio.declared = 2000000;
  std::vector<Entry> many(4097, Entry{"f.bin", {}, 0});
  struct Case {
    const char* what;
    Bytes archive;
    std::string message;
  };
  Bytes tail_comment = zip({m}, std::string(65535, 'c'));
  Bytes too_far = zip({m}, std::string(65535, 'c'));
  too_far.push_back('c');  // the end record now sits 65,558 bytes from the end
  const Case cases[] = {
      {"21 bytes", Bytes(21, 0), "not a ZIP archive"},
      {"an empty 22-byte archive", zip({}), "archive root does not contain manifest.toml"},
      {"no end record", Bytes(100, 0), "ZIP end record is missing"},
      {"an end record one byte too far", too_far, "ZIP end record is missing"},
      {"4,097 entries", zip(many), "ZIP central directory is invalid"},
      {"more entries than the directory holds", zip({m}, "", 2), "ZIP entry record is invalid"},
      {"encrypted", zip({encrypted}), "encrypted ZIP entries are not supported"},
      {"method 12", zip({method12}), "ZIP compression method is not supported"},
      {"a parent folder", zip({m, Entry{"a/../../x", {1}}}), "unsafe ZIP path: a/../../x"},
      {"an absolute name", zip({m, Entry{"/etc/x", {1}}}), "unsafe ZIP path: /etc/x"},
      {"a backslashed drive", zip({m, Entry{"C:\\x", {1}}}), "unsafe ZIP path: C:/x"},
      {"a NUL in a name", zip({m, Entry{std::string("a\0b", 3), {1}}}), std::string("unsafe ZIP path: a\0b", 20)},
      {"a manifest in a subfolder", zip({Entry{"sub/manifest.toml", m.data}}),
       "archive root does not contain manifest.toml"},
      {"deflate one byte long", zip({long_by_one}), "cannot inflate ZIP entry: manifest.toml"},
      {"deflate one byte short", zip({short_by_one}), "cannot inflate ZIP entry: manifest.toml"},
      {"stored size mismatch", zip({m, stored_mismatch}), "stored ZIP entry has inconsistent size"},
      {"too much expanded", zip({m, bomb}), "expanded archive exceeds the size limit"},
      {"a ratio no deflate stream has", zip({m, ratio}), "cannot inflate ZIP entry: big.bin"},
      {"a bad manifest", zip({Entry{"manifest.toml", bytes_of("id = 1\n")}}), "manifest.toml"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(install(c.archive)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(outside_staging(dir.root()).empty()) << c.what;
    if (fs::exists(dir.root() / ".staging")) EXPECT_TRUE(fs::is_empty(dir.root() / ".staging")) << c.what;
  }
  // A 65,535-byte comment still finds the end record.
  EXPECT_TRUE(install(tail_comment)) << error;
}

TEST_F(Archive, AnEmptyEntryWithCrcZeroAndWhatKilledInstallsLeft) {
  Bytes a = zip({manifest_entry(), Entry{"empty.bin", {}, 8}});
  ASSERT_TRUE(install(a)) << error;
  EXPECT_EQ(fs::file_size(dir.root() / "installed/new.pkg/1.0.0/empty.bin"), 0u);

  // Staging folders of installs that were killed: one named by an older
  // build, one of a process that is gone; they go, and the same archive
  // installs. One of a running process, and anything else, stay.
  const Bytes b = zip({manifest_entry("other.pkg")});
  const std::string crc = std::to_string(uint32_t(crc32(0, b.data(), uInt(b.size()))));
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const fs::path staging = dir.root() / ".staging";
  const fs::path older = staging / ("install-" + crc), gone = staging / ("install-" + std::to_string(dead) + "-" + crc),
                 running = staging / ("install-1-" + crc), other = staging / "notes";
  for (const fs::path& p : {older, gone, running, other}) fs::create_directories(p / "junk");
  ASSERT_TRUE(install(b)) << error;
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(running / "junk"));
  EXPECT_TRUE(fs::exists(other / "junk"));
  // The sweep at start-up does the same without an install.
  fs::create_directories(gone / "junk");
  EXPECT_EQ(mgr.sweep_install_staging(), 1);
  EXPECT_FALSE(fs::exists(gone));
}

// A full disk while extracting names the file and the reason, leaves no
// staging folder behind, and the same archive installs once there is room.
TEST_F(Archive, AFullDiskSaysSoAndTheArchiveInstallsLater) {
  const Bytes a = zip({manifest_entry(), Entry{"data/patch.bin", Bytes(3000, 7)}});
  plat_file_inject_fault(PLAT_FAULT_WRITE);  // the first file written
  EXPECT_FALSE(install(a));
  EXPECT_EQ(error.rfind("cannot extract archive entry manifest.toml: cannot write ", 0), 0u) << error;
  EXPECT_NE(error.find("/manifest.toml: write: No space left on device"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(dir.root() / ".staging"));
  EXPECT_TRUE(outside_staging(dir.root()).empty());
  ASSERT_TRUE(install(a)) << error;
  EXPECT_EQ(slurp(dir.root() / "installed/new.pkg/1.0.0/data/patch.bin"), std::string(3000, 7));
}

TEST_F(Archive, AnEmptyFolderAtTheDestinationIsNotReplaced) {
  fs::create_directories(dir.root() / "installed/new.pkg/1.0.0");
  EXPECT_FALSE(install(zip({manifest_entry()})));
  EXPECT_EQ(error, "package version is already installed");
}

TEST_F(Archive, TheProviderInstallSelectsTheNewerVersion) {
  put_installed(dir, "new.pkg", "1.0.0", feature("f", true));
  dir.write("state.toml", "format_version = 2\n[[package]]\nid = \"new.pkg\"\nversion = \"1.0.0\"\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(mod_runtime_initialize(dir.root(), "zephrun", 0x80010000u, {}, nullptr, dir.root() / "bundled"));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  const Bytes a = zip({manifest_entry("new.pkg", "1.1.0")});
  dir.write("archive.zip", std::string(a.begin(), a.end()));
  VantroCModProvider& t = *mod_runtime_launcher_provider();
  ASSERT_EQ(t.install(nullptr, (dir.root() / "archive.zip").c_str()), 1) << t.error(nullptr);
  EXPECT_STREQ(t.error(nullptr), "");
  VantroCModPackage p = {};
  ASSERT_EQ(t.package_get(nullptr, 0, &p), 1);
  EXPECT_STREQ(p.version, "1.1.0");
  EXPECT_EQ(t.version_count(nullptr, "new.pkg"), 2);
  EXPECT_EQ(t.install(nullptr, (dir.root() / "archive.zip").c_str()), 0);
  EXPECT_STREQ(t.error(nullptr), "package version is already installed");
  EXPECT_EQ(t.install(nullptr, (dir.root() / "missing.zip").c_str()), 0);
  EXPECT_NE(std::string(t.error(nullptr)).find("cannot open"), std::string::npos);
}

// A package folder installs as its archive would: copied into place and
// selected, the player's folder left as it is; through the provider, the
// folder or its manifest.toml names it. A folder without a manifest, or one
// already installed, is refused with nothing left in staging.
TEST_F(Archive, APackageFolderInstallsThroughTheProviderAsItsArchiveWould) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(mod_runtime_initialize(dir.root(), "zephrun", 0x80010000u, {}, nullptr, dir.root() / "bundled"));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  const Entry m = manifest_entry("folder.pkg", "1.0.0");
  const fs::path source = dir.root().parent_path() / (dir.root().filename().string() + "-src") / "folder.pkg";
  fs::create_directories(source / "data");
  std::ofstream(source / "manifest.toml", std::ios::binary) << std::string(m.data.begin(), m.data.end());
  std::ofstream(source / "data" / "patch.bin", std::ios::binary) << std::string(300, 7);
  VantroCModProvider& t = *mod_runtime_launcher_provider();
  ASSERT_EQ(t.install(nullptr, (source / "manifest.toml").c_str()), 1) << t.error(nullptr);
  const fs::path dest = dir.root() / "installed/folder.pkg/1.0.0";
  EXPECT_EQ(slurp(dest / "data/patch.bin"), std::string(300, 7));
  EXPECT_TRUE(fs::is_regular_file(source / "manifest.toml")) << "the player's folder stays";
  VantroCModPackage p = {};
  ASSERT_EQ(t.package_get(nullptr, 0, &p), 1);
  EXPECT_STREQ(p.id, "folder.pkg");
  EXPECT_EQ(t.install(nullptr, source.c_str()), 0);
  EXPECT_STREQ(t.error(nullptr), "package version is already installed");
  EXPECT_EQ(t.install(nullptr, (source / "data").c_str()), 0);
  EXPECT_NE(std::string(t.error(nullptr)).find("holds no manifest.toml"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.root() / ".staging"));
  fs::remove_all(source.parent_path());
}
