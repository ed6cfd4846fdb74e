// Ports, command table, answers and interrupt presentation, driven through
// cdrom_write / cdrom_read / cdrom_advance on the test's guest clock.
#include <gtest/gtest.h>

#include "tests/cdrom/cdrom_fixture.h"
#include "tests/disc/disc_test_util.h"

using namespace cdt;
using Resp = std::vector<uint8_t>;

// Covers the one-deep command queue. Getstat's INT3 is left unacknowledged, so the Test command
// can only be held, and no amount of time starts it. The acknowledge does: it runs the held
// command on the spot with the parameter saved at queueing, so INT3 and the new answer are
// readable without advancing the clock.
TEST(CdromCommands, CommandWrittenDuringAnInterruptWaitsForTheAcknowledge) {
  reset();
  command(0x01);  // Getstat: INT3 armed at once
  EXPECT_EQ(flag(), 3);
  command(0x19, {0x20});  // queued, with its own parameter
  EXPECT_TRUE(status() & 0x80);
  // 0x08 set means the parameter FIFO is empty and 0x10 set means it has room. Seeing both shows
  // that 0x20 moved out with the queued command and cannot leak into the next one.
  EXPECT_EQ(status() & 0x18, 0x18) << "parameter FIFO emptied by the queueing";
  run(20000);
  EXPECT_EQ(response(), Resp({0x10})) << "the queued command has not run yet";
  ack();
  EXPECT_FALSE(status() & 0x80);
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(response(), Resp({0x94, 0x09, 0x19, 0xC0}));

  // A second queued command replaces the first.
  command(0x19, {0x20});
  command(0x0F);
  ack();
  // The length tells the commands apart: Getparam answers five bytes, while Test 0x20 answered
  // four above.
  EXPECT_EQ(response().size(), 5u) << "Getparam ran, not Test";
}

// Arming and raising are separate events. The flag reads 3 as soon as the command is written, but
// the controller's line goes up 5000 cycles later.
TEST(CdromCommands, InterruptReachesTheControllerNoEarlierThan5000CyclesAndOnce) {
  reset();
  const uint64_t t0 = g_now;
  command(0x01);
  EXPECT_TRUE(g_raises.empty());
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 5000u);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFB), 0xFFFFFFFFu) << "line 2 masked by the caller";
  // 4999 cycles and then 1 more straddle the boundary, so a raise that is one cycle early or late
  // fails.
  run(4999);
  EXPECT_TRUE(g_raises.empty());
  run(1);
  ASSERT_EQ(g_raises.size(), 1u);
  EXPECT_EQ(g_raises[0].cycle, t0 + 5000);
  EXPECT_EQ(g_raises[0].detail, 3);
  run(100000);
  EXPECT_EQ(g_raises.size(), 1u) << "raised once per arming";
  ack();
  command(0x01);
  run(5000);
  EXPECT_EQ(g_raises.size(), 2u);

  // Masked by the enable register: armed, never raised, still readable.
  ack();
  // Port 2 at index 1 is the enable register. Writing 0 stops the raise but not the arming, so
  // g_raises stays at 2 while the flag still reads 3, as a polling guest would need.
  cdrom_write(0x1F801800, 1);
  cdrom_write(0x1F801802, 0x00);
  command(0x01);
  run(20000);
  EXPECT_EQ(g_raises.size(), 2u);
  EXPECT_EQ(flag(), 3);
}

TEST(CdromCommands, NewCommandCancelsThePendingSecondAnswer) {
  reset();
  // Control: Init answers INT3, then INT2 131,072 cycles later.
  uint64_t t0 = g_now;
  command(0x0A);
  run(5000);
  ack();
  EXPECT_EQ(run_until_raise(1000000), 2);
  // The 131,072 cycles count from the command write, not from the acknowledge. INT2 arms at that
  // point and its own 5000-cycle wait follows, so the raise comes at t0 + 136072.
  EXPECT_EQ(g_raises.back().cycle, t0 + 131072 + 5000);
  ack();

  command(0x0A);
  run(5000);
  ack();
  command(0x01);  // cancels Init's second answer
  run(5000);
  ack();
  // The INT3 raises of Init and Getstat are already recorded and must be dropped, or the emptiness
  // check below would see them.
  clear_records();
  run(1000000);
  EXPECT_TRUE(g_raises.empty());
}

// Each command answers INT3 first and the listed interrupt later. The delay column is the time
// from command write to arming, so the raise is expected another 5000 cycles after it.
TEST(CdromCommands, SecondAnswers) {
  struct Case {
    const char* name;
    uint8_t cmd;
    uint32_t delay;
    int irq;
    Resp resp;
  } cases[] = {
      {"MotorOn without disc", 0x07, 30000, 2, {0x12}},
      {"GetID without disc", 0x1A, 33868, 5, {0x18, 0x80}},
      {"ReadTOC", 0x1E, 30000000, 2, {0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const uint64_t t0 = g_now;
    command(c.cmd);
    run(5000);
    EXPECT_EQ(flag(), 3);
    // Drained here so that the comparison below holds the second answer's bytes only.
    response();
    ack();
    // The limit has to exceed the slowest row, ReadTOC with 30,000,000 + 5000 cycles.
    EXPECT_EQ(run_until_raise(40000000), c.irq);
    EXPECT_EQ(g_raises.back().cycle, t0 + c.delay + 5000);
    EXPECT_EQ(response(), c.resp);
  }
}

// A digit above 9, seconds above 59 or frames above 74 must give INT5 and leave the target unset.
// The highest accepted position, 99:59:74, is frame 449999, and taking off the 150 frames before
// 00:02:00 gives LBA 449849.
TEST(CdromCommands, SetlocRejectsInvalidBcd) {
  struct Case {
    uint8_t m, s, f;
    bool ok;
    int32_t lba;
  } cases[] = {
      {0x00, 0x02, 0x00, true, 0},       {0x99, 0x59, 0x74, true, (99 * 60 + 59) * 75 + 74 - 150},
      {0x00, 0x60, 0x00, false, 0},      {0x00, 0x00, 0x75, false, 0},
      {0x0A, 0x02, 0x00, false, 0},      {0x00, 0x1A, 0x00, false, 0},
      {0x00, 0x02, 0x0F, false, 0},      {0xA0, 0x02, 0x00, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.m) << ":" << int(c.s) << ":" << int(c.f));
    reset();
    command(0x02, {c.m, c.s, c.f});
    if (c.ok) {
      EXPECT_EQ(flag(), 3);
      EXPECT_EQ(response(), Resp({0x10}));
      EXPECT_EQ(cdrom_get_setloc_lba(), c.lba);
    } else {
      EXPECT_EQ(flag(), 5);
      EXPECT_EQ(response(), Resp({0x11, 0x10}));
      // -1 is the value for "no target", so a rejected Setloc must not store even a part of its
      // position.
      EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    }
  }
  reset();
  command(0x02, {0x00, 0x02});  // too few parameters: plain answer, nothing stored
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
}

TEST(CdromCommands, TableOfFirstAnswersWithoutDisc) {
  struct Case {
    const char* name;
    uint8_t cmd;
    std::vector<uint8_t> params;
    int irq;
    Resp resp;
  } cases[] = {
      {"Getstat", 0x01, {}, 3, {0x10}},
      {"ReadN", 0x06, {}, 5, {0x11}},
      {"ReadS", 0x1B, {}, 5, {0x11}},
      {"Play", 0x03, {}, 5, {0x11}},
      {"GetTN", 0x13, {}, 3, {0x10, 0x01, 0x01}},
      {"GetTD", 0x14, {0x01}, 5, {0x11, 0x80}},
      {"SeekL", 0x15, {}, 5, {0x15}},
      {"SeekP", 0x16, {}, 5, {0x15}},
      {"Test other", 0x19, {0x04}, 3, {0x10}},
      {"Getparam", 0x0F, {}, 3, {0x10, 0x00, 0x00, 0x00, 0x00}},
      {"GetlocL", 0x10, {}, 5, {0x10, 0x80}},  // no header read since the reset
      {"unknown 0x00", 0x00, {}, 5, {0x11}},
      {"unknown 0x12", 0x12, {}, 5, {0x11}},
      {"unknown 0x1F", 0x1F, {}, 5, {0x11}},
      {"unknown 0x50", 0x50, {}, 5, {0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    cdrom_write(0x1F801800, 0);
    // Written port by port because command() takes an initializer_list, which cannot be made from
    // the table's vector.
    for (uint8_t p : c.params) cdrom_write(0x1F801802, p);
    cdrom_write(0x1F801801, c.cmd);
    EXPECT_EQ(flag(), c.irq);
    EXPECT_EQ(response(), c.resp);
    // response() stops once status bit 0x20 clears, so this read is one past the end of the
    // answer.
    EXPECT_EQ(cdrom_read(0x1F801801), 0) << "an exhausted response FIFO reads 0";
  }
}

TEST(CdromCommands, FifoLimitsAndPortThreeViews) {
  reset();
  cdrom_write(0x1F801800, 0);
  // One write more than the FIFO holds. Status 0x00 afterwards means neither empty nor with room.
  for (int i = 0; i < 17; ++i) cdrom_write(0x1F801802, uint8_t(i));
  EXPECT_EQ(status() & 0x18, 0x00) << "16 parameters: FIFO full";
  // Getstat takes no parameters, yet issuing it still empties the FIFO.
  cdrom_write(0x1F801801, 0x01);
  EXPECT_EQ(status() & 0x18, 0x18);
  ack(0x5F);
  // Index 0 reads the enable bits as stored, index 1 the flag with 0xE0.
  cdrom_write(0x1F801800, 1);
  cdrom_write(0x1F801802, 0x15);
  // The upper three bits read as ones, so 0xE0 means that no interrupt is armed after the
  // acknowledge.
  EXPECT_EQ(cdrom_read(0x1F801803), 0xE0);
  cdrom_write(0x1F801800, 0);
  EXPECT_EQ(cdrom_read(0x1F801803), 0x15);
  cdrom_write(0x1F801800, 2);
  EXPECT_EQ(cdrom_read(0x1F801803), 0x15);
}

TEST(CdromCommands, MotorOnWhileRunningIsAnError) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 40));
  command(0x07);
  EXPECT_EQ(flag(), 5);
  // 0x03 is the motor bit 0x02 plus the error bit 0x01. Without a disc the same command answers
  // INT3 and later INT2, as in SecondAnswers.
  EXPECT_EQ(response(), Resp({0x03, 0x20}));
}

// An idle Pause takes a short fixed delay, while one during a read depends on the drive speed:
// single speed takes exactly twice as long, 2 * 1124584 = 2249168.
TEST(CdromCommands, PauseDelayFollowsThePosition) {
  fixture::TempDir dir;
  const std::string disc = make_data_disc(dir, 40);
  struct Case {
    const char* name;
    bool read_first;
    uint8_t mode;
    uint32_t delay;
  } cases[] = {
      {"idle", false, 0x00, 5000},
      {"reading at 0, double speed", true, 0x80, 1124584},
      {"reading at 0, single speed", true, 0x00, 2249168},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(disc);
    set_mode(c.mode);
    if (c.read_first) {
      setloc(0, 2, 0);
      command(0x06);
      run(5000);
      ack();
    }
    const uint64_t t0 = g_now;
    command(0x09);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response()[0] & 0x20, 0) << "Pause clears the read bit at once";
    // In the idle row the second answer falls due at the very cycle this run ends, and is then
    // raised at t0 + 10000.
    run(5000);
    ack();
    clear_records();
    EXPECT_EQ(run_until_raise(10000000), 2);
    EXPECT_EQ(g_raises.back().cycle, t0 + c.delay + 5000);
  }
}

TEST(CdromCommands, InstantRateFloorsEveryScaledDelay) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 40));
  cdrom_set_speed(0);
  cdrom_set_instant_rate(4096);
  EXPECT_EQ(cdrom_get_instant_rate(), 4096);
  // Seek (far or near) and Stop each take the 500-cycle floor.
  for (uint8_t cmd : {uint8_t(0x15), uint8_t(0x08)}) {
    SCOPED_TRACE(int(cmd));
    // 00:02:35 is LBA 35, which lies inside the 40-sector disc. Stop needs no target.
    if (cmd == 0x15) setloc(0, 2, 35);
    const uint64_t t0 = g_now;
    command(cmd);
    // Acknowledged before its 5000 cycles are over, INT3 is never raised, so the first raise seen
    // is INT2 at t0 + 5500.
    ack();
    EXPECT_EQ(run_until_raise(10000000), 2);
    EXPECT_EQ(g_raises.back().cycle, t0 + 500 + 5000);
    ack();
  }
  // The rate is clamped to 1..4096: 0 reads back as 1 and 100000 as 4096.
  cdrom_set_instant_rate(0);
  EXPECT_EQ(cdrom_get_instant_rate(), 1);
  cdrom_set_instant_rate(100000);
  EXPECT_EQ(cdrom_get_instant_rate(), 4096);
}

TEST(CdromCommands, GetstatReportsShellOpenOnceAfterALidCycle) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 40));
  debug_force_cd_reinsert();
  EXPECT_EQ(flag(), 5);
  // 0x11 is the shell-open bit 0x10 plus the error bit 0x01. The interrupt is armed by the call
  // itself, with no command written.
  EXPECT_EQ(response(), Resp({0x11, 0x08}));
  EXPECT_EQ(cdrom_has_disc(), 0);
  ack();
  command(0x06);
  EXPECT_EQ(flag(), 5) << "no reading with the lid open";
  ack();
  // No cycles have passed since the lid opened, so this run covers exactly the open period.
  run(CDROM_LID_CYCLES);
  EXPECT_EQ(cdrom_has_disc(), 1);
  command(0x01);
  // The shell-open bit outlives the closing of the lid until one Getstat has reported it: 0x12
  // first, then 0x02 with the motor bit alone.
  EXPECT_EQ(response(), Resp({0x12}));
  ack();
  command(0x01);
  EXPECT_EQ(response(), Resp({0x02}));
}

TEST(CdromCommands, GetIdAnswersTheLicensedFormWithTheDiscsRegion) {
  struct Case {
    const char* serial;
    uint8_t letter;
  } cases[] = {{"SLUS_123.45", 'A'}, {"SLES_123.45", 'E'}, {"SLPS_123.45", 'I'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    fixture::TempDir dir;
    fixture::IsoLayout iso = fixture::standard_iso(60);
    std::string cnf = std::string("BOOT = cdrom:\\") + c.serial + ";1\r\n";
    iso.root[0].data.assign(cnf.begin(), cnf.end());
    // The BOOT line and this root entry carry the same serial, so the boot path names a file that
    // is on the disc.
    iso.root[1].name = c.serial;
    fixture::Track t;
    t.sectors = fixture::to_raw_mode2(fixture::build_iso(iso), 0);
    reset(fixture::write_bin_cue(dir, "id", {t}).string());
    EXPECT_EQ(cdrom_disc_region_letter(), char(c.letter));
    command(0x1A);
    ack();
    EXPECT_EQ(run_until_raise(100000), 2);
    // The first answer was not drained, yet exactly eight bytes come out: the second answer
    // replaces the FIFO's content instead of being appended.
    EXPECT_EQ(response(), Resp({0x02, 0x00, 0x20, 0x00, 0x53, 0x43, 0x45, c.letter}));
  }
}

// GetTD answers minute and second in BCD and no frames. Track 3 starts at 300 + 4500 = 4800, and
// 4950 / 75 = 66 seconds gives 01:06.
TEST(CdromCommands, TrackQueriesOnAMixedDisc) {
  fixture::TempDir dir;
  fixture::Track data;
  data.sectors = fixture::to_raw_mode2(data_sectors(300), 0);
  const std::string cue =
      fixture::write_bin_cue(dir, "mixed", {data, fixture::audio_track(4500, 3), fixture::audio_track(75, 4)}).string();
  reset(cue);
  command(0x13);
  EXPECT_EQ(response(), Resp({0x02, 0x01, 0x03}));
  ack();
  struct Case {
    uint8_t track;
    Resp resp;
  } cases[] = {
      {0x02, {0x02, 0x00, 0x06}},  // LBA 300 + 150 = 00:06
      {0x03, {0x02, 0x01, 0x06}},  // LBA 4800 + 150 = 01:06
      {0x00, {0x02, 0x01, 0x07}},  // lead-out 4875 + 150 = 01:07
      {0xAA, {0x02, 0x01, 0x07}},
  };
  for (const Case& c : cases) {
    command(0x14, {c.track});
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), c.resp) << int(c.track);
    // There is one reset for all rows, so a missing acknowledge would leave the next GetTD queued.
    ack();
  }
  command(0x03, {0x01});  // track 1 is data
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), Resp({0x03, 0x10}));
  ack();
  command(0x03, {0x09});  // beyond the last track
  EXPECT_EQ(flag(), 5);
}

TEST(CdromCommands, RollbackCommandLogNamesQueuedIssuedAndCompletedCommands) {
  reset();
  g_bisect = 1;
  testing::internal::CaptureStderr();
  command(0x0A);                // ISSUE
  ack();
  // Init's INT2 is raised by cycle 136072 and stays unacknowledged, which is what forces the
  // Setloc below into the queue.
  run(200000);                  // DONE, INT2 armed
  command(0x02, {0, 2, 0x16});  // QUEUE behind INT2
  ack();                        // ISSUE of the queued Setloc
  const std::string log = testing::internal::GetCapturedStderr();
  // reset() does not touch this switch, so it has to be put back here or later tests would log
  // too.
  g_bisect = 0;
  EXPECT_NE(log.find("kelvane: rb cd-cmd ISSUE sim=0 "), std::string::npos) << log;
  EXPECT_NE(log.find(" cmd=0a n=0 params=- stat=10 rn=1 resp=10 "), std::string::npos) << log;
  EXPECT_NE(log.find("kelvane: rb cd-cmd QUEUE "), std::string::npos) << log;
  EXPECT_NE(log.find(" cmd=02 n=3 params=00,02,16 "), std::string::npos) << log;
  EXPECT_NE(log.find("kelvane: rb cd-cmd DONE "), std::string::npos) << log;
  // The position comes from the queued Setloc: 2 * 75 + 16 - 150 = 16.
  EXPECT_NE(log.find(" seek=00:02:16 lba=16 "), std::string::npos) << log;
  testing::internal::CaptureStderr();
  command(0x01);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "silent while the diagnostic is off";
}
