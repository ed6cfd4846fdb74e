// The guest memory map: 2 MiB (or 8 MiB) main RAM with its mirrors, the
// 1 KiB scratchpad, the 512 KiB BIOS ROM, the two mod arenas, the memory and
// cache control registers, and the six accessors every guest access uses.
//
// Addresses are 32-bit guest virtual addresses; up to 0xBFFFFFFF they fold to
// physical by AND 0x1FFFFFFF, KSEG2 above is not folded. Guest memory is
// little-endian. Callers pass naturally aligned addresses, so no access
// straddles two regions. Accessors never fail: unmapped reads give 0 (all
// ones in the expansion window), unmapped writes are dropped. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  PSX_RAM_ARRAY_BYTES = 0x800000,
  PSX_SCRATCHPAD_BYTES = 0x400,
  PSX_BIOS_ROM_BYTES = 0x80000,
  PSX_MOD_MEMORY_BYTES = 0x100000,
  PSX_MOD_GPU_DMA_MEMORY_BYTES = 0x800000,
  PSX_MOD_MEMORY_BASE = 0x9F000000,
  PSX_MOD_GPU_DMA_MEMORY_BASE = 0x80800000,
  PSX_CACHE_CTRL_ADDR = 0xFFFE0130,
  PSX_SR_ISOLATE_CACHE = 0x10000,
};

// ---- RAM geometry -------------------------------------------------------
extern uint8_t* g_psx_ram;      // the 8 MiB RAM array; translated code reads it directly
extern uint32_t g_psx_ram_size; // 0x200000 or 0x800000
extern uint32_t g_psx_ram_mask; // 0x1FFFFF or 0x7FFFFF

// Told of every guest store into RAM or the scratchpad (the address as
// stored, its byte count) while set; null = none. Set it through
// psx_set_ram_write_observer, which keeps plain RAM stores off their fast
// path while an observer is installed.
extern void (*g_psx_ram_write_observer)(uint32_t address, int bytes);
void psx_set_ram_write_observer(void (*observer)(uint32_t address, int bytes));
// A guest store made outside the bus (a render pass writes its arrays
// directly) told to the observer as the bus tells it: RAM and scratchpad
// addresses only.
void psx_observe_guest_store(uint32_t address, int bytes);

int psx_mod_set_main_ram_8mb(int on);  // request, applied at the next memory_init; returns 1
void psx_ram_reset_size_request();
uint32_t psx_ram_apply_size_request(); // returns the new mask
uint32_t memory_get_ram_bytes();
int psx_ram_8mb_active();
// 1 when the next memory_init maps 8 MiB (a mod or the environment asked).
int psx_ram_8mb_requested();

// ---- start-up -------------------------------------------------------------
// Prepares all memory for a boot and loads the BIOS ROM image (its first
// 512 KiB; a longer file is accepted). bios_path null: no image, the ROM reads
// as zeros. Returns 0, or -1 when the file cannot be opened and -2 when it is
// shorter than 512 KiB; the message, naming the file, goes to stderr and into
// err when given. The ROM is left zeroed on failure.
int memory_init(const char* bios_path, char* err = nullptr, size_t err_size = 0);

void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr();

// ---- guest accessors (the CPU record's six callbacks) ---------------------
uint32_t psx_read_word(uint32_t addr);
uint16_t psx_read_half(uint32_t addr);
uint8_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint16_t value);
void psx_write_byte(uint32_t addr, uint8_t value);
uint32_t psx_guest_read_word(uint32_t addr);
uint16_t psx_guest_read_half(uint32_t addr);
uint8_t psx_guest_read_byte(uint32_t addr);
// A load a caller made from RAM or the scratchpad by itself (the
// interpreter's blocks), noted for the load/store shadow's recording as the
// read path would have noted it: same address, width and raw value, under
// the same conditions.
void psx_shadow_note_read(uint32_t addr, unsigned width, uint32_t value);

// Installs the six main-map callbacks into a CPU record.
struct CPUState;
void memory_install_callbacks(CPUState* cpu);

// ---- host accessors --------------------------------------------------------
// Stores made on the host's own account: never isolated by the cache, and the
// PGXP shadow of the word is dropped.
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint16_t value);
void psx_host_write_byte(uint32_t addr, uint8_t value);
// A side-effect-free word read of RAM, scratchpad or BIOS ROM; 0 for anything
// else (misaligned, KSEG2, arenas, I/O), leaving *out unchanged.
int psx_peek_word(uint32_t addr, uint32_t* out);

// A caller that writes RAM through this pointer names the bytes it wrote
// with memory_note_ram_written (the state digests hash only written pages).
uint8_t* memory_get_ram_ptr();
uint8_t* memory_get_scratchpad_ptr();
uint8_t* memory_get_bios_rom_ptr();
uint32_t memory_get_bios_checksum();
void memory_clear_low_boot_scratch();

// ---- raw decode (inside the guest machine core only) ----------------------
uint32_t psx_read_word_raw(uint32_t addr);
uint16_t psx_read_half_raw(uint32_t addr);
uint8_t psx_read_byte_raw(uint32_t addr);
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint16_t value);
void psx_write_byte_raw(uint32_t addr, uint8_t value);

// ---- registers beside memory -----------------------------------------------
// Memory control, RAM size and interrupt status/mask words: stored here,
// interpreted by the I/O router and the interrupt controller.
struct PsxMemRegs {
  uint32_t mem_ctrl[16];  // 0x1F801000..0x1F80103F, stored, no effect
  uint32_t ram_size_reg;  // 0x1F801060, never changes the mapping
  uint32_t i_stat;
  uint32_t i_mask;
  uint32_t cache_ctrl;    // 0xFFFE0130; kept across memory_init
};
PsxMemRegs* memory_regs();

// The I/O window (physical 0x1F801000..0x1F803FFF) and expansion 3
// (0x1FA00000..0x1FBFFFFF) are served by this table, which the I/O router
// installs. With none installed every register reads 0 and writes are
// dropped.
enum : uint32_t { PSX_EXP3_LO = 0x1FA00000u };
struct PsxIoOps {
  uint32_t (*read32)(uint32_t phys);
  uint16_t (*read16)(uint32_t phys);
  uint8_t (*read8)(uint32_t phys);
  void (*write32)(uint32_t phys, uint32_t value);
  // A narrow store's value is its source register, all 32 bits.
  void (*write16)(uint32_t phys, uint32_t value);
  void (*write8)(uint32_t phys, uint32_t value);
};
void memory_set_io_ops(const PsxIoOps* ops);
const PsxIoOps* memory_get_io_ops();

// ---- mod arenas --------------------------------------------------------------
// Bump allocation of zeroed guest memory: the mod arena at 0x9F000000 (1 MiB)
// and the GPU-DMA arena at 0x80800000 (8 MiB). Only the allocated prefix is
// mapped. Returns the guest address, or 0 (len 0, align not 0 or a power of
// two up to 4096, or no room).
uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align);
uint8_t* memory_get_mod_memory_ptr(uint32_t* used);
uint8_t* memory_get_mod_gpu_dma_memory_ptr(uint32_t* used);
// The GPU-DMA arena back to what start-up took: each boot's plugins
// allocate anew, so blocks of the last boot must not use it up, while
// blocks allocated before the first boot (start-up registrations) stay.
void psx_mod_gpu_dma_memory_reset();
// Tests only: both arenas empty again (the program never frees them).
void memory_mod_arenas_reset_for_tests();
// 1 when [address AND 0x1FFFFFFF, + length) lies in the allocated part of the
// GPU-DMA arena; 0 for a length of 0 or anything outside.
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
// The physical key of a GPU packet word whatever alias the game used: a
// word in the allocated GPU-DMA arena keeps its address, any other is
// reduced to its RAM offset.
uint32_t psx_gpu_packet_key(uint32_t address);

// ---- cache isolation ------------------------------------------------------------
// 1 while a CPU store lands in the isolated instruction cache instead of
// memory: the status register isolates the cache and no DMA transfer or host
// store is running.
int memory_cache_isolated();
// Performs such a store (width 1, 2 or 4): into the cache, and into the
// scratchpad too while the cache control register maps it there.
void memory_isolated_store(uint32_t addr, uint32_t value, unsigned width);

// ---- store bookkeeping ---------------------------------------------------------
extern uint32_t* g_psx_mem_sr_ptr;      // status register watched for cache isolation (memory_set_sr_ptr)
extern int g_host_store_depth;          // host writes in progress
extern uint64_t g_guest_store_count;    // raw stores of any width
extern int g_psx_track_last_store;      // record the last store (idle-loop detection)
extern uint32_t g_guest_last_store_addr;// 0xFFFFFFFF after a half or byte store
extern uint32_t g_guest_last_store_val;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;

// RAM pages (4 KiB, bit (page & 31) of word page / 32) whose stores the
// dirty-RAM bookkeeping wants to see besides the kernel area below 0x10000:
// text-image, interpreted and overlay-watched pages. Their owners set bits;
// dirty_ram_store_note filters.
extern uint32_t g_psx_ram_store_watch[64];

// RAM pages (4 KiB) written since the state digests last took them: bit
// (page & 63) of word page / 64 over the 8 MiB array. Every store of the
// memory map sets its page; a writer through memory_get_ram_ptr calls
// memory_note_ram_written. Starts (and memory_init leaves it) all set; only
// the digests clear it.
enum : uint32_t { PSX_RAM_WRITTEN_WORDS = 32 };
extern uint64_t g_psx_ram_written[PSX_RAM_WRITTEN_WORDS];
static inline void memory_note_ram_store(uint32_t off) {
  g_psx_ram_written[(off >> 18) & 31u] |= uint64_t(1) << ((off >> 12) & 63u);
}
void memory_note_ram_written(uint32_t off, uint32_t len);
void memory_note_ram_written_all();

// More readers of the written pages than the state digests: each reader
// keeps its own set of pages written since it last took them, so a
// checkpoint or an isolation span can copy or compare only those pages.
// Taking moves the live bits above into every open reader's set (the
// digests' set, reader 0, always open and starting all set, is what the
// digests take), so no reader loses a page another took. Main thread.
enum : int { PSX_RAM_WRITTEN_DIGESTS = 0, PSX_RAM_WRITTEN_READERS = 4 };
// A new reader with no pages yet; -1 when all are in use.
int memory_ram_written_open();
void memory_ram_written_close(int reader);
// The pages written since the reader last took them, ORed into
// out[PSX_RAM_WRITTEN_WORDS], and cleared for that reader alone.
void memory_ram_written_take(int reader, uint64_t* out);
// Calls fn(page) for each page below page_count whose bit is set in
// pages[PSX_RAM_WRITTEN_WORDS], lowest first.
template <class Fn>
inline void memory_for_each_written_page(const uint64_t* pages, uint32_t page_count, Fn&& fn) {
  for (uint32_t w = 0; w < PSX_RAM_WRITTEN_WORDS && w * 64 < page_count; ++w)
    for (uint64_t bits = pages[w]; bits; bits &= bits - 1) {
      const uint32_t p = w * 64 + uint32_t(__builtin_ctzll(bits));
      if (p >= page_count) return;
      fn(p);
    }
}
// Copies len bytes (at most the array) over RAM from offset 0, writing and
// noting only the pages that change: a state load of a nearby state then
// leaves most page digests standing.
void memory_load_ram(const uint8_t* src, uint32_t len);
// The same over only the pages set in pages[PSX_RAM_WRITTEN_WORDS] (as a
// reader's take gives them): a caller that knows every other page already
// holds src's bytes (a reader opened when src was taken) spares comparing
// them. Null pages: every page.
void memory_load_ram_pages(const uint8_t* src, uint32_t len, const uint64_t* pages);

// Diagnostic ring of word stores to RAM offset 0x79D44.
struct PsxWatchStore {
  uint32_t seq, value, old_value, store_pc, dma_depth, dma_ch, dma_madr, dma_bcr, frame;
};
const PsxWatchStore* memory_get_watch_store_ring(uint32_t* count);  // 32 entries
