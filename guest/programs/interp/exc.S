/* The exceptions the CPU raises on its own, into the program's handler:
   coprocessor-unusable for COP1, COP3, LWC1, SWC3 and for the GTE with
   SR.CU2 clear (CAUSE names the coprocessor in bits 28-29), COP0 in user
   mode, a reserved instruction and an overflowing ADD (its destination
   untouched), and instruction bus errors for code fetched
   from the scratchpad and the MDEC and interrupt registers (EPC on the
   fetched address), while code stored in another I/O register runs;
   coprocessor-unusable for SWC0 without SR.CU0 even in kernel mode, and
   nothing for a COP0 operation other than RFE, an undefined GTE command or
   SWC0 with CU0. The handler
   counts, keeps EPC and CAUSE, returns to kernel mode and resumes after the
   faulting instruction, or at ra after a bus error. */
#include "kt_asm.h"
        /* Case id and id + 1: EPC on the label, CAUSE's code (and the CE
           bits, which only coprocessor-unusable defines). */
        .macro EXC id, at, cause, mask=0x3000007C
        la      $t3, \at
        subu    $t0, $s2, $t3
        CHECK   \id, $t0, 0
        li      $t3, \mask
        and     $t0, $s3, $t3
        CHECK   (\id + 1), $t0, \cause
        .endm
        /* A call into code at addr: a bus error comes back to ra. */
        .macro FETCH id, addr
        li      $t4, \addr
        jalr    $t4
        nop
        subu    $t0, $s2, $t4
        CHECK   \id, $t0, 0
        andi    $t0, $s3, 0x7C
        CHECK   (\id + 1), $t0, 6 << 2
        .endm
        /* `jr $ra; nop` stored at addr runs: the call comes back with no
           exception taken. */
        .macro RUNS id, addr
        li      $t4, \addr
        li      $t0, 0x03E00008
        sw      $t0, 0($t4)
        sw      $zero, 4($t4)
        move    $t5, $s1
        jalr    $t4
        nop
        sw      $zero, 0($t4)
        subu    $t0, $s1, $t5
        CHECK   \id, $t0, 0
        .endm
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        INSTALL_VECTOR handler
        li      $s1, 0
        mtc0    $zero, $12                  /* CU2 clear, kernel mode */
        li      $s0, 0x1F800000
c1:     .word   0x44000000                  /* COP1 (MFC1) */
        EXC     1, c1, (1 << 28) | (11 << 2)
c3:     .word   0x4C000000                  /* COP3 */
        EXC     3, c3, (3 << 28) | (11 << 2)
c2:     .word   0x4A180001                  /* RTPS without CU2 */
        EXC     5, c2, (2 << 28) | (11 << 2)
l1:     .word   0xC6000000                  /* LWC1 $0, 0($s0) */
        EXC     7, l1, (1 << 28) | (11 << 2)
s3:     .word   0xEE000000                  /* SWC3 $0, 0($s0) */
        EXC     9, s3, (3 << 28) | (11 << 2)
ri:     .word   0xFC000000                  /* no such instruction */
        EXC     11, ri, 10 << 2, 0x7C
        li      $t1, 0x02                   /* user mode, CU0 clear */
        mtc0    $t1, $12
u0:     mfc0    $t0, $12
        EXC     13, u0, 11 << 2
        mfc0    $t0, $12                    /* back in kernel mode */
        andi    $t0, $t0, 0x3F
        CHECK   15, $t0, 0
        lui     $t5, 0x7FFF
        ori     $t5, $t5, 0xFFFF
        li      $t6, 0x1234
ov:     add     $t6, $t5, $t5
        EXC     18, ov, 12 << 2, 0x7C
        CHECK   20, $t6, 0x1234
        FETCH   21, 0x1F800000              /* the scratchpad */
        FETCH   23, 0x1F800100
        FETCH   25, 0xBF801820              /* MDEC */
        FETCH   27, 0x9F801070              /* I_STAT */
        RUNS    29, 0x1F801060              /* RAM size, open bus (0) after it */
        /* What raises nothing: a COP0 operation other than RFE, an
           undefined GTE command, SWC0 with SR.CU0; without CU0 SWC0 is
           unusable even in kernel mode. */
        li      $t1, 0x50000000             /* CU0, CU2 */
        mtc0    $t1, $12
        move    $t5, $s1
        .word   0x43E00000
        .word   0x4BE00000
        .word   0xE0000000                  /* SWC0 $0, 0($0) */
        subu    $t0, $s1, $t5
        CHECK   30, $t0, 0
        mtc0    $zero, $12
w0:     .word   0xE0000000
        EXC     31, w0, (0 << 28) | (11 << 2)
        CHECK   33, $s1, 13                 /* thirteen exceptions in all */
        mtc0    $zero, $12
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .ent handler
handler:
        addiu   $s1, $s1, 1
        mfc0    $s2, $14
        mfc0    $s3, $13
        mfc0    $k1, $12
        li      $k0, 0xFFFFFFF7             /* KUp clear: RFE returns to kernel mode */
        and     $k1, $k1, $k0
        mtc0    $k1, $12
        andi    $k0, $s3, 0x7C
        xori    $k0, $k0, 6 << 2
        beqz    $k0, 1f
        move    $k1, $ra                    /* a bus error goes back to ra */
        addiu   $k1, $s2, 4
1:      jr      $k1
        rfe
        .end handler
