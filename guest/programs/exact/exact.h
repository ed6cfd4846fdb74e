/* Shared by the console-exactness programs: the kernel's printf, register
 * access through the uncached segment, and the end every program comes to
 * (a line saying it is done, then an idle wait for ever: returning from
 * main would BREAK into the kernel's exception handler). */
#ifndef KELVANE_EXACT_H
#define KELVANE_EXACT_H

int k_printf(const char* fmt, ...);

#define REG32(a) (*(volatile unsigned int*)(a))
#define REG16(a) (*(volatile unsigned short*)(a))
#define REG8(a) (*(volatile unsigned char*)(a))

static inline void exact_done(const char* name) {
  k_printf("%s: done\n", name);
  for (;;) {
    for (volatile unsigned i = 100000u; i; --i) {
    }
  }
}

#endif
