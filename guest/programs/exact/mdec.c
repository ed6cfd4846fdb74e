/* The MDEC as the console answers it while it decodes: its status at rest,
 * the current-block field moving as a macroblock's input arrives by the
 * data port, the output ready while input is still wanted, and, while a
 * decoded macroblock waits unread, the input FIFO filling (bit 30 set, the
 * data-in request gone) until the output is read. Prints what it reads. */
#include "exact.h"

#define B(a) (0xA0000000u | (a))
#define MDEC_DATA B(0x1F801820u)
#define MDEC_CTRL B(0x1F801824u)

enum { BLOCKS = 18, CODES = 20, HALVES = BLOCKS * (CODES + 2), WORDS = HALVES / 2 };

static unsigned short halves[HALVES];
static unsigned int words[WORDS];

/* Three macroblocks of six blocks: a DC, 20 AC codes, the block end. */
static void make_stream(void) {
  unsigned n = 0, b, k;
  for (b = 0; b < BLOCKS; b++) {
    halves[n++] = (unsigned short)(b & 0x3FFu);
    for (k = 0; k < CODES; k++) halves[n++] = (unsigned short)((k & 1u) << 10 | 1u);
    halves[n++] = 0xFE00u;
  }
  for (n = 0; n < WORDS; n++) words[n] = halves[2 * n] | (unsigned)halves[2 * n + 1] << 16;
}

static unsigned bit(unsigned v, int n) { return v >> n & 1u; }

int main(void) {
  unsigned at = 0, st, seen[8], nseen = 0, i, fifo = 0, limit;
  k_printf("mdec at rest: %08x\n", REG32(MDEC_CTRL));
  make_stream();
  REG32(MDEC_CTRL) = 0x80000000u;
  REG32(MDEC_CTRL) = 0x60000000u; /* both DMA requests enabled */
  REG32(MDEC_DATA) = 0x38000000u | WORDS; /* decode, 15-bit: 128 words a macroblock */
  for (limit = 0; at < WORDS && limit < 1000; limit++) {
    st = REG32(MDEC_CTRL);
    if (!bit(st, 31)) break; /* output is there */
    if (nseen == 0 || seen[nseen - 1] != (st >> 16 & 7u)) {
      if (nseen < 8) seen[nseen++] = st >> 16 & 7u;
    }
    REG32(MDEC_DATA) = words[at++];
  }
  k_printf("blocks during input:");
  for (i = 0; i < nseen; i++) k_printf(" %d", seen[i]);
  k_printf("\n");
  st = REG32(MDEC_CTRL);
  k_printf("output ready during input: bit27 %d bit31 %d, words wanted %s\n", bit(st, 27), bit(st, 31),
           (st & 0xFFFFu) != 0xFFFFu ? "yes" : "no");
  for (limit = 0; at < WORDS && limit < 1000; limit++) {
    st = REG32(MDEC_CTRL);
    if (bit(st, 30)) break;
    REG32(MDEC_DATA) = words[at++];
    fifo++;
  }
  st = REG32(MDEC_CTRL);
  k_printf("while it waits unread: bit30 %d bit28 %d after %s\n", bit(st, 30), bit(st, 28),
           fifo > 0 && at < WORDS ? "more words" : "no words");
  for (i = 0; i < 128; i++) (void)REG32(MDEC_DATA);
  st = REG32(MDEC_CTRL);
  k_printf("after the read: bit30 %d bit28 %d\n", bit(st, 30), bit(st, 28));
  /* The rest, read as it comes. */
  for (limit = 0; limit < 10000; limit++) {
    st = REG32(MDEC_CTRL);
    if (!bit(st, 31))
      (void)REG32(MDEC_DATA);
    else if (at < WORDS && !bit(st, 30))
      REG32(MDEC_DATA) = words[at++];
    else if (at == WORDS && !bit(st, 29))
      break;
  }
  st = REG32(MDEC_CTRL);
  k_printf("the end: %s\n", at == WORDS && bit(st, 31) && !bit(st, 29) ? "all read, idle" : "still busy");
  exact_done("mdec");
  return 0;
}
