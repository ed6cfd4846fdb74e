/* A drawing pass of ours for the draw contexts: the GTE set up by CTC2,
   three triangles projected with RTPT (one facing away, dropped by
   NCLIP), depths averaged with AVSZ3, their screen positions stored into
   flat-triangle packets by SWC2 and linked into an ordering table that
   DMA6 cleared; colours copied by the BIOS's A0 memcpy, a flag block
   cleared by A0 memset inside a critical section (SYSCALL 1 and 2), one
   A0 rand kept for the host; a GP1 DMA-direction
   word, a GP0 draw-mode word and the list sent by linked-list DMA2.

   Every function's return point after a call has a label (dc_*_rN) and
   every function an end label, so the host can build a draw table of
   this program from its symbols. main draws one frame of three triangles
   on the main machine. */
        .set noreorder
        .set noat
        .text

        .globl main
        .ent main
main:
        mfc0    $t0, $12
        lui     $t1, 0x4000             /* SR.CU2: the GTE is usable */
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        jal     dc_frame
        li      $a0, 3
        lw      $ra, 16($sp)
        move    $v0, $zero
        jr      $ra
        addiu   $sp, $sp, 24
        .end main

/* dc_frame(a0 = triangle count) */
        .globl dc_frame
        .ent dc_frame
dc_frame:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        sw      $s1, 12($sp)
        move    $s1, $a0
        li      $t0, 0x1000             /* rotation: identity */
        ctc2    $t0, $0
        ctc2    $zero, $1
        ctc2    $t0, $2
        ctc2    $zero, $3
        ctc2    $t0, $4
        ctc2    $zero, $5               /* translation (0, 0, 1024) */
        ctc2    $zero, $6
        li      $t1, 1024
        ctc2    $t1, $7
        lui     $t1, 160                /* OFX, OFY: the screen's centre */
        ctc2    $t1, $24
        lui     $t1, 120
        ctc2    $t1, $25
        li      $t1, 200                /* H */
        ctc2    $t1, $26
        li      $t1, 0x155              /* ZSF3 */
        ctc2    $t1, $29
        jal     dc_clear_ot
        nop
        .globl dc_frame_r1
dc_frame_r1:
        la      $a0, dc_colors          /* memcpy(colors, palette, 12) */
        la      $a1, dc_palette
        li      $a2, 12
        li      $t2, 0xA0
        jalr    $t2
        li      $t1, 0x2A
        .globl dc_frame_r2
dc_frame_r2:
        li      $a0, 1                  /* SYSCALL 1: enter a critical section */
        syscall
        la      $a0, dc_flags           /* memset(flags, 0, 8) */
        move    $a1, $zero
        li      $a2, 8
        li      $t2, 0xA0
        jalr    $t2
        li      $t1, 0x2B
        .globl dc_frame_r3
dc_frame_r3:
        li      $a0, 2                  /* SYSCALL 2: leave it */
        syscall
        li      $t2, 0xA0               /* rand() */
        jalr    $t2
        li      $t1, 0x2F
        .globl dc_frame_r4
dc_frame_r4:
        la      $t0, dc_random
        sw      $v0, 0($t0)
        move    $s0, $zero
dc_frame_loop:
        beq     $s0, $s1, dc_frame_send
        nop
        jal     dc_tri
        move    $a0, $s0
        .globl dc_frame_r5
dc_frame_r5:
        b       dc_frame_loop
        addiu   $s0, $s0, 1
dc_frame_send:
        jal     dc_send
        nop
        .globl dc_frame_r6
dc_frame_r6:
        lw      $s1, 12($sp)
        lw      $s0, 16($sp)
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .globl dc_frame_end
dc_frame_end:
        .end dc_frame

/* dc_clear_ot(): DMA6 clears the 8-entry ordering table from its last entry. */
        .globl dc_clear_ot
        .ent dc_clear_ot
dc_clear_ot:
        lui     $t0, 0x1F80
        lw      $t1, 0x10F0($t0)        /* DPCR: enable channels 2 and 6 */
        lui     $t2, 0x0800
        ori     $t2, $t2, 0x0800
        or      $t1, $t1, $t2
        sw      $t1, 0x10F0($t0)
        la      $t1, dc_ot + 28
        sw      $t1, 0x10E0($t0)        /* MADR6 */
        li      $t1, 8
        sw      $t1, 0x10E4($t0)        /* BCR6 */
        lui     $t1, 0x1100
        ori     $t1, $t1, 2
        sw      $t1, 0x10E8($t0)        /* CHCR6: start, trigger, backwards */
        jr      $ra
        nop
        .globl dc_clear_ot_end
dc_clear_ot_end:
        .end dc_clear_ot

/* dc_tri(a0 = triangle index) */
        .globl dc_tri
        .ent dc_tri
dc_tri:
        la      $t0, dc_verts
        sll     $t1, $a0, 3
        sll     $t2, $a0, 4
        addu    $t1, $t1, $t2           /* i * 24 */
        addu    $t0, $t0, $t1
        lwc2    $0, 0($t0)
        lwc2    $1, 4($t0)
        lwc2    $2, 8($t0)
        lwc2    $3, 12($t0)
        lwc2    $4, 16($t0)
        lwc2    $5, 20($t0)
        nop
        .word   0x4A280030              /* RTPT */
        nop
        .word   0x4B400006              /* NCLIP */
        mfc2    $t1, $24                /* MAC0 */
        nop
dc_tri_cull:
        blez    $t1, dc_tri_done
        nop
        .word   0x4B58002D              /* AVSZ3 */
        mfc2    $t2, $7                 /* OTZ */
        la      $t3, dc_prims
        sll     $t4, $a0, 2
        sll     $t5, $a0, 4
        addu    $t5, $t5, $t4           /* i * 20 */
        addu    $t3, $t3, $t5           /* the packet */
        swc2    $12, 8($t3)
        swc2    $13, 12($t3)
        swc2    $14, 16($t3)
        la      $t6, dc_colors
        addu    $t6, $t6, $t4
        lw      $t7, 0($t6)
        lui     $t6, 0x2000             /* flat triangle */
        or      $t7, $t7, $t6
        sw      $t7, 4($t3)
        srl     $t2, $t2, 5
        andi    $t2, $t2, 7
        sll     $t2, $t2, 2
        la      $t6, dc_ot
        addu    $t6, $t6, $t2           /* its ordering-table entry */
        lw      $t7, 0($t6)
        lui     $t5, 0x00FF
        ori     $t5, $t5, 0xFFFF
        and     $t7, $t7, $t5
        lui     $t4, 0x0400             /* four payload words */
        or      $t7, $t7, $t4
        sw      $t7, 0($t3)
        and     $t3, $t3, $t5
        sw      $t3, 0($t6)
dc_tri_done:
        jr      $ra
        nop
        .globl dc_tri_end
dc_tri_end:
        .end dc_tri

/* dc_send(): DMA direction, draw mode, then the ordering table by DMA2. */
        .globl dc_send
        .ent dc_send
dc_send:
        lui     $t0, 0x1F80
        lui     $t1, 0x0400
        ori     $t1, $t1, 2
        sw      $t1, 0x1814($t0)        /* GP1(04h): CPU to GPU */
        lui     $t1, 0xE100
        sw      $t1, 0x1810($t0)        /* GP0(E1h): draw mode */
        la      $t1, dc_ot + 28
        sw      $t1, 0x10A0($t0)        /* MADR2 */
        sw      $zero, 0x10A4($t0)      /* BCR2 */
        lui     $t1, 0x0100
        ori     $t1, $t1, 0x0401
        sw      $t1, 0x10A8($t0)        /* CHCR2: linked list, from RAM, start */
        jr      $ra
        nop
        .globl dc_send_end
dc_send_end:
        .end dc_send

        .data
        .align  2
        .globl dc_verts
dc_verts:                               /* x, y then z, 0 per vertex */
        .half   -100, -60, 0, 0,  100, -60, 0, 0,  0, 70, 0, 0
        .half   -50, 20, 200, 0,  50, 20, 200, 0,  0, -40, 200, 0
        .half   -30, -30, -300, 0,  60, -20, -300, 0,  10, 50, -300, 0
        .globl dc_palette
dc_palette:
        .word   0x0000FF, 0x00FF00, 0xFF0000

        .bss
        .align  2
        .globl dc_colors, dc_flags, dc_random, dc_ot, dc_prims
dc_colors:
        .space  12
dc_flags:
        .space  8
dc_random:
        .space  4
dc_ot:
        .space  32
dc_prims:
        .space  60
