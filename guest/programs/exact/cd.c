/* CD-ROM position queries as the console answers them. The disc: the
 * program's file system as track 1, a second data track of one second at
 * 40:00:00, then the lead-out at 40:01:00.
 * - After Init the head rests in track 1's pregap; GetlocL answers the
 *   header there, since the boot has read sectors since power-on.
 * - A data seek ends paused, on the target's header; in the pregap GetlocP
 *   answers index 00 with the time left to the track.
 * - A one-sector read far out, paused from its data-ready answer,
 *   completes; the paused drive holds its place a few sectors back.
 * - Past the last track GetlocP answers the lead-out (track AA); a seek
 *   far past it is a seek error that the position queries repeat.
 * Prints each interrupt and answer. */
#include "exact.h"
#include "guest_cd.h"

static void show(const char* what, int irq, const unsigned char* r, int n) {
  k_printf("%s: int%d", what, irq);
  for (int i = 0; i < n; ++i) k_printf(" %02x", r[i]);
  k_printf("\n");
}

static void ask(const char* what, unsigned char cmd) {
  unsigned char r[16];
  int n = 0;
  cd_command(cmd, 0, 0);
  const int irq = cd_wait(r, &n);
  show(what, irq, r, n);
}

static void one(unsigned char cmd, unsigned char param) {
  unsigned char r[16];
  cd_command(cmd, &param, 1);
  cd_wait(r, 0);
}

/* The kernel's interrupt chain (SysEnqIntRP) and the critical section's
 * end, for the read driven by the CD-ROM's interrupt. */
__asm__(".set noreorder\n.globl k_enq_int\nk_enq_int:\n li $t2, 0xC0\n jr $t2\n li $t1, 0x02\n"
        ".globl k_exit_critical\nk_exit_critical:\n li $a0, 2\n syscall\n jr $ra\n nop\n.set reorder\n");
void k_enq_int(int prio, unsigned* entry);
void k_exit_critical(void);

/* The CD-ROM's interrupts as a console program's handler takes them: the
 * answer's first byte, the acknowledgement, and Pause issued from the
 * first data-ready answer (after its header was read from the port). */
static volatile int s_irq_count, s_paused_sent;
static volatile unsigned char s_irq[8], s_first[8], s_head[4];
static int on_cd_irq(void) {
  if (!(REG32(0xBF801070u) & 4u)) return 0;
  REG8(0xBF801800u) = 1;
  const int f = REG8(0xBF801803u) & 7;
  if (!f) return 0;
  const int k = s_irq_count;
  if (k < 8) s_irq[k] = (unsigned char)f, s_first[k] = REG8(0xBF801801u);
  s_irq_count = k + 1;
  if (f == 1 && !s_paused_sent) {
    REG8(0xBF801800u) = 0;
    REG8(0xBF801803u) = 0x80;
    for (int i = 0; i < 4; ++i) s_head[i] = REG8(0xBF801802u);
    REG8(0xBF801803u) = 0;
    REG8(0xBF801801u) = 0x09; /* Pause */
    s_paused_sent = 1;
    REG8(0xBF801800u) = 1;
  }
  REG8(0xBF801803u) = 0x1F; /* acknowledged */
  REG32(0xBF801070u) = ~4u;
  return 0;
}
static unsigned s_chain[4];

/* Setloc to m:s:f (BCD), then SeekL; prints the seek's end. */
static void seek(const char* what, unsigned char m, unsigned char s, unsigned char f) {
  unsigned char r[16];
  int n = 0;
  const unsigned char loc[3] = {m, s, f};
  cd_command(0x02, loc, 3);
  cd_wait(r, &n);
  cd_command(0x15, 0, 0);
  int irq = cd_wait(r, &n);
  if (irq == 3) irq = cd_wait(r, &n);
  show(what, irq, r, n > 1 ? 1 : n);
}

int main(void) {
  unsigned char r[16];
  int n = 0;
  REG32(0xBF801074u) &= ~4u; /* the answers are polled */
  cd_command(0x0A, 0, 0);    /* Init */
  cd_wait(r, &n);
  cd_wait(r, &n);
  ask("getlocl after init", 0x10);
  ask("getlocp after init", 0x11);
  seek("seekl 00:02:16", 0x00, 0x02, 0x16);
  ask("getstat", 0x01);
  ask("getlocl after seek", 0x10);
  ask("getlocp after seek", 0x11);
  seek("seekl 00:01:68", 0x00, 0x01, 0x68);
  ask("getlocp in the pregap", 0x11);
  seek("seekl 00:00:33", 0x00, 0x00, 0x33);
  ask("getlocp in the pregap", 0x11);

  /* One whole sector at 40:00:16 by the CD-ROM's interrupt, paused from
   * its data-ready answer: ReadN's answer, the sector, Pause's two. */
  one(0x0E, 0x20); /* Setmode: whole sectors */
  static const unsigned char far[3] = {0x40, 0x00, 0x16};
  cd_command(0x02, far, 3);
  cd_wait(r, &n);
  s_chain[2] = (unsigned)on_cd_irq;
  k_enq_int(0, s_chain);
  REG32(0xBF801070u) = ~4u;
  REG32(0xBF801074u) |= 4u;
  k_exit_critical();
  cd_command(0x06, 0, 0); /* ReadN */
  for (unsigned spins = 0; s_irq_count < 4 && spins < 20000000u; ++spins) {
  }
  REG32(0xBF801074u) &= ~4u;
  k_printf("read 40:00:16:");
  for (int i = 0; i < s_irq_count && i < 8; ++i) k_printf(" int%d %02x", s_irq[i], s_first[i]);
  k_printf("; header %02x %02x %02x %02x\n", s_head[0], s_head[1], s_head[2], s_head[3]);
  ask("getlocl after the read", 0x10);
  ask("getlocp after the read", 0x11);
  ask("getstat", 0x01);
  one(0x0E, 0x00);

  seek("seekl 40:01:02", 0x40, 0x01, 0x02);
  ask("getlocp in the lead-out", 0x11);
  seek("seekl 40:31:00", 0x40, 0x31, 0x00);
  cd_command(0x10, 0, 0);
  int irq = cd_wait(r, &n);
  show("getlocl after it", irq, r, n > 1 ? 1 : n);
  cd_command(0x11, 0, 0);
  irq = cd_wait(r, &n);
  show("getlocp after it", irq, r, n > 1 ? 1 : n);
  exact_done("cd");
  return 0;
}
