// Kernel blessing: the BIOS copies its kernel into low RAM, and the active
// BIOS backend supplies compiled bodies for the kernel's functions. A body
// may run natively only while its RAM bytes still match the ROM they were
// compiled from, leaving out the backend's patch ranges (bytes the BIOS
// itself rewrites after the copy). The verdict per body is remembered until
// a store into the kernel window, a code load over it or a state restore.
//
// Offsets are physical RAM offsets, ranges half-open. Main thread only.
#pragma once
#include <cstdint>

// PsxKernelBody (sorted by entry) and PsxKernelPatchRange (sorted, disjoint)
// are the backend's records.
#include "runtime/core/psx_bios_backend.h"

// What the active BIOS backend tells blessing: its kernel window in RAM
// [ram_lo, ram_hi), copied from ROM offset rom_off, the compiled bodies and
// the patch ranges (either array may be null). Returns 0 when the backend
// has no kernel window.
struct PsxKernelBlessInputs {
  uint32_t ram_lo, ram_hi, rom_off;
  const PsxKernelBody* bodies;
  uint32_t body_count;
  const PsxKernelPatchRange* ranges;
  uint32_t range_count;
};
int psx_bios_kernel_bless_inputs(PsxKernelBlessInputs* out);

struct PsxKernelBlessStats {
  uint64_t bodies, blessed, mismatched, native_hits, verifies, invalidations, patch_ranges, patch_skips;
};

int psx_kernel_bless_dispatchable(uint32_t phys);
void psx_kernel_bless_note_range(uint32_t off, uint32_t len);
// A RAM store at off (below 0x10000): withdraws the marks of the bodies
// that contain it.
void psx_kernel_bless_note_store(uint32_t off);
void psx_kernel_bless_stats(PsxKernelBlessStats* out);
void psx_kernel_bless_reset_for_boot();
void psx_kernel_bless_resync_after_restore();

int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t* skips);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t off);
int psx_kernel_patch_range_ends_at(uint32_t off);
