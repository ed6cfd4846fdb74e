/* A guest for the debug server's watching commands: each pass of its main
   loop stores known words from labelled instructions (a pass count at
   0x80030000, a word that flips between two values at 0x80030004, a byte
   at 0x80030008), clears a four-entry ordering table at 0x80030100 by DMA
   (channel 6 writes it), reads timer 1's counter, writes GP1 and switches
   to a second thread and back. Tests read the labels from the symbol
   file: st_count, st_flip, st_byte, pass (the loop's head, entered once a
   pass) and thread_b. */
        .set noreorder
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        lui     $s0, 0x1F80                 /* device registers */
        lui     $s1, 0x8003                 /* the watched words */
        li      $s2, 0x11111111
        li      $s3, 0x22222222
        move    $s4, $zero                  /* pass count */
        lw      $t0, 0x10F0($s0)            /* DPCR: the ordering-table channel on */
        lui     $t1, 0x0800
        or      $t0, $t0, $t1
        sw      $t0, 0x10F0($s0)
        /* OpenTh(thread_b, its stack, gp): the second thread's handle in s5. */
        la      $a0, thread_b
        la      $a1, stack_b_top
        move    $a2, $gp
        li      $t2, 0xB0
        jalr    $t2
        li      $t1, 0x0E
        move    $s5, $v0
        .globl pass
pass:   addiu   $s4, $s4, 1
        .globl st_count
st_count:
        sw      $s4, 0($s1)
        .globl st_flip
st_flip:
        sw      $s2, 4($s1)
        xor     $s2, $s2, $s3               /* the next pass stores the other value */
        xor     $s3, $s3, $s2
        xor     $s2, $s2, $s3
        .globl st_byte
st_byte:
        sb      $s4, 8($s1)
        /* OTC: 4 entries ending at 0x8003010C */
        addiu   $t0, $s1, 0x10C
        sw      $t0, 0x10E0($s0)
        li      $t0, 4
        sw      $t0, 0x10E4($s0)
        li      $t0, 0x11000002
        sw      $t0, 0x10E8($s0)
        lhu     $t0, 0x1110($s0)            /* timer 1's counter */
        lui     $t0, 0x0300                 /* GP1: display on */
        sw      $t0, 0x1814($s0)
        /* ChangeTh(thread B); B switches back. */
        move    $a0, $s5
        li      $t2, 0xB0
        jalr    $t2
        li      $t1, 0x10
        /* Let guest time pass: a few frames a pass. */
        li      $t0, 200000
1:      bnez    $t0, 1b
        addiu   $t0, $t0, -1
        b       pass
        nop
        .end main

        .globl thread_b
        .ent thread_b
thread_b:
        lui     $t0, 0x8003
        lw      $t1, 0x20($t0)
        addiu   $t1, $t1, 1
        sw      $t1, 0x20($t0)              /* thread B's own count */
        lui     $a0, 0xFF00                 /* ChangeTh(the main thread) */
        li      $t2, 0xB0
        jalr    $t2
        li      $t1, 0x10
        b       thread_b
        nop
        .end thread_b

        .bss
        .align  3
stack_b:
        .space  4096
stack_b_top:
