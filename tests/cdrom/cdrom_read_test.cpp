// The read pipeline: sector timing at normal, scaled and instant speed, the
// ring and data FIFO, XA sectors played through the controller, CD-DA
// playback with its reports, warm routes.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/cdrom/cdrom_fixture.h"
#include "tests/disc/disc_test_util.h"

using namespace cdt;
using Resp = std::vector<uint8_t>;


TEST(CdromRead, ReadNTimingAtNormalSpeedDoesNotDrift) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 64));
  const uint64_t t0 = start_read(10, 0x00);
  const uint64_t first_seq = cdrom_timing_total();
  // First sector: twice the single-speed sector time after the command.
  ASSERT_EQ(run_until_raise(2000000), 1);
  EXPECT_EQ(g_raises.back().cycle, t0 + 903168 + 5000);
  EXPECT_EQ(take_sector(), 10u);
  ASSERT_EQ(run_until_raise(2000000), 1);
  EXPECT_EQ(g_raises.back().cycle, t0 + 903168 + 451584 + 5000);
  EXPECT_EQ(take_sector(), 11u);

  // A service 30,000 cycles late delivers late, but the schedule holds.
  const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFF);
  g_now += d + 30000;
  cdrom_advance(d + 30000);
  run(6000);
  EXPECT_EQ(take_sector(), 12u);
  ASSERT_EQ(run_until_raise(2000000), 1);
  EXPECT_EQ(take_sector(), 13u);
  CdromTimingRecord r[4];
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(cdrom_timing_record(first_seq + i, &r[i]));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].scheduled, t0 + 903168 + uint64_t(i) * 451584);
    EXPECT_EQ(r[i].fire - r[i].scheduled, i == 2 ? 30000u : 0u);
    EXPECT_EQ(r[i].lba, 10 + i);
    EXPECT_EQ(r[i].flags & 0x31, 0x31) << "produced, armed and exposed";
  }
}

TEST(CdromRead, SectorIntervalsAtEachSpeed) {
  fixture::TempDir dir;
  const std::string disc = make_data_disc(dir, 64);
  struct Case {
    const char* name;
    int divisor;
    int rate;
    uint8_t mode;
    uint32_t first, next;
  } cases[] = {
      {"single speed", 1, 32, 0x00, 903168, 451584},
      {"double speed", 1, 32, 0x80, 451584, 225792},
      {"divisor 4, double speed", 4, 32, 0x80, 112896, 56448},
      {"instant, 32 per frame", 0, 32, 0x80, 17640, 17640},
      {"instant, 4096 per frame", 0, 4096, 0x80, 500, 500},
      {"XA mode stays at console speed", 0, 32, 0xC0, 451584, 225792},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(disc);
    cdrom_set_speed(c.divisor);
    cdrom_set_instant_rate(c.rate);
    const uint64_t t0 = start_read(0, c.mode);
    ASSERT_EQ(run_until_raise(2000000), 1);
    EXPECT_EQ(g_raises.back().cycle, t0 + c.first + 5000);
    EXPECT_EQ(take_sector(), 0u);
    // The next sector's INT1 is armed one interval after the first; a scaled
    // stream holds its timer while the guest has not taken the sector yet.
    const bool held = c.divisor != 1 && !(c.mode & 0x68);
    ASSERT_EQ(run_until_raise(2000000), 1);
    EXPECT_EQ(g_raises.back().cycle, t0 + c.first + c.next + 5000 + (held ? 5000 : 0));
    EXPECT_EQ(take_sector(), 1u);
  }
}

TEST(CdromRead, AcceleratedStreamDropsSectorsRatherThanStalling) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 64));
  cdrom_set_speed(2);
  start_read(0, 0x80);
  ASSERT_EQ(run_until_raise(2000000), 1);
  // The guest never acknowledges: the timer is held for one sector time,
  // then sectors keep coming and pend.
  const uint64_t before = cdrom_timing_total();
  run(uint64_t(225792) * 6);
  EXPECT_GE(cdrom_timing_total() - before, 2u);
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  EXPECT_GE(s.int1_pended, 1u);
  EXPECT_GE(s.int1_lost, 1u);
  EXPECT_GT(s.accel_waits, 0u);
  EXPECT_EQ(s.pending_dataready, 1);
  // The pending sector is presented 500 cycles after the acknowledge.
  response();
  ack();
  clear_records();
  const uint64_t t_ack = g_now;
  ASSERT_EQ(run_until_raise(100000), 1);
  EXPECT_EQ(g_raises.back().cycle, t_ack + 500 + 5000);
}

TEST(CdromRead, DataFifoServesPortAndDmaInEachSectorSize) {
  fixture::TempDir dir;
  const std::string disc = make_data_disc(dir, 8);
  fixture::Bytes raw = fixture::to_raw_mode2(data_sectors(8), 0);
  struct Case {
    uint8_t mode;
    int size;
  } cases[] = {{0x80, 2048}, {0xA0, 2340}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    reset(disc);
    start_read(3, c.mode);
    ASSERT_EQ(run_until_raise(2000000), 1);
    response();
    ack();
    EXPECT_EQ(cdrom_dma_sector_word_count(), c.mode & 0x20 ? 585u : 512u) << "no data loaded yet";
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801803, 0x80);
    EXPECT_TRUE(status() & 0x40);
    EXPECT_EQ(cdrom_dma_sector_word_count(), uint32_t(c.size + 3) / 4);
    fixture::Bytes got = read_fifo(8);
    g_dma_active = true;
    while (cdrom_dma_ready()) {
      uint32_t w = cdrom_dma_read();
      for (int k = 0; k < 4; ++k) got.push_back(uint8_t(w >> (8 * k)));
    }
    g_dma_active = false;
    const uint8_t* want = &raw[3 * 2352 + (c.size == 2048 ? 24 : 12)];
    ASSERT_EQ(got.size(), size_t(c.size));
    EXPECT_EQ(0, std::memcmp(got.data(), want, size_t(c.size)));
    EXPECT_FALSE(status() & 0x40);
    EXPECT_EQ(cdrom_read(0x1F801802), 0) << "an empty FIFO reads 0";
    EXPECT_EQ(cdrom_dma_read(), 0u);
  }
}

TEST(CdromRead, WholeSectorModeOnACookedImageSynthesisesTheHeader) {
  fixture::TempDir dir;
  fixture::write_file(dir / "cooked.iso", data_sectors(20));
  reset((dir / "cooked.iso").string());
  start_read(5, 0xA0);
  ASSERT_EQ(run_until_raise(2000000), 1);
  response();
  ack();
  cdrom_write(0x1F801803, 0x80);
  Resp head = read_fifo(16);
  EXPECT_EQ(Resp(head.begin(), head.begin() + 4), Resp({0x00, 0x02, 0x05, 0x02}));
  EXPECT_EQ(Resp(head.begin() + 4, head.begin() + 12), Resp(8, 0));
  EXPECT_EQ(head[12], 5) << "user data follow the zero subheader";
  EXPECT_EQ(cdrom_dma_sector_word_count(), 515u);  // 2,060 bytes
}

TEST(CdromRead, DmaDuringAnUnacknowledgedInterruptRefillsWithoutInterrupts) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 16));
  start_read(0, 0x80);
  ASSERT_EQ(run_until_raise(2000000), 1);
  const size_t raises = g_raises.size();
  cdrom_write(0x1F801803, 0x80);
  // INT1 left set while DMA runs: the next sector goes straight to the FIFO.
  g_dma_active = true;
  std::vector<uint32_t> firsts;
  for (int s = 0; s < 3; ++s) {
    ASSERT_TRUE(cdrom_dma_ready());
    firsts.push_back(cdrom_dma_read());
    while (cdrom_dma_ready()) cdrom_dma_read();
    run(225792);
  }
  g_dma_active = false;
  EXPECT_EQ(firsts, std::vector<uint32_t>({0, 1, 2}));
  EXPECT_EQ(g_raises.size(), raises);
}

// ---- XA through the controller ----

namespace {

// A Mode 2 Form 2 audio sector: sync, header, subheader, 18 sound groups in
// which every block repeats nibble `nib` with filter 0 and range 12.
fixture::Bytes xa_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding, uint8_t nib) {
  fixture::Bytes s(2352, 0);
  for (int i = 1; i < 11; ++i) s[i] = 0xFF;
  const uint32_t a = lba + 150;
  auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
  s[12] = bcd(a / 4500);
  s[13] = bcd((a / 75) % 60);
  s[14] = bcd(a % 75);
  s[15] = 2;
  const uint8_t sub[4] = {file, channel, submode, coding};
  std::memcpy(&s[16], sub, 4);
  std::memcpy(&s[20], sub, 4);
  for (int g = 0; g < 18; ++g) {
    uint8_t* grp = &s[24 + g * 128];
    for (int b = 0; b < 8; ++b) grp[4 + b] = 12;
    for (int i = 16; i < 128; ++i) grp[i] = uint8_t(nib | nib << 4);
  }
  return s;
}

std::string xa_disc(const fixture::TempDir& dir, const std::vector<fixture::Bytes>& sectors) {
  fixture::Track t;
  for (const auto& s : sectors) t.sectors.insert(t.sectors.end(), s.begin(), s.end());
  return fixture::write_bin_cue(dir, "xa", {t}).string();
}

}  // namespace

TEST(CdromXa, AudioSectorsGoToTheSpuNotTheGuest) {
  fixture::TempDir dir;
  std::vector<fixture::Bytes> secs;
  for (uint32_t i = 0; i < 4; ++i) secs.push_back(xa_sector(i, 1, 2, 0x64, 0x01, 3));  // 37.8 kHz stereo
  secs.push_back(xa_sector(4, 1, 2, 0xE4, 0x01, 3));  // end of the audio stream
  for (uint32_t i = 5; i < 8; ++i) secs.push_back(xa_sector(i, 1, 2, 0x64, 0x01, 3));
  const std::string disc = xa_disc(dir, secs);

  reset(disc);
  start_read(0, 0xC2);  // XA, double speed, auto-pause
  clear_records();
  int int4 = 0;
  for (int i = 0; i < 10 && !int4; ++i) {
    int irq = run_until_raise(300000);
    if (irq == 4) int4 = 1;
    EXPECT_NE(irq, 1) << "no audio sector is delivered to the guest";
    if (irq) ack();
  }
  EXPECT_EQ(int4, 1);
  EXPECT_EQ(g_cd_pushes, std::vector<int>(5, 2352));
  EXPECT_FALSE(cdrom_data_read_active()) << "auto-pause ended the stream";
  EXPECT_TRUE(cdrom_xa_stream_active());
  // Nibble 3 at range 12: every decoded sample is 3, so the resampled ones too.
  for (size_t i = 0; i < 2352 * 2; ++i) ASSERT_EQ(g_cd_audio[i], 3) << i;

  // With the filter on another channel nothing plays and nothing reaches the guest.
  reset(disc);
  command(0x0D, {1, 7});
  ack();
  start_read(0, 0xCA);
  clear_records();
  run(225792 * 4);
  EXPECT_TRUE(g_cd_pushes.empty());
  EXPECT_TRUE(g_raises.empty());

  // Muted: not played, so delivered to the guest as data.
  reset(disc);
  command(0x0B);
  ack();
  start_read(0, 0xC0);
  ASSERT_EQ(run_until_raise(600000), 1);
  EXPECT_TRUE(g_cd_pushes.empty());
}

// ---- CD-DA ----

TEST(CdromCdda, PlaysATrackWithReportsAndEndsItWithInt4) {
  fixture::TempDir dir;
  fixture::Track data;
  data.sectors = fixture::to_raw_mode2(data_sectors(200), 0);
  const fixture::Track audio = fixture::audio_track(30, 5);
  const std::string cue = fixture::write_bin_cue(dir, "cd", {data, audio}).string();
  reset(cue);
  set_mode(0x06);  // report, auto-pause
  clear_records();
  const uint64_t t0 = g_now;
  command(0x03, {0x02});
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(response(), Resp({0x82}));
  ack();
  std::vector<Resp> reports;
  int irq = 0;
  while ((irq = run_until_raise(20000000)) == 1) {
    reports.push_back(response());
    ack();
  }
  EXPECT_EQ(irq, 4);
  EXPECT_EQ(response(), Resp({0x02})) << "play bit cleared at the end";
  // Reports at absolute frames 350 (relative), 360 (absolute), 370
  // (relative) and 375 (frame number 0 of the next second: absolute).
  ASSERT_EQ(reports.size(), 4u);
  auto peak = [&](uint32_t sector) {
    int p = 0;
    for (int i = 0; i < 588; ++i) {
      int16_t l = int16_t(audio.sectors[sector * 2352 + i * 4] | audio.sectors[sector * 2352 + i * 4 + 1] << 8);
      int v = l < 0 ? -l : l;
      p = v > p ? v : p;
    }
    return p > 0x7FFF ? 0x7FFF : p;
  };
  const int p0 = peak(0), p10 = peak(10), p20 = peak(20), p25 = peak(25);
  EXPECT_EQ(reports[0], Resp({0x82, 0x02, 0x01, 0x00, 0x80, 0x00, uint8_t(p0), uint8_t(p0 >> 8)}));
  EXPECT_EQ(reports[1], Resp({0x82, 0x02, 0x01, 0x00, 0x04, 0x60, uint8_t(p10), uint8_t(p10 >> 8)}));
  EXPECT_EQ(reports[2], Resp({0x82, 0x02, 0x01, 0x00, 0x80, 0x20, uint8_t(p20), uint8_t(p20 >> 8)}));
  EXPECT_EQ(reports[3], Resp({0x82, 0x02, 0x01, 0x00, 0x05, 0x00, uint8_t(p25), uint8_t(p25 >> 8)}));
  // Every sector at single speed; the samples as stored.
  EXPECT_EQ(g_cd_pushes, std::vector<int>(30, 588));
  ASSERT_EQ(g_cd_audio.size(), size_t(30 * 588 * 2));
  EXPECT_EQ(0, std::memcmp(g_cd_audio.data(), audio.sectors.data(), audio.sectors.size()));
  EXPECT_EQ(g_raises.back().cycle, t0 + 30 * uint64_t(451584) + 5000);
}

TEST(CdromCdda, VolumeMatrixAndMuteApplyToDiscAudio) {
  fixture::TempDir dir;
  fixture::Track data;
  data.sectors = fixture::to_raw_mode2(data_sectors(20), 0);
  const fixture::Track audio = fixture::audio_track(4, 8);
  reset(fixture::write_bin_cue(dir, "v", {data, audio}).string());
  // Swap the channels: left-to-right and right-to-left at unity.
  set_volume(0x00, 0x80, 0x80, 0x00);
  command(0x03, {0x02});
  ack();
  run(451584);
  ASSERT_EQ(g_cd_pushes.size(), 1u);
  for (int i = 0; i < 588; ++i) {
    int16_t l = int16_t(audio.sectors[i * 4] | audio.sectors[i * 4 + 1] << 8);
    int16_t r = int16_t(audio.sectors[i * 4 + 2] | audio.sectors[i * 4 + 3] << 8);
    ASSERT_EQ(g_cd_audio[i * 2], r) << i;
    ASSERT_EQ(g_cd_audio[i * 2 + 1], l) << i;
  }
  command(0x0B);
  ack();
  run(451584);
  ASSERT_EQ(g_cd_pushes.size(), 2u);
  for (int i = 588 * 2; i < 588 * 4; ++i) ASSERT_EQ(g_cd_audio[i], 0);
}

// ---- warm routes ----

TEST(CdromWarmRoute, ArmsActivatesServesAtItsRateAndDeactivates) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 64));
  const int32_t lbas[] = {20, 30};
  cdrom_register_warm_route(10, lbas, 2, 64);
  char json[512];
  auto stats = [&] {
    cdrom_warm_route_stats_json(json, sizeof json);
    return std::string(json);
  };
  // The counters live for the whole run: compare against their values now.
  auto counter = [&](const char* key) {
    const std::string j = stats(), k = std::string("\"") + key + "\":";
    return std::stoull(j.substr(j.find(k) + k.size()));
  };
  const uint64_t matches = counter("matches"), mismatches = counter("mismatches");
  setloc(0, 2, 10);
  EXPECT_NE(stats().find("\"armed\":1,\"active\":0"), std::string::npos) << json;
  setloc(0, 2, 20);
  EXPECT_NE(stats().find("\"active\":1"), std::string::npos) << json;
  EXPECT_EQ(counter("matches"), matches + 1);
  // An active route serves sectors at its own rate: 564,480 / 64.
  const uint64_t t0 = g_now;
  command(0x06);
  ack();
  ASSERT_EQ(run_until_raise(2000000), 1);
  EXPECT_EQ(g_raises.back().cycle, t0 + 8820 + 5000);
  EXPECT_EQ(take_sector(), 20u);
  command(0x09);
  ack();
  run(6000000);
  ack();
  setloc(0, 2, 30);
  EXPECT_NE(stats().find("\"next_entry\":2"), std::string::npos) << json;
  setloc(0, 40, 0);
  EXPECT_NE(stats().find("\"active\":0"), std::string::npos) << json;
  EXPECT_EQ(counter("mismatches"), mismatches + 1) << json;
  EXPECT_EQ(cdrom_warm_route_stats_json(nullptr, 10), 10);
}

// GetlocL answers the last header read: none since power-on is an error;
// after Init the rest position's in track 1's pregap (00:01:67), where
// GetlocP counts down to the track; after a data seek the target's.
TEST(CdromRead, GetlocLNeedsAHeaderAndASeekReadsOne) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 64));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after Init" : "after the reset");
    if (pass) {
      command(0x0A);
      ack();
      ASSERT_EQ(run_until_raise(2000000), 2);
      response();
      ack();
    }
    command(0x10);
    EXPECT_EQ(flag(), pass ? 3 : 5);
    EXPECT_EQ(response(), pass ? Resp({0x00, 0x01, 0x67, 0x02, 0x00, 0x00, 0x00, 0x00}) : Resp({0x02, 0x80}));
    ack();
    command(0x11);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), Resp({0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x67}));
    ack();
    setloc(0, 2, 20);
    command(0x15);
    ack();
    ASSERT_EQ(run_until_raise(4000000), 2);
    EXPECT_EQ(response(), Resp({0x02})) << "a seek ends paused";
    ack();
    command(0x10);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), Resp({0x00, 0x02, 0x20, 0x02, 0x00, 0x00, 0x08, 0x00}));
    ack();
  }
}

// Data seeks across the disc (64 sectors, the lead-out at 00:02:64): the
// subchannel's answer in the pregap, the lead-out, and past it a seek
// error the position queries repeat until Init.
TEST(CdromRead, SeeksIntoThePregapTheLeadOutAndPastIt) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 64));
  struct Case {
    int m, s, f, seek_irq;
    Resp seek, getloc_p;
  } cases[] = {
      {0, 1, 68, 2, {0x02}, {0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x68}},
      {0, 0, 33, 2, {0x02}, {0x01, 0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x33}},
      {0, 2, 0, 2, {0x02}, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
      {0, 2, 66, 2, {0x02}, {0xAA, 0x01, 0x00, 0x00, 0x02, 0x00, 0x02, 0x66}},
      {0, 22, 64, 2, {0x02}, {0xAA, 0x01, 0x00, 0x20, 0x00, 0x00, 0x22, 0x64}},
      {0, 32, 64, 5, {0x04}, {0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << ":" << c.s << ":" << c.f);
    setloc(c.m, c.s, c.f);
    command(0x15);
    ack();
    ASSERT_EQ(run_until_raise(8000000), c.seek_irq);
    EXPECT_EQ(response(), c.seek);
    ack();
    command(0x11);
    EXPECT_EQ(flag(), c.seek_irq == 5 ? 5 : 3);
    EXPECT_EQ(response(), c.getloc_p);
    ack();
  }
  command(0x10);
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), Resp({0x04}));
  ack();
  command(0x0A);
  ack();
  ASSERT_EQ(run_until_raise(2000000), 2);
  EXPECT_EQ(response(), Resp({0x02}));
  ack();
  command(0x10);
  EXPECT_EQ(flag(), 3) << "Init ends the seek error";
  response();
  ack();
}

// A drive paused in a read holds its place: GetlocP answers the last
// sector read, GetlocL a header it passes circling back three sectors
// before; a state carries the hold (an older layout without it answers the
// read position), and the next ReadN goes on after the sector.
TEST(CdromRead, APausedReadHoldsItsPlaceThroughAState) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 64));
  start_read(10, 0x80);
  ASSERT_EQ(run_until_raise(2000000), 1);
  EXPECT_EQ(take_sector(), 10u);
  command(0x09);
  ack();
  ASSERT_EQ(run_until_raise(8000000), 2);
  response();
  ack();
  const Resp held_l = {0x00, 0x02, 0x07, 0x02, 0x00, 0x00, 0x08, 0x00};
  const Resp held_p = {0x01, 0x01, 0x00, 0x00, 0x10, 0x00, 0x02, 0x10};
  auto ask = [](uint8_t cmd) {
    command(cmd);
    Resp r = response();
    ack();
    return r;
  };
  EXPECT_EQ(ask(0x10), held_l);
  EXPECT_EQ(ask(0x11), held_p);
  std::vector<uint8_t> saved(cdrom_snapshot_bytes());
  cdrom_snapshot_write(saved.data());
  setloc(0, 2, 40);
  command(0x15);
  ack();
  ASSERT_EQ(run_until_raise(8000000), 2);
  response();
  ack();
  ASSERT_EQ(cdrom_snapshot_read(saved.data(), saved.size()), 1);
  EXPECT_EQ(ask(0x10), held_l);
  EXPECT_EQ(ask(0x11), held_p);
  ASSERT_EQ(cdrom_snapshot_read(saved.data(), CDROM_SNAPSHOT_CDF3), 1);
  EXPECT_EQ(ask(0x10), Resp({0x00, 0x02, 0x10, 0x02, 0x00, 0x00, 0x08, 0x00}));
  EXPECT_EQ(ask(0x11), Resp({0x01, 0x01, 0x00, 0x00, 0x11, 0x00, 0x02, 0x11}));
  ASSERT_EQ(cdrom_snapshot_read(saved.data(), saved.size()), 1);
  command(0x06);
  ack();
  ASSERT_EQ(run_until_raise(4000000), 1);
  EXPECT_EQ(take_sector(), 11u);
}

TEST(CdromRead, ReadNContinuesARunningStreamUnlessSetlocMovedIt) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 64));
  const uint64_t t0 = start_read(10, 0x80);
  ASSERT_EQ(run_until_raise(2000000), 1);
  EXPECT_EQ(take_sector(), 10u);
  // Position queries after sector 10: the last sector's header, the next position.
  command(0x10);
  EXPECT_EQ(response(), Resp({0x00, 0x02, 0x10, 0x02, 0x00, 0x00, 0x08, 0x00}));
  ack();
  command(0x11);
  EXPECT_EQ(response(), Resp({0x01, 0x01, 0x00, 0x00, 0x11, 0x00, 0x02, 0x11}));
  ack();

  command(0x06);  // no Setloc: the stream goes on, on its schedule
  EXPECT_EQ(flag(), 3);
  ack();
  ASSERT_EQ(run_until_raise(2000000), 1);
  EXPECT_EQ(g_raises.back().cycle, t0 + 451584 + 225792 + 5000);
  EXPECT_EQ(take_sector(), 11u);

  setloc(0, 2, 40);  // elsewhere: the stream restarts with a first-sector delay
  const uint64_t t1 = g_now;
  command(0x06);
  ack();
  ASSERT_EQ(run_until_raise(2000000), 1);
  EXPECT_EQ(g_raises.back().cycle, t1 + 451584 + 5000);
  EXPECT_EQ(take_sector(), 40u);
}

TEST(CdromRead, LoadingQueriesFollowStreamsAndBursts) {
  fixture::TempDir dir;
  reset(make_data_disc(dir, 64));
  s_frame_count = 1000;
  EXPECT_EQ(cdrom_data_read_active(), 0);
  EXPECT_EQ(cdrom_fmv_stream_pending(), 0);
  start_read(0, 0x80);
  EXPECT_EQ(cdrom_load_in_progress(), 1);
  EXPECT_EQ(cdrom_data_read_active(), 1);
  ASSERT_EQ(run_until_raise(2000000), 1);
  take_sector();
  ASSERT_EQ(run_until_raise(2000000), 1);
  take_sector();
  const uint32_t bursts = cdrom_get_burst_total();
  command(0x09);
  ack();
  EXPECT_EQ(cdrom_load_in_progress(), 1) << "a burst within 30 frames";
  s_frame_count += 31;
  EXPECT_EQ(cdrom_load_in_progress(), 0);
  CdromReadBurst b[2];
  ASSERT_GE(cdrom_get_bursts(b, 2), 1) << "newest first";
  EXPECT_EQ(b[0].sectors, 2u);
  EXPECT_EQ(b[0].first_frame, 1000u);
  EXPECT_EQ(b[0].divisor, 1u);
  // The next burst starts anew after the gap.
  start_read(30, 0xA0);
  EXPECT_EQ(cdrom_fmv_stream_pending(), 1) << "whole-sector reading looks like a movie";
  ASSERT_EQ(run_until_raise(2000000), 1);
  take_sector();
  EXPECT_EQ(cdrom_get_burst_total(), bursts + 1);
  s_frame_count = 0;
}

TEST(CdromXa, CodingSelectsRateAndChannelsOrRejectsTheSector) {
  struct Case {
    const char* name;
    uint8_t coding;
    int frames;  // 0: not played, so delivered to the guest as data
  } cases[] = {
      {"37.8 kHz stereo", 0x01, 2352}, {"18.9 kHz mono", 0x04, 9408}, {"37.8 kHz mono", 0x00, 4704},
      {"18.9 kHz stereo", 0x05, 4704}, {"reserved rate", 0x08, 0},    {"8-bit samples", 0x11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::TempDir dir;
    reset(xa_disc(dir, {xa_sector(0, 1, 0, 0x64, c.coding, 1), xa_sector(1, 1, 0, 0x64, c.coding, 1)}));
    start_read(0, 0xC0);
    clear_records();
    const int irq = run_until_raise(460000);
    if (c.frames) {
      EXPECT_EQ(irq, 0);
      EXPECT_EQ(g_cd_pushes, std::vector<int>({c.frames}));
    } else {
      EXPECT_EQ(irq, 1);
      EXPECT_TRUE(g_cd_pushes.empty());
    }
  }
}
