// A small JSON reader for checking the reports the diagnostics write: parses
// a whole text into a tree and fails on anything that is not JSON.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

struct JVal {
  enum Type { NUL, BOOL, NUM, STR, ARR, OBJ } type = NUL;
  double num = 0;
  bool b = false;
  std::string str;
  std::vector<JVal> arr;
  std::map<std::string, JVal> obj;

  const JVal& operator[](const std::string& key) const {
    static const JVal none;
    auto it = obj.find(key);
    return it == obj.end() ? none : it->second;
  }
  bool has(const std::string& key) const { return obj.count(key) != 0; }
};

// True when `text` is one JSON value (with surrounding blanks only).
bool json_parse(const std::string& text, JVal* out, std::string* err);
