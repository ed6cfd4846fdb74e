/* The guest side of the mod hook points (kelvane_fixture's plugins hook
 * it): an entry hook that skips a function, a filter that skips another, a
 * plugin's guest function at 0x8F000000, an instruction hook counting the
 * passes of a loop (into MH_COUNT) and a memory-address hook moving a load
 * from MH_WORD_A to MH_WORD_B; the skips again through calls in a loop,
 * which the interpreter's blocks chain; and an immediate that a selector of
 * the game's immediate-operand sites may change. Prints one line per case and
 * records each in the result block. Unhooked (plain kelvane), every
 * function runs as written. */
#include "../exact/exact.h"
#include "kelvane_test.h"

int mh_entry_target(int a);
int mh_filter_target(int a);
int mh_count_loop(int n);
unsigned mh_load(void);
int mh_immediate(void);

#define MH_ENTRY_RAN REG32(0x80000FD0u)
#define MH_FILTER_RAN REG32(0x80000FD4u)
#define MH_COUNT REG32(0x80000FE0u)
#define MH_WORD_A REG32(0x80000FE4u)
#define MH_WORD_B REG32(0x80000FE8u)

int main(void) {
  kt_begin();
  MH_ENTRY_RAN = MH_FILTER_RAN = MH_COUNT = 0;
  MH_WORD_A = 0x1111;
  MH_WORD_B = 0x2222;

  int r = mh_entry_target(1);
  k_printf("entry: %d ran %d\n", r, (int)MH_ENTRY_RAN);
  kt_check(1, r == 42 && MH_ENTRY_RAN == 0);
  r = mh_filter_target(1);
  k_printf("filter: %d ran %d\n", r, (int)MH_FILTER_RAN);
  kt_check(2, r == 7 && MH_FILTER_RAN == 0);

  int sum = 0;
  for (int i = 0; i < 4; ++i) sum += mh_entry_target(i) + mh_filter_target(i);
  k_printf("chained: %d ran %d %d\n", sum, (int)MH_ENTRY_RAN, (int)MH_FILTER_RAN);
  kt_check(3, sum == 4 * 49 && MH_ENTRY_RAN == 0 && MH_FILTER_RAN == 0);

  int (*guest_fn)(int) = (int (*)(int))0x8F000000u;
  r = guest_fn(5);
  k_printf("guest function: %d\n", r);
  kt_check(4, r == 15);

  r = mh_count_loop(10);
  k_printf("instruction: %d counted %d\n", r, (int)MH_COUNT);
  kt_check(5, r == 10 && MH_COUNT == 10);

  const unsigned w = mh_load();
  k_printf("load: %x\n", w);
  kt_check(6, w == 0x2222);
  k_printf("immediate: %d\n", mh_immediate());
  exact_done("modhook");
  return 0;
}
