/*
 * Parses JSON by recursive descent: json_parse starts value() at offset 0, and value() calls
 * itself for members and elements, filling the caller's tree in place. The methods share the
 * offset i and on success leave it just past what they read. A failure returns false straight up
 * through the callers, with the first message kept in err; the tree may then be partly filled.
 */
#include "tests/diag/mini_json.h"

#include <cstdlib>

namespace {
struct Parser {
  const std::string& s;
  size_t i = 0;
  std::string err;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  bool fail(const char* what) {
    if (err.empty()) err = std::string(what) + " at offset " + std::to_string(i);
    return false;
  }
  bool lit(const char* w) {
    size_t n = std::char_traits<char>::length(w);
    if (s.compare(i, n, w) != 0) return fail("bad literal");
    i += n;
    return true;
  }
  bool str(std::string* out) {
    // At i == s.size() a const string yields '\0', so a text that ends here fails the comparison
    // instead of being read past its end.
    if (s[i] != '"') return fail("expected string");
    ++i;
    while (i < s.size() && s[i] != '"') {
      unsigned char c = s[i];
      if (c < 0x20) return fail("control character in string");
      if (c == '\\') {
        if (++i >= s.size()) return fail("bad escape");
        char e = s[i];
        if (e == 'u') {
          // i stands on the 'u', so the four digits are i + 1 to i + 4 and the last must lie
          // inside the text.
          if (i + 4 >= s.size()) return fail("bad \\u");
          // ASCII comes back as itself; anything wider as '?'.
          const unsigned long code = std::strtoul(s.substr(i + 1, 4).c_str(), nullptr, 16);
          out->push_back(code < 0x80 ? char(code) : '?');
          i += 4;
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
          return fail("bad escape");
        } else {
          out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        }
        ++i;
        continue;
      }
      out->push_back(char(c));
      ++i;
    }
    if (i >= s.size()) return fail("unterminated string");
    ++i;
    return true;
  }
  bool value(JVal* v) {
    ws();
    if (i >= s.size()) return fail("unexpected end");
    char c = s[i];
    if (c == '{') {
      v->type = JVal::OBJ;
      ++i;
      ws();
      if (s[i] == '}') return ++i, true;
      for (;;) {
        ws();
        std::string k;
        if (!str(&k)) return false;
        ws();
        if (s[i] != ':') return fail("expected ':'");
        ++i;
        if (!value(&v->obj[k])) return false;
        ws();
        // After a comma the loop demands another key, so {"a":1,} fails at the brace with
        // "expected string".
        if (s[i] == ',') { ++i; continue; }
        if (s[i] == '}') return ++i, true;
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v->type = JVal::ARR;
      ++i;
      ws();
      if (s[i] == ']') return ++i, true;
      for (;;) {
        // The element is added first and parsed in place. Nested calls grow only its own arr, so
        // the reference from back() stays valid.
        v->arr.emplace_back();
        if (!value(&v->arr.back())) return false;
        ws();
        if (s[i] == ',') { ++i; continue; }
        if (s[i] == ']') return ++i, true;
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v->type = JVal::STR;
      return str(&v->str);
    }
    // The comma operator returns lit's result, so a misspelt word such as "trux" still fails after
    // the type is set.
    if (c == 't') return v->type = JVal::BOOL, v->b = true, lit("true");
    if (c == 'f') return v->type = JVal::BOOL, lit("false");
    if (c == 'n') return v->type = JVal::NUL, lit("null");
    if (c == '-' || (c >= '0' && c <= '9')) {
      char* end = nullptr;
      v->type = JVal::NUM;
      v->num = std::strtod(s.c_str() + i, &end);
      i = size_t(end - s.c_str());
      return true;
    }
    return fail("unexpected character");
  }
};
}  // namespace

bool json_parse(const std::string& text, JVal* out, std::string* err) {
  Parser p{text, 0, {}};
  bool ok = p.value(out);
  if (ok) {
    // Blanks after the value are allowed; anything else left over, as in "1 2", is an error.
    p.ws();
    if (p.i != text.size()) ok = p.fail("trailing text");
  }
  if (!ok && err) *err = p.err;
  return ok;
}
