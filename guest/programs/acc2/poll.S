/* Polling loops on the machine's own devices, each a loop of one block that
   loads a register and branches back until a device event changes what it
   reads: I_STAT waiting for the vblank (also with a masked interrupt
   pending), I_STAT waiting for a timer's line, a timer's mode waiting for
   its reached-target flag, JOY_STAT waiting for a received byte, the
   CD-ROM's status and interrupt registers waiting for a command's second
   answer,
   DMA's channel control waiting for a transfer, GPUSTAT waiting for its
   line bit to flip, and a RAM word an interrupt handler sets. Each wait
   checks what ended it. */
#include "../interp/kt_asm.h"
        /* A loop of one block: `load` the register at off($t7) into $t0
           until its bits in mask are set (branch beqz) or clear (bnez). */
        .macro POLL load, off, mask, branch
.Lpoll\@:
        \load   $t0, \off($t7)
        nop
        andi    $t0, $t0, \mask
        \branch $t0, .Lpoll\@
        nop
        .endm
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        KT_BEGIN
        INSTALL_VECTOR handler
        lui     $t7, 0x1F80
        ori     $t7, $t7, 0x1000
        sw      $zero, 0x74($t7)            /* I_MASK: nothing taken */
        mtc0    $zero, $12

        /* 1: the vblank's line in I_STAT. */
        li      $t1, ~1
        sw      $t1, 0x70($t7)
        POLL    lw, 0x70, 1, beqz
        CHECK   1, $t0, 1

        /* 2: counter 1 reaching its target, no interrupt: the mode's flag. */
        li      $t1, 7000
        sw      $t1, 0x118($t7)
        li      $t1, 0x08                   /* reset at target */
        sw      $t1, 0x114($t7)
        POLL    lw, 0x114, 0x800, beqz
        CHECK   2, $t0, 0x800
        lw      $t0, 0x114($t7)             /* the read cleared the flag */
        nop
        andi    $t0, $t0, 0x800
        CHECK   3, $t0, 0

        /* 3: counter 0's interrupt line in I_STAT, not taken. */
        li      $t1, ~0x10
        sw      $t1, 0x70($t7)
        li      $t1, 9000
        sw      $t1, 0x108($t7)
        li      $t1, 0x18                   /* reset and interrupt at target, once */
        sw      $t1, 0x104($t7)
        POLL    lw, 0x70, 0x10, beqz
        CHECK   4, $t0, 0x10
        sw      $zero, 0x104($t7)

        /* 4: the vblank again, with line 4 pending and enabled but SR
           keeping it out. */
        li      $t1, 0x10
        sw      $t1, 0x74($t7)
        li      $t1, ~1
        sw      $t1, 0x70($t7)
        POLL    lw, 0x70, 1, beqz
        CHECK   5, $t0, 1
        sw      $zero, 0x74($t7)
        li      $t1, ~0x11
        sw      $t1, 0x70($t7)

        /* 5: a byte to the pad port, JOY_STAT until it is received. */
        li      $t1, 0x000D
        sh      $t1, 0x48($t7)
        li      $t1, 0x0088
        sh      $t1, 0x4E($t7)
        li      $t1, 0x0003                 /* TX on, pad select */
        sh      $t1, 0x4A($t7)
        li      $t1, 0x01
        sb      $t1, 0x40($t7)
        POLL    lhu, 0x44, 2, beqz
        CHECK   6, $t0, 2
        lbu     $t0, 0x40($t7)
        sh      $zero, 0x4A($t7)

        /* 6: CD-ROM GetID: its first answer at once, the second (no disc
           here) later: the status register until the response FIFO holds
           it, then the interrupt flag. */
        sb      $zero, 0x800($t7)
        li      $t1, 0x1A
        sb      $t1, 0x801($t7)
        li      $t1, 1
        sb      $t1, 0x800($t7)
        POLL    lbu, 0x803, 7, beqz
        li      $t1, 0x1F
        sb      $t1, 0x803($t7)             /* acknowledge the first */
        sb      $zero, 0x800($t7)
12:     lbu     $t0, 0x800($t7)             /* drain its response */
        nop
        andi    $t0, $t0, 0x20
        beqz    $t0, 13f
        nop
        b       12b
        lbu     $t0, 0x801($t7)
13:
        POLL    lbu, 0x800, 0x20, beqz
        CHECK   7, $t0, 0x20
        li      $t1, 1
        sb      $t1, 0x800($t7)
        POLL    lbu, 0x803, 7, beqz
        sltu    $t0, $zero, $t0
        CHECK   8, $t0, 1
        li      $t1, 0x1F
        sb      $t1, 0x803($t7)             /* acknowledge */
        li      $t1, ~4
        sw      $t1, 0x70($t7)

        /* 7: DMA channel 6 clearing an ordering table; its control word
           until the busy bit drops. */
        lw      $t1, 0xF0($t7)
        lui     $t2, 0x0800
        or      $t1, $t1, $t2
        sw      $t1, 0xF0($t7)              /* DPCR: channel 6 on */
        la      $t1, otable + 4 * 4095
        sw      $t1, 0xE0($t7)
        li      $t1, 4096
        sw      $t1, 0xE4($t7)
        lui     $t1, 0x1100
        ori     $t1, $t1, 0x0002
        sw      $t1, 0xE8($t7)
        lui     $t2, 0x0100
8:      lw      $t0, 0xE8($t7)
        nop
        and     $t0, $t0, $t2
        bnez    $t0, 8b
        nop
        CHECK   9, $t0, 0
        la      $t1, otable
        lw      $t0, 0($t1)                 /* the table's end marker */
        nop
        CHECK   10, $t0, 0x00FFFFFF

        /* 8: GPUSTAT's line bit, until the next vblank flips it. */
        lw      $t2, 0x814($t7)
        lui     $t3, 0x8000
        and     $t2, $t2, $t3
9:      lw      $t0, 0x814($t7)
        nop
        and     $t0, $t0, $t3
        beq     $t0, $t2, 9b
        nop
        xor     $t0, $t0, $t2
        srl     $t0, $t0, 31
        CHECK   11, $t0, 1

        /* 9: a RAM word that counter 2's interrupt handler sets. */
        la      $s6, flag
        sw      $zero, 0($s6)
        li      $t1, 6000
        sw      $t1, 0x128($t7)
        li      $t1, 0x18
        sw      $t1, 0x124($t7)
        li      $t1, 0x40
        sw      $t1, 0x74($t7)              /* I_MASK: line 6 */
        li      $t1, 0x401
        mtc0    $t1, $12
10:     lw      $t0, 0($s6)
        nop
        beqz    $t0, 10b
        nop
        mtc0    $zero, $12
        sw      $zero, 0x124($t7)
        sw      $zero, 0x74($t7)
        CHECK   12, $t0, 1

        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .ent handler
handler:
        la      $k1, flag
        li      $k0, 1
        sw      $k0, 0($k1)
        lui     $k1, 0x1F80
        li      $k0, ~0x40
        sw      $k0, 0x1070($k1)            /* acknowledge line 6 */
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
        .end handler

        .data
        .align 2
flag:   .word   0
otable: .space  4 * 4096
