/*
 * Writes small disc images into a temporary folder, identifies them and checks the table of
 * contents, fingerprint, volume ID, boot serial, region, checksum and netplay verdict. Expected
 * serials, volume IDs and sector counts follow from standard_iso and data_track, and change with
 * them. The image tests share one short wrapper, except the checksum test, which needs the
 * arguments that the wrapper fixes. The serial scan and the region lookup are also tested directly
 * on strings.
 */
#include "runtime/devices/disc_identity.h"
#include "runtime/devices/psx_hash.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixture;
using namespace KelvaneV4;

namespace {

std::string sha_hex(const std::string& text) {
  uint8_t d[32];
  psx_sha256_compute(text.data(), text.size(), d);
  char hex[65];
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 64);
}

DiscIdentity identify(const fs::path& p, const std::string& serial = "", const NetplayDiscExpect* e = nullptr) {
  return identify_disc(p.string(), serial, 0, false, false, e);
}

}  // namespace

TEST(DiscIdentity, FingerprintsASingleTrackImage) {
  TempDir dir;
  write_file(dir / "g.bin", data_track(40).sectors);
  DiscIdentity id = identify(dir / "g.bin");
  EXPECT_TRUE(id.toc_opened);
  EXPECT_EQ(id.track_count, 1);
  EXPECT_EQ(id.leadout_lba, 40u);
  // The fingerprint is the SHA-256 of this exact text, final newline included. A change of one
  // byte in the format would give this disc a new fingerprint, and expectations stored elsewhere
  // would stop matching.
  EXPECT_EQ(id.toc_fingerprint, sha_hex("kelvane-toc-v1\ntracks=1\nleadout=40\nt=1,a=0,start=0,pregap=0\n"));
  EXPECT_TRUE(id.opened);
  EXPECT_TRUE(id.iso9660);
  EXPECT_EQ(id.volume_id, "ZEPHRUN TEST");
  EXPECT_EQ(id.serial, "SLUS-09999");
  EXPECT_EQ(id.region, "NTSC-U");
  EXPECT_TRUE(id.error.empty()) << id.error;
}

TEST(DiscIdentity, CueSheetAndCHDsOfOneDiscAgree) {
  TempDir dir;
  // The second track has an index00 of 150 and the third a pregap of 150, so sheet and CHD must
  // place both kinds of gap alike. 375 and 227 are not multiples of four, the step to which CHD
  // pads tracks, so padding counted as sectors would move the lead-out.
  std::vector<Track> disc = {data_track(300), audio_track(375, 31, 150), audio_track(227, 32, 0, 150)};
  fs::path cue = write_bin_cue(dir, "d", disc);
  write_chd(dir / "own.chd", disc, ChdOptions{});
  std::vector<fs::path> images = {cue, dir / "own.chd"};
  DiscIdentity ref = identify(cue, "SLUS-09999");
  // Stop here on failure: images that all failed to open could agree on an empty fingerprint and
  // pass the comparison below.
  ASSERT_TRUE(ref.toc_opened);
  EXPECT_EQ(ref.track_count, 3);
  EXPECT_TRUE(ref.toc_uses_cue);
  for (const fs::path& p : images) {
    SCOPED_TRACE(p.string());
    DiscIdentity id = identify(p, "SLUS-09999");
    EXPECT_EQ(id.toc_fingerprint, ref.toc_fingerprint);
    EXPECT_EQ(id.leadout_lba, ref.leadout_lba);
    EXPECT_EQ(id.serial, "SLUS-09999");
    EXPECT_TRUE(id.expected_serial_found);
    EXPECT_EQ(id.volume_id, "ZEPHRUN TEST");
    EXPECT_TRUE(id.error.empty()) << id.error;
  }
}

TEST(DiscIdentity, ChecksumCoversTheDataFileOrEveryRawSector) {
  TempDir dir;
  Track t = data_track(64);
  write_file(dir / "one.bin", t.sectors);
  write_chd(dir / "one.chd", {t}, ChdOptions{});
  // One CRC over the whole 2,352-byte sectors serves both images, because the CHD must decode to
  // the bytes the BIN holds.
  const uint32_t want = crc32_compute(t.sectors.data(), t.sectors.size());
  for (const char* name : {"one.bin", "one.chd"}) {
    SCOPED_TRACE(name);
    DiscIdentity id = identify_disc((dir / name).string(), "", want, true, true, nullptr);
    EXPECT_TRUE(id.crc32_computed);
    EXPECT_EQ(id.crc32, want);
    EXPECT_TRUE(id.crc32_matches);
    DiscIdentity off = identify_disc((dir / name).string(), "", want ^ 1, true, true, nullptr);
    EXPECT_FALSE(off.crc32_matches);
  }
}

TEST(DiscIdentity, ReportsImagesThatAreNotDiscs) {
  TempDir dir;
  // One byte short of 17 * 2,048 = 34,816, the size needed to hold sector 16, where ISO9660 puts
  // its first volume descriptor.
  write_file(dir / "small.bin", Bytes(34815, 0));
  DiscIdentity s = identify(dir / "small.bin", "SCES-00001");
  EXPECT_TRUE(s.opened);
  EXPECT_FALSE(s.iso9660);
  EXPECT_EQ(s.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
  // The image yields no serial, so the region comes from the expected serial's SCES prefix.
  EXPECT_EQ(s.region, "PAL");

  DiscIdentity m = identify(dir / "missing.bin");
  EXPECT_FALSE(m.toc_opened);
  EXPECT_FALSE(m.opened);
  EXPECT_EQ(m.error, "Could not open the disc image or its CUE-referenced BIN file.");
  EXPECT_FALSE(m.netplay_ok);

  write_text(dir / "w.cue", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  DiscIdentity w = identify(dir / "w.cue");
  EXPECT_FALSE(w.toc_opened);
  EXPECT_EQ(w.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");

  write_file(dir / "junk.chd", Bytes(500, 7));
  DiscIdentity c = identify(dir / "junk.chd");
  EXPECT_EQ(c.error, "Could not open or decode the CHD disc image.");
}

TEST(DiscIdentity, ScansBootSerials) {
  // Case is ignored, and both the backslash and the ";1" are optional, but "cdrom0:" does not
  // count as "cdrom:". AB_1.2 is not shaped like a serial, so the scan goes on to SLPM_876.54. The
  // bare "cdrom" ends where the colon would stand, so the scan must respect the length it is
  // given.
  struct { const char* text; const char* serial; } cases[] = {
      {"BOOT = cdrom:\\slus_099.99;1\r\n", "SLUS-09999"},
      {"BOOT = cdrom:SLUS_099.99;1", "SLUS-09999"},
      {"BOOT=CDROM://SCES_123.45", "SCES-12345"},
      {"BOOT = cdrom0:\\SLUS_099.99;1", ""},
      {"cdrom:\\AB_1.2;1 then BOOT = cdrom:\\SLPM_876.54;1", "SLPM-87654"},
      {"cdrom:\\VERYLONGDIRECTORYNAMEVERYLONGDIR\\SLUS_000.01", ""},
      {"cdrom", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(disc_scan_boot_serial((const uint8_t*)c.text, std::strlen(c.text)), c.serial) << c.text;
  // The prefix decides, in either case and whatever the digits: "sces-1" is still PAL. A short or
  // unknown prefix gives an empty region, not a default.
  struct { const char* serial; const char* region; } regions[] = {
      {"SLPM-00001", "NTSC-J"}, {"LSP9-12345", "NTSC-U"}, {"sces-1", "PAL"}, {"SLU", ""}, {"ABCD-12345", ""},
  };
  for (const auto& r : regions) EXPECT_EQ(disc_region_from_serial(r.serial), r.region) << r.serial;
}

TEST(DiscIdentity, FindsAnExpectedSerialInItsBootFileForm) {
  TempDir dir;
  IsoLayout layout = standard_iso(40);
  layout.root[0].data = Bytes{'n', 'o', 'n', 'e'};  // SYSTEM.CNF without a boot line
  write_file(dir / "g.iso", build_iso(layout));
  DiscIdentity id = identify(dir / "g.iso", "slus-09999");
  EXPECT_TRUE(id.serial.empty());
  EXPECT_TRUE(id.expected_serial_found);  // the executable's name SLUS_099.99 is on the disc
  // With no serial read from the disc, the region is taken from the expected one.
  EXPECT_EQ(id.region, "NTSC-U");
  DiscIdentity other = identify(dir / "g.iso", "SCES-55555");
  EXPECT_FALSE(other.expected_serial_found);
}

TEST(DiscIdentity, AppliesNetplayExpectations) {
  TempDir dir;
  std::vector<Track> disc = {data_track(100), audio_track(40, 5)};
  fs::path cue = write_bin_cue(dir, "n", disc);
  write_chd(dir / "n.chd", disc, ChdOptions{});
  const DiscIdentity full = identify(cue);
  ASSERT_TRUE(full.toc_opened);

  // expect is filled by position: full dump required, track count, whether to check the lead-out,
  // its LBA, fingerprint. A count of 0, a false and an empty string each switch their check off.
  // The disc above has 2 tracks and a lead-out at 100 + 40 = 140.
  struct Case {
    const char* name;
    fs::path image;
    NetplayDiscExpect expect;
    const char* message;  // "" = accepted
  } cases[] = {
      {"anything goes", cue, {}, ""},
      {"track file owned by its cue counts as full", dir / "n_01.bin", {true, 0, false, 0, ""},
       ""},
      {"track count", cue, {false, 3, false, 0, ""},
       "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
      {"lead-out", cue, {false, 2, true, 99, ""}, "Disc lead-out LBA 140 != required 99."},
      {"fingerprint", cue, {false, 0, false, 0, std::string(64, '0')},
       "Disc TOC fingerprint does not match this build's required dump."},
      {"exact match", cue, {true, 2, true, 140, full.toc_fingerprint}, ""},
      {"CHD is a full image", dir / "n.chd", {true, 2, true, 140, full.toc_fingerprint}, ""},
      {"CHD is checked too", dir / "n.chd", {false, 5, false, 0, ""},
       "Disc has 2 track(s); netplay requires 5 (use the supported multi-track .cue dump)."},
      {"missing image", dir / "gone.bin", {}, "Disc TOC could not be opened for netplay."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscIdentity id = identify(c.image, "", &c.expect);
    EXPECT_EQ(id.netplay_ok, std::string(c.message).empty());
    EXPECT_EQ(id.netplay_message, c.message);
  }

  // A lone track file with no sheet beside it is not a full dump.
  fs::create_directories(dir / "lone");
  // In the table this file passes because n.cue beside it lists it; the same bytes on their own do
  // not.
  fs::copy_file(dir / "n_01.bin", dir / "lone" / "n_01.bin");
  NetplayDiscExpect need_cue{true, 0, false, 0, ""};
  DiscIdentity lone = identify(dir / "lone" / "n_01.bin", "", &need_cue);
  EXPECT_FALSE(lone.netplay_ok);
  EXPECT_EQ(lone.netplay_message,
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
}
