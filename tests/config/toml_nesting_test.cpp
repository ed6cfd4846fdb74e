// The one front every reader of an outside TOML file goes through: the file
// checks, UTF-8 before the library sees a byte, and the depth check before
// its recursive parser does (brackets count outside strings and comments
// only, and a string's end is found the way TOML finds it).
#include <gtest/gtest.h>

#include <string>

#include "config/config_toml.h"
#include "tests/scratch_dir.h"

using namespace KelvaneV4;

TEST(TomlNesting, CountsBracketsOutsideStringsAndComments) {
  const std::string deep(65, '['), ok(64, '[');
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"64 levels", "a = " + ok + std::string(64, ']'), true},
      {"65 levels", "a = " + deep, false},
      {"headers close again", std::string(200, '\n') + "[[a]]\nx = 1\n[[a]]\n[b.c]\n[[a]]\n", true},
      {"in a basic string", "a = \"" + deep + "\"", true},
      {"escaped quote in a basic string", "a = \"\\\"" + deep + "\"", true},
      {"in a literal string", "a = '" + deep + "'", true},
      {"in a comment", "# " + deep + "\na = 1", true},
      {"in a multi-line basic string", "a = \"\"\"x\n\"" + deep + "\"\"\"", true},
      {"in a multi-line literal string", "a = '''x\n'" + deep + "'''", true},
      // A quote inside a multi-line string, or one closing it with extra
      // quotes, must not leave the scan inside a string the parser has left.
      {"after a multi-line literal with a quote", "a = '''x'y'''\nb = " + deep, false},
      {"after a multi-line string closed by five quotes", "a = \"\"\"x\"\"\"\"\"\nb = " + deep, false},
      {"after a one-line string broken by a line end", "a = \"x\nb = " + deep, false},
  };
  for (const Case& c : cases) EXPECT_EQ(toml_nesting_ok(c.text), c.ok) << c.what;
}

// Each refusal in the order the front makes them, with the line to blame.
// The first case is a four-byte file (a literal string holding a cut UTF-8
// sequence) that made the library read past its buffer.
TEST(TomlRead, RefusesBadTextBeforeTheLibraryAndNamesTheLine) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string text;
    TomlRead result;
    const char* why;  // a part of the reason
  } cases[] = {
      {"cut sequence in a literal", "\x27\xE8\x26\x27", TomlRead::syntax, "line 1 is not valid UTF-8 text"},
      {"bad byte on line 3", "a = 1\nb = 2\nc = \"\xFF\"\n", TomlRead::syntax, "line 3 is not valid UTF-8 text"},
      {"overlong form", "a = \"\xC0\xAF\"", TomlRead::syntax, "line 1 is not valid UTF-8"},
      {"surrogate", "\n\na = \"\xED\xA0\x80\"", TomlRead::syntax, "line 3 is not valid UTF-8"},
      {"cut at the end", "a = 1\n\xF0\x9F\x98", TomlRead::syntax, "line 2 is not valid UTF-8"},
      {"too deep", "a = " + std::string(65, '['), TomlRead::syntax, "nested deeper than 64 levels"},
      {"library syntax", "a = = 1", TomlRead::syntax, "[error]"},
      {"too large", std::string(5000, '#'), TomlRead::unreadable, "file too large"},
      {"valid", "a = \"\xC3\xA9\xF0\x9F\x98\x80\"\n[t]\nb = [1, [2]]\n", TomlRead::ok, ""},
  };
  for (const Case& c : cases) {
    const fs::path file = dir.write("c.toml", c.text);
    toml::value doc;
    std::string why;
    EXPECT_EQ(toml_read_file(file, 4096, doc, why), c.result) << c.what << ": " << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    if (c.result == TomlRead::unreadable) EXPECT_NE(why.find(file.string()), std::string::npos) << why;
    // In memory the same, but for the size, which only the file reader caps.
    if (c.result == TomlRead::unreadable) continue;
    std::string mem_why;
    EXPECT_EQ(toml_read_text(file.string(), c.text, doc, mem_why), c.result) << c.what;
    EXPECT_EQ(mem_why, why) << c.what;
  }
  toml::value doc;
  std::string why;
  EXPECT_EQ(toml_read_file(dir.mkdir("folder.toml"), 4096, doc, why), TomlRead::syntax);
  EXPECT_EQ(why, "it is a folder, not a TOML file");
  EXPECT_EQ(toml_read_file(dir.root() / "missing.toml", 4096, doc, why), TomlRead::unreadable);
  EXPECT_NE(why.find("missing.toml"), std::string::npos) << why;
  EXPECT_EQ(toml_read_message(TomlRead::syntax, "line 2 is not valid UTF-8 text"),
            "TOML syntax error: line 2 is not valid UTF-8 text");
  EXPECT_EQ(utf8_first_bad_line("ok\nok\n\x80"), 3u);
  EXPECT_EQ(utf8_first_bad_line("ok"), 0u);
}
