/* Runs five frames, then sends the GPU a command word it does not know
   (0xF0..0xFE name no command): the runtime stops on it through its fatal
   halt, and, when the debug server runs, goes on answering its clients. */
#define REG32(a) (*(volatile unsigned int*)(a))
#define GP0 REG32(0xBF801810u)
#define I_STAT REG32(0xBF801070u)

int main(void) {
  int frame;
  for (frame = 0; frame < 5; ++frame) {
    while (!(I_STAT & 1u)) {
    }
    I_STAT = ~1u; /* acknowledge line 0 only */
  }
  GP0 = 0xF5000000u;
  for (;;) {
  }
  return 0;
}
