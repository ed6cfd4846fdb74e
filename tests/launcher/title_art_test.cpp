// The title art pipeline: the disc image reader, TIM decoding, the image
// operations, the bitmap-font writer and the title's extraction, on images
// the tests build by hand (sparse files where the data file is large).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/kxl_bitmap_font.h"
#include "launcher/kxl_disc_image.h"
#include "launcher/kxl_image.h"
#include "launcher/kxl_title.h"
#include "launcher_test_util.h"
#include "title_disc_fixture.h"

namespace fs = std::filesystem;
using kxl::DiscImage;
using kxl::Rgba;
using namespace title_disc_fixture;

namespace {

// Rows are stored top to bottom at four bytes a pixel, so (x, y) starts at (y * width + x) * 4.
// Nothing checks the range: x and y must lie inside the picture, and an empty picture has no pixel
// to ask for.
std::vector<uint8_t> pixel(const Rgba& img, int x, int y) {
  const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// A scratch folder for one test, named by process id and test name so that test processes running
// side by side do not share it. It asks gtest for the current test, so it has to be constructed
// while a test is running.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("kxl_title_art_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by a run that died could still be here; its files
    // would upset the checks for an empty folder.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Fills the 24 sectors an Iso starts with: README.TXT takes 20 and 21 (2048 + 952 bytes), NOEXT.
// 22 and INNER.BIN 23.
Iso small_iso() {
  Iso iso;
  std::vector<uint8_t> text(3000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i * 7);
  iso.add({"README.TXT;1", 20, 3000}, text);
  iso.add({"NOEXT.;1", 22, 5}, {'h', 'e', 'l', 'l', 'o'});
  // Sector 19 is not a free choice: Iso::layout() writes the records of files added with in_sub
  // there.
  iso.add({"DIR", 19, 2048, true});
  iso.add({"INNER.BIN;1", 23, 4}, {1, 2, 3, 4}, true);
  return iso;
}

}  // namespace

TEST(DiscImage, OpensTheLayoutsAndRefusesTheRest) {
  TempDir t;
  Iso iso = small_iso();
  // Iso::write leaves the bytes around each sector's 2048 data bytes zero, so these raw images
  // carry no sync pattern and the reader has to tell offset 24 from 16 without one.
  iso.write(t.path / "mode2.img", 2352, 24);
  iso.write(t.path / "mode1.bin", 2352, 16);
  iso.write(t.path / "plain.iso", 2048, 0);
  // The same bytes as plain.iso. The table below expects this one to be refused, so the file's
  // extension has a say in which layouts are tried.
  iso.write(t.path / "plain.img", 2048, 0);
  // The keyword is in lower case and the track line claims MODE2, while the image is written at
  // offset 16. The expected 16 shows that the offset comes from the image and not from the track
  // line.
  std::ofstream(t.path / "game.cue") << "file \"mode1.bin\" BINARY\n  TRACK 01 MODE2/2352\n";
  // Without quotes the name is not accepted, and the error is the same as for a cue sheet that
  // does not exist.
  std::ofstream(t.path / "bare.cue") << "FILE mode1.bin BINARY\n";
  std::ofstream(t.path / "GAME.CHD") << "x";

  struct Case {
    std::string path;
    bool ok;
    int offset;
    std::string err;
  } cases[] = {
      {(t.path / "mode2.img").string(), true, 24, ""},
      {(t.path / "mode1.bin").string(), true, 16, ""},
      {(t.path / "plain.iso").string(), true, 0, ""},
      {(t.path / "game.cue").string(), true, 16, ""},
      {(t.path / "plain.img").string(), false, 0, "Not an ISO9660 console disc"},
      {(t.path / "bare.cue").string(), false, 0, "No FILE line in the cue sheet"},
      {(t.path / "missing.cue").string(), false, 0, "No FILE line in the cue sheet"},
      {(t.path / "GAME.CHD").string(), false, 0, "CHD images are not read for skin assets"},
  };
  for (const Case& c : cases) {
    DiscImage d;
    std::string err;
    EXPECT_EQ(d.open(c.path, &err), c.ok) << c.path;
    // For the discs that open this compares with an empty string, so a successful open must leave
    // no message behind.
    EXPECT_EQ(err, c.err) << c.path;
    if (c.ok) {
      EXPECT_EQ(d.data_offset, c.offset) << c.path;
    }
  }
  DiscImage cue;
  ASSERT_TRUE(cue.open((t.path / "game.cue").string(), nullptr));
  // After opening a cue sheet, path names the image it points to, resolved against the cue sheet's
  // own folder.
  EXPECT_EQ(cue.path, (t.path / "mode1.bin").string());
}

TEST(DiscImage, CueSheetWithoutAFolderNamesItsFileUnderTheCurrentOne) {
  TempDir t;
  small_iso().write(t.path / "d.bin", 2352, 24);
  std::ofstream(t.path / "d.cue") << "FILE \"d.bin\" BINARY\n";
  // The current folder belongs to the whole process. The checks below are EXPECT and not ASSERT so
  // that a failure still reaches the line that restores it, before TempDir removes the folder.
  const fs::path was = fs::current_path();
  fs::current_path(t.path);
  DiscImage d;
  EXPECT_TRUE(d.open("d.cue", nullptr));
  EXPECT_EQ(d.path, "./d.bin");
  fs::current_path(was);
}

TEST(DiscImage, ReadsFilesByPath) {
  TempDir t;
  small_iso().write(t.path / "d.iso", 2048, 0);
  DiscImage d;
  ASSERT_TRUE(d.open((t.path / "d.iso").string(), nullptr));
  std::vector<uint8_t> out;
  std::string err;
  // Names match without regard to case, and the recorded ";1" version suffix is not part of the
  // path.
  ASSERT_TRUE(d.read_file("readme.txt", &out, &err)) << err;
  ASSERT_EQ(out.size(), 3000u);
  // 2999 * 7 is 20993, which is 1 in a byte. This last byte lies in the file's second sector, so
  // it also shows that the read went past the first.
  EXPECT_EQ(out[2999], uint8_t(2999 * 7));
  // Doubled, leading and trailing slashes are ignored.
  EXPECT_TRUE(d.read_file("//dir//inner.bin/", &out, &err)) << err;
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(d.read_file("NOEXT.", &out, &err));
  EXPECT_EQ(out.size(), 5u);
  // A path with no names in it means the root directory, whose one-sector extent is returned as
  // raw bytes.
  EXPECT_TRUE(d.read_file("", &out, &err));
  EXPECT_EQ(out.size(), 2048u);
  EXPECT_TRUE(d.read_file("///", &out, &err));

  // The dot in "NOEXT." is part of the name, a directory other than the root does not read as a
  // file, and a file cannot be walked into. The message repeats the path as the caller spelled it.
  for (const char* missing : {"NOEXT", "DIR", "README.TXT/X", "Dir/Nothing"}) {
    EXPECT_FALSE(d.read_file(missing, &out, &err)) << missing;
    EXPECT_EQ(err, std::string("No ") + missing + " on this disc");
  }
}

TEST(DiscImage, BadRecordsAreRefusedWithoutLargeReads) {
  TempDir t;
  Iso iso = small_iso();
  // No bytes are given, so the image stays at 24 sectors (49152 bytes) while the record claims
  // almost 4 GiB from sector 21.
  iso.add({"HUGE.BIN;1", 21, 0xFFFFFFFFu});
  iso.write(t.path / "d.iso", 2048, 0);
  DiscImage d;
  ASSERT_TRUE(d.open((t.path / "d.iso").string(), nullptr));
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_FALSE(d.read_file("HUGE.BIN", &out, &err));
  EXPECT_EQ(err, "HUGE.BIN runs past the end of the disc image");
  EXPECT_TRUE(out.empty());

  // A record that claims to run past its sector, and one shorter than the
  // fixed part: the walk stops there and reads nothing past the sector.
  Iso bad;
  // Called by hand so that the records can be altered afterwards. Iso::write would run layout()
  // again and write over the root's first record, which is why the sectors are written out one by
  // one below.
  bad.layout();
  size_t o = 2048 - 40;
  bad.sectors[18][0] = 34;  // the root's self record, kept short
  bad.sectors[18][32] = 1;
  // The record starts at 2008 and claims 60 bytes, so it would end at 2068, 20 past the sector.
  // Its 33 fixed bytes fit, but record() copies just the 7 bytes of the name that still have room.
  record(&bad.sectors[18], &o, {"EDGE.BIN;1", 20, 4}, 60);
  bad.sectors[18][34] = 0;
  std::vector<uint8_t> s18 = bad.sectors[18];
  std::ofstream f(t.path / "b.iso", std::ios::binary);
  for (size_t i = 0; i < bad.sectors.size(); ++i)
    f.write(reinterpret_cast<const char*>(i == 18 ? s18.data() : bad.sectors[i].data()), 2048);
  // Closing flushes the stream; the image has to be complete on disk before the reader opens it.
  f.close();
  ASSERT_TRUE(d.open((t.path / "b.iso").string(), nullptr));
  EXPECT_FALSE(d.read_file("EDGE.BIN", &out, &err));
  EXPECT_EQ(err, "No EDGE.BIN on this disc");
}

TEST(Tim, DecodesEachModeAndItsColours) {
  Rgba img;
  // 4-bit: the left pixel is the low nibble; index 1 of a 2-colour table.
  ASSERT_TRUE(kxl::decode_tim(tim(8, {0x001F, 0x03E0}, 4, 1, {0x0010}), 0, &img));
  // Width is recorded in 16-bit words, and a word holds four 4-bit pixels: 4 words make 16 pixels.
  EXPECT_EQ(img.width, 16);
  // Red sits in the low five bits. A channel is its five bits shifted left by three, so 31 becomes
  // 248 and not 255.
  EXPECT_EQ(pixel(img, 0, 0), (std::vector<uint8_t>{248, 0, 0, 255}));  // low nibble: index 0
  EXPECT_EQ(pixel(img, 1, 0), (std::vector<uint8_t>{0, 248, 0, 255}));  // high nibble: index 1
  EXPECT_EQ(pixel(img, 2, 0), (std::vector<uint8_t>{248, 0, 0, 255}));
  // 8-bit: indices past a 16-entry table are clear black.
  std::vector<uint16_t> clut(16, 0x7C00);
  // The word is 0x100F, low byte first: index 15 is the table's last entry and index 16 the first
  // one past it.
  ASSERT_TRUE(kxl::decode_tim(tim(9, clut, 1, 1, {uint16_t(0x0F | 0x10 << 8)}), 0, &img));
  EXPECT_EQ(pixel(img, 0, 0), (std::vector<uint8_t>{0, 0, 248, 255}));
  EXPECT_EQ(pixel(img, 1, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  // 15-bit: white, the one clear colour, and opaque black.
  ASSERT_TRUE(kxl::decode_tim(tim(2, {}, 3, 1, {0x7FFF, 0x0000, 0x8000}), 0, &img));
  EXPECT_EQ(pixel(img, 0, 0), (std::vector<uint8_t>{248, 248, 248, 255}));
  EXPECT_EQ(pixel(img, 1, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  // Black with the top bit set (0x8000) is opaque, while 0x0000 is clear.
  EXPECT_EQ(pixel(img, 2, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
  // At an offset inside larger data.
  std::vector<uint8_t> padded(5, 0xAA);
  const std::vector<uint8_t> t15 = tim(2, {}, 1, 1, {0x7FFF});
  // Five bytes of padding put the picture at an odd address, so the decoder cannot count on
  // aligned words.
  padded.insert(padded.end(), t15.begin(), t15.end());
  EXPECT_TRUE(kxl::decode_tim(padded, 5, &img));
}

TEST(Tim, RefusesBadHeadersAndLeavesTheOutputAlone) {
  // A header of 20 bytes with no pixels behind it. Its size would need about 8.6 GB at two bytes a
  // pixel, more than 32 bits can count, while its block length of 12 covers the block header
  // alone.
  std::vector<uint8_t> huge;
  put32(&huge, 16);
  put32(&huge, 2);
  put32(&huge, 12);
  put32(&huge, 0);
  put16(&huge, 65535);
  put16(&huge, 65535);
  const std::vector<uint8_t> good = tim(2, {}, 1, 1, {0x7FFF});
  std::vector<uint8_t> magic = good;
  magic[0] = 17;
  const std::vector<std::vector<uint8_t>> bad = {
      tim(2 | 4, {}, 1, 1, {1}),                      // flag bit 2
      tim(3, {}, 1, 1, {1}),                          // 24-bit
      tim(2, {}, 1, 1, {1}, 1),                       // length one too long
      tim(2, {}, 1, 1, {1}, -1),                      // and one too short
      tim(2, {}, 0, 1, {}),                           // empty
      std::vector<uint8_t>(good.begin(), good.end() - 1),  // cut short
      huge,                                           // 65535 x 65535
      magic,
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    Rgba img;
    // A marker value: a decoder that set the width before finding the fault would overwrite the 7.
    img.width = 7;
    EXPECT_FALSE(kxl::decode_tim(bad[i], 0, &img)) << i;
    EXPECT_EQ(img.width, 7) << i;
  }
  Rgba img;
  // One past the end, where an unsigned size minus offset would wrap round to a huge remainder.
  EXPECT_FALSE(kxl::decode_tim(good, good.size() + 1, &img));
}

TEST(ImageOps, CropTintScale) {
  Rgba src;
  src.width = 4;
  src.height = 3;
  src.pixels.assign(4 * 3 * 4, 0);
  // Red holds the pixel's index, so a crop shows where it was taken from. Alpha is 0 at indices 0,
  // 5 and 10 and 200 elsewhere.
  for (int i = 0; i < 12; ++i) src.pixels[i * 4] = uint8_t(i), src.pixels[i * 4 + 3] = i % 5 == 0 ? 0 : 200;

  // The 10 x 10 request is cut to what remains right of x = 2 and below y = 1, which is 2 x 2. Its
  // first pixel is index 1 * 4 + 2 = 6.
  const Rgba part = kxl::crop(src, 2, 1, 10, 10);
  EXPECT_EQ(part.width, 2);
  EXPECT_EQ(part.height, 2);
  EXPECT_EQ(part.pixels[0], 6);
  // A negative origin moves to 0 and the size stays 2 x 2; it is not an intersection, which would
  // be empty here.
  const Rgba neg = kxl::crop(src, -3, -3, 2, 2);
  EXPECT_EQ(neg.width, 2);
  EXPECT_EQ(neg.pixels[0], 0);
  for (const Rgba& e : {kxl::crop(src, 4, 0, 2, 2), kxl::crop(src, 0, 0, 0, 2), kxl::crop(src, 0, 3, 2, 2)}) {
    EXPECT_EQ(e.width, 0);
    EXPECT_EQ(e.height, 0);
    EXPECT_TRUE(e.pixels.empty());
  }

  Rgba tinted = src;
  kxl::tint(&tinted, 9, 8, 7);
  EXPECT_EQ(pixel(tinted, 0, 0), pixel(src, 0, 0));  // clear corner untouched
  // Tinting replaces the colour and keeps the alpha of 200.
  EXPECT_EQ(pixel(tinted, 1, 0), (std::vector<uint8_t>{9, 8, 7, 200}));
  Rgba none;
  // An empty picture has no pixel data to touch, and tinting it must simply do nothing.
  kxl::tint(&none, 1, 2, 3);

  Rgba one;
  one.width = one.height = 1;
  one.pixels = {1, 2, 3, 4};
  const Rgba two = kxl::scale_nearest(one, 2);
  EXPECT_EQ(two.width, 2);
  EXPECT_EQ(two.pixels, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
  EXPECT_EQ(kxl::scale_nearest(src, 1).pixels, src.pixels);
  EXPECT_EQ(kxl::scale_nearest(src, 0).width, 0);
  EXPECT_EQ(kxl::scale_nearest(src, -2).width, 0);
  // 4 * 2^30 is 2^32, beyond an int. The result is an empty picture, as for factors of zero or
  // less.
  EXPECT_EQ(kxl::scale_nearest(src, 1 << 30).width, 0);  // would overflow
}

namespace {

// An atlas of `glyphs` 2-pixel-wide glyphs one band high, 1 clear column apart.
Rgba atlas(int glyphs) {
  // Glyph g covers columns 3g and 3g + 1 in rows 1 to 6. The 64 columns hold at most 21 glyphs;
  // more would run into the next row.
  Rgba a;
  a.width = 64;
  a.height = 8;
  a.pixels.assign(64 * 8 * 4, 0);
  for (int g = 0; g < glyphs; ++g)
    for (int y = 1; y < 7; ++y)
      for (int x = g * 3; x < g * 3 + 2; ++x) a.pixels[(y * 64 + x) * 4 + 3] = 255;
  return a;
}

}  // namespace

TEST(FontWriter, WritesWhatTheFontReaderReadsBack) {
  TempDir t;
  std::string err;
  // Twelve spans; the text skips one with a space and runs out after 11.
  ASSERT_TRUE(kxl::write_bitmap_font(atlas(12), {{0, 8, "AB CDEFGHIJ"}}, t.path.string(), "f", 11, &err)) << err;
  const std::string fnt = file_text(t.path / "f.fnt");
  EXPECT_NE(fnt.find("info face=\"f\" size=11\n"), std::string::npos);
  EXPECT_NE(fnt.find("common lineHeight=8 base=6 scaleW=64 scaleH=8 pages=1\n"), std::string::npos);
  // The space in the text uses up a span: A takes x = 0, B x = 3, the space passes over x = 6, and
  // C lands on 9. The advance is the glyph's width plus one.
  EXPECT_NE(fnt.find("char id=67 x=9 y=0 width=2 height=8 xoffset=0 yoffset=0 xadvance=3\n"), std::string::npos);
  // A space is written even though it has no picture. Its advance fits a third of the font size
  // rounded down: 3 for size 11 here, 8 for size 24 below.
  EXPECT_NE(fnt.find("char id=32 x=0 y=0 width=0 height=0 xoffset=0 yoffset=0 xadvance=3\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(t.path / "f.png"));
  kxl::BitmapFont font;
  std::string why;
  EXPECT_TRUE(kxl::parse_fnt((t.path / "f.fnt").string(), &font, &why)) << why;
  // On success the last argument brings back the name of the page's image, not an error.
  EXPECT_EQ(why, "f.png");

  // Sixteen letters over twelve spans: A to L get glyphs and the rest are dropped without an
  // error.
  ASSERT_TRUE(kxl::write_bitmap_font(atlas(12), {{0, 8, "ABCDEFGHIJKLMNOP"}}, t.path.string(), "g", 24, &err));
  EXPECT_NE(file_text(t.path / "g.fnt").find("char id=32 x=0 y=0 width=0 height=0 xoffset=0 yoffset=0 xadvance=8\n"),
            std::string::npos);
  EXPECT_EQ(file_text(t.path / "g.fnt").find("id=77"), std::string::npos);  // M: past the spans
}

TEST(FontWriter, TooFewGlyphsWritesNothing) {
  TempDir t;
  std::string err;
  EXPECT_FALSE(kxl::write_bitmap_font(atlas(9), {{0, 8, "ABCDEFGHIJ"}}, t.path.string(), "f", 16, &err));
  EXPECT_EQ(err, "font atlas did not segment");
  // Neither the .fnt nor the .png may be left behind, so the spans must be counted before any file
  // is created.
  EXPECT_TRUE(fs::is_empty(t.path));
}

TEST(TitleArt, ExtractsTheLogoAndFontFromTheDisc) {
  TempDir t;
  // 256 is the logo height that extraction accepts. KX.BIN is about 48 MB long, but just the two
  // pictures are written into it and the rest is a hole.
  title_disc(t.path / "kx.iso", 256);
  fs::create_directories(t.path / "out");
  char err[256] = "";
  ASSERT_TRUE(kxl::extract_kx_assets((t.path / "kx.iso").c_str(), (t.path / "out").c_str(), err, sizeof err)) << err;
  kxl::BitmapFont font;
  std::string why;
  EXPECT_TRUE(kxl::parse_fnt((t.path / "out" / "font.fnt").string(), &font, &why)) << why;
  EXPECT_TRUE(fs::exists(t.path / "out" / "logo.png"));
  EXPECT_TRUE(fs::exists(t.path / "out" / "font.png"));
}

TEST(TitleArt, WrongSizesAndMissingFilesFailWithTheirReasons) {
  TempDir t;
  // One row short of the accepted height. The picture is otherwise well formed, so its size alone
  // gets it refused.
  title_disc(t.path / "short.iso", 255);
  small_iso().write(t.path / "other.iso", 2048, 0);
  Iso huge = small_iso();
  huge.add({"KX.BIN;1", 21, 0xFFFFFFFFu});  // a 4 GiB record on a tiny image
  huge.write(t.path / "huge.iso", 2048, 0);
  fs::create_directories(t.path / "out");
  struct Case {
    fs::path disc;
    const char* reason;
  } cases[] = {
      {t.path / "short.iso", "logo image not found (not SLUS-09999?)"},
      {t.path / "other.iso", "No KX.BIN on this disc"},
      {t.path / "huge.iso", "KX.BIN runs past the end of the disc image"},
      {t.path / "none.chd", "CHD images are not read for skin assets"},
  };
  for (const Case& c : cases) {
    char err[256] = "";
    EXPECT_FALSE(kxl::extract_kx_assets(c.disc.c_str(), (t.path / "out").c_str(), err, sizeof err));
    EXPECT_STREQ(err, c.reason);
    // The cases share one output folder, so a file left by one would fail the later ones as well.
    EXPECT_TRUE(fs::is_empty(t.path / "out"));
  }
  // The reason is cut to the buffer; a null buffer is left alone.
  char small[5] = "????";
  EXPECT_FALSE(kxl::extract_kx_assets((t.path / "short.iso").c_str(), (t.path / "out").c_str(), small, sizeof small));
  // Five bytes hold four characters and the terminator. The question marks put there first would
  // show if nothing had been written.
  EXPECT_STREQ(small, "logo");
  EXPECT_FALSE(kxl::extract_kx_assets((t.path / "short.iso").c_str(), (t.path / "out").c_str(), nullptr, 0));
}

TEST(TitleDescriptor, SerialComesFromTheHostAndShowsInTheTagline) {
  kxl::set_title_serial("SLUS-09999");
  EXPECT_STREQ(kxl::active_title().serial, "SLUS-09999");
  EXPECT_STREQ(kxl::active_title().tagline, "Native PC recompilation \xC2\xB7 SLUS-09999");
  // The serial is state shared by the whole process. Clearing it checks that the tagline loses its
  // suffix, and also keeps the serial from reaching later tests.
  kxl::set_title_serial(nullptr);
  EXPECT_EQ(kxl::active_title().serial, nullptr);
  EXPECT_STREQ(kxl::active_title().tagline, "Native PC recompilation");
  const kxl::TitleLayer& t = kxl::active_title();
  // These counts are pinned, so adding or removing an entry in the title's tables means changing
  // them here too.
  EXPECT_EQ(t.surface_count, 24);
  EXPECT_EQ(t.controller_count, 4);
  EXPECT_EQ(t.graphics_feature_count, 3);
  for (int i = 0; i < t.notice_count; ++i)
    if (t.notices[i].link) {
      // Searching backwards from position 0 can match at the very start alone, which makes this a
      // test of the prefix.
      EXPECT_EQ(std::string(t.notices[i].link).rfind("https://", 0), 0u);
    }
}
