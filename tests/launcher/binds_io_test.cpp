// The binding files as the launcher reads and writes them (keybinds.ini,
// input.ini, config.ini's KeyMap), the pad-value texts and the empty
// memory-card image; read back by the runtime's own readers where the files
// are shared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "launcher/kxl_binds.h"
#include "launcher/kxl_memcard.h"
#include "tests/scratch_dir.h"

namespace {

// Reads in binary so the comparisons see the exact bytes on disk. A file that cannot be opened
// gives an empty string, just as an empty file does.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// gtest builds a new fixture object for each test, so each gets its own ScratchDir and the same
// file names can be used throughout.
struct BindsIo : ::testing::Test {
  ScratchDir dir;
  std::string at(const char* name) const { return (dir.root() / name).string(); }
};

TEST_F(BindsIo, KeyboardValuesSplitAtTheFirstCommaAndNoneUnbinds) {
  const struct {
    // written is the line expected after a load and a save. "none, W" must come back as "None, W":
    // with only "W" left, the alternate would be read as the primary next time. An empty alternate
    // needs no such placeholder, so "Q, NONE" shrinks to "Q".
    const char *value, *primary, *alternate, *written;
  } cases[] = {
      {"Q , W", "Q", "W", "Q, W"},
      {"Q, W, E", "Q", "W, E", "Q, W, E"},
      {"none, W", "", "W", "None, W"},
      {"Q, NONE", "Q", "", "Q"},
      {"None", "", "", "None"},
      {" Return ", "Return", "", "Return"},
  };
  for (const auto& c : cases) {
    const std::string path = at("keybinds.ini");
    dir.write("keybinds.ini", std::string("[player2]\nl1 = ") + c.value + "\n");
    kxl::KeyboardBinds b;
    ASSERT_TRUE(kxl::load_keyboard_binds(path, &b));
    // Sections count players from 1 and the array from 0, so [player2] is players[1]. Index 8 is
    // l1 in the order of kPsxInputs.
    const kxl::KeyBinding& k = b.players[1].keys[8];
    EXPECT_EQ(k.primary, c.primary) << c.value;
    EXPECT_EQ(k.alternate, c.alternate) << c.value;
    EXPECT_EQ(b.players[0].keys[8].primary, "Q") << "other players keep their defaults";
    ASSERT_TRUE(kxl::save_keyboard_binds(path, b));
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with". The
    // l1 line keeps its place at the top and the keys the file lacked follow it, beginning with
    // up.
    EXPECT_EQ(slurp(path).rfind(std::string("[player2]\nl1 = ") + c.written + "\nup = Up\n", 0), 0u) << slurp(path);
  }
}

TEST_F(BindsIo, APartialPlayerSectionChangesOnlyItsKeys) {
  dir.write("keybinds.ini", "[player3]\nstart = Space\n");
  kxl::KeyboardBinds b;
  ASSERT_TRUE(kxl::load_keyboard_binds(at("keybinds.ini"), &b));
  kxl::KeyboardBinds want = kxl::KeyboardBinds::defaults();
  // Index 14 is start. The expected set is the defaults with this one change, and the loops below
  // compare every key of every player, so a value landing in a wrong slot shows up.
  want.players[2].keys[14].primary = "Space";
  for (int p = 0; p < kxl::kKeyboardPlayers; ++p)
    for (int i = 0; i < kxl::kPsxInputCount; ++i) {
      EXPECT_EQ(b.players[p].keys[i].primary, want.players[p].keys[i].primary) << p << " " << i;
      EXPECT_EQ(b.players[p].keys[i].alternate, "");
    }
}

TEST_F(BindsIo, SavingOverNothingWritesFiveFullSections) {
  // The first round saves over an empty file, the second where no file exists; both must give the
  // same bytes. The casts give the list one element type, which "" and nullptr alone would not.
  for (const char* start : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    const std::string path = at("fresh.ini");
    ::unlink(path.c_str());
    // The unlink above clears the file the first round saved, so a null start really means no
    // file.
    if (start) dir.write("fresh.ini", start);
    ASSERT_TRUE(kxl::save_keyboard_binds(path, kxl::KeyboardBinds::defaults()));
    std::string want;
    for (int p = 1; p <= 5; ++p) {
      want += "[player" + std::to_string(p) + "]\n";
      for (int i = 0; i < kxl::kPsxInputCount; ++i) {
        // Inputs from index 20 on have no default key and are written as None. The other values
        // come from player 1's defaults for all five sections, so the five must be alike.
        const std::string v = i >= 20 ? "None" : kxl::KeyboardBinds::defaults().players[0].keys[i].primary;
        want += std::string(kxl::kPsxInputs[i].key) + " = " + v + "\n";
      }
    }
    EXPECT_EQ(slurp(path), want);
  }
}

TEST_F(BindsIo, CommentsUnknownKeysAndSectionsSurviveEverySave) {
  // turbo is no known key and [other] no known section; both have to come through the save. up is
  // changed where it stands, and the missing keys, from down on, go in before the blank line that
  // closes the section.
  const std::string text = "# mine\n[player1]\n; keep\nturbo = 1\nup = W\n\n[other]\nx = y\n";
  dir.write("keybinds.ini", text);
  dir.write("input.ini", "# pads\n[controller]\nrumble = 2\nenabled = true\n[mapping.Dead]\ncross = a\n");
  dir.write("config.ini", "[Window]\nw = 3\n[KeyMap]\n# f keys\nRewind = F8\nMine = F1\n");

  kxl::KeyboardBinds k;
  ASSERT_TRUE(kxl::load_keyboard_binds(at("keybinds.ini"), &k));
  k.players[0].keys[0].primary = "I";
  ASSERT_TRUE(kxl::save_keyboard_binds(at("keybinds.ini"), k));
  const std::string keys = slurp(at("keybinds.ini"));
  EXPECT_EQ(keys.rfind("# mine\n[player1]\n; keep\nturbo = 1\nup = I\ndown = Down\n", 0), 0u) << keys;
  EXPECT_NE(keys.find("\n[other]\nx = y\n"), std::string::npos);

  kxl::PadBinds p;
  ASSERT_TRUE(kxl::load_pad_binds(at("input.ini"), &p));
  p.guid_mappings.clear();  // a GUID no longer listed is left in the file
  ASSERT_TRUE(kxl::save_pad_binds(at("input.ini"), p));
  const std::string pads = slurp(at("input.ini"));
  // rumble stays though the reader has no use for it, enabled keeps its line, and the two absent
  // keys are added with their defaults, 0 and 3277.
  EXPECT_EQ(pads.rfind("# pads\n[controller]\nrumble = 2\nenabled = true\ndevice = 0\ndeadzone = 3277\n", 0), 0u)
      << pads;
  EXPECT_NE(pads.find("[mapping.Dead]\ncross = a\n"), std::string::npos);

  kxl::HotkeyList h;
  ASSERT_TRUE(kxl::load_hotkeys(at("config.ini"), &h));
  // The list has nine entries whatever the file holds: Rewind takes F8 from it, while Mine is not
  // among the nine and lives on only as text in the file.
  ASSERT_EQ(h.size(), 9u);
  EXPECT_EQ(h[3], (std::pair<std::string, std::string>{"Rewind", "F8"}));
  h[4].second = "F7";
  ASSERT_TRUE(kxl::save_hotkeys(at("config.ini"), h));
  // Of the hotkeys the file lacked, only the one given a value is added. The entries that are
  // still empty get no line.
  EXPECT_EQ(slurp(at("config.ini")), "[Window]\nw = 3\n[KeyMap]\n# f keys\nRewind = F8\nMine = F1\nSaveStateMenu = F7\n");
}

TEST_F(BindsIo, EmptyHotkeysAddNothing) {
  dir.write("config.ini", "[Window]\nw = 3\n");
  kxl::HotkeyList h;
  // A load from a missing file returns false but still fills the list with its nine entries, all
  // without a key. That list is what both saves below write.
  EXPECT_FALSE(kxl::load_hotkeys(at("missing.ini"), &h));
  ASSERT_EQ(h.size(), 9u);
  ASSERT_TRUE(kxl::save_hotkeys(at("config.ini"), h));
  EXPECT_EQ(slurp(at("config.ini")), "[Window]\nw = 3\n");
  // An existing key can be emptied.
  dir.write("config.ini", "[KeyMap]\nTurbo = Tab\n");
  // Turbo is empty in the list but has a line in the file, so the line stays and loses its value.
  // Skipping it as an absent key would leave Tab bound.
  ASSERT_TRUE(kxl::save_hotkeys(at("config.ini"), h));
  EXPECT_EQ(slurp(at("config.ini")), "[KeyMap]\nTurbo = \n");
}

TEST_F(BindsIo, ControllerValuesParseWithTheirFallbacks) {
  const struct {
    // A number has to be valid as a whole: "12ab" gives the default 3277, not 12. A misspelt
    // "flase" leaves enabled at true, while FALSE counts in any case. -1 is a proper device value,
    // not a parse failure.
    const char* body;
    bool enabled;
    int device, deadzone;
  } cases[] = {
      {"enabled = FALSE\n", false, 0, 3277},
      {"enabled = flase\ndeadzone = 12ab\n", true, 0, 3277},
      {"device = -1\ndeadzone = 4000\n", true, -1, 4000},
      {"device = x\n", true, 0, 3277},
  };
  for (const auto& c : cases) {
    dir.write("input.ini", std::string("[controller]\n") + c.body);
    kxl::PadBinds p;
    ASSERT_TRUE(kxl::load_pad_binds(at("input.ini"), &p));
    EXPECT_EQ(p.enabled, c.enabled) << c.body;
    EXPECT_EQ(p.device, c.device) << c.body;
    EXPECT_EQ(p.deadzone, c.deadzone) << c.body;
  }
  kxl::PadBinds p;
  p.device = -1;
  // Index 4 is cross, index 6 square. Keyboard files spell an unbound key "None", pad files
  // "none".
  p.mapping.sources[4].clear();
  ASSERT_TRUE(kxl::save_pad_binds(at("out.ini"), p));
  const std::string out = slurp(at("out.ini"));
  EXPECT_NE(out.find("device = -1\n"), std::string::npos);
  EXPECT_NE(out.find("cross = none\n"), std::string::npos) << "an empty source is written in lower case";
}

TEST_F(BindsIo, PerGuidMappingsInheritTheFilesDefaultMapping) {
  dir.write("input.ini",
            "[mapping]\nsquare = leftshoulder\n[mapping.03ABcd]\ncross = b\n[Mapping.xyz]\ncross = y\n"
            "[mapping.03ABcd]\ncircle = a\n");
  kxl::PadBinds p;
  ASSERT_TRUE(kxl::load_pad_binds(at("input.ini"), &p));
  ASSERT_EQ(p.guid_mappings.size(), 2u) << "the capital M is no per-GUID section; a repeat gives two";
  // The two [mapping.03ABcd] sections make two entries, but each looks its keys up under the
  // shared name. So the first entry also sees circle from the later section, and the second sees
  // cross from the earlier one.
  const kxl::PadMapping& g = p.guid_mappings[0].second;
  EXPECT_EQ(p.guid_mappings[0].first, "03ABcd");
  EXPECT_EQ(g.sources[4], "b");
  EXPECT_EQ(g.sources[6], "leftshoulder") << "inherited from [mapping], not the built-in default";
  EXPECT_EQ(p.guid_mappings[1].second.sources, g.sources) << "lookups see every section of one name";

  // for_guid: case-blind match; no match without create changes nothing;
  // an empty GUID never adds.
  EXPECT_EQ(&p.for_guid("03abCD", false), &p.guid_mappings[0].second);
  EXPECT_EQ(&p.for_guid("ffff", false), &p.mapping);
  EXPECT_EQ(&p.for_guid("", true), &p.mapping);
  EXPECT_EQ(p.guid_mappings.size(), 2u);
  // The new entry starts as a copy of the file's default mapping, so square is leftshoulder here
  // as well. Adding to guid_mappings may move its elements, so g is not used after this call.
  kxl::PadMapping& made = p.for_guid("ffff", true);
  EXPECT_EQ(p.guid_mappings.size(), 3u);
  EXPECT_EQ(made.sources[6], "leftshoulder");
}

TEST(PadValueText, DescribesEveryEncoding) {
  const struct {
    // Three ranges share one int. From 1 to 99 it is button v - 1, so 22 is button 21. From 100 to
    // 999 it is axis (v - 100) / 2, odd meaning plus: 999 gives 899 / 2 = 449, "Axis 449+". Above
    // 1000 the rest is a bit mask of buttons held together, named from the lowest bit: 2600 has
    // bits 6, 9 and 10. Plain 1000 has no bit set and reads as unbound, as does bit 21 alone.
    int v;
    const char* text;
  } cases[] = {
      {-5, "Unbound"}, {0, "Unbound"},     {1, "A"},          {10, "LB"},         {21, "Touchpad"},
      {22, "Button 21"}, {30, "Button 29"}, {99, "Button 98"}, {100, "LX-"},       {101, "LX+"},
      {110, "RT-"},    {111, "RT+"},       {112, "Axis 6-"},  {999, "Axis 449+"}, {1000, "Unbound"},
      {1000 + (1 << 9) + (1 << 10) + (1 << 6), "Start + LB + RB"}, {1000 + (1 << 21), "Unbound"},
  };
  for (const auto& c : cases) EXPECT_EQ(kxl::describe_pad_value(c.v), c.text) << c.v;
}

// Bad input: nothing a reader meets loses the player's file.
TEST_F(BindsIo, BadFilesLoseNothing) {
  // A BOM before the first header leaves that line raw text: the section is
  // not read, as the runtime's reader does not read it either.
  dir.write("bom.ini", "\xEF\xBB\xBF[player1]\nup = I\n");
  kxl::KeyboardBinds k;
  ASSERT_TRUE(kxl::load_keyboard_binds(at("bom.ini"), &k));
  // The load still returns true, since the file itself was readable; up simply keeps its default.
  EXPECT_EQ(k.players[0].keys[0].primary, "Up");

  dir.write("crlf.ini", "[player1]\r\nup = I , J\r\n");
  ASSERT_TRUE(kxl::load_keyboard_binds(at("crlf.ini"), &k));
  EXPECT_EQ(k.players[0].keys[0].primary, "I");
  // The carriage return must not stick to the last value on the line, or the key would be "J\r"
  // and match nothing.
  EXPECT_EQ(k.players[0].keys[0].alternate, "J");

  // One megabyte each as a value and as a comment: a reader with a fixed line buffer would cut one
  // of them, and the next save would write the cut text back.
  const std::string huge(1 << 20, 'k');
  dir.write("huge.ini", "[player1]\nup = " + huge + "\n# " + huge + "\n");
  ASSERT_TRUE(kxl::load_keyboard_binds(at("huge.ini"), &k));
  EXPECT_EQ(k.players[0].keys[0].primary.size(), huge.size());
  ASSERT_TRUE(kxl::save_keyboard_binds(at("huge.ini"), k));
  EXPECT_NE(slurp(at("huge.ini")).find("# " + huge + "\n"), std::string::npos);

}

// A file that exists but cannot be read: loads give the defaults, saves
// refuse and leave it as it was.
TEST_F(BindsIo, AnUnreadableFileLosesNothing) {
  kxl::KeyboardBinds k;
  // Permission bits do not stop root, so the mode 0 files below would open and the expected
  // refusals would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string locked = "[player1]\nup = I\n# the player's notes\n";
  for (const char* name : {"keybinds.ini", "input.ini", "config.ini"}) {
    dir.write(name, locked);
    ::chmod(at(name).c_str(), 0);
  }
  EXPECT_FALSE(kxl::load_keyboard_binds(at("keybinds.ini"), &k));
  // A failed load still leaves usable binds: the defaults, not the "I" in the locked file.
  EXPECT_EQ(k.players[0].keys[0].primary, "Up");
  EXPECT_FALSE(kxl::save_keyboard_binds(at("keybinds.ini"), k));
  EXPECT_FALSE(kxl::save_pad_binds(at("input.ini"), kxl::PadBinds{}));
  kxl::HotkeyList h = {{"Turbo", "Tab"}};
  EXPECT_FALSE(kxl::save_hotkeys(at("config.ini"), h));
  for (const char* name : {"keybinds.ini", "input.ini", "config.ini"}) {
    ::chmod(at(name).c_str(), 0600);
    // The mode has to be restored before this read. With mode 0 slurp would return an empty string
    // and the comparison would fail on an untouched file.
    EXPECT_EQ(slurp(at(name)), locked) << name;
  }
}

TEST_F(BindsIo, WhatIsThereButCannotBeReadRefusesTheSave) {
  // A folder or a FIFO where the file should be cannot be read as one, and
  // is not "missing" either: every save refuses instead of replacing it.
  dir.mkdir("keybinds.ini");
  EXPECT_FALSE(kxl::save_keyboard_binds(at("keybinds.ini"), kxl::KeyboardBinds::defaults()));
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
  // load or save that opened it like a regular file would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(at("input.ini").c_str(), 0600), 0);
  EXPECT_FALSE(kxl::save_pad_binds(at("input.ini"), kxl::PadBinds{}));
  kxl::PadBinds p;
  EXPECT_FALSE(kxl::load_pad_binds(at("input.ini"), &p));
  EXPECT_EQ(p.deadzone, 3277);
}

TEST(MemcardImage, HasTheCardLayout) {
  const std::vector<uint8_t> img = kxl::memcard_image();
  // 131072 bytes are 16 blocks of 8192, each made of 64 frames of 128 bytes.
  ASSERT_EQ(img.size(), 131072u);
  EXPECT_EQ(img[0], 'M');
  EXPECT_EQ(img[1], 'C');
  // The last byte of a frame is the XOR of the 127 before it: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E.
  EXPECT_EQ(img[127], 0x0E);
  for (int f = 0; f <= 35; ++f) {
    uint8_t x = 0;
    for (int i = 0; i < 128; ++i) x ^= img[size_t(f) * 128 + size_t(i)];
    EXPECT_EQ(x, 0) << "frame " << f << " XORs to zero";
  }
  for (int f = 1; f <= 15; ++f) {
    // Frames 1 to 15 are the directory, one for each block after the first; 0xA0 marks a free
    // block. The bytes between the first and the last cancel out, so the checksum is 0xA0 too.
    EXPECT_EQ(img[size_t(f) * 128], 0xA0);
    EXPECT_EQ(img[size_t(f) * 128 + 127], 0xA0);
  }
  // Frame 16 opens the list of replaced sectors. It holds 0xFF bytes, but an even number of them
  // XORs to zero, hence the zero checksum.
  EXPECT_EQ(img[16 * 128 + 3], 0xFF);
  EXPECT_EQ(img[16 * 128 + 127], 0x00);
  // 8064 is 63 * 128: the last frame of the first block repeats the header frame.
  EXPECT_TRUE(std::equal(img.begin(), img.begin() + 128, img.begin() + 8064));
  for (size_t i = 36 * 128; i < 63 * 128; ++i) ASSERT_EQ(img[i], 0) << i;
  for (size_t i = 8192; i < img.size(); ++i) ASSERT_EQ(img[i], 0) << i;
}

TEST_F(BindsIo, NewCardsNeverReplaceAFileWithContent) {
  const std::string path = at("new.mcd");
  ASSERT_TRUE(kxl::format_memcard(path));
  const std::vector<uint8_t> img = kxl::memcard_image();
  EXPECT_EQ(slurp(path), std::string(img.begin(), img.end()));

  // An existing card keeps its saves; an empty file is formatted.
  const std::string saves = std::string("MC") + std::string(131070, 'S');
  dir.write("old.mcd", saves);
  std::string why;
  EXPECT_FALSE(kxl::format_memcard(at("old.mcd"), &why));
  EXPECT_EQ(why, "A file is already there; choose a new name.");
  EXPECT_EQ(slurp(at("old.mcd")), saves);
  dir.write("empty.mcd", "");
  EXPECT_TRUE(kxl::format_memcard(at("empty.mcd")));
  EXPECT_EQ(slurp(at("empty.mcd")).size(), 131072u);

  // Cleared so that the message from the refusal above cannot satisfy the check on this one.
  why.clear();
  EXPECT_FALSE(kxl::format_memcard(at("no/such/folder/x.mcd"), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(kxl::format_memcard(dir.mkdir("folder.mcd").string(), &why));
}

}  // namespace
