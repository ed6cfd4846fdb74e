// Guest address-range lists for trace switches ("0x80010000,0x80020000;
// 0x1F0000, 0x200000"): pairs of C-notation numbers (decimal, 0x hex,
// leading-0 octal) as "lo,hi", separated by ";", blanks allowed around
// every token; each value is masked to the physical space (0x1FFFFFFF) and
// lo must be below hi after masking.
#pragma once
#include <cstdint>

struct DebugTraceRange {
  uint32_t lo, hi;  // physical, [lo, hi)
};

// Returns the number of pairs stored; 0 for an empty or all-blank text; -1
// for a null text or output, a negative max, a missing, negative or
// out-of-range number, a missing "," or ";", lo not below hi, or a ";" at
// the end; -2 when a further pair does not fit in max.
int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int max);
