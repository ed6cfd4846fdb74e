// Draw isolation: the game's drawing code runs in a draw context (a second
// guest execution context) without its memory writes reaching the game's
// simulation. While isolation is on, guest memory has a public view (what
// the game sees) and the owner's private view: the public view overlaid with
// the bytes the owner wrote (its owned bytes). Each run of the owner's code
// (a span) swaps the private view into memory; leaving saves what the span
// wrote, extends ownership to it and restores the public view. Public writes
// between spans win over owned bytes (counted as conflicts). Three segments
// are isolated: main RAM, the scratchpad and the owner's 256-byte GTE block
// (its data then control registers). Guest writes, I/O accesses and
// exception entry/exit are observed through the guest core's observers.
//
// Every pass over memory works in 64-bit words with byte masks (0xFF per
// byte); only the range calls walk bytes. Guest thread only; the enabled
// flag and segment pointers are published with release stores for the
// observers on the memory paths.
#pragma once
#include <cstdint>

struct PsxDrawIsoStats {
  uint64_t spans;
  uint64_t exception_exits;
  uint64_t mmio_writes;
  uint64_t mmio_reads;
  uint32_t last_mmio_write;
  uint32_t last_mmio_read;
  uint32_t last_write_cycle;
  uint64_t written[3];    // bytes written by spans: RAM, scratchpad, GTE block
  uint64_t conflicts[3];  // owned bytes lost to public writes (the block's stays 0)
  uint64_t handoffs;      // bytes handed to the public view
  uint32_t owned_now[3];  // owned bytes at the call
  uint64_t mmio_by_class[8];
};

enum : int { PSX_DRAW_ISO_POISON = 1 };  // begin flag: owned bytes read publicly as value ^ pattern

int psx_draw_iso_begin(void* owner, int flags);
void psx_draw_iso_end();
int psx_draw_iso_enabled();
int psx_draw_iso_live();
int psx_draw_iso_enter(const void* owner);
void psx_draw_iso_leave(const void* owner);
int psx_draw_iso_suspend(const void* owner);
void psx_draw_iso_resume(const void* owner);
int psx_draw_iso_sync();
void psx_draw_iso_handoff(uint32_t address, int count);
void psx_draw_iso_set_public(uint32_t address, int count, int public_flag);
uint32_t psx_draw_iso_read_word(uint32_t address);
// segment: 0 RAM, 1 scratchpad, 2 the owner's GTE block.
uint64_t psx_draw_iso_hash(const void* owner, unsigned segment);
// ranges: count pairs (start, end); RAM starts are guest addresses (mirrors
// fold), the others byte offsets into the segment.
uint64_t psx_draw_iso_hash_excluding(const void* owner, unsigned segment, const uint32_t* ranges, int count);
using PsxDrawIsoRangeFn = void (*)(void* user, uint32_t address, uint32_t length);
void psx_draw_iso_owned_ranges(PsxDrawIsoRangeFn fn, void* user);
void psx_draw_iso_last_span_ranges(PsxDrawIsoRangeFn fn, void* user);
void psx_draw_iso_get_stats(PsxDrawIsoStats* out);
int psx_draw_iso_mmio_class(uint32_t address);
