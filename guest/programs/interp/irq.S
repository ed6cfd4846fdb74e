/* An interrupt served by the program's own RAM handler: line 4 (root
   counter 0) enabled in I_MASK, the counter's target set, SR enabling
   IEc and IM2; the program polls the counter until the handler has run.
   The handler reads I_STAT, acknowledges the line and returns to EPC,
   leaving what it saw in memory (hseen): the runtime puts the interrupted
   registers back when a handler returns to EPC. Then the same once more
   while the program spins on RAM only. */
#include "kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        INSTALL_VECTOR handler
        li      $s0, 0
        lui     $t7, 0x1F80
        ori     $t7, $t7, 0x1000
        li      $t1, 0x10
        sw      $t1, 0x74($t7)              /* I_MASK: line 4 */
        li      $t1, 200
        sw      $t1, 0x108($t7)             /* counter 0 target */
        li      $t1, 0x401
        mtc0    $t1, $12
        li      $t2, 100000
        la      $s6, hseen
wait:   lw      $s0, 0($s6)                 /* the handler's flag */
        lw      $t0, 0x100($t7)             /* poll the counter */
        bnez    $s0, got
        addiu   $t2, $t2, -1
        bnez    $t2, wait
        nop
got:    mtc0    $zero, $12
        lw      $s2, 4($s6)
        lw      $s3, 8($s6)
        lw      $s4, 12($s6)
        nop
        CHECK   1, $s0, 1
        andi    $t0, $s3, 0x10
        CHECK   2, $t0, 0x10                /* I_STAT showed the line */
        andi    $t0, $s4, 0x7C
        CHECK   3, $t0, 0                   /* interrupt exception */
        andi    $t0, $s4, 0x400
        CHECK   4, $t0, 0x400               /* IP2 pending in CAUSE */
        la      $t3, wait
        subu    $t0, $s2, $t3
        sltiu   $t0, $t0, 24
        CHECK   5, $t0, 1                   /* EPC inside the polling loop */
        lw      $t0, 0x70($t7)
        andi    $t0, $t0, 0x10
        CHECK   6, $t0, 0                   /* acknowledged */
        /* Again, while the program spins on RAM alone: no device access
           inside the loop tells the counter's time, so the interrupt must
           come in exactly where the counter reaches its target. */
        sw      $zero, 0($s6)
        li      $t1, 0x10
        sw      $t1, 0x104($t7)             /* counter 0 from 0, interrupt at the target */
        li      $t1, 0x401
        mtc0    $t1, $12
        li      $t2, 100000
        li      $t3, 0
        la      $t4, spin
spin:   lw      $s0, 0($s6)
        addiu   $t2, $t2, -1
        bnez    $s0, spun
        xor     $t3, $t3, $t2
        bnez    $t2, spin
        nop
spun:   mtc0    $zero, $12
        lw      $s2, 4($s6)
        nop
        CHECK   7, $s0, 1
        subu    $t0, $s2, $t4
        sltiu   $t0, $t0, 24
        CHECK   8, $t0, 1                   /* EPC inside the spinning loop */
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .ent handler
handler:
        la      $k1, hseen
        li      $s0, 1
        mfc0    $s2, $14
        mfc0    $s4, $13
        lw      $s3, 0x70($t7)
        sw      $s2, 4($k1)
        sw      $s4, 12($k1)
        sw      $s3, 8($k1)
        sw      $s0, 0($k1)
        li      $k1, ~0x10
        sw      $k1, 0x70($t7)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
        .end handler

        .data
        .align 2
hseen:  .word   0, 0, 0, 0
