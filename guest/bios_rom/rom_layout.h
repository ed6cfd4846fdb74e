/* Where our test BIOS ROM keeps its code and where its kernel lives in RAM
 * (rom.S); rom_translations.c declares the same addresses to the BIOS
 * translator, which checks them against the image. Offsets in the ROM are
 * from 0xBFC00000; RAM addresses are physical. */
#ifndef KELVANE_GUEST_BIOS_ROM_LAYOUT_H
#define KELVANE_GUEST_BIOS_ROM_LAYOUT_H

#define ROM_BOOT 0x300
#define ROM_SHELL 0x400     /* the intro: the shell a boot skip returns from */
#define ROM_EXCEPTION 0x480
#define ROM_VECTORS 0x4C0
#define ROM_KERNEL 0x1000   /* the kernel's image, copied to KERNEL_LO */

#define KERNEL_LO 0x500     /* the kernel window [KERNEL_LO, KERNEL_HI) */
#define KERNEL_HI 0x900
#define K_A0 0x500          /* the A0 and B0 table dispatchers */
#define K_B0 0x540
#define K_PUTCHAR 0x5C0
#define K_COUNT 0x5F0       /* a word the kernel rewrites: characters sent */
#define K_PUTS 0x600
#define K_DELIVER 0x640
#define K_OPEN 0x740
#define K_TEST 0x7C0
#define K_ENABLE 0x800

#define EVENT_TABLE 0x900
#define EVENT_BYTES (16 * 28)

#endif
