// The snapshot section (layouts, validation, deadlines as deltas, the base
// layout's ring rebuild, the lid on restore), the post-load boost, the disc
// roster and the timing statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/cdrom/cdrom_fixture.h"
#include "tests/snapshot_damage.h"

using namespace cdt;
using Bytes = std::vector<uint8_t>;

namespace {

// The buffer is sized by the drive itself, so whole states can be compared with ==. Tests take one
// in the middle of a read and carry on from there.
Bytes snapshot() {
  Bytes b(cdrom_snapshot_bytes());
  cdrom_snapshot_write(b.data());
  return b;
}

// One interrupt as the guest saw it. Times are kept relative to a base so recordings made at
// different values of g_now can be compared; first_word stays 0 unless the interrupt is INT1.
struct Event {
  uint64_t offset;
  int irq;
  uint32_t first_word;
};

// Runs `cycles`, taking every interrupt; events are offsets from `base`.
std::vector<Event> record(uint64_t cycles, uint64_t base) {
  std::vector<Event> ev;
  const uint64_t end = g_now + cycles;
  while (g_now < end) {
    int irq = flag();  // an interrupt already raised and waiting is taken first
    // The wait is bounded by the time left. A result of 0 means nothing more was raised before
    // `end`, and the recording stops there.
    if (!irq) irq = run_until_raise(end - g_now);
    if (!irq) break;
    uint32_t w = 0;
    // A sector is identified by its first data word: 0x80 at index 0 loads the FIFO, four bytes
    // are read low byte first, and 0x00 withdraws the request before the next sector. On these
    // discs that word is the sector's number.
    if (irq == 1) {
      cdrom_write(0x1F801800, 0);
      cdrom_write(0x1F801803, 0x80);
      Bytes b = read_fifo(4);
      cdrom_write(0x1F801803, 0x00);
      w = uint32_t(b[0]) | uint32_t(b[1]) << 8;
    }
    response();
    ack();
    // The offset is taken after the acknowledge, so it marks when the interrupt was dealt with,
    // not when it was raised.
    ev.push_back({g_now - base, irq, w});
  }
  return ev;
}

}  // namespace

TEST(CdromSnapshot, SizesAndValidation) {
  // The total is a base of 4,935 bytes plus three appended blocks. CDF2 has a magic, 16 bytes of
  // ring state and eight slots of 2,348 bytes, ending at 23,739. CDF3 adds a magic and one byte,
  // ending at 23,744; CDF4 adds a magic, a flag and four bytes, ending at 23,753.
  EXPECT_EQ(cdrom_snapshot_bytes(), 23753u);
  fixture::TempDir dir;
  reset(make_data_disc(dir, 32));
  start_read(4, 0x80);
  // The first sector at double speed is due 451,584 cycles after the command, so this section is
  // saved while the read is still waiting for it.
  run(300000);
  const Bytes full = snapshot();
  EXPECT_EQ(0, std::memcmp(&full[4935], "CDF2", 4));
  EXPECT_EQ(0, std::memcmp(&full[23739], "CDF3", 4));
  EXPECT_EQ(0, std::memcmp(&full[23744], "CDF4", 4));

  // Only the four block boundaries are accepted as sizes; a cut inside a block is refused. The
  // field cases sit just outside their ranges: ring index 8 of eight slots, 0x01F6 = 502 for the
  // code, 0x0925 = 2,341 for a slot that holds 2,340 bytes.
  struct Case {
    const char* name;
    size_t size;
    void (*mutate)(Bytes&);
    bool ok;
  } cases[] = {
      {"full", 23753, nullptr, true},
      {"without the last block", 23744, nullptr, true},
      {"without the last two blocks", 23739, nullptr, true},
      {"23,749 bytes", 23749, nullptr, false},
      {"base", 4935, nullptr, true},
      {"23,740 bytes", 23740, nullptr, false},
      {"empty", 0, nullptr, false},
      {"one byte short of base", 4934, nullptr, false},
      {"bad CDF2 magic", 23753, [](Bytes& b) { b[4936] = 'X'; }, false},
      {"bad CDF3 magic", 23753, [](Bytes& b) { b[23740] = 'X'; }, false},
      {"ring read index 8", 23753, [](Bytes& b) { b[4939] = 8; }, false},
      {"pending slot 9", 23753, [](Bytes& b) { b[4947] = 9; }, false},
      {"presentation code 502", 23753, [](Bytes& b) { b[4951] = 0xF6; b[4952] = 0x01; }, false},
      {"slot size 2,341", 23753, [](Bytes& b) { b[4955 + 2344] = 0x25; b[4955 + 2345] = 0x09; }, false},
      {"consumed mark above size", 23753, [](Bytes& b) {
         // Slot 0 keeps its 2,340 data bytes first, then the consumed mark, then the size. A size
         // of 0 with a mark of 1 claims more bytes taken than the slot has.
         std::memset(&b[4955 + 2344], 0, 4);
         b[4955 + 2340] = 1;
       }, false},
      {"CDF3's byte 2", 23753, [](Bytes& b) { b[23743] = 2; }, false},
      {"bad CDF4 magic", 23753, [](Bytes& b) { b[23745] = 'X'; }, false},
      {"header flag 2", 23753, [](Bytes& b) { b[23748] = 2; }, false},
      {"held place past any disc", 23753, [](Bytes& b) { b[23752] = 0x10; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = full;
    // Mutators index as far as byte 23,752, so they must run on the full-length copy, before it is
    // cut to the case's size.
    if (c.mutate) c.mutate(b);
    b.resize(c.size);
    EXPECT_EQ(cdrom_snapshot_validate(b.data(), b.size()), c.ok ? 1 : 0);
    if (!c.ok) {
      // Comparing complete snapshots shows that a refusal leaves no half-restored state, so a
      // reader has to finish its checks before it changes the drive.
      const Bytes before = snapshot();
      EXPECT_EQ(cdrom_snapshot_read(b.data(), b.size()), 0);
      EXPECT_EQ(snapshot(), before) << "a refused section changes nothing";
    }
  }
  EXPECT_EQ(cdrom_snapshot_validate(nullptr, 23753), 0);
}

// Seeded damage on the section of a read in progress: refused without a
// change, or a state the drive runs from and saves again.
TEST(CdromSnapshot, DamagedSectionsAreRefusedOrRunnable) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 32));
  start_read(4, 0x80);
  run(300000);
  const Bytes live = snapshot();
  // The damage runner gets three callbacks: save, load and run. The 200,000 cycles carry an
  // undamaged read from about 300,000 past its first sector, raised at 456,584, so an accepted
  // state has to do real work.
  snapshot_damage::Reader r{[] { return snapshot(); },
                            [](const uint8_t* d, size_t n) { return cdrom_snapshot_read(d, n); },
                            [] { run(200000); }};
  snapshot_damage::Outcome o = snapshot_damage::run(r, live, 47, 300);
  // Both outcomes must occur. With only refusals the running of damaged states would go untested,
  // and with only acceptances the validation would.
  EXPECT_GT(o.refused, 0);
  EXPECT_GT(o.accepted, 0);
}

TEST(CdromSnapshot, RestoredStreamContinuesOnTheSameScheduleLater) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 64));
  start_read(6, 0x80);
  // The first INT1 is raised at 451,584 + 5,000 = 456,584 and the second sector is due at 677,376.
  // The saved state thus holds an unacknowledged interrupt, which record() picks up through flag()
  // before it waits for another.
  run(600000);  // first sector presented, second pending mid-way
  const Bytes s = snapshot();
  const uint64_t t1 = g_now;
  const std::vector<Event> a = record(2000000, t1);
  // Guards against two empty recordings comparing equal. At 225,792 cycles a sector, 2,000,000
  // cycles give about ten events.
  ASSERT_GE(a.size(), 5u);

  // Later, on a different machine state, the section brings the stream back.
  run(12345678);
  reset(make_data_disc(dir, 64));
  // Moves the clock so the restore happens at a different cycle than the save. A deadline stored
  // as an absolute cycle would then give different offsets in the second recording.
  g_now += 777;
  ASSERT_EQ(cdrom_snapshot_read(s.data(), s.size()), 1);
  const uint64_t t2 = g_now;
  // Has to come before record(), which moves the drive on from the restored state.
  EXPECT_EQ(snapshot(), s) << "write(read(x)) == x";
  const std::vector<Event> b = record(2000000, t2);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].offset, b[i].offset);
    EXPECT_EQ(a[i].irq, b[i].irq);
    EXPECT_EQ(a[i].first_word, b[i].first_word);
  }
}

TEST(CdromSnapshot, BaseLayoutLetsTheGuestFinishItsSector) {
  fixture::TempDir dir;
  const std::string disc = make_data_disc(dir, 32);
  reset(disc);
  start_read(9, 0x80);
  ASSERT_EQ(run_until_raise(1000000), 1);
  cdrom_write(0x1F801803, 0x80);
  const Bytes head = read_fifo(100);
  // Saved between two reads of one sector: 100 bytes are already taken and the other 1,948 are
  // read from the live drive afterwards, as the expected remainder.
  Bytes s = snapshot();
  const Bytes rest_before = read_fifo(1948);
  // Cuts off all three appended blocks, the ring among them, so the restore has only the base
  // layout's FIFO to work from.
  s.resize(4935);

  reset(disc);
  ASSERT_EQ(cdrom_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(read_fifo(1948), rest_before);
  EXPECT_EQ(head[0], 9);
  // Slot 0 must have been rebuilt from the FIFO. Its mark is still 100, the position at the save,
  // although 1,948 more bytes have been read since: port reads after the restore do not move it.
  const Bytes full = snapshot();
  int32_t size0, mark0;
  std::memcpy(&mark0, &full[4955 + 2340], 4);
  std::memcpy(&size0, &full[4955 + 2344], 4);
  EXPECT_EQ(size0, 2048) << "the FIFO's sector is the only ring slot";
  EXPECT_EQ(mark0, 100);
}

TEST(CdromSnapshot, LidOpenAtSaveReopensOnRestore) {
  fixture::TempDir dir;
  const std::string disc = make_data_disc(dir, 16);
  reset(disc);
  debug_force_cd_reinsert();
  response();
  ack();
  const Bytes s = snapshot();

  // The reset gives a closed drive with its disc, so the open lid seen after the restore can come
  // only from the section.
  reset(disc);
  EXPECT_EQ(cdrom_has_disc(), 1);
  ASSERT_EQ(cdrom_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(cdrom_has_disc(), 0) << "lid open again for two seconds";
  // Checks the exact edge: still open one cycle before CDROM_LID_CYCLES have passed since the
  // restore, closed on the next.
  run(CDROM_LID_CYCLES - 1);
  EXPECT_EQ(cdrom_has_disc(), 0);
  run(1);
  EXPECT_EQ(cdrom_has_disc(), 1);
  // The first status still carries 0x10, the lid-opened bit, though the lid is closed again.
  // Reading it clears the bit, so the second answer is plain 0x02.
  command(0x01);
  EXPECT_EQ(response(), Bytes({0x12}));
  ack();
  command(0x01);
  EXPECT_EQ(response(), Bytes({0x02}));
}

TEST(CdromBoost, PostLoadProbeClampsAndCountsDown) {
  setenv("PSX_POST_LOAD_PROBE", "1", 1);
  fixture::TempDir dir;
  reset(make_data_disc(dir, 16));
  start_read(0, 0x00);
  // At single speed the first sector is due after 903,168 cycles; 903,168 - 3,168 leaves the
  // 900,000 that the log line must name.
  run(3168);  // read delay now 900,000
  testing::internal::CaptureStderr();
  cdrom_accelerate_after_savestate();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cdrom: savestate clamped read_delay 900000 -> 4096"), std::string::npos) << log;
  EXPECT_NE(log.find("cdrom: savestate boost armed for 180 vblanks (delay cap 4096)"), std::string::npos) << log;
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
  // The clamp counts from the call: the sector comes 4,096 cycles later, and its interrupt is
  // raised after the usual 5,000 more.
  const uint64_t t = g_now;
  ASSERT_EQ(run_until_raise(100000), 1);
  EXPECT_EQ(g_raises.back().cycle, t + 4096 + 5000);
  // Twenty ticks more than the 180 armed, to show that the count stops at 0.
  for (int i = 0; i < 200; ++i) cdrom_savestate_boost_vblank();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

TEST(CdromRoster, SelectSwapsThroughALidCycleAndScopesSaves) {
  fixture::TempDir dir;
  const std::string d1 = make_data_disc(dir, 16);
  fixture::TempDir dir2;
  const std::string d2 = make_data_disc(dir2, 48);
  const std::string too_long(1024, 'x');
  // The null and the 1,024-character path are skipped and the rest close up, so d2 becomes disc 2.
  // Roster numbers start at 1, and 3 is out of range.
  const char* paths[] = {d1.c_str(), nullptr, too_long.c_str(), d2.c_str()};
  reset(d1);
  cdrom_disc_roster_set(paths, 4, 1);
  EXPECT_EQ(cdrom_disc_roster_count(), 2);
  EXPECT_EQ(cdrom_disc_selected(), 1);
  EXPECT_EQ(std::string(cdrom_disc_roster_path(2)), d2);
  EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
  EXPECT_EQ(cdrom_disc_select(3), 0);

  // The new image is mounted at once, shown by 48 sectors instead of 16, but the guest sees an
  // open lid and an INT5 until CDROM_LID_CYCLES have run.
  EXPECT_EQ(cdrom_disc_select(2), 1);
  EXPECT_EQ(g_disc_scope, 2);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(cdrom_mounted_sector_count(), 48u);
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(flag(), 5);
  ack();
  run(CDROM_LID_CYCLES);
  EXPECT_EQ(cdrom_has_disc(), 1);

  const char* one[] = {d1.c_str()};
  cdrom_disc_roster_set(one, 1, 1);
  EXPECT_EQ(cdrom_disc_select(1), 1);
  EXPECT_EQ(g_disc_scope, 0) << "a one-disc roster clears the scope";
  EXPECT_EQ(cdrom_mounted_sector_count(), 16u);

  const std::string gone = (dir / "gone.cue").string();
  const char* bad[] = {gone.c_str()};
  cdrom_disc_roster_set(bad, 1, 1);
  // A disc that cannot be opened still replaces the old one: selection and sector count fall to 0,
  // and the end of the lid time brings nothing back.
  EXPECT_EQ(cdrom_disc_select(1), 0);
  EXPECT_EQ(cdrom_disc_selected(), 0);
  run(CDROM_LID_CYCLES);
  EXPECT_EQ(cdrom_has_disc(), 0) << "the drive stays empty";
  EXPECT_EQ(cdrom_mounted_sector_count(), 0u);
}

TEST(CdromDiagnostics, TimingStatsTraceAndLastSector) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 32));
  // Clears the statistics so the exact counts below cover this read alone.
  cdrom_timing_reset();
  start_read(2, 0x80);
  // Takes sectors 2, 3 and 4, which is why the last-sector queries below answer 4.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(run_until_raise(1000000), 1);
    response();
    ack();
  }
  char json[2048];
  const int n = cdrom_timing_stats_json(json, sizeof json);
  EXPECT_EQ(n, int(std::strlen(json)));
  const std::string j = json;
  EXPECT_NE(j.find("\"stream_starts\":1,\"records\":3,\"dropped\":0,\"data_sectors\":3,\"schedule_exact\":3"),
            std::string::npos) << j;
  EXPECT_NE(j.find("\"intc_exposed\":3,\"exposure_delay_avg\":5000"), std::string::npos) << j;
  EXPECT_EQ(cdrom_timing_stats_json(nullptr, 10), 0);
  CdromTimingRecord r;
  // The total is one past the newest record, so asking for it must fail.
  EXPECT_EQ(cdrom_timing_record(cdrom_timing_total(), &r), 0);

  uint8_t buf[16];
  CdromLastSectorInfo info;
  // The copy is clipped to the sector: 2,048 - 2,040 leaves 8 of the 100 bytes asked for, which
  // fits the 16-byte buffer. An offset at the very end gives 0.
  EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 100, buf, &info), 8);
  EXPECT_EQ(info.lba, 4);
  EXPECT_EQ(info.size, 2048);
  EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 4, buf, nullptr), 0);
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 4, nullptr, nullptr), 0);
  EXPECT_EQ(cdrom_get_delivered_lba(), 4);

  const CdromTraceEntry* t = nullptr;
  const uint64_t seq = cdrom_debug_get_trace(&t);
  // 'I' entries mark an arming and 'F' entries a raise. The counter restarts at each 'I', so a
  // second 'F' without a new arming fails.
  int raised_since_arm = 0, raised = 0;
  for (uint64_t i = 0; i < seq && i < CDROM_TRACE_SIZE; ++i) {
    if (t[i].kind == 'I') raised_since_arm = 0;
    if (t[i].kind == 'F') {
      ++raised;
      EXPECT_EQ(++raised_since_arm, 1) << "raised once per arming, entry " << i;
    }
  }
  // Three sector interrupts and at least two command answers, so the loop above had raises to
  // check.
  EXPECT_GE(raised, 5);
  const CdromSectorHistoryEntry* sh = nullptr;
  EXPECT_EQ(cdrom_debug_get_sector_history(&sh), 3u);
  EXPECT_EQ(sh[2].lba, 4);
  EXPECT_EQ(sh[2].preview[0], 4);
}

TEST(CdromSnapshot, FieldsSitAtTheirOffsets) {
  reset();
  set_mode(0xA0);
  setloc(0, 2, 16);
  cdrom_set_speed(3);
  command(0x0A);  // Init: a second answer 131,072 cycles away
  // Stops before the INT3 is presented at 5,000 cycles, so both deadlines are still running in the
  // section: 3,928 cycles left for the INT3 and 130,000 for the second answer.
  run(1072);
  const Bytes s = snapshot();
  // Assembles a little-endian word byte by byte, since offsets such as 17 and 4,795 are unaligned.
  auto u32 = [&](size_t at) { return uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 | uint32_t(s[at + 2]) << 16 | uint32_t(s[at + 3]) << 24; };
  EXPECT_EQ(s[1], 0x10) << "status";
  EXPECT_EQ(s[4], 3) << "INT3 armed";
  EXPECT_EQ(u32(17), 5000u - 1072u) << "presentation delta";
  EXPECT_EQ(Bytes(s.begin() + 4792, s.begin() + 4795), Bytes({0, 2, 16}));
  // 00:02:16 is 2 * 75 + 16 = 166 frames; less the 150 frames before sector 0, that is LBA 16.
  EXPECT_EQ(u32(4795), 16u) << "Setloc LBA";
  EXPECT_EQ(s[4819], 0xA0) << "mode";
  EXPECT_EQ(u32(4883), 3u) << "speed divisor";
  EXPECT_EQ(s[4895], 0x0A) << "pending command";
  EXPECT_EQ(u32(4896), 1u);
  EXPECT_EQ(u32(4900), 131072u - 1072u) << "pending delta";
  EXPECT_EQ(s[23743], 1) << "Setloc still pending";

  // The pending answer keeps its distance across a restore at another time.
  g_now += 5000000;
  reset();
  ASSERT_EQ(cdrom_snapshot_read(s.data(), s.size()), 1);
  const uint64_t t = g_now;
  EXPECT_EQ(run_until_raise(10000), 3);
  EXPECT_EQ(g_raises.back().cycle, t + 5000 - 1072);
  ack();
  EXPECT_EQ(run_until_raise(1000000), 2);
  // The second answer is due 130,000 cycles after the restore, and its interrupt is raised 5,000
  // later, at 135,000.
  EXPECT_EQ(g_raises.back().cycle, t + 131072 - 1072 + 5000);
}

// The digests keep the sector buffers' CRCs while the drive's count of their
// writes stands still, so no change of those bytes may pass uncounted:
// sectors arriving in each sector size, taken by port and DMA, the FIFO
// cleared by a new read, a restore and a reset. The fields writer gives the
// full snapshot's other bytes and leaves the buffers alone.
TEST(CdromSnapshot, SectorBuffersChangeOnlyWithTheirWriteCount) {
  fixture::TempDir dir;
  const std::string disc = make_data_disc(dir, 48);
  uint32_t at[CDROM_SNAPSHOT_SECTORS];
  cdrom_snapshot_sector_offsets(at);
  // The masking below depends on this: the areas must ascend without overlapping and end inside
  // the section.
  for (uint32_t i = 1; i < CDROM_SNAPSHOT_SECTORS; ++i) ASSERT_GE(at[i], at[i - 1] + CDROM_SNAPSHOT_SECTOR_BYTES);
  ASSERT_LE(at[CDROM_SNAPSHOT_SECTORS - 1] + CDROM_SNAPSHOT_SECTOR_BYTES, cdrom_snapshot_bytes());
  auto sectors = [&](const Bytes& s) {
    Bytes out;
    for (uint32_t a : at) out.insert(out.end(), s.begin() + a, s.begin() + a + CDROM_SNAPSHOT_SECTOR_BYTES);
    return out;
  };
  // Starting values for check(), which compares each step with the one before it.
  Bytes seen = sectors(snapshot());
  uint64_t count = cdrom_sector_writes();
  int changes = 0, steps = 0;
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const Bytes full = snapshot();
    // The filler exposes omissions: a field that the writer skips keeps 0xA5 and differs from the
    // full snapshot, unless its true value happens to be 0xA5.
    Bytes fields(full.size(), 0xA5);
    cdrom_snapshot_write_fields(fields.data());
    for (uint32_t a : at) std::memset(&fields[a], 0xA5, CDROM_SNAPSHOT_SECTOR_BYTES);
    Bytes masked = full;
    for (uint32_t a : at) std::memset(&masked[a], 0xA5, CDROM_SNAPSHOT_SECTOR_BYTES);
    ASSERT_EQ(fields, masked) << "the fields writer leaves the buffers alone and writes the rest";
    const Bytes now = sectors(full);
    const uint64_t c = cdrom_sector_writes();
    // The rule runs one way. Changed bytes need a changed count, while a count that moves without
    // a change in the bytes is allowed.
    if (now != seen) {
      ++changes;
      EXPECT_NE(c, count) << "sector bytes changed at step " << steps << " without a counted write";
    }
    // Updated at every step, so a failure points to the single action since the last check.
    seen = now;
    count = c;
    ++steps;
  };
  const uint8_t modes[] = {0x80, 0xA0};  // 2,048 and 2,340 bytes a sector
  Bytes state;
  for (uint8_t mode : modes) {
    reset(disc);
    check("reset");
    // Different starting sectors, 3 and 20, give the two modes different data as well as different
    // sizes.
    start_read(mode & 0x20 ? 20 : 3, mode);
    for (int k = 0; k < 6; ++k) {
      ASSERT_EQ(run_until_raise(2000000), 1);
      check("a sector arrived");
      response();
      ack();
      cdrom_write(0x1F801800, 0);
      cdrom_write(0x1F801803, 0x80);
      check("the FIFO loaded");
      // Odd rounds drain the FIFO by DMA; even rounds take 16 bytes by port and leave the rest
      // unread.
      if (k & 1) {
        g_dma_active = true;
        while (cdrom_dma_ready()) (void)cdrom_dma_read();
        g_dma_active = false;
      } else {
        (void)read_fifo(16);
      }
      cdrom_write(0x1F801803, 0x00);
      check("data taken");
      // Kept once, after the third sector of the 2,048-byte pass. Restoring it after the
      // 2,340-byte pass therefore has to bring back older buffer contents.
      if (k == 2 && state.empty()) state = snapshot();
    }
  }
  ASSERT_FALSE(state.empty());
  ASSERT_EQ(cdrom_snapshot_read(state.data(), state.size()), 1);
  check("restored");
  Bytes other = state;
  // Flips one bit of sector data, which validation accepts, so this restore differs from the
  // previous one by a single buffer byte.
  other[at[4] + 77] ^= 0x40;
  ASSERT_EQ(cdrom_snapshot_read(other.data(), other.size()), 1);
  check("restored with a ring byte changed");
  reset();
  check("reset without a disc");
  // Two modes of six sectors make 12 arrivals, each expected to change the buffers at least once.
  EXPECT_GE(changes, 12) << "the run changed the buffers often enough to show an uncounted write";
}
