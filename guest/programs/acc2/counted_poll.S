/* Polling loops that also count their passes in a register, as compiled C
   waits with a bound do (`while (!(STAT & 2) && --n)`): the status word
   arriving before the counter runs out, the counter running out first, a
   device event landing in the middle of a wait without ending it, a
   counter counting up without a bound and read afterwards, a counter
   stepping by -2 to a sign test and one stepping by 3 to a limit held in
   another register. The word at 0x80000F80 picks one wait (0: all of them);
   each checks how it ended and leaves its counter in `counters`. */
#include "../interp/kt_asm.h"
        /* Runs the wait that follows when the selector is `id` or 0;
           otherwise goes on at `skip`. */
        .macro CASE id, skip
        beqz    $s5, 97f
        li      $t1, \id
        bne     $s5, $t1, \skip
        nop
97:
        .endm
        /* The vblank's line acknowledged just after a vblank, so that the
           next one is a whole frame away. */
        .macro FRESH_FRAME
        li      $t1, ~1
        sw      $t1, 0x70($t7)
96:     lw      $t0, 0x70($t7)
        nop
        andi    $t0, $t0, 1
        beqz    $t0, 96b
        nop
        li      $t1, ~1
        sw      $t1, 0x70($t7)
        .endm
        /* A byte out to the pad port; its answer comes back a transfer later. */
        .macro SIO_SEND
        li      $t1, 0x000D
        sh      $t1, 0x48($t7)
        li      $t1, 0x0088
        sh      $t1, 0x4E($t7)
        li      $t1, 0x0003
        sh      $t1, 0x4A($t7)
        li      $t1, 0x01
        sb      $t1, 0x40($t7)
        .endm
        .macro SIO_DONE
        lbu     $t0, 0x40($t7)
        sh      $zero, 0x4A($t7)
        .endm
        /* The counted wait as the compiler lays it out: the counter's test
           in a segment before the status load, reached by the branch back,
           the counter decremented in that branch's delay slot; the loop
           goes on by falling through to the load. `load`, `off` and `mask`
           name the status word and its bits; `n` is the bound. */
        .macro COUNTED load, off, mask, n
        li      $v1, \n
        b       95f
        nop
94:     beq     $v1, $zero, 93f
        nop
95:     \load   $t0, \off($t7)
        nop
        andi    $t0, $t0, \mask
        beq     $t0, $zero, 94b
        addiu   $v1, $v1, -1
93:
        .endm
        .macro KEEP slot
        la      $t2, counters
        sw      $v1, 4 * \slot($t2)
        .endm
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        lui     $t7, 0x1F80
        ori     $t7, $t7, 0x1000
        sw      $zero, 0x74($t7)            /* I_MASK: nothing taken */
        mtc0    $zero, $12
        lui     $t9, 0x8000
        lw      $s5, 0x0F80($t9)
        nop

        /* 1: the pad's answer arrives long before the bound. */
        CASE    1, 2f
        SIO_SEND
        COUNTED lhu, 0x44, 2, 200000
        KEEP    0
        CHECK   1, $t0, 2
        sltu    $t2, $zero, $v1
        CHECK   2, $t2, 1
        SIO_DONE

        /* 2: the bound runs out a fraction of a frame into the wait for
           the next vblank. */
2:      CASE    2, 3f
        FRESH_FRAME
        COUNTED lw, 0x70, 1, 2000
        KEEP    1
        CHECK   3, $t0, 0
        CHECK   4, $v1, 0

        /* 3: counter 0 reaches its target in the middle of a wait for the
           vblank: its line shows in I_STAT without ending the wait, which
           the vblank ends before the bound. */
3:      CASE    3, 4f
        FRESH_FRAME
        li      $t1, ~0x10
        sw      $t1, 0x70($t7)
        li      $t1, 9000
        sw      $t1, 0x108($t7)
        li      $t1, 0x18                   /* reset and interrupt at target, once */
        sw      $t1, 0x104($t7)
        COUNTED lw, 0x70, 1, 200000
        KEEP    2
        CHECK   5, $t0, 1
        sltu    $t2, $zero, $v1
        CHECK   6, $t2, 1
        lw      $t0, 0x70($t7)
        nop
        andi    $t0, $t0, 0x10
        CHECK   7, $t0, 0x10
        sw      $zero, 0x104($t7)
        li      $t1, ~0x11
        sw      $t1, 0x70($t7)

        /* 4: a count of the passes without a bound (a loop of one
           segment), used after the wait. */
4:      CASE    4, 5f
        SIO_SEND
        move    $v1, $zero
41:     lhu     $t0, 0x44($t7)
        addiu   $v1, $v1, 1
        andi    $t0, $t0, 2
        beqz    $t0, 41b
        nop
        KEEP    3
        CHECK   8, $t0, 2
        sltiu   $t2, $v1, 2
        CHECK   9, $t2, 0                   /* more than one pass */
        SIO_DONE

        /* 5: a counter stepping by -2 to a sign test (BGTZ) runs out first:
           it ends at -1. */
5:      CASE    5, 6f
        FRESH_FRAME
        li      $v1, 2001
51:     lw      $t0, 0x70($t7)
        nop
        andi    $t0, $t0, 1
        bnez    $t0, 52f
        addiu   $v1, $v1, -2
        bgtz    $v1, 51b
        nop
52:     KEEP    4
        CHECK   10, $t0, 0
        CHECK   11, $v1, 0xFFFFFFFF

        /* 6: a counter stepping by 3 up to a limit in another register
           (BNE) runs out first. */
6:      CASE    6, 7f
        FRESH_FRAME
        li      $t5, 6000
        move    $v1, $zero
61:     lw      $t0, 0x70($t7)
        nop
        andi    $t0, $t0, 1
        bnez    $t0, 62f
        addiu   $v1, $v1, 3
        bne     $v1, $t5, 61b
        nop
62:     KEEP    5
        CHECK   12, $t0, 0
        CHECK   13, $v1, 6000

7:      move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .data
        .align 2
counters: .space 4 * 6
