// The guest memory map: address decode, the read and write paths with their
// shadow/data-shard notes, cache isolation, the RAM store side effects and
// guards, host accessors and the BIOS ROM load.
//
// Owns the RAM array (always 8 MiB; the RAM mask picks 2 MiB mirrors or the
// linear 8 MiB), the scratchpad, the ROM copy, the two mod arenas and the
// registers beside them. Driven by translated code through the CPU record's
// callbacks, by devices and mods through the accessors. Main thread only.
#include "runtime/core/memory.h"

#include "platform/plat_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag_host.h"
#include "diag/psx_diag.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory_plain_store.h"
#include "runtime/core/native_code.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/core/psx_unusual.h"
#include "runtime/core/render_pass_store.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "guest memory is stored in host order");

alignas(64) static uint8_t ram[PSX_RAM_ARRAY_BYTES];
alignas(64) uint8_t g_psx_scratchpad[PSX_SCRATCHPAD_BYTES];
static uint8_t (&scratchpad)[PSX_SCRATCHPAD_BYTES] = g_psx_scratchpad;
alignas(64) static uint8_t bios_rom[PSX_BIOS_ROM_BYTES];
alignas(64) static uint8_t mod_memory[PSX_MOD_MEMORY_BYTES];
alignas(64) static uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_MEMORY_BYTES];
static uint32_t mod_memory_used = 0;
static uint32_t mod_gpu_dma_memory_used = 0;

uint8_t* g_psx_ram = ram;

static uint32_t s_bios_checksum = 0;
static PsxMemRegs s_regs = {};
uint32_t* g_psx_mem_sr_ptr = nullptr;
static const PsxIoOps* s_io = nullptr;
static int s_ls_op_active = 0;

int g_host_store_depth = 0;
uint64_t g_guest_store_count = 0;
int g_psx_track_last_store = 0;
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint32_t g_psx_ram_store_watch[64] = {};
uint64_t g_psx_ram_written[PSX_RAM_WRITTEN_WORDS] = {
    ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull,
    ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};

void memory_note_ram_written(uint32_t off, uint32_t len) {
  if (!len) return;
  // Past the array's end (a caller's mirror arithmetic) counts as all.
  if (off >= PSX_RAM_ARRAY_BYTES || len > PSX_RAM_ARRAY_BYTES - off) return memory_note_ram_written_all();
  for (uint32_t p = off >> 12, last = (off + len - 1) >> 12; p <= last; ++p)
    g_psx_ram_written[p >> 6] |= uint64_t(1) << (p & 63u);
}

void memory_note_ram_written_all() { std::memset(g_psx_ram_written, 0xFF, sizeof g_psx_ram_written); }

// The digests' reader starts with every page because the live bits do.
static uint64_t s_reader_pages[PSX_RAM_WRITTEN_READERS][PSX_RAM_WRITTEN_WORDS];
static bool s_reader_open[PSX_RAM_WRITTEN_READERS] = {true};

// The live bits into every open reader's set.
static void readers_fold() {
  for (int r = 0; r < PSX_RAM_WRITTEN_READERS; ++r)
    if (s_reader_open[r])
      for (uint32_t w = 0; w < PSX_RAM_WRITTEN_WORDS; ++w) s_reader_pages[r][w] |= g_psx_ram_written[w];
  std::memset(g_psx_ram_written, 0, sizeof g_psx_ram_written);
}

int memory_ram_written_open() {
  readers_fold();
  for (int r = PSX_RAM_WRITTEN_DIGESTS + 1; r < PSX_RAM_WRITTEN_READERS; ++r)
    if (!s_reader_open[r]) {
      s_reader_open[r] = true;
      std::memset(s_reader_pages[r], 0, sizeof s_reader_pages[r]);
      return r;
    }
  return -1;
}

void memory_ram_written_close(int reader) {
  if (reader > PSX_RAM_WRITTEN_DIGESTS && reader < PSX_RAM_WRITTEN_READERS) s_reader_open[reader] = false;
}

void memory_ram_written_take(int reader, uint64_t* out) {
  if (reader < 0 || reader >= PSX_RAM_WRITTEN_READERS || !s_reader_open[reader]) return;
  readers_fold();
  for (uint32_t w = 0; w < PSX_RAM_WRITTEN_WORDS; ++w) out[w] |= s_reader_pages[reader][w];
  std::memset(s_reader_pages[reader], 0, sizeof s_reader_pages[reader]);
}

void memory_load_ram(const uint8_t* src, uint32_t len) { memory_load_ram_pages(src, len, nullptr); }

void memory_load_ram_pages(const uint8_t* src, uint32_t len, const uint64_t* pages) {
  if (len > PSX_RAM_ARRAY_BYTES) len = PSX_RAM_ARRAY_BYTES;
  for (uint32_t off = 0; off < len; off += 4096) {
    if (pages && !(pages[off >> 18] >> ((off >> 12) & 63u) & 1u)) continue;
    const uint32_t n = len - off < 4096 ? len - off : 4096;
    if (std::memcmp(ram + off, src + off, n) == 0) continue;
    std::memcpy(ram + off, src + off, n);
    memory_note_ram_store(off);
  }
}

static PsxWatchStore s_watch_ring[32];
static uint32_t s_watch_count = 0;

static inline uint32_t load_le(const uint8_t* p, int w) {
  if (w == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (w == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  return *p;
}

static inline void store_le(uint8_t* p, int w, uint32_t v) {
  if (w == 4) {
    std::memcpy(p, &v, 4);
  } else if (w == 2) {
    uint16_t h = (uint16_t)v;
    std::memcpy(p, &h, 2);
  } else {
    *p = (uint8_t)v;
  }
}

static inline uint32_t all_ones(int w) { return w == 4 ? 0xFFFFFFFFu : w == 2 ? 0xFFFFu : 0xFFu; }

// ---- raw decode ----------------------------------------------------------------

template <int W>
static inline uint32_t raw_read(uint32_t addr) {
  if (addr > 0xBFFFFFFFu) {
    if (W == 4 && addr == PSX_CACHE_CTRL_ADDR) return s_regs.cache_ctrl;
    g_kseg2_ignored_reads++;
    return 0;
  }
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x00800000u) {
    uint32_t off = phys & g_psx_ram_mask;
    uint32_t v = load_le(ram + off, W);
    if (W == 4 && g_ram_read_watch_active) g_diag_probes.trace_ram_read(off, v);
    return v;
  }
  if (phys < 0x01000000u) {
    uint32_t o = phys - 0x00800000u;
    return o + W <= mod_gpu_dma_memory_used ? load_le(mod_gpu_dma_memory + o, W) : 0;
  }
  if (phys < 0x1F000000u) return 0;
  if (phys < 0x1F800000u) {
    uint32_t o = phys - 0x1F000000u;
    return o + W <= mod_memory_used ? load_le(mod_memory + o, W) : all_ones(W);
  }
  if (phys < 0x1F800400u) return load_le(scratchpad + (phys & 0x3FFu), W);
  if (phys < 0x1F801000u) return 0;
  if (phys < 0x1F804000u || (phys >= PSX_EXP3_LO && phys < 0x1FC00000u)) {
    if (!s_io) return 0;
    if (W == 4) return s_io->read32(phys);
    if (W == 2) return s_io->read16(phys);
    return s_io->read8(phys);
  }
  if (phys < 0x1FC00000u) return 0;
  if (phys < 0x1FC80000u) return load_le(bios_rom + (phys & 0x7FFFFu), W);
  return 0;
}

uint32_t psx_read_word_raw(uint32_t addr) { return raw_read<4>(addr); }
uint16_t psx_read_half_raw(uint32_t addr) { return (uint16_t)raw_read<2>(addr); }
uint8_t psx_read_byte_raw(uint32_t addr) { return (uint8_t)raw_read<1>(addr); }

// SCPH-1001 store guards: some retail BIOS routines clobber low RAM that the
// game relies on after it has started. A guard applies only while the BIOS
// routine at the store PC is still the ROM's code.
static const uint32_t kRetailCrc = 0x37157331u;

static int retail_code_intact(uint32_t pc) {
  static const struct { uint32_t pc, rom_off; } kSites[] = {
      {0x00000F00u, 0x10A00u}, {0x00001CE4u, 0x117E4u}, {0x80056EB4u, 0x3EEB4u},
      {0x800585E4u, 0x405E4u}, {0x80058788u, 0x40788u}, {0x80059C50u, 0x41C50u},
  };
  if (psx_bios_image_crc32() != kRetailCrc) return 0;
  for (const auto& s : kSites) {
    if (s.pc != pc) continue;
    uint32_t off = (pc & 0x1FFFFFFFu) & g_psx_ram_mask;
    return load_le(ram + off, 4) == load_le(bios_rom + s.rom_off, 4);
  }
  return 0;
}

static int card_evcb_protect() {
  static int s_on = -1;
  if (s_on < 0) {
    const char* v = std::getenv("PSX_VELM_CARD_EVCB_PROTECT");
    s_on = (v && v[0] == '1') ? 1 : 0;
  }
  return s_on;
}

static int store_guard_drops(uint32_t off, uint32_t value) {
  uint32_t pc = g_debug_last_store_pc;
  if (off < 0x10u && pc == 0x00000F00u && retail_code_intact(pc)) return 1;
  if (off == 0) {
    switch (pc) {
      case 0xBFC04E90u: case 0xBFC04EF0u: case 0xBFC05164u:
      case 0xBFC0D634u: case 0x80012434u: case 0x800125ACu:
        return 1;
      case 0x80056EB4u: case 0x800585E4u: case 0x80058788u: case 0x80059C50u:
        if (retail_code_intact(pc)) return 1;
        break;
      default:
        break;
    }
  }
  if (value == 0x2000u && pc == 0x00001CE4u && off > 3 && off + 8 <= 0x7FFFFFu && card_evcb_protect() &&
      off + 12 <= PSX_RAM_ARRAY_BYTES && retail_code_intact(pc)) {
    uint32_t kind = load_le(ram + off + 4, 4);
    if (load_le(ram + off - 4, 4) == 0xF0000011u && load_le(ram + off, 4) == 0x4000u &&
        load_le(ram + off + 8, 4) == 0x2000u &&
        (kind == 0x4 || kind == 0x100 || kind == 0x200 || kind == 0x2000 || kind == 0x8000))
      return 1;
  }
  return 0;
}

static void note_watch_store(uint32_t off, uint32_t value) {
  PsxWatchStore& e = s_watch_ring[s_watch_count & 31u];
  e.seq = s_watch_count++;
  e.value = value;
  e.old_value = load_le(ram + off, 4);
  e.store_pc = g_debug_last_store_pc;
  e.dma_depth = (uint32_t)g_dma_exec_depth;
  e.dma_ch = g_dma_cur_ch;
  e.dma_madr = g_dma_cur_madr;
  e.dma_bcr = g_dma_cur_bcr;
  e.frame = uint32_t(s_frame_count);
}

// The diagnostics' store watch, out of the store paths' code as the
// observer's call is (ram_write_observed): with its calls inline, the
// interpreter's byte and half stores ran a third slower or not depending
// on where unrelated code landed in the program.
[[gnu::noinline, gnu::cold]] static void ram_store_watched(uint32_t off, uint32_t value, int w) {
  uint32_t pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
  parity_trace_note_write(off, w, pc);
  card_data_writes_check(off, value, w);
  if ((g_diag_store_watch & DIAG_STORE_WATCH_DEBUG) && ((g_diag_store_pages[off >> 17] >> ((off >> 12) & 31u)) & 1u))
    g_diag_probes.trace_write_check(off, load_le(ram + off, w), value, w, pc,
                                   g_dma_exec_depth > 0 ? int(g_dma_cur_ch) : -1);
}

// write_path takes psx_write_word_plain (memory_plain_store.h) first for
// plain word stores; what is added here for RAM stores in general belongs
// in its conditions too.
template <int W>
__attribute__((always_inline)) static inline void ram_store(uint32_t addr, uint32_t off, uint32_t value) {
  if (W == 4) {
    // The guards only ever drop these stores.
    if ((off < 0x10u || value == 0x2000u) && fntrace_is_game_started() && store_guard_drops(off, value)) return;
    if (off == 0x79D44u) note_watch_store(off, value);
  }
  if (__builtin_expect(g_diag_store_watch != 0, 0)) ram_store_watched(off, value, W);
  uint32_t page = off >> 12;
  if (off < 0x10000u || (g_psx_ram_store_watch[page >> 5] >> (page & 31u) & 1u))
    dirty_ram_store_note(off, value, W);
  if (g_dma_exec_depth != 0 || g_host_store_depth != 0) pgxp_invalidate_word(addr & ~3u);
  memory_note_ram_store(off);
  store_le(ram + off, W, value);
}

static inline int cache_isolated_now() {
  return g_psx_mem_sr_ptr && (*g_psx_mem_sr_ptr & PSX_SR_ISOLATE_CACHE) && g_dma_exec_depth == 0 &&
         g_host_store_depth == 0;
}

int memory_cache_isolated() { return cache_isolated_now(); }

void memory_isolated_store(uint32_t addr, uint32_t value, unsigned width) {
  // The CPU's store lands in the isolated cache, not in memory.
  if (g_ls_mode == 1) ls_shadow_record_unreplayable();
  psx_icache_isc_store(s_regs.cache_ctrl, addr, value);
  if ((s_regs.cache_ctrl & 0x81u) == 0x80u)
    for (unsigned i = 0; i < width; i++) scratchpad[(addr + i) & 0x3FFu] = (uint8_t)(value >> (8 * i));
}

// The program always tests for a RAM write observer in the store paths; the
// interpreter's hook bench builds this file once more with the test taken
// out, to show what a null observer costs the stores.
#ifndef KELVANE_RAM_WRITE_OBSERVER_HOOK
#define KELVANE_RAM_WRITE_OBSERVER_HOOK 1
#endif

// The observer's call kept out of the store paths' code: a call in them,
// even one never taken, makes every store save and restore registers.
[[gnu::noinline, gnu::cold]] static void ram_write_observed(uint32_t addr, int bytes) {
  if (void (*observer)(uint32_t, int) = g_psx_ram_write_observer) observer(addr, bytes);
}
static inline void ram_write_observe(uint32_t addr, int bytes) {
  if (KELVANE_RAM_WRITE_OBSERVER_HOOK && __builtin_expect(g_psx_ram_write_observer != nullptr, 0))
    ram_write_observed(addr, bytes);
}

template <int W>
__attribute__((always_inline)) static inline void raw_write(uint32_t addr, uint32_t value) {
  g_guest_store_count++;
  if (g_psx_track_last_store) {
    if (W == 4) {
      g_guest_last_store_addr = addr;
      g_guest_last_store_val = value;
    } else {
      g_guest_last_store_addr = 0xFFFFFFFFu;
    }
  }
  if (cache_isolated_now()) {
    memory_isolated_store(addr, value & all_ones(W), W);
    return;
  }
  if (addr > 0xBFFFFFFFu) {
    if (W == 4 && addr == PSX_CACHE_CTRL_ADDR) {
      s_regs.cache_ctrl = value;
      return;
    }
    g_kseg2_ignored_writes++;
    return;
  }
  uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys < 0x00800000u) {
    ram_store<W>(addr, phys & g_psx_ram_mask, value);
    ram_write_observe(addr, W);
    return;
  }
  if (phys < 0x01000000u) {
    uint32_t o = phys - 0x00800000u;
    if (o + W <= mod_gpu_dma_memory_used) store_le(mod_gpu_dma_memory + o, W, value);
    return;
  }
  if (phys < 0x1F000000u) return;
  if (phys < 0x1F800000u) {
    uint32_t o = phys - 0x1F000000u;
    if (o + W <= mod_memory_used) store_le(mod_memory + o, W, value);
    return;
  }
  if (phys < 0x1F800400u) {
    if (g_dma_exec_depth != 0 || g_host_store_depth != 0) pgxp_invalidate_word(addr & ~3u);
    store_le(scratchpad + (phys & 0x3FFu), W, value);
    ram_write_observe(addr, W);
    return;
  }
  if (phys < 0x1F801000u) return;
  if (phys < 0x1F804000u || (phys >= PSX_EXP3_LO && phys < 0x1FC00000u)) {
    if (!s_io) return;
    if (W == 4)
      s_io->write32(phys, value);
    else if (W == 2)
      s_io->write16(phys, value);
    else
      s_io->write8(phys, value);
  }
  // BIOS ROM and the rest: dropped.
}

void (*g_psx_ram_write_observer)(uint32_t, int) = nullptr;

void psx_observe_guest_store(uint32_t addr, int bytes) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (addr <= 0xBFFFFFFFu && (phys < 0x00800000u || (phys >= 0x1F800000u && phys < 0x1F800400u)))
    ram_write_observe(addr, bytes);
}

void psx_set_ram_write_observer(void (*observer)(uint32_t address, int bytes)) {
  __atomic_store_n(&g_psx_ram_write_observer, observer, __ATOMIC_RELEASE);
  psx_unusual_refresh();
}

void psx_write_word_raw(uint32_t addr, uint32_t value) { raw_write<4>(addr, value); }
void psx_write_half_raw(uint32_t addr, uint16_t value) { raw_write<2>(addr, value); }
void psx_write_byte_raw(uint32_t addr, uint8_t value) { raw_write<1>(addr, value); }

// ---- read and write paths -------------------------------------------------------

static inline int shadow_records() {
  return g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0;
}

// While neither the load/store shadow nor data-shard recording is on, a read
// is raw_read and nothing else: the interpreter's fast loads
// (psx_fast_load_refused) and the widescreen census's scratchpad reads
// (runtime/gpu/gpu_ws_draw.cpp) rely on it and skip this path then. A change
// here that gives such reads more work belongs in their conditions too.
template <int W>
static inline uint32_t read_path(uint32_t addr) {
  if (g_ls_mode == 2) return ls_read_hook(addr, W, 0) & all_ones(W);
  if (W != 1 && g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) ds_note_read(addr, W);
  if (shadow_records()) {
    s_ls_op_active = 1;
    uint32_t v = raw_read<W>(addr);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) ls_read_hook(addr, W, v);
    return v;
  }
  return raw_read<W>(addr);
}

// value: for a narrow store, the source register; only the I/O router sees
// more of it than the store's width.
template <int W>
static inline void write_path(uint32_t addr, uint32_t value) {
  // The plain RAM and scratchpad stores, shared with the interpreter's
  // inline paths.
  if constexpr (W == 4) {
    if (psx_write_word_plain(addr, value)) return;
  } else {
    if (psx_write_narrow_plain<W>(addr, value)) return;
  }
  if (psx_write_scratch_plain<W>(addr, value)) return;
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_psx_render_pass_active) {
    render_pass_store(addr, value & all_ones(W), W);
    return;
  }
  if (g_ls_mode == 2) {
    ls_write_hook(addr, W, value & all_ones(W));
    return;
  }
  if (W != 1 && g_ds_recording) {
    if (g_dma_exec_depth > 0)
      ds_note_dma_write();
    else if (!psx_get_in_exception())
      ds_note_write(addr, W);
  }
  if (shadow_records()) {
    if (!psx_get_in_exception()) ls_write_hook(addr, W, value & all_ones(W));
    s_ls_op_active = 1;
    raw_write<W>(addr, value);
    s_ls_op_active = 0;
    return;
  }
  raw_write<W>(addr, value);
}

uint32_t psx_read_word(uint32_t addr) { return read_path<4>(addr); }
uint16_t psx_read_half(uint32_t addr) { return (uint16_t)read_path<2>(addr); }
uint8_t psx_read_byte(uint32_t addr) { return (uint8_t)read_path<1>(addr); }
uint32_t psx_guest_read_word(uint32_t addr) { return read_path<4>(addr); }
uint16_t psx_guest_read_half(uint32_t addr) { return (uint16_t)read_path<2>(addr); }
uint8_t psx_guest_read_byte(uint32_t addr) { return (uint8_t)read_path<1>(addr); }
void psx_write_word(uint32_t addr, uint32_t value) { write_path<4>(addr, value); }
void psx_write_half(uint32_t addr, uint16_t value) { write_path<2>(addr, value); }
void psx_write_byte(uint32_t addr, uint8_t value) { write_path<1>(addr, value); }
void psx_shadow_note_read(uint32_t addr, unsigned width, uint32_t value) {
  if (shadow_records() && !psx_get_in_exception()) ls_read_hook(addr, width, value);
}

// Host stores are not the guest's: the plain store path leaves them alone.
static inline void host_store_begin() {
  g_host_store_depth++;
  g_psx_unusual |= PSX_UNUSUAL_HOST_STORE;
}
static inline void host_store_end() {
  if (--g_host_store_depth == 0) g_psx_unusual &= ~PSX_UNUSUAL_HOST_STORE;
}

void psx_host_write_word(uint32_t addr, uint32_t value) {
  host_store_begin();
  write_path<4>(addr, value);
  host_store_end();
}
void psx_host_write_half(uint32_t addr, uint16_t value) {
  host_store_begin();
  write_path<2>(addr, value);
  host_store_end();
}
void psx_host_write_byte(uint32_t addr, uint8_t value) {
  host_store_begin();
  write_path<1>(addr, value);
  host_store_end();
}

// The callbacks take and return full words; a narrow store's value is its
// source register, which the I/O registers see whole.
static uint32_t cb_read_half(uint32_t a) { return psx_read_half(a); }
void psx_cpu_write_half(uint32_t a, uint32_t v) { write_path<2>(a, v); }
static uint32_t cb_read_byte(uint32_t a) { return psx_read_byte(a); }
void psx_cpu_write_byte(uint32_t a, uint32_t v) { write_path<1>(a, v); }

void memory_install_callbacks(CPUState* cpu) {
  cpu->read_word = psx_read_word;
  cpu->write_word = psx_write_word;
  cpu->read_half = cb_read_half;
  cpu->write_half = psx_cpu_write_half;
  cpu->read_byte = cb_read_byte;
  cpu->write_byte = psx_cpu_write_byte;
}

int psx_peek_word(uint32_t addr, uint32_t* out) {
  if (addr > 0xBFFFFFFFu || (addr & 3u)) return 0;
  uint32_t phys = addr & 0x1FFFFFFFu;
  const uint8_t* p;
  if (phys < 0x00800000u)
    p = ram + (phys & g_psx_ram_mask);
  else if (phys >= 0x1F800000u && phys < 0x1F800400u)
    p = scratchpad + (phys & 0x3FFu);
  else if (phys >= 0x1FC00000u && phys < 0x1FC80000u)
    p = bios_rom + (phys & 0x7FFFFu);
  else
    return 0;
  if (out) *out = load_le(p, 4);
  return 1;
}

// ---- start-up and host pointers ------------------------------------------------

static int init_fail(int code, char* err, size_t err_size, const char* fmt, const char* path, size_t got,
                     const char* why = nullptr) {
  char msg[1100];
  if (code == -1)
    std::snprintf(msg, sizeof msg, fmt, path, why ? why : std::strerror(errno));
  else
    std::snprintf(msg, sizeof msg, fmt, path, got, (unsigned)PSX_BIOS_ROM_BYTES);
  std::fprintf(stderr, "kelvane: %s\n", msg);
  if (err && err_size) std::snprintf(err, err_size, "%s", msg);
  return code;
}

int memory_init(const char* bios_path, char* err, size_t err_size) {
  psx_ram_apply_size_request();
  // Zeroed by handing the pages back: only what the guest touches (the
  // array holds the largest RAM size) becomes resident.
  diag_host_release(ram, sizeof ram);
  memory_note_ram_written_all();
  std::memset(scratchpad, 0, sizeof scratchpad);
  s_regs.ram_size_reg = 0;
  std::memset(s_regs.mem_ctrl, 0, sizeof s_regs.mem_ctrl);
  s_regs.i_stat = 0;
  s_regs.i_mask = 0;
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();

  std::memset(bios_rom, 0, sizeof bios_rom);
  s_bios_checksum = 0;
  if (!bios_path) return 0;
  char why[512];
  std::FILE* f = plat_file_open_regular(bios_path, why, sizeof why);
  if (!f) {
    // Only a regular file: a FIFO would block here, a device never ends.
    const size_t n = std::strlen(bios_path);
    const char* what = std::strncmp(why, bios_path, n) == 0 && why[n] == ':' ? why + n + 2 : why;
    return init_fail(-1, err, err_size, "cannot open BIOS file: %s (%s)", bios_path, 0, what);
  }
  size_t got = std::fread(bios_rom, 1, sizeof bios_rom, f);
  std::fclose(f);
  if (got < sizeof bios_rom) {
    std::memset(bios_rom, 0, sizeof bios_rom);
    return init_fail(-2, err, err_size, "BIOS file %s is %zu bytes (expected %u)", bios_path, got);
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < PSX_BIOS_ROM_BYTES; i += 4) sum += load_le(bios_rom + i, 4);
  s_bios_checksum = sum;
  return 0;
}

void memory_set_sr_ptr(uint32_t* sr) { g_psx_mem_sr_ptr = sr; }
uint32_t memory_get_sr() { return g_psx_mem_sr_ptr ? *g_psx_mem_sr_ptr : 0; }

uint8_t* memory_get_ram_ptr() { return ram; }
uint8_t* memory_get_scratchpad_ptr() { return scratchpad; }
uint8_t* memory_get_bios_rom_ptr() { return bios_rom; }
uint32_t memory_get_bios_checksum() { return s_bios_checksum; }
void memory_clear_low_boot_scratch() {
  std::memset(ram, 0, 16);
  memory_note_ram_written(0, 16);
}

PsxMemRegs* memory_regs() { return &s_regs; }
void memory_set_io_ops(const PsxIoOps* ops) { s_io = ops; }
const PsxIoOps* memory_get_io_ops() { return s_io; }

const PsxWatchStore* memory_get_watch_store_ring(uint32_t* count) {
  if (count) *count = s_watch_count;
  return s_watch_ring;
}

// ---- mod arenas ------------------------------------------------------------------

static uint32_t arena_alloc(uint8_t* base, uint32_t size, uint32_t* used, uint32_t len, uint32_t align,
                            uint32_t guest_base) {
  if (len == 0 || align > 4096u || (align & (align - 1u))) return 0;
  if (align == 0) align = 1;
  uint64_t off = ((uint64_t)*used + align - 1u) & ~(uint64_t)(align - 1u);
  if (off > size || size - off < len) return 0;
  std::memset(base + off, 0, len);
  *used = (uint32_t)off + len;
  return (uint32_t)off + guest_base;
}

uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align) {
  return arena_alloc(mod_memory, PSX_MOD_MEMORY_BYTES, &mod_memory_used, len, align, PSX_MOD_MEMORY_BASE);
}
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align) {
  return arena_alloc(mod_gpu_dma_memory, PSX_MOD_GPU_DMA_MEMORY_BYTES, &mod_gpu_dma_memory_used, len, align,
                     PSX_MOD_GPU_DMA_MEMORY_BASE);
}
// Blocks taken before the first boot come from start-up registrations and
// live for the process: a boot's reset keeps them (their contents too).
static uint32_t mod_gpu_dma_memory_startup = 0;
static int mod_gpu_dma_memory_booted = 0;
void psx_mod_gpu_dma_memory_reset() {
  if (!mod_gpu_dma_memory_booted) {
    mod_gpu_dma_memory_booted = 1;
    mod_gpu_dma_memory_startup = mod_gpu_dma_memory_used;
  }
  mod_gpu_dma_memory_used = mod_gpu_dma_memory_startup;
}
void memory_mod_arenas_reset_for_tests() {
  mod_memory_used = mod_gpu_dma_memory_used = 0;
  mod_gpu_dma_memory_startup = 0;
  mod_gpu_dma_memory_booted = 0;
}
uint8_t* memory_get_mod_memory_ptr(uint32_t* used) {
  if (used) *used = mod_memory_used;
  return mod_memory;
}
uint8_t* memory_get_mod_gpu_dma_memory_ptr(uint32_t* used) {
  if (used) *used = mod_gpu_dma_memory_used;
  return mod_gpu_dma_memory;
}
