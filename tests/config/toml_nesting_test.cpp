// The depth check every reader of an outside TOML file makes before the
// library's recursive parser sees the text: brackets count outside strings
// and comments only, and a string's end is found the way TOML finds it.
#include <gtest/gtest.h>

#include <string>

#include "config/config_toml.h"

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
