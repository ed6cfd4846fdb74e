// The state digests (see netplay_digest.h) and the conversions between
// the serial port's pad record and the rollback engine's input row.
#include "state/netplay_digest.h"

#include <immintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/psx_hash.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/gte/gte.h"
#include "runtime/input/sio.h"
#include "state/state_mods.h"

namespace {

enum : uint32_t { kScratchpadBytes = 1024, kGpuPresentTailBytes = 12 };

// A serialisation buffer that grows to the largest snapshot seen. It lives
// for the run.
struct Scratch {
  uint8_t* data = nullptr;
  size_t capacity = 0;
};
Scratch s_cd, s_gpu, s_sio, s_sio_parts, s_shared;

uint8_t* grow(Scratch* s, size_t bytes) {
  if (bytes > s->capacity) {
    void* p = std::realloc(s->data, bytes);
    if (!p) return nullptr;
    s->data = static_cast<uint8_t*>(p);
    s->capacity = bytes;
  }
  return s->data;
}

uint32_t crc(const void* data, size_t length) { return crc32_compute(data, length); }

// A running register for combined digests.
struct Combiner {
  uint32_t reg = 0xFFFFFFFFu;
  void feed(uint32_t v) {
    const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    reg = crc32_update(reg, le, 4);
  }
  uint32_t done() const { return ~reg; }
};

uint32_t combine(std::initializer_list<uint32_t> parts) {
  Combiner c;
  for (uint32_t v : parts) c.feed(v);
  return c.done();
}

// ---- block caches of the large memories ---------------------------------------------
//
// RAM, VRAM and sound RAM are hashed a block at a time: each block's CRC
// register run from 0 is kept, and only the blocks their owners marked as
// written since the last digest are hashed again. The register over the
// whole memory then follows exactly from the blocks, because a CRC register
// is linear over GF(2): running register r over block B gives
// A(r) ^ crc(0, B), where A is "run over as many zero bytes as B holds".
// A is applied as four byte tables built from its 32 basis columns.

struct ZeroRun {
  uint32_t t[4][256];
};

// The operator's byte tables from its 32 basis columns.
void zero_run_from_columns(ZeroRun* op, const uint32_t column[32]) {
  for (int k = 0; k < 4; ++k)
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t r = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (v >> bit & 1u) r ^= column[8 * k + bit];
      op->t[k][v] = r;
    }
}

void make_zero_run(ZeroRun* op, size_t bytes) {
  static const uint8_t zeros[4096] = {};
  uint32_t column[32];
  for (int b = 0; b < 32; ++b) column[b] = crc32_update(1u << b, zeros, bytes);
  zero_run_from_columns(op, column);
}

inline uint32_t zero_run(const ZeroRun& op, uint32_t r) {
  return op.t[0][r & 255u] ^ op.t[1][(r >> 8) & 255u] ^ op.t[2][(r >> 16) & 255u] ^ op.t[3][r >> 24];
}

// A run over 2^i blocks of zeros for i = 0 .. 11, so that a run over any
// count of blocks below 4096 takes one table per set bit of the count.
// Whole-memory registers then follow a changed block by its difference
// alone: the register over n blocks is A^n(start) ^ S, S the blocks'
// registers each carried over the blocks after it, and a block b of n
// changing by d changes S by A^(n-1-b)(d). Walking every block for S, a
// table per block, was a quarter of a record's VRAM and RAM digests.
struct ZeroPowers {
  ZeroRun pow[12];
};

void make_zero_powers(ZeroPowers* p, size_t block_bytes) {
  make_zero_run(&p->pow[0], block_bytes);
  for (int i = 1; i < 12; ++i) {
    uint32_t column[32];
    for (int b = 0; b < 32; ++b) column[b] = zero_run(p->pow[i - 1], zero_run(p->pow[i - 1], 1u << b));
    zero_run_from_columns(&p->pow[i], column);
  }
}

inline uint32_t zero_runs(const ZeroPowers& p, uint32_t blocks, uint32_t r) {
  for (; blocks; blocks &= blocks - 1) r = zero_run(p.pow[__builtin_ctz(blocks)], r);
  return r;
}

// One memory's block registers. `written` is the owner's bitmap (bit b & 63
// of word b / 64 for block b), taken and cleared for the blocks hashed here.
struct BlockCache {
  uint32_t block_bytes;
  const void* base = nullptr;  // the memory the registers describe
  uint32_t blocks = 0;
  ZeroPowers run{};
  bool ready = false;
  uint32_t reg[2048];
  uint32_t sum = 0;  // S of the registers over `blocks`
};

BlockCache s_ram_blocks{4096}, s_spu_blocks{SPU_RAM_BLOCK_BYTES};

// Runs `r` over `blocks` blocks of `mem`, rehashing those set in `written`
// (whose bits for them are cleared) and all of them the first time or
// when the memory or its size changed.
uint32_t blocks_update(BlockCache* c, const uint8_t* mem, uint32_t blocks, uint64_t* written, uint32_t r) {
  if (!c->ready) {
    make_zero_powers(&c->run, c->block_bytes);
    c->ready = true;
    c->base = nullptr;
  }
  const bool all = c->base != mem || c->blocks != blocks;
  c->base = mem;
  c->blocks = blocks;
  for (uint32_t w = 0; w * 64 < blocks; ++w) {
    const uint32_t in_range = blocks - w * 64 >= 64 ? 64 : blocks - w * 64;
    const uint64_t mask = in_range == 64 ? ~0ull : (uint64_t(1) << in_range) - 1;
    uint64_t bits = all ? mask : written[w] & mask;
    written[w] &= ~mask;
    while (bits) {
      const uint32_t b = w * 64 + uint32_t(__builtin_ctzll(bits));
      bits &= bits - 1;
      const uint32_t now = crc32_update(0, mem + size_t(b) * c->block_bytes, c->block_bytes);
      if (!all) c->sum ^= zero_runs(c->run, blocks - 1 - b, now ^ c->reg[b]);
      c->reg[b] = now;
    }
  }
  if (all) {
    c->sum = 0;
    for (uint32_t b = 0; b < blocks; ++b) c->sum = zero_run(c->run.pow[0], c->sum) ^ c->reg[b];
  }
  return zero_runs(c->run, blocks, r) ^ c->sum;
}

// VRAM is drawn in narrow parts of many rows, so its blocks are the 64-pixel
// bands the GPU marks (128 bytes). A row's register is the XOR of each
// band's register carried over the bands after it, so a rehashed band
// changes the row by the carried difference of its old and new registers.
// The GPU marks what it may have written (a primitive's bounding columns),
// and a game redraws much the same picture each frame, so nearly every
// marked band holds the bytes it held: the cache keeps a copy of the bytes
// its registers describe, and a marked band equal to its copy keeps its
// register (the compare costs about a third of the CRC; most bands stop
// there).
struct VramCache {
  ZeroPowers row_run;
  uint32_t sum = 0;  // S of the rows' registers
  ZeroRun carry[16];  // band k's register over the 15 - k bands after it
  bool ready = false;
  const void* base = nullptr;
  uint8_t* copy = nullptr;  // 1 MiB: the bytes the band registers were run over
  uint32_t band[512][16];
  uint32_t row[512];
};
VramCache s_vram_cache;

// Sixteen bytes a step (the baseline's lanes): half the instructions of
// the 64-bit words, and the compare is most of what a record's VRAM costs.
inline bool band_same(const uint8_t* a, const uint8_t* b) {
  __m128i d = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a) + i);
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b) + i);
    d = _mm_or_si128(d, _mm_xor_si128(x, y));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xFFFF;
}

// The bands of `bits` in a row whose bytes differ from the copy's.
uint32_t bands_differing(const uint8_t* line, const uint8_t* kept, uint32_t bits) {
  uint32_t out = 0;
  for (; bits; bits &= bits - 1) {
    const uint32_t k = uint32_t(__builtin_ctz(bits));
    if (!band_same(line + 128 * k, kept + 128 * k)) out |= 1u << k;
  }
  return out;
}

// Where the machine has them, thirty-two bytes a step: the bands come from
// the caches, and half the loads again take about a sixth off a record's VRAM.
__attribute__((target("avx2"))) uint32_t bands_differing_avx2(const uint8_t* line, const uint8_t* kept,
                                                              uint32_t bits) {
  uint32_t out = 0;
  for (; bits; bits &= bits - 1) {
    const uint32_t k = uint32_t(__builtin_ctz(bits));
    const __m256i* a = reinterpret_cast<const __m256i*>(line + 128 * k);
    const __m256i* b = reinterpret_cast<const __m256i*>(kept + 128 * k);
    __m256i d = _mm256_setzero_si256();
    for (int i = 0; i < 4; ++i)
      d = _mm256_or_si256(d, _mm256_xor_si256(_mm256_loadu_si256(a + i), _mm256_loadu_si256(b + i)));
    if (!_mm256_testz_si256(d, d)) out |= 1u << k;
  }
  return out;
}

uint32_t vram_update(const uint16_t* vram, uint32_t r) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  VramCache& c = s_vram_cache;
  if (!c.ready) {
    // All-zero bytes have register 0, so zeroed records describe a zeroed
    // copy; every band then enters as a difference.
    c.copy = static_cast<uint8_t*>(std::calloc(512 * 2048, 1));
    if (!c.copy) return crc32_update(r, vram, 512 * 2048);
    make_zero_powers(&c.row_run, 2048);
    for (uint32_t k = 0; k < 16; ++k) make_zero_run(&c.carry[k], 128 * (15 - k));
    c.ready = true;
  }
  uint16_t bands[512];
  gpu_vram_dirty_digest_take(bands);
  // Another VRAM is looked at whole: the records still describe the copy.
  const bool all = c.base != vram;
  c.base = vram;
  // The bands to rehash are taken four at a time (their CRCs worked out side
  // by side); each one's register then moves its row as before.
  const void* at[4];
  uint16_t where[4];  // y << 4 | k
  uint32_t now[4];
  uint32_t pending = 0;
  auto settle = [&](uint32_t n) {
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t y = where[j] >> 4, k = where[j] & 15u;
      const uint32_t d = zero_run(c.carry[k], now[j] ^ c.band[y][k]);
      c.row[y] ^= d;
      c.sum ^= zero_runs(c.row_run, 511 - y, d);
      c.band[y][k] = now[j];
    }
  };
  for (uint32_t y = 0; y < 512; ++y) {
    const uint32_t marked = all ? 0xFFFFu : bands[y];
    const uint8_t* line = reinterpret_cast<const uint8_t*>(vram + size_t(y) * 1024);
    uint8_t* kept = c.copy + size_t(y) * 2048;
    if (y + 2 < 512) {
      // Two rows ahead, so the compares below find their bytes at hand.
      const size_t ahead = size_t(y + 2) * 2048;
      for (uint32_t p = all ? 0xFFFFu : bands[y + 2]; p; p &= p - 1) {
        const size_t at = ahead + 128 * size_t(__builtin_ctz(p));
        const uint8_t* v = reinterpret_cast<const uint8_t*>(vram) + at;
        __builtin_prefetch(v);
        __builtin_prefetch(v + 64);
        __builtin_prefetch(c.copy + at);
        __builtin_prefetch(c.copy + at + 64);
      }
    }
    uint32_t b = !marked ? 0 : avx2 ? bands_differing_avx2(line, kept, marked) : bands_differing(line, kept, marked);
    while (b) {
      const uint32_t k = uint32_t(__builtin_ctz(b));
      b &= b - 1;
      std::memcpy(kept + 128 * k, line + 128 * k, 128);
      at[pending] = line + 128 * k;
      where[pending] = uint16_t(y << 4 | k);
      if (++pending == 4) {
        crc32_update_128x4(at, now);
        settle(4);
        pending = 0;
      }
    }
  }
  for (uint32_t j = 0; j < pending; ++j) now[j] = crc32_update(0, at[j], 128);
  settle(pending);
  return zero_runs(c.row_run, 512, r) ^ c.sum;
}

// The CD-ROM snapshot's sector buffers: where they lie in it, their
// registers run from 0, and the drive's count of their writes these are for.
struct CdromCache {
  uint64_t writes = 0;
  size_t bytes = 0;  // the snapshot size the layout was taken for (0: none yet)
  uint32_t at[CDROM_SNAPSHOT_SECTORS];
  uint32_t reg[CDROM_SNAPSHOT_SECTORS];
  ZeroRun run;
};
CdromCache s_cd_cache;

// The GTE's LZCR is taken as reading it gives it (and as a state stores
// it), the count of LZCS's leading sign bits: the record's own word can lag
// (a fresh record holds 0 for LZCS 0), and a machine must digest the same
// as its own restored snapshot.
uint32_t cpu_part(const CPUState* cpu) {
  // gpr[32], pc, hi, lo lie together.
  uint32_t r = crc32_update(0xFFFFFFFFu, cpu->gpr, offsetof(CPUState, cop0));
  r = crc32_update(r, &cpu->cop0[PSX_COP0_SR], 3 * sizeof(uint32_t));
  uint32_t data[32];
  std::memcpy(data, cpu->cop2d, sizeof data);
  data[31] = gte_read_data(const_cast<CPUState*>(cpu), 31);
  r = crc32_update(r, data, sizeof data);
  r = crc32_update(r, cpu->cop2c, sizeof cpu->cop2c);
  return ~r;
}
static_assert(PSX_COP0_CAUSE == PSX_COP0_SR + 1 && PSX_COP0_EPC == PSX_COP0_SR + 2);

uint32_t clock_part() {
  const uint64_t cycles = psx_cycle_count;
  const uint32_t words[3] = {g_psx_irq_regs->i_stat, g_psx_irq_regs->i_mask, interrupts_get_cycles_since_vblank()};
  uint32_t r = crc32_update(0xFFFFFFFFu, &cycles, sizeof cycles);
  r = crc32_update(r, words, sizeof words);
  r = crc32_update(r, g_psx_icache_tv, sizeof g_psx_icache_tv);
  return ~r;
}
static_assert(sizeof g_psx_icache_tv == 4096);

uint32_t timer_part() {
  uint16_t count[3], target[3];
  uint32_t mode[3], state[3], frac[3];
  timers_get_snapshot(count, mode, target, state, frac);
  uint32_t r = crc32_update(0xFFFFFFFFu, count, sizeof count);
  r = crc32_update(r, mode, sizeof mode);
  r = crc32_update(r, target, sizeof target);
  r = crc32_update(r, state, sizeof state);
  r = crc32_update(r, frac, sizeof frac);
  return ~r;
}

uint32_t ram_part() {
  const uint8_t* ram = memory_get_ram_ptr();
  if (!ram) return 0;
  const uint32_t bytes = memory_get_ram_bytes();
  if (bytes % 4096 || bytes > PSX_RAM_ARRAY_BYTES) return crc(ram, bytes);
  uint64_t written[PSX_RAM_WRITTEN_WORDS] = {};
  memory_ram_written_take(PSX_RAM_WRITTEN_DIGESTS, written);
  return ~blocks_update(&s_ram_blocks, ram, bytes / 4096, written, 0xFFFFFFFFu);
}

uint32_t dirty_part() {
  const unsigned n = dirty_ram_get_bitmap_word_count();
  if (!n) return 0;
  Combiner c;
  for (unsigned i = 0; i < n; ++i) c.feed(dirty_ram_get_bitmap_word(i));
  return c.done();
}

// The CRC of a device snapshot written into `s`; 0 when it is empty or the
// buffer cannot grow.
template <class Write>
uint32_t snapshot_crc(Scratch* s, size_t bytes, Write write) {
  if (!bytes) return 0;
  uint8_t* buf = grow(s, bytes);
  if (!buf) return 0;
  write(buf);
  return crc(buf, bytes);
}

bool spu_regs_only() {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
    on = v && std::strcmp(v, "1") == 0;
    if (on) std::fputs("kelvane: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n", stderr);
  }
  return on == 1;
}

// The serial snapshot in its buffer, with its size; null when empty or the
// buffer cannot grow.
const uint8_t* sio_snapshot(Scratch* s, size_t* bytes) {
  *bytes = sio_snapshot_bytes();
  if (!*bytes) return nullptr;
  uint8_t* buf = grow(s, *bytes);
  if (buf) sio_snapshot_write(buf);
  return buf;
}

}  // namespace

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* parts) {
  if (!parts) return;
  *parts = {};
  if (!cpu) return;
  // The counter and the devices are lazy: charges wait in the batch and the
  // devices stand at the cycle the last service reached, which differs
  // between a machine and its restored snapshot at the same moment (a load
  // services at the first charge, a save at its own moment). Settled, both
  // read what the counter says, so two timelines digest alike.
  psx_devices_settle();
  parts->cpu = cpu_part(cpu);
  parts->clk = clock_part();
  parts->tim = timer_part();
  parts->ram = ram_part();
  parts->dirty = dirty_part();
  Combiner c;
  for (uint32_t v : {parts->cpu, parts->clk, parts->tim, parts->ram, parts->dirty}) c.feed(v);
  if (g_state_mods.has_state_digest()) {
    parts->mod = g_state_mods.state_digest();
    c.feed(parts->mod);
  }
  parts->core = c.done();
}

uint32_t netplay_core_digest(const CPUState* cpu) {
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(cpu, &p);
  return p.core;
}

uint32_t netplay_master_digest(const CPUState* cpu) {
  if (!cpu) return 0;
  return combine({netplay_core_digest(cpu), netplay_cdrom_digest()});
}

uint32_t netplay_av_digest() {
  const size_t bytes = gpu_snapshot_bytes();
  uint32_t r = 0xFFFFFFFFu;
  if (bytes) {
    uint8_t* buf = grow(&s_gpu, bytes);
    if (!buf) return 0;
    gpu_snapshot_write(buf);
    if (bytes >= kGpuPresentTailBytes) std::memset(buf + bytes - kGpuPresentTailBytes, 0, kGpuPresentTailBytes);
    r = crc32_update(r, buf, bytes);
  }
  if (const uint16_t* vram = gpu_get_vram()) r = vram_update(vram, r);
  return ~r;
}

uint32_t netplay_cdrom_digest() {
  const size_t bytes = cdrom_snapshot_bytes();
  if (!bytes) return 0;
  uint8_t* buf = grow(&s_cd, bytes);
  if (!buf) return 0;
  // The sector buffers enter by their registers (as the block caches do),
  // worked out again only when the drive wrote one of them since.
  CdromCache& k = s_cd_cache;
  const bool layout = k.bytes != bytes;
  if (layout) {
    make_zero_run(&k.run, CDROM_SNAPSHOT_SECTOR_BYTES);
    cdrom_snapshot_sector_offsets(k.at);
  }
  const uint64_t writes = cdrom_sector_writes();
  const bool fresh = layout || k.writes != writes;
  if (fresh)
    cdrom_snapshot_write(buf);
  else
    cdrom_snapshot_write_fields(buf);
  uint32_t r = 0xFFFFFFFFu;
  size_t from = 0;
  for (uint32_t i = 0; i < CDROM_SNAPSHOT_SECTORS; ++i) {
    r = crc32_update(r, buf + from, k.at[i] - from);
    if (fresh) k.reg[i] = crc32_update(0, buf + k.at[i], CDROM_SNAPSHOT_SECTOR_BYTES);
    r = zero_run(k.run, r) ^ k.reg[i];
    from = k.at[i] + CDROM_SNAPSHOT_SECTOR_BYTES;
  }
  r = crc32_update(r, buf + from, bytes - from);
  k.writes = writes;
  k.bytes = bytes;
  return ~r;
}

uint32_t netplay_spu_regs_digest() {
  return snapshot_crc(&s_shared, spu_snapshot_bytes(), [](uint8_t* b) { spu_snapshot_write(b); });
}

// The blocks the digests took since the last since-take.
static uint64_t s_spu_since[SPU_RAM_WRITTEN_WORDS];

void netplay_spu_ram_since_take(uint64_t* out) {
  for (uint32_t w = 0; w < SPU_RAM_WRITTEN_WORDS; ++w) {
    out[w] = s_spu_since[w] | g_spu_ram_written[w];
    s_spu_since[w] = 0;
  }
}

uint32_t netplay_spu_digest() {
  Combiner c;
  c.feed(netplay_spu_regs_digest());
  const uint8_t* ram = spu_get_ram_ptr();
  const uint32_t n = spu_get_ram_bytes();
  if (!spu_regs_only() && ram && n) {
    if (n == SPU_RAM_BYTES) {
      for (uint32_t w = 0; w < SPU_RAM_WRITTEN_WORDS; ++w) s_spu_since[w] |= g_spu_ram_written[w];
      c.reg = blocks_update(&s_spu_blocks, ram, n / SPU_RAM_BLOCK_BYTES, g_spu_ram_written, c.reg);
    }
    else
      c.reg = crc32_update(c.reg, ram, n);
  }
  return c.done();
}

uint32_t netplay_mdec_digest() {
  return snapshot_crc(&s_shared, mdec_snapshot_bytes(), [](uint8_t* b) { mdec_snapshot_write(b); });
}

uint32_t netplay_aux_digest() { return combine({netplay_spu_digest(), netplay_mdec_digest()}); }

uint32_t netplay_spad_digest() {
  const uint8_t* spad = memory_get_scratchpad_ptr();
  return spad ? crc(spad, kScratchpadBytes) : 0;
}

uint32_t netplay_dma_digest() {
  return snapshot_crc(&s_shared, dma_snapshot_bytes(), [](uint8_t* b) { dma_snapshot_write(b); });
}

uint32_t netplay_sio_digest() {
  size_t size = 0;
  const uint8_t* buf = sio_snapshot(&s_sio, &size);
  if (!buf) return 0;
  uint32_t ends[5] = {};
  sio_snapshot_section_ends(ends);
  if (ends[4] == size && ends[3] <= size) return crc(buf, ends[3]);
  return crc(buf, size);
}

void netplay_sio_digest_parts(uint32_t out[5]) {
  if (!out) return;
  std::memset(out, 0, 5 * sizeof(uint32_t));
  size_t size = 0;
  const uint8_t* buf = sio_snapshot(&s_sio_parts, &size);
  if (!buf) return;
  uint32_t ends[5] = {};
  sio_snapshot_section_ends(ends);
  if (ends[4] != size) return;
  for (int k = 1; k < 5; ++k)
    if (ends[k] < ends[k - 1]) return;
  uint32_t from = 0;
  for (int k = 0; k < 5; ++k) {
    out[k] = crc(buf + from, ends[k] - from);
    from = ends[k];
  }
}

uint32_t netplay_baseline_ext_digest() {
  const uint32_t aux = netplay_aux_digest(), cd = netplay_cdrom_digest(), spad = netplay_spad_digest(),
                 dma = netplay_dma_digest(), sio = netplay_sio_digest();
  return combine({aux, cd, spad, dma, sio});
}
