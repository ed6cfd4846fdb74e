// The mod arenas' life beyond allocation (see memory.h for that): the save
// state section that carries both arenas, the layout cookie that keeps a
// state out of another arena layout, and the render-pass journal that lets
// a pass write the arenas and be undone. Guest thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// An address of a GPU DMA list: inside the used GPU-DMA arena it stays
// there, any other is masked into main RAM.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);

// ---- save state section ---------------------------------------------------------
// {version 1, 0x800000, mod used, GPU-DMA used} then both arenas' used
// bytes. 0 bytes (and no section) while neither arena is in use.
uint32_t psx_mod_memory_snapshot_bytes();
uint32_t psx_mod_memory_layout_cookie();
void psx_mod_memory_snapshot_write(uint8_t* out);
int psx_mod_memory_snapshot_validate(const uint8_t* section, size_t size);
// Validates, then copies both arenas back (journalled first inside a render
// pass); 0 with nothing copied on any failure.
int psx_mod_memory_snapshot_read(const uint8_t* section, size_t size);

// ---- render-pass journal -----------------------------------------------------------
// One bit per arena page: 0..255 the mod arena, 256..2303 the GPU-DMA arena.
enum : unsigned { RP_MOD_PAGE_BITS = 2304, RP_MOD_GPU_DMA_BIT_BASE = 256 };
extern uint64_t g_render_pass_mod_pages;  // pages journalled, over the process

// Journals each not yet journalled page touched by [off, off + len) of the
// arena whose first page has bit bit_base. 0 when the journal cannot grow.
int rp_mod_journal(uint8_t* arena, unsigned bit_base, uint32_t off, uint32_t len);
// Puts every journalled page back, newest first, and empties the journal.
void render_pass_mod_arenas_rollback();
// FNV-1a 64 over the used bytes of the mod arena, then the GPU-DMA arena.
uint64_t render_pass_mod_arenas_hash();
// Entries the journal holds now (tests and diagnostics).
uint32_t render_pass_mod_journal_entries();
// A pass's store into an arena: 1 when addr lies in an allocated arena part
// (stored, or dropped when journalling failed), 0 when it is not an arena
// store.
int render_pass_arena_store(uint32_t addr, uint32_t value, unsigned width);
