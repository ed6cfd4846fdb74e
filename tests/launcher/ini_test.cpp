// The INI document: what a load keeps, how lines are written back, the
// lookups, where set() puts a key, and saves that replace a file whole or
// not at all.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "launcher/kxl_ini.h"
#include "platform/plat_file.h"
#include "tests/scratch_dir.h"

namespace {

using kxl::IniDoc;

// Feeds text to IniDoc through parse() or load(), then checks the kept lines, the lookups, the
// edits made by set() and the text written back. A document is one ordered list of lines: lookups
// search it, set() changes or inserts into it, and text() writes it out again. Comments and blank
// lines therefore survive in place, while key lines come back in the form "key = value". The last
// test takes the same path through the disk, with faults injected into the save.
IniDoc parsed(const std::string& text) {
  IniDoc d;
  d.parse(text);
  return d;
}

TEST(IniText, TrimAndIequals) {
  // Vertical tab and form feed are trimmed like the other blanks; the space inside the text stays.
  EXPECT_EQ(kxl::trim(" \t\r\n\v\fa b\t "), "a b");
  EXPECT_EQ(kxl::trim(" \t "), "");
  EXPECT_EQ(kxl::trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // bytes above 0x7F are not blanks
  EXPECT_TRUE(kxl::iequals("", ""));
  EXPECT_TRUE(kxl::iequals("Video", "vIDEO"));
  EXPECT_FALSE(kxl::iequals("Video", "Videos"));
  EXPECT_FALSE(kxl::iequals("\xC3\x84", "\xC3\xA4"));  // only ASCII letters fold
}

// Each input parses into these lines (kind, section, key, value) and
// writes back as `written`.
TEST(IniDoc, ParseAndWriteBack) {
  // `section` is the section in force at that line, so plain lines carry it as well: after "[s]",
  // the comment ";c=3" is expected with section "s".
  struct Line {
    char kind;  // 'h' header, 'k' key, 'p' plain
    const char* section;
    const char* key;
    const char* value;
  };
  // A header's name runs to the last closing bracket, so "[a]b]" names "a]b". Without a closing
  // bracket the line is a key if it holds "=", as "[x=1" does, and plain otherwise, as "[x" is. A
  // final line feed adds no line: "a\n" gives one line and "a\n\nb" gives three.
  const struct {
    const char* name;
    std::string input;
    std::vector<Line> lines;
    std::string written;
  } cases[] = {
      {"key", "a=1", {{'k', "", "a", "1"}}, "a = 1\n"},
      {"header with blanks",
       "  [ Video ]  \nw=2\n",
       {{'h', "Video", "", ""}, {'k', "Video", "w", "2"}},
       "[Video]\nw = 2\n"},
      {"comments and blanks stay plain",
       "; a=1\n  # b=2\n\n[s]\n;c=3\n",
       {{'p', "", "", ""}, {'p', "", "", ""}, {'p', "", "", ""}, {'h', "s", "", ""}, {'p', "s", "", ""}},
       "; a=1\n  # b=2\n\n[s]\n;c=3\n"},
      {"empty key stays plain", "= 5\n", {{'p', "", "", ""}}, "= 5\n"},
      {"CRLF and no final line feed",
       "[s]\r\nk = v\r\nx=y",
       {{'h', "s", "", ""}, {'k', "s", "k", "v"}, {'k', "s", "x", "y"}},
       "[s]\nk = v\nx = y\n"},
      {"blank middle line", "a\n\nb", {{'p', "", "", ""}, {'p', "", "", ""}, {'p', "", "", ""}}, "a\n\nb\n"},
      {"one line feed ends the only line", "a\n", {{'p', "", "", ""}}, "a\n"},
      {"empty input", "", {}, ""},
      {"no inline comments", "a = b ; c\n", {{'k', "", "a", "b ; c"}}, "a = b ; c\n"},
      {"first = splits", "a = b = c\n", {{'k', "", "a", "b = c"}}, "a = b = c\n"},
      {"names", "[]\n[a]b]\n[x\n", {{'h', "", "", ""}, {'h', "a]b", "", ""}, {'p', "a]b", "", ""}}, "[]\n[a]b]\n[x\n"},
      {"unclosed bracket with = is a key", "[x=1\n", {{'k', "", "[x", "1"}}, "[x = 1\n"},
      {"a lone CR is a byte", "a=1\rb=2\n", {{'k', "", "a", "1\rb=2"}}, "a = 1\rb=2\n"},
      {"byte-order mark keeps the header plain",
       "\xEF\xBB\xBF[s]\nk=1\n[t]\nm=2\n",
       {{'p', "", "", ""}, {'k', "", "k", "1"}, {'h', "t", "", ""}, {'k', "t", "m", "2"}},
       "\xEF\xBB\xBF[s]\nk = 1\n[t]\nm = 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniDoc d = parsed(c.input);
    // Stops here on a mismatch, since the loop below indexes d.lines by the expected count.
    ASSERT_EQ(d.lines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const auto& got = d.lines[i];
      const Line& want = c.lines[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(got.is_section, want.kind == 'h');
      // An empty key marks a line that is not a key line, which is why "= 5" has to stay plain.
      EXPECT_EQ(got.key.empty(), want.kind != 'k');
      EXPECT_EQ(got.section, want.section);
      EXPECT_EQ(got.key, want.key);
      EXPECT_EQ(got.value, want.value);
    }
    EXPECT_EQ(d.text(), c.written);
  }
  // A plain line keeps its outer blanks in `raw`; only the CR that belongs to the line ending
  // goes.
  EXPECT_EQ(parsed("  ; note = x \r\n").lines[0].raw, "  ; note = x ");
}

TEST(IniDoc, Lookups) {
  IniDoc d = parsed("top=1\n[video]\nWidth = 640\nk=1\nk=2\n; hidden=1\n[Audio]\nvolume=\n[video]\nh=480\n");
  EXPECT_TRUE(d.has("VIDEO", "width"));
  EXPECT_EQ(d.get("Video", "WIDTH", "x"), "640");
  EXPECT_EQ(d.get("", "top", "x"), "1");  // keys above the first header
  EXPECT_EQ(d.get("video", "top", "x"), "x");
  EXPECT_EQ(d.get("video", "k", "x"), "1");  // the first duplicate wins
  // The key stands in the second [video] part, so a lookup goes on past the first part of a
  // repeated section.
  EXPECT_EQ(d.get("video", "h", "x"), "480");
  EXPECT_FALSE(d.has("video", "hidden"));
  // A key that is present with an empty value returns "", not the fallback.
  EXPECT_EQ(d.get("audio", "volume", "x"), "");
  EXPECT_TRUE(d.has_section("AUDIO"));
  EXPECT_FALSE(d.has_section("top"));
  // Names keep their own spelling, file order and repeats; they are not merged.
  EXPECT_EQ(d.sections(), (std::vector<std::string>{"video", "Audio", "video"}));

  IniDoc empty;
  EXPECT_FALSE(empty.has("", "a"));
  EXPECT_EQ(empty.get("", "a", "fb"), "fb");
  EXPECT_EQ(empty.get_int("", "a", 7), 7);
  EXPECT_TRUE(empty.sections().empty());
}

TEST(IniDoc, GetInt) {
  // get_int() skips leading blanks, takes one optional sign and then needs decimal digits up to
  // the end of the value. "12 " and "7x" therefore give the fallback -1. Numbers out of range are
  // clamped: 2147483648 is one above INT_MAX and reads as INT_MAX.
  const struct {
    std::string value;  // stored through set(), untrimmed
    int want;
  } cases[] = {
      {"", -1},
      {"abc", -1},
      {"7x", -1},
      {"12 ", -1},
      {"0x10", -1},
      {"1.5", -1},
      {"+", -1},
      {"-", -1},
      {" 42", 42},
      {"-5", -5},
      {"+5", 5},
      {"0", 0},
      {"99999999999", INT_MAX},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
      {"\t-0012", -12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    IniDoc d;
    // Goes through set() because parsing would trim the value, and the cases with outer blanks
    // would no longer test get_int().
    d.set("s", "n", c.value);
    EXPECT_EQ(d.get_int("s", "n", -1), c.want);
  }
  // Only the first match counts, even when a later duplicate reads.
  EXPECT_EQ(parsed("[s]\nn=x\nn=4\n").get_int("s", "n", -1), -1);
}

TEST(IniDoc, SetPlacesKeys) {
  // set() changes the first match, ignoring case. Without a match it inserts after the last key
  // line of the section's last occurrence, or right after a bare header. In "[a] x=1 [b] y=2 [a]
  // w=3 # tail", z lands between w and the comment. An unknown section goes to the end, with a
  // blank line before it if the last line is not blank.
  const struct {
    const char* name;
    std::string input;
    const char* section;
    const char* key;
    const char* value;
    std::string want;
  } cases[] = {
      {"empty document", "", "S", "k", "v", "[S]\nk = v\n"},
      {"changes the first duplicate only", "[s]\nk=1\nk=2\n", "S", "K", "3", "[s]\nk = 3\nk = 2\n"},
      {"value as given", "[s]\nk=1\n", "s", "k", " x ", "[s]\nk =  x \n"},
      {"after the last key, before the closing comment", "[a]\nx=1\n; end of a\n\n[b]\ny=2\n", "a", "z", "3",
       "[a]\nx = 1\nz = 3\n; end of a\n\n[b]\ny = 2\n"},
      {"after a bare header", "[a]\n; c\n[b]\n", "a", "z", "3", "[a]\nz = 3\n; c\n[b]\n"},
      {"second occurrence of a section", "[a]\nx=1\n[b]\ny=2\n[a]\nw=3\n# tail\n", "a", "z", "4",
       "[a]\nx = 1\n[b]\ny = 2\n[a]\nw = 3\nz = 4\n# tail\n"},
      {"new section after a key line gets a blank", "x = 1", "new", "k", "v", "x = 1\n\n[new]\nk = v\n"},
      {"new section after a blank line", "x = 1\n\n", "new", "k", "v", "x = 1\n\n[new]\nk = v\n"},
      {"empty section, keys only under headers", "[a]\nx=1\n", "", "k", "v", "[a]\nx = 1\n\n[]\nk = v\n"},
      {"empty section with top keys", "t=1\n[a]\nx=1\n", "", "k", "v", "t = 1\nk = v\n[a]\nx = 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniDoc d = parsed(c.input);
    // For the empty section without top keys, set() writes a "[]" header at the end. The parser
    // reads "[]" as the empty section name, so the key is still found under "" after a reload.
    d.set(c.section, c.key, c.value);
    EXPECT_EQ(d.text(), c.want);
  }

  // A last line that set() made has no raw text, so it counts as blank.
  IniDoc d;
  d.set("a", "x", "1");
  d.set("b", "y", "2");
  EXPECT_EQ(d.text(), "[a]\nx = 1\n[b]\ny = 2\n");
  // Two headers and two keys, with no blank line stored between them; the assert also guards the
  // index 3 below.
  ASSERT_EQ(d.lines.size(), 4u);
  EXPECT_EQ(d.lines[3].section, "b");
  EXPECT_TRUE(d.lines[3].raw.empty());
}

TEST(IniDoc, LoadAndSave) {
  ScratchDir dir;
  // Mixes CRLF endings with a last line that has none, so the saved text shows both turned into
  // plain line feeds.
  const std::string path = dir.write("input.ini", "; keep\r\n[Controller]\r\nenabled=true").string();
  IniDoc d;
  ASSERT_TRUE(d.load(path));
  // The name matches "[Controller]" without regard to case, so the key joins that section and the
  // header keeps its spelling.
  d.set("controller", "deadzone", "3277");
  ASSERT_TRUE(d.save(path));
  EXPECT_EQ(IniDoc().text(), "");
  IniDoc again;
  ASSERT_TRUE(again.load(path));
  EXPECT_EQ(again.text(), "; keep\n[Controller]\nenabled = true\ndeadzone = 3277\n");
  // Only the file remains: no temporary file beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.root())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  // A failed save keeps the old file byte for byte and leaves no temporary.
  const std::string before = again.text();
  again.set("controller", "device", "2");
  for (PlatFileFault f : {PLAT_FAULT_CREATE, PLAT_FAULT_WRITE, PLAT_FAULT_RENAME}) {
    // Set right before the save, so each round makes it fail at a different step. The load after
    // it has to succeed for the comparison to mean anything.
    plat_file_inject_fault(f);
    std::string err;
    EXPECT_FALSE(again.save(path, &err));
    EXPECT_NE(err.find(path), std::string::npos) << err;
    IniDoc now;
    ASSERT_TRUE(now.load(path));
    EXPECT_EQ(now.text(), before);
  }
  files = 0;
  for (const auto& e : fs::directory_iterator(dir.root())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // save() does not create missing folders, and the error argument may be left out.
  EXPECT_FALSE(again.save((dir.root() / "missing" / "x.ini").string()));

  // A missing file empties the document; an empty file loads empty.
  EXPECT_FALSE(again.load((dir.root() / "nope.ini").string()));
  // A failed load drops what the document held before, so old keys cannot pass for the content of
  // the missing file.
  EXPECT_TRUE(again.lines.empty());
  EXPECT_TRUE(d.load(dir.write("empty.ini", "").string()));
  EXPECT_TRUE(d.lines.empty());
  EXPECT_FALSE(d.load(dir.root().string()));  // a folder is not a file
}

}  // namespace
