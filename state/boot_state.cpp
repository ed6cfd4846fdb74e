// The state file format's writer, the header check, the one-shot capture and
// the VRAM mirror (see boot_state.h); the loader is boot_state_load.cpp.
//
// A save brings every device up to the present, then writes the header and
// the sections in one fixed order into a sink: a growing buffer, compressed
// (slot files, capture) or raw (rewind, netplay, self-checks). Sections of
// 256 bytes or more are compressed with compress2 level 1 unless the sink is
// raw; a section that cannot be compressed is written raw. Device sections
// are the devices' own snapshots, written straight into a raw sink.
//
// Raw saves with VRAM dirty tracking on copy only the rows written since the
// previous raw save into the mirror and write the mirror; everything else
// reads VRAM whole. Files are written through the platform's atomic replace.
// Main thread only.
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/psx_diag.h"
#include "platform/plat_file.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_codegen_ids.h"
#include "runtime/core/psx_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/input/sio.h"
#include "state/boot_state_internal.h"
#include "runtime/core/mod_arena.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sections copy little-endian words as they are");

namespace {

// ---- allocator, names, cookie ---------------------------------------------------------

const BootStateAllocator k_malloc = {std::malloc, std::realloc, std::free};
const BootStateAllocator* s_alloc = &k_malloc;

alignas(64) uint16_t s_vram_mirror[1024 * 512];
int s_vram_mirror_valid = 0;
uint32_t s_last_vram_dirty_rows = 512;
int s_last_vram_incremental = 0;

char s_capture_path[BOOT_STATE_CAPTURE_PATH_MAX + 1];
int s_capture_armed = 0;
uint32_t s_capture_bios = 0, s_capture_entry = 0;

const char* const k_section_names[32] = {
    "section 0",   "CPU record",       "main RAM",     "scratchpad",    "interrupts",
    "root counters", "cycle counter",  "GPU",          "VRAM",          "SPU",
    "SPU RAM",     "CD-ROM",           "DMA",          "serial I/O",    "dirty-RAM bitmap",
    "MDEC",        "instruction cache", "mod memory",  "game-started flag", "guest cycle scale",
    "CPU timing",  "SPU CD audio",     "interrupt delivery", "GPU drawing",
};

}  // namespace

void* bs_alloc(size_t bytes) { return s_alloc->alloc(bytes ? bytes : 1); }
void* bs_resize(void* block, size_t bytes) { return s_alloc->resize(block, bytes ? bytes : 1); }
void bs_release(void* block) {
  if (block) s_alloc->release(block);
}

void boot_state_set_allocator(const BootStateAllocator* allocator) { s_alloc = allocator ? allocator : &k_malloc; }

const char* bs_section_name(uint32_t id, char* scratch, size_t scratch_size) {
  if (id < 32 && k_section_names[id]) return k_section_names[id];
  std::snprintf(scratch, scratch_size, "section %u", id);
  return scratch;
}

uint32_t bs_layout_cookie() {
  uint32_t c = psx_mod_memory_layout_cookie() ^ BS_COOKIE_BUILD;
  if (psx_ram_8mb_active()) c ^= BS_COOKIE_RAM_8MB;
  return c;
}

uint16_t* bs_vram_mirror() { return s_vram_mirror; }

void bs_vram_mirror_set(int valid, uint32_t dirty_rows, int incremental) {
  s_vram_mirror_valid = valid;
  s_last_vram_dirty_rows = dirty_rows;
  s_last_vram_incremental = incremental;
}

uint32_t boot_state_last_vram_dirty_rows() { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental() { return s_last_vram_incremental; }
void boot_state_vram_mirror_reset() { bs_vram_mirror_set(0, 512, 0); }

// ---- check --------------------------------------------------------------------------------

namespace {

struct Reasons {
  char* buf;
  size_t size;
  size_t used;
  int count;
};

void reason(Reasons* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void reason(Reasons* r, const char* fmt, ...) {
  r->count++;
  if (!r->buf || !r->size) return;
  char token[96];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(token, sizeof token, fmt, ap);
  va_end(ap);
  const size_t sep = r->used ? 1 : 0, n = std::strlen(token);
  if (r->used + sep + n + 1 > r->size) return;  // a token that does not fit is dropped
  if (sep) r->buf[r->used++] = ',';
  std::memcpy(r->buf + r->used, token, n + 1);
  r->used += n;
}

}  // namespace

int boot_state_check_buffer(const uint8_t* data, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reasons, size_t reasons_size) {
  Reasons r{reasons, reasons_size, 0, 0};
  if (reasons && reasons_size) reasons[0] = '\0';
  if (!data || size < BOOT_STATE_HEADER_BYTES) {
    reason(&r, "missing_or_truncated");
    return 0;
  }
  if (size > BOOT_STATE_MAX_BYTES) {
    reason(&r, "too_large");
    return 0;
  }
  uint32_t h[9];
  for (int i = 0; i < 9; ++i) h[i] = bs_get32(data + 4 * i);
  if (h[BS_H_MAGIC] != BOOT_STATE_MAGIC) reason(&r, "magic=%08X(want %08X)", h[BS_H_MAGIC], BOOT_STATE_MAGIC);
  const uint32_t want_cookie = bs_layout_cookie();
  if (h[BS_H_COOKIE] != want_cookie) {
    // A cookie that differs by the RAM tag alone is a state of the other
    // RAM variant; anything else changed the layout or the execution profile.
    if ((h[BS_H_COOKIE] ^ BS_COOKIE_RAM_8MB) == want_cookie) {
      const unsigned mine = psx_ram_8mb_active() ? 8 : 2;
      reason(&r, "main_ram=%uMiB(want %uMiB)", mine == 8 ? 2u : 8u, mine);
    } else {
      reason(&r, "enhancement_memory_layout_or_execution_profile");
    }
    return 0;
  }
  if (h[BS_H_VERSION] < BOOT_STATE_VERSION_OLDEST || h[BS_H_VERSION] > BOOT_STATE_VERSION)
    reason(&r, "version=%u(want %u..%u)", h[BS_H_VERSION], BOOT_STATE_VERSION_OLDEST, BOOT_STATE_VERSION);
  if (h[BS_H_BIOS] != bios_checksum) reason(&r, "bios=%08X(want %08X)", h[BS_H_BIOS], bios_checksum);
  if (h[BS_H_ENTRY] != entry_pc) reason(&r, "entry=%08X(want %08X)", h[BS_H_ENTRY], entry_pc);
  if (h[BS_H_CODEGEN_HASH] != PSX_CODEGEN_HASH)
    reason(&r, "codegen_hash=%08X(want %08X)", h[BS_H_CODEGEN_HASH], PSX_CODEGEN_HASH);
  if (h[BS_H_ABI_TAG] != PSX_CODEGEN_ABI_TAG)
    reason(&r, "abi_tag=%d(want %d)", int(h[BS_H_ABI_TAG]), int(PSX_CODEGEN_ABI_TAG));
  if (h[BS_H_CODEGEN_VER] != PSX_CODEGEN_VERSION)
    reason(&r, "codegen_ver=%u(want %u)", h[BS_H_CODEGEN_VER], PSX_CODEGEN_VERSION);
  return r.count == 0 ? 1 : 0;
}

// ---- writer -------------------------------------------------------------------------------

namespace {

struct BsSink {
  uint8_t* data;
  uint64_t used;
  uint64_t capacity;
  int raw;  // uncompressed sections, VRAM through the mirror
  int failed;
  int fixed;  // the caller's buffer: it fails instead of growing
  // Where the machine differs from the state the buffer already holds, or
  // null: everything is copied.
  const BootStateSince* since = nullptr;
};

// n more bytes at the end of the sink (their address), growing it to the
// first of 256 KiB, then doubling, that fits; null when it cannot grow.
uint8_t* sink_reserve(BsSink* s, uint64_t n) {
  if (s->failed) return nullptr;
  const uint64_t need = s->used + n;
  if (need < s->used) {
    s->failed = 1;
    return nullptr;
  }
  if (need > s->capacity && s->fixed) {
    s->failed = 1;
    return nullptr;
  }
  if (need > s->capacity) {
    uint64_t cap = 256 * 1024;
    while (cap < need) {
      if (cap > (UINT64_MAX >> 1) || cap > SIZE_MAX / 2) {
        s->failed = 1;
        return nullptr;
      }
      cap *= 2;
    }
    void* p = bs_resize(s->data, size_t(cap));
    if (!p) {
      s->failed = 1;
      return nullptr;
    }
    s->data = static_cast<uint8_t*>(p);
    s->capacity = cap;
  }
  uint8_t* at = s->data + s->used;
  s->used = need;
  return at;
}

void put_section_header(uint8_t* at, uint32_t id, uint32_t flags, uint64_t len) {
  bs_put32(at, id);
  bs_put32(at + 4, flags);
  bs_put64(at + 8, len);
}

// compress2 at level 1, with one deflate state kept for every section
// instead of one set up and torn down per call; the bytes are the same.
int deflate_level1(uint8_t* out, uLongf* out_len, const void* in, uLong in_len) {
  static z_stream zs;
  static int ready = 0;
  if (!ready) {
    zs = z_stream{};
    if (deflateInit(&zs, 1) != Z_OK) return Z_MEM_ERROR;
    ready = 1;
  } else if (deflateReset(&zs) != Z_OK) {
    return Z_STREAM_ERROR;
  }
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  zs.avail_in = uInt(in_len);
  zs.next_out = out;
  zs.avail_out = uInt(*out_len);
  const int z = deflate(&zs, Z_FINISH);
  *out_len = zs.total_out;
  return z == Z_STREAM_END ? Z_OK : (z == Z_OK ? Z_BUF_ERROR : z);
}

// Compressed into the sink itself; 0 (nothing written) when zlib or the
// sink cannot, so the caller writes the section raw.
int put_compressed(BsSink* s, uint32_t id, const void* payload, uint64_t len) {
  const uint64_t at = s->used;
  const uLong bound = compressBound(uLong(len));
  uint8_t* p = sink_reserve(s, BOOT_STATE_SECTION_HEADER_BYTES + 4 + uint64_t(bound));
  if (!p) {
    s->failed = 0;
    s->used = at;
    return 0;
  }
  uLongf out = bound;
  if (deflate_level1(p + BOOT_STATE_SECTION_HEADER_BYTES + 4, &out, payload, uLong(len)) != Z_OK) {
    s->used = at;
    return 0;
  }
  put_section_header(p, id, 1, 4 + uint64_t(out));
  bs_put32(p + BOOT_STATE_SECTION_HEADER_BYTES, uint32_t(len));
  s->used = at + BOOT_STATE_SECTION_HEADER_BYTES + 4 + out;
  return 1;
}

int put_section(BsSink* s, uint32_t id, const void* payload, uint64_t len) {
  if (s->failed || (!payload && len)) {
    s->failed = 1;
    return 0;
  }
  if (!s->raw && len >= BOOT_STATE_COMPRESS_FROM && len <= UINT32_MAX && put_compressed(s, id, payload, len)) return 1;
  uint8_t* p = sink_reserve(s, BOOT_STATE_SECTION_HEADER_BYTES + len);
  if (!p) return 0;
  put_section_header(p, id, 0, len);
  if (len) std::memcpy(p + BOOT_STATE_SECTION_HEADER_BYTES, payload, size_t(len));
  return 1;
}

// Reserves a raw section `id` of `len` bytes in a raw sink and writes its
// header; `kept` says whether the buffer held the same section at this
// place before (the last state saved into it), so that only what changed
// since need be copied. The section's bytes, or null.
uint8_t* reserve_raw_over(BsSink* s, uint32_t id, uint64_t len, bool* kept) {
  uint8_t* p = sink_reserve(s, BOOT_STATE_SECTION_HEADER_BYTES + len);
  if (!p) return nullptr;
  *kept = bs_get32(p) == id && bs_get32(p + 4) == 0 && bs_get64(p + 8) == len;
  put_section_header(p, id, 0, len);
  return p + BOOT_STATE_SECTION_HEADER_BYTES;
}

// A memory of `block` byte blocks: where the buffer already holds a raw
// section of it of this length at this place (the last state saved into
// it), only the blocks named as changed since are copied over it.
int put_memory_since(BsSink* s, uint32_t id, const uint8_t* mem, uint64_t len, uint32_t block,
                     const uint64_t* changed) {
  if (!changed || !s->raw || !mem || s->failed) return put_section(s, id, mem, len);
  bool kept = false;
  uint8_t* out = reserve_raw_over(s, id, len, &kept);
  if (!out) return 0;
  if (!kept) {
    std::memcpy(out, mem, size_t(len));
    return 1;
  }
  for (uint64_t off = 0, b = 0; off < len; off += block, ++b)
    if (changed[b >> 6] >> (b & 63u) & 1u)
      std::memcpy(out + off, mem + off, size_t(len - off < block ? len - off : block));
  return 1;
}

// A section whose owner writes it into a buffer of `bytes`: straight into a
// raw sink, else through a temporary that is then compressed.
template <class Fill>
int put_filled(BsSink* s, uint32_t id, uint32_t bytes, Fill fill) {
  if (s->raw) {
    uint8_t* p = sink_reserve(s, BOOT_STATE_SECTION_HEADER_BYTES + uint64_t(bytes));
    if (!p) return 0;
    put_section_header(p, id, 0, bytes);
    fill(p + BOOT_STATE_SECTION_HEADER_BYTES);
    return 1;
  }
  uint8_t* tmp = static_cast<uint8_t*>(bs_alloc(bytes));
  if (!tmp) {
    s->failed = 1;
    return 0;
  }
  fill(tmp);
  int ok = put_section(s, id, tmp, bytes);
  bs_release(tmp);
  return ok;
}

// GTE LZCR is stored as what reading it gives: the count of leading bits of
// LZCS equal to its sign bit (32 for 0 and -1), never the raw word.
uint32_t lzcr_of(uint32_t lzcs) {
  const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
  return v ? uint32_t(__builtin_clz(v)) : 32u;
}

int put_cpu(BsSink* s, const CPUState* cpu) {
  uint8_t b[BS_CPU_SECTION_BYTES];
  std::memcpy(b, cpu, sizeof b);
  bs_put32(b + 268 + 31 * 4, lzcr_of(cpu->cop2d[30]));
  return put_section(s, BS_SEC_CPU, b, sizeof b);
}

int put_interrupts(BsSink* s) {
  uint8_t b[16];
  bs_put32(b, memory_regs()->i_stat);
  bs_put32(b + 4, memory_regs()->i_mask);
  bs_put32(b + 8, interrupts_get_cycles_since_vblank());
  bs_put32(b + 12, psx_io_bus_residue());
  return put_section(s, BS_SEC_INTERRUPTS, b, sizeof b);
}

int put_timers(BsSink* s) {
  uint16_t count[3], target[3];
  uint32_t mode[3], toggle[3], frac[3];
  timers_get_snapshot(count, mode, target, toggle, frac);
  uint8_t b[BS_TIMERS_BYTES], *p = b;
  for (uint16_t v : count) p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p += 2;
  for (uint32_t v : mode) bs_put32(p, v), p += 4;
  for (uint16_t v : target) p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p += 2;
  for (uint32_t v : toggle) bs_put32(p, v), p += 4;
  for (uint32_t v : frac) bs_put32(p, v), p += 4;
  return put_section(s, BS_SEC_TIMERS, b, sizeof b);
}

int put_u64_section(BsSink* s, uint32_t id, uint64_t v) {
  uint8_t b[8];
  bs_put64(b, v);
  return put_section(s, id, b, sizeof b);
}

int put_u32_section(BsSink* s, uint32_t id, uint32_t v) {
  uint8_t b[4];
  bs_put32(b, v);
  return put_section(s, id, b, sizeof b);
}

int put_dirty_bitmap(BsSink* s) {
  const unsigned n = dirty_ram_get_bitmap_word_count();
  uint8_t b[64 * 4];
  if (n > 64) {
    s->failed = 1;
    return 0;
  }
  for (unsigned i = 0; i < n; ++i) bs_put32(b + 4 * i, dirty_ram_get_bitmap_word(i));
  return put_section(s, BS_SEC_DIRTY_RAM, b, 4u * n);
}

// Remainders are relative to the counter, so they survive a load into a
// machine whose counter differs only by the restore.
int put_cpu_timing(BsSink* s, const CPUState* cpu) {
  const uint64_t now = psx_cycle_count;
  auto busy = [now](uint64_t ready) { return ready > now ? uint32_t(ready - now > UINT32_MAX ? UINT32_MAX : ready - now) : 0u; };
  uint8_t b[BS_CPU_TIMING_BYTES];
  bs_put32(b, busy(cpu->gte_ready));
  bs_put32(b + 4, busy(cpu->muldiv_ready));
  std::memcpy(b + 8, cpu->load_countdown, 33);
  b[41] = cpu->load_active;
  b[42] = cpu->load_prev;
  b[43] = cpu->load_pending;
  bs_put32(b + 44, cpu->load_latency);
  return put_section(s, BS_SEC_CPU_TIMING, b, sizeof b);
}

// VRAM as put_memory_since puts RAM: over a raw VRAM section the buffer holds at
// this place, only the bands written since.
int put_vram_since(BsSink* s, const uint16_t* vram, const uint16_t* bands) {
  bool kept = false;
  uint8_t* out = reserve_raw_over(s, BS_SEC_VRAM, BS_VRAM_BYTES, &kept);
  if (!out) return 0;
  if (!kept) {
    std::memcpy(out, vram, BS_VRAM_BYTES);
    return 1;
  }
  for (int y = 0; y < 512; ++y)
    for (uint32_t b = bands[y]; b; b &= b - 1) {
      const size_t at = size_t(y) * 2048 + 128 * size_t(__builtin_ctz(b));
      std::memcpy(out + at, reinterpret_cast<const uint8_t*>(vram) + at, 128);
    }
  return 1;
}

int put_vram(BsSink* s) {
  const uint16_t* vram = gpu_get_vram();
  uint16_t* mirror = s_vram_mirror;
  if (s->raw && gpu_vram_dirty_tracking()) {
    const uint32_t dirty = uint32_t(gpu_vram_dirty_row_count());
    int incremental = 0;
    if (!vram) {
      gr_vram_transfer_out(0, 0, 1024, 512, mirror);
      bs_vram_mirror_set(1, 512, 0);
    } else if (!s_vram_mirror_valid || dirty > 511) {
      std::memcpy(mirror, vram, BS_VRAM_BYTES);
    } else {
      const uint64_t* mask = gpu_vram_dirty_mask();
      for (int r = 0; r < 512; ++r)
        if (mask[r >> 6] >> (r & 63) & 1u) std::memcpy(mirror + r * 1024, vram + r * 1024, 2048);
      incremental = 1;
    }
    if (vram) bs_vram_mirror_set(1, dirty, incremental);
    if (gpu_vram_dirty_verify_enabled()) {
      uint16_t* back = static_cast<uint16_t*>(bs_alloc(BS_VRAM_BYTES));
      if (!back) return s->failed = 1, 0;
      gr_vram_transfer_out(0, 0, 1024, 512, back);
      if (std::memcmp(back, mirror, BS_VRAM_BYTES) != 0) {
        std::fprintf(stderr, "kelvane: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                     s_last_vram_dirty_rows, s_last_vram_incremental);
        std::memcpy(mirror, back, BS_VRAM_BYTES);
        bs_vram_mirror_set(1, 512, 0);
      }
      bs_release(back);
    }
    gpu_vram_dirty_clear();
    return put_section(s, BS_SEC_VRAM, mirror, BS_VRAM_BYTES);
  }
  // Without tracking a raw save does not keep the mirror up: switching
  // tracking on marks every row, so the next tracked save copies all of
  // VRAM anyway. Compressed saves leave the mirror alone.
  bs_vram_mirror_set(s->raw ? 0 : s_vram_mirror_valid, 512, 0);
  if (s->raw && vram && s->since && s->since->vram_bands) return put_vram_since(s, vram, s->since->vram_bands);
  if (s->raw && vram) return put_section(s, BS_SEC_VRAM, vram, BS_VRAM_BYTES);
  if (s->raw) {
    gr_vram_transfer_out(0, 0, 1024, 512, mirror);  // aligned scratch; still not a kept mirror
    return put_section(s, BS_SEC_VRAM, mirror, BS_VRAM_BYTES);
  }
  return put_filled(s, BS_SEC_VRAM, BS_VRAM_BYTES,
                    [](uint8_t* p) { gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(p)); });
}

// Pending charges into the counter and every device up to it, as the cycle
// helpers do at a deadline.
void bring_devices_to_now() {
  psx_cyc_batch_flush();
  psx_devices_service_to_now();
  spu_catch_up();
}

int save_to(BsSink* s, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
  if (!cpu) return 0;
  const uint32_t mod_bytes = psx_mod_memory_snapshot_bytes();
  const int scaled = psx_guest_cycle_scale_config() != 1;
  bring_devices_to_now();
  PsxIrqCarried carried;
  interrupts_carried_get(&carried);
  const int carry = interrupts_carried_live(&carried);
  const uint32_t drawing = gpu_drawing_cycles_left();
  const uint32_t sections = 19 + (mod_bytes ? 1 : 0) + (scaled ? 1 : 0) + (carry ? 1 : 0) + (drawing ? 1 : 0);

  uint8_t* h = sink_reserve(s, BOOT_STATE_HEADER_BYTES);
  if (!h) return 0;
  const uint32_t words[9] = {BOOT_STATE_MAGIC,    BOOT_STATE_VERSION,  bios_checksum,
                             entry_pc,            PSX_CODEGEN_HASH,    PSX_CODEGEN_ABI_TAG,
                             PSX_CODEGEN_VERSION, sections,            bs_layout_cookie()};
  for (int i = 0; i < 9; ++i) bs_put32(h + 4 * i, words[i]);

  put_cpu(s, cpu);
  put_memory_since(s, BS_SEC_RAM, memory_get_ram_ptr(), memory_get_ram_bytes(), 4096,
                   s->since ? s->since->ram_pages : nullptr);
  put_section(s, BS_SEC_SCRATCHPAD, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_BYTES);
  if (mod_bytes) put_filled(s, BS_SEC_MOD_MEMORY, mod_bytes, psx_mod_memory_snapshot_write);
  put_interrupts(s);
  put_timers(s);
  psx_cyc_batch_flush();
  put_u64_section(s, BS_SEC_CYCLES, psx_cycle_count);
  put_filled(s, BS_SEC_GPU, gpu_snapshot_bytes(), gpu_snapshot_write);
  put_vram(s);
  put_filled(s, BS_SEC_SPU, spu_snapshot_bytes(), spu_snapshot_write);
  put_memory_since(s, BS_SEC_SPU_RAM, spu_get_ram_ptr(), spu_get_ram_bytes(), SPU_RAM_BLOCK_BYTES,
                   s->since ? s->since->spu_blocks : nullptr);
  put_filled(s, BS_SEC_CDROM, cdrom_snapshot_bytes(), cdrom_snapshot_write);
  put_filled(s, BS_SEC_DMA, dma_snapshot_bytes(), dma_snapshot_write);
  put_filled(s, BS_SEC_SIO, uint32_t(sio_snapshot_bytes()), sio_snapshot_write);
  put_filled(s, BS_SEC_MDEC, mdec_snapshot_bytes(), mdec_snapshot_write);
  put_section(s, BS_SEC_ICACHE, g_psx_icache_tv, BS_ICACHE_BYTES);
  put_dirty_bitmap(s);
  put_u32_section(s, BS_SEC_GAME_STARTED, fntrace_is_game_started() ? 1u : 0u);
  put_filled(s, BS_SEC_SPU_CD, spu_cd_snapshot_bytes(), spu_cd_snapshot_write);
  put_cpu_timing(s, cpu);
  if (scaled) {
    uint8_t b[PSX_GCS_SNAPSHOT_BYTES];
    psx_guest_cycle_scale_snapshot_encode(b);
    put_section(s, BS_SEC_CYCLE_SCALE, b, sizeof b);
  }
  if (carry) {
    uint8_t b[BS_IRQ_CARRIED_BYTES];
    const uint32_t w[5] = {carried.cooldown_left, carried.defer_pending, carried.defer_from, carried.defer_target,
                           carried.since_sio_progress};
    for (int i = 0; i < 5; ++i) bs_put32(b + 4 * i, w[i]);
    put_section(s, BS_SEC_IRQ_CARRIED, b, sizeof b);
  }
  if (drawing) put_u32_section(s, BS_SEC_GPU_DRAWING, drawing | (gpu_drawing_takes_blocks() ? BS_GPU_DRAWING_BLOCKS : 0u));
  return s->failed ? 0 : 1;
}

int save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, int raw, uint64_t initial, uint8_t** data,
                size_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!data || !size) return 0;
  BsSink s{static_cast<uint8_t*>(bs_alloc(size_t(initial))), 0, initial, raw, 0, 0};
  if (!s.data) return 0;
  if (!save_to(&s, cpu, bios_checksum, entry_pc)) {
    bs_release(s.data);
    return 0;
  }
  *data = s.data;
  *size = size_t(s.used);
  return 1;
}

}  // namespace

int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** data, size_t* size) {
  return save_buffer(cpu, bios_checksum, entry_pc, 0, 2u << 20, data, size);
}

int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** data,
                               size_t* size) {
  return save_buffer(cpu, bios_checksum, entry_pc, 1, 12u << 20, data, size);
}

int boot_state_save_raw_into(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t* buffer,
                             size_t capacity, size_t* size) {
  return boot_state_save_raw_into_since(cpu, bios_checksum, entry_pc, buffer, capacity, size, nullptr);
}

int boot_state_save_raw_into_since(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t* buffer,
                                   size_t capacity, size_t* size, const BootStateSince* since) {
  if (size) *size = 0;
  if (!buffer || !size) return 0;
  BsSink s{buffer, 0, capacity, 1, 0, 1, since};
  if (!save_to(&s, cpu, bios_checksum, entry_pc)) return 0;
  *size = size_t(s.used);
  return 1;
}

int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
  if (!path || !*path) {
    std::fprintf(stderr, "boot_state: save without a path\n");
    return 0;
  }
  uint8_t* data = nullptr;
  size_t size = 0;
  if (!boot_state_save_buffer(cpu, bios_checksum, entry_pc, &data, &size)) {
    std::fprintf(stderr, "boot_state: cannot save %s: the machine state could not be written\n", path);
    return 0;
  }
  char err[512] = "";
  const int rc = plat_file_replace_atomic(path, data, size, err, sizeof err);
  bs_release(data);
  if (rc != 0) {
    std::fprintf(stderr, "boot_state: %s\n", err);
    return 0;
  }
  return 1;
}

// ---- sections of other owners -------------------------------------------------------------

int boot_state_append_section(uint8_t* data, size_t* size, size_t capacity, uint32_t id, const void* payload,
                              size_t len) {
  if (!data || !size || id <= BS_SEC_RESERVED_LAST || (!payload && len)) return 0;
  if (*size < BOOT_STATE_HEADER_BYTES || bs_get32(data) != BOOT_STATE_MAGIC) return 0;
  const uint32_t count = bs_get32(data + 4 * BS_H_SECTION_COUNT);
  if (count >= BOOT_STATE_MAX_SECTIONS) return 0;
  if (*size > capacity || capacity - *size < BOOT_STATE_SECTION_HEADER_BYTES ||
      capacity - *size - BOOT_STATE_SECTION_HEADER_BYTES < len)
    return 0;
  uint8_t* at = data + *size;
  put_section_header(at, id, 0, len);
  if (len) std::memcpy(at + BOOT_STATE_SECTION_HEADER_BYTES, payload, len);
  bs_put32(data + 4 * BS_H_SECTION_COUNT, count + 1);
  *size += BOOT_STATE_SECTION_HEADER_BYTES + len;
  return 1;
}

const uint8_t* boot_state_find_section(const uint8_t* data, size_t size, uint32_t id, size_t* len) {
  if (len) *len = 0;
  if (!data || size < BOOT_STATE_HEADER_BYTES || bs_get32(data) != BOOT_STATE_MAGIC) return nullptr;
  const uint32_t count = bs_get32(data + 4 * BS_H_SECTION_COUNT);
  size_t off = BOOT_STATE_HEADER_BYTES;
  for (uint32_t i = 0; i < count && size - off >= BOOT_STATE_SECTION_HEADER_BYTES; ++i) {
    const uint8_t* h = data + off;
    const uint64_t n = bs_get64(h + 8);
    off += BOOT_STATE_SECTION_HEADER_BYTES;
    if (n > size - off) return nullptr;
    if (bs_get32(h) == id) {
      if (bs_get32(h + 4) != 0) return nullptr;
      if (len) *len = size_t(n);
      return data + off;
    }
    off += size_t(n);
  }
  return nullptr;
}

// ---- capture ------------------------------------------------------------------------------

int boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
  if (!path || !*path) {
    s_capture_armed = 0;
    s_capture_path[0] = '\0';
    return 0;
  }
  const size_t n = std::strlen(path);
  if (n > BOOT_STATE_CAPTURE_PATH_MAX) {
    std::fprintf(stderr, "boot_state: capture path refused: %zu characters, at most %u\n", n,
                 unsigned(BOOT_STATE_CAPTURE_PATH_MAX));
    return 0;
  }
  std::memcpy(s_capture_path, path, n + 1);
  s_capture_bios = bios_checksum;
  s_capture_entry = entry_pc;
  s_capture_armed = 1;
  return 1;
}

int boot_state_capture_armed() { return s_capture_armed; }

void boot_state_on_game_started(CPUState* cpu) {
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  cdrom_notify_game_started();
  boot_state_trigger_capture(cpu);
}

void boot_state_trigger_capture(CPUState* cpu) {
  if (!s_capture_armed) return;
  s_capture_armed = 0;
  if (boot_state_save(cpu, s_capture_bios, s_capture_entry, s_capture_path))
    std::fprintf(stderr, "boot_state: captured the machine at the game's start into %s\n", s_capture_path);
}
