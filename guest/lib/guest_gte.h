/* The GTE from C: switched on in the status register, and the view a
 * scene projects with loaded into its control registers. */
#ifndef GUEST_GTE_H
#define GUEST_GTE_H

#define CTC2(n, v) __asm__ volatile("ctc2 %0, $" #n : : "r"(v))

static inline void gte_on(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12; nop" : "=r"(sr));
  sr |= 0x40000000u; /* SR.CU2 */
  __asm__ volatile("mtc0 %0, $12; nop" : : "r"(sr));
}

/* Rotation rows (4.12 fixed point), translation, screen offset (whole
 * pixels) and projection distance. */
static inline void gte_load_view(int r11, int r12, int r13, int r21, int r22, int r23, int r31, int r32, int r33,
                                 int trx, int try_, int trz, int ofx, int ofy, int h) {
  unsigned int w;
  w = ((unsigned int)r12 << 16) | ((unsigned int)r11 & 0xFFFFu);
  CTC2(0, w);
  w = ((unsigned int)r21 << 16) | ((unsigned int)r13 & 0xFFFFu);
  CTC2(1, w);
  w = ((unsigned int)r23 << 16) | ((unsigned int)r22 & 0xFFFFu);
  CTC2(2, w);
  w = ((unsigned int)r32 << 16) | ((unsigned int)r31 & 0xFFFFu);
  CTC2(3, w);
  w = (unsigned int)r33 & 0xFFFFu;
  CTC2(4, w);
  w = (unsigned int)trx;
  CTC2(5, w);
  w = (unsigned int)try_;
  CTC2(6, w);
  w = (unsigned int)trz;
  CTC2(7, w);
  w = (unsigned int)ofx << 16;
  CTC2(24, w); /* OFX */
  w = (unsigned int)ofy << 16;
  CTC2(25, w); /* OFY */
  w = (unsigned int)h;
  CTC2(26, w); /* H */
}

#endif
