/* A guest that spins on a serial-port register: main reads the pad port's
   status (JOY_STAT) in a loop of one block, waiting for a received byte
   that never comes (nothing is sent), until the host sets the word at
   0x80000FF0; then it returns. Vblanks come, so host frames go on while
   the guest sits in the port's register reads (the debug server's
   safe-point test). */
        .set noreorder
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        lui     $t7, 0x1F80
        ori     $t7, $t7, 0x1000
        lui     $t0, 0x8000
        sw      $zero, 0x0FF0($t0)
spin:   lhu     $t1, 0x44($t7)              /* JOY_STAT */
        lw      $v0, 0x0FF0($t0)
        nop
        beqz    $v0, spin
        nop
        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main
