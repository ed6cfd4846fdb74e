// Diagnostics of native overlay execution: the fingerprint log of register
// states per call (PSX_OVERLAY_FP_LOG), the JSON dumps of candidates, lazy
// records, the call ring and the shadow comparison, the getters that
// performance snapshots, crash traces and the debug server read, and the
// CPS probe on one guest address.
//
// JSON: objects without white space, keys in a fixed order, addresses,
// CRCs and register values as "0x%08X" strings, every text escaped. A dump
// writes into the caller's buffer and always ends with whole records and
// its closing brackets; it returns the length written (0 for a buffer too
// small for even the empty form).
//
// Main thread, except the getters' plain reads.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/native_code.h"

struct CPUState;

enum : uint32_t { OVERLAY_FP_RING = 65536 };

// OverlayRegs (r0-r31, HI, LO) is the machine's: runtime/core/native_code.h.

struct OverlayFingerprint {
  uint64_t seq, cycle;
  uint32_t entry, native;
  OverlayRegs in, out;
};

// ---- fingerprints ----------------------------------------------------------------------
// PSX_OVERLAY_FP_LOG present with a first character other than '0'; read once.
int overlay_fp_enabled();
void overlay_regs_snap(OverlayRegs* dst, const CPUState* src);
// CRC-32 of r1-r31, HI and LO.
uint32_t overlay_regs_crc(const OverlayRegs* regs);
// Appends a record (entry = pc & 0x1FFFFFFF, the guest cycle now).
void overlay_fp_log(uint32_t pc, const OverlayRegs* before, const CPUState* after, int native);
uint64_t overlay_fp_count();
// The last min(count, 65,536) records, oldest first, as a JSON array, through
// sink (which answers false to stop). The records written, -1 when the sink
// failed.
int overlay_fp_write(bool (*sink)(void* ctx, const char* text, size_t len), void* ctx);
// The same into a file (a temporary file renamed into place); -1 when it
// cannot be written.
int overlay_loader_write_fp_file(const char* path);

// ---- JSON dumps -------------------------------------------------------------------------
int overlay_loader_dump_shadow_detail(char* buf, size_t size);
int overlay_loader_dump_shadow(char* buf, size_t size);
int overlay_loader_dump_native_ring(char* buf, size_t size);
int overlay_loader_dump_candidates(char* buf, size_t size);
int overlay_loader_dump_candidates_at(uint32_t pc, char* buf, size_t size);
int overlay_loader_dump_lazy_at(uint32_t pc, char* buf, size_t size);

// ---- getters (every out-pointer may be null) ------------------------------------------------
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
void overlay_loader_get_reload_debug(int32_t* valid, uint32_t* selfmod, int32_t* candidates, int32_t* modules,
                                     uint32_t* last_crc, uint64_t* rehashes, uint64_t* rehash_miss,
                                     uint32_t* last_crc2);
uint64_t overlay_loader_gen_fastpath();
int overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();
int overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();
uint64_t overlay_loader_candidate_overflow();
uint64_t overlay_loader_pair_aliases();
uint64_t overlay_loader_segment_alias_interp();
uint64_t overlay_loader_segment_native();
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_addr);
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count);
// The CRC the loader computed last, with *flag 0 (the same for every address).
uint32_t psx_overlay_resident_crc_at(uint32_t addr, uint32_t* flag);

// ---- the CPS probe --------------------------------------------------------------------------
// Armed address (physical), 0 when off; dispatch's interior lookups test it.
extern uint32_t g_overlay_cps_probe_pc;
void overlay_loader_cps_probe_set(uint32_t pc);
void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* count, uint32_t* found, int32_t* ci, int32_t* nranges,
                                  int32_t* matched, int32_t* outcome, int32_t* in_range);
// An interior lookup at the armed address decided: candidate index (-1
// none), non-disabled candidates holding the address, that candidate's
// entry and range count, its validation (1, 0, -1 not computed) and the
// outcome (0 no candidate, 1 validation failed, 2 ran natively, 3
// device-touched, 4 refused by switch or block list, 5 held back by the
// diff gate).
void overlay_cps_probe_note(int ci, int in_range, uint32_t found, int nranges, int matched, int outcome);

// Back to the start (the loader's reset).
void overlay_diag_reset();
