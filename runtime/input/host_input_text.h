// Small text helpers shared by the input.ini and keybinds.ini readers: ASCII
// case folding and trimming (the files are ASCII apart from comments).
#pragma once
#include <string>
#include <string_view>

static inline char input_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

static inline bool input_is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

static inline std::string_view input_trim(std::string_view s) {
  while (!s.empty() && input_is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && input_is_space(s.back())) s.remove_suffix(1);
  return s;
}

static inline std::string input_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = input_ascii_lower(c);
  return out;
}

static inline bool input_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (input_ascii_lower(a[i]) != input_ascii_lower(b[i])) return false;
  return true;
}
