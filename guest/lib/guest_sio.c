/* See guest_sio.h. Polled, no interrupts taken. */
#include "guest_sio.h"

/* Drives pads over the serial port by polling. A transaction selects the device, exchanges bytes
   one for one, then releases it; the pad routines do all three themselves, while direct users of
   sio_exchange must select first. */
#define REG16(a) (*(volatile unsigned short*)(a))
#define REG8(a) (*(volatile unsigned char*)(a))
#define JOY_DATA REG8(0xBF801040u)
#define JOY_STAT REG16(0xBF801044u)
#define JOY_MODE REG16(0xBF801048u)
#define JOY_CTRL REG16(0xBF80104Au)
#define JOY_BAUD REG16(0xBF80104Eu)

unsigned char sio_exchange(unsigned char out) {
  unsigned spins = 0;
  JOY_DATA = out;
  /* Bit 1 sets once the byte clocked in with ours can be read. */
  while (!(JOY_STAT & 2u))
    if (++spins > 200000u) return 0xFF;
  return JOY_DATA;
}

void sio_select(void) {
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  JOY_CTRL = 0x1003; /* TX on, slot 1 selected, ACK interrupt on */
}

void sio_release(void) {
  unsigned i;
  JOY_CTRL = 0;
  for (i = 0; i < 200; ++i) (void)JOY_STAT; /* a gap between transactions */
}

unsigned char pad_command(unsigned char cmd, const unsigned char* out, unsigned n, unsigned char* in) {
  unsigned i;
  unsigned char id;
  sio_select();
  sio_exchange(0x01);
  id = sio_exchange(cmd);
  for (i = 0; i < n; ++i) {
    unsigned char b = sio_exchange(out[i]);
    if (in) in[i] = b;
  }
  sio_release();
  return id;
}

unsigned pad_poll(unsigned char small, unsigned char large) {
  unsigned b = pad_poll_slot(0, small, large);
  return b == GUEST_PAD_NONE ? 0xFFFFu : b;
}

unsigned pad_poll_slot(unsigned slot, unsigned char small, unsigned char large) {
  unsigned char in[3];
  unsigned id, i;
  sio_select();
  if (slot) JOY_CTRL = 0x3003; /* slot 2 selected instead */
  sio_exchange(0x01);
  id = sio_exchange(0x42);
  in[0] = sio_exchange(0x00);
  in[1] = sio_exchange(small);
  in[2] = sio_exchange(large);
  /* The identifier's low nibble counts the halfwords after 0x5A, buttons included: 0x73 leaves two
     pairs to drain, 0x41 none. */
  for (i = 1; i < (id & 0x0F); ++i) { /* analog pads send their sticks too */
    sio_exchange(0);
    sio_exchange(0);
  }
  sio_release();
  /* Without a pad the exchanges time out as 0xFF, so the missing 0x5A tells absence from a pad
     with no button pressed. */
  if (in[0] != 0x5A) return GUEST_PAD_NONE;
  return in[1] | (unsigned)in[2] << 8;
}
