/* A guest that spins on a serial-port register: main reads the pad port's
   status (JOY_STAT) in a loop of one block, waiting for a received byte
   that never comes (nothing is sent), until the host sets the word at
   0x80000FF0; then it sets the word at 0x80000FF4 and waits for ever in a
   loop that touches no device. Vblanks come, so host frames go on while the
   guest sits in the port's register reads (the debug server's safe-point
   test). */
        .set noreorder
        .text
        .globl main
        .ent main
main:   lui     $t7, 0x1F80
        ori     $t7, $t7, 0x1000
        lui     $t0, 0x8000
        sw      $zero, 0x0FF0($t0)
        sw      $zero, 0x0FF4($t0)
spin:   lhu     $t1, 0x44($t7)              /* JOY_STAT */
        lw      $v0, 0x0FF0($t0)
        nop
        beqz    $v0, spin
        nop
        li      $t1, 1
        sw      $t1, 0x0FF4($t0)
idle:   nop
        nop
        b       idle
        nop
        .end main
