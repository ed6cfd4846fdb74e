// Reading the lobby server's JSON messages: a span-based reader that walks
// one object's own members (so a nested key never shadows a top-level one),
// decodes string escapes including \u (to UTF-8), and allocates nothing.
// Malformed input reads as missing from the point where it breaks.
#pragma once
#include <cstddef>

struct LjSpan {
  const char* p = nullptr;
  size_t n = 0;
  bool ok() const { return p != nullptr; }
};

// The whole text as a span (null stays missing).
LjSpan lj_span(const char* text);
// The value of `key` among the object's own members (the first one wins);
// missing when `obj` is no object or has no such member.
LjSpan lj_get(LjSpan obj, const char* key);
// The value kinds.
bool lj_is_object(LjSpan v);
bool lj_is_array(LjSpan v);
bool lj_is_string(LjSpan v);
// One complete object and nothing after it but white space: a message cut
// short or followed by more text is not taken for the members it has.
bool lj_is_whole_object(LjSpan v);
// A string value decoded into out (NUL-terminated, cut at a character
// boundary to fit): true when `v` was a string. out is left alone otherwise.
bool lj_str(LjSpan v, char* out, size_t cap);
// The object's string member into out: empty when missing; kept as it was
// when present but not a string.
void lj_get_str(LjSpan obj, const char* key, char* out, size_t cap);
int lj_get_int(LjSpan obj, const char* key, int def);
bool lj_get_bool(LjSpan obj, const char* key, bool def);
// Walks an array: `*pos` starts at 0; each call gives the next element.
bool lj_array_next(LjSpan arr, size_t* pos, LjSpan* elem);
