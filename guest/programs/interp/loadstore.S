/* Loads and stores of every width with sign and zero extension, and the
   unaligned forms LWL/LWR/SWL/SWR at every byte offset. */
#include "kt_asm.h"
        .data
        .align 2
src:    .word   0x8899AABB, 0x44556677, 0x00112233
dst:    .word   0, 0, 0
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        la      $s0, src
        lb      $t0, 0($s0)
        CHECK   1, $t0, 0xFFFFFFBB
        lbu     $t0, 3($s0)
        CHECK   2, $t0, 0x88
        lh      $t0, 2($s0)
        CHECK   3, $t0, 0xFFFF8899
        lhu     $t0, 0($s0)
        CHECK   4, $t0, 0xAABB
        lw      $t0, 4($s0)
        CHECK   5, $t0, 0x44556677
        la      $s1, dst
        li      $t1, 0x12345678
        sw      $t1, 0($s1)
        sb      $zero, 1($s1)
        sh      $zero, 2($s1)
        lw      $t0, 0($s1)
        CHECK   6, $t0, 0x00000078
        /* unaligned loads: the word at src + k for k = 1, 2, 3 */
        li      $t0, 0
        lwr     $t0, 1($s0)
        lwl     $t0, 4($s0)
        CHECK   7, $t0, 0x778899AA
        li      $t0, 0
        lwr     $t0, 2($s0)
        lwl     $t0, 5($s0)
        CHECK   8, $t0, 0x66778899
        li      $t0, 0
        lwr     $t0, 3($s0)
        lwl     $t0, 6($s0)
        CHECK   9, $t0, 0x55667788
        li      $t0, 0x11111111             /* LWL alone keeps the low bytes */
        lwl     $t0, 1($s0)
        CHECK   10, $t0, 0xAABB1111
        li      $t0, 0x11111111             /* LWR alone keeps the high bytes */
        lwr     $t0, 2($s0)
        CHECK   11, $t0, 0x11118899
        li      $t0, 0x11111111
        lwl     $t0, 3($s0)                 /* k = 3: the whole word */
        CHECK   12, $t0, 0x8899AABB
        li      $t0, 0x11111111
        lwr     $t0, 0($s0)                 /* k = 0: the whole word */
        CHECK   13, $t0, 0x8899AABB
        /* unaligned stores */
        sw      $zero, 0($s1)
        sw      $zero, 4($s1)
        li      $t1, 0xA1B2C3D4
        swr     $t1, 1($s1)
        swl     $t1, 4($s1)
        lw      $t0, 0($s1)
        CHECK   14, $t0, 0xB2C3D400
        lw      $t0, 4($s1)
        CHECK   15, $t0, 0x000000A1
        li      $t2, 0xFFFFFFFF
        sw      $t2, 8($s1)
        swl     $t1, 9($s1)                 /* k = 1: the top two bytes */
        lw      $t0, 8($s1)
        CHECK   16, $t0, 0xFFFFA1B2
        sw      $t2, 8($s1)
        swr     $t1, 10($s1)                /* k = 2: the low two bytes up */
        lw      $t0, 8($s1)
        CHECK   17, $t0, 0xC3D4FFFF
        swl     $t1, 11($s1)                /* k = 3: whole register */
        lw      $t0, 8($s1)
        CHECK   18, $t0, 0xA1B2C3D4
        sw      $t2, 8($s1)
        swr     $t1, 8($s1)                 /* k = 0: whole register */
        lw      $t0, 8($s1)
        CHECK   19, $t0, 0xA1B2C3D4
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main
