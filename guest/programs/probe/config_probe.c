/* A disc program that shows what the start-up's configuration did to the
 * machine it runs on, printing through the kernel's console:
 *   "probe: video PAL|NTSC"       the video standard the GPU powered on in;
 *   "probe: loop ticks N"         root counter 2 (system clock / 8) across a
 *                                 fixed loop, run once the RAM word that a
 *                                 cycle-scale gate can wait for is set and
 *                                 two vblanks have passed;
 *   "probe: pad legacy yes|no"    whether pad 1 answers a configuration
 *                                 command outside configuration mode;
 * then it shows the same on the screen, with what the disc is, and waits in
 * a countdown loop (an idle wait) for ever. With Start held on pad 1 it
 * writes an unknown GPU command after printing, a planted fault that ends
 * the run with a crash report. */
#include "guest_sio.h"
#include "guest_text.h"

int k_printf(const char* fmt, ...);

#define REG32(a) (*(volatile unsigned int*)(a))
#define REG16(a) (*(volatile unsigned short*)(a))
#define GP0 REG32(0xBF801810u)
#define GPUSTAT REG32(0xBF801814u)
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define T2_COUNT REG16(0xBF801120u)
#define T2_MODE REG16(0xBF801124u)
/* The word a test's cycle-scale gate waits for, and its value. */
#define PROBE_GATE_WORD (*(volatile unsigned int*)0x80000F90u)
#define PROBE_GATE_VALUE 0x4B454C56u
#define PROBE_LOOP 4000u

/* What a player who boots this disc sees. */
static void show(int pal, unsigned ticks, int legacy) {
  const unsigned ink = GT_RGB(240, 240, 240), dim = GT_RGB(150, 170, 200), value = GT_RGB(250, 220, 80);
  int x;
  gt_screen(GT_RGB(16, 24, 48));
  gt_text(12, 20, "CONFIGURATION PROBE", ink, 3);
  gt_text(12, 56, "A TEST DISC OF KELVANE'S OWN: IT SHOWS", dim, 2);
  gt_text(12, 70, "WHAT THE START-UP SET ON THE MACHINE.", dim, 2);
  x = gt_text(12, 100, "VIDEO: ", ink, 2);
  gt_text(x, 100, pal ? "PAL" : "NTSC", value, 2);
  x = gt_text(12, 116, "LOOP TICKS: ", ink, 2);
  gt_number(x, 116, ticks, value, 2);
  x = gt_text(12, 132, "PAD LEGACY REPLIES: ", ink, 2);
  gt_text(x, 132, legacy ? "YES" : "NO", value, 2);
  gt_text(12, 200, "THERE IS NOTHING TO PLAY ON THIS DISC.", dim, 2);
}

static void wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u;
}

int main(void) {
  unsigned i, start, ticks;
  unsigned char id;
  const int pal = (GPUSTAT >> 20) & 1;
  I_MASK = 0;
  k_printf("probe: video %s\n", pal ? "PAL" : "NTSC");

  PROBE_GATE_WORD = PROBE_GATE_VALUE;
  wait_vblank();
  wait_vblank();
  T2_MODE = 0x0200; /* system clock / 8, free running */
  start = T2_COUNT;
  for (i = PROBE_LOOP; i; --i) __asm__ volatile("nop");
  ticks = (T2_COUNT - start) & 0xFFFFu;
  k_printf("probe: loop ticks %u\n", ticks);

  id = pad_command(0x45, (const unsigned char*)"\0\0\0\0\0\0\0", 7, 0);
  k_printf("probe: pad legacy %s\n", id == 0xF3 ? "yes" : "no");

  if (!(pad_poll(0, 0) & 0x0008u)) {
    k_printf("probe: planting a fault\n");
    GP0 = 0xF0000000u;
  }
  show(pal, ticks, id == 0xF3);
  /* Four instructions a pass, so a pass costs whole cycles at a cycle scale
   * of 2 or 4 too (an idle wait is recognised by passes of equal cost). */
  for (;;)
    for (i = 1000000u; i; --i) __asm__ volatile("nop");
  return 0;
}
