# The kernel calls romk makes, through the B0 table of the BIOS's kernel.
        .set noreorder
        .text
        .macro  B0CALL name, fn
        .globl  \name
        .ent    \name
\name:
        li      $t2, 0xB0
        jr      $t2
        li      $t1, \fn
        .end    \name
        .endm
        B0CALL  k_deliver_event, 0x07
        B0CALL  k_open_event, 0x08
        B0CALL  k_test_event, 0x0B
        B0CALL  k_enable_event, 0x0C
        B0CALL  k_putchar, 0x3D
        B0CALL  k_puts, 0x3F
