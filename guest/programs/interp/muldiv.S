/* MULT/MULTU/DIV/DIVU with the R3000 answers for division by zero and the
   overflowing 0x80000000 / -1, plus MTHI/MTLO. */
#include "kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        li      $t1, -7
        li      $t2, 3
        mult    $t1, $t2
        mflo    $t0
        CHECK   1, $t0, -21
        mfhi    $t0
        CHECK   2, $t0, -1
        li      $t1, 0xFFFFFFFF
        multu   $t1, $t1
        mflo    $t0
        CHECK   3, $t0, 1
        mfhi    $t0
        CHECK   4, $t0, 0xFFFFFFFE
        li      $t1, -7
        div     $zero, $t1, $t2
        mflo    $t0
        CHECK   5, $t0, -2                  /* truncates toward zero */
        mfhi    $t0
        CHECK   6, $t0, -1
        li      $t1, 9
        div     $zero, $t1, $zero           /* x / 0, x >= 0 */
        mflo    $t0
        CHECK   7, $t0, 0xFFFFFFFF
        mfhi    $t0
        CHECK   8, $t0, 9
        li      $t1, -9
        div     $zero, $t1, $zero           /* x / 0, x < 0 */
        mflo    $t0
        CHECK   9, $t0, 1
        mfhi    $t0
        CHECK   10, $t0, -9
        li      $t1, 0x80000000
        li      $t2, -1
        div     $zero, $t1, $t2
        mflo    $t0
        CHECK   11, $t0, 0x80000000
        mfhi    $t0
        CHECK   12, $t0, 0
        li      $t1, 0x80000001
        divu    $zero, $t1, $zero
        mflo    $t0
        CHECK   13, $t0, 0xFFFFFFFF
        mfhi    $t0
        CHECK   14, $t0, 0x80000001
        li      $t1, 0xFFFFFFFF
        li      $t2, 16
        divu    $zero, $t1, $t2
        mflo    $t0
        CHECK   15, $t0, 0x0FFFFFFF
        mfhi    $t0
        CHECK   16, $t0, 15
        li      $t1, 0x1234
        mthi    $t1
        mtlo    $t2
        mfhi    $t0
        CHECK   17, $t0, 0x1234
        mflo    $t0
        CHECK   18, $t0, 16
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main
