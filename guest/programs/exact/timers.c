/* The root counters as the console runs them: counter 2 with a sync mode
 * of 0 or 3 stands still, with 1 or 2 runs free; reset at target shows
 * every value up to the target; counters 0 and 1 follow their sync modes
 * against the hblank and the vblank (pause in the blank, reset at it, count
 * only in it, wait for it); a one-shot counter keeps its interrupt bits
 * after it fired, and fires once. Each case prints what it measured. */
#include "exact.h"

#define B(a) (0xA0000000u | (a))
#define T_COUNT(n) REG32(B(0x1F801100u + 0x10u * (n)))
#define T_MODE(n) REG32(B(0x1F801104u + 0x10u * (n)))
#define T_TARGET(n) REG32(B(0x1F801108u + 0x10u * (n)))
#define I_STAT REG32(B(0x1F801070u))
#define I_MASK REG32(B(0x1F801074u))

#define LINE 2146u
#define HBLANK (LINE / 4u)
#define FRAME 564480u

/* Counter 2 on the CPU clock / 8 measures the other cases' time. */
static unsigned s_t2_last, s_elapsed;
static void clock_start(void) {
  T_MODE(2) = 0x0200u;
  s_t2_last = T_COUNT(2) & 0xFFFFu;
  s_elapsed = 0;
}
static unsigned clock_cycles(void) {
  const unsigned now = T_COUNT(2) & 0xFFFFu;
  s_elapsed += ((now - s_t2_last) & 0xFFFFu) * 8u;
  s_t2_last = now;
  return s_elapsed;
}

static void spin(unsigned n) {
  for (volatile unsigned i = 0; i < n; ++i) {
  }
}

static void counter2_sync(void) {
  for (unsigned m = 0; m < 4; ++m) {
    T_MODE(2) = 0x0001u | m << 1;
    spin(200);
    const unsigned v = T_COUNT(2) & 0xFFFFu;
    k_printf("t2 sync %u: %s\n", m, v ? "runs" : "stays 0");
  }
}

static void counter2_reset_at_target(void) {
  T_TARGET(2) = 10;
  T_MODE(2) = 0x0008u;
  unsigned seen = 0;
  for (unsigned i = 0; i < 4000u; ++i) {
    const unsigned v = T_COUNT(2) & 0xFFFFu;
    seen |= v < 32 ? 1u << v : 0x80000000u;
    if (i & 1u) spin(i & 3u);
  }
  k_printf("t2 reset at 10: seen %08x\n", seen);
}

/* Counter n (0: hblank, 1: vblank) in sync mode m, read for `cycles`: the
 * largest value, the last and the first after the mode write. */
struct Run {
  unsigned first, max, last;
};
static struct Run run_sync(unsigned n, unsigned m, unsigned source, unsigned cycles) {
  struct Run r = {0, 0, 0};
  clock_start();
  T_MODE(n) = source | 0x0001u | m << 1;
  r.first = T_COUNT(n) & 0xFFFFu;
  while (clock_cycles() < cycles) {
    const unsigned v = T_COUNT(n) & 0xFFFFu;
    if (v > r.max) r.max = v;
    r.last = v;
  }
  T_MODE(n) = source;
  return r;
}

static void counter0_sync(void) {
  /* Free running, the CPU clock gives one tick a cycle: over a stretch of
   * lines it counts every cycle but those of the hblanks when paused. */
  clock_start();
  T_MODE(0) = 0x0001u;
  while (clock_cycles() < 20u * LINE) {
  }
  const unsigned paused = T_COUNT(0) & 0xFFFFu, span = clock_cycles();
  T_MODE(0) = 0;
  k_printf("t0 sync 0: %s\n", paused < span - span / 8 && paused > span / 2 ? "pauses in hblank" : "counts alike");
  struct Run r = run_sync(0, 1, 0, 20u * LINE);
  k_printf("t0 sync 1: %s\n", r.max < LINE + 64 && r.max > LINE / 2 ? "resets at hblank" : "counts alike");
  r = run_sync(0, 2, 0, 20u * LINE);
  k_printf("t0 sync 2: %s\n", r.max <= HBLANK + 64 && r.max > 0 ? "counts only in hblank" : "counts alike");
  r = run_sync(0, 3, 0, 20u * LINE);
  k_printf("t0 sync 3: %s\n", r.first == 0 && r.max > 2 * LINE ? "waits for hblank, then runs" : "counts alike");
}

static void counter1_sync(void) {
  /* On scan lines: a frame is 263 of them, its vblank the 23 past 240. */
  struct Run r = run_sync(1, 0, 0x0100u, 2u * FRAME);
  k_printf("t1 sync 0: %s\n", r.last < 2u * 263u - 30u && r.last > 2u * 200u ? "pauses in vblank" : "counts alike");
  r = run_sync(1, 1, 0x0100u, 2u * FRAME);
  k_printf("t1 sync 1: %s\n", r.max < 264u && r.max > 200u ? "resets at vblank" : "counts alike");
  r = run_sync(1, 2, 0x0100u, 2u * FRAME);
  k_printf("t1 sync 2: %s\n", r.max <= 24u && r.max > 0 ? "counts only in vblank" : "counts alike");
  r = run_sync(1, 3, 0x0100u, 2u * FRAME);
  k_printf("t1 sync 3: %s\n", r.first == 0 && r.last > 264u ? "waits for vblank, then runs" : "counts alike");
}

static void counter2_one_shot(void) {
  const unsigned mask = I_MASK;
  I_MASK = mask & ~0x40u;
  I_STAT = ~0x40u;
  T_TARGET(2) = 100;
  T_MODE(2) = 0x0118u; /* reset at target, interrupt at target, one-shot */
  while (!(I_STAT & 0x40u)) {
  }
  const unsigned first = T_MODE(2) & 0xFFFFu, second = T_MODE(2) & 0xFFFFu;
  I_STAT = ~0x40u;
  spin(500);
  const unsigned again = I_STAT & 0x40u;
  T_MODE(2) = 0;
  I_MASK = mask;
  k_printf("one-shot: mode after its irq %04x then %04x, fires again: %s\n", first, second, again ? "yes" : "no");
}

int main(void) {
  counter2_sync();
  counter2_reset_at_target();
  counter0_sync();
  counter1_sync();
  counter2_one_shot();
  exact_done("timers");
  return 0;
}
