/* CD-ROM position queries as the console answers them: GetlocL after a
 * drive reset (Init), before any sector header has been read, is an error
 * (INT5); after a data seek it answers the target's header; GetlocP
 * answers throughout. Prints each interrupt and answer. */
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

int main(void) {
  unsigned char r[16];
  int n = 0;
  REG32(0xBF801074u) &= ~4u; /* the answers are polled */
  cd_command(0x0A, 0, 0); /* Init */
  cd_wait(r, &n);
  cd_wait(r, &n);
  ask("getlocl after reset", 0x10);
  ask("getlocp after reset", 0x11);
  static const unsigned char loc[3] = {0x00, 0x02, 0x16};
  cd_command(0x02, loc, 3);
  cd_wait(r, &n);
  cd_command(0x15, 0, 0); /* SeekL */
  cd_wait(r, &n);
  const int done = cd_wait(r, &n);
  k_printf("seekl: int%d\n", done);
  ask("getlocl after seek", 0x10);
  ask("getlocp after seek", 0x11);
  exact_done("cd");
  return 0;
}
