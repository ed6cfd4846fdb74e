// Root counters: bulk advance by CPU cycles, target and wrap events, pulse
// and toggle interrupt requests, one-shot mode, the divided clock sources
// (dot clock /5 for counter 0, scan lines for counter 1, CPU/8 for counter 2)
// whose remainders wait in a per-counter fraction.
//
// Units: counts and targets are counter ticks; fractions and distances are
// guest CPU cycles. Driven by the device service (timers_advance,
// timers_cycles_to_irq) and by guest I/O through the router. Main thread.
#include "runtime/core/timers.h"

#include "diag/psx_diag.h"
#include "runtime/core/interrupts.h"

struct Timer {
  uint16_t count;
  uint32_t mode;
  uint16_t target;
  uint32_t toggle;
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

static void timer_fire_irq(int i) {
  Timer& t = timers[i];
  g_timer_irq_fired[i]++;
  if (!(t.mode & TIMER_MODE_TOGGLE)) {
    t.mode &= ~TIMER_MODE_IRQ_N;
    psx_irq_raise(timer_irq[i], i);
    t.mode |= TIMER_MODE_IRQ_N;
  } else {
    t.toggle ^= 1;
    if (t.toggle) {
      t.mode &= ~TIMER_MODE_IRQ_N;
      psx_irq_raise(timer_irq[i], i);
    } else {
      t.mode |= TIMER_MODE_IRQ_N;
    }
  }
  if (!(t.mode & TIMER_MODE_REPEAT)) t.mode &= ~(TIMER_MODE_IRQ_TARGET | TIMER_MODE_IRQ_WRAP);
  event_ring_record_aux(10, 24 + i, t.count);
}

static uint32_t dist_target(const Timer& t) {
  uint32_t d = (uint32_t)(t.target - t.count) & 0xFFFFu;
  return d ? d : 0x10000u;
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
    uint32_t dt = dist_target(t);
    uint32_t dw = 0x10000u - t.count;
    uint64_t step = n;
    if (dt < step) step = dt;
    if (dw < step) step = dw;
    uint32_t sum = t.count + (uint32_t)step;
    t.count = (uint16_t)sum;
    n -= step;
    if (step == dt) {
      if (i < 0 && (t.mode & TIMER_MODE_IRQ_TARGET)) return false;
      t.mode |= TIMER_MODE_REACHED_TARGET;
      if (t.mode & TIMER_MODE_IRQ_TARGET) timer_fire_irq(i);
      if (t.mode & TIMER_MODE_RESET_ON_TARGET) t.count = 0;
    }
    if (sum > 0xFFFFu) {
      if (i < 0 && (t.mode & TIMER_MODE_IRQ_WRAP)) return false;
      t.mode |= TIMER_MODE_REACHED_WRAP;
      if (t.mode & TIMER_MODE_IRQ_WRAP) timer_fire_irq(i);
    }
  }
  return true;
}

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
  if (!timer_count(ahead, timer_ticks(i, cycles, &frac), -1)) return 0;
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

uint64_t timers_read_steady_for(uint32_t phys, uint64_t cycles) {
  uint32_t off = phys - 0x1F801100u;
  if (off >= 0x30 || ((off & 0xF) != 0 && (off & 0xF) != 4)) return ~0ull;
  if ((off & 0xF) == 0) return 0;
  const int i = (int)(off >> 4);
  const Timer& t = timers[i];
  if (t.mode & (TIMER_MODE_REACHED_TARGET | TIMER_MODE_REACHED_WRAP)) return 0;  // the next read clears them
  // Cycles from the last advance until the next target or wrap, less those
  // already gone.
  uint32_t d = dist_target(t), dw = 0x10000u - t.count;
  if (dw < d) d = dw;
  uint64_t until = (uint64_t)d * timer_divisor(i) - timer_frac[i];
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
      t.toggle = 0;
      timer_frac[i] = 0;
      event_ring_record_aux(9, 24 + i, t.target);
      break;
    case 8: t.target = (uint16_t)value; break;
    default: break;
  }
}

void timers_advance(uint32_t cycles) {
  if (cycles == 0) return;
  for (int i = 0; i < 3; i++) timer_count(timers[i], timer_ticks(i, cycles, &timer_frac[i]), i);
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
  uint32_t best = 0xFFFFFFFFu;
  for (int i = 0; i < 3; i++) {
    const Timer& t = timers[i];
    if (!(mask & (1u << timer_irq[i]))) continue;
    uint32_t bits = t.mode & (TIMER_MODE_IRQ_TARGET | TIMER_MODE_IRQ_WRAP);
    if (!bits) continue;
    uint32_t dw = 0x10000u - t.count;
    uint32_t d = dw;
    if (bits & TIMER_MODE_IRQ_TARGET) {
      d = dist_target(t);
      if ((bits & TIMER_MODE_IRQ_WRAP) && dw < d) d = dw;
    }
    uint64_t cyc = (uint64_t)d * timer_divisor(i);
    if (timer_frac[i] >= cyc) return 0;
    uint64_t left = cyc - timer_frac[i];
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

void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t toggle[3],
                         uint32_t frac[3]) {
  for (int i = 0; i < 3; i++) {
    count[i] = timers[i].count;
    mode[i] = timers[i].mode;
    target[i] = timers[i].target;
    toggle[i] = timers[i].toggle;
    frac[i] = timer_frac[i];
  }
}

void timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                         const uint32_t toggle[3], const uint32_t frac[3]) {
  for (int i = 0; i < 3; i++) {
    timers[i].count = count[i];
    timers[i].mode = mode[i];
    timers[i].target = target[i];
    timers[i].toggle = toggle[i];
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
