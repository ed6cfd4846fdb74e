# The draw plugins' entries in the race program: the game functions they
# hook, each at its fixed entry (race.ld places every .race.* section), and
# the call sites whose return addresses the plugins check. A call site is a
# small trampoline whose jal sits 8 bytes before the return address the
# plugin expects; C calls the trampoline with the callee's arguments.
        .set noreorder

# A function whose work is in C: its entry is the hook point.
.macro FN name, body
        .section .race.\name, "ax"
        .globl \name
\name:
        j       \body
        nop
.endm

# A function with nothing to do but be entered.
.macro LEAF name
        .section .race.\name, "ax"
        .globl \name
\name:
        jr      $ra
        nop
.endm

# A call of callee returning to the trampoline's address + 16.
.macro CALL name, callee
        .section .race.\name, "ax"
        .globl \name
\name:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     \callee
        nop
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
.endm

# The same with s0 taken from a1 for the call (returns to + 24).
.macro CALL_S0 name, callee
        .section .race.\name, "ax"
        .globl \name
\name:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        move    $s0, $a1
        jal     \callee
        nop
        lw      $ra, 20($sp)
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24
.endm

        FN      race_fn_env, race_env_body              # 0x80014a90
        LEAF    race_fn_after_lod                       # 0x80015f60
        CALL    race_call_rand_guard_a, race_fn_rand    # returns to 0x80016124
        CALL    race_call_rand_guard_b, race_fn_rand    # returns to 0x80016520
        CALL    race_call_clear, race_fn_clear          # returns to 0x8001e764
        LEAF    race_fn_car_model                       # 0x80039c04
        FN      race_fn_hud_more, race_hud_more_body    # 0x80022048
        FN      race_fn_world, race_world               # 0x8002e554
        LEAF    race_fn_wrong_way                       # 0x8002258c
        FN      race_fn_mirror_view, race_mirror_view_body  # 0x8006f00c
        FN      race_fn_mirror_draw, race_mirror_draw_body  # 0x80070a58
        LEAF    race_fn_overlay_fx                      # 0x80074ad8
        LEAF    race_fn_sound_frame                     # 0x800374f8
        LEAF    race_fn_frame_done                      # 0x80093590
        LEAF    race_fn_closer                          # 0x80020a98
        FN      race_fn_hud_map, race_hud_map_body      # 0x80021ddc
        FN      race_fn_hud_times, race_hud_times_body  # 0x8002bea4
        FN      race_fn_car_draw, race_car_draw_body    # 0x8002dc00
        CALL    race_call_lod_near, race_fn_after_lod   # returns to 0x8002e1b8
        CALL    race_call_lod_far, race_fn_after_lod    # returns to 0x8002e4b4
        LEAF    race_fn_hud_done                        # 0x80034444
        FN      race_fn_hud_placed, race_hud_placed_body  # 0x8003c4b4
        LEAF    race_fn_course                          # 0x80060f94
        FN      race_fn_mirror_list, race_mirror_list_body  # 0x8006edec
        CALL    race_call_list_built, race_fn_list_built  # returns to 0x8006f02c
        CALL    race_call_mirror_limit, race_fn_mirror_limit  # returns to 0x8006f0fc
        CALL    race_call_mirror_list, race_fn_mirror_list    # returns to 0x8006f128
        LEAF    race_fn_xf_entry                        # 0x8006f160
        CALL    race_call_set_trans, race_fn_set_trans  # returns to 0x8006f1e8
        LEAF    race_fn_pvs_lookup                      # 0x8006f584
        CALL_S0 race_call_pvs_lookup, race_fn_pvs_lookup  # returns to 0x8006f5d8
        LEAF    race_fn_list_built                      # 0x8007166c
        FN      race_fn_mirror_limit, race_mirror_limit_body  # 0x80071704
        LEAF    race_fn_set_trans                       # 0x80091320
        FN      race_fn_clear, race_clear_body          # 0x80093418
        FN      race_fn_draw, race_draw_body            # 0x80093520
        LEAF    race_fn_frame_start                     # 0x8009375c
        FN      race_fn_rand, race_rand_body            # 0x80096640

# The end of the game's main loop, one hand-laid block so each call sits
# where the plugins look for it: the vsync wait (returns to 0x8001e7d0),
# the second vsync call with a0 = 0 after the frame (returns to
# 0x8001e7e4, the frame-rate plugin's pass point) and the frame start
# (returns to 0x8001e7f0). The pass point falls through into the frame
# start as the game's loop does; race_call_frame_start enters at the
# frame start's call alone.
        .section .race.race_loop_tail, "ax"
        .globl race_call_vsync
race_call_vsync:                                        # 0x8001e7b8
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        move    $s0, $a1
        jal     race_fn_vsync                           # 0x8001e7c8
        nop
        j       race_call_vsync_out                     # 0x8001e7d0
        lw      $ra, 20($sp)
        nop                                             # 0x8001e7d8
race_pass_point_call:
        jal     race_fn_vsync                           # 0x8001e7dc
        nop
        lw      $s0, 16($sp)                            # 0x8001e7e4
race_frame_start_call:
        jal     race_fn_frame_start                     # 0x8001e7e8
        nop
        lw      $ra, 20($sp)                            # 0x8001e7f0
        jr      $ra
        addiu   $sp, $sp, 24

        .text
race_call_vsync_out:
        lw      $s0, 16($sp)
        jr      $ra
        addiu   $sp, $sp, 24

        .globl race_call_loop_tail
race_call_loop_tail:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        move    $a0, $zero
        j       race_pass_point_call
        move    $s0, $zero

        .globl race_call_frame_start
race_call_frame_start:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        j       race_frame_start_call
        sw      $s0, 16($sp)

# The game's vsync wait: it waits while s0 is non-zero.
        .section .race.race_fn_vsync, "ax"
        .globl race_fn_vsync
race_fn_vsync:                                          # 0x8008b330
        j       race_vsync_body
        move    $a0, $s0

# The draw-distance test the game configuration names as a clamp site:
# v0 = (a0 < a1), the distance against the limit in a1.
        .section .race.race_fn_in_range, "ax"
        .globl race_fn_in_range
race_fn_in_range:                                       # 0x80062000
        slt     $v0, $a0, $a1
        jr      $ra
        nop
