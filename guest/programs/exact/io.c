/* The I/O bus as the console answers it: narrow stores carry the source
 * register's whole value to the 32-bit DMA and interrupt registers and
 * its low half to the 16-bit timers and SPU; the registers' masks (MADR,
 * DICR, I_MASK, the pad and serial ports' modes, the pad port's reset);
 * the 8-bit CD-ROM port repeating its address for wider accesses; GPUSTAT
 * and the MDEC's status at rest; byte loads of a timer; the bus residue
 * that expansion 3 and the upper half of a timer's word answer with.
 * Prints every value read. */
#include "exact.h"

#define B(a) (0xA0000000u | (a))
#define DPCR B(0x1F8010F0u)
#define DICR B(0x1F8010F4u)
#define D1_MADR B(0x1F801090u)
#define I_MASK B(0x1F801074u)
#define T0_TARGET B(0x1F801108u)
#define JOY_MODE B(0x1F801048u)
#define JOY_CTRL B(0x1F80104Au)
#define SIO_MODE B(0x1F801058u)
#define CD_INDEX B(0x1F801800u)
#define GP1 B(0x1F801814u)
#define MDEC_STATUS B(0x1F801824u)
#define SPUCNT B(0x1F801DAAu)
#define EXP3 B(0x1FA00000u)

#define SOURCE 0x12345678u

/* Stores whose source register holds all of v, whatever the width. */
static inline void sb_full(unsigned a, unsigned v) { __asm__ volatile("sb %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }
static inline void sh_full(unsigned a, unsigned v) { __asm__ volatile("sh %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }

/* The word at an address two bytes past a word boundary, as LWR and LWL
 * read it. */
static inline unsigned unaligned_word(unsigned a) {
  unsigned v = 0;
  __asm__ volatile("lwr %0, 0(%1)\n\tlwl %0, 3(%1)" : "+r"(v) : "r"(a) : "memory");
  return v;
}

static unsigned sr_get(void) {
  unsigned v;
  __asm__ volatile("mfc0 %0, $12" : "=r"(v));
  return v;
}
static void sr_set(unsigned v) { __asm__ volatile("mtc0 %0, $12; nop" : : "r"(v)); }

int main(void) {
  const unsigned sr = sr_get();
  sr_set(sr & ~1u); /* no interrupts while the controller's registers are odd */

  const unsigned dpcr = REG32(DPCR), dicr = REG32(DICR), imask = REG32(I_MASK), madr = REG32(D1_MADR);
  sb_full(DPCR, SOURCE);
  const unsigned dpcr_b = REG32(DPCR);
  REG32(DPCR) = dpcr;
  sb_full(D1_MADR, SOURCE);
  const unsigned madr_b = REG32(D1_MADR);
  REG32(D1_MADR) = madr;
  sb_full(T0_TARGET, SOURCE);
  const unsigned target_b = REG16(T0_TARGET);
  sb_full(I_MASK, SOURCE);
  const unsigned imask_b = REG32(I_MASK);
  REG32(I_MASK) = imask;
  k_printf("sb 12345678: dpcr %08x madr %08x t0 target %04x i_mask %08x\n", dpcr_b, madr_b, target_b, imask_b);

  REG32(D1_MADR) = 0xFFFFFFFFu;
  const unsigned madr_w = REG32(D1_MADR);
  REG32(D1_MADR) = madr;
  REG32(DICR) = SOURCE;
  const unsigned dicr_w = REG32(DICR);
  REG32(DICR) = dicr & 0x00FFFFFFu;
  REG32(I_MASK) = 0xFFFFFFFFu;
  const unsigned imask_w = REG32(I_MASK);
  REG32(I_MASK) = imask;
  k_printf("masks: madr %08x dicr %08x i_mask %08x\n", madr_w, dicr_w, imask_w);

  const unsigned joy_mode = REG16(JOY_MODE);
  sb_full(JOY_MODE, 0x5678u);
  const unsigned mode_b = REG8(JOY_MODE);
  sh_full(JOY_MODE, 0x5678u);
  const unsigned mode_h = REG16(JOY_MODE);
  REG32(JOY_MODE) = 0x5678u;
  const unsigned mode_w = REG32(JOY_MODE);
  REG16(JOY_MODE) = (unsigned short)joy_mode;
  sb_full(JOY_CTRL, 0x78u);
  const unsigned ctrl_reset = REG16(JOY_CTRL);
  REG16(JOY_MODE) = (unsigned short)joy_mode;
  k_printf("joy_mode 5678: byte %02x half %04x word %08x; joy_ctrl after 78: %04x\n", mode_b, mode_h, mode_w,
           ctrl_reset);

  sh_full(SIO_MODE, 0x5678u);
  const unsigned sio_mode = REG16(SIO_MODE);
  const unsigned sio_5a = unaligned_word(B(0x1F80105Au));
  k_printf("sio_mode 5678: %04x; word at 1f80105a: %08x\n", sio_mode, sio_5a);

  const unsigned cd_w = REG32(CD_INDEX), cd_h = REG16(CD_INDEX);
  sh_full(CD_INDEX, 0x5678u);
  const unsigned cd_after = REG8(CD_INDEX);
  REG8(CD_INDEX) = 0;
  k_printf("cd status: word %08x half %04x; after sh 5678: %02x\n", cd_w, cd_h, cd_after);

  k_printf("mdec status %08x\n", REG32(MDEC_STATUS));
  REG32(GP1) = 0;
  k_printf("gpustat after reset %08x\n", REG32(GP1));

  const unsigned spucnt = REG16(SPUCNT);
  sb_full(SPUCNT, SOURCE);
  const unsigned spucnt_b = REG16(SPUCNT);
  REG16(SPUCNT) = (unsigned short)spucnt;
  k_printf("spucnt after sb: %04x; t0 target bytes %02x %02x\n", spucnt_b, REG8(T0_TARGET), REG8(T0_TARGET + 1));

  sb_full(EXP3, SOURCE);
  const unsigned e_w = REG32(EXP3);
  const unsigned e_h = REG16(EXP3);
  const unsigned e_b = REG8(EXP3);
  sb_full(T0_TARGET, SOURCE);
  const unsigned t_w = REG32(T0_TARGET);
  k_printf("open bus: exp3 word %08x half %04x byte %02x; t0 target word %08x\n", e_w, e_h, e_b, t_w);

  sr_set(sr);
  exact_done("io");
  return 0;
}
