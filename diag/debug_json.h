// The debug server's request readers and the string escaper of its replies
// (debug_json.cpp). Requests are one JSON object per line. Pure functions of
// their arguments: the server, its commands and its clients share them.
#pragma once
#include <cstddef>
#include <cstdint>

// Only the request object's own keys are seen (not text inside a string or a
// nested value); the first occurrence of a key wins.
//
// An integer: plain, "0x" hexadecimal or 0-prefixed octal, bare or quoted,
// saturated to the int range; `def` when the key is absent or holds no number.
int json_get_int(const char* request, const char* key, int def);
// Whether the text is one JSON object and nothing else (blanks aside): keys
// are strings, values strings, objects, arrays or bare words (numbers as
// tools write them, hexadecimal too, and true, false, null), nested at most
// 64 deep. Every request must be one before anything of it runs.
bool json_is_object(const char* text);
// Text into out (at most out_size - 1 bytes, always terminated): a string
// with its escapes decoded; a bare token as written, except that one made
// only of decimal digits comes back as "0x%llX" (so addresses given as JSON
// numbers read with hex_to_u32); empty for a missing value. Null when the key
// is absent. json_get_str_n also gives the decoded length of the whole value,
// so a caller can tell a cut value or an embedded NUL from the real thing.
const char* json_get_str(const char* request, const char* key, char* out, size_t out_size);
const char* json_get_str_n(const char* request, const char* key, char* out, size_t out_size, size_t* full_len);
// The text escaped for a JSON string: quote and backslash with a backslash,
// bytes 0..31 as \u00XX, everything else unchanged; an escape goes in whole or
// not at all; always terminated.
void json_escape_string(char* out, size_t out_size, const char* text);
// Hexadecimal with or without "0x"; saturates at 0xFFFFFFFF; 0 without digits.
uint32_t hex_to_u32(const char* text);
