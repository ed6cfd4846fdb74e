/* The screen-edge test of the markers program: v0 = 1 when the 4:3 X in a0
   lies on the 320-pixel screen. Its BLTZ (left edge) and SLTI (right edge)
   are labelled so a configuration can name them as cull sites. Kept on a
   page of its own, away from the program's data. */
        .set noreorder
        .section .text.ws_cull, "ax"
        .balign 4096
        .globl ws_cull, ws_cull_bltz, ws_cull_slti, ws_cull_end
        .ent ws_cull
ws_cull:
ws_cull_bltz:
        bltz    $a0, 1f
        nop
ws_cull_slti:
        slti    $v0, $a0, 320
        jr      $ra
        nop
1:      jr      $ra
        move    $v0, $zero
ws_cull_end:
        .end ws_cull
