// Frame interpolation (see kx_interp.h): the main-loop hooks, pairing, the
// capture and snap decision, the application of interpolated state and the
// drawing sequence of each of the game's frame loops; then the draw-worker
// path that runs the same pass body in draw contexts.
//
// Every guest access goes through the thread's draw context when it has one
// (a worker running a pass), else to the main guest through the mod
// runtime. The inhibit byte is always read from the main guest.
#include "plugins/kx/kx_interp.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mods/psx_mod_plugin.h"
#include "plugins/kx/kx_draw_mods.h"
#include "plugins/kx/kx_max_detail_plugin.h"
#include "plugins/kx/kx_race_hud.h"
#include "render/gl/gl_render_pass_async.h"
#include "render/gl/present_thread.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_vblank.h"
#include "runtime/gpu/gpu_replay.h"
#include "runtime/gte/draw_worker_pool.h"
#include "runtime/gte/psx_exec_ctx.h"

// Each row is a byte offset from the car's address, a kind (0 a plain 32-bit value, 1 an angle in
// a 32-bit word, 2 an angle in a signed halfword), a skip flag and the largest step that is still
// blended. Row order is also the capture layout, since field f of slot i is word KX_CAR_FIELDS * i
// + f, so both captures must be taken with the same table.
const KXInterpField KX_INTERP_CAR_FIELDS[KX_CAR_FIELDS] = {
    {0x00, 0, 0, 0x40000}, {0x08, 0, 0, 0x40000}, {0x10, 0, 0, 0x1000}, {0x14, 0, 0, 0x1000}, {0x18, 0, 0, 0x1000},
    {0x70, 0, 0, 0x1000},  {0x74, 0, 0, 0x1000},  {0x78, 0, 0, 0x1000}, {0xc8, 0, 0, 0x1000}, {0xcc, 0, 0, 0x1000},
    {0xd0, 0, 0, 0x1000},  {0x50, 1, 0, 0x200},   {0x54, 1, 0, 0x200},  {0x58, 1, 0, 0x200},  {0x60, 0, 0, 0x400},
    {0x64, 0, 0, 0x400},   {0x68, 0, 0, 0x400},   {0x1a8, 2, 0, 0x200}, {0x1aa, 2, 0, 0x200}, {0x80, 2, 1, 0x800},
    {0x84, 2, 1, 0x200},
};
// Offsets are from the scratchpad base: three position words, then three angle words. The limits
// equal the 4096 and 512 that kx_decide_snaps tests, so a camera that was not snapped has no
// component over its limit.
const KXInterpField KX_INTERP_CAMERA_FIELDS[6] = {
    {0x08, 0, 0, 0x1000}, {0x0c, 0, 0, 0x1000}, {0x10, 0, 0, 0x1000},
    {0x18, 1, 0, 0x200},  {0x1c, 1, 0, 0x200},  {0x20, 1, 0, 0x200},
};

// Declared outside the unnamed namespace so that the worker_job pointer below and the definition
// further down name the same type.
struct KXInterpJob;

namespace {

constexpr uint32_t kScratch = 0x1f800000;
constexpr uint32_t kCarTable = 0x800ffdd0;
constexpr uint32_t kCarCount = 0x800ac754;
constexpr uint32_t k2pAngle = 0x80118500;
// Each player's view is four words for the angles and four for the position. The first three of
// each are blended and the fourth is copied.
constexpr uint32_t k2pPos[2] = {0x80118520, 0x80118530};

// Ties a state function's address to a mode. When words[0] is nonzero the six words must equal the
// code now in RAM, so other code loaded at the same address is not taken for a known frame loop.
struct ModeSignature {
  uint32_t function, mode;
  uint32_t words[6];
};
const ModeSignature KX_MODE_SIGNATURES[5] = {
    {0x8011729c, 1, {0x3c04800f, 0x3c038010, 0x8c822f94, 0x8c63f860, 0x27bdffd8, 0xafbf0024}},
    {0x80114a38, 2, {0x27bdffc8, 0x3c03800f, 0x8c622f94, 0x00002021, 0xafbf0030, 0xafb5002c}},
    {0x80114c30, 3, {0x3c04800f, 0x3c038010, 0x8c822f94, 0x8c63f860, 0x27bdffc8, 0xafbf0034}},
    {0x8005e118, 4, {0}},
    {0x8002a464, 5, {0}},
};

// State of the main guest's two hooks, carried from loop head to pass point and from one frame to
// the next. Worker passes do not write it.
KXInterpState R;
// Set by kx_pass for the length of one pass and null otherwise. It is per thread, so a worker's
// pass cannot redirect the guest accesses of the main thread.
thread_local PsxCtx* draw_context = nullptr;

// ---- guest access ----------------------------------------------------------------------------

uint32_t rd32(uint32_t a) { return draw_context ? psx_ctx_read32(draw_context, a) : psx_mod_read_word(a); }
// Contexts are read by whole words, so the half is cut out of the aligned word: an address ending
// in 2 reads the word at 0 and shifts it right by 16.
uint16_t rd16(uint32_t a) {
  if (!draw_context) return psx_mod_read_half(a);
  return uint16_t(psx_ctx_read32(draw_context, a & ~3u) >> ((a & 2u) * 8));
}
int16_t h(uint32_t a) { return int16_t(rd16(a)); }
void wr32(uint32_t a, uint32_t v) {
  if (draw_context)
    psx_ctx_write32(draw_context, a, v);
  else
    psx_mod_write_word(a, v);
}
// In a context this is a read, merge and write of the aligned word, which keeps the neighbouring
// halfword.
void wr16(uint32_t a, uint16_t v) {
  if (!draw_context) {
    psx_mod_write_half(a, v);
    return;
  }
  const uint32_t shift = (a & 2u) * 8;
  const uint32_t w = psx_ctx_read32(draw_context, a & ~3u);
  psx_ctx_write32(draw_context, a & ~3u, (w & ~(0xFFFFu << shift)) | (uint32_t(v) << shift));
}

// Kind 2 is sign-extended, so a capture holds each field as one 32-bit word whatever its size in
// the guest.
uint32_t read_field(uint32_t base, const KXInterpField& f) {
  return f.kind == 2 ? uint32_t(int32_t(h(base + f.offset))) : rd32(base + f.offset);
}
// Kind 2 must store only 16 bits: the car fields at 0x1a8 and 0x1aa share a word, and a 32-bit
// store to one would destroy the other.
void write_field(uint32_t base, const KXInterpField& f, uint32_t v) {
  if (f.kind == 2)
    wr16(base + f.offset, uint16_t(v));
  else
    wr32(base + f.offset, v);
}

// The subtraction is unsigned so that it may wrap. Angles have 4096 steps a turn and take the
// short way round: from 4090 to 6 the raw -4084 masks to 12, and from 6 to 4090 the masked 4084
// becomes -12. An exact half turn counts as -2048.
int32_t diff(uint32_t prev, uint32_t cur, uint8_t kind) {
  int32_t d = int32_t(cur - prev);
  if (kind != 0) {
    d &= 0xFFF;
    if (d >= 2048) d -= 4096;
  }
  return d;
}
// Widened before the negation because the most negative 32-bit value has no positive counterpart
// in 32 bits.
uint32_t magnitude(int32_t d) { return d < 0 ? uint32_t(-int64_t(d)) : uint32_t(d); }

// The state function the main and sub-state indices select, 0 when the
// table pointer is not a RAM address.
uint32_t current_state_function() {
  // The main index picks a table pointer and the sub index picks a function address in that table.
  const uint32_t main = rd16(KX_STATE_MAIN), sub = rd16(KX_STATE_SUB);
  const uint32_t table = rd32(KX_STATE_TABLES + 4 * main);
  if ((table & 0xffe00000u) != 0x80000000u) return 0;
  return rd32(table + 4 * sub);
}

// ---- guest calls of a pass --------------------------------------------------------------------

struct KXCall {
  // The processor the calls run on: the main guest's, or the one of a draw context.
  CPUState* cpu;
  // Stack pointer that every call starts from and must come back to.
  uint32_t sp;
  // Sticky: the first failed call sets it, and later calls of the sequence then do nothing. Plain
  // writes between the calls still happen.
  int failed;
  // Return value of the last call that succeeded.
  uint32_t v0;
};

// One guest function with up to four arguments (a fifth goes in the stack
// word at sp + 16 beforehand); after a failure nothing more is called.
bool call(KXCall& c, uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
  if (c.failed) return false;
  CPUState* cpu = c.cpu;
  // Set afresh for each call, so the stack arguments written relative to c.sp are where the callee
  // looks for them.
  cpu->gpr[29] = c.sp;
  if (draw_context) {
    const uint32_t args[4] = {a0, a1, a2, a3};
    uint32_t v0 = 0;
    // A call that returns with a different stack pointer counts as failed even if the context
    // reports success, because the callee did not unwind normally.
    if (psx_ctx_call(draw_context, fn, args, 4, KX_PASS_RETURN, &v0) != PSX_CTX_OK || cpu->gpr[29] != c.sp) {
      c.failed = 1;
      return false;
    }
    c.v0 = v0;
    return true;
  }
  // On the main guest the argument registers and the return address are set by hand, following the
  // MIPS calling convention. The return address is KX_PASS_RETURN, which is how the loop-head hook
  // can tell a pass's calls from the game's.
  cpu->gpr[4] = a0;
  cpu->gpr[5] = a1;
  cpu->gpr[6] = a2;
  cpu->gpr[7] = a3;
  cpu->gpr[31] = KX_PASS_RETURN;
  psx_dispatch_call(cpu, fn, KX_PASS_RETURN);
  if (cpu->gpr[29] != c.sp) {
    c.failed = 1;
    return false;
  }
  c.v0 = cpu->gpr[2];
  return true;
}

// Integer scaling that truncates toward zero: 1168 becomes 160 and 584 becomes 80. The product of
// a halfword and 160 cannot overflow 32 bits.
int32_t speed(uint32_t a) { return int32_t(h(a)) * 160 / 1168; }

// Blends the captured projection distance with alpha as a 16.16 fraction, rounded to nearest.
// Going from 300 to 320 at 0x8000 gives 310. A camera cut takes the current value, so the zoom
// never blends across it.
uint32_t interp_h(const KXInterpDecision* d, uint32_t alpha) {
  const int64_t cur = d->cur.w[KX_CAP_H], prev = d->prev.w[KX_CAP_H];
  if (d->camera_snap) return uint32_t(cur);
  return uint32_t(prev + ((int64_t(alpha) * (cur - prev) + 0x8000) >> 16));
}

// The part every mode 1 and 2 frame ends with: the wrong-way banner, the
// scratchpad copy the mirror draws with, and the mirror and overlay work.
void frame_tail(KXCall& c) {
  if (h(0x800ac29a) != h(0x800ad6da) && !c.failed) call(c, 0x8002258c);
  // Must come before the 0x8006f00c call, which follows with the copied word in place.
  wr32(0x1f800078, rd32(0x800f2c14));
  call(c, 0x8006f00c);
  call(c, 0x80074ad8);
  call(c, 0x800374f8);
}

// Guest memory arguments are read just before the call that takes them, so they include what the
// earlier calls changed. The addresses are the first car's: 0x800ac0b0 + 0x1d8 is 0x800ac288 and +
// 0x27a is 0x800ac32a, the same offsets seq_split uses for either player.
void seq_race(KXCall& c, uint32_t ot1) {
  // Read before the first call, so the value passed on is the one from the start of the sequence.
  const uint32_t x = rd32(KX_FRAME_COUNT);
  call(c, 0x8003c4b4, 1);
  call(c, 0x80034444, ot1, x);
  call(c, 0x80039c04, 0x800ac0b0);
  call(c, 0x8002bea4);
  call(c, 0x800212e0, uint32_t(int32_t(h(0x800f4e20))));
  call(c, 0x80021134);
  call(c, 0x80021614, uint32_t(speed(0x800ac288)));
  call(c, 0x80021960, uint32_t(int32_t(h(0x800ac32a))));
  call(c, 0x80021ddc);
  call(c, 0x80022048, ot1);
  call(c, 0x80020a98, uint32_t(int32_t(h(0x800f4ef4))));
  call(c, 0x8006e4d0);
  call(c, 0x8002e554);
  frame_tail(c);
}

// Differs from seq_race in its first call, in three added calls in the middle and in one more call
// after the shared tail. Keep the two in step when a common call changes.
void seq_time_trial(KXCall& c, uint32_t ot1) {
  const uint32_t x = rd32(KX_FRAME_COUNT);
  call(c, 0x8006f2b0);
  call(c, 0x80034444, ot1, x);
  call(c, 0x80039c04, 0x800ac0b0);
  call(c, 0x8002bea4);
  call(c, 0x8002c0f8, rd32(0x800ac75c));
  call(c, 0x800212e0, uint32_t(int32_t(h(0x800f4e20))));
  call(c, 0x80021134);
  call(c, 0x80021614, uint32_t(speed(0x800ac288)));
  call(c, 0x80021960, uint32_t(int32_t(h(0x800ac32a))));
  call(c, 0x80021a20, uint32_t(int32_t(h(0x800ac29e))));
  call(c, 0x80021ddc);
  call(c, 0x80022048, ot1);
  call(c, 0x80021ba4);
  call(c, 0x80020a98, uint32_t(int32_t(h(0x800f4ef4))));
  call(c, 0x8006e4d0);
  call(c, 0x8002e554);
  frame_tail(c);
  call(c, 0x80070a58, rd32(0x800ac068));
}

// Draws one set of per-player items for both players first, then the two views one after the
// other. kx_apply leaves the camera alone in mode 3, so this function is what puts each player's
// view into the scratchpad.
void seq_split(KXCall& c, const KXInterpDecision* d, uint32_t b, uint32_t alpha) {
  const uint32_t ot2 = b + 0xb70, x = rd32(KX_FRAME_COUNT);
  const uint32_t cars[2] = {0x800ac0b0, 0x800ac3d0};
  call(c, 0x80034444, ot2, x);
  for (uint32_t p = 0; p < 2; ++p) {
    // Some of the guest functions take the player as 0 or 1 and others as 1 or 2, hence both p and
    // u.
    const uint32_t car = cars[p], u = p + 1;
    call(c, 0x80021614, uint32_t(speed(car + 0x1d8)), p);
    call(c, 0x80021774, uint32_t(int32_t(h(0x800f4e20 + 2 * p))), p);
    call(c, 0x80021960, uint32_t(int32_t(h(car + 0x27a))), p);
    call(c, 0x80021a20, uint32_t(int32_t(h(car + 0x1ee))), p);
    call(c, 0x8002c194, rd32(0x800ac75c), p);
    call(c, 0x80021c38, u, uint32_t(int32_t(h(car + 0x2aa))));
    call(c, 0x80021ddc, u, 0);
    call(c, 0x80022048, ot2, u);
    call(c, 0x80021ba4, u, 0);
  }
  call(c, 0x80022340);
  call(c, 0x80021134, 2);
  call(c, 0x80020a98, 2);
  // Both players use the same scratchpad camera words, so one player's view has to be written and
  // completely drawn before the other's is written.
  for (uint32_t p = 0; p < 2; ++p) {
    const uint32_t car = cars[p];
    for (int i = 0; i < 3; ++i) {
      const uint32_t pa = d->prev.w[KX_CAP_2P_ANGLE + 3 * p + i], ca = d->cur.w[KX_CAP_2P_ANGLE + 3 * p + i];
      const uint32_t pp = d->prev.w[KX_CAP_2P_POS + 3 * p + i], cp = d->cur.w[KX_CAP_2P_POS + 3 * p + i];
      // split_snap covers the whole view: angles and position are either all current or all
      // blended, never a mix. The limits here match those in kx_decide_snaps, so a view that did
      // not snap is blended in every component.
      wr32(0x1f800018 + 4 * i, d->split_snap[p] ? ca : kx_interp_value(pa, ca, 1, 0x200, alpha));
      wr32(0x1f800008 + 4 * i, d->split_snap[p] ? cp : kx_interp_value(pp, cp, 0, 0x1000, alpha));
    }
    // The fourth word of each vector is taken from the current capture without blending.
    wr32(0x1f800024, d->cur.w[KX_CAP_2P_ANGLE_W + p]);
    wr32(0x1f800014, d->cur.w[KX_CAP_2P_POS_W + p]);
    call(c, 0x8006f2b0, p + 2);
    call(c, 0x8006e4d0);
    call(c, 0x8002e554, p + 2);
    if (h(car + 0x1ea) != 0) call(c, 0x8002258c, p + 1);
    wr16(0x1f80005e, 1);
    call(c, 0x8006f00c, p);
    call(c, 0x80074ad8);
    call(c, 0x800374f8, p + 1);
  }
}

// The fifth argument of the MIPS convention lies 16 bytes above the stack pointer. It is written
// again before every call that needs it, since a callee may reuse its argument area.
void fifth(KXCall& c, uint32_t v) { wr32(c.sp + 16, v); }

// Takes the loop counter from the decision, where the loop-head hook stored it, because the
// guest's copy may have moved on by the time the pass runs.
void seq_demo(KXCall& c, const KXInterpDecision* d, uint32_t b, uint32_t alpha) {
  const uint32_t ot1 = b + 0x70;
  const uint32_t f = rd32(KX_DEMO_FLAG), n = rd32(KX_DEMO_COUNT);
  const int32_t s = d->loop_half;
  call(c, 0x8006f2b0);
  call(c, 0x800914b0, interp_h(d, alpha));
  call(c, 0x8006e4d0);
  if (n > 4) call(c, f == 1 ? 0x80055968 : 0x800559bc);
  // Two ramps share this call. With s above 0 the value falls by 4 a step, from 256 at s = 1 to 0
  // at s = 65. Otherwise n drives it, from 240 at n = 0 to 0 at n = 30, and past 30 nothing is
  // called.
  if (s > 0)
    call(c, 0x800207d4, ot1, uint32_t((65 - s) * 4), 69);
  else if (n <= 30)
    call(c, 0x800207d4, ot1, (30 - n) * 8, 69);
  if (f == 1 && rd32(0x800acd40) == 0) {
    if (rd32(0x800acce0) != 0) {
      fifth(c, 0);
      call(c, 0x8004cbac, 0x131, 0xc8, 0x800112c4, 0xff);
    }
    // m indexes a table of words, and the word found there picks one of the 32-byte entries at
    // 0x800a0b14.
    const uint32_t m = rd32(0x800f780c), v = rd32(0x800a0e50 + 4 * m);
    fifth(c, 0);
    call(c, 0x8004cbac, 0xfa, 0xd4, 0x800a0b14 + 32 * v, 0xff);
    fifth(c, 0);
    call(c, 0x80059e24, 0x800a1c24, 0xfc, 0xd4, 0xff);
    fifth(c, 0);
    call(c, 0x80059e24, 0x800a1c20, 0x105, 0xd4, 0xff);
    // The buffer at c.sp + 64 lies inside the 256 bytes kx_pass sets aside below the guest's stack
    // pointer, which leaves at least 192 bytes for it. The same address is passed to the
    // 0x8004c8bc call, so the two must stay in this order.
    call(c, 0x80096660, c.sp + 64, 0x800112cc, m);
    fifth(c, 0);
    call(c, 0x8004c8bc, 0x112, 0xd4, c.sp + 64, 0xff);
    fifth(c, 0);
    call(c, 0x80059e24, 0x800a1c18, 0x121, 0xd4, 0xff);
    fifth(c, 0);
    call(c, 0x80059e24, 0x800a1c1c, 0x12a, 0xd4, 0xff);
    call(c, 0x8004cc40);
  }
  call(c, 0x80014a84, 10);
  // One call for each of the six table entries, or a single call with 6 in place of the loop.
  if (f == 1 && rd32(0x800acd38) != 0) {
    for (uint32_t i = 0; i < 6; ++i) call(c, 0x8002dc00, rd32(kCarTable + 4 * i), 2);
  } else {
    call(c, 0x8002e554, 6);
  }
  wr32(0x1f800078, rd32(0x800f2c14));
  call(c, 0x8006f00c);
  call(c, 0x80074ad8);
  call(c, 0x800374f8);
  call(c, 0x800558e8);
}

// Both ramps come from the counters stored at the loop head: (30 - t) * 10 falls from 300 at t = 0
// to 0 at t = 30, and (31 - s) * 10 falls from 310 at s = 0 to 10 at s = 30.
void seq_title(KXCall& c, const KXInterpDecision* d, uint32_t b, uint32_t alpha) {
  const uint32_t ot1 = b + 0x70, t = d->loop_word;
  const int32_t s = d->loop_half;
  if (int32_t(t) > 30)
    call(c, 0x800559bc);
  else
    call(c, 0x800207d4, ot1, (30 - t) * 10, 37);
  if (s >= 0 && s <= 30) call(c, 0x800207d4, ot1, uint32_t((31 - s) * 10), 69);
  // The argument runs from 0 to 3968 in steps of 128 and repeats every 32 counts. The next call is
  // made only in the part of the cycle where the result is positive.
  if (call(c, 0x80090600, (t & 0x1f) * 128) && int32_t(c.v0) > 0) {
    // Arguments five to twelve, stored from sp + 16 to sp + 44.
    static const uint32_t kStack[8] = {76, 12, 100, 192, 5, 32760, 0, 128};
    for (uint32_t i = 0; i < 8; ++i) wr32(c.sp + 16 + 4 * i, kStack[i]);
    // The scratchpad word that kx_pass set to the start of the packet space is passed in and
    // replaced by the returned value, so later calls go on from there. A failed call stores 0, and
    // nothing more is called after it.
    wr32(kScratch, call(c, 0x80020074, ot1, rd32(kScratch), 0x10, 0x10) ? c.v0 : 0);
  }
  call(c, 0x8006f2b0);
  call(c, 0x800914b0, interp_h(d, alpha));
  call(c, 0x8006e4d0);
  call(c, 0x8002e554, 6);
  wr32(0x1f800078, rd32(0x800f2c14));
  call(c, 0x8006f00c);
  call(c, 0x80074ad8);
  call(c, 0x800374f8);
  if (rd32(KX_LOOP_WORD) >= 30) call(c, 0x800558e8);
}

// ---- pairing and the inline path -------------------------------------------------------------

struct Workers {
  // Null until start_workers succeeds and again after shutdown. Code that needs the pool tests
  // this pointer.
  DrawWorkerPool* pool;
  // Indexed by the pool's worker number, so each worker has one context of its own.
  PsxCtx* contexts[8];
  uint32_t count;
  KXWorkerCounters c;
  uint32_t lead_seen;  // the first frame's lead sets both bounds
  // Local views.
  KXInterpCapture local_prev, local_cur;
  // Frame number and tag of the view being captured and of the one before. Two views pair only if
  // their tags are equal and their frames follow each other.
  uint32_t local_frame, local_prev_frame, local_tag, local_prev_tag, have_prev_local, camera_captured;
};
Workers workers;
// The job this thread is drawing, set only around kx_pass in kx_worker_execute. The entry hook
// finds its job through it.
thread_local KXInterpJob* worker_job = nullptr;
uint64_t (*s_clock)() = nullptr;
int s_service_registered = 0;

// Used for deadlines and lateness. Draw and capture times call pt_clock_ns directly, so a test
// clock does not change them.
uint64_t now_ns() { return s_clock ? s_clock() : pt_clock_ns(); }

// Jobs carry the epoch they were submitted under, so a new epoch makes those still out stale, and
// the renderer's pending passes are invalidated with them. On wrapping the counter goes to 1 and
// skips 0.
void advance_epoch() {
  workers.c.epoch = workers.c.epoch == ~0ull ? 1 : workers.c.epoch + 1;
  if (workers.pool) {
    draw_worker_set_epoch(workers.pool, workers.c.epoch);
    gl_renderer_pass_async_invalidate();
  }
}

// A zero deadline makes kx_workers_pace start again from the current time. The epoch has to move
// too, because jobs timed by the old pacing no longer fit.
void reset_pacing_and_epoch() {
  workers.c.next_deadline = 0;
  workers.c.period_remainder = 0;
  advance_epoch();
}

int pass_callback(CPUState* cpu, void* user, uint32_t alpha) {
  return kx_pass(cpu, static_cast<const KXInterpDecision*>(user), alpha);
}

int local_pass(CPUState* cpu, void* user, uint32_t alpha) {
  const auto* d = static_cast<const KXInterpDecision*>(user);
  // kx_apply does not write the camera after a snap, and the scratchpad may hold something else by
  // now, so the captured current camera is put there first.
  for (int i = 0; i < 6; ++i) write_field(kScratch, KX_INTERP_CAMERA_FIELDS[i], d->cur.w[KX_CAP_CAMERA + i]);
  kx_apply(d, alpha);
  return d->local_draw ? d->local_draw(cpu, d->local_user, alpha) : 0;
}

// The render pass puts the guest back after each pass; the draw plugins'
// hooks ran on their main states, which are put back here, so an extra
// frame changes nothing a later real frame sees. Without the save (no
// memory) no pass runs.
void run_inline(CPUState* cpu, const KXInterpDecision* d) {
  uint32_t alphas[16];
  const uint32_t n = psx_mod_render_pass_plan(2, 1, alphas, 16);
  if (n == 0) return;
  DrawModsCapture* saved = kx_draw_mods_save();
  if (!saved) return;
  for (uint32_t i = 0; i < n && i < 16; ++i) {
    // The pass count may be larger than the array, so the loop is bounded by both.
    PSXModRenderPass pass = kx_interp_pass_rect(alphas[i]);
    psx_mod_render_pass(cpu, &pass, pass_callback, const_cast<KXInterpDecision*>(d));
    // kx_pass clears this when it returns. Clearing it here as well keeps the hooks from staying
    // disabled however the pass ended.
    R.in_pass = 0;
    kx_draw_mods_restore(saved);
  }
  kx_draw_mods_destroy(saved);
}

bool run_on_workers(CPUState* cpu, const KXInterpDecision* d);

}  // namespace

// A step over the limit is treated as a jump and gives the current value. Otherwise the blend is
// prev plus the rounded fraction: from angle 4090 to 6 at alpha 0x8000 the step is 12 and the
// result 4096. Angles are not masked back to 12 bits. The 64-bit product keeps large steps from
// overflowing.
uint32_t kx_interp_value(uint32_t prev, uint32_t cur, uint8_t kind, uint32_t limit, uint32_t alpha) {
  const int32_t d = diff(prev, cur, kind);
  if (magnitude(d) > limit) return cur;
  return prev + uint32_t(int32_t((int64_t(d) * int64_t(alpha) + 0x8000) >> 16));
}

PSXModRenderPass kx_interp_pass_rect(uint32_t alpha) {
  // Uses the buffer word as it stands, while kx_pass_point gives the pass the opposite buffer for
  // its drawing lists.
  const uint32_t k = (rd32(KX_BUFFER_WORD) & 1u) ? uint32_t(KX_BUFFER_STRIDE) : 0u;
  const uint32_t r = 0x800adcfc + k;
  PSXModRenderPass p{};
  p.size = sizeof p;
  p.alpha_q16 = alpha;
  p.x = rd16(r);
  p.y = rd16(r + 2);
  p.w = rd16(r + 4);
  p.h = rd16(r + 6);
  return p;
}

// Returns 0 for an address outside the 2 MB of RAM at 0x80000000, one that is not word aligned, an
// unknown function, or a signature that does not match. Rows whose first word is 0 are accepted by
// address alone.
uint32_t kx_interp_mode_of(uint32_t fn) {
  if ((fn & 0xffe00003u) != 0x80000000u) return 0;
  for (const ModeSignature& row : KX_MODE_SIGNATURES) {
    if (row.function != fn) continue;
    if (row.words[0])
      for (int i = 0; i < 6; ++i)
        if (rd32(fn + 4 * i) != row.words[i]) return 0;
    return row.mode;
  }
  return 0;
}

void kx_capture(CPUState* cpu, KXInterpCapture* cap) {
  // Slots that are not filled below keep address 0, which the snap decision and kx_apply treat as
  // empty.
  std::memset(cap, 0, sizeof *cap);
  const int32_t n = h(kCarCount);
  for (int32_t i = 0; i < n && i < KX_CAR_SLOTS; ++i) {
    const uint32_t p = rd32(kCarTable + 4 * uint32_t(i));
    // Only word-aligned pointers into the first 8 MB at 0x80000000 are followed. Any other entry
    // leaves its slot empty.
    if ((p & 0xff800003u) != 0x80000000u) continue;
    cap->w[KX_CAP_ADDR + i] = p;
    for (int f = 0; f < KX_CAR_FIELDS; ++f) cap->w[KX_CAR_FIELDS * i + f] = read_field(p, KX_INTERP_CAR_FIELDS[f]);
  }
  for (int i = 0; i < 6; ++i) cap->w[KX_CAP_CAMERA + i] = read_field(kScratch, KX_INTERP_CAMERA_FIELDS[i]);
  for (uint32_t p = 0; p < 2; ++p) {
    for (uint32_t i = 0; i < 3; ++i) {
      cap->w[KX_CAP_2P_ANGLE + 3 * p + i] = rd32(k2pAngle + 16 * p + 4 * i);
      cap->w[KX_CAP_2P_POS + 3 * p + i] = rd32(k2pPos[p] + 4 * i);
    }
    cap->w[KX_CAP_2P_ANGLE_W + p] = rd32(k2pAngle + 16 * p + 12);
    cap->w[KX_CAP_2P_POS_W + p] = rd32(k2pPos[p] + 12);
  }
  // Control register 26 of the GTE is the projection distance H, of which 16 bits are kept.
  cap->w[KX_CAP_H] = cpu ? (cpu->cop2c[26] & 0xFFFFu) : 0;
  // Only kx_pass_point gives this word a meaning, by overwriting it for modes 4 and 5. Local views
  // keep 0.
  cap->w[KX_CAP_EXTRA] = 0;
}

// Chooses once per pair of frames what is blended and what shows its current state, so every alpha
// drawn from the pair follows the same choice. Expects prev and cur to be filled, and mode as well
// where it is not 0.
void kx_decide_snaps(KXInterpDecision* d) {
  for (int j = 0; j < KX_CAR_SLOTS; ++j) {
    const uint32_t addr = d->cur.w[KX_CAP_ADDR + j];
    int k = -1;
    // Cars are matched by address and not by slot, so a car that moved from slot 3 to slot 1 still
    // blends with its own past.
    for (int i = 0; i < KX_CAR_SLOTS && k < 0; ++i)
      if (d->prev.w[KX_CAP_ADDR + i] == addr) k = i;
    // A car without a past has nothing to blend from.
    if (k < 0) {
      d->car_snap[j] = 1;
      d->car_match[j] = 0;
      continue;
    }
    d->car_match[j] = uint8_t(k);
    if (addr == 0) {
      d->car_snap[j] = 1;
      continue;
    }
    uint8_t snap = 0;
    for (int f = 0; f < KX_CAR_FIELDS; ++f) {
      const KXInterpField& fd = KX_INTERP_CAR_FIELDS[f];
      // A skipped field cannot snap the car. kx_apply still blends it under its own limit, so at
      // worst that one field jumps.
      if (fd.skip) continue;
      // One field over its limit snaps the whole car, which avoids drawing a new position with a
      // half-turned old orientation.
      if (magnitude(diff(d->prev.w[KX_CAR_FIELDS * k + f], d->cur.w[KX_CAR_FIELDS * j + f], fd.kind)) > fd.limit)
        snap = 1;
    }
    d->car_snap[j] = snap;
  }
  uint8_t cam = 0;
  for (int i = 0; i < 6; ++i) {
    const uint8_t kind = KX_INTERP_CAMERA_FIELDS[i].kind;
    const uint32_t m = magnitude(diff(d->prev.w[KX_CAP_CAMERA + i], d->cur.w[KX_CAP_CAMERA + i], kind));
    if (m > (kind == 0 ? 4096u : 512u)) cam = 1;
  }
  if (d->mode == 4 || d->mode == 5) {
    const int64_t hc = d->cur.w[KX_CAP_H], hp = d->prev.w[KX_CAP_H];
    const int64_t dh = hc > hp ? hc - hp : hp - hc;
    // A change of H by more than a quarter of the larger value counts as a cut: 400 to 300 is
    // exactly a quarter and still blends, 400 to 299 does not.
    if (dh > (hc > hp ? hc : hp) / 4) cam = 1;
    // This counter running backwards means the sequence started over, so the camera snaps even if
    // it hardly moved.
    if (d->cur.w[KX_CAP_EXTRA] < d->prev.w[KX_CAP_EXTRA]) cam = 1;
  }
  d->camera_snap = cam;
  for (int p = 0; p < 2; ++p) {
    uint8_t snap = 0;
    for (int i = 0; i < 3; ++i) {
      if (magnitude(diff(d->prev.w[KX_CAP_2P_ANGLE + 3 * p + i], d->cur.w[KX_CAP_2P_ANGLE + 3 * p + i], 1)) > 512)
        snap = 1;
      if (magnitude(diff(d->prev.w[KX_CAP_2P_POS + 3 * p + i], d->cur.w[KX_CAP_2P_POS + 3 * p + i], 0)) > 4096)
        snap = 1;
    }
    d->split_snap[p] = snap;
  }
}

// Writes blended state over the guest's. Snapped cars are not written and keep what the guest
// memory holds, so the caller must run this where that memory is the current frame's and is put
// back afterwards.
void kx_apply(const KXInterpDecision* d, uint32_t alpha) {
  for (int j = 0; j < KX_CAR_SLOTS; ++j) {
    const uint32_t addr = d->cur.w[KX_CAP_ADDR + j];
    if (!addr || d->car_snap[j]) continue;
    const int k = d->car_match[j];
    for (int f = 0; f < KX_CAR_FIELDS; ++f) {
      const KXInterpField& fd = KX_INTERP_CAR_FIELDS[f];
      write_field(addr, fd,
                  kx_interp_value(d->prev.w[KX_CAR_FIELDS * k + f], d->cur.w[KX_CAR_FIELDS * j + f], fd.kind, fd.limit,
                                  alpha));
    }
  }
  // In mode 3 seq_split writes a camera per player. After a snap the scratchpad already holds the
  // camera to use.
  if (d->mode == 3 || d->camera_snap) return;
  for (int i = 0; i < 6; ++i) {
    const KXInterpField& fd = KX_INTERP_CAMERA_FIELDS[i];
    write_field(kScratch, fd,
                kx_interp_value(d->prev.w[KX_CAP_CAMERA + i], d->cur.w[KX_CAP_CAMERA + i], fd.kind, fd.limit, alpha));
  }
}

// Draws one complete frame at the given alpha: buffer setup, table clears, blended state, the
// mode's sequence, then the drawing submission. Returns 1 only if every guest call succeeded. It
// runs the same on the main guest and on a worker.
int kx_pass(CPUState* cpu, const KXInterpDecision* d, uint32_t alpha) {
  if (!cpu || !d) return 0;
  const uint32_t k = d->buffer * KX_BUFFER_STRIDE, b = KX_BUFFER0 + k;
  PsxCtx* const saved = draw_context;
  // The owner is the draw context for a worker's processor and null for the main guest, which
  // routes every access below. The previous value is put back before returning.
  draw_context = cpu->owner;
  const bool main = draw_context == nullptr;
  // Leaves 256 bytes below the guest's stack pointer and rounds down to 8: 0x801ffee4 becomes
  // 0x801ffde0.
  KXCall c{cpu, (cpu->gpr[29] - 256) & ~7u, 0, 0};
  // The guest functions called below include the hooked loop head. While this is set both hooks
  // return at once, so a pass cannot start another.
  if (main) R.in_pass = 1;
  const uint32_t ot1 = b + 0x70, ot2 = b + 0xb70;
  wr32(0x800acdcc, b);
  wr32(0x800f4da0, d->buffer);
  wr32(0x1f800004, ot1);
  // Each table is 704 words, or 0xb00 bytes: the first runs from 0x70 to 0xb70, the second to
  // 0x1670. Packet space therefore starts at 0x1670 unless the decision supplies another heap.
  wr32(kScratch, d->heap_start ? d->heap_start : uint32_t(b + 0x1670));
  call(c, KX_LOOP_HEAD, ot1, 704);
  call(c, KX_LOOP_HEAD, ot2, 704);
  // The clears' failure is remembered, but the state still gets written.
  const int clear_failed = c.failed;
  c.failed = 0;
  kx_apply(d, alpha);
  c.failed = clear_failed;
  switch (d->mode) {
    case 1: seq_race(c, ot1); break;
    case 2: seq_time_trial(c, ot1); break;
    case 3: seq_split(c, d, b, alpha); break;
    case 4: seq_demo(c, d, b, alpha); break;
    case 5: seq_title(c, d, b, alpha); break;
    default: c.failed = 1; break;
  }
  if (!c.failed) {
    call(c, 0x80093590, b);
    // Drawing starts from the last word of a reversed table: 0xb6c for the first and 0x166c for
    // the second.
    call(c, 0x80093520, b + 0xb6c);
  }
  int ok;
  if (rd32(0x800acdb0) == 0)
    ok = !c.failed;
  else
    ok = !c.failed && call(c, 0x80093520, b + 0x166c);
  if (main) R.in_pass = 0;
  draw_context = saved;
  return ok ? 1 : 0;
}

// ---- the hooks ------------------------------------------------------------------------------

void kx_loop_head(CPUState* cpu, uint32_t) {
  // The return address picks out the one call made by the main loop. Other callers of the same
  // guest function are ignored.
  if (!cpu || !R.active || R.in_pass || cpu->gpr[31] != KX_LOOP_HEAD_RA) return;
  R.loop_seen = 1;
  R.state_function = current_state_function();
  // Sampled here and tested again at the pass point, so an inhibit set at either moment blocks the
  // frame.
  R.inhibit = psx_mod_read_byte(KX_INHIBIT);
  R.loop_half = h(KX_LOOP_HALF);
  R.loop_word = rd32(KX_LOOP_WORD);
}

// Runs once for each real frame. It checks that this is a known frame loop in a drawable state,
// captures it and, if the capture directly follows the last one, draws the frames in between.
void kx_pass_point(CPUState* cpu, uint32_t) {
  if (!cpu || !R.active || R.in_pass || cpu->gpr[31] != KX_PASS_POINT_RA || cpu->gpr[4] != 0) return;
  const uint32_t seen = R.loop_seen;
  // Consumed on every visit, so a pass point without a new loop head before it is refused.
  R.loop_seen = 0;
  uint32_t mode = 0;
  bool ok = seen != 0;
  if (ok) {
    const uint32_t fn = current_state_function();
    // The state must not have changed since the loop head, or the stored loop counters would
    // belong to another loop.
    ok = fn != 0 && fn == R.state_function;
    if (ok) mode = kx_interp_mode_of(fn);
    ok = ok && mode != 0;
  }
  if (ok) ok = rd32(KX_FRAME_GATE) == 0x180 && R.inhibit == 0 && psx_mod_read_byte(KX_INHIBIT) == 0;
  if (ok && mode <= 3) {
    const uint32_t phase = rd32(KX_RACE_PHASE);
    ok = phase >= 1 && phase <= 3;
  }
  if (ok && mode == 4) ok = rd32(KX_DEMO_FLAG) <= 1;
  if (!ok) {
    reset_pacing_and_epoch();
    // Forgetting the previous capture keeps the next accepted frame from blending across the gap.
    R.have_prev = 0;
    return;
  }
  const uint32_t frame = rd32(KX_FRAME_COUNT), demo = rd32(KX_DEMO_COUNT);
  kx_capture(cpu, &R.cur);
  // The extra word is a counter that differs by mode. kx_decide_snaps only looks for it going
  // backwards.
  R.cur.w[KX_CAP_EXTRA] = mode == 4 ? rd32(KX_DEMO_EXTRA) : mode == 5 ? rd32(KX_TITLE_EXTRA) : 0;
  bool pair = false;
  if (R.have_prev && R.prev_mode == mode) {
    if (mode == 4)
      pair = demo == R.prev_demo + 1;
    else
      pair = frame == R.prev_frame + 1;
  }
  if (pair) {
    auto* d = static_cast<KXInterpDecision*>(std::calloc(1, sizeof(KXInterpDecision)));
    if (d) {
      d->prev = R.prev;
      d->cur = R.cur;
      d->mode = mode;
      // The opposite of the buffer word's low bit: a word of 0 selects buffer 1.
      d->buffer = (~rd32(KX_BUFFER_WORD)) & 1u;
      d->loop_half = R.loop_half;
      d->loop_word = R.loop_word;
      uint32_t base = 0, size = 0;
      d->heap_start = kx_md_heap_window(int(d->buffer), &base, &size) ? base : 0;
      kx_decide_snaps(d);
      // The workers take a copy of the decision, so it can be freed here while their jobs are
      // still running. A false result means they did not take the frame, and it is drawn at once.
      if (!run_on_workers(cpu, d)) run_inline(cpu, d);
      std::free(d);
    }
  } else {
    reset_pacing_and_epoch();
  }
  // Also done after a frame that did not pair, so the one after it can.
  R.prev = R.cur;
  R.have_prev = 1;
  R.prev_mode = mode;
  R.prev_frame = frame;
  R.prev_demo = demo;
}

int kx_interp_register_hooks() {
  const int a = psx_mod_register_function_entry_plugin("kx.framerate", KX_PASS_POINT, kx_pass_point) ? 1 : 0;
  const int b = psx_mod_register_function_entry_plugin("kx.framerate", KX_LOOP_HEAD, kx_loop_head) ? 1 : 0;
  return a + b;
}

// Switching either way clears all captures, so nothing from before the switch is blended later.
// The workers stay, but the new epoch makes their outstanding jobs stale.
void kx_interp_activate(int on) {
  reset_pacing_and_epoch();
  std::memset(static_cast<void*>(&R), 0, sizeof R);
  workers.have_prev_local = workers.camera_captured = 0;
  workers.local_frame = workers.local_prev_frame = workers.local_tag = workers.local_prev_tag = 0;
  std::memset(&workers.local_prev, 0, sizeof workers.local_prev);
  std::memset(&workers.local_cur, 0, sizeof workers.local_cur);
  R.active = on ? 1 : 0;
}

const KXInterpState* kx_interp_state() { return &R; }

// ---- local views ------------------------------------------------------------------------------

uint32_t kx_interp_local_begin(CPUState* cpu, uint32_t tag) {
  // A view is captured by three calls in order: begin, camera, end. Clearing this here makes the
  // end refuse a view whose camera call did not come.
  workers.camera_captured = 0;
  if (!R.active) {
    workers.have_prev_local = 0;
    return 0;
  }
  kx_capture(cpu, &workers.local_cur);
  workers.local_frame = rd32(KX_FRAME_COUNT);
  workers.local_tag = tag;
  return workers.local_frame;
}

void kx_interp_local_camera() {
  if (!R.active) return;
  // Replaces the camera that begin captured with the one in the scratchpad at the time of this
  // call. The car fields from begin are kept.
  for (int i = 0; i < 6; ++i) workers.local_cur.w[KX_CAP_CAMERA + i] = read_field(kScratch, KX_INTERP_CAMERA_FIELDS[i]);
  workers.camera_captured = 1;
}

void kx_interp_local_end(CPUState* cpu, const PSXModRenderPass* pass, PsxRenderPassCallback draw, void* user,
                         int enabled) {
  if (!R.active || !enabled || !workers.camera_captured) {
    workers.have_prev_local = 0;
    return;
  }
  const uint32_t phase = rd32(KX_RACE_PHASE);
  if (phase < 1 || phase > 3 || psx_mod_read_byte(KX_INHIBIT) != 0 || rd32(KX_FRAME_GATE) != 0x180) {
    workers.have_prev_local = 0;
    return;
  }
  // Without a pass description nothing is drawn, but the view is still stored below as the past of
  // the next one.
  if (workers.have_prev_local && workers.local_tag == workers.local_prev_tag &&
      workers.local_frame == workers.local_prev_frame + 1 && pass) {
    uint32_t alphas[16];
    const uint32_t n = psx_mod_render_pass_plan(2, 1, alphas, 16);
    auto* d = static_cast<KXInterpDecision*>(std::calloc(1, sizeof(KXInterpDecision)));
    DrawModsCapture* saved = d && n ? kx_draw_mods_save() : nullptr;  // as run_inline
    if (d && saved) {
      d->prev = workers.local_prev;
      d->cur = workers.local_cur;
      d->local_draw = draw;
      d->local_user = user;
      // The mode stays 0 from calloc, so the H and counter tests are left out and kx_apply does
      // write the camera.
      kx_decide_snaps(d);
      for (uint32_t i = 0; i < n && i < 16; ++i) {
        PSXModRenderPass p = *pass;
        p.alpha_q16 = alphas[i];
        psx_mod_render_pass(cpu, &p, local_pass, d);
        kx_draw_mods_restore(saved);
      }
    }
    kx_draw_mods_destroy(saved);
    std::free(d);
  }
  workers.local_prev = workers.local_cur;
  workers.local_prev_frame = workers.local_frame;
  workers.local_prev_tag = workers.local_tag;
  workers.have_prev_local = 1;
}

// ---- draw workers ------------------------------------------------------------------------------

struct KXInterpShared {
  // One reference for run_on_workers while it submits, plus one for each job.
  uint32_t refs;
  PsxCtxSnapshot* snapshot;
  GpuReplay* replay;
  // A copy, because the caller frees its decision as soon as the jobs are submitted.
  KXInterpDecision decision;
};

struct KXInterpJob {
  KXInterpShared* shared;
  // Owned by this job alone: the draw mods change it during the pass, so the jobs of one frame
  // cannot share it.
  DrawModsCapture* mods;
  // The context the job ran in, null if it never started. It belongs to the workers and is not
  // freed with the job.
  PsxCtx* context;
  RenderPassAsyncEntry slot;
  uint64_t run_ns;
  // Position in the recorded display lists during replay. A current_list of all ones means no list
  // is open.
  uint64_t next_list, current_list, next_node;
};

namespace {

void shared_drop(KXInterpShared* s) {
  if (!s || --s->refs) return;
  psx_ctx_snapshot_release(s->snapshot);
  gpu_replay_release(s->replay);
  std::free(s);
}

// Releases the job's mod state and its share of the snapshot. It is handed to the pool with the
// job, and called directly when the pool refuses one.
void kx_job_dispose(void* payload) {
  auto* job = static_cast<KXInterpJob*>(payload);
  if (!job) return;
  kx_draw_mods_destroy(job->mods);
  shared_drop(job->shared);
  std::free(job);
}

uint64_t kx_worker_clock(void*) { return now_ns(); }

int32_t kx_worker_execute(void*, uint32_t worker, void* payload) {
  auto* job = static_cast<KXInterpJob*>(payload);
  if (!job || worker >= workers.count) return -3;
  PsxCtx* ctx = workers.contexts[worker];
  const uint64_t start = pt_clock_ns();
  // Stored before the context begins, so that a failure there can still be reported by
  // kx_workers_poll.
  job->context = ctx;
  if (!psx_ctx_begin(ctx, job->shared->snapshot)) return -3;
  worker_job = job;
  const int ok = kx_pass(psx_ctx_cpu(ctx), &job->shared->decision, job->slot.output.alpha_q16);
  worker_job = nullptr;
  job->run_ns = pt_clock_ns() - start;
  return ok ? 0 : -3;
}

int kx_worker_entry(CPUState* cpu, uint32_t pc, uint64_t) {
  KXInterpJob* job = worker_job;
  // Ignores function entries that do not belong to the job running on this thread.
  if (!job || !cpu || cpu->owner != job->context) return 0;
  // An entry the captured mods cannot handle faults the context, so the picture is not finished
  // without that mod's effect.
  if (!kx_draw_mods_entry(job->mods, cpu, pc)) psx_dctx_fault(cpu, PSX_CTX_UNSUPPORTED, pc, "private draw mod hook");
  return 0;
}

// The list events of the worker's display lists up to word index n.
int list_events(KXInterpJob* job, uint64_t n) {
  // Keeps its position in the job, so n must not decrease between calls. A list is opened once n
  // reaches its first word, its nodes are reported up to n, and it is closed once n reaches its
  // end word. One call can close a list and open the next, and an empty list is opened and closed
  // in the same call.
  uint64_t lists = 0, nodes_count = 0;
  const PsxCtxDmaReceipt* receipts = psx_ctx_gpu_receipts(job->context, &lists);
  const PsxCtxListNode* nodes = psx_ctx_gpu_nodes(job->context, &nodes_count);
  for (;;) {
    if (job->current_list == ~0ull) {
      if (job->next_list >= lists || receipts[job->next_list].first_word > n) return 1;
      job->current_list = job->next_list++;
      const PsxCtxDmaReceipt& r = receipts[job->current_list];
      job->next_node = r.first_node;
      if (!kx_draw_mods_replay_metadata(job->mods, n)) return 0;
      if (!gpu_replay_list_begin(r.start)) return 0;
    }
    const PsxCtxDmaReceipt& r = receipts[job->current_list];
    while (job->next_node < r.end_node && job->next_node < nodes_count && nodes[job->next_node].word_index <= n) {
      gpu_replay_list_node(nodes[job->next_node].address, nodes[job->next_node].header);
      ++job->next_node;
    }
    if (n < r.end_word) return 1;
    if (!gpu_replay_list_end()) return 0;
    job->current_list = ~0ull;
  }
}

int kx_worker_metadata(void* user) {
  auto* job = static_cast<KXInterpJob*>(user);
  // Starts the walk over the lists from the beginning, which list_events relies on.
  job->next_list = 0;
  job->current_list = ~0ull;
  job->next_node = 0;
  return 1;
}

int kx_worker_word(void* user, uint64_t index, GpuReplayWord* out) {
  auto* job = static_cast<KXInterpJob*>(user);
  uint64_t count = 0;
  const PsxCtxGpuWord* words = psx_ctx_gpu_words(job->context, &count);
  if (index >= count) return 0;
  // Lists and mod metadata that come before this word must be replayed first.
  if (!list_events(job, index) || !kx_draw_mods_replay_metadata(job->mods, index)) return 0;
  // The two word records hold the same 15 values in a different order, so they are copied by
  // position: output 4 comes from input 11, for example, and output 7 keeps only 16 bits. The
  // assertion catches a change of size, not a change of order.
  uint32_t w[15], o[15] = {};
  static_assert(sizeof(PsxCtxGpuWord) == sizeof w && sizeof(GpuReplayWord) == sizeof o);
  std::memcpy(w, &words[index], sizeof w);
  o[0] = w[0], o[1] = w[1], o[2] = w[2], o[3] = w[3], o[4] = w[11], o[5] = w[12], o[6] = w[4];
  o[7] = w[13] & 0xFFFFu, o[8] = w[10], o[9] = w[5], o[10] = w[14], o[11] = w[6], o[12] = w[7], o[13] = w[8];
  o[14] = w[9];
  std::memcpy(out, o, sizeof o);
  return 1;
}

int kx_worker_read(void* user, uint32_t address, int size, uint32_t* out) {
  auto* job = static_cast<KXInterpJob*>(user);
  if (!kx_worker_read_allowed(address, size)) return 0;
  // While a list is open its own recorded memory is asked first, since the context's memory may
  // have changed after the list was sent.
  if (job->current_list != ~0ull &&
      psx_ctx_gpu_list_read(job->context, job->current_list, address, uint32_t(size), out))
    return 1;
  const uint32_t word = psx_ctx_read32(job->context, address & ~3u);
  const uint32_t v = word >> ((address & 3u) * 8);
  *out = size == 1 ? (v & 0xFFu) : size == 2 ? (v & 0xFFFFu) : v;
  return 1;
}

int kx_worker_finish(void* user) {
  auto* job = static_cast<KXInterpJob*>(user);
  uint64_t count = 0;
  psx_ctx_gpu_words(job->context, &count);
  // Passing the full count closes a list that ends at the last word, which no call for a single
  // word would do.
  return list_events(job, count) && kx_draw_mods_replay_metadata(job->mods, count);
}

void service(void*) { kx_workers_poll(); }

void set_service(bool on) {
  // Makes repeated calls harmless: the service is registered or removed only on a change.
  if (on == (s_service_registered != 0)) return;
  draw_service_register(on ? service : nullptr, nullptr);
  s_service_registered = on ? 1 : 0;
}

bool start_workers() {
  const char* env = std::getenv("KX_DRAW_WORKERS");
  if (env && !std::strcmp(env, "0")) return false;
  if (!psx_ctx_available()) return false;
  // Set before the steps that follow, so a failure in them is not tried again on every frame.
  workers.c.started = 1;
  const int wanted = kx_workers_wanted(env, SDL_GetCPUCount());
  if (!kx_draw_mods_register_entries(kx_worker_entry, 0)) return false;
  // Bounded by the contexts array as well as by the wanted number. If fewer contexts can be
  // created, the pool runs with those.
  while (workers.count < uint32_t(wanted) && workers.count < 8) {
    PsxCtx* ctx = psx_ctx_create();
    if (!ctx) break;
    workers.contexts[workers.count++] = ctx;
  }
  workers.c.contexts = workers.count;
  if (workers.count)
    workers.pool = draw_worker_create(workers.count, workers.c.epoch, kx_worker_clock, kx_worker_execute, nullptr);
  if (!workers.pool) {
    kx_workers_shutdown();
    return false;
  }
  // Registered only once the pool exists, so that the threads are stopped and the counters printed
  // at exit.
  std::atexit(kx_workers_shutdown);
  return true;
}

// Whether an output's time to show a new picture has come (or it has none).
bool output_begun(const RenderPassOutput& o) { return now_ns() >= o.start_ns || o.start_ns >= o.end_ns; }

// True means the frame has been dealt with, even if all its pictures were dropped. False asks the
// caller to draw it inline.
bool run_on_workers(CPUState* cpu, const KXInterpDecision* d) {
  if (!workers.c.started && !start_workers()) return false;
  if (!workers.pool) return false;
  if (psx_mod_render_pass_status() != 0) {
    if (workers.c.next_deadline) reset_pacing_and_epoch();
    return false;
  }
  // Takes back finished jobs first, so the in-flight test below sees the workers that are really
  // free.
  if (!g_psx_guest_time_frozen) kx_workers_poll();
  if (kx_optional_draw_hooks_active()) return false;
  const uint64_t now = now_ns();
  uint64_t deadline = 0, period = 0;
  kx_workers_pace(now, g_psx_vblank_cycles, &workers.c.next_deadline, &workers.c.period_remainder, &deadline,
                  &period);
  const int64_t lead = int64_t(deadline - now);
  if (!workers.lead_seen) {
    workers.lead_seen = 1;
    workers.c.lead_min = workers.c.lead_max = lead;
  } else {
    if (lead < workers.c.lead_min) workers.c.lead_min = lead;
    if (lead > workers.c.lead_max) workers.c.lead_max = lead;
  }
  const PSXModRenderPass rect = kx_interp_pass_rect(0);
  RenderPassAsyncEntry slots[16];
  const int t = render_pass_async_reserve(2, deadline, deadline + period, rect.x, rect.y, rect.w, rect.h, slots, 16);
  // Nothing reserved: asynchronous passes cannot run now (no present
  // thread, a full ring); the frame's extra frames are drawn inline rather
  // than not at all.
  if (t <= 0) return false;
  uint64_t wanted = 0;
  // Outputs with alpha 0 need no drawing here and get no job.
  for (int i = 0; i < t && i < 16; ++i) wanted += slots[i].output.alpha_q16 != 0;
  if (!wanted) return true;
  workers.c.planned += wanted;
  // Tested before the captures, so a frame that no worker could take does not pay for them.
  if (workers.c.in_flight >= workers.count) {
    workers.c.dropped += wanted;
    workers.c.busy += wanted;
    return true;
  }
  const uint64_t capture_start = pt_clock_ns();
  auto* shared = static_cast<KXInterpShared*>(std::calloc(1, sizeof(KXInterpShared)));
  if (!shared) {
    workers.c.dropped += wanted;
    return true;
  }
  shared->refs = 1;
  shared->decision = *d;
  shared->snapshot = psx_ctx_snapshot_capture(cpu, PSX_CTX_SNAPSHOT_PGXP);
  shared->replay = shared->snapshot ? gpu_replay_capture() : nullptr;
  if (!shared->snapshot || !shared->replay) {
    shared_drop(shared);
    workers.c.dropped += wanted;
    return true;
  }
  // The first job takes this capture and each later job makes its own.
  DrawModsCapture* pending = kx_draw_mods_capture();
  if (!pending) {
    shared_drop(shared);
    workers.c.dropped += wanted;
    return true;
  }
  workers.c.captures += 1;
  workers.c.capture_ns += pt_clock_ns() - capture_start;
  for (int i = 0; i < t && i < 16; ++i) {
    if (!slots[i].output.alpha_q16) continue;
    auto* job = static_cast<KXInterpJob*>(std::calloc(1, sizeof(KXInterpJob)));
    if (!job) continue;
    job->mods = pending ? pending : kx_draw_mods_capture();
    pending = nullptr;
    if (!job->mods) {
      std::free(job);
      continue;
    }
    job->shared = shared;
    job->slot = slots[i];
    job->current_list = ~0ull;
    // Counted before submission, because a refused job is disposed of and gives its reference
    // back.
    ++shared->refs;
    DrawJob request{workers.c.epoch,         slots[i].output.reservation_id, slots[i].output.index,
                    slots[i].output.start_ns, slots[i].output.end_ns,         job,
                    kx_job_dispose};
    if (draw_worker_submit(workers.pool, &request)) {
      ++workers.c.in_flight;
      ++workers.c.submitted;
    } else {
      ++workers.c.dropped;
      // The pool refuses a job whose output is over, or when no worker is free.
      if (output_begun(slots[i].output))
        ++workers.c.late;
      else
        ++workers.c.busy;
      kx_job_dispose(job);
    }
  }
  kx_draw_mods_destroy(pending);
  // Drops this function's own reference. If no job was accepted, this frees the snapshot.
  shared_drop(shared);
  if (workers.c.in_flight > 0) set_service(true);
  return true;
}

}  // namespace

// Unset or empty gives 4, "0" gives none and a positive number is capped at 64. Any other text
// uses the processor count less 3, at least 1: 8 processors give 5 and 2 give 1. start_workers
// further limits the result to 8.
int kx_workers_wanted(const char* env, int cpus) {
  if (!env || !env[0]) return 4;
  if (!std::strcmp(env, "0")) return 0;
  const long v = std::strtol(env, nullptr, 10);
  if (v > 0) return v > 64 ? 64 : int(v);
  const int n = (cpus < 4 ? 4 : cpus) - 3;
  return n < 1 ? 1 : n;
}

void kx_workers_pace(uint64_t now, uint32_t vblank_cycles, uint64_t* next_deadline, uint64_t* remainder,
                     uint64_t* deadline, uint64_t* period) {
  // Two vblanks of guest time at 33,868,800 cycles a second, the remainder
  // carried so the deadlines never drift against the guest clock.
  const uint64_t num = uint64_t(vblank_cycles) * 2000000000ull + *remainder;
  // With 564,480 cycles a vblank this is 33,333,333 ns with 11,289,600 carried, and the third
  // period gains the missing nanosecond.
  const uint64_t p = num / 33868800ull;
  *remainder = num % 33868800ull;
  // A zero start gives now + p. A deadline already passed moves on by whole periods, keeping its
  // phase: deadline 100, period 100 and now 250 give 300. The test of p avoids a division by zero.
  uint64_t d = *next_deadline;
  if (!d)
    d = now + p;
  else if (d <= now && p)
    d += p * ((now - d) / p + 1);
  *deadline = d;
  *period = p;
  *next_deadline = d + p;
}

namespace {

// A finished job that is not shown: stale when the pacing started over
// since it was submitted, late when its output has begun (the renderer
// takes no picture after its time).
void drop_job(const KXInterpJob* job, const DrawJobResult& r) {
  ++workers.c.dropped;
  if (r.result == -2)
    ++workers.c.stale;
  else if (output_begun(job->slot.output))
    ++workers.c.late;
}

}  // namespace

// Collects finished jobs, hands usable pictures to the renderer and gives the workers back. Does
// nothing while guest time is frozen, so jobs then stay with the pool.
void kx_workers_poll() {
  if (!workers.pool || g_psx_guest_time_frozen) return;
  if (kx_optional_draw_hooks_active() && workers.c.next_deadline) reset_pacing_and_epoch();
  DrawJobResult r{};
  while (draw_worker_poll(workers.pool, &r)) {
    auto* job = static_cast<KXInterpJob*>(r.payload);
    // A picture is offered only if its epoch and reservation are still current, the job was really
    // run and its pass succeeded.
    if (draw_worker_current(workers.pool, &r, job->slot.output.reservation_id) && r.ran && r.run_result == 0) {
      GpuReplaySource src{job, 0, kx_worker_word, kx_worker_read, kx_worker_metadata, kx_worker_finish};
      psx_ctx_gpu_words(job->context, &src.word_count);
      if (render_pass_async_admit(&job->slot, job->shared->replay, &src))
        ++workers.c.admitted;
      else
        drop_job(job, r);
    } else {
      drop_job(job, r);
    }
    if (r.ran) {
      workers.c.draw_ns += job->run_ns;
      if (job->run_ns) ++workers.c.executed;
    } else {
      ++workers.c.unrun;  // given back before a worker took it: its time over, or a new pacing
    }
    if (r.ran && r.run_result == -3) {
      // Only the first eight failures are printed. All of them are counted.
      if (++workers.c.failures <= 8 && job->context) {
        uint32_t value = 0;
        const char* message = nullptr;
        const PsxCtxStatus st = psx_ctx_status(job->context, &value, &message);
        std::fprintf(stderr, "KX worker draw failed: %s pc=%08X %s\n", psx_ctx_status_name(st), value,
                     message ? message : "");
        uint32_t trail[PSX_CTX_TRAIL] = {}, fault_ra = 0;
        const int n = psx_ctx_trail(job->context, trail, int(PSX_CTX_TRAIL), &fault_ra);
        const CPUState* ccpu = psx_ctx_cpu(job->context);
        std::fprintf(stderr, "KX worker fault: t1=%08X ra=%08X fault_ra=%08X trail=", ccpu->gpr[9], ccpu->gpr[31],
                     fault_ra);
        for (int i = 0; i < n && i < 16; ++i) std::fprintf(stderr, "%08X,", trail[i]);
        std::fprintf(stderr, "\n");
      }
    }
    // Has to come last, because everything above still reads the job and its context.
    draw_worker_release(workers.pool, &r);
    --workers.c.in_flight;
  }
  if (workers.c.in_flight == 0) set_service(false);
}

void kx_workers_shutdown() {
  set_service(false);
  const uint64_t pending = workers.c.in_flight;  // jobs still out, dropped with the pool
  // The pool goes before the contexts, since its workers draw in them.
  if (workers.pool) draw_worker_destroy(workers.pool);
  workers.pool = nullptr;
  workers.c.in_flight = 0;
  for (uint32_t i = 0; i < workers.count; ++i) psx_ctx_destroy(workers.contexts[i]);
  const bool ran = workers.count != 0;
  workers.count = 0;
  workers.c.contexts = 0;
  // A second call, or one after a start that got no context, finds nothing to report and prints
  // nothing.
  if (!ran) return;
  const KXWorkerCounters& c = workers.c;
  std::fprintf(stderr,
               "KX workers: submitted=%llu admitted=%llu dropped=%llu failures=%llu executed=%llu draw_ms=%.3f "
               "capture_ms=%.3f planned=%llu late=%llu busy=%llu stale=%llu pending=%llu unrun=%llu\n",
               (unsigned long long)c.submitted, (unsigned long long)c.admitted, (unsigned long long)c.dropped,
               (unsigned long long)c.failures, (unsigned long long)c.executed,
               c.executed ? double(c.draw_ns) / (double(c.executed) * 1e6) : 0.0,
               c.captures ? double(c.capture_ns) / (double(c.captures) * 1e6) : 0.0, (unsigned long long)c.planned,
               (unsigned long long)c.late, (unsigned long long)c.busy, (unsigned long long)c.stale,
               (unsigned long long)pending, (unsigned long long)c.unrun);
  std::fprintf(stderr, "KX worker lead_ms: min=%.3f max=%.3f\n", double(c.lead_min) / 1e6, double(c.lead_max) / 1e6);
}

// Limits the replay's memory reads to naturally aligned 1, 2 or 4 byte accesses that lie entirely
// within one of the ranges below.
int kx_worker_read_allowed(uint32_t address, int size) {
  if (size != 1 && size != 2 && size != 4) return 0;
  if (address & uint32_t(size - 1)) return 0;
  // These bits are clear for the first 8 MB in any of the address segments, so 0x00001000 and
  // 0x80001000 both pass.
  if (!(address & 0x1f800000u)) return 1;  // RAM
  const uint32_t phys = address & 0x1FFFFFFFu;
  // The last byte of the access, so one that begins inside a range but runs past its end is
  // refused.
  const uint32_t end = phys + uint32_t(size) - 1;
  if (phys >= 0x1f800000u && end <= 0x1f8003ffu) return 1;  // scratchpad
  // The mods' GPU-DMA arena (bank packets, link tables) and the mod arena,
  // which the worker's lists may reach.
  if (phys >= 0x00800000u && end <= 0x00FFFFFFu) return 1;
  if (phys >= 0x1F000000u && end <= 0x1F0FFFFFu) return 1;
  return 0;
}

const KXWorkerCounters* kx_workers_counters() {
  workers.c.contexts = workers.count;
  return &workers.c;
}

void kx_workers_set_clock_for_tests(uint64_t (*clock)()) { s_clock = clock; }
