// Line-level reading of hand-edited TOML files, for writers that change a
// few values and keep everything else of the author's text as it stands:
// comments, blank lines, key order, spacing. These helpers see a line on
// its own; what a line edit cannot follow (a value spread over lines, a
// table given by dotted keys) they report, and the writers then check the
// edited text by parsing it before it replaces the old one.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace KelvaneV4 {

// Reads the file as text. A missing file is empty text (`exists` false);
// one that exists but cannot be read is a failure with the reason in `why`
// (never empty text: a write from it would replace the author's file).
// `crlf` (when given) is set when the text ends its lines with CR LF.
bool toml_lines_read(const std::filesystem::path& file, std::string* text, bool* exists, bool* crlf,
                     std::string* why);

// The lines without their ends (a CR before the LF is dropped too).
std::vector<std::string> toml_lines_split(const std::string& text);
// The lines joined with `eol`, a final line end when `final_eol`.
std::string toml_lines_join(const std::vector<std::string>& lines, const char* eol, bool final_eol);

// A table header: the first character that is not a blank is '['.
bool toml_line_is_header(const std::string& line);
// A plain table header [name] (blanks inside the brackets allowed); an
// array-of-tables header [[name]] names no plain table.
bool toml_line_header_named(const std::string& line, const char* name);
// The table a header opens: the name of [name]; "[[" and anything else the
// editors leave alone give a name no key table has (it starts with '[').
std::string toml_line_header_name(const std::string& line);
// Nothing but blanks.
bool toml_line_empty(const std::string& line);
bool toml_line_is_comment(const std::string& line);

// The character that follows `key` at the start of the line (the key bare
// or quoted), past blanks: '=' for an assignment, '.' for a dotted key; 0
// when the line does not start with the key.
char toml_line_after_key(const std::string& line, const char* key);

// For an assignment line: the offset just past its value (a basic or
// literal string, or a bare value such as a number or a boolean); the rest
// of the line is blanks and perhaps a comment. npos when the line holds no
// single-line value there (a multi-line string, an array, an inline table),
// or when anything but a comment follows the value.
size_t toml_line_value_end(const std::string& line);

}  // namespace KelvaneV4
