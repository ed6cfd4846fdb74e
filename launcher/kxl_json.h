// The launcher's JSON reader: skin.json files and translation files. It takes
// JSON plus line ("//") and block ("/* */") comments and reports the first
// error with its line. The tree's accessors never fail: a missing member or
// element is the shared null value kNull, so readers chain lookups freely.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxl {

struct Json {
  enum Kind : int32_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

  int32_t kind = Null;
  bool boolean = false;
  double number = 0;
  std::string string;  // UTF-8
  std::vector<Json> array;
  std::vector<std::pair<std::string, Json>> object;  // file order, duplicates kept

  // Defined where Json is complete: the member vectors hold Json itself.
  Json();
  Json(const Json&);
  Json(Json&&) noexcept;
  Json& operator=(const Json&);
  Json& operator=(Json&&) noexcept;
  ~Json();

  bool is_null() const { return kind == Null; }
  bool is_bool() const { return kind == Boolean; }
  bool is_number() const { return kind == Number; }
  bool is_string() const { return kind == String; }
  bool is_array() const { return kind == Array; }
  bool is_object() const { return kind == Object; }

  // The first member named `key` (exact bytes); null when there is none or
  // this is not an object.
  const Json* get(std::string_view key) const;
  // That member, or kNull.
  const Json& operator[](std::string_view key) const;
  // Element `index` of an array, or kNull.
  const Json& at(size_t index) const;
};

// 0..15 for a hexadecimal digit, -1 for any other character.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The one process-wide null value the accessors hand out.
extern const Json kNull;

// Nesting deeper than this fails with "too deeply nested", so a crafted file
// cannot run the recursive reader off the stack.
constexpr int kJsonMaxDepth = 256;

// Parses `text` into `out` (reset to null first; on failure it holds what was
// built before the error). On failure returns false and, when `error` is not
// null, stores "line N: message".
bool parse_json(const std::string& text, Json* out, std::string* error);

}  // namespace kxl
