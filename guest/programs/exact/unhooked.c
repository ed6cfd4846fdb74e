/* An exception nobody hooked: the kernel's own A0 entry 0x40 reports the
 * unresolved exception and stops the program. */
#include "exact.h"

int main(void) {
  k_printf("unhooked: raising\n");
  __asm__ volatile(".word 0xFC000000"); /* a reserved instruction */
  exact_done("unhooked");
  return 0;
}
