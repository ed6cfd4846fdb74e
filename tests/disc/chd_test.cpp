/*
 * Checks that discs read through a CHD give the same sectors as the same discs read from BIN/CUE,
 * and that damaged images are refused or fail their reads. Tracks are built in memory and written
 * to a temporary directory in both forms; an ISOReader opens each and the two are compared sector
 * by sector, with the BIN/CUE side as the truth. Other tests patch bytes of a sound CHD and look
 * for the file's path and a reason in LastError. The rest call the CRC, metadata and CUE
 * conversion functions directly.
 */
#include "runtime/devices/chd_reader.h"
#include "runtime/devices/iso_reader.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace fixture;
using PS1::ISOReader;

namespace {

// Data track, an audio track whose INDEX 00 area is stored, and one behind a
// PREGAP of silence; 227 frames so the track padding shows.
std::vector<Track> mixed_disc() {
  // The 375 frames of track 2 include its 150 stored INDEX 00 frames, while the 150 PREGAP frames
  // of track 3 come on top of its 227, so the disc has 300 + 375 + 150 + 227 = 1052 sectors.
  // Neither 375 nor 227 is a multiple of 4, the count a CHD pads its tracks to.
  return {data_track(300), audio_track(375, 21, 150, 0), audio_track(227, 22, 0, 150)};
}

// Same tracks, same sectors, byte for byte.
void expect_same_disc(ISOReader& a, ISOReader& b) {
  // Fatal, because the loops below use the counts of one disc to index both. A fatal failure
  // leaves only this helper; the calling test runs on.
  ASSERT_EQ(a.GetSectorCount(), b.GetSectorCount());
  ASSERT_EQ(a.TrackCount(), b.TrackCount());
  for (int t = 1; t <= a.TrackCount(); t++) {
    EXPECT_EQ(a.TrackStartLBA(t), b.TrackStartLBA(t)) << "track " << t;
    EXPECT_EQ(a.TrackPregapLBA(t), b.TrackPregapLBA(t)) << "track " << t;
    EXPECT_EQ(a.TrackIsAudio(t), b.TrackIsAudio(t)) << "track " << t;
  }
  uint8_t x[2352], y[2352];
  int bad = 0;
  for (uint32_t lba = 0; lba < a.GetSectorCount() && bad < 3; lba++) {
    bool ra = a.ReadRawSector(lba, x), rb = b.ReadRawSector(lba, y);
    // A read that fails on both sides counts as a difference too, and memcmp is reached only when
    // both buffers were filled.
    if (!ra || !rb || std::memcmp(x, y, 2352) != 0) {
      ADD_FAILURE() << "sector " << lba << " differs (" << ra << rb << ") " << a.LastError() << b.LastError();
      bad++;
    }
  }
  EXPECT_EQ(a.GetVolumeID(), b.GetVolumeID());
}

}  // namespace

TEST(CHDReader, OwnImagesMatchTheirBinCueForEveryCodec) {
  TempDir dir;
  const std::vector<Track> disc = mixed_disc();
  fs::path cue = write_bin_cue(dir, "mix", disc);
  ISOReader bin;
  ASSERT_TRUE(bin.Open(cue.string()));
  ASSERT_EQ(bin.GetSectorCount(), 300u + 375 + 150 + 227);

  // With 27 frames of 2448 bytes (2352 of sector, 96 of subcode) a hunk is 66096 bytes, more than
  // 16 bits can count, so the CD codecs store compressed lengths in three bytes. At 8 frames it is
  // 19584 bytes and two are enough.
  struct Case { const char* name; ChdOptions opt; } cases[] = {
      {"default codecs", {}},
      {"cdzl", {{"cdzl"}, 8, true, false, true, true}},
      {"cdlz", {{"cdlz"}, 8, true, false, true, true}},
      {"cdfl", {{"cdfl"}, 8, true, false, true, true}},
      {"cdzs", {{"cdzs"}, 8, true, false, true, true}},
      {"zlib", {{"zlib"}, 8, true, false, true, true}},
      {"lzma", {{"lzma"}, 8, true, false, true, true}},
      {"zstd", {{"zstd"}, 8, true, false, true, true}},
      {"27-frame hunks, 3-byte lengths", {{"cdlz", "cdzl", "cdzs"}, 27, true, false, true, false}},
      {"stored map", {{}, 8, false, true, false, false}},
      {"no self references", {{"cdzl", "cdfl"}, 16, false, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path chd = dir / "mix.chd";
    write_chd(chd, disc, c.opt);
    ISOReader r;
    ASSERT_TRUE(r.Open(chd.string())) << r.LastError();
    expect_same_disc(bin, r);
    uint8_t buf[2048];
    ASSERT_TRUE(r.ReadSector(16, buf));
    EXPECT_EQ(r.GetFileSize("SYSTEM.CNF"), std::strlen(kSystemCnf));
  }
}

TEST(CHDReader, RegeneratesDroppedMode1ParityAndReadsCookedTracks) {
  TempDir dir;
  Bytes iso = build_iso(standard_iso(64));
  Track m1;
  m1.mode = "MODE1/2352";
  // Mode 1 parity follows from the header and data, so the CD codecs can leave it out and the
  // reader has to compute it again. The comparison covers all 2352 bytes, so wrong parity shows as
  // a differing sector.
  m1.sectors = to_raw_mode1(iso, 0);
  fs::path cue = write_bin_cue(dir, "m1", {m1});
  ISOReader bin;
  ASSERT_TRUE(bin.Open(cue.string()));
  for (const char* codec : {"cdlz", "cdzl", "cdzs"}) {
    SCOPED_TRACE(codec);
    write_chd(dir / "m1.chd", {m1}, ChdOptions{{codec}, 8, false, false, true, true});
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "m1.chd").string())) << r.LastError();
    expect_same_disc(bin, r);
  }

  // A CHD made from a MODE1/2048 image keeps the file system readable.
  Track cooked;
  cooked.mode = "MODE1/2048";
  cooked.sectors = iso;
  write_chd(dir / "cooked.chd", {cooked}, ChdOptions{});
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "cooked.chd").string())) << r.LastError();
  EXPECT_EQ(r.GetVolumeID(), "ZEPHRUNTEST");
  uint8_t buf[2048];
  ASSERT_TRUE(r.ReadSector(20, buf));
  EXPECT_EQ(0, std::memcmp(buf, &iso[20 * 2048], 2048));
  Bytes cnf(200);
  EXPECT_EQ(r.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size()), std::strlen(kSystemCnf));

  // MODE2/2336 frames keep the subheader first: user data at 8.
  Track m2;
  m2.mode = "MODE2/2336";
  Bytes raw = to_raw_mode2(iso, 0);
  // Drops the 16 bytes of sync and header from each raw sector and keeps the other 2336, so user
  // data that started at byte 24 now starts at 24 - 16 = 8.
  for (size_t i = 0; i < iso.size() / 2048; i++)
    m2.sectors.insert(m2.sectors.end(), raw.begin() + (long)i * 2352 + 16, raw.begin() + (long)(i + 1) * 2352);
  write_chd(dir / "m2.chd", {m2}, ChdOptions{});
  ISOReader r2;
  ASSERT_TRUE(r2.Open((dir / "m2.chd").string())) << r2.LastError();
  EXPECT_EQ(r2.GetVolumeID(), "ZEPHRUNTEST");
  ASSERT_TRUE(r2.ReadSector(21, buf));
  EXPECT_EQ(0, std::memcmp(buf, &iso[21 * 2048], 2048));
}

TEST(CHDReader, FollowsSelfReferencesThroughLongRuns) {
  TempDir dir;
  // 2,000 frames of silence: 250 identical hunks, coded as runs of
  // references to the first.
  std::vector<Track> disc = {data_track(64), audio_track(2000, 0)};
  std::fill(disc[1].sectors.begin(), disc[1].sectors.end(), 0);
  // Byte 5000 is in frame 2 of the track (5000 / 2352). The 64 data frames fill hunks 0 to 7, so
  // the changed frame is in hunk 8 and the equal hunks follow it.
  disc[1].sectors[5000] = 1;  // one hunk differs, breaking the run
  fs::path cue = write_bin_cue(dir, "silence", disc);
  write_chd(dir / "silence.chd", disc, ChdOptions{});
  ISOReader bin, r;
  ASSERT_TRUE(bin.Open(cue.string()));
  ASSERT_TRUE(r.Open((dir / "silence.chd").string())) << r.LastError();
  expect_same_disc(bin, r);
  // The silence alone is 2000 * 2352 = 4,704,000 bytes and the data track 64 * 2352 = 150,528, so
  // the limit holds only if the repeated hunks cost next to nothing.
  EXPECT_LT(fs::file_size(dir / "silence.chd"), 200000u);
}

namespace {

void put_be32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; i++) b[off + i] = (uint8_t)(v >> (24 - 8 * i));
}

// Gives the offset of the first match, or npos when there is none. Callers that index with the
// result directly need the text to be in the image.
size_t find_text(const Bytes& b, const std::string& s) {
  auto it = std::search(b.begin(), b.end(), s.begin(), s.end());
  return it == b.end() ? std::string::npos : (size_t)(it - b.begin());
}

}  // namespace

// Each row damages a fresh copy of one sound image and names a piece of the message it must
// produce, so an image refused for some other reason still fails the test.
TEST(CHDReader, RefusesDamagedImagesWithAReason) {
  TempDir dir;
  const std::vector<Track> disc = mixed_disc();
  fs::path good = dir / "good.chd";
  write_chd(good, disc, ChdOptions{});
  const Bytes img = read_file(good);

  // The hunk size row writes 8 * 2448 + 1 = 19585 together with a unit size of 1, so the hunk is
  // still a whole number of units and only the whole-frames rule is broken. The row that writes at
  // 44 changes the low half of the 8-byte map offset at 40.
  struct Case { const char* name; std::function<void(Bytes&)> damage; const char* reason; } cases[] = {
      {"not a CHD", [](Bytes& b) { b[0] = 'X'; }, "not a CHD"},
      {"old version", [](Bytes& b) { put_be32(b, 12, 3); }, "version 3 is not supported"},
      {"needs a parent", [](Bytes& b) { b[110] = 0x5A; }, "parent"},
      {"unknown codec", [](Bytes& b) { put_be32(b, 20, chd_fourcc("huff")); }, "unsupported CHD codec 'huff'"},
      {"hunk size not whole frames", [](Bytes& b) { put_be32(b, 56, 8 * 2448 + 1); put_be32(b, 60, 1); }, "frames"},
      {"truncated", [](Bytes& b) { b.resize(b.size() * 6 / 10); }, "hunk map"},
      {"map flipped",
       [](Bytes& b) {
         uint64_t map = 0;
         for (int i = 0; i < 8; i++) map = (map << 8) | b[40 + i];
         // Skips the 16-byte header of the compressed map and flips one bit in the coded entries
         // behind it.
         b[map + 16 + 12] ^= 0x10;
       },
       "hunk map"},
      {"map offset outside", [](Bytes& b) { put_be32(b, 44, 0x7FFFFFF0); }, "hunk map"},
      {"unknown track type",
       [](Bytes& b) { b[find_text(b, "MODE2_RAW") + 4] = '3'; }, "unknown type 'MODE3_RAW'"},
      {"no track metadata",
       [](Bytes& b) {
         // Spoiling the first letter of a tag hides it from the next search, so the loop moves on
         // through the tags of all three tracks and then ends.
         for (size_t at; (at = find_text(b, "CHT2")) != std::string::npos;) b[at] = 'X';
       },
       "no CD track metadata"},
      {"track past the end", [](Bytes& b) { std::memcpy(&b[find_text(b, "FRAMES:300")], "FRAMES:900", 10); },
       "past the end"},
      {"metadata loop",
       [](Bytes& b) {
         // A metadata entry has 8 bytes of tag, flags and length, then the 8-byte big-endian
         // offset of the next entry. Writing the entry's own offset there makes a chain without an
         // end, which the reader has to notice.
         size_t at = find_text(b, "CHT2");
         for (int i = 0; i < 8; i++) b[at + 8 + i] = (uint8_t)(at >> (56 - 8 * i));
       },
       "loops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = img;
    c.damage(bad);
    fs::path p = dir / "bad.chd";
    write_file(p, bad);
    ISOReader r;
    EXPECT_FALSE(r.Open(p.string()));
    EXPECT_NE(r.LastError().find(p.string()), std::string::npos) << r.LastError();
    EXPECT_NE(r.LastError().find(c.reason), std::string::npos) << r.LastError();
  }
}

// Damage in one hunk must not spoil the others. The options turn self references off, so hunk 1
// has data of its own and does not point at another hunk.
TEST(CHDReader, ADamagedHunkFailsItsReadsOnly) {
  TempDir dir;
  const std::vector<Track> disc = mixed_disc();
  for (const char* codec : {"cdlz", "cdzl", "cdfl", "zlib"}) {
    SCOPED_TRACE(codec);
    fs::path p = dir / "flip.chd";
    write_chd(p, disc, ChdOptions{{codec}, 8, false, false, true, true});
    Bytes b = read_file(p);
    // Hunk 0 starts right after the metadata; flip a byte well inside it.
    size_t meta_end = find_text(b, "TRACK:3");
    // The track 3 entry is the last metadata text and ends in a zero byte, so the byte after that
    // zero is the first one of hunk 0. This holds only while the writer puts the metadata ahead of
    // the hunks.
    meta_end = std::find(b.begin() + (long)meta_end, b.end(), 0) - b.begin() + 1;
    b[meta_end + 40] ^= 0x55;
    write_file(p, b);
    ISOReader r;
    ASSERT_TRUE(r.Open(p.string())) << r.LastError();
    uint8_t buf[2352];
    EXPECT_FALSE(r.ReadRawSector(0, buf));
    EXPECT_NE(r.LastError().find("hunk 0"), std::string::npos) << r.LastError();
    EXPECT_NE(r.LastError().find(p.string()), std::string::npos);
    EXPECT_FALSE(r.ReadRawSector(3, buf));  // no cached garbage: the retry fails too
    EXPECT_TRUE(r.ReadRawSector(8, buf));   // hunk 1 is fine
  }
}

// Reading from hunk to hunk hands the decoding to workers ahead of the
// reader. What each read returns, and every error it reports, stay what a
// reader going backwards (which never starts them) gets: on a sound copy
// and on damaged ones, with a seek back midway.
TEST(CHDReader, ReadsAheadAnswerAsReadsWithoutThem) {
  TempDir dir;
  const std::vector<Track> disc = {data_track(400), audio_track(200, 2)};
  write_chd(dir / "a.chd", disc, ChdOptions{});
  const Bytes made = read_file(dir / "a.chd");
  // Offset 0 stands for the sound copy, which is left untouched. The others flip one bit a
  // quarter, half and three quarters of the way into the file.
  for (size_t at : {(size_t)0, made.size() / 4, made.size() / 2, made.size() * 3 / 4}) {
    SCOPED_TRACE(at);
    Bytes img = made;
    if (at) img[at] ^= 0x20;
    write_file(dir / "b.chd", img);
    ISOReader back, ahead;
    const bool opened = back.Open((dir / "b.chd").string());
    ASSERT_EQ(opened, ahead.Open((dir / "b.chd").string()));
    if (!opened) continue;
    const uint32_t n = back.GetSectorCount();
    std::vector<Bytes> want(n, Bytes(2352));
    // An empty entry means the backward reader got the sector; otherwise it holds the error text
    // the forward reader must repeat.
    std::vector<std::string> why(n);
    // The condition tests lba before the decrement, so the body runs from n - 1 down to 0 and
    // never sees a wrapped value.
    for (uint32_t lba = n; lba-- > 0;)
      if (!back.ReadRawSector(lba, want[lba].data())) why[lba] = back.LastError();
    int failed = 0;
    // An ASSERT returns from the lambda only, so one mismatch does not end the loops below, and it
    // skips the count at the end.
    auto check = [&](uint32_t lba) {
      uint8_t buf[2352];
      const bool ok = ahead.ReadRawSector(lba, buf);
      ASSERT_EQ(ok, why[lba].empty()) << lba << " " << why[lba];
      if (ok) ASSERT_EQ(0, std::memcmp(buf, want[lba].data(), 2352)) << lba;
      else ASSERT_EQ(ahead.LastError(), why[lba]) << lba;
      failed += !ok;
    };
    // Reads 0 to 299, then jumps back to 100 and runs to the end. Sectors 100 to 299 are read
    // twice, so their answers must not change after the seek.
    for (uint32_t lba = 0; lba < 300; lba++) check(lba);
    for (uint32_t lba = 100; lba < n; lba++) check(lba);
    if (at == 0) EXPECT_EQ(failed, 0);
  }
}

// The CRC of the map and the hunks against a bit-at-a-time reference, over
// every length up to a few blocks and a hunk's length, from odd starts: the
// fast path takes whole 16-byte blocks and leaves the rest to the tables.
TEST(CHDContainer, Crc16MatchesABitwiseReferenceAtEveryLengthAndStart) {
  // CRC-16 with polynomial 0x1021, start value 0xFFFF, high bit first and no final XOR. With no
  // input it returns 0xFFFF, which length 0 must match below.
  auto reference = [](const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
      crc ^= (uint16_t)(p[i] << 8);
      for (int b = 0; b < 8; b++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
  };
  // The well-known check value of this CRC for the digits 1 to 9. It ties chd_crc16 to something
  // other than the reference, which could share a mistake with it.
  EXPECT_EQ(chd_crc16("123456789", 9), 0x29B1);
  // A hunk of 8 frames is 8 * 2448 = 19584 bytes. The longest run below starts at 3 and covers
  // 39185 bytes, so it ends at 39188, inside the 39232 made here.
  const Bytes data = pattern(19584 * 2 + 64, 11);
  for (size_t start : {0, 1, 7})
    for (size_t n = 0; n <= 200; n++) ASSERT_EQ(chd_crc16(&data[start], n), reference(&data[start], n)) << start << "+" << n;
  // In blocks of 16 these leave 0, 1 and 15 bytes over: 19584 is 1224 blocks, 39185 is 2449 and
  // one byte, 4111 is 256 and 15.
  for (size_t n : {19584, 19584 * 2 + 17, 4096 + 15})
    EXPECT_EQ(chd_crc16(&data[3], n), reference(&data[3], n)) << n;
  const Bytes ones(1000, 0xFF), zeros(1000, 0);
  EXPECT_EQ(chd_crc16(ones.data(), ones.size()), reference(ones.data(), ones.size()));
  EXPECT_EQ(chd_crc16(zeros.data(), zeros.size()), reference(zeros.data(), zeros.size()));
}

TEST(CHDContainer, MetadataLookupReportsNotFound) {
  TempDir dir;
  write_chd(dir / "m.chd", mixed_disc(), ChdOptions{});
  char err[256];
  ChdFile* f = nullptr;
  ASSERT_EQ(chd_file_open((dir / "m.chd").string().c_str(), &f, err, sizeof err), CHD_OK) << err;
  char text[256] = {};
  uint32_t len = 0;
  // The index counts entries with the same tag from 0, so 2 is the third track. Passing 255 for
  // the zeroed 256-byte buffer keeps its last byte zero, so text stays a terminated string.
  EXPECT_EQ(chd_file_metadata(f, chd_fourcc("CHT2"), 2, text, 255, &len), CHD_OK);
  EXPECT_EQ(std::string(text).substr(0, 19), "TRACK:3 TYPE:AUDIO ");
  EXPECT_EQ(chd_file_metadata(f, chd_fourcc("CHT2"), 3, text, 255, &len), CHD_ERR_METADATA_NOT_FOUND);
  EXPECT_EQ(chd_file_metadata(f, chd_fourcc("CHTR"), 0, text, 255, &len), CHD_ERR_METADATA_NOT_FOUND);
  Bytes hunk(chd_file_header(f)->hunk_bytes);
  // Hunks are numbered from 0, so hunk_count is the first number outside the file.
  EXPECT_EQ(chd_file_read_hunk(f, chd_file_header(f)->hunk_count, hunk.data()), CHD_ERR_ARGUMENT);
  chd_file_close(f);
}

// The build's CUE/BIN to CHD step: what the sheet describes (stored INDEX 00
// areas, PREGAP silence, Mode 1 cooked sectors) reads the same from the CHD.
TEST(CHDWriter, CueSheetsConvertToCHDsThatReadAsTheirBins) {
  TempDir dir;
  const std::vector<Track> disc = mixed_disc();
  fs::path cue = write_bin_cue(dir, "mix", disc);
  ISOReader bin;
  ASSERT_TRUE(bin.Open(cue.string()));
  std::vector<Track> read;
  std::string why;
  ASSERT_TRUE(chdw_tracks_from_cue(cue, &read, &why)) << why;
  ASSERT_EQ(read.size(), disc.size());
  for (size_t i = 0; i < disc.size(); i++) {
    EXPECT_EQ(read[i].index00, disc[i].index00) << "track " << i + 1;
    EXPECT_EQ(read[i].pregap, disc[i].pregap) << "track " << i + 1;
    EXPECT_TRUE(read[i].sectors == disc[i].sectors) << "track " << i + 1;
  }
  fs::path chd = dir / "c.chd";
  ASSERT_TRUE(chdw_write(chd, read, ChdWriteOptions{}, &why)) << why;
  EXPECT_FALSE(fs::exists(chd.string() + ".tmp"));
  ISOReader r;
  ASSERT_TRUE(r.Open(chd.string())) << r.LastError();
  expect_same_disc(bin, r);

  // One BIN holding every track: each ends where the next one's stored area
  // begins.
  auto msf = [](size_t f) {
    char m[16];
    std::snprintf(m, sizeof m, "%02zu:%02zu:%02zu", f / 4500, f / 75 % 60, f % 75);
    return std::string(m);
  };
  Bytes whole;
  std::string sheet;
  for (size_t i = 0, at = 0; i < disc.size(); i++) {
    char line[160];
    std::snprintf(line, sizeof line, "  TRACK %02zu %s\n", i + 1, disc[i].audio ? "AUDIO" : "MODE2/2352");
    sheet += line;
    // Only stored sectors move at. Track 2 starts at 300, so INDEX 00 is 00:04:00 and INDEX 01,
    // 150 frames on, is 00:06:00. Track 3 starts at 675, and its PREGAP, which is not in the BIN,
    // leaves INDEX 01 at 00:09:00.
    if (disc[i].pregap) sheet += "    PREGAP " + msf(disc[i].pregap) + "\n";
    if (disc[i].index00) sheet += "    INDEX 00 " + msf(at) + "\n";
    sheet += "    INDEX 01 " + msf(at + disc[i].index00) + "\n";
    whole.insert(whole.end(), disc[i].sectors.begin(), disc[i].sectors.end());
    at += disc[i].sectors.size() / 2352;
  }
  write_file(dir / "one.bin", whole);
  write_text(dir / "one.cue", "FILE \"one.bin\" BINARY\n" + sheet);
  ASSERT_TRUE(chdw_tracks_from_cue(dir / "one.cue", &read, &why)) << why;
  ASSERT_TRUE(chdw_write(dir / "one.chd", read, ChdWriteOptions{}, &why)) << why;
  ISOReader one;
  ASSERT_TRUE(one.Open((dir / "one.chd").string())) << one.LastError();
  expect_same_disc(bin, one);

  // Sheets the step cannot convert are refused, naming the file.
  write_file(dir / "cut.bin", Bytes(2352 * 3 + 100, 0));
  // Problems with a BIN name the BIN, problems with the sheet name the sheet. The last two rows
  // use one.bin, written above, so a missing file cannot be what refuses them. 60:00:00 is sector
  // 270000, far past the 902 sectors of one.bin.
  struct Bad { const char* name; const char* sheet; const char* names; const char* reason; } bad[] = {
      {"missing BIN", "FILE \"none.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "none.bin", "missing"},
      {"BIN cut inside a sector", "FILE \"cut.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "cut.bin",
       "inside a sector"},
      {"track past the BIN", "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 60:00:00\n", "bad.cue",
       "outside"},
      {"postgap", "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n",
       "bad.cue", "POSTGAP"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    write_text(dir / "bad.cue", c.sheet);
    // Without this, a message left from the previous row could satisfy the checks.
    why.clear();
    EXPECT_FALSE(chdw_tracks_from_cue(dir / "bad.cue", &read, &why));
    EXPECT_NE(why.find(c.names), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  why.clear();
  EXPECT_FALSE(chdw_write(dir / "x.chd", disc, ChdWriteOptions{{"huff"}}, &why));
  EXPECT_NE(why.find("no CHD codec 'huff'"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(dir / "x.chd"));
}

// Our reader on our writer's CHD of the mixed disc, damaged, and from an ISO.
TEST(CHDReader, DamagedCopiesAndIsoImagesReadTrueOrFail) {
  TempDir dir;
  const std::vector<Track> disc = mixed_disc();
  fs::path cue = write_bin_cue(dir, "mix", disc);
  ISOReader bin;
  ASSERT_TRUE(bin.Open(cue.string()));
  fs::path chd = dir / "c.chd";
  write_chd(chd, disc, ChdOptions{});

  // Truncated and bit-flipped copies: refused, or reads fail; never wrong data.
  const Bytes made = read_file(chd);
  Bytes cut(made.begin(), made.begin() + (long)(made.size() * 7 / 10));
  write_file(dir / "cut.chd", cut);
  ISOReader t;
  EXPECT_FALSE(t.Open((dir / "cut.chd").string()));
  EXPECT_NE(t.LastError().find("cut.chd"), std::string::npos);
  for (size_t at : {made.size() / 3, made.size() / 2, made.size() * 2 / 3}) {
    Bytes flip = made;
    flip[at] ^= 0x08;
    write_file(dir / "flip.chd", flip);
    ISOReader f;
    // A refused image is an accepted outcome. One that opens must fail at least one read, or the
    // flipped bit would have gone unnoticed.
    if (!f.Open((dir / "flip.chd").string())) continue;
    uint8_t p[2352], q[2352];
    int failed = 0;
    for (uint32_t lba = 0; lba < f.GetSectorCount(); lba++) {
      if (!f.ReadRawSector(lba, p)) {
        failed++;
        continue;
      }
      ASSERT_TRUE(bin.ReadRawSector(lba, q));
      ASSERT_EQ(0, std::memcmp(p, q, 2352)) << "flip at " << at << " lba " << lba;
    }
    EXPECT_GT(failed, 0) << "flip at " << at;
  }

  // A CHD made from an ISO (MODE1/2048) keeps its file system readable.
  Bytes iso = build_iso(standard_iso(300));
  write_file(dir / "c.iso", iso);
  write_text(dir / "c.cue", "FILE \"c.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  std::vector<Track> iso_tracks;
  std::string why;
  ASSERT_TRUE(chdw_tracks_from_cue(dir / "c.cue", &iso_tracks, &why)) << why;
  ASSERT_EQ(iso_tracks.size(), 1u);
  EXPECT_EQ(iso_tracks[0].mode, "MODE1/2048");
  ASSERT_TRUE(chdw_write(dir / "iso.chd", iso_tracks, ChdWriteOptions{}, &why)) << why;
  ISOReader ic;
  ASSERT_TRUE(ic.Open((dir / "iso.chd").string())) << ic.LastError();
  EXPECT_EQ(ic.GetVolumeID(), "ZEPHRUNTEST");
  EXPECT_EQ(ic.GetSectorCount(), 300u);
  Bytes cnf(200);
  EXPECT_EQ(ic.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size()), std::strlen(kSystemCnf));
  uint8_t s20[2048];
  ASSERT_TRUE(ic.ReadSector(20, s20));
  EXPECT_EQ(0, std::memcmp(s20, &iso[20 * 2048], 2048));
}

// Any single damaged byte: the image is refused, a read fails, or the read
// returns the true sector. Never a crash, never silent garbage.
TEST(CHDReader, RandomDamageNeverYieldsWrongSectors) {
  TempDir dir;
  std::vector<Track> disc = {data_track(40), audio_track(30, 8)};
  fs::path cue = write_bin_cue(dir, "f", disc);
  ISOReader bin;
  ASSERT_TRUE(bin.Open(cue.string()));
  std::vector<Bytes> truth;
  for (uint32_t lba = 0; lba < bin.GetSectorCount(); lba++) {
    Bytes b(2352);
    ASSERT_TRUE(bin.ReadRawSector(lba, b.data()));
    truth.push_back(b);
  }
  for (const char* codec : {"cdlz", "cdzl", "cdfl", "cdzs"}) {
    SCOPED_TRACE(codec);
    write_chd(dir / "f.chd", disc, ChdOptions{{codec, "cdzl"}, 8, true, false, true, false});
    const Bytes img = read_file(dir / "f.chd");
    // A fixed start value gives the same damage on every run, so a failure can be repeated.
    uint32_t x = 12345;
    for (int round = 0; round < 150; round++) {
      x = x * 1103515245u + 12345u;
      Bytes bad = img;
      size_t at = (x >> 4) % bad.size();
      // The low three bits of x take all eight values in any eight rounds, so each bit position
      // gets its turn. The offset comes from the higher bits.
      bad[at] ^= (uint8_t)(1u << (x % 8));
      write_file(dir / "bad.chd", bad);
      ISOReader r;
      if (!r.Open((dir / "bad.chd").string())) continue;
      if (r.GetSectorCount() != truth.size() || r.TrackCount() != bin.TrackCount()) continue;
      uint8_t buf[2352];
      for (uint32_t lba = 0; lba < truth.size(); lba++) {
        if (r.ReadRawSector(lba, buf)) {
          ASSERT_EQ(0, std::memcmp(buf, truth[lba].data(), 2352)) << "byte " << at << " lba " << lba;
        }
      }
    }
  }
}
