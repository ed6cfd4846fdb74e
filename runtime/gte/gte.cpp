// The GTE register file, its accessors and the 22 commands.
//
// Registers live in CPUState::cop2d/cop2c in canonical form: each word holds
// what a read of that register returns (16-bit registers extended, SXYP equal
// to SXY2, IRGB/ORGB the colour conversion of IR1..IR3, LZCR the leading-bit
// count of LZCS). Accessor writes canonicalise all 64 words first, because a
// save state or translated code may have stored a word directly.
//
// Commands run on a GTEState unpacked from the words. Arithmetic follows the
// console: sums are built term by term in 64 bits and checked against the
// 44-bit accumulator range after each addition (then wrapped), results are
// optionally shifted by 12 (sf), IR saturates to 16 bits (or 0..0x7FFF with
// lm), colours saturate to 0..255 and every problem is reported in FLAG;
// nothing here fails except an undefined command number.
#include "runtime/gte/gte.h"

#include <cmath>
#include <cstdio>

#include "diag/psx_diag.h"
#include "runtime/gte/gte_ctx.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/gte_neighbours.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_ctx.h"

// The renderer draws projectively (weak: the GTE's own unit tests link
// without the GPU and read "no").
int gpu_render_projective_enabled() __attribute__((weak));

namespace Kelvane::GTE {

// While this is nonzero, the main machine's commands and register writes leave the precision side
// alone: tracker_of reports inactive, precision_hooks returns at once, and SXY writes and stores
// are not passed to PGXP. States that carry a context ignore it.
int s_gte_replay_sandbox = 0;
// The return address register (gpr 31) as it stood when the current or last command began; execute
// sets it before the command runs.
uint32_t s_gte_caller_ra = 0;

namespace {

constexpr uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(uint16_t(v)))); }
constexpr uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }

// Number of leading bits equal to bit 31 (1..32).
uint32_t leading_count(uint32_t v) {
  // Inverting a negative value turns leading ones into leading zeros, so one count serves both
  // signs: 0xFFFF0000 becomes 0x0000FFFF and gives 16. For 0 and 0xFFFFFFFF x is 0, which
  // __builtin_clz does not define, hence the separate 32.
  uint32_t x = (v & 0x80000000u) ? ~v : v;
  return x == 0 ? 32 : uint32_t(__builtin_clz(x));
}

uint32_t colour_conversion(uint32_t ir1, uint32_t ir2, uint32_t ir3) {
  auto c = [](uint32_t ir) -> uint32_t {
    // Each IR drops 7 fraction bits and is clamped to 5 bits: 0x0F80 >> 7 is 31, 0x1000 >> 7 is 32
    // and becomes 31, and a negative value becomes 0. Taking only the low 16 bits makes the result
    // the same for canonical and raw words.
    int32_t t = int16_t(uint16_t(ir)) >> 7;
    return t < 0 ? 0u : t > 31 ? 31u : uint32_t(t);
  };
  return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10);
}

// Control registers held as sign-extended 16-bit values: RT33, L33, LB3, H,
// DQA, ZSF3, ZSF4.
constexpr uint32_t kCtrlSext = 0x6C101010u;

uint32_t flag_word(uint32_t v) {
  // The low 12 bits and bit 31 of a written value are dropped. The error summary is then derived
  // from the remaining bits, so a write cannot set it by itself or leave it out.
  uint32_t f = v & 0x7FFFF000u;
  if (f & FLAG_ERROR_MASK) f |= FLAG_ERROR;
  return f;
}

void canonicalize(uint32_t* d, uint32_t* c) {
  for (int r = 16; r <= 19; ++r) d[r] = zext16(d[r]);
  d[7] = zext16(d[7]);
  d[1] = sext16(d[1]);
  d[3] = sext16(d[3]);
  d[5] = sext16(d[5]);
  for (int r = 8; r <= 11; ++r) d[r] = sext16(d[r]);
  // Where two words describe one register, the source wins: SXYP is taken from SXY2, IRGB and ORGB
  // from IR1..IR3, and LZCR from LZCS. A value stored directly in word 15, 28, 29 or 31 is lost
  // here. FLAG (control word 31) is left as it is.
  d[15] = d[14];
  d[28] = d[29] = colour_conversion(d[9], d[10], d[11]);
  d[31] = leading_count(d[30]);
  for (int r = 0; r < 32; ++r)
    if (kCtrlSext & (1u << r)) c[r] = sext16(c[r]);
}

uint32_t read_data_word(const uint32_t* d, uint8_t reg) {
  // Applies the register rules on the way out instead of trusting the stored word, so a read is
  // right even if the words were never canonicalised, and it changes nothing. Register numbers
  // from 32 up read as 0.
  switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return sext16(d[reg]);
    case 7: case 16: case 17: case 18: case 19: return zext16(d[reg]);
    case 15: return d[14];
    case 28: case 29: return colour_conversion(d[9], d[10], d[11]);
    case 31: return leading_count(d[30]);
    default: return reg < 32 ? d[reg] : 0;
  }
}

// The write column on canonical words.
void write_data_word(uint32_t* d, uint8_t reg, uint32_t v) {
  switch (reg) {
    case 1: case 3: case 5: case 8: d[reg] = sext16(v); break;
    case 7: case 16: case 17: case 18: case 19: d[reg] = zext16(v); break;
    case 9: case 10: case 11:
      d[reg] = sext16(v);
      d[28] = d[29] = colour_conversion(d[9], d[10], d[11]);
      break;
    case 14: d[14] = d[15] = v; break;
    // Writing SXYP pushes the screen FIFO: (a, b, c) becomes (b, c, v). The copies must run from
    // the oldest entry up, or a value would be overwritten before it has moved.
    case 15:
      d[12] = d[13];
      d[13] = d[14];
      d[14] = d[15] = v;
      break;
    // The inverse of colour_conversion: each 5-bit field lands in bits 7..11 of its IR. A field of
    // 31 gives 0xF80, and 0xF80 >> 7 reads back as 31, so words 28 and 29 can take the 15 bits
    // directly.
    case 28:
      d[9] = (v & 0x1F) << 7;
      d[10] = ((v >> 5) & 0x1F) << 7;
      d[11] = ((v >> 10) & 0x1F) << 7;
      d[28] = d[29] = v & 0x7FFF;
      break;
    case 29: case 31: break;  // derived registers: writes are ignored
    case 30:
      d[30] = v;
      d[31] = leading_count(v);
      break;
    default:
      if (reg < 32) d[reg] = v;
      break;
  }
}

uint32_t read_ctrl_word(const uint32_t* c, uint8_t reg) {
  if (reg >= 32) return 0;
  return (kCtrlSext & (1u << reg)) ? sext16(c[reg]) : c[reg];
}

void write_ctrl_word(uint32_t* c, uint8_t reg, uint32_t v) {
  if (reg >= 32) return;
  // FLAG is the one control register with a write rule of its own; the others are stored whole or
  // sign-extended from 16 bits.
  if (reg == 31) c[31] = flag_word(v);
  else if (kCtrlSext & (1u << reg)) c[reg] = sext16(v);
  else c[reg] = v;
}

bool is_projection(uint32_t cmd) { return cmd == CMD_RTPS || cmd == CMD_RTPT; }

bool is_command(uint32_t cmd) {
  // Must list the same numbers as the switch in gte_run_command. execute asks here first, so that
  // an undefined number reaches neither the projection hook nor the precision calls.
  switch (cmd) {
    case CMD_RTPS: case CMD_NCLIP: case CMD_OP: case CMD_DPCS: case CMD_INTPL:
    case CMD_MVMVA: case CMD_NCDS: case CMD_CDP: case CMD_NCDT: case CMD_NCCS:
    case CMD_CC: case CMD_NCS: case CMD_NCT: case CMD_SQR: case CMD_DPCL:
    case CMD_DPCT: case CMD_AVSZ3: case CMD_AVSZ4: case CMD_RTPT: case CMD_GPF:
    case CMD_GPL: case CMD_NCCT:
      return true;
    default:
      return false;
  }
}

void unpack_matrix(int16_t m[3][3], const uint32_t* w, uint32_t w33) {
  // The nine entries lie row by row, two to a word with the low half first, so words straddle
  // rows: word 1 holds m[0][2] in its low half and m[1][0] in its high half. The ninth entry has a
  // word to itself.
  int16_t* f = &m[0][0];
  for (int k = 0; k < 4; ++k) {
    f[2 * k] = int16_t(uint16_t(w[k]));
    f[2 * k + 1] = int16_t(uint16_t(w[k] >> 16));
  }
  f[8] = int16_t(uint16_t(w33));
}

void pack_matrix(const int16_t m[3][3], uint32_t* w, uint32_t* w33) {
  const int16_t* f = &m[0][0];
  for (int k = 0; k < 4; ++k) w[k] = uint32_t(uint16_t(f[2 * k])) | (uint32_t(uint16_t(f[2 * k + 1])) << 16);
  *w33 = sext16(uint16_t(f[8]));
}

Vec3 unpack_vec(uint32_t xy, uint32_t z) {
  return Vec3{int16_t(uint16_t(xy)), int16_t(uint16_t(xy >> 16)), int16_t(uint16_t(z))};
}

uint32_t pack_xy(const Vec3& v) { return uint32_t(uint16_t(v.x)) | (uint32_t(uint16_t(v.y)) << 16); }

// ---- Arithmetic -----------------------------------------------------------

constexpr int64_t kMacMax = int64_t(1) << 43;

// The parts of a command word that the arithmetic helpers share, bundled with the state they work
// on. It is decoded once per command and passed down by reference.
struct Op {
  GTEState* s;
  int sh;  // 12 with sf, else 0
  bool lm;
};

Op op_of(GTEState* s, uint32_t command) {
  return Op{s, (command & (1u << 19)) ? 12 : 0, (command & (1u << 10)) != 0};
}

// One addition of a 44-bit accumulation of MAC1..3: the unwrapped value
// sets the row's overflow flags, then it wraps to 44 bits.
int64_t acc(GTEState* s, int i, int64_t v) {
  // i is the row, 1 to 3. The flags of the three rows sit in neighbouring bits in descending
  // order, so shifting row 1's flag right by i - 1 selects the right one. saturate_ir relies on
  // the same layout.
  if (v >= kMacMax) s->FLAG |= FLAG_MAC1_POS >> (i - 1);
  else if (v < -kMacMax) s->FLAG |= FLAG_MAC1_NEG >> (i - 1);
  // Shifting up by 20 and arithmetically back keeps the low 44 bits and extends their sign, so a
  // sum of 2^43 comes back as -2^43. The left shift is done unsigned because the value may not fit
  // a signed 64-bit result.
  return int64_t(uint64_t(v) << 20) >> 20;
}

int32_t low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

int16_t saturate_ir(GTEState* s, int i, int64_t v, bool lm) {
  // With lm the lower limit is 0, so -5 becomes 0 and sets the flag; without it -5 passes and
  // -0x9000 becomes -0x8000. Flags are only ever added here, since FLAG collects over the whole
  // command.
  const int64_t lo = lm ? 0 : -0x8000;
  if (v < lo) {
    s->FLAG |= FLAG_IR1 >> (i - 1);
    return int16_t(lo);
  }
  if (v > 0x7FFF) {
    s->FLAG |= FLAG_IR1 >> (i - 1);
    return 0x7FFF;
  }
  return int16_t(v);
}

int32_t& mac_ref(GTEState* s, int i) { return i == 1 ? s->MAC1 : i == 2 ? s->MAC2 : s->MAC3; }
int16_t& ir_ref(GTEState* s, int i) { return i == 1 ? s->IR1 : i == 2 ? s->IR2 : s->IR3; }

// MACi = sum sf-shifted (low 32 bits), IRi = MACi saturated with lm.
void set_mac_ir(const Op& o, int i, int64_t sum) {
  // IR saturates from the 32-bit MAC, not from the full sum. Without sf a sum of 0x100000005
  // leaves 5 in both MAC and IR and raises no IR flag. The 44-bit range is not checked here
  // either; sums that can exceed it must have gone through acc first.
  int32_t mac = low32(sum >> o.sh);
  mac_ref(o.s, i) = mac;
  ir_ref(o.s, i) = saturate_ir(o.s, i, mac, o.lm);
}

// T*4096 + M*V for one row with the 44-bit rule after every addition.
int64_t row_sum(GTEState* s, int i, int64_t t, const int16_t* m, int32_t x, int32_t y, int32_t z) {
  // The translation and the first product count as one addition, so a row is checked three times.
  // An overflow in the middle stays in FLAG even if a later term brings the sum back into range.
  // The caller passes t already multiplied by 4096.
  int64_t v = acc(s, i, t + int64_t(m[0]) * x);
  v = acc(s, i, v + int64_t(m[1]) * y);
  return acc(s, i, v + int64_t(m[2]) * z);
}

void finish(GTEState* s) {
  // Must come after the last step that can set a flag, because the error bit only sums up what
  // FLAG holds at that moment.
  if (s->FLAG & FLAG_ERROR_MASK) s->FLAG |= FLAG_ERROR;
}

void colour_push(GTEState* s) {
  auto c = [s](int32_t mac, uint32_t flag) -> uint32_t {
    // MAC carries 4 fraction bits over an 8-bit colour: 0x800 gives 128, 0xFF0 gives 255, and
    // 0x1000 gives 256, which is cut to 255 and flagged. The shift is arithmetic, so any negative
    // MAC stays negative and becomes 0 with the flag.
    int32_t v = mac >> 4;
    if (v < 0) {
      s->FLAG |= flag;
      return 0;
    }
    if (v > 255) {
      s->FLAG |= flag;
      return 255;
    }
    return uint32_t(v);
  };
  uint32_t r = c(s->MAC1, FLAG_COLOR_R);
  uint32_t g = c(s->MAC2, FLAG_COLOR_G);
  uint32_t b = c(s->MAC3, FLAG_COLOR_B);
  // The colour FIFO moves before the new entry is stored. The top byte comes from RGBC, so the
  // code byte of the current colour travels with each result.
  s->RGB0 = s->RGB1;
  s->RGB1 = s->RGB2;
  s->RGB2 = (s->RGBC & 0xFF000000u) | (b << 16) | (g << 8) | r;
}

void light_transform(const Op& o, const Vec3& v) {
  int64_t sum[3];
  for (int i = 1; i <= 3; ++i) sum[i - 1] = row_sum(o.s, i, 0, o.s->L[i - 1], v.x, v.y, v.z);
  for (int i = 1; i <= 3; ++i) set_mac_ir(o, i, sum[i - 1]);
}

void light_colour(const Op& o) {
  GTEState* s = o.s;
  const int32_t bk[3] = {s->RBK, s->GBK, s->BBK};
  // IR1..IR3 are both the input and the output of this step. They are copied, and all three sums
  // are built, before set_mac_ir overwrites them.
  const int32_t x = s->IR1, y = s->IR2, z = s->IR3;
  int64_t sum[3];
  for (int i = 1; i <= 3; ++i) sum[i - 1] = row_sum(s, i, int64_t(bk[i - 1]) * 4096, s->LCM[i - 1], x, y, z);
  for (int i = 1; i <= 3; ++i) set_mac_ir(o, i, sum[i - 1]);
}

// (R*IR1, G*IR2, B*IR3) shifted left 4, before the sf shift.
void colour_products(const GTEState* s, int64_t m[3]) {
  // The shift by 4 fits the product to the later steps. Colour 0x80 with IR 0x1000 gives 0x800000;
  // sf takes that to 0x800, and colour_push to 0x80, the colour unchanged. So an IR of 0x1000 acts
  // as full light.
  m[0] = (int64_t(s->RGBC & 0xFF) * s->IR1) << 4;
  m[1] = (int64_t((s->RGBC >> 8) & 0xFF) * s->IR2) << 4;
  m[2] = (int64_t((s->RGBC >> 16) & 0xFF) * s->IR3) << 4;
}

void colour_multiply(const Op& o) {
  int64_t m[3];
  colour_products(o.s, m);
  for (int i = 1; i <= 3; ++i) set_mac_ir(o, i, m[i - 1]);
}

// MAC = m + (FC - m) * IR0, the interpolation toward the far colour. The
// difference passes through the 32-bit MAC register like every MAC-to-IR
// step, so without sf a difference beyond 32 bits is cut first and may
// saturate to the opposite limit, or not at all, as it does on the console.
void depth_cue(const Op& o, const int64_t m[3]) {
  GTEState* s = o.s;
  const int32_t fc[3] = {s->RFC, s->GFC, s->BFC};
  int16_t ir[3];
  for (int i = 1; i <= 3; ++i) {
    // A worked case with sf: m = 0x800000 (colour 0x80) and FC = 0xFF0 differ by 0x7F0000, which
    // shifts to 0x7F0. With IR0 = 0x800, one half, the result is 0x800000 + 0x3F8000 = 0xBF8000,
    // MAC 0xBF8, colour 0xBF, midway between 0x80 and 0xFF. The difference may be negative, so it
    // saturates without lm whatever the command says.
    int64_t t = acc(s, i, int64_t(fc[i - 1]) * 4096 - m[i - 1]);
    ir[i - 1] = saturate_ir(s, i, low32(t >> o.sh), false);
  }
  const int64_t ir0 = s->IR0;
  for (int i = 1; i <= 3; ++i) set_mac_ir(o, i, m[i - 1] + int64_t(ir[i - 1]) * ir0);
}

void depth_cue_colour(const Op& o, uint32_t rgb) {
  // A shift by 16 puts a plain colour on the scale colour_products gives at IR = 0x1000, so
  // depth_cue can treat both alike.
  const int64_t m[3] = {int64_t(rgb & 0xFF) << 16, int64_t((rgb >> 8) & 0xFF) << 16,
                        int64_t((rgb >> 16) & 0xFF) << 16};
  depth_cue(o, m);
}

void depth_cue_products(const Op& o) {
  int64_t m[3];
  colour_products(o.s, m);
  depth_cue(o, m);
}

void ncs_internal(const Op& o, const Vec3& v) {
  // The steps hand their results on through IR1..IR3: the light matrix turns the normal into light
  // intensities, and light_colour turns those into a colour. The order is therefore fixed.
  // nccs_internal and ncds_internal start with the same chain and add the multiplication by RGBC,
  // the latter with depth cueing.
  light_transform(o, v);
  light_colour(o);
  colour_push(o.s);
}

void nccs_internal(const Op& o, const Vec3& v) {
  light_transform(o, v);
  light_colour(o);
  colour_multiply(o);
  colour_push(o.s);
}

void ncds_internal(const Op& o, const Vec3& v) {
  light_transform(o, v);
  light_colour(o);
  depth_cue_products(o);
  colour_push(o.s);
}

// The normal-colour family: one lighting step for V0, or for V0, V1, V2.
void per_vertex(GTEState* s, uint32_t command, void (*step)(const Op&, const Vec3&), int count) {
  const Op o = op_of(s, command);
  // FLAG is cleared once, not per vertex, so it gathers the problems of all vertices. MAC and IR
  // keep the values of the last vertex, while each vertex leaves its own entry in the colour FIFO.
  s->FLAG = 0;
  const Vec3* v[3] = {&s->V0, &s->V1, &s->V2};
  for (int k = 0; k < count; ++k) step(o, *v[k]);
  finish(s);
}

// Takes the value before it is cut to 32 bits and only sets flags; storing the low half in MAC0 is
// left to the caller.
void mac0_flags(GTEState* s, int64_t v) {
  if (v > 0x7FFFFFFFLL) s->FLAG |= FLAG_MAC0_POS;
  else if (v < -0x80000000LL) s->FLAG |= FLAG_MAC0_NEG;
}

// The PGXP engine a command's precision calls go to: the main machine's,
// or the context's own (null when the context has none); with its active
// flag, the one every hook tests first.
struct Tracker {
  PgxpEngine* e;
  bool active;
};

Tracker tracker_of(const GTEState* s) {
  // A state with a context never falls back to the main engine. The engine pointer may be null,
  // but only with active false, so callers must test active before using it.
  if (const GteCtx* c = s->ctx) {
    if (!c->pgxp) return Tracker{nullptr, false};
    return Tracker{&c->pgxp->e, pgxp_ctx_active(c->pgxp) != 0};
  }
  return Tracker{&g_pgxp_main, s_gte_replay_sandbox == 0 && pgxp_active() != 0};
}

// What the perspective transform tells the precision code about one vertex,
// after the SXY push (x, y: its 16.16 screen position before the cut to
// whole pixels; z: the depth S3 >> 12). With preserved projections PGXP may
// recompute the position from the unshifted sums, even where the GTE
// saturated; the geometry-correction cache keeps the GTE's own. A position
// the render pose projected (direct) goes to PGXP as it is.
void precision_hooks(GTEState* s, const Op& o, const int64_t sum[3], int64_t z, uint32_t h, GteXFactor f,
                     int64_t x, int64_t y, bool direct, const float* pose_proj) {
  // The sandbox silences the main machine only; a draw context has its own engine and geometry
  // record and goes on reporting.
  if (!s->ctx && s_gte_replay_sandbox) return;
  const Tracker t = tracker_of(s);
  if (t.active) {
    PgxpEngine& e = *t.e;
    // Limits a 16.16 position to -4096 up to just under 4096 pixels. That fits 32 bits and still
    // leaves room beyond the GTE's own limits of -1024..1023.
    auto limit = [](int64_t v) { return int32_t(v < -0x10000000 ? -0x10000000 : v > 0x0FFFFFFF ? 0x0FFFFFFF : v); };
    int32_t px = limit(x), py = limit(y);
    bool unclamped = false;
    if (!direct && e.preserve_projection) {
      int32_t qx = 0, qy = 0;
      const int r = pgxp_eng_project_precise(e, sum[0], sum[1], sum[2], o.sh, s->IR1, s->IR2, s->SZ3, h, s->OFX,
                                             s->OFY, f.num, f.den, &qx, &qy);
      // A result of 2 is taken as it is and marked unclamped below. A result of 1 must first pass
      // the comparison with the GTE's SXY2. In every other case the GTE's own position is pushed.
      if (r == 2 || (r == 1 && pgxp_eng_ppp_accept(e, qx, qy, s->SXY2))) {
        px = qx;
        py = qy;
        unclamped = r == 2;
      }
    }
    pgxp_eng_gte_push_sxy(e, px, py, s->SZ3, s->SXY2);
    if (unclamped) pgxp_eng_gte_mark_unclamped(e, uint32_t(z));
    // The recorded projection is homogeneous: dividing the first two entries by the third gives
    // pixels. With OFX at 160 pixels, z 1000, MAC1 100, H 500 and factor 1, the first entry is
    // 160000 + 50000, and 210000 / 1000 is 210. That needs MAC on the scale of z, hence the demand
    // for sf. A pose brings its own projection and skips this.
    if (!pose_proj && o.sh && !o.lm && e.projection_tracking) {
      const float zf = float(z), hf = float(h), factor = float(f.num) / float(f.den);
      const float proj[4] = {float(s->OFX) / 65536.0f * zf + float(s->MAC1) * hf * factor,
                             float(s->OFY) / 65536.0f * zf + float(s->MAC2) * hf, zf, hf / 2.0f};
      pgxp_eng_gte_set_projection(e, proj);
    }
  }
  // The geometry record is made even when PGXP is inactive. It gets the position before the clamp
  // together with the SXY2 word that the GTE stored for it.
  if (s->ctx)
    gte_ctx_geometry_record(s->ctx, x, y, s->SXY2);
  else
    gte_geometry_record(x, y, s->SXY2);
  if (pose_proj && t.active) pgxp_eng_gte_set_projection(*t.e, pose_proj);
}

// Products of the pose in 64 bits, wrapping (a pose is the caller's data).
int64_t mul64(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

int64_t round_sum(double v) {
  // std::llround has no defined result for a value outside the 64-bit range, so anything beyond
  // 4.0e18 either way is limited first. The bound lies well below 2^63, about 9.2e18.
  const double lim = 4.0e18;
  return v >= lim ? int64_t(lim) : v <= -lim ? -int64_t(lim) : std::llround(v);
}

// Perspective transform of one vertex; returns the reciprocal q.
uint32_t rtps_internal(const Op& o, const Vec3& v) {
  GTEState* s = o.s;
  // A state with a context takes its pose, rotation switch and view from there, everything else
  // from the main machine's globals, so drawing in a context does not depend on the main machine's
  // pose.
  const GteCtx* c = s->ctx;
  const GteRenderPose& pose = c ? c->render_pose : s_render_pose;
  const bool rotate = c ? c->render_rotate != 0 : s_render_rotate;
  const int32_t* view = c ? c->render_view : s_render_pose.view;
  // The double-precision camera and the floating projection are the main
  // machine's only: they serve a projective renderer, not a draw context.
  const bool projective = !c && pose.size && pose.projection_mode && gpu_render_projective_enabled &&
                          gpu_render_projective_enabled();
  const bool float_camera = projective && pose.float_camera;

  int64_t tr[3] = {s->TRX, s->TRY, s->TRZ};
  if (!rotate && !float_camera)
    for (int i = 0; i < 3; ++i) tr[i] += view[i];
  // Every addition wraps to 44 bits, the last one too: the depth, and with
  // it the divide and the screen position, comes from the wrapped sum.
  int64_t sum[3];
  // With neither a rotation nor the floating camera, the view was a plain offset and is already
  // part of tr. Otherwise these are the unmoved camera-space sums, and one of the two branches
  // below applies the view.
  for (int i = 1; i <= 3; ++i) sum[i - 1] = row_sum(s, i, tr[i - 1] * 4096, s->RT[i - 1], v.x, v.y, v.z);
  // The sums have 12 fraction bits, so the pose's translation is multiplied by 4096 before it is
  // added. The result goes through acc again, which keeps the 44-bit wrap and its flags for the
  // moved vertex too. The inputs are copied because each row needs all three old sums.
  if (float_camera) {
    const int64_t in[3] = {sum[0], sum[1], sum[2]};
    for (int i = 0; i < 3; ++i) {
      const double* m = &pose.m[3 * i];
      const double d = ((m[0] * double(in[0]) + pose.t[i] * 4096.0) + m[1] * double(in[1])) + m[2] * double(in[2]);
      sum[i] = acc(s, i + 1, round_sum(d));
    }
  } else if (rotate) {
    // The integer rotation has 12 fraction bits, 0x1000 standing for 1.0: the row is shifted back
    // by 12, and the view offset joins at the scale of the sums. This branch adds no overflow
    // flags to those from row_sum.
    const int64_t in[3] = {sum[0], sum[1], sum[2]};
    for (int i = 0; i < 3; ++i) {
      const int32_t* r = &pose.r[3 * i];
      const int64_t row = mul64(r[0], in[0]) + mul64(r[1], in[1]) + mul64(r[2], in[2]);
      sum[i] = (row >> 12) + mul64(view[i], 4096);
    }
  }
  s->MAC1 = low32(sum[0] >> o.sh);
  s->MAC2 = low32(sum[1] >> o.sh);
  s->MAC3 = low32(sum[2] >> o.sh);
  s->IR1 = saturate_ir(s, 1, s->MAC1, o.lm);
  s->IR2 = saturate_ir(s, 2, s->MAC2, o.lm);

  // IR3 saturates from MAC3 but flags from the depth, whatever sf and lm say.
  const int64_t z = sum[2] >> 12;
  {
    // For example, without sf a sum of 0x100000 puts 0x100000 in MAC3 and saturates IR3 to 0x7FFF,
    // yet the depth is only 0x100, so no flag is set.
    const int32_t lo = o.lm ? 0 : -0x8000;
    const int32_t m3 = s->MAC3;
    s->IR3 = int16_t(m3 < lo ? lo : m3 > 0x7FFF ? 0x7FFF : m3);
    if (z < -0x8000 || z > 0x7FFF) s->FLAG |= FLAG_IR3;
  }

  // The depth FIFO moves once per vertex, so after RTPT SZ1..SZ3 hold the depths of V0..V2, the
  // three that gte_avsz3 adds up.
  s->SZ0 = s->SZ1;
  s->SZ1 = s->SZ2;
  s->SZ2 = s->SZ3;
  if (z < 0) {
    s->SZ3 = 0;
    s->FLAG |= FLAG_SZ3_OTZ;
  } else if (z > 0xFFFF) {
    s->SZ3 = 0xFFFF;
    s->FLAG |= FLAG_SZ3_OTZ;
  } else {
    s->SZ3 = uint16_t(z);
  }

  // The divide is done, and may be flagged, even if a pose places the vertex further down, because
  // the caller also needs q for depth cueing.
  const uint32_t h = gte_h_scaled(s);
  uint32_t q;
  // This test keeps gte_divide within its preconditions: a nonzero depth and a quotient below 2.
  // With SZ3 = 200, an h of 400 takes the overflow value 0x1FFFF, just under 2.0 in 16.16, while
  // 399 is divided.
  if (s->SZ3 == 0 || h >= 2u * s->SZ3) {
    s->FLAG |= FLAG_DIV;
    q = 0x1FFFF;
  } else {
    q = gte_divide(h, s->SZ3);
  }

  int64_t x, y;
  bool direct = false;
  const GteXFactor f = gte_ws_vertex_factor(s, s->SZ3);
  // The ratio of the current h to the pose's reference scales the pose's projection. Without a
  // reference it is 1/1, so no branch divides by zero.
  const int64_t r_num = pose.reference_h ? int64_t(h) : 1, r_den = pose.reference_h ? int64_t(pose.reference_h) : 1;
  const int64_t pose_ofx = int64_t(s->OFX) + pose.offset_x, pose_ofy = int64_t(s->OFY) + pose.offset_y;
  // Works on the sums rather than on the saturated IRs, and their common factor of 4096 cancels in
  // the quotient. A sum of at least 0x1000 means a depth of at least 1, which keeps the division
  // away from zero and negative depths; nearer vertices go on to the branches below.
  if (projective && o.sh && !o.lm && sum[2] >= 0x1000) {
    // Floating perspective divide for a projective renderer.
    const double r = double(r_num) / double(r_den);
    x = pose_ofx + round_sum(double(pose.scale_x) * double(sum[0]) / double(sum[2]) * r);
    y = pose_ofy + round_sum(double(sum[1]) * double(pose.scale_y) / double(sum[2]) * r);
    direct = true;
  } else if (pose.size && pose.projection_mode && s->SZ3 != 0) {
    // The pose's own scale and offsets; no widescreen factor.
    x = mul64(s->IR1, pose.scale_x) / s->SZ3;
    y = mul64(s->IR2, pose.scale_y) / s->SZ3;
    // The scale takes the place of h and q: IR times scale over SZ3 is already a 16.16 offset from
    // the screen centre. The reference ratio must be applied before the centre is added, or it
    // would move the centre as well.
    if (pose.reference_h) {
      x = mul64(x, r_num) / r_den;
      y = mul64(y, r_num) / r_den;
    }
    x += pose_ofx;
    y += pose_ofy;
    direct = true;
  } else {
    // IR times q is a 16.16 pixel offset. With h equal to SZ3, q is 0x10000, so IR1 = 100 and OFX
    // = 160 << 16 give pixel 260. The widescreen factor acts on x only, and before the offset is
    // added, so the centre stays put.
    x = int64_t(s->IR1) * q;
    if (f.num != f.den) x = x * f.num / f.den;
    x += s->OFX;
    y = int64_t(s->IR2) * q + s->OFY;
  }
  mac0_flags(s, x);
  mac0_flags(s, y);

  // The shift rounds down, so -0.5 becomes pixel -1. Only sx and sy are clamped; x and y keep the
  // full position for precision_hooks below.
  int64_t sx = x >> 16, sy = y >> 16;
  if (sx < -0x400 || sx > 0x3FF) {
    sx = sx < -0x400 ? -0x400 : 0x3FF;
    s->FLAG |= FLAG_SX2;
  }
  if (sy < -0x400 || sy > 0x3FF) {
    sy = sy < -0x400 ? -0x400 : 0x3FF;
    s->FLAG |= FLAG_SY2;
  }
  // Pushes the screen FIFO, oldest entry first. SXYP follows SXY2, as the register rules require.
  s->SXY0 = s->SXY1;
  s->SXY1 = s->SXY2;
  s->SXY2 = s->SXYP = uint32_t(uint16_t(int16_t(sx))) | (uint32_t(uint16_t(int16_t(sy))) << 16);

  float pose_proj[4];
  // Unlike the floating divide above, this has no test on the depth, so the pose's projection is
  // also recorded for vertices that took another branch. Dividing entries 0 and 1 by entry 2, the
  // depth, gives the screen position in pixels.
  const bool pose_record = projective && o.sh && !o.lm;
  if (pose_record) {
    const double r = double(r_num) / double(r_den), zd = double(sum[2]) / 4096.0;
    pose_proj[0] = float(double(pose_ofx) / 65536.0 * zd + double(pose.scale_x) / 65536.0 * r * double(sum[0]) / 4096.0);
    pose_proj[1] = float(double(pose_ofy) / 65536.0 * zd + double(pose.scale_y) / 65536.0 * r * double(sum[1]) / 4096.0);
    pose_proj[2] = float(zd);
    pose_proj[3] = 1.0f;
  }
  precision_hooks(s, o, sum, z, h, f, x, y, direct, pose_record ? pose_proj : nullptr);
  return q;
}

void rtp_depth_cue(GTEState* s, uint32_t q) {
  // The overflow branches choose the limit from the sign of the full 64-bit value, since the low
  // half in MAC0 may have the opposite sign. In range, 12 bits are dropped: DQA = 0x100, q =
  // 0x10000 and DQB = 0 give 0x1000000 >> 12 = 0x1000, the largest IR0 and not yet flagged.
  const int64_t m = int64_t(s->DQB) + int64_t(s->DQA) * int64_t(q);
  s->MAC0 = low32(m);
  if (m > 0x7FFFFFFFLL) {
    s->FLAG |= FLAG_MAC0_POS | FLAG_IR0;
    s->IR0 = 0x1000;
  } else if (m < -0x80000000LL) {
    s->FLAG |= FLAG_MAC0_NEG | FLAG_IR0;
    s->IR0 = 0;
  } else {
    int64_t v = m >> 12;
    if (v < 0 || v > 0x1000) {
      s->FLAG |= FLAG_IR0;
      v = v < 0 ? 0 : 0x1000;
    }
    s->IR0 = int16_t(v);
  }
}

void average_z(GTEState* s, int16_t zsf, uint32_t sz_sum) {
  // The factor has 12 fraction bits, so an average of three uses about 4096 / 3. With ZSF3 = 1365
  // and depths of 300 each, 900 * 1365 = 1228500, and >> 12 gives 299. As in rtp_depth_cue, the
  // full product decides which limit applies when it does not fit MAC0.
  const int64_t p = int64_t(zsf) * int64_t(sz_sum);
  s->MAC0 = low32(p);
  if (p > 0x7FFFFFFFLL) {
    s->FLAG |= FLAG_MAC0_POS | FLAG_SZ3_OTZ;
    s->OTZ = 0xFFFF;
  } else if (p < -0x80000000LL) {
    s->FLAG |= FLAG_MAC0_NEG | FLAG_SZ3_OTZ;
    s->OTZ = 0;
  } else {
    int64_t v = p >> 12;
    if (v < 0 || v > 0xFFFF) {
      s->FLAG |= FLAG_SZ3_OTZ;
      v = v < 0 ? 0 : 0xFFFF;
    }
    s->OTZ = uint16_t(v);
  }
}

// The console's reciprocal table: entry i approximates 2^17 / (i + 0x100),
// less 0x101, floored at 0.
constexpr std::array<uint8_t, 257> make_div_table() {
  std::array<uint8_t, 257> t{};
  for (int i = 0; i < 257; ++i) {
    // Adding 1 and halving rounds 2^18 / (i + 0x100) / 2 to the nearest integer. Entry 0 is 512 -
    // 257 = 255. Only the last entry falls below zero, 256 - 257 = -1, and is raised to 0.
    int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    t[i] = uint8_t(v < 0 ? 0 : v);
  }
  return t;
}

}  // namespace

const std::array<uint8_t, 257> s_gte_div_table = make_div_table();

uint32_t gte_divide(uint32_t h, uint16_t sz3) {
  // sz3 must not be 0, because __builtin_clz(0) is undefined. The shift moves the divisor's top
  // bit to bit 15, so d lies in 0x8000..0xFFFF and the table index in 0..256, which is why the
  // table has 257 entries. h is shifted alike, so the quotient does not change.
  const int z = __builtin_clz(uint32_t(sz3)) - 16;
  const uint64_t n = uint64_t(h) << z;
  int64_t d = int64_t(uint32_t(sz3) << z);
  const int64_t u = int64_t(s_gte_div_table[(d - 0x7FC0) >> 7]) + 0x101;
  // One Newton-Raphson step refines the table's estimate. For h = 1 and sz3 = 1: d = 0x8000, u =
  // 0x200, the first line gives 0x10000, the second 0x20000, and q = (0x8000 * 0x20000 + 0x8000)
  // >> 16 = 0x10000, which is 1.0.
  d = (0x2000080 - d * u) >> 8;
  d = (0x80 + d * u) >> 8;
  const uint64_t q = (n * uint64_t(d) + 0x8000) >> 16;
  return q > 0x1FFFF ? 0x1FFFFu : uint32_t(q);
}

// ---- Words <-> record -------------------------------------------------------

void gte_unpack(const CPUState* cpu, GTEState* s) {
  const uint32_t* d = cpu->cop2d;
  const uint32_t* c = cpu->cop2c;
  *s = GTEState{};
  s->V0 = unpack_vec(d[0], d[1]);
  s->V1 = unpack_vec(d[2], d[3]);
  s->V2 = unpack_vec(d[4], d[5]);
  s->RGBC = d[6];
  s->OTZ = uint16_t(d[7]);
  s->IR0 = int16_t(uint16_t(d[8]));
  s->IR1 = int16_t(uint16_t(d[9]));
  s->IR2 = int16_t(uint16_t(d[10]));
  s->IR3 = int16_t(uint16_t(d[11]));
  s->SXY0 = d[12];
  s->SXY1 = d[13];
  s->SXY2 = d[14];
  s->SXYP = d[14];
  s->SZ0 = uint16_t(d[16]);
  s->SZ1 = uint16_t(d[17]);
  s->SZ2 = uint16_t(d[18]);
  s->SZ3 = uint16_t(d[19]);
  s->RGB0 = d[20];
  s->RGB1 = d[21];
  s->RGB2 = d[22];
  s->RES1 = d[23];
  s->MAC0 = int32_t(d[24]);
  s->MAC1 = int32_t(d[25]);
  s->MAC2 = int32_t(d[26]);
  s->MAC3 = int32_t(d[27]);
  s->LZCS = d[30];
  s->LZCR = leading_count(d[30]);

  unpack_matrix(s->RT, c + 0, c[4]);
  s->TRX = int32_t(c[5]);
  s->TRY = int32_t(c[6]);
  s->TRZ = int32_t(c[7]);
  unpack_matrix(s->L, c + 8, c[12]);
  s->RBK = int32_t(c[13]);
  s->GBK = int32_t(c[14]);
  s->BBK = int32_t(c[15]);
  unpack_matrix(s->LCM, c + 16, c[20]);
  s->RFC = int32_t(c[21]);
  s->GFC = int32_t(c[22]);
  s->BFC = int32_t(c[23]);
  s->OFX = int32_t(c[24]);
  s->OFY = int32_t(c[25]);
  s->H = uint16_t(c[26]);
  s->DQA = int16_t(uint16_t(c[27]));
  s->DQB = int32_t(c[28]);
  s->ZSF3 = int16_t(uint16_t(c[29]));
  s->ZSF4 = int16_t(uint16_t(c[30]));
  // The error bit is not carried into the record; each command clears FLAG and finish derives the
  // bit anew. A caller that needs the old FLAG, or a context, must put it back after unpacking, as
  // gte_mtc2 does.
  s->FLAG = c[31] & 0x7FFFF000u;
  s->ctx = nullptr;
}

void gte_pack(const GTEState* s, CPUState* cpu) {
  uint32_t* d = cpu->cop2d;
  uint32_t* c = cpu->cop2c;
  d[0] = pack_xy(s->V0);
  d[1] = sext16(uint16_t(s->V0.z));
  d[2] = pack_xy(s->V1);
  d[3] = sext16(uint16_t(s->V1.z));
  d[4] = pack_xy(s->V2);
  d[5] = sext16(uint16_t(s->V2.z));
  d[6] = s->RGBC;
  d[7] = s->OTZ;
  d[8] = sext16(uint16_t(s->IR0));
  d[9] = sext16(uint16_t(s->IR1));
  d[10] = sext16(uint16_t(s->IR2));
  d[11] = sext16(uint16_t(s->IR3));
  d[12] = s->SXY0;
  d[13] = s->SXY1;
  d[14] = s->SXY2;
  d[15] = s->SXYP;
  d[16] = s->SZ0;
  d[17] = s->SZ1;
  d[18] = s->SZ2;
  d[19] = s->SZ3;
  d[20] = s->RGB0;
  d[21] = s->RGB1;
  d[22] = s->RGB2;
  d[23] = s->RES1;
  d[24] = uint32_t(s->MAC0);
  d[25] = uint32_t(s->MAC1);
  d[26] = uint32_t(s->MAC2);
  d[27] = uint32_t(s->MAC3);
  // Built from the words just written for IR1..IR3, so those must be stored first. The record has
  // no fields for IRGB and ORGB.
  d[28] = d[29] = colour_conversion(d[9], d[10], d[11]);
  d[30] = s->LZCS;
  d[31] = leading_count(s->LZCS);

  pack_matrix(s->RT, c + 0, &c[4]);
  c[5] = uint32_t(s->TRX);
  c[6] = uint32_t(s->TRY);
  c[7] = uint32_t(s->TRZ);
  pack_matrix(s->L, c + 8, &c[12]);
  c[13] = uint32_t(s->RBK);
  c[14] = uint32_t(s->GBK);
  c[15] = uint32_t(s->BBK);
  pack_matrix(s->LCM, c + 16, &c[20]);
  c[21] = uint32_t(s->RFC);
  c[22] = uint32_t(s->GFC);
  c[23] = uint32_t(s->BFC);
  c[24] = uint32_t(s->OFX);
  c[25] = uint32_t(s->OFY);
  // H is unsigned in the record, but its register reads back sign-extended: 0x8000 is stored as
  // 0xFFFF8000. gte_unpack takes the low 16 bits, so the round trip keeps the value.
  c[26] = sext16(s->H);
  c[27] = sext16(uint16_t(s->DQA));
  c[28] = uint32_t(s->DQB);
  c[29] = sext16(uint16_t(s->ZSF3));
  c[30] = sext16(uint16_t(s->ZSF4));
  c[31] = s->FLAG;
}

// ---- Register rules on a record ----------------------------------------------

uint32_t gte_mfc2(const GTEState* s, uint8_t reg) {
  // A record keeps SXYP as a field of its own, while read_data_word would answer with SXY2, so
  // this register is taken directly.
  if (reg == 15) return s->SXYP;
  CPUState tmp{};
  gte_pack(s, &tmp);
  return read_data_word(tmp.cop2d, reg);
}

void gte_mtc2(GTEState* s, uint8_t reg, uint32_t value) {
  if (reg >= 32) return;
  CPUState tmp{};
  // The write goes through a temporary set of words, so a record obeys the same rules as the CPU's
  // registers, FIFO push and derived registers included.
  gte_pack(s, &tmp);
  canonicalize(tmp.cop2d, tmp.cop2c);
  write_data_word(tmp.cop2d, reg, value);
  const GTEState old = *s;
  gte_unpack(&tmp, s);
  // gte_unpack rebuilds the whole record: SXYP from SXY2, FLAG without its error bit and no
  // context. These three are put back, and only a write to SXY2 or SXYP itself changes SXYP.
  s->SXYP = (reg == 14 || reg == 15) ? value : old.SXYP;
  s->FLAG = old.FLAG;
  s->ctx = old.ctx;
}

uint32_t gte_cfc2(const GTEState* s, uint8_t reg) {
  CPUState tmp{};
  gte_pack(s, &tmp);
  return read_ctrl_word(tmp.cop2c, reg);
}

void gte_ctc2(GTEState* s, uint8_t reg, uint32_t value) {
  if (reg >= 32) return;
  CPUState tmp{};
  gte_pack(s, &tmp);
  canonicalize(tmp.cop2d, tmp.cop2c);
  write_ctrl_word(tmp.cop2c, reg, value);
  const GTEState old = *s;
  gte_unpack(&tmp, s);
  s->SXYP = old.SXYP;
  // The packed word holds either the unchanged FLAG or, for a write to register 31, the result of
  // flag_word. Taking it from there keeps the error bit that gte_unpack dropped.
  s->FLAG = tmp.cop2c[31];
  s->ctx = old.ctx;
}

// ---- Commands ------------------------------------------------------------------

void gte_rtps(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  rtp_depth_cue(s, rtps_internal(o, s->V0));
  finish(s);
}

void gte_rtpt(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  rtps_internal(o, s->V0);
  rtps_internal(o, s->V1);
  // Only the last vertex's reciprocal drives MAC0 and IR0; the first two calls discard theirs.
  rtp_depth_cue(s, rtps_internal(o, s->V2));
  finish(s);
}

void gte_nclip(GTEState* s, uint32_t) {
  auto x = [](uint32_t w) { return int64_t(int16_t(uint16_t(w))); };
  auto y = [](uint32_t w) { return int64_t(int16_t(uint16_t(w >> 16))); };
  // Twice the signed area of the triangle, its sign giving the winding: (0,0), (10,0), (0,10)
  // yields 10 * (10 - 0) = 100, and swapping two corners yields -100. 64 bits hold the full value,
  // so an overflow of MAC0 can be seen before the cut.
  const int64_t p = x(s->SXY0) * (y(s->SXY1) - y(s->SXY2)) + x(s->SXY1) * (y(s->SXY2) - y(s->SXY0)) +
                    x(s->SXY2) * (y(s->SXY0) - y(s->SXY1));
  s->FLAG = 0;
  mac0_flags(s, p);
  s->MAC0 = low32(p);
  finish(s);
  gte_nclip_exact(s);
}

void gte_op(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  const int32_t d1 = s->RT[0][0], d2 = s->RT[1][1], d3 = s->RT[2][2];
  // The cross product of the rotation matrix's diagonal with IR. The IRs are copied because each
  // set_mac_ir overwrites one that the next rows still need. A product of two 16-bit values is at
  // most 2^30 and fits 32 bits.
  const int32_t ir1 = s->IR1, ir2 = s->IR2, ir3 = s->IR3;
  set_mac_ir(o, 1, int64_t(ir3 * d2) - int64_t(d3 * ir2));
  set_mac_ir(o, 2, int64_t(d3 * ir1) - int64_t(ir3 * d1));
  set_mac_ir(o, 3, int64_t(d1 * ir2) - int64_t(ir1 * d2));
  finish(s);
}

void gte_dpcs(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  depth_cue_colour(o, s->RGBC);
  colour_push(s);
  finish(s);
}

void gte_intpl(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  // IR times 4096 has the same scale as FC times 4096 in depth_cue, so the two can be subtracted
  // directly.
  const int64_t m[3] = {int64_t(s->IR1) * 4096, int64_t(s->IR2) * 4096, int64_t(s->IR3) * 4096};
  depth_cue(o, m);
  colour_push(s);
  finish(s);
}

void gte_mvmva(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  const uint32_t mx = (command >> 17) & 3, vsel = (command >> 15) & 3, cv = (command >> 13) & 3;
  s->FLAG = 0;

  int16_t m[3][3];
  if (mx == 3) {
    // No fourth matrix exists; the console reads these values instead.
    const int16_t r4 = int16_t((s->RGBC & 0xFF) << 4);
    const int16_t row0[3] = {int16_t(-r4), r4, s->IR0};
    for (int k = 0; k < 3; ++k) {
      m[0][k] = row0[k];
      m[1][k] = s->RT[0][2];
      m[2][k] = s->RT[1][1];
    }
  } else {
    const int16_t(*src)[3] = mx == 0 ? s->RT : mx == 1 ? s->L : s->LCM;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) m[r][k] = src[r][k];
  }

  int32_t vx, vy, vz;
  if (vsel == 3) {
    vx = s->IR1, vy = s->IR2, vz = s->IR3;
  } else {
    const Vec3& v = vsel == 0 ? s->V0 : vsel == 1 ? s->V1 : s->V2;
    vx = v.x, vy = v.y, vz = v.z;
  }

  // Selector 3 keeps these zeros and so means no translation.
  int32_t t[3] = {0, 0, 0};
  if (cv == 0) t[0] = s->TRX, t[1] = s->TRY, t[2] = s->TRZ;
  else if (cv == 1) t[0] = s->RBK, t[1] = s->GBK, t[2] = s->BBK;
  else if (cv == 2) t[0] = s->RFC, t[1] = s->GFC, t[2] = s->BFC;

  int64_t sum[3];
  for (int i = 1; i <= 3; ++i) {
    const int16_t* row = m[i - 1];
    if (cv == 2) {
      // The console's far-colour path: the first column and FC only reach
      // the IR flag; MAC is built from the other two columns.
      const int64_t first = acc(s, i, int64_t(t[i - 1]) * 4096 + int64_t(row[0]) * vx) >> o.sh;
      // This range test uses the limits without lm, whatever the command asks for. set_mac_ir may
      // set the same flag again later from the sum of the other two columns.
      if (first < -0x8000 || first > 0x7FFF) s->FLAG |= FLAG_IR1 >> (i - 1);
      int64_t v = acc(s, i, int64_t(row[1]) * vy);
      sum[i - 1] = acc(s, i, v + int64_t(row[2]) * vz);
    } else {
      sum[i - 1] = row_sum(s, i, int64_t(t[i - 1]) * 4096, row, vx, vy, vz);
    }
  }
  for (int i = 1; i <= 3; ++i) set_mac_ir(o, i, sum[i - 1]);
  finish(s);

  // Reported after finish, so the record carries the final FLAG, MAC and IR. The matrix and vector
  // are the ones actually used, including the substitute for matrix 3, taken from copies because
  // IR may have been both input and output.
  const Tracker tk = tracker_of(s);
  if (!tk.active) return;
  PGXPMvmva r{};
  r.matrix = mx;
  r.vector = vsel;
  r.translation = cv;
  r.shift = uint32_t(o.sh);
  for (int k = 0; k < 9; ++k) r.m[k] = m[k / 3][k % 3];
  r.v[0] = int16_t(vx), r.v[1] = int16_t(vy), r.v[2] = int16_t(vz);
  for (int k = 0; k < 3; ++k) r.t[k] = cv == 3 ? 0 : int64_t(t[k]) * 4096;
  r.mac[0] = s->MAC1, r.mac[1] = s->MAC2, r.mac[2] = s->MAC3;
  r.ir[0] = uint32_t(int32_t(s->IR1)), r.ir[1] = uint32_t(int32_t(s->IR2)), r.ir[2] = uint32_t(int32_t(s->IR3));
  r.flag = s->FLAG;
  pgxp_eng_gte_mvmva(*tk.e, &r);
}

void gte_ncds(GTEState* s, uint32_t command) { per_vertex(s, command, ncds_internal, 1); }

void gte_ncdt(GTEState* s, uint32_t command) { per_vertex(s, command, ncds_internal, 3); }

void gte_cdp(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  // No light_transform here: IR1..IR3 already hold the light intensities when the command starts.
  // gte_cc begins the same way.
  light_colour(o);
  depth_cue_products(o);
  colour_push(s);
  finish(s);
}

void gte_nccs(GTEState* s, uint32_t command) { per_vertex(s, command, nccs_internal, 1); }

void gte_ncct(GTEState* s, uint32_t command) { per_vertex(s, command, nccs_internal, 3); }

void gte_cc(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  light_colour(o);
  colour_multiply(o);
  colour_push(s);
  finish(s);
}

void gte_ncs(GTEState* s, uint32_t command) { per_vertex(s, command, ncs_internal, 1); }

void gte_nct(GTEState* s, uint32_t command) { per_vertex(s, command, ncs_internal, 3); }

void gte_sqr(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  // Each product of two 16-bit values stays within 2^30, so neither the 44-bit check nor the cut
  // to 32 bits can matter here; gte_gpf is in the same position.
  const int64_t a = s->IR1, b = s->IR2, c = s->IR3;
  set_mac_ir(o, 1, a * a);
  set_mac_ir(o, 2, b * b);
  set_mac_ir(o, 3, c * c);
  finish(s);
}

void gte_dpcl(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  depth_cue_products(o);
  colour_push(s);
  finish(s);
}

void gte_dpct(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  for (int k = 0; k < 3; ++k) {
    // RGB0 is read each time because colour_push moves the FIFO. The passes see the old RGB0, RGB1
    // and RGB2 in turn, and afterwards the FIFO holds the three results in the same order.
    depth_cue_colour(o, s->RGB0);
    colour_push(s);
  }
  finish(s);
}

void gte_avsz3(GTEState* s, uint32_t) {
  s->FLAG = 0;
  average_z(s, s->ZSF3, uint32_t(s->SZ1) + s->SZ2 + s->SZ3);
  finish(s);
}

void gte_avsz4(GTEState* s, uint32_t) {
  s->FLAG = 0;
  average_z(s, s->ZSF4, uint32_t(s->SZ0) + s->SZ1 + s->SZ2 + s->SZ3);
  finish(s);
}

void gte_gpf(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  const int64_t ir0 = s->IR0;
  const int64_t a = s->IR1, b = s->IR2, c = s->IR3;
  set_mac_ir(o, 1, ir0 * a);
  set_mac_ir(o, 2, ir0 * b);
  set_mac_ir(o, 3, ir0 * c);
  colour_push(s);
  finish(s);
}

void gte_gpl(GTEState* s, uint32_t command) {
  const Op o = op_of(s, command);
  s->FLAG = 0;
  const int64_t ir0 = s->IR0;
  const int64_t ir[3] = {s->IR1, s->IR2, s->IR3};
  int64_t sum[3];
  // The old MAC goes back into the accumulator at its pre-shift scale, so
  // the sum is subject to the same 44-bit check as any other.
  for (int i = 1; i <= 3; ++i) sum[i - 1] = acc(s, i, int64_t(mac_ref(s, i)) * (int64_t(1) << o.sh) + ir0 * ir[i - 1]);
  // With sf, MAC1 = 0x100, IR0 = 0x1000 and IR1 = 0x10, the sum is 0x100000 + 0x10000, and
  // shifting it back gives MAC1 = 0x110.
  for (int i = 1; i <= 3; ++i) set_mac_ir(o, i, sum[i - 1]);
  colour_push(s);
  finish(s);
}

int gte_run_command(GTEState* s, uint32_t command) {
  // The low six bits select the command; the rest are options that each command decodes itself. An
  // undefined number returns -1 and leaves the state untouched.
  switch (command & 0x3F) {
    case CMD_RTPS: gte_rtps(s, command); return 0;
    case CMD_NCLIP: gte_nclip(s, command); return 0;
    case CMD_OP: gte_op(s, command); return 0;
    case CMD_DPCS: gte_dpcs(s, command); return 0;
    case CMD_INTPL: gte_intpl(s, command); return 0;
    case CMD_MVMVA: gte_mvmva(s, command); return 0;
    case CMD_NCDS: gte_ncds(s, command); return 0;
    case CMD_CDP: gte_cdp(s, command); return 0;
    case CMD_NCDT: gte_ncdt(s, command); return 0;
    case CMD_NCCS: gte_nccs(s, command); return 0;
    case CMD_CC: gte_cc(s, command); return 0;
    case CMD_NCS: gte_ncs(s, command); return 0;
    case CMD_NCT: gte_nct(s, command); return 0;
    case CMD_SQR: gte_sqr(s, command); return 0;
    case CMD_DPCL: gte_dpcl(s, command); return 0;
    case CMD_DPCT: gte_dpct(s, command); return 0;
    case CMD_AVSZ3: gte_avsz3(s, command); return 0;
    case CMD_AVSZ4: gte_avsz4(s, command); return 0;
    case CMD_RTPT: gte_rtpt(s, command); return 0;
    case CMD_GPF: gte_gpf(s, command); return 0;
    case CMD_GPL: gte_gpl(s, command); return 0;
    case CMD_NCCT: gte_ncct(s, command); return 0;
    default: return -1;
  }
}

}  // namespace Kelvane::GTE

using namespace Kelvane::GTE;

// Optional hook, called before RTPS and RTPT. It may change the rotation and translation words for
// that one command; a nonzero return makes execute put the old ones back afterwards.
int (*g_psx_projection_command)(CPUState* cpu, uint32_t command) = nullptr;
uint32_t g_gte_last_h = 0;
int32_t g_gte_last_ofx = 0;
int32_t g_gte_last_ofy = 0;

uint32_t gte_read_data(CPUState* cpu, uint8_t reg) { return read_data_word(cpu->cop2d, reg); }

void Kelvane::GTE::gte_write_data_words(CPUState* cpu, uint8_t reg, uint32_t value) {
  if (reg >= 32) return;
  // Canonicalising first matters because a write can move or derive from other words: a push of
  // SXYP, for instance, copies SXY2. This variant touches the words only; gte_write_data also
  // informs PGXP.
  canonicalize(cpu->cop2d, cpu->cop2c);
  write_data_word(cpu->cop2d, reg, value);
}

void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t value) {
  if (reg >= 32) return;
  gte_write_data_words(cpu, reg, value);
  // Registers 12 to 15 are the screen positions, the ones PGXP is told about when they are written
  // or stored.
  if (reg >= 12 && reg <= 15 && !s_gte_replay_sandbox) pgxp_gte_reg_written(reg, value);
}

uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg) { return read_ctrl_word(cpu->cop2c, reg); }

void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t value) {
  if (reg >= 32) return;
  canonicalize(cpu->cop2d, cpu->cop2c);
  write_ctrl_word(cpu->cop2c, reg, value);
}

void gte_canonicalize_cpu_state(CPUState* cpu) {
  canonicalize(cpu->cop2d, cpu->cop2c);
  // The registers now hold values no shadow or cached position belongs to.
  gte_precision_timeline_invalidate();
}

void gte_precision_store_word(uint32_t address, uint8_t reg) {
  if (reg >= 12 && reg <= 15 && !s_gte_replay_sandbox) pgxp_store_gte_reg(address, reg);
}

// Kept for the host callback table: stored words are told to PGXP by the
// stores themselves.
void gte_precision_invalidate_word(uint32_t) {}

static void execute(CPUState* cpu, uint32_t command) {
  const uint32_t cmd = command & 0x3F;
  // The console's GTE runs past a command number it does not define and
  // leaves its registers as they were.
  if (!is_command(cmd)) return;

  uint32_t saved_rt_tr[8];
  bool restore_rt_tr = false;
  if (g_psx_projection_command && is_projection(cmd)) {
    // Words 0 to 7 are the rotation matrix and the translation. They are saved before the hook can
    // alter them, and the state is unpacked only after the hook, so the command sees its changes.
    for (int k = 0; k < 8; ++k) saved_rt_tr[k] = cpu->cop2c[k];
    restore_rt_tr = g_psx_projection_command(cpu, command) != 0;
  }
  s_gte_caller_ra = cpu->gpr[31];

  GTEState s;
  gte_unpack(cpu, &s);
  if (is_projection(cmd) && !s_gte_replay_sandbox) psx_ws_note_gte_project(cmd == CMD_RTPS ? 1 : 3);
  gte_run_command(&s, command);
  pgxp_gte_op_end(cmd);

  if (is_projection(cmd) && !s_gte_replay_sandbox && gte_fg_source_enabled()) {
    // Masking off the top three address bits makes the cached and uncached mirrors of a code
    // address equal: 0x80012344 becomes 0x00012344.
    const uint32_t caller = cpu->gpr[31] & 0x1FFFFFFFu;
    // RTPT has filled the whole screen FIFO, V0 in SXY0 up to V2 in SXY2, whereas RTPS has pushed
    // only SXY2. Each position is reported with the vertex it came from.
    if (cmd == CMD_RTPT) {
      fgsrc_note(&s, s.SXY0, caller, s.V0);
      fgsrc_note(&s, s.SXY1, caller, s.V1);
      fgsrc_note(&s, s.SXY2, caller, s.V2);
    } else {
      fgsrc_note(&s, s.SXY2, caller, s.V0);
    }
  }

  gte_pack(&s, cpu);
  // Must follow gte_pack, which writes all the control words, the hook's matrix among them.
  if (restore_rt_tr)
    for (int k = 0; k < 8; ++k) cpu->cop2c[k] = saved_rt_tr[k];
}

void gte_execute(CPUState* cpu, uint32_t command) {
  execute(cpu, command);
  // Only this entry point charges the command's latency to the CPU; psx_hle_gte_execute runs the
  // same command without it.
  psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

void psx_hle_gte_execute(CPUState* cpu, uint32_t command) { execute(cpu, command); }

uint64_t gte_get_exec_count() { return 0; }
uint64_t gte_rtp_ring_total() { return 0; }
uint64_t gte_latch_total() { return 0; }
uint64_t gte_intpl_ring_total() { return 0; }

static int empty_json(char* buf, int size) {
  // A null buffer or a size of 0 is left alone; otherwise the caller gets a terminated string.
  if (buf && size > 0) buf[0] = '\0';
  return 0;
}
int gte_rtp_ring_dump_json(char* buf, int size, int) { return empty_json(buf, size); }
int gte_latch_dump_json(char* buf, int size, int) { return empty_json(buf, size); }
int gte_intpl_ring_dump_json(char* buf, int size, int) { return empty_json(buf, size); }
int gte_fstat_dump_json(char* buf, int size) { return empty_json(buf, size); }
