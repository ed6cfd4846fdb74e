/* Address errors: a misaligned LW, SH and JR enter the program's own
   handler with EPC on the faulting instruction, BadVaddr on the address,
   the load/store code in CAUSE and the SR mode stack pushed. The handler
   resumes after the faulting instruction. */
#include "kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        INSTALL_VECTOR handler
        li      $s1, 0
        li      $t1, 0x05
        mtc0    $t1, $12                    /* IEc and IEp set: bits to push */
        la      $s6, buf
        li      $t0, 0x55
ld:     lw      $t0, 2($s6)
        CHECK   1, $t0, 0x55                /* destination untouched */
        la      $t3, ld
        subu    $t0, $s2, $t3
        CHECK   2, $t0, 0                   /* EPC */
        addiu   $t3, $s6, 2
        subu    $t0, $s3, $t3
        CHECK   3, $t0, 0                   /* BadVaddr */
        andi    $t0, $s4, 0x7C
        CHECK   4, $t0, 4 << 2              /* AdEL */
        andi    $t0, $s5, 0x3F
        CHECK   5, $t0, 0x14                /* 0x05 pushed: (0x05 << 2) & 0x3C */
        mfc0    $t0, $12
        andi    $t0, $t0, 0x3F
        CHECK   6, $t0, 0x15                /* popped by RFE; bits 5..4 stay */
st:     sh      $t0, 1($s6)
        la      $t3, st
        subu    $t0, $s2, $t3
        CHECK   7, $t0, 0
        addiu   $t3, $s6, 1
        subu    $t0, $s3, $t3
        CHECK   8, $t0, 0
        andi    $t0, $s4, 0x7C
        CHECK   9, $t0, 5 << 2              /* AdES */
        lw      $t0, 0($s6)
        CHECK   10, $t0, 0x11223344         /* the store did not happen */
        la      $t4, target
        addiu   $t4, $t4, 2
jmp:    jr      $t4
        nop
        CHECK   11, $zero, 0
        la      $t3, jmp
        subu    $t0, $s2, $t3
        CHECK   12, $t0, 0
        subu    $t0, $s3, $t4
        CHECK   13, $t0, 0
        andi    $t0, $s4, 0x7C
        CHECK   14, $t0, 4 << 2
        CHECK   15, $s1, 3                  /* three exceptions in all */
        mtc0    $zero, $12
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
target: jr      $ra
        nop
        .end main

        .ent handler
handler:
        addiu   $s1, $s1, 1
        mfc0    $s2, $14
        mfc0    $s3, $8
        mfc0    $s4, $13
        mfc0    $s5, $12
        addiu   $k0, $s2, 4
        jr      $k0
        rfe
        .end handler

        .data
        .align 2
buf:    .word   0x11223344, 0
