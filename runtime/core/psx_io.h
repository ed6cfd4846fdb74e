// The I/O router: every guest access to the I/O window (physical
// 0x1F801000..0x1F803FFF) and expansion 3, of every width, brought to the
// device that owns
// the register after the devices have been serviced up to now (reads of
// registers that only device events change skip that while no event can
// have come due: see the read section of psx_io.cpp).
//
// Narrow accesses work on lanes: the register word at the address rounded
// down to 4, shifted by 8 x (address & 3) for bytes or 8 x (address & 2) for
// halves; narrow stores carry their source register's whole value (the bus
// at the top of psx_io.cpp). Owns the registers no device owns (memory control and RAM size are
// stored in memory_regs), the I_STAT acknowledge and I_MASK merge rules, the
// interrupt-mask trace ring and the access counters. Main thread only.
#pragma once
#include <cstdint>

uint32_t mmio_read32(uint32_t phys);
uint16_t mmio_read16(uint32_t phys);
uint8_t mmio_read8(uint32_t phys);
void mmio_write32(uint32_t phys, uint32_t value);
// value: the store's source register (see the bus at the top of psx_io.cpp).
void mmio_write16(uint32_t phys, uint32_t value);
void mmio_write8(uint32_t phys, uint32_t value);
// Installs the router as the memory map's I/O table.
void psx_io_install();

// ---- the interpreter's blocks and polling loops ----------------------------------------
// A load of the interpreter's block engine (width 1, 2 or 4): what the
// memory map's read does for a register whose read needs no device brought
// up to now, while the counter (with the batch) is below the service
// deadline and the router is the memory map's I/O table with nothing
// observing reads; the batch is folded as the read's sync folds it. 0 with
// nothing done otherwise (the executor makes the read).
int psx_io_block_read(uint32_t phys, int width, uint32_t* value);
// How many reads of the register in a row, made before guest cycle *until
// with nothing else happening in between, return the same value and change
// nothing but access counts (0: the next one may change something). With
// the count, polling loops can stand for many passes at once.
uint64_t psx_io_read_repeats(uint32_t phys, int width, uint64_t* until);
// Counts n such reads as the router counts them, one by one.
void psx_io_count_repeated_reads(uint32_t phys, int width, uint64_t n);

// The last word on the I/O data lines, for save states.
uint32_t psx_io_bus_residue();
void psx_io_set_bus_residue(uint32_t value);

// I_MASK write of any width: the bits in lanes are replaced by value's.
void interrupt_write_mask_masked(uint32_t value, uint32_t lanes, int width);

extern void (*g_psx_mmio_observer)(uint32_t phys, int is_write);
extern uint64_t g_mmio_access_count;
extern int32_t g_shadow_mmio_watch;
extern uint64_t g_shadow_mmio_hits;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

struct PsxImaskTraceEntry {
  uint32_t old_mask, new_mask, func, store_pc;
  uint8_t width, bit7_set, bit7_cleared, in_exception;
};
enum : int { PSX_IMASK_TRACE = 4096 };
const PsxImaskTraceEntry* memory_get_imask_trace(int* next_index, int* total);
uint32_t memory_get_imask_bit7_set_count();
uint32_t memory_get_imask_bit7_clear_count();
