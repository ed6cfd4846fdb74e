# The link battle's functions at the game's fixed entries (race.ld places
# each .race.* section), the call sites whose return addresses the link
# plugin checks, and the battle's overlay code, copied to 0x80114a38 once the
# link is up (race_link.c). Their work is in race_link.c.
        .set noreorder

.macro FN section, name, body
        .section \section, "ax"
        .globl \name
\name:
        j       \body
        nop
.endm

.macro LEAF section, name
        .section \section, "ax"
        .globl \name
\name:
        jr      $ra
        nop
.endm

# A function that answers 0: no partner on the cable.
.macro ZERO section, name
        .section \section, "ax"
        .globl \name
\name:
        jr      $ra
        move    $v0, $zero
.endm

# A call of callee whose return address is the trampoline's start + 16.
.macro CALL16 name, callee
        .globl \name
\name:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jal     \callee
        nop
        lw      $ra, 4($sp)
        jr      $ra
        addiu   $sp, $sp, 8
.endm

# The end of the frame, laid where the plugin looks for each call: the
# second vsync call with no wait (returns to 0x8001e7e4: the pass point),
# the first list's draw (returns to 0x8001e808) and the HUD list's
# (returns to 0x8001e828).
        .section .race.race_call_vsync, "ax"
        .org    0x1c
        .globl link_pass_point
link_pass_point:                                        # 0x8001e7d4
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jal     link_fn_vsync
        move    $a0, $zero
        lw      $ra, 4($sp)                             # 0x8001e7e4
        jr      $ra
        addiu   $sp, $sp, 8
        .org    0x40
        CALL16  link_first_list, link_fn_draw           # 0x8001e7f8
        .org    0x60
        CALL16  link_hud_list, link_fn_draw             # 0x8001e818

        LEAF    .race.race_fn_closer, link_fn_closer            # 0x80020a98
        LEAF    .race.link_hud_mode, link_hud_mode              # 0x8002094c
        LEAF    .race.link_hud_begin, link_hud_begin            # 0x80021014
        LEAF    .race.hud_gauge, link_hud_close                 # 0x80021134
        FN      .race.hud_needle, link_hud_needle, link_hud_needle_body  # 0x800212e0
        FN      .race.hud_speed, link_hud_speed, link_hud_speed_body     # 0x80021614
        LEAF    .race.race_fn_draw_09, link_hud_open            # 0x80021774
        FN      .race.hud_gear, link_hud_gear, link_hud_gear_body        # 0x80021960
        FN      .race.race_fn_draw_11, link_hud_place, link_hud_place_body  # 0x80021a20
        LEAF    .race.race_fn_draw_12, link_hud_lap_mark        # 0x80021ba4
        FN      .race.hud_laps, link_hud_laps, link_hud_laps_body        # 0x80021c38
        LEAF    .race.race_fn_hud_map, link_hud_map             # 0x80021ddc
        LEAF    .race.race_fn_hud_more, link_hud_more           # 0x80022048
        LEAF    .race.race_fn_draw_18, link_hud_wrong_way       # 0x8002258c
        LEAF    .race.race_fn_draw_05, link_hud_extra           # 0x8002c194
        FN      .race.race_fn_world, link_world, link_world_body         # 0x8002e554
        FN      .race.link_cam_start, link_camera_start, link_camera_body  # 0x80033974
        FN      .race.link_cam, link_camera, link_camera_body   # 0x800340ec
        LEAF    .race.race_fn_hud_done, link_hud_done           # 0x80034444
        ZERO    .race.link_detect, link_detect                  # 0x8003535c
        FN      .race.link_setup, link_setup, link_setup_body   # 0x80035ea0
        FN      .race.race_fn_draw_labels, link_labels, link_labels_body  # 0x800374f8
        FN      .race.view_setup, link_view_setup, link_view_setup_body  # 0x8006e4d0
        LEAF    .race.race_fn_mirror_view, link_mirror_view     # 0x8006f00c
        LEAF    .race.race_fn_draw_blocks, link_track           # 0x8006f2b0
        LEAF    .race.race_fn_mirror_draw, link_mirror_draw     # 0x80070a58
        LEAF    .race.view_done, link_view_done                 # 0x800738c4
        LEAF    .race.race_fn_draw_env, link_env_draw           # 0x80074ad8
        FN      .race.race_fn_vsync, link_fn_vsync, link_vsync_body      # 0x8008b330
        LEAF    .race.link_serial_a, link_serial_a              # 0x80092bb0
        LEAF    .race.link_serial_b, link_serial_b              # 0x80092e94
        FN      .race.race_fn_clear, link_fn_clear, link_clear_body      # 0x80093418
        FN      .race.race_fn_draw, link_fn_draw, link_draw_body         # 0x80093520
        LEAF    .race.race_fn_frame_done, link_frame_done       # 0x80093590
        ZERO    .race.link_sio_send, link_sio_send              # 0x80097060
        ZERO    .race.link_sio_recv, link_sio_recv              # 0x800970a0
        ZERO    .race.link_poll, link_poll                      # 0x8009b088

# The link check: the poll of the partner with a0 = a1 = 0 (returns to
# 0x8002f8a0).
        .section .race.link_call_check, "ax"
        CALL16  link_call_check, link_poll                      # 0x8002f890

# ---- the overlay (runs at 0x80114a38) --------------------------------------------------------------
# Its addresses are the game's; the code words at 0x80114c38 and 0x801155cc
# are what the plugin checks to know the battle's code is resident.
        .equ    OV, 0x80114a38
        .equ    ov_after_loop, 0x80115f84
        .equ    ov_view_setup, 0x80115fa8
        .equ    ov_view_tables, 0x80116024
        .equ    ov_hud_locals, 0x801157ec

        .section .rodata.link_overlay, "a"
        .align  2
        .globl  link_overlay_image
link_overlay_image:
        .org    0x80114ab8 - OV
        jr      $ra                     # the link's error words (cleared)
        nop

# The handshake: two receives, two sends; 1 when all four succeeded.
        .org    0x80114b90 - OV
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        li      $s0, 1
        .org    0x80114ba8 - OV
        jal     link_sio_recv
        move    $a0, $zero
        and     $s0, $s0, $v0           # 0x80114bb0
        jal     link_sio_recv
        move    $a0, $zero
        and     $s0, $s0, $v0           # 0x80114bbc
        .org    0x80114be0 - OV
        jal     link_sio_send
        move    $a0, $zero
        and     $s0, $s0, $v0           # 0x80114be8
        jal     link_sio_send
        move    $a0, $zero
        and     $s0, $s0, $v0           # 0x80114bf4
        move    $v0, $s0
        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24

        .org    0x80114c28 - OV
        jr      $ra                     # the link reset
        nop
        lui     $a0, 0x800f             # 0x80114c30: the battle's handler
        lui     $v1, 0x8010
        jal     link_serial_b           # 0x80114c38: 0x0c024ba5
        nop
        jr      $ra
        nop

        .org    0x80115198 - OV
        jr      $ra                     # the pad exchange: nothing without a partner
        nop

        .org    0x80115310 - OV
        jr      $ra                     # the received words' copy
        nop

        .org    0x80115520 - OV
        jr      $ra                     # the link error check
        move    $v0, $zero

        .org    0x801155c4 - OV
        addiu   $sp, $sp, -24           # the link status
        sw      $ra, 16($sp)
        jal     link_serial_a           # 0x801155cc: 0x0c024aec
        nop
        lw      $ra, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24

# The view loop: one view a player (two in the game), each with its car in
# s0/s3, its view in s1, its camera blocks in s6 and s7; s4 holds the count.
        .org    0x80115770 - OV
        lui     $v0, 0x8010
        lh      $v0, 0x7328($v0)        # the HUD layout
        addiu   $sp, $sp, -88
        sw      $ra, 80($sp)
        sw      $s0, 48($sp)
        sw      $s1, 52($sp)
        sw      $s2, 56($sp)
        sw      $s3, 60($sp)
        sw      $s4, 64($sp)
        sw      $s5, 68($sp)
        sw      $s6, 72($sp)
        sw      $s7, 76($sp)
        jal     ov_hud_locals
        nop
        b       1f
        nop

# The HUD's locals in the loop's frame: two HUD views into table 2.
        .org    0x801157ec - OV
        li      $t0, 2
        sw      $t0, 0x28($sp)
        lui     $t1, 0x800b
        lw      $t1, -0x3234($t1)       # the buffer being drawn
        addiu   $t1, $t1, 0xb70
        sw      $t1, 0x2c($sp)
        lui     $t2, 0x1f80
        li      $t3, 1
        jr      $ra
        sh      $t3, 0x5e($t2)

        .org    0x80115d8c - OV
1:      nop
        li      $s4, 2                  # 0x80115d90: 0x24140002, the view count
        lui     $s0, 0x800b
        addiu   $s0, $s0, -0x3f50       # view 0's car, 0x800ac0b0
        move    $s1, $zero
2:      move    $s3, $s0                # the view's car
        sll     $t0, $s1, 4
        lui     $s6, 0x8012
        addiu   $s6, $s6, -0x7048       # 0x80118fb8: angles
        addu    $s6, $s6, $t0
        lui     $s7, 0x8012
        addiu   $s7, $s7, -0x7028       # 0x80118fd8: position
        addu    $s7, $s7, $t0
        jal     ov_view_setup
        nop
        move    $a0, $s1
        move    $a1, $s3
        move    $a2, $s6
        jal     link_view_begin
        move    $a3, $s7
        jal     ov_view_tables
        nop
        move    $a0, $s1
        jal     link_view_world
        move    $a1, $s3
        move    $s5, $s1
        move    $a0, $zero
        jal     link_hud_open
        move    $a1, $s1
        sll     $t0, $s1, 1
        lui     $t1, 0x800f
        addu    $t1, $t1, $t0
        lh      $a0, 0x4e20($t1)        # the view's needle
        jal     link_hud_needle
        move    $a1, $s1
        jal     link_speed_px
        move    $a0, $s3
        move    $a0, $v0
        .org    0x80115f0c - OV
        move    $a1, $s1
        jal     link_hud_speed          # 0x80115f10
        nop
        lh      $a0, 0x27a($s3)         # 0x80115f18: the gear
        jal     link_hud_gear
        move    $a1, $s1
        lh      $a0, 0x1ee($s3)         # 0x80115f24: the place
        jal     link_hud_place
        move    $a1, $s1
        .org    0x80115f3c - OV
        addiu   $a0, $s1, 1
        jal     link_hud_lap_mark       # 0x80115f40
        nop
        .org    0x80115f58 - OV
        addiu   $s1, $s1, 1
        addiu   $s0, $s0, 0x320         # 0x80115f5c: 0x26100320, the next car
        nop
        nop                             # 0x80115f64
        .org    0x80115f70 - OV
        move    $a1, $s5
        jal     link_hud_close          # 0x80115f74
        move    $a0, $zero
        b       3f                      # 0x80115f7c
        nop
        jr      $ra                     # 0x80115f84: after the loop
        nop
3:      slt     $t0, $s1, $s4           # 0x80115f8c
        bnez    $t0, 2b
        nop
        b       4f
        nop
        nop
        .org    0x80115fa8 - OV
        jr      $ra                     # the view's set-up
        nop
4:      jal     ov_after_loop           # 0x80115fb0
        nop
        lw      $ra, 80($sp)
        lw      $s0, 48($sp)
        lw      $s1, 52($sp)
        lw      $s2, 56($sp)
        lw      $s3, 60($sp)
        lw      $s4, 64($sp)
        lw      $s5, 68($sp)
        lw      $s6, 72($sp)
        lw      $s7, 76($sp)
        jr      $ra
        addiu   $sp, $sp, 88
        .org    0x80116024 - OV
        jr      $ra                     # the view's tables
        nop
link_overlay_end:
        .align  2
        .globl  link_overlay_words
link_overlay_words:
        .word   (link_overlay_end - link_overlay_image) / 4
