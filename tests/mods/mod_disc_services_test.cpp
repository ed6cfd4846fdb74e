// The disc services of plugins on images made at test time: data extents
// and CD-DA tracks appended behind the disc during activation (large images
// are sparse files, so the limits near 99:59:74 cost no disk), the image
// layer's view of them once armed, and disc files read through the plan's
// patches with their lookups, sizes, progress and guard failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_disc_overlay.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "tests/disc/disc_fixture.h"

using namespace KelvaneV4;
using fixture::Bytes;
namespace fs = std::filesystem;

namespace {

RuntimeMods& M() { return mod_runtime_state(); }

// A single raw image of `sectors` sectors (a synced first one, so the
// reader takes it as raw), sparse.
fs::path sparse_image(const fixture::TempDir& dir, const std::string& name, uint32_t sectors) {
  const fs::path p = dir / name;
  fixture::write_file(p, fixture::to_raw_mode2(Bytes(2048, 0), 0));
  EXPECT_EQ(truncate(p.c_str(), off_t(sectors) * 2352), 0);
  return p;
}

// Mode 2 sectors of 2,336 bytes: subheader given twice, then a tag byte.
Bytes extent_sectors(uint32_t n, uint8_t tag) {
  Bytes b(size_t(n) * 2336, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* s = b.data() + size_t(i) * 2336;
    s[0] = s[4] = 1;
    s[2] = s[6] = 0x08;
    s[8] = tag;
    s[9] = uint8_t(i);
  }
  return b;
}

class ModDiscServices : public testing::Test {
 protected:
  fixture::TempDir dir;
  ModResolution::Plugin plugin;
  void SetUp() override {
    RuntimeMods& m = M();
    m.plan = ModResolution{};
    m.plan.ok = true;
    m.plan.fingerprint = "fp";
    m.initialized = true;
    m.disc_patches_armed = m.disc_plan_rejected = false;
    m.disc_extents.clear();
    m.cdda_tracks.clear();
    m.extent_start_lba = 0;
    m.effective_disc.clear();
    for (ModSectorIndex* index : {&m.disc_raw_writes, &m.disc_user_writes, &m.disc_raw_overlays, &m.disc_user_overlays})
      index->clear();
    plugin.id = "test.disc";
    plugin.package = "kx.disc";
    plugin.feature = "f";
    m.plan.plugins = {plugin};
    m.current_plugin = &m.plan.plugins[0];
    m.activation_open = true;
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
  }
  void TearDown() override {
    M().current_plugin = nullptr;
    M().activation_open = false;
    M().initialized = false;
    M().disc_patches_armed = false;
    M().plan = ModResolution{};
  }
  void give(const std::string& id, Bytes bytes) {
    ModResolution::Resource r;
    r.package = plugin.package;
    r.feature = plugin.feature;
    r.resource = id;
    r.path = "/r/" + id;
    r.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    M().plan.resources.push_back(r);
  }
};

TEST_F(ModDiscServices, ExtentsFollowTheImageAndReadAsMode2SectorsOnceArmed) {
  M().source_disc = sparse_image(dir, "disc.bin", 1000);
  give("ext", extent_sectors(5, 0xA5));
  uint32_t first = 1, second = 1;
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 2, &first), 1);
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 2 * 2336, 3, &second), 1);
  EXPECT_EQ(first, 1000u);
  EXPECT_EQ(second, 1002u);
  uint8_t buf[2352];
  EXPECT_EQ(mod_runtime_disc_sector_count(1000), 1000u) << "unseen until armed";
  EXPECT_EQ(mod_runtime_read_disc_extent(1000, 1, buf, sizeof buf), 0);
  mod_runtime_enable_disc_patches();
  EXPECT_EQ(mod_runtime_disc_extent_start(), 1000u);
  EXPECT_EQ(mod_runtime_disc_sector_count(1000), 1005u);
  ASSERT_EQ(mod_runtime_read_disc_extent(1003, 0, buf, 2048), 1);
  EXPECT_EQ(buf[0], 0xA5);
  EXPECT_EQ(buf[1], 3) << "sector 3 of the resource";
  EXPECT_EQ(mod_runtime_read_disc_extent(1003, 1, buf, 2351), 0) << "a raw read needs 2,352 bytes";
  EXPECT_EQ(mod_runtime_read_disc_extent(1005, 0, buf, 2048), 0) << "past the last extent";
  EXPECT_EQ(mod_runtime_read_disc_extent(999, 0, buf, 2048), 0) << "the image's own";
}

TEST_F(ModDiscServices, ARawExtentSectorCarriesSyncAndItsBcdTime) {
  M().source_disc = sparse_image(dir, "disc.bin", 300000);
  give("ext", extent_sectors(1, 0x11));
  uint32_t start = 0;
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &start), 1);
  mod_runtime_enable_disc_patches();
  uint8_t raw[2352];
  ASSERT_EQ(mod_runtime_read_disc_extent(300000, 1, raw, sizeof raw), 1);
  const uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x66, 0x42, 0x00, 2};
  EXPECT_EQ(std::memcmp(raw, head, 16), 0);
  EXPECT_EQ(raw[16 + 8], 0x11) << "the stored 2,336 bytes follow the header";
}

TEST_F(ModDiscServices, ExtentAppendsAreRefusedWithoutRoomOrOutsideActivation) {
  M().source_disc = sparse_image(dir, "disc.bin", 449830);
  give("ext", extent_sectors(21, 0));
  Bytes bad = extent_sectors(2, 0);
  bad[2336 + 4] = 9;  // the second sector's subheader copy differs
  give("bad", bad);
  uint32_t start = 7;
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 21, &start), 0) << "would end at 449,851";
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(psx_mod_append_disc_extent("bad", 0, 2, &start), 0);
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 2336, 21, &start), 0) << "past the resource's end";
  EXPECT_EQ(psx_mod_append_disc_extent("ext", ~uint64_t(0), 1, &start), 0);
  EXPECT_EQ(psx_mod_append_disc_extent("none", 0, 1, &start), 0);
  EXPECT_TRUE(M().disc_extents.empty()) << "nothing kept from a refused call";
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 20, &start), 1) << "ends exactly at 449,850";
  EXPECT_EQ(start, 449830u);
  M().activation_open = false;
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &start), 0);
  PSXModCddaTrack t{"ext", 0, 1, 0};
  uint32_t s = 0, c = 0;
  EXPECT_EQ(psx_mod_append_cdda_tracks(&t, 1, &s, &c), 0);
}

TEST_F(ModDiscServices, CddaTracksAppendWholeCallsOrNothing) {
  give("audio", Bytes(98 * 2352, 0x33));
  std::vector<PSXModCddaTrack> tracks(99, PSXModCddaTrack{"audio", 0, 1, 0});
  for (uint32_t i = 0; i < 99; ++i) tracks[i].offset = uint64_t(i % 98) * 2352;
  std::vector<uint32_t> starts(99, 5), counts(99, 5);
  EXPECT_EQ(psx_mod_append_cdda_tracks(tracks.data(), 99, starts.data(), counts.data()), 0);
  EXPECT_EQ(starts[0], 5u) << "99 is refused before anything, the outputs untouched";

  // A failing fifth record undoes the four before it.
  std::vector<PSXModCddaTrack> five(5, PSXModCddaTrack{"audio", 0, 1, 0});
  five[4].disc_track = 2;  // a resource record must not name a disc track
  EXPECT_EQ(psx_mod_append_cdda_tracks(five.data(), 5, starts.data(), counts.data()), 0);
  EXPECT_TRUE(M().cdda_tracks.empty());
  EXPECT_EQ(starts[3], 0u);
  // An offset near the top of 64 bits must not wrap past the size check.
  PSXModCddaTrack wrap{"audio", ~uint64_t(0) - 100, 1, 0};
  EXPECT_EQ(psx_mod_append_cdda_tracks(&wrap, 1, starts.data(), counts.data()), 0);

  ASSERT_EQ(psx_mod_append_cdda_tracks(tracks.data(), 98, starts.data(), counts.data()), 1);
  EXPECT_EQ(starts[0], 150u);
  EXPECT_EQ(starts[97], 150u + 97);
  EXPECT_EQ(counts[97], 1u);
  EXPECT_EQ(mod_runtime_cdda_track_count(), 0u) << "unseen until armed";
  mod_runtime_enable_disc_patches();
  EXPECT_EQ(mod_runtime_cdda_track_count(), 99u);
  EXPECT_EQ(mod_runtime_cdda_track_start(0), 150u + 98) << "the lead-out";
  EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
  EXPECT_EQ(mod_runtime_cdda_track_start(2), 150u);
  EXPECT_EQ(mod_runtime_cdda_track_start(100), 0u);
  uint8_t buf[2352];
  uint32_t source = 0;
  EXPECT_EQ(mod_runtime_read_cdda_sector(151, buf, sizeof buf, &source), 1);
  EXPECT_EQ(buf[0], 0x33);
  EXPECT_EQ(mod_runtime_read_cdda_sector(149, buf, sizeof buf, &source), 0);
}

TEST_F(ModDiscServices, ACopiedAudioTrackEndsAtTheLastAddressableFrame) {
  // Track 2 of 449,699 sectors: appended from 150 it ends at 449,849.
  fixture::Track data, audio, longer;
  data.sectors = Bytes(16 * 2352, 0);
  audio.audio = true;
  const fs::path cue = fixture::write_bin_cue(dir, "fits", {data, audio});
  ASSERT_EQ(truncate((dir / "fits_02.bin").c_str(), off_t(449699) * 2352), 0);
  M().source_disc = cue;
  PSXModCddaTrack copy{nullptr, 0, 0, 2};
  uint32_t start = 0, count = 0;
  ASSERT_EQ(psx_mod_append_cdda_tracks(&copy, 1, &start, &count), 1);
  EXPECT_EQ(start, 150u);
  EXPECT_EQ(count, 449699u);
  mod_runtime_enable_disc_patches();
  uint8_t buf[2352];
  uint32_t source = 0;
  EXPECT_EQ(mod_runtime_read_cdda_sector(160, buf, sizeof buf, &source), 2) << "read from the image";
  EXPECT_EQ(source, 16u + 10) << "track 2 starts after the 16 data sectors";

  M().cdda_tracks.clear();
  const fs::path cue2 = fixture::write_bin_cue(dir, "over", {data, audio});
  ASSERT_EQ(truncate((dir / "over_02.bin").c_str(), off_t(449700) * 2352), 0);
  M().source_disc = cue2;
  EXPECT_EQ(psx_mod_append_cdda_tracks(&copy, 1, &start, &count), 0) << "would end at 449,850";
  copy.disc_track = 1;
  EXPECT_EQ(psx_mod_append_cdda_tracks(&copy, 1, &start, &count), 0) << "a data track";
}

// ---- disc files ------------------------------------------------------------

class ModDiscFiles : public ModDiscServices {
 protected:
  Bytes big = fixture::pattern(5000000, 7), odd = fixture::pattern(2049, 3), cnf = fixture::pattern(100, 1);
  void SetUp() override {
    ModDiscServices::SetUp();
    M().activation_open = false;
    fixture::IsoLayout layout;
    layout.root = {{"SYSTEM.CNF", cnf}, {"ODD.BIN", odd}, {"BIG.BIN", big}};
    layout.subdir = "DATA";
    layout.subdir_files = {{"INNER.BIN", Bytes(10, 4)}};
    const Bytes iso = fixture::build_iso(layout);
    fixture::write_file(dir / "disc.bin", fixture::to_raw_mode2(iso, 0));
    M().source_disc = dir / "disc.bin";
  }
  // Guards a byte of the file's sector `at` against `expected`, writing 0xEE.
  void guard(uint32_t lba, uint8_t expected) {
    ModResolution::Write w;
    w.target = ModPatchTarget::disc_user;
    w.offset = uint64_t(lba) * 2048;
    w.expected = {expected};
    w.replace = {0xEE};
    M().plan.writes.push_back(w);
    M().disc_user_writes[lba].push_back(M().plan.writes.size() - 1);
  }
};

int g_progress = 0;

TEST_F(ModDiscFiles, PathsMatchWithoutCaseOrVersionAndNameFilesOnly) {
  uint32_t lba = 0, size = 0;
  for (const char* path : {"system.cnf", "/SYSTEM.CNF", "\\system.cnf", "SYSTEM.CNF", "//SYSTEM.CNF/"}) {
    EXPECT_EQ(psx_mod_disc_file_extent(path, &lba, &size), 1) << path;
    EXPECT_EQ(size, 100u) << path;
  }
  EXPECT_EQ(psx_mod_disc_file_extent("SYSTEM.CNF;1", &lba, &size), 0) << "the request's suffix is compared";
  EXPECT_EQ(psx_mod_disc_file_extent("data", &lba, &size), 0) << "a directory";
  EXPECT_EQ(psx_mod_disc_file_extent("data/inner.bin", &lba, &size), 1);
  EXPECT_EQ(psx_mod_disc_file_extent("system.cnf/x", &lba, &size), 0) << "a file is no folder";
  const std::string long_path(2000, 'A');
  uint32_t got = 7;
  EXPECT_EQ(psx_mod_read_disc_file(long_path.c_str(), nullptr, 0, &got), 0);
  EXPECT_EQ(got, 0u);
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA", 0, out, lba, size, &error));
  EXPECT_EQ(error, "DATA: not found on the disc");
  M().source_disc.clear();
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, out, lba, size, &error));
  EXPECT_EQ(error, "SYSTEM.CNF: no disc mounted");
}

TEST_F(ModDiscFiles, WholeFilesReadToTheirSizeWithProgressEveryTwoMebibytes) {
  std::vector<uint8_t> out;
  uint32_t lba = 0, size = 0;
  std::string error;
  ASSERT_TRUE(mod_runtime_read_disc_file_sectors("ODD.BIN", 0, out, lba, size, &error)) << error;
  EXPECT_EQ(out.size(), 4096u);
  EXPECT_EQ(size, 2049u);
  EXPECT_TRUE(std::equal(odd.begin(), odd.end(), out.begin()));
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("ODD.BIN", 2048, out, lba, size, &error));
  EXPECT_EQ(error, "ODD.BIN: unsupported size 2049");

  std::vector<uint8_t> exact(2049 + 1, 0x5A);
  uint32_t got = 0;
  EXPECT_EQ(psx_mod_read_disc_file("ODD.BIN", nullptr, 0, &got), 1);
  EXPECT_EQ(got, 2049u) << "the size alone";
  EXPECT_EQ(psx_mod_read_disc_file("ODD.BIN", nullptr, 10, &got), 0);
  EXPECT_EQ(psx_mod_read_disc_file("ODD.BIN", exact.data(), 2048, &got), 0) << "too small";
  ASSERT_EQ(psx_mod_read_disc_file("ODD.BIN", exact.data(), 2049, &got), 1);
  EXPECT_TRUE(std::equal(odd.begin(), odd.end(), exact.begin()));
  EXPECT_EQ(exact[2049], 0x5A) << "not a byte more";

  void (*before)(void) = mod_runtime_progress_hook();
  g_progress = 0;
  mod_runtime_set_progress_hook([] { ++g_progress; });
  std::vector<uint8_t> whole(big.size());
  const int ok = psx_mod_read_disc_file("BIG.BIN", whole.data(), uint32_t(whole.size()), &got);
  mod_runtime_set_progress_hook(before);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(whole, big);
  EXPECT_EQ(g_progress, 4) << "at 0, 2 MiB and 4 MiB, and once at the end";
}

TEST_F(ModDiscFiles, PatchesShowBeforeArmingAndAFailedGuardEndsFileReads) {
  uint32_t lba = 0, size = 0;
  ASSERT_EQ(psx_mod_disc_file_extent("ODD.BIN", &lba, &size), 1);
  guard(lba, odd[0]);
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(mod_runtime_read_disc_file_sectors("ODD.BIN", 0, out, lba, size, &error)) << error;
  EXPECT_EQ(out[0], 0xEE) << "the plan's byte, though the drive is not armed";

  uint32_t big_lba = 0;
  ASSERT_EQ(psx_mod_disc_file_extent("BIG.BIN", &big_lba, &size), 1);
  guard(big_lba + 1, uint8_t(big[2048] ^ 0xFF));  // a guard the disc does not hold
  testing::internal::CaptureStderr();
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("BIG.BIN", 0, out, lba, size, &error));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "BIG.BIN: unreadable sector " + std::to_string(big_lba + 1));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("ODD.BIN", 0, out, lba, size, &error));
  EXPECT_EQ(error, "ODD.BIN: not found on the disc") << "the volume descriptor fails too";
}

}  // namespace
