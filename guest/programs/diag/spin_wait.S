/* A guest that spins in one function with interrupts off: main turns them
   off and calls spin_wait, which polls the word at 0x80000FF0 until the
   host sets it. Vblanks still come (they count guest cycles), so frames go
   on while the guest stays in one place. Tests offer spin_wait as a
   translated function of their own. */
#include "../interp/kt_asm.h"
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        mtc0    $zero, $12                  /* interrupts off */
        jal     spin_wait
        nop
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main

        .globl spin_wait
        .ent spin_wait
spin_wait:
        lui     $t0, 0x8000
poll:   lw      $v0, 0x0FF0($t0)
        nop
        beqz    $v0, poll
        nop
        jr      $ra
        nop
        .end spin_wait
