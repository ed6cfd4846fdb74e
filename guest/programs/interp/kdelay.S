/* The load delay slot of code in the kernel area: a routine copied to
   0x8000A000 loads a register; the instruction in the delay slot still
   sees the old value, the one after sees the new one, and an LWL in the
   delay slot of an LWR to the same register merges into the loaded value.
   The same routine run from the program's own text writes at once. */
#include "kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        lui     $t2, 0x8000
        ori     $t2, $t2, 0xA000
        li      $t1, 0x12345678
        sw      $t1, 0x100($t2)
        li      $t1, 0xAABBCCDD
        sw      $t1, 0x104($t2)
        la      $t3, kroutine
        la      $t4, kroutine_end
        move    $t5, $t2
copy:   lw      $t6, 0($t3)
        addiu   $t3, $t3, 4
        sw      $t6, 0($t5)
        bne     $t3, $t4, copy
        addiu   $t5, $t5, 4
        jalr    $t2
        nop
        CHECK   1, $s0, 1                   /* delay slot: old value */
        CHECK   2, $s1, 0x12345678          /* after it: new value */
        CHECK   3, $s2, 0x12345678
        CHECK   4, $s3, 0xDD123456          /* LWR then LWL, unaligned word */
        jal     kroutine                    /* the same code above 0x10000 */
        nop
        CHECK   5, $s0, 0x12345678          /* written at once */
        CHECK   6, $s1, 0x12345678
        CHECK   7, $s3, 0xDD123456
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .ent kroutine
kroutine:
        li      $t1, 1
        lw      $t1, 0x100($t2)
        move    $s0, $t1
        move    $s1, $t1
        move    $s2, $t1
        li      $s3, 0
        lwr     $s3, 0x101($t2)
        lwl     $s3, 0x104($t2)
        jr      $ra
        nop
kroutine_end:
        .end kroutine
