/* SYSCALL enters the program's own handler with code 8 in CAUSE and EPC on
   the SYSCALL; the handler sees the caller's registers and resumes after
   it. */
#include "kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        INSTALL_VECTOR handler
        li      $s1, 0
        li      $a0, 0x20                   /* not a kernel thread call */
        li      $a1, 41
sc:     syscall
        CHECK   1, $s1, 1
        la      $t3, sc
        subu    $t0, $s2, $t3
        CHECK   2, $t0, 0
        andi    $t0, $s4, 0x7C
        CHECK   3, $t0, 8 << 2
        CHECK   4, $v1, 42                  /* computed by the handler from a1 */
        li      $a1, 99
        syscall
        CHECK   5, $s1, 2
        CHECK   6, $v1, 100
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .ent handler
handler:
        addiu   $s1, $s1, 1
        mfc0    $s2, $14
        mfc0    $s4, $13
        addiu   $v1, $a1, 1
        addiu   $k0, $s2, 4
        jr      $k0
        rfe
        .end handler
