// Segment misses (a function reached through another address segment than
// the one it is known under), the unknown-dispatch ring with its count table,
// the crash report's dispatch ring and the BIOS-call ring.
#pragma once
#include <cstdint>

#include "diag/psx_diag.h"

enum : uint32_t {
  SEGMISS_RING_SIZE = 4096,
  SEGMISS_UNIQUE_SIZE = 1024,
  UNKNOWN_RING_SIZE = 65536,
  UNKNOWN_UNIQUE_SIZE = 1024,
  DISPATCH_RING_SIZE = 65536,
  BIOSCALL_RING_SIZE = 65536,
  BIOSCALL_UNIQUE_SIZE = 2048,
};
enum : uint32_t { SEGMISS_GAME = 0, SEGMISS_BIOS = 1 };

struct SegmentMissEntry {
  uint64_t seq;
  uint32_t pc, home, ra, sp, frame, kind;
};
struct UnknownDispatchEntry {
  uint64_t seq;
  uint32_t addr, phys, ra, a0, a1, frame;
};
struct BiosCallEntry {
  uint64_t seq;
  uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
  uint8_t in_exc;
};

typedef int (*PsxEntryTest)(uint32_t addr);

// First of pc's other segment forms that the test accepts; 0 when none.
uint32_t psx_segment_miss_home(uint32_t pc, PsxEntryTest is_entry);
void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
uint64_t psx_segment_miss_total();
uint32_t psx_segment_miss_unique();
// Copies ring slot seq mod 4,096, whatever it holds.
void psx_segment_miss_get(SegmentMissEntry* out, uint32_t seq);
const char* psx_segment_miss_kind_name(int kind);
// Count table by count (highest first, then lowest pc); arrays may be null.
uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t max);
void psx_segment_miss_reset();

void crash_trace_unknown_get(UnknownDispatchEntry* out, uint32_t seq);
uint64_t crash_trace_unknown_seq_get();
uint32_t crash_trace_unknown_unique_count();
// Count table of unknown dispatches by physical address, highest first.
uint32_t crash_trace_unknown_summary(uint32_t* phys, uint64_t* counts, uint32_t max);

// psx_bioscall_record is declared in psx_diag.h (the kernel calls it).
uint64_t psx_bioscall_seq_get();
void psx_bioscall_get(BiosCallEntry* out, uint32_t seq);
uint32_t psx_bioscall_unique_count();
// Calls counted for (table, index); 0 when never seen.
uint64_t psx_bioscall_count(uint32_t table, uint32_t index);
// Count-table slot `slot` (0..BIOSCALL_UNIQUE_SIZE - 1): 1 with its key and
// count when it is in use, else 0.
int psx_bioscall_unique_get(uint32_t slot, uint32_t* table, uint32_t* index, uint64_t* count);
