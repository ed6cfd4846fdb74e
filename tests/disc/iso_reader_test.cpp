/*
 * Opens cooked, raw and cue-described images with ISOReader and compares what it returns with the
 * bytes the fixtures wrote. The tests move from sector access and track layout, through refused
 * images and generated subchannel Q, to lookups and reads in the ISO9660 file system. Images
 * filled by pattern() let a sector's contents show which file and offset it came from. The last
 * test reads an image made by an outside tool, so that reader and fixture writer cannot merely
 * share a mistake.
 */
#include "runtime/devices/iso_reader.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixture;
using PS1::ISOReader;

namespace {

// Uses EXPECT because ASSERT needs a void function. After a failed read the test goes on with
// whatever the buffer holds, but is already marked as failed.
Bytes raw_sector(ISOReader& r, uint32_t lba) {
  Bytes b(2352);
  EXPECT_TRUE(r.ReadRawSector(lba, b.data())) << "lba " << lba << ": " << r.LastError();
  return b;
}

}  // namespace

TEST(ISOReader, SingleImagesAreToldApartByContent) {
  TempDir dir;
  Bytes iso = build_iso(standard_iso(40));
  write_file(dir / "game.iso", iso);
  Bytes raw = to_raw_mode2(iso, 0);
  raw.resize(raw.size() + 100, 0xEE);  // partial last sector is not addressable
  write_file(dir / "game.bin", raw);

  ISOReader cooked;
  ASSERT_TRUE(cooked.Open((dir / "game.iso").string()));
  EXPECT_EQ(cooked.GetSectorCount(), 40u);
  uint8_t buf[2352];
  EXPECT_TRUE(cooked.ReadSector(16, buf));
  EXPECT_EQ(0, std::memcmp(buf, &iso[16 * 2048], 2048));
  EXPECT_FALSE(cooked.ReadRawSector(16, buf));  // no raw form
  EXPECT_FALSE(cooked.ReadSector(40, buf));      // lead-out
  EXPECT_EQ(cooked.TrackCount(), 1);
  // The reader drops the space in "ZEPHRUN TEST", while DiscIdentity's volume_id keeps it.
  EXPECT_EQ(cooked.GetVolumeID(), "ZEPHRUNTEST");

  ISOReader bin;
  ASSERT_TRUE(bin.Open((dir / "game.bin").string()));
  EXPECT_EQ(bin.GetSectorCount(), 40u);
  // User data of raw sector 17 starts at 17 * 2,352 + 24 = 40,008, and must equal the cooked bytes
  // at 17 * 2,048.
  EXPECT_TRUE(bin.ReadSector(17, buf));
  EXPECT_EQ(0, std::memcmp(buf, &iso[17 * 2048], 2048));
  EXPECT_EQ(raw_sector(bin, 39), Bytes(raw.begin() + 39 * 2352, raw.begin() + 40 * 2352));
  EXPECT_FALSE(bin.ReadRawSector(40, buf));
  EXPECT_EQ(bin.GetBinPath(), (dir / "game.bin").string());

  // Starting at false shows that the first call sets it; the second call, on the ISO, must set it
  // back.
  bool is_raw = false;
  EXPECT_TRUE(ISOReader::FirstFileIsRaw((dir / "game.bin").string(), &is_raw));
  EXPECT_TRUE(is_raw);
  EXPECT_TRUE(ISOReader::FirstFileIsRaw((dir / "game.iso").string(), &is_raw));
  EXPECT_FALSE(is_raw);
}

TEST(ISOReader, RawMode1UserDataFollowsTheHeader) {
  TempDir dir;
  Bytes iso = build_iso(standard_iso(40));
  // Mode 1 has no subheader, so user data starts at +16, not at +24 as in Mode 2 Form 1. Using the
  // wrong offset would shift each read by eight bytes.
  write_file(dir / "m1.bin", to_raw_mode1(iso, 0));
  write_text(dir / "m1.cue", "FILE m1.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "m1.cue").string()));
  uint8_t buf[2048];
  ASSERT_TRUE(r.ReadSector(16, buf));
  EXPECT_EQ(0, std::memcmp(buf, &iso[16 * 2048], 2048));
  EXPECT_EQ(r.GetVolumeID(), "ZEPHRUNTEST");
}

namespace {

struct LayoutCase {
  const char* name;
  std::vector<std::pair<std::string, uint32_t>> files;  // name, sectors (raw)
  const char* cue;
  uint32_t sector_count;
  std::vector<std::array<uint32_t, 3>> tracks;  // number, pregap, start
  // For example, 100049 is sector 49 of file 1. The encoding needs files of fewer than 100,000
  // sectors.
  std::vector<std::pair<uint32_t, int>> probes;  // LBA -> file sector in file 0/1 encoded as file*100000+sector, -1 gap
};

}  // namespace

TEST(ISOReader, LaysOutCueSheets) {
  // Cue times count 75 frames a second. PREGAP 00:02:00 adds 150 sectors that are in no file: 100
  // + 150 + 50 = 300, with track 2 starting at 250. INDEX 00 at 00:01:00 and INDEX 01 at 00:03:00
  // are file sectors 75 and 225, so that gap adds nothing. In the POSTGAP row, track 2 begins at
  // file sector 100 (00:01:25) but at LBA 100 + 150 = 250, and the disc ends at 350.
  const LayoutCase cases[] = {
      {"second FILE starts where the first ends",
       {{"a.bin", 100}, {"b.bin", 50}},
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       150, {{1, 0, 0}, {2, 100, 100}}, {{99, 99}, {100, 100000}, {149, 100049}}},
      {"PREGAP inserts silence",
       {{"a.bin", 100}, {"b.bin", 50}},
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\n"
       "INDEX 01 00:00:00\n",
       300, {{1, 0, 0}, {2, 100, 250}}, {{100, -1}, {249, -1}, {250, 100000}, {299, 100049}}},
      {"INDEX 00 area comes from the file",
       {{"a.bin", 300}},
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:01:00\nINDEX 01 00:03:00\n",
       300, {{1, 0, 0}, {2, 75, 225}}, {{74, 74}, {75, 75}, {224, 224}, {225, 225}}},
      {"POSTGAP after track 1 of one file",
       {{"a.bin", 200}},
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\nTRACK 02 AUDIO\nINDEX 01 00:01:25\n",
       350, {{1, 0, 0}, {2, 250, 250}}, {{99, 99}, {100, -1}, {249, -1}, {250, 100}, {349, 199}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<Bytes> data;
    for (size_t i = 0; i < c.files.size(); i++) {
      // A seed per file, so that reading the right sector of the wrong file is noticed.
      data.push_back(pattern((size_t)c.files[i].second * 2352, 100 + (uint32_t)i));
      write_file(dir / c.files[i].first, data.back());
    }
    write_text(dir / "d.cue", c.cue);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "d.cue").string())) << r.LastError();
    EXPECT_EQ(r.GetSectorCount(), c.sector_count);
    ASSERT_EQ(r.TrackCount(), (int)c.tracks.size());
    for (const auto& t : c.tracks) {
      EXPECT_EQ(r.TrackPregapLBA((int)t[0]), t[1]) << "track " << t[0];
      EXPECT_EQ(r.TrackStartLBA((int)t[0]), t[2]) << "track " << t[0];
    }
    for (const auto& [lba, where] : c.probes) {
      Bytes got = raw_sector(r, lba);
      // Gap sectors must read as zeros, not fail.
      Bytes want(2352, 0);
      if (where >= 0) {
        const Bytes& f = data[(size_t)where / 100000];
        size_t s = (size_t)where % 100000;
        want.assign(f.begin() + s * 2352, f.begin() + (s + 1) * 2352);
      }
      EXPECT_EQ(got, want) << "lba " << lba;
    }
    uint8_t buf[2352];
    EXPECT_FALSE(r.ReadRawSector(c.sector_count, buf));
  }
}

TEST(ISOReader, RefusesBadImagesWithAReason) {
  TempDir dir;
  write_file(dir / "a.bin", pattern(2352 * 10, 1));
  write_file(dir / "empty.bin", {});
  // reason is a part of the expected error. a.bin has 10 sectors, so a track at 00:10:00 (frame
  // 750) lies past its end. The "wave" row names a file that exists, so the refusal comes from its
  // type and not from a missing file.
  struct Case { const char* name; const char* cue; const char* reason; } cases[] = {
      {"2336", "FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", "2,336"},
      {"wave", "FILE a.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "not BINARY"},
      {"missing", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "gone.bin"},
      {"no file", "REM nothing\n", "no FILE"},
      {"empty file", "FILE empty.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "empty"},
      {"sizes disagree",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 MODE1/2048\nINDEX 01 00:00:05\n", "disagree"},
      {"truncated bin",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n", "a.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "bad.cue", c.cue);
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / "bad.cue").string()));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_NE(r.LastError().find(c.reason), std::string::npos) << r.LastError();
  }
  ISOReader r;
  EXPECT_FALSE(r.Open((dir / "nothing.iso").string()));
  EXPECT_NE(r.LastError().find("not found"), std::string::npos);
}

TEST(ISOReader, MODE1_2048CueOpensCooked) {
  TempDir dir;
  Bytes iso = build_iso(standard_iso(40));
  write_file(dir / "c.iso", iso);
  write_text(dir / "c.cue", "FILE c.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "c.cue").string()));
  EXPECT_EQ(r.GetSectorCount(), 40u);
  EXPECT_EQ(r.GetFileSize("SYSTEM.CNF"), std::strlen(kSystemCnf));
}

TEST(ISOReader, GeneratesSubchannelQFromTracks) {
  TempDir dir;
  std::vector<Track> disc = {data_track(40), audio_track(100, 3, 0, 150)};
  fs::path cue = write_bin_cue(dir, "q", disc);
  ISOReader r;
  ASSERT_TRUE(r.Open(cue.string()));
  // Bytes are control/ADR (0x41 data, 0x01 audio), track, index, time in the track, zero, and
  // absolute time, with numbers in BCD. Absolute time is LBA + 150: LBA 39 gives 189 frames,
  // 00:02:39. Track 2 starts at 40 + 150 = 190. The last row lies beyond the 290 sectors of the
  // disc, so Q is worked out from the track table and not from stored sectors.
  struct Case { uint32_t lba; uint8_t want[10]; } cases[] = {
      {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
      {39, {0x41, 0x01, 0x01, 0x00, 0x00, 0x39, 0x00, 0x02, 0x39, 0x00}},
      // In track 2's pregap the position still counts in track 1.
      {100, {0x41, 0x01, 0x01, 0x00, 0x01, 0x25, 0x00, 0x03, 0x25, 0x00}},
      {190, {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40, 0x00}},
      {190 + 4500, {0x01, 0x02, 0x01, 0x01, 0x00, 0x00, 0x01, 0x04, 0x40, 0x00}},
  };
  for (const auto& c : cases) {
    uint8_t q[12];
    bool gen = false;
    ASSERT_TRUE(r.ReadSubChannelQ(c.lba, q, &gen));
    EXPECT_TRUE(gen);
    EXPECT_EQ(0, std::memcmp(q, c.want, 10)) << "lba " << c.lba;
  }
  // The CRC of a record of all-zero-but-control bytes is the documented
  // complement of the CCITT register; LBA 0 is fixed.
  uint8_t q[12];
  bool gen;
  r.ReadSubChannelQ(0, q, &gen);
  uint16_t crc = 0;
  for (int i = 0; i < 10; i++) {
    crc ^= (uint16_t)(q[i] << 8);
    for (int k = 0; k < 8; k++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  // The low byte comes first, at q[10]. The cast is needed because ~ works on an int and would set
  // the upper bits.
  EXPECT_EQ(q[10] | (q[11] << 8), (uint16_t)~crc);
  EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &gen));
  EXPECT_FALSE(r.ReadSubChannelQ(0, q, nullptr));
}

TEST(ISOReader, FindsAndReadsISO9660Files) {
  TempDir dir;
  IsoLayout layout = standard_iso(60);
  // Looking up DATA proves that a zero record length ends one sector of the directory, not the
  // whole listing.
  layout.root_dir_sectors = 2;  // entries continue after zero padding
  Bytes iso = build_iso(layout);
  write_file(dir / "fs.iso", iso);
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "fs.iso").string()));
  auto root = r.ListFiles("");
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[0].name, "SYSTEM.CNF");
  EXPECT_EQ(root[2].name, "DATA");
  EXPECT_TRUE(root[2].directory);
  auto sub = r.ListFiles("data");
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].name, "LEVEL.DAT");

  // Lookups ignore case, take either slash and allow a leading one. The ";1" stored on disc is
  // left out of names, so asking for it fails, as does a path through a folder that does not
  // exist.
  struct { const char* path; bool found; } finds[] = {
      {"SYSTEM.CNF", true}, {"system.cnf", true}, {"/SYSTEM.CNF", true}, {"\\SYSTEM.CNF", true},
      {"SYSTEM.CNF;1", false}, {"DATA/LEVEL.DAT", true}, {"data\\level.dat", true}, {"DATA/X/LEVEL.DAT", false},
      {"NOPE", false},
  };
  for (const auto& f : finds) {
    PS1::ISOFileEntry e;
    EXPECT_EQ(r.FindFile(f.path, &e), f.found) << f.path;
  }
  Bytes exe = pattern(5000, 7);
  Bytes buf(8000, 0xAA);
  EXPECT_EQ(r.ReadFile("SLUS_099.99", buf.data(), buf.size()), 5000u);
  EXPECT_EQ(0, std::memcmp(buf.data(), exe.data(), 5000));
  // The buffer size limits the read, here in the middle of the second sector; the return value is
  // the bytes copied.
  EXPECT_EQ(r.ReadFile("SLUS_099.99", buf.data(), 3000), 3000u);
  EXPECT_EQ(r.ReadFile("NOPE", buf.data(), 10), 0u);
  EXPECT_EQ(r.ReadFile("SYSTEM.CNF", nullptr, 10), 0u);
}

TEST(ISOReader, RefusesDirectoryAndFileExtentsOutsideTheImage) {
  TempDir dir;
  Bytes iso = build_iso(standard_iso(40));
  // The executable's directory record claims an extent past the image; the
  // DATA folder claims 2 MiB.
  Bytes bad = iso;
  // Walks the root directory in sector 18. Each record starts with its length, and a zero ends the
  // walk, which would otherwise stay on the same offset.
  for (size_t o = 18 * 2048; o < 19 * 2048;) {
    uint8_t len = bad[o];
    if (!len) break;
    std::string name((const char*)&bad[o + 33], bad[o + 32]);
    // Offset 2 is the low byte of the little-endian extent, which now points to sector 200 of a
    // 40-sector image. The big-endian copy is left as it was.
    if (name == "SLUS_099.99;1") { bad[o + 2] = 200; }
    // Offset 10 starts the little-endian data length: 0x00200000 bytes, or 1,024 sectors.
    if (name == "DATA") { bad[o + 10] = 0; bad[o + 11] = 0; bad[o + 12] = 0x20; }
    o += len;
  }
  write_file(dir / "bad.iso", bad);
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "bad.iso").string()));
  Bytes buf(8000);
  EXPECT_EQ(r.ReadFile("SLUS_099.99", buf.data(), buf.size()), 0u);
  EXPECT_TRUE(r.ListFiles("DATA").empty());
  EXPECT_EQ(r.ReadFile("SYSTEM.CNF", buf.data(), buf.size()), std::strlen(kSystemCnf));
}

TEST(ISOReader, ReadsAnImageMadeByGenisoimage) {
  const std::string tool = genisoimage_path();
  if (tool.empty()) GTEST_SKIP() << "genisoimage is not installed";
  TempDir dir;
  fs::create_directories(dir / "root" / "DATA");
  write_text(dir / "root" / "SYSTEM.CNF", kSystemCnf);
  write_file(dir / "root" / "DATA" / "LEVEL.DAT", pattern(70000, 5));
  // The quotes keep the shell from splitting the volume ID at its space.
  ASSERT_EQ(0, run_tool(tool + " -quiet -V 'ZEPH DISC' -o '" + (dir / "g.iso").string() + "' '" +
                        (dir / "root").string() + "'"));
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "g.iso").string()));
  EXPECT_EQ(r.GetVolumeID(), "ZEPHDISC");
  Bytes buf(80000);
  ASSERT_EQ(r.ReadFile("DATA/LEVEL.DAT", buf.data(), buf.size()), 70000u);
  // Cuts off the unused tail so that the comparison covers exactly the file's bytes.
  buf.resize(70000);
  EXPECT_EQ(buf, pattern(70000, 5));
  EXPECT_EQ(r.GetFileSize("system.cnf"), std::strlen(kSystemCnf));
}
