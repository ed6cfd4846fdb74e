/* The serial port as our guest programs drive it, by its registers: one byte
 * exchanged at a time with the device selected in slot 1 (pad 1 or the
 * memory card), transactions with a gap between them, and pad commands. */
#ifndef KELVANE_GUEST_SIO_H
#define KELVANE_GUEST_SIO_H

/* The answer to one byte; 0xFF when nothing answered in time. */
unsigned char sio_exchange(unsigned char out);
void sio_select(void);
void sio_release(void);
/* A pad command and its bytes after the command byte; the pad's answers to
 * them go to in (may be null). Returns the pad's identifier byte (the answer
 * to the command byte). */
unsigned char pad_command(unsigned char cmd, const unsigned char* out, unsigned n, unsigned char* in);
/* Pad 1's buttons (active low; 0xFFFF without a pad). small and large are
 * the motor bytes the poll sends. */
unsigned pad_poll(unsigned char small, unsigned char large);
/* The same poll of the pad in slot 1 (slot 0) or slot 2 (slot 1);
 * GUEST_PAD_NONE when no pad answered. */
#define GUEST_PAD_NONE 0xFFFFFFFFu
unsigned pad_poll_slot(unsigned slot, unsigned char small, unsigned char large);

#endif
