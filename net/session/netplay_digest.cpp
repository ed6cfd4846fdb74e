// The state digests (see netplay_digest.h) and the conversions between
// the serial port's pad record and the rollback engine's input row.
#include "net/session/netplay_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "net/session/rollback_engine.h"
#include "net/session/session_neighbours.h"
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
#include "runtime/gte/gte.h"
#include "runtime/input/sio.h"

namespace {

// Reduces machine state to 32-bit CRCs, so that two machines can be compared by a few numbers.
// Devices write a snapshot into a reused buffer, memories are hashed in place, and the partial
// digests are fed in a fixed order into a combining register. The core digest is the base, the
// master digest adds the CD-ROM, and the baseline extension gathers the remaining devices apart
// from the picture. Order and width of the fed values are part of the result, so both sides must
// hash alike. The static buffers rule out concurrent calls. The last two functions convert pads to
// input rows and back.
enum : uint32_t { kVramBytes = 1024 * 1024, kScratchpadBytes = 1024, kGpuPresentTailBytes = 12 };

// A serialisation buffer that grows to the largest snapshot seen. It lives
// for the run.
struct Scratch {
  uint8_t* data = nullptr;
  size_t capacity = 0;
};
// s_shared serves the SPU, MDEC and DMA snapshots in turn. That works because only the CRC leaves
// snapshot_crc, not a pointer into the buffer.
Scratch s_cd, s_gpu, s_sio, s_sio_parts, s_shared;

uint8_t* grow(Scratch* s, size_t bytes) {
  if (bytes > s->capacity) {
    // Held in a separate pointer: when realloc fails, the old block and its capacity stay valid
    // for smaller snapshots.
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
  // Starts at all ones and is inverted in done(), the usual CRC-32 framing; between the two,
  // crc32_update works on the bare register.
  uint32_t reg = 0xFFFFFFFFu;
  void feed(uint32_t v) {
    // Laid out low byte first by hand, so the host's byte order does not change the combined
    // value.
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

// The GTE's LZCR is taken as reading it gives it (and as a state stores
// it), the count of LZCS's leading sign bits: the record's own word can lag
// (a fresh record holds 0 for LZCS 0), and a machine must digest the same
// as its own restored snapshot.
uint32_t cpu_part(const CPUState* cpu) {
  // gpr[32], pc, hi, lo lie together.
  uint32_t r = crc32_update(0xFFFFFFFFu, cpu->gpr, offsetof(CPUState, cop0));
  // Takes SR, Cause and EPC in one run, which the assertion after this function keeps adjacent.
  // The other cop0 registers stay out of the digest.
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
  // Hashing the arrays one by one, not as a struct, keeps padding bytes out of the CRC.
  uint32_t r = crc32_update(0xFFFFFFFFu, count, sizeof count);
  r = crc32_update(r, mode, sizeof mode);
  r = crc32_update(r, target, sizeof target);
  r = crc32_update(r, state, sizeof state);
  r = crc32_update(r, frac, sizeof frac);
  return ~r;
}

uint32_t ram_part() {
  const uint8_t* ram = memory_get_ram_ptr();
  return ram ? crc(ram, memory_get_ram_bytes()) : 0;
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

// Latched on first use, and only the text "1" turns it on. It changes the SPU digest and through
// it the aux and baseline digests, so values from two processes compare only under the same
// setting.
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

// Chains the parts into core in the order cpu, clk, tim, ram, dirty and then mod. A null cpu
// leaves everything 0, core included.
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* parts) {
  if (!parts) return;
  *parts = {};
  if (!cpu) return;
  parts->cpu = cpu_part(cpu);
  parts->clk = clock_part();
  parts->tim = timer_part();
  parts->ram = ram_part();
  parts->dirty = dirty_part();
  Combiner c;
  for (uint32_t v : {parts->cpu, parts->clk, parts->tim, parts->ram, parts->dirty}) c.feed(v);
  // A title without its own digest feeds nothing here, rather than a zero word, and its mod part
  // stays 0.
  if (psx_mod_netplay_has_state_digest()) {
    parts->mod = psx_mod_netplay_state_digest();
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
  // Returns early, since combining a core digest of 0 with the CD-ROM's would give an
  // ordinary-looking value.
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
    // Blanks the last 12 bytes in the buffer, not in the GPU, so machines that differ only there
    // digest alike.
    if (bytes >= kGpuPresentTailBytes) std::memset(buf + bytes - kGpuPresentTailBytes, 0, kGpuPresentTailBytes);
    r = crc32_update(r, buf, bytes);
  }
  // Continues the same register, so an empty GPU snapshot still leaves VRAM covered. With neither
  // present the untouched register inverts to 0.
  if (const uint16_t* vram = gpu_get_vram()) r = crc32_update(r, vram, kVramBytes);
  return ~r;
}

uint32_t netplay_cdrom_digest() {
  return snapshot_crc(&s_cd, cdrom_snapshot_bytes(), [](uint8_t* b) { cdrom_snapshot_write(b); });
}

uint32_t netplay_spu_regs_digest() {
  return snapshot_crc(&s_shared, spu_snapshot_bytes(), [](uint8_t* b) { spu_snapshot_write(b); });
}

uint32_t netplay_spu_digest() {
  Combiner c;
  c.feed(netplay_spu_regs_digest());
  const uint8_t* ram = spu_get_ram_ptr();
  const uint32_t n = spu_get_ram_bytes();
  // Runs the RAM bytes straight through the combiner's register, after the registers' digest.
  if (!spu_regs_only() && ram && n) c.reg = crc32_update(c.reg, ram, n);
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
  // Leaves the last section out when the section ends agree with the size: ends 10, 20, 30, 40, 48
  // and size 48 hash the first 40 bytes. If they disagree, the whole snapshot is hashed.
  if (ends[4] == size && ends[3] <= size) return crc(buf, ends[3]);
  return crc(buf, size);
}

// Gives one CRC per section, including the last one, which netplay_sio_digest leaves out. All five
// stay 0 when the snapshot is missing or its section ends are inconsistent.
void netplay_sio_digest_parts(uint32_t out[5]) {
  if (!out) return;
  std::memset(out, 0, 5 * sizeof(uint32_t));
  size_t size = 0;
  const uint8_t* buf = sio_snapshot(&s_sio_parts, &size);
  if (!buf) return;
  uint32_t ends[5] = {};
  sio_snapshot_section_ends(ends);
  if (ends[4] != size) return;
  // Falling ends would make the unsigned length ends[k] - from wrap to a huge value; equal ends
  // are an empty section and pass.
  for (int k = 1; k < 5; ++k)
    if (ends[k] < ends[k - 1]) return;
  uint32_t from = 0;
  for (int k = 0; k < 5; ++k) {
    out[k] = crc(buf + from, ends[k] - from);
    from = ends[k];
  }
}

uint32_t netplay_baseline_ext_digest() {
  // Each digest is finished to a number before the next begins, which lets several of them use
  // s_shared.
  const uint32_t aux = netplay_aux_digest(), cd = netplay_cdrom_digest(), spad = netplay_spad_digest(),
                 dma = netplay_dma_digest(), sio = netplay_sio_digest();
  return combine({aux, cd, spad, dma, sio});
}

// ---- pads and input rows ------------------------------------------------------------

void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, RnetInputRow* out) {
  if (!out) return;
  *out = {};
  out->tick = tick;
  out->present = 1;
  out->predicted = predicted ? 1 : 0;
  if (!pad) {
    // No pad still gives a present row: nothing pressed, as buttons are active low, and sticks at
    // 0, their centre.
    out->buttons = 0xFFFF;
    return;
  }
  // Normalises a copy, so the caller's pad stays as it was.
  PsxNetPad p = *pad;
  psx_netplay_normalize_pad(&p);
  out->buttons = p.buttons;
  // Adding 0x80 modulo 256 recentres a byte and, done twice, restores it.
  out->stick_x = int8_t(uint8_t(p.a0 + 0x80));
  // 0x80 becomes 0, 0x00 becomes -128 and 0xFF becomes 127.
  out->stick_y = int8_t(uint8_t(p.a1 + 0x80));
  out->pad_type = p.type;
  out->aux0 = p.a2;
  out->aux1 = p.a3;
}

void netplay_ih_frame_to_pad(const RnetInputRow* row, PsxNetPad* out) {
  if (!out) return;
  *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
  // An absent row leaves the resting pad set above: nothing pressed and all four stick bytes at
  // 0x80.
  if (!row || !row->present) return;
  out->buttons = row->buttons;
  out->a0 = uint8_t(uint8_t(row->stick_x) + 0x80);
  out->a1 = uint8_t(uint8_t(row->stick_y) + 0x80);
  // A type outside 0..3 is replaced by 0 instead of being passed on.
  out->type = row->pad_type < 4 ? row->pad_type : 0;
  out->a2 = row->aux0;
  out->a3 = row->aux1;
  psx_netplay_normalize_pad(out);
}
