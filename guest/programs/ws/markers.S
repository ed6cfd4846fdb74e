/* A row of markers across and beyond the 4:3 screen, for widened culling.
   Each marker's world X is its 4:3 screen X minus 160, seen by a camera
   whose depth equals the projection distance, so RTPS puts it at its 4:3 X
   (or at 160 + (X - 160) x the squeeze under projection widening). The cull
   routine ws_cull tests the 4:3 X against the screen edges; a kept marker
   is drawn as a 2 x 2 white rectangle at the projected X, marker i on lines
   8 + 4i, after the screen was cleared black. */
        .set noreorder
        .data
        .globl ws_marker_x
ws_marker_x:
        .half -100, -60, -54, -53, -52, -20, -1, 0, 1, 40, 100, 160
        .half 250, 318, 319, 320, 321, 340, 371, 372, 373, 374, 400, 450
ws_marker_end:

#define GP0 0($s0)
#define GP1 4($s0)
        .text
        .globl main
        .ent main
main:   move    $s7, $ra
        mfc0    $t0, $12
        nop
        lui     $t1, 0x4000                 /* SR.CU2 */
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        nop

        /* GTE: no rotation or translation, screen centre (160, 120), H 256 */
        li      $t0, 0x1000
        ctc2    $t0, $0                     /* RT11 = 1.0, RT12 = 0 */
        ctc2    $zero, $1
        ctc2    $t0, $2                     /* RT22 = 1.0 */
        ctc2    $zero, $3
        ctc2    $t0, $4                     /* RT33 = 1.0 */
        ctc2    $zero, $5
        ctc2    $zero, $6
        ctc2    $zero, $7
        li      $t0, 0x00A00000
        ctc2    $t0, $24                    /* OFX = 160 */
        li      $t0, 0x00780000
        ctc2    $t0, $25                    /* OFY = 120 */
        li      $t0, 256
        ctc2    $t0, $26                    /* H */

        /* GPU: reset, 320 x 240, display on, draw area and offset, clear */
        lui     $s0, 0x1F80
        ori     $s0, $s0, 0x1810
        sw      $zero, GP1
        li      $t0, 0x08000001
        sw      $t0, GP1
        li      $t0, 0x03000000
        sw      $t0, GP1
        li      $t0, 0xE3000000
        sw      $t0, GP0
        li      $t0, 0xE4000000 | (239 << 10) | 319
        sw      $t0, GP0
        li      $t0, 0xE5000000
        sw      $t0, GP0
        li      $t0, 0x02000000
        sw      $t0, GP0
        sw      $zero, GP0
        li      $t0, (240 << 16) | 320
        sw      $t0, GP0

        la      $s1, ws_marker_x
        la      $s2, ws_marker_end
        li      $s3, 8                      /* line of the first marker */
1:      lh      $a0, 0($s1)                 /* 4:3 X */
        nop
        addiu   $t0, $a0, -160              /* world X, Y 0 */
        andi    $t0, $t0, 0xFFFF
        mtc2    $t0, $0
        li      $t1, 256
        mtc2    $t1, $1                     /* Z = H */
        nop
        .word   0x4A180001                  /* RTPS */
        mfc2    $s4, $14                    /* SXY2 */
        jal     ws_cull
        nop
        beqz    $v0, 2f
        nop
        li      $t0, 0x60FFFFFF             /* flat rectangle, variable size */
        sw      $t0, GP0
        andi    $t1, $s4, 0xFFFF
        sll     $t2, $s3, 16
        or      $t1, $t1, $t2
        sw      $t1, GP0
        li      $t0, 0x00020002
        sw      $t0, GP0
2:      addiu   $s1, $s1, 2
        bne     $s1, $s2, 1b
        addiu   $s3, $s3, 4

        move    $ra, $s7
        jr      $ra
        move    $v0, $zero
        .end main
