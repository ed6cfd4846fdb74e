/*
 * Checks how CUE sheets are parsed and how the names in them are matched to files on disk. A table
 * pairs sheet texts with the files and tracks they must yield; further tests cover missing files,
 * letter case and backslashes, and the extension check. The last one feeds scrambled sheets to the
 * parser and then to ISOReader, which opens the same path. Each test writes its sheets into its
 * own temporary directory, since the parser takes a path and not text.
 */
#include "runtime/devices/cue_sheet.h"
#include "runtime/devices/iso_reader.h"
#include "tests/disc/disc_fixture.h"

#include <gtest/gtest.h>

using namespace KelvaneV4;
using fixture::TempDir;

namespace {

// What one parsed track must look like. Times are in frames, 75 to the second. has00 tells a
// missing INDEX 00 from one at frame 0, as index00 is 0 in both cases, and size is 0 for a mode
// without a known sector size.
struct TrackWant {
  int number;
  bool audio;
  size_t file;
  int index01, index00;
  bool has00;
  int pregap, postgap, size;
};

// One sheet and its expected result. binary runs parallel to files and must have the same length,
// because the test indexes both with one counter.
struct CueCase {
  const char* name;
  const char* text;
  std::vector<std::string> files;  // names as parsed
  std::vector<bool> binary;
  std::vector<TrackWant> tracks;
};

}  // namespace

TEST(CueSheet, ParsesTableOfSheets) {
  // Times convert as (minutes * 60 + seconds) * 75 + frames: 01:02:00 is 62 * 75 = 4650, 01:00:00
  // is 4500, 00:10:00 is 750 and 00:02:00 is 150. A track counts once its INDEX 01 is read, which
  // is why the sheet that loses its pending track to an empty FILE line yields none.
  const CueCase cases[] = {
      {"basic", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", {"game.bin"}, {true},
       {{1, false, 0, 0, 0, false, 0, 0, 2352}}},
      {"quoted name with spaces, crlf",
       "FILE \"My Game (Disc 1).bin\" BINARY\r\nTRACK 01 MODE1/2048\r\nINDEX 01 00:00:00\r\n",
       {"My Game (Disc 1).bin"}, {true}, {{1, false, 0, 0, 0, false, 0, 0, 2048}}},
      {"unquoted, lower case", "file game.bin binary\ntrack 1 mode2/2352\nindex 1 00:00:05\n", {"game.bin"}, {true},
       {{1, false, 0, 5, 0, false, 0, 0, 2352}}},
      {"audio with INDEX 00",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 01:00:00\nINDEX 01 01:02:00\n",
       {"a.bin"}, {true},
       {{1, false, 0, 0, 0, false, 0, 0, 2352}, {2, true, 0, 4650, 4500, true, 0, 0, 2352}}},
      {"PREGAP counts only before INDEX 01, POSTGAP only after",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\nTRACK 02 AUDIO\n"
       "PREGAP 00:02:00\nINDEX 01 00:10:00\nPREGAP 00:04:00\n",
       {"a.bin"}, {true},
       {{1, false, 0, 0, 0, false, 0, 150, 2352}, {2, true, 0, 750, 0, false, 150, 0, 2352}}},
      {"WAVE is not binary", "FILE \"t.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", {"t.wav"}, {false},
       {{1, true, 0, 0, 0, false, 0, 0, 2352}}},
      {"empty quotes add no file and drop the pending track",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nFILE \"\" BINARY\nINDEX 01 00:00:00\n", {"a.bin"}, {true}, {}},
      {"INDEX before FILE or TRACK, INDEX 02, second INDEX 01 add nothing",
       "INDEX 01 00:00:00\nFILE a.bin BINARY\nINDEX 01 00:00:00\nTRACK 01 MODE2/2352\nINDEX 02 00:00:00\n"
       "INDEX 01 00:00:10\nINDEX 01 00:00:20\n",
       {"a.bin"}, {true}, {{1, false, 0, 10, 0, false, 0, 0, 2352}}},
      {"a title mentioning a file does not become a FILE line",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nTITLE \"Profile file\"\nINDEX 01 00:00:00\n", {"a.bin"}, {true},
       {{1, false, 0, 0, 0, false, 0, 0, 2352}}},
      {"CDG mode has no size; track 0 never counts",
       "FILE a.bin BINARY\nTRACK 00 MODE2/2352\nINDEX 01 00:00:00\nTRACK 01 CDG\nINDEX 01 00:00:00\n", {"a.bin"},
       {true}, {{1, false, 0, 0, 0, false, 0, 0, 0}}},
      {"absurd and negative times are ignored",
       "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 99999999:00:00\nINDEX 01 -1:00:00\nINDEX 01 00:00:07\n",
       {"a.bin"}, {true}, {{1, false, 0, 7, 0, false, 0, 0, 2352}}},
      {"tracks follow the last FILE",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n",
       {"a.bin", "b.bin"}, {true, true},
       {{1, true, 0, 0, 0, false, 0, 0, 2352}, {2, false, 1, 0, 0, false, 0, 0, 2352}}},
  };
  TempDir dir;
  for (const CueCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::write_text(dir / "t.cue", c.text);
    CueSheet s = parse_cue_sheet(dir / "t.cue");
    ASSERT_TRUE(s.ok);
    // The size checks are fatal because the loops after them index the parsed lists by the
    // expected lengths.
    ASSERT_EQ(s.files.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); i++) {
      EXPECT_EQ(s.files[i].name, c.files[i]);
      EXPECT_EQ(s.files[i].binary, c.binary[i]);
    }
    ASSERT_EQ(s.tracks.size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); i++) {
      const CueTrack& t = s.tracks[i];
      const TrackWant& w = c.tracks[i];
      EXPECT_EQ(t.number, w.number);
      EXPECT_EQ(t.audio, w.audio);
      EXPECT_EQ(t.file_index, w.file);
      EXPECT_EQ(t.index01, w.index01);
      EXPECT_EQ(t.index00, w.index00);
      EXPECT_EQ(t.has_index00, w.has00);
      EXPECT_EQ(t.pregap, w.pregap);
      EXPECT_EQ(t.postgap, w.postgap);
      EXPECT_EQ(t.sector_size, w.size);
    }
  }
}

TEST(CueSheet, UsableAndDataFileDependOnFilesPresent) {
  TempDir dir;
  fixture::write_file(dir / "a.bin", fixture::Bytes(2352));
  fixture::write_text(dir / "mixed.cue",
                      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 MODE2/2352\n"
                      "INDEX 01 00:00:00\n");
  CueSheet s = parse_cue_sheet(dir / "mixed.cue");
  EXPECT_TRUE(s.files[0].exists);
  EXPECT_FALSE(s.files[1].exists);
  EXPECT_FALSE(s.usable());
  // The first track is audio in file 0, so the answer is the file of the first data track, here 1,
  // even though b.bin does not exist yet.
  EXPECT_EQ(s.data_file_index(), 1u);
  fixture::write_file(dir / "b.bin", fixture::Bytes(2352));
  // The sheet is parsed again because the presence of each file is recorded in the parsed result.
  EXPECT_TRUE(parse_cue_sheet(dir / "mixed.cue").usable());

  fixture::write_text(dir / "empty.cue", "");
  CueSheet e = parse_cue_sheet(dir / "empty.cue");
  // ok says that the sheet could be read, not that it describes a disc: an empty sheet is ok but
  // not usable, and a missing one is not ok.
  EXPECT_TRUE(e.ok);
  EXPECT_FALSE(e.usable());
  EXPECT_EQ(e.data_file_index(), 0u);

  CueSheet missing = parse_cue_sheet(dir / "nope.cue");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.files.empty());

  // a.bin exists by now, so it is the WAVE type that makes this sheet unusable and not a missing
  // file.
  fixture::write_text(dir / "wave.cue", "FILE a.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  CueSheet w = parse_cue_sheet(dir / "wave.cue");
  EXPECT_TRUE(w.has_non_binary_file());
  EXPECT_FALSE(w.usable());
}

TEST(CueSheet, ResolvesNamesCaseInsensitivelyAndWithBackslashes) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  fixture::write_file(dir / "GAME.BIN", {1});
  fixture::write_file(dir / "sub" / "Track.bin", {1});
  EXPECT_EQ(resolve_cue_relative_file(dir.path, "game.bin"), dir / "GAME.BIN");
  EXPECT_EQ(resolve_cue_relative_file(dir.path, "sub\\track.BIN"), dir / "sub" / "Track.bin");
  // A name without a match comes back joined to the directory, so the caller still has a path to
  // report. The absolute path in the next check is taken as it stands.
  EXPECT_EQ(resolve_cue_relative_file(dir.path, "none.bin"), dir / "none.bin");
  EXPECT_EQ(resolve_cue_relative_file(dir.path, (dir / "GAME.BIN").string()), dir / "GAME.BIN");
}

TEST(CueSheet, ExtensionTestIgnoresCaseOnly) {
  // Only the last extension counts, a name that is nothing but a dot and letters has none, and a
  // null extension matches nothing.
  struct { const char* path; const char* ext; bool want; } cases[] = {
      {"DISC.CUE", ".cue", true}, {"disc.cue.bak", ".cue", false}, {".cue", ".cue", false},
      {"/a/b.Chd", ".chd", true}, {"noext", ".cue", false}, {"x.cue", nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_has_extension_ci(c.path, c.ext), c.want) << c.path;
}

// Sheets stitched from random fragments of real lines (and plain noise) never
// crash the parser or the reader that lays them out.
TEST(CueSheet, SurvivesScrambledSheets) {
  TempDir dir;
  fixture::write_file(dir / "a.bin", fixture::pattern(2352 * 20, 4));
  const char* parts[] = {"FILE ", "\"a.bin\" ", "a.bin ", "BINARY", "WAVE", "TRACK ", "01 ", "99 ", "-5 ", "AUDIO",
                         "MODE2/2352", "MODE1/2048", "MODE2/", "/9999999999", "INDEX ", "00 ", "00:00:00",
                         "00:00:10", "99:99:99", "1:2", "::", "PREGAP ", "POSTGAP ", "\"", "\n", "\r\n", " ", "\t"};
  uint32_t x = 99;
  for (int round = 0; round < 300; round++) {
    std::string text;
    for (int i = 0; i < 40; i++) {
      x = x * 1103515245u + 12345u;
      // The top four bits are zero about once in sixteen draws; then a raw byte goes in, which may
      // be a NUL or a control character. Otherwise the same middle bits pick one of the fragments.
      if ((x >> 28) == 0) text.push_back((char)(x >> 8));
      else text += parts[(x >> 8) % (sizeof parts / sizeof parts[0])];
    }
    fixture::write_text(dir / "s.cue", text);
    CueSheet s = parse_cue_sheet(dir / "s.cue");
    EXPECT_TRUE(s.ok);
    for (const CueTrack& t : s.tracks) {
      // However broken the sheet, a track must point at a file that is in the list, since the
      // reader uses this index.
      EXPECT_LT(t.file_index, s.files.size());
      EXPECT_GE(t.index01, 0);
    }
    PS1::ISOReader r;
    if (r.Open((dir / "s.cue").string())) {
      uint8_t buf[2352];
      // The results are ignored, as only survival matters here. The limit of 64 keeps a sheet with
      // long gaps from slowing the round down.
      for (uint32_t lba = 0; lba < std::min<uint32_t>(r.GetSectorCount(), 64); lba++) r.ReadRawSector(lba, buf);
    }
  }
}
