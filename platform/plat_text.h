// Checks of text encoding shared by every reader of outside text (files,
// archives, peers, servers): text is UTF-8 on every platform we run on, and
// the checks must agree wherever one text is read twice.
#pragma once
#include <cstddef>

// Whether the `len` bytes at `text` are well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF, no sequence cut at the end).
// When not, *bad_at (when given) receives the offset of the first byte of
// the first bad sequence.
bool plat_utf8_valid(const char* text, size_t len, size_t* bad_at);
