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
        FN      race_fn_hud_more, race_hud_more_body    # 0x80022048
        FN      race_fn_world, race_world               # 0x8002e554
        FN      race_fn_mirror_view, race_mirror_view_body  # 0x8006f00c
        FN      race_fn_mirror_draw, race_mirror_draw_body  # 0x80070a58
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

# The end of the game's main loop (race_call_vsync(unused, wait)), one
# hand-laid block so each call sits where the plugins look for it: the
# vsync wait with s0 = wait (returns to 0x8001e7d0), the second vsync call
# with a0 = 0 and no wait after the frame (returns to 0x8001e7e4: the
# tick's query and the frame-rate plugin's pass point), then the next
# frame's start (returns to 0x8001e7f0). race_call_frame_start enters at
# the frame start's call alone (the first frame's start).
        .section .race.race_call_vsync, "ax"
        .globl race_call_vsync
race_call_vsync:                                        # 0x8001e7b8
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        move    $s0, $a1
        jal     race_fn_vsync
        nop
        move    $s0, $zero                              # 0x8001e7d0
        move    $a0, $zero
        nop
        jal     race_fn_vsync
        nop
        lw      $s0, 16($sp)                            # 0x8001e7e4
race_frame_start_call:
        jal     race_fn_frame_start                     # 0x8001e7e8
        nop
        lw      $ra, 20($sp)                            # 0x8001e7f0
        jr      $ra
        addiu   $sp, $sp, 24

        .text
        .globl race_call_frame_start
race_call_frame_start:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        j       race_frame_start_call
        sw      $s0, 16($sp)

# The race's drawing functions the draw-isolation mode runs nested, at the
# entries no other piece of the program has: each writes what drawing code
# writes (race_stub_body), its index in a1.
.macro STUB name, index
        .section .race.\name, "ax"
        .globl \name
\name:
        j       race_stub_body
        li      $a1, \index
.endm

        STUB    race_fn_draw_31, 31       # 0x80014a84
        STUB    race_fn_draw_33, 33       # 0x80020074
        STUB    race_fn_draw_21, 21       # 0x800207d4
        STUB    race_fn_draw_09, 9       # 0x80021774
        STUB    race_fn_draw_11, 11       # 0x80021a20
        STUB    race_fn_draw_12, 12       # 0x80021ba4
        STUB    race_fn_draw_16, 16       # 0x80022340
        STUB    race_fn_draw_18, 18       # 0x8002258c
        STUB    race_fn_draw_04, 4       # 0x8002c0f8
        STUB    race_fn_draw_05, 5       # 0x8002c194
        FN      race_fn_draw_labels, race_labels_body # 0x800374f8
        STUB    race_fn_draw_02, 2       # 0x80039c04
        STUB    race_fn_draw_38, 38       # 0x8004c8bc
        STUB    race_fn_draw_35, 35       # 0x8004cbac
        STUB    race_fn_draw_39, 39       # 0x8004cc40
        STUB    race_fn_draw_32, 32       # 0x800558e8
        STUB    race_fn_draw_20, 20       # 0x80055968
        STUB    race_fn_draw_19, 19       # 0x800559bc
        STUB    race_fn_draw_36, 36       # 0x80059e24
        FN      race_fn_draw_blocks, race_blocks_body # 0x8006f2b0
        FN      race_fn_draw_env, race_env_draw_body # 0x80074ad8
        STUB    race_fn_draw_34, 34       # 0x80090600
        STUB    race_fn_draw_30, 30       # 0x800914b0
        STUB    race_fn_draw_37, 37       # 0x80096660

# The main-state functions a drawing function may call: what they write is
# the game's, so the isolation mode runs them with the segment suspended
# (race_main_body, index in a1).
.macro MAIN name, index
        .section .race.\name, "ax"
        .globl \name
\name:
        j       race_main_body
        li      $a1, \index
.endm
        MAIN    race_fn_main_0, 0        # 0x8004f520
        MAIN    race_fn_main_1, 1        # 0x8004f5e0
        MAIN    race_fn_main_2, 2        # 0x80051840
        MAIN    race_fn_main_3, 3        # 0x80051b00
