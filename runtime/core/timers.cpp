// Root counters: bulk advance by CPU cycles, target and wrap events, pulse
// and toggle interrupt requests, one-shot mode, the divided clock sources
// (dot clock /5 for counter 0, scan lines for counter 1, CPU/8 for counter 2)
// whose remainders wait in a per-counter fraction, and the synchronisation
// modes against the beam (hblank for counter 0, vblank for counter 1; for
// counter 2 a stop).
//
// With reset at target a counter stays at its target for one tick and is 0
// on the next: it shows every value from 0 to the target. A target of 0
// resets nothing: the counter runs its whole period.
//
// Units: counts and targets are counter ticks; fractions and distances are
// guest CPU cycles. Driven by the device service (timers_advance,
// timers_cycles_to_irq) and by guest I/O through the router. Main thread.
#include "runtime/core/timers.h"

#include "diag/psx_diag.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_vblank.h"

// flags: bit 0 the toggled request line, bit 1 a one-shot counter has
// fired, bit 2 sync mode 3 has seen its blank (the counter runs free).
enum : uint32_t { TF_LINE = 1u, TF_FIRED = 2u, TF_SYNCED = 4u, NEVER = 0xFFFFFFFFu };

struct Timer {
  uint16_t count;
  uint32_t mode;
  uint16_t target;
  uint32_t flags;
};

static Timer timers[3];
static uint32_t timer_frac[3];
static const int timer_irq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};
uint64_t g_timer_irq_fired[3] = {};

// How counter i turns CPU cycles into ticks: 1 for the CPU clock, else the
// number of CPU cycles per tick.
static uint32_t timer_divisor(int i) {
  uint32_t src = (timers[i].mode >> 8) & 3;
  if (i == 0 && (src & 1)) return 5;
  if (i == 1 && (src & 1)) return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
  if (i == 2 && (src & 2)) return 8;
  return 1;
}

// ---- the beam --------------------------------------------------------------------------------
// From the cycles since the vblank interrupt: a frame begins with its
// vblank (the lines past the 240 shown, 288 on PAL), and every line ends in
// its hblank, a quarter of the line.

static uint32_t frame_cycles() { return g_psx_vblank_cycles ? g_psx_vblank_cycles : PSX_VBLANK_CYCLES_NTSC; }
static uint32_t line_cycles() { return g_psx_hblank_cycles ? g_psx_hblank_cycles : 2146; }
static uint32_t vblank_span() {
  const uint32_t shown = g_psx_lines_per_frame > 300 ? 288 : 240;
  return (g_psx_lines_per_frame > shown ? g_psx_lines_per_frame - shown : 0) * line_cycles();
}

// Counter i's blank (0 hblank, 1 vblank) at frame phase p: whether the beam
// is in it, and the cycles until that changes or the frame ends.
static uint32_t blank_at(int i, uint32_t p, bool* in_blank) {
  const uint32_t f = frame_cycles();
  if (p >= f) p %= f;
  if (i == 1) {
    const uint32_t v = vblank_span();
    *in_blank = p < v;
    return *in_blank ? v - p : f - p;
  }
  const uint32_t l = line_cycles(), q = p % l, shown = l - l / 4;
  *in_blank = q >= shown;
  const uint32_t d = *in_blank ? l - q : shown - q;
  return d < f - p ? d : f - p;
}

enum SyncKind { SYNC_FREE, SYNC_STOPPED, SYNC_BEAM };

static inline uint32_t sync_mode(const Timer& t) { return (t.mode >> 1) & 3u; }

static SyncKind sync_kind(int i, const Timer& t) {
  if (!(t.mode & TIMER_MODE_SYNC_ON)) return SYNC_FREE;
  const uint32_t m = sync_mode(t);
  if (i == 2) return m == 0 || m == 3 ? SYNC_STOPPED : SYNC_FREE;
  if (m == 3 && (t.flags & TF_SYNCED)) return SYNC_FREE;
  return SYNC_BEAM;
}

// Sync modes 0..3: pause in the blank, reset at its start, count only in
// it (and reset at its start), wait for its start.
static inline bool counts_in(const Timer& t, bool in_blank) {
  switch (sync_mode(t)) {
    case 0: return !in_blank;
    case 1: return true;
    case 2: return in_blank;
    default: return false;
  }
}

// ---- counting ---------------------------------------------------------------------------------

static void timer_fire_irq(int i) {
  Timer& t = timers[i];
  if (!(t.mode & TIMER_MODE_REPEAT) && (t.flags & TF_FIRED)) return;  // once per mode write
  g_timer_irq_fired[i]++;
  if (!(t.mode & TIMER_MODE_TOGGLE)) {
    t.mode &= ~TIMER_MODE_IRQ_N;
    psx_irq_raise(timer_irq[i], i);
    t.mode |= TIMER_MODE_IRQ_N;
  } else {
    t.flags ^= TF_LINE;
    if (t.flags & TF_LINE) {
      t.mode &= ~TIMER_MODE_IRQ_N;
      psx_irq_raise(timer_irq[i], i);
    } else {
      t.mode |= TIMER_MODE_IRQ_N;
    }
  }
  if (!(t.mode & TIMER_MODE_REPEAT)) t.flags |= TF_FIRED;
  event_ring_record_aux(10, 24 + i, t.count);
}

// The interrupt bits that still raise something.
static inline uint32_t irq_bits(const Timer& t) {
  if (!(t.mode & TIMER_MODE_REPEAT) && (t.flags & TF_FIRED)) return 0;
  return t.mode & (TIMER_MODE_IRQ_TARGET | TIMER_MODE_IRQ_WRAP);
}

static inline bool resets(const Timer& t) { return (t.mode & TIMER_MODE_RESET_ON_TARGET) && t.target != 0; }
static inline bool resets_at(const Timer& t) { return resets(t) && t.count == t.target; }

// Ticks until the counter next equals its target (reached while on it: a
// whole period on), and until it next passes 0xFFFF (never, while a reset
// at a lower target comes first).
static uint32_t dist_target(const Timer& t) {
  if (t.count == t.target) return resets(t) ? t.target + 1u : 0x10000u;
  return (uint32_t)(t.target - t.count) & 0xFFFFu;
}
static uint32_t dist_wrap(const Timer& t) {
  if (resets(t) && t.count <= t.target && t.target != 0xFFFFu) return NEVER;
  return 0x10000u - t.count;
}

static bool wrap_event(Timer& t, int i) {
  if (i < 0 && (irq_bits(t) & TIMER_MODE_IRQ_WRAP)) return false;
  t.mode |= TIMER_MODE_REACHED_WRAP;
  if (t.mode & TIMER_MODE_IRQ_WRAP) timer_fire_irq(i);
  return true;
}

// Ticks that n CPU cycles give counter i, its fraction carried in *frac.
static uint64_t timer_ticks(int i, uint64_t n, uint32_t* frac) {
  const uint32_t div = timer_divisor(i);
  if (div == 1) return n;
  const uint64_t f = (uint64_t)*frac + n;
  *frac = (uint32_t)(f % div);
  return f / div;
}

// Counter i (t is timers[i]) moved by n ticks: its reached flags, its reset
// at the target and the interrupts it fires. With i below 0, a look ahead
// on a copy that stops, false, where an interrupt would fire.
static bool timer_count(Timer& t, uint64_t n, int i) {
  while (n > 0) {
    if (resets_at(t)) {
      const bool wraps = t.count == 0xFFFFu;
      t.count = 0;
      n--;
      if (wraps && !wrap_event(t, i)) return false;
      continue;
    }
    const uint32_t dt = dist_target(t), dw = dist_wrap(t);
    uint64_t step = n;
    if (dt < step) step = dt;
    if (dw < step) step = dw;
    t.count = (uint16_t)(t.count + (uint32_t)step);
    n -= step;
    if (step == dt) {
      if (i < 0 && (irq_bits(t) & TIMER_MODE_IRQ_TARGET)) return false;
      t.mode |= TIMER_MODE_REACHED_TARGET;
      if (t.mode & TIMER_MODE_IRQ_TARGET) timer_fire_irq(i);
    }
    if (step == dw && !wrap_event(t, i)) return false;
  }
  return true;
}

// Counter i run for `cycles` CPU cycles from frame phase `phase`, through
// its synchronisation; with `look` set, on a copy that stops (false) where
// an interrupt would fire.
static bool timer_run(int i, Timer& t, uint32_t& frac, uint64_t cycles, uint32_t phase, bool look) {
  const int who = look ? -1 : i;
  for (;;) {
    const SyncKind kind = sync_kind(i, t);
    if (kind == SYNC_FREE) return timer_count(t, timer_ticks(i, cycles, &frac), who);
    if (kind == SYNC_STOPPED || cycles == 0) return true;
    bool in = false;
    const uint32_t edge = blank_at(i, phase, &in);
    const uint64_t seg = cycles < edge ? cycles : edge;
    if (counts_in(t, in) && !timer_count(t, timer_ticks(i, seg, &frac), who)) return false;
    cycles -= seg;
    phase = (uint32_t)(((uint64_t)phase + seg) % frame_cycles());
    if (seg < edge) return true;
    bool now_in = false;
    blank_at(i, phase, &now_in);
    if (in || !now_in) continue;
    // The blank begins.
    if (sync_mode(t) == 3) {
      t.flags |= TF_SYNCED;
    } else if (sync_mode(t) != 0) {
      t.count = 0;
      frac = 0;
    }
  }
}

static inline uint32_t beam_phase() { return interrupts_get_cycles_since_vblank(); }

void timers_init() {
  for (int i = 0; i < 3; i++) {
    timers[i] = Timer{};
    timer_frac[i] = 0;
  }
}

uint32_t timers_read(uint32_t phys) {
  uint32_t off = phys - 0x1F801100u;
  if (off >= 0x30) return 0;
  Timer& t = timers[off >> 4];
  switch (off & 0xF) {
    case 0: return t.count;
    case 4: {
      uint32_t m = t.mode;
      t.mode &= ~(TIMER_MODE_REACHED_TARGET | TIMER_MODE_REACHED_WRAP);
      return m;
    }
    case 8: return t.target;
    default: return 0;
  }
}

int timers_read_at(uint32_t phys, uint64_t cycles, uint32_t* value) {
  uint32_t off = phys - 0x1F801100u;
  if (off >= 0x30 || ((off & 0xF) != 0 && (off & 0xF) != 4)) {  // targets and holes: stored values
    *value = timers_read(phys);
    return 1;
  }
  const int i = (int)(off >> 4);
  Timer ahead = timers[i];
  uint32_t frac = timer_frac[i];
  if (!timer_run(i, ahead, frac, cycles, beam_phase(), true)) return 0;
  if ((off & 0xF) == 0) {
    *value = ahead.count;
    return 1;
  }
  // The mode: its reached flags, which a read clears, must not have come
  // up since the last advance (the advance would set them again).
  const uint32_t reached = TIMER_MODE_REACHED_TARGET | TIMER_MODE_REACHED_WRAP;
  if ((ahead.mode & reached) != (timers[i].mode & reached)) return 0;
  *value = timers_read(phys);
  return 1;
}

// CPU cycles from the last advance until counter i's next target or wrap,
// as it counts now.
static uint64_t cycles_to_next(int i) {
  const Timer& t = timers[i];
  uint32_t d = dist_target(t), dw = dist_wrap(t);
  if (dw < d) d = dw;
  const uint64_t cyc = (uint64_t)d * timer_divisor(i);
  return cyc > timer_frac[i] ? cyc - timer_frac[i] : 0;
}

uint64_t timers_read_steady_for(uint32_t phys, uint64_t cycles) {
  uint32_t off = phys - 0x1F801100u;
  if (off >= 0x30 || ((off & 0xF) != 0 && (off & 0xF) != 4)) return ~0ull;
  const int i = (int)(off >> 4);
  const Timer& t = timers[i];
  const SyncKind kind = sync_kind(i, t);
  if (kind == SYNC_STOPPED) return (off & 0xF) == 0 || !(t.mode & (TIMER_MODE_REACHED_TARGET | TIMER_MODE_REACHED_WRAP)) ? ~0ull : 0;
  if ((off & 0xF) == 0 || kind == SYNC_BEAM) return 0;
  if (t.mode & (TIMER_MODE_REACHED_TARGET | TIMER_MODE_REACHED_WRAP)) return 0;  // the next read clears them
  // Cycles from the last advance until the next target or wrap, less those
  // already gone.
  const uint64_t until = cycles_to_next(i);
  return until > cycles ? until - cycles : 0;
}

void timers_write(uint32_t phys, uint32_t value) {
  uint32_t off = phys - 0x1F801100u;
  if (off >= 0x30) return;
  int i = (int)(off >> 4);
  Timer& t = timers[i];
  switch (off & 0xF) {
    case 0: t.count = (uint16_t)value; break;
    case 4:
      t.mode = (value & 0x3FFu) | TIMER_MODE_IRQ_N;
      t.count = 0;
      t.flags = 0;
      timer_frac[i] = 0;
      event_ring_record_aux(9, 24 + i, t.target);
      break;
    case 8: t.target = (uint16_t)value; break;
    default: break;
  }
}

void timers_advance(uint32_t cycles) {
  if (cycles == 0) return;
  for (int i = 0; i < 3; i++) {
    Timer& t = timers[i];
    if (!(t.mode & TIMER_MODE_SYNC_ON)) {
      timer_count(t, timer_ticks(i, cycles, &timer_frac[i]), i);
      continue;
    }
    // The vblank counter moves after the timers in a service step: it
    // still stands where this step begins.
    timer_run(i, t, timer_frac[i], cycles, beam_phase(), false);
  }
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
  uint32_t best = 0xFFFFFFFFu;
  for (int i = 0; i < 3; i++) {
    const Timer& t = timers[i];
    if (!(mask & (1u << timer_irq[i])) || !irq_bits(t)) continue;
    const SyncKind kind = sync_kind(i, t);
    if (kind == SYNC_STOPPED) continue;
    uint64_t left = NEVER;
    bool in = false;
    uint32_t edge = NEVER;
    if (kind == SYNC_BEAM) edge = blank_at(i, beam_phase(), &in);
    if (kind == SYNC_FREE || counts_in(t, in)) {
      uint32_t d = dist_target(t), dw = dist_wrap(t);
      if (!(irq_bits(t) & TIMER_MODE_IRQ_TARGET)) d = dw;
      else if ((irq_bits(t) & TIMER_MODE_IRQ_WRAP) && dw < d) d = dw;
      if (d != NEVER) {
        const uint64_t cyc = (uint64_t)d * timer_divisor(i);
        if (timer_frac[i] >= cyc) return 0;
        left = cyc - timer_frac[i];
      }
    }
    // Until the beam's next edge the counter keeps what it does now.
    if (edge < left) left = edge;
    if (left <= 0xFFFFFFFFu && left < best) best = (uint32_t)left;
  }
  return best;
}

void timers_tick(uint32_t n) {
  for (int i = 0; i < 3; i++) {
    uint32_t div = timer_divisor(i);
    uint64_t steps;
    if (i == 1 && div != 1)
      steps = g_psx_lines_per_frame;
    else if (i == 0 && div != 1)
      continue;
    else if (i == 2 && div != 1)
      steps = n >= 8 ? n >> 3 : n;
    else
      steps = n;
    for (uint64_t s = 0; s < steps; s++) timer_count(timers[i], 1, i);
  }
}

void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t flags[3],
                         uint32_t frac[3]) {
  for (int i = 0; i < 3; i++) {
    count[i] = timers[i].count;
    mode[i] = timers[i].mode;
    target[i] = timers[i].target;
    flags[i] = timers[i].flags;
    frac[i] = timer_frac[i];
  }
}

void timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                         const uint32_t flags[3], const uint32_t frac[3]) {
  for (int i = 0; i < 3; i++) {
    timers[i].count = count[i];
    timers[i].mode = mode[i];
    timers[i].target = target[i];
    timers[i].flags = flags[i] & (TF_LINE | TF_FIRED | TF_SYNCED);
    timer_frac[i] = frac[i];
  }
}

void timers_get_debug(uint32_t index, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired) {
  if (index > 2) return;
  if (count) *count = timers[index].count;
  if (target) *target = timers[index].target;
  if (mode) *mode = timers[index].mode;
  if (fired) *fired = g_timer_irq_fired[index];
}
