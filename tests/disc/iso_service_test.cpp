/*
 * Exercises the iso_service calls, from open through data, raw, subchannel and CD-DA reads to
 * close, against disc images whose bytes the tests hold in memory. The fixture writes a fresh
 * 1,200-sector raw image for each test and turns read-ahead on through PSX_CD_PREFETCH. The global
 * g_mods is the shared state: tests set its fields, and the fake overlay functions, registered
 * during static initialisation, read them when the service calls in. The span functions count
 * timed disc reads in the same struct. Read-ahead runs on a worker thread, so tests call settle
 * before relying on how far it got.
 */
#include "runtime/devices/disc_hooks.h"
#include "runtime/devices/iso_service.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace fixture;

// A controllable disc overlay (the mods' table) for these tests; inactive
// unless a test turns it on, so the other tests see "no mods".
namespace {
struct FakeMods {
  // The extent is half-open, and a start of 0 means no extent.
  uint32_t extent_start = 0, extent_end = 0;
  uint32_t cdda_tracks = 0;
  bool patch = false;
  uint32_t spans = 0;
} g_mods;
}  // namespace

namespace {
uint32_t fake_disc_extent_start(void) { return g_mods.extent_start; }
uint32_t fake_disc_sector_count(uint32_t base) {
  // Grows the disc but never shrinks it: a base of 1200 with an extent ending at 1310 gives 1310,
  // while an end at or below the base leaves the base count.
  return g_mods.extent_start && g_mods.extent_end > base ? g_mods.extent_end : base;
}
int fake_read_disc_extent(uint32_t lba, int raw, uint8_t* buf, int len) {
  // Returning 0 says the overlay does not hold this sector, and the read then comes from the
  // image.
  if (!g_mods.extent_start || lba < g_mods.extent_start || lba >= g_mods.extent_end) return 0;
  // The fill tells the two read forms apart: 0xE1 for a raw read, 0xE0 for a data read. It is
  // capped at one raw sector however large the buffer is.
  std::memset(buf, 0xE0 + (raw ? 1 : 0), (size_t)len < 2352 ? (size_t)len : 2352);
  return 1;
}
void fake_patch_disc_sector(uint32_t, int, uint8_t* buf, int) {
  // XOR rather than a fixed value, so the result still depends on the byte beneath and a patch
  // applied twice would cancel out and be noticed.
  if (g_mods.patch) buf[100] ^= 0xFF;
}
uint32_t fake_cdda_track_count(void) { return g_mods.cdda_tracks; }
uint32_t fake_cdda_track_start(uint32_t index) {
  if (!g_mods.cdda_tracks) return 0;
  // Index 0 asks for the end of the layout, not a track; iso_cdda_sector_count reports this value.
  // With four tracks, tracks 2 to 4 start at 2000, 3000 and 4000, and track 1 gives 0.
  if (index == 0) return 5000;
  return index >= 2 && index <= g_mods.cdda_tracks ? 1000 * index : 0;
}
int fake_read_cdda_sector(uint32_t lba, uint8_t* buf, int, uint32_t* base) {
  // Returning 2 redirects the read to the base disc sector stored in *base, so LBA 4009 becomes
  // sector 9. Returning 1 means buf is already filled.
  if (lba >= 4000) {  // the last track's audio comes from the base disc
    *base = lba - 4000;
    return 2;
  }
  std::memset(buf, 0xCD, 2352);
  return 1;
}

// Initialising this constant registers the hooks before main runs the tests. The initialiser is
// positional, so the functions must stay in the field order of PsxDiscOverlay.
const bool s_overlay_fakes = [] {
  const PsxDiscOverlay overlay = {fake_disc_extent_start, fake_disc_sector_count, fake_read_disc_extent,
                                  fake_patch_disc_sector, fake_cdda_track_count,  fake_cdda_track_start,
                                  fake_read_cdda_sector};
  psx_disc_overlay_set(&overlay);
  return true;
}();
}  // namespace

// The span ring's two entry points, counting the disc reads they time.
uint64_t host_span_begin() { return 1; }
int host_span_end(uint16_t kind, uint64_t, uint32_t) {
  if (kind == HOST_SPAN_DISC_READ) g_mods.spans++;
  return 0;
}

namespace {

struct ServiceTest : ::testing::Test {
  TempDir dir;
  Bytes bin;
  fs::path path;
  void SetUp() override {
    g_mods = FakeMods{};
    bin = to_raw_mode2(pattern(2048 * 1200, 77), 0);
    path = dir / "s.bin";
    write_file(path, bin);
    setenv("PSX_CD_PREFETCH", "1", 1);
    // The setting is remembered after the first open, so it has to be cleared after the variable
    // changes for the next open to see the new value.
    iso_prefetch_reset_setting_for_test();
  }
  void TearDown() override {
    g_mods = FakeMods{};
    unsetenv("PSX_CD_PREFETCH");
    iso_prefetch_reset_setting_for_test();
  }
  // The expected raw bytes of one image sector; lba must be below 1200, or the iterators run past
  // the end of bin.
  Bytes sector(uint32_t lba) const { return Bytes(bin.begin() + (long)lba * 2352, bin.begin() + (long)(lba + 1) * 2352); }
  // Waits until the worker has read everything up to its limit.
  static void settle(IsoHandle* h) {
    // Polls for 2,000 rounds of at least 1 ms, then gives up without failing, so a stalled worker
    // shows in the caller's own checks.
    for (int i = 0; i < 2000; i++) {
      uint32_t next = 0, limit = 0;
      if (!iso_prefetch_window_for_test(h, &next, &limit) || next >= limit) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the last slot store
  }
};

}  // namespace

TEST_F(ServiceTest, ReadAheadServesSequentialReads) {
  IsoHandle* h = iso_open(path.string().c_str());
  ASSERT_NE(h, nullptr);
  uint8_t buf[2352];
  uint64_t hits, misses;
  ASSERT_EQ(iso_read_raw_sector(h, 100, buf, sizeof buf), 1);
  iso_prefetch_stats(h, &hits, &misses);
  EXPECT_EQ(hits, 0u);
  EXPECT_EQ(misses, 1u);
  settle(h);
  for (uint32_t lba = 101; lba <= 124; lba++) {
    ASSERT_EQ(iso_read_raw_sector(h, lba, buf, sizeof buf), 1);
    EXPECT_EQ(Bytes(buf, buf + 2352), sector(lba)) << lba;
  }
  iso_prefetch_stats(h, &hits, &misses);
  EXPECT_GE(hits, 20u);  // the worker keeps running ahead while we read
  // Each raw read counts once, as a hit or a miss: the first read of 100 plus the 24 reads from
  // 101 to 124.
  EXPECT_EQ(hits + misses, 25u);
  iso_close(h);
}

TEST_F(ServiceTest, WindowMovesOnlyWhenTheRequestLeavesIt) {
  IsoHandle* h = iso_open(path.string().c_str());
  uint8_t buf[2352];
  uint32_t next, limit;
  iso_read_raw_sector(h, 105, buf, sizeof buf);
  settle(h);
  ASSERT_TRUE(iso_prefetch_window_for_test(h, &next, &limit));
  // A request for n lets the worker read n + 1 to n + 24, so the limit is n + 25: 105 gives 130.
  EXPECT_EQ(next, 130u);
  // 110 lies inside the window: the worker carries on from 130.
  iso_read_raw_sector(h, 110, buf, sizeof buf);
  iso_prefetch_window_for_test(h, &next, &limit);
  EXPECT_GE(next, 130u);
  // The limit follows the newest request, 110 + 25, while next keeps its place, leaving five more
  // sectors to fetch.
  EXPECT_EQ(limit, 135u);
  // A jump ahead restarts right after the request.
  iso_read_raw_sector(h, 1000, buf, sizeof buf);
  iso_prefetch_window_for_test(h, &next, &limit);
  EXPECT_GE(next, 1001u);
  EXPECT_EQ(limit, 1025u);
  settle(h);
  // More than 25 behind the worker restarts it too.
  iso_read_raw_sector(h, 175, buf, sizeof buf);
  settle(h);
  iso_read_raw_sector(h, 150, buf, sizeof buf);
  iso_prefetch_window_for_test(h, &next, &limit);
  EXPECT_GE(next, 151u);
  // After 175 the worker stops at 200. Without a restart next would still be 200, above the new
  // limit of 150 + 25.
  EXPECT_LE(next, 175u);
  EXPECT_EQ(Bytes(buf, buf + 2352), sector(150));
  iso_close(h);
}

TEST_F(ServiceTest, AFailedReadAheadIsRetriedDirectly) {
  IsoHandle* h = iso_open(path.string().c_str());
  uint8_t buf[2352];
  ASSERT_EQ(iso_read_raw_sector(h, 0, buf, sizeof buf), 1);
  settle(h);
  fs::resize_file(path, 2352 * 30);  // the worker's next reads come up short
  // Sector 26 is still within the 30 left in the file, but the window after it runs past the cut.
  iso_read_raw_sector(h, 26, buf, sizeof buf);
  settle(h);
  write_file(path, bin);  // the file is whole again
  // Sector 31 was in that window while the file was short, so a failed read-ahead must not be
  // handed back as the answer.
  ASSERT_EQ(iso_read_raw_sector(h, 31, buf, sizeof buf), 1);
  EXPECT_EQ(Bytes(buf, buf + 2352), sector(31));
  iso_close(h);
}

TEST_F(ServiceTest, PrefetchSwitchIsReadOnceAtFirstOpen) {
  setenv("PSX_CD_PREFETCH", "0ff", 1);
  iso_prefetch_reset_setting_for_test();
  IsoHandle* h = iso_open(path.string().c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(iso_prefetch_enabled_for_test());
  setenv("PSX_CD_PREFETCH", "1", 1);
  IsoHandle* h2 = iso_open(path.string().c_str());
  EXPECT_FALSE(iso_prefetch_enabled_for_test());
  uint8_t buf[2352];
  EXPECT_EQ(iso_read_raw_sector(h, 7, buf, sizeof buf), 1);
  EXPECT_EQ(Bytes(buf, buf + 2352), sector(7));
  // Starting from 9 shows that the call really writes zeros when read-ahead is off.
  uint64_t hits = 9, misses = 9;
  iso_prefetch_stats(h, &hits, &misses);
  EXPECT_EQ(hits + misses, 0u);
  iso_close(h);
  iso_close(h2);
}

TEST_F(ServiceTest, CookedImagesHaveNoRawSectors) {
  Bytes iso = build_iso(standard_iso(40));
  write_file(dir / "c.iso", iso);
  IsoHandle* h = iso_open((dir / "c.iso").string().c_str());
  ASSERT_NE(h, nullptr);
  uint8_t buf[2352];
  for (uint32_t lba = 16; lba < 20; lba++) EXPECT_EQ(iso_read_raw_sector(h, lba, buf, sizeof buf), 0);
  settle(h);
  EXPECT_EQ(iso_read_raw_sector(h, 20, buf, sizeof buf), 0);
  EXPECT_EQ(iso_read_sector(h, 16, buf, 2048), 1);
  EXPECT_EQ(0, std::memcmp(buf, &iso[16 * 2048], 2048));
  iso_close(h);
}

TEST_F(ServiceTest, RejectsNullHandlesAndShortBuffers) {
  uint8_t buf[2352];
  int gen = 0;
  EXPECT_EQ(iso_open((dir / "missing.bin").string().c_str()), nullptr);
  // A null handle still reports one track, unlike the sector count, which is 0.
  EXPECT_EQ(iso_track_count(nullptr), 1);
  EXPECT_EQ(iso_sector_count(nullptr), 0u);
  EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
  EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
  EXPECT_EQ(iso_read_subq(nullptr, 0, buf, 12, &gen), 0);
  iso_close(nullptr);
  IsoHandle* h = iso_open(path.string().c_str());
  // Each length here is one byte below what its call needs: 2048, 2352 and 12.
  EXPECT_EQ(iso_read_sector(h, 0, buf, 2047), 0);
  EXPECT_EQ(iso_read_raw_sector(h, 0, buf, 2351), 0);
  EXPECT_EQ(iso_read_subq(h, 0, buf, 11, &gen), 0);
  EXPECT_EQ(iso_read_subq(h, 0, buf, 12, nullptr), 0);
  iso_close(h);  // worker never started
}

TEST_F(ServiceTest, LaysModExtentsAndPatchesOverTheDisc) {
  IsoHandle* h = iso_open(path.string().c_str());
  g_mods.extent_start = 1300;
  g_mods.extent_end = 1310;
  g_mods.patch = true;
  EXPECT_EQ(iso_track_count(h), 2);
  EXPECT_EQ(iso_track_start_lba(h, 2), 1300u);
  EXPECT_EQ(iso_sector_count(h), 1310u);
  EXPECT_EQ(iso_track_is_audio(h, 2), 0);
  uint8_t q[12];
  int gen = 0;
  ASSERT_EQ(iso_read_subq(h, 1300, q, 12, &gen), 1);
  // Control and ADR 0x41, track 2, index 1, relative time zero, then absolute time in BCD: 1300 +
  // 150 = 1450 frames, which is 19 seconds (1425) and 25 frames. The comparison stops at ten
  // bytes, leaving out the two CRC bytes.
  const uint8_t want[10] = {0x41, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x19, 0x25, 0x00};
  EXPECT_EQ(0, std::memcmp(q, want, 10));
  EXPECT_EQ(gen, 1);
  uint8_t buf[2352];
  ASSERT_EQ(iso_read_raw_sector(h, 1305, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 0xE1);
  // The patch is applied to sectors supplied by the extent as well as to those from the image.
  EXPECT_EQ(buf[100], 0xE1 ^ 0xFF);
  ASSERT_EQ(iso_read_raw_sector(h, 3, buf, sizeof buf), 1);
  Bytes want3 = sector(3);
  want3[100] ^= 0xFF;
  EXPECT_EQ(Bytes(buf, buf + 2352), want3);
  EXPECT_EQ(iso_read_raw_sector(h, 1200, buf, sizeof buf), 0);  // between disc and extent
  EXPECT_GE(g_mods.spans, 3u);
  iso_close(h);
}

TEST_F(ServiceTest, ModCddaLayoutReplacesTheAudioView) {
  IsoHandle* h = iso_open(path.string().c_str());
  g_mods.cdda_tracks = 4;
  EXPECT_EQ(iso_cdda_track_count(h), 4);
  // Indexed by track number: 0 and 5 are out of range, and track 1 is the data track.
  const int audio[] = {0, 0, 1, 1, 1, 0};
  for (int t = 0; t <= 5; t++) EXPECT_EQ(iso_cdda_track_is_audio(h, t), audio[t]) << t;
  EXPECT_EQ(iso_cdda_track_start_lba(h, 3), 3000u);
  EXPECT_EQ(iso_cdda_track_pregap_lba(h, 3), 3000u);
  EXPECT_EQ(iso_cdda_sector_count(h), 5000u);
  uint8_t buf[2352];
  ASSERT_EQ(iso_read_cdda_sector(h, 2500, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 0xCD);
  ASSERT_EQ(iso_read_cdda_sector(h, 4009, buf, sizeof buf), 1);
  EXPECT_EQ(Bytes(buf, buf + 2352), sector(9));
  g_mods.cdda_tracks = 0;
  EXPECT_EQ(iso_cdda_track_count(h), 1);
  // The fake would fill sector 11 with 0xCD, so getting image bytes shows that its reader is
  // bypassed while the track count is 0.
  ASSERT_EQ(iso_read_cdda_sector(h, 11, buf, sizeof buf), 1);
  EXPECT_EQ(Bytes(buf, buf + 2352), sector(11));
  iso_close(h);
}
