/* Prints through the kernel's call tables as a game does (printf through
   the A0 table, putchar through the B0 table), then waits for ever: the
   debug server's TTY and BIOS-call views have something to show while the
   program still runs. */
int k_printf(const char* fmt, ...);
int k_putchar(int c);

int main(void) {
  k_printf("hello from the guest, %d calls\n", 3);
  k_putchar('o');
  k_putchar('k');
  k_putchar('\n');
  /* Four instructions a pass, as the configuration probe waits. */
  for (;;)
    for (unsigned i = 1000000u; i; --i) __asm__ volatile("nop");
  return 0;
}
