// The launcher's INI files (launcher-window.ini, the block list, the host's
// binding files) as an ordered list of lines, so that comments, blank lines,
// unknown lines and the order of sections and keys survive a load, a few
// edits and a save. The document knows no file: callers name sections and
// keys as text, matched without regard to ASCII case and stored as spelled.
//
// A line is a header (`is_section`), a key line (`key` not empty) or a plain
// line (anything else, kept only as `raw` and invisible to lookups). There
// are no inline comments, quotes, escapes or continuations: "a = b ; c" has
// the value "b ; c". Bytes pass through untouched; only "\n" ends a line and
// one "\r" before it is dropped.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kxl {

// Without leading and trailing space, tab, LF, VT, FF and CR (bytes of 0x80
// and above are never white space).
std::string trim(std::string_view text);

// Same length and equal after ASCII lower-casing (other bytes as they are).
bool iequals(std::string_view a, std::string_view b);

struct IniDoc {
  struct Line {
    std::string raw;      // as read, without "\n" and one trailing "\r"; empty for lines set() made
    std::string section;  // a header's own name, else the section the line belongs to
    std::string key;      // trimmed text before the first "=", key lines only
    std::string value;    // trimmed text after it
    bool is_section = false;
  };

  std::vector<Line> lines;

  // Replaces the whole document with the lines of `text`. Never fails.
  void parse(std::string_view text);
  // Reads and parses the file; false, with the document emptied, when it
  // cannot be read (missing, not a regular file, unreadable).
  bool load(const std::string& path);
  // Replaces the file with text() by atomic replacement (a temporary file
  // beside it, flushed and renamed over it), so a failed save leaves the old
  // file as it was and no temporary file behind. On failure *error (when
  // given) names the file and the step that failed.
  bool save(const std::string& path, std::string* error = nullptr) const;
  // The file text: headers as "[name]", key lines as "key = value", plain
  // lines as read, each followed by "\n".
  std::string text() const;

  // The first key line (from the top) whose section and key match.
  bool has(std::string_view section, std::string_view key) const;
  std::string get(std::string_view section, std::string_view key, std::string_view fallback) const;
  // The first match read as a whole base-10 integer (leading white space and
  // a sign allowed, digits to the end), clamped to the 32-bit range; the
  // fallback when there is no match or it does not read.
  int get_int(std::string_view section, std::string_view key, int fallback) const;
  bool has_section(std::string_view section) const;
  // Every header's name in file order, duplicates included.
  std::vector<std::string> sections() const;
  // Changes the first match's value (as given, not trimmed); else adds the
  // key after the last header or key line of that section; else appends the
  // section (after a blank line when the last line read from a file is not
  // blank) and the key.
  void set(std::string_view section, std::string_view key, std::string_view value);

 private:
  const Line* find(std::string_view section, std::string_view key) const;
};

}  // namespace kxl
