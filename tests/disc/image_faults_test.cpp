// Disc images as they go wrong on a player's disk: a FIFO or device where an
// image, a track file or a cue sheet should be (refused at once, never a
// blocked open), cue sheets with more files than a CD has tracks, files named
// several times, and images cut short or damaged, whose reads must name the
// real cause for the boot to report.
#include "runtime/devices/chd_reader.h"
#include "runtime/devices/cue_sheet.h"
#include "runtime/devices/disc_path.h"
#include "runtime/devices/iso_reader.h"
#include "runtime/devices/psx_hash.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

using namespace fixture;
using PS1::ISOReader;

namespace {

void make_fifo(const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p; }

size_t open_descriptors() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(ImageFaults, SpecialFilesAreRefusedWithoutBlocking) {
  TempDir dir;
  Bytes iso = build_iso(standard_iso(40));
  write_file(dir / "good.bin", to_raw_mode2(iso, 0));
  for (const char* name : {"pipe.iso", "pipe.bin", "pipe.cue", "pipe.chd", "track.bin"}) make_fifo(dir / name);
  write_text(dir / "names_pipe.cue", "FILE \"track.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  fs::create_symlink("/dev/zero", dir / "device.bin");
  write_text(dir / "names_device.cue", "FILE \"device.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");

  struct Case {
    const char* open;    // what the player chose
    const char* named;   // the file the error must name
    const char* reason;  // part of the reason
  } cases[] = {
      {"pipe.iso", "pipe.iso", "FIFO"},
      {"pipe.bin", "pipe.bin", "FIFO"},
      {"pipe.cue", "pipe.cue", "cue sheet cannot be read"},
      {"pipe.chd", "pipe.chd", "FIFO"},
      {"names_pipe.cue", "track.bin", "FIFO"},
      {"names_device.cue", "device.bin", "device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / c.open).string()));
    EXPECT_TRUE(contains(r.LastError(), (dir / c.named).string())) << r.LastError();
    EXPECT_TRUE(contains(r.LastError(), c.reason)) << r.LastError();
  }
  EXPECT_FALSE(KelvaneV4::parse_cue_sheet(dir / "pipe.cue").ok);
  bool raw = false;
  EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "pipe.bin").string(), &raw));
  EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "names_pipe.cue").string(), &raw));
  uint8_t digest[32];
  EXPECT_EQ(psx_sha256_file((dir / "pipe.bin").string().c_str(), digest), PSX_FILE_HASH_OPEN_FAILED);
  ChdFile* chd = nullptr;
  char err[512];
  EXPECT_NE(chd_file_open((dir / "pipe.chd").string().c_str(), &chd, err, sizeof err), CHD_OK);
  EXPECT_TRUE(contains(err, "FIFO")) << err;
  // The good file next to them still opens.
  ISOReader good;
  EXPECT_TRUE(good.Open((dir / "good.bin").string())) << good.LastError();
}

TEST(ImageFaults, CueSheetsNameAtMostNinetyNineFilesEachOpenedOnce) {
  TempDir dir;
  Bytes iso = build_iso(standard_iso(40));
  write_file(dir / "disc.bin", to_raw_mode2(iso, 0));
  auto sheet_of = [](size_t files) {
    std::string text;
    for (size_t i = 0; i < files; ++i)
      text += "FILE \"disc.bin\" BINARY\n  TRACK " + std::to_string(i + 1) + " MODE2/2352\n    INDEX 01 00:00:00\n";
    return text;
  };
  write_text(dir / "most.cue", sheet_of(KelvaneV4::kCueMaxFiles));
  write_text(dir / "over.cue", sheet_of(KelvaneV4::kCueMaxFiles + 1));
  write_text(dir / "flood.cue", sheet_of(3000));

  KelvaneV4::CueSheet most = KelvaneV4::parse_cue_sheet(dir / "most.cue");
  EXPECT_FALSE(most.too_many_files);
  EXPECT_TRUE(most.usable());
  for (const char* name : {"over.cue", "flood.cue"}) {
    SCOPED_TRACE(name);
    KelvaneV4::CueSheet s = KelvaneV4::parse_cue_sheet(dir / name);
    EXPECT_TRUE(s.too_many_files);
    EXPECT_EQ(s.files.size(), KelvaneV4::kCueMaxFiles);
    EXPECT_FALSE(s.usable());
    size_t before = open_descriptors();
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / name).string()));
    EXPECT_TRUE(contains(r.LastError(), "more than 99 files")) << r.LastError();
    EXPECT_EQ(open_descriptors(), before);
    KelvaneV4::DiscPathResolution res = KelvaneV4::resolve_disc_path(dir / name);
    EXPECT_FALSE(res.cue_fallback) << "none of its files is taken for the disc";
    EXPECT_TRUE(contains(res.notice, "at most 99 tracks")) << res.notice;
  }

  // 99 FILE lines naming one file hold one descriptor, not 99.
  size_t before = open_descriptors();
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "most.cue").string())) << r.LastError();
  EXPECT_EQ(open_descriptors(), before + 1);
  EXPECT_EQ(r.TrackCount(), 99);
  uint8_t a[2048], b[2048];
  ASSERT_TRUE(r.ReadSector(16, a));
  ASSERT_TRUE(r.ReadSector(98 * 40 + 16, b)) << r.LastError();  // the 99th copy
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
  r.Close();
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ImageFaults, CutAndDamagedImagesNameTheCause) {
  TempDir dir;
  Bytes iso = build_iso(standard_iso(40));
  // Cut before the volume descriptor: the image opens (it could be an
  // audio disc) but says why no file system is there.
  write_file(dir / "cut.iso", Bytes(iso.begin(), iso.begin() + 10 * 2048));
  {
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "cut.iso").string()));
    EXPECT_TRUE(contains(r.LastError(), "sector 16 lies past the end")) << r.LastError();
    EXPECT_TRUE(contains(r.LastError(), "truncated image")) << r.LastError();
    PS1::ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", &e));
    EXPECT_TRUE(contains(r.LastError(), "truncated image")) << r.LastError();
  }
  // A whole image without a file system says nothing: there was no fault.
  write_file(dir / "blank.iso", Bytes(40 * 2048, 0));
  {
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "blank.iso").string()));
    EXPECT_EQ(r.LastError(), "");
    PS1::ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", &e));
    EXPECT_EQ(r.LastError(), "");
  }
  // Cut inside the files: the lookup finds the file, reading it names the cut.
  PS1::ISOFileEntry exe;
  {
    write_file(dir / "whole.iso", iso);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "whole.iso").string()));
    ASSERT_TRUE(r.FindFile("SLUS_099.99", &exe));
  }
  write_file(dir / "short.iso", Bytes(iso.begin(), iso.begin() + (exe.lba + 1) * 2048));
  {
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "short.iso").string()));
    Bytes buf(exe.size);
    EXPECT_EQ(r.ReadFile("SLUS_099.99", buf.data(), buf.size()), 0u);
    EXPECT_TRUE(contains(r.LastError(), "beyond the end of the disc image")) << r.LastError();
  }

  // A damaged CHD hunk holding the volume descriptor: the image opens, and
  // both its error and a failed lookup name the sector and the hunk.
  fs::path chd = dir / "damaged.chd";
  write_chd(chd, {data_track(300)}, ChdOptions{{"zlib"}, 24, false, false, true, true});
  Bytes b = read_file(chd);
  size_t meta = 0;
  const std::string tag = "TRACK:1";
  meta = std::search(b.begin(), b.end(), tag.begin(), tag.end()) - b.begin();
  meta = std::find(b.begin() + (long)meta, b.end(), 0) - b.begin() + 1;
  b[meta + 40] ^= 0x55;  // inside hunk 0, which holds sectors 0..23
  write_file(chd, b);
  ISOReader r;
  ASSERT_TRUE(r.Open(chd.string())) << r.LastError();
  EXPECT_TRUE(contains(r.LastError(), "reading sector 16 failed: hunk 0")) << r.LastError();
  PS1::ISOFileEntry e;
  EXPECT_FALSE(r.FindFile("SYSTEM.CNF", &e));
  EXPECT_TRUE(contains(r.LastError(), "hunk 0")) << r.LastError();
  EXPECT_TRUE(contains(r.LastError(), chd.string())) << r.LastError();
}
