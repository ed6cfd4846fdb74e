/*
 * Checks which file gets mounted when a player picks an image or a cue sheet. Each table row
 * describes a small folder, which the test creates, resolves the chosen name in, and compares with
 * the expected paths, flags and notice. The images are three-byte stubs, so the outcomes rest on
 * file names, file presence and sheet text, not on disc contents. A second test covers an empty
 * and a relative choice without creating files.
 */
#include "runtime/devices/disc_path.h"
#include "tests/disc/disc_fixture.h"

#include <gtest/gtest.h>

using namespace fixture;
using KelvaneV4::resolve_disc_path;

namespace {

// All three tracks lie in one BIN. The count of 3 in the expected notice has to come from this
// text, since the BIN is a stub.
const char* kThreeTracks =
    "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n"
    "TRACK 03 AUDIO\nINDEX 01 00:00:20\n";
const char* kOneTrack = "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";

// Paths are relative to the row's folder. mount is the file to open, data the image holding the
// data track; they differ when a sheet is mounted. substituted means a sheet replaced the chosen
// image, fallback that an image replaced an unusable sheet, and no row sets both.
struct PathCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // name, text ("" = binary stub)
  const char* chosen;
  const char* mount;
  const char* data;
  bool uses_cue, substituted, fallback;
  const char* notice;
};

}  // namespace

TEST(DiscPath, ResolvesTheChosenFile) {
  // A sheet is matched by the files it lists, not by its stem: a.cue names other.bin, so a.bin is
  // mounted through z.cue. Falling back to a bare image clears uses_cue and warns about lost CD
  // audio. Where nothing can be mounted, all three paths stay at the chosen file and the notice
  // carries the reason.
  const PathCase cases[] = {
      {"bin owned by a three-track sheet", {{"game.bin", ""}, {"game.cue", kThreeTracks}}, "game.bin", "game.cue",
       "game.bin", true, true, false,
       "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 3 tracks (including CD audio) are available."},
      {"one-track sheet substitutes silently", {{"game.bin", ""}, {"game.cue", kOneTrack}}, "game.bin", "game.cue",
       "game.bin", true, true, false, ""},
      {"sheet with another stem found by the folder scan",
       {{"track01.bin", ""}, {"disc.cue", "FILE track01.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
       "track01.bin", "disc.cue", "track01.bin", true, true, false, ""},
      {"same-stem sheet that does not list the file",
       {{"a.bin", ""}, {"other.bin", ""},
        {"a.cue", "FILE other.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"z.cue", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
       "a.bin", "z.cue", "a.bin", true, true, false, ""},
      {"upper-case image name", {{"GAME.BIN", ""}, {"GAME.cue", "FILE GAME.BIN BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
       "GAME.BIN", "GAME.cue", "GAME.BIN", true, true, false, ""},
      {"unknown extension is left alone", {{"game.xyz", ""}, {"game.cue", kOneTrack}}, "game.xyz", "game.xyz",
       "game.xyz", false, false, false, ""},
      {"CHD is mounted as chosen", {{"game.chd", ""}, {"game.bin", ""}, {"game.cue", kOneTrack}}, "game.chd",
       "game.chd", "game.chd", false, false, false, ""},
      {"usable sheet: data file is the first data track's",
       {{"a.bin", ""}, {"d.bin", ""},
        {"x.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE d.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n"}},
       "x.cue", "x.cue", "d.bin", true, false, false, ""},
      {"missing data file falls back to the existing one",
       {{"two.bin", ""},
        {"x.cue", "FILE one.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE two.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"}},
       "x.cue", "two.bin", "two.bin", false, false, true,
       "The cue sheet \"x.cue\" does not resolve to a usable BINARY payload; falling back to \"two.bin\". CD audio "
       "tracks described by the cue will not be available."},
      {"unreadable sheet falls back to a same-stem image", {{"game.iso", ""}}, "game.cue", "game.iso", "game.iso",
       false, false, true,
       "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.iso\". CD "
       "audio tracks described by the cue will not be available."},
      {"WAVE only", {{"w.cue", "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"}, {"a.wav", ""}}, "w.cue",
       "w.cue", "w.cue", false, false, false,
       "The cue sheet \"w.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry "
       "and cannot be mounted."},
      {"two missing files",
       {{"m.cue", "FILE \"Disc (1).bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE t2.bin BINARY\n"}},
       "m.cue", "m.cue", "m.cue", false, false, false,
       "The cue sheet \"m.cue\" references files that are not next to it: \"Disc (1).bin\", \"t2.bin\"."},
      {"no FILE", {{"n.cue", "REM nothing\n"}}, "n.cue", "n.cue", "n.cue", false, false, false,
       "The cue sheet \"n.cue\" names no FILE."},
      {"unreadable and nothing beside it", {}, "gone.cue", "gone.cue", "gone.cue", false, false, false,
       "The cue sheet \"gone.cue\" could not be read."},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, because the resolver scans the folder and would find sheets
    // left by earlier rows.
    TempDir dir;
    for (const auto& [name, text] : c.files) {
      // Empty text marks a stub, so a row cannot ask for an empty sheet.
      if (text.empty()) write_file(dir / name, {1, 2, 3});
      else write_text(dir / name, text);
    }
    auto r = resolve_disc_path(dir / c.chosen);
    EXPECT_EQ(r.requested_path, dir / c.chosen);
    EXPECT_EQ(r.mount_path.lexically_normal(), (dir / c.mount).lexically_normal());
    EXPECT_EQ(r.data_path.lexically_normal(), (dir / c.data).lexically_normal());
    EXPECT_EQ(r.uses_cue, c.uses_cue);
    EXPECT_EQ(r.cue_substituted, c.substituted);
    EXPECT_EQ(r.cue_fallback, c.fallback);
    // Compared in full: notices show bare file names, without the temporary folder.
    EXPECT_EQ(r.notice, c.notice);
  }
}

TEST(DiscPath, EmptyAndRelativeChoices) {
  // An empty choice must stay empty and not turn into the current folder.
  auto e = resolve_disc_path("");
  EXPECT_TRUE(e.requested_path.empty());
  EXPECT_TRUE(e.mount_path.empty());
  EXPECT_TRUE(e.notice.empty());
  // The file need not exist: its path is made absolute and, with an unknown extension, mounted as
  // it is.
  auto r = resolve_disc_path("some/relative.xyz");
  EXPECT_TRUE(r.requested_path.is_absolute());
  EXPECT_EQ(r.mount_path, r.requested_path);
}
