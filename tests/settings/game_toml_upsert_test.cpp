// The in-place controller switch of game.toml: the text edit itself (which
// line is replaced, where a new one goes, line ends), the files it refuses to
// touch, and that an edited real game.toml still loads with the new value.
#include "platform/plat_file.h"
#include "tests/settings/settings_test_util.h"

using namespace KelvaneV4;

// Each row compares the whole file text after the edit, so a change outside the key's line shows
// up too. The replaced line is written afresh, not patched: "  multitap_analog=true # old" comes
// back as "multitap_analog = false", without its indent and its comment.
TEST(GameTomlUpsert, EditsOnlyTheKeyLine) {
  struct Case {
    const char* what;
    std::string before;
    const char* key;
    bool value;
    // The final line end counts. "x = 1" inside the table gets the new key after it and still ends
    // without a line feed, while "a = 1" with no table gains a blank line, the header and a closed
    // last line.
    std::string after;
  } cases[] = {
      {"no table, no final line feed", "a = 1", "multitap_analog", true, "a = 1\n\n[controller]\nmultitap_analog = true\n"},
      {"no table", "# game\n[game]\nname = \"Z\"\n", "multitap_analog", false,
       "# game\n[game]\nname = \"Z\"\n\n[controller]\nmultitap_analog = false\n"},
      {"key replaced", "[controller]\nmultitap_analog = true\n", "multitap_analog", false,
       "[controller]\nmultitap_analog = false\n"},
      {"no blanks, indented, comment: whole line replaced", "[controller]\n  multitap_analog=true # old\n",
       "multitap_analog", false, "[controller]\nmultitap_analog = false\n"},
      {"aligned", "[controller]\nmultitap_analog   = true\n[video]\n", "multitap_analog", false,
       "[controller]\nmultitap_analog = false\n[video]\n"},
      {"quoted key", "[controller]\n\"multitap_analog\" = true\n", "multitap_analog", false,
       "[controller]\nmultitap_analog = false\n"},
      {"a longer and a shorter key are other keys", "[controller]\nmultitap = true\nmultitap_analog_x = 1\n",
       "multitap_analog", false, "[controller]\nmultitap = true\nmultitap_analog_x = 1\nmultitap_analog = false\n"},
      {"the shorter key", "[controller]\nmultitap_analog = true\n", "multitap", false,
       "[controller]\nmultitap_analog = true\nmultitap = false\n"},
      {"commented-out key stays, new line after it", "[controller]\n# multitap_analog = true\n", "multitap_analog",
       false, "[controller]\n# multitap_analog = true\nmultitap_analog = false\n"},
      {"blank lines stay at the end of the table", "[controller]\na = 1\nb = 2\n\n\n[video]\nx = 1\n",
       "multitap_analog", true, "[controller]\na = 1\nb = 2\nmultitap_analog = true\n\n\n[video]\nx = 1\n"},
      {"empty table right before another", "[controller]\n[video]\n", "multitap_analog", true,
       "[controller]\nmultitap_analog = true\n[video]\n"},
      {"key in a later table is not ours", "[controller]\n\n[video]\nmultitap_analog = true\n", "multitap_analog", false,
       "[controller]\nmultitap_analog = false\n\n[video]\nmultitap_analog = true\n"},
      {"header with blanks and a comment", "  [ controller ]  # pads\nx = 1", "multitap_analog", true,
       "  [ controller ]  # pads\nx = 1\nmultitap_analog = true"},
      {"a sub-table is another table", "[controller.x]\nb = 2\n", "multitap_analog", true,
       "[controller.x]\nb = 2\n\n[controller]\nmultitap_analog = true\n"},
      {"a quoted key is the key", "[controller]\n\"multitap_analog\" = true  # pads\n", "multitap_analog", false,
       "[controller]\nmultitap_analog = false\n"},
      {"CR LF becomes LF", "[game]\r\nname = \"Z\"\r\n[controller]\r\nmultitap_analog = true\r\n# end\r\n",
       "multitap_analog", false, "[game]\nname = \"Z\"\n[controller]\nmultitap_analog = false\n# end\n"},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so the listing below can demand exactly one name.
    ScratchDir d;
    const fs::path file = d.write("game.toml", c.before);
    EXPECT_TRUE(upsert_game_toml_controller_bool(file, c.key, c.value)) << c.what;
    EXPECT_EQ(read_file(file), c.after) << c.what;
    // A successful edit leaves no helper file beside game.toml.
    EXPECT_EQ(folder_names(d.root()), std::vector<std::string>{"game.toml"}) << c.what;
  }
}

// An absent file is edited as empty text. The blank line that sets a new table off from what
// precedes it is written even then, hence the leading line feed.
TEST(GameTomlUpsert, MissingFileIsCreatedWithTheTable) {
  ScratchDir d;
  const fs::path file = d.root() / "game.toml";
  ASSERT_TRUE(upsert_game_toml_controller_bool(file, "multitap_analog", true));
  EXPECT_EQ(read_file(file), "\n[controller]\nmultitap_analog = true\n");
}

// Besides bad keys and failing writes, the rows hold texts where the line edit would give a broken
// document. With "controller = { ... }" an appended [controller] would define the table twice, and
// a plain multitap_analog would clash with [controller.multitap_analog] further down.
TEST(GameTomlUpsert, RefusesWithoutTouchingTheFile) {
  struct Case {
    const char* what;
    std::string text;
    const char* key;
    PlatFileFault fault;
  } cases[] = {
      {"no key", "[controller]\n", nullptr, PLAT_FAULT_NONE},
      {"empty key", "[controller]\n", "", PLAT_FAULT_NONE},
      {"inline table", "controller = { multitap = true }\n[game]\n", "multitap_analog", PLAT_FAULT_NONE},
      {"dotted keys", "controller.multitap = true\n", "multitap_analog", PLAT_FAULT_NONE},
      {"key is a dotted table", "[controller]\nmultitap_analog.x = 1\n", "multitap_analog", PLAT_FAULT_NONE},
      {"quoted header the line edit does not match", "[\"controller\"]\nmultitap = true\n", "multitap_analog",
       PLAT_FAULT_NONE},
      {"key is a sub-table further down", "[controller]\na = 1\n[controller.multitap_analog]\nb = 2\n",
       "multitap_analog", PLAT_FAULT_NONE},
      {"old text that does not load", "[controller]\nmultitap_analog = true\n[video]\nbroken =\n", "multitap_analog",
       PLAT_FAULT_NONE},
      {"array of tables of the same name", "[[controller]]\na = 1\n", "multitap_analog", PLAT_FAULT_NONE},
      {"write fails", "[controller]\nmultitap_analog = true\n", "multitap_analog", PLAT_FAULT_WRITE},
      {"move fails", "[controller]\nmultitap_analog = true\n", "multitap_analog", PLAT_FAULT_RENAME},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    const fs::path file = d.write("game.toml", c.text);
    // Armed only after the starting file is written, so that the edit is what meets the fault.
    if (c.fault != PLAT_FAULT_NONE) plat_file_inject_fault(c.fault);
    // Empty for each row, so text in it afterwards must come from this refusal.
    std::string why;
    // The value is false because the rows that already hold the key say true: an edit that slipped
    // through would change the text.
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, c.key, false, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    // For the two fault rows this means that a failed write or move leaves the old file whole.
    EXPECT_EQ(read_file(file), c.text) << c.what;
    EXPECT_EQ(folder_names(d.root()), std::vector<std::string>{"game.toml"}) << c.what;
  }
  // A game.toml that exists but cannot be read is never taken for an empty
  // file (that would write a file holding only the table over it): here one
  // far too big to be a configuration, and a folder.
  ScratchDir d;
  const fs::path big = d.write("game.toml", "[game]\n");
  // Grows the file to 17 * 1048576 = 17825792 bytes without building that text in memory. The size
  // check below then stands in for comparing the contents.
  fs::resize_file(big, 17u << 20);
  EXPECT_FALSE(upsert_game_toml_controller_bool(big, "multitap_analog", true));
  EXPECT_EQ(fs::file_size(big), 17u << 20);
  // Writing a file beneath it is what makes folder.toml a folder.
  d.write("folder.toml/inside", "x");
  EXPECT_FALSE(upsert_game_toml_controller_bool(d.root() / "folder.toml", "multitap_analog", true));
  EXPECT_EQ(read_file(d.root() / "folder.toml" / "inside"), "x");
}

// The first edit adds the key, which the text lacks, and the second replaces the line the first
// one added, so both paths go through the real loader.
TEST(GameTomlUpsert, TheEditedGameConfigurationStillLoads) {
  GameProject proj;
  const std::string text = game_doc("\n# pads\n[controller]\nmultitap = true # four players\n\n[video]\nscanlines = true\n");
  proj.dir.write("game.toml", text);
  ASSERT_TRUE(upsert_game_toml_controller_bool(proj.path(), "multitap_analog", false));
  GameConfig cfg = load_game_config(proj.path());
  // Tells a key that was read as false from one that is absent; the value alone could not.
  EXPECT_TRUE(cfg.runtime.has_multitap_analog);
  EXPECT_FALSE(cfg.runtime.multitap_analog);
  // The neighbours before and after the new line must keep their values.
  EXPECT_TRUE(cfg.runtime.multitap);
  EXPECT_TRUE(cfg.runtime.scanlines);
  ASSERT_TRUE(upsert_game_toml_controller_bool(proj.path(), "multitap_analog", true));
  EXPECT_TRUE(load_game_config(proj.path()).runtime.multitap_analog);
  // Only the one line differs from what the author wrote.
  std::string want = text;
  // The match starts at the line feed ending the multitap line, so the new line lands directly
  // below it and the blank line stays before [video]. Two edits must leave one such line, not two.
  want.insert(want.find("\n\n[video]"), "\nmultitap_analog = true");
  EXPECT_EQ(read_file(proj.path()), want);
}
