/* COP0 moves, the CAUSE write mask, RFE popping the mode stack, and a
   software interrupt raised by MTC0 taken before the next instruction,
   with EPC on that instruction and the handler's RFE restoring SR. The
   handler leaves what it saw in memory (hseen): the runtime puts the
   interrupted registers back when a handler returns to EPC. */
#include "kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        INSTALL_VECTOR handler
        li      $t1, 0x12345678
        mtc0    $t1, $14                    /* EPC is plain storage */
        mfc0    $t0, $14
        CHECK   1, $t0, 0x12345678
        li      $t1, 0xFFFFFFFF
        mtc0    $zero, $12                  /* interrupts off first */
        mtc0    $t1, $13                    /* only the software bits stick */
        mfc0    $t0, $13
        andi    $t0, $t0, 0x0300
        CHECK   2, $t0, 0x0300
        mtc0    $zero, $13
        mfc0    $t0, $13
        andi    $t0, $t0, 0x0300
        CHECK   3, $t0, 0
        li      $t1, 0x1000003C             /* CU0 keeps COP0 usable in user mode */
        mtc0    $t1, $12
        rfe
        mfc0    $t0, $12
        CHECK   4, $t0, 0x1000003F
        li      $t1, 0x1000000C
        mtc0    $t1, $12
        rfe
        mfc0    $t0, $12
        CHECK   5, $t0, 0x10000003
        /* software interrupt 0: enabled in SR (IM0 + IEc), raised in CAUSE */
        mtc0    $zero, $12
        li      $s0, 0
        li      $t1, 0x0101
        mtc0    $t1, $12
        li      $t1, 0x0100
        mtc0    $t1, $13
after:  addiu   $s0, $s0, 1                 /* the handler runs before this */
        la      $t3, hseen
        lw      $s1, 0($t3)
        lw      $s2, 4($t3)
        lw      $s3, 8($t3)
        lw      $s4, 12($t3)
        nop
        CHECK   6, $s1, 1                   /* handler count at that point */
        CHECK   7, $s0, 1
        la      $t3, after
        subu    $t0, $s2, $t3
        CHECK   8, $t0, 0                   /* EPC = the next instruction */
        andi    $t0, $s3, 0x7C
        CHECK   9, $t0, 0                   /* exception code 0: interrupt */
        andi    $t0, $s4, 0x3F
        CHECK   10, $t0, 0x04               /* inside: IEc pushed to IEp */
        mfc0    $t0, $12
        andi    $t0, $t0, 0x3F
        CHECK   11, $t0, 0x01               /* RFE popped it back */
        mtc0    $zero, $12
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .ent handler
handler:
        la      $k1, hseen
        addiu   $s1, $s0, 1                 /* s0 is still 0 here */
        sw      $s1, 0($k1)
        mfc0    $s2, $14
        mfc0    $s3, $13
        mfc0    $s4, $12
        sw      $s2, 4($k1)
        sw      $s3, 8($k1)
        sw      $s4, 12($k1)
        mtc0    $zero, $13                  /* acknowledge */
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
        .end handler

        .data
        .align 2
hseen:  .word   0, 0, 0, 0
