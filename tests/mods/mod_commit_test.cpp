// Committing a plan: the launch-timing ring, the commit's order (cancel,
// disc measurement, resolution) and what a failed installation keeps, the
// save-state scope, image digests and stock ranges, sector patching and
// derived discs built by the real xdelta3 from our own sectors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "diag/launch_timing.h"
#include "mods/mod_disc_digest.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"
#include "runtime/core/psx_mod_immediate.h"
#include "tests/disc/disc_fixture.h"
#include "tests/mods/mod_store_util.h"

using namespace KelvaneV4;
using namespace store_test;
namespace fs = std::filesystem;
using fixture::Bytes;

namespace {

// Entries of a stage written since the ring had `since` entries.
uint32_t stage_count(uint32_t stage, uint64_t since) {
  // Matches the ring's 256 entries, so one snapshot holds all it keeps. Entries pushed out since
  // the mark are not counted, so a test must write fewer than 256 between mark and count.
  static HostLaunchTimingEntry e[256];
  const uint32_t n = host_launch_timing_snapshot(e, 256, nullptr, nullptr);
  uint32_t c = 0;
  // `since` is the number of the last entry before the mark, so the comparison is strict. Each
  // match adds a bool, 0 or 1.
  for (uint32_t i = 0; i < n; ++i) c += e[i].stage == stage && e[i].seq > since;
  return c;
}

// Asks for the running total alone: no buffer and a capacity of 0. The newest entry's seq equals
// this total, which is what lets the result serve as the `since` mark of stage_count.
uint64_t written() {
  uint64_t total = 0;
  host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
  return total;
}

// The expected side of the digest checks: the same hex text that sha256_file and sha256_disc_range
// return, made from bytes held in memory.
std::string digest_of(const Bytes& b) { return fingerprint_text(b); }

// Does no range check: at + n must not pass the end of `b`.
Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// Points the process-wide runtime state at this test's own root. GoogleTest allows one capture per
// stream at a time, so this must not be called while a test is capturing stdout or stderr. A
// failed start is recorded without ending the test.
void quiet_init(const fs::path& root, std::string* error = nullptr) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = mod_runtime_initialize(root, "zephrun", 0x80010000u, {}, error, root / "bundled");
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok);
}

}  // namespace

TEST(LaunchTiming, RingKeepsTheNewest256WithParentsAndLabels) {
  HostLaunchTimingRing& ring = host_launch_timing_ring();
  // The ring is shared by the whole process, so tests that ran earlier may have left entries. The
  // numbers below are counted from this total.
  uint64_t before = 0;
  host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
  {
    // Scopes close in reverse order, so the inner entry is written first and the outer one last.
    // The outer scope never calls succeed(), and its 70-character label is cut to 63.
    HostLaunchTimingScope outer(HOST_LAUNCH_COMMIT, std::string(70, 'p').c_str(), "feat");
    HostLaunchTimingScope inner(HOST_LAUNCH_RESOLVE);
    inner.succeed();
    EXPECT_EQ(host_launch_timing_parent().ring, &ring);
  }
  static HostLaunchTimingEntry e[1000];
  uint64_t total = 0, over = 0;
  uint32_t n = host_launch_timing_snapshot(e, 1000, &total, &over);
  // Must stop the test on failure: with fewer than two entries, the unsigned n - 2 below would
  // wrap.
  ASSERT_GE(n, 2u);
  // These are references into the static array, so they are checked before the next snapshot
  // overwrites it.
  const HostLaunchTimingEntry& inner = e[n - 2];
  const HostLaunchTimingEntry& outer = e[n - 1];
  EXPECT_EQ(inner.parent_id, outer.scope_id);
  EXPECT_EQ(outer.parent_id, 0u);
  EXPECT_EQ(inner.ok, 1u);
  EXPECT_EQ(outer.ok, 0u);
  EXPECT_EQ(std::string(outer.package), std::string(63, 'p'));
  EXPECT_EQ(outer.labels_truncated, 1u);
  EXPECT_EQ(std::string(outer.feature), "feat");
  EXPECT_EQ(host_launch_timing_parent().ring, nullptr);
  // 15 is the last stage with a name; 16 is the first value past it.
  EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
  EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");

  // 300 entries in a fresh ring's numbering: seq 45..300.
  const uint64_t written = before + 2;
  // Each pass opens and closes one scope, which writes one entry. Starting from an empty ring, the
  // two scopes above leave 298 to add. Of the 300, 256 stay and 300 - 256 = 44 are overwritten, so
  // the oldest kept is 45.
  for (uint64_t i = written; i < 300; ++i) HostLaunchTimingScope s(HOST_LAUNCH_DISC_HASH);
  n = host_launch_timing_snapshot(e, 1000, &total, &over);
  // If earlier tests wrote more than 298 entries, the loop adds nothing and the exact numbers do
  // not apply, so they are skipped.
  if (written <= 300) {
    EXPECT_EQ(n, 256u);
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(over, 44u);
    EXPECT_EQ(e[0].seq, 45u);
    EXPECT_EQ(e[255].seq, 300u);
  }
  // A buffer smaller than the ring gets the newest entries, still oldest first: the last of the
  // three carries the running total as its number.
  EXPECT_EQ(host_launch_timing_snapshot(e, 3, nullptr, nullptr), 3u);
  EXPECT_EQ(e[2].seq, total);
}

// The keyword may be indented and in lower case, blanks may be tabs, a quoted name may hold
// spaces, and the first FILE line wins. A quote that is never closed counts as no source file.
TEST(DiscDigest, CueFileLinesAndTheirFailures) {
  ScratchDir dir;
  struct Case {
    const char* cue;
    const char* want;  // null: fails
  } cases[] = {
      {"  \tfile \"my disc.bin\" BINARY\n", "my disc.bin"},
      {"REM x\nFILE plain.bin BINARY\nFILE second.bin BINARY\n", "plain.bin"},
      {"FILE\tt.bin\tBINARY\n", "t.bin"},
      {"FILE \"unterminated.bin BINARY\n", nullptr},
      {"TRACK 01 MODE2/2352\n", nullptr},
  };
  for (const Case& c : cases) {
    const fs::path cue = dir.write("d.cue", c.cue);
    std::string error;
    const fs::path got = raw_image_path(cue, &error);
    if (c.want) {
      // The name in the CUE is taken relative to the CUE's own folder, not to the working
      // directory.
      EXPECT_EQ(got, (dir.root() / c.want).lexically_normal()) << c.cue;
    } else {
      EXPECT_TRUE(got.empty()) << c.cue;
      EXPECT_EQ(error, "disc CUE has no source file: " + cue.string());
    }
  }
  std::string error;
  EXPECT_TRUE(raw_image_path(dir.root() / "none.cue", &error).empty());
  EXPECT_EQ(error, "cannot open disc CUE: " + (dir.root() / "none.cue").string());
  // A path that is not a CUE comes back unchanged and is not opened: x.iso was never created.
  EXPECT_EQ(raw_image_path(dir.root() / "x.iso", &error), dir.root() / "x.iso");
}

TEST(DiscDigest, ImagesByDataFileAndChdByDecodedSectors) {
  fixture::TempDir dir;
  const Bytes cooked = fixture::pattern(2048 * 20, 7);
  const Bytes raw = fixture::to_raw_mode2(cooked, 0);
  fixture::Track track;
  track.sectors = raw;
  const fs::path cue = fixture::write_bin_cue(dir, "disc", {track});
  std::string digest, error;
  ASSERT_TRUE(sha256_file(cue, digest, &error)) << error;
  // The digest covers the BIN the CUE names, not the CUE's text. The CHD below holds the same
  // sectors compressed and must give the same digest, so one disc is recognised in either form.
  EXPECT_EQ(digest, digest_of(raw));
  const fs::path chd = dir / "disc.chd";
  fixture::write_chd(chd, {track}, {});
  ASSERT_TRUE(sha256_file(chd, digest, &error)) << error;
  EXPECT_EQ(digest, digest_of(raw));
  // No disc at all is not an error: the call succeeds and leaves the digest empty, unlike the
  // missing file below.
  EXPECT_TRUE(sha256_file({}, digest, &error));
  EXPECT_TRUE(digest.empty());
  EXPECT_FALSE(sha256_file(dir / "missing.bin", digest, &error));
  EXPECT_TRUE(digest.empty());
}

TEST(DiscDigest, StockRangesInEitherAddressing) {
  fixture::TempDir dir;
  const Bytes cooked = fixture::pattern(2048 * 10, 3);
  const Bytes raw = fixture::to_raw_mode2(cooked, 0);
  fixture::write_file(dir / "raw.bin", raw);
  fixture::write_file(dir / "cooked.iso", cooked);
  std::string digest, error;
  // 10 bytes from 2,044 bytes into sector 5: 4 of sector 5, 6 of sector 6.
  Bytes want = slice(raw, 5 * 2352 + 24 + 2044, 4);
  // In the raw image the two pieces are not adjacent. User data fills bytes 24 to 2071 of a
  // 2,352-byte sector, so after byte 13,831 the range skips 280 trailing bytes and the next
  // sector's 24 leading ones, and goes on at 14,136.
  const Bytes next = slice(raw, 6 * 2352 + 24, 6);
  want.insert(want.end(), next.begin(), next.end());
  ASSERT_TRUE(sha256_disc_range(dir / "raw.bin", ModPatchTarget::disc_user, 5 * 2048 + 2044, 10, digest, &error))
      << error;
  EXPECT_EQ(digest, digest_of(want));
  // In a cooked image the user offset is the file offset itself, 5 * 2048 + 2044 = 12,284, and the
  // ten bytes are contiguous.
  ASSERT_TRUE(sha256_disc_range(dir / "cooked.iso", ModPatchTarget::disc_user, 5 * 2048 + 2044, 10, digest, &error));
  EXPECT_EQ(digest, digest_of(slice(cooked, 5 * 2048 + 2044, 10)));
  // Ends exactly at the last byte of the image and is accepted; one byte more, below, is refused
  // instead of being cut short.
  ASSERT_TRUE(sha256_disc_range(dir / "raw.bin", ModPatchTarget::disc_raw, raw.size() - 100, 100, digest, &error));
  EXPECT_EQ(digest, digest_of(slice(raw, raw.size() - 100, 100)));
  EXPECT_FALSE(sha256_disc_range(dir / "raw.bin", ModPatchTarget::disc_raw, raw.size() - 100, 101, digest, &error));
  EXPECT_EQ(error, "overlay expected range exceeds stock image");
  // An empty range is valid and gives the digest of no bytes, not an empty string.
  ASSERT_TRUE(sha256_disc_range(dir / "raw.bin", ModPatchTarget::disc_raw, 0, 0, digest, &error));
  EXPECT_EQ(digest, digest_of({}));
}

TEST(DiscPatching, PassesOverlaysAndGuards) {
  // This is the shared runtime state that patch_committed_disc_sector reads. The test puts its own
  // plan there after initialization instead of committing one.
  RuntimeMods& m = mod_runtime_state();
  ScratchDir dir;
  quiet_init(dir.root());
  m.plan = ModResolution{};
  m.plan.ok = true;
  m.plan.fingerprint = std::string(64, 'a');
  auto write = [](ModPatchTarget t, int64_t off, Bytes expected, Bytes replace) {
    ModResolution::Write w;
    w.target = t;
    w.offset = off;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    return w;
  };
  // Rebuilds the per-sector indexes that installing a plan would otherwise fill. They hold
  // positions in plan.writes and plan.overlays, so this must run after each change to the plan, or
  // old positions would point at the wrong entry or past the end.
  auto index = [&] {
    m.disc_raw_writes.clear();
    m.disc_user_writes.clear();
    m.disc_raw_overlays.clear();
    m.disc_user_overlays.clear();
    for (uint64_t i = 0; i < m.plan.writes.size(); ++i) {
      // Raw offsets count 2,352-byte sectors and user offsets 2,048-byte ones: 3 * 2352 + 100 and
      // 3 * 2048 + 10 both file under sector 3. A write is filed under its first sector alone, so
      // writes here must not cross a boundary.
      const auto& w = m.plan.writes[i];
      (w.target == ModPatchTarget::disc_raw ? m.disc_raw_writes : m.disc_user_writes)[uint32_t(
          w.offset / (w.target == ModPatchTarget::disc_raw ? 2352 : 2048))]
          .push_back(i);
    }
    for (uint64_t i = 0; i < m.plan.overlays.size(); ++i) {
      const auto& o = m.plan.overlays[i];
      // The - 1 keeps an overlay that ends on a boundary out of the next sector. It also needs a
      // non-empty payload: at offset 0 an empty one would wrap.
      for (uint64_t s = uint64_t(o.offset) / 2048; s <= (uint64_t(o.offset) + o.payload.size() - 1) / 2048; ++s)
        m.disc_user_overlays[uint32_t(s)].push_back(i);
    }
  };
  // A raw sector filled with 0x11, the value the matching guards expect. Byte 15 is the mode and
  // byte 18 the submode, whose bit 0x20 marks Form 2: 0x08 is Form 1, 0x28 is Form 2.
  auto sector = [](uint8_t mode, uint8_t submode) {
    Bytes s(2352, 0x11);
    s[15] = mode;
    s[18] = submode;
    return s;
  };
  // Raw pass then user pass on Form 1; Form 2 and Mode 1 get the raw pass only.
  m.plan.writes = {write(ModPatchTarget::disc_raw, 3 * 2352 + 100, {0x11}, {0x22}),
                   write(ModPatchTarget::disc_user, 3 * 2048 + 10, {0x11}, {0x33})};
  index();
  struct Case {
    uint8_t mode, submode;
    bool user;
  } cases[] = {{2, 0x08, true}, {2, 0x28, false}, {1, 0, false}};
  for (const Case& c : cases) {
    Bytes s = sector(c.mode, c.submode);
    patch_committed_disc_sector(3, true, s.data(), 2352);
    // The raw write counts from the start of the sector. The user write counts from the user data,
    // so its offset 10 lands at 24 + 10 = 34.
    EXPECT_EQ(s[100], 0x22);
    EXPECT_EQ(s[24 + 10], c.user ? 0x33 : 0x11) << int(c.mode) << " " << int(c.submode);
  }
  Bytes user(2048, 0x11);
  // A 2,048-byte read has no header, so user offset 10 is byte 10 of the buffer.
  patch_committed_disc_sector(3, false, user.data(), 2048);
  EXPECT_EQ(user[10], 0x33);

  // An overlay over three sectors lands in each, the right part of it.
  m.plan.writes.clear();
  ModResolution::Overlay o;
  o.target = ModPatchTarget::disc_user;
  // Starts 48 bytes before the end of sector 7, so the 2,148 payload bytes split into 48, 2,048
  // and 52 over sectors 7, 8 and 9.
  o.offset = 7 * 2048 + 2000;
  o.payload = fixture::pattern(2048 + 100, 9);
  m.plan.overlays = {o};
  index();
  for (uint32_t lba = 7; lba <= 9; ++lba) {
    Bytes b(2048, 0);
    patch_committed_disc_sector(lba, false, b.data(), 2048);
    // Clips the overlay to this sector in disc offsets. Subtracting the sector's start gives the
    // place in the buffer, and subtracting o.offset the place in the payload.
    const int64_t from = std::max<int64_t>(lba * 2048, o.offset);
    const int64_t to = std::min<int64_t>((lba + 1) * 2048, o.offset + int64_t(o.payload.size()));
    EXPECT_EQ(Bytes(b.begin() + (from - lba * 2048), b.begin() + (to - lba * 2048)),
              Bytes(o.payload.begin() + (from - o.offset), o.payload.begin() + (to - o.offset)))
        << lba;
  }

  // A user-pass guard that fails leaves the raw pass's bytes out too, and
  // every later read stays stock.
  m.plan.overlays.clear();
  // On sector 4 the raw guard matches and the user guard does not: it wants 0x99 where the sector
  // holds 0x11. The write on sector 5 would pass on its own, so its absence later shows that the
  // whole plan was dropped.
  m.plan.writes = {write(ModPatchTarget::disc_raw, 4 * 2352 + 100, {0x11}, {0x22}),
                   write(ModPatchTarget::disc_user, 4 * 2048 + 10, {0x99}, {0x33}),
                   write(ModPatchTarget::disc_raw, 5 * 2352 + 100, {0x11}, {0x22})};
  index();
  testing::internal::CaptureStderr();
  Bytes s = sector(2, 0x08);
  const Bytes stock = s;
  patch_committed_disc_sector(4, true, s.data(), 2352);
  // The message gives the sector and the offset inside its user data.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected at LBA 4+10"), std::string::npos);
  EXPECT_EQ(s, stock);
  EXPECT_TRUE(m.disc_plan_rejected);
  Bytes later = sector(2, 0x08);
  patch_committed_disc_sector(5, true, later.data(), 2352);
  EXPECT_EQ(later[100], 0x11);
  // The flag is in the shared state and stops all patching while set, so it is cleared before
  // other tests read sectors.
  m.disc_plan_rejected = false;
}

// Sectors with a few entries and with many: every guard is compared on the
// sector as it was read (also where an earlier write changed its bytes),
// the writes land in order, and a guard that fails leaves the read whole.
TEST(DiscPatching, GuardsSeeTheSectorAsReadWhateverTheEntryCount) {
  RuntimeMods& m = mod_runtime_state();
  ScratchDir dir;
  quiet_init(dir.root());
  m.plan = ModResolution{};
  m.plan.ok = true;
  m.plan.fingerprint = std::string(64, 'b');
  const Bytes stock = fixture::pattern(2048, 5);
  struct Entry {
    uint32_t at, size;
  };
  // Sizes across the short moves and past them; the second entry writes
  // bytes the third one guards.
  const Entry entries[] = {{0, 1},    {40, 8},   {44, 3},    {100, 2},   {200, 5},   {300, 12}, {400, 16},
                           {500, 17}, {700, 40}, {1000, 7},  {1500, 9},  {2040, 8},  {1200, 4}, {1300, 1}};
  // Three entries are enough to include the overlap: the second writes bytes 40 to 47 and the
  // third guards 44 to 46. All fourteen also include entries out of offset order and one that ends
  // at byte 2,048.
  for (size_t count : {size_t(3), std::size(entries)}) {
    for (bool fail_last : {false, true}) {
      m.plan.writes.clear();
      m.disc_user_writes.clear();
      Bytes want = stock;
      for (size_t i = 0; i < count; ++i) {
        ModResolution::Write w;
        w.target = ModPatchTarget::disc_user;
        w.offset = 6 * 2048 + entries[i].at;
        // Taken from the stock sector even where an earlier entry has replaced the bytes. Guards
        // compared against a half-patched sector would reject the third entry.
        w.expected.assign(stock.begin() + entries[i].at, stock.begin() + entries[i].at + entries[i].size);
        // Spoils the last byte of the last guard, so the mismatch is met only after the other
        // guards have matched, and none of their writes may remain.
        if (fail_last && i + 1 == count) w.expected.back() ^= 0xFF;
        w.replace = fixture::pattern(entries[i].size, uint32_t(100 + i));
        // Reached in the long run alone. The guard covers bytes 100 and 101, but the field at
        // offset 1 changes byte 101 and leaves byte 100 stock.
        if (i == 3) {  // a sparse write: only its fields change
          w.replace.clear();
          w.fields = {{1, {0xAB}}};
        }
        // Built in entry order, so a later write wins where two overlap: bytes 44 to 46 end up as
        // the third entry's.
        for (size_t k = 0; k < entries[i].size; ++k)
          if (w.fields.empty()) want[entries[i].at + k] = w.replace[k];
        if (!w.fields.empty()) want[entries[i].at + 1] = 0xAB;
        m.plan.writes.push_back(w);
        m.disc_user_writes[6].push_back(i);
      }
      // The failing run before this one leaves the flag set, which would keep the next sector
      // stock.
      m.disc_plan_rejected = false;
      Bytes got = stock;
      testing::internal::CaptureStderr();
      patch_committed_disc_sector(6, false, got.data(), 2048);
      const std::string log = testing::internal::GetCapturedStderr();
      const std::string where = std::to_string(count) + (fail_last ? " entries, the last guard failing" : " entries");
      if (fail_last) {
        EXPECT_EQ(got, stock) << where;
        // The offset named is that of the failing entry: 44 with three entries, 1,300 with
        // fourteen.
        EXPECT_NE(log.find("rejected at LBA 6+" + std::to_string(entries[count - 1].at)), std::string::npos)
            << where << ": " << log;
      } else {
        EXPECT_EQ(got, want) << where;
        EXPECT_FALSE(m.disc_plan_rejected) << where << ": " << log;
      }
    }
  }
  m.disc_plan_rejected = false;
  // The plan and its index are emptied together, so that no position is left pointing into a list
  // that is gone.
  m.plan = ModResolution{};
  m.disc_user_writes.clear();
}

TEST(ModCommit, OrderMeasurementAndWhatAFailureKeeps) {
  ScratchDir dir;
  fixture::TempDir disc_dir;
  const fs::path disc = disc_dir / "disc.iso";
  fixture::write_file(disc, fixture::pattern(2048 * 4, 1));
  put_installed(dir, "a", "1.0.0", feature("f", true));
  quiet_init(dir.root());
  RuntimeMods& m = mod_runtime_state();

  // A cancel at the first progress call comes before the disc is measured.
  uint64_t mark = written();
  std::string error;
  int calls = 0;
  // Refuses at the first report. The single call shows that nothing more is reported after a
  // cancel, and the timing ring shows that the disc was not hashed.
  EXPECT_FALSE(mod_runtime_prepare_for_launcher(disc, &error, [&](float, const std::string&) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(error, "Preparation canceled.");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stage_count(HOST_LAUNCH_DISC_HASH, mark), 0u);
  // The disc's fingerprint is a step of its own, and a cancel there ends
  // the preparation as any other.
  std::vector<std::string> steps;
  // Lets the first step pass and refuses the second by its text.
  EXPECT_FALSE(mod_runtime_prepare_for_launcher(disc, &error, [&](float, const std::string& text) {
    steps.push_back(text);
    return text != "Checking the disc image";
  }));
  EXPECT_EQ(error, "Preparation canceled.");
  EXPECT_EQ(steps, (std::vector<std::string>{"Checking selected content", "Checking the disc image"}));

  ASSERT_TRUE(mod_runtime_commit(disc, &error, true)) << error;
  EXPECT_TRUE(m.plan_installed);
  EXPECT_EQ(m.plan.fingerprint.size(), 64u);
  EXPECT_TRUE(fs::exists(dir.root() / "state.toml")) << "a local commit saves the selections";
  mark = written();
  ASSERT_TRUE(mod_runtime_commit(disc, &error, true));
  EXPECT_EQ(stage_count(HOST_LAUNCH_DISC_HASH, mark), 0u) << "a second local commit keeps the measurement";
  ASSERT_TRUE(mod_runtime_commit(disc, &error, false)) << error;
  // The mark still dates from before the second local commit, which added nothing, so the one
  // entry belongs to the netplay commit.
  EXPECT_EQ(stage_count(HOST_LAUNCH_DISC_HASH, mark), 1u) << "a netplay commit measures again";

  // A failed resolution keeps the installed plan, indexes and effective disc.
  const std::string fp = m.plan.fingerprint;
  // Made-up values that no commit would produce. If the failed installation cleared or rebuilt
  // anything, they would be gone.
  m.effective_disc = "/kept.bin";
  m.disc_user_writes[9] = {1};
  ModResolution bad;
  bad.errors = {"first problem", "second problem"};
  EXPECT_FALSE(install_plan(m, bad, true, false, &error));
  EXPECT_EQ(error, "first problem\nsecond problem");
  EXPECT_EQ(m.plan.fingerprint, fp);
  EXPECT_EQ(m.effective_disc, "/kept.bin");
  EXPECT_EQ(m.disc_user_writes.count(9), 1u);
  // The failed resolution is still kept apart from the plan, so its errors can be shown while the
  // old plan stays in force.
  EXPECT_EQ(m.last_resolution.errors, bad.errors);

  // Netplay checks refuse an unverified resource before any overlay is read.
  ModResolution plan = m.plan;
  // Names a resource but gives it no size or digest. The plan also gets a failing overlay, so the
  // message shows which of the two checks comes first.
  ModResolution::Resource r;
  r.package = "a";
  r.feature = "f";
  r.resource = "res";
  plan.resources = {r};
  ModResolution::Overlay o;
  o.expected_sha256 = std::string(64, '0');
  o.payload = {1};
  plan.overlays = {o};
  EXPECT_FALSE(install_plan(m, plan, false, true, &error));
  EXPECT_EQ(error, "a/f: netplay requires a verified size and SHA-256 for resource res");
  // With the resource gone the overlay check is reached, and it is its message that comes back.
  plan.resources.clear();
  plan.overlays[0].package = "a";
  plan.overlays[0].feature = "f";
  EXPECT_FALSE(install_plan(m, plan, false, false, &error));
  EXPECT_EQ(error, "a/f: stock overlay range checksum failed");
  // The failed installations left the made-up values in place, so they are taken out of the shared
  // state by hand.
  m.effective_disc.clear();
  m.disc_user_writes.clear();
}

TEST(ModCommit, SaveStateScope) {
  ScratchDir dir;
  put_installed(dir, "shared", "1.0.0", feature("f", true));
  // The isolated package starts with its feature off, so it has no say in the scope until the
  // feature is enabled below.
  put_installed(dir, "iso", "1.0.0", feature("f", false), "save_compatibility = \"isolated\"\n");
  quiet_init(dir.root());
  std::string scope, error;
  EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(error, "Save-state content plan has not been committed");
  // An empty path commits without a disc.
  ASSERT_TRUE(mod_runtime_commit({}, &error, true)) << error;
  ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
  EXPECT_EQ(scope, "") << "shared states";
  RuntimeMods& m = mod_runtime_state();
  ASSERT_TRUE(m.manager.set_feature_enabled("iso", "f", true, &error)) << error;
  // The scope follows the committed plan, so enabling the feature takes effect through a new
  // commit.
  ASSERT_TRUE(mod_runtime_commit({}, &error, true)) << error;
  ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
  EXPECT_EQ(scope, m.plan.fingerprint);
  ModResolution::Resource r;
  // A resource with nothing verified in it: the fingerprint can no longer vouch for the content,
  // so an isolated scope is refused instead of returned.
  m.plan.resources.push_back(r);
  EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_EQ(error, "Isolated save states require a verified content plan");
  m.plan.resources.clear();

  // Live immediate selectors: a digest over the fingerprint and every
  // group's selector, which changes with any of them.
  PsxModImmediateSite site;
  site.address = 0x80010100;
  site.expected = 0x24020001;
  site.group = 5;
  site.count = 2;
  site.values[0] = 2;
  site.values[1] = 3;
  // The order matters: the sites are registered first, then the session and the activation begin,
  // and the selector is set inside that activation.
  ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
  psx_mod_immediate_begin_session(false);
  psx_mod_immediate_begin_activation();
  ASSERT_EQ(psx_mod_set_immediate_selector(5, 1), 1);
  // Makes sure the selectors count as live; otherwise the scope would be the plain fingerprint and
  // the comparisons below would mean nothing.
  ASSERT_TRUE(g_psx_mod_immediate_live);
  std::string first, second;
  ASSERT_TRUE(mod_runtime_savestate_scope(first, &error)) << error;
  ASSERT_EQ(psx_mod_set_immediate_selector(5, 2), 1);
  ASSERT_TRUE(mod_runtime_savestate_scope(second, &error)) << error;
  psx_mod_immediate_end_activation();
  EXPECT_TRUE(valid_sha256_hex(first));
  EXPECT_TRUE(valid_sha256_hex(second));
  EXPECT_NE(first, m.plan.fingerprint);
  EXPECT_NE(first, second);
  // Sites and selectors are global, so they are reset here and do not change the scope seen by
  // later tests.
  psx_mod_immediate_reset();
  psx_mod_immediate_set_sites(nullptr, -1);
}

// Derived discs with the real decoder, from patches made by `xdelta3 -e`.
class DerivedDisc : public testing::Test {
 protected:
  // Makes a stock image of 16 raw sectors, a copy with bytes 5,000 to 5,099 changed, and the patch
  // between them. A fatal failure or a skip here keeps the test body from running.
  void SetUp() override {
    if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
    // This variable replaces the decoder's path, so a value from the outside environment must not
    // reach the tests.
    unsetenv("KELVANE_XDELTA3");
    quiet_init(mods.root());
    stock = fixture::to_raw_mode2(fixture::pattern(2048 * 16, 5), 0);
    derived = stock;
    for (size_t i = 5000; i < 5100; ++i) derived[i] ^= 0xA5;
    fixture::write_file(dir / "stock.bin", stock);
    fixture::write_file(dir / "derived.bin", derived);
    const std::string cmd = "/usr/bin/xdelta3 -e -f -s " + (dir / "stock.bin").string() + " " +
                            (dir / "derived.bin").string() + " " + (dir / "patch.vcdiff").string();
    ASSERT_EQ(fixture::run_tool(cmd), 0);
    RuntimeMods& m = mod_runtime_state();
    // No commit runs here, so the source disc is set by hand.
    m.source_disc = dir / "stock.bin";
    plan.ok = true;
    plan.fingerprint = std::string(64, 'c');
    ModResolution::DerivedDisc d;
    d.patch = dir / "patch.vcdiff";
    // Three facts are declared: the patch's digest, checked before the decoder runs, and the
    // output's size and digest, checked after it.
    d.patch_sha256 = digest_of(fixture::read_file(d.patch));
    d.output_size = int64_t(derived.size());
    d.output_sha256 = digest_of(derived);
    d.package = "pkg";
    plan.derived_discs = {d};
  }
  // The environment belongs to the process, so the override is removed even when a test ends
  // early.
  void TearDown() override { unsetenv("KELVANE_XDELTA3"); }
  // Captures stdout because the "building derived disc" line is how a test tells a real build from
  // a reused image.
  bool build(fs::path& out, std::string& error, std::string* log = nullptr) {
    testing::internal::CaptureStdout();
    const bool ok = materialize_derived_disc(mod_runtime_state(), plan, out, &error);
    const std::string text = testing::internal::GetCapturedStdout();
    if (log) *log = text;
    return ok;
  }
  std::vector<fs::path> temporaries() {
    std::vector<fs::path> left;
    std::error_code ec;
    // With the error_code overload a missing cache folder gives an empty loop, so it counts as no
    // files left.
    for (const auto& e : fs::directory_iterator(mods.root() / "cache", ec))
      if (e.path().string().find(".tmp.") != std::string::npos || e.path().string().find(".src.") != std::string::npos)
        left.push_back(e.path());
    return left;
  }
  ScratchDir mods;
  fixture::TempDir dir;
  Bytes stock, derived;
  ModResolution plan;
};

TEST_F(DerivedDisc, BuiltVerifiedCachedAndReused) {
  fs::path out;
  std::string error, log;
  ASSERT_TRUE(build(out, error, &log)) << error;
  EXPECT_EQ(out, mods.root() / "cache" / (plan.fingerprint + ".bin"));
  EXPECT_EQ(fixture::read_file(out), derived);
  EXPECT_NE(log.find("kelvane: building derived disc for pkg...\n"), std::string::npos);
  // Reused without the decoder.
  setenv("KELVANE_XDELTA3", (dir / "no-decoder").string().c_str(), 1);
  // The decoder path now leads nowhere, so a rebuild would fail. Success with an empty log shows
  // that the cached image was used.
  ASSERT_TRUE(build(out, error, &log)) << error;
  EXPECT_EQ(log, "");
  // One changed byte of the same size is noticed and rebuilt.
  unsetenv("KELVANE_XDELTA3");
  // The size stays the same, so a size check would accept this image; it takes the digest to
  // notice the change.
  Bytes damaged = derived;
  damaged[10] ^= 1;
  fixture::write_file(out, damaged);
  ASSERT_TRUE(build(out, error, &log)) << error;
  EXPECT_NE(log.find("building derived disc"), std::string::npos);
  EXPECT_EQ(fixture::read_file(out), derived);
}

TEST_F(DerivedDisc, FailuresNameTheirCauseAndLeaveNoTemporaryFile) {
  const fs::path script = dir / "decoder.sh";
  // Each script stands in for the decoder, and its seventh argument, $7, is the output file. Three
  // bytes fail on size; the zero-filled file has the right size, so it gets as far as the digest.
  // Of two printed lines the message carries the one on stderr.
  struct Case {
    std::string script;  // empty: no decoder at that path
    std::string want;
  } cases[] = {
      {"", "this mod needs the trusted xdelta3 decoder, but it is missing: " + script.string()},
      {"#!/bin/sh\nexit 1\n", "trusted xdelta3 decoder failed with exit code 1"},
      {"#!/bin/sh\necho 'xdelta3: checksum mismatch'\necho 'xdelta3: write failed: No space left on device' >&2\nexit 1\n",
       "trusted xdelta3 decoder failed with exit code 1: xdelta3: write failed: No space left on device"},
      {"#!/bin/sh\nkill -9 $$\n", "trusted xdelta3 decoder was ended by SIGKILL (signal 9)"},
      {"#!/bin/sh\nprintf abc > \"$7\"\n", "pkg: derived disc has the wrong output size"},
      {"#!/bin/sh\nhead -c " + std::to_string(derived.size()) + " /dev/zero > \"$7\"\n",
       "pkg: derived disc checksum failed"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Removes the previous script, so that an empty case really has no decoder at that path.
    fs::remove(script, ec);
    if (!c.script.empty()) {
      fixture::write_text(script, c.script);
      // Gives the owner the execute permission, without which the script could not be run.
      fs::permissions(script, fs::perms::owner_all);
    }
    setenv("KELVANE_XDELTA3", script.string().c_str(), 1);
    fs::path out;
    std::string error;
    EXPECT_FALSE(build(out, error)) << c.want;
    EXPECT_EQ(error, c.want);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(temporaries().empty()) << c.want;
  }
  // An image larger than the disk can take is refused before the decoder
  // runs, with the folder and its room.
  {
    // 1 << 60 is 1,152,921,504,606,846,976 bytes, more than a disk can have free.
    plan.derived_discs[0].output_size = int64_t(1) << 60;
    fs::path out;
    std::string error;
    EXPECT_FALSE(build(out, error));
    // The free space varies between machines, so the message is checked in two parts, before and
    // after that number.
    const std::string want =
        "cannot build the derived disc for pkg: no space left on device: " + (mods.root() / "cache").string() + " has ";
    EXPECT_EQ(error.rfind(want, 0), 0u) << error;
    EXPECT_NE(error.find(" bytes free, 1152921504606846976 are needed"), std::string::npos) << error;
    EXPECT_TRUE(temporaries().empty());
    plan.derived_discs[0].output_size = int64_t(derived.size());
  }
  // Without the stock image there is nothing to build from.
  unsetenv("KELVANE_XDELTA3");
  mod_runtime_state().source_disc.clear();
  {
    fs::path out;
    std::string error;
    EXPECT_FALSE(build(out, error));
    EXPECT_EQ(error, "pkg: a derived disc needs the stock disc image");
  }
  // A patch that is not the one declared is refused before anything runs.
  plan.derived_discs[0].patch_sha256 = std::string(64, '0');
  fs::path out;
  std::string error;
  // The source disc is still cleared from the step above, yet the patch is what the message names:
  // its digest is checked before the stock image is looked for.
  EXPECT_FALSE(build(out, error));
  EXPECT_EQ(error, "pkg: derived-disc patch checksum failed");
}

// The patch was made against raw sectors, so the decoder cannot read the CHD itself. It needs a
// decoded copy, which must be gone once the build ends.
TEST_F(DerivedDisc, AChdSourceIsDecodedForTheDecoder) {
  fixture::Track track;
  track.sectors = stock;
  fixture::write_chd(dir / "stock.chd", {track}, {});
  mod_runtime_state().source_disc = dir / "stock.chd";
  fs::path out;
  std::string error;
  ASSERT_TRUE(build(out, error)) << error;
  EXPECT_EQ(fixture::read_file(out), derived);
  EXPECT_TRUE(temporaries().empty());
}

// The build reports its steps with their share done, and a cancel in any
// of them ends it at once with nothing of it kept: while the decoder runs
// (it is killed, not waited for), or while the image it wrote is checked.
TEST_F(DerivedDisc, ItsStepsReportProgressAndACancelKeepsNothing) {
  struct Report {
    float fraction;
    std::string text;
  };
  std::vector<Report> seen;
  // Makes a callback that records each report and refuses the step named. The name is captured by
  // value because the parameter is gone by the time the callback runs; an empty name refuses no
  // step.
  auto watch = [&](const std::string& cancel_at) {
    return [&seen, cancel_at](float f, const std::string& text) {
      seen.push_back({f, text});
      return text != cancel_at;
    };
  };
  // A step may report many times, so runs of the same text are folded into one.
  auto steps = [&] {
    std::vector<std::string> out;
    for (const Report& r : seen)
      if (out.empty() || out.back() != r.text) out.push_back(r.text);
    return out;
  };
  {
    // The runtime is given a pointer to this function, so it has to be a named object that
    // outlives the build, not a temporary.
    const std::function<bool(float, const std::string&)> progress = watch("");
    const auto* previous = mod_runtime_swap_progress(&progress);
    fs::path out;
    std::string error;
    ASSERT_TRUE(build(out, error)) << error;
    mod_runtime_swap_progress(previous);
    EXPECT_EQ(steps(), (std::vector<std::string>{"Checking the mod's disc patch", "Building the modded disc",
                                                 "Checking the modded disc"}));
    for (const Report& r : seen) EXPECT_TRUE(r.fraction >= 0 && r.fraction <= 1) << r.text << " " << r.fraction;
    EXPECT_EQ(fixture::read_file(out), derived);
    // The finished image would otherwise be reused from the cache, and the cancels below would
    // never meet a running build.
    fs::remove(out);
  }
  // A decoder that would take a minute, canceled in its first report.
  const fs::path slow = dir / "slow.sh";
  // Writes part of the output before it sleeps, so a cancel also has a partial file to remove.
  fixture::write_text(slow, "#!/bin/sh\nprintf abc > \"$7\"\nsleep 60\n");
  fs::permissions(slow, fs::perms::owner_all);
  struct Case {
    const char* cancel_at;
    bool slow_decoder;
  } cases[] = {{"Building the modded disc", true}, {"Checking the modded disc", false}};
  for (const Case& c : cases) {
    // The second case needs the real decoder, so that a complete image exists by the time the
    // check is canceled.
    if (c.slow_decoder) setenv("KELVANE_XDELTA3", slow.string().c_str(), 1);
    else unsetenv("KELVANE_XDELTA3");
    seen.clear();
    const std::function<bool(float, const std::string&)> progress = watch(c.cancel_at);
    const auto* previous = mod_runtime_swap_progress(&progress);
    fs::path out;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(build(out, error)) << c.cancel_at;
    mod_runtime_swap_progress(previous);
    // The script sleeps for 60 seconds, so ending within 20 shows that the decoder was killed and
    // not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.cancel_at;
    EXPECT_EQ(error, "Preparation canceled.") << c.cancel_at;
    // The refused step is also the last one reported: the build does not move on after a cancel.
    EXPECT_EQ(steps().back(), c.cancel_at);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(temporaries().empty()) << c.cancel_at;
    EXPECT_FALSE(fs::exists(mods.root() / "cache" / (plan.fingerprint + ".bin"))) << c.cancel_at;
  }
}
