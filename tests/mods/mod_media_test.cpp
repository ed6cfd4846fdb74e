// Donor media: discs made here with genisoimage and our CHD writer from our own
// files and sectors, ROMs in the three byte orders, plain files; every
// refusal and its message; sizes checked before anything large is
// allocated; and the kept bytes reused only while the files stay the same.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "mods/mod_media.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"
#include "tests/disc/disc_test_util.h"

using namespace KelvaneV4;
using namespace fixture;
namespace fs = std::filesystem;

// The largest single allocation since the last reset.
static std::atomic<size_t> g_largest{0};
void* operator new(size_t n) {
  size_t seen = g_largest.load();
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

std::string digest(const Bytes& b) { return fingerprint_text(b); }

struct Loaded {
  bool ok = false;
  std::string error;
  ModBytes bytes;
};
Loaded load(const fs::path& file, const std::string& format, uint64_t size, const std::string& sha) {
  Loaded r;
  r.bytes = std::make_shared<const std::vector<uint8_t>>(1, 0);  // released on entry
  r.ok = load_mod_media(file, format, size, sha, r.bytes, &r.error);
  if (!r.ok) EXPECT_FALSE(r.bytes) << "no partial bytes";
  return r;
}

// A cooked ISO made by genisoimage from a folder of our files.
Bytes make_iso(const TempDir& dir, const std::string& name) {
  const std::string tool = genisoimage_path();
  if (tool.empty()) return {};
  const fs::path src = dir / (name + "_src");
  fs::create_directories(src);
  write_text(src / "SYSTEM.CNF", kSystemCnf);
  write_file(src / "DATA.BIN", pattern(40000, 3));
  const fs::path iso = dir / (name + ".iso");
  if (run_tool(tool + " -quiet -o '" + iso.string() + "' '" + src.string() + "'") != 0) return {};
  return read_file(iso);
}

}  // namespace

TEST(ModMedia, DiscsLoadTheirDataTrackInEveryContainer) {
  TempDir dir;
  const Bytes iso = make_iso(dir, "donor");
  if (iso.empty()) GTEST_SKIP() << "genisoimage is not installed";
  ASSERT_EQ(iso.size() % 2048, 0u);
  const uint64_t size = iso.size();
  const std::string sha = digest(iso);

  // Cooked: L sectors give L x 2048 bytes, the file itself.
  Loaded cooked = load(dir / "donor.iso", "psx-disc", size, sha);
  ASSERT_TRUE(cooked.ok) << cooked.error;
  EXPECT_EQ(*cooked.bytes, iso);

  // BIN/CUE: the data track raw, two audio tracks behind it (one with a
  // stored pregap); only the data track loads.
  Track data;
  data.sectors = to_raw_mode2(iso, 0);
  const fs::path cue = write_bin_cue(dir, "mixed", {data, audio_track(200, 5, 150), audio_track(30, 6)});
  Loaded bin = load(cue, "psx-disc", size, sha);
  ASSERT_TRUE(bin.ok) << bin.error;
  EXPECT_EQ(*bin.bytes, iso);

  // The CHD of the same image: the same bytes.
  {
    const fs::path chd = dir / "mixed.chd";
    write_chd(chd, {data, audio_track(200, 5, 150), audio_track(30, 6)}, ChdOptions{});
    Loaded c = load(chd, "psx-disc", size, sha);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(*c.bytes, iso);
  }

  // Mode 1 sectors read from byte 16.
  Track mode1;
  mode1.mode = "MODE1/2352";
  mode1.sectors = to_raw_mode1(iso, 0);
  Loaded m1 = load(write_bin_cue(dir, "mode1", {mode1}), "psx-disc", size, sha);
  ASSERT_TRUE(m1.ok) << m1.error;
  EXPECT_EQ(*m1.bytes, iso);
}

TEST(ModMedia, BadDiscsAreRefusedWithTheirReason) {
  TempDir dir;
  const Bytes iso = make_iso(dir, "donor");
  if (iso.empty()) GTEST_SKIP() << "genisoimage is not installed";
  const std::string sha = digest(iso);
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
    uint64_t size;  // 0: the image's own
    const char* message;
  };
  const Case cases[] = {
      {"block size 4096", [](Bytes& b) { b[16 * 2048 + 129] = 0x10, b[16 * 2048 + 130] = 0x10; }, 0,
       "donor disc is not a 2048-byte ISO9660 volume"},
      {"no volume descriptor", [](Bytes& b) { b[16 * 2048 + 1] = 'X'; }, 0,
       "donor disc is not a 2048-byte ISO9660 volume"},
      {"volume sizes differ", [](Bytes& b) { b[16 * 2048 + 80] ^= 1; }, 0, "donor data-track size does not match"},
      {"truncated", [](Bytes& b) { b.resize(b.size() - 5 * 2048); }, 0, "donor data-track size does not match"},
      {"declared size off by a sector", [](Bytes&) {}, 1, "donor data-track size does not match"},
      {"one byte changed", [](Bytes& b) { b[20 * 2048] ^= 1; }, 0, "donor SHA-256 does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = iso;
    c.damage(b);
    write_file(dir / "bad.iso", b);
    const Loaded r = load(dir / "bad.iso", "psx-disc", c.size ? iso.size() - 2048 : iso.size(), sha);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.message);
  }
  write_text(dir / "nofile.cue", "TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  EXPECT_EQ(load(dir / "nofile.cue", "psx-disc", iso.size(), sha).error, "cannot open donor disc");
  EXPECT_EQ(load(dir / "missing.iso", "psx-disc", iso.size(), sha).error, "cannot open donor disc");
  // An audio sector inside the data track's range.
  Track data;
  data.sectors = to_raw_mode2(iso, 0);
  data.sectors[20 * 2352 + 15] = 0;
  EXPECT_EQ(load(write_bin_cue(dir, "mode0", {data}), "psx-disc", iso.size(), sha).error,
            "donor volume contains a non-data sector");
}

TEST(ModMedia, RomsAreNormalisedToOneByteOrder) {
  TempDir dir;
  Bytes big = pattern(128, 11);
  big[0] = 0x80, big[1] = 0x37, big[2] = 0x12, big[3] = 0x40;
  Bytes swapped = big, little = big;
  for (size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  for (size_t i = 0; i < big.size(); i += 4) little[i] = big[i + 3], little[i + 1] = big[i + 2], little[i + 2] = big[i + 1], little[i + 3] = big[i];
  const std::string sha = digest(big);
  for (const Bytes* rom : {&big, &swapped, &little}) {
    write_file(dir / "rom.z64", *rom);
    Loaded r = load(dir / "rom.z64", "n64-rom", 128, sha);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(*r.bytes, big);
  }
  struct Case {
    size_t length;
    const char* message;
  };
  for (const Case& c : {Case{63, "invalid N64 ROM size"}, Case{66, "invalid N64 ROM size"},
                        Case{68, "unrecognized N64 ROM byte order"}}) {
    Bytes b = pattern(c.length, 2);
    write_file(dir / "odd.z64", b);
    EXPECT_EQ(load(dir / "odd.z64", "n64-rom", c.length, digest(b)).error, c.message) << c.length;
  }
}

TEST(ModMedia, DeclarationsAreCheckedBeforeTheFile) {
  TempDir dir;
  const Bytes file = pattern(1024, 4);
  write_file(dir / "f.bin", file);
  const std::string sha = digest(file);
  std::string upper = sha;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* what;
    fs::path path;
    std::string format;
    uint64_t size;
    std::string sha;
    const char* message;
  };
  const Case cases[] = {
      {"upper-case digest, no file", dir / "none", "file", 1024, upper, "invalid donor size or SHA-256"},
      {"short digest", dir / "f.bin", "file", 1024, sha.substr(1), "invalid donor size or SHA-256"},
      {"size 0", dir / "f.bin", "file", 0, sha, "invalid donor size or SHA-256"},
      {"size above 512 MiB", dir / "f.bin", "file", k_mod_media_limit + 1, sha, "invalid donor size or SHA-256"},
      {"size exactly 512 MiB", dir / "f.bin", "file", k_mod_media_limit, sha, "donor file size does not match"},
      {"one byte longer than declared", dir / "f.bin", "file", 1023, sha, "donor file size does not match"},
      {"other bytes", dir / "f.bin", "file", 1024, std::string(64, 'a'), "donor SHA-256 does not match"},
      {"unknown format", dir / "f.bin", "tape", 1024, sha, "unsupported donor media format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_largest = 0;
    const Loaded r = load(c.path, c.format, c.size, c.sha);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.message);
    EXPECT_LT(g_largest.load(), size_t(1) << 20) << "nothing allocated for the declared size";
  }
  Loaded ok = load(dir / "f.bin", "file", 1024, sha);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(*ok.bytes, file);
}

TEST(ModMedia, KeptBytesStandOnlyForUnchangedFiles) {
  TempDir dir;
  const Bytes file = pattern(4096, 8);
  const fs::path path = dir / "donor.bin";
  write_file(path, file);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const std::string sha = digest(file);
  mod_media_kept_clear();
  ModBytes a, b;
  std::string error;
  ASSERT_TRUE(load_mod_media_kept(path, "file", 4096, sha, a, &error)) << error;
  ASSERT_TRUE(load_mod_media_kept(path, "file", 4096, sha, b, &error)) << error;
  EXPECT_EQ(a.get(), b.get()) << "the same bytes, not read again";
  EXPECT_EQ(mod_media_kept_counts().loads, 1u);
  EXPECT_EQ(mod_media_kept_counts().reuses, 1u);

  // Same length, other bytes, a later time: read again and refused.
  Bytes edited = file;
  edited[7] ^= 1;
  write_file(path, edited);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(30));
  EXPECT_FALSE(load_mod_media_kept(path, "file", 4096, sha, b, &error));
  EXPECT_EQ(error, "donor SHA-256 does not match");
  // Another declared digest for the same file is its own question.
  ASSERT_TRUE(load_mod_media_kept(path, "file", 4096, digest(edited), b, &error)) << error;
  EXPECT_EQ(*b, edited);

  // A file written moments ago is read but not kept.
  const fs::path fresh = dir / "fresh.bin";
  write_file(fresh, file);
  const uint64_t loads = mod_media_kept_counts().loads;
  ASSERT_TRUE(load_mod_media_kept(fresh, "file", 4096, sha, a, &error));
  ASSERT_TRUE(load_mod_media_kept(fresh, "file", 4096, sha, b, &error));
  EXPECT_EQ(mod_media_kept_counts().loads, loads + 2);
}

// A large donor is read in steps a watching preparation sees, with their
// share done, and then checked; a cancel while it is read ends the load with
// the preparation's own words and keeps nothing of it.
TEST(ModMedia, ReadingReportsItsShareAndACancelKeepsNothing) {
  TempDir dir;
  const Bytes file = pattern(33u << 20, 9);
  const fs::path path = dir / "big.bin";
  write_file(path, file);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const std::string sha = digest(file);
  struct Report {
    float fraction;
    std::string text;
  };
  std::vector<Report> seen;
  std::string cancel_after;  // the report text after whose first share above 0 the watcher cancels
  const std::function<bool(float, const std::string&)> watch = [&](float f, const std::string& text) {
    seen.push_back({f, text});
    return !(text == cancel_after && f > 0);
  };
  const auto* previous = mod_runtime_swap_progress(&watch);
  Loaded whole = load(path, "file", file.size(), sha);
  ASSERT_TRUE(whole.ok) << whole.error;
  ASSERT_EQ(seen.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[size_t(i)].text, "Reading big.bin");
    EXPECT_NEAR(seen[size_t(i)].fraction, i * 16.0 / 33.0, 1e-4);
  }
  EXPECT_EQ(seen[3].text, "Checking big.bin");

  mod_media_kept_clear();
  cancel_after = "Reading big.bin";
  ModBytes kept;
  std::string error;
  EXPECT_FALSE(load_mod_media_kept(path, "file", file.size(), sha, kept, &error));
  EXPECT_EQ(error, "Preparation canceled.");
  EXPECT_FALSE(kept);
  mod_runtime_swap_progress(previous);
  ASSERT_TRUE(load_mod_media_kept(path, "file", file.size(), sha, kept, &error)) << error;
  EXPECT_EQ(mod_media_kept_counts().reuses, 0u) << "nothing of the canceled read was kept";

  // A disc donor reports its sectors the same way.
  const Bytes iso = make_iso(dir, "donor");
  if (iso.empty()) return;
  seen.clear();
  cancel_after.clear();
  mod_runtime_swap_progress(&watch);
  Loaded disc = load(dir / "donor.iso", "psx-disc", iso.size(), digest(iso));
  mod_runtime_swap_progress(previous);
  ASSERT_TRUE(disc.ok) << disc.error;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "Reading donor.iso");
  EXPECT_EQ(seen[0].fraction, 0.0f);
  EXPECT_EQ(seen[1].text, "Checking donor.iso");
}
