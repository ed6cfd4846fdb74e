// The lobby's flat JSON reads: the string value of one top-level key. The
// lobby's messages and hand-off records are objects whose interesting
// members are top-level strings; nested objects and arrays are stepped over
// whole (strings inside them included), so a key of the same name inside a
// nested object never answers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/lobby/lobby_neighbours.h"

namespace {

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void put_utf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

// A string starting at its opening quote: the position after its closing
// quote (null when it does not close), its decoded text into `out`.
const char* read_string(const char* p, std::string* out) {
  if (*p != '"') return nullptr;
  for (++p; *p; ++p) {
    if (*p == '"') return p + 1;
    if (*p != '\\') {
      if (out) out->push_back(*p);
      continue;
    }
    const char e = *++p;
    char c = 0;
    switch (e) {
      case '"': c = '"'; break;
      case '\\': c = '\\'; break;
      case '/': c = '/'; break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        uint32_t cp = 0;
        for (int i = 1; i <= 4; ++i) {
          const int h = hex(p[i]);
          if (h < 0) return nullptr;
          cp = cp * 16 + uint32_t(h);
        }
        p += 4;
        if (out) put_utf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);  // halves of a pair stand alone
        continue;
      }
      default: return nullptr;
    }
    if (out) out->push_back(c);
  }
  return nullptr;
}

// Any value: the position after it (null for a cut or malformed one).
const char* skip_value(const char* p) {
  p = skip_blanks(p);
  if (*p == '"') return read_string(p, nullptr);
  if (*p == '{' || *p == '[') {
    int depth = 0;
    while (*p) {
      if (*p == '"') {
        p = read_string(p, nullptr);
        if (!p) return nullptr;
        continue;
      }
      if (*p == '{' || *p == '[') ++depth;
      if (*p == '}' || *p == ']') {
        if (--depth == 0) return p + 1;
      }
      ++p;
    }
    return nullptr;
  }
  const char* start = p;
  while (*p && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
  return p == start ? nullptr : p;
}

}  // namespace

int psx_lobby_json_str(const char* json, const char* key, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!json || !key) return 0;
  const char* p = skip_blanks(json);
  if (*p != '{') return 0;
  p = skip_blanks(p + 1);
  while (*p == '"') {
    std::string name;
    p = read_string(p, &name);
    if (!p) return 0;
    p = skip_blanks(p);
    if (*p != ':') return 0;
    p = skip_blanks(p + 1);
    if (name == key && *p == '"') {
      std::string value;
      if (!read_string(p, &value)) return 0;
      // Cut on a character boundary so the text stays valid UTF-8.
      size_t n = std::min(value.size(), size - 1);
      while (n > 0 && n < value.size() && (uint8_t(value[n]) & 0xC0) == 0x80) --n;
      std::memcpy(out, value.data(), n);
      out[n] = 0;
      return 1;
    }
    p = skip_value(p);
    if (!p) return 0;
    p = skip_blanks(p);
    if (*p != ',') return 0;
    p = skip_blanks(p + 1);
  }
  return 0;
}
