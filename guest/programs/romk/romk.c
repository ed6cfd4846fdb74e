/* A program for our BIOS ROM's kernel (guest/bios_rom/rom.S), entered by the
 * ROM after its intro: it prints through the kernel's B0 calls (puts, then
 * putchar), opens events and delivers them (a handler called, a ready mark
 * tested), then rewrites one word of the kernel's putchar into a word that
 * does the same (its delay slot's move as an addu instead of an or), so the
 * runtime's blessing of that body is withdrawn and it runs interpreted, and
 * prints the same line again. One result block case per step; then it
 * waits for ever, calling putchar's body now and then, so a debugger sees
 * the kernel at work. */
#include "kelvane_test.h"

int k_puts(const char* s);
int k_putchar(int c);
unsigned k_open_event(unsigned cls, unsigned spec, unsigned mode, void (*handler)(void));
int k_enable_event(unsigned event);
int k_deliver_event(unsigned cls, unsigned spec);
int k_test_event(unsigned event);

static volatile int handled;
static void on_event(void) { ++handled; }

static void line_ok(void) {
  k_putchar('o');
  k_putchar('k');
  k_putchar('\n');
}

int main(void) {
  kt_begin();
  k_puts("romk: hello from the kernel");
  const unsigned called = k_open_event(0xF0000010u, 2, 0x1000, on_event);
  const unsigned marked = k_open_event(0xF0000011u, 3, 0x2000, 0);
  kt_check(1, (called >> 24) == 0xF1 && (marked >> 24) == 0xF1 && called != marked);
  k_enable_event(called);
  k_enable_event(marked);
  k_deliver_event(0xF0000010u, 2);
  kt_check(2, handled == 1);
  kt_check(3, k_test_event(marked) == 0);
  k_deliver_event(0xF0000011u, 3);
  kt_check(4, k_test_event(marked) == 1 && k_test_event(marked) == 0);
  line_ok();
  /* putchar's delay slot: or v0, a0, zero becomes addu v0, a0, zero. */
  volatile unsigned* slot = (volatile unsigned*)0x800005E0u;
  kt_check(5, *slot == 0x00801025u);
  *slot = 0x00801021u;
  line_ok();
  kt_check(6, k_putchar('!') == '!');
  k_putchar('\n');
  for (;;) {
    for (volatile unsigned i = 0; i < 100000u; ++i) {
    }
    k_putchar('.');
  }
  return 0;
}
