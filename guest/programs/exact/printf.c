/* The kernel's printf reads its flags after a width as the console's does:
 * "%2-d" is the number, left-justified in two places. */
#include "exact.h"

int main(void) {
  k_printf("[%2-d][%3-d][%-3d][%5d]\n", 7, 42, 5, 9);
  exact_done("printf");
  return 0;
}
