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

// ASCII letters compared without case (host names, account names): 0 when
// equal, as strcmp orders; the prefix form compares at most `n` bytes.
int plat_text_icase_compare(const char* a, const char* b);
int plat_text_icase_compare_prefix(const char* a, const char* b, size_t n);
