/* Calls and returns while a timer interrupts: a leaf called from two
   sites, a call that makes two more (nested), a callee that returns past
   the word its caller expects (its $ra moved on), and a return into a word
   the loop rewrites on every pass. The leaf reads root counter 0, whose
   line comes up at its target, so the interrupts come between a call and
   its return; the handler counts them, acknowledges the line and sets the
   target again. */
#include "kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        INSTALL_VECTOR handler
        la      $t0, hcount
        sw      $zero, 0($t0)
        lui     $t7, 0x1F80
        ori     $t7, $t7, 0x1000
        li      $t1, 0x10
        sw      $t1, 0x74($t7)              /* I_MASK: line 4 */
        li      $t1, 311
        sw      $t1, 0x108($t7)             /* counter 0 target */
        li      $t1, 0x401
        mtc0    $t1, $12
        li      $s0, 0
        li      $s1, 1500                   /* passes */
        li      $s2, 0
        li      $s4, 0
        li      $s6, 0
        la      $s3, retsite
        li      $t5, 0x26520001             /* addiu s2, s2, 1 */
        li      $t6, 0x26520003             /* addiu s2, s2, 3 */
loop:   jal     leaf                        /* site A */
        addu    $s0, $s0, $s1
        jal     leaf                        /* site B */
        xor     $s0, $s0, $v0
        jal     twice
        nop
        jal     skipper                     /* comes back one word later */
        nop
        addiu   $s4, $s4, 1                 /* never runs */
        addu    $s0, $s0, $v0
        andi    $t0, $s1, 1
        beqz    $t0, 1f
        move    $t1, $t5
        move    $t1, $t6
1:      sw      $t1, 0($s3)                 /* the return site's word */
        jal     leaf
        nop
retsite: addiu  $s2, $s2, 1                 /* rewritten before each call */
        addiu   $s1, $s1, -1
        bnez    $s1, loop
        nop
        mtc0    $zero, $12
        nop
        la      $t0, hcount
        lw      $t1, 0($t0)
        nop
        sltiu   $t1, $t1, 10
        CHECK   1, $t1, 0                   /* the timer interrupted, often */
        CHECK   2, $s4, 0                   /* the skipped word never ran */
        CHECK   3, $s2, 3000                /* 750 passes of each word */
        sltu    $t1, $zero, $s6
        CHECK   4, $t1, 1                   /* the nested calls ran */
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .ent leaf
leaf:   lw      $t0, 0x100($t7)             /* the counter */
        addiu   $v0, $s0, 3
        sll     $v0, $v0, 1
        jr      $ra
        xor     $v0, $v0, $s1
        .end leaf

        .ent twice
twice:  move    $s5, $ra
        jal     leaf
        nop
        jal     leaf
        addu    $s6, $s6, $v0
        move    $ra, $s5
        jr      $ra
        addu    $s6, $s6, $v0
        .end twice

        .ent skipper
skipper: addiu  $ra, $ra, 4
        jr      $ra
        li      $v0, 7
        .end skipper

        .ent handler
handler:
        la      $k1, hcount
        lw      $k0, 0($k1)
        nop
        addiu   $k0, $k0, 1
        sw      $k0, 0($k1)
        lui     $k1, 0x1F80
        li      $k0, ~0x10
        sw      $k0, 0x1070($k1)            /* acknowledge line 4 */
        li      $k0, 311
        sw      $k0, 0x1108($k1)            /* the next target */
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
        .end handler

        .data
        .align 2
hcount: .word   0
