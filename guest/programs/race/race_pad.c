/* The race's pad function at the game's entry 0x8002961c, called once a
 * game frame: polls both ports into the game's receive buffers (status,
 * controller id, data bytes), classifies port 2's pad into the pad-kind
 * word when another kind of pad answers there (a rotary pad counts as a
 * pad once that word is 1), and plays the vibration patterns from the
 * game's tables. It logs what it read whenever that changes:
 *   "race: pad P id 0xII buttons 0xBBBB data D0 D1 D2 D3 kind K" */
#include "../exact/exact.h"
#include "guest_io.h"
#include "guest_sio.h"
#include "race.h"

#define U8(a) (*(volatile unsigned char*)(a))
#define U16(a) (*(volatile unsigned short*)(a))
#define S16(a) (*(volatile short*)(a))
#define U32(a) (*(volatile unsigned int*)(a))
#define JOY_CTRL U16(0xBF80104Au)

#define PAD_BUFFER(p) (0x800f3be8u + 92u * (p)) /* +1 id byte, +0x1c no-rumble half */
#define PAD_KIND 0x800f3bf8u                    /* port 2's pad kind */
#define VIBRATION(p) (0x8010c2a4u + 24u * (p))  /* A, B numbers; A, B positions */
#define VIBRATION_OFF(p) (0x800ad6e2u + 4u * (p))
#define PATTERN_A(n) (0x800a0154u + 4u * (n))
#define PATTERN_B(n) (0x800a0134u + 4u * (n))
#define TWISTAR_MASKS(p) (0x800f3140u + 0x30u * (p))
#define TWISTAR_SETTINGS(p) (0x800ad6eau + 0x10u * (p)) /* I, II, -, offset selector, range selector */
#define TWIST_OFFSETS 0x800a0324u
#define TWIST_RANGES 0x800a0170u
#define SPLIT_SCREEN 0x800f4edcu

/* Pattern A 1: a rising buzz, a pause and a hard kick over 40 positions.
 * Patterns B 1..8: short taps that override it, each at strengths of its
 * own (5 starts with the motor off, 8 is a single entry). On, strength,
 * end position. */
static const unsigned char s_pattern_a[] = {1, 90, 10, 0, 1, 180, 20, 0, 0, 0, 30, 0, 1, 255, 40, 0, 0, 0, 0xFF, 0xFF};
static const unsigned char s_pattern_b[8][12] = {
    {1, 60, 4, 0, 0, 0, 0xFF, 0xFF},
    {1, 100, 2, 0, 1, 50, 4, 0, 0, 0, 0xFF, 0xFF},
    {1, 140, 2, 0, 1, 70, 4, 0, 0, 0, 0xFF, 0xFF},
    {1, 200, 2, 0, 1, 110, 4, 0, 0, 0, 0xFF, 0xFF},
    {0, 0, 2, 0, 1, 30, 4, 0, 0, 0, 0xFF, 0xFF},
    {1, 170, 2, 0, 1, 85, 4, 0, 0, 0, 0xFF, 0xFF},
    {1, 220, 2, 0, 1, 40, 4, 0, 0, 0, 0xFF, 0xFF},
    {1, 120, 4, 0, 0, 0, 0xFF, 0xFF},
};
static unsigned s_seen[2][3];
static unsigned s_kind_id = 0x100u; /* the id port 2's kind was taken from */

static unsigned poll(unsigned port, volatile unsigned char* buf) {
  unsigned id, n, i, ok;
  sio_select();
  if (port) JOY_CTRL = 0x3003;
  sio_exchange(0x01);
  id = sio_exchange(0x42);
  ok = sio_exchange(0x00) == 0x5A;
  n = ok ? 2u * (id & 0x0Fu) : 0u;
  if (n > 8) n = 8;
  for (i = 0; i < n; ++i) buf[2 + i] = sio_exchange(0);
  for (; i < 8; ++i) buf[2 + i] = 0xFF;
  sio_release();
  buf[0] = ok ? 0 : 0xFF;
  buf[1] = ok ? (unsigned char)id : 0xFF;
  return ok;
}

/* Port 2's rotary pad counts only where the pad-kind word accepts it
 * (1); as the game classifies it (2) it is left out. */
static int rotary_accepted(unsigned int p) {
  const volatile unsigned char* buf = (const volatile unsigned char*)PAD_BUFFER(p);
  return p == 1 && buf[0] == 0 && buf[1] == 0xE3 && U32(PAD_KIND) == 1u;
}

unsigned int race_pad_buttons(unsigned int p) {
  const volatile unsigned char* buf = (const volatile unsigned char*)PAD_BUFFER(p);
  if (p > 1 || buf[0] != 0 || (buf[1] != 0x41 && !rotary_accepted(p))) return 0xFFFFu;
  return buf[2] | (unsigned)buf[3] << 8;
}

int race_pad_steering(unsigned int p) {
  return rotary_accepted(p) ? (signed char)((const volatile unsigned char*)PAD_BUFFER(p))[4] : 0;
}

void race_pad_init(void) {
  unsigned p;
  for (p = 0; p < 2; ++p) {
    U16(PAD_BUFFER(p) + 0x1c) = 0;
    S16(VIBRATION_OFF(p)) = 0;
    U16(TWISTAR_MASKS(p)) = U16(TWISTAR_MASKS(p) + 2) = U16(TWISTAR_MASKS(p) + 4) = 0; /* the defaults */
    U16(TWISTAR_SETTINGS(p)) = 0;
    U16(TWISTAR_SETTINGS(p) + 2) = 0;
    U16(TWISTAR_SETTINGS(p) + 6) = 1;
    U16(TWISTAR_SETTINGS(p) + 8) = 0;
  }
  U16(TWIST_OFFSETS + 4) = 4;
  U16(TWIST_RANGES) = 100;
  U32(PATTERN_A(1)) = (unsigned)s_pattern_a;
  for (p = 1; p <= 8; ++p) U32(PATTERN_B(p)) = (unsigned)s_pattern_b[p - 1];
  U32(0x800f4f6cu) = 0;
  S16(SPLIT_SCREEN) = 1;
}

void race_pad_body(void) {
  unsigned p;
  for (p = 0; p < 2; ++p) {
    volatile unsigned char* buf = (volatile unsigned char*)PAD_BUFFER(p);
    unsigned w0, w1, w2;
    poll(p, buf);
    /* The game classifies port 2's pad when another kind of pad answers
     * there, not every frame: a kind word changed in between holds. */
    if (p == 1 && buf[1] != s_kind_id) {
      const unsigned id = buf[1];
      s_kind_id = id;
      U32(PAD_KIND) = id == 0xE3 ? 2u : id == 0x23 ? 3u : id == 0x73 ? 1u : 0u;
    }
    w0 = buf[1] | (unsigned)buf[2] << 8 | (unsigned)buf[3] << 16;
    w1 = buf[4] | (unsigned)buf[5] << 8 | (unsigned)buf[6] << 16 | (unsigned)buf[7] << 24;
    w2 = U32(PAD_KIND);
    if (w0 != s_seen[p][0] || w1 != s_seen[p][1] || (p == 1 && w2 != s_seen[p][2])) {
      s_seen[p][0] = w0, s_seen[p][1] = w1, s_seen[p][2] = w2;
      k_printf("race: pad %u id 0x%x buttons 0x%x data %u %u %u %u kind %u\n", p, buf[1],
               buf[2] | (unsigned)buf[3] << 8, buf[4], buf[5], buf[6], buf[7], w2);
    }
    /* The game's vibration: pattern A loops over its 40 positions from frame
     * 30 on; every 20 frames a pattern B taps for 4 positions, the next of
     * the eight each time. */
    if (race_frame_counter >= 30) {
      const unsigned t = race_frame_counter - 30, pos = t % 40u, tap = t % 20u;
      U16(VIBRATION(p)) = 1;
      U16(VIBRATION(p) + 2) = tap < 4 ? (unsigned short)(t / 20u % 8u + 1u) : 0;
      U16(VIBRATION(p) + 4) = (unsigned short)pos;
      U16(VIBRATION(p) + 6) = (unsigned short)tap;
    }
  }
  S16(SPLIT_SCREEN) = race_split_word == RACE_SPLIT_VALUE ? 2 : 1;
}
