/* Geometry coprocessor through COP2 instructions: RTPS, NCLIP, AVSZ3, MVMVA,
   SQR and an RTPS whose divide overflows. Inputs come from a table the host
   writes at 0x80000C00 (control words 0..31, then the operands); every
   result word read back goes to 0x80000D00 and is compared with the
   expected word at 0x80000E00 (case id = index + 1). The first read after
   each command is the instruction right after it, so it must already see the
   finished result. */
#include "../interp/kt_asm.h"
        .set noreorder
#define NOUT 33
        .macro OUT n
        sw      $t0, (\n * 4)($s1)
        .endm
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        mfc0    $t0, $12
        nop
        lui     $t1, 0x4000                 /* SR.CU2 */
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        nop
        lui     $s0, 0x8000
        ori     $s0, $s0, 0x0C00            /* inputs */
        addiu   $s1, $s0, 0x100             /* results */
        addiu   $s2, $s0, 0x200             /* expected */
        .irp    r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        lw      $t0, (\r * 4)($s0)
        nop
        ctc2    $t0, $\r
        .endr
        nop

        /* RTPS */
        lwc2    $0, 0x80($s0)
        lwc2    $1, 0x84($s0)
        nop
        .word   0x4A180001                  /* RTPS sf=1 */
        mfc2    $t0, $14                    /* SXY2, at once */
        nop
        OUT 0
        mfc2    $t0, $19
        nop
        OUT 1
        mfc2    $t0, $9
        nop
        OUT 2
        mfc2    $t0, $10
        nop
        OUT 3
        mfc2    $t0, $11
        nop
        OUT 4
        mfc2    $t0, $24
        nop
        OUT 5
        mfc2    $t0, $8
        nop
        OUT 6
        cfc2    $t0, $31
        nop
        OUT 7
        swc2    $14, 32($s1)                /* SXY2 stored by SWC2: slot 8 */

        /* NCLIP */
        lw      $t1, 0x90($s0)
        lw      $t2, 0x94($s0)
        lw      $t3, 0x98($s0)
        mtc2    $t1, $12
        mtc2    $t2, $13
        mtc2    $t3, $14
        nop
        .word   0x4A000006                  /* NCLIP */
        mfc2    $t0, $24
        nop
        OUT 10
        cfc2    $t0, $31
        nop
        OUT 11

        /* AVSZ3 */
        lw      $t1, 0x9C($s0)
        lw      $t2, 0xA0($s0)
        lw      $t3, 0xA4($s0)
        mtc2    $t1, $17
        mtc2    $t2, $18
        mtc2    $t3, $19
        nop
        .word   0x4A00002D                  /* AVSZ3 */
        mfc2    $t0, $7
        nop
        OUT 12
        mfc2    $t0, $24
        nop
        OUT 13
        cfc2    $t0, $31
        nop
        OUT 14

        /* MVMVA RT * V1 + TR */
        lwc2    $2, 0xA8($s0)
        lwc2    $3, 0xAC($s0)
        nop
        .word   0x4A088012                  /* MVMVA sf=1 mx=RT v=V1 cv=TR */
        mfc2    $t0, $25
        nop
        OUT 15
        mfc2    $t0, $26
        nop
        OUT 16
        mfc2    $t0, $27
        nop
        OUT 17
        mfc2    $t0, $9
        nop
        OUT 18
        mfc2    $t0, $10
        nop
        OUT 19
        mfc2    $t0, $11
        nop
        OUT 20
        cfc2    $t0, $31
        nop
        OUT 21

        /* SQR without the shift */
        lw      $t1, 0xB0($s0)
        lw      $t2, 0xB4($s0)
        lw      $t3, 0xB8($s0)
        mtc2    $t1, $9
        mtc2    $t2, $10
        mtc2    $t3, $11
        nop
        .word   0x4A000028                  /* SQR sf=0 */
        mfc2    $t0, $9
        nop
        OUT 22
        mfc2    $t0, $25
        nop
        OUT 23
        mfc2    $t0, $26
        nop
        OUT 24
        mfc2    $t0, $27
        nop
        OUT 25
        mfc2    $t0, $11
        nop
        OUT 26
        cfc2    $t0, $31
        nop
        OUT 27

        /* RTPS with H >= 2 * SZ3: divide overflow */
        lwc2    $0, 0x88($s0)
        lwc2    $1, 0x8C($s0)
        nop
        .word   0x4A180001
        cfc2    $t0, $31                    /* FLAG, at once */
        nop
        OUT 28
        mfc2    $t0, $14
        nop
        OUT 29
        mfc2    $t0, $19
        nop
        OUT 30
        mfc2    $t0, $24
        nop
        OUT 31
        mfc2    $t0, $8
        nop
        OUT 32
        sw      $zero, 36($s1)              /* slot 9 unused */

        /* compare */
        li      $s3, 0
1:      sll     $t0, $s3, 2
        addu    $t1, $s1, $t0
        addu    $t2, $s2, $t0
        lw      $a2, 0($t1)
        lw      $t8, 0($t2)
        jal     kt_eq
        addiu   $a3, $s3, 1
        addiu   $s3, $s3, 1
        li      $t0, NOUT
        bne     $s3, $t0, 1b
        nop
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main
