/* ALU, immediate ALU and shifts, with the edges where signed and unsigned
   forms part, immediates are zero- or sign-extended, and shift amounts
   wrap at 32. */
#include "kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        li      $s0, 0x7FFFFFFF
        li      $s1, -1
        li      $s2, 0x80000000
        addu    $t0, $s0, $s1
        CHECK   1, $t0, 0x7FFFFFFE
        addu    $t0, $s0, 1
        CHECK   2, $t0, 0x80000000          /* wraps silently */
        subu    $t0, $s2, 1
        CHECK   3, $t0, 0x7FFFFFFF
        add     $t0, $s1, $s1
        CHECK   4, $t0, -2
        addi    $t0, $s0, -1
        CHECK   5, $t0, 0x7FFFFFFE
        sub     $t0, $s1, $s0
        CHECK   6, $t0, 0x80000000
        li      $t1, 0xF0F0F0F0
        li      $t2, 0x0FF00FF0
        and     $t0, $t1, $t2
        CHECK   7, $t0, 0x00F000F0
        or      $t0, $t1, $t2
        CHECK   8, $t0, 0xFFF0FFF0
        xor     $t0, $t1, $t2
        CHECK   9, $t0, 0xFF00FF00
        nor     $t0, $t1, $t2
        CHECK   10, $t0, 0x000F000F
        slt     $t0, $s2, $s0
        CHECK   11, $t0, 1
        sltu    $t0, $s2, $s0
        CHECK   12, $t0, 0
        slti    $t0, $s1, 0
        CHECK   13, $t0, 1
        sltiu   $t0, $s0, -1                /* -1 is 0xFFFFFFFF unsigned */
        CHECK   14, $t0, 1
        sltiu   $t0, $s1, -1
        CHECK   15, $t0, 0
        andi    $t0, $s1, 0x8001            /* zero-extended */
        CHECK   16, $t0, 0x8001
        ori     $t0, $zero, 0xFFFF
        CHECK   17, $t0, 0xFFFF
        xori    $t0, $s1, 0x00FF
        CHECK   18, $t0, 0xFFFFFF00
        lui     $t0, 0x8765
        CHECK   19, $t0, 0x87650000
        addiu   $t0, $zero, -32768
        CHECK   20, $t0, 0xFFFF8000
        sll     $t0, $s1, 31
        CHECK   21, $t0, 0x80000000
        srl     $t0, $s2, 31
        CHECK   22, $t0, 1
        sra     $t0, $s2, 4
        CHECK   23, $t0, 0xF8000000
        li      $t3, 33                     /* variable shifts use the low 5 bits */
        sllv    $t0, $s0, $t3
        CHECK   24, $t0, 0xFFFFFFFE
        srlv    $t0, $s2, $t3
        CHECK   25, $t0, 0x40000000
        srav    $t0, $s2, $t3
        CHECK   26, $t0, 0xC0000000
        addiu   $zero, $zero, 5             /* r0 stays zero */
        CHECK   27, $zero, 0
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main
