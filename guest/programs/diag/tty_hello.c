/* Prints through the kernel's call tables as a game does (printf through
   the A0 table, putchar through the B0 table), then waits for ever, asking
   the kernel for abs() once a pass: the debug server's TTY, BIOS-call and
   function-entry views have something to show while the program runs. */
int k_printf(const char* fmt, ...);
int k_putchar(int c);
int k_abs(int v);

int main(void) {
  k_printf("hello from the guest, %d calls\n", 3);
  k_putchar('o');
  k_putchar('k');
  k_putchar('\n');
  /* Four instructions a pass, as the configuration probe waits. */
  for (int pass = 1;; ++pass) {
    k_abs(-pass);
    for (unsigned i = 100000u; i; --i) __asm__ volatile("nop");
  }
  return 0;
}
