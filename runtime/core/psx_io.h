// The I/O router: every guest access to the I/O window (physical
// 0x1F801000..0x1F803FFF), of every width, brought to the device that owns
// the register after the devices have been serviced up to now.
//
// Narrow accesses work on lanes: the register word at the address rounded
// down to 4, shifted by 8 x (address & 3) for bytes or 8 x (address & 2) for
// halves. Owns the registers no device owns (memory control and RAM size are
// stored in memory_regs), the I_STAT acknowledge and I_MASK merge rules, the
// interrupt-mask trace ring and the access counters. Main thread only.
#pragma once
#include <cstdint>

uint32_t mmio_read32(uint32_t phys);
uint16_t mmio_read16(uint32_t phys);
uint8_t mmio_read8(uint32_t phys);
void mmio_write32(uint32_t phys, uint32_t value);
void mmio_write16(uint32_t phys, uint16_t value);
void mmio_write8(uint32_t phys, uint8_t value);
// Installs the router as the memory map's I/O table.
void psx_io_install();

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
