// Sound processor: register file, sound RAM, transfers, the 48 voices with
// their envelopes and sweeps, noise, capture, the sound-RAM interrupt,
// reverb, the lazy mixer and its output and CD-audio rings, mod sample
// banks and private voices, snapshots and diagnostics.
//
// Time: one output frame is 768 guest cycles (44,100 Hz). Nothing mixes on a
// timer: every entry point first calls spu_catch_up, which mixes whole frames
// up to the guest clock and keeps the remainder for the next call. Sound-RAM
// addresses are bytes and wrap at 0x80000; address registers count 8-byte
// units. Everything here runs on the main thread and takes no locks.
#include "runtime/devices/spu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "diag/diag_ring.h"
#include "platform/plat_memory.h"
#include "runtime/devices/psx_hash.h"
#include "runtime/devices/spu_engine.h"
#include "runtime/devices/spu_neighbours.h"

namespace {

// Register offsets from 0x1F801C00.
enum : uint32_t {
  R_MAINVOL_L = 0x180, R_MAINVOL_R = 0x182, R_KON_LO = 0x188, R_KON_HI = 0x18A, R_KOFF_LO = 0x18C,
  R_KOFF_HI = 0x18E, R_PMON_LO = 0x190, R_PMON_HI = 0x192, R_NON_LO = 0x194, R_NON_HI = 0x196,
  R_EON_LO = 0x198, R_EON_HI = 0x19A, R_ENDX_LO = 0x19C, R_ENDX_HI = 0x19E, R_REV_BASE = 0x1A2,
  R_IRQ_ADDR = 0x1A4, R_XFER_ADDR = 0x1A6, R_FIFO = 0x1A8, R_SPUCNT = 0x1AA, R_SPUSTAT = 0x1AE,
  R_CDVOL_L = 0x1B0, R_CDVOL_R = 0x1B2, R_CURVOL_L = 0x1B8, R_CURVOL_R = 0x1BA,
};

struct SpuVoice {
  uint32_t on, cur_addr, repeat_addr, bank, next_bank;
  int16_t buf[31];  // [0..2] history of the previous block (oldest first), [3..30] this block
  int32_t sample_index;
  uint32_t pitch_counter;
  int16_t newest, previous;
  uint8_t block_flags;
  int16_t env_level;
  uint32_t env_counter;
  uint8_t env_phase;  // 0 attack, 1 decay, 2 sustain, 3 release
  SpuSweep sweep[2];
};

// Everything the state section covers, so a snapshot can be staged in a
// copy and applied whole.
struct SpuMachine {
  uint16_t regs[256];
  SpuVoice voices[48];
  uint32_t transfer_addr, key_on_count, endx_latch, kon_latch, koff_latch;
  uint8_t irq_flag;
  uint16_t noise_reg;
  int32_t noise_timer;
  uint32_t rev_cur;
  uint8_t rev_phase;
  int32_t rev_held_l, rev_held_r, rev_out_l, rev_out_r;
  uint32_t capture_pos;
  SpuSweep main_sweep[2];
  uint32_t private_enabled;
  uint16_t private_regs[24][8];
  uint8_t private_modes[24];
};

struct SampleBank {
  uint8_t* data;
  uint32_t length;
};

constexpr uint32_t BATCH = 2048;
static_assert(BATCH == SPU_SHADOW_BATCH, "the shadow tap holds one batch");
constexpr uint32_t SNAP_BASE = 3312, SNAP_PRIVATE = 6456;

SpuMachine M;
uint8_t spu_ram[SPU_RAM_BYTES];
}  // namespace
uint64_t g_spu_ram_written[SPU_RAM_WRITTEN_WORDS] = {~0ull, ~0ull, ~0ull, ~0ull};
namespace {
static_assert(SPU_RAM_WRITTEN_WORDS == 4);
SampleBank sample_banks[32];
const uint8_t silent_end_block[16] = {0x00, 0x01};

uint64_t s_clock;
uint32_t s_clock_valid, s_clock_carry;
int s_catching_up;

int16_t s_out[SPU_OUT_RING_FRAMES * 2];
uint32_t s_out_head, s_out_count;
uint64_t s_out_drops;
bool (*s_output_suppressed)();

int16_t cd_ring[SPU_CD_RING_FRAMES * 2];
uint32_t cd_read_pos, cd_write_pos, cd_frame_count;
uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;

uint64_t render_frames, nonzero_frames;
int32_t peak, last_peak;

SpuEvent (&s_events)[SPU_EVENT_RING] = plat_mem_table<SpuEvent[SPU_EVENT_RING]>("the SPU event ring", PLAT_TABLE_TRACE);
uint64_t s_event_seq;
uint32_t s_event_idx;

int16_t s_batch[BATCH * 2];
int16_t s_voice_sum[BATCH * 2];

inline uint16_t& reg(uint32_t off) { return M.regs[off >> 1]; }
// Reverb registers are named by the low 12 bits of their guest address.
inline int32_t rv(uint32_t lo12) { return M.regs[(lo12 - 0xC00) >> 1]; }
inline int32_t rvs(uint32_t lo12) { return (int16_t)M.regs[(lo12 - 0xC00) >> 1]; }
inline uint16_t* voice_regs(int v) { return v < 24 ? &M.regs[v * 8] : M.private_regs[v - 24]; }
inline bool irq_enabled() { return reg(R_SPUCNT) & 0x40; }

// A product the console forms in 32 bits: wraps instead of overflowing.
inline int32_t mul32(int32_t a, int32_t b) { return (int32_t)(uint32_t)((int64_t)a * b); }

inline uint16_t ram_r16(uint32_t a) { return (uint16_t)(spu_ram[a] | spu_ram[a + 1] << 8); }
inline void ram_w16(uint32_t a, uint16_t v) {
  // An odd address may put the second byte in the next block.
  g_spu_ram_written[(a >> 17) & 3u] |= uint64_t(1) << ((a >> 11) & 63u);
  g_spu_ram_written[((a + 1) >> 17) & 3u] |= uint64_t(1) << (((a + 1) >> 11) & 63u);
  spu_ram[a] = (uint8_t)v;
  spu_ram[a + 1] = (uint8_t)(v >> 8);
}
// The same at an even address (the reverb's): both bytes in one block.
inline void ram_w16_even(uint32_t a, uint16_t v) {
  g_spu_ram_written[(a >> 17) & 3u] |= uint64_t(1) << ((a >> 11) & 63u);
  std::memcpy(spu_ram + a, &v, 2);
}

// Level of a volume register: the sweep level in sweep mode, else the
// register doubled and read as signed 16 bits.
inline int32_t vol_level(uint16_t r, const SpuSweep& sw) { return (r & 0x8000) ? sw.level : (int16_t)(uint16_t)(r * 2); }

void vol_reg_write(SpuSweep* sw, uint16_t value) {
  if (!(value & 0x8000)) sw->level = (int16_t)(uint16_t)(value * 2);
  sw->counter = 0;
}

// The shadow mix's voice tap, filled while the shadow is on (null while
// off): what each playing voice plays in each frame of the batch.
SpuShadowTap* s_tap;

inline void tap_voice(uint32_t f, int v, const SpuVoice& vo, int32_t index, uint32_t counter, int16_t level,
                      int32_t vol_l, int32_t vol_r) {
  SpuShadowVoice& t = s_tap->voices[f][v];
  for (int k = 0; k < 4; k++) {
    const int32_t i = index - 1 + k;
    t.s[k] = vo.buf[3 + (i < 0 ? 0 : i > 27 ? 27 : i)];
  }
  // The fraction the exact mix plays at (a counter left at or above one
  // sample at a block's end is consumed over the next frames).
  t.t = (float)(counter & 0xFFF) * (1.0f / 4096.0f);
  t.env = (uint16_t)level;
  t.vol_l = (int16_t)(vol_l / 2);
  t.vol_r = (int16_t)(vol_r / 2);
  t.valid = 1;
}

inline void tap_frame(uint32_t f, int32_t main_l, int32_t main_r, bool enabled) {
  if (!s_tap) return;
  s_tap->frames[f] = SpuShadowFrame{(int16_t)(main_l / 2), (int16_t)(main_r / 2), enabled ? 1u : 0u};
}

void tap_clear(uint32_t n) {
  if (s_tap) std::memset(s_tap->voices, 0, sizeof(s_tap->voices[0]) * n);
}

void spu_event_record(int kind, int voice, uint32_t value) {
  if (!diag_server_rings_on()) return;
  SpuEvent& e = s_events[s_event_seq & (SPU_EVENT_RING - 1)];
  e = SpuEvent{};
  e.seq = s_event_seq;
  e.frame = (uint32_t)s_frame_count;
  e.kind = (uint8_t)kind;
  e.voice = (uint8_t)voice;
  e.address = value;
  if (voice >= 0 && voice < 48) {
    const uint16_t* r = voice_regs(voice);
    e.vol_l = r[0];
    e.vol_r = r[1];
    e.pitch = r[2];
    e.adsr_lo = r[4];
    e.adsr_hi = r[5];
  }
  s_event_seq++;
  s_event_idx = (uint32_t)(s_event_seq & (SPU_EVENT_RING - 1));
}

// Where the SPU raises its interrupt; tests watch the raises through it.
static void (*s_irq_sink)(int line, int source) = psx_irq_raise;

// Sound-RAM interrupt: any 8-byte unit of [a, a + length) equal to the IRQ
// address raises line 9 once until SPUCNT bit 6 is cleared.
void spu_irq_check(uint32_t a, uint32_t length) {
  a &= 0x7FFFF;
  uint32_t target = reg(R_IRQ_ADDR);
  for (uint32_t u = a >> 3, last = (a + length - 1) >> 3; u <= last; u++) {
    if ((u & 0xFFFF) != target) continue;
    if (!M.irq_flag) {
      M.irq_flag = 1;
      s_irq_sink(9, (int)(target * 8));
      spu_event_record(SPU_EV_IRQ, 255, target * 8);
    }
    return;
  }
}

void voice_reset_play(SpuVoice& vo) {
  SpuSweep keep[2] = {vo.sweep[0], vo.sweep[1]};
  uint32_t next_bank = vo.next_bank;
  vo = SpuVoice{};
  vo.sweep[0] = keep[0];
  vo.sweep[1] = keep[1];
  vo.on = 1;
  vo.bank = next_bank;
  vo.sample_index = 28;
}

void voice_key_on(int v) {
  SpuVoice& vo = M.voices[v];
  const uint16_t* r = voice_regs(v);
  voice_reset_play(vo);
  vo.cur_addr = (r[3] * 8u) & 0x7FFF0;
  vo.repeat_addr = (r[7] * 8u) & 0x7FFF0;
  if (v < 24) M.endx_latch &= ~(1u << v);
  M.key_on_count++;
  spu_event_record(SPU_EV_KEYON, v, vo.cur_addr);
}

void key_on(uint32_t mask) {
  for (int v = 0; v < 24; v++)
    if (mask & (1u << v)) voice_key_on(v);
}

void voice_key_off(int v) {
  SpuVoice& vo = M.voices[v];
  if (!vo.on) return;
  spu_event_record(SPU_EV_KEYOFF, v, vo.cur_addr);
  vo.env_phase = 3;
  vo.env_counter = 0;
}

// Events a voice-major mix keeps back, to log them in the order the
// frame-by-frame mix logs them (by frame, then by voice).
struct HeldEvent {
  uint32_t frame;
  uint8_t kind, voice;
  uint32_t address;
};
constexpr uint32_t HELD_EVENTS = 16384;
HeldEvent s_held[HELD_EVENTS];
uint32_t s_held_count;
// Set while voices render ahead of the frame-by-frame work: the frame they
// are at, and the first sound-RAM byte reverb may write (SPU_RAM_BYTES: none).
struct VoiceAhead {
  uint32_t frame;
  uint32_t reverb_from;
  bool blocked;  // a voice wanted a block that the frame-by-frame work may still write
};
VoiceAhead* s_ahead;

void voice_event(int kind, int v, uint32_t address) {
  if (!s_ahead) {
    spu_event_record(kind, v, address);
  } else if (s_held_count < HELD_EVENTS) {
    s_held[s_held_count++] = {s_ahead->frame, (uint8_t)kind, (uint8_t)v, address};
  } else {
    s_ahead->blocked = true;
  }
}

void voice_next_block(int v, SpuVoice& vo, uint16_t ctl) {
  uint8_t f = vo.block_flags;
  if (f & 1) {
    vo.cur_addr = vo.repeat_addr & 0x7FFFF;
    if (!(f & 2)) {
      voice_event(SPU_EV_END_STOP, v, vo.cur_addr);
      vo.env_phase = 3;
      vo.env_counter = 0;
      vo.env_level = 0;
    } else {
      voice_event(SPU_EV_END_LOOP, v, vo.cur_addr);
    }
  }
  uint32_t a = vo.cur_addr & 0x7FFFF, next;
  if (a + 16 > SPU_RAM_BYTES) {
    a = 0;
    next = 16;
  } else {
    next = (a + 16) & 0x7FFFF;
  }
  const uint8_t* src = silent_end_block;
  if (vo.bank == 0) {
    // Ahead of the frames, a block the capture buffers or the reverb may
    // still write this batch would be read too early.
    if (s_ahead && (a < 0x1000 || a + 16 > s_ahead->reverb_from)) s_ahead->blocked = true;
    if (ctl & 0x40) spu_irq_check(a, 16);
    src = spu_ram + a;
  } else if (vo.bank < 32 && sample_banks[vo.bank].data && sample_banks[vo.bank].length >= 16 &&
             a <= sample_banks[vo.bank].length - 16) {
    src = sample_banks[vo.bank].data + a;
  }
  vo.buf[0] = vo.buf[28];
  vo.buf[1] = vo.buf[29];
  vo.buf[2] = vo.buf[30];
  uint8_t flags = spu_adpcm_decode(src, &vo.buf[3], &vo.newest, &vo.previous);
  if (flags & 4) {
    vo.repeat_addr = a;
    if (v < 24) M.regs[v * 8 + 7] = (uint16_t)(a >> 3);
  }
  vo.block_flags = flags;
  vo.sample_index = 0;
  vo.cur_addr = next;
  if ((flags & 1) && v < 24) M.endx_latch |= 1u << v;
}

// The ADSR rule of a phase.
SpuEnvRule adsr_rule(uint32_t A, int phase) {
  switch (phase) {
    case 0: return spu_env_rule((A >> 8) & 0x7F, false, A & 0x8000, 0x7F);
    case 1: return spu_env_rule(((A >> 4) & 0xF) * 4, true, true, 0x7F);
    case 2: return spu_env_rule((A >> 22) & 0x7F, A & (1u << 30), A & (1u << 31), 0x7F);
    default: return spu_env_rule(((A >> 16) & 0x1F) * 4, true, A & (1u << 21), 0x7C);
  }
}

void voice_envelope(SpuVoice& vo, const uint16_t* r) {
  const uint32_t A = r[4] | (uint32_t)r[5] << 16;
  if (vo.env_phase == 0 && vo.env_level == 0x7FFF) vo.env_phase = 1;
  const int16_t before = vo.env_level;
  spu_env_apply(adsr_rule(A, vo.env_phase), vo.env_level, &vo.env_level, &vo.env_counter);
  if (vo.env_phase == 1) {
    if (vo.env_level != before && vo.env_level < (int32_t)((A & 0xF) + 1) * 0x800) vo.env_phase = 2;
  } else if (vo.env_phase == 3 && vo.env_level == 0) {
    vo.on = 0;
  }
}

// One output frame of one playing voice: its sample after the envelope.
inline int32_t voice_step(int v, uint16_t ctl, bool noise_mode, uint32_t f) {
  SpuVoice& vo = M.voices[v];
  const uint16_t* r = voice_regs(v);
  if (vo.sample_index > 27) voice_next_block(v, vo, ctl);
  if (s_tap)
    tap_voice(f, v, vo, vo.sample_index, vo.pitch_counter, vo.env_level, vol_level(r[0], vo.sweep[0]),
              vol_level(r[1], vo.sweep[1]));
  int32_t value = noise_mode ? (int16_t)M.noise_reg
                             : spu_gauss_interp(&vo.buf[3 + vo.sample_index], (vo.pitch_counter >> 4) & 0xFF);
  int32_t out = spu_clamp16((value * vo.env_level) >> 15);
  voice_envelope(vo, r);
  vo.pitch_counter += r[2] & 0x3FFF;
  while (vo.pitch_counter >= 0x1000 && vo.sample_index < 28) {
    vo.pitch_counter -= 0x1000;
    vo.sample_index++;
  }
  return out;
}

void noise_step(uint16_t ctl) {
  M.noise_timer -= ((ctl >> 8) & 3) + 4;
  if (M.noise_timer >= 0) return;
  int32_t reload = 0x20000 >> ((ctl >> 10) & 0xF);
  M.noise_timer += reload;
  uint16_t n = M.noise_reg;
  uint16_t fb = (uint16_t)(~((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10)) & 1);
  M.noise_reg = (uint16_t)(n << 1 | fb);
  if (M.noise_timer < 0) M.noise_timer += reload;
}

inline void capture_write(uint32_t offset, int16_t value) {
  uint32_t a = (M.capture_pos + offset) & 0x7FFFF;
  if (irq_enabled()) spu_irq_check(a, 2);
  if (a + 1 < SPU_RAM_BYTES) ram_w16(a, (uint16_t)value);
}

// A frame's four capture samples (CD left and right, voices 1 and 3), then
// the position moves on. At an even position without the interrupt test
// (always, but after a damaged snapshot or with the test on) the four lie
// in the first two 2 KiB blocks.
inline void capture_frame(int16_t cd_l, int16_t cd_r, int16_t v1, int16_t v3) {
  const uint32_t pos = M.capture_pos;
  if (!(pos & 1u) && !irq_enabled()) {
    g_spu_ram_written[0] |= 3u;
    std::memcpy(spu_ram + pos, &cd_l, 2);
    std::memcpy(spu_ram + pos + 0x400, &cd_r, 2);
    std::memcpy(spu_ram + pos + 0x800, &v1, 2);
    std::memcpy(spu_ram + pos + 0xC00, &v3, 2);
  } else {
    capture_write(0x000, cd_l);
    capture_write(0x400, cd_r);
    capture_write(0x800, v1);
    capture_write(0xC00, v3);
  }
  M.capture_pos = (pos + 2) & 0x3FF;
}

// Address of a reverb sample: register X (8-byte units) plus o bytes from
// the current address, wrapped inside the work area [base, 0x80000). A step
// reads the area's base and the current address once (nothing in it moves
// them) and the interrupt test once (no register is written in a step).
struct RevArea {
  int32_t base, size, cur;  // cur: the current address less base
  bool irq;
  RevArea() {
    base = rv(0xDA2) * 8;
    size = (int32_t)SPU_RAM_BYTES - base;
    cur = (int32_t)M.rev_cur - base;
    irq = irq_enabled();
  }
  uint32_t addr(uint32_t lo12, int32_t o) const {
    int32_t m = rv(lo12) * 8 + cur + o;
    // Usually one step away from the area; the division is the rare case.
    if (m >= size) [[unlikely]] {
      m -= size;
      if (m >= size) m %= size;
    } else if (m < 0) [[unlikely]] {
      m += size;
      if (m < 0) {
        m %= size;
        if (m < 0) m += size;
      }
    }
    return (uint32_t)(base + m) & 0x7FFFE;
  }
  int32_t read(uint32_t lo12, int32_t o) const {
    const uint32_t a = addr(lo12, o);
    if (irq) spu_irq_check(a, 2);
    return (int16_t)ram_r16(a);
  }
  void write(uint32_t lo12, int32_t o, int32_t value) const {
    const uint32_t a = addr(lo12, o);
    if (irq) spu_irq_check(a, 2);
    ram_w16_even(a, (uint16_t)spu_clamp16(value));
  }
};

void reverb_run(int32_t left_in, int32_t right_in, bool write_enable) {
  const RevArea w;
  int32_t lin = mul32(left_in, rvs(0xDFC)) >> 15;
  int32_t rin = mul32(right_in, rvs(0xDFE)) >> 15;
  int32_t iir = rvs(0xDC4), wall = rvs(0xDCE);
  auto reflect = [&](uint32_t dst, uint32_t src, int32_t in) {
    int32_t prev = w.read(dst, -2);
    int32_t s = w.read(src, 0);
    if (write_enable) w.write(dst, 0, prev + (mul32(iir, (mul32(wall, s) >> 15) + in - prev) >> 15));
  };
  reflect(0xDD4, 0xDE0, lin);
  reflect(0xDD6, 0xDE2, rin);
  reflect(0xDE4, 0xDF2, lin);
  reflect(0xDE6, 0xDF0, rin);
  int32_t c1 = rvs(0xDC6), c2 = rvs(0xDC8), c3 = rvs(0xDCA), c4 = rvs(0xDCC);
  int32_t l = (mul32(c1, w.read(0xDD8, 0)) >> 15) + (mul32(c2, w.read(0xDDC, 0)) >> 15) +
              (mul32(c3, w.read(0xDE8, 0)) >> 15) + (mul32(c4, w.read(0xDEC, 0)) >> 15);
  int32_t r = (mul32(c1, w.read(0xDDA, 0)) >> 15) + (mul32(c2, w.read(0xDDE, 0)) >> 15) +
              (mul32(c3, w.read(0xDEA, 0)) >> 15) + (mul32(c4, w.read(0xDEE, 0)) >> 15);
  auto allpass = [&](int32_t x, uint32_t at, int32_t vol, int32_t off) {
    x -= mul32(vol, w.read(at, -off)) >> 15;
    if (write_enable) w.write(at, 0, x);
    return (mul32(vol, spu_clamp16(x)) >> 15) + w.read(at, -off);
  };
  int32_t off1 = rv(0xDC0) * 8, off2 = rv(0xDC2) * 8, v1 = rvs(0xDD0), v2 = rvs(0xDD2);
  l = allpass(l, 0xDF4, v1, off1);
  r = allpass(r, 0xDF6, v1, off1);
  l = allpass(l, 0xDF8, v2, off2);
  r = allpass(r, 0xDFA, v2, off2);
  M.rev_out_l = mul32(spu_clamp16(l), rvs(0xD84)) >> 15;
  M.rev_out_r = mul32(spu_clamp16(r), rvs(0xD86)) >> 15;
}

void reverb_step(int32_t left_in, int32_t right_in, bool write_enable) {
  // Writing off, both output volumes zero and no interrupt to raise (as a
  // game without reverb leaves it): the step's reads change nothing and its
  // output is zero; only the current address moves on.
  if (!write_enable && !rv(0xD84) && !rv(0xD86) && !irq_enabled()) {
    M.rev_out_l = M.rev_out_r = 0;
  } else {
    reverb_run(left_in, right_in, write_enable);
  }
  uint32_t base = (uint32_t)rv(0xDA2) * 8;
  M.rev_cur = (M.rev_cur + 2) & 0x7FFFE;
  if (M.rev_cur < base) M.rev_cur = base;
}

bool any_voice_on() {
  int n = M.private_enabled ? 48 : 24;
  for (int v = 0; v < n; v++)
    if (M.voices[v].on) return true;
  return false;
}

void output_append(const int16_t* frames, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    uint32_t at;
    if (s_out_count < SPU_OUT_RING_FRAMES) {
      at = (s_out_head + s_out_count) & (SPU_OUT_RING_FRAMES - 1);
      s_out_count++;
    } else {
      at = s_out_head;
      s_out_head = (s_out_head + 1) & (SPU_OUT_RING_FRAMES - 1);
      s_out_drops++;
    }
    s_out[at * 2] = frames[i * 2];
    s_out[at * 2 + 1] = frames[i * 2 + 1];
  }
}

// What the voices gave one output frame: the dry and reverb sums and the
// two voices the capture buffers take.
struct FrameVoices {
  int32_t dl, dr, rl, rr, v1, v3;
};

// Everything of one output frame after the voices, in order: the voice sum
// tap, CD audio, capture, noise, reverb, the main volume (main_l/main_r as
// they were before this frame's sweep step) and the output.
struct FrameTail {
  uint16_t ctl;
  int32_t cd_vol_l, cd_vol_r;
  bool rev_write_enable;
  int32_t batch_peak;
};

inline void frame_tail(FrameTail& t, uint32_t f, int32_t main_l, int32_t main_r, FrameVoices x) {
  const uint16_t ctl = t.ctl;
  s_voice_sum[f * 2] = (int16_t)spu_clamp16(x.dl);
  s_voice_sum[f * 2 + 1] = (int16_t)spu_clamp16(x.dr);

  int32_t cdl = 0, cdr = 0;
  bool have_cd = cd_frame_count > 0;
  if (have_cd) {
    cdl = cd_ring[cd_read_pos * 2];
    cdr = cd_ring[cd_read_pos * 2 + 1];
    cd_read_pos = (cd_read_pos + 1) % SPU_CD_RING_FRAMES;
    cd_frame_count--;
  }
  if (ctl & 1) {
    if (have_cd) {
      int32_t al = (cdl * t.cd_vol_l) >> 15, ar = (cdr * t.cd_vol_r) >> 15;
      x.dl += al;
      x.dr += ar;
      if (ctl & 4) {
        x.rl += al;
        x.rr += ar;
      }
    } else if (cd_push_frames) {
      cd_underflow_frames++;
    }
  }

  capture_frame((int16_t)cdl, (int16_t)cdr, (int16_t)x.v1, (int16_t)x.v3);
  noise_step(ctl);

  int32_t frl, frr;
  if (M.rev_phase == 0) {
    M.rev_held_l = x.rl;
    M.rev_held_r = x.rr;
    frl = M.rev_out_l;
    frr = M.rev_out_r;
  } else {
    int32_t prev_l = M.rev_out_l, prev_r = M.rev_out_r;
    reverb_step(spu_clamp16((M.rev_held_l + x.rl) >> 1), spu_clamp16((M.rev_held_r + x.rr) >> 1), t.rev_write_enable);
    frl = (prev_l + M.rev_out_l) >> 1;
    frr = (prev_r + M.rev_out_r) >> 1;
  }
  M.rev_phase ^= 1;

  int32_t ol = (spu_clamp16(x.dl + frl) * main_l) >> 15;
  int32_t orr = (spu_clamp16(x.dr + frr) * main_r) >> 15;
  if (ol > 0x7FFF) ol = 0x7FFF;
  if (orr > 0x7FFF) orr = 0x7FFF;
  s_batch[f * 2] = (int16_t)ol;
  s_batch[f * 2 + 1] = (int16_t)orr;
  if (ol || orr) {
    nonzero_frames++;
    int32_t m = ol < 0 ? -ol : ol, mr = orr < 0 ? -orr : orr;
    if (mr > m) m = mr;
    if (m > t.batch_peak) t.batch_peak = m;
  }
}

// The main volume of a frame: the levels before the frame's sweep step.
inline void main_volume_step(int32_t* l, int32_t* r) {
  *l = vol_level(reg(R_MAINVOL_L), M.main_sweep[0]);
  *r = vol_level(reg(R_MAINVOL_R), M.main_sweep[1]);
  spu_sweep_step(&M.main_sweep[0], reg(R_MAINVOL_L));
  spu_sweep_step(&M.main_sweep[1], reg(R_MAINVOL_R));
}

inline uint8_t voice_mode(int v, uint32_t non, uint32_t eon) {
  return v < 24 ? (uint8_t)(((non >> v) & 1) | ((eon >> v) & 1) << 1) : M.private_modes[v - 24];
}

// ---- voices ahead of the frames ------------------------------------------------------------
//
// Nothing a voice does within a batch reads what another voice, the capture
// buffers or the reverb do in it, as long as no block it reads is written
// in the batch and no sound-RAM interrupt can be raised (the order of the
// raises and their log entries would change). Then each voice renders all
// of the batch's frames in one run (its envelope rule decoded once per
// phase), in voice order as pitch modulation would need, and the frames are
// finished one by one after: the same samples, states and log as the
// frame-by-frame mix.

FrameVoices s_frames[BATCH];
int16_t s_noise_ahead[BATCH];
SpuVoice s_voices_before[48];
uint16_t s_repeat_before[24];
uint32_t s_endx_before;

// One voice over frames [0, n): sweeps, output, envelope and pitch as
// voice_step and the frame loop do them, added into s_frames. The voice's
// moving parts stay in locals between block boundaries. One copy for each
// source (noise or samples) and reverb send; PLAIN: no volume sweeps, no
// shadow tap and not a voice the capture buffers take, as most voices of
// most batches are, so that their frames test none of it.
template <bool NOISE, bool REV, bool PLAIN>
void voice_run_as(int v, uint32_t n, uint16_t ctl, VoiceAhead& ahead) {
  SpuVoice& vo = M.voices[v];
  const uint16_t* r = voice_regs(v);
  const uint32_t A = r[4] | (uint32_t)r[5] << 16, pitch = r[2] & 0x3FFFu;
  const int32_t sustain = (int32_t)((A & 0xF) + 1) * 0x800;
  const bool sweeps = !PLAIN && ((r[0] | r[1]) & 0x8000);
  int32_t vol_l = vol_level(r[0], vo.sweep[0]), vol_r = vol_level(r[1], vo.sweep[1]);
  int phase = -1;
  SpuEnvRule rule{};
  // A rule whose counter never moves (the top rate, as a held sustain
  // has) from a counter below its carry: its step changes nothing.
  bool inert = false;
  uint32_t on = vo.on, counter = vo.pitch_counter, env_counter = vo.env_counter;
  if (!on && !sweeps) return;
  int32_t index = vo.sample_index;
  int16_t level = vo.env_level;
  uint8_t env_phase = vo.env_phase;
  for (uint32_t f = 0; f < n; f++) {
    if (sweeps) {
      spu_sweep_step(&vo.sweep[0], r[0]);
      spu_sweep_step(&vo.sweep[1], r[1]);
      vol_l = vol_level(r[0], vo.sweep[0]);
      vol_r = vol_level(r[1], vo.sweep[1]);
    }
    if (!on) {
      if (!sweeps) break;  // nothing of the voice moves any more
      continue;
    }
    if (index > 27) {
      vo.pitch_counter = counter, vo.sample_index = index, vo.env_level = level, vo.env_counter = env_counter;
      vo.env_phase = env_phase;
      ahead.frame = f;
      voice_next_block(v, vo, ctl);
      index = vo.sample_index, level = vo.env_level, env_counter = vo.env_counter, env_phase = vo.env_phase;
    }
    if (!PLAIN && s_tap) tap_voice(f, v, vo, index, counter, level, vol_l, vol_r);
    const int32_t value = NOISE ? s_noise_ahead[f] : spu_gauss_interp(&vo.buf[3 + index], (counter >> 4) & 0xFF);
    const int32_t out = spu_clamp16((value * level) >> 15);
    if (env_phase == 0 && level == 0x7FFF) env_phase = 1;
    if (env_phase != phase) {
      phase = env_phase;
      rule = adsr_rule(A, phase);
      inert = rule.inc == 0 && rule.inc_hi == 0 && !(env_counter & 0x8000u);
    }
    if (!inert) {
      const int16_t before = level;
      spu_env_apply(rule, level, &level, &env_counter);
      if (phase == 1 && level != before && level < sustain) env_phase = 2;
    }
    if (phase == 3 && level == 0) on = 0;
    // Whole samples stepped, up to the block's end (index is below 28 here).
    counter += pitch;
    uint32_t steps = counter >> 12;
    if (steps > 28u - (uint32_t)index) steps = 28u - (uint32_t)index;
    counter -= steps << 12;
    index += (int32_t)steps;
    FrameVoices& x = s_frames[f];
    if (!PLAIN && v == 1) x.v1 = out;
    if (!PLAIN && v == 3) x.v3 = out;
    if (out == 0) continue;
    const int32_t cl = (vol_l * out) >> 15, cr = (vol_r * out) >> 15;
    x.dl += cl;
    x.dr += cr;
    if (REV) {
      x.rl += cl;
      x.rr += cr;
    }
  }
  vo.on = on, vo.pitch_counter = counter, vo.sample_index = index, vo.env_level = level;
  vo.env_counter = env_counter, vo.env_phase = env_phase;
}

void voice_run(int v, uint32_t n, uint16_t ctl, uint8_t mode, VoiceAhead& ahead) {
  using Run = void (*)(int, uint32_t, uint16_t, VoiceAhead&);
  static constexpr Run kRuns[8] = {voice_run_as<false, false, false>, voice_run_as<true, false, false>,
                                   voice_run_as<false, true, false>,  voice_run_as<true, true, false>,
                                   voice_run_as<false, false, true>,  voice_run_as<true, false, true>,
                                   voice_run_as<false, true, true>,   voice_run_as<true, true, true>};
  const uint16_t* r = voice_regs(v);
  const bool plain = !((r[0] | r[1]) & 0x8000) && !s_tap && v != 1 && v != 3;
  kRuns[(mode & 3) | (plain ? 4 : 0)](v, n, ctl, ahead);
}

// The voices of a batch of n frames ahead of the frames, into s_frames. 0,
// with the voices as they were, when the batch must be mixed frame by frame
// after all.
int voices_ahead(uint32_t n, uint16_t ctl, uint32_t non, uint32_t eon, int nvoices) {
  if ((ctl & 0x40) && !M.irq_flag) return 0;  // a raise could come in any frame
  VoiceAhead ahead{0, (ctl & 0x80) ? (uint32_t)rv(0xDA2) * 8 : SPU_RAM_BYTES, false};
  std::memcpy(s_voices_before, M.voices, sizeof(SpuVoice) * (size_t)nvoices);
  for (int v = 0; v < 24; v++) s_repeat_before[v] = M.regs[v * 8 + 7];
  s_endx_before = M.endx_latch;
  // The noise the voices read in each frame, stepped after them.
  int32_t timer = M.noise_timer;
  uint16_t noise = M.noise_reg;
  for (uint32_t f = 0; f < n; f++) {
    s_noise_ahead[f] = (int16_t)noise;
    timer -= ((ctl >> 8) & 3) + 4;
    if (timer >= 0) continue;
    const int32_t reload = 0x20000 >> ((ctl >> 10) & 0xF);
    timer += reload;
    noise = (uint16_t)(noise << 1 | (~((noise >> 15) ^ (noise >> 12) ^ (noise >> 11) ^ (noise >> 10)) & 1));
    if (timer < 0) timer += reload;
  }
  std::memset(s_frames, 0, sizeof(FrameVoices) * n);
  s_held_count = 0;
  s_ahead = &ahead;
  for (int v = 0; v < nvoices && !ahead.blocked; v++) voice_run(v, n, ctl, voice_mode(v, non, eon), ahead);
  s_ahead = nullptr;
  if (ahead.blocked) {
    tap_clear(n);
    std::memcpy(M.voices, s_voices_before, sizeof(SpuVoice) * (size_t)nvoices);
    for (int v = 0; v < 24; v++) M.regs[v * 8 + 7] = s_repeat_before[v];
    M.endx_latch = s_endx_before;
    return 0;
  }
  // The log by frame, then voice.
  std::stable_sort(s_held, s_held + s_held_count,
                   [](const HeldEvent& a, const HeldEvent& b) { return a.frame < b.frame; });
  for (uint32_t i = 0; i < s_held_count; i++) spu_event_record(s_held[i].kind, s_held[i].voice, s_held[i].address);
  return 1;
}

uint64_t s_batches_ahead, s_batches_by_frame;

}  // namespace

int g_spu_voices_ahead = 1;

void spu_mix_counts(uint64_t* ahead, uint64_t* by_frame) {
  if (ahead) *ahead = s_batches_ahead;
  if (by_frame) *by_frame = s_batches_by_frame;
}

namespace {

void mix_batch(uint32_t n, bool gated) {
  const uint16_t ctl = reg(R_SPUCNT);
  const bool enabled = ctl & 0x8000;
  FrameTail t{ctl, (int16_t)reg(R_CDVOL_L), (int16_t)reg(R_CDVOL_R), (ctl & 0x80) != 0, 0};
  // The shadow only reads what the mix does: a batch without voices keeps
  // the fast path with it on (its tap then says "no voice" for every frame).
  s_tap = spu_shadow_enabled() ? spu_shadow_tap_buffer() : nullptr;
  tap_clear(n);
  if (!enabled) {
    memset(s_batch, 0, n * 4);
    for (uint32_t f = 0; f < n && s_tap; f++) tap_frame(f, 0, 0, false);
  } else {
    const bool full = any_voice_on();
    const int nvoices = M.private_enabled ? 48 : 24;
    const uint32_t eon = reg(R_EON_LO) | (uint32_t)(reg(R_EON_HI) & 0xFF) << 16;
    const uint32_t non = reg(R_NON_LO) | (uint32_t)(reg(R_NON_HI) & 0xFF) << 16;
    if (full && g_spu_voices_ahead && voices_ahead(n, ctl, non, eon, nvoices)) {
      s_batches_ahead++;
      for (uint32_t f = 0; f < n; f++) {
        int32_t main_l, main_r;
        main_volume_step(&main_l, &main_r);
        tap_frame(f, main_l, main_r, true);
        frame_tail(t, f, main_l, main_r, s_frames[f]);
      }
    } else {
      if (full) s_batches_by_frame++;
      for (uint32_t f = 0; f < n; f++) {
        int32_t main_l, main_r;
        main_volume_step(&main_l, &main_r);
        tap_frame(f, main_l, main_r, true);
        FrameVoices x{0, 0, 0, 0, 0, 0};
        if (full) {
          // Each voice's sweeps step before it plays; nothing a voice does
          // reads another voice's sweep, so one pass serves both.
          for (int v = 0; v < nvoices; v++) {
            SpuVoice& vo = M.voices[v];
            const uint16_t* r = voice_regs(v);
            spu_sweep_step(&vo.sweep[0], r[0]);
            spu_sweep_step(&vo.sweep[1], r[1]);
            if (!vo.on) continue;
            const uint8_t mode = voice_mode(v, non, eon);
            int32_t out = voice_step(v, ctl, mode & 1, f);
            if (v == 1) x.v1 = out;
            if (v == 3) x.v3 = out;
            if (out == 0) continue;
            int32_t cl = (vol_level(r[0], vo.sweep[0]) * out) >> 15;
            int32_t cr = (vol_level(r[1], vo.sweep[1]) * out) >> 15;
            x.dl += cl;
            x.dr += cr;
            if (mode & 2) {
              x.rl += cl;
              x.rr += cr;
            }
          }
        }
        frame_tail(t, f, main_l, main_r, x);
      }
    }
  }
  render_frames += n;
  last_peak = t.batch_peak;
  if (t.batch_peak > peak) peak = t.batch_peak;
  if (enabled) audio_trace_pcm(3, s_voice_sum, (int)n);
  if (s_tap) spu_shadow_tap_set_count(n);
  s_tap = nullptr;
  spu_shadow_process(s_batch, (int)n);
  audio_trace_pcm(0, s_batch, (int)n);
  if (!gated) output_append(s_batch, n);
}

// Bounded little-endian cursors for the state section. A writer without a
// position only counts.
struct PstW {
  uint8_t* pos;
  uint8_t* end;
  uint64_t count;
};
struct PstR {
  const uint8_t* pos;
  const uint8_t* end;
};

int pst_w_bytes(PstW* w, const void* p, size_t n) {
  w->count += n;
  if (!w->pos) return 1;
  if ((size_t)(w->end - w->pos) < n) {
    w->pos = nullptr;
    return 0;
  }
  memcpy(w->pos, p, n);
  w->pos += n;
  return 1;
}
int pst_w_uint(PstW* w, uint32_t v, int bytes) {
  uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  return pst_w_bytes(w, b, (size_t)bytes);
}
int pst_w_u32(PstW* w, uint32_t v) { return pst_w_uint(w, v, 4); }
int pst_w_u16(PstW* w, uint16_t v) { return pst_w_uint(w, v, 2); }
int pst_w_u8(PstW* w, uint8_t v) { return pst_w_uint(w, v, 1); }

int pst_r_bytes(PstR* r, void* p, size_t n) {
  if ((size_t)(r->end - r->pos) < n) return 0;
  memcpy(p, r->pos, n);
  r->pos += n;
  return 1;
}
int pst_r_uint(PstR* r, uint32_t* v, int bytes) {
  uint8_t b[4] = {0, 0, 0, 0};
  if (!pst_r_bytes(r, b, (size_t)bytes)) return 0;
  *v = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
  return 1;
}
int pst_r_u32(PstR* r, uint32_t* v) { return pst_r_uint(r, v, 4); }
int pst_r_i32(PstR* r, int32_t* v) {
  uint32_t u;
  if (!pst_r_uint(r, &u, 4)) return 0;
  *v = (int32_t)u;
  return 1;
}
int pst_r_u16(PstR* r, uint16_t* v) {
  uint32_t u;
  if (!pst_r_uint(r, &u, 2)) return 0;
  *v = (uint16_t)u;
  return 1;
}
int pst_r_i16(PstR* r, int16_t* v) {
  uint16_t u;
  if (!pst_r_u16(r, &u)) return 0;
  *v = (int16_t)u;
  return 1;
}
int pst_r_u8(PstR* r, uint8_t* v) {
  uint32_t u;
  if (!pst_r_uint(r, &u, 1)) return 0;
  *v = (uint8_t)u;
  return 1;
}

void spu_w_sweep(PstW* w, const SpuSweep& s) {
  pst_w_u16(w, (uint16_t)s.level);
  pst_w_u32(w, s.counter);
}
int spu_r_sweep(PstR* r, SpuSweep* s) { return pst_r_i16(r, &s->level) && pst_r_u32(r, &s->counter); }

void spu_w_voice(PstW* w, const SpuVoice& v) {
  pst_w_u32(w, v.on);
  pst_w_u32(w, v.cur_addr);
  pst_w_u32(w, v.repeat_addr);
  pst_w_u32(w, v.bank);
  pst_w_u32(w, v.next_bank);
  // Little-endian halfwords as they lie (the digests write a snapshot every
  // frame they record; a field at a time is most of its cost).
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  pst_w_bytes(w, v.buf + 3, 28 * sizeof v.buf[0]);
  pst_w_bytes(w, v.buf, 3 * sizeof v.buf[0]);
  pst_w_u32(w, (uint32_t)v.sample_index);
  pst_w_u32(w, v.pitch_counter);
  pst_w_u16(w, (uint16_t)v.newest);
  pst_w_u16(w, (uint16_t)v.previous);
  pst_w_u8(w, v.block_flags);
  pst_w_u16(w, (uint16_t)v.env_level);
  pst_w_u32(w, v.env_counter);
  pst_w_u8(w, v.env_phase);
  spu_w_sweep(w, v.sweep[0]);
  spu_w_sweep(w, v.sweep[1]);
}

// Reads one voice record; refuses banks above 31 and values the mixer
// could not index with (sample index outside 0..28, phase above 3).
int spu_r_voice(PstR* r, SpuVoice* v) {
  int ok = pst_r_u32(r, &v->on) && pst_r_u32(r, &v->cur_addr) && pst_r_u32(r, &v->repeat_addr) &&
           pst_r_u32(r, &v->bank) && pst_r_u32(r, &v->next_bank);
  for (int i = 0; ok && i < 28; i++) ok = pst_r_i16(r, &v->buf[3 + i]);
  for (int i = 0; ok && i < 3; i++) ok = pst_r_i16(r, &v->buf[i]);
  ok = ok && pst_r_i32(r, &v->sample_index) && pst_r_u32(r, &v->pitch_counter) && pst_r_i16(r, &v->newest) &&
       pst_r_i16(r, &v->previous) && pst_r_u8(r, &v->block_flags) && pst_r_i16(r, &v->env_level) &&
       pst_r_u32(r, &v->env_counter) && pst_r_u8(r, &v->env_phase) && spu_r_sweep(r, &v->sweep[0]) &&
       spu_r_sweep(r, &v->sweep[1]);
  if (!ok || v->bank > 31 || v->next_bank > 31) return 0;
  if (v->sample_index < 0 || v->sample_index > 28 || v->env_phase > 3) return 0;
  return 1;
}

uint32_t spu_snapshot_write_to(uint8_t* buffer, uint32_t capacity) {
  uint64_t now = psx_get_cycle_count();
  PstW w{buffer, buffer ? buffer + capacity : nullptr, 0};
  pst_w_bytes(&w, M.regs, sizeof M.regs);  // little-endian halfwords, as spu_w_voice's samples
  for (int v = 0; v < 24; v++) spu_w_voice(&w, M.voices[v]);
  pst_w_u32(&w, M.transfer_addr);
  pst_w_u32(&w, M.key_on_count);
  pst_w_u32(&w, M.endx_latch);
  pst_w_u32(&w, M.kon_latch);
  pst_w_u32(&w, M.koff_latch);
  pst_w_u8(&w, M.irq_flag);
  pst_w_u16(&w, M.noise_reg);
  pst_w_u32(&w, (uint32_t)M.noise_timer);
  pst_w_u32(&w, M.rev_cur);
  pst_w_u8(&w, M.rev_phase);
  pst_w_u32(&w, (uint32_t)M.rev_held_l);
  pst_w_u32(&w, (uint32_t)M.rev_held_r);
  pst_w_u32(&w, (uint32_t)M.rev_out_l);
  pst_w_u32(&w, (uint32_t)M.rev_out_r);
  pst_w_u32(&w, M.capture_pos);
  spu_w_sweep(&w, M.main_sweep[0]);
  spu_w_sweep(&w, M.main_sweep[1]);
  if (M.private_enabled) {
    for (int i = 0; i < 24; i++) {
      pst_w_bytes(&w, M.private_regs[i], sizeof M.private_regs[i]);
      pst_w_u8(&w, M.private_modes[i]);
      spu_w_voice(&w, M.voices[24 + i]);
    }
  }
  pst_w_u32(&w, s_clock_valid && now >= s_clock ? (uint32_t)(now - s_clock) : 0);
  return (uint32_t)w.count;
}

uint8_t s_digest_buf[SNAP_PRIVATE + 4];

}  // namespace

int g_spu_cd_restored;

void spu_init() {
  for (SampleBank& b : sample_banks) {
    free(b.data);
    b = SampleBank{};
  }
  memset(spu_ram, 0, sizeof spu_ram);
  spu_note_ram_written(0, SPU_RAM_BYTES);
  M = SpuMachine{};
  spu_event_reset();
  spu_cd_audio_reset();
  render_frames = nonzero_frames = 0;
  peak = last_peak = 0;
  spu_shadow_reset();
  s_clock = 0;
  s_clock_valid = 0;
  s_clock_carry = 0;
  s_catching_up = 0;
  s_out_head = s_out_count = 0;
}

void spu_catch_up() {
  uint64_t now = psx_get_cycle_count();
  if (!s_clock_valid) {
    s_clock = now < s_clock_carry ? now : now - s_clock_carry;
    s_clock_valid = 1;
    s_clock_carry = 0;
  } else if (now < s_clock) {
    s_clock = now;
    return;
  }
  if (now - s_clock < SPU_CYCLES_PER_FRAME || s_catching_up) return;
  uint64_t frames = (now - s_clock) / SPU_CYCLES_PER_FRAME;
  s_clock += frames * SPU_CYCLES_PER_FRAME;
  s_catching_up = 1;
  bool gated = s_output_suppressed && s_output_suppressed();
  while (frames) {
    uint32_t n = frames > BATCH ? BATCH : (uint32_t)frames;
    mix_batch(n, gated);
    frames -= n;
  }
  s_catching_up = 0;
}

void spu_write(uint32_t address, uint16_t value) {
  spu_catch_up();
  uint32_t off = ((address & 0x1FFFFFFF) - 0x1F801C00) & ~1u;
  if (off >= 0x200) return;
  audio_trace_event(1, address, value);
  reg(off) = value;
  if (off < 0x180) {
    SpuVoice& vo = M.voices[off >> 4];
    uint32_t o = off & 0xF;
    if (o == 0xE) vo.repeat_addr = (value * 8u) & 0x7FFF0;
    if (o == 0 || o == 2) vol_reg_write(&vo.sweep[o >> 1], value);
    return;
  }
  switch (off) {
    case R_MAINVOL_L:
    case R_MAINVOL_R:
      vol_reg_write(&M.main_sweep[(off >> 1) & 1], value);
      break;
    case R_REV_BASE:
      M.rev_cur = value * 8u;
      break;
    case R_IRQ_ADDR:
      if (irq_enabled()) spu_irq_check(M.transfer_addr, 2);
      break;
    case R_KON_LO:
      M.kon_latch = (M.kon_latch & 0xFF0000) | value;
      key_on(value);
      break;
    case R_KON_HI:
      M.kon_latch = (M.kon_latch & 0xFFFF) | (uint32_t)(value & 0xFF) << 16;
      key_on((uint32_t)(value & 0xFF) << 16);
      break;
    case R_KOFF_LO:
    case R_KOFF_HI: {
      uint32_t mask = off == R_KOFF_LO ? value : (uint32_t)(value & 0xFF) << 16;
      M.koff_latch = off == R_KOFF_LO ? (M.koff_latch & 0xFF0000) | value : (M.koff_latch & 0xFFFF) | mask;
      for (int v = 0; v < 24; v++)
        if (mask & (1u << v)) voice_key_off(v);
      break;
    }
    case R_XFER_ADDR:
      M.transfer_addr = (value * 8u) & 0x7FFF8;
      if (irq_enabled()) spu_irq_check(M.transfer_addr, 2);
      break;
    case R_FIFO:
      if (irq_enabled()) spu_irq_check(M.transfer_addr, 2);
      if (M.transfer_addr + 1 <= 0x7FFFF) ram_w16(M.transfer_addr, value);
      M.transfer_addr = (M.transfer_addr + 2) & 0x7FFFF;
      break;
    case R_SPUCNT:
      if (!(value & 0x40))
        M.irq_flag = 0;
      else
        spu_irq_check(M.transfer_addr, 2);
      break;
    default:
      break;
  }
}

uint16_t spu_read(uint32_t address) {
  spu_catch_up();
  uint32_t off = ((address & 0x1FFFFFFF) - 0x1F801C00) & ~1u;
  if (off >= 0x200 && off < 0x260) {
    int v = (int)(off - 0x200) >> 2;
    int side = (off >> 1) & 1;
    uint16_t r = M.regs[v * 8 + side];
    return (r & 0x8000) ? (uint16_t)M.voices[v].sweep[side].level : (uint16_t)(r * 2);
  }
  if (off >= 0x200) return 0;
  if (off < 0x180) {
    int v = (int)off >> 4;
    uint32_t o = off & 0xF;
    uint16_t r = reg(off);
    if ((o == 0 || o == 2) && (r & 0x8000)) return (uint16_t)M.voices[v].sweep[o >> 1].level;
    if (o == 0xC) return (uint16_t)M.voices[v].env_level;
    return r;
  }
  switch (off) {
    case R_SPUSTAT: {
      uint16_t c = reg(R_SPUCNT);
      return (uint16_t)((c & 0x3F) | M.irq_flag << 6 | ((c >> 5) & 1) << 7 | ((M.capture_pos >> 9) & 1) << 11);
    }
    case R_CURVOL_L:
    case R_CURVOL_R: {
      int side = (off >> 1) & 1;
      uint16_t r = reg(R_MAINVOL_L + side * 2);
      return (r & 0x8000) ? (uint16_t)M.main_sweep[side].level : (uint16_t)(r * 2);
    }
    case R_MAINVOL_L:
    case R_MAINVOL_R: {
      uint16_t r = reg(off);
      return (r & 0x8000) ? (uint16_t)M.main_sweep[(off >> 1) & 1].level : r;
    }
    case R_ENDX_LO:
      return (uint16_t)M.endx_latch;
    case R_ENDX_HI:
      return (uint16_t)((M.endx_latch >> 16) & 0xFF);
    default:
      return reg(off);
  }
}

uint16_t spu_ctrl_read() { return reg(R_SPUCNT); }

void spu_dma_write(uint32_t word) {
  spu_catch_up();
  if (irq_enabled()) spu_irq_check(M.transfer_addr, 4);
  if (M.transfer_addr + 3 <= 0x7FFFF) {
    ram_w16(M.transfer_addr, (uint16_t)word);
    ram_w16(M.transfer_addr + 2, (uint16_t)(word >> 16));
  }
  M.transfer_addr = (M.transfer_addr + 4) & 0x7FFFF;
}

uint32_t spu_dma_read() {
  spu_catch_up();
  if (irq_enabled()) spu_irq_check(M.transfer_addr, 4);
  uint32_t w = 0;
  if (M.transfer_addr + 3 <= 0x7FFFF) w = ram_r16(M.transfer_addr) | (uint32_t)ram_r16(M.transfer_addr + 2) << 16;
  M.transfer_addr = (M.transfer_addr + 4) & 0x7FFFF;
  return w;
}

int spu_dma_ready() { return 1; }

void spu_set_output_gate(bool (*suppressed)()) { s_output_suppressed = suppressed; }
uint32_t spu_output_available() { return s_out_count; }

uint32_t spu_output_pop(int16_t* frames, uint32_t max) {
  if (!frames) return 0;
  uint32_t n = max < s_out_count ? max : s_out_count;
  for (uint32_t i = 0; i < n; i++) {
    frames[i * 2] = s_out[s_out_head * 2];
    frames[i * 2 + 1] = s_out[s_out_head * 2 + 1];
    s_out_head = (s_out_head + 1) & (SPU_OUT_RING_FRAMES - 1);
  }
  s_out_count -= n;
  return n;
}

void spu_output_drop(uint32_t n) {
  if (n > s_out_count) n = s_out_count;
  s_out_head = (s_out_head + n) & (SPU_OUT_RING_FRAMES - 1);
  s_out_count -= n;
}

void spu_output_flush() { s_out_head = s_out_count = 0; }
uint64_t spu_output_overflow_drops() { return s_out_drops; }

void spu_cd_audio_push(const int16_t* frames, int count) {
  spu_catch_up();
  if (!frames || count <= 0) return;
  uint32_t n = (uint32_t)count;
  if (n > SPU_CD_RING_FRAMES) {
    cd_overflow_frames += n - SPU_CD_RING_FRAMES;
    frames += (size_t)(n - SPU_CD_RING_FRAMES) * 2;
    n = SPU_CD_RING_FRAMES;
  }
  if (cd_frame_count + n > SPU_CD_RING_FRAMES) {
    uint32_t drop = cd_frame_count + n - SPU_CD_RING_FRAMES;
    cd_read_pos = (cd_read_pos + drop) % SPU_CD_RING_FRAMES;
    cd_frame_count -= drop;
    cd_overflow_frames += drop;
  }
  for (uint32_t i = 0; i < n; i++) {
    cd_ring[cd_write_pos * 2] = frames[i * 2];
    cd_ring[cd_write_pos * 2 + 1] = frames[i * 2 + 1];
    cd_write_pos = (cd_write_pos + 1) % SPU_CD_RING_FRAMES;
  }
  cd_frame_count += n;
  cd_push_frames += n;
  audio_trace_pcm(1, frames, (int)n);
  audio_trace_event(7, (uint32_t)psx_get_cycle_count(), cd_frame_count);
}

void spu_cd_audio_reset() {
  cd_read_pos = cd_write_pos = cd_frame_count = 0;
  cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
}

int spu_register_sample_bank(int bank, const uint8_t* bytes, uint32_t length) {
  if (bank < 1 || bank > 31 || !bytes || length == 0 || length > SPU_RAM_BYTES || (length & 15)) return 0;
  SampleBank& b = sample_banks[bank];
  if (b.data) return b.length == length && memcmp(b.data, bytes, length) == 0;
  uint8_t* copy = (uint8_t*)malloc(length);
  if (!copy) return 0;
  memcpy(copy, bytes, length);
  b.data = copy;
  b.length = length;
  return 1;
}

int spu_bind_next_voice_bank(int voice, int bank) {
  if (voice < 0 || voice > 23 || bank < 0 || bank > 31) return 0;
  if (bank && !sample_banks[bank].data) return 0;
  M.voices[voice].next_bank = (uint32_t)bank;
  return 1;
}

int spu_private_voice_play(int voice, int bank, const uint16_t* registers, int mode) {
  if (voice < 0 || voice > 23 || bank < 1 || bank > 31 || !sample_banks[bank].data || !registers || mode < 0 ||
      mode > 3)
    return 0;
  spu_catch_up();
  M.private_enabled = 1;
  memcpy(M.private_regs[voice], registers, sizeof M.private_regs[voice]);
  M.private_modes[voice] = (uint8_t)mode;
  SpuVoice& vo = M.voices[24 + voice];
  vo = SpuVoice{};
  vo.on = 1;
  vo.bank = (uint32_t)bank;
  vo.sample_index = 28;
  vo.cur_addr = (registers[3] * 8u) & 0x7FFF0;
  vo.repeat_addr = (registers[7] * 8u) & 0x7FFF0;
  vol_reg_write(&vo.sweep[0], registers[0]);
  vol_reg_write(&vo.sweep[1], registers[1]);
  M.key_on_count++;
  spu_event_record(SPU_EV_KEYON, 24 + voice, vo.cur_addr);
  return 1;
}

void spu_private_voice_stop(uint32_t mask) {
  spu_catch_up();
  for (int v = 0; v < 24; v++)
    if (mask & (1u << v)) voice_key_off(24 + v);
}

int spu_private_voice_volume(int voice, uint16_t left, uint16_t right) {
  if (voice < 0 || voice > 23) return 0;
  spu_catch_up();
  M.private_regs[voice][0] = left;
  M.private_regs[voice][1] = right;
  vol_reg_write(&M.voices[24 + voice].sweep[0], left);
  vol_reg_write(&M.voices[24 + voice].sweep[1], right);
  return 1;
}

uint32_t spu_private_voice_active() {
  uint32_t mask = 0;
  for (int v = 0; v < 24; v++)
    if (M.voices[24 + v].on) mask |= 1u << v;
  return mask;
}

uint32_t spu_snapshot_bytes() { return M.private_enabled ? SNAP_PRIVATE + 4 : SNAP_BASE + 4; }

bool spu_snapshot_len_ok(size_t length) {
  return length == SNAP_BASE || length == SNAP_BASE + 4 || length == SNAP_PRIVATE || length == SNAP_PRIVATE + 4;
}

uint32_t spu_snapshot_write(uint8_t* buffer) {
  spu_catch_up();
  return spu_snapshot_write_to(buffer, spu_snapshot_bytes());
}

// Reads a section into *t (a copy of the running SPU, so the fields an older
// layout lacks keep their values) and checks it; the running SPU is not
// touched. Validation and reading share it, so they refuse the same sections.
static bool spu_snapshot_parse(const uint8_t* buffer, size_t length, SpuMachine* t, uint32_t* phase) {
  if (!buffer || !spu_snapshot_len_ok(length)) return false;
  const bool with_private = length >= SNAP_PRIVATE;
  const bool with_phase = length == SNAP_BASE + 4 || length == SNAP_PRIVATE + 4;
  *t = M;
  PstR r{buffer, buffer + length};
  int ok = 1;
  for (uint16_t& v : t->regs) ok = ok && pst_r_u16(&r, &v);
  for (int v = 0; ok && v < 24; v++) ok = spu_r_voice(&r, &t->voices[v]);
  ok = ok && pst_r_u32(&r, &t->transfer_addr) && pst_r_u32(&r, &t->key_on_count) &&
       pst_r_u32(&r, &t->endx_latch) && pst_r_u32(&r, &t->kon_latch) && pst_r_u32(&r, &t->koff_latch) &&
       pst_r_u8(&r, &t->irq_flag) && pst_r_u16(&r, &t->noise_reg) && pst_r_i32(&r, &t->noise_timer) &&
       pst_r_u32(&r, &t->rev_cur) && pst_r_u8(&r, &t->rev_phase) && pst_r_i32(&r, &t->rev_held_l) &&
       pst_r_i32(&r, &t->rev_held_r) && pst_r_i32(&r, &t->rev_out_l) && pst_r_i32(&r, &t->rev_out_r) &&
       pst_r_u32(&r, &t->capture_pos) && spu_r_sweep(&r, &t->main_sweep[0]) && spu_r_sweep(&r, &t->main_sweep[1]);
  if (with_private) {
    t->private_enabled = 1;
    for (int i = 0; ok && i < 24; i++) {
      for (uint16_t& v : t->private_regs[i]) ok = ok && pst_r_u16(&r, &v);
      ok = ok && pst_r_u8(&r, &t->private_modes[i]) && t->private_modes[i] <= 3 &&
           spu_r_voice(&r, &t->voices[24 + i]);
    }
  } else {
    t->private_enabled = 0;
    memset(t->private_regs, 0, sizeof t->private_regs);
    memset(t->private_modes, 0, sizeof t->private_modes);
    for (int i = 24; i < 48; i++) t->voices[i] = SpuVoice{};
  }
  *phase = 0;
  if (ok && with_phase) ok = pst_r_u32(&r, phase);
  if (!ok) return false;
  t->transfer_addr &= 0x7FFFF;
  t->rev_cur &= 0x7FFFE;
  t->capture_pos &= 0x3FF;
  t->rev_phase &= 1;
  return true;
}

// Large enough to keep off the stack; the SPU runs on one thread.
static SpuMachine s_snapshot_stage;

int spu_snapshot_validate(const uint8_t* buffer, size_t length) {
  uint32_t phase;
  return spu_snapshot_parse(buffer, length, &s_snapshot_stage, &phase) ? 1 : 0;
}

int spu_snapshot_read(const uint8_t* buffer, size_t length) {
  uint32_t phase;
  if (!spu_snapshot_parse(buffer, length, &s_snapshot_stage, &phase)) return 0;
  M = s_snapshot_stage;
  uint64_t now = psx_get_cycle_count();
  phase %= SPU_CYCLES_PER_FRAME;
  s_clock = now < phase ? now : now - phase;
  s_clock_valid = 1;
  s_clock_carry = 0;
  spu_output_flush();
  return 1;
}

uint32_t spu_cd_snapshot_bytes() { return 4 + 4 * cd_frame_count; }

uint32_t spu_cd_snapshot_write(uint8_t* buffer) {
  uint32_t n = cd_frame_count;
  if (buffer) {
    PstW w{buffer, buffer + 4 + 4 * (size_t)n, 0};
    pst_w_u32(&w, n);
    for (uint32_t i = 0, p = cd_read_pos; i < n; i++, p = (p + 1) % SPU_CD_RING_FRAMES) {
      pst_w_u16(&w, (uint16_t)cd_ring[p * 2]);
      pst_w_u16(&w, (uint16_t)cd_ring[p * 2 + 1]);
    }
  }
  return 4 + 4 * n;
}

int spu_cd_snapshot_validate(const uint8_t* buffer, size_t length) {
  if (!buffer || length < 4) return 0;
  uint32_t n = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | (uint32_t)buffer[3] << 24;
  return n <= SPU_CD_RING_FRAMES && length == 4 + 4 * (size_t)n;
}

int spu_cd_snapshot_read(const uint8_t* buffer, size_t length) {
  if (!spu_cd_snapshot_validate(buffer, length)) return 0;
  uint32_t n = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | (uint32_t)buffer[3] << 24;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t* f = buffer + 4 + 4 * (size_t)i;
    cd_ring[i * 2] = (int16_t)(uint16_t)(f[0] | f[1] << 8);
    cd_ring[i * 2 + 1] = (int16_t)(uint16_t)(f[2] | f[3] << 8);
  }
  cd_read_pos = 0;
  cd_write_pos = n % SPU_CD_RING_FRAMES;
  cd_frame_count = n;
  g_spu_cd_restored = 1;
  return 1;
}

uint8_t* spu_get_ram_ptr() { return spu_ram; }
void spu_load_ram(const uint8_t* src, uint32_t len) { spu_load_ram_blocks(src, len, nullptr); }

void spu_load_ram_blocks(const uint8_t* src, uint32_t len, const uint64_t* blocks) {
  if (len > SPU_RAM_BYTES) len = SPU_RAM_BYTES;
  for (uint32_t off = 0; off < len; off += SPU_RAM_BLOCK_BYTES) {
    const uint32_t b = off / SPU_RAM_BLOCK_BYTES;
    if (blocks && !(blocks[b >> 6] >> (b & 63u) & 1u)) continue;
    const uint32_t n = len - off < SPU_RAM_BLOCK_BYTES ? len - off : SPU_RAM_BLOCK_BYTES;
    if (memcmp(spu_ram + off, src + off, n) == 0) continue;
    memcpy(spu_ram + off, src + off, n);
    spu_note_ram_written(off, n);
  }
}
void spu_note_ram_written(uint32_t off, uint32_t len) {
  if (!len) return;
  if (off >= SPU_RAM_BYTES || len > SPU_RAM_BYTES - off) off = 0, len = SPU_RAM_BYTES;
  for (uint32_t b = off / SPU_RAM_BLOCK_BYTES, last = (off + len - 1) / SPU_RAM_BLOCK_BYTES; b <= last; ++b)
    g_spu_ram_written[b >> 6] |= uint64_t(1) << (b & 63u);
}
uint8_t* spu_get_ram() { return spu_ram; }
uint32_t spu_get_ram_bytes() { return SPU_RAM_BYTES; }

void spu_snapshot_part_digests(SpuPartDigests* d) {
  if (!d) return;
  spu_catch_up();
  uint32_t n = spu_snapshot_write_to(s_digest_buf, sizeof s_digest_buf);
  d->regs = ~crc32_update(0xFFFFFFFFu, s_digest_buf, 512);
  d->voices = ~crc32_update(0xFFFFFFFFu, s_digest_buf + 512, 24 * 114);
  d->rest = ~crc32_update(0xFFFFFFFFu, s_digest_buf + 512 + 24 * 114, n - (512 + 24 * 114));
}

uint64_t spu_event_total() { return s_event_seq; }

uint32_t spu_event_get(SpuEvent* out, uint32_t n) {
  if (!out) return 0;
  uint64_t have = s_event_seq < SPU_EVENT_RING ? s_event_seq : SPU_EVENT_RING;
  if (n > have) n = (uint32_t)have;
  uint64_t first = s_event_seq - n;
  for (uint32_t i = 0; i < n; i++) out[i] = s_events[(first + i) & (SPU_EVENT_RING - 1)];
  return n;
}

void spu_event_reset() {
  s_event_seq = 0;
  s_event_idx = 0;
}

void spu_debug_info(SpuDebugInfo* info) {
  if (!info) return;
  *info = SpuDebugInfo{};
  info->ctrl = reg(R_SPUCNT);
  for (int v = 0; v < 24; v++)
    if (M.voices[v].on) info->active_mask |= 1u << v;
  auto main = [](int side) {
    uint16_t r = reg(R_MAINVOL_L + side * 2);
    return (r & 0x8000) ? M.main_sweep[side].level / 2 : (int32_t)(int16_t)(uint16_t)(r << 1) >> 1;
  };
  info->main_l = main(0);
  info->main_r = main(1);
  info->cd_l = (int16_t)reg(R_CDVOL_L);
  info->cd_r = (int16_t)reg(R_CDVOL_R);
  info->key_on_count = M.key_on_count;
  info->render_frames = render_frames;
  info->nonzero_frames = nonzero_frames;
  info->last_peak = last_peak;
  info->peak = peak;
  info->cd_frames = cd_frame_count;
  info->cd_push_frames = cd_push_frames;
  info->cd_overflow_frames = cd_overflow_frames;
  info->cd_underflow_frames = cd_underflow_frames;
}

void spu_get_global_state(SpuGlobalState* s) {
  if (!s) return;
  *s = SpuGlobalState{};
  auto pair = [](uint32_t lo) { return reg(lo) | (uint32_t)(reg(lo + 2) & 0xFF) << 16; };
  s->ctrl = reg(R_SPUCNT);
  s->main_l = reg(R_MAINVOL_L);
  s->main_r = reg(R_MAINVOL_R);
  s->kon = pair(R_KON_LO);
  s->koff = pair(R_KOFF_LO);
  s->pmon = pair(R_PMON_LO);
  s->non = pair(R_NON_LO);
  s->eon = pair(R_EON_LO);
  s->endx = M.endx_latch & 0xFFFFFF;
  for (int v = 0; v < 24; v++) {
    if (M.voices[v].on) s->active_mask |= 1u << v;
    if (M.regs[v * 8] & 0x8000) s->sweep_l_mask |= 1u << v;
    if (M.regs[v * 8 + 1] & 0x8000) s->sweep_r_mask |= 1u << v;
  }
  s->irq_flag = M.irq_flag;
  s->reverb_on = (reg(R_SPUCNT) >> 7) & 1;
  s->irq_addr = reg(R_IRQ_ADDR) * 8u;
  s->reverb_mbase = reg(R_REV_BASE) * 8u;
  s->reverb_cur = M.rev_cur;
  s->capture_pos = M.capture_pos;
  s->noise_lfsr = M.noise_reg;
  s->sweep_main = ((reg(R_MAINVOL_L) >> 15) & 1) | ((reg(R_MAINVOL_R) >> 15) & 1) << 1;
}

void spu_get_voice_state(int voice, SpuVoiceState* s) {
  if (!s) return;
  *s = SpuVoiceState{};
  if (voice < 0 || voice > 23) return;
  const SpuVoice& vo = M.voices[voice];
  const uint16_t* r = &M.regs[voice * 8];
  s->active = (uint8_t)vo.on;
  s->vol_l = r[0];
  s->vol_r = r[1];
  s->pitch = r[2];
  s->start = r[3];
  s->adsr_lo = r[4];
  s->adsr_hi = r[5];
  s->loop = r[7];
  s->cur_addr = vo.cur_addr;
  s->repeat_addr = vo.repeat_addr;
  s->flags = vo.block_flags;
  s->sample_idx = (uint8_t)vo.sample_index;
  s->phase = (uint16_t)vo.pitch_counter;
  s->env = vo.env_level;
  s->env_phase = vo.env_phase;
  s->vol_cur_l = (int16_t)vol_level(r[0], vo.sweep[0]);
  s->vol_cur_r = (int16_t)vol_level(r[1], vo.sweep[1]);
}

uint32_t spu_ram_peek(uint32_t address, uint8_t* buffer, uint32_t length) {
  if (!buffer || address > 0x7FFFF) return 0;
  uint32_t n = SPU_RAM_BYTES - address;
  if (length < n) n = length;
  memcpy(buffer, spu_ram + address, n);
  return n;
}

void spu_set_irq_sink(void (*sink)(int line, int source)) { s_irq_sink = sink ? sink : psx_irq_raise; }
