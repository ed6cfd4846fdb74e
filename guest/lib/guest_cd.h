/* The CD-ROM controller as our guest programs drive it, by its four ports:
 * a command with its parameters, and the wait for the controller's next
 * interrupt (polled on its flag register, acknowledged at the controller and
 * in I_STAT) with the answer drained. */
#ifndef KELVANE_GUEST_CD_H
#define KELVANE_GUEST_CD_H

void cd_command(unsigned char cmd, const unsigned char* params, int n);
/* The interrupt number (1..5), 0 when none came in time; the answer's bytes
 * go to resp (at most 16; may be null) and their count to len (may be null). */
int cd_wait(unsigned char* resp, int* len);

#endif
