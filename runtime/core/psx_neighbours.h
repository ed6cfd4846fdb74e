// Operations and variables of other modules that the memory map and the
// timed access paths consult. Each has a weak stand-in in this folder
// (*_standin.cpp) that gives the neutral answer (no DMA running, no shadow
// recording, no PGXP data, no exception, no BIOS image identity); the
// owning module's strong definition replaces it at link time.
#pragma once
#include <cstdint>

#include "diag/diag_marks.h"

// DMA controller: a transfer is moving data while the depth is above 0.
extern int g_dma_exec_depth;
extern uint32_t g_dma_initiator_pc;
extern uint32_t g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr;

// PGXP: kills the precision shadow of the word at a guest address.
void pgxp_invalidate_word(uint32_t address);

// Overlay loader: settles pending overlay bookkeeping before memory changes.
extern void (*g_overlay_flush_pending_cycles)();

// Load/store shadow: 0 off, 1 recording, 2 replaying.
extern int g_ls_mode;
extern int g_ls_suppress_record;
uint32_t ls_read_hook(uint32_t addr, unsigned width, uint32_t value);
void ls_write_hook(uint32_t addr, unsigned width, uint32_t value);
void ls_shadow_record_unreplayable();

// Data-shard recorder.
extern int g_ds_recording;
void ds_note_read(uint32_t addr, uint32_t count);
void ds_note_write(uint32_t addr, uint32_t count);
void ds_note_dma_write();

// Exception delivery: nonzero while the guest runs its exception handler.
int psx_get_in_exception();

// Dirty-RAM, text image, kernel blessing, interpreter pages and overlay
// watches: told of every RAM store below 0x10000 or into a page whose bit
// is set in g_psx_ram_store_watch, before the bytes are written.
void dirty_ram_store_note(uint32_t off, uint32_t value, unsigned width);
// Boot resets of that bookkeeping, run by memory_init.
void dirty_ram_reset_for_boot();
void psx_kernel_bless_reset_for_boot();

// Active BIOS backend: CRC-32 of its image record, 0 when none is active.
uint32_t psx_bios_image_crc32();
