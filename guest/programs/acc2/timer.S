/* Root counter 0 raising line 4 three times through the program's own RAM
   handler: counter 0 counts the system clock, resets at its target and
   requests an interrupt each time (repeat, pulse). The handler saves what
   it saw in memory (tseen) and acknowledges I_STAT bit 4 before returning
   with JR k0 / RFE; main spins until the handler has counted three. */
#include "../interp/kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        INSTALL_VECTOR handler
        lui     $t7, 0x1F80
        ori     $t7, $t7, 0x1000
        li      $t1, ~0x10
        sw      $t1, 0x70($t7)              /* clear a stale line 4 */
        li      $t1, 0x10
        sw      $t1, 0x74($t7)              /* I_MASK: line 4 only */
        li      $t1, 3000
        sw      $t1, 0x108($t7)             /* counter 0 target */
        li      $t1, 0x58                   /* reset at target, IRQ, repeat */
        sw      $t1, 0x104($t7)
        li      $t1, 0x401                  /* IM2 and IEc */
        mtc0    $t1, $12
        la      $s6, tseen
        li      $s1, 2000000                /* spin budget */
        li      $s5, 0x1234                 /* must survive the interrupts */
spin:   lw      $s0, 0($s6)
        addiu   $s1, $s1, -1
        beqz    $s1, out
        sltiu   $t0, $s0, 3
        bnez    $t0, spin
        nop
out:    mfc0    $s2, $12                    /* SR after the returns */
        mtc0    $zero, $12
        sw      $zero, 0x104($t7)           /* stop the counter's requests */
        li      $t1, ~0x10
        sw      $t1, 0x70($t7)
        sw      $zero, 0x74($t7)
        CHECK   1, $s0, 3                   /* three interrupts counted */
        sltu    $t0, $zero, $s1
        CHECK   2, $t0, 1                   /* within the budget */
        lw      $s3, 8($s6)
        nop
        andi    $t0, $s3, 0x7C
        CHECK   3, $t0, 0                   /* exception code: interrupt */
        andi    $t0, $s3, 0x400
        CHECK   4, $t0, 0x400               /* IP2 pending in CAUSE */
        lw      $s4, 4($s6)
        la      $t3, spin
        subu    $t0, $s4, $t3
        sltiu   $t0, $t0, 24
        CHECK   5, $t0, 1                   /* EPC inside the spin loop */
        andi    $t0, $s4, 3
        CHECK   6, $t0, 0                   /* word aligned */
        lw      $t0, 12($s6)
        nop
        andi    $t0, $t0, 0x10
        CHECK   7, $t0, 0x10                /* I_STAT showed line 4 */
        lw      $t0, 16($s6)
        nop
        CHECK   8, $t0, 0                   /* acknowledged in the handler */
        andi    $t0, $s2, 0x3F
        CHECK   9, $t0, 1                   /* RFE put IEc back, kernel mode */
        CHECK   10, $s5, 0x1234
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .ent handler
handler:
        la      $k1, tseen
        mfc0    $k0, $14
        nop
        sw      $k0, 4($k1)
        mfc0    $k0, $13
        nop
        sw      $k0, 8($k1)
        lui     $k0, 0x1F80
        lw      $k0, 0x1070($k0)
        nop
        sw      $k0, 12($k1)
        lw      $k0, 0($k1)
        nop
        addiu   $k0, $k0, 1
        sw      $k0, 0($k1)
        lui     $k1, 0x1F80
        li      $k0, ~0x10
        sw      $k0, 0x1070($k1)            /* acknowledge line 4 */
        lw      $k0, 0x1070($k1)
        la      $k1, tseen
        andi    $k0, $k0, 0x10
        sw      $k0, 16($k1)                /* line 4 after the acknowledge */
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
        .end handler

        .data
        .align 2
tseen:  .word   0, 0, 0, 0, 0
