/* Calls the functions of our test BIOS ROM (guest/bios_rom/rom.S) at their
   ROM addresses, as a game calls into its console's BIOS: with the BIOS
   module's backend active they run from their translations, and the ROM
   function that calls back runs our function here through the interpreter. */
#include "kelvane_test.h"

typedef int (*add3_fn)(int, int, int);
typedef unsigned int (*sum_fn)(const unsigned int*, unsigned int);
typedef int (*apply_fn)(int (*)(int), int);

#define ROM_ADD3 ((add3_fn)0xBFC00100u)
#define ROM_SUM_WORDS ((sum_fn)0xBFC00140u)
#define ROM_APPLY_TWICE ((apply_fn)0xBFC00200u)

static unsigned int words[64];
static volatile int v_five = 5;

static int twice_plus_one(int x) { return 2 * x + 1; }

int main(void) {
  kt_begin();
  kt_check(1, ROM_ADD3(1, 2, 3) == 6);
  kt_check(2, ROM_ADD3(-10, v_five, 0x1000) == 0x1000 - 5);
  unsigned int want = 0;
  for (unsigned int i = 0; i < 64; i++) {
    words[i] = i * 0x01010101u + 7u;
    want += words[i];
  }
  kt_check(3, ROM_SUM_WORDS(words, 64) == want);
  kt_check(4, ROM_SUM_WORDS(words, 0) == 0);
  kt_check(5, ROM_APPLY_TWICE(twice_plus_one, v_five) == 23);
  return 0;
}
