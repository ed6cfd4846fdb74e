/* Freestanding self-check of the basics a compiled program leans on:
   arithmetic with overflow and sign, multiply/divide, shifts, byte/half/word
   loads and stores with sign and zero extension, branches, initialised data
   and a cleared BSS. Inputs go through volatile so the compiler cannot fold
   the answers at build time. */
#include "kelvane_test.h"

static volatile int v_seven = 7;
static volatile int v_minus3 = -3;
static volatile unsigned int v_big = 0xFFFFFFF0u;
static volatile unsigned int v_pattern = 0x80FF7F01u;

static int table[8] = {1, 2, 3, 5, 8, 13, 21, 34};
static unsigned int zeroed[64]; /* BSS: crt0 must clear it */

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
  kt_begin();
  int a = v_seven, b = v_minus3;
  unsigned int u = v_big;

  /* arithmetic */
  kt_check(1, a + b == 4);
  kt_check(2, a - b == 10);
  kt_check(3, u + 0x20u == 0x10u); /* wraps */
  kt_check(4, a * b == -21);
  kt_check(5, (unsigned long long)u * 16u == 0xFFFFFFF00ull);
  kt_check(6, a / b == -2 && a % b == 1);
  kt_check(7, u / 16u == 0x0FFFFFFFu && u % 7u == 0xFFFFFFF0u % 7u);
  kt_check(8, (b >> 1) == -2 && (int)(u >> 4) == 0x0FFFFFFF);
  kt_check(9, (a << 29) == (int)0xE0000000u);
  kt_check(10, (b < a) && !((unsigned int)b < (unsigned int)a));

  /* loads and stores of every width */
  volatile unsigned int word = v_pattern;
  volatile unsigned char* bytes = (volatile unsigned char*)&word;
  volatile signed char* sbytes = (volatile signed char*)&word;
  volatile short* halves = (volatile short*)&word;
  volatile unsigned short* uhalves = (volatile unsigned short*)&word;
  kt_check(11, bytes[0] == 0x01 && bytes[3] == 0x80);
  kt_check(12, sbytes[3] == -128 && sbytes[2] == -1 && sbytes[1] == 0x7F);
  kt_check(13, halves[1] == (short)0x80FF && uhalves[1] == 0x80FFu);
  bytes[1] = 0xAA;
  halves[1] = 0x1234;
  kt_check(14, word == 0x1234AA01u);

  /* branches, calls and data */
  int sum = 0;
  for (int i = 0; i < 8; ++i) sum += table[i];
  kt_check(15, sum == 87);
  kt_check(16, fib(a + 3) == 55);
  unsigned int nonzero = 0;
  for (int i = 0; i < 64; ++i) nonzero |= zeroed[i];
  kt_check(17, nonzero == 0);
  for (int i = 0; i < 64; ++i) zeroed[i] = (unsigned int)i * 3u;
  kt_check(18, zeroed[63] == 189u);

  return KT_RESULT->fail == 0 ? 0 : 1;
}
