/* Branches and jumps: every condition taken and not taken, the delay slot
   running both ways, link registers (BLTZAL not taken still links), JAL,
   JR, and JALR into a register other than ra. s0 counts delay slots. */
#include "kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        li      $s0, 0
        li      $t1, 5
        li      $t2, -5
        beq     $t1, $t1, 1f
        addiu   $s0, $s0, 1                 /* runs when taken */
        li      $s0, 100
1:      bne     $t1, $t1, 2f
        addiu   $s0, $s0, 1                 /* runs when not taken */
        addiu   $s0, $s0, 10
2:      CHECK   1, $s0, 12
        li      $s1, 0
        blez    $t1, 3f
        nop
        addiu   $s1, $s1, 1
3:      blez    $zero, 4f
        nop
        addiu   $s1, $s1, 100
4:      bgtz    $t2, 5f
        nop
        addiu   $s1, $s1, 2
5:      bgtz    $t1, 6f
        nop
        addiu   $s1, $s1, 200
6:      bltz    $t2, 7f
        nop
        addiu   $s1, $s1, 300
7:      bltz    $zero, 8f
        nop
        addiu   $s1, $s1, 4
8:      bgez    $zero, 9f
        nop
        addiu   $s1, $s1, 400
9:      bgez    $t2, 10f
        nop
        addiu   $s1, $s1, 8
10:     CHECK   2, $s1, 15
        li      $ra, 0
        bltzal  $t1, 11f                    /* not taken, links anyway */
        nop
11:     move    $s2, $ra
        la      $t3, 11b
        subu    $t0, $s2, $t3
        CHECK   3, $t0, 0
        li      $ra, 0
        bgezal  $t1, 12f                    /* taken, links */
        li      $s3, 7                      /* delay slot */
        li      $s3, 99
12:     move    $s2, $ra
        la      $t3, 12b
        subu    $t0, $s2, $t3
        CHECK   4, $t0, -4                  /* link = the instruction after the slot */
        CHECK   5, $s3, 7
        jal     leaf
        li      $s4, 3                      /* delay slot runs before the call */
13:     CHECK   6, $v1, 6                   /* leaf doubled s4 */
        la      $t3, 13b
        subu    $t0, $s5, $t3
        CHECK   7, $t0, 0                   /* leaf saw ra = after the slot */
        la      $t4, leaf2
        jalr    $t5, $t4                    /* link into t5, ra untouched */
        li      $s4, 4
14:     la      $t3, 14b
        subu    $t0, $t5, $t3
        CHECK   8, $t0, 0
        CHECK   9, $v1, 8
        j       15f
        li      $s6, 1                      /* delay slot of J */
        li      $s6, 2
15:     CHECK   10, $s6, 1
        la      $t4, 16f
        jr      $t4
        li      $s6, 3
        li      $s6, 4
16:     CHECK   11, $s6, 3
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .ent leaf
leaf:   move    $s5, $ra
        addu    $v1, $s4, $s4
        jr      $ra
        nop
        .end leaf

        .ent leaf2
leaf2:  addu    $v1, $s4, $s4
        jr      $t5
        nop
        .end leaf2
